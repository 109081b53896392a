// zuBlobList: a fixed-capacity list of 16-bit boxes with pixel counts, the work list of the
// object manager's optional blob merging: it loads one entry per blob, drops the small ones and
// joins near or nested ones before the tracker runs. Entries live in a fixed array of slots
// marked by used flags; an unordered array of pointers to the live entries serves iteration.
// The common data owns one list (mergeBlobList, capacity kZuBlobListCapacity), made ready with
// the frame data and released with it.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOBLIST_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOBLIST_H

#include <cstdint>

#include "CommonClasses/zuBBox.h"
#include "zuEngineResult.h"

enum { kZuBlobListCapacity = 255 };  // covers the largest blob array

struct zuBlobListEntry {
  zuBBox box;
  int16_t label;  // slot + 1; 0 once merged away or removed
  int16_t mergedInto;  // slot + 1 of the entry that took this one's pixels; 0 otherwise
  int32_t pixelCount;
};

struct zuBlobList {
  int32_t count;      // live entries (length of active)
  int32_t highWater;  // one more than the highest slot in use
  int32_t capacity;
  zuBlobListEntry** active;  // [capacity], the live entries in no particular order
  zuBlobListEntry* entries;  // [capacity]
  int32_t* used;             // [capacity], 1 for a slot in use
};

// Allocates zeroed arrays for a new capacity (the same capacity again does nothing); the list
// is then empty. 1; -1 capacity below 1; -2 null; -4 out of memory (the list has no slots).
zuEngineResult zuBlobList_Init(zuBlobList* list, int capacity);
// Frees the arrays; the record stays, empty and without slots. 1; -2 null.
zuEngineResult zuBlobList_Release(zuBlobList* list);
// Clears every slot's used flag and pointer; entry contents stay. 1; -2 null.
zuEngineResult zuBlobList_Reset(zuBlobList* list);
// Marks a slot used (its entry joins active) or free (its pointer leaves active; the count
// drops only when the pointer was found). Setting a used slot again changes nothing.
// 1; -1 slot out of range; -2 null.
zuEngineResult zuBlobList_SetUsed(zuBlobList* list, int slot, int flag);
// The lowest free slot, its entry zeroed; -1 when the list is full (or null).
int zuBlobList_getMinUsableIndex(zuBlobList* list);
// A new entry at the lowest usable slot: the single point (column, row), pixel count 0.
// The entry's label (slot + 1); -1 when the list is full (nothing added).
int zuBlobList_Add(zuBlobList* list, int column, int row);
// The kept entry takes the dropped one's pixels and box; the dropped one is freed with label 0
// and remembers the kept slot (mergedInto).
// 1; -1 slot out of range or equal slots; -2 null.
zuEngineResult zuBlobList_MergeEntries(zuBlobList* list, int keepSlot, int dropSlot);
// Frees every entry narrower than minWidth x w or lower than minHeight x w, w its centre weight.
zuEngineResult zuBlobList_RemoveSmall(zuBlobList* list, int minWidth, int minHeight,
                                      int frameWidth, int frameHeight, float minWeight);
// Joins pairs of live entries, repeated until no pair joins: one box inside the other; or the
// later box near the earlier one (margins times the larger weight) while one of them is small
// (below smallWidth and smallHeight times its weight) or, with shapeCheck, MergeCheck agrees.
zuEngineResult zuBlobList_MergeNear(zuBlobList* list, int colMargin, int rowMargin,
                                    int smallWidth, int smallHeight, int frameWidth,
                                    int frameHeight, float minWeight, int shapeCheck);
// 1 when two boxes near each other look like parts of one object by their areas and overlap.
int zuBlobList_MergeCheck(const zuBBox* a, const zuBBox* b);
// Square root of zuBBox_CenterWeight: 1 near the frame centre, sqrt(minWeight) at the edges.
float zuBlobList_CenterWeight(int frameWidth, int frameHeight, const zuBBox* box, float minWeight);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOBLIST_H
