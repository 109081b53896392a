/*
 * Turns tracked objects that stop moving into left (5) and removed (6) events. Movement histories
 * and the background change level are refreshed first; then a region method or the detector's own
 * candidate list picks objects that have stood long enough. Both routes end in
 * zuLeftDetector_ConfirmObject, which needs an admitting zone and saves the gray box as reference.
 * raiseEvents compares later frames with that reference, waits the minimum time and may ask a
 * network before it reports. zuLeftDetector_SetVideoFormat must bind the module before it can
 * process, and zuLeftDetector_Clear unbinds it.
 */
#include "zuLeftDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "CommonClasses/zuCollection.h"
#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuObjectClassifierCNN.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuObjectStateMask.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuLeftDetectorByFrameDiff.h"
#include "zuLeftDetectorByMotion.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventLeft = 5;
constexpr int kEventRemoved = 6;
constexpr uint32_t kCandidateTimeoutMs = 5000;
// An object's category is reset once this long has passed since its leftEventTime; reportRecord
// renews that time on each frame it reports.
constexpr uint32_t kCategoryHoldMs = 500;
// Smallest share of an object's box that must lie in a zone: a 40 x 50 box (2000 pixels) needs 300
// of them inside.
constexpr float kZoneShareMin = 0.15f;
constexpr int32_t kLifeDropped = -3;
// The class values the validation network is set up with; the second is also the one that passes
// whatever its score.
constexpr eObjectClass kValidationClasses[2] = {static_cast<eObjectClass>(2),
                                                static_cast<eObjectClass>(0x40000000)};
constexpr int kValidationPass = 0x40000000;

// Adapter for the zone family: ok starts at 0, so a record the validator cannot judge is refused.
bool acceptZone(const zuCollection*, int, const void* record) {
  int ok = 0;
  zuLeftDetector_ZoneValidate(static_cast<const iLeftRemovedDetector*>(record), &ok);
  return ok != 0;
}

// Ties collection property 2523 to the leftZones collection in the settings block; the zone calls
// below go through this description.
const zuZoneFamily kZones = {2523, 0, offsetof(zuInputData, leftZones), 0, acceptZone, 1, nullptr};

// Gives the typed builder the untyped signature that the zone states call back.
zuEngineResult buildState(void* module, const void* stored, void* state) {
  return zuLeftDetector_BuildZoneState(static_cast<zuLeftDetector*>(module),
                                       static_cast<const iLeftRemovedDetector*>(stored),
                                       static_cast<zuLeftZoneState*>(state));
}

// Null while the module is unbound, that is before zuLeftDetector_SetVideoFormat and after
// zuLeftDetector_Clear.
zuInputData* settingsOf(const zuLeftDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// Checks for one 8-bit channel of the given size. Passing an image's own width and height tests
// only that it is present and of this format.
bool is8U(const ZuImage* img, int width, int height) {
  return img != nullptr && img->imageData != nullptr && img->depth == IPL_DEPTH_8U &&
         img->nChannels == 1 && img->width == width && img->height == height;
}

// Wraps the pixels without copying or owning them, so writes reach the image and the view must not
// outlive it. The image must already be known to be non-null.
cv::Mat matOf(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC1, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// The box clipped to the image, as cvSetImageROI clips a region of interest; empty when the box
// lies outside.
cv::Rect clipped(const ZuRect& b, int width, int height) {
  // The far edges are computed in 64 bits because x + width can overflow an int. A box at x = -5
  // with width 20 gives x0 = 0, x1 = 15 and a clipped width of 15.
  const int64_t x0 = std::max<int64_t>(0, b.x), y0 = std::max<int64_t>(0, b.y);
  const int64_t x1 = std::min<int64_t>(width, int64_t{b.x} + b.width);
  const int64_t y1 = std::min<int64_t>(height, int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return cv::Rect();
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0));
}

// The box of an image as a view (empty for a missing image or a box outside it).
cv::Mat boxOf(const ZuImage* img, const ZuRect& b) {
  if (img == nullptr || img->imageData == nullptr) return cv::Mat();
  const cv::Rect r = clipped(b, img->width, img->height);
  if (r.area() == 0) return cv::Mat();
  return matOf(img)(r);
}

// A missing image or a box outside it is silently skipped, so callers pass shared masks without
// testing them.
void setBox(const ZuImage* img, const ZuRect& b, int value) {
  cv::Mat m = boxOf(img, b);
  if (!m.empty()) m.setTo(value);
}

// Copies the box of src into the same box of dst (both of one size).
void copyBox(const ZuImage* src, const ZuImage* dst, const ZuRect& b) {
  // With equal sizes both views are clipped alike and copyTo writes through into dst; on a size
  // mismatch it would reallocate the local header and leave dst unchanged.
  if (src == nullptr || dst == nullptr || src->width != dst->width ||
      src->height != dst->height)
    return;
  cv::Mat from = boxOf(src, b), to = boxOf(dst, b);
  if (!from.empty() && !to.empty()) from.copyTo(to);
}

void releaseImage(ZuImage** img) {
  if (*img != nullptr) zuImageAlloc_Release(img);
  *img = nullptr;
}

// The index is not checked, and the list must hold zuLeftCandidate elements. Do not keep the
// pointer across an append or a removal.
zuLeftCandidate* recordAt(zuDynArray* list, int i) {
  return reinterpret_cast<zuLeftCandidate*>(list->data) + i;
}

// A list that does not exist yet counts as empty, which lets the loops run without a null test.
int countOf(const zuDynArray* list) { return list != nullptr ? list->count : 0; }

// A failed count reads as no objects, so the per-object loops simply do nothing.
int objectCount(const zuAllData* data) {
  int n = 0;
  const zuObjectList* list = data->commonData->objectList;
  if (list == nullptr || zuObjectList_GetCount(list, &n) != ZU_RESULT_OK) return 0;
  return n;
}

zuObject* objectAt(const zuAllData* data, int i) {
  zuObject* o = nullptr;
  return zuObjectList_GetAt(data->commonData->objectList, i, &o) == ZU_RESULT_OK ? o : nullptr;
}

bool isConfirmedSingle(const zuObject* o) {
  return (o->flags & kZuObjectConfirmed) != 0 && (o->flags & kZuObjectNestedMember) == 0;
}

// Multiplies in 64 bits. Two negative sides would give a positive area, so callers that may hold
// an empty intersection test the sides first.
int64_t areaOf(const ZuRect& b) { return int64_t{b.width} * b.height; }

ZuRect intersectionOf(const ZuRect& a, const ZuRect& b) { return zuRect_Intersect(a, b); }

float seconds(uint32_t ms) { return static_cast<float>(ms) / 1000.0f; }

uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

uint32_t since(const zuAllData* data, uint32_t t) {
  uint32_t e = 0;
  zuEngineClock_GetElapsed(&data->commonData->clock, t, &e);
  return e;
}

// Finds the object's history or starts one with both times at the object's creation and both
// positions at (0, 0). Returns null when there is no list or no record could be had, so callers
// must test it before use.
zuLeftObjectHistory* historyOf(zuLeftDetector* m, const zuObject* o) {
  if (m->histories == nullptr) return nullptr;
  zuLeftObjectHistory templ;
  std::memset(&templ, 0, sizeof(templ));
  templ.id = o->id;
  templ.anchorTime = templ.jumpTime = o->creationTime;
  void* record = nullptr;
  zuIdList_FindOrAdd(m->histories, o->id, &templ, &record);
  return static_cast<zuLeftObjectHistory*>(record);
}

int stationaryState(zuAllData* data, const zuObject* o) {
  int state = 0;
  zuObject_GetStationaryState(data, o, 1000, &state);
  return state;
}

// The result code is dropped: when no recent motion mask is available the level stays 0, which
// callers read as a quiet box.
float recentChange(zuAllData* data, const ZuRect& box, float secs) {
  float level = 0.0f;
  zuLeftDetector_GetRecentChangeLevel(data, &box, secs, &level);
  return level;
}

int atBorder(zuAllData* data, const ZuRect& box) {
  int32_t border = 0;
  zuValidateMgr_IsAtFrameBorder(data->commonData->validateMgr, &box, &border);
  return border;
}

// The sides of an intersection agree with both boxes within the tolerances of its sides.
bool sidesAgree(const ZuRect& inter, const ZuRect& a, const ZuRect& b) {
  const int tw = zuLeftDetector_Tolerance(inter.width);
  const int th = zuLeftDetector_Tolerance(inter.height);
  return std::llabs(int64_t{inter.width} - a.width) < tw &&
         std::llabs(int64_t{inter.width} - b.width) < tw &&
         std::llabs(int64_t{inter.height} - a.height) < th &&
         std::llabs(int64_t{inter.height} - b.height) < th;
}

// The two distances of the frame from a reference inside the intersection: the relative maximum
// norm and the L2 norm of the difference. False when either image is missing there.
bool distances(const ZuImage* frame, const ZuImage* reference, const ZuRect& inter, double* dmax,
               double* dl2) {
  if (frame == nullptr || reference == nullptr || frame->width != reference->width ||
      frame->height != reference->height)
    return false;
  const cv::Mat a = boxOf(frame, inter), b = boxOf(reference, inter);
  // The relative norm divides the largest pixel difference by the largest value in the reference,
  // so the order of the arguments matters: frame first, reference second.
  if (a.empty() || b.empty()) return false;
  *dmax = cv::norm(a, b, cv::NORM_INF | cv::NORM_RELATIVE);
  *dl2 = cv::norm(a, b, cv::NORM_L2);
  return true;
}

// The size term of the match thresholds: 0.1 (d - (iw + ih) / 2) / d, d the smaller side.
float sizeTerm(const zuAllData* data, const ZuRect& inter) {
  // Small overlaps get a looser limit. At 320 x 240, d is 240: a 40 x 40 overlap gives 0.1 x 200 /
  // 240 = 0.083, while a full-frame overlap gives 0.1 x -40 / 240 = -0.017.
  const float d = static_cast<float>(
      std::min(data->commonData->internalWidth, data->commonData->internalHeight));
  // Written as a negation so that a zero side leaves before the division.
  if (!(d > 0.0f)) return 0.0f;
  return 0.1f * (d - 0.5f * static_cast<float>(inter.width + inter.height)) / d;
}

// Callers ask for a change strictly below this value. Without the 0.01 minimum a background level
// of 0 could never be undercut, even by a perfectly quiet box.
float elevated(float level) { return std::max(level, 0.01f); }

}  // namespace

// --- the rules ---------------------------------------------------------------------------------

zuEngineResult zuLeftDetector_IntersectionArea(const ZuRect* a, const ZuRect* b, float* area) {
  // The sides are tested one by one before the area is taken, because a product of two negative
  // sides would look like a real overlap.
  if (a == nullptr || b == nullptr || area == nullptr) return ZU_RESULT_NULL;
  const ZuRect r = zuRect_Intersect(*a, *b);
  *area = r.width > 0 && r.height > 0 ? static_cast<float>(areaOf(r)) : 0.0f;
  return ZU_RESULT_OK;
}

// The two branches meet: side 8 gives 3, side 19 gives 5, and from 20 on it stays 5. Side 0 gives
// 1, which under the strict comparisons means an exact match.
int zuLeftDetector_Tolerance(int side) { return side > 19 ? 5 : side / 4 + 1; }

namespace {

// The gap between two spans [a0, a0 + al) and [b0, b0 + bl): how far b starts after a ends, else
// how far a starts after b ends, else 0.
int64_t gapOf(int64_t a0, int64_t al, int64_t b0, int64_t bl) {
  // For [0, 10) and [15, 20) the gap is 15 - 10 = 5. Touching or overlapping spans give 0.
  const int64_t after = b0 - (a0 + al);
  if (after >= 0) return after;
  return std::max<int64_t>(0, a0 - (b0 + bl));
}

}  // namespace

// Counts objects whose box lies closer than a size-dependent distance in both directions. The
// object standing on the box is counted too, so callers take 1 to mean that a single object is
// there and nothing else is close.
int zuLeftDetector_CountObjectsNear(const zuLeftDetector* module, const ZuRect* box) {
  if (module == nullptr || box == nullptr || module->allData == nullptr) return 0;
  const zuAllData* data = module->allData;
  // The reach is capped at a tenth of the frame width, so two large boxes do not count as near
  // across half the picture.
  const int64_t tenth = data->commonData->internalWidth / 10;
  int near = 0;
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    const zuObject* o = objectAt(data, i);
    if (o == nullptr) continue;
    const ZuRect& b = o->blob.box;
    // The reach is the larger of the two smaller sides. At width 320, boxes of 20 x 30 and 25 x 10
    // give max(20, 10) = 20, below the cap of 32, so gaps up to 19 are near.
    const int64_t t = std::min<int64_t>(
        tenth, std::max<int64_t>(std::min(box->width, b.width), std::min(box->height, b.height)));
    const int64_t gx = gapOf(box->x, box->width, b.x, b.width);
    const int64_t gy = gapOf(box->y, box->height, b.y, b.height);
    if (gx < t && gy < t) ++near;
  }
  return near;
}

// Returns 0 when a nearby object suggests that this one is a fragment of, or was handed over from,
// something older. A null argument or an unbound module counts as clear.
int zuLeftDetector_IsClearOfRelatedObjects(const zuLeftDetector* module, const zuObject* object) {
  if (module == nullptr || object == nullptr || module->allData == nullptr) return 1;
  // Only an object whose confirmation time was copied from its creation (made by a split or a
  // hand-over) is checked.
  if (object->leftEventTime != object->creationTime) return 1;
  zuAllData* data = module->allData;
  const zuInputData* s = data->inputData;
  const zuCommonData* c = data->commonData;
  // Limits the product before the cast, since converting an out-of-range double to an integer is
  // undefined; a value that is not finite becomes 0. 320 at 5 percent gives 1600 / 100 = 16.
  const auto percentOf = [](int size, float percent) {
    const double v = static_cast<double>(size) * static_cast<double>(percent);
    if (!std::isfinite(v)) return int64_t{0};
    return static_cast<int64_t>(std::max(-2e9, std::min(2e9, v))) / 100;
  };
  // The reach comes from the smaller of the two minimum object sizes: 5 percent of 320 x 240 gives
  // min(16, 12) = 12 and a reach of 18 pixels. With a minimum of 0 no neighbour is looked at and
  // the object is clear.
  const int64_t sz = std::min(percentOf(c->internalWidth, s->objOtherWidthMin),
                              percentOf(c->internalHeight, s->objOtherHeightMin));
  const double reach = 1.5 * static_cast<double>(sz);
  const ZuRect& a = object->blob.box;
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    const zuObject* o = objectAt(data, i);
    if (o == nullptr || o == object) continue;
    const ZuRect& b = o->blob.box;
    const int64_t gx = gapOf(a.x, a.width, b.x, b.width);
    const int64_t gy = gapOf(a.y, a.height, b.y, b.height);
    // Compares squared distances, which saves the square root; a neighbour exactly at the reach is
    // already too far away.
    if (static_cast<double>(gx * gx + gy * gy) >= reach * reach) continue;
    const uint32_t dt = zuEngineClock_AbsDiff(object->creationTime, o->creationTime);
    const bool linked = object->linkedId == o->id;
    // The neighbour also carries a copied time. It blocks when the two were created more than 250
    // ms apart or when the object is linked to it; fragments born together and not linked do not
    // block each other.
    if (o->leftEventTime == o->creationTime) {
      if (dt > 250 || linked) return 0;
      continue;
    }
    const uint32_t e = since(data, o->leftEventTime);
    // For other neighbours, only those whose leftEventTime is more than 5000 ms back can block,
    // and one created within 250 ms of the object must be linked to it as well.
    if (dt <= 250) {
      if (e > 5000 && linked) return 0;
    } else if (e > 5000) {
      return 0;
    }
  }
  return 1;
}

// Divides the mask pixels inside the box by the area of the whole, unclipped box. A missing mask
// or an empty box gives 0, which is below the admission limit.
float zuLeftDetector_ZoneShare(const zuLeftZoneState* state, const ZuRect* box) {
  if (state == nullptr || box == nullptr || state->zone.mask == nullptr) return 0.0f;
  const int64_t area = areaOf(*box);
  if (box->width <= 0 || box->height <= 0 || area <= 0) return 0.0f;
  const int64_t x1 = int64_t{box->x} + box->width, y1 = int64_t{box->y} + box->height;
  // The edges were added in 64 bits and are squeezed back into int for the mask call, so an
  // extreme box saturates and does not wrap.
  const auto fit = [](int64_t v) {
    return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  };
  const int32_t inside = zuZoneMask_CountRect(&state->zone, box->x, box->y, fit(x1), fit(y1));
  return static_cast<float>(static_cast<double>(inside) / static_cast<double>(area));
}

// Grows the size by the margin and moves the start back by half of the growth, keeping the box
// centred: x = 50, width 100 and margin 0.5 give x = 25, width 150. Start and size are bounded
// separately, the start at 0 and the size at the frame side.
ZuRect zuLeftDetector_GrowRect(const ZuRect* rect, float margin, int frameWidth, int frameHeight) {
  if (rect == nullptr) return ZuRect{0, 0, 0, 0};
  // A margin that is not finite counts as no margin, so it cannot spread into the rectangle.
  const double m = std::isfinite(margin) ? static_cast<double>(margin) : 0.0;
  const auto side = [m](int size, int limit) {
    const double v = static_cast<double>(size) * (1.0 + m);
    return static_cast<int>(std::max<double>(INT32_MIN, std::min<double>(limit, std::trunc(v))));
  };
  const auto start = [m](int at, int size) {
    const double shift = std::trunc(static_cast<double>(size) * m * 0.5);
    return static_cast<int>(std::max(0.0, std::min<double>(INT32_MAX, at - shift)));
  };
  return ZuRect{start(rect->x, rect->width), start(rect->y, rect->height),
                side(rect->width, frameWidth), side(rect->height, frameHeight)};
}

zuEngineResult zuLeftDetector_ValidateByCnn(zuLeftDetector* module, const ZuRect* rect,
                                            float threshold, float margin, int* validated) {
  if (module == nullptr || rect == nullptr || validated == nullptr) return ZU_RESULT_NULL;
  // The confirmed reference is used here only for its size, which is the internal frame size, but
  // it must exist.
  if (module->validator == nullptr || module->confirmedReference == nullptr)
    return ZU_RESULT_NULL;
  const ZuRect g = zuLeftDetector_GrowRect(rect, margin, module->confirmedReference->width,
                                           module->confirmedReference->height);
  const int r[4] = {g.x, g.y, g.width, g.height};
  // The box passes when the network names the pass class or when its score stays below the
  // threshold; only a confident answer for another class rejects it. With threshold 0.99, class 2
  // at 0.995 gives 0 and at 0.95 gives 1. On failure *validated is left untouched.
  int classValue = 1;
  float score = 0.0f;
  const zuEngineResult result =
      zuObjectClassifierCNN_ClassifyRect(module->validator, r, &classValue, &score, nullptr, 0);
  // A region the network did not classify (no network, a failed forward) stays unvalidated.
  if (result != ZU_RESULT_OK) return result;
  *validated = classValue == kValidationPass || score < threshold ? 1 : 0;
  return ZU_RESULT_OK;
}

// Averages the recent motion mask over the foreground pixels of the box. Returns 0 when no mask
// could be had and 1 otherwise; in both cases the level is 0 unless a mean was really taken.
zuEngineResult zuLeftDetector_GetRecentChangeLevel(zuAllData* data, const ZuRect* box,
                                                   float secs, float* level) {
  if (data == nullptr || box == nullptr || level == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  *level = 0.0f;
  // The mask is asked for in hundredths of a second: 1.0 becomes 100 and 5.0 becomes 500. Spans
  // that round below 1 have no mask.
  const int age = static_cast<int>(std::lround(static_cast<double>(secs) * 100.0));
  ZuImage* mask = nullptr;
  if (age < 1 || zuCommonStorage_GetRecentMotionMask(data, age, &mask, nullptr) != ZU_RESULT_OK ||
      mask == nullptr)
    return 0;
  const ZuImage* fg = data->commonData->fgMask;
  // Both images must share one size so that the box clips alike in each and the foreground can
  // serve as the mask of the mean.
  if (!is8U(mask, mask->width, mask->height) || !is8U(fg, mask->width, mask->height)) return 1;
  const cv::Mat m = boxOf(mask, *box), f = boxOf(fg, *box);
  if (m.empty() || cv::countNonZero(f) == 0) return 1;
  *level = static_cast<float>(cv::mean(m, f)[0]);
  return 1;
}

// --- the per-frame step ----------------------------------------------------------------------

namespace {

// Keeps two clocks per object. The anchor time shows how long the object has stayed around one
// place, the jump time how long since its centre last leapt between two updates.
void updateHistory(zuLeftDetector* m, const zuObject* o) {
  zuLeftObjectHistory* h = historyOf(m, o);
  if (h == nullptr) return;
  const int64_t cx = static_cast<int64_t>(o->blob.centroidX);
  const int64_t cy = static_cast<int64_t>(o->blob.centroidY);
  const int64_t ax = cx - h->anchorX, ay = cy - h->anchorY;
  // The anchor moves only after more than 10 pixels of travel from it, so slow drift adds up and
  // finally restarts the time. A new history starts at (0, 0), so its first update usually sets
  // the anchor.
  if (ax * ax + ay * ay > 100) {
    h->anchorX = static_cast<int32_t>(cx);
    h->anchorY = static_cast<int32_t>(cy);
    h->anchorTime = o->lastSeenTime;
  }
  // The step is measured from the previous update and scaled by the object's size: a 40 x 50 box
  // gives 2000 / 20 = 100, so a step of more than 10 pixels is a jump.
  const int64_t jx = cx - h->lastX, jy = cy - h->lastY;
  if (jx * jx + jy * jy > areaOf(o->blob.box) / 20) h->jumpTime = o->lastSeenTime;
  h->lastX = static_cast<int32_t>(cx);
  h->lastY = static_cast<int32_t>(cy);
}

// Must follow updateHistory, whose times it turns into seconds. Objects that are unconfirmed or
// nested are not passed here and keep their last figures, 0 at the start.
void updateHistoryTimes(zuLeftDetector* m, const zuObject* o) {
  zuLeftObjectHistory* h = historyOf(m, o);
  if (h == nullptr) return;
  h->secondsSinceAnchor = seconds(since(m->allData, h->anchorTime));
  h->secondsSinceJump = seconds(since(m->allData, h->jumpTime));
}

// The mean recent change outside the foreground (the first second of changes); kept without a
// mask.
void updateBackgroundChange(zuLeftDetector* m) {
  // Leaving early keeps the level of the previous frame, so a frame without a usable mask does not
  // suddenly tighten or loosen the quiet tests.
  zuAllData* data = m->allData;
  ZuImage* mask = nullptr;
  if (zuCommonStorage_GetRecentMotionMask(data, 100, &mask, nullptr) != ZU_RESULT_OK ||
      mask == nullptr)
    return;
  const ZuImage* fg = data->commonData->fgMask;
  if (!is8U(mask, mask->width, mask->height) || !is8U(fg, mask->width, mask->height)) return;
  cv::Mat outside;
  // The comparison writes 255 where there is no foreground, so the AND below keeps the mask's full
  // values there and zeroes the rest.
  cv::compare(matOf(fg), 0, outside, cv::CMP_EQ);
  // The small addend keeps the level above 0, and the count of at least 1 avoids a division by
  // zero when the foreground fills the frame. A sum of 1536 over 76800 pixels gives about 0.02.
  const double sum = 0.01 + cv::sum(matOf(mask) & outside)[0];
  const int count = std::max(1, cv::countNonZero(outside));
  m->backgroundChange = static_cast<float>(sum / count);
}

// Zeroing first leaves the type undecided, the still time at 0 and the network result unset.
// Creation and last sight share one time, so age and absence are counted from the same moment.
zuLeftCandidate newRecord(const zuObject* o, uint32_t now) {
  zuLeftCandidate r;
  std::memset(&r, 0, sizeof(r));
  r.id = o->id;
  r.life = 1;
  r.box = o->blob.box;
  r.created = r.lastSeen = now;
  r.timeout = kCandidateTimeoutMs;
  return r;
}

// Judges the box with the coverage mask that expireCandidates last wrote. When a region method
// asks, that is still the mask of the previous frame; checkObject runs after the mask has been
// renewed.
int testLeftOrRemoved(zuLeftDetector* m, const zuObject* o) {
  int type = 0;
  const ZuRect& b = o->blob.box;
  zuObject_TestLeftOrRemoved(m->allData, b.x, b.y, b.width, b.height, &type, m->coverage);
  return type;
}

// A candidate the object confirmed in this frame.
void updateCandidate(zuLeftDetector* m, zuObject* o, zuLeftCandidate* cand) {
  zuAllData* data = m->allData;
  // The box and its reference picture are renewed only while the object stands alone; with others
  // close by, their pixels could enter the reference, so the older picture is kept.
  if (zuLeftDetector_CountObjectsNear(m, &cand->box) == 1) {
    cand->box = o->blob.box;
    ZuImage* smooth = nullptr;
    zuCommonStorage_GetSmoothedGrayImage(data, &smooth);
    copyBox(smooth, m->candidateReference, cand->box);
  }
  // matched still holds the outcome of the previous ageCandidates, so time is added only over an
  // unbroken run of matches. This must come before lastSeen is overwritten, because the added time
  // is measured from it.
  if (cand->matched != 0) {
    const uint64_t still = uint64_t{cand->stillTime} + since(data, cand->lastSeen);
    cand->stillTime = static_cast<uint32_t>(std::min<uint64_t>(still, 0x7fffffffu));
  }
  cand->lastSeen = nowOf(data);
  cand->life = 1;
  const zuLeftObjectHistory* h = historyOf(m, o);
  const uint32_t age = since(data, cand->created);
  const float still = seconds(cand->stillTime);
  // Three ways to be ready: no jump for 10 s with an age over 5 s and about 4.17 s of still time;
  // about 16.67 s of still time alone; or a type settled on an earlier frame, which skips the
  // wait.
  const bool longEnough =
      (h != nullptr && h->secondsSinceJump > 10.0f && seconds(age) > 5.0f && still > 4.1666665f) ||
      still > 16.666666f || cand->type != ZU_LEFT_TYPE_UNDECIDED;
  if (!longEnough) return;
  const ZuImage* takeover = data->commonData->work8U2;
  const cv::Mat taken = boxOf(takeover, cand->box);
  const int64_t n = taken.empty() ? 0 : cv::countNonZero(taken);
  // Once settled, the type is kept and not tested again, even if the scene around the box changes.
  if (cand->type != ZU_LEFT_TYPE_LEFT && cand->type != ZU_LEFT_TYPE_REMOVED)
    cand->type = testLeftOrRemoved(m, o);
  // A candidate created at this very clock time is not confirmed yet.
  if (age == 0) return;
  // A left object is confirmed at once. A removed one also needs every pixel of its box set in
  // work8U2 and must not touch the frame border; a box reaching outside the image cannot pass,
  // since its clipped count stays below its area.
  if (cand->type == ZU_LEFT_TYPE_LEFT) {
    zuLeftDetector_ConfirmObject(m, o);
  } else if (cand->type == ZU_LEFT_TYPE_REMOVED && n == areaOf(cand->box) &&
             atBorder(data, o->blob.box) == 0) {
    zuLeftDetector_ConfirmObject(m, o);
  }
}

// Matches one object against the candidates and updates the first that still looks the same. A new
// candidate is made only if the object overlaps none.
void checkObject(zuLeftDetector* m, zuObject* o) {
  zuAllData* data = m->allData;
  const float floor = elevated(m->backgroundChange);
  // Called for its side effect: the object has a history from now on, even if it is not confirmed
  // yet.
  historyOf(m, o);
  ZuImage* smooth = nullptr;
  zuCommonStorage_GetSmoothedGrayImage(data, &smooth);
  if ((o->flags & kZuObjectConfirmed) == 0 || o->pixelCount == 0) return;
  const ZuRect& box = o->blob.box;
  bool overlapped = false;
  for (int i = countOf(m->candidates) - 1; i >= 0; --i) {
    zuLeftCandidate* cand = recordAt(m->candidates, i);
    const int clear = zuLeftDetector_IsClearOfRelatedObjects(m, o);
    const ZuRect inter = intersectionOf(box, cand->box);
    if (inter.width < 1 && inter.height < 1) continue;
    // An overlap alone is enough to block a new candidate below, so an object that fails the look
    // test does not pile up records on one spot.
    overlapped = true;
    if (!sidesAgree(inter, box, cand->box) || clear == 0) continue;
    const int state = stationaryState(data, o);
    const float level = recentChange(data, box, 1.0f);
    // The object must stand still and its box must change less than the raised background level;
    // otherwise the next candidate is tried.
    if (state != kZuStationaryStill || !(floor > level)) continue;
    double dmax = 0.0, dl2 = 0.0;
    if (!distances(smooth, m->candidateReference, inter, &dmax, &dl2)) continue;
    const double bg = m->backgroundChange;
    // Either distance is enough. With a background level of 0.02 and a size term of 0.083, the
    // largest relative difference must stay below 0.133, or the L2 norm per pixel below 0.35.
    if (dmax < bg + 0.03 + sizeTerm(data, inter) ||
        dl2 / static_cast<double>(areaOf(inter)) < bg + 0.33) {
      updateCandidate(m, o, cand);
      // One object confirms at most one candidate per frame.
      return;
    }
  }
  if (overlapped) return;
  const int state = stationaryState(data, o);
  const float level = recentChange(data, box, 5.0f);
  // Starting a candidate asks for more than keeping one: the change level is read over 5 s, not 1
  // s, and the object must be in split state 1 or 2.
  if ((o->splitState == 1 || o->splitState == 2) && state == kZuStationaryStill && level < floor) {
    const zuLeftCandidate c = newRecord(o, nowOf(data));
    // The reference is written only after the append succeeded, so no picture is stored for a
    // record that does not exist.
    if (zuDynArray_Append(m->candidates, &c) != 1) return;
    copyBox(smooth, m->candidateReference, box);
  }
}

// Confirms objects that regions of the motion method cover by more than half. A null list is
// treated as empty and confirms nothing.
void checkMotionCandidates(zuLeftDetector* m, zuDynArray* list) {
  zuAllData* data = m->allData;
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    zuObject* o = objectAt(data, i);
    if (o == nullptr || !isConfirmedSingle(o)) continue;
    const ZuRect& box = o->blob.box;
    int64_t sum = 0;
    for (int k = 0; k < countOf(list); ++k) {
      zuLeftCandidate* e = recordAt(list, k);
      const ZuRect inter = intersectionOf(e->box, box);
      if (inter.width <= 0 || inter.height <= 0) continue;
      // The region takes the id of the last object that overlaps it, whether or not that object is
      // confirmed afterwards.
      e->id = o->id;
      sum += areaOf(inter);
    }
    // For a 40 x 50 box the overlaps must add up to more than 1000 pixels. Regions that overlap
    // one another are counted separately.
    if (!(sum > areaOf(box) / 2)) continue;
    const zuLeftObjectHistory* h = historyOf(m, o);
    const float level = recentChange(data, box, 1.0f);
    // The object must also have gone more than 10 s without a jump and be quieter than the raised
    // background level.
    if (h != nullptr && h->secondsSinceJump > 10.0f && elevated(m->backgroundChange) > level)
      zuLeftDetector_ConfirmObject(m, o);
  }
}

// Confirms still objects with the regions of the frame-difference method. It asks for a shorter
// rest than the motion route, 3 s without a jump, but uses a fixed change limit of 0.01 in place
// of the background level.
void checkFrameDiffCandidates(zuLeftDetector* m, zuDynArray* list) {
  zuAllData* data = m->allData;
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    zuObject* o = objectAt(data, i);
    if (o == nullptr || !isConfirmedSingle(o)) continue;
    const zuLeftObjectHistory* h = historyOf(m, o);
    if (h == nullptr || h->secondsSinceJump < 3.0f) continue;
    const ZuRect& box = o->blob.box;
    if (stationaryState(data, o) != kZuStationaryStill || recentChange(data, box, 1.0f) > 0.01f)
      continue;
    int64_t sum = 0;
    for (int k = 0; k < countOf(list); ++k) {
      zuLeftCandidate* e = recordAt(list, k);
      // In this list life carries the method's own state, not the countdown of the candidate list;
      // only stable regions count.
      if (e->life != ZU_FRAMEDIFF_STATE_STABLE) continue;
      const ZuRect inter = intersectionOf(e->box, box);
      const int64_t a = inter.width > 0 && inter.height > 0 ? areaOf(inter) : 0;
      // A region counts when the overlap is more than half of the region or more than half of the
      // object, so a small region inside a large object still contributes.
      if (2 * a > areaOf(e->box) || 2 * a > areaOf(box)) {
        e->id = o->id;
        sum += a;
      }
    }
    // The factor lowers the needed cover to just over a quarter: a 2000 pixel box is confirmed
    // from 501 overlapping pixels, as 4 x 501 = 2004.
    if (countOf(list) > 0) sum *= 4;
    if (areaOf(box) < sum) zuLeftDetector_ConfirmObject(m, o);
  }
}

// Rebuilds the coverage mask and removes dead candidates. It must run before checkObject, which
// relies on both the mask and the shortened list.
void expireCandidates(zuLeftDetector* m) {
  zuAllData* data = m->allData;
  // Starts with 255 everywhere; the loop then writes 0 into the box of each candidate that stays,
  // so 255 marks pixels no live candidate uses.
  matOf(m->coverage).setTo(255);
  for (int i = countOf(m->candidates) - 1; i >= 0; --i) {
    zuLeftCandidate* c = recordAt(m->candidates, i);
    const uint64_t unseen = since(data, c->lastSeen);
    // A candidate with a settled type survives four timeouts without being seen, 20000 ms at the
    // initial 5000, while an undecided one goes after the first. The product is taken in 64 bits
    // so that a much extended timeout cannot wrap.
    const bool typed = c->type == ZU_LEFT_TYPE_LEFT || c->type == ZU_LEFT_TYPE_REMOVED;
    if (c->life <= kLifeDropped)
      c->life = kLifeDropped;
    else if ((unseen > c->timeout && !typed) || unseen > 4 * uint64_t{c->timeout})
      c->life = kLifeDropped;
    else
      setBox(m->coverage, c->box, 0);
  }
  // A second pass, because the coverage mask must be complete first: the reference is cleared only
  // where no surviving candidate still needs its pixels. Going from the end keeps the indices not
  // yet visited valid after a removal.
  for (int i = countOf(m->candidates) - 1; i >= 0; --i) {
    const zuLeftCandidate* c = recordAt(m->candidates, i);
    if (c->life >= -2) continue;
    cv::Mat ref = boxOf(m->candidateReference, c->box), cov = boxOf(m->coverage, c->box);
    if (!ref.empty() && !cov.empty()) ref.setTo(0, cov);
    zuDynArray_Remove(m->candidates, i);
  }
}

// Must run after checkObject, since it tells matched from unmatched candidates by whether lastSeen
// is the current time.
void ageCandidates(zuLeftDetector* m) {
  zuAllData* data = m->allData;
  uint32_t now = 0, previous = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  zuEngineClock_GetPrevious(&data->commonData->clock, &previous);
  const uint32_t interval = zuEngineClock_Diff(previous, now);
  for (int i = countOf(m->candidates) - 1; i >= 0; --i) {
    zuLeftCandidate* c = recordAt(m->candidates, i);
    // A candidate created in this frame also lands here, so its still time can start to add up
    // with the next match.
    if (since(data, c->lastSeen) == 0) {
      c->matched = 1;
      continue;
    }
    c->matched = 0;
    // Only with exactly one object near does life count down, from 1 through 0, -1 and -2 to -3,
    // so four such frames in a row drop it. With none or several near, the timeout grows as fast
    // as the time unseen.
    if (zuLeftDetector_CountObjectsNear(m, &c->box) == 1)
      --c->life;
    else
      c->timeout += interval;  // a hidden candidate does not age
  }
}

// Whether the object still shows the confirmed record: its box covers more than half of the
// record, the sides agree, nothing changes in its box, and the frame inside the overlap looks as
// it did at confirmation.
bool showsRecord(zuLeftDetector* m, const zuObject* o, const zuLeftCandidate* rec,
                 const ZuImage* gray, ZuRect* overlap) {
  zuAllData* data = m->allData;
  const ZuRect& box = o->blob.box;
  const ZuRect inter = intersectionOf(box, rec->box);
  if (inter.width <= 0 || inter.height <= 0) return false;
  // For a record of 2000 pixels the overlap must exceed 1000, and its sides must then fit both
  // boxes within the tolerance.
  if (!(areaOf(rec->box) < 2 * areaOf(inter)) || !sidesAgree(inter, box, rec->box)) return false;
  if (!(elevated(m->backgroundChange) > recentChange(data, box, 1.0f))) return false;
  double dmax = 0.0, dl2 = 0.0;
  // This compares plain gray images because zuLeftDetector_ConfirmObject stored a gray box; the
  // smoothed image belongs to the candidate reference.
  if (!distances(gray, m->confirmedReference, inter, &dmax, &dl2)) return false;
  *overlap = inter;
  // The limits carry no background term here, so a confirmed record is held to a stricter likeness
  // than a candidate.
  return dmax < 0.03 + sizeTerm(data, inter) ||
         dl2 / static_cast<double>(areaOf(inter)) < 0.33;
}

// The settings read once per frame for the visits to the confirmed records. minLeft and minRemoved
// are compared in seconds, period in milliseconds.
struct EventSettings {
  int minLeft, minRemoved, advanced, period;
  float threshold, margin;
};

void reportRecord(zuLeftDetector* m, zuObject* o, zuLeftCandidate* rec) {
  zuAllData* data = m->allData;
  o->category = rec->type;
  // The event is raised only while leftEventTime is still 0. The assignment at the end then makes
  // it non-zero, so later frames only renew the category and the time.
  if (o->leftEventTime == 0) {
    zuZoneDetector_RaiseEvent(data, rec->type == ZU_LEFT_TYPE_LEFT ? kEventLeft : kEventRemoved,
                              o->id, rec->zoneKey, -1, 0);
    if (m->byMotion != nullptr) zuLeftDetectorByMotion_MarkReported(m->byMotion, &o->blob.box);
    // Lifts the hold that zuLeftDetector_ConfirmObject placed on the box, since the record no
    // longer waits for its event.
    setBox(data->commonData->work8U5, rec->box, 0);
  }
  o->leftEventTime = nowOf(data);
}

// Compares one confirmed record with the objects of the frame, reports those that still show it
// once the time is due, and resets expired categories along the way.
void visitRecord(zuLeftDetector* m, zuLeftCandidate* rec, const EventSettings& s,
                 const ZuImage* gray) {
  zuAllData* data = m->allData;
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    zuObject* o = objectAt(data, i);
    if (o == nullptr) continue;
    ZuRect inter{0, 0, 0, 0};
    if (isConfirmedSingle(o) && showsRecord(m, o, rec, gray, &inter)) {
      // Each match renews lastSeen, which keeps raiseEvents from dropping the record.
      rec->lastSeen = nowOf(data);
      const zuLeftObjectHistory* h = historyOf(m, o);
      const bool left = rec->type == ZU_LEFT_TYPE_LEFT, removed = rec->type == ZU_LEFT_TYPE_REMOVED;
      const float minimum = static_cast<float>(left ? s.minLeft : s.minRemoved);
      // Either clock may reach the minimum. With a minimum of 10 s, an object that has not jumped
      // for 12 s is due even if its record was created a moment ago.
      const bool due = (left || removed) &&
                       (seconds(since(data, rec->created)) > minimum ||
                        (h != nullptr && minimum < h->secondsSinceJump));
      if (due) {
        // A passed network check is remembered in the record, so the network is not asked again
        // for it.
        bool report = s.advanced == 0 || rec->validated != 0;
        if (!report && static_cast<float>(since(data, rec->lastValidation)) >
                           static_cast<float>(s.period)) {
          // Noted before the network is asked, so a failed check also waits a full period before
          // the next attempt.
          rec->lastValidation = nowOf(data);
          int validated = 0;
          // Only a completed check changes the stored result; after an error the record stays
          // unvalidated and is tried again later.
          if (zuLeftDetector_ValidateByCnn(m, &inter, s.threshold, s.margin, &validated) ==
              ZU_RESULT_OK)
            rec->validated = validated;
          report = rec->validated != 0;
        }
        if (report) reportRecord(m, o, rec);
      }
    }
    // Runs for objects that do not match the record too, so a category does not outlive its last
    // report by more than the hold time.
    if (since(data, o->leftEventTime) > kCategoryHoldMs) o->category = 0;
  }
}

// Drops stale confirmed records first and visits the rest afterwards, so a dropped record cannot
// raise an event in the same frame.
void raiseEvents(zuLeftDetector* m) {
  zuAllData* data = m->allData;
  const zuInputData* in = data->inputData;
  const EventSettings s{in->minTimeForLeftEvent, in->minTimeForRemovedEvent,
                        in->leftRemovedAdvancedValidationEnabled, in->prop2528, in->prop2530,
                        in->prop2529};
  for (int i = countOf(m->confirmed) - 1; i >= 0; --i) {
    const zuLeftCandidate* rec = recordAt(m->confirmed, i);
    if (!(since(data, rec->lastSeen) > rec->timeout)) continue;
    const float age = seconds(since(data, rec->created));
    // An unseen record is dropped only when it is also older than its minimum time; a younger one
    // is kept and may be matched again.
    if ((rec->type == ZU_LEFT_TYPE_LEFT && age > static_cast<float>(s.minLeft)) ||
        (rec->type == ZU_LEFT_TYPE_REMOVED && age > static_cast<float>(s.minRemoved))) {
      // The reference box and the hold belong to the record and are cleared before it is removed,
      // while its box can still be read.
      setBox(m->confirmedReference, rec->box, 0);
      setBox(data->commonData->work8U5, rec->box, 0);
      zuDynArray_Remove(m->confirmed, i);
    }
  }
  ZuImage* gray = nullptr;
  zuCommonStorage_GetGrayImage(data, &gray);
  for (int i = countOf(m->confirmed) - 1; i >= 0; --i)
    visitRecord(m, recordAt(m->confirmed, i), s, gray);
}

// False after a failed format change, when an image is missing; it also guards the steps below
// against images of another size.
bool imagesReady(const zuLeftDetector* m) {
  const zuCommonData* c = m->allData->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  return is8U(m->coverage, W, H) && is8U(m->candidateReference, W, H) &&
         is8U(m->confirmedReference, W, H);
}

zuEngineResult processBound(zuLeftDetector* m) {
  zuAllData* data = m->allData;
  // While switched off nothing is updated, histories included, and the call still succeeds.
  if (data->inputData->enableObjectLeftRemoved == 0) return ZU_RESULT_OK;
  if (m->histories != nullptr) zuIdList_Sweep(m->histories);
  updateBackgroundChange(m);
  // Histories are brought up to date before the candidate steps, which read the seconds since the
  // last jump.
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    const zuObject* o = objectAt(data, i);
    if (o == nullptr) continue;
    updateHistory(m, o);
    if (isConfirmedSingle(o)) updateHistoryTimes(m, o);
  }
  if (m->histories == nullptr || data->commonData->objectList == nullptr) return ZU_RESULT_NULL;
  // Before a first processed frame only histories and the background level are kept up.
  if (data->commonData->processedFrames == 0) return ZU_RESULT_OK;
  if (!imagesReady(m) || m->candidates == nullptr || m->confirmed == nullptr)
    return ZU_RESULT_NULL;
  // Despite its name this setting picks the region method: 1 for motion, 0 for frame difference.
  // With another value neither runs, and the candidate list below works alone.
  const int method = data->inputData->leftRemovedSensitivity;
  if (method == 1 && m->byMotion != nullptr) {
    zuLeftDetectorByMotion_Process(m->byMotion);
    checkMotionCandidates(m, m->byMotion->candidates);
  } else if (method == 0 && m->byFrameDiff != nullptr) {
    zuLeftDetectorByFrameDiff_Process(m->byFrameDiff);
    zuDynArray* list = nullptr;
    zuLeftDetectorByFrameDiff_GetCandidates(m->byFrameDiff, &list);
    checkFrameDiffCandidates(m, list);
  }
  // The order matters: expiring renews the coverage mask, checking stamps lastSeen, ageing reads
  // those stamps, and the events come last so that records confirmed in this frame are visited as
  // well.
  expireCandidates(m);
  for (int i = 0, n = objectCount(data); i < n; ++i) {
    zuObject* o = objectAt(data, i);
    if (o != nullptr) checkObject(m, o);
  }
  ageCandidates(m);
  raiseEvents(m);
  return ZU_RESULT_OK;
}

}  // namespace

// Adds a confirmed record for the object if a zone admits its type and position. A return of OK
// does not mean that a record was added: the object may already have one, or no zone may want it.
zuEngineResult zuLeftDetector_ConfirmObject(zuLeftDetector* m, zuObject* o) {
  if (m == nullptr || o == nullptr || m->allData == nullptr || m->confirmed == nullptr)
    return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  const uint32_t now = nowOf(data);
  const ZuRect& box = o->blob.box;
  for (int i = countOf(m->confirmed) - 1; i >= 0; --i) {
    zuLeftCandidate* rec = recordAt(m->confirmed, i);
    float shared = 0.0f;
    zuLeftDetector_IntersectionArea(&rec->box, &box, &shared);
    // A record whose box is more than half covered, or that carries the same id, already stands
    // for this object; it is only refreshed, which prevents a second event for the same spot.
    if (static_cast<double>(areaOf(rec->box)) < 2.0 * shared || rec->id == o->id) {
      rec->lastSeen = now;
      return ZU_RESULT_OK;
    }
  }
  const int type = testLeftOrRemoved(m, o);
  uint32_t* keys = nullptr;
  int count = 0;
  // The key array is allocated for this call and is freed below, before either outcome returns.
  if (zuZoneStates_Keys(&m->zones, &keys, &count) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  const zuCollection* zones = zuZoneProperty_Zones(&kZones, data);
  int admitting = -1;
  bool admitted = false;
  // Stops at the first zone that fits; its key goes into the record and later into the event.
  for (int k = 0; k < count && !admitted && zones != nullptr; ++k) {
    const auto* state = static_cast<const zuLeftZoneState*>(zuZoneStates_Find(&m->zones, keys[k]));
    void* stored = nullptr;
    // A zone takes part only if it has both a working mask and a stored record.
    if (state == nullptr || zuCollection_GetElementPtr(zones, keys[k], &stored) != 1) continue;
    const auto* zone = static_cast<const iLeftRemovedDetector*>(stored);
    if (!(zuLeftDetector_ZoneShare(state, &box) >= kZoneShareMin)) continue;
    if ((zone->m_i_leftEventEnabled != 0 && type == ZU_LEFT_TYPE_LEFT) ||
        (zone->m_i_removedEventEnabled != 0 && type == ZU_LEFT_TYPE_REMOVED)) {
      admitting = static_cast<int>(keys[k]);
      admitted = true;
    }
  }
  void* p = keys;
  zuMemFree(&p);
  // Nothing is remembered for a refused object, so a later frame may try it again.
  if (!admitted) return ZU_RESULT_OK;
  zuLeftCandidate rec = newRecord(o, now);
  rec.type = type;
  rec.zoneKey = admitting;
  if (zuDynArray_Append(m->confirmed, &rec) != 1) return ZU_RESULT_NO_MEMORY;
  ZuImage* gray = nullptr;
  zuCommonStorage_GetGrayImage(data, &gray);
  // Keeps the look of the box at confirmation; showsRecord compares later frames with it.
  copyBox(gray, m->confirmedReference, box);
  // The background model must not take the rest of the box in while the record waits.
  const zuCommonData* c = data->commonData;
  cv::Mat hold = boxOf(c->work8U5, box);
  if (!hold.empty()) {
    // The whole box is held first, then the pixels already set in work8U2 are released. The size
    // tests keep the second mask aligned with the first.
    hold.setTo(255);
    if (c->work8U2 != nullptr && c->work8U2->width == c->work8U5->width &&
        c->work8U2->height == c->work8U5->height) {
      const cv::Mat taken = boxOf(c->work8U2, box);
      if (taken.size() == hold.size()) hold.setTo(0, taken);
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Process(zuLeftDetector* module) {
  zuDbgTrace_Enter("zuLeftDetector_Process", 1);
  zuEngineResult r = ZU_RESULT_NULL;
  // Has no early return, so the trace entry and exit stay paired; an unbound module reports the
  // null result.
  if (module != nullptr && settingsOf(module) != nullptr && module->allData->commonData != nullptr)
    r = processBound(module);
  zuDbgTrace_Leave("zuLeftDetector_Process", 1, r);
  return r;
}

// --- zones -----------------------------------------------------------------------------------

zuEngineResult zuLeftDetector_ZoneValidate(const iLeftRemovedDetector* record, int* ok) {
  if (record == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  int empty = 1;
  iImage_CheckEmpty(&record->m_u_zoneMask, &empty);
  *ok = record->m_i_zoneMaskEnabled == 0 || empty == 0 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_BuildZoneState(zuLeftDetector* module,
                                             const iLeftRemovedDetector* zone,
                                             zuLeftZoneState* state) {
  if (module == nullptr || zone == nullptr || state == nullptr || module->allData == nullptr ||
      module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  // Zeroed before the build, so the state holds no stray pointers if the build fails.
  std::memset(state, 0, sizeof(*state));
  const zuCommonData* c = module->allData->commonData;
  const iImage none{};
  const zuEngineResult r =
      zuZoneMask_Build(zone->m_i_zoneMaskEnabled != 0 ? &zone->m_u_zoneMask : &none,
                       c->internalWidth, c->internalHeight, &state->zone);
  if (r != ZU_RESULT_OK) return r;
  // A zone without a mask covers the whole frame. The build made a blank mask, so it is filled
  // here and then integrated again; otherwise area and integral image would still describe the
  // blank one.
  if (zone->m_i_zoneMaskEnabled == 0) {
    matOf(state->zone.mask).setTo(255);
    state->zone.area = zuZoneMask_Integrate(state->zone.mask, state->zone.integral);
  }
  return ZU_RESULT_OK;
}

void zuLeftDetector_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuLeftZoneState*>(state);
  if (z != nullptr) zuZoneMask_Release(&z->zone);
}

// --- life cycle ------------------------------------------------------------------------------

zuEngineResult zuLeftDetector_Create(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLeftDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLeftDetector));
  auto* m = static_cast<zuLeftDetector*>(record);
  // The zone states need the element size and both callbacks before a zone can be built or
  // released.
  m->zones.stateSize = static_cast<int32_t>(sizeof(zuLeftZoneState));
  m->zones.release = zuLeftDetector_ReleaseZoneState;
  m->zones.build = buildState;
  zuLeftDetectorByMotion_Create(&m->byMotion);
  zuLeftDetectorByFrameDiff_Create(&m->byFrameDiff);
  zuObjectClassifierCNN_Create(&m->validator);
  *slot = m;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Release(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLeftDetector* m = *slot;
  // Clearing first lifts the holds in the shared mask, so the instance data must still exist when
  // a bound module is released.
  zuLeftDetector_Clear(m);
  for (zuDynArray** list : {&m->histories, &m->candidates, &m->confirmed})
    if (*list != nullptr) zuIdList_Release(list);
  zuZoneStates_Release(&m->zones);
  zuLeftDetectorByMotion_Release(&m->byMotion);
  zuLeftDetectorByFrameDiff_Release(&m->byFrameDiff);
  if (m->validator != nullptr) zuObjectClassifierCNN_Release(&m->validator);
  // zuMemFree takes the address of a void pointer, hence the local copy.
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// The detector starts switched off. Minimum times of 0 let a record be reported as soon as any
// time has passed, and the network check, if switched on, repeats after 5000 ms with threshold
// 0.99 and no margin.
zuEngineResult zuLeftDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->enableObjectLeftRemoved = 0;
  s->minTimeForLeftEvent = 0;
  s->minTimeForRemovedEvent = 0;
  s->leftRemovedAdvancedValidationEnabled = 0;
  s->prop2528 = 5000;
  s->prop2530 = 0.99f;
  s->prop2529 = 0.0f;
  s->leftRemovedSensitivity = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Clear(zuLeftDetector* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  // The confirmed records' boxes belong to this format: their hold is lifted with them.
  if (m->allData != nullptr && m->allData->commonData != nullptr)
    for (int i = 0; i < countOf(m->confirmed); ++i)
      setBox(m->allData->commonData->work8U5, recordAt(m->confirmed, i)->box, 0);
  // Must follow the loop above, which reaches the shared mask through this pointer and needs the
  // records that are cleared next.
  m->allData = nullptr;
  // The lists are emptied but stay allocated, so zuLeftDetector_SetVideoFormat can use them again.
  for (zuDynArray* list : {m->histories, m->candidates, m->confirmed})
    if (list != nullptr) zuIdList_Clear(list);
  if (m->byMotion != nullptr) zuLeftDetectorByMotion_Clear(m->byMotion);
  if (m->byFrameDiff != nullptr) zuLeftDetectorByFrameDiff_Clear(m->byFrameDiff);
  zuZoneStates_Clear(&m->zones);
  for (ZuImage** img : {&m->candidateReference, &m->confirmedReference, &m->coverage})
    releaseImage(img);
  return ZU_RESULT_OK;
}

// Starts from a cleared module, so nothing measured at the old size survives. If it fails part way
// the module stays bound, but the checks in processBound refuse to run without the images.
zuEngineResult zuLeftDetector_SetVideoFormat(zuLeftDetector* m, zuAllData* allData) {
  if (m == nullptr || allData == nullptr || allData->commonData == nullptr) return ZU_RESULT_NULL;
  zuLeftDetector_Clear(m);
  m->allData = allData;
  for (zuDynArray** list : {&m->histories, &m->candidates, &m->confirmed}) {
    if (*list != nullptr) continue;
    // Histories have their own element type, while the two candidate lists share one.
    const int size = list == &m->histories ? static_cast<int>(sizeof(zuLeftObjectHistory))
                                           : static_cast<int>(sizeof(zuLeftCandidate));
    if (zuIdList_Create(list, size) != 1) return ZU_RESULT_NO_MEMORY;
  }
  zuEngineResult r = zuZoneStates_Bind(&m->zones);
  if (r != ZU_RESULT_OK) return r;
  const zuCommonData* c = allData->commonData;
  for (ZuImage** img : {&m->candidateReference, &m->confirmedReference, &m->coverage}) {
    if (zuImageAlloc_Create(img, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 1) !=
        ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    // Black references and coverage: nothing has been recorded at this size yet.
    matOf(*img).setTo(0);
  }
  // The stored zones outlive a format: their working masks are made again at the new size.
  zuZoneStates_Rebuild(&kZones, &m->zones, m, allData);
  if (m->byMotion != nullptr) zuLeftDetectorByMotion_SetVideoFormat(m->byMotion, allData);
  if (m->byFrameDiff != nullptr) zuLeftDetectorByFrameDiff_SetVideoFormat(m->byFrameDiff, allData);
  if (m->validator != nullptr)
    zuObjectClassifierCNN_Init(m->validator, 0, allData, ZU_LEFT_VALIDATION_CONTAINER,
                               ZU_LEFT_VALIDATION_KEY, kValidationClasses, 2);
  m->backgroundChange = 0.0f;
  return ZU_RESULT_OK;
}

// --- properties ------------------------------------------------------------------------------

namespace {

// Maps property ids to fields of the settings block. The two minimum times are passed as float
// cells but kept as integers.
const zuCellField kProperties[] = {
    {2514, kZuCellInt, offsetof(zuInputData, enableObjectLeftRemoved)},
    {2515, kZuCellFloatToInt, offsetof(zuInputData, minTimeForLeftEvent)},
    {2517, kZuCellInt, offsetof(zuInputData, leftRemovedSensitivity)},
    {2518, kZuCellFloatToInt, offsetof(zuInputData, minTimeForRemovedEvent)},
    {2527, kZuCellInt, offsetof(zuInputData, leftRemovedAdvancedValidationEnabled)},
    {2528, kZuCellInt, offsetof(zuInputData, prop2528)},
    {2529, kZuCellFloat, offsetof(zuInputData, prop2529)},
    {2530, kZuCellFloat, offsetof(zuInputData, prop2530)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuLeftDetector_SetProperty(zuLeftDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is tested first, so an unknown one gives the same answer whether or not the module is
  // bound.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuLeftDetector_GetProperty(zuLeftDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuLeftDetector_CollectionProperty_GetElement(zuLeftDetector* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Reads the stored record from the settings block; the working mask is not involved.
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuLeftDetector_CollectionProperty_SetElement(zuLeftDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  // Gets the working zones and the module as well, since the zone's mask has to be built at the
  // internal size.
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuLeftDetector_CollectionProperty_GetKeys(zuLeftDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuLeftDetector_CollectionProperty_DeleteKey(zuLeftDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Working zones go along with the stored ones here, so that a deleted key does not keep
  // admitting objects.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuLeftDetector_CollectionProperty_ClearKeys(zuLeftDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuLeftDetector_CollectionProperty_GetSize(zuLeftDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuLeftDetector_CreatePropertyValue(zuLeftDetector* module, int id, void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  if (settingsOf(module) == nullptr) return ZU_RESULT_NULL;
  const zuEngineResult r =
      zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR, value);
  // Running out of memory is reported as a plain failure by this call.
  return r == ZU_RESULT_NO_MEMORY ? ZU_RESULT_FAIL : r;
}

// Needs no module. A missing value is answered with the failure code, not with the null code used
// by the other calls.
zuEngineResult zuLeftDetector_ReleasePropertyValue(int id, void** value) {
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  if (value == nullptr || *value == nullptr) return ZU_RESULT_FAIL;
  return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR, value);
}
