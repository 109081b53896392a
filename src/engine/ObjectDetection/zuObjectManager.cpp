/*
 * Joins blobs that lie close together before they are tracked, and manages the module that does
 * so. zuObjectManager_Process is the gate: it checks the switches, turns percentage settings into
 * pixel limits and calls the merge step. That step loads the blob array into a blob list, lets the
 * list drop and join entries, then rewrites the label image and rebuilds the array from the
 * pixels. Both results must agree, with the blob at index k owning the pixels of value k + 1.
 * zuObjectManager_SetVideoFormat has to bind the records first, or processing returns
 * ZU_RESULT_NULL.
 */
#include "ObjectDetection/zuObjectManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuBBox.h"
#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobList.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// A float cell kept as its bits: non-zero when the value is.
bool floatCellOn(int32_t bits) {
  // Comparing as a float matters for negative zero, whose bits are not zero but which counts as
  // off.
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value != 0.0f;
}

// side x percent / 100 truncated to 16 bits; 0 for a non-finite product, which no limit can use.
int16_t sizeLimit(int side, float percent) {
  const float v = static_cast<float>(side) * percent / 100.0f;
  if (!std::isfinite(v)) return 0;
  // The upper bound is the largest float below 2^31; converting anything larger to int32_t would
  // be undefined. A side of 640 at 12.5 percent gives 80.
  const float clamped = std::min(std::max(v, -2147483648.0f), 2147483520.0f);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(
      static_cast<int32_t>(clamped))));
}

// The order is minimum width, minimum height, maximum width, maximum height; the merge step reads
// the limits by these indices.
void computeSizeLimits(zuInputData* s, int width, int height) {
  s->mergeSizeLimits[0] = sizeLimit(width, s->objOtherWidthMin);
  s->mergeSizeLimits[1] = sizeLimit(height, s->objOtherHeightMin);
  s->mergeSizeLimits[2] = sizeLimit(width, s->objOtherWidthMax);
  s->mergeSizeLimits[3] = sizeLimit(height, s->objOtherHeightMax);
}

// The extremes are inclusive pixel positions; a count of 0 means that no pixel carried the label.
struct LabelStats {
  int minX, minY, maxX, maxY, count;
};

// The live entry that finally holds a merged-away entry's pixels; nullptr when the entry was
// removed (or the chain is broken).
const zuBlobListEntry* keeperOf(const zuBlobList* list, const zuBlobListEntry* e) {
  // A chain without a loop visits each slot at most once, so the bound ends a circular one.
  for (int steps = 0; steps < list->capacity; ++steps) {
    if (e->label != 0) return e;
    // mergedInto holds a slot number plus 1. Its value 0 gives slot -1, which means the entry was
    // not merged anywhere.
    const int slot = e->mergedInto - 1;
    if (slot < 0 || slot >= list->capacity) return nullptr;
    e = &list->entries[slot];
  }
  return nullptr;
}

}  // namespace

// *slot is written only when both records exist, so a failure leaves the caller's pointer as it
// was.
zuEngineResult zuObjectManager_Create(zuObjectManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuObjectManager));
  void* merge = zuMemAlloc(sizeof(zuObjectMerge));
  if (merge == nullptr) {
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }
  std::memset(merge, 0, sizeof(zuObjectMerge));
  auto* module = static_cast<zuObjectManager*>(record);
  module->merge = static_cast<zuObjectMerge*>(merge);
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Release(zuObjectManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuObjectManager_Clear(*slot);
  // The merge record goes first because its address is stored in the module record.
  if ((*slot)->merge != nullptr) {
    void* merge = (*slot)->merge;
    zuMemFree(&merge);
  }
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// With prop456 at 0 the stage returns early without merging. The 1 in prop478 makes object paths
// follow the centroid instead of the box corner.
zuEngineResult zuObjectManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop456 = 0;
  s->prop402 = 0;
  std::memset(s->mergeSizeLimits, 0, sizeof(s->mergeSizeLimits));
  s->prop476 = 0;
  s->prop478 = 1;
  return ZU_RESULT_OK;
}

// The merge record keeps its own copy of the settings pointer, so a change of allData->inputData
// needs another call here.
zuEngineResult zuObjectManager_SetVideoFormat(zuObjectManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  if (module->merge != nullptr) {
    module->merge->allData = allData;
    module->merge->settings = allData->inputData;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Clear(zuObjectManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Process(zuObjectManager* module) {
  if (module == nullptr || module->allData == nullptr || module->merge == nullptr)
    return ZU_RESULT_NULL;
  zuInputData* s = module->allData->inputData;
  const zuCommonData* c = module->allData->commonData;
  if (s == nullptr || c == nullptr) return ZU_RESULT_NULL;
  if (!floatCellOn(s->prop456)) return ZU_RESULT_OK;
  // Runs before the suppression test, so the limits are current even when prop402 stops the merge.
  computeSizeLimits(s, c->internalWidth, c->internalHeight);
  if (floatCellOn(s->prop402)) return ZU_RESULT_FAIL;
  return zuObjectManager_MergeBlobs(module->merge);
}

zuEngineResult zuObjectManager_MergeBlobs(zuObjectMerge* merge) {
  if (merge == nullptr || merge->allData == nullptr || merge->settings == nullptr ||
      merge->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  const zuInputData* s = merge->settings;
  zuCommonData* c = merge->allData->commonData;
  zuDynArray* blobs = c->blobList;
  ZuImage* labels = c->blobLabels;
  zuBlobList* list = c->mergeBlobList;
  if (blobs == nullptr || labels == nullptr || labels->imageData == nullptr || list == nullptr ||
      list->entries == nullptr)
    return ZU_RESULT_NULL;
  if (labels->depth != IPL_DEPTH_8U || labels->nChannels != 1) return ZU_RESULT_BAD_ARG;
  // Other detectors fill no blob array this step could load: their blobs stay as they are.
  if (s->prop302 != 1 && s->prop302 != 2) return ZU_RESULT_OK;

  const int width = c->internalWidth, height = c->internalHeight;
  const float scale =
      (s->cameraFieldOfView == 2 && s->cameraView == 1) ? s->prop475 : 1.0f;
  int n = 0;
  zuDynArray_GetCount(blobs, &n);
  // Blobs past this limit are not loaded. Their labels keep the map value 0, so their pixels are
  // cleared in the remapping.
  n = std::min(n, std::min(list->capacity, static_cast<int>(kZuBlobMaxLabels)));
  zuBlobList_Reset(list);
  for (int i = 0; i < n; ++i) {
    zuBlob blob{};
    zuDynArray_CopyOut(blobs, i, &blob);
    zuBlobListEntry* e = &list->entries[i];
    const ZuRect& r = blob.box;
    // The arguments run bottom, top, left, right, with bottom and right one past the last pixel.
    zuBBox_Set(&e->box, r.y + r.height, r.y, r.x, r.x + r.width);
    // Slot i starts with label i + 1. The map relies on this later, when a merged-away entry's own
    // label is already 0.
    e->label = static_cast<int16_t>(i + 1);
    e->mergedInto = 0;
    e->pixelCount = blob.pixelCount;
    zuBlobList_SetUsed(list, i, 1);
  }
  // Only after every blob has been copied out, as the array is refilled at the end.
  zuBlobArray_Clear(blobs);

  const int minW = s->mergeSizeLimits[0], minH = s->mergeSizeLimits[1];
  const int maxW = s->mergeSizeLimits[2], maxH = s->mergeSizeLimits[3];
  // Blobs are dropped here only below a third of the minimum size, so somewhat larger pieces still
  // reach the merge.
  zuBlobList_RemoveSmall(list, minW / 3, minH / 3, width, height, scale);
  // The near limits have a floor of a twentieth of the frame: at width 640 and a maximum width of
  // 100 the larger of 10 and 32 is used.
  zuBlobList_MergeNear(list, std::max(maxW / 10, width / 20), std::max(maxH / 10, height / 20),
                       minW, minH, width, height, scale, 1);

  // One map takes every old label to its new one: a remaining entry's label to its index in
  // list order, a merged-away label to its keeper's index, a removed label to 0. Remapping in
  // one pass keeps a new index from being mistaken for a not yet remapped old label.
  uint8_t map[256] = {0};
  const int m = std::min(list->count, static_cast<int>(kZuBlobMaxLabels));
  for (int k = 0; k < m; ++k) {
    const int label = list->active[k]->label;
    if (label >= 1 && label <= 255) map[label] = static_cast<uint8_t>(k + 1);
  }
  // Runs second because it reads the keepers' new labels. If blob 2 was joined into 1 and blob 3
  // stayed, the first loop sets map[1] = 1 and map[3] = 2, and this one sets map[2] = 1.
  for (int i = 0; i < n; ++i) {
    const zuBlobListEntry* e = &list->entries[i];
    if (e->label != 0) continue;
    const zuBlobListEntry* keeper = keeperOf(list, e);
    if (keeper != nullptr && keeper->label >= 1 && keeper->label <= 255)
      map[i + 1] = map[keeper->label];
  }

  LabelStats stats[256];
  // The starting extremes are chosen so that the first pixel replaces all four.
  for (LabelStats& st : stats) st = {INT32_MAX, INT32_MAX, -1, -1, 0};
  // Only the area common to the frame and the label image is touched.
  const int rows = std::min(height, labels->height), cols = std::min(width, labels->width);
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(labels->imageData) + y * labels->widthStep;
    for (int x = 0; x < cols; ++x) {
      if (row[x] == 0) continue;
      const uint8_t k = map[row[x]];
      row[x] = k;
      if (k == 0) continue;
      LabelStats& st = stats[k];
      st.minX = std::min(st.minX, x);
      st.minY = std::min(st.minY, y);
      st.maxX = std::max(st.maxX, x);
      st.maxY = std::max(st.maxY, y);
      ++st.count;
    }
  }
  // An entry without pixels still gets a blob, with an empty box. Skipping it would shift the
  // later blobs away from their labels.
  for (int k = 1; k <= m; ++k) {
    const LabelStats& st = stats[k];
    ZuRect box{0, 0, 0, 0};
    // The columns and rows the pixels span, as the blob detector's boxes count them.
    if (st.count > 0) box = {st.minX, st.minY, st.maxX - st.minX + 1, st.maxY - st.minY + 1};
    zuBlob blob = blobWithBox(box);
    blob.pixelCount = st.count;
    if (zuDynArray_Append(blobs, &blob) == 0) return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}
