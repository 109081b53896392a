// The box-shape fall method of zuFallDetector: a person is judged by the height-to-width ratio of
// its box alone. Counters of upright and flat frames turn the pose between upright (1) and fall
// (2); a fall lasting the minimum duration of engine time without an upright box becomes fallen
// (3), whatever the frame rate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "CommonClasses/zuIdList.h"
#include "FallDetection/zuFallDetector.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The tests use > on the counters, so the tenth counted frame is the one that changes the pose.
constexpr int kRunFrames = 9;  // a run of more than this many frames changes the pose

// Ratio is 100 times height over width, both ends included: a 40 x 100 box gives 250 and passes, a
// square one gives 100 and fails.
bool isUpright(int ratio) { return ratio >= 150 && ratio <= 300; }

bool isCandidate(const zuObject* o) {
  return (o->flags & kZuObjectConfirmed) != 0 && o->suspect != 1;
}

// The minimum duration in engine ms: whole seconds of the setting, 0 for a negative or NaN one.
int32_t minDurationMs(const zuInputData* s) {
  const double secs = std::trunc(static_cast<double>(s->fallDetectorMinDurTime));
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  if (!(secs > 0.0)) return 0;
  // The limit is applied while the value is still a double, because converting one outside the
  // int32_t range is undefined. A setting of 5.9 gives 5000.
  return static_cast<int32_t>(std::min(secs * 1000.0, static_cast<double>(INT32_MAX)));
}

// Old entries are not copied when the array grows, since the pre-pass refills one per object each
// frame. Pointer and capacity are cleared before allocating, so a failure leaves a consistent
// empty array.
zuEngineResult ensureShapes(zuFallDetector* d, int count) {
  if (count <= d->shapeCapacity) return ZU_RESULT_OK;
  void* old = d->shapes;
  zuMemFree(&old);
  d->shapes = nullptr;
  d->shapeCapacity = 0;
  const int capacity = std::max(count, 16);
  d->shapes = static_cast<zuFallShapeEntry*>(zuMemAlloc(sizeof(zuFallShapeEntry) * capacity));
  if (d->shapes == nullptr) return ZU_RESULT_NO_MEMORY;
  d->shapeCapacity = capacity;
  return ZU_RESULT_OK;
}

}  // namespace

int zuFallDetector_AspectRatio(const ZuRect& box) {
  // The 64-bit product cannot overflow, and a width of 0 or less divides by 1.
  const int64_t r = 100 * static_cast<int64_t>(box.height) / std::max<int64_t>(1, box.width);
  return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, r)));
}

zuEngineResult zuFallDetector_MergeSplitPersons(zuFallDetector* d) {
  if (d == nullptr || d->data == nullptr || d->data->commonData->objectList == nullptr)
    return ZU_RESULT_NULL;
  zuObjectList* list = d->data->commonData->objectList;
  int count = 0;
  zuObjectList_GetCount(list, &count);
  const zuEngineResult r = ensureShapes(d, count);
  if (r != ZU_RESULT_OK) return r;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(list, i, &o);
    d->shapes[i].box = o->blob.box;
    d->shapes[i].joined = 0;
  }
  for (int i = 0; i < count; ++i) {
    zuObject* a = nullptr;
    zuObjectList_GetAt(list, i, &a);
    // An object joined into an earlier one takes part in no further pair.
    if (!isCandidate(a) || d->shapes[i].joined) continue;
    // Starts at 0 rather than i + 1: an earlier object may have grown by a join since this pair
    // was last tried, so the pair can fit now.
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      zuObject* b = nullptr;
      zuObjectList_GetAt(list, j, &b);
      if (!isCandidate(b) || d->shapes[j].joined) continue;
      const ZuRect& bi = d->shapes[i].box;
      const ZuRect& bj = d->shapes[j].box;
      ZuRect u{};
      zuRect_UnionOpt(&u, &bi, &bj);
      // Two stacked 40 x 50 boxes unite to 40 x 100: 40 is within 60, 100 is within 120, and the
      // ratio 250 is upright while each part has only 125, so they join.
      const bool fits = u.width <= 1.5f * static_cast<float>(std::max(bi.width, bj.width)) &&
                        u.height <= 1.2f * (static_cast<float>(bi.height) + bj.height);
      if (!fits || (a->pose != 0 && b->pose != 0)) continue;
      if (!isUpright(zuFallDetector_AspectRatio(u))) continue;
      // Two boxes that are each upright already pass for two people and stay apart.
      if (isUpright(zuFallDetector_AspectRatio(bi)) && isUpright(zuFallDetector_AspectRatio(bj)))
        continue;
      // Later candidates are measured against this grown box, so one entry can absorb several
      // parts.
      d->shapes[i].box = u;
      d->shapes[j].joined = 1;
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_ProcessBoxShape(zuFallDetector* d) {
  if (d == nullptr || d->data == nullptr || d->objectStates == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = d->data->inputData;
  zuCommonData* c = d->data->commonData;
  if (s->prop1101 != 0) return ZU_RESULT_OK;
  if (!d->usable || c->objectList == nullptr) return ZU_RESULT_NULL;
  const int32_t fallenMs = minDurationMs(s);
  // Engine time between frames, added up below so that the fall duration does not depend on the
  // frame rate.
  const uint32_t stepMs = zuEngineClock_Diff(c->clock.prevNowMs, c->clock.nowMs);
  zuIdList_Sweep(d->objectStates);
  zuEngineResult r = zuFallDetector_MergeSplitPersons(d);
  if (r != ZU_RESULT_OK) return r;
  int count = 0;
  zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(c->objectList, i, &o);
    // A joined object keeps its pose and counters untouched this frame; its area is judged through
    // the entry that absorbed it.
    if (!isCandidate(o) || !(o->confidence >= kZuFallMinConfidence) || d->shapes[i].joined)
      continue;
    void* record = nullptr;
    r = zuIdList_FindOrAdd(d->objectStates, o->id, &kZuFallNewRecord, &record);
    if (r != ZU_RESULT_OK) return r;
    zuFallObjectState* st = static_cast<zuFallObjectState*>(record);
    const ZuRect& box = d->shapes[i].box;
    // Keeps the pose from before this frame's decision, so it must be stored ahead of the switch.
    o->poseAux = o->pose;
    st->maxWidth = std::max(st->maxWidth, box.width);
    const int ratio = zuFallDetector_AspectRatio(box);
    switch (o->pose) {
      case 1:
      case 4:
        // Ratios 101 to 149 keep an upright pose but cannot win one back below, which stops the
        // pose flickering near a single threshold.
        if (ratio > 100) {
          st->lowFrames = 0;
          st->fallFrames = 0;
        } else {
          // Counts a flat box only when narrower than two thirds of the widest seen: with a
          // maximum of 90, width 59 counts and 60 does not. Wider flat frames neither count nor
          // clear the counter.
          if (3 * static_cast<int64_t>(box.width) < 2 * static_cast<int64_t>(st->maxWidth))
            st->lowFrames = std::min(st->lowFrames, INT32_MAX - 1) + 1;
          if (st->lowFrames > kRunFrames) o->pose = 2;
        }
        break;
      case 0:
      case 2:
      case 3:
        if (isUpright(ratio)) {
          st->uprightFrames = std::min(st->uprightFrames, INT32_MAX - 1) + 1;
          // Until this run is complete, upright frames only pause the fall time; completing it
          // clears that time.
          if (st->uprightFrames > kRunFrames) {
            o->pose = 1;
            st->fallFrames = 0;
          }
        } else {
          // Time builds up only in pose 2, from the frame after the pose was set. With a 5000 ms
          // minimum and 40 ms steps, the 125th such frame gives pose 3.
          if (o->pose == 2) {
            st->fallFrames = static_cast<int32_t>(
                std::min<int64_t>(static_cast<int64_t>(st->fallFrames) + stepMs, INT32_MAX));
          }
          // One frame outside the upright range restarts the upright run, so recovery needs
          // consecutive judged frames.
          st->uprightFrames = 0;
          if (fallenMs <= st->fallFrames) o->pose = 3;
        }
        break;
      default:
        break;
    }
  }
  return ZU_RESULT_OK;
}
