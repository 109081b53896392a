/*
 * Turns the luminance inside an object's box into a histogram of surface curvature that can be
 * compared between objects. zuObjectDescriptor_Process walks the object list and has
 * zuUSCFDescriptor_Update resample the box of each object that is not occluded into shared scratch
 * memory, count curvature bins there and blend the result into the histogram stored with the
 * object. This needs a module that has been created and then bound to the instance data; clearing
 * the module undoes the binding. Histograms are compared by a distance that the similarity
 * function maps to a score, while embeddings have a comparison of their own.
 */
#include "ObjectDetection/zuObjectDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The descriptor backend: no backend exists in this system, its steps succeed without effect.
zuEngineResult backendCreate(uint32_t*) { return ZU_RESULT_OK; }
zuEngineResult backendRelease(uint32_t*) { return ZU_RESULT_OK; }
zuEngineResult backendInit(uint32_t*) { return ZU_RESULT_OK; }
zuEngineResult backendProcess(uint32_t*) { return ZU_RESULT_OK; }

// Twelve edges bound eleven bins, spaced by powers of ten on both sides of a nearly flat middle
// bin 5, from -0.01 to 0.01.
constexpr float kMeanEdges[kZuUscfMeanBins + 1] = {-1000.f, -100.f, -10.f, -1.f, -0.1f, -0.01f,
                                                   0.01f,   0.1f,   1.f,   10.f, 100.f, 1000.f};
constexpr float kGaussEdges[kZuUscfGaussBins + 1] = {
    -1000.f, -100.f, -10.f,  -1.f,   -0.1f, -0.01f, -0.001f, -0.0001f, -0.00001f,
    0.00001f, 0.0001f, 0.001f, 0.01f, 0.1f,  1.f,    10.f,    100.f,    1000.f};

template <int N>
int binOf(const float (&edges)[N], float v) {
  if (!(v >= edges[0]) || !(v < edges[N - 1])) return -1;  // NaN fails both
  // A value on an edge belongs to the bin above it. With the mean edges, 0.5 passes 0.1 but not 1
  // and gives bin 7; with the Gaussian edges it gives 13.
  int b = 0;
  while (b + 1 < N - 1 && v >= edges[b + 1]) ++b;
  return b;
}

bool is8U1(const ZuImage* i) {
  return i != nullptr && i->imageData != nullptr && i->depth == IPL_DEPTH_8U && i->nChannels == 1;
}
bool is16U1(const ZuImage* i) {
  return i != nullptr && i->imageData != nullptr && i->depth == IPL_DEPTH_16U && i->nChannels == 1;
}

// Curvature histogram of a cv::Mat view (8U), optionally restricted to labels (16U) == want.
void curvatureHistogram(float* hist, const cv::Mat& img, const cv::Mat* labels, int want) {
  std::fill(hist, hist + kZuUscfBins, 0.0f);
  const int W = img.cols, H = img.rows;
  for (int y = 0; y < H; ++y) {
    const int ym = std::max(y - 1, 0), yp = std::min(y + 1, H - 1);
    const uint8_t* r0 = img.ptr<uint8_t>(ym);
    const uint8_t* r1 = img.ptr<uint8_t>(y);
    const uint8_t* r2 = img.ptr<uint8_t>(yp);
    const uint16_t* l = labels != nullptr ? labels->ptr<uint16_t>(y) : nullptr;
    for (int x = 0; x < W; ++x) {
      // Labels choose the centre pixel only; the neighbours used for its slopes may lie outside
      // the object.
      if (l != nullptr && l[x] != want) continue;
      const int xm = std::max(x - 1, 0), xp = std::min(x + 1, W - 1);
      const float c = r1[x];
      const float fx = (static_cast<float>(r1[xp]) - r1[xm]) / 2.0f;
      const float fy = (static_cast<float>(r2[x]) - r0[x]) / 2.0f;
      const float fxx = static_cast<float>(r1[xp]) - 2.0f * c + r1[xm];
      const float fyy = static_cast<float>(r2[x]) - 2.0f * c + r0[x];
      const float fxy = (static_cast<float>(r2[xp]) + r0[xm] - r2[xm] - r0[xp]) / 4.0f;
      const float g = 1.0f + fx * fx + fy * fy;
      // Brightness is taken as a height over x and y. A pixel at 9 among neighbours at 10 has no
      // slope and fxx = fyy = 2, which gives a mean curvature of 2 and a Gaussian one of 4, hence
      // bins 8 and 14 and slot 8 * 17 + 14 = 150.
      const float Hc = ((1.0f + fx * fx) * fyy + (1.0f + fy * fy) * fxx - 2.0f * fx * fy * fxy) /
                       (2.0f * std::pow(g, 1.5f));
      const float Kc = (fxx * fyy - fxy * fxy) / (g * g);
      const int mb = zuUSCFDescriptor_MeanBin(Hc), gb = zuUSCFDescriptor_GaussBin(Kc);
      if (mb < 0 || gb < 0) continue;
      hist[mb * kZuUscfGaussBins + gb] += 1.0f;
    }
  }
  zuUSCFDescriptor_NormalizeHistogram(hist);
}

}  // namespace

int zuUSCFDescriptor_MeanBin(float h) { return binOf(kMeanEdges, h); }
int zuUSCFDescriptor_GaussBin(float k) { return binOf(kGaussEdges, k); }

zuEngineResult zuObjectDescriptor_Create(zuObjectDescriptor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectDescriptor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData null, which zuObjectDescriptor_Process takes as nothing to do until a
  // video format is set.
  std::memset(record, 0, sizeof(zuObjectDescriptor));
  *slot = static_cast<zuObjectDescriptor*>(record);
  return backendCreate(&(*slot)->backend);
}

zuEngineResult zuObjectDescriptor_Release(zuObjectDescriptor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  backendRelease(&(*slot)->backend);
  std::memset(*slot, 0, sizeof(zuObjectDescriptor));
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop525 = 0;
  s->descriptorWords[0] = 0;
  // This word is the switch zuObjectDescriptor_Process tests, so updates are on by default.
  s->descriptorWords[1] = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_SetVideoFormat(zuObjectDescriptor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return backendInit(&module->backend);
}

zuEngineResult zuObjectDescriptor_Clear(zuObjectDescriptor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  module->allData = nullptr;
  module->backend = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_Process(zuObjectDescriptor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuAllData* data = module->allData;
  if (data == nullptr || data->inputData == nullptr || data->commonData == nullptr)
    return ZU_RESULT_OK;
  if (data->inputData->descriptorWords[1] != 0) {
    zuCommonData* c = data->commonData;
    ZuImage* gray = nullptr;
    const zuObjectList* list = c->objectList;
    int n = 0;
    if (list != nullptr && zuObjectList_GetCount(list, &n) == ZU_RESULT_OK && n > 0 &&
        zuCommonStorage_GetGrayImage(data, &gray) == ZU_RESULT_OK) {
      for (int i = 0; i < n; ++i) {
        zuObject* o = nullptr;
        if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK || o->occluded != 0) continue;
        const ZuRect box = o->blob.box;
        if (box.width < 1 || box.height < 1) continue;
        // No labels are passed, so background inside the box counts as well and the id has no
        // effect. The scratch memory is reused for the next object, and a failed update doesn't
        // stop the loop.
        zuUSCFDescriptor_Update(o->descriptor.uscfHistogram, gray, &box, nullptr, o->id,
                                c->work8U1, c->work16U1);
      }
    }
  }
  return backendProcess(&module->backend);
}

zuEngineResult zuUSCFDescriptor_NormalizeHistogram(float* h) {
  if (h == nullptr) return ZU_RESULT_NULL;
  float sum = 0.0f;
  for (int i = 0; i < kZuUscfBins; ++i) sum += h[i];
  // A sum under 1 is not scaled up, so an empty histogram stays zero instead of being divided by
  // zero.
  const float d = std::max(sum, 1.0f);
  for (int i = 0; i < kZuUscfBins; ++i) h[i] /= d;
  return ZU_RESULT_OK;
}

zuEngineResult zuUSCFDescriptor_Distance(float* distance, const float* a, const float* b) {
  if (distance == nullptr || a == nullptr || b == nullptr) return ZU_RESULT_NULL;
  float s = 0.0f;
  for (int i = 0; i < kZuUscfBins; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  *distance = std::sqrt(s);
  return ZU_RESULT_OK;
}

// A steep falling curve centred on 0.03: that distance gives 0.5, while 0.02 gives about 0.993 and
// 0.04 about 0.007.
zuEngineResult zuUSCFDescriptor_Similarity(float* similarity, float distance) {
  if (similarity == nullptr) return ZU_RESULT_NULL;
  *similarity = 1.0f / (1.0f + std::exp((distance - 0.03f) * 500.0f));
  return ZU_RESULT_OK;
}

float zuObjectDescriptor_EmbeddingSimilarity(const float* a, const float* b) {
  if (a == nullptr || b == nullptr) return 0.0f;
  bool za = true, zb = true;
  float d = 0.0f;
  for (int i = 0; i < kZuEmbeddingSize; ++i) {
    za = za && a[i] == 0.0f;
    zb = zb && b[i] == 0.0f;
    d += (a[i] - b[i]) * (a[i] - b[i]);
  }
  // An all-zero embedding counts as absent. Without this test two of them would have d = 0 and
  // score about 0.99.
  if (za || zb) return 0.0f;
  return 1.0f / (1.0f + std::exp((d - 15.0f) * 0.3f));
}

zuEngineResult zuUSCFDescriptor_CurvatureHistogram(float* histogram, const ZuImage* image,
                                                   const ZuImage* labels, int label) {
  if (histogram == nullptr || image == nullptr) return ZU_RESULT_NULL;
  if (!is8U1(image)) return kZuDescriptorMismatch;
  if (labels != nullptr && (!is16U1(labels) || labels->width != image->width ||
                            labels->height != image->height))
    return kZuDescriptorMismatch;
  const cv::Mat img = zu_storage::mat(image);
  if (labels == nullptr) {
    curvatureHistogram(histogram, img, nullptr, 0);
  } else {
    const cv::Mat lab = zu_storage::mat(labels);
    curvatureHistogram(histogram, img, &lab, label + 1);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuUSCFDescriptor_Update(float* histogram, const ZuImage* image, const ZuRect* box,
                                       const ZuImage* labels, int label, ZuImage* scratch8,
                                       ZuImage* scratch16) {
  if (histogram == nullptr || image == nullptr || box == nullptr || scratch8 == nullptr ||
      (labels != nullptr && scratch16 == nullptr))
    return ZU_RESULT_NULL;
  if (!is8U1(image) || !is8U1(scratch8)) return kZuDescriptorMismatch;
  if (labels != nullptr && (!is16U1(labels) || !is16U1(scratch16) ||
                            labels->width != image->width || labels->height != image->height))
    return kZuDescriptorMismatch;
  // The box clipped to the image, as a region of interest would be.
  const int64_t x0 = std::clamp<int64_t>(box->x, 0, image->width);
  const int64_t y0 = std::clamp<int64_t>(box->y, 0, image->height);
  // The sum is widened to 64 bits so that a large box can't overflow before the clamp. A box
  // outside the image ends with no width or height and is refused below.
  const int64_t x1 = std::clamp<int64_t>(int64_t{box->x} + box->width, 0, image->width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{box->y} + box->height, 0, image->height);
  const int bw = static_cast<int>(x1 - x0), bh = static_cast<int>(y1 - y0);
  if (bw < 1 || bh < 1) return kZuDescriptorMismatch;
  // About 900 pixels whatever the box size.
  const double area = static_cast<double>(box->width) * box->height;
  // The scale comes from the unclipped box: 60 x 60 gives sqrt(900 / 3600) = 0.5 and a 30 x 30
  // copy, or 15 x 30 if only 30 of its columns lie in the image. An area of 1 or less uses 30, the
  // value the formula reaches at 1.
  const double s = area > 1.0 ? std::sqrt(900.0 / area) : 30.0;
  const int tw = static_cast<int>(bw * s), th = static_cast<int>(bh * s);
  // Very long thin boxes end here: 1 x 10000 has a scale of 0.3, and its width truncates to 0.
  if (tw < 1 || th < 1) return kZuDescriptorMismatch;
  const int64_t need8 = int64_t{tw} * th;
  // The copy is packed with rows of tw bytes, so what counts is the scratch image's total bytes,
  // not its width and height.
  if (need8 > int64_t{scratch8->widthStep} * scratch8->height) return kZuDescriptorMismatch;
  if (labels != nullptr && need8 * 2 > int64_t{scratch16->widthStep} * scratch16->height)
    return kZuDescriptorMismatch;
  // Working in a local histogram leaves the caller's one untouched if a step below fails.
  float h[kZuUscfBins];
  try {
    const cv::Rect roi(static_cast<int>(x0), static_cast<int>(y0), bw, bh);
    cv::Mat small(th, tw, CV_8UC1, scratch8->imageData, static_cast<size_t>(tw));
    cv::resize(zu_storage::mat(image)(roi), small, small.size(), 0, 0, cv::INTER_LINEAR);
    if (labels != nullptr) {
      cv::Mat smallLabels(th, tw, CV_16UC1, scratch16->imageData, static_cast<size_t>(tw) * 2);
      cv::resize(zu_storage::mat(labels)(roi), smallLabels, smallLabels.size(), 0, 0,
                 cv::INTER_LINEAR);
      curvatureHistogram(h, small, &smallLabels, label + 1);
    } else {
      curvatureHistogram(h, small, nullptr, 0);
    }
  } catch (const cv::Exception&) {
    return kZuDescriptorMismatch;
  }
  // When h and the old histogram both sum to 1, the total is 1.95, so after the division the new
  // frame weighs about 51 %. From an all-zero histogram the first result is h itself.
  for (int i = 0; i < kZuUscfBins; ++i) histogram[i] = h[i] + 0.95f * histogram[i];
  return zuUSCFDescriptor_NormalizeHistogram(histogram);
}
