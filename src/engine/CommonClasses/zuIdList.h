// zuIdList: the per-object state list of the detectors, a zuDynArray of records that begin
// with the object id and a seen flag (zuIdRecord), followed by the detector's own state.
// Each frame a detector sweeps the list (records not met since the previous sweep are dropped,
// every flag reset), then calls find-or-add for every object of the frame. A record thus lives
// as long as its object is met at least once between two sweeps.
//
// Pointers returned by find-or-add and find stay valid until the next find-or-add that appends,
// sweep or clear on the list. Results: 1, 0 for a null list, -1 for a record size below 8,
// -4 out of memory.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUIDLIST_H
#define ZU_ENGINE_COMMONCLASSES_ZUIDLIST_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"

struct zuIdRecord {
  int32_t id;    // object id, unique within the list
  int32_t seen;  // non-zero when met by find-or-add since the last sweep
};

// Records of recordSize bytes (at least 8), initial capacity 100, growth factor 2.
int zuIdList_Create(zuDynArray** out, int recordSize);
int zuIdList_Release(zuDynArray** pp);  // 1 always
int zuIdList_Clear(zuDynArray* list);   // capacity kept
int zuIdList_Sweep(zuDynArray* list);
// The record of id, marked seen; when there is none, a copy of templateRecord (zeroes for
// null) is appended with this id and marked seen. -4 (and *record null) when it cannot be
// appended.
int zuIdList_FindOrAdd(zuDynArray* list, int32_t id, const void* templateRecord, void** record);
// The first record of id, or null (result 1 either way); the seen flag is not touched.
int zuIdList_Find(const zuDynArray* list, int32_t id, void** record);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUIDLIST_H
