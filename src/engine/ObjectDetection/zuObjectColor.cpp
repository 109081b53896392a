// Colour bins, the blob colour summary, object signatures and colour names.
#include "ObjectDetection/zuObjectColor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"

// The order is fixed, because binOf's result is the index: entry 0 is black, 1 to 7 are greys, and
// from 8 on each hue class takes four entries, the less saturated pair first and the darker before
// the brighter in each pair.
const zuColorEntry zuColorBinTable[kZuColorBinCount] = {
    {0, 0, 0, 1},         {51, 51, 51, 30},     {76, 76, 76, 30},     {102, 102, 102, 30},
    {127, 127, 127, 30},  {153, 153, 153, 30},  {178, 178, 178, 36},  {255, 255, 255, 47},
    {114, 63, 66, 27},    {229, 186, 133, 42},  {114, 11, 18, 22},    {255, 0, 0, 37},
    {127, 103, 70, 29},   {229, 186, 126, 49},  {114, 76, 22, 26},    {255, 148, 0, 40},
    {114, 114, 63, 29},   {204, 204, 112, 46},  {114, 114, 11, 28},   {255, 255, 0, 45},
    {71, 114, 63, 50},    {143, 229, 116, 34},  {28, 114, 11, 9},     {0, 255, 0, 14},
    {63, 114, 106, 21},   {126, 229, 112, 34},  {11, 114, 97, 11},    {0, 255, 255, 17},
    {61, 67, 102, 8},     {137, 152, 229, 32},  {10, 25, 102, 3},     {0, 0, 255, 5},
    {114, 63, 114, 51},   {229, 126, 229, 44},  {114, 11, 114, 24},   {255, 0, 255, 39},
};

const zuColorEntry zuColorPalette[kZuColorPaletteSize] = {
    {0, 0, 0, 1},       {0, 0, 64, 2},      {0, 0, 128, 3},     {0, 0, 160, 4},
    {0, 0, 255, 5},     {0, 64, 0, 6},      {0, 64, 64, 7},     {0, 64, 128, 8},
    {0, 128, 0, 9},     {0, 128, 64, 10},   {0, 128, 128, 11},  {0, 128, 192, 12},
    {0, 128, 255, 13},  {0, 255, 0, 14},    {0, 255, 64, 15},   {0, 255, 128, 16},
    {0, 255, 255, 17},  {64, 0, 0, 18},     {64, 0, 64, 19},    {64, 0, 65, 48},
    {64, 0, 128, 20},   {64, 128, 128, 21}, {128, 0, 0, 22},    {128, 0, 64, 23},
    {128, 0, 128, 24},  {128, 0, 255, 25},  {128, 64, 0, 26},   {128, 64, 64, 27},
    {128, 128, 0, 28},  {128, 128, 64, 29}, {128, 128, 128, 30}, {128, 128, 192, 31},
    {128, 128, 255, 32}, {128, 255, 0, 33}, {128, 255, 128, 34}, {128, 255, 255, 35},
    {192, 192, 192, 36}, {255, 0, 0, 37},   {255, 0, 128, 38},  {255, 0, 255, 39},
    {255, 128, 0, 40},  {255, 128, 64, 41}, {255, 128, 128, 42}, {255, 128, 192, 43},
    {255, 128, 255, 44}, {255, 255, 0, 45}, {255, 255, 128, 46}, {255, 255, 255, 47},
};

namespace {

// The rules both bin variants share; palette selects the palette's hue classes and value rule.
int binOf(float h, float s, float v, bool palette) {
  // Values outside their ranges (or not numbers) are taken as the nearest valid value, 0 for NaN.
  h = std::isfinite(h) ? std::clamp(h, 0.0f, 360.0f) : 0.0f;
  s = std::isfinite(s) ? std::clamp(s, 0.0f, 1.0f) : (std::isinf(s) && s > 0 ? 1.0f : 0.0f);
  v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : (std::isinf(v) && v > 0 ? 1.0f : 0.0f);
  const int V = static_cast<int>(100.0f * v);
  const int S = static_cast<int>(100.0f * s);
  if (V <= 19) return 0;
  // Greys split by brightness alone: V from 20 to 79 gives bins 1 to 6 in steps of ten, so V = 55
  // gives 35 * 10 / 100 + 1 = 4.
  if (S <= 20) return V <= 79 ? (V - 20) * 10 / 100 + 1 : 7;
  // Class 0 is what no range below claims, 0 to 22 and 331 to 360, so red stays one class across
  // the wrap of the hue circle. Classes go in steps of two to leave room for the saturation bit.
  const int hue = static_cast<int>(h);
  int cls = 0;
  if (hue >= 23 && hue <= 45)
    cls = 2;
  else if (hue >= 46 && hue <= (palette ? 70 : 75))
    cls = 4;
  else if (hue >= (palette ? 71 : 76) && hue <= 155)
    cls = 6;
  else if (hue >= 156 && hue <= 186)
    cls = 8;
  else if (hue >= 187 && hue <= 278)
    cls = 10;
  else if (hue >= 279 && hue <= 330)
    cls = 12;
  const int sat = S >= 66 ? 1 : 0;
  // By the palette's rules a colour counts as bright only if its saturation is above 70 too, so S
  // = 68 with V = 90 is bright for a frame pixel but dark for the palette.
  const int val = (V >= 71 && (!palette || S > 70)) ? 1 : 0;
  // Pure red (hue 0, S and V 100) gives 8 + 2 * (0 + 1) + 1 = 11, and the top class reaches 8 + 2
  // * 13 + 1 = 35, the last bin.
  return std::clamp(8 + 2 * (cls + sat) + val, 0, kZuColorBinCount - 1);
}

int paletteBinOfRgb(double r, double g, double b) {
  float h = 0, s = 0, v = 0;
  zuRgbToHsv(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), &h, &s, &v);
  return zuColorBinFromHsv(h, s, v);
}

CvScalar rgbOf(const zuColorEntry& e) { return cvScalar(e.r, e.g, e.b, 0); }

}  // namespace

void zuRgbToHsv(float r, float g, float b, float* h, float* s, float* v) {
  r /= 255.0f;
  g /= 255.0f;
  b /= 255.0f;
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float d = mx - mn;
  float hue = 0.0f;
  // A grey has no spread to divide by, so its hue stays 0. On a tie for the maximum the branches
  // agree: with r equal to g and b lowest, both formulas give 60.
  if (d > 0.0f) {
    if (mx == r)
      hue = 60.0f * (g - b) / d;
    else if (mx == g)
      hue = 120.0f + 60.0f * (b - r) / d;
    else
      hue = 240.0f + 60.0f * (r - g) / d;
    if (hue < 0.0f) hue += 360.0f;
  }
  if (h != nullptr) *h = hue;
  if (s != nullptr) *s = mx > 0.0f ? d / mx : 0.0f;
  if (v != nullptr) *v = mx;
}

void zuColorBinFromYCrCb(float y, float cr, float cb, int* bin) {
  if (bin == nullptr) return;
  if (std::isnan(y)) y = 0.0f;
  if (std::isnan(cr)) cr = 128.0f;
  if (std::isnan(cb)) cb = 128.0f;
  // For example, Y 100, Cr 178 and Cb 128 give about 170, 64, 100, which is hue 339, S 62 and V
  // 66, hence class 0 and bin 8.
  const float r = std::clamp(y + 1.403f * (cr - 128.0f), 0.0f, 255.0f);
  const float g = std::clamp(y - 0.714f * (cr - 128.0f) - 0.344f * (cb - 128.0f), 0.0f, 255.0f);
  const float b = std::clamp(y + 1.773f * (cb - 128.0f), 0.0f, 255.0f);
  float h = 0, s = 0, v = 0;
  zuRgbToHsv(r, g, b, &h, &s, &v);
  *bin = binOf(h, s, v, false);
}

int zuColorBinFromHsv(float h, float s, float v) { return binOf(h, s, v, true); }

zuEngineResult zuColorInfo_FromClusters(const int means[3][3], const int counts[3],
                                        zuColorInfo* info) {
  if (means == nullptr || counts == nullptr || info == nullptr) return ZU_RESULT_NULL;
  std::memset(info, 0, sizeof(*info));
  // One pass finds the two largest clusters: counts 5, 9, 9 end with best = 2 and second = 1.
  // Either branch sets second in the first round, so it is a valid index after the loop.
  int best = 0, second = -1;
  for (int i = 1; i < 3; ++i) {
    if (counts[i] >= counts[best]) {
      second = best;
      best = i;
    } else if (second < 0 || counts[i] >= counts[second]) {
      second = i;
    }
  }
  info->primary = cvScalar(means[best][0], means[best][1], means[best][2], 0);
  info->secondary = cvScalar(means[second][0], means[second][1], means[second][2], 0);
  const int b0 = paletteBinOfRgb(info->primary.val[0], info->primary.val[1], info->primary.val[2]);
  int smallest = 1 << 30;
  for (const zuColorEntry& e : zuColorPalette) {
    // The distance is between bin numbers, not between colours. A primary of 255, 0, 0 has bin 11,
    // as do the entries with codes 37 and 41, so the later one, 41, is kept.
    const int d = std::abs(paletteBinOfRgb(e.r, e.g, e.b) - b0);
    if (d <= smallest) {
      smallest = d;
      info->colorCode = e.code;
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_ComputeColorSignature(zuAllData* data, uint8_t signature[kZuColorBinCount],
                                              zuColorSigEntry enhanced[kZuColorBinCount],
                                              int labelValue, const zuBlob* box, int pixelCount,
                                              int mode) {
  if (data == nullptr || data->commonData == nullptr || signature == nullptr ||
      enhanced == nullptr || box == nullptr)
    return ZU_RESULT_NULL;
  (void)mode;  // one sampling mode
  std::memset(enhanced, 0, sizeof(zuColorSigEntry) * kZuColorBinCount);
  ZuImage* color = nullptr;
  if (zuCommonStorage_GetColorImage(data, &color) != ZU_RESULT_OK || color == nullptr)
    return ZU_RESULT_FAIL;
  const zuCommonData* c = data->commonData;
  const ZuImage* labels = c->objectLabels;
  if (labels == nullptr || labels->depth != IPL_DEPTH_16U || color->nChannels != 3 ||
      labels->width != color->width || labels->height != color->height)
    return ZU_RESULT_FAIL;

  // An object of 1000 pixels gives sqrt(4) = 2, so about 250 samples remain. The lower limit of 1
  // keeps the loops advancing when the count is zero or negative.
  const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(std::max(pixelCount, 0) / 250.0))));
  const int64_t x0 = std::max<int64_t>(0, box->box.x);
  const int64_t y0 = std::max<int64_t>(0, box->box.y);
  const int64_t x1 = std::min<int64_t>(labels->width, int64_t(box->box.x) + box->box.width);
  const int64_t y1 = std::min<int64_t>(labels->height, int64_t(box->box.y) + box->box.height);

  int64_t count[kZuColorBinCount];
  int64_t sumX[kZuColorBinCount] = {}, sumY[kZuColorBinCount] = {}, n[kZuColorBinCount] = {};
  // The old percentages re-enter as counts: 50 becomes 283, and a full 100 about 566. Against 100
  // new samples that is about 85 % of the total; more samples lower the share of the past.
  for (int b = 0; b < kZuColorBinCount; ++b)
    count[b] = static_cast<int64_t>(signature[b] * 0.85 / 0.15);

  auto forEachPixel = [&](auto&& visit) {
    for (int64_t y = y0; y < y1; y += step) {
      const uint16_t* lab =
          reinterpret_cast<const uint16_t*>(labels->imageData + y * labels->widthStep);
      const uint8_t* px = reinterpret_cast<const uint8_t*>(color->imageData + y * color->widthStep);
      for (int64_t x = x0; x < x1; x += step) {
        if (lab[x] != labelValue) continue;
        const uint8_t* p = px + 3 * x;
        int bin = 0;
        zuColorBinFromYCrCb(p[0], p[1], p[2], &bin);
        visit(bin, x, y);
      }
    }
  };
  // count mixes history with this frame, while n holds this frame's samples only, so positions are
  // averaged over n.
  forEachPixel([&](int b, int64_t x, int64_t y) {
    ++count[b];
    sumX[b] += x;
    sumY[b] += y;
    ++n[b];
  });
  int64_t meanX[kZuColorBinCount] = {}, meanY[kZuColorBinCount] = {};
  for (int b = 0; b < kZuColorBinCount; ++b)
    if (n[b] > 0) {
      meanX[b] = sumX[b] / n[b];
      meanY[b] = sumY[b] / n[b];
    }
  int64_t devX[kZuColorBinCount] = {}, devY[kZuColorBinCount] = {};
  // The mean absolute deviation needs the finished means, hence a second walk over the same
  // samples.
  forEachPixel([&](int b, int64_t x, int64_t y) {
    devX[b] += std::llabs(x - meanX[b]);
    devY[b] += std::llabs(y - meanY[b]);
  });

  const double scale = c->scaleFactor;
  auto scaled = [scale](int64_t v) { return static_cast<uint16_t>(static_cast<int64_t>(v * scale)); };
  int64_t total = 0;
  for (int b = 0; b < kZuColorBinCount; ++b) total += count[b];
  for (int b = 0; b < kZuColorBinCount; ++b) {
    zuColorSigEntry& e = enhanced[b];
    // A bin that lives on from earlier frames but has no sample now keeps zero position and
    // spread, though its weight may be above zero.
    if (n[b] > 0) {
      e.i_meanX = scaled(meanX[b]);
      e.i_meanY = scaled(meanY[b]);
      e.i_dispersionX = scaled(devX[b] / n[b]);
      e.i_dispersionY = scaled(devY[b] / n[b]);
    }
    // Integer division drops fractions, so the percentages may sum to less than 100. With 5 counts
    // of 816 the share becomes 0 and is gone at the next update, while the per-mille weight still
    // shows 6.
    signature[b] = total > 0 ? static_cast<uint8_t>(count[b] * 100 / total) : 0;
    e.i_weight = total > 0 ? static_cast<uint32_t>(count[b] * 1000 / total) : 0;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_UpdateColorName(const uint8_t signature[kZuColorBinCount],
                                        zuColorInfo* info, int32_t* primaryBin) {
  if (signature == nullptr || info == nullptr || primaryBin == nullptr) return ZU_RESULT_NULL;
  int first = 0, second = 0;
  int firstValue = 0, secondValue = 0;
  for (int b = 0; b < kZuColorBinCount; ++b) {
    const int v = signature[b];
    if (v > firstValue) {
      second = first;
      secondValue = firstValue;
      first = b;
      firstValue = v;
    } else if (v > secondValue) {
      second = b;
      secondValue = v;
    }
  }
  const int current = *primaryBin;
  // An index out of range counts as unset, which also keeps the next test from reading outside the
  // signature.
  const bool unset = current < 0 || current >= kZuColorBinCount;
  // With the current main bin at 30, a rival at 37 takes over and one at 35 does not. If the
  // current bin has dropped to 0, a non-zero rival wins at once.
  if ((unset && firstValue != 0) ||
      (!unset && static_cast<double>(firstValue) > 1.2 * signature[current])) {
    info->primary = rgbOf(zuColorBinTable[first]);
    info->colorCode = zuColorBinTable[first].code;
    *primaryBin = first;
  }
  // The two are equal only if both still stand at bin 0, that is when no later bin holds a share;
  // the old second colour then stays.
  if (second != first) info->secondary = rgbOf(zuColorBinTable[second]);
  return ZU_RESULT_OK;
}

namespace {

template <typename Step>
zuEngineResult forEachObject(zuAllData* data, Step step) {
  if (data == nullptr || data->commonData == nullptr) return ZU_RESULT_NULL;
  const zuObjectList* list = data->commonData->objectList;
  int count = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return ZU_RESULT_OK;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) == ZU_RESULT_OK && o != nullptr) step(o);
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuObjectList_UpdateColorSignatures(zuAllData* data) {
  return forEachObject(data, [data](zuObject* o) {
    if (o->occluded > 0) return;  // frozen while hidden
    // The label image is matched on id + 1. The result is ignored, so an object that fails keeps
    // its signature and the others still run.
    zuObject_ComputeColorSignature(data, o->colorSig, o->enhancedColorSig, o->id + 1,
                                   &o->measuredBlob, o->pixelCount, 1);
  });
}

zuEngineResult zuObjectList_UpdateColorNames(zuAllData* data) {
  return forEachObject(data, [](zuObject* o) {
    zuObject_UpdateColorName(o->colorSig, &o->colorInfo, &o->primaryColorBin);
  });
}
