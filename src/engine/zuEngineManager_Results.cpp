// Output preparation and the result exports.
#include "zuEngineManager_Results.h"

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEventManager.h"
#include "zuengine/zuEngineManager.h"

namespace {

// The exports and the preparation pass dereference these four pointers without further tests, so
// each entry point asks here first. The individual lists, the input planes and the modules are not
// covered and need their own null checks.
bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->commonData != nullptr && e->allData->outputData != nullptr;
}

// The list stores raw bytes, so T has to be the exact element type the list was filled with: the
// stride is sizeof(T). Nothing checks the index, and callers stay below count.
template <typename T>
T* at(const zuDynArray* list, int i) {
  return reinterpret_cast<T*>(list->data + static_cast<size_t>(i) * sizeof(T));
}

// The negated test also sends NaN to 0. With limit 640, 12.9 gives 12 and 639.5 gives 639; a limit
// of 0 gives 0. The range tests come before the cast because converting an out-of-range float to
// int is undefined.
int clampTo(float v, int limit) {
  // Truncation toward zero, then [0, limit - 1].
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(limit - 1)) return limit > 0 ? limit - 1 : 0;
  return static_cast<int>(v);
}

// Saturates instead of casting blindly. The upper constant rounds to 2^31 as a float, so every
// float that passes both tests fits an int.
int truncScaled(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(v);
}

// Maps the atan2 range onto a full turn: -90 becomes 270. The second correction is for a tiny
// negative angle, which rounds to exactly 360 when 360 is added and must become 0.
float degrees(double y, double x) {
  double d = std::atan2(y, x) * 180.0 / M_PI;
  if (d < 0.0) d += 360.0;
  if (d >= 360.0) d -= 360.0;
  return static_cast<float>(d);
}

// Truncates rather than rounds, so 254.9 gives 254. NaN fails the first test and gives 0.
uint8_t colourByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// Object box of a rectangle, scaled and clamped to the input frame.
zuBBox objectBox(const ZuRect& r, float s, int W, int H) {
  zuBBox b;
  // The edge sums are formed in 64 bits so that x + width cannot overflow an int. The far edge is
  // x + width itself, then clamped: x 300, width 20, scale 2 and W 640 give 640, stored as 639,
  // with 600 as the left column. The int16 casts keep the value only for frames of at most 32768
  // columns or rows.
  b.m_i_rCol = static_cast<int16_t>(clampTo(static_cast<float>(int64_t{r.x} + r.width) * s, W));
  b.m_i_lCol = static_cast<int16_t>(clampTo(static_cast<float>(r.x) * s, W));
  b.m_i_bRow = static_cast<int16_t>(clampTo(static_cast<float>(int64_t{r.y} + r.height) * s, H));
  b.m_i_tRow = static_cast<int16_t>(clampTo(static_cast<float>(r.y) * s, H));
  return b;
}

ZuPoint scaledPoint(float x, float y, float s, int W, int H) {
  return ZuPoint{clampTo(x * s, W), clampTo(y * s, H)};
}

// Off in just one case: tracking is enabled and the entered/exited setting is 0. With tracking
// disabled the result is true whatever the other setting holds.
bool trackReportingOn(const zuInputData* s) {
  return !(s->trackingEnabled != 0 && s->trkEnteredExitedEnabled == 0);
}

bool isTrackEvent(int type) {
  return type == ZU_EVENT_TRACK_ENTERED || type == ZU_EVENT_TRACK_EXITED ||
         type == ZU_EVENT_TRACKER;
}

// Turns an object from processing coordinates into an export record in input-frame coordinates.
// Lengths and speeds are multiplied by the scale once, areas twice. The id is left at 0 here;
// PrepareOutputData sets it before appending the record.
void fillRecord(zuEngine* e, zuObject* o, const ZuRect& box, int state, zuObjectOutput* r) {
  const zuAllData* all = e->allData;
  const zuInputData* in = all->inputData;
  const float s = all->commonData->scaleFactor;
  // The first input plane gives the clamping limits when there is one, otherwise the configured
  // size does.
  const ZuImage* plane = in->inputPlanes[0];
  const int W = plane != nullptr ? plane->width : in->width;
  const int H = plane != nullptr ? plane->height : in->height;
  // Clears the padding and the path entries past the count too, since GetObjects later copies
  // whole records out byte by byte.
  std::memset(r, 0, sizeof(*r));
  r->m_e_state = state;
  r->m_f_confidence = o->confidence;
  r->m_u_bBox = objectBox(box, s, W, H);
  r->m_e_color = o->colorInfo.colorCode;
  for (int k = 0; k < 3; ++k) {
    r->m_u_primaryRGB[k] = colourByte(o->colorInfo.primary.val[k]);
    r->m_u_secondaryRGB[k] = colourByte(o->colorInfo.secondary.val[k]);
  }
  std::memcpy(r->m_pu_colorSig, o->colorSig, sizeof(r->m_pu_colorSig));
  static_assert(sizeof(r->m_pu_enhancedColorSig) == sizeof(o->enhancedColorSig), "signature size");
  std::memcpy(r->m_pu_enhancedColorSig, o->enhancedColorSig, sizeof(r->m_pu_enhancedColorSig));
  r->m_f_recentSpeed = o->recentSpeed * s;
  // The average over the object's frames; the heading as atan2(x, y) of the displacement per ms.
  r->m_f_averageSpeed =
      o->ageFrames > 0 ? s * o->speedSum / static_cast<float>(o->ageFrames) : 0.0f;
  r->m_f_recentDirection = degrees(o->direction[0], o->direction[1]);

  // Displacement runs from the centre of the entry box to the centre of the box being reported,
  // still unscaled; the scale is applied only when the distance is stored.
  const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
  const double ex = o->entryBlob.box.x + o->entryBlob.box.width / 2.0;
  const double ey = o->entryBlob.box.y + o->entryBlob.box.height / 2.0;
  const double dx = cx - ex, dy = cy - ey;
  // A move that stays within half the current box on both axes is too short for a heading and gets
  // -1. For a 40 by 80 box, a move of (10, 30) gives -1, while (30, 0) gives 0 degrees. Rows grow
  // downwards, so 90 degrees points down the image.
  if (std::fabs(dx) < box.width / 2.0 && std::fabs(dy) < box.height / 2.0)
    r->m_f_averageDirection = -1.0f;
  else
    r->m_f_averageDirection = degrees(dy, dx);
  // The distance is set even when the heading is -1: a move of (10, 30) at scale 2 is 63.2, stored
  // as 63.
  r->m_i_distance = truncScaled(static_cast<float>(std::sqrt(dx * dx + dy * dy) * s));

  // The stored count is forced into the array's range before it drives the loop, as both path
  // arrays are written up to n.
  const int n = std::min(std::max(o->pathCount, 0), static_cast<int>(kZuObjectPathLength));
  for (int i = 0; i < n; ++i) {
    r->m_pu_lastPathPoints[i] = scaledPoint(static_cast<float>(o->path[i].x),
                                            static_cast<float>(o->path[i].y), s, W, H);
    r->m_pu_lastPathRects[i] = objectBox(ZuRect{o->path[i].boxX, o->path[i].boxY, o->path[i].boxWidth,
                                                  o->path[i].boxHeight},
                                           s, W, H);
  }
  r->m_i_lastPathPointsNum = n;
  r->m_u_entryPoint = scaledPoint(static_cast<float>(ex), static_cast<float>(ey), s, W, H);
  ZuPoint centroid{0, 0};
  zuObject_GetMassCentroid(o, e->allData, &centroid);
  r->m_u_massCentroid =
      scaledPoint(static_cast<float>(centroid.x), static_cast<float>(centroid.y), s, W, H);
  // An object without a pixel count falls back to its blob box area, in 64 bits to avoid overflow.
  // At scale 2, 500 pixels become 2000.
  const int64_t area = o->pixelCount != 0 ? int64_t{o->pixelCount}
                                            : int64_t{o->blob.box.width} * o->blob.box.height;
  r->m_i_objectArea = truncScaled(static_cast<float>(area) * s * s);
  r->m_dt_entryTime = o->entryDateTime;
  r->m_f_lifeTime = static_cast<float>(std::difftime(in->frameTime, o->entryTimeT));
  r->m_e_objCategory = o->category;
  r->m_e_pose = o->pose;
  r->m_e_class = o->objClass;
  for (int k = 0; k < 4; ++k) r->m_pf_classConfidences[k] = o->classConfidences[k];
  r->m_e_vehicleSpeedState = o->vehicleSpeedState;
}

// The output id of an object, a new one from the counter of property 470 when it has none.
int32_t outputIdFor(zuInputData* s, zuDynArray* idMap, int32_t internalId, bool* ok) {
  int32_t out = 0;
  if (zuEngineManager_GetOutputId(idMap, internalId, &out) == ZU_RESULT_OK) return out;
  out = s->prop470;
  // The increment goes through unsigned so that the counter wraps instead of overflowing a signed
  // int. The object gets the value from before the increment.
  s->prop470 = static_cast<int32_t>(static_cast<uint32_t>(s->prop470) + 1u);
  const zuIdMapEntry entry{internalId, out};
  // A failed append only clears the caller's flag; ok is never set to true here, so one failure
  // survives the whole pass. The id is still returned, but without a map entry the next lookup of
  // this object will not find it.
  if (zuDynArray_Append(idMap, &entry) != 1) *ok = false;
  return out;
}

// Compares output ids, so the caller must translate an internal id first.
bool objectReported(const zuDynArray* objects, int32_t outputId) {
  for (int i = 0; i < objects->count; ++i)
    if (at<zuObjectOutput>(objects, i)->m_i_ID == outputId) return true;
  return false;
}

// Expects an internal id. That works because GetEvents rewrites ids only in its own copies and
// leaves the stored events alone.
bool hasExitEvent(const zuDynArray* events, int32_t objectId) {
  for (int i = 0; i < events->count; ++i) {
    const zuEventOutput* ev = at<zuEventOutput>(events, i);
    if (ev->m_e_type == ZU_EVENT_TRACK_EXITED && ev->m_i_reserve1 == objectId) return true;
  }
  return false;
}

// Resolves an output id in two steps with distinct failures: ZU_RESULT_FAIL when the id map has no
// such output id, ZU_RESULT_BAD_ARG when it has one but the object list does not hold that object.
// A null return always comes with one of these codes.
zuObject* findCurrent(const zuEngine* e, int outputId, int* result) {
  const zuOutputData* out = e->allData->outputData;
  int internalId = 0;
  if (zuEngineManager_GetInternalId(out->idMap, outputId, &internalId) != ZU_RESULT_OK) {
    *result = ZU_RESULT_FAIL;
    return nullptr;
  }
  zuObject* o = nullptr;
  const zuObjectList* list = e->allData->commonData->objectList;
  if (list == nullptr || zuObjectList_FindById(list, internalId, &o) != ZU_RESULT_OK) {
    *result = ZU_RESULT_BAD_ARG;
    return nullptr;
  }
  *result = ZU_RESULT_OK;
  return o;
}

// Calls the trace hooks on entry and, with the result, on every way out of an export.
class TraceScope {
 public:
  // Only the name pointer is kept, so the text must outlive the scope; the exports pass string
  // literals.
  TraceScope(const char* name, const zuEngine* handle) : name_(name), handle_(handle) {
    zuDbgTrace_EnterInstance(name_, 1, handle_);
  }
  ~TraceScope() { zuDbgTrace_LeaveInstance(name_, 1, result_, handle_); }
  // Records the result for the destructor and hands it back, which lets an export log and return
  // in one expression. The scope has to be constructed before the work starts, so that the entry
  // call comes first.
  int operator()(int result) {
    result_ = result;
    return result;
  }

 private:
  const char* name_;
  const zuEngine* handle_;
  // Reported on leaving if no result was passed through the call operator.
  int result_ = ZU_RESULT_FAIL;
};

}  // namespace

// Linear search by output id; the first match wins. The target is left untouched when nothing
// matches.
zuEngineResult zuEngineManager_GetInternalId(const zuDynArray* idMap, int outputId,
                                             int* internalId) {
  if (idMap == nullptr || internalId == nullptr) return ZU_RESULT_NULL;
  for (int i = 0; i < idMap->count; ++i) {
    const zuIdMapEntry* m = at<zuIdMapEntry>(idMap, i);
    if (m->outputId == outputId) {
      *internalId = m->internalId;
      return ZU_RESULT_OK;
    }
  }
  return ZU_RESULT_FAIL;
}

// The reverse lookup, by internal id. ZU_RESULT_FAIL is an ordinary answer here, meaning that the
// object has no output id, and callers use it as a filter.
zuEngineResult zuEngineManager_GetOutputId(const zuDynArray* idMap, int internalId, int* outputId) {
  if (idMap == nullptr || outputId == nullptr) return ZU_RESULT_NULL;
  for (int i = 0; i < idMap->count; ++i) {
    const zuIdMapEntry* m = at<zuIdMapEntry>(idMap, i);
    if (m->internalId == internalId) {
      *outputId = m->outputId;
      return ZU_RESULT_OK;
    }
  }
  return ZU_RESULT_FAIL;
}

// Tightens the smoothed box around the largest connected foreground region inside it. The box
// changes only on ZU_RESULT_OK, so callers may go on using it after a failure.
zuEngineResult zuEngineManager_RefineObjectBox(zuEngine* e, zuObject* o) {
  if (!isSetUp(e) || o == nullptr) return ZU_RESULT_NULL;
  zuCommonData* c = e->allData->commonData;
  ZuImage* mask = c->fgMask2;
  ZuImage* work = c->work8U1;
  if (mask == nullptr || work == nullptr || mask->imageData == nullptr ||
      work->imageData == nullptr || mask->width != work->width || mask->height != work->height ||
      mask->nChannels != 1 || work->nChannels != 1)
    return ZU_RESULT_NULL;
  const cv::Rect frame(0, 0, mask->width, mask->height);
  // Intersecting with the frame keeps the sub-image views valid for a box that reaches over the
  // border; a box wholly outside ends up empty and fails.
  const cv::Rect b =
      cv::Rect(o->smoothedBox.x, o->smoothedBox.y, o->smoothedBox.width, o->smoothedBox.height) &
      frame;
  if (b.width < 1 || b.height < 1) return ZU_RESULT_FAIL;
  cv::Mat src = cv::cvarrToMat(mask)(b);
  cv::Mat region = cv::cvarrToMat(work)(b);
  // The closing below runs on this copy, which leaves the foreground mask unchanged for later
  // users. The work image is overwritten inside the box.
  src.copyTo(region);
  zuCommonStorage* storage = static_cast<zuCommonStorage*>(e->modules[ZU_SLOT_COMMON_STORAGE]);
  // Clearing invalidates whatever was allocated from this storage, so nothing taken from it may be
  // held across a call to this method.
  if (storage != nullptr && storage->memStorage != nullptr) cvClearMemStorage(storage->memStorage);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // Dilating and then eroding with the same 3x3 kernel closes narrow gaps, so that a slightly
  // broken silhouette counts as one contour.
  cv::dilate(region, region, kernel);
  cv::erode(region, region, kernel);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(region.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  int best = -1;
  int bestArea = 0;
  cv::Rect bestRect;
  for (size_t i = 0; i < contours.size(); ++i) {
    const cv::Rect r = cv::boundingRect(contours[i]);
    // Contours compete by bounding rectangle area, not by their own area, so a long thin shape can
    // beat a compact one. On a tie the earlier contour stays.
    if (r.area() > bestArea) {
      bestArea = r.area();
      best = static_cast<int>(i);
      bestRect = r;
    }
  }
  if (best < 0) return ZU_RESULT_FAIL;
  const int area = static_cast<int>(std::fabs(cv::contourArea(contours[best])));
  // The chosen contour must cover more than 80 percent of the object's pixels, otherwise the box
  // would shrink onto a fragment. contourArea measures along pixel centres: a filled 10 by 10
  // block gives 81, which just passes against 0.8 * 100 = 80.
  if (static_cast<double>(area) <= 0.8 * o->pixelCount) return ZU_RESULT_FAIL;
  // Contour coordinates are relative to the clipped region, so its origin is added back.
  o->smoothedBox = ZuRect{bestRect.x + b.x, bestRect.y + b.y, bestRect.width, bestRect.height};
  return ZU_RESULT_OK;
}

// Rebuilds the exported object and separation lists from the current object list in three passes:
// append records and assign output ids, drop map entries of objects that are gone, then resolve
// links. The order matters, since links are looked up in the finished, pruned map.
zuEngineResult zuEngineManager_PrepareOutputData(zuEngine* e) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  zuOutputData* out = e->allData->outputData;
  // With the property at 0 nothing is rebuilt or cleared, so the lists keep their earlier content.
  if (s->prop471 == 0) return ZU_RESULT_OK;
  if (out->objects == nullptr || out->separatedInfo == nullptr || out->idMap == nullptr)
    return ZU_RESULT_FAIL;
  zuDynArray_SetCount(out->objects, 0);
  zuDynArray_SetCount(out->separatedInfo, 0);
  const zuObjectList* list = e->allData->commonData->objectList;
  int count = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  zuEventManager* events = static_cast<zuEventManager*>(e->modules[ZU_SLOT_EVENT_MANAGER]);
  bool ok = true;

  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    if ((o->flags & kZuObjectNestedMember) != 0) continue;
    const bool now = (o->flags & kZuObjectConfirmed) != 0;
    const bool before = (o->prevFlags & kZuObjectConfirmed) != 0;
    // An object that has just lost its confirmation is left out. The state is then 2 for newly
    // confirmed, 0 for still confirmed and -1 for not confirmed in either frame.
    if (before && !now) continue;
    const int state = now ? (before ? 0 : 2) : -1;
    int hasEvent = 0;
    // The event lookup is made only when its answer can decide the outcome. A nonzero property
    // 10016 reports the object in any case; without it a held object is dropped, and an
    // unconfirmed one needs an event.
    if (o->holdWord == 0 && !(now) && s->prop10016 == 0)
      zuEventManager_HasObjectEvent(events, o->id, &hasEvent);
    const bool reported =
        (now && o->holdWord == 0) || s->prop10016 != 0 || (o->holdWord == 0 && hasEvent != 0);
    if (!reported) continue;

    ZuRect box = o->blob.box;
    if (s->prop155 != 0) {
      const ZuRect& sb = o->smoothedBox;
      const int dcx = (sb.x + sb.width / 2) - (box.x + box.width / 2);
      const int dcy = (sb.y + sb.height / 2) - (box.y + box.height / 2);
      // The smoothed box replaces the blob box only if their centres lie close together. For a
      // smoothed width of 40 the columns may differ by at most 9. A box narrower or lower than 4
      // pixels never qualifies, because the quarter is then 0.
      if (std::abs(dcx) < sb.width / 4 && std::abs(dcy) < sb.height / 4) {
        zuEngineManager_RefineObjectBox(e, o);
        box = o->smoothedBox;
      }
    }
    zuObjectOutput record;
    fillRecord(e, o, box, state, &record);

    // Starts zeroed, and a linkedId of 0 means no link to the last pass and to readers of the
    // export.
    zuSeparatedRecord sep{};
    // An object split off from, or paired with, another one names it with the time since.
    if (o->splitState != 0 && o->linkedId != -1) {
      sep.linkedId = o->linkedId;
      sep.linkedIdForLookup = o->linkedId;
      sep.linkedOutputId = 0;
      sep.timeDiffMs = o->splitTime - o->creationTime;
    }
    // Ids are handed out only to objects that reach this point, so skipped objects use up no
    // numbers.
    const int32_t outputId = outputIdFor(s, out->idMap, o->id, &ok);
    record.m_i_ID = outputId;
    sep.objectId = o->id;
    sep.objectOutputId = outputId;
    if (zuDynArray_Append(out->objects, &record) != 1) ok = false;
    if (zuDynArray_Append(out->separatedInfo, &sep) != 1) ok = false;
  }

  // An entry survives while some listed object answers for its internal id through
  // zuObject_ContainsId. The index stays put after a removal, which relies on the following entry
  // moving into the freed slot.
  for (int m = 0; m < out->idMap->count;) {
    const int32_t id = at<zuIdMapEntry>(out->idMap, m)->internalId;
    bool alive = false;
    for (int i = 0; i < count && !alive; ++i) {
      zuObject* o = nullptr;
      int found = 0;
      if (zuObjectList_GetAt(list, i, &o) == ZU_RESULT_OK &&
          zuObject_ContainsId(o, id, &found) == ZU_RESULT_OK && found != 0)
        alive = true;
    }
    if (alive)
      ++m;
    else
      zuDynArray_Remove(out->idMap, m);
  }

  // Links wait until now because the linked object may come later in the list and have had no
  // output id when its partner was recorded. A link whose target has no output id is cleared to 0.
  for (int i = 0; i < out->separatedInfo->count; ++i) {
    zuSeparatedRecord* sep = at<zuSeparatedRecord>(out->separatedInfo, i);
    if (sep->linkedId == 0) continue;
    int32_t linkedOut = 0;
    if (zuEngineManager_GetOutputId(out->idMap, sep->linkedIdForLookup, &linkedOut) == ZU_RESULT_OK)
      sep->linkedOutputId = linkedOut;
    else
      sep->linkedId = 0;
  }
  return ok ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Counts or copies the events through one filter, so that both exports agree. A null buffer
// selects counting, and the capacity is then ignored.
zuEngineResult _zuEngineManager_GetEvents(zuEngine* e, zuEventOutput* buf, int capacity,
                                          int* count) {
  if (!isSetUp(e) || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  const zuInputData* s = e->allData->inputData;
  const zuOutputData* out = e->allData->outputData;
  const zuDynArray* events = out->events;
  if (events == nullptr || out->objects == nullptr || out->idMap == nullptr) return ZU_RESULT_FAIL;
  const bool counting = buf == nullptr;
  if (!counting && capacity < 0) return ZU_RESULT_BAD_ARG;
  const bool track = trackReportingOn(s);

  // Without output preparation the events go out with their internal ids, and only track events
  // are filtered. The total is known before copying, so a short buffer is refused with nothing
  // written and a count of 0.
  if (s->prop471 == 0) {
    int n = 0;
    for (int i = 0; i < events->count; ++i)
      if (track || !isTrackEvent(at<zuEventOutput>(events, i)->m_e_type)) ++n;
    if (counting) {
      *count = n;
      return ZU_RESULT_OK;
    }
    if (n > capacity) return ZU_RESULT_BAD_ARG;
    int w = 0;
    for (int i = 0; i < events->count; ++i) {
      const zuEventOutput* ev = at<zuEventOutput>(events, i);
      if (track || !isTrackEvent(ev->m_e_type)) buf[w++] = *ev;
    }
    *count = w;
    return ZU_RESULT_OK;
  }

  int w = 0;
  for (int i = 0; i < events->count; ++i) {
    // Worked on as a copy: writing the output id into the stored event would break the next call,
    // which looks it up as an internal id.
    zuEventOutput ev = *at<zuEventOutput>(events, i);
    // An event with -1 names no object and passes without a filter. Others need an output id;
    // beyond that, track events depend on the track setting alone, while the rest need their
    // object in the prepared list or an exit event for it.
    if (ev.m_i_reserve1 != -1) {
      int32_t outputId = 0;
      if (zuEngineManager_GetOutputId(out->idMap, ev.m_i_reserve1, &outputId) != ZU_RESULT_OK)
        continue;
      if (isTrackEvent(ev.m_e_type)) {
        if (!track) continue;
      } else if (!objectReported(out->objects, outputId) &&
                 !hasExitEvent(events, ev.m_i_reserve1)) {
        continue;
      }
      ev.m_i_reserve1 = outputId;
    }
    if (!counting) {
      // Unlike the branch above, this one finds out about a short buffer while copying. With 5
      // passing events and room for 3, three are written, the count is 3 and the result is
      // ZU_RESULT_BAD_ARG.
      if (w >= capacity) {
        *count = w;
        return ZU_RESULT_BAD_ARG;
      }
      buf[w] = ev;
    }
    ++w;
  }
  *count = w;
  return ZU_RESULT_OK;
}

// Exports the links resolved by PrepareOutputData. A short buffer receives the first records and
// still gets ZU_RESULT_OK, so a count equal to the capacity may mean that more exist.
zuEngineResult zuEngineManager_ArrayProperty_GetSeparatedInfo(zuEngine* e, void* outBuf,
                                                              int capacity, int* count) {
  if (!isSetUp(e) || outBuf == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  const zuDynArray* list = e->allData->outputData->separatedInfo;
  if (list == nullptr) return ZU_RESULT_FAIL;
  const int n = std::min(capacity, list->count);
  zuSeparatedInfo* dst = static_cast<zuSeparatedInfo*>(outBuf);
  for (int i = 0; i < n; ++i) {
    const zuSeparatedRecord* r = at<zuSeparatedRecord>(list, i);
    // The first field is the internal id of the linked object, or 0 for none; the second and third
    // are output ids.
    dst[i] = zuSeparatedInfo{r->linkedId, r->objectOutputId, r->linkedOutputId, r->timeDiffMs};
  }
  *count = n;
  return ZU_RESULT_OK;
}

extern "C" {

// A missing blob list counts as empty here, whereas GetBlobs answers it with ZU_RESULT_FAIL.
static int GetBlobsCountImpl(zuEngine* handle, int* count) {
  if (!isSetUp(handle) || count == nullptr) return ZU_RESULT_NULL;
  const zuDynArray* blobs = handle->allData->commonData->blobList;
  *count = blobs != nullptr ? blobs->count : 0;
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetBlobsCount(zuEngine* handle, int* count) {
  TraceScope trace("zuEngineManager_GetBlobsCount", handle);
  return trace(GetBlobsCountImpl(handle, count));
}

// All or nothing: a buffer too small for the whole list is refused with a count of 0. Coordinates
// are scaled but not clamped to the frame, unlike those of objects.
static int GetBlobsImpl(zuEngine* handle, void* buf, int capacity, int* count) {
  if (!isSetUp(handle) || buf == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  const zuDynArray* blobs = handle->allData->commonData->blobList;
  if (blobs == nullptr) return ZU_RESULT_FAIL;
  if (capacity < 0 || blobs->count > capacity) return ZU_RESULT_BAD_ARG;
  const float s = handle->allData->commonData->scaleFactor;
  zuBlobOutput* out = static_cast<zuBlobOutput*>(buf);
  for (int i = 0; i < blobs->count; ++i) {
    const ZuRect& r = at<zuBlob>(blobs, i)->box;
    zuBlobOutput record;
    std::memset(&record, 0, sizeof(record));
    record.m_u_bBox.m_i_rCol =
        static_cast<int16_t>(truncScaled(static_cast<float>(int64_t{r.x} + r.width) * s));
    record.m_u_bBox.m_i_lCol = static_cast<int16_t>(truncScaled(static_cast<float>(r.x) * s));
    record.m_u_bBox.m_i_bRow = static_cast<int16_t>(truncScaled(static_cast<float>(r.y) * s));
    record.m_u_bBox.m_i_tRow =
        static_cast<int16_t>(truncScaled(static_cast<float>(int64_t{r.y} + r.height) * s));
    std::memcpy(&out[i], &record, sizeof(record));
  }
  *count = blobs->count;
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetBlobs(zuEngine* handle, void* buf, int capacity, int* count) {
  TraceScope trace("zuEngineManager_GetBlobs", handle);
  return trace(GetBlobsImpl(handle, buf, capacity, count));
}

static int GetObjectsCountImpl(zuEngine* handle, int* count) {
  if (!isSetUp(handle) || count == nullptr) return ZU_RESULT_NULL;
  const zuDynArray* objects = handle->allData->outputData->objects;
  *count = objects != nullptr ? objects->count : 0;
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetObjectsCount(zuEngine* handle, int* count) {
  TraceScope trace("zuEngineManager_GetObjectsCount", handle);
  return trace(GetObjectsCountImpl(handle, count));
}

// Hands out the records as PrepareOutputData left them, already scaled and with output ids. A
// short buffer gets the first ones and ZU_RESULT_OK.
static int GetObjectsImpl(zuEngine* handle, void* buf, int capacity, int* count) {
  if (!isSetUp(handle) || buf == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  const zuDynArray* objects = handle->allData->outputData->objects;
  if (objects == nullptr) return ZU_RESULT_FAIL;
  const int n = std::min(capacity, objects->count);
  // The guard skips the copy for an empty list, whose data pointer may not be usable.
  if (n > 0) std::memcpy(buf, objects->data, static_cast<size_t>(n) * sizeof(zuObjectOutput));
  *count = n;
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetObjects(zuEngine* handle, void* buf, int capacity, int* count) {
  TraceScope trace("zuEngineManager_GetObjects", handle);
  return trace(GetObjectsImpl(handle, buf, capacity, count));
}

static int GetEventsCountImpl(zuEngine* handle, int* count) {
  if (!isSetUp(handle) || count == nullptr) return ZU_RESULT_NULL;
  return _zuEngineManager_GetEvents(handle, nullptr, 0, count);
}

ZU_API int zuEngineManager_GetEventsCount(zuEngine* handle, int* count) {
  TraceScope trace("zuEngineManager_GetEventsCount", handle);
  return trace(GetEventsCountImpl(handle, count));
}

// The null buffer has to be refused here, because the shared function would take it as a request
// to count and return success.
static int GetEventsImpl(zuEngine* handle, void* buf, int capacity, int* count) {
  if (!isSetUp(handle) || buf == nullptr || count == nullptr) return ZU_RESULT_NULL;
  return _zuEngineManager_GetEvents(handle, static_cast<zuEventOutput*>(buf), capacity, count);
}

ZU_API int zuEngineManager_GetEvents(zuEngine* handle, void* buf, int capacity, int* count) {
  TraceScope trace("zuEngineManager_GetEvents", handle);
  return trace(GetEventsImpl(handle, buf, capacity, count));
}

// An unknown object, or one that is not a group, yields 0 with ZU_RESULT_OK; the lookup's own code
// is dropped. GetNestedObjectsIds returns that code instead.
static int GetNestedObjectsCountImpl(zuEngine* handle, int outputId, int* count) {
  if (!isSetUp(handle) || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  int found = 0;
  const zuObject* o = findCurrent(handle, outputId, &found);
  if (o == nullptr || o->isGroup == 0 || o->members == nullptr) return ZU_RESULT_OK;
  int n = 0;
  if (zuObjectList_GetCount(o->members, &n) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  const zuDynArray* idMap = handle->allData->outputData->idMap;
  for (int i = 0; i < n; ++i) {
    zuObject* nested = nullptr;
    int32_t out = 0;
    if (zuObjectList_GetAt(o->members, i, &nested) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    // Members without an output id are left out. PrepareOutputData assigns none to objects flagged
    // as nested, so such a member has one only from a time when it was reported by itself.
    if (zuEngineManager_GetOutputId(idMap, nested->id, &out) == ZU_RESULT_OK) ++*count;
  }
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetNestedObjectsCount(zuEngine* handle, int outputId, int* count) {
  TraceScope trace("zuEngineManager_GetNestedObjectsCount", handle);
  return trace(GetNestedObjectsCountImpl(handle, outputId, count));
}

static int GetNestedObjectsIdsImpl(zuEngine* handle, int outputId, int* ids, int capacity,
                                   int* count) {
  if (!isSetUp(handle) || ids == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  int result = 0;
  const zuObject* o = findCurrent(handle, outputId, &result);
  if (o == nullptr) return result;
  // Tested after the lookup, so even a capacity of 0 reports an unknown id as an error.
  if (capacity < 1 || o->isGroup == 0 || o->members == nullptr) return ZU_RESULT_OK;
  int n = 0;
  if (zuObjectList_GetCount(o->members, &n) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  const zuDynArray* idMap = handle->allData->outputData->idMap;
  // Stops without an error once the buffer is full. Only members with an output id take up a
  // place, so the loop may visit more members than it writes.
  for (int i = 0; i < n && *count < capacity; ++i) {
    zuObject* nested = nullptr;
    int32_t out = 0;
    if (zuObjectList_GetAt(o->members, i, &nested) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    if (zuEngineManager_GetOutputId(idMap, nested->id, &out) == ZU_RESULT_OK) ids[(*count)++] = out;
  }
  return ZU_RESULT_OK;
}

ZU_API int zuEngineManager_GetNestedObjectsIds(zuEngine* handle, int outputId, int* ids,
                                               int capacity, int* count) {
  TraceScope trace("zuEngineManager_GetNestedObjectsIds", handle);
  return trace(GetNestedObjectsIdsImpl(handle, outputId, ids, capacity, count));
}

}  // extern "C"
