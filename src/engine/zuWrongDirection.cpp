/*
 * Raises an event when something moves in the direction set for a zone, by one of two methods
 * chosen in the settings. Method 0 judges tracked objects: verdicts go into a ring per object and
 * zone, and enough agreeing ones set the flag that leads to the event. Method 1 follows corner
 * points of the foreground back into an older image and counts those that moved the zone's way.
 * Both work on the zone states bound in SetVideoFormat, which has to run before Process. The
 * module's own track list is separate from the zones' lists and serves UpdateTracks and
 * IsMovingAlong.
 */
#include "zuWrongDirection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "CommonClasses/zuCollection.h"
#include "CommonClasses/zuIdList.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr float kMinRate = 0.02f;  // image widths per second
// An absolute floor for the corner finder: a picture with little texture yields few corners or
// none, instead of the best of its poor ones.
constexpr double kMinEigen = 0.0002;
constexpr float kMaxFlowError = 500.0f;
constexpr uint32_t kFlowAgeMs = 500;

// A record whose mask is enabled must carry one.
bool acceptZone(const zuCollection*, int, const void* record) {
  const auto* r = static_cast<const iWrongDirectionDetector*>(record);
  return zuZoneMask_IsUsable(r->m_i_zoneMaskEnabled, &r->m_u_zoneMask);
}

// This one descriptor is used by storedZone and by the collection functions at the end, so the
// detector and the property calls work on the same stored zones.
const zuZoneFamily kZones = {535, 0, offsetof(zuInputData, wrongDirectionZones), 0, acceptZone, 1, nullptr};

// Restores the types that the generic zone-state code passes as void pointers; its signature has
// to match the build callback set in bindStates.
zuEngineResult buildFromStored(void* module, const void* stored, void* state) {
  return zuWrongDirection_BuildZoneState(static_cast<zuWrongDirection*>(module),
                                         static_cast<const iWrongDirectionDetector*>(stored),
                                         static_cast<zuWrongDirectionZoneState*>(state));
}

void bindStates(zuWrongDirection* m) {
  m->zones.stateSize = static_cast<int32_t>(sizeof(zuWrongDirectionZoneState));
  m->zones.release = zuWrongDirection_ReleaseZoneState;
  m->zones.build = buildFromStored;
}

// Empties the module but keeps the track list itself allocated, so SetVideoFormat can reuse it. It
// also drops allData, so a caller that goes on using the module must set that pointer afterwards.
void reset(zuWrongDirection* m) {
  m->allData = nullptr;
  if (m->tracks != nullptr) zuIdList_Clear(m->tracks);
  zuZoneStates_Clear(&m->zones);
}

bool isQualified(const zuObject* o) {
  return (o->flags & kZuObjectConfirmed) != 0 && o->suspect == 0;
}

// The frame verdict of an object against a zone direction: fast enough, the zone's way.
bool movesAlong(const zuObject* o, const iWrongDirectionDetector* zone, int width) {
  if (width < 1) return false;
  const float vx = o->smoothDirection[0], vy = o->smoothDirection[1];
  // The speed is taken as pixels per millisecond; times 1000 and divided by the width it becomes
  // image widths per second. On a 400 pixel wide frame the vector (0.006, 0.008) has length 0.01,
  // so the rate is 10 / 400 = 0.025 and passes the limit of 0.02; a length of 0.007 gives 0.0175
  // and fails.
  const float rate = std::sqrt(vx * vx + vy * vy) * 1000.0f / static_cast<float>(width);
  return rate > kMinRate &&
         zuWrongDirection_DirectionAgrees(vx, vy, static_cast<float>(zone->m_i_directionX),
                                          static_cast<float>(zone->m_i_directionY),
                                          static_cast<float>(zone->m_i_acceptanceAngle));
}

// One verdict into the object's ring, and its moving-along flag from the ring.
int recordVerdict(zuDynArray* tracks, int id, bool along) {
  void* p = nullptr;
  if (zuIdList_FindOrAdd(tracks, id, nullptr, &p) != 1) return ZU_RESULT_NO_MEMORY;
  auto* t = static_cast<zuWrongDirectionTrack*>(p);
  // The newest verdict overwrites the oldest once the ring is full. Until then the valid entries
  // are slots 0 to count - 1, which needs a new track to start with next and count both at 0.
  t->along[t->next] = along ? 1 : 0;
  t->next = (t->next + 1) % kZuWrongDirectionRing;
  t->count = std::min(t->count + 1, static_cast<int32_t>(kZuWrongDirectionRing));
  int n = 0;
  for (int i = 0; i < t->count; ++i) n += t->along[i] != 0;
  // For a whole minimum this is the same as n >= minimum: with a minimum of 3, three verdicts give
  // 3000 > 2999 and two give 2000, which fails. The verdicts need not be consecutive, and a track
  // with too few of them keeps the flag at 0.
  t->movingAlong = 1000 * n > 1000 * kZuWrongDirectionMinAlong - 1 ? 1 : 0;
  return ZU_RESULT_OK;
}

const zuWrongDirectionTrack* findTrack(const zuDynArray* tracks, int id) {
  // The result of the look-up is not tested: the pointer starts as null, and callers read null as
  // "no track for this object".
  void* p = nullptr;
  if (tracks == nullptr) return nullptr;
  zuIdList_Find(tracks, id, &p);
  return static_cast<const zuWrongDirectionTrack*>(p);
}

bool insideZone(const zuZoneMask& zone, const zuObject* o) {
  const ZuImage* m = zone.mask;
  if (m == nullptr) return false;
  // The centre of the box decides, not its overlap with the zone. Halving is in integers, so x =
  // 10 with width 5 gives column 12; the 64-bit sum cannot overflow for boxes near the integer
  // limits. A centre outside the mask image counts as outside the zone.
  const int64_t x = static_cast<int64_t>(o->blob.box.x) + o->blob.box.width / 2;
  const int64_t y = static_cast<int64_t>(o->blob.box.y) + o->blob.box.height / 2;
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return false;
  // Rows are widthStep bytes apart, which can be more than the width because of padding.
  return static_cast<const uint8_t*>(static_cast<void*>(m->imageData))[y * m->widthStep + x] != 0;
}

const iWrongDirectionDetector* storedZone(const zuWrongDirection* m, uint32_t key) {
  zuCollection* zones = zuZoneProperty_Zones(&kZones, m->allData);
  void* p = nullptr;
  if (zones == nullptr || zuCollection_GetElementPtr(zones, key, &p) != 1) return nullptr;
  return static_cast<const iWrongDirectionDetector*>(p);
}

int objectCount(const zuAllData* data) {
  int n = 0;
  // A missing list or a failed count is treated as an empty scene, so the loops over objects
  // simply do not run.
  if (data->commonData->objectList == nullptr ||
      zuObjectList_GetCount(data->commonData->objectList, &n) != 1)
    return 0;
  return n;
}

zuObject* objectAt(const zuAllData* data, int i) {
  zuObject* o = nullptr;
  zuObjectList_GetAt(data->commonData->objectList, i, &o);
  return o;
}

void freeKeys(uint32_t* keys) {
  if (keys == nullptr) return;
  void* p = keys;
  zuMemFree(&p);
}

}  // namespace

// --- module -------------------------------------------------------------------------------------

zuEngineResult zuWrongDirection_Create(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuWrongDirection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // The record is used from zeroed memory without a constructor. The null allData makes Process
  // return ZU_RESULT_NULL until SetVideoFormat has been called.
  std::memset(record, 0, sizeof(zuWrongDirection));
  *slot = static_cast<zuWrongDirection*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_Release(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuWrongDirection* m = *slot;
  // The states and tracks are emptied first, then their containers are released, and the record
  // that holds them is freed last.
  reset(m);
  zuZoneStates_Release(&m->zones);
  if (m->tracks != nullptr) zuIdList_Release(&m->tracks);
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->wrongDirectionEnabled = 0;
  s->wrongDirectionMethod = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetVideoFormat(zuWrongDirection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Verdicts gathered under the old format are dropped here. This has to come before the
  // assignment below, because reset clears allData.
  reset(module);
  module->allData = allData;
  if (module->tracks == nullptr &&
      zuIdList_Create(&module->tracks, static_cast<int>(sizeof(zuWrongDirectionTrack))) != 1)
    return ZU_RESULT_NO_MEMORY;
  bindStates(module);
  const zuEngineResult r = zuZoneStates_Bind(&module->zones);
  // Each format change restores the default feature limit. The work size stays 0 until FlowStep
  // has computed one from a real frame.
  module->maxFeatures = kZuWrongDirectionMaxFeatures;
  module->workWidth = 0;
  module->workHeight = 0;
  return r;
}

zuEngineResult zuWrongDirection_Process(zuWrongDirection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (module->allData == nullptr || module->allData->inputData == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = module->allData->inputData;
  if (s->wrongDirectionEnabled == 0) return ZU_RESULT_OK;
  // The results of both methods are not passed on: a known method returns ZU_RESULT_OK, and only
  // an unknown method number gives ZU_RESULT_FAIL.
  switch (s->wrongDirectionMethod) {
    case 0:
      zuWrongDirection_RaiseEvents(module);
      return ZU_RESULT_OK;
    case 1:
      zuWrongDirection_ProcessFlow(module);
      return ZU_RESULT_OK;
    default:
      return ZU_RESULT_FAIL;
  }
}

// --- zone states ----------------------------------------------------------------------------------

zuEngineResult zuWrongDirection_BuildZoneState(zuWrongDirection* module,
                                               const iWrongDirectionDetector* record,
                                               zuWrongDirectionZoneState* state) {
  if (module == nullptr || record == nullptr || state == nullptr) return ZU_RESULT_NULL;
  if (module->allData == nullptr || module->allData->commonData == nullptr) return ZU_RESULT_NULL;
  const int W = module->allData->commonData->internalWidth;
  const int H = module->allData->commonData->internalHeight;
  // Clearing first means that a failure further down leaves null pointers, which ReleaseZoneState
  // can tell from a created track list.
  std::memset(state, 0, sizeof(*state));
  // The mask is built at the internal image size, the coordinates in which insideZone looks up
  // object centres. FlowStep scales it down to its own work size.
  const zuEngineResult r = zuZoneMask_BuildZone(record->m_i_zoneMaskEnabled,
                                                &record->m_u_zoneMask, W, H, &state->zone);
  if (r != ZU_RESULT_OK) return r;
  if (zuIdList_Create(&state->tracks, static_cast<int>(sizeof(zuWrongDirectionTrack))) != 1) {
    zuWrongDirection_ReleaseZoneState(state);
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

// Frees what the state owns, not the state's own memory. It also serves as the release callback of
// the zone-state container, hence the void pointer.
void zuWrongDirection_ReleaseZoneState(void* p) {
  auto* st = static_cast<zuWrongDirectionZoneState*>(p);
  if (st == nullptr) return;
  zuZoneMask_Release(&st->zone);
  if (st->tracks != nullptr) zuIdList_Release(&st->tracks);
}

// --- method 0 -------------------------------------------------------------------------------------

bool zuWrongDirection_DirectionAgrees(float mx, float my, float dx, float dy,
                                      float acceptanceDegrees) {
  const float lm = std::sqrt(mx * mx + my * my), ld = std::sqrt(dx * dx + dy * dy);
  // A zero vector has no direction and would divide by zero below. The negated form also turns
  // away NaN lengths, for which a comparison is false.
  if (!(lm > 0.0f) || !(ld > 0.0f)) return false;
  const float c = (dx * mx + dy * my) / (ld * lm);
  // The acceptance angle is the full opening of the cone, so half of it lies on either side of the
  // zone direction. With 90 degrees the limit is cos 45 = 0.707: motion (1, 0.5) against direction
  // (1, 0) has cosine 0.894 and agrees, motion (1, 2) has 0.447 and does not.
  return c >= std::cos(acceptanceDegrees * 0.5f / 180.0f * 3.1415927f);
}

zuEngineResult zuWrongDirection_UpdateTracks(zuWrongDirection* module,
                                             const zuWrongDirectionGroup* group) {
  if (module == nullptr || group == nullptr) return ZU_RESULT_NULL;
  if (group->enable == 0) return ZU_RESULT_OK;
  zuAllData* data = module->allData;
  if (data == nullptr || data->commonData == nullptr) return ZU_RESULT_NULL;
  if (data->commonData->processedFrames == 0) return ZU_RESULT_OK;
  if (module->tracks == nullptr || data->commonData->objectList == nullptr) return ZU_RESULT_NULL;
  // The sweep comes before the early return for an empty scene, so the list is still maintained on
  // frames without objects.
  zuIdList_Sweep(module->tracks);
  const int n = objectCount(data);
  if (n == 0) return ZU_RESULT_OK;
  // Only the first zone counts, and its mask is not used.
  const iWrongDirectionDetector* zone = nullptr;
  if (group->zones != nullptr) {
    uint32_t key = 0;
    int got = 0;
    void* p = nullptr;
    if (zuCollection_GetKeys(group->zones, 1, &key, &got) == 1 && got == 1 &&
        zuCollection_GetElementPtr(group->zones, key, &p) == 1)
      zone = static_cast<const iWrongDirectionDetector*>(p);
  }
  const int W = data->commonData->internalWidth;
  for (int i = 0; i < n; ++i) {
    const zuObject* o = objectAt(data, i);
    if (o == nullptr || !isQualified(o)) continue;
    // Without a zone there is nothing to judge against. The object still gets its entry in the
    // list, but no verdict is added to the ring.
    if (zone == nullptr) {
      void* p = nullptr;
      if (zuIdList_FindOrAdd(module->tracks, o->id, nullptr, &p) != 1) return ZU_RESULT_NO_MEMORY;
      continue;
    }
    if (recordVerdict(module->tracks, o->id, movesAlong(o, zone, W)) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_IsMovingAlong(const zuWrongDirection* module, int objectId,
                                              int* movingAlong) {
  if (module == nullptr || movingAlong == nullptr) return ZU_RESULT_NULL;
  // An object without a track is reported as not moving along, and the call still succeeds.
  const zuWrongDirectionTrack* t = findTrack(module->tracks, objectId);
  *movingAlong = t != nullptr ? t->movingAlong : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_RaiseEvents(zuWrongDirection* module) {
  if (module == nullptr || module->allData == nullptr || module->allData->inputData == nullptr ||
      module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuAllData* data = module->allData;
  if (data->inputData->wrongDirectionEnabled == 0) return ZU_RESULT_OK;
  uint32_t* keys = nullptr;
  int nk = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nk) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  const int W = data->commonData->internalWidth;
  // When no frame has been processed the rings are left alone, so one object position is not
  // counted as a fresh verdict; events can still follow from the flags already held.
  const bool update = data->commonData->processedFrames != 0;
  zuEngineResult result = ZU_RESULT_OK;
  for (int k = 0; k < nk; ++k) {
    auto* st = static_cast<zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    const iWrongDirectionDetector* zone = storedZone(module, keys[k]);
    // A zone needs both its built state and its stored record: the state carries mask and tracks,
    // the record direction, angle and event switch.
    if (st == nullptr || zone == nullptr || st->tracks == nullptr) continue;
    const int n = objectCount(data);
    if (update) {
      zuIdList_Sweep(st->tracks);
      for (int i = 0; i < n; ++i) {
        const zuObject* o = objectAt(data, i);
        if (o == nullptr || !isQualified(o)) continue;
        // Being outside the zone counts as a negative verdict instead of being skipped, so an
        // object that leaves gradually loses the agreeing entries in its ring.
        const bool along = insideZone(st->zone, o) && movesAlong(o, zone, W);
        // A failed entry is remembered for the return value but does not stop the loop, so the
        // remaining objects and zones are still handled and the keys are freed below.
        if (recordVerdict(st->tracks, o->id, along) != ZU_RESULT_OK) result = ZU_RESULT_NO_MEMORY;
      }
    }
    // Tested after the tracks were updated: a zone with events off keeps its history and can
    // report at once when they are switched on.
    if (zone->m_i_eventEnabled == 0) continue;
    for (int i = 0; i < n; ++i) {
      const zuObject* o = objectAt(data, i);
      if (o == nullptr || o->suspect != 0) continue;
      const zuWrongDirectionTrack* t = findTrack(st->tracks, o->id);
      // The flag reflects past frames, so the present position is checked again. As nothing marks
      // an event as sent, the request is repeated on each call while the conditions hold.
      if (t == nullptr || t->movingAlong == 0 || !insideZone(st->zone, o)) continue;
      zuZoneDetector_RaiseEvent(data, ZU_EVENT_WRONG_DIRECTION, o->id, static_cast<int>(keys[k]),
                                -1, 1);
    }
  }
  freeKeys(keys);
  return result;
}

// --- method 1 -------------------------------------------------------------------------------------

int zuGoodFeaturesToTrackEx(const ZuImage* image, const ZuImage* mask, float* xy, int maxCorners,
                            double minEigen, double minDistance) {
  // The caller's xy must have room for 2 * maxCorners floats. Bad arguments give -1, which differs
  // from 0 for a valid image without corners.
  if (image == nullptr || xy == nullptr || maxCorners < 1 || image->depth != IPL_DEPTH_8U ||
      image->nChannels != 1 || image->width < 3 || image->height < 3)
    return -1;
  if (mask != nullptr && (mask->width != image->width || mask->height != image->height ||
                          mask->depth != IPL_DEPTH_8U || mask->nChannels != 1))
    return -1;
  const cv::Mat src = cv::cvarrToMat(image);
  cv::Mat eig, peak;
  // The minimum eigenvalue of the gradient matrix over 3 x 3 blocks (Sobel aperture 3); OpenCV
  // scales it so that an 8-bit image gives values of the order of 1 at the strongest corners.
  cv::cornerMinEigenVal(src, eig, 3, 3);
  // With an empty kernel OpenCV dilates over 3 x 3 pixels, so each pixel of peak holds the largest
  // value around it. A pixel equal to its peak is a local maximum; on a flat top several
  // neighbours pass, and the spacing test below thins them out.
  cv::dilate(eig, peak, cv::Mat());
  struct Corner {
    float value;
    int index;
  };
  std::vector<Corner> candidates;
  const cv::Mat m = mask != nullptr ? cv::cvarrToMat(mask) : cv::Mat();
  for (int y = 1; y < src.rows - 1; ++y) {
    const float* e = eig.ptr<float>(y);
    const float* d = peak.ptr<float>(y);
    const uint8_t* mr = mask != nullptr ? m.ptr<uint8_t>(y) : nullptr;
    for (int x = 1; x < src.cols - 1; ++x) {
      // A local maximum above the absolute threshold (not a share of the strongest corner).
      if (e[x] > minEigen && e[x] == d[x] && (mr == nullptr || mr[x] != 0))
        candidates.push_back({e[x], y * src.cols + x});
    }
  }
  // Strongest first; equal values are ordered by the higher index, that is further down or to the
  // right. Indices are unique, so the order is fully determined even though std::sort is not
  // stable.
  std::sort(candidates.begin(), candidates.end(), [](const Corner& a, const Corner& b) {
    return a.value > b.value || (a.value == b.value && a.index > b.index);
  });
  const double d2 = minDistance * minDistance;
  int found = 0;
  for (const Corner& c : candidates) {
    if (found == maxCorners) break;
    const float cx = static_cast<float>(c.index % src.cols);
    const float cy = static_cast<float>(c.index / src.cols);
    bool free = true;
    for (int i = 0; i < found && free; ++i) {
      // Because stronger corners were placed first, the weaker one of a close pair is dropped.
      // With a distance of 8, a corner at (10, 10) rules out (15, 16): 25 + 36 = 61 is below 64.
      const double dx = cx - xy[2 * i], dy = cy - xy[2 * i + 1];
      free = dx * dx + dy * dy >= d2;
    }
    if (!free) continue;
    xy[2 * found] = cx;
    xy[2 * found + 1] = cy;
    ++found;
  }
  return found;
}

zuEngineResult zuWrongDirection_ProcessFlow(zuWrongDirection* module) {
  if (module == nullptr || module->allData == nullptr || module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuAllData* data = module->allData;
  ZuImage* gray = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  if (zuCommonStorage_GetGrayImage(data, &gray) != ZU_RESULT_OK || gray == nullptr)
    return ZU_RESULT_FAIL;
  // Missing history is normal shortly after a start and is not reported as an error; the alarm
  // counters stay as they are.
  if (zuCommonStorage_GetHistoryImage(data, 0, kFlowAgeMs, &older, &age) != ZU_RESULT_OK ||
      older == nullptr)
    return ZU_RESULT_OK;  // no history yet
  if (data->commonData->fgMask == nullptr) return ZU_RESULT_FAIL;
  return zuWrongDirection_FlowStep(module, gray, older, data->commonData->fgMask);
}

zuEngineResult zuWrongDirection_FlowStep(zuWrongDirection* module, const ZuImage* current,
                                         const ZuImage* older, const ZuImage* foreground) {
  if (module == nullptr || module->allData == nullptr || current == nullptr || older == nullptr)
    return ZU_RESULT_NULL;
  if (foreground == nullptr) return ZU_RESULT_FAIL;
  // The three images must agree in size and be single-channel 8-bit, since a corner found in one
  // is looked up at the same coordinates in the others.
  const int W = current->width, H = current->height;
  if (W < 1 || H < 1) return ZU_RESULT_FAIL;
  for (const ZuImage* im : {current, older, foreground})
    if (im->width != W || im->height != H || im->depth != IPL_DEPTH_8U || im->nChannels != 1)
      return ZU_RESULT_FAIL;
  int w = W, h = H;
  // Larger frames are reduced to roughly the pixel limit with their aspect ratio kept: w = sqrt(a
  // * limit) and h = w / a give w * h = limit before truncation. The 64-bit product avoids
  // overflow for huge sizes.
  if (static_cast<int64_t>(W) * H > kZuWrongDirectionWorkPixels) {
    const float a = static_cast<float>(W) / static_cast<float>(H);
    w = static_cast<int>(std::sqrt(a * static_cast<float>(kZuWrongDirectionWorkPixels)));
    h = static_cast<int>(static_cast<float>(w) / a);
  }
  module->workWidth = w;
  module->workHeight = h;
  if (w < 3 || h < 3) return ZU_RESULT_FAIL;
  const int maxFeatures = std::max(1, static_cast<int>(module->maxFeatures));
  std::vector<cv::Point2f> cur, old;
  std::vector<uint8_t> status;
  std::vector<float> err;
  cv::Mat cw, ow, fw;
  // OpenCV reports errors by exceptions; they are turned into a result code here, before any
  // zone's alarm counter has been touched.
  try {
    cv::resize(cv::cvarrToMat(current), cw, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::resize(cv::cvarrToMat(older), ow, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // Nearest neighbour keeps mask values as they are, where interpolation would invent values
    // between background and foreground.
    cv::resize(cv::cvarrToMat(foreground), fw, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    // Widens the foreground by one work pixel, so corners right on the outline of a moving shape
    // are still accepted.
    cv::dilate(fw, fw, cv::Mat());
    std::vector<float> xy(static_cast<size_t>(maxFeatures) * 2);
    // These headers point at the pixels of cw and fw without copying them, so both matrices must
    // stay alive and unchanged in size during the call.
    IplImage cwh = cvIplImage(cw), fwh = cvIplImage(fw);
    // The spacing shrinks as more features are allowed, which spreads them over the picture: with
    // w = 200 and 100 features it is 0.4 * 200 / 10 = 8 pixels.
    const int found = zuGoodFeaturesToTrackEx(&cwh, &fwh, xy.data(), maxFeatures, kMinEigen,
                                              0.4 * w / std::sqrt(static_cast<double>(maxFeatures)));
    for (int i = 0; i < found; ++i) cur.emplace_back(xy[2 * i], xy[2 * i + 1]);
    if (!cur.empty()) {
      // From the current frame back into the older one. OpenCV's maxLevel is the index of the
      // top level (0: no pyramid), so the three-level pyramid here is maxLevel 2.
      cv::calcOpticalFlowPyrLK(cw, ow, cur, old, status, err, cv::Size(9, 9), 2,
                               cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03),
                               0);
    }
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  uint32_t* keys = nullptr;
  int nk = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nk) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuEngineResult result = ZU_RESULT_OK;
  // Least displacement in work pixels: 1 percent of the width, but at least 2, so widths up to 200
  // use 2 and a width of 320 uses 3.2. One percent over the 500 ms asked of the history equals the
  // 0.02 widths per second of method 0; the real age of the older image is not used.
  const float minMove = std::max(0.01f * static_cast<float>(w), 2.0f);
  cv::Mat zoneWork;
  std::vector<cv::Point2f> accepted;
  for (int k = 0; k < nk; ++k) {
    auto* st = static_cast<zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    const iWrongDirectionDetector* zone = storedZone(module, keys[k]);
    if (st == nullptr || zone == nullptr || st->zone.mask == nullptr) continue;
    try {
      cv::resize(cv::cvarrToMat(st->zone.mask), zoneWork, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    } catch (const cv::Exception&) {
      result = ZU_RESULT_FAIL;
      continue;
    }
    const auto inZone = [&zoneWork, w, h](const cv::Point2f& p) {
      if (!(p.x >= 0.0f) || !(p.y >= 0.0f)) return false;  // NaN too
      const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
      return x < w && y < h && zoneWork.at<uint8_t>(y, x) != 0;
    };
    accepted.clear();
    for (size_t i = 0; i < cur.size() && i < old.size(); ++i) {
      // Points that the tracker lost are skipped before their position is used. The negated
      // comparison drops a NaN error as well.
      if (status[i] == 0 || !(err[i] < kMaxFlowError)) continue;
      // One end of the path in the zone is enough, so motion entering or leaving it counts too.
      if (!inZone(old[i]) && !inZone(cur[i])) continue;
      // The flow ran from the current image to the older one, so this difference points forward in
      // time, like the zone direction.
      const cv::Point2f v = cur[i] - old[i];
      if (!(std::sqrt(v.x * v.x + v.y * v.y) > minMove)) continue;
      if (!zuWrongDirection_DirectionAgrees(v.x, v.y, static_cast<float>(zone->m_i_directionX),
                                            static_cast<float>(zone->m_i_directionY),
                                            static_cast<float>(zone->m_i_acceptanceAngle)))
        continue;
      accepted.push_back(v);
    }
    const int m = static_cast<int>(accepted.size());
    bool rise = false;
    if (m > 0) {
      cv::Point2f u(0.0f, 0.0f);
      for (const cv::Point2f& v : accepted) u += v;
      u *= 1.0f / static_cast<float>(m);
      float spread = 0.0f;
      for (const cv::Point2f& v : accepted) spread += static_cast<float>(cv::norm(v - u));
      spread /= static_cast<float>(m);
      // Compares the mean deviation from the average motion with the length of that average.
      // Vectors averaging (6, 0) with a mean deviation of 1 give r = 3 * 1 / 6 = 0.5; the more
      // uniform the motion, the smaller r.
      const float r = 3.0f * spread / static_cast<float>(cv::norm(u));
      // Sensitivity lowers the share of features needed, from 20 percent at 0 to 1 percent at 100.
      // With 100 features and sensitivity 50 the share is 0.105, so f is 10.
      const int f = static_cast<int>(static_cast<float>(maxFeatures) *
                                     (0.2f - 0.0019f * static_cast<float>(zone->m_i_sensitivity)));
      // Uniform motion reduces the demand to 30 percent at the lowest, scattered motion leaves it
      // whole, and NaN is treated as scattered. Continuing the numbers, f = 10 and r = 0.5 give
      // needed = 5, so six vectors make the alarm rise; the floor of 3 means at least four are
      // required.
      const float factor = (std::isnan(r) || r >= 1.0f) ? 1.0f : (r > 0.3f ? r : 0.3f);
      const int needed = std::max(static_cast<int>(static_cast<float>(f) * factor), 3);
      rise = m > needed;
    }
    // A counter with limits at both ends smooths out single frames. The cap also bounds how long
    // an alarm outlasts the motion: were the cap 10 and the alarm level 6, five quiet steps would
    // end it. A step without accepted vectors counts as quiet.
    st->alarm = rise ? std::min(st->alarm + 1, static_cast<int32_t>(kZuWrongDirectionMaxAlarm))
                     : std::max(st->alarm - 1, 0);
    // The level is tested, not the change, so the request repeats on each step while the counter
    // is high enough. The -1 stands where method 0 passes an object id, as flow vectors belong to
    // no tracked object.
    if (st->alarm >= kZuWrongDirectionAlarmAt)
      zuZoneDetector_RaiseEvent(module->allData, ZU_EVENT_WRONG_DIRECTION, -1,
                                static_cast<int>(keys[k]), -1, 1);
  }
  freeKeys(keys);
  return result;
}

// --- properties -----------------------------------------------------------------------------------

namespace {

// Maps property numbers to fields of the shared input data. The values live there and not in the
// module, so a change takes effect at the next Process call.
const zuCellField kProperties[] = {
    {530, kZuCellInt, offsetof(zuInputData, wrongDirectionEnabled)},
    {534, kZuCellInt, offsetof(zuInputData, wrongDirectionMethod)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuWrongDirection* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuWrongDirection_SetProperty(zuWrongDirection* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is checked before the settings are looked at, so an unknown one gives
  // ZU_RESULT_NOT_SUPPORTED even while the module has no allData.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuWrongDirection_GetProperty(zuWrongDirection* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuWrongDirection_CollectionProperty_GetElement(zuWrongDirection* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuWrongDirection_CollectionProperty_SetElement(zuWrongDirection* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Unlike the read-only calls, this one also receives the zone states and the module, which the
  // build callback needs to make a state from a stored record.
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key, element);
}

zuEngineResult zuWrongDirection_CollectionProperty_GetKeys(zuWrongDirection* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuWrongDirection_CollectionProperty_DeleteKey(zuWrongDirection* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The states are passed along with the key because stored records and built states are kept
  // separately, and the detector loops match them by key.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuWrongDirection_CollectionProperty_ClearKeys(zuWrongDirection* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuWrongDirection_CollectionProperty_GetSize(zuWrongDirection* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
