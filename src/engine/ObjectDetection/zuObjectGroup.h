// Object groups: when tracked objects come so close that they form one blob, the tracker keeps
// one of them as a group (isGroup 1) whose member list holds whole copies of the objects as they
// looked when they joined, so that they can be re-identified when the group falls apart. The
// first member is the group object itself as it was when the group formed. Members carry no
// Kalman filter and no member list; a member whose flags word is kZuObjectFinished is dropped
// and removed by the tracker at the start of the next frame.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTGROUP_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTGROUP_H

#include <cstdint>

#include "ObjectDetection/zuObject.h"
#include "zuEngineResult.h"

struct zuAllData;

enum {
  kZuGroupMaxMembers = 16,        // members a pruned group keeps at most
  kZuGroupMemberMaxAgeMs = 10000  // a member older than this is dropped
};

// Terms of zuObject_GetSimilarity.
constexpr uint32_t kZuSimilarityPosition = 0x1;
constexpr uint32_t kZuSimilaritySize = 0x10;
constexpr uint32_t kZuSimilarityColor = 0x100;

// Makes group a group when it is not one yet (its own copy becomes the first member) and adds
// member to it (a group member brings its live members instead); the group loses its filter,
// takes member's pixels (relabelled group id + 1) and blob indices, and its signature is
// recomputed. member itself stays where it is: the tracker removes it. 1; -2 null argument or
// no engine clock; -1 the same record twice; 0 the member list cannot take a record; a label
// image failure of the painting.
zuEngineResult zuObject_MergeInto(zuAllData* data, zuObject* group, zuObject* member);
// Drops members older than 10 s or farther from the group's centre than twice its box size
// (never the one carrying the group's id), then the oldest until at most 16 are live. 1 (also
// for a non-group); -2 null argument or no engine clock.
zuEngineResult zuObject_PruneMembers(zuAllData* data, zuObject* group);
// Removes the member with member's id; when that id is the group's, the remaining member most
// like the group (colour and size) hands its id over and the group counts as new; a group left
// with one member is dissolved. 1; -2 null argument.
zuEngineResult zuObject_RemoveMember(zuAllData* data, zuObject* group, const zuObject* member);
// The mean of the selected terms (colour 0x100, position 0x1, size 0x10), each at most 1; 0 with
// no term or a null argument.
float zuObject_GetSimilarity(zuAllData* data, const zuObject* a, const zuObject* b,
                             uint32_t mask);
// How well b's entry box matches where a has been within the last windowMs (its path boxes, or
// its measured box without a path, and a group's member boxes): the best of area overlap over
// summed areas damped by width and height differences; 0.5 for identical boxes. 0 for null.
float zuObject_GetEntryOverlap(zuAllData* data, const zuObject* a, const zuObject* b,
                               float windowMs);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTGROUP_H
