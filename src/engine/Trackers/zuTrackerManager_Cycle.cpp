/*
 * Runs the frame-by-frame life of tracked objects, from the blob that starts one to its
 * confirmation, fading, merging and removal. BeginFrame has to come first in a frame: it sizes and
 * fills the blob states that CreateObjectsFromBlobs reads, predicts the objects and turns the
 * current label image into the previous one. UpdateObjects then confirms, rejects or ends each
 * object from its measurements and finishes with LinkObjects, while MergeFragments joins pieces
 * whose union fits the scene model better. The steps share the object list in the common data,
 * where an ended object is mostly just flagged and stays until the next BeginFrame removes it.
 */
#include "Trackers/zuTrackerManager_Cycle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ObjectDetection/zuKalmanTrack.h"
#include "ObjectDetection/zuObjectGroup.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuSceneModel.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "Trackers/zuTrackerManagerUtil.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

using zu_tracker::bound;
using zu_tracker::isImage;
using zu_tracker::objectAt;
using zu_tracker::objectCount;

// Scene-model features the tracker asks for.
constexpr int kZuSceneFeatureTracking = 4;

uint32_t nowOf(zuAllData* data) {
  // The clock's result code is ignored, so a read that writes nothing yields 0.
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

uint32_t since(uint32_t then, uint32_t now) { return zuEngineClock_Diff(then, now); }

// A float setting in ms as an unsigned count (not finite or negative: 0).
uint32_t msOf(float v) {
  // Written as a negated test so that NaN also ends here: a comparison with NaN is false.
  if (!(v > 0.0f)) return 0;
  // As a float this constant is 2^32, the first value that no longer fits. Casting it or anything
  // larger would be undefined, so such values saturate.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// One factor is widened before the multiplication, so large boxes don't overflow 32 bits.
int64_t area(const ZuRect& r) { return static_cast<int64_t>(r.width) * r.height; }

// Closeness from a squared distance and a length scale: 1 at distance zero, about 0.37 when the
// distance equals s. The floor of 1 under the squared scale prevents a division by zero for an
// empty box.
float gauss(int64_t d2, int64_t s) {
  const double s2 = std::max<double>(static_cast<double>(s) * static_cast<double>(s), 1.0);
  return static_cast<float>(std::exp(-static_cast<double>(d2) / s2));
}

int64_t centreDist2(const ZuRect& a, const ZuRect& b) {
  const int64_t dx = zuTrackerCentreX(a) - zuTrackerCentreX(b);
  const int64_t dy = zuTrackerCentreY(a) - zuTrackerCentreY(b);
  return dx * dx + dy * dy;
}

// A first confirmation time equal to the creation time stands for "never confirmed". This works
// because confirm() is reached only at an age above zero, so the time it stores differs from the
// creation time.
bool everConfirmed(const zuObject* o) { return o->firstConfirmTime != o->creationTime; }
bool measured(const zuObject* o) { return (o->flags & kZuObjectNotMeasured) == 0; }

// The extra wait of a never-confirmed object close to an established one (wide view only).
uint32_t confirmBonus(const zuObjectList* list, const zuObject* o) {
  // The closest established object decides; several neighbours don't add up. With the same centre
  // the extra wait is 2000 ms, and at a distance of one scale length it is 735 ms.
  float best = 0.0f;
  const int n = objectCount(list);
  for (int j = 0; j < n; ++j) {
    const zuObject* other = objectAt(list, j);
    if (other == nullptr || other == o || other->id == o->id || !everConfirmed(other)) continue;
    // The scale is the longest side of the neighbour's previous and predicted boxes, so a large
    // object delays newcomers over a wider radius.
    const int64_t s = std::max({other->prevBlob.box.width, other->prevBlob.box.height,
                                other->predictedBlob.box.width, other->predictedBlob.box.height});
    best = std::max(best, gauss(centreDist2(o->blob.box, other->blob.box), s));
  }
  return static_cast<uint32_t>(2000.0f * best);
}

// Records that a separated from b (state 3: re-identified out of group b; 2: came out of the
// moving object b): both keep the boxes of the moment and each other's id.
void link(zuObject* a, zuObject* b, int state, uint32_t now) {
  // An object holds one link at a time: a later call overwrites state, boxes, partner id and time
  // on both sides.
  a->splitState = state;
  a->splitBlob = a->blob;
  a->splitOtherBlob = b->prevBlob;
  a->linkedId = b->id;
  a->splitTime = now;
  b->splitState = state;
  b->splitBlob = a->blob;
  b->splitOtherBlob = a->prevBlob;
  b->splitTime = now;
  b->linkedId = a->id;
}

// The confirmation of an object that passed validation; -4 when its filter cannot be made.
zuEngineResult confirm(zuTrackerManager* m, int index, zuObject* o, uint32_t now, uint32_t R) {
  zuAllData* data = m->allData;
  const zuInputData* s = data->inputData;
  zuObjectList* list = data->commonData->objectList;
  // After a rejection confirmMs is negative and its size is the wait still to serve. With -1500,
  // nothing happens until more than 1500 ms have passed since rejectTime. A positive value never
  // blocks.
  if (static_cast<float>(since(o->rejectTime, now)) <= -o->confirmMs) return ZU_RESULT_OK;
  // Only an object not confirmed so far is checked for having come out of a group; later
  // confirmations keep the identity it has.
  if (o->confirmTime == o->creationTime) {
    int g = -1, mi = -1;
    zuTrackerManager_FindGroupMember(m, o, &g, &mi);
    zuObject* group = g >= 0 && g != index ? objectAt(list, g) : nullptr;
    zuObject* member = group != nullptr ? objectAt(group->members, mi) : nullptr;
    if (member != nullptr) {
      // The member's id comes with the group as the source: the object keeps its own previous
      // flags, so it is reported as entering again after the exit its joining reported.
      int newId = member->id;
      // The identity is taken over while the member still exists, because RemoveMember may end its
      // lifetime. The link comes last so that it records the ids as they stand after the takeover.
      zuObject_TakeIdentity(data, o, group, &newId);
      zuObject_RemoveMember(data, group, member);
      link(o, group, 3, now);
    }
  }
  o->flags = (o->flags & ~kZuObjectNew) | kZuObjectConfirmed;
  // The filter is made at the first confirmation, so objects that never get that far don't carry
  // one. Later confirmations find it in place and leave its state alone.
  if (o->kalman.filter == nullptr) {
    if (zuKalmanTrack_Create(&o->kalman, s->prop478) != ZU_RESULT_OK || o->kalman.filter == nullptr)
      return ZU_RESULT_NO_MEMORY;
    zuKalmanTrack_ScaleMeasurementNoise(&o->kalman, 1.0f, 1.0f, 1.0f, 1.0f);
    // Each of the three settings covers two neighbouring entries of the six process noise factors.
    const float noise[6] = {s->kalmanNoiseFactor1, s->kalmanNoiseFactor1, s->kalmanNoiseFactor2,
                            s->kalmanNoiseFactor2, s->kalmanNoiseFactor3, s->kalmanNoiseFactor3};
    zuKalmanTrack_ScaleProcessNoise(&o->kalman, noise);
    // The filter starts from the object's current blob, after both noise scalings are in place.
    zuKalmanTrack_SetState(&o->kalman, &o->blob);
  }
  o->confirmTime = now;
  // The credit grows with the time since the last rejection and stops at R. With R = 2000, a
  // rejection 500 ms ago gives 500, which UpdateObjects turns into a confidence of at most 0.25.
  o->confirmMs = static_cast<float>(std::min(since(o->rejectTime, now), R));
  if (o->firstConfirmTime == o->creationTime) o->firstConfirmTime = o->confirmTime;
  return ZU_RESULT_OK;
}

// Merges object index into target and removes it; false when the merge did not happen.
bool mergeAway(zuAllData* data, zuObjectList* list, int index, int target) {
  // After a true result the object at index is gone and later entries have moved down by one, so
  // the caller must drop its pointer and must not advance its index.
  zuObject* o = objectAt(list, index);
  zuObject* t = objectAt(list, target);
  if (o == nullptr || t == nullptr || o == t) return false;
  if (zuObject_MergeInto(data, t, o) != ZU_RESULT_OK) return false;
  return zuObjectList_RemoveAt(list, index) == ZU_RESULT_OK;
}

// MergeFragments applies this to the object that absorbs another, and again to the candidate to
// settle which of the two leads.
bool qualifiesForMerge(const zuObject* o) {
  return o->pixelCount > 0 && o->flags != kZuObjectFinished && o->validationPassed != 0 &&
         measured(o) && everConfirmed(o) && o->suspect == 0;
}

}  // namespace

zuEngineResult zuTrackerManager_BeginFrame(zuTrackerManager* m) {
  if (!bound(m) || m->blobStates == nullptr) return ZU_RESULT_FAIL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  const zuInputData* s = data->inputData;
  zuDynArray* blobs = c->blobList;
  zuObjectList* list = c->objectList;
  if (blobs == nullptr || list == nullptr) return ZU_RESULT_FAIL;
  const int n = blobs->count;
  // The states run parallel to the blob list, one entry per blob with the same index. Without this
  // resize CreateObjectsFromBlobs would read states left from another frame.
  if (zuDynArray_SetCount(m->blobStates, n) != 1) return ZU_RESULT_FAIL;
  const double frameArea = static_cast<double>(c->internalWidth) * c->internalHeight;
  for (int b = 0; b < n; ++b) {
    int32_t state = kZuBlobFree;
    // In this mode a blob with too small a share of the frame may not start an object. A 40x20 box
    // in a 400x200 frame has the share 0.01 and is barred if minSizeEpsilon is larger. The area
    // test keeps the division valid.
    if (s->prop302 == 4 && frameArea > 0.0) {
      const zuBlob* blob = reinterpret_cast<const zuBlob*>(blobs->data) + b;
      const float fraction = static_cast<float>(static_cast<double>(area(blob->box)) / frameArea);
      if (fraction < s->minSizeEpsilon) state = kZuBlobNoStart;
    }
    zuDynArray_SetInt(m->blobStates, b, state);
  }
  // Walks backwards so that a removal doesn't shift entries still to be visited.
  for (int i = objectCount(list) - 1; i >= 0; --i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr) continue;
    // An object flagged as finished in an earlier step remains listed up to this point, so it can
    // still be read after the update that ended it.
    if (o->flags == kZuObjectFinished) {
      zuObjectList_RemoveAt(list, i);
      continue;
    }
    // The member list changes with each removal, so the search restarts from its beginning and the
    // group conditions are tested anew. The loop stops at one member, even if that one is
    // finished.
    while (o->isGroup != 0 && o->members != nullptr && objectCount(o->members) > 1) {
      const zuObject* gone = nullptr;
      for (int k = 0; k < objectCount(o->members) && gone == nullptr; ++k) {
        const zuObject* member = objectAt(o->members, k);
        if (member != nullptr && (member->flags & kZuObjectFinished) != 0) gone = member;
      }
      if (gone == nullptr) break;
      const int before = objectCount(o->members);
      zuObject_RemoveMember(data, o, gone);
      if (o->members != nullptr && objectCount(o->members) == before) break;  // no progress
    }
    // Prediction comes after the clean-up, so just the surviving objects and their remaining
    // members take part.
    zuObject_Predict(o, data);
  }
  // The current label image becomes the previous one (the two images trade places, both made
  // alike at the video format) and the new current one starts empty.
  ZuImage* current = c->objectLabels;
  ZuImage* previous = c->objectLabels2;
  // The swap needs identical layouts, since both buffers take turns in both roles. If any size
  // differs, the images keep their places and neither is cleared.
  if (isImage(current) && isImage(previous) && current->imageSize == previous->imageSize &&
      current->width == previous->width && current->height == previous->height &&
      current->depth == previous->depth && current->widthStep == previous->widthStep) {
    c->objectLabels2 = current;
    c->objectLabels = previous;
    std::memset(previous->imageData, 0, static_cast<size_t>(previous->imageSize));
  }
  // The scratch mask is cleared as well; failing to get one does not fail the frame.
  ZuImage* scratch = nullptr;
  if (zuCommonStorage_GetScratchMask(data, &scratch) == ZU_RESULT_OK && isImage(scratch))
    std::memset(scratch->imageData, 0, static_cast<size_t>(scratch->imageSize));
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_CreateObjectsFromBlobs(zuTrackerManager* m) {
  if (!bound(m) || m->blobStates == nullptr) return ZU_RESULT_FAIL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  const zuInputData* s = data->inputData;
  zuDynArray* blobs = c->blobList;
  if (blobs == nullptr || c->objectList == nullptr) return ZU_RESULT_OK;
  const zuObjectDateTime dt{s->frameDateTime[0], s->frameDateTime[1], s->frameDateTime[2],
                            s->frameDateTime[3], s->frameDateTime[4], s->frameDateTime[5],
                            static_cast<int32_t>(s->frameTime)};
  // Taking the smaller count keeps both arrays in range if the blob list has changed since
  // BeginFrame.
  const int n = std::min(blobs->count, m->blobStates->count);
  for (int b = 0; b < n; ++b) {
    if (reinterpret_cast<const int32_t*>(m->blobStates->data)[b] != kZuBlobFree) continue;
    zuBlob* blob = reinterpret_cast<zuBlob*>(blobs->data) + b;
    // A count of zero is raised to one before validation and before the object is filled from the
    // blob, because later steps such as merging demand a positive pixel count.
    if (blob->pixelCount == 0) blob->pixelCount = 1;
    // With prop403 off every free blob is accepted. Otherwise the validator must both succeed and
    // give a non-zero verdict, so an error counts as a refusal.
    bool accept = s->prop403 == 0;
    if (!accept) {
      int32_t verdict = 0;
      accept = zuValidateMgr_ValidateNewBlob(c->validateMgr, blob, b, &verdict) == ZU_RESULT_OK &&
               verdict != 0;
    }
    if (!accept) continue;
    int index = -1;
    // A failure here costs just this blob; the loop goes on and the method still reports success.
    if (zuObjectList_AddNew(c->objectList, nullptr, &index, &dt) != ZU_RESULT_OK) continue;
    zuObject* o = objectAt(c->objectList, index);
    if (o == nullptr) continue;
    const ZuRect box = blob->box;
    // Init has to precede the update, which fills the object from the blob. The same date and time
    // go to AddNew and Init, so objects started in one frame share them.
    zuObject_Init(o, o->id, data, &dt);
    zuObject_UpdateFromBlob(o, &box, b, data, nullptr);
    zuObject_AddBlob(data, o, b);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_UpdateObjects(zuTrackerManager* m) {
  if (!bound(m)) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  const zuInputData* s = data->inputData;
  zuObjectList* list = c->objectList;
  if (list == nullptr) return ZU_RESULT_OK;
  zuValidateMgr* vm = c->validateMgr;
  const uint32_t now = nowOf(data);
  // D is the age an object must exceed before it is validated, F the longest fade of an unseen
  // object, and R the cap on the confirmation credit and on the rejection penalty.
  const uint32_t D = s->objDoubtMsec > 0 ? static_cast<uint32_t>(s->objDoubtMsec) : 0;
  const uint32_t F = msOf(s->fadeMaxMs);
  const uint32_t R = msOf(s->confirmRampMs);
  const int64_t frameArea = static_cast<int64_t>(c->internalWidth) * c->internalHeight;
  const bool wideView = s->cameraView == 1 && s->cameraFieldOfView == 2;

  // The index is advanced by hand and the count read anew, because a merge removes the current
  // entry and puts the next object at the same index.
  for (int i = 0; i < objectCount(list);) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr) break;
    zuValidateMgr_UpdateMotionScore(vm, o);
    if (o->flags == kZuObjectFinished) {
      ++i;
      continue;
    }
    bool lost = false;
    if (measured(o)) {
      zuObject_Correct(o, data, 1);
      o->lastSeenTime = now;
      // Objects with a positive category are just corrected and marked as seen; presence,
      // validation and confidence stay as they were.
      if (o->category > 0) {
        ++i;
        continue;
      }
      o->presence = 1.0f;
      // Zero stands for "not occluded". The start is stamped once and kept while the occlusion
      // lasts, so its length can be measured below.
      if (o->occluded < 1)
        o->occlusionStartTime = 0;
      else if (o->occlusionStartTime == 0)
        o->occlusionStartTime = now;
      const uint32_t age = since(o->creationTime, now);
      int32_t ok = 1;
      // The motion test gates validation until it first passes. From then on validationResult is 1
      // and the test is not repeated.
      if (s->prop462 != 0 && o->validationResult == 0)
        zuValidateMgr_TestConsistentMotion(vm, o, &ok);
      uint32_t bonus = 0;
      if (wideView && !everConfirmed(o) && objectCount(list) > 0) bonus = confirmBonus(list, o);
      // The sum is formed in 64 bits so that a large D cannot wrap. With D = 1000 and a bonus of
      // 735, validation starts at an age of 1736 ms.
      if (static_cast<uint64_t>(age) > static_cast<uint64_t>(D) + bonus && ok != 0) {
        o->validationResult = 1;
        // The verdicts start at 1, so a test that is switched off or not run counts as passed.
        int32_t v[7] = {1, 1, 1, 1, 1, 1, 1};
        if (s->prop403 != 0) {
          zuValidateMgr_ValidateObject(vm, o, &v[1]);
          zuValidateMgr_TestObjectClass(vm, o, &v[6]);
        }
        if (s->prop437 != 0) zuValidateMgr_TestQuality(vm, o, &v[5]);
        // Trajectory, reference mask and speed are checked only until the first confirmation.
        // Speed is tested last, and just when the other two have passed.
        if (!everConfirmed(o)) {
          if (s->prop445 > 0) zuValidateMgr_TestTrajectory(vm, o, 0, &v[2]);
          if (s->prop443 != 0) zuValidateMgr_TestReferenceMask(vm, o, &v[3]);
          if (v[2] == 1 && v[3] == 1 && s->prop451 != 0) zuValidateMgr_TestSpeed(vm, o, &v[4]);
        }
        bool reject = false;
        // The class verdict v[6] is left out here: a wrong class or an occlusion rejects the
        // object for this frame but leaves validationPassed at 1, which the merge test relies on.
        if (v[1] == 0 || v[2] == 0 || v[3] == 0 || v[4] == 0 || v[5] == 0) {
          o->validationPassed = 0;
          reject = true;
        } else {
          o->validationPassed = 1;
          reject = v[6] == 0 || o->occluded > 0;
        }
        if (reject) {
          const uint32_t e = since(o->confirmTime, now);
          // A confirmed object survives failures for as long as the credit it had built up. With
          // confirmMs = 800, a failure 500 ms after the last confirmation is ignored and one after
          // 801 ms takes effect.
          if (static_cast<float>(e) > o->confirmMs) {
            if (o->occluded < 1) {
              o->flags = (o->flags & ~kZuObjectConfirmed) | kZuObjectNew;
              // The credit becomes a penalty of the same kind, capped at R. With e = 3000 and R =
              // 2000 it is -2000, so confirm() waits more than 2000 ms after the latest rejection.
              o->confirmMs = -static_cast<float>(std::min(e, R));
              // An occluded object that is no longer new and passes ValidateObject is left alone,
              // since hidden parts alone can make the other tests fail.
              o->rejectTime = now;
            } else if (!((o->flags & kZuObjectNew) == 0 && v[1] == 1)) {
              o->rejectTime = now;
              // The object is given up only after an occlusion longer than R. It then merges into
              // an overlapping occluded object, or ends if there is none or it was never
              // confirmed.
              if (since(o->occlusionStartTime, now) > R) {
                if (o->category != 0) {
                  o->presence = 0.0f;
                } else {
                  int t = -1;
                  zuTrackerManager_FindMergeTarget(m, i, 0, &t);
                  if (t < 0 || o->confirmTime == o->creationTime) {
                    o->flags = kZuObjectFinished;
                    o->presence = 0.0f;
                  } else if (mergeAway(data, list, i, t)) {
                    continue;  // the same index holds the next object
                  }
                }
              }
            }
          }
        } else {
          // An error from confirm() leaves the loop at once: the remaining objects are not updated
          // and LinkObjects does not run.
          const zuEngineResult r = confirm(m, i, o, now, R);
          if (r != ZU_RESULT_OK) return r;
        }
      }
    } else {
      int32_t border = 0;
      zuValidateMgr_IsAtFrameBorder(vm, &o->blob.box, &border);
      // The predicted box is tried too, as an unmeasured object may have crossed the border since
      // its last blob.
      if (border == 0) zuValidateMgr_IsAtFrameBorder(vm, &o->predictedBlob.box, &border);
      // Integer division makes this "below 10 percent". In a 320x240 frame a box of 80x95 gives 9
      // and is small, while 80x96 gives 10 and is not.
      const bool small = frameArea > 0 && area(o->blob.box) * 100 / frameArea <= 9;
      // A small object at the border is taken to have left, and one whose last verdict was a
      // rejection has no credit to live on. Both are lost at once, without fading.
      if (border != 0 && small) {
        o->presence = 0.0f;
        lost = true;
      } else if (o->confirmMs < 0.0f) {
        o->presence = 0.0f;
        lost = true;
      } else {
        const uint32_t u = since(o->lastSeenTime, now);
        const uint32_t L = since(o->creationTime, o->lastSeenTime);
        // The fade lasts as long as the object had been seen, but at most F and at least 0.3 F.
        // With F = 2000, an object seen for 1000 ms and unseen for 250 has a presence of 0.75; one
        // seen for 100 ms fades over 600. The floor of 1 prevents a division by zero.
        uint32_t T = std::min(L, F);
        if (T == 0) T = 1;
        T = std::max(T, static_cast<uint32_t>(0.3 * F));
        const float p = 1.0f - static_cast<float>(u) / static_cast<float>(T);
        o->presence = p > 0.0f ? p : 0.0f;
        if (o->presence == 0.0f || (o->occluded >= 1 && s->cameraView == 1)) lost = true;
      }
      if (lost) {
        int t = -1;
        zuTrackerManager_FindMergeTarget(m, i, 0, &t);
        // A lost object is merged rather than ended only if it was confirmed and its last
        // validation is not older than the start of its occlusion. If the merge fails it ends like
        // the others.
        if (t >= 0 && o->confirmTime != o->creationTime && o->validationTime != o->creationTime &&
            !zuEngineClock_IsBefore(o->validationTime, o->occlusionStartTime) &&
            mergeAway(data, list, i, t))
          continue;
        o->category = 0;
        o->flags = kZuObjectFinished;
      }
    }
    if (o->isGroup != 0) zuObject_PruneMembers(data, o);
    // Confidence is the share of R reached by the credit, limited by presence: 500 of 2000 ms with
    // a presence of 0.75 gives 0.25. A penalty gives 0, and R is raised to 1 for the division.
    const float r = o->confirmMs / static_cast<float>(std::max<uint32_t>(R, 1));
    o->confidence = r < 0.0f ? 0.0f : std::min(o->presence, r);
    ++i;
  }
  // Linking waits until the loop has done its removals, so it walks a list that no longer changes.
  zuTrackerManager_LinkObjects(data);
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_FindMergeTarget(zuTrackerManager* m, int index, int pixelMode,
                                                int* target) {
  // Finding nothing is not an error: the result is still OK and target holds -1.
  if (!bound(m) || target == nullptr) return ZU_RESULT_NULL;
  *target = -1;
  zuCommonData* c = m->allData->commonData;
  const zuObjectList* list = c->objectList;
  const zuObject* o = objectAt(list, index);
  if (o == nullptr) return ZU_RESULT_OK;
  // All overlaps are measured between boxes of the previous frame, as the current box of a lost or
  // occluded object is unreliable.
  const ZuRect P = o->prevBlob.box;
  const int n = objectCount(list);
  if (o->occluded < 1) {
    const ZuImage* prev = c->objectLabels2;
    int bestScore = -1;
    for (int j = 0; j < n; ++j) {
      const zuObject* other = objectAt(list, j);
      if (j == index || other == nullptr) continue;
      float overlap = 0.0f;
      zuTrackerManager_OverlapArea(&P, &other->prevBlob.box, &overlap);
      if (overlap == 0.0f) continue;
      if (pixelMode == 0) {
        // The first object in list order that covers a third of the box wins, even if a later one
        // covers more. A 30x20 box needs an overlap of at least 198.
        if (overlap >= 0.33f * static_cast<float>(area(P))) {
          *target = j;
          return ZU_RESULT_OK;
        }
        continue;
      }
      if (!isImage(prev) || prev->depth != IPL_DEPTH_16U) continue;
      // The box is clipped to the image, since it may reach over the frame edge and the rows are
      // read directly.
      const int x0 = std::max(P.x, 0), y0 = std::max(P.y, 0);
      const int x1 = static_cast<int>(std::min<int64_t>(int64_t{P.x} + P.width, prev->width - 1));
      const int y1 = static_cast<int>(std::min<int64_t>(int64_t{P.y} + P.height, prev->height - 1));
      // Labels are the id plus one, which leaves 0 for the background that BeginFrame clears the
      // image to.
      const uint16_t label = static_cast<uint16_t>(other->id + 1);
      int score = 0;
      for (int y = y0; y <= y1; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(prev->imageData + y * prev->widthStep);
        for (int x = x0; x <= x1; ++x) score += row[x] == label;
      }
      // The other object must own about a third of the pixels this one had: 150 pixels give a
      // threshold of 49. On equal scores the earlier object stays.
      if (score >= static_cast<int>(0.33 * o->prevPixelCount) && score > bestScore) {
        bestScore = score;
        *target = j;
      }
    }
    return ZU_RESULT_OK;
  }
  // An occluded object can go only to another occluded one, and here the largest overlap wins
  // without a minimum share.
  float best = 0.0f;
  for (int j = 0; j < n; ++j) {
    const zuObject* other = objectAt(list, j);
    if (j == index || other == nullptr || other->occluded <= 0) continue;
    float overlap = 0.0f;
    zuTrackerManager_OverlapArea(&P, &other->prevBlob.box, &overlap);
    if (overlap > best) {
      best = overlap;
      *target = j;
    }
  }
  return ZU_RESULT_OK;
}

namespace {

// One possible origin of an object: indices of the group and of the member in it, with three
// scores that FindGroupMember consults in the order overlap, position, colour.
struct MemberCandidate {
  int group, member;
  float overlap, position, colour;
};

// Index of the unique largest value, -1 when the largest is shared.
int uniqueMax(const MemberCandidate* c, int n, float MemberCandidate::*score) {
  // A tie clears the flag and a later larger value sets it again: 5, 5, 3 gives -1, but 5, 5, 7
  // gives index 2. An empty list gives -1.
  int best = -1;
  bool unique = false;
  for (int i = 0; i < n; ++i) {
    if (best < 0 || c[i].*score > c[best].*score) {
      best = i;
      unique = true;
    } else if (c[i].*score == c[best].*score) {
      unique = false;
    }
  }
  return unique ? best : -1;
}

}  // namespace

zuEngineResult zuTrackerManager_FindGroupMember(zuTrackerManager* m, const zuObject* O,
                                                int* groupIndex, int* memberIndex) {
  if (!bound(m) || O == nullptr || groupIndex == nullptr || memberIndex == nullptr)
    return ZU_RESULT_NULL;
  *groupIndex = *memberIndex = -1;
  zuAllData* data = m->allData;
  const zuObjectList* list = data->commonData->objectList;
  const uint32_t now = nowOf(data);
  // Candidates from all groups share this fixed array; once it is full, further members are not
  // considered.
  constexpr int kMax = 32;
  MemberCandidate cand[kMax];
  int k = 0;
  const double entryArea = static_cast<double>(area(O->entryBlob.box));
  const int n = objectCount(list);
  for (int g = 0; g < n && k < kMax; ++g) {
    const zuObject* G = objectAt(list, g);
    if (G == nullptr || G == O || G->isGroup == 0 || G->members == nullptr) continue;
    // Looks back no further than the last join of the group, and at most 3000 ms.
    const float window = static_cast<float>(std::min<uint32_t>(since(G->groupJoinTime, now), 3000));
    if (!(entryArea > 0.0)) continue;
    // A group qualifies only if it overlapped the place where the object entered. The division by
    // the entry area makes this a share, so an empty entry box was ruled out before.
    const double r = zuObject_GetEntryOverlap(data, G, O, window) / entryArea;
    if (!(r > 0.0)) continue;
    const int members = objectCount(G->members);
    for (int mi = 0; mi < members && k < kMax; ++mi) {
      const zuObject* member = objectAt(G->members, mi);
      if (member == nullptr) continue;
      MemberCandidate& e = cand[k++];
      e = MemberCandidate{g, mi, 0.0f, 0.0f, 0.0f};
      // The last clear box is used as evidence only for a member with a steady path. With ratios
      // of 0.4 to the object and 0.1 to the group, the member scores 0.4.
      if (zuObject_GetPathSteadiness(member, 3000) >= 0.5f) {
        const float r1 = zuTrackerManager_OverlapRatio(member->lastClearBlob.box, O->blob.box);
        const float r2 = zuTrackerManager_OverlapRatio(member->lastClearBlob.box, G->blob.box);
        if (r1 > r2 && r1 >= 0.25f) {
          e.overlap = r1;
        } else if (r1 <= r2 && r2 > 0.25f) {
          // The member fits the group better. Its entry stays with zero scores: it cannot win,
          // because a winner needs a score above zero, but it still counts towards the two
          // candidates and in the tie tests.
          continue;
        }
      }
      // Positive means the member resembles the separated object more than it resembles the group.
      e.position = zuObject_GetSimilarity(data, member, O, kZuSimilarityPosition) -
                   zuObject_GetSimilarity(data, member, G, kZuSimilarityPosition);
      e.colour = zuObject_GetSimilarity(data, member, O, kZuSimilarityColor) -
                 zuObject_GetSimilarity(data, member, G, kZuSimilarityColor);
    }
  }
  // A single candidate offers nothing to compare with, so no identity is handed over.
  if (k < 2) return ZU_RESULT_OK;
  // Without a unique positive overlap, position decides. A tie in position ends the search, while
  // a unique best that is not positive passes the choice on to colour, so an unclear case gives no
  // member.
  int winner = uniqueMax(cand, k, &MemberCandidate::overlap);
  if (winner < 0 || !(cand[winner].overlap > 0.0f)) {
    winner = uniqueMax(cand, k, &MemberCandidate::position);
    if (winner < 0) return ZU_RESULT_OK;
    if (!(cand[winner].position > 0.0f)) {
      winner = uniqueMax(cand, k, &MemberCandidate::colour);
      if (winner < 0 || !(cand[winner].colour > 0.0f)) return ZU_RESULT_OK;
    }
  }
  *groupIndex = cand[winner].group;
  *memberIndex = cand[winner].member;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_MergeFragments(zuTrackerManager* m) {
  if (!bound(m)) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModelFor(data, kZuSceneFeatureTracking, &model) != ZU_RESULT_OK ||
      model == nullptr)
    return ZU_RESULT_OK;
  zuObjectList* list = c->objectList;
  for (int a = 0; a < objectCount(list); ++a) {
    zuObject* A = objectAt(list, a);
    if (A == nullptr || !qualifiesForMerge(A)) continue;
    const ZuRect ba = A->blob.box;
    float eaW = 1.0f, eaH = 1.0f;
    zuSceneModel_GetExpectedSize(model, &ba, &eaW, &eaH);
    // How far the object is from the size the scene model expects at its place, in pixels of width
    // plus height.
    const float devA = std::fabs(ba.width - eaW) + std::fabs(ba.height - eaH);
    int winner = -1;
    float bestScore = -1.0f;
    const int n = objectCount(list);
    for (int b = 0; b < n; ++b) {
      const zuObject* B = objectAt(list, b);
      if (b == a || B == nullptr || B->pixelCount <= 0 || B->flags == kZuObjectFinished ||
          !measured(B))
        continue;
      const ZuRect bb = B->blob.box;
      // Negative when there is a gap between the boxes; the fractions below are then held at 0.
      const int64_t gx = std::min<int64_t>(int64_t{ba.x} + ba.width, int64_t{bb.x} + bb.width) -
                         std::max(ba.x, bb.x);
      const int64_t gy = std::min<int64_t>(int64_t{ba.y} + ba.height, int64_t{bb.y} + bb.height) -
                         std::max(ba.y, bb.y);
      const float ox = std::max(static_cast<float>(gx) /
                                    static_cast<float>(std::max(std::min(ba.width, bb.width), 1)),
                                0.0f);
      const float oy = std::max(static_cast<float>(gy) /
                                    static_cast<float>(std::max(std::min(ba.height, bb.height), 1)),
                                0.0f);
      float ebW = 1.0f, ebH = 1.0f, euW = 1.0f, euH = 1.0f;
      zuSceneModel_GetExpectedSize(model, &bb, &ebW, &ebH);
      const ZuRect U = zuRect_Union(ba, bb);
      zuSceneModel_GetExpectedSize(model, &U, &euW, &euH);
      const float devB = std::fabs(bb.width - ebW) + std::fabs(bb.height - ebH);
      // The union's misfit is raised by up to double where the parts overlap along an axis.
      // Example: two 20x30 boxes stacked where 20x60 is expected have misfits of 30 each and a
      // union misfit of 0, so both gains are 30 and the score is 1800.
      const float dU = std::fabs(U.width - euW) * (1.0f + ox) + std::fabs(U.height - euH) * (1.0f + oy);
      const float gainA = devA - dU, gainB = devB - dU;
      // The union must fit no worse than either part.
      if (gainA < 0.0f || gainB < 0.0f) continue;
      // If both could lead, the one with the smaller misfit does. The pair is considered again
      // when the other object takes its turn as A.
      if (qualifiesForMerge(B) && devA > devB) continue;
      const float score = gainB * gainB + gainA * gainA;
      if (score > bestScore) {
        bestScore = score;
        winner = b;
      }
    }
    if (winner < 0) continue;
    zuObject* B = objectAt(list, winner);
    // Box and id are copied first, because B may be gone after the merge and removal.
    const ZuRect box = B->blob.box;
    const int bid = B->id;
    // An established object is merged and removed at once. Any other is just flagged as finished,
    // and A takes over its area alone.
    if ((B->flags & kZuObjectConfirmed) != 0 && B->validationPassed != 0) {
      zuObject_MergeInto(data, A, B);
      // Here the number passed is the object id, together with the current label image;
      // CreateObjectsFromBlobs passes a blob index and no image.
      zuObject_UpdateFromBlob(A, &box, bid, data, c->objectLabels);
      zuObjectList_RemoveAt(list, winner);
      // Removing an earlier entry moves A down by one. With a = 3 and winner = 1, A is now at 2
      // and the loop goes on at 3, the former entry 4.
      if (winner < a) --a;
    } else {
      B->flags = kZuObjectFinished;
      zuObject_UpdateFromBlob(A, &box, bid, data, c->objectLabels);
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_LinkObjects(zuAllData* data) {
  if (data == nullptr || data->commonData == nullptr || data->inputData == nullptr)
    return ZU_RESULT_NULL;
  const zuInputData* s = data->inputData;
  const zuCommonData* c = data->commonData;
  const zuObjectList* list = c->objectList;
  const uint32_t now = nowOf(data);
  const int n = objectCount(list);
  for (int i = 0; i < n; ++i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr || o->splitState == 0) continue;
    // A link ends once the object has moved more than three times its shorter side, 60 pixels for
    // a 20x50 box, and the separation is over 2 seconds old. Each partner drops its own side when
    // its own path meets the test.
    const float lim = 3.0f * static_cast<float>(std::min(o->blob.box.width, o->blob.box.height));
    const uint32_t dt = since(o->splitTime, now);
    const float w = std::min(static_cast<float>(dt) / 1000.0f, 20.0f);
    const float S = zuTrackerManager_PathSpread(data, o, now, w, nullptr);
    const float N = zuTrackerManager_PathShift(data, o, now, w);
    if ((lim < S || lim < N) && dt > 2000) {
      o->splitState = 0;
      o->linkedId = -1;
    }
  }
  const uint64_t D = s->objDoubtMsec > 0 ? static_cast<uint64_t>(s->objDoubtMsec) : 0;
  const uint32_t learn = msOf(s->bgInitialLearnTimeBlock);
  for (int i = 0; i < n; ++i) {
    zuObject* A = objectAt(list, i);
    if (A == nullptr) continue;
    // The newcomer may be at most 2 D old, while its partner must be older than 4 D, so two
    // objects cannot link to each other in both roles in one pass.
    if (since(A->creationTime, now) > 2 * D) continue;
    // Skips objects created early in the clock's run, within twice the background learning time.
    if (static_cast<uint64_t>(A->creationTime) < 2 * static_cast<uint64_t>(learn)) continue;
    if (A->category != 0 || !measured(A)) continue;
    for (int j = 0; j < n; ++j) {
      zuObject* B = objectAt(list, j);
      if (B == nullptr || B == A || B->id == A->id || !measured(B)) continue;
      if (since(B->creationTime, now) <= 4 * D) continue;
      float M = 0.0f;
      const float S = zuTrackerManager_PathSpread(data, B, now, 10.0f, &M);
      const float N = zuTrackerManager_PathShift(data, B, now, 10.0f);
      // The limit is the smallest side of the two boxes, but at least a tenth of the frame width,
      // so small objects need more than jitter to count as moving.
      const float lim = static_cast<float>(
          std::max(std::min({A->blob.box.width, A->blob.box.height, B->blob.box.width,
                             B->blob.box.height}),
                   c->internalWidth / 10));
      const bool moving = N * N > lim || S > lim || M > 0.5f;
      if (!moving || !(zuObject_GetEntryOverlap(data, B, A, 2000.0f) > 0.0f)) continue;
      // The search does not stop here: if several objects qualify, A ends up linked to the last of
      // them.
      link(A, B, 2, now);
    }
  }
  return ZU_RESULT_OK;
}

namespace {

// The clamp keeps the loops over the path inside the fixed array, whatever the stored count says.
int pathCount(const zuObject* o) { return std::clamp(o->pathCount, 0, static_cast<int>(kZuObjectPathLength)); }

bool inWindow(const zuPathEntry& e, uint32_t now, float windowSeconds) {
  // The age is cut to whole seconds before the comparison, so a window of 2.5 seconds still admits
  // an entry 2999 ms old.
  return static_cast<float>(zuEngineClock_AbsDiff(e.time, now) / 1000) < windowSeconds;
}

}  // namespace

// Adds up signed steps, so the result is the net shift and movement back and forth cancels.
// Positions 10, 30, 10 give 0 here, whereas PathSpread gives 20.
float zuTrackerManager_PathShift(zuAllData*, const zuObject* o, uint32_t now, float windowSeconds) {
  if (o == nullptr) return 0.0f;
  const int n = pathCount(o);
  int64_t sx = 0, sy = 0;
  for (int k = n - 1; k >= 1; --k) {
    if (!inWindow(o->path[k], now, windowSeconds)) continue;
    sx += int64_t{o->path[k - 1].x} - o->path[k].x;
    sy += int64_t{o->path[k - 1].y} - o->path[k].y;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(sx) * sx + static_cast<double>(sy) * sy));
}

float zuTrackerManager_PathSpread(zuAllData* data, const zuObject* o, uint32_t now,
                                  float windowSeconds, float* modelDistance) {
  if (modelDistance != nullptr) *modelDistance = 0.0f;
  if (o == nullptr) return 0.0f;
  zuSceneModel* model = nullptr;
  // The scene model is fetched only when the caller wants the model distance; without one that
  // result stays 0.
  if (data != nullptr && modelDistance != nullptr) zuCommonStorage_GetSceneModel(data, &model);
  const int n = pathCount(o);
  int64_t best = 0;
  float bestModel = 0.0f;
  for (int a = n - 1; a >= 0; --a) {
    const zuPathEntry& pa = o->path[a];
    if (!inWindow(pa, now, windowSeconds)) continue;
    // Starting below a visits each pair once. The work grows with the square of the path length,
    // so the root is taken just once at the end.
    for (int b = a - 1; b >= 0; --b) {
      const zuPathEntry& pb = o->path[b];
      if (!inWindow(pb, now, windowSeconds)) continue;
      const int64_t dx = int64_t{pa.x} - pb.x, dy = int64_t{pa.y} - pb.y;
      best = std::max(best, dx * dx + dy * dy);
      if (model != nullptr) {
        const ZuRect ra{pa.boxX, pa.boxY, pa.boxWidth, pa.boxHeight};
        const ZuRect rb{pb.boxX, pb.boxY, pb.boxWidth, pb.boxHeight};
        float d = 0.0f;
        if (zuSceneModel_GetNormalizedDistance(model, &ra, &rb, &d) == ZU_RESULT_OK)
          bestModel = std::max(bestModel, d);
      }
    }
  }
  if (modelDistance != nullptr) *modelDistance = bestModel;
  return static_cast<float>(std::sqrt(static_cast<double>(best)));
}

zuEngineResult zuTrackerManager_OverlapArea(const ZuRect* a, const ZuRect* b, float* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return ZU_RESULT_NULL;
  // The right and bottom edges are summed in 64 bits. Boxes that merely touch give a width or
  // height of 0 and hence no overlap.
  const int64_t w = std::min<int64_t>(int64_t{a->x} + a->width, int64_t{b->x} + b->width) -
                    std::max(a->x, b->x);
  const int64_t h = std::min<int64_t>(int64_t{a->y} + a->height, int64_t{b->y} + b->height) -
                    std::max(a->y, b->y);
  *out = w > 0 && h > 0 ? static_cast<float>(w * h) : 0.0f;
  return ZU_RESULT_OK;
}

float zuTrackerManager_OverlapRatio(ZuRect a, ZuRect b) {
  const int64_t w = std::max<int64_t>(
      std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x), 0);
  const int64_t h = std::max<int64_t>(
      std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y), 0);
  // The divisor is the rectangle enclosing both boxes, not the area they cover. Two 10x10 boxes
  // shifted by 5 in both directions give 25 / 225, about 0.11.
  const int64_t uw = std::max<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                     std::min(a.x, b.x);
  const int64_t uh = std::max<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
                     std::min(a.y, b.y);
  if (uw <= 0 || uh <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(w * h) / static_cast<double>(uw * uh));
}

zuEngineResult zuTrackerManager_SizeRatio(zuTrackerManager* m, const zuBlob* a, const zuBlob* b,
                                          float* rw, float* rh) {
  if (m == nullptr || rw == nullptr || rh == nullptr) return ZU_RESULT_NULL;
  *rw = *rh = -1.0f;
  // From here on each early exit returns OK and leaves both ratios at -1, which tells the caller
  // that no expected size was available.
  if (!bound(m) || (a == nullptr && b == nullptr)) return ZU_RESULT_OK;
  zuAllData* data = m->allData;
  if (!zuCommonStorage_IsSceneModelReady(data)) return ZU_RESULT_OK;
  zuSceneModel* model = nullptr;
  zuCommonStorage_GetSceneModel(data, &model);
  if (model == nullptr) return ZU_RESULT_OK;
  const zuBlob* one = a != nullptr ? a : b;
  ZuRect box = one->box;
  double centreX = one->centroidX;
  if (a != nullptr && b != nullptr) {
    // Two blobs are judged as one object, with the centroid weighted by pixels: 300 pixels at x =
    // 10 and 100 at x = 50 give 20. Without pixels the plain mean is used.
    box = zuRect_Union(a->box, b->box);
    const double pa = std::max(a->pixelCount, 0), pb = std::max(b->pixelCount, 0);
    centreX = pa + pb > 0.0 ? (a->centroidX * pa + b->centroidX * pb) / (pa + pb)
                            : 0.5 * (a->centroidX + b->centroidX);
  }
  const zuInputData* s = data->inputData;
  const int H = data->commonData->internalHeight;
  double ew = 0.0, eh = 0.0;
  // Does no range check; the callers below clamp column and row to the grid first.
  auto at16 = [](const ZuImage* g, int x, int y, int ch) {
    return reinterpret_cast<const uint16_t*>(g->imageData + y * g->widthStep)[x * g->nChannels + ch];
  };
  // The wide view reads width and height from two separate grids at the box centre. The other
  // views keep both in two channels of a grid for the top edge and one for the bottom edge.
  if (s->cameraView == 1 && s->cameraFieldOfView == 2) {
    const ZuImage* gw = model->gridWidth;
    const ZuImage* gh = model->gridHeight;
    if (!isImage(gw) || !isImage(gh)) return ZU_RESULT_OK;
    const int cx = std::clamp(box.x + box.width / 2, 0, gw->width - 1);
    const int cy = std::clamp(box.y + box.height / 2, 0, gw->height - 1);
    ew = at16(gw, cx, cy, 0);
    eh = at16(gh, std::min(cx, gh->width - 1), std::min(cy, gh->height - 1), 0);
  } else {
    const ZuImage* top = model->gridTop;
    const ZuImage* bottom = model->gridBottom;
    if (!isImage(top) || !isImage(bottom) || top->nChannels < 2 || bottom->nChannels < 2)
      return ZU_RESULT_OK;
    const int col = std::clamp(static_cast<int>(centreX), 0, std::min(top->width, bottom->width) - 1);
    const int rb = std::clamp(std::min(box.y + box.height - 1, H - 1), 0, bottom->height - 1);
    const int rt = std::clamp(std::min(box.y, H - 1), 0, top->height - 1);
    // The expected size is the mean of the values at the box's bottom and top rows, rounded down:
    // 41 and 40 give 40.
    ew = (at16(bottom, col, rb, 0) + at16(top, col, rt, 0)) >> 1;
    eh = (at16(bottom, col, rb, 1) + at16(top, col, rt, 1)) >> 1;
  }
  // A zero in the grid means there is nothing to divide by, so the ratios stay at -1.
  if (ew == 0.0 || eh == 0.0) return ZU_RESULT_OK;
  *rw = static_cast<float>(box.width / ew);
  *rh = static_cast<float>(box.height / eh);
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_IsGrowing(zuTrackerManager* m, const zuObject* o, int* growing) {
  if (m == nullptr || o == nullptr || growing == nullptr) return ZU_RESULT_NULL;
  *growing = 0;
  const uint32_t now = bound(m) ? nowOf(m->allData) : 0;
  const int n = pathCount(o);
  int64_t sW = 0, sH = 0, minA = 2147483647;
  for (int k = n - 1; k >= 1; --k) {
    const zuPathEntry& e = o->path[k];
    // The scan starts at the end of the path, where the newest entries are, so the first one older
    // than 2 seconds ends it.
    if (zuEngineClock_AbsDiff(e.time, now) > 2000) break;
    sW += int64_t{e.boxWidth} - o->path[k - 1].boxWidth;
    sH += int64_t{e.boxHeight} - o->path[k - 1].boxHeight;
    minA = std::min(minA, int64_t{e.boxWidth} * e.boxHeight);
  }
  // Growth means a gain of more than a tenth of the previous width: 6 for a width of 50. A gain in
  // height counts only if the smallest recent area was also below 80 percent of the previous one.
  // With no recent entries the sums are 0 and the answer is no.
  const ZuRect& P = o->prevBlob.box;
  *growing = (P.width < 10 * sW || (P.height < 10 * sH && 100 * minA < 80 * area(P))) ? 1 : 0;
  return ZU_RESULT_OK;
}
