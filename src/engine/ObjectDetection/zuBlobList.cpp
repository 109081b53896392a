// The blob list's slots, its removal of small entries and its merging of near ones.
#include "ObjectDetection/zuBlobList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

// Resetting the counters with the pointers leaves a valid empty list: with capacity 0 no slot is
// valid and Init allocates again. Init also uses it to undo a partial allocation.
void freeArrays(zuBlobList* list) {
  void* p = list->active;
  zuMemFree(&p);
  p = list->entries;
  zuMemFree(&p);
  p = list->used;
  zuMemFree(&p);
  list->active = nullptr;
  list->entries = nullptr;
  list->used = nullptr;
  list->capacity = 0;
  list->count = 0;
  list->highWater = 0;
}

bool validSlot(const zuBlobList* list, int slot) {
  return list->entries != nullptr && slot >= 0 && slot < list->capacity;
}

// The active array holds pointers into entries, so the slot is the distance from its start.
int slotOf(const zuBlobList* list, const zuBlobListEntry* e) {
  return static_cast<int>(e - list->entries);
}

// A minimum weight of 1 means no weighting, so the centre computation is skipped.
float weightOf(int frameWidth, int frameHeight, const zuBBox* box, float minWeight) {
  if (std::fabs(minWeight - 1.0f) > 0.00001f)
    return zuBlobList_CenterWeight(frameWidth, frameHeight, box, minWeight);
  return 1.0f;
}

// Both sides must be below the limit here, while RemoveSmall drops an entry when either is. With
// limits of 10 and weight 1, an entry 8 wide and 20 high is not small here but would be removed
// there.
bool isSmall(const zuBBox* box, int width, int height, float w) {
  return zuBBox_Width(box) < width * w && zuBBox_Height(box) < height * w;
}

}  // namespace

zuEngineResult zuBlobList_Init(zuBlobList* list, int capacity) {
  if (list == nullptr) return ZU_RESULT_NULL;
  if (capacity < 1) return ZU_RESULT_BAD_ARG;
  // Asking for the same capacity keeps the arrays and also the entries in them; emptying the list
  // is Reset's job.
  if (capacity == list->capacity && list->entries != nullptr) return ZU_RESULT_OK;
  // The old slots go with their arrays, so no count may outlive them.
  freeArrays(list);
  const size_t n = static_cast<size_t>(capacity);
  list->active = static_cast<zuBlobListEntry**>(zuMemAlloc(n * sizeof(zuBlobListEntry*)));
  list->entries = static_cast<zuBlobListEntry*>(zuMemAlloc(n * sizeof(zuBlobListEntry)));
  list->used = static_cast<int32_t*>(zuMemAlloc(n * sizeof(int32_t)));
  if (list->active == nullptr || list->entries == nullptr || list->used == nullptr) {
    freeArrays(list);
    return ZU_RESULT_NO_MEMORY;
  }
  std::memset(list->active, 0, n * sizeof(zuBlobListEntry*));
  std::memset(list->entries, 0, n * sizeof(zuBlobListEntry));
  std::memset(list->used, 0, n * sizeof(int32_t));
  list->capacity = capacity;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobList_Release(zuBlobList* list) {
  if (list == nullptr) return ZU_RESULT_NULL;
  freeArrays(list);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobList_Reset(zuBlobList* list) {
  if (list == nullptr) return ZU_RESULT_NULL;
  // Slots at or above highWater are unused, so clearing can stop there. The entries keep their old
  // contents until a slot is handed out again.
  for (int i = 0; i < list->highWater && i < list->capacity; ++i) {
    list->used[i] = 0;
    list->active[i] = nullptr;
  }
  list->highWater = 0;
  list->count = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobList_SetUsed(zuBlobList* list, int slot, int flag) {
  if (list == nullptr) return ZU_RESULT_NULL;
  if (!validSlot(list, slot)) return ZU_RESULT_BAD_ARG;
  zuBlobListEntry* e = &list->entries[slot];
  if (flag != 0) {
    // Without this return a slot marked twice would stand twice in the active array.
    if (list->used[slot] != 0) return ZU_RESULT_OK;
    list->used[slot] = 1;
    list->active[list->count++] = e;
    if (slot >= list->highWater) list->highWater = slot + 1;
    return ZU_RESULT_OK;
  }
  list->used[slot] = 0;
  for (int i = 0; i < list->count; ++i) {
    if (list->active[i] != e) continue;
    // The last pointer fills the hole, so the array stays dense but changes order: dropping A from
    // A, B, C leaves C, B. Code that walks it while removing must look at the same position again.
    list->active[i] = list->active[list->count - 1];
    list->active[list->count - 1] = nullptr;
    --list->count;
    break;
  }
  // It sinks by one slot only, even if the slot below is free as well, so highWater is an upper
  // bound rather than the exact end.
  if (slot == list->highWater - 1) list->highWater = slot;
  return ZU_RESULT_OK;
}

// The slot is found and zeroed but not marked; until SetUsed is called the next search returns the
// same one. Gaps below highWater are filled first.
int zuBlobList_getMinUsableIndex(zuBlobList* list) {
  if (list == nullptr || list->entries == nullptr) return -1;
  int slot = -1;
  for (int i = 0; i < list->highWater && i < list->capacity; ++i)
    if (list->used[i] == 0) {
      slot = i;
      break;
    }
  if (slot < 0 && list->highWater < list->capacity) slot = list->highWater;
  if (slot < 0) return -1;  // full
  std::memset(&list->entries[slot], 0, sizeof(zuBlobListEntry));
  return slot;
}

int zuBlobList_Add(zuBlobList* list, int column, int row) {
  const int slot = zuBlobList_getMinUsableIndex(list);
  if (slot < 0) return -1;
  zuBlobList_SetUsed(list, slot, 1);
  zuBlobListEntry* e = &list->entries[slot];
  e->pixelCount = 0;
  e->label = static_cast<int16_t>(slot + 1);
  // The box starts as the single given pixel, which is not yet in the pixel count. The return
  // value is the label, slot + 1.
  zuBBox_Set(&e->box, row, row, column, column);
  return slot + 1;
}

zuEngineResult zuBlobList_MergeEntries(zuBlobList* list, int keepSlot, int dropSlot) {
  if (list == nullptr) return ZU_RESULT_NULL;
  if (!validSlot(list, keepSlot) || !validSlot(list, dropSlot) || keepSlot == dropSlot)
    return ZU_RESULT_BAD_ARG;
  zuBlobListEntry* keep = &list->entries[keepSlot];
  zuBlobListEntry* drop = &list->entries[dropSlot];
  keep->pixelCount += drop->pixelCount;
  zuBBox_Merge(&keep->box, &drop->box);
  drop->label = 0;
  // The dropped entry keeps the label it went to until its slot is reused, so old labels can still
  // be followed to the surviving entry.
  drop->mergedInto = static_cast<int16_t>(keepSlot + 1);
  return zuBlobList_SetUsed(list, dropSlot, 0);
}

zuEngineResult zuBlobList_RemoveSmall(zuBlobList* list, int minWidth, int minHeight,
                                      int frameWidth, int frameHeight, float minWeight) {
  if (list == nullptr) return ZU_RESULT_NULL;
  int i = 0;
  while (i < list->count) {
    zuBlobListEntry* e = list->active[i];
    const float w = weightOf(frameWidth, frameHeight, &e->box, minWeight);
    if (zuBBox_Width(&e->box) < minWidth * w || zuBBox_Height(&e->box) < minHeight * w) {
      e->label = 0;
      zuBlobList_SetUsed(list, slotOf(list, e), 0);  // the last pointer moves to position i
    } else {
      ++i;
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobList_MergeNear(zuBlobList* list, int colMargin, int rowMargin,
                                    int smallWidth, int smallHeight, int frameWidth,
                                    int frameHeight, float minWeight, int shapeCheck) {
  if (list == nullptr) return ZU_RESULT_NULL;
  if (list->count < 2) return ZU_RESULT_OK;
  bool merged = true;
  // A merge enlarges one box and reorders the active array, so the search starts over. It ends
  // because each merge removes one entry.
  while (merged) {
    merged = false;
    for (int i = 0; i < list->count && !merged; ++i) {
      zuBlobListEntry* e = list->active[i];
      if (e->label == 0) continue;
      const float we = weightOf(frameWidth, frameHeight, &e->box, minWeight);
      for (int j = i + 1; j < list->count; ++j) {
        zuBlobListEntry* f = list->active[j];
        if (f->label == 0) continue;
        // One box containing the other is enough to join, whatever their sizes.
        bool join = zuBBox_Contains(&e->box, &f->box, 1) || zuBBox_Contains(&f->box, &e->box, 1);
        if (!join) {
          const float wf = weightOf(frameWidth, frameHeight, &f->box, minWeight);
          // The larger of the two weights sets the margins, which are cut to whole pixels: 0.7 * 5
          // gives 3.
          const float w = std::max(we, wf);
          if (zuBBox_IsNear(&e->box, &f->box, static_cast<int>(w * colMargin),
                            static_cast<int>(w * rowMargin)))
            join = isSmall(&e->box, smallWidth, smallHeight, we) ||
                   isSmall(&f->box, smallWidth, smallHeight, wf) ||
                   (shapeCheck != 0 && zuBlobList_MergeCheck(&e->box, &f->box) == 1);
        }
        if (join) {
          zuBlobList_MergeEntries(list, slotOf(list, e), slotOf(list, f));
          merged = true;
          break;
        }
      }
    }
  }
  return ZU_RESULT_OK;
}

int zuBlobList_MergeCheck(const zuBBox* a, const zuBBox* b) {
  if (a == nullptr || b == nullptr) return 0;
  const int64_t areaA = zuBBox_Area(a), areaB = zuBBox_Area(b);
  if (areaA == 0 || areaB == 0) return 1;
  // The area ratio in percent falls into bands that mirror each other: below 8 or above 1250 is
  // too unequal to join, 8 to 21 and 455 to 1250 join at once, and 54 to 186 is too similar. The
  // rest, such as areas 100 and 300 with ratio 33, is decided by position.
  const int64_t r = 100 * areaA / areaB;
  if (r < 8 || r > 1250) return 0;
  if (r <= 21 || r >= 455) return 1;
  if (r >= 54 && r <= 186) return 0;
  zuBBox common;
  // An overlap of more than a quarter of the smaller box joins the two.
  if (zuBBox_Intersect(a, b, &common) && 100 * int64_t(zuBBox_Area(&common)) / std::min(areaA, areaB) > 25)
    return 1;
  zuBBox both;
  zuBBox_Union(a, b, &both);
  const int64_t joint = zuBBox_Area(&both);
  // Otherwise the boxes must fill their common box well: areas 100 and 300 in a box of 600 give 66
  // and join, in one of 800 they give 50 and do not.
  return joint > 0 && 100 * (areaA + areaB) / joint > 56 ? 1 : 0;
}

float zuBlobList_CenterWeight(int frameWidth, int frameHeight, const zuBBox* box, float minWeight) {
  // Callers scale widths and heights by this factor, so the root makes a weight of 0.25 halve each
  // side. Negative weights are raised to 0 before the root.
  if (box == nullptr) return std::sqrt(std::max(minWeight, 0.0f));
  return std::sqrt(std::max(zuBBox_CenterWeight(frameWidth, frameHeight, box, minWeight), 0.0f));
}
