/*
 * Turns the object list and label image of each frame into two running maps per host key and
 * copies them out at the input size. An update adds time from the labels, folds the tracks whose
 * object is gone and then records boxes for the listed objects. The object map grows only when a
 * track is folded, which an export does too, so reading the maps changes the element. Both map
 * steps share one scratch mask and clear it before use. The instance data must be bound first,
 * because settings, clock, objects and image size are all reached through it.
 */
#include "HeatMap/zuHeatMapManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// The largest signed 32-bit value, so a cell reads the same whether it is taken as signed or
// unsigned.
constexpr uint32_t kCellMax = 2147483647u;
// Above this many elapsed milliseconds an update no longer adds the real elapsed time to the time
// map.
constexpr uint32_t kClockJumpMs = 10000;

// The update interval is not negative.
bool acceptHeatMapInput(const zuCollection*, int, const void* record) {
  // An interval of 0 passes and means an update whenever the clock has moved by at least 1 ms.
  return static_cast<const iHeatMapInData*>(record)->m_i_updateIntervalMs >= 0;
}

// The descriptor handed to the shared zone functions for the inputs. The maps under 10202 are not
// described here; the GetElement function below answers them itself.
const zuZoneFamily kZones = {10201, 0, offsetof(zuInputData, heatMapInputs), 0, acceptHeatMapInput,
                             1, nullptr};

// Null until a video format has bound the module, so callers must test the result or pass it to
// code that does.
zuInputData* settingsOf(const zuHeatMapManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

void* zeroed(size_t bytes) {
  void* p = zuMemAlloc(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

// Takes the pointer by value, so the caller's own copy is not cleared and must not be used
// afterwards.
void freeBlock(void* p) { zuMemFree(&p); }

// Fills the state of one key from its stored record. It sets neither lastUpdate nor, until the
// last allocation, tracks, so the state must arrive zeroed: the first update needs lastUpdate 0,
// and the clean-up below reads tracks even when an earlier allocation failed.
zuEngineResult buildElement(void* m, const void* storedRecord, void* out) {
  auto* module = static_cast<zuHeatMapManager*>(m);
  const auto* rec = static_cast<const iHeatMapInData*>(storedRecord);
  auto* e = static_cast<zuHeatMapElement*>(out);
  const zuCommonData* c = module->allData->commonData;
  if (c->internalWidth < 1 || c->internalHeight < 1) return ZU_RESULT_BAD_ARG;
  const size_t cells = static_cast<size_t>(c->internalWidth) * static_cast<size_t>(c->internalHeight);
  e->width = c->internalWidth;
  e->height = c->internalHeight;
  e->enable = rec->m_i_enable;
  e->interval = rec->m_i_updateIntervalMs;
  e->timeMap = static_cast<uint32_t*>(zeroed(cells * sizeof(uint32_t)));
  e->objectMap = static_cast<uint32_t*>(zeroed(cells * sizeof(uint32_t)));
  e->scratch = static_cast<uint8_t*>(zeroed(cells));
  // The track list is created only when all three buffers exist. After any failure the release
  // function frees whatever part was obtained.
  if (e->timeMap == nullptr || e->objectMap == nullptr || e->scratch == nullptr ||
      zuDynArray_Create(&e->tracks, static_cast<int>(sizeof(zuHeatMapTrack)), 8, 8) != 1) {
    zuHeatMapManager_ReleaseMapState(e);
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

int trackCount(const zuHeatMapElement* e) {
  int n = 0;
  zuDynArray_GetCount(e->tracks, &n);
  return n;
}

zuHeatMapTrack* trackAt(const zuHeatMapElement* e, int i) {
  void* p = nullptr;
  zuDynArray_GetAt(e->tracks, i, &p);
  return static_cast<zuHeatMapTrack*>(p);
}

// The sum is formed in 64 bits because a 32-bit one could wrap to a small value before the test. A
// cell at 2147483640 plus 100 gives 2147483740 and is stored as 2147483647.
void addSaturated(uint32_t* cell, uint32_t by) {
  const uint64_t v = static_cast<uint64_t>(*cell) + by;
  *cell = v > kCellMax ? kCellMax : static_cast<uint32_t>(v);
}

// The inclusive box x..x+w, y..y+h clipped to the image; false when nothing is left.
bool clipBox(const zuHeatMapElement* e, const ZuRect& r, zuHeatMapBox* b) {
  // The far edges are computed in 64 bits so that x + width cannot overflow. In an image 640 wide,
  // x 630 with width 20 becomes 630..639, while x -5 with width 3 gives 0..-2 and is rejected as
  // empty.
  int64_t l = r.x, t = r.y, rt = static_cast<int64_t>(r.x) + r.width,
          bt = static_cast<int64_t>(r.y) + r.height;
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (rt > e->width - 1) rt = e->width - 1;
  if (bt > e->height - 1) bt = e->height - 1;
  if (l > rt || t > bt) return false;
  *b = {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rt),
        static_cast<int32_t>(bt)};
  return true;
}

// One track's boxes into the object map: every covered pixel once.
void foldTrack(zuHeatMapElement* e, const zuHeatMapTrack* t) {
  // The boxes are first merged in the scratch mask and only then counted, so a pixel under many
  // boxes of the track still gains 1. The fills need no bounds test because recordTracks stores
  // boxes only after clipBox has clipped them to this same image size.
  const size_t W = static_cast<size_t>(e->width);
  std::memset(e->scratch, 0, W * static_cast<size_t>(e->height));
  int n = 0;
  zuDynArray_GetCount(t->boxes, &n);
  for (int i = 0; i < n; ++i) {
    void* p = nullptr;
    zuDynArray_GetAt(t->boxes, i, &p);
    const auto* b = static_cast<const zuHeatMapBox*>(p);
    for (int y = b->top; y <= b->bottom; ++y)
      std::memset(e->scratch + static_cast<size_t>(y) * W + b->left, 1,
                  static_cast<size_t>(b->right - b->left + 1));
  }
  const size_t cells = W * static_cast<size_t>(e->height);
  for (size_t i = 0; i < cells; ++i)
    if (e->scratch[i] != 0) addSaturated(&e->objectMap[i], 1);
}

// The box list is released first, since the track record holds the only pointer to it.
void removeTrack(zuHeatMapElement* e, int i) {
  zuHeatMapTrack* t = trackAt(e, i);
  if (t->boxes != nullptr) zuDynArray_Release(&t->boxes);
  zuDynArray_Remove(e->tracks, i);
}

// Folds and removes the tracks that pass the test.
template <typename Test>
void foldTracks(zuHeatMapElement* e, Test test) {
  // After a removal the index stays, because another track now stands at that position and would
  // otherwise be skipped. The count is read again on each pass for the same reason.
  for (int i = 0; i < trackCount(e);) {
    const zuHeatMapTrack* t = trackAt(e, i);
    if (test(t)) {
      foldTrack(e, t);
      removeTrack(e, i);
    } else {
      ++i;
    }
  }
}

// Adds step to the pixels whose label belongs to a listed object. Marking first and adding
// afterwards means a pixel gains the step at most once per update, even when boxes overlap.
void accumulateTime(zuHeatMapElement* e, const zuCommonData* c, const zuObjectList* objects,
                    int n, uint32_t step) {
  const size_t W = static_cast<size_t>(e->width);
  std::memset(e->scratch, 0, W * static_cast<size_t>(e->height));
  const ZuImage* labels = c->objectLabels;
  // Without a 16-bit label image of exactly the element's size no time is added. The caller still
  // updates the tracks and moves lastUpdate on, so that time is not made up later.
  const bool labelsFit = labels != nullptr && labels->imageData != nullptr &&
                         labels->depth == IPL_DEPTH_16U && labels->width == e->width &&
                         labels->height == e->height;
  if (!labelsFit || step == 0) return;
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(objects, i, &o) != 1 || o == nullptr) continue;
    zuHeatMapBox b;
    if (!clipBox(e, o->blob.box, &b)) continue;
    // Label pixels hold the id plus 1, so object 4 is looked up as 5. Only the object's clipped
    // box is searched.
    const uint16_t label = static_cast<uint16_t>(o->id + 1);
    for (int y = b.top; y <= b.bottom; ++y) {
      // Rows are found through widthStep, which counts bytes and may include padding, whereas the
      // scratch mask is packed at W bytes per row.
      const auto* row = reinterpret_cast<const uint16_t*>(
          labels->imageData + static_cast<size_t>(y) * static_cast<size_t>(labels->widthStep));
      uint8_t* mark = e->scratch + static_cast<size_t>(y) * W;
      for (int x = b.left; x <= b.right; ++x)
        if (row[x] == label) mark[x] = 1;
    }
  }
  const size_t cells = W * static_cast<size_t>(e->height);
  for (size_t i = 0; i < cells; ++i)
    if (e->scratch[i] != 0) addSaturated(&e->timeMap[i], step);
}

// Width and height are taken as right - left and bottom - top, the same measure as the area in
// recordTracks, so the two can be compared. Boxes that share only an edge give 0.
int64_t overlap(const zuHeatMapBox& a, const zuHeatMapBox& b) {
  const int64_t w = static_cast<int64_t>(a.right < b.right ? a.right : b.right) -
                    (a.left > b.left ? a.left : b.left);
  const int64_t h = static_cast<int64_t>(a.bottom < b.bottom ? a.bottom : b.bottom) -
                    (a.top > b.top ? a.top : b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Finds or creates the track of each listed object by id and adds its present box unless an
// earlier one nearly covers it. When memory runs out it stops at once, and what was recorded for
// earlier objects stays.
zuEngineResult recordTracks(zuHeatMapElement* e, const zuObjectList* objects, int n) {
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(objects, i, &o) != 1 || o == nullptr) continue;
    zuHeatMapTrack* t = nullptr;
    for (int k = 0, c = trackCount(e); k < c && t == nullptr; ++k)
      if (trackAt(e, k)->objectId == o->id) t = trackAt(e, k);
    if (t == nullptr) {
      zuHeatMapTrack fresh{o->id, o->flags, nullptr};
      if (zuDynArray_Create(&fresh.boxes, static_cast<int>(sizeof(zuHeatMapBox)), 8, 8) != 1)
        return ZU_RESULT_NO_MEMORY;
      if (zuDynArray_Append(e->tracks, &fresh) != 1) {
        // The list did not take the track, so its box list still belongs to this function and has
        // to be freed here.
        zuDynArray_Release(&fresh.boxes);
        return ZU_RESULT_NO_MEMORY;
      }
      // The local record ends with this block, so the flags and boxes below must go to the one
      // stored in the list.
      t = trackAt(e, trackCount(e) - 1);
    }
    // Set before the clipping test, so that a finished flag reaches the track even when the
    // object's box lies outside the image.
    t->flags = o->flags;
    zuHeatMapBox b;
    if (!clipBox(e, o->blob.box, &b)) continue;
    const int64_t area = static_cast<int64_t>(b.right - b.left) * (b.bottom - b.top);
    int nb = 0;
    zuDynArray_GetCount(t->boxes, &nb);
    // A full track counts as covered: it keeps its earlier boxes and takes no more, which bounds
    // its memory and the time needed to fold it.
    bool covered = nb >= kZuHeatMapMaxTrackBoxes;
    for (int k = 0; k < nb && !covered; ++k) {
      void* p = nullptr;
      zuDynArray_GetAt(t->boxes, k, &p);
      // The overlap must exceed seven eighths of the new box. For a box 0..80 by 0..100 the area
      // is 8000 and the limit 7000: an earlier box 0..70 by 0..100 overlaps by exactly 7000, so
      // the new one is stored, while 0..71 gives 7100 and it is dropped. Slow or standing objects
      // therefore add few boxes.
      covered = overlap(*static_cast<const zuHeatMapBox*>(p), b) > area * 7 / 8;
    }
    if (!covered && zuDynArray_Append(t->boxes, &b) != 1) return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

bool listed(const zuObjectList* objects, int n, int32_t id) {
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(objects, i, &o) == 1 && o != nullptr && o->id == id) return true;
  }
  return false;
}

// The host buffer takes width x height 32-bit cells.
bool fits(const iImage& img, uint32_t width, uint32_t height) {
  // The products are formed in 64 bits so that large sizes cannot wrap and pass. For 640 x 480 the
  // step must be at least 2560, and with that step the size at least 1228800.
  return img.data != nullptr && img.width == width && img.height == height &&
         static_cast<uint64_t>(img.step) >= 4ull * width &&
         static_cast<uint64_t>(img.size) >= static_cast<uint64_t>(img.step) * height;
}

// Nearest neighbour: output column x reads column columns[x], output row y reads row
// y x height / out height.
void resizeInto(const zuHeatMapElement* e, const uint32_t* map, const uint32_t* columns,
                const iImage& out) {
  const uint32_t ow = out.width, oh = out.height;
  for (uint32_t y = 0; y < oh; ++y) {
    // Since y is below oh, the result stays below the map height. From 240 rows to 480, output row
    // 479 reads row 239.
    const size_t sy = static_cast<size_t>(static_cast<uint64_t>(y) * e->height / oh);
    const uint32_t* src = map + sy * static_cast<size_t>(e->width);
    uint8_t* dst = out.data + static_cast<size_t>(y) * out.step;
    // Testing the row start is enough, as the cells follow at 4-byte distances. Rows that are not
    // aligned are copied cell by cell with memcpy, because a direct 32-bit store there is
    // undefined behaviour.
    if ((reinterpret_cast<uintptr_t>(dst) & 3u) == 0) {
      auto* cells = reinterpret_cast<uint32_t*>(dst);
      for (uint32_t x = 0; x < ow; ++x) cells[x] = src[columns[x]];
    } else {
      for (uint32_t x = 0; x < ow; ++x) std::memcpy(dst + 4 * static_cast<size_t>(x), &src[columns[x]], 4);
    }
  }
}

}  // namespace

// Also takes a half-built element, which buildElement passes after a failed allocation. The
// pointers are cleared at the end, so a second call finds nothing left to free; the state block
// itself is not freed here.
void zuHeatMapManager_ReleaseMapState(void* state) {
  auto* e = static_cast<zuHeatMapElement*>(state);
  if (e == nullptr) return;
  if (e->tracks != nullptr) {
    while (trackCount(e) > 0) removeTrack(e, trackCount(e) - 1);
    zuDynArray_Release(&e->tracks);
  }
  freeBlock(e->timeMap);
  freeBlock(e->objectMap);
  freeBlock(e->scratch);
  e->timeMap = e->objectMap = nullptr;
  e->scratch = nullptr;
  e->tracks = nullptr;
}

// The zeroed record leaves allData null, which marks the module as not bound. The slot is written
// only on success, and a module already in it is not released.
zuEngineResult zuHeatMapManager_Create(zuHeatMapManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuHeatMapManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuHeatMapManager));
  auto* module = static_cast<zuHeatMapManager*>(record);
  module->elements.stateSize = static_cast<int32_t>(sizeof(zuHeatMapElement));
  module->elements.release = zuHeatMapManager_ReleaseMapState;
  module->elements.build = buildElement;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_Release(zuHeatMapManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The collection is part of the module record, so its elements must go before the record is
  // freed.
  zuZoneStates_Release(&(*slot)->elements);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->heatmapEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_SetVideoFormat(zuHeatMapManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Stored before the collection is bound, because buildElement reads the internal size through
  // this pointer.
  module->allData = allData;
  return zuZoneStates_Bind(&module->elements);
}

zuEngineResult zuHeatMapManager_Clear(zuHeatMapManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuZoneStates_Clear(&module->elements);
  module->allData = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_UpdateElement(zuHeatMapManager* module, zuHeatMapElement* e,
                                              uint32_t now) {
  if (module == nullptr || e == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  // The first call only starts the clock: elapsed becomes 0, which is never above the interval, so
  // nothing is added yet.
  if (e->lastUpdate == 0) e->lastUpdate = now;
  // Unsigned subtraction stays right when the millisecond clock wraps: from 4294967196 to 100 it
  // gives 200.
  const uint32_t elapsed = now - e->lastUpdate;
  const uint32_t interval = static_cast<uint32_t>(e->interval);
  // The comparison is strict. With an interval of 1000, an elapsed time of 1000 still waits, and
  // 1001 updates and counts all 1001 ms.
  if (elapsed <= interval) return ZU_RESULT_OK;
  const zuAllData* data = module->allData;
  uint32_t step = elapsed;
  // With an interval of 1000 and 25 frames per second, 5000 ms elapsed counts in full, 10500
  // counts as 1000, and 12000 is beyond 11000 and counts as one frame, 40 ms. A frame rate of 0 or
  // less gives step 0, which leaves the time map alone while the tracks are still updated.
  if (elapsed > kClockJumpMs) {
    const int32_t fps = data->inputData->prop10003;
    const uint64_t jump = static_cast<uint64_t>(interval) + kClockJumpMs;
    if (elapsed > jump)
      step = fps > 0 ? static_cast<uint32_t>(1000 / fps) : 0;  // the clock jumped
    else
      step = interval;
  }
  const zuObjectList* objects = data->commonData->objectList;
  int n = 0;
  // Without an object list n stays 0, so all tracks count as departed and are folded.
  if (objects != nullptr) zuObjectList_GetCount(objects, &n);
  accumulateTime(e, data->commonData, objects, n, step);
  foldTracks(e, [&](const zuHeatMapTrack* t) { return !listed(objects, n, t->objectId); });
  const zuEngineResult r = recordTracks(e, objects, n);
  // Moved on even when recording failed, because the time map has already received this step and
  // would count it again.
  e->lastUpdate = now;
  return r;
}

// Both buffers are checked and the column table is allocated before the first write, so a failure
// leaves the host's maps untouched.
zuEngineResult zuHeatMapManager_ExportMaps(zuHeatMapManager* module, zuHeatMapElement* e,
                                           iHeatMapOutData* out) {
  if (module == nullptr || e == nullptr || out == nullptr || module->allData == nullptr)
    return ZU_RESULT_NULL;
  const zuInputData* s = module->allData->inputData;
  if (s->width < 1 || s->height < 1) return ZU_RESULT_BAD_ARG;
  const uint32_t w = static_cast<uint32_t>(s->width), h = static_cast<uint32_t>(s->height);
  if (!fits(out->m_p_timeData, w, h) || !fits(out->m_p_objData, w, h)) return ZU_RESULT_BAD_ARG;
  auto* columns = static_cast<uint32_t*>(zuMemAlloc(static_cast<size_t>(w) * sizeof(uint32_t)));
  if (columns == nullptr) return ZU_RESULT_NO_MEMORY;
  // The source columns are the same for every row and for both maps, so the division is done once
  // per column. From 320 to 640 columns, output column 5 reads column 2.
  for (uint32_t x = 0; x < w; ++x)
    columns[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * e->width / w);
  resizeInto(e, e->timeMap, columns, out->m_p_timeData);
  // Must come before the object map is copied, or tracks that have just finished would be missing
  // from this read. It does not touch the time map.
  foldTracks(e, [](const zuHeatMapTrack* t) { return (t->flags & kZuObjectFinished) != 0; });
  resizeInto(e, e->objectMap, columns, out->m_p_objData);
  freeBlock(columns);
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_Process(zuHeatMapManager* module) {
  zuDbgTrace_Enter("zuHeatMapManager_Process", 1);
  zuEngineResult r = ZU_RESULT_OK;
  const zuInputData* s = module != nullptr ? settingsOf(module) : nullptr;
  if (s == nullptr) {
    r = ZU_RESULT_NULL;
  } else if (s->heatmapEnabled == 0) {
    r = ZU_RESULT_OK;
  } else if (module->elements.states == nullptr) {
    r = static_cast<zuEngineResult>(-3);
  } else {
    uint32_t* keys = nullptr;
    int nKeys = 0;
    // The key array is allocated for the caller and freed after the loop.
    if (zuZoneStates_Keys(&module->elements, &keys, &nKeys) != ZU_RESULT_OK) {
      r = ZU_RESULT_NO_MEMORY;
    } else {
      uint32_t now = 0;
      // Read once, so all elements of this frame are measured against the same time.
      zuEngineClock_GetNow(&module->allData->commonData->clock, &now);
      for (int k = 0; k < nKeys; ++k) {
        auto* e = static_cast<zuHeatMapElement*>(zuZoneStates_Find(&module->elements, keys[k]));
        // A failed element is noted in the result, but the remaining keys are still updated.
        if (e != nullptr && e->enable != 0 &&
            zuHeatMapManager_UpdateElement(module, e, now) != ZU_RESULT_OK)
          r = ZU_RESULT_NO_MEMORY;
      }
      freeBlock(keys);
    }
  }
  zuDbgTrace_Leave("zuHeatMapManager_Process", 1, r);
  return r;
}

namespace {

const zuCellField kProperties[] = {
    {10200, kZuCellInt, offsetof(zuInputData, heatmapEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuHeatMapManager_SetProperty(zuHeatMapManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is looked up before the settings are, so an unknown id is reported as not supported
  // even on a module that is not bound.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuHeatMapManager_GetProperty(zuHeatMapManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuHeatMapManager_CollectionProperty_GetElement(zuHeatMapManager* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == 10202) {
    auto* out = static_cast<iHeatMapOutData*>(element);
    auto* e = static_cast<zuHeatMapElement*>(
        zuZoneStates_Find(&module->elements, static_cast<uint32_t>(key)));
    if (e == nullptr) {
      // Zero maps; the host's buffer pointers stay its own.
      const zuInputData* s = settingsOf(module);
      if (s != nullptr && s->width > 0 && s->height > 0) {
        const uint32_t w = static_cast<uint32_t>(s->width), h = static_cast<uint32_t>(s->height);
        // Each buffer is tested on its own, so one that fits is zeroed even if the other does not.
        // Whole steps are cleared, row padding included, which stays inside the buffer because
        // fits has compared step x height with its size.
        for (iImage* img : {&out->m_p_timeData, &out->m_p_objData})
          if (fits(*img, w, h)) std::memset(img->data, 0, static_cast<size_t>(img->step) * h);
      }
      return ZU_RESULT_FAIL;
    }
    return zuHeatMapManager_ExportMaps(module, e, out);
  }
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuHeatMapManager_CollectionProperty_SetElement(zuHeatMapManager* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // Changing an input takes the element collection as well as the stored settings, as deleting and
  // clearing keys do below. The calls that only read keys, sizes or records get no collection.
  return zuZoneDetector_SetElement(&kZones, &module->elements, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuHeatMapManager_CollectionProperty_GetKeys(zuHeatMapManager* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuHeatMapManager_CollectionProperty_DeleteKey(zuHeatMapManager* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_DeleteKey(&kZones, &module->elements, module->allData, id, key);
}

zuEngineResult zuHeatMapManager_CollectionProperty_ClearKeys(zuHeatMapManager* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->elements, module->allData, id);
}

zuEngineResult zuHeatMapManager_CollectionProperty_GetSize(zuHeatMapManager* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
