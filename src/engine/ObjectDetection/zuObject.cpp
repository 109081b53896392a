/*
 * Keeps tracked-object records in a growable list and ties each record to the pixels that carry
 * its label in the frame's 16-bit object label image. Detected blobs enter through the painting
 * step, which copies their pixels into that image under the object's label and merges their area,
 * centre and box into the record. Detaching, relabelling and centroid queries later find the
 * object again by scanning for that label inside a stored box, so id, box and painted pixels have
 * to change together. The blob index is recorded separately, after painting, because painting
 * reads the number of recorded blobs to tell a frame's first blob from a later one. Owned filters
 * and member lists are freed along one recursive path shared by removal, clearing and release.
 */
#include "ObjectDetection/zuObject.h"

#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Does no checking of its own: callers establish a usable list and an index below the count first.
// The index is widened before the multiplication so the byte offset is computed in size_t.
zuObject* recordAt(const zuObjectList* list, int i) {
  return reinterpret_cast<zuObject*>(list->objects->data + static_cast<size_t>(i) * sizeof(zuObject));
}

bool usable(const zuObjectList* list) { return list != nullptr && list->objects != nullptr; }

// Has to pass before row16 or row8 is used, since those reinterpret raw bytes and rely on the
// depth and single channel checked here.
bool isLabelImage(const ZuImage* image, int depth) {
  return image != nullptr && image->imageData != nullptr && image->depth == depth &&
         image->nChannels == 1 && image->width > 0 && image->height > 0;
}

// The rectangle clipped to a W x H frame, as half-open column and row ranges.
struct Span {
  int x0, y0, x1, y1;
};

// The sums are formed in 64 bits so that x + width cannot overflow an int. With W = 100, x = -5
// and width = 20 give columns 0 to 15; a box wholly outside collapses to an empty range, and the
// scan loops then do nothing.
Span clipped(const ZuRect& r, int W, int H) {
  const int64_t x = r.x, y = r.y;
  return Span{static_cast<int>(std::clamp<int64_t>(x, 0, W)),
              static_cast<int>(std::clamp<int64_t>(y, 0, H)),
              static_cast<int>(std::clamp<int64_t>(x + r.width, 0, W)),
              static_cast<int>(std::clamp<int64_t>(y + r.height, 0, H))};
}

uint16_t* row16(const ZuImage* image, int y) {
  // widthStep counts bytes, so the row offset is applied before the cast to 16-bit pixels.
  return reinterpret_cast<uint16_t*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
}

const uint8_t* row8(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData +
                                          static_cast<ptrdiff_t>(y) * image->widthStep);
}

// Sets the box and the centre of a box record; the colour code goes with the old box.
void setBox(zuBlob* b, const ZuRect& box, float cx, float cy) {
  b->box = box;
  b->centroidX = cx;
  b->centroidY = cy;
  b->color.colorCode = 0;
}

uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  if (data != nullptr && data->commonData != nullptr) zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

// Needs non-null common data, which the caller checks. A missing blob list or a bad index counts
// as 0 pixels, so such an entry loses to a blob with pixels and never displaces one.
int blobPixels(const zuAllData* data, int index) {
  const zuDynArray* blobs = data->commonData->blobList;
  void* at = nullptr;
  if (blobs == nullptr || zuDynArray_GetAt(blobs, index, &at) != 1) return 0;
  return static_cast<const zuBlob*>(at)->pixelCount;
}

// Writes paint into the object labels wherever the source label is want, inside the window,
// adding each such pixel's column, row and 1 to the sums.
template <typename T>
void paintWindow(const ZuImage* src, const ZuImage* out, int x0, int y0, int x1, int y1,
                 uint32_t want, uint16_t paint, double* sx, double* sy, int64_t* n) {
  for (int y = y0; y < y1; ++y) {
    uint16_t* dst = row16(out, y);
    const T* s = reinterpret_cast<const T*>(src->imageData + static_cast<ptrdiff_t>(y) * src->widthStep);
    // The comparison is made in 32 bits. For an 8-bit source a want of 256 therefore matches
    // nothing, where a narrowed value would wrap to 0 and match pixels labelled 0.
    for (int x = x0; x < x1; ++x)
      if (s[x] == want) {
        // A pixel already painted by another object changes hands here, and that object's stored
        // count and centroid are not adjusted.
        dst[x] = paint;
        *sx += x;
        *sy += y;
        ++*n;
      }
  }
}

bool idInUse(const zuObjectList* list, int id) {
  int index = 0;
  return zuObjectList_FindIndexById(list, id, &index) == ZU_RESULT_OK;
}

}  // namespace

// Freeing the member list calls back into this function for each member, so nested groups are
// freed to their full depth. Both pointers end up null, which makes a second call harmless.
void zuObject_ReleaseOwned(zuObject* object) {
  if (object == nullptr) return;
  // Deleting needs the complete filter type; the header only forward-declares it, hence the OpenCV
  // tracking include above.
  delete object->kalman.filter;
  object->kalman.filter = nullptr;
  zuObjectList_Release(&object->members);
}

zuEngineResult zuObjectList_Create(zuObjectList** list) {
  if (list == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectList));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing also sets nextId, so a new list starts handing out ids at 0.
  std::memset(record, 0, sizeof(zuObjectList));
  zuObjectList* l = static_cast<zuObjectList*>(record);
  if (zuDynArray_Create(&l->objects, static_cast<int>(sizeof(zuObject)), 100, 2) != 1) {
    // The caller's pointer is written only on success, so the half-built record has to be freed
    // here.
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }
  *list = l;
  return ZU_RESULT_OK;
}

// nextId is left alone, so ids continue from where they were instead of restarting at 0.
zuEngineResult zuObjectList_RemoveAll(zuObjectList* list) {
  if (!usable(list)) return ZU_RESULT_NULL;
  // Owned memory goes first: once the count is 0 the records, and the pointers in them, can no
  // longer be reached through the list.
  for (int i = 0; i < list->objects->count; ++i) zuObject_ReleaseOwned(recordAt(list, i));
  zuDynArray_SetCount(list->objects, 0);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_Release(zuObjectList** list) {
  if (list == nullptr || *list == nullptr) return ZU_RESULT_OK;
  if ((*list)->objects != nullptr) zuObjectList_RemoveAll(*list);
  zuDynArray_Release(&(*list)->objects);
  void* record = *list;
  zuMemFree(&record);
  *list = nullptr;
  return ZU_RESULT_OK;
}

// The filter and member pointers are shared with the caller's record after a successful append, so
// the caller must not release them as well. On failure nothing was taken over and they stay with
// the caller.
zuEngineResult zuObjectList_Add(zuObjectList* list, const zuObject* object) {
  if (!usable(list) || object == nullptr) return ZU_RESULT_NULL;
  if (list->objects->count >= kZuObjectListMax) return ZU_RESULT_FAIL;
  return zuDynArray_Append(list->objects, object) == 1 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuObjectList_GetCount(const zuObjectList* list, int* count) {
  if (!usable(list) || count == nullptr) return ZU_RESULT_NULL;
  *count = list->objects->count;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_GetAt(const zuObjectList* list, int index, zuObject** object) {
  if (!usable(list)) return ZU_RESULT_NO_MEMORY;
  if (object == nullptr) return ZU_RESULT_NULL;
  if (index < 0 || index >= list->objects->count) return ZU_RESULT_FAIL;
  *object = recordAt(list, index);
  return ZU_RESULT_OK;
}

// A linear scan in list order. Adding a record does not check its id, so duplicates are possible
// and the earliest one wins.
zuEngineResult zuObjectList_FindIndexById(const zuObjectList* list, int id, int* index) {
  if (!usable(list) || index == nullptr) return ZU_RESULT_NULL;
  for (int i = 0; i < list->objects->count; ++i)
    if (recordAt(list, i)->id == id) {
      *index = i;
      return ZU_RESULT_OK;
    }
  return ZU_RESULT_FAIL;
}

zuEngineResult zuObjectList_FindById(const zuObjectList* list, int id, zuObject** object) {
  if (object == nullptr) return ZU_RESULT_NULL;
  int index = 0;
  const zuEngineResult r = zuObjectList_FindIndexById(list, id, &index);
  if (r != ZU_RESULT_OK) return r;
  *object = recordAt(list, index);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_Append(zuObjectList* list, const zuObject* templ, int* index,
                                   const zuObjectDateTime* dateTime) {
  if (!usable(list)) return ZU_RESULT_NO_MEMORY;
  if (list->objects->count >= kZuObjectListMax) return ZU_RESULT_FAIL;
  zuObject fresh;
  const zuObject* source = templ;
  if (source == nullptr) {
    // Initialising leaves some fields untouched, among them the boxes, the path and blobCount.
    // Without this clearing they would carry stack garbage into the list.
    std::memset(&fresh, 0, sizeof(fresh));
    zuObject_Init(&fresh, -1, nullptr, dateTime);
    source = &fresh;
  }
  if (zuDynArray_Append(list->objects, source) != 1) return ZU_RESULT_FAIL;
  if (index != nullptr) *index = list->objects->count - 1;
  return ZU_RESULT_OK;
}

// The free id is searched before the append, so an id copied from the template cannot count as
// taken by the new record itself. If the append fails, nextId has not moved and the same id is
// offered next time.
zuEngineResult zuObjectList_AddNew(zuObjectList* list, const zuObject* templ, int* index,
                                   const zuObjectDateTime* dateTime) {
  if (!usable(list)) return ZU_RESULT_NO_MEMORY;
  if (index == nullptr) return ZU_RESULT_NULL;
  if (list->objects->count >= kZuObjectListMax) return ZU_RESULT_FAIL;
  // The list holds far fewer records than there are ids, so a free id is always found.
  int id = list->nextId;
  // Brings an out-of-range counter back to the start, so that the search below stays within valid
  // ids.
  if (id < 0 || id > kZuObjectMaxId) id = 0;
  while (idInUse(list, id)) id = id >= kZuObjectMaxId ? 0 : id + 1;
  const zuEngineResult r = zuObjectList_Append(list, templ, index, dateTime);
  if (r != ZU_RESULT_OK) return r;
  // The record is looked up again by the index Append stored, because the list holds its own copy;
  // this overwrites whatever id the template had.
  recordAt(list, *index)->id = id;
  // After id 7 the next candidate is 8; after 65534 it is 0.
  list->nextId = id >= kZuObjectMaxId ? 0 : id + 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_RemoveAt(zuObjectList* list, int index) {
  if (!usable(list)) return ZU_RESULT_NULL;
  if (index < 0 || index >= list->objects->count) return ZU_RESULT_FAIL;
  // Must precede the removal, which drops the only pointers to the filter and members.
  zuObject_ReleaseOwned(recordAt(list, index));
  return zuDynArray_Remove(list->objects, index) == 1 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuObjectList_RemoveById(zuObjectList* list, int id) {
  int index = 0;
  const zuEngineResult r = zuObjectList_FindIndexById(list, id, &index);
  return r == ZU_RESULT_OK ? zuObjectList_RemoveAt(list, index) : r;
}

// Overwrites the filter and member pointers without freeing them, so a record that already owns
// either must go through zuObject_ReleaseOwned first.
zuEngineResult zuObject_Init(zuObject* o, int id, zuAllData* data,
                             const zuObjectDateTime* dateTime) {
  if (o == nullptr) return ZU_RESULT_NULL;
  // One clock reading serves all the start times below, so they are equal in a new record.
  const uint32_t T = nowOf(data);
  o->id = id;
  o->flags = o->prevFlags = kZuObjectNew;
  o->confidence = o->presence = 1.0f;
  o->confirmMs = 0.0f;
  o->creationTime = o->lastSeenTime = o->confirmTime = o->rejectTime = o->firstConfirmTime =
      o->validationTime = o->groupJoinTime = T;
  o->missedFrames = o->ageFrames = 0;
  o->occlusionStartTime = o->occludedSeenTime = 0;
  o->validationResult = o->validationPassed = 0;
  o->validationScore = 0.0;
  o->pixelCount = o->prevPixelCount = o->lastPixelCount = o->clearPixelCount = 0;
  o->maxTravelX = o->maxTravelY = 0;
  o->suspect = o->prevSuspect = 0;
  o->validationScores[0] = o->validationScores[1] = 100;
  o->kalman.filter = nullptr;
  std::memset(&o->colorInfo, 0, sizeof(o->colorInfo));
  o->occluded = 0;
  o->recentSpeed = o->speedSum = o->sceneSpeed = 0.0f;
  std::memset(o->boxHistory, 0, sizeof(o->boxHistory));
  o->boxHistoryIndex = 0;
  o->pathCount = 0;
  o->refWidth = o->refHeight = 2147483647;
  o->sizeChangeTime = 0;
  // Stands in for a missing date-time, giving zero in all seven words.
  const zuObjectDateTime none{};
  const zuObjectDateTime& dt = dateTime != nullptr ? *dateTime : none;
  o->entryDateTime = zuDateTime{dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second};
  o->entryTimeT = dt.timeT;
  o->category = 0;
  o->splitTime = o->leftEventTime = 0;
  o->pose = o->poseAux = o->fallValue = 0;
  std::memset(o->headShape, 0, sizeof(o->headShape));
  o->objClass = 1;
  o->vehicleSpeedState = 2;
  o->slowSinceTime = o->stoppedSinceTime = 0;
  o->gradientChangePct = 0;
  o->isGroup = 0;
  o->members = nullptr;
  std::memset(o->colorSig, 0, sizeof(o->colorSig));
  std::memset(o->enhancedColorSig, 0, sizeof(o->enhancedColorSig));
  o->splitState = o->leftState = o->leftCandidate = 0;
  o->stillSinceTime = o->leftTestTime = 0;
  o->countWeight = 1;
  o->corrRow = -1;
  o->primaryColorBin = -1;
  o->linkedId = -1;
  std::memset(o->features, 0, sizeof(o->features));
  o->featureState[0] = 0;
  // Entries 1, 2 and 7 to 16 keep their contents; a caller that needs them zero has to clear the
  // record beforehand, as the append without a template does.
  for (int k = 3; k <= 6; ++k) o->featureState[k] = 0;
  o->direction[0] = o->direction[1] = 0.0f;
  o->smoothDirection[0] = o->smoothDirection[1] = 0.0f;
  return ZU_RESULT_OK;
}

// Call it once per blob and record the index with zuObject_AddBlob afterwards. Recording first
// would make blobCount non-zero too early, and the first blob would be merged with an older box.
// The pixel count is continued from its stored value, so it has to be reset outside this function
// when a new measurement starts.
zuEngineResult zuObject_UpdateFromBlob(zuObject* o, const ZuRect* blobBox, int blobIndex,
                                       zuAllData* data, const ZuImage* labels16) {
  if (o == nullptr || blobBox == nullptr || data == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  if (blobIndex < 0) return ZU_RESULT_BAD_ARG;
  zuCommonData* c = data->commonData;
  uint32_t now = 0;
  if (zuEngineClock_GetNow(&c->clock, &now) != 1) return ZU_RESULT_NULL;
  const ZuImage* out = c->objectLabels;
  const ZuImage* src8 = labels16 == nullptr ? c->blobLabels : nullptr;
  if (!isLabelImage(out, IPL_DEPTH_16U) ||
      (labels16 != nullptr ? !isLabelImage(labels16, IPL_DEPTH_16U) : !isLabelImage(src8, IPL_DEPTH_8U)))
    return ZU_RESULT_BAD_ARG;
  const ZuImage* src = labels16 != nullptr ? labels16 : src8;
  // The two images may differ in size; the smaller extent keeps each row access inside both.
  const int W = std::min(out->width, src->width), H = std::min(out->height, src->height);
  // The blob window: its box grown by one pixel each side, clipped to the frame.
  const int64_t bx = blobBox->x, by = blobBox->y, bw = blobBox->width, bh = blobBox->height;
  // With W = 100, a box at x = 10 of width 5 gives columns 9 to 16, so the window is 7 wide. At x
  // = 0 the left edge cannot grow and the window is 0 to 6.
  const int x0 = static_cast<int>(std::clamp<int64_t>(bx - 1, 0, W));
  const int y0 = static_cast<int>(std::clamp<int64_t>(by - 1, 0, H));
  const int x1 = static_cast<int>(bx + bw < W ? std::clamp<int64_t>(bx + bw + 1, 0, W) : W);
  const int y1 = static_cast<int>(by + bh < H ? std::clamp<int64_t>(by + bh + 1, 0, H) : H);
  const uint32_t want = static_cast<uint32_t>(blobIndex) + 1u;
  // Label 0 marks pixels without an object, hence the offset of one. The highest id, 65534,
  // becomes 65535 and just fits 16 bits.
  const uint16_t paint = static_cast<uint16_t>(o->id + 1);
  int64_t n = o->pixelCount;
  // Multiplying the stored mean by the count restores the coordinate sum, so blobs can be merged
  // one at a time. An object of 100 pixels centred at x = 20 joined by 50 pixels averaging 50
  // gives (2000 + 2500) / 150 = 30.
  double sx = static_cast<double>(o->blob.centroidX) * static_cast<double>(n);
  double sy = static_cast<double>(o->blob.centroidY) * static_cast<double>(n);
  if (labels16 != nullptr)
    paintWindow<uint16_t>(labels16, out, x0, y0, x1, y1, want, paint, &sx, &sy, &n);
  else
    paintWindow<uint8_t>(src8, out, x0, y0, x1, y1, want, paint, &sx, &sy, &n);
  // Avoids dividing by zero when no pixel matched and none were counted before; the count then
  // reads 1 and the centroid is (0, 0).
  if (n == 0) n = 1;
  o->pixelCount = o->lastPixelCount = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  const float cx = static_cast<float>(sx / static_cast<double>(n));
  const float cy = static_cast<float>(sy / static_cast<double>(n));
  const ZuRect window{x0, y0, x1 - x0, y1 - y0};
  // A later blob of the same frame: the object is measured and has a recorded blob, so the box
  // grows to cover both. Columns 10 to 20 joined with a window of 18 to 30 give x = 10, width 20.
  if ((o->flags & kZuObjectNotMeasured) == 0 && o->blobCount != 0) {
    const ZuRect& b = o->blob.box;
    const int64_t l = std::max<int64_t>(b.x, 0), t = std::max<int64_t>(b.y, 0);
    const int64_t r = std::min<int64_t>(static_cast<int64_t>(b.x) + b.width, W);
    const int64_t d = std::min<int64_t>(static_cast<int64_t>(b.y) + b.height, H);
    const int64_t ux0 = std::min<int64_t>(l, x0), uy0 = std::min<int64_t>(t, y0);
    const int64_t ux1 = std::max<int64_t>(r, x1), uy1 = std::max<int64_t>(d, y1);
    setBox(&o->blob,
           ZuRect{static_cast<int32_t>(ux0), static_cast<int32_t>(uy0),
                  static_cast<int32_t>(ux1 - ux0), static_cast<int32_t>(uy1 - uy0)},
           cx, cy);
  } else {
    // The first blob replaces the old or predicted box outright. Clearing the flag here is what
    // lets the next blob take the union branch.
    setBox(&o->blob, window, cx, cy);
    o->flags &= ~kZuObjectNotMeasured;
    o->missedFrames = 0;
    // An object of age 0 has no earlier box, so its history and entry point start from this one.
    // Further blobs of the same frame take the other branch and do not widen these two copies.
    if (o->ageFrames == 0) o->prevBlob = o->entryBlob = o->blob;
  }
  // zuObject_DetachBlob limits its scan to this copy, so it has to cover every blob painted so
  // far.
  o->measuredBlob = o->blob;
  o->lastSeenTime = now;
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_AddBlob(zuAllData* data, zuObject* o, int blobIndex) {
  if (data == nullptr || data->commonData == nullptr || o == nullptr) return ZU_RESULT_NULL;
  // A count outside the array is treated as empty, which keeps the indexing below in bounds.
  if (o->blobCount < 0 || o->blobCount > kZuObjectMaxBlobs) o->blobCount = 0;
  if (o->blobCount < kZuObjectMaxBlobs) {
    o->blobIndices[o->blobCount++] = blobIndex;
    return ZU_RESULT_OK;
  }
  const int size = blobPixels(data, blobIndex);
  // Replaces the first smaller entry, not the smallest: with stored sizes 90, 50, 20 and so on, a
  // blob of 60 takes the place of the 50. The result is success even if the blob is dropped.
  for (int i = 0; i < kZuObjectMaxBlobs; ++i)
    if (blobPixels(data, o->blobIndices[i]) < size) {
      o->blobIndices[i] = blobIndex;
      break;
    }
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_AddBlobsOf(zuAllData* data, zuObject* o, const zuObject* source) {
  if (data == nullptr || o == nullptr || source == nullptr) return ZU_RESULT_NULL;
  // Read once before the loop, so the loop ends even when the source is the object itself and its
  // count grows.
  const int n = std::clamp(source->blobCount, 0, static_cast<int>(kZuObjectMaxBlobs));
  for (int i = 0; i < n; ++i) {
    const zuEngineResult r = zuObject_AddBlob(data, o, source->blobIndices[i]);
    if (r != ZU_RESULT_OK) return r;
  }
  return ZU_RESULT_OK;
}

// The blob is recognised by its label in the 8-bit blob image, so that image must still hold the
// labels of the frame in which the object was painted.
zuEngineResult zuObject_DetachBlob(zuAllData* data, zuObject* o, int blobIndex) {
  if (data == nullptr || data->commonData == nullptr || o == nullptr) return ZU_RESULT_NULL;
  if (blobIndex < 0) return ZU_RESULT_BAD_ARG;
  const ZuImage* out = data->commonData->objectLabels;
  const ZuImage* blobs = data->commonData->blobLabels;
  if (!isLabelImage(out, IPL_DEPTH_16U) || !isLabelImage(blobs, IPL_DEPTH_8U))
    return ZU_RESULT_BAD_ARG;
  const int W = std::min(out->width, blobs->width), H = std::min(out->height, blobs->height);
  const Span s = clipped(o->measuredBlob.box, W, H);
  const uint16_t label = static_cast<uint16_t>(o->id + 1);
  const uint32_t gone = static_cast<uint32_t>(blobIndex) + 1u;
  // Starting values lie beyond the opposite edges, so the first remaining pixel sets all four.
  // They mean nothing while n is 0.
  int minX = W, minY = H, maxX = -1, maxY = -1;
  int64_t n = 0, sx = 0, sy = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    uint16_t* l = row16(out, y);
    const uint8_t* b = row8(blobs, y);
    for (int x = s.x0; x < s.x1; ++x) {
      if (l[x] != label) continue;
      if (b[x] == gone) {
        // Only pixels that carry both this object's label and the blob's label are erased; those
        // of neighbouring objects are skipped above.
        l[x] = 0;
        continue;
      }
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      sx += x, sy += y, ++n;
    }
  }
  if (n > 0) {
    // The maxima are inclusive, hence the + 1: columns 12 to 19 give width 8. This box fits the
    // remaining pixels tightly, without the one-pixel margin that painting adds.
    setBox(&o->blob, ZuRect{minX, minY, maxX + 1 - minX, maxY + 1 - minY},
           static_cast<float>(static_cast<double>(sx) / static_cast<double>(n)),
           static_cast<float>(static_cast<double>(sy) / static_cast<double>(n)));
    o->pixelCount = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    o->measuredBlob = o->blob;
  } else {
    o->pixelCount = 0;
    o->flags &= kZuObjectNotMeasured;
  }
  delete o->kalman.filter;
  o->kalman.filter = nullptr;
  const int count = std::clamp(o->blobCount, 0, static_cast<int>(kZuObjectMaxBlobs));
  for (int i = 0; i < count; ++i)
    if (o->blobIndices[i] == blobIndex) {
      // The ranges overlap, so memmove is required. Removing entry 1 of 4 shifts two entries down
      // and leaves a count of 3; for the last entry zero bytes are moved.
      std::memmove(&o->blobIndices[i], &o->blobIndices[i + 1],
                   static_cast<size_t>(count - i - 1) * sizeof(o->blobIndices[0]));
      o->blobCount = count - 1;
      break;
    }
  return ZU_RESULT_OK;
}

// Pixels outside the current box keep the old label, so the box must cover the object when this is
// called. The new id is not range-checked here. Without a usable label image only the id changes,
// and the call still succeeds.
zuEngineResult zuObject_Relabel(zuAllData* data, zuObject* o, int newId) {
  if (data == nullptr || data->commonData == nullptr || o == nullptr) return ZU_RESULT_NULL;
  const ZuImage* out = data->commonData->objectLabels;
  if (isLabelImage(out, IPL_DEPTH_16U)) {
    const Span s = clipped(o->blob.box, out->width, out->height);
    // Both labels are fixed before o->id is overwritten; the scan needs the old one to find the
    // pixels.
    const uint16_t from = static_cast<uint16_t>(o->id + 1), to = static_cast<uint16_t>(newId + 1);
    for (int y = s.y0; y < s.y1; ++y) {
      uint16_t* l = row16(out, y);
      for (int x = s.x0; x < s.x1; ++x)
        if (l[x] == from) l[x] = to;
    }
  }
  o->id = newId;
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_TakeIdentity(zuAllData* data, zuObject* o, const zuObject* source,
                                     int* newId) {
  if (o == nullptr || source == nullptr || newId == nullptr) return ZU_RESULT_NULL;
  // The upper limit keeps id + 1 within 16 bits: 65535 would wrap to label 0 and erase the
  // object's pixels.
  if (*newId < 0 || *newId > kZuObjectMaxId) return ZU_RESULT_BAD_ARG;
  const zuEngineResult r = zuObject_Relabel(data, o, *newId);
  if (r != ZU_RESULT_OK) return r;
  o->leftState = source->leftState;
  // Compares against the id just assigned by the relabelling, so this test has to come after it.
  if (o->id == source->id) o->prevFlags = source->prevFlags;
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_ContainsId(const zuObject* object, int id, int* found) {
  if (object == nullptr || found == nullptr) return ZU_RESULT_NULL;
  *found = 0;
  if (object->id == id) {
    *found = 1;
    return ZU_RESULT_OK;
  }
  // Looks one level deep: the ids of direct members are compared, but a member's own members are
  // not searched.
  if (object->members != nullptr) {
    zuObject* member = nullptr;
    if (zuObjectList_FindById(object->members, id, &member) == ZU_RESULT_OK) *found = 1;
  }
  return ZU_RESULT_OK;
}

// Measures from the label image as it is now, so pixels since taken over by another object no
// longer count, unlike in the stored centroid. A missing label image also yields (0, 0) with
// success, so the result code does not tell whether pixels were found.
zuEngineResult zuObject_GetMassCentroid(const zuObject* object, zuAllData* data,
                                        ZuPoint* centroid) {
  if (object == nullptr || data == nullptr || centroid == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  *centroid = ZuPoint{0, 0};
  const ZuImage* labels = data->commonData->objectLabels;
  if (!isLabelImage(labels, IPL_DEPTH_16U)) return ZU_RESULT_OK;
  const Span s = clipped(object->blob.box, labels->width, labels->height);
  const uint16_t label = static_cast<uint16_t>(object->id + 1);
  int64_t sx = 0, sy = 0, n = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    const uint16_t* row = row16(labels, y);
    for (int x = s.x0; x < s.x1; ++x)
      if (row[x] == label) {
        sx += x;
        sy += y;
        ++n;
      }
  }
  // Integer division drops the fraction: a column sum of 25 over 10 pixels gives 2.
  if (n > 0) *centroid = ZuPoint{static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)};
  return ZU_RESULT_OK;
}

int zuObject_GetPresenceChange(const zuObject* o) {
  if (o == nullptr) return -1;
  const bool now = (o->flags & kZuObjectConfirmed) != 0;
  const bool before = (o->prevFlags & kZuObjectConfirmed) != 0;
  // Tested before the suspect check, so a lost confirmation is reported for suspect objects too.
  if (before && !now) return 1;
  if (!before && !now) return -1;
  if (o->suspect != 0) return -1;
  // Here the object is known to be confirmed now, so only the earlier state decides between 0 and
  // 2.
  return now && before ? 0 : 2;
}

