/*
 * Turns host zone masks into masks at a detector's internal size, each with an integral image, a
 * pixel count and a bounding box, and keeps one working state per stored zone under the zone's
 * key. Setting a zone stores the record first, then has the detector's build callback make the
 * state and commits it to the state collection. Deleting and clearing go the other way round,
 * state before record. A state collection has to be bound before zones can be set or rebuilt. The
 * remaining functions size property values from the settings and fill in events.
 */
#include "zuZoneDetector.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "iImage.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuPropertyValues.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// One missing part is enough to count as empty, so a value-initialised iImage is empty too;
// zuZoneMask_BuildZone relies on that.
bool isEmptyMask(const iImage* m) {
  return m->data == nullptr || m->size == 0 || m->width == 0 || m->height == 0;
}

// Carries the arguments of a set or rebuild through the single void pointer of buildAndCommit. It
// owns nothing and lives on the caller's stack, so it is valid only during that call.
struct SetContext {
  const zuZoneFamily* family;
  zuZoneStates* z;
  void* module;
  zuAllData* data;
};

// Builds the working state from the record just stored and commits it under the key; any
// other result makes the collection put the earlier record back.
int buildAndCommit(void* arg, uint32_t key) {
  auto* c = static_cast<SetContext*>(arg);
  zuCollection* zones = zuZoneProperty_Zones(c->family, c->data);
  void* stored = nullptr;
  if (zones == nullptr || zuCollection_GetElementPtr(zones, key, &stored) != 1) return 0;
  const size_t size = static_cast<size_t>(c->z->stateSize);
  void* state = zuMemAlloc(size);
  if (state == nullptr) return ZU_RESULT_NO_MEMORY;
  // The build callback starts from zeroes, so pointers it has not filled in yet read as null.
  std::memset(state, 0, size);
  const zuEngineResult built = c->z->build(c->module, stored, state);
  if (built != ZU_RESULT_OK) {
    // Only the block is freed here, without the release callback, so a build that fails must
    // itself give back whatever it allocated.
    zuMemFree(&state);
    return built;
  }
  // Replacing a state of the key releases the earlier one; a new key may need room.
  if (zuCollection_SetElement(c->z->states, state, key) != 1) {
    // The collection did not take the state, so what it owns has to be released here before the
    // block goes. A detector whose states own nothing may leave the callback null.
    if (c->z->release != nullptr) c->z->release(state);
    zuMemFree(&state);
    return ZU_RESULT_NO_MEMORY;
  }
  // The release callback must not run here: the stored copy holds the same pointers and now owns
  // what they point to.
  zuMemFree(&state);  // the collection holds the byte copy
  return ZU_RESULT_OK;
}

}  // namespace

// --- zone masks ----------------------------------------------------------------------------------

int32_t zuZoneMask_Integrate(const ZuImage* mask, ZuImage* integral) {
  // The integral needs one more row and column than the mask, in 32-bit integers. Its entry at row
  // y, column x counts the non-zero mask pixels above y and left of x.
  const int W = mask->width, H = mask->height;
  auto* top = reinterpret_cast<int32_t*>(integral->imageData);
  std::memset(top, 0, static_cast<size_t>(W + 1) * sizeof(int32_t));
  for (int y = 0; y < H; ++y) {
    const auto* m = reinterpret_cast<const uint8_t*>(mask->imageData) +
                    static_cast<size_t>(y) * static_cast<size_t>(mask->widthStep);
    const auto* above = reinterpret_cast<const int32_t*>(
        integral->imageData + static_cast<size_t>(y) * static_cast<size_t>(integral->widthStep));
    auto* row = reinterpret_cast<int32_t*>(integral->imageData + static_cast<size_t>(y + 1) *
                                                                     static_cast<size_t>(integral->widthStep));
    int32_t run = 0;
    row[0] = 0;
    for (int x = 0; x < W; ++x) {
      // Pixels are counted, not summed, so a mask of ones and a mask of 255s give the same result.
      // A first row of 0, 255, 7 yields the entries 0, 0, 1, 2.
      run += m[x] != 0 ? 1 : 0;
      row[x + 1] = above[x + 1] + run;
    }
  }
  const auto* last = reinterpret_cast<const int32_t*>(
      integral->imageData + static_cast<size_t>(H) * static_cast<size_t>(integral->widthStep));
  return last[W];
}

zuEngineResult zuZoneMask_Build(const iImage* hostMask, int width, int height, zuZoneMask* out) {
  if (hostMask == nullptr || out == nullptr) return ZU_RESULT_NULL;
  // Clears the result before anything can fail, so it can be released after a later error. Images
  // still held in it are not freed, so release an old mask before building into it again.
  std::memset(out, 0, sizeof(*out));
  if (width < 1 || height < 1) return ZU_RESULT_BAD_ARG;
  IplImage header;
  std::memset(&header, 0, sizeof(header));
  const bool empty = isEmptyMask(hostMask);
  if (!empty && (iImage_WrapAsZuImage(hostMask, &header) != 1 || header.nChannels != 1))
    return ZU_RESULT_BAD_ARG;
  // The work goes into a local mask that reaches the caller only on success; a failure frees it
  // and leaves the result zeroed.
  zuZoneMask z{};
  zuEngineResult r = zuImageAlloc_Create(&z.mask, width, height, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK)
    r = zuImageAlloc_Create(&z.integral, width + 1, height + 1, IPL_DEPTH_32S, 1);
  if (r != ZU_RESULT_OK) {
    zuZoneMask_Release(&z);
    return r == ZU_RESULT_BAD_ARG ? ZU_RESULT_BAD_ARG : ZU_RESULT_NO_MEMORY;
  }
  if (!empty) {
    try {
      const cv::Mat src = cv::cvarrToMat(&header);
      cv::Mat dst = cv::cvarrToMat(z.mask);
      // Nearest-neighbour scaling only picks existing values. Interpolation would create grey
      // border pixels, and any non-zero pixel counts as inside.
      if (src.cols == width && src.rows == height)
        src.copyTo(dst);
      else
        cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_NEAREST);
    } catch (const cv::Exception&) {
      // OpenCV exceptions end here and become a result code, after the images are given back.
      zuZoneMask_Release(&z);
      return ZU_RESULT_FAIL;
    }
  }
  z.area = zuZoneMask_Integrate(z.mask, z.integral);
  // The searches below stop only at an inside pixel, so an area of zero must skip them; the box
  // then stays all zero.
  if (z.area > 0) {
    // The box from the integral image: the first and last rows and columns that add pixels.
    const auto at = [&z](int y, int x) {
      return reinterpret_cast<const int32_t*>(
          z.integral->imageData + static_cast<size_t>(y) * static_cast<size_t>(z.integral->widthStep))[x];
    };
    // The lower bounds are inclusive, the upper ones exclusive. With inside pixels in rows 2 to 4
    // of a mask 8 high, the counts above rows 1 and 2 are zero, giving y0 = 2; the counts above
    // rows 7, 6 and 5 equal the area but that above row 4 does not, giving y1 = 5.
    int y0 = 0, y1 = height, x0 = 0, x1 = width;
    while (at(y0 + 1, width) == 0) ++y0;
    while (at(y1 - 1, width) == z.area) --y1;
    while (at(height, x0 + 1) == 0) ++x0;
    while (at(height, x1 - 1) == z.area) --x1;
    z.x0 = x0;
    z.y0 = y0;
    z.x1 = x1;
    z.y1 = y1;
  }
  *out = z;
  return ZU_RESULT_OK;
}

zuEngineResult zuZoneMask_BuildZone(int maskEnabled, const iImage* hostMask, int width,
                                    int height, zuZoneMask* out) {
  if (out == nullptr || (maskEnabled != 0 && hostMask == nullptr)) return ZU_RESULT_NULL;
  const iImage none{};
  const zuEngineResult r = zuZoneMask_Build(maskEnabled != 0 ? hostMask : &none, width, height, out);
  if (r != ZU_RESULT_OK || maskEnabled != 0) return r;
  cvSet(out->mask, cvScalarAll(255), nullptr);
  // The count and integral from the build predate the fill with 255, so they are computed again;
  // the area becomes width times height.
  out->area = zuZoneMask_Integrate(out->mask, out->integral);
  out->x0 = 0;
  out->y0 = 0;
  out->x1 = width;
  out->y1 = height;
  return ZU_RESULT_OK;
}

// Looks only at presence and size. A mask that passes can still be refused by zuZoneMask_Build,
// for example for having more than one channel.
bool zuZoneMask_IsUsable(int maskEnabled, const iImage* hostMask) {
  return maskEnabled == 0 || (hostMask != nullptr && !isEmptyMask(hostMask));
}

// Copes with a half-built mask, and the final zeroing makes a second release do nothing.
void zuZoneMask_Release(zuZoneMask* zone) {
  if (zone == nullptr) return;
  if (zone->mask != nullptr) zuImageAlloc_Release(&zone->mask);
  if (zone->integral != nullptr) zuImageAlloc_Release(&zone->integral);
  std::memset(zone, 0, sizeof(*zone));
}

// The rectangle excludes x1 and y1 and is clipped to the mask, so columns -5 to 3 count as 0 to 3.
// Empty or inverted rectangles give 0.
int32_t zuZoneMask_CountRect(const zuZoneMask* zone, int x0, int y0, int x1, int y1) {
  if (zone == nullptr || zone->integral == nullptr) return 0;
  const int W = zone->integral->width - 1, H = zone->integral->height - 1;
  x0 = x0 < 0 ? 0 : (x0 > W ? W : x0);
  x1 = x1 < 0 ? 0 : (x1 > W ? W : x1);
  y0 = y0 < 0 ? 0 : (y0 > H ? H : y0);
  y1 = y1 < 0 ? 0 : (y1 > H ? H : y1);
  if (x1 <= x0 || y1 <= y0) return 0;
  const auto at = [zone](int y, int x) {
    return reinterpret_cast<const int32_t*>(
        zone->integral->imageData +
        static_cast<size_t>(y) * static_cast<size_t>(zone->integral->widthStep))[x];
  };
  // The corner above and left is subtracted twice, so it is added back. In a full mask, x 2 to 5
  // and y 1 to 4 give 20 - 5 - 8 + 2 = 9 pixels.
  return at(y1, x1) - at(y0, x1) - at(y1, x0) + at(y0, x0);
}

// --- working states ------------------------------------------------------------------------------

zuEngineResult zuZoneStates_Bind(zuZoneStates* z) {
  // The state size and release callback must be set before the first bind, which passes them to
  // the new collection. A later bind only empties the existing one.
  if (z == nullptr || z->stateSize < 1) return ZU_RESULT_NULL;
  if (z->states != nullptr) return zuZoneStates_Clear(z);
  const int r = zuCollection_Create(&z->states, z->stateSize, z->release, nullptr, nullptr, nullptr);
  return r == 1 ? ZU_RESULT_OK : ZU_RESULT_NO_MEMORY;
}

zuEngineResult zuZoneStates_Clear(zuZoneStates* z) {
  if (z == nullptr || z->states == nullptr) return ZU_RESULT_OK;
  if (zuCollection_Clear(z->states) == 1) return ZU_RESULT_OK;
  // No memory for the key snapshot: release the collection with its states and start anew.
  zuCollection_Release(&z->states);
  return zuCollection_Create(&z->states, z->stateSize, z->release, nullptr, nullptr, nullptr) == 1
             ? ZU_RESULT_OK
             : ZU_RESULT_NO_MEMORY;
}

zuEngineResult zuZoneStates_Release(zuZoneStates* z) {
  if (z != nullptr && z->states != nullptr) zuCollection_Release(&z->states);
  return ZU_RESULT_OK;
}

void* zuZoneStates_Find(const zuZoneStates* z, uint32_t key) {
  void* state = nullptr;
  if (z == nullptr || z->states == nullptr ||
      zuCollection_GetElementPtr(z->states, key, &state) != 1)
    return nullptr;
  return state;
}

int zuZoneStates_Count(const zuZoneStates* z) {
  int n = 0;
  if (z == nullptr || z->states == nullptr || zuCollection_GetSize(z->states, &n) != 1) return 0;
  return n;
}

// The caller owns the key array and frees it with zuMemFree. Without states the result is still
// OK, with a null array and a count of 0.
zuEngineResult zuZoneStates_Keys(const zuZoneStates* z, uint32_t** keys, int* count) {
  if (keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *keys = nullptr;
  *count = 0;
  const int n = zuZoneStates_Count(z);
  if (n == 0) return ZU_RESULT_OK;
  *keys = static_cast<uint32_t*>(zuMemAlloc(static_cast<size_t>(n) * sizeof(uint32_t)));
  if (*keys == nullptr) return ZU_RESULT_NO_MEMORY;
  zuCollection_GetKeys(z->states, n, *keys, count);
  return ZU_RESULT_OK;
}

// --- the collection functions ----------------------------------------------------------------------

zuEngineResult zuZoneStates_Rebuild(const zuZoneFamily* f, zuZoneStates* z, void* module,
                                    zuAllData* data) {
  // Builds a state for every stored zone but does not clear first, so states whose key has no
  // stored record are left alone.
  if (f == nullptr || z == nullptr || z->states == nullptr || z->build == nullptr)
    return ZU_RESULT_NULL;
  zuCollection* zones = zuZoneProperty_Zones(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  int n = 0;
  zuCollection_GetSize(zones, &n);
  if (n <= 0) return ZU_RESULT_OK;
  void* block = zuMemAlloc(static_cast<size_t>(n) * sizeof(uint32_t));
  if (block == nullptr) return ZU_RESULT_NO_MEMORY;
  auto* keys = static_cast<uint32_t*>(block);
  int count = 0;
  zuCollection_GetKeys(zones, n, keys, &count);
  SetContext c{f, z, module, data};
  zuEngineResult result = ZU_RESULT_OK;
  for (int i = 0; i < count; ++i) {
    const int r = buildAndCommit(&c, keys[i]);
    // One zone that fails does not stop the others; the first failure is what the caller gets.
    if (r != ZU_RESULT_OK && result == ZU_RESULT_OK) result = static_cast<zuEngineResult>(r);
  }
  zuMemFree(&block);
  return result;
}

zuEngineResult zuZoneDetector_SetElement(const zuZoneFamily* f, zuZoneStates* z, void* module,
                                         zuAllData* data, int id, int key, const void* record) {
  if (f == nullptr || z == nullptr || record == nullptr) return ZU_RESULT_NULL;
  // Other ids have no working state, so they go straight to the settings.
  if (id != f->zoneId) return zuZoneProperty_SetElement(f, data, nullptr, id, key, record);
  if (zuZoneProperty_Zones(f, data) == nullptr || z->states == nullptr || z->build == nullptr)
    return ZU_RESULT_NULL;
  SetContext c{f, z, module, data};
  return zuZoneProperty_SetElementThen(f, data, id, key, record, buildAndCommit, &c);
}

zuEngineResult zuZoneDetector_GetElement(const zuZoneFamily* f, zuAllData* data, int id, int key,
                                         void* record) {
  if (f == nullptr || record == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(f, data, nullptr, id, key, record);
}

zuEngineResult zuZoneDetector_DeleteKey(const zuZoneFamily* f, zuZoneStates* z, zuAllData* data,
                                        int id, int key) {
  if (f == nullptr || z == nullptr) return ZU_RESULT_NULL;
  // The state goes first so that it does not outlast its record. Its result is ignored, since the
  // outcome reported is that of deleting the stored record.
  if (id == f->zoneId && zuZoneProperty_Zones(f, data) != nullptr && z->states != nullptr)
    zuCollection_DeleteKey(z->states, static_cast<uint32_t>(key));
  return zuZoneProperty_DeleteKey(f, data, nullptr, id, key);
}

zuEngineResult zuZoneDetector_ClearKeys(const zuZoneFamily* f, zuZoneStates* z, zuAllData* data,
                                        int id) {
  if (f == nullptr || z == nullptr) return ZU_RESULT_NULL;
  // Same order as for a single key: the states are dropped before the stored records.
  if (id == f->zoneId && zuZoneProperty_Zones(f, data) != nullptr) zuZoneStates_Clear(z);
  return zuZoneProperty_ClearKeys(f, data, nullptr, id);
}

// --- values and events ---------------------------------------------------------------------------

zuEngineResult zuZoneDetector_CreateValue(const zuAllData* data, int valueType, void** value) {
  // Image values take their size from the settings, so the instance data must already have its
  // input data.
  if (data == nullptr || data->inputData == nullptr || value == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = data->inputData;
  return zuPropertyValues_Create(valueType, s->createValueImageWidth, s->createValueImageHeight,
                                 value);
}

zuEngineResult zuZoneDetector_ReleaseValue(int valueType, void** value) {
  return zuPropertyValues_Release(valueType, value);
}

zuEngineResult zuZoneDetector_RaiseEvent(zuAllData* data, int type, int id1, int id2, int id3,
                                         int isState) {
  zuEvent event;
  // Fields not assigned below go out as zero.
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  event.id1 = id1;
  event.id2 = id2;
  event.id3 = id3;
  event.isState = isState;
  return zuEventManager_AddEvent(data, event);
}
