/*
 * Decides frame by frame whether a crowd fills the masked area and reports one that lasts. Process
 * runs one of two estimates, which leave their verdict in crowdNow; RaiseEvents then turns it into
 * crowdActive and a start time and calls the zone detector. Both estimates read the mask that
 * SetMask builds at the internal frame size, the area estimate also its pixel count.
 * SetVideoFormat has to run first, because it binds allData, where the settings live, and makes
 * the state that holds the mask. The property calls at the end read and write those settings and
 * keep the stored area and the internal mask in step.
 */
#include "zuCrowdDetector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuSceneModel.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuZoneDetector.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventCrowd = 18;

// Null until SetVideoFormat has bound allData, which is how the callers here recognise a module
// that is not bound yet.
zuInputData* settingsOf(const zuCrowdDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// Frees the mask before the state, since the state holds the module's pointer to it. Clearing
// crowdState makes a second call return at once.
void releaseState(zuCrowdDetector* module) {
  zuCrowdState* st = module->crowdState;
  if (st == nullptr) return;
  if (st->crowdMask != nullptr) zuImageAlloc_Release(&st->crowdMask);
  // zuMemFree takes the address of a void pointer, so the typed pointer is first copied into one.
  void* p = st;
  zuMemFree(&p);
  module->crowdState = nullptr;
}

// Steps by widthStep, which counts bytes and may include padding after the pixels. The product is
// formed in size_t so a large image does not overflow int; a caller with 16-bit pixels casts the
// result.
inline const uint8_t* rowOf(const ZuImage* img, int64_t y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) +
         static_cast<size_t>(y) * static_cast<size_t>(img->widthStep);
}

// Non-zero mask pixels of the box clipped to the mask.
int64_t countInBox(const ZuImage* mask, const ZuRect& b) {
  // The corners are widened to 64 bits before adding, so x + width cannot overflow. With a mask
  // 100 wide, x = -5 and width = 20 give the columns 0 to 14; a box wholly outside leaves an empty
  // range and the count 0.
  int64_t x0 = b.x, y0 = b.y;
  int64_t x1 = x0 + static_cast<int64_t>(b.width), y1 = y0 + static_cast<int64_t>(b.height);
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > mask->width ? mask->width : x1;
  y1 = y1 > mask->height ? mask->height : y1;
  int64_t n = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* m = rowOf(mask, y);
    for (int64_t x = x0; x < x1; ++x) n += m[x] != 0 ? 1 : 0;
  }
  return n;
}

// A finite float truncated toward zero and held to the int range; false when not finite.
bool saturatedInt(float v, int32_t* out) {
  if (!std::isfinite(v)) return false;
  // The range is tested in double, which holds both int limits exactly, before the cast, because
  // casting an out-of-range value is undefined. So -2.7 gives -2 and 3e9 gives INT32_MAX.
  const double t = std::trunc(static_cast<double>(v));
  *out = t >= 2147483647.0 ? INT32_MAX : (t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t));
  return true;
}

}  // namespace

zuEngineResult zuCrowdDetector_Create(zuCrowdDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCrowdDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData and crowdState null, the unbound state that the other functions test
  // for.
  std::memset(record, 0, sizeof(zuCrowdDetector));
  *slot = static_cast<zuCrowdDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_Release(zuCrowdDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The state is reached through the record, so it has to go before the record is freed.
  releaseState(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// Off by default, with type 0 selected. Minobjs is a number of persons and serves type 0, Minarea
// is a percentage of the area and serves type 1, and the duration is in milliseconds.
zuEngineResult zuCrowdDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->crowdDetectorEnabled = 0;
  s->crowdDetectorDuration = 5000;
  s->crowdDetectorMinobjs = 5;
  s->crowdDetectorMinarea = 50;
  s->crowdDetectorType = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_SetVideoFormat(zuCrowdDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  // The old state goes before the new one is allocated, so when memory runs out crowdState stays
  // null and the other functions see a module without state.
  releaseState(module);
  module->crowdStartMs = 0;
  module->crowdNow = 0;
  void* st = zuMemAlloc(sizeof(zuCrowdState));
  if (st == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(st, 0, sizeof(zuCrowdState));
  module->crowdState = static_cast<zuCrowdState*>(st);
  // The host's area outlives the format: its mask is made again at the new internal size.
  const zuInputData* s = allData->inputData;
  const zuCommonData* c = allData->commonData;
  // Without a stored area or a frame size the format still succeeds; the new state simply has no
  // mask.
  if (s == nullptr || s->crowdDetectorInData == nullptr || c == nullptr ||
      c->internalWidth < 1 || c->internalHeight < 1)
    return ZU_RESULT_OK;
  return zuCrowdDetector_SetMask(module, s->crowdDetectorInData);
}

zuEngineResult zuCrowdDetector_SetMask(zuCrowdDetector* module, const iImage* mask) {
  if (module == nullptr || mask == nullptr || module->allData == nullptr ||
      module->allData->commonData == nullptr || module->crowdState == nullptr)
    return ZU_RESULT_NULL;
  zuCrowdState* st = module->crowdState;
  IplImage header;
  std::memset(&header, 0, sizeof(header));
  if (iImage_WrapAsZuImage(mask, &header) != 1 || header.nChannels != 1) return ZU_RESULT_BAD_ARG;
  const int W = module->allData->commonData->internalWidth;
  const int H = module->allData->commonData->internalHeight;
  // A mask of the right size is refilled in place. One of another size is released, and the null
  // test that follows then creates its replacement.
  if (st->crowdMask != nullptr && (st->crowdMask->width != W || st->crowdMask->height != H))
    zuImageAlloc_Release(&st->crowdMask);
  if (st->crowdMask == nullptr) {
    const zuEngineResult r = zuImageAlloc_Create(&st->crowdMask, W, H, IPL_DEPTH_8U, 1);
    if (r != ZU_RESULT_OK) return r == ZU_RESULT_BAD_ARG ? ZU_RESULT_BAD_ARG : ZU_RESULT_NO_MEMORY;
  }
  // OpenCV reports errors by throwing; the catch turns that into a result code so no cv::Exception
  // reaches the caller.
  try {
    const cv::Mat src = cv::cvarrToMat(&header);
    // cvarrToMat builds a header over the existing pixels without copying them, so filling dst
    // fills crowdMask.
    cv::Mat dst = cv::cvarrToMat(st->crowdMask);
    if (src.cols == W && src.rows == H)
      src.copyTo(dst);
    else
      cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_NEAREST);
    // EstimateByArea divides by this count, so it has to be taken again whenever the mask changes.
    st->maskPixelCount = cv::countNonZero(dst);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_EstimateByBlobs(zuCrowdDetector* module) {
  if (module == nullptr || module->crowdState == nullptr || module->allData == nullptr)
    return ZU_RESULT_NULL;
  // Cleared before the checks, so each early return that follows means no crowd and lets
  // RaiseEvents end a running one.
  module->crowdNow = 0;
  zuAllData* data = module->allData;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(data, &model) != ZU_RESULT_OK || model == nullptr ||
      zuSceneModel_IsValid(model) == 0)
    return ZU_RESULT_OK;
  const ZuImage* mask = module->crowdState->crowdMask;
  // The loop steps through the raw bytes in units of sizeof(zuBlob), so a list with another
  // element size is not read.
  const zuDynArray* blobs = data->commonData->blobList;
  if (mask == nullptr || blobs == nullptr || blobs->elementSize != static_cast<int32_t>(sizeof(zuBlob)))
    return ZU_RESULT_OK;
  double sum = 0.0;
  for (int i = 0; i < blobs->count; ++i) {
    const auto* b = reinterpret_cast<const zuBlob*>(blobs->data + static_cast<size_t>(i) * sizeof(zuBlob));
    const int64_t inside = countInBox(mask, b->box);
    const int64_t boxArea = static_cast<int64_t>(b->box.width) * b->box.height;
    // Multiplied out to stay in integers: a 40 x 80 box has 3200 pixels, so 800 inside are enough
    // and 799 are not.
    if (boxArea > 4 * inside) continue;  // less than a quarter of the box in the area
    float w = 1.0f, h = 1.0f;
    zuSceneModel_GetExpectedSize(model, &b->box, &w, &h);
    const double person = static_cast<double>(w) * static_cast<double>(h);
    // A blob of 3000 pixels where one person is expected to cover 30 x 50 adds 2.0, so people
    // merged into one blob still count separately. The blob's whole pixel count is used, not just
    // the part in the area. An expected size that is zero, negative or not finite adds nothing.
    if (person > 0.0 && std::isfinite(person)) sum += static_cast<double>(b->pixelCount) / person;
  }
  // Rounds the total, not each blob, with halves away from zero: 4.5 becomes 5 and meets a minimum
  // of 5, while 4.4 becomes 4 and does not.
  const double persons = std::trunc(sum + (sum < 0.0 ? -0.5 : 0.5));
  module->crowdNow = persons >= static_cast<double>(data->inputData->crowdDetectorMinobjs) ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_EstimateByArea(zuCrowdDetector* module) {
  if (module == nullptr || module->crowdState == nullptr || module->allData == nullptr)
    return ZU_RESULT_NULL;
  module->crowdNow = 0;
  const zuCommonData* c = module->allData->commonData;
  int n = 0;
  if (c->objectList == nullptr || zuObjectList_GetCount(c->objectList, &n) != 1 || n == 0)
    return ZU_RESULT_OK;
  const ZuImage* mask = module->crowdState->crowdMask;
  // The labels are read as 16-bit values at the mask's own coordinates, so depth, channels and
  // size must all match. The test of the pixel count also keeps the division for the share away
  // from zero.
  const ZuImage* labels = c->objectLabels;
  // An area without pixels holds no crowd.
  if (mask == nullptr || module->crowdState->maskPixelCount <= 0 || labels == nullptr ||
      labels->depth != IPL_DEPTH_16U || labels->nChannels != 1 || labels->width != mask->width ||
      labels->height != mask->height)
    return ZU_RESULT_OK;
  int64_t covered = 0;
  for (int y = 0; y < mask->height; ++y) {
    const uint8_t* m = rowOf(mask, y);
    const auto* l = reinterpret_cast<const uint16_t*>(rowOf(labels, y));
    // Counts pixels and not objects: the label's value does not matter as long as it is non-zero.
    for (int x = 0; x < mask->width; ++x) covered += (m[x] != 0 && l[x] != 0) ? 1 : 0;
  }
  // With 20000 pixels in the area and 10000 covered the share is 50.0, which just reaches the
  // default minimum of 50.
  const float share = static_cast<float>(covered) /
                      static_cast<float>(module->crowdState->maskPixelCount) * 100.0f;
  module->crowdNow = share >= static_cast<float>(module->allData->inputData->crowdDetectorMinarea) ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_RaiseEvents(zuCrowdDetector* module) {
  if (module == nullptr || module->crowdState == nullptr || module->allData == nullptr)
    return ZU_RESULT_NULL;
  zuCrowdState* st = module->crowdState;
  // One frame without a crowd ends it, and the next crowd is timed from its own first frame.
  if (module->crowdNow == 0) {
    st->crowdActive = 0;
    return ZU_RESULT_OK;
  }
  const zuEngineClock* clock = &module->allData->commonData->clock;
  // The start time is taken only when a crowd begins; taking it on each frame would keep the
  // elapsed time near zero.
  if (st->crowdActive == 0) {
    zuEngineClock_GetNow(clock, &module->crowdStartMs);
    st->crowdActive = 1;
  }
  uint32_t elapsed = 0;
  zuEngineClock_GetElapsed(clock, module->crowdStartMs, &elapsed);
  const int32_t duration = module->allData->inputData->crowdDetectorDuration;
  // With the default 5000 ms, a crowd that began at 12000 raises the event from 17000 on, again on
  // each processed frame while it lasts.
  if (elapsed >= static_cast<uint32_t>(duration))
    return zuZoneDetector_RaiseEvent(module->allData, kEventCrowd, -1, -1, -1, 1);
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_Process(zuCrowdDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = settingsOf(module);
  if (s == nullptr || s->crowdDetectorEnabled == 0) return ZU_RESULT_OK;
  if (module->crowdState == nullptr || module->crowdState->crowdMask == nullptr)
    return ZU_RESULT_FAIL;
  if (s->crowdDetectorType == 0)
    zuCrowdDetector_EstimateByBlobs(module);
  else if (s->crowdDetectorType == 1)
    zuCrowdDetector_EstimateByArea(module);
  // Has to follow the estimate, because it acts on the crowdNow of this frame.
  zuCrowdDetector_RaiseEvents(module);
  return ZU_RESULT_OK;
}

namespace {

// Maps each scalar id to its cell conversion and its field in the settings. Reads use it for all
// of them; a set uses it to store 1503 and, for the float cells, only to recognise the id. 1501
// and 1502 are left out because they exchange records.
const zuCellField kProperties[] = {
    {1500, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorType)},
    {1503, kZuCellInt, offsetof(zuInputData, crowdDetectorEnabled)},
    {1504, kZuCellSecondsToMs, offsetof(zuInputData, crowdDetectorDuration)},
    {1505, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorMinarea)},
    {1506, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorMinobjs)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

// The float cells: 1500 truncated with negative values 0, 1504 whole seconds x 1000, 1505 and
// 1506 truncated; all held to the int range.
zuEngineResult setConverted(zuInputData* s, int id, const void* cell) {
  float v = 0.0f;
  // Copied bytewise because the cell is untyped and need not be aligned for a float.
  std::memcpy(&v, cell, sizeof(v));
  int32_t n = 0;
  if (!saturatedInt(v, &n)) return ZU_RESULT_BAD_ARG;
  switch (id) {
    case 1500:
      s->crowdDetectorType = n < 0 ? 0 : n;
      break;
    case 1504: {
      // Widened first, as 3000000 seconds make 3000000000 ms, more than an int holds; the result
      // is then held at INT32_MAX. Fractions are already gone, so 2.9 seconds give 2000.
      const int64_t ms = static_cast<int64_t>(n) * 1000;
      s->crowdDetectorDuration =
          ms > INT32_MAX ? INT32_MAX : (ms < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ms));
      break;
    }
    case 1505:
      s->crowdDetectorMinarea = n;
      break;
    // Only 1506 gets here: SetProperty has refused unknown ids and handled 1503 itself.
    default:
      s->crowdDetectorMinobjs = n;
      break;
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuCrowdDetector_SetProperty(zuCrowdDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1501) {
    zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    // The mask is checked before anything is copied (well-formed and one channel, as every
    // zone mask): a malformed one changes nothing.
    if (!zuPropertyValues_IsStorable(ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA, cell))
      return ZU_RESULT_BAD_ARG;
    const iImage* mask = &static_cast<const iCrowdDetectorInData*>(cell)->m_u_crowdMask;
    int empty = 1;
    iImage_CheckEmpty(mask, &empty);
    iImage* copy = nullptr;
    if (!empty) {
      // The copy is made before the old area is destroyed, so a failed clone leaves the stored
      // area in place.
      const int r = iImage_Clone(mask, &copy);
      if (r != 1) return r == 0 ? ZU_RESULT_FAIL : r;
    }
    iImage_Destroy(&s->crowdDetectorInData);
    s->crowdDetectorInData = copy;
    if (module->crowdState == nullptr) return ZU_RESULT_OK;  // built at the next format
    if (empty) {
      // No area: no mask, no crowd.
      if (module->crowdState->crowdMask != nullptr)
        zuImageAlloc_Release(&module->crowdState->crowdMask);
      // Process returns before RaiseEvents when there is no mask, so the crowd has to be ended
      // here or 1502 would go on reading 1.
      module->crowdState->maskPixelCount = 0;
      module->crowdState->crowdActive = 0;
      return ZU_RESULT_OK;
    }
    return zuCrowdDetector_SetMask(module, mask);
  }
  if (id == 1502) return ZU_RESULT_NOT_SUPPORTED;  // read only
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  // This cell is an int, so it must not go through the float conversion below.
  if (id == 1503) return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
  zuInputData* s = settingsOf(module);
  if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  return setConverted(s, id, cell);
}

zuEngineResult zuCrowdDetector_GetProperty(zuCrowdDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1501) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    iImage* mask = &static_cast<iCrowdDetectorInData*>(cell)->m_u_crowdMask;
    if (s->crowdDetectorInData == nullptr) {
      int empty = 1;
      iImage_CheckEmpty(mask, &empty);
      if (!empty) iImage_Zero(mask);  // no crowd mask: an empty one
      return ZU_RESULT_OK;
    }
    return iImage_CopyResized(s->crowdDetectorInData, mask);
  }
  if (id == 1502) {
    if (settingsOf(module) == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    // Value-initialised, so that the whole record copied out has defined contents.
    iCrowdDetectorOutData out{};
    out.m_i_crowdDetected = module->crowdState != nullptr ? module->crowdState->crowdActive : 0;
    std::memcpy(cell, &out, sizeof(out));
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
