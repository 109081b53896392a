// The scene model: record, life cycle, fits and the rectangle array property.
#include "ObjectDetection/zuSceneModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"

namespace {

// Percent values beyond this are refused by the fits: their pixel positions would leave the
// integer range long before they could mean anything.
constexpr double kMaxPercent = 1.0e6;

bool isGrid(const ZuImage* img, int channels) {
  return img != nullptr && img->nSize == static_cast<int>(sizeof(IplImage)) &&
         img->depth == IPL_DEPTH_16U && img->nChannels == channels && img->imageData != nullptr &&
         img->width > 0 && img->height > 0;
}

uint16_t* row16(ZuImage* img, int y) {
  return reinterpret_cast<uint16_t*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
}

void zeroImage(ZuImage* img) {
  if (img != nullptr && img->imageData != nullptr)
    std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
}

void releaseImage(ZuImage** img) {
  if (*img == nullptr) return;
  if ((*img)->nSize == static_cast<int>(sizeof(IplImage))) zuImageAlloc_Release(img);
  *img = nullptr;
}

void releaseImages(zuSceneModel* m) {
  releaseImage(&m->gridTop);
  releaseImage(&m->gridBottom);
  releaseImage(&m->gridWidth);
  releaseImage(&m->gridHeight);
  releaseImage(&m->sizeMap);
}

uint16_t sat16(long long v) {
  return static_cast<uint16_t>(std::min<long long>(std::max<long long>(v, 0), 65535));
}

// Nearest integer, halves away from zero.
long long roundHalfAway(double v) { return static_cast<long long>(std::round(v)); }

double px(float percent, int size) { return static_cast<double>(percent) * size / 100.0; }

bool usable(const iRegion& r) {
  const float v[4] = {r.right, r.left, r.bottom, r.top};
  for (float f : v)
    if (!std::isfinite(f) || std::fabs(static_cast<double>(f)) > kMaxPercent) return false;
  return true;
}

// x, y from the rounded left/top, width and height from the rounded right/bottom, inclusive.
zuSceneModelRect inclusivePixels(const iRegion& r, int W, int H) {
  zuSceneModelRect p;
  p.x = static_cast<int32_t>(roundHalfAway(px(r.left, W)));
  p.y = static_cast<int32_t>(roundHalfAway(px(r.top, H)));
  p.width = static_cast<int32_t>(roundHalfAway(px(r.right, W)) - p.x + 1);
  p.height = static_cast<int32_t>(roundHalfAway(px(r.bottom, H)) - p.y + 1);
  return p;
}

bool allUsable(const zuSceneModel* m) {
  for (int i = 0; i < m->fittedCount; ++i)
    if (!usable(m->fitted[i])) return false;
  return true;
}

}  // namespace

// Row fit: rectangles sorted by height, consecutive pairs interpolated linearly along rows.
zuEngineResult zuSceneModel_FitRows(zuSceneModel* m) {
  if (m->fittedCount < 2) return ZU_RESULT_FAIL;
  if (!isGrid(m->gridTop, 2) || !isGrid(m->gridBottom, 2) ||
      m->gridTop->width != m->gridBottom->width || m->gridTop->height != m->gridBottom->height ||
      !allUsable(m))
    return ZU_RESULT_FAIL;
  const int W = m->gridTop->width, H = m->gridTop->height, n = m->fittedCount;
  std::stable_sort(m->fitted, m->fitted + n, [](const iRegion& a, const iRegion& b) {
    return (a.bottom - a.top) > (b.bottom - b.top);
  });
  long long wMin = 0, wMax = 0, hMin = 0, hMax = 0;
  for (int i = 0; i < n; ++i) {
    const iRegion& r = m->fitted[i];
    zuSceneModelRect& p = m->fittedPixels[i];
    p.x = static_cast<int32_t>(roundHalfAway(px(r.left, W)));
    p.y = static_cast<int32_t>(roundHalfAway(px(r.top, H)));
    p.width = static_cast<int32_t>(roundHalfAway(px(r.right, W) - px(r.left, W)));
    p.height = static_cast<int32_t>(roundHalfAway(px(r.bottom, H) - px(r.top, H)));
    if (i == 0 || p.width < wMin) wMin = p.width;
    if (i == 0 || p.width > wMax) wMax = p.width;
    if (i == 0 || p.height < hMin) hMin = p.height;
    if (i == 0 || p.height > hMax) hMax = p.height;
  }
  auto level = [](double v, long long lo, long long hi) {
    const long long r = v > 0 ? static_cast<long long>(v + 0.5) : 0;
    return std::min(std::max(r, lo), hi);
  };
  for (int i = 0; i + 1 < n; ++i) {
    const zuSceneModelRect& a = m->fittedPixels[i];
    const zuSceneModelRect& b = m->fittedPixels[i + 1];
    const long long yi = a.y, yj = b.y, bi = yi + a.height, bj = yj + b.height;
    const long long wi = a.width, wj = b.width, hi = a.height, hj = b.height;
    if (yj == yi && bj == bi) return ZU_RESULT_FAIL;
    const bool hasTop = yj != yi, hasBottom = bj != bi;
    const long long avgW = (wi + wj) / 2, avgH = (hi + hj) / 2;
    const long long first = i == 0 ? 0 : yi;
    const long long last = i + 2 == n ? H - 1 : bj - 1;
    // Rows past the frame all land on its last row, the final one winning; rows above the
    // frame are skipped.
    for (long long r = std::max<long long>(first, 0); r <= last; ++r) {
      if (r >= H - 1) r = last;
      const double t = static_cast<double>(r);
      uint16_t top[2], bottom[2];
      if (hasTop) {
        const double k = (t - yi) / static_cast<double>(yj - yi);
        top[0] = sat16(level(wi + k * (wj - wi), wMin, wMax));
        top[1] = sat16(level(hi + k * (hj - hi), hMin, hMax));
      } else {
        top[0] = sat16(avgW);
        top[1] = sat16(avgH);
      }
      if (hasBottom) {
        const double k = (t - bi) / static_cast<double>(bj - bi);
        bottom[0] = sat16(level(wi + k * (wj - wi), wMin, wMax));
        bottom[1] = sat16(level(hi + k * (hj - hi), hMin, hMax));
      } else {
        bottom[0] = sat16(avgW);
        bottom[1] = sat16(avgH);
      }
      const int row = static_cast<int>(std::min<long long>(r, H - 1));
      uint16_t* pt = row16(m->gridTop, row);
      uint16_t* pb = row16(m->gridBottom, row);
      for (int x = 0; x < W; ++x) {
        pt[2 * x] = top[0];
        pt[2 * x + 1] = top[1];
        pb[2 * x] = bottom[0];
        pb[2 * x + 1] = bottom[1];
      }
    }
  }
  return ZU_RESULT_OK;
}

// The bounding box, in the rotated frame, of 16 points on the ellipse inscribed in the rectangle.
zuSceneModelRect zuSceneModel_TurnedSize(const zuSceneModelRect& r, double s, double c) {
  const double kPi = 3.14159265358979323846;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int k = 0; k < 16; ++k) {
    const double a = 22.5 * k * kPi / 180.0;
    const double x = r.x + r.width / 2 + std::cos(a) * (r.width - 1) / 2.0;
    const double y = r.y + (r.height - 1) / 2.0 + std::sin(a) * (r.height - 1) / 2.0;
    const double xr = x * c - y * s, yr = x * s + y * c;
    if (k == 0 || xr < minX) minX = xr;
    if (k == 0 || xr > maxX) maxX = xr;
    if (k == 0 || yr < minY) minY = yr;
    if (k == 0 || yr > maxY) maxY = yr;
  }
  const double fx = std::floor(minX), fy = std::floor(minY);
  zuSceneModelRect out;
  out.x = static_cast<int32_t>(fx);
  out.y = static_cast<int32_t>(fy);
  out.width = static_cast<int32_t>(std::floor(maxX) - fx + 1);
  out.height = static_cast<int32_t>(std::floor(maxY) - fy + 1);
  return out;
}

// One ring of the radial model: pixels between the two rectangles' centre distances (and inside
// the first / beyond the last) take the blend of the two rectangles.
zuEngineResult zuSceneModel_FitRing(ZuImage* gridW, ZuImage* gridH, int cx, int cy,
                                    const zuSceneModelRect& a, const zuSceneModelRect& b,
                                    bool first, bool last) {
  if (!isGrid(gridW, 1) || !isGrid(gridH, 1) || gridW->width != gridH->width ||
      gridW->height != gridH->height)
    return ZU_RESULT_FAIL;
  auto dist = [&](double x, double y) { return std::hypot(x - cx, y - cy); };
  const double r1 = dist(a.x + a.width / 2, a.y + a.height / 2);
  const double r2 = dist(b.x + b.width / 2, b.y + b.height / 2);
  if (std::fabs(r2 - r1) <= 1.0) return ZU_RESULT_OK;
  for (int y = 0; y < gridW->height; ++y) {
    uint16_t* gw = row16(gridW, y);
    uint16_t* gh = row16(gridH, y);
    for (int x = 0; x < gridW->width; ++x) {
      const double d = dist(x, y);
      const double t = (d - r1) / (r2 - r1);
      if (!((t >= 0 && t <= 1) || (t < 0 && first) || (t > 1 && last))) continue;
      auto blend = [t](int32_t u, int32_t v) {
        return static_cast<int32_t>(roundHalfAway((1 - t) * u + t * v));
      };
      const zuSceneModelRect m = {blend(a.x, b.x), blend(a.y, b.y), blend(a.width, b.width),
                                  blend(a.height, b.height)};
      if (m.width < 1 || m.height < 1) {
        gw[x] = 0;
        gh[x] = 0;
      } else if (d > 1) {
        const zuSceneModelRect turned = zuSceneModel_TurnedSize(m, (y - cy) / d, (x - cx) / d);
        gw[x] = sat16(turned.width);
        gh[x] = sat16(turned.height);
      } else {
        gw[x] = sat16(m.width);
        gh[x] = sat16(m.height);
      }
    }
  }
  return ZU_RESULT_OK;
}

// Radial fit: rings between consecutive rectangles around the first one's centre.
zuEngineResult zuSceneModel_FitRadial(zuSceneModel* m) {
  zeroImage(m->gridWidth);
  zeroImage(m->gridHeight);
  if (m->fittedCount < 2) return ZU_RESULT_FAIL;
  if (!isGrid(m->gridWidth, 1) || !allUsable(m)) return ZU_RESULT_FAIL;
  const int W = m->gridWidth->width, H = m->gridWidth->height, n = m->fittedCount;
  for (int i = 0; i < n; ++i) m->fittedPixels[i] = inclusivePixels(m->fitted[i], W, H);
  const zuSceneModelRect& r0 = m->fittedPixels[0];
  const int cx = r0.x + r0.width / 2, cy = r0.y + r0.height / 2;
  for (int i = 0; i + 1 < n; ++i) {
    const zuEngineResult r = zuSceneModel_FitRing(m->gridWidth, m->gridHeight, cx, cy,
                                                  m->fittedPixels[i], m->fittedPixels[i + 1],
                                                  i == 0, i + 2 == n);
    if (r != ZU_RESULT_OK) return r;
  }
  return ZU_RESULT_OK;
}

// Constant fit: one rectangle's size everywhere.
zuEngineResult zuSceneModel_FitConstant(zuSceneModel* m) {
  zeroImage(m->gridTop);
  zeroImage(m->gridBottom);
  zeroImage(m->gridWidth);
  zeroImage(m->gridHeight);
  if (m->fittedCount != 1) return ZU_RESULT_NOT_SUPPORTED_VALUE;
  const int view = m->allData->inputData->cameraView;
  ZuImage* ref = view == 1 ? m->gridWidth : m->gridTop;
  if (!isGrid(ref, view == 1 ? 1 : 2) || !allUsable(m)) return ZU_RESULT_FAIL;
  const zuSceneModelRect p = inclusivePixels(m->fitted[0], ref->width, ref->height);
  m->fittedPixels[0] = p;
  const uint16_t w = sat16(p.width), h = sat16(p.height);
  if (view == 1) {
    if (!isGrid(m->gridHeight, 1) || m->gridHeight->width != ref->width ||
        m->gridHeight->height != ref->height)
      return ZU_RESULT_FAIL;
    for (int y = 0; y < ref->height; ++y) {
      std::fill(row16(m->gridWidth, y), row16(m->gridWidth, y) + ref->width, w);
      std::fill(row16(m->gridHeight, y), row16(m->gridHeight, y) + ref->width, h);
    }
  } else {
    if (!isGrid(m->gridBottom, 2) || m->gridBottom->width != ref->width ||
        m->gridBottom->height != ref->height)
      return ZU_RESULT_FAIL;
    for (int y = 0; y < ref->height; ++y) {
      uint16_t* pt = row16(m->gridTop, y);
      uint16_t* pb = row16(m->gridBottom, y);
      for (int x = 0; x < ref->width; ++x) {
        pt[2 * x] = pb[2 * x] = w;
        pt[2 * x + 1] = pb[2 * x + 1] = h;
      }
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_Create(zuSceneModel** model) {
  if (!model) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuSceneModel));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuSceneModel));
  *model = static_cast<zuSceneModel*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_Release(zuSceneModel** model) {
  if (!model || !*model) return ZU_RESULT_OK;
  releaseImages(*model);
  void* p = *model;
  zuMemFree(&p);
  *model = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_SetVideoFormat(zuSceneModel* model, zuAllData* data) {
  if (!model || !data || !data->commonData || !data->inputData) return ZU_RESULT_NULL;
  releaseImages(model);
  model->allData = data;
  const int W = data->commonData->internalWidth, H = data->commonData->internalHeight;
  const bool made =
      zuImageAlloc_Create(&model->gridTop, W, H, IPL_DEPTH_16U, 2) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->gridBottom, W, H, IPL_DEPTH_16U, 2) == ZU_RESULT_OK;
  std::memset(model->fitted, 0, sizeof(model->fitted));
  std::memset(model->fittedPixels, 0, sizeof(model->fittedPixels));
  model->fittedCount = 0;
  std::memset(model->references, 0, sizeof(model->references));
  model->referenceCount = 0;
  const bool madeCentred =
      made && zuImageAlloc_Create(&model->gridWidth, W, H, IPL_DEPTH_16U, 1) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->gridHeight, W, H, IPL_DEPTH_16U, 1) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->sizeMap, W, H, IPL_DEPTH_8U, 1) == ZU_RESULT_OK;
  model->userValueA = 0.0f;
  model->userValueB = 0.0f;
  model->valid = 0;
  if (!madeCentred) return ZU_RESULT_NO_MEMORY;
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

int zuSceneModel_IsValid(const zuSceneModel* model) { return model && model->valid ? 1 : 0; }

zuEngineResult zuSceneModel_Fit(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  if (!model->allData || !model->allData->inputData) {
    model->valid = 0;
    return ZU_RESULT_NULL;
  }
  const zuInputData* s = model->allData->inputData;
  const int mode = s->perspective3dEnabled, v = s->cameraView, f = s->cameraFieldOfView;
  const bool rowCase = v == 2 && f <= 1;
  const bool radialCase = v == 1 && f == 2;
  const bool constantCase = v <= 1 && !radialCase;
  if (mode == 1) {
    std::memset(model->fitted, 0, sizeof(model->fitted));
    model->fittedCount = 0;
    model->valid = 0;
    if (model->referenceCount <= 0) return ZU_RESULT_OK;
    const int n = std::min<int>(model->referenceCount, kZuSceneModelRects);
    std::memcpy(model->fitted, model->references, static_cast<size_t>(n) * sizeof(iRegion));
    model->fittedCount = n;
    zuEngineResult r;
    if (rowCase)
      r = zuSceneModel_FitRows(model);
    else if (radialCase)
      r = zuSceneModel_FitRadial(model);
    else if (constantCase)
      r = zuSceneModel_FitConstant(model);
    else
      return ZU_RESULT_OK;
    model->valid = r == ZU_RESULT_OK ? 1 : 0;
    return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  if (mode == 2 && rowCase) {
    std::memset(model->fitted, 0, sizeof(model->fitted));
    model->fitted[0] = iRegion{30.0f, 20.0f, 95.0f, 60.0f};
    model->fitted[1] = iRegion{23.0f, 20.0f, 32.0f, 20.0f};
    model->fittedCount = 2;
    const zuEngineResult r = zuSceneModel_FitRows(model);
    model->valid = r == ZU_RESULT_OK ? 1 : 0;
    return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  model->valid = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_Reset(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  std::memset(model->references, 0, sizeof(model->references));
  model->referenceCount = 0;
  std::memset(model->fitted, 0, sizeof(model->fitted));
  model->fittedCount = 0;
  zeroImage(model->gridTop);
  zeroImage(model->gridBottom);
  zeroImage(model->gridWidth);
  zeroImage(model->gridHeight);
  model->valid = 0;
  return ZU_RESULT_OK;
}

// ---- array property 1116 -------------------------------------------------------------------

zuEngineResult zuSceneModel_ArrayProperty_Set(zuSceneModel* model, const iRegion* elements,
                                              int count) {
  if (!model || !elements) return ZU_RESULT_NULL;
  if (count < 0) return ZU_RESULT_BAD_ARG;
  model->referenceCount = std::min<int>(count, kZuSceneModelRects);
  std::memset(model->references, 0, sizeof(model->references));
  std::memcpy(model->references, elements,
              static_cast<size_t>(model->referenceCount) * sizeof(iRegion));
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuSceneModel_ArrayProperty_Get(const zuSceneModel* model, iRegion* buffer,
                                              int capacity, int* count) {
  if (!model || !buffer || !count) return ZU_RESULT_NULL;
  if (capacity < 1) return ZU_RESULT_BAD_ARG;
  const int n = std::min<int>(capacity, model->referenceCount);
  std::memcpy(buffer, model->references, static_cast<size_t>(n) * sizeof(iRegion));
  *count = n;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ArrayProperty_GetById(const zuSceneModel* model, int index,
                                                  iRegion* element) {
  if (!model || !element) return ZU_RESULT_NULL;
  if (index < 0 || index >= model->referenceCount) return ZU_RESULT_BAD_ARG;
  *element = model->references[index];
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ArrayProperty_GetSize(const zuSceneModel* model, int* size) {
  if (!model || !size) return ZU_RESULT_NULL;
  *size = model->referenceCount;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_CreatePropertyValue(const zuSceneModel* model, int id, void** value) {
  if (!model || !value) return ZU_RESULT_NULL;
  if (id != I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  void* p = zuMemAlloc(sizeof(iRegion));
  if (!p) return ZU_RESULT_FAIL;
  *value = p;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ReleasePropertyValue(int id, void** value) {
  if (!value) return ZU_RESULT_NULL;
  if (id != I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  zuMemFree(value);
  *value = nullptr;
  return ZU_RESULT_OK;
}
