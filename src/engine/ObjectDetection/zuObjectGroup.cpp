/*
 * Keeps the member list of a tracked object that stands for several objects in one blob, and
 * scores how well two objects match. Merging stores copies in the list, pruning only sets members'
 * flags to kZuObjectFinished, and removal takes a record out and may hand the group a new id. The
 * group formed here has its own copy at index 0, and pruning and removal build on that position.
 * Member ages count from groupJoinTime on the engine clock. Removal picks the group's next
 * identity with the same similarity score that is offered to callers.
 */
#include "ObjectDetection/zuObjectGroup.h"

#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ObjectDetection/zuObjectColor.h"
#include "zuAllData.h"
#include "zuEngineClock.h"

namespace {

// Succeeds only when the clock returns 1. Merging and pruning turn a failure into ZU_RESULT_NULL
// before they change anything.
bool nowOf(zuAllData* data, uint32_t* now) {
  return data != nullptr && data->commonData != nullptr &&
         zuEngineClock_GetNow(&data->commonData->clock, now) == 1;
}

// For the scoring functions, which return a plain float and cannot report a missing clock: the
// time is then 0.
uint32_t engineNow(zuAllData* data) {
  uint32_t now = 0;
  nowOf(data, &now);
  return now;
}

// A null list counts as 0 members, so loops over the count do not run.
int memberCount(const zuObject* group) {
  int n = 0;
  if (group->members != nullptr) zuObjectList_GetCount(group->members, &n);
  return n;
}

// Does not test the list itself, so callers check group->members or a count above 0 first.
zuObject* memberAt(const zuObject* group, int index) {
  zuObject* m = nullptr;
  zuObjectList_GetAt(group->members, index, &m);
  return m;
}

// Appends a copy of the source that owns nothing: no filter, no member list.
zuEngineResult appendBare(zuObjectList* members, const zuObject* source, zuObject** out) {
  int index = -1;
  const zuEngineResult r = zuObjectList_Append(members, source, &index, nullptr);
  if (r != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  zuObject* copy = nullptr;
  zuObjectList_GetAt(members, index, &copy);
  // Merging deletes the group's filter after the group has been copied, so a filter pointer left
  // in the copy would dangle.
  copy->kalman.filter = nullptr;
  copy->members = nullptr;
  copy->isGroup = 0;
  *out = copy;
  return ZU_RESULT_OK;
}

// A joining copy starts as a new member: the previous flags kept, flags 1, joined now.
void markJoined(zuObject* copy, uint32_t now) {
  copy->prevFlags = copy->flags;
  copy->flags = kZuObjectNew;
  copy->groupJoinTime = now;
}

// Relative difference of two sizes: 0 when equal, 1 when one of them is 0. For 30 and 10 it is 20
// / 40 = 0.5. Two zeros count as equal, which also avoids the division by zero.
float ratioDiff(int a, int b) {
  const int sum = a + b;
  return sum != 0 ? static_cast<float>(std::abs(a - b)) / static_cast<float>(sum) : 0.0f;
}

// Inverse of the root mean square difference of the two signatures. If every cell differs by 10
// the result is 1 / 10. The floor of 1 under the root caps the term at 1 and covers identical
// signatures.
float colorTerm(const zuObject* a, const zuObject* b) {
  int64_t d2 = 0;
  for (int i = 0; i < kZuObjectColorSigSize; ++i) {
    const int d = static_cast<int>(a->colorSig[i]) - static_cast<int>(b->colorSig[i]);
    d2 += d * d;
  }
  const float meanSq = static_cast<float>(d2) / static_cast<float>(kZuObjectColorSigSize);
  return 1.0f / std::sqrt(std::max(meanSq, 1.0f));
}

float cornerDistance(float ax, float ay, float bx, float by) {
  return std::hypot(ax - bx, ay - by);
}

// Moves a's last clear box along its smoothed direction for the time since its occlusion began and
// compares the four corners with b's current box. At 0.1 pixels per ms and 200 ms the box moves 20
// pixels. If the prediction is then off by 3 and 4 pixels, each corner is 5 away and the term is 1
// / (20 + 1), about 0.048; an exact hit gives 1.
float positionTerm(zuAllData* data, const zuObject* a, const zuObject* b) {
  const float t = static_cast<float>(
      zuEngineClock_Diff(a->occlusionStartTime, engineNow(data)));
  const ZuRect& r = a->lastClearBlob.box;
  const float x = static_cast<float>(r.x) + std::round(a->smoothDirection[0] * t);
  const float y = static_cast<float>(r.y) + std::round(a->smoothDirection[1] * t);
  const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
  const ZuRect& q = b->blob.box;
  const float qx = static_cast<float>(q.x), qy = static_cast<float>(q.y);
  const float qw = static_cast<float>(q.width), qh = static_cast<float>(q.height);
  const float sum = cornerDistance(x, y, qx, qy) + cornerDistance(x + w, y + h, qx + qw, qy + qh) +
                    cornerDistance(x, y + h, qx, qy + qh) + cornerDistance(x + w, y, qx + qw, qy);
  return 1.0f / (sum + 1.0f);
}

// Best size match between b's measured box and the boxes a had in the 5 seconds before it joined
// the group. For 40x80 against 20x80 the differences are 1/3 and 0, giving about 0.83. Without a
// fitting path entry the term is 0.
float sizeTerm(const zuObject* a, const zuObject* b) {
  const int bw = b->measuredBlob.box.width, bh = b->measuredBlob.box.height;
  float best = 0.0f;
  const int n = std::min(std::max(a->pathCount, 0), static_cast<int>(kZuObjectPathLength));
  for (int i = 0; i < n; ++i) {
    const zuPathEntry& e = a->path[i];
    // Boxes recorded after the join are left out. With the order settled here, the difference
    // below runs from the earlier to the later time.
    if (!zuEngineClock_IsNotAfter(e.time, a->groupJoinTime)) continue;
    if (zuEngineClock_Diff(e.time, a->groupJoinTime) > 5000) continue;
    const float v = 1.0f - (ratioDiff(bw, e.boxWidth) + ratioDiff(bh, e.boxHeight)) / 2.0f;
    best = std::max(best, v);
  }
  return best;
}

// A 10x10 box inside a 20x10 box shares 100 of 300 summed area, 0.333; the width difference of 1/3
// divides that by 1.333, which leaves 0.25.
float overlapScore(const ZuRect& e, const ZuRect& r) {
  // Without the floor at 0, boxes apart in both directions would multiply two negative extents
  // into a positive area.
  const int64_t ix = std::max(0, std::min(e.x + e.width, r.x + r.width) - std::max(e.x, r.x));
  const int64_t iy = std::max(0, std::min(e.y + e.height, r.y + r.height) - std::max(e.y, r.y));
  const int64_t areas = static_cast<int64_t>(e.width) * e.height +
                        static_cast<int64_t>(r.width) * r.height;
  if (areas <= 0) return 0.0f;
  const float share = static_cast<float>(ix * iy) / static_cast<float>(areas);
  return share / ((ratioDiff(r.width, e.width) + 1.0f) * (ratioDiff(r.height, e.height) + 1.0f));
}

}  // namespace

// All argument checks come before the first change. Then the member list grows, the feature points
// move over, the pixels and blob indices follow, and the signature is computed last.
zuEngineResult zuObject_MergeInto(zuAllData* data, zuObject* group, zuObject* member) {
  if (group == nullptr || member == nullptr) return ZU_RESULT_NULL;
  uint32_t now = 0;
  if (!nowOf(data, &now)) return ZU_RESULT_NULL;
  if (group == member) return ZU_RESULT_BAD_ARG;
  zuObject* copy = nullptr;
  // The group's own copy is taken while it is still a plain object and before any member is added,
  // which puts it at index 0 of a new list. It keeps the old colour signature, as the group's is
  // cleared only afterwards.
  if (group->isGroup == 0) {
    if (group->members == nullptr && zuObjectList_Create(&group->members) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    if (appendBare(group->members, group, &copy) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    markJoined(copy, now);
    group->isGroup = 1;
    group->groupJoinTime = now;
    std::memset(group->colorSig, 0, sizeof(group->colorSig));
  }
  // A member that is itself a group is replaced by its members, so lists do not nest.
  if (member->isGroup == 0 || member->members == nullptr) {
    if (appendBare(group->members, member, &copy) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    markJoined(copy, now);
  } else {
    const int n = memberCount(member);
    for (int i = 0; i < n; ++i) {
      const zuObject* m = memberAt(member, i);
      // Members taken over from another group are not marked as joined: they keep their flags and
      // join time, and so their age for pruning.
      if (m == nullptr || m->flags == kZuObjectFinished) continue;
      if (appendBare(group->members, m, &copy) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    }
  }
  // The group's free feature slots take the member's live points, in order; the member keeps none.
  int next = 0;
  for (int g = 0; g < kZuObjectFeatures && next < kZuObjectFeatures; ++g) {
    // With free slots 2 and 5 and live points 0 and 3, slot 2 takes point 0 and slot 5 takes point
    // 3. Live points left when the free slots run out are dropped by the loop below.
    if (group->features[g].strength > 0) continue;
    while (next < kZuObjectFeatures && member->features[next].strength <= 0) ++next;
    if (next == kZuObjectFeatures) break;
    group->features[g] = member->features[next++];
  }
  for (zuFeatureSlot& f : member->features) f.strength = 0;
  member->featureState[0] = 0;
  for (int w = 3; w <= 6; ++w) member->featureState[w] = 0;
  // Until a new filter exists, zuObject_Predict uses the current blob as the prediction.
  delete group->kalman.filter;
  group->kalman.filter = nullptr;
  const zuEngineResult painted = zuObject_UpdateFromBlob(group, &member->blob.box, member->id,
                                                         data, data->commonData->objectLabels);
  if (painted != ZU_RESULT_OK) return painted;
  const int blobs = std::min(std::max(member->blobCount, 0), static_cast<int>(kZuObjectMaxBlobs));
  for (int i = 0; i < blobs; ++i) zuObject_AddBlob(data, group, member->blobIndices[i]);
  // Works on label id + 1, so it has to follow the painting that gives the member's pixels that
  // label.
  zuObject_ComputeColorSignature(data, group->colorSig, group->enhancedColorSig, group->id + 1,
                                 &group->measuredBlob, group->pixelCount, 1);
  return ZU_RESULT_OK;
}

// Marks in two passes and takes nothing out of the list, so indices stay valid throughout. With 20
// members, one already finished and two too old, the excess falls from 4 to 1 and the second pass
// finishes one more.
zuEngineResult zuObject_PruneMembers(zuAllData* data, zuObject* group) {
  if (group == nullptr) return ZU_RESULT_NULL;
  uint32_t now = 0;
  if (!nowOf(data, &now)) return ZU_RESULT_NULL;
  if (group->isGroup == 0 || group->members == nullptr) return ZU_RESULT_OK;
  const int n = memberCount(group);
  int excess = n - kZuGroupMaxMembers;
  const float maxDx = 2.0f * static_cast<float>(group->blob.box.width);
  const float maxDy = 2.0f * static_cast<float>(group->blob.box.height);
  for (int i = 0; i < n; ++i) {
    zuObject* m = memberAt(group, i);
    if (m->flags == kZuObjectFinished) {
      --excess;
      continue;
    }
    if (m->id == group->id) continue;
    const bool old = zuEngineClock_Diff(m->groupJoinTime, now) > kZuGroupMemberMaxAgeMs;
    const bool far = std::fabs(m->blob.centroidX - group->blob.centroidX) > maxDx ||
                     std::fabs(m->blob.centroidY - group->blob.centroidY) > maxDy;
    if (old || far) {
      m->flags = kZuObjectFinished;
      --excess;
    }
  }
  // Starts at index 1 to spare the entry that stands for the group itself. On equal ages the later
  // index goes first.
  while (excess > 0 && n > 1) {
    zuObject* oldest = nullptr;
    uint32_t oldestAge = 0;
    for (int i = 1; i < n; ++i) {
      zuObject* m = memberAt(group, i);
      if (m->flags == kZuObjectFinished) continue;
      const uint32_t age = zuEngineClock_Diff(m->groupJoinTime, now);
      if (oldest == nullptr || age >= oldestAge) {
        oldest = m;
        oldestAge = age;
      }
    }
    if (oldest == nullptr) break;
    oldest->flags = kZuObjectFinished;
    --excess;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_RemoveMember(zuAllData* data, zuObject* group, const zuObject* member) {
  if (group == nullptr || member == nullptr) return ZU_RESULT_NULL;
  if (group->members == nullptr) return ZU_RESULT_OK;
  // Read before the removal, in case member points into this very list.
  const int id = member->id;
  int n = memberCount(group);
  // The last record is not removed singly; a list of one is released as a whole at the end.
  if (n > 1 && zuObjectList_RemoveById(group->members, id) == ZU_RESULT_OK) --n;
  // The record carrying the group's id is leaving, so the group needs another identity.
  if (group->id == id && n > 0) {
    int best = 0;
    float bestScore = 0.0f;
    for (int i = 0; i < n; ++i) {
      const float score =
          zuObject_GetSimilarity(data, memberAt(group, i), group, kZuSimilarityColor | kZuSimilaritySize);
      // A tie keeps the lower index, and if all scores are 0 the first member wins.
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    if (best != 0) {
      zuObject* first = memberAt(group, 0);
      zuObject* winner = memberAt(group, best);
      // Whole records trade places bytewise, pointers included, so the winner ends up at index 0.
      zuObject swap;
      std::memcpy(&swap, first, sizeof(zuObject));
      std::memcpy(first, winner, sizeof(zuObject));
      std::memcpy(winner, &swap, sizeof(zuObject));
    }
    zuObject_Relabel(data, group, memberAt(group, 0)->id);
    group->prevFlags = kZuObjectNew;
  }
  // Comes after the relabelling, which still reads the new id from the list.
  if (n == 1) {
    zuObjectList_Release(&group->members);
    group->isGroup = 0;
  }
  return ZU_RESULT_OK;
}

// Not symmetric: a supplies the history (path, last clear box, direction) and b the current boxes.
// Colour 0.5 and size 0.8 average to 0.65.
float zuObject_GetSimilarity(zuAllData* data, const zuObject* a, const zuObject* b,
                             uint32_t mask) {
  if (a == nullptr || b == nullptr) return 0.0f;
  float sum = 0.0f;
  int count = 0;
  if ((mask & kZuSimilarityColor) != 0) {
    sum += colorTerm(a, b);
    ++count;
  }
  if ((mask & kZuSimilarityPosition) != 0) {
    sum += positionTerm(data, a, b);
    ++count;
  }
  if ((mask & kZuSimilaritySize) != 0) {
    sum += sizeTerm(a, b);
    ++count;
  }
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

float zuObject_GetEntryOverlap(zuAllData* data, const zuObject* a, const zuObject* b,
                               float windowMs) {
  if (a == nullptr || b == nullptr) return 0.0f;
  const ZuRect& e = b->entryBlob.box;
  const bool group = a->isGroup != 0 && a->members != nullptr;
  const int n = group ? memberCount(a) : 0;
  float best = 0.0f;
  for (int i = 0; i < n; ++i) best = std::max(best, overlapScore(e, memberAt(a, i)->blob.box));
  const int pathCount = std::min(std::max(a->pathCount, 0), static_cast<int>(kZuObjectPathLength));
  if (pathCount == 0) {
    best = std::max(best, overlapScore(e, a->measuredBlob.box));
  } else {
    const uint32_t now = engineNow(data);
    for (int i = pathCount - 1; i >= 0; --i) {
      const zuPathEntry& p = a->path[i];
      best = std::max(best, overlapScore(e, ZuRect{p.boxX, p.boxY, p.boxWidth, p.boxHeight}));
      // Tested after scoring, so the newest entry older than the window still counts: it shows
      // where the object was when the window began.
      if (static_cast<float>(zuEngineClock_Diff(p.time, now)) > windowMs) break;
    }
  }
  // Position similarity can only raise a score that some box overlap has already made positive.
  if (group && best > 0.0f)
    for (int i = 0; i < n; ++i)
      best = std::max(best, zuObject_GetSimilarity(data, memberAt(a, i), b, kZuSimilarityPosition));
  return best;
}
