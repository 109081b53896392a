/*
 * Judges whether a box or labelled region found in the foreground should count as an object.
 * zuValidateMgr_ValidateRegion runs a chain of tests, each switched by a setting, from size
 * through colour, brightness, motion, shape and edges to masks and the scene model, and stops at
 * the first refusal. Two of the tests are graded, and their results can build up in scores that
 * the caller keeps between calls. The other entry points serve the blob manager and the tracker
 * with lighter checks. The module must be bound to the instance data by
 * zuValidateMgr_SetVideoFormat before the tests can run, since settings, frame size and images are
 * all read through it.
 */
#include "ObjectDetection/zuValidateMgr.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuBBox.h"
#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobList.h"
#include "ObjectDetection/zuSceneModel.h"
#include "ObjectDetection/zuValidateMgrUtil.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuImageUtils.h"
#include "zu_core/zu_memory_pool.h"

namespace {

using namespace zu_validate;

// The block background model of the foreground manager, or null.
zuFGManager_BFG* blockModel(zuAllData* data) {
  // Storage and engine are both tested because the foreground manager is reached through the
  // engine's module table; a null result makes zuValidateMgr_ValidateRegion skip the colour and
  // luminance tests instead of failing.
  const zuCommonStorage* storage = data->commonData->storage;
  if (storage == nullptr || storage->engine == nullptr) return nullptr;
  const auto* manager = static_cast<const zuFGManager*>(storage->engine->modules[ZU_SLOT_FG_MANAGER]);
  return manager != nullptr ? zuFGManager_GetBlockModel(manager) : nullptr;
}

// Centre weight of a box, 1 when it cannot be computed.
float weightOr1(zuValidateMgr* module, const ZuRect& box) {
  // zuBBox_Set takes the two row limits before the two column limits. A scale setting outside its
  // range ends here as weight 1, so size checks go on with unweighted limits.
  zuBBox b{};
  zuBBox_Set(&b, box.y, box.y + box.height, box.x, box.x + box.width);
  float weight = 1.0f;
  if (zuValidateMgr_GetCenterWeight(module, &b, &weight) != ZU_RESULT_OK) weight = 1.0f;
  return weight;
}

// a / b with an infinite quotient for b = 0.
float ratioOrInf(float a, float b) { return b == 0.0f ? HUGE_VALF : a / b; }

// Lowers a running minimum by a margin when the margin is not negative.
void lowerBy(float* value, float margin) {
  // A negative margin means that the limit was already exceeded, and it leaves the minimum alone.
  // With a running value of 0.5, a margin of 0.2 lowers it to 0.2, while -0.3 changes nothing.
  if (margin >= 0.0f && margin < *value) *value = margin;
}

}  // namespace

// The record is zeroed, so both mask pointers start null, which zuValidateMgr_Release relies on,
// and no instance data is bound yet. *slot is overwritten as it stands, so it must not hold a live
// record.
zuEngineResult zuValidateMgr_Create(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuValidateMgr));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuValidateMgr));
  *slot = static_cast<zuValidateMgr*>(record);
  return ZU_RESULT_OK;
}

// The module owns its two masks and frees them before the record. The bound zuAllData is only
// borrowed and stays untouched. An already empty slot counts as success, so releasing twice
// through the same slot does no harm.
zuEngineResult zuValidateMgr_Release(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuValidateMgr_Clear(*slot);
  if ((*slot)->referenceMask != nullptr) zuImageAlloc_Release(&(*slot)->referenceMask);
  if ((*slot)->exclusionMask != nullptr) zuImageAlloc_Release(&(*slot)->exclusionMask);
  // zuMemFree takes the address of a void pointer, hence the local copy; the caller's slot is
  // cleared separately afterwards.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// With these values the size test is the only stage of zuValidateMgr_ValidateRegion that is
// switched on, and it gives no partial results because prop454 is 0.
zuEngineResult zuValidateMgr_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  // The four size limits are percentages of the frame's width and height. Where a centre weight
  // applies, they are multiplied by it.
  s->objOtherWidthMin = 10.0f;
  s->objOtherWidthMax = 100.0f;
  s->objOtherHeightMin = 10.0f;
  s->objOtherHeightMax = 100.0f;
  // Scale handed to the centre weight in a wide view; zuValidateMgr_GetCenterWeight refuses values
  // outside 0.00001 to 1.
  s->prop475 = 0.1f;
  // While this is 0, zuValidateMgr_ValidateNewBlob accepts a blob without running the chain.
  s->prop403 = 1;
  s->prop429 = 1;
  s->prop430 = 0;
  // Limits of the second and third channels in the colour test: prop431 for the total histogram
  // change, prop432 for the share of changed bins, both in percent.
  s->prop431 = 30;
  s->prop432 = 15;
  s->prop479 = 1;
  s->prop480 = 1;
  s->prop481 = 1;
  s->prop482 = 1;
  s->prop483 = 0.45f;
  s->prop484 = 0.15f;
  s->prop433 = 0;
  // First-channel counterparts of prop431 and prop432. The luminance test uses the same pair, with
  // 10 added to prop434.
  s->prop434 = 35;
  s->prop435 = 20;
  s->prop477 = 0;
  s->prop436 = 0;
  s->prop465 = 1;
  s->prop439 = 0;
  // Allowed range of height divided by width, 0.1 to 10, used only while prop439 is set.
  s->prop440 = 0.1f;
  s->prop441 = 10.0f;
  s->prop443 = 0;
  s->prop444 = 0;
  s->prop442 = 0;
  // Limit on the squared distance between the two normalised edge histograms; a larger distance
  // counts as different.
  s->prop404 = 0.6f;
  s->prop405 = 1;
  // Number of direction bins per cell, followed by the cell's side in pixels. Either one below 1
  // makes the edge test report a difference without building histograms.
  s->prop406 = 6;
  s->prop407 = 13;
  s->prop408 = 0.2f;
  // Smallest box area as a fraction of the frame, before the centre weight is applied twice.
  s->minSizeEpsilon = 0.001f;
  s->prop445 = 0;
  s->prop450 = 100.0f;
  s->prop446[0] = '\0';
  s->prop447 = 0;
  s->prop448 = 0;
  s->prop449 = 90;
  s->prop451 = 0;
  s->prop452 = 1.0f;
  s->prop453 = 100.0f;
  // Lets the size and colour tests return values between 0 and 100 for a near miss, instead of a
  // flat 0.
  s->prop454 = 0;
  s->prop455 = 0;
  s->prop462 = 0;
  s->prop463 = 0;
  s->prop464 = 0;
  s->objValidByObjClass = 0;
  s->prop437 = 0;
  s->prop438 = 0.001f;
  s->prop470 = 0;
  s->prop471 = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetVideoFormat(zuValidateMgr* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

// Only the argument is checked: the masks and the binding to the instance data survive a clear.
zuEngineResult zuValidateMgr_Clear(zuValidateMgr* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

// Null or empty text erases the stored path. Text that does not fit together with its terminator
// is refused, and the old path is kept. The text must not point into prop446 itself, because the
// buffer is wiped before the copy.
zuEngineResult zuValidateMgr_SetPathString(zuValidateMgr* module, const char* text) {
  if (module == nullptr || module->allData == nullptr || module->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  char* path = module->allData->inputData->prop446;
  constexpr size_t kCapacity = sizeof(module->allData->inputData->prop446);
  if (text == nullptr || text[0] == '\0') {
    std::memset(path, 0, kCapacity);
    return ZU_RESULT_OK;
  }
  // The length scan stops at the capacity, so a very long text is never read past that point. A
  // length equal to the capacity is refused too, as it leaves no room for the terminator.
  const size_t length = strnlen(text, kCapacity);
  if (length >= kCapacity) return ZU_RESULT_BAD_ARG;
  std::memset(path, 0, kCapacity);
  std::memcpy(path, text, length);
  return ZU_RESULT_OK;
}

// --- blob manager ---

zuEngineResult zuValidateMgr_GetCenterWeight(zuValidateMgr* module, const zuBBox* box,
                                             float* weight) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || weight == nullptr) return ZU_RESULT_NULL;
  *weight = 1.0f;
  const zuInputData* s = data->inputData;
  // Outside a wide view the weight stays 1, so the size limits are the same all over the frame.
  if (!wideView(s)) return ZU_RESULT_OK;
  const float scale = s->prop475;
  // Written as a negated range so that a NaN scale, for which each comparison is false, is refused
  // as well. *weight has already been set to 1 by then.
  if (!(scale >= 0.00001f && scale <= 1.0f)) return ZU_RESULT_BAD_ARG;
  *weight = zuBlobList_CenterWeight(data->commonData->internalWidth,
                                    data->commonData->internalHeight, box, scale);
  return ZU_RESULT_OK;
}

// Compares the box's share of the frame area with minSizeEpsilon. The weight enters squared
// because it scales width and height alike. With weight 1 and 0.001 in a 640 x 480 frame the limit
// is 307.2 pixels, so an 18 x 17 box (306) fails and an 18 x 18 box (324) passes.
zuEngineResult zuValidateMgr_ValidateBlob(zuValidateMgr* module, const ZuRect* box,
                                          int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  if (W <= 0 || H <= 0) return ZU_RESULT_BAD_ARG;
  const float c = weightOr1(module, *box);
  const float area = static_cast<float>(box->width) * static_cast<float>(box->height);
  const float frame = static_cast<float>(W) * static_cast<float>(H);
  *verdict = c * data->inputData->minSizeEpsilon * c <= area / frame ? 1 : 0;
  return ZU_RESULT_OK;
}

// Drops very bright blobs from a dark picture by setting their box width and height to 0. The
// entries stay in the list, so the indexes of the other blobs do not shift. Without blobs or a
// usable gray image it returns ZU_RESULT_FAIL and changes nothing.
zuEngineResult zuValidateMgr_FilterBrightBlobs(zuValidateMgr* module) {
  zuAllData* data = boundData(module);
  if (data == nullptr) return ZU_RESULT_NULL;
  zuCommonData* common = data->commonData;
  int count = 0;
  void* first = nullptr;
  if (common->blobList == nullptr || zuDynArray_GetCount(common->blobList, &count) != 1 ||
      count <= 0 || zuDynArray_GetAt(common->blobList, 0, &first) != 1 || first == nullptr)
    return ZU_RESULT_FAIL;
  ZuImage* gray = nullptr;
  const int W = common->internalWidth;
  const int H = common->internalHeight;
  if (zuCommonStorage_GetGrayImage(data, &gray) != ZU_RESULT_OK || !fits8U(gray, W, H, 1))
    return ZU_RESULT_FAIL;
  uint64_t sum = 0;
  uint64_t bright = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = row8(gray, y);
    for (int x = 0; x < W; ++x) {
      sum += row[x];
      bright += row[x] >= 251 ? 1 : 0;
    }
  }
  const double pixels = std::max<double>(static_cast<double>(W) * H, 1.0);
  const double mean = static_cast<double>(sum) / pixels;
  const double brightPct = 100.0 * static_cast<double>(bright) / pixels;
  // Blobs are touched only when the frame's mean is below 100 and more than 1 % of its pixels
  // reach 251. At 640 x 480 that takes more than 3072 such pixels.
  if (mean >= 100.0 || brightPct <= 1.0) return ZU_RESULT_OK;
  // The first element's address serves as the start of a plain array, which relies on the list
  // storing its blobs contiguously.
  zuBlob* blobs = static_cast<zuBlob*>(first);
  for (int i = 0; i < count; ++i) {
    const Span span = clipSpan(blobs[i].box, W, H);
    // A box wholly outside the frame has no pixels, and the mean below would divide by zero.
    if (span.empty()) continue;
    uint64_t boxSum = 0;
    for (int y = span.y0; y < span.y1; ++y) {
      const uint8_t* row = row8(gray, y);
      for (int x = span.x0; x < span.x1; ++x) boxSum += row[x];
    }
    const double boxPixels =
        static_cast<double>(span.x1 - span.x0) * static_cast<double>(span.y1 - span.y0);
    if (static_cast<double>(boxSum) / boxPixels > 150.0) {
      blobs[i].box.width = 0;
      blobs[i].box.height = 0;
    }
  }
  return ZU_RESULT_OK;
}

// --- tracker ---

zuEngineResult zuValidateMgr_IsAtFrameBorder(zuValidateMgr* module, const ZuRect* box,
                                             int32_t* atBorder) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || atBorder == nullptr) return ZU_RESULT_NULL;
  // 64-bit values keep x + width and 99 * W from overflowing. The margin is 1 % per side, rounded
  // down: for W = 640 a box touches the border when x is at most 6 or its right edge is at least
  // 633.
  const int64_t W = data->commonData->internalWidth;
  const int64_t H = data->commonData->internalHeight;
  const int64_t right = int64_t{box->x} + box->width;
  const int64_t bottom = int64_t{box->y} + box->height;
  *atBorder = (box->x <= W / 100 || right >= (99 * W) / 100 || box->y <= H / 100 ||
               bottom >= (99 * H) / 100)
                  ? 1
                  : 0;
  return ZU_RESULT_OK;
}

// Sorts a box into 0 (at most half a minimum), -1 (above a maximum) or 1 (neither). Too small is
// tested first, so a box that is very narrow and too tall gives 0.
zuEngineResult zuValidateMgr_ClassifyRefusal(zuValidateMgr* module, const ZuRect* box,
                                             int frameWidth, int frameHeight, int32_t* kind) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || kind == nullptr) return ZU_RESULT_NULL;
  if (frameWidth <= 0 || frameHeight <= 0) return ZU_RESULT_BAD_ARG;
  const zuInputData* s = data->inputData;
  // Integer division truncates to whole percent: 63 pixels of 640 count as 9, not 9.8.
  const float wp = static_cast<float>((int64_t{100} * box->width) / frameWidth);
  const float hp = static_cast<float>((int64_t{100} * box->height) / frameHeight);
  const float c = weightOr1(module, *box);
  if (wp <= c * s->objOtherWidthMin * 0.5f || hp <= c * s->objOtherHeightMin * 0.5f)
    *kind = 0;
  else if (wp > c * s->objOtherWidthMax || hp > c * s->objOtherHeightMax)
    *kind = -1;
  else
    *kind = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_ValidateNewBlob(zuValidateMgr* module, const zuBlob* blob,
                                             int blobIndex, int32_t* verdict) {
  zuAllData* data = boundData(module);
  // Missing arguments give ZU_RESULT_FAIL here, unlike the other methods, which return
  // ZU_RESULT_NULL.
  if (data == nullptr || blob == nullptr || verdict == nullptr) return ZU_RESULT_FAIL;
  if (data->inputData->prop403 == 0) {
    *verdict = 1;
    return ZU_RESULT_OK;
  }
  if (data->commonData->blobLabels == nullptr) return ZU_RESULT_FAIL;
  // The blob's index is the label looked up in the label image. No scores are passed, so a graded
  // result below 100 refuses the blob.
  return zuValidateMgr_ValidateRegion(module, 0, &blob->box, blobIndex,
                                      data->commonData->blobLabels, verdict, nullptr);
}

// --- region validation chain ---

zuEngineResult zuValidateMgr_TestSize(zuValidateMgr* module, int knownBefore, const ZuRect* box,
                                      int frameWidth, int frameHeight, int32_t* p) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || p == nullptr) return ZU_RESULT_NULL;
  if (frameWidth <= 0 || frameHeight <= 0) return ZU_RESULT_BAD_ARG;
  const zuInputData* s = data->inputData;
  *p = 0;
  if (s->prop429 == 0) {
    *p = 100;
    return ZU_RESULT_OK;
  }
  const float w = static_cast<float>(box->width);
  const float h = static_cast<float>(box->height);
  zuSceneModel* model = nullptr;
  if (s->cameraFieldOfView == 2 && zuCommonStorage_GetSceneModel(data, &model) == ZU_RESULT_OK &&
      model != nullptr && model->userValueA > 0.0f && model->userValueA < model->userValueB) {
    // In this branch the limits are converted to pixels and not centre-weighted: 10 % of a 640
    // pixel width is 64.
    const float minW = frameWidth * s->objOtherWidthMin / 100.0f;
    const float maxW = frameWidth * s->objOtherWidthMax / 100.0f;
    const float minH = frameHeight * s->objOtherHeightMin / 100.0f;
    const float maxH = frameHeight * s->objOtherHeightMax / 100.0f;
    float ew = 0.0f;
    float eh = 0.0f;
    // Without an expected size, or where the expected object is itself below the configured
    // minimum, *p stays 0.
    if (zuSceneModel_GetExpectedSize(model, box, &ew, &eh) != ZU_RESULT_OK || ew <= 0.0f ||
        eh <= 0.0f || minW > ew || minH > eh)
      return ZU_RESULT_OK;
    // Both sides are held against the longer expected side. With e = 80 and user values 50 and
    // 200, lo is 40 and hi is 160: one side below 5 fails, both sides below 40 fail, and either
    // side above 160 fails. One side between 5 and 40 is accepted if the other reaches 40 and the
    // frame limits hold.
    const float e = std::max(ew, eh);
    const float lo = e * model->userValueA / 100.0f;
    const float hi = e * model->userValueB / 100.0f;
    if (w < lo / 8 || h < lo / 8 || (w < lo && h < lo) || w > hi || h > hi || w < minW ||
        w > maxW || h < minH || h > maxH)
      return ZU_RESULT_OK;
    *p = 100;
    return ZU_RESULT_OK;
  }
  const float c = weightOr1(module, *box);
  const float minW = c * s->objOtherWidthMin;
  const float maxW = c * s->objOtherWidthMax;
  const float minH = c * s->objOtherHeightMin;
  const float maxH = c * s->objOtherHeightMax;
  // Whole percentages, truncated. The multiplication is done in 64 bits so that a large box cannot
  // overflow.
  const int64_t wpi = (int64_t{100} * box->width) / frameWidth;
  const int64_t hpi = (int64_t{100} * box->height) / frameHeight;
  const float wp = static_cast<float>(wpi);
  const float hp = static_cast<float>(hpi);
  if (minW <= wp && wp <= maxW && minH <= hp && hp <= maxH) {
    *p = 100;
    return ZU_RESULT_OK;
  }
  if (knownBefore != 0 && wpi * hpi > 100 && 1.5f * minW <= wp && wp <= 1.5f * maxW &&
      1.5f * minH <= hp && hp <= 1.5f * maxH) {
    *p = 100;
    return ZU_RESULT_OK;
  }
  if (s->prop454 == 0) return ZU_RESULT_OK;
  // m is the worst relative overshoot of the four limits. A width of 5 % against a minimum of 10 %
  // gives m = 0.5 and a result of 50. A minimum of 0 yields minus infinity and so never raises m.
  float m = std::max(0.0f, 1.0f - ratioOrInf(wp, minW));
  m = std::max(m, ratioOrInf(wp, maxW) - 1.0f);
  m = std::max(m, 1.0f - ratioOrInf(hp, minH));
  m = std::max(m, ratioOrInf(hp, maxH) - 1.0f);
  // A weighted maximum of 0 makes m infinite, and this case is given 100. It has to come before
  // the next test, which would otherwise turn it into 0.
  if (m >= FLT_MAX)
    *p = 100;
  else if (m > 1.0f)
    *p = 0;
  else
    *p = static_cast<int32_t>((1.0f - m) * 100.0f);
  return ZU_RESULT_OK;
}

// Compares the colours of the region's pixels in the frame and in the background through one
// 32-bin histogram per channel. Position inside the region plays no part. Unusable images give
// ZU_RESULT_FAIL with *p = 1.
zuEngineResult zuValidateMgr_TestBackgroundColor(zuValidateMgr* module, const ZuRect* box,
                                                 int label, const ZuImage* labels, int32_t* p) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || p == nullptr) return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  ZuImage* frame = nullptr;
  ZuImage* background = nullptr;
  if (!frameAndBackground(data, 3, W, H, &frame, &background) || !fitsLabels(labels, W, H)) {
    *p = 1;
    return ZU_RESULT_FAIL;
  }
  const zuInputData* s = data->inputData;
  int32_t hF[3][32] = {};
  int32_t hB[3][32] = {};
  int64_t n = 0;
  const uint32_t wanted = regionValue(label);
  const Span span = clipSpan(*box, W, H);
  forRegionPixels(labels, wanted, span, frame, background,
                  [&](const uint8_t* f, const uint8_t* b, int x) {
                    ++n;
                    for (int c = 0; c < 3; ++c) {
                      // The shift by 3 maps 256 levels to 32 bins, so levels 0 to 7 share bin 0
                      // and small brightness noise mostly stays within a bin.
                      ++hF[c][f[3 * x + c] >> 3];
                      ++hB[c][b[3 * x + c] >> 3];
                    }
                  });
  // A bin counts as changed when its difference reaches 1 % of the pixels, and at least 2: 1000
  // pixels give T = 10.
  const int64_t T = 0.01 * static_cast<double>(n) > 2.0 ? static_cast<int64_t>(0.01 * n) : 2;
  // Two histograms of n pixels differ by at most 2n in total, so dividing by D keeps each sum
  // between 0 and 1. The lower bound of 1 covers a region without pixels.
  const float D = static_cast<float>(std::max<int64_t>(2 * n, 1));
  int occ[3] = {};
  int big[3] = {};
  float sum[3] = {};
  for (int c = 0; c < 3; ++c) {
    int64_t total = 0;
    for (int bin = 0; bin < 32; ++bin) {
      const int64_t diff = std::llabs(int64_t{hF[c][bin]} - hB[c][bin]);
      occ[c] += (hF[c][bin] != 0 || hB[c][bin] != 0) ? 1 : 0;
      big[c] += diff >= T ? 1 : 0;
      total += diff;
    }
    sum[c] = static_cast<float>(total) / D;
  }
  // The bin limits are shares of the bins that are occupied in either image. With 20 occupied bins
  // and the default settings, the first channel needs 4 changed bins and the others 3.
  const float t[3] = {occ[0] * static_cast<float>(s->prop435) / 100.0f,
                      occ[1] * static_cast<float>(s->prop432) / 100.0f,
                      occ[2] * static_cast<float>(s->prop432) / 100.0f};
  const float s0 = static_cast<float>(s->prop434) / 100.0f;
  const float s1 = static_cast<float>(s->prop431) / 100.0f;
  // One channel is enough on each side, and the two may come from different channels: enough
  // changed bins in one and a large enough total change in one.
  const bool manyBins = big[0] >= t[0] || big[1] >= t[1] || big[2] >= t[2];
  if (manyBins && (sum[0] > s0 || sum[1] > s1 || sum[2] > s1)) {
    *p = 100;
    return ZU_RESULT_OK;
  }
  if (s->prop454 == 0) {
    *p = 0;
    return ZU_RESULT_OK;
  }
  float a = 0.0f;
  // FLT_MAX marks a limit that is already exceeded, so that any shortfall of a later channel can
  // replace it; if none does, it becomes 0 below.
  if (t[0] != 0.0f) {
    a = 1.0f - big[0] / t[0];
    if (a < 0.0f) a = FLT_MAX;
  }
  for (int c = 1; c < 3; ++c) {
    if (t[c] == 0.0f)
      a = std::min(a, 0.0f);
    else
      lowerBy(&a, 1.0f - big[c] / t[c]);
  }
  if (a == FLT_MAX) a = 0.0f;
  float d = 0.0f;
  if (s0 != 0.0f) {
    d = 1.0f - sum[0] / s0;
    if (d < 0.0f) d = FLT_MAX;
  }
  if (s1 == 0.0f) {
    d = std::min(d, 0.0f);
  } else {
    lowerBy(&d, 1.0f - sum[1] / s1);
    lowerBy(&d, 1.0f - sum[2] / s1);
  }
  if (d == FLT_MAX) d = 0.0f;
  d = std::min(d, 1.0f);
  *p = static_cast<int32_t>(100.0f * (1.0f - std::max(a, d)));
  return ZU_RESULT_OK;
}

// Like the colour test, but on 256 luminance levels with a plain 0 or 1 result. Unusable images
// give ZU_RESULT_FAIL with *changed = 1.
zuEngineResult zuValidateMgr_TestLumaHistogram(zuValidateMgr* module, const ZuRect* box,
                                               int label, const ZuImage* labels,
                                               int32_t* changed) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || changed == nullptr) return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  ZuImage* frame = nullptr;
  ZuImage* background = nullptr;
  if (!frameAndBackground(data, 1, W, H, &frame, &background) ||
      !fits8U(data->commonData->fgMask, W, H, 1) || !fitsLabels(labels, W, H)) {
    *changed = 1;
    return ZU_RESULT_FAIL;
  }
  const zuInputData* s = data->inputData;
  int32_t hF[256] = {};
  int32_t hB[256] = {};
  int64_t n = 0;
  const uint32_t wanted = regionValue(label);
  const Span span = clipSpan(*box, W, H);
  forRegionPixels(labels, wanted, span, frame, background,
                  [&](const uint8_t* f, const uint8_t* b, int x) {
                    ++n;
                    ++hF[f[x]];
                    ++hB[b[x]];
                  });
  // The threshold per level is 5 % of the pixels, and at least 2: 1000 pixels give 50.
  const int64_t T = 0.05 * static_cast<double>(n) > 2.0 ? static_cast<int64_t>(0.05 * n) : 2;
  const float D = static_cast<float>(std::max<int64_t>(2 * n, 1));
  int big = 0;
  int64_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    const int64_t diff = std::llabs(int64_t{hF[v]} - hB[v]);
    big += diff >= T ? 1 : 0;
    sum += diff;
  }
  *changed = (big / 256.0f >= s->prop435 / 100.0f &&
              static_cast<float>(sum) / D > (s->prop434 + 10) * 0.01f)
                 ? 1
                 : 0;
  return ZU_RESULT_OK;
}

// Requires the motion count to exceed three quarters of the foreground count inside the box. The
// comparison is strict: a foreground count of 100 needs at least 76, and a box with both counts 0
// is refused.
zuEngineResult zuValidateMgr_TestRecentMotion(zuValidateMgr* module, const ZuRect* box,
                                              int32_t* ok) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  const ZuImage* fg = data->commonData->fgMask;
  ZuImage* motion = nullptr;
  if (!fits8U(fg, W, H, 1) ||
      zuCommonStorage_GetDefaultMotionMask(data, &motion, nullptr) != ZU_RESULT_OK ||
      !fits8U(motion, W, H, 1)) {
    *ok = 1;
    return ZU_RESULT_FAIL;
  }
  const Span span = clipSpan(*box, W, H);
  if (span.empty()) {
    *ok = 0;
    return ZU_RESULT_OK;
  }
  int64_t f = 0;
  int64_t m = 0;
  countMaskOverlap(fg, motion, span, &f, &m);
  *ok = 0.75f * static_cast<float>(f) < static_cast<float>(m) ? 1 : 0;
  return ZU_RESULT_OK;
}

namespace {

// Adds the region's gradient magnitudes of one luminance image into its cell histograms. With
// Sobel derivatives the values come from sx / sy (box-sized, 16-bit), else central differences.
void addEdgeHistogram(const ZuImage* gray, const cv::Mat* sx, const cv::Mat* sy,
                      const ZuImage* labels, uint32_t wanted, const ZuRect& box, int W, int H,
                      int bins, int cell, int cx, float* hist) {
  // Only rows 1 to H - 3 and columns 1 to W - 3 are visited, so the neighbours read by the central
  // differences always lie inside the image.
  const int r0 = std::max(box.y, 1);
  const int r1 = std::min(box.y + box.height, H - 2);
  const int q0 = std::max(box.x, 1);
  const int q1 = std::min(box.x + box.width, W - 2);
  constexpr double kTwoPi = 6.283185307179586;
  for (int r = r0; r < r1; ++r) {
    const LabelRow lr = labelRow(labels, r);
    for (int q = q0; q < q1; ++q) {
      if (lr.at(q) != wanted) continue;
      double gx;
      double gy;
      if (sx != nullptr) {
        // The derivative images start at the box corner, so the frame position is shifted by it. A
        // 3 x 3 Sobel returns 8 for a ramp of one level per pixel, hence the division. The central
        // differences below return 2 for the same ramp, a factor that the later normalisation
        // removes.
        gx = sx->at<int16_t>(r - box.y, q - box.x) / 8.0;
        gy = sy->at<int16_t>(r - box.y, q - box.x) / 8.0;
      } else {
        gx = static_cast<double>(row8(gray, r)[q + 1]) - row8(gray, r)[q - 1];
        gy = static_cast<double>(row8(gray, r + 1)[q]) - row8(gray, r - 1)[q];
      }
      const double magnitude = std::sqrt(gx * gx + gy * gy);
      double angle = std::atan2(gy, gx);
      // Directions cover the full circle, so an edge from dark to bright and its reverse land in
      // different bins. With 6 bins, a quarter turn gives 1.5 and goes to bin 1.
      if (angle < 0.0) angle += kTwoPi;
      // An angle just below 0 wraps to 2 pi exactly: that bin index stays the last one.
      const int bin = std::min(static_cast<int>(bins * angle / kTwoPi), bins - 1);
      // Cells are numbered row by row. With cell = 13 and cx = 4, the pixel 20 rows down and 30
      // columns across is in cell 4 * 1 + 2 = 6.
      const int index = cx * ((r - box.y) / cell) + (q - box.x) / cell;
      hist[static_cast<size_t>(index) * bins + bin] += static_cast<float>(magnitude);
    }
  }
}

// Scales a histogram to unit length, clips its entries and scales it again.
void normaliseClip(float* hist, size_t n, float clip, double sumSquares) {
  // sumSquares must be above 0, which the caller tests first. Entries 3 and 4 with a clip of 0.2
  // become 0.6 and 0.8, then 0.2 each, then about 0.707 each, so a few strong edges cannot
  // dominate.
  const double scale = 1.0 / std::sqrt(sumSquares);
  double again = 0.0;
  for (size_t i = 0; i < n; ++i) {
    hist[i] = std::min(static_cast<float>(hist[i] * scale), clip);
    again += static_cast<double>(hist[i]) * hist[i];
  }
  // A clip of 0 leaves nothing but zeros, which cannot be scaled to unit length.
  if (again <= 0.0) return;
  const double rescale = 1.0 / std::sqrt(again);
  for (size_t i = 0; i < n; ++i) hist[i] = static_cast<float>(hist[i] * rescale);
}

double sumOfSquares(const float* hist, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(hist[i]) * hist[i];
  return sum;
}

}  // namespace

// Builds a direction histogram per cell for the region in the frame and in the background,
// normalises both and compares their squared distance. *differs starts at 1, so a box outside the
// frame counts as different. Normalising makes the result insensitive to an even change in
// contrast.
zuEngineResult zuValidateMgr_TestEdgeOrientation(zuValidateMgr* module, const ZuRect* box,
                                                 int label, const ZuImage* labels,
                                                 int32_t* differs) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || differs == nullptr) return ZU_RESULT_NULL;
  *differs = 1;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  ZuImage* frame = nullptr;
  ZuImage* background = nullptr;
  if (!frameAndBackground(data, 1, W, H, &frame, &background) || !fitsLabels(labels, W, H))
    return ZU_RESULT_FAIL;
  // The box is first cut to the frame in 64 bits, then trimmed as the engine clips rectangles.
  const Span span = clipSpan(*box, W, H);
  ZuRect r{span.x0, span.y0, span.x1 - span.x0, span.y1 - span.y0};
  zuClipRect(&r, W, H);
  if (r.width < 1 || r.height < 1) return ZU_RESULT_OK;
  const zuInputData* s = data->inputData;
  const int bins = s->prop406;
  const int cell = s->prop407;
  // Stored values outside the offered ranges: no bins or no cell size means no histogram, and
  // such a region counts as differing (as an all-zero histogram does).
  if (bins < 1 || cell < 1) return ZU_RESULT_OK;
  // Rounded up so that a partial cell at the right or bottom edge has its own histogram: a width
  // of 40 with cells of 13 gives 4 columns.
  const int cx = (r.width + cell - 1) / cell;
  const int cy = (r.height + cell - 1) / cell;
  const int64_t n64 = int64_t{cx} * cy * bins;
  // Bounds each histogram to 2^28 floats (1 GiB) before the count is narrowed and memory
  // requested.
  if (n64 > (int64_t{1} << 28)) return ZU_RESULT_NO_MEMORY;
  const size_t n = static_cast<size_t>(n64);
  void* a = zuMemAlloc(n * sizeof(float));
  void* b = zuMemAlloc(n * sizeof(float));
  if (a == nullptr || b == nullptr) {
    zuMemFree(&a);
    zuMemFree(&b);
    return ZU_RESULT_NO_MEMORY;
  }
  float* histA = static_cast<float*>(a);
  float* histB = static_cast<float*>(b);
  std::fill(histA, histA + n, 0.0f);
  std::fill(histB, histB + n, 0.0f);
  *differs = 0;
  const uint32_t wanted = regionValue(label);
  const cv::Rect roi(r.x, r.y, r.width, r.height);
  if (s->prop405 != 0) {
    // The derivatives of the box read the frame's pixels around it, as a region of interest.
    cv::Mat fx, fy, bx, by;
    // OpenCV reports failures by exception; it is caught here so that both histograms are freed
    // and the caller gets a result code.
    try {
      cv::Sobel(cv::cvarrToMat(frame)(roi), fx, CV_16S, 1, 0, 3);
      cv::Sobel(cv::cvarrToMat(frame)(roi), fy, CV_16S, 0, 1, 3);
      cv::Sobel(cv::cvarrToMat(background)(roi), bx, CV_16S, 1, 0, 3);
      cv::Sobel(cv::cvarrToMat(background)(roi), by, CV_16S, 0, 1, 3);
    } catch (const cv::Exception&) {
      zuMemFree(&a);
      zuMemFree(&b);
      *differs = 1;
      return ZU_RESULT_NO_MEMORY;
    }
    addEdgeHistogram(frame, &fx, &fy, labels, wanted, r, W, H, bins, cell, cx, histA);
    addEdgeHistogram(background, &bx, &by, labels, wanted, r, W, H, bins, cell, cx, histB);
  } else {
    addEdgeHistogram(frame, nullptr, nullptr, labels, wanted, r, W, H, bins, cell, cx, histA);
    addEdgeHistogram(background, nullptr, nullptr, labels, wanted, r, W, H, bins, cell, cx,
                     histB);
  }
  const double sa = sumOfSquares(histA, n);
  const double sb = sumOfSquares(histB, n);
  // A region without any gradient in one of the images has no direction to compare and counts as
  // different. This also keeps zero out of the square root divisor in normaliseClip.
  if (sa == 0.0 || sb == 0.0) {
    *differs = 1;
  } else {
    normaliseClip(histA, n, s->prop408, sa);
    normaliseClip(histB, n, s->prop408, sb);
    // For two unit vectors the squared distance is 2 - 2 * (dot product), so the default limit of
    // 0.6 is passed once the dot product falls below 0.7.
    double dist = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(histA[i]) - histB[i];
      dist += d * d;
    }
    *differs = dist > s->prop404 ? 1 : 0;
  }
  zuMemFree(&a);
  zuMemFree(&b);
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestExclusionMask(zuValidateMgr* module, const ZuRect* box,
                                               int32_t* ok) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  *ok = 0;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  const ZuImage* fg = data->commonData->fgMask;
  if (!fits8U(fg, W, H, 1)) {
    *ok = 1;
    return ZU_RESULT_FAIL;
  }
  if (data->inputData->prop444 == 1) return ZU_RESULT_OK;
  // Every other mode compares with the exclusion mask; none is loaded, so nothing is excluded.
  if (!fits8U(module->exclusionMask, W, H, 1)) {
    *ok = 1;
    return ZU_RESULT_OK;
  }
  int64_t f = 0;
  int64_t e = 0;
  // The count against the exclusion mask may reach half the foreground count, rounded down: 5
  // foreground pixels allow 2. Two zero counts pass, unlike in the motion test.
  countMaskOverlap(fg, module->exclusionMask, clipSpan(*box, W, H), &f, &e);
  *ok = e <= f / 2 ? 1 : 0;
  return ZU_RESULT_OK;
}

// Compares the box with the object size stored in the scene model's grids. *ok stays 0 when there
// is no model, no grid of the right format, or a zero entry at the point, so such regions are
// refused. The model's valid flag is not consulted.
zuEngineResult zuValidateMgr_TestSceneSize(zuValidateMgr* module, const ZuRect* box,
                                           int32_t* ok) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  *ok = 0;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(data, &model) != ZU_RESULT_OK || model == nullptr)
    return ZU_RESULT_OK;
  const bool radial = wideView(data->inputData);
  const ZuImage* grid = radial ? model->gridWidth : model->gridBottom;
  const ZuImage* gridH = radial ? model->gridHeight : model->gridBottom;
  const int channels = radial ? 1 : 2;
  auto usable = [channels](const ZuImage* g) {
    return g != nullptr && g->imageData != nullptr && g->depth == IPL_DEPTH_16U &&
           g->nChannels == channels && g->width > 0 && g->height > 0;
  };
  if (!usable(grid) || !usable(gridH)) return ZU_RESULT_OK;
  // The radial grids are read at the box centre, the row grid at the middle of the box's last row,
  // where its bottom edge lies.
  const int64_t px = int64_t{box->x} + box->width / 2;
  const int64_t py = radial ? int64_t{box->y} + box->height / 2 : int64_t{box->y} + box->height - 1;
  auto at = [](const ZuImage* g, int64_t x, int64_t y, int channel) {
    // A box reaching outside the frame is judged by the nearest grid entry instead of reading
    // beyond the image.
    const int col = static_cast<int>(std::clamp<int64_t>(x, 0, g->width - 1));
    const int row = static_cast<int>(std::clamp<int64_t>(y, 0, g->height - 1));
    // widthStep counts bytes, so the row offset is added before the cast to 16-bit values.
    const auto* line = reinterpret_cast<const uint16_t*>(
        g->imageData + static_cast<ptrdiff_t>(row) * g->widthStep);
    return static_cast<float>(line[col * g->nChannels + channel]);
  };
  const float ew = at(grid, px, py, 0);
  const float eh = radial ? at(gridH, px, py, 0) : at(gridH, px, py, 1);
  if (ew == 0.0f || eh == 0.0f) return ZU_RESULT_OK;
  const float w = static_cast<float>(box->width);
  const float h = static_cast<float>(box->height);
  if (h == 0.0f) return ZU_RESULT_OK;  // no shape to compare
  // For an expected 40 x 80, the width must lie strictly between 0 and 80 and the height between
  // 40 and 120. A 60 x 50 box meets both but fails on shape: 1.2 against 0.5 is off by 1.4.
  const float expectedShape = ew / eh;
  *ok = (std::fabs((w / h - expectedShape) / expectedShape) < 1.0f &&
         std::fabs((w - ew) / ew) < 1.0f && std::fabs((h - eh) / eh) < 0.5f)
            ? 1
            : 0;
  return ZU_RESULT_OK;
}

namespace {

// Folds a graded result into an object's running score; false when the region fails.
bool foldScore(int32_t p, int32_t* score, int32_t floor) {
  // A full pass resets the score to 100 and a zero clears it. In between, the score drops by 10 *
  // log10 of the share, truncated: 50 costs 3 points, 80 or more costs nothing. Starting at 100
  // with a floor of 10, the thirtieth 50 in a row fails. A score at or below the floor recovers
  // only through a full pass. Without a score, any partial result fails.
  if (p >= 100) {
    if (score != nullptr) *score = 100;
    return true;
  }
  if (p <= 0) {
    if (score != nullptr) *score = 0;
    return false;
  }
  if (score == nullptr) return false;
  *score += static_cast<int32_t>(std::trunc(10.0 * std::log10(p / 100.0)));
  if (*score <= floor) {
    *score = floor;
    return false;
  }
  return true;
}

}  // namespace

// *verdict is 0 until every enabled test has passed, so each early return refuses the region:
// ZU_RESULT_OK means it was judged, ZU_RESULT_FAIL that a test could not run. scores may be null;
// otherwise it holds two entries, size then colour, which the caller must initialise and keep for
// the same object, because partial results are added to them.
zuEngineResult zuValidateMgr_ValidateRegion(zuValidateMgr* module, int knownBefore,
                                            const ZuRect* box, int label, const ZuImage* labels,
                                            int32_t* verdict, int32_t* scores) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 0;
  const zuInputData* s = data->inputData;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  int32_t out = 0;
  if (s->prop429 != 0) {
    if (zuValidateMgr_TestSize(module, knownBefore, box, W, H, &out) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    if (!foldScore(out, scores != nullptr ? &scores[0] : nullptr, 10)) return ZU_RESULT_OK;
  }
  zuFGManager_BFG* bfg = blockModel(data);
  // The two background comparisons are left out, not failed, while there is no block model or it
  // is not bound to instance data.
  const bool bound = bfg != nullptr && bfg->allData != nullptr;
  if (s->prop430 != 0 && bound && !wideView(s)) {
    // learned starts at 0, so the colour test waits until the model reports a learned background,
    // unless bgLearnEmptyScene lifts that condition.
    int learned = 0;
    zuFGManager_BFG_IsBackgroundLearned(bfg, &learned);
    if (learned != 0 || s->bgLearnEmptyScene != 0) {
      if (zuValidateMgr_TestBackgroundColor(module, box, label, labels, &out) != ZU_RESULT_OK)
        return ZU_RESULT_FAIL;
      if (!foldScore(out, scores != nullptr ? &scores[1] : nullptr, 50)) return ZU_RESULT_OK;
    }
  }
  // Unlike the colour test, this one does not wait for the background to be learned and also runs
  // in a wide view.
  if (s->prop433 != 0 && bound) {
    if (zuValidateMgr_TestLumaHistogram(module, box, label, labels, &out) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    if (out == 0) return ZU_RESULT_OK;
  }
  if (s->prop436 != 0) {
    if (zuValidateMgr_TestRecentMotion(module, box, &out) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    if (out == 0) return ZU_RESULT_OK;
  }
  if (s->prop439 != 0) {
    // A box without width has no aspect ratio, and the division below would not give a usable
    // value.
    if (box->width == 0) return ZU_RESULT_OK;
    const float ratio = static_cast<float>(box->height) / static_cast<float>(box->width);
    if (ratio > s->prop441 || ratio < s->prop440) return ZU_RESULT_OK;
  }
  if (s->prop442 != 0) {
    if (zuValidateMgr_TestEdgeOrientation(module, box, label, labels, &out) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    if (out == 0) return ZU_RESULT_OK;
  }
  if (s->prop444 != 0) {
    if (zuValidateMgr_TestExclusionMask(module, box, &out) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    if (out == 0) return ZU_RESULT_OK;
  }
  if (s->prop463 != 0) {
    // The result code can be ignored: its arguments were checked above, and the test then always
    // writes out.
    zuValidateMgr_TestSceneSize(module, box, &out);
    if (out == 0) return ZU_RESULT_OK;
  }
  *verdict = 1;
  return ZU_RESULT_OK;
}
