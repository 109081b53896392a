/*
 * Watches zones for activity and keeps a status per zone: 0 for none, 1 or 2 for what was found
 * there. A step clears the statuses, then runs the methods selected by the bits of prop2103:
 * confirmed objects, texture change between two frames, and a detector run inside the changed
 * region. They end in boxes in internal frame coordinates, which are tested against the zone masks
 * to raise the statuses. Create, then SetVideoFormat, must succeed before a step does any work.
 * Settings and zone records live in the shared zuInputData, while the module owns the per-zone
 * states, the work images and the detectors.
 */
#include "zuActivityDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuCollection.h"
#include "FaceDetection/zuFaceDetectorLbp.h"
#include "FaceDetection/zuFaceDetectorNpd.h"
#include "ObjClassification/zuFullFramePerson.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuGradient.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zuTextureChange.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr uint32_t kReferenceAgeMs = 400;
// Percent of the box, not a fraction: 0.1 asks for one zone pixel per thousand box pixels.
constexpr double kCoverPercent = 0.1;
constexpr int kClass2 = 2;
// Bits of prop2103 that run a method. The bits in the kNoMethod constants below end the step with
// ZU_RESULT_NOT_SUPPORTED instead.
constexpr int kMethodObjects = 1, kMethodTexture = 8, kMethodNpd = 32;
constexpr int kNoMethod12 = 2 | 4, kNoMethod4 = 16, kNoMethod6 = 64;

// Zone check in the form kZones needs. ok starts at 0, so a null record, which ZoneValidate leaves
// without an answer, is refused.
bool acceptZone(const zuCollection*, int, const void* record) {
  int ok = 0;
  zuActivityDetector_ZoneValidate(static_cast<const iActivityDetector*>(record), &ok);
  return ok != 0;
}

// Shared by the collection property calls below and by MarkZones. It ties the two property ids to
// the activityZones collection inside zuInputData, so all of them work on the same stored zones.
const zuZoneFamily kZones = {2112, 2114, offsetof(zuInputData, activityZones),
                             sizeof(iActivityDetectorData), acceptZone, 1, nullptr};

// Null until SetVideoFormat has supplied allData; callers pass the null on or test for it.
zuInputData* settingsOf(const zuActivityDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// Full check before raw pixel access: matOf and the pointer arithmetic in ProcessNpd rely on the
// size, the single channel and the depth confirmed here. Depth is compared as int because the sign
// flag of IPL_DEPTH_8S makes the value negative.
bool isImage(const ZuImage* img, int width, int height, int depth) {
  return img != nullptr && img->imageData != nullptr && static_cast<int>(img->depth) == depth &&
         img->nChannels == 1 && img->width == width && img->height == height;
}

// A header over the image's own pixels, with nothing copied: writing to the Mat changes the image,
// and the Mat must not outlive it.
cv::Mat matOf(const ZuImage* img) {
  return cv::Mat(img->height, img->width, img->depth == static_cast<int>(IPL_DEPTH_8S) ? CV_8SC1 : CV_8UC1,
                 img->imageData, static_cast<size_t>(img->widthStep));
}

// Untyped adapter that Create stores in zones.build; module is the detector that SetElement passes
// along.
zuEngineResult buildState(void* module, const void* stored, void* state) {
  return zuActivityDetector_BuildZoneState(static_cast<zuActivityDetector*>(module),
                                           static_cast<const iActivityDetector*>(stored),
                                           static_cast<zuActivityZoneState*>(state));
}

// Calls fn(key, state) for every zone state in key order.
template <typename Fn>
void forEachState(zuActivityDetector* m, Fn fn) {
  // No states yet is a normal condition and simply means there is nothing to visit.
  const zuCollection* states = m->zones.states;
  if (states == nullptr || states->map == nullptr) return;
  const zuKeyedArray* map = states->map;
  for (int i = 0; i < map->count; ++i) {
    // Keys and values are parallel arrays, so index i names the same zone in both. Entries without
    // a state are skipped.
    void* p = nullptr;
    if (zuDynArray_GetAt(map->values, i, &p) != 1 || p == nullptr) continue;
    fn(map->keys[i], static_cast<zuActivityZoneState*>(p));
  }
}

void releaseWork(zuActivityWork* w) {
  for (ZuImage*& p : w->frames) zuImageAlloc_Release(&p);
  for (ZuImage*& p : w->gradients) zuImageAlloc_Release(&p);
  for (ZuImage*& p : w->masks) zuImageAlloc_Release(&p);
}

// The texture method's images at width x height (made again when the size changed). 1; -4.
zuEngineResult prepareWork(zuActivityWork* w, int width, int height) {
  // Testing one image is enough: the set is either created completely or released completely, so
  // frames[0] at the right size stands for the others.
  if (isImage(w->frames[0], width, height, IPL_DEPTH_8U)) return ZU_RESULT_OK;
  releaseWork(w);
  // After the first failure ok stays false and the remaining creations are skipped. The partial
  // set is then released, which keeps the all-or-nothing rule that the test above depends on.
  bool ok = true;
  for (ZuImage*& p : w->frames)
    ok = ok && zuImageAlloc_Create(&p, width, height, IPL_DEPTH_8U, 1) == ZU_RESULT_OK;
  for (ZuImage*& p : w->gradients)
    ok = ok && zuImageAlloc_Create(&p, width, height, IPL_DEPTH_8S, 1) == ZU_RESULT_OK;
  for (ZuImage*& p : w->masks)
    ok = ok && zuImageAlloc_Create(&p, width, height, IPL_DEPTH_8U, 1) == ZU_RESULT_OK;
  if (ok) return ZU_RESULT_OK;
  releaseWork(w);
  return ZU_RESULT_NO_MEMORY;
}

// Frees what SetVideoFormat and the texture method created, but not the zone states, since Clear
// and Release treat those differently. The pointers end up null, so SetVideoFormat can build the
// parts again.
void releaseParts(zuActivityDetector* m) {
  if (m->npd != nullptr) {
    // The detector's contents go first, then the pool record that holds them.
    zuFaceDetectorNpd_Release(m->npd);
    void* p = m->npd;
    zuMemFree(&p);
    m->npd = nullptr;
  }
  zuFullFramePerson_Release(&m->person);
  releaseWork(&m->work);
}

// The step's reduction factor of a W x H frame: about 160 x 120 after it.
int reductionOf(int W, int H) {
  // The square root gives the side ratio to 160 x 120. Adding 0.2 before truncating rounds up from
  // a fraction of 0.8: 1280 x 720 gives 6.93 + 0.2, so 7 and a 182 x 102 image. Small frames stay
  // at 1.
  const double k = std::sqrt(static_cast<double>(W) * static_cast<double>(H) / 19200.0) + 0.2;
  return std::max(1, static_cast<int>(k));
}

// Runs the selected methods in bit order and stops at the first result that is not OK. With
// prop2103 = 3 the objects are still marked before the unsupported bit 2 ends the step; with 10,
// bit 2 ends it before the texture method runs.
zuEngineResult processBound(zuActivityDetector* m) {
  const zuInputData* s = m->allData->inputData;
  // A disabled detector returns before the reset, so the zones keep the statuses of the last
  // enabled step.
  if (s->activityEnabled == 0) return ZU_RESULT_OK;
  zuActivityDetector_ResetZoneStatus(m);
  const int mask = s->prop2103;
  zuEngineResult r = ZU_RESULT_OK;
  if ((mask & kMethodObjects) != 0 && (r = zuActivityDetector_ProcessObjects(m)) != ZU_RESULT_OK)
    return r;
  if ((mask & kNoMethod12) != 0) return ZU_RESULT_NOT_SUPPORTED;
  if ((mask & kMethodTexture) != 0 &&
      (r = zuActivityDetector_ProcessTexture(m, nullptr)) != ZU_RESULT_OK)
    return r;
  if ((mask & kNoMethod4) != 0) return ZU_RESULT_NOT_SUPPORTED;
  if ((mask & kMethodNpd) != 0 && (r = zuActivityDetector_ProcessNpd(m)) != ZU_RESULT_OK) return r;
  if ((mask & kNoMethod6) != 0) return ZU_RESULT_NOT_SUPPORTED;
  return ZU_RESULT_OK;
}

// Precondition of every method that reads a frame. formatSet is set last in SetVideoFormat, so a
// module whose setup failed halfway is turned away here.
bool bound(const zuActivityDetector* m) {
  return m != nullptr && m->formatSet != 0 && m->allData != nullptr &&
         m->allData->inputData != nullptr && m->allData->commonData != nullptr;
}

}  // namespace

// --- geometry ------------------------------------------------------------------------------------

ZuRect zuActivityDetector_IntersectRect(const ZuRect& a, const ZuRect& b) {
  // Works on inclusive edges in 64 bits so that x + width cannot overflow. Rectangles that do not
  // meet give a width or height of zero or less: x 0..9 against x 20..24 gives 9 - 20 + 1 = -10.
  // Callers must test the size before using the result as a pixel area.
  const int64_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width - 1, int64_t{b.x} + b.width - 1);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height - 1, int64_t{b.y} + b.height - 1);
  const auto fit = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
  };
  return ZuRect{fit(x), fit(y), fit(right - x + 1), fit(bottom - y + 1)};
}

// Grows a changed region into the area searched by the detector: a fifth of the width on both
// sides and three tenths of the used height upwards, clipped to the frame.
ZuRect zuActivityDetector_WidenRect(const ZuRect& region, int W, int H) {
  const int x = region.x, y = region.y, w = region.width;
  // A tall region is cut to one and a half times its width, measured from the top, so only its
  // upper part is searched. A 40 x 100 region uses 60 rows.
  const int hp = std::min(region.height, (3 * w) / 2);
  const float x0 = static_cast<float>(x) - 0.2f * static_cast<float>(w);
  const float y0 = static_cast<float>(y) - 0.3f * static_cast<float>(hp);
  // For region {100, 100, 40, 100}: x0 = 100 - 8 = 92 and y0 = 100 - 18 = 82; the right edge is
  // 139 + 8 = 147 and the bottom 159, giving {92, 82, 56, 78}.
  const ZuRect wide{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                    static_cast<int32_t>(static_cast<float>(x + w - 1) + 0.2f * w - x0 + 1.0f),
                    static_cast<int32_t>(static_cast<float>(y + hp - 1) - y0 + 1.0f)};
  return zuActivityDetector_IntersectRect(wide, ZuRect{0, 0, W, H});
}

// Measures how much of the box lies in the zone, not how much of the zone is covered, so a small
// box inside a large zone counts fully. With minPercent 0.1, a 100 x 50 box needs 5 zone pixels.
int zuActivityDetector_CoverageTest(const zuZoneMask* zone, int x, int y, int w, int h,
                                    double minPercent) {
  if (zone == nullptr || w < 1 || h < 1) return 0;
  // The far corner is one past the box and is capped so that it still fits an int.
  const int64_t x1 = std::min<int64_t>(int64_t{x} + w, INT32_MAX);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + h, INT32_MAX);
  const int64_t count =
      zuZoneMask_CountRect(zone, x, y, static_cast<int>(x1), static_cast<int>(y1));
  const double area = static_cast<double>(w) * static_cast<double>(h);
  return static_cast<double>(count) * 100.0 / area >= minPercent ? 1 : 0;
}

void zuActivityDetector_ResetZoneStatus(zuActivityDetector* module) {
  if (module == nullptr) return;
  forEachState(module, [](uint32_t, zuActivityZoneState* st) { st->status = 0; });
}

// Raises the status of enabled zones that the box touches. The settings come from the stored
// record and the mask from the state, joined by the shared key.
void zuActivityDetector_MarkZones(zuActivityDetector* module, const ZuRect& rect, int s) {
  if (module == nullptr) return;
  const zuCollection* zones = zuZoneProperty_Zones(&kZones, module->allData);
  if (zones == nullptr) return;
  forEachState(module, [&](uint32_t key, zuActivityZoneState* st) {
    void* stored = nullptr;
    if (zuCollection_GetElementPtr(zones, key, &stored) != 1 || stored == nullptr) return;
    if (static_cast<const iActivityDetector*>(stored)->m_i_enableActivityDetector == 0) return;
    if (zuActivityDetector_CoverageTest(&st->zone, rect.x, rect.y, rect.width, rect.height,
                                        kCoverPercent) != 0)
      st->status = std::max(st->status, static_cast<int32_t>(s));
  });
}

// --- object method -------------------------------------------------------------------------------

bool zuActivityDetector_ShapeAccepts(const ZuRect& box, int W, int H) {
  // The lower edge decides first. For H = 480, a box reaching row 360 passes whatever its shape
  // and one ending above row 240 fails; only boxes in between go through the size rules.
  const int64_t bottom = int64_t{box.y} + box.height;
  if (bottom >= static_cast<int64_t>(0.75 * H)) return true;
  if (bottom < static_cast<int64_t>(0.5 * H)) return false;
  // Wider shapes must fill more of the frame: a quarter above ratio 1.5, 2.25 percent above 0.9,
  // and 0.5 percent otherwise. At 640 x 480 the last limit is 1536 pixels, so a 30 x 60 box (1800)
  // passes and a 20 x 60 box (1200) does not.
  const float a = static_cast<float>(box.width) / static_cast<float>(box.height);
  const float q = static_cast<float>(box.width) * static_cast<float>(box.height) /
                  (static_cast<float>(W) * static_cast<float>(H));
  if (a > 1.5f && q < 0.25f) return false;
  if (a > 0.9f && a <= 1.5f && q < 0.0225f) return false;
  if (a <= 0.9f && q < 0.005f) return false;
  return true;
}

zuEngineResult zuActivityDetector_ProcessObjects(zuActivityDetector* module) {
  if (!bound(module)) return ZU_RESULT_NULL;
  const zuCommonData* c = module->allData->commonData;
  // No object list means no objects this step, which is not an error.
  if (c->objectList == nullptr) return ZU_RESULT_OK;
  const bool shapeRules = module->allData->inputData->prop2101 != 0;
  int count = 0;
  zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || o == nullptr) continue;
    // Unconfirmed and suspect objects must not raise a zone.
    if ((o->flags & kZuObjectConfirmed) == 0 || o->suspect != 0) continue;
    const ZuRect& box = o->blob.box;
    if (shapeRules && !zuActivityDetector_ShapeAccepts(box, c->internalWidth, c->internalHeight))
      continue;
    // Class 2 objects report status 2, other classes 1. MarkZones keeps the higher value, so the
    // order of the list does not matter.
    zuActivityDetector_MarkZones(module, box, o->objClass == kClass2 ? 2 : 1);
  }
  return ZU_RESULT_OK;
}

// --- texture method ------------------------------------------------------------------------------

bool zuActivityDetector_ChangeRegion(const ZuImage* strong, ZuRect* box, int* changed) {
  // Returns false when there is nothing to measure. Otherwise box covers the bulk of the marked
  // pixels, and changed counts those inside it. Two passes are needed because the spread is
  // measured around the centre found by the first.
  if (strong == nullptr || box == nullptr || changed == nullptr) return false;
  const int W = strong->width, H = strong->height;
  int64_t n = 0, sx = 0, sy = 0;
  for (int y = 0; y < H; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(strong->imageData) +
                      static_cast<size_t>(y) * static_cast<size_t>(strong->widthStep);
    for (int x = 0; x < W; ++x)
      if (row[x] != 0) {
        ++n;
        sx += x;
        sy += y;
      }
  }
  if (n == 0) return false;
  const int64_t cx = sx / n, cy = sy / n;
  int64_t ax = 0, ay = 0;
  for (int y = 0; y < H; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(strong->imageData) +
                      static_cast<size_t>(y) * static_cast<size_t>(strong->widthStep);
    for (int x = 0; x < W; ++x)
      if (row[x] != 0) {
        ax += x > cx ? x - cx : cx - x;
        ay += y > cy ? y - cy : cy - y;
      }
  }
  // Mean absolute distance from the centre, so a few stray pixels stretch the box less than a
  // bounding box would. Columns 10 to 19 marked evenly give cx = 14, dx = 25 / 10 = 2 and a box
  // from 10, 8 wide.
  const int64_t dx = ax / n, dy = ay / n;
  const ZuRect spread{static_cast<int32_t>(cx - 2 * dx), static_cast<int32_t>(cy - 2 * dy),
                      static_cast<int32_t>(4 * dx), static_cast<int32_t>(4 * dy)};
  *box = zuActivityDetector_IntersectRect(spread, ZuRect{0, 0, W, H});
  *changed = 0;
  // A single marked pixel has no spread and gives an empty box. changed then stays 0, which
  // RegionScore turns into a score of 0.
  if (box->width > 0 && box->height > 0)
    *changed = cv::countNonZero(matOf(strong)(cv::Rect(box->x, box->y, box->width, box->height)));
  return true;
}

// Product of five factors for height, fill, lower edge, shape and amount of change, so one weak
// factor pulls down the whole score. On 160 x 120, a 40 x 100 box at y = 20 with 1600 changed
// pixels scores about 0.87, from its height alone; the other four are 1.
float zuActivityDetector_RegionScore(const ZuRect& b, int changed, int width, int height) {
  if (width < 1 || height < 1) return 0.0f;
  const float w = static_cast<float>(b.width), h = static_cast<float>(b.height);
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float c = static_cast<float>(changed);
  const float fh = 0.2f + 0.8f * h / H;
  float ff = 0.1f;
  // Guards the division for empty boxes. The fill factor climbs from 0.1 at 10 percent changed
  // pixels to 1 at 40 percent; 25 percent gives 0.55.
  if (w * h >= 1.0f) {
    const float t = (c / (w * h) - 0.1f) / 0.3f;
    ff = t < 0.0f ? 0.1f : (t > 1.0f ? 1.0f : 0.1f + 0.9f * t);
  }
  // A lower edge in the top 30 percent of the frame earns 0.2, and from 80 percent downwards the
  // full 1.
  const float tb = 2.0f * ((static_cast<float>(b.y) + h) / H - 0.3f);
  const float fb = tb < 0.0f ? 0.2f : (tb > 1.0f ? 1.0f : 0.2f + 0.8f * tb);
  float r = (w / std::max(h, 1.0f)) / 0.4f;
  // The best shape has width 0.4 of its height. Inverting values above 1 penalises too wide like
  // too narrow: 40 x 25 gives r = 4, then 0.25, and a factor of 0.6.
  if (r > 1.0f) r = 1.0f / r;
  const float fa = 0.2f + 0.8f * std::sqrt(std::max(r, 0.0f));
  // This is the one factor that can reach 0: up to 0.5 percent of the image changed (96 pixels of
  // 160 x 120) cancels the score, and from 3 percent (576) it is 1.
  const float tc = (c / (W * H) - 0.005f) / 0.025f;
  const float fc = std::min(1.0f, std::max(0.0f, tc));
  return fh * ff * fb * fa * fc;
}

// Compares the newest frame with one requested at 400 ms of age and rates the changed region. With
// regions given, the region is only reported, whatever its score above 0; with null, it is held
// against prop2105 and marks zones with status 2.
zuEngineResult zuActivityDetector_ProcessTexture(zuActivityDetector* module,
                                                 std::vector<zuActivityRegion>* regions) {
  if (!bound(module)) return ZU_RESULT_NULL;
  if (regions != nullptr) regions->clear();
  zuAllData* data = module->allData;
  ZuImage* newest = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  zuCommonStorage_GetHistoryImage(data, 0, 0, &newest, &age);
  zuCommonStorage_GetHistoryImage(data, 0, kReferenceAgeMs, &older, &age);
  const int W = data->commonData->internalWidth, H = data->commonData->internalHeight;
  // Images that are missing or of another size, as can happen before enough history exists, end
  // the method quietly.
  if (!isImage(newest, W, H, IPL_DEPTH_8U) || !isImage(older, W, H, IPL_DEPTH_8U))
    return ZU_RESULT_OK;
  const int k = reductionOf(W, H);
  const int w = W / k, h = H / k;
  if (w < 3 || h < 3) return ZU_RESULT_OK;
  zuActivityWork* work = &module->work;
  if (prepareWork(work, w, h) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  try {
    // The headers already have the target size and type, so cv::resize writes straight into the
    // work images instead of allocating new ones.
    cv::Mat reducedNewest = matOf(work->frames[0]), reducedOlder = matOf(work->frames[1]);
    cv::resize(matOf(newest), reducedNewest, reducedNewest.size(), 0.0, 0.0, cv::INTER_AREA);
    cv::resize(matOf(older), reducedOlder, reducedOlder.size(), 0.0, 0.0, cv::INTER_AREA);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  if (zuComputeGradient8(work->frames[0], work->gradients[0], work->gradients[1]) !=
          ZU_RESULT_OK ||
      zuComputeGradient8(work->frames[1], work->gradients[2], work->gradients[3]) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  // The work images are reused from step to step, so marks from the previous frame are wiped
  // before the comparison.
  for (ZuImage* p : work->masks) matOf(p).setTo(0);
  const zuEngineResult r = zuTextureChange_Compute(work->gradients[0], work->gradients[1],
                                                   work->gradients[2], work->gradients[3],
                                                   work->masks[0], work->masks[1]);
  if (r != ZU_RESULT_OK) return r;
  ZuRect b{};
  int changed = 0;
  if (!zuActivityDetector_ChangeRegion(work->masks[0], &b, &changed)) return ZU_RESULT_OK;
  const float score = zuActivityDetector_RegionScore(b, changed, w, h);
  // Written as a negation so that a NaN score is dropped as well.
  if (!(score > 0.0f)) return ZU_RESULT_OK;
  // Back from reduced to internal frame coordinates, the system the zone masks use. The clip keeps
  // the box inside the frame.
  const ZuRect scaled{b.x * k, b.y * k, b.width * k, b.height * k};
  const ZuRect box = zuActivityDetector_IntersectRect(scaled, ZuRect{0, 0, W, H});
  if (regions != nullptr) {
    try {
      regions->push_back(zuActivityRegion{box, score});
    } catch (const std::bad_alloc&) {
      return ZU_RESULT_NO_MEMORY;
    }
  } else if (score > data->inputData->prop2105) {
    zuActivityDetector_MarkZones(module, box, 2);
  }
  return ZU_RESULT_OK;
}

// --- NPD method ----------------------------------------------------------------------------------

zuEngineResult zuActivityDetector_ProcessNpd(zuActivityDetector* module) {
  if (!bound(module)) return ZU_RESULT_NULL;
  std::vector<zuActivityRegion> regions;
  // Passing a list makes the texture method report its region without marking zones; here only
  // grouped detections may do that.
  const zuEngineResult r = zuActivityDetector_ProcessTexture(module, &regions);
  if (r != ZU_RESULT_OK) return r;
  zuAllData* data = module->allData;
  ZuImage* gray = nullptr;
  zuCommonStorage_GetGrayImage(data, &gray);
  if (regions.empty()) return ZU_RESULT_OK;
  const int W = data->commonData->internalWidth, H = data->commonData->internalHeight;
  if (!isImage(gray, W, H, IPL_DEPTH_8U)) return ZU_RESULT_OK;
  // Takes the highest score; on a tie the earlier region stays.
  const zuActivityRegion* best = &regions[0];
  for (const zuActivityRegion& g : regions)
    if (g.score > best->score) best = &g;
  const ZuRect& region = best->box;
  // A region starting in the top twentieth of the frame gets 0.5, which triples the grouping
  // threshold below: for H = 480 and prop2106 = 2, y up to 24 needs 6 instead of 2.
  const float f = region.y > H / 20 ? 1.0f : 0.5f;
  const ZuRect box = zuActivityDetector_WidenRect(region, W, H);
  // Areas under 20 pixels a side and weak scores are not searched. This comes before the check for
  // a detector, so a missing one is reported only when there is something to search.
  if (box.width < 20 || box.height < 20 || !(best->score >= 0.01f)) return ZU_RESULT_OK;
  if (module->npd == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  const zuInputData* s = data->inputData;
  // The smallest size searched follows the shorter side of the unwidened region: 40 x 100 gives
  // 20, 100 x 50 gives 30.
  const int minSize = region.height >= region.width ? static_cast<int>(0.5 * region.width)
                                                    : static_cast<int>(0.6 * region.height);
  // Points at the box's top left pixel inside the full gray image. Together with the full image's
  // row step this lets the detector read the box without a copy; WidenRect's clipping keeps it
  // within the image.
  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(gray->imageData) +
                          static_cast<size_t>(box.y) * static_cast<size_t>(gray->widthStep) +
                          static_cast<size_t>(box.x);
  try {
    std::vector<zuNpdDetection> found;
    zuFaceDetectorNpd_Detect(module->npd, pixels, box.width, box.height, gray->widthStep, &found,
                             minSize, 4000, s->prop2108, 1.0, 1);
    std::vector<ZuRect> squares;
    squares.reserve(found.size());
    for (const zuNpdDetection& d : found) squares.push_back(ZuRect{d.x, d.y, d.size, d.size});
    // Multiplied in 64 bits and clamped in the call below, because tripling a large prop2106 could
    // overflow an int.
    const int64_t threshold = int64_t{s->prop2106} * (f > 0.75f ? 1 : 3);
    std::vector<int> weights;
    zuFaceDetectorLbp_GroupRectangles(
        &squares, static_cast<int>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, threshold))),
        0.4, &weights, 1);
    // Detections are relative to the searched box, so its origin is added before they meet the
    // zone masks.
    for (const ZuRect& q : squares)
      zuActivityDetector_MarkZones(module, ZuRect{q.x + box.x, q.y + box.y, q.width, q.height}, 2);
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

// --- life cycle ----------------------------------------------------------------------------------

const zuNpdModel* zuActivityDetector_BuiltInModel() { return &kZuNpdActivityModel; }

// Zeroing makes the part pointers null and formatSet 0, so the module can be released at once and
// steps are refused until SetVideoFormat. The callbacks tell the zone state store how to build and
// release a state.
zuEngineResult zuActivityDetector_Create(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuActivityDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuActivityDetector));
  auto* module = static_cast<zuActivityDetector*>(record);
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuActivityZoneState));
  module->zones.release = zuActivityDetector_ReleaseZoneState;
  module->zones.build = buildState;
  *slot = module;
  return ZU_RESULT_OK;
}

// Parts and zone states go before the record that holds their pointers. The caller's pointer is
// nulled, so a second call does nothing.
zuEngineResult zuActivityDetector_Release(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  releaseParts(*slot);
  zuZoneStates_Release(&(*slot)->zones);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// Writes to the settings record directly and needs no module. The detector starts switched off,
// and prop2103 = 1 selects only the object method once it is enabled.
zuEngineResult zuActivityDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->activityEnabled = 0;
  s->prop2101 = 0;
  s->prop2103 = 1;
  s->prop2104 = 0.005f;
  s->prop2105 = 0.12f;
  s->prop2107 = 2;
  s->prop2106 = 2;
  s->prop2108 = 1200;
  s->prop2109 = 1;
  s->prop2110 = 0.9f;
  s->prop2111 = 0;
  return ZU_RESULT_OK;
}

// Can be called again for a new format, since Clear first drops the old parts. allData is borrowed
// and must stay valid while the module uses it; nothing here frees it.
zuEngineResult zuActivityDetector_SetVideoFormat(zuActivityDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  zuActivityDetector_Clear(module);
  const zuEngineResult r = zuZoneStates_Bind(&module->zones);
  if (r != ZU_RESULT_OK) return r;
  module->allData = allData;
  void* npd = zuMemAlloc(sizeof(zuFaceDetectorNpd));
  if (npd == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(npd, 0, sizeof(zuFaceDetectorNpd));
  module->npd = static_cast<zuFaceDetectorNpd*>(npd);
  zuFaceDetectorNpd_Init(module->npd);
  zuFaceDetectorNpd_SetModel(module->npd, zuActivityDetector_BuiltInModel());
  const zuEngineResult made = zuFullFramePerson_Create(&module->person);
  if (made != ZU_RESULT_OK) return made;
  zuFullFramePerson_Init(module->person, allData);
  // Set only after everything else succeeded. After an earlier return the module stays unbound,
  // and parts already made are freed by the next Clear or Release.
  module->formatSet = 1;
  return ZU_RESULT_OK;
}

// Ends the bound condition but keeps the module and its allData pointer, so settings can still be
// reached through it.
zuEngineResult zuActivityDetector_Clear(zuActivityDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  module->formatSet = 0;
  releaseParts(module);
  return zuZoneStates_Clear(&module->zones);
}

zuEngineResult zuActivityDetector_Process(zuActivityDetector* module) {
  zuDbgTrace_Enter("zuActivityDetector_Process", 1);
  // A failed precondition still passes through the closing trace call, so enter and leave stay
  // paired.
  const zuEngineResult r = bound(module) ? processBound(module) : ZU_RESULT_NULL;
  zuDbgTrace_Leave("zuActivityDetector_Process", 1, r);
  return r;
}

// --- zones ---------------------------------------------------------------------------------------

zuEngineResult zuActivityDetector_ZoneValidate(const iActivityDetector* record, int* ok) {
  if (record == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  *ok = zuZoneMask_IsUsable(record->m_i_zoneMaskEnabled, &record->m_u_zoneMask) ? 1 : 0;
  return ZU_RESULT_OK;
}

// The mask is built at the internal frame size, the same coordinates as the boxes in MarkZones.
// Clearing the record first gives a new or changed zone status 0.
zuEngineResult zuActivityDetector_BuildZoneState(zuActivityDetector* module,
                                                 const iActivityDetector* zone,
                                                 zuActivityZoneState* state) {
  if (module == nullptr || zone == nullptr || state == nullptr || module->allData == nullptr ||
      module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  std::memset(state, 0, sizeof(*state));
  const zuCommonData* c = module->allData->commonData;
  return zuZoneMask_BuildZone(zone->m_i_zoneMaskEnabled, &zone->m_u_zoneMask, c->internalWidth,
                              c->internalHeight, &state->zone);
}

// Frees what the state holds, not the state record itself.
void zuActivityDetector_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuActivityZoneState*>(state);
  if (z != nullptr) zuZoneMask_Release(&z->zone);
}

// --- properties ----------------------------------------------------------------------------------

namespace {

// Maps a property id to its cell type and its field in zuInputData; Set and Get both work from
// this table, so a new property needs one row. An id with no row, such as 2102, is answered with
// ZU_RESULT_NOT_SUPPORTED.
const zuCellField kProperties[] = {
    {2100, kZuCellInt, offsetof(zuInputData, activityEnabled)},
    {2101, kZuCellInt, offsetof(zuInputData, prop2101)},
    {2103, kZuCellInt, offsetof(zuInputData, prop2103)},
    {2104, kZuCellFloat, offsetof(zuInputData, prop2104)},
    {2105, kZuCellFloat, offsetof(zuInputData, prop2105)},
    {2106, kZuCellFloatToIntClamped, offsetof(zuInputData, prop2106)},
    {2107, kZuCellFloatToIntClamped, offsetof(zuInputData, prop2107)},
    {2108, kZuCellFloatToIntClamped, offsetof(zuInputData, prop2108)},
    {2109, kZuCellFloatToInt, offsetof(zuInputData, prop2109)},
    {2110, kZuCellFloat, offsetof(zuInputData, prop2110)},
    {2111, kZuCellFloatToInt, offsetof(zuInputData, prop2111)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuActivityDetector_SetProperty(zuActivityDetector* module, int id,
                                              const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is checked before the settings are touched, so an unknown id gives the same answer with
  // or without a bound format.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuActivityDetector_GetProperty(zuActivityDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

// The data id is answered from the live zone state, other ids through the stored zones. For data,
// a key without a zone gives ZU_RESULT_BAD_ARG, and a zone without a state gives ZU_RESULT_FAIL.
zuEngineResult zuActivityDetector_CollectionProperty_GetElement(zuActivityDetector* module, int id,
                                                                int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.dataId)
    return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
  const zuCollection* zones = zuZoneProperty_Zones(&kZones, module->allData);
  if (zones == nullptr) return ZU_RESULT_NULL;
  void* stored = nullptr;
  if (zuCollection_GetElementPtr(zones, static_cast<uint32_t>(key), &stored) != 1)
    return ZU_RESULT_BAD_ARG;
  const auto* state = static_cast<const zuActivityZoneState*>(
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  if (state == nullptr) return ZU_RESULT_FAIL;
  // Only the status field is written; the rest of the caller's element stays as it was.
  static_cast<iActivityDetectorData*>(element)->m_e_activityStatus =
      static_cast<uint32_t>(state->status);
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_CollectionProperty_SetElement(zuActivityDetector* module, int id,
                                                                int key, const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // Zone data is computed by the steps and cannot be set from outside.
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuActivityDetector_CollectionProperty_GetKeys(zuActivityDetector* module, int id,
                                                             int* keys, int capacity, int* count) {
  // Null arguments give ZU_RESULT_FAIL here, unlike the neighbouring calls, which return
  // ZU_RESULT_NULL.
  if (module == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_FAIL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuActivityDetector_CollectionProperty_DeleteKey(zuActivityDetector* module, int id,
                                                               int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Takes the stored zones and the module's states together, because both are looked up by the
  // same key.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuActivityDetector_CollectionProperty_ClearKeys(zuActivityDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuActivityDetector_CollectionProperty_GetSize(zuActivityDetector* module, int id,
                                                             int* size) {
  if (module == nullptr || size == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuActivityDetector_CreatePropertyValue(zuActivityDetector* module, int id,
                                                      void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId && id != kZones.dataId) return ZU_RESULT_NOT_SUPPORTED;
  if (settingsOf(module) == nullptr) return ZU_RESULT_NULL;
  const zuEngineResult r = zuZoneDetector_CreateValue(
      module->allData,
      id == kZones.zoneId ? ZU_VALUE_TYPE_ACTIVITY_DETECTOR : ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA,
      value);
  // Running out of memory is reported as a plain failure by this call; other results pass
  // unchanged.
  return r == ZU_RESULT_NO_MEMORY ? ZU_RESULT_FAIL : r;
}

// Needs no module. The id must be the one the value was created with, because it selects the type
// to release.
zuEngineResult zuActivityDetector_ReleasePropertyValue(int id, void** value) {
  if (id != kZones.zoneId && id != kZones.dataId) return ZU_RESULT_NOT_SUPPORTED;
  if (value == nullptr || *value == nullptr) return ZU_RESULT_FAIL;
  return zuZoneDetector_ReleaseValue(
      id == kZones.zoneId ? ZU_VALUE_TYPE_ACTIVITY_DETECTOR : ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA,
      value);
}
