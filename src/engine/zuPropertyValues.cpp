/*
 * Creates, checks, copies and frees record-shaped property values without a separate routine per
 * type. A value type is turned into a layout (byte size, image offsets, bytes per pixel), and the
 * public functions walk a raw record by those offsets. Pixels of the embedded images live outside
 * the record, so a plain byte copy is not enough: copying in gives the element its own images,
 * copying out keeps the host's. The copy functions validate nothing; the storable and receivable
 * checks are separate calls. No state is kept between calls.
 */
#include "zuPropertyValues.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "iImage.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"

// Pointer-free records have one layout everywhere; the mask-bearing ones are fixed for the
// 32-bit target, where an iImage is 20 bytes.
static_assert(sizeof(iCounterLineData) == 8 && sizeof(iIntrusionDetectorData) == 136 &&
                  sizeof(iRegion) == 16 && sizeof(iFace) == 20 && sizeof(zuSeparatedInfo) == 16 &&
                  sizeof(iAdMonitorData) == 28 && sizeof(iServiceMonitorData) == 12,
              "host records without pointers");
#if defined(__arm__)
static_assert(sizeof(iImage) == 20, "iImage on the 32-bit target");
// Several sizes follow from the 20-byte iImage: the heat map output is two images (2 * 20 = 40),
// the crowd input is one image and nothing else (20). Records cross to the host as raw bytes, so a
// changed field has to stop the build here.
static_assert(sizeof(iIntrusionDetector) == 40 && sizeof(iCounterLine) == 120 &&
                  sizeof(iHeatMapOutData) == 40 && sizeof(iLeftRemovedDetector) == 32 &&
                  sizeof(iWrongDirectionDetector) == 44 && sizeof(iMotionDetector) == 32 &&
                  sizeof(iActivityDetector) == 28 && sizeof(iAdMonitor) == 48 &&
                  sizeof(iServiceMonitor) == 28 && sizeof(iQueueDetector) == 44 &&
                  sizeof(iSpeedDetector) == 28 && sizeof(iCrowdDetectorInData) == 20,
              "mask-bearing host records on the 32-bit target");
// The mask starts at 24 and takes 20 bytes, which puts m_i_enablePathCheck at 44 with no gap.
// Total sizes alone would not notice two fields trading places.
static_assert(offsetof(iAdMonitor, m_u_adZoneMask) == 24 &&
                  offsetof(iAdMonitor, m_i_enablePathCheck) == 44 &&
                  offsetof(iIntrusionDetector, m_i_enableDirection) == 28,
              "field offsets on the 32-bit target");
#endif

namespace {

// The image members of a record: up to two offsets, and the bytes per pixel they hold.
struct RecordLayout {
  // 0 marks a value type that has no record; callers test this before touching memory.
  size_t size;
  int imageCount;
  // Only the first imageCount entries count. An unused entry is 0, which is also the valid offset
  // of an image at the start of a record, so it can't serve as an end mark.
  size_t imageOffsets[2];
  int bytesPerPixel;
};

// A new record type needs its case here, with every embedded image listed: an image left out would
// be copied as a bare pointer and never freed. More than two images would also need a larger
// imageOffsets and a larger masks array in zuPropertyValues_CopyOut.
RecordLayout layoutOf(int type) {
  switch (type) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
      return {sizeof(iIntrusionDetector), 1, {offsetof(iIntrusionDetector, m_u_intrusionMask)}, 1};
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA:
      return {sizeof(iIntrusionDetectorData), 0, {}, 0};
    case ZU_VALUE_TYPE_COUNTER_LINE:
      return {sizeof(iCounterLine), 0, {}, 0};
    case ZU_VALUE_TYPE_COUNTER_LINE_DATA:
      return {sizeof(iCounterLineData), 0, {}, 0};
    case ZU_VALUE_TYPE_HEAT_MAP_IN_DATA:
      return {sizeof(iHeatMapInData), 0, {}, 0};
    case ZU_VALUE_TYPE_HEAT_MAP_OUT_DATA:
      // Four bytes per pixel keep these two images out of the one-channel mask rule; they are
      // checked by their geometry instead.
      return {sizeof(iHeatMapOutData),
              2,
              {offsetof(iHeatMapOutData, m_p_timeData), offsetof(iHeatMapOutData, m_p_objData)},
              4};
    case ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR:
      return {sizeof(iLeftRemovedDetector), 1, {offsetof(iLeftRemovedDetector, m_u_zoneMask)}, 1};
    case ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR:
      return {
          sizeof(iWrongDirectionDetector), 1, {offsetof(iWrongDirectionDetector, m_u_zoneMask)}, 1};
    case ZU_VALUE_TYPE_MOTION_DETECTOR:
      return {sizeof(iMotionDetector), 1, {offsetof(iMotionDetector, m_u_zoneMask)}, 1};
    case ZU_VALUE_TYPE_MOTION_DETECTOR_DATA:
      return {sizeof(iMotionDetectorData), 0, {}, 0};
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR:
      return {sizeof(iActivityDetector), 1, {offsetof(iActivityDetector, m_u_zoneMask)}, 1};
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA:
      return {sizeof(iActivityDetectorData), 0, {}, 0};
    case ZU_VALUE_TYPE_AD_MONITOR:
      return {sizeof(iAdMonitor), 1, {offsetof(iAdMonitor, m_u_adZoneMask)}, 1};
    case ZU_VALUE_TYPE_AD_MONITOR_DATA:
      return {sizeof(iAdMonitorData), 0, {}, 0};
    case ZU_VALUE_TYPE_SERVICE_MONITOR:
      return {sizeof(iServiceMonitor), 1, {offsetof(iServiceMonitor, m_u_serviceZoneMask)}, 1};
    case ZU_VALUE_TYPE_SERVICE_MONITOR_DATA:
      return {sizeof(iServiceMonitorData), 0, {}, 0};
    case ZU_VALUE_TYPE_QUEUE_DETECTOR:
      return {sizeof(iQueueDetector),
              2,
              {offsetof(iQueueDetector, m_u_zoneMask1), offsetof(iQueueDetector, m_u_zoneMask2)},
              1};
    case ZU_VALUE_TYPE_QUEUE_DETECTOR_DATA:
      return {sizeof(iQueueDetectorData), 0, {}, 0};
    case ZU_VALUE_TYPE_SPEED_DETECTOR:
      return {sizeof(iSpeedDetector), 1, {offsetof(iSpeedDetector, m_u_speedZoneMask)}, 1};
    case ZU_VALUE_TYPE_REGION:
      return {sizeof(iRegion), 0, {}, 0};
    case ZU_VALUE_TYPE_FACE:
      return {sizeof(iFace), 0, {}, 0};
    case ZU_VALUE_TYPE_IMAGE:
      // The record is itself the image, hence offset 0.
      return {sizeof(iImage), 1, {0}, 1};
    case ZU_VALUE_TYPE_SEPARATED_INFO:
      return {sizeof(zuSeparatedInfo), 0, {}, 0};
    case ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA:
      return {sizeof(iCrowdDetectorInData), 1, {offsetof(iCrowdDetectorInData, m_u_crowdMask)}, 1};
    case ZU_VALUE_TYPE_CROWD_DETECTOR_OUT_DATA:
      return {sizeof(iCrowdDetectorOutData), 0, {}, 0};
    default:
      return {0, 0, {}, 0};
  }
}

iImage* imageAt(void* record, size_t offset) {
  return reinterpret_cast<iImage*>(static_cast<unsigned char*>(record) + offset);
}

// The float fields of the host records; at most four.
struct FloatFields {
  int count;
  size_t offsets[4];
};

// Lists the fields zuPropertyValues_IsStorable tests for finite values. A type that falls to the
// default gets no float check at all.
FloatFields floatsOf(int type) {
  switch (type) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
      return {2, {offsetof(iIntrusionDetector, m_f_directionX),
                  offsetof(iIntrusionDetector, m_f_directionY)}};
    case ZU_VALUE_TYPE_COUNTER_LINE:
      return {4, {offsetof(iCounterLine, m_f_minPersonWidPer),
                  offsetof(iCounterLine, m_f_minPersonHighPer),
                  offsetof(iCounterLine, m_f_maxPersonWidPer),
                  offsetof(iCounterLine, m_f_maxPersonHighPer)}};
    case ZU_VALUE_TYPE_MOTION_DETECTOR_DATA:
      return {2, {offsetof(iMotionDetectorData, m_f_motionLevel),
                  offsetof(iMotionDetectorData, m_f_motionLevelRaw)}};
    case ZU_VALUE_TYPE_AD_MONITOR:
      return {3, {offsetof(iAdMonitor, m_f_minInsideSecs), offsetof(iAdMonitor, m_f_minInsideSecsLong),
                  offsetof(iAdMonitor, m_f_minInsideSecsLoitering)}};
    case ZU_VALUE_TYPE_SERVICE_MONITOR_DATA:
      return {1, {offsetof(iServiceMonitorData, m_f_avgServiceTimeSecs)}};
    case ZU_VALUE_TYPE_REGION:
      return {4, {offsetof(iRegion, right), offsetof(iRegion, left), offsetof(iRegion, bottom),
                  offsetof(iRegion, top)}};
    default:
      return {0, {}};
  }
}

// The members of one byte per pixel of every record but the plain image are 8-bit masks of
// one channel.
bool holdsMasks(int type, const RecordLayout& layout) {
  // A record without images has 0 bytes per pixel and so gives false as well.
  return type != ZU_VALUE_TYPE_IMAGE && layout.bytesPerPixel == 1;
}

// An image the engine reads as an 8-bit image of exactly one channel.
bool isOneChannelMask(const iImage* img) {
  IplImage header;
  // Zeroed so that no field is indeterminate; nChannels is read only after the wrap has returned
  // 1.
  std::memset(&header, 0, sizeof(header));
  return iImage_WrapAsZuImage(img, &header) == 1 && header.nChannels == 1;
}

// A member without pixels, or one whose geometry describes exactly its bytes; a mask must in
// addition be of one channel.
bool isStorableImage(const iImage* img, int bytesPerPixel, bool mask) {
  // With size 0, one missing part (pointer, width or height) is enough to count as empty. A
  // pointer with both dimensions set but no size contradicts itself and is refused.
  if (img->size == 0) return img->data == nullptr || img->width == 0 || img->height == 0;
  if (img->data == nullptr || img->width == 0 || img->height == 0) return false;
  if (mask) return isOneChannelMask(img);
  // Widened to 64 bits before multiplying, so large dimensions can't wrap round to a matching
  // size.
  const uint64_t row = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(bytesPerPixel);
  // A step of 0 means tightly packed rows. Width 10 at 4 bytes gives a row of 40, so with height 5
  // the size must be 200; with a step of 48 it must be 240.
  const uint64_t step = img->step != 0 ? img->step : row;
  return step >= row && step * img->height == img->size;
}

}  // namespace

// Tells whether a host record may be stored: each image must be empty or consistent, each listed
// float finite and within the limit. A type without listed images or floats passes with any
// non-null record.
bool zuPropertyValues_IsStorable(int valueType, const void* record) {
  if (record == nullptr) return false;
  const RecordLayout layout = layoutOf(valueType);
  const bool masks = holdsMasks(valueType, layout);
  for (int i = 0; i < layout.imageCount; ++i)
    if (!isStorableImage(imageAt(const_cast<void*>(record), layout.imageOffsets[i]),
                         layout.bytesPerPixel, masks))
      return false;
  const FloatFields floats = floatsOf(valueType);
  // Region coordinates are bounded to one million either way: 2000000 is refused there but
  // accepted in other records, where HUGE_VAL leaves only the finite test.
  const double limit = valueType == ZU_VALUE_TYPE_REGION ? 1.0e6 : HUGE_VAL;
  for (int i = 0; i < floats.count; ++i) {
    float v;
    // Copied out bytewise because the field is known only by its offset. The isfinite test is
    // needed besides the limit, as a NaN compares false with any limit.
    std::memcpy(&v, static_cast<const unsigned char*>(record) + floats.offsets[i], sizeof(v));
    if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) > limit) return false;
  }
  return true;
}

// Checks the host's record as the target of a copy out. Only mask records are restricted: an image
// that is not empty must be of one channel, while an empty one is accepted.
bool zuPropertyValues_CanReceive(int valueType, const void* record) {
  if (record == nullptr) return false;
  const RecordLayout layout = layoutOf(valueType);
  if (!holdsMasks(valueType, layout)) return true;
  for (int i = 0; i < layout.imageCount; ++i) {
    const iImage* img = imageAt(const_cast<void*>(record), layout.imageOffsets[i]);
    // Starts as empty, so a slot is examined further only when the call reports 0.
    int empty = 1;
    iImage_CheckEmpty(img, &empty);
    if (empty == 0 && !isOneChannelMask(img)) return false;
  }
  return true;
}

size_t zuPropertyValues_RecordSize(int valueType) { return layoutOf(valueType).size; }

// Gives the mask only where it is unambiguous: a record with two masks, a heat map or a plain
// image yields null. The result points into the record and is valid no longer than it.
iImage* zuPropertyValues_ZoneMask(int valueType, void* record) {
  const RecordLayout layout = layoutOf(valueType);
  if (record == nullptr || valueType == ZU_VALUE_TYPE_IMAGE || layout.imageCount != 1 ||
      layout.bytesPerPixel != 1)
    return nullptr;
  return imageAt(record, layout.imageOffsets[0]);
}

// Builds a zeroed record, with zeroed pixels of the given size in each image. A refused argument
// leaves *value as it was; from the allocation on it is null unless the call succeeds.
zuEngineResult zuPropertyValues_Create(int valueType, int width, int height, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  const RecordLayout layout = layoutOf(valueType);
  if (layout.size == 0) return ZU_RESULT_NOT_SUPPORTED;
  if (width < 0 || height < 0) return ZU_RESULT_BAD_ARG;
  *value = nullptr;
  void* record = zuMemAlloc(layout.size);
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Must come before the image loop: if the second image fails, the release below also visits
  // members not yet allocated, and they have to read as empty.
  std::memset(record, 0, layout.size);
  for (int i = 0; i < layout.imageCount; ++i) {
    iImage* img = imageAt(record, layout.imageOffsets[i]);
    if (width == 0 || height == 0) continue;  // an empty image: no pixels
    if (iImage_Alloc(img, cvSize(width, height), layout.bytesPerPixel) != 1 ||
        img->data == nullptr) {
      // Released through a local pointer, as *value stays null until the record is complete.
      void* partial = record;
      zuPropertyValues_Release(valueType, &partial);
      return ZU_RESULT_NO_MEMORY;
    }
    std::memset(img->data, 0, img->size);
  }
  *value = record;
  return ZU_RESULT_OK;
}

// valueType must be the one the record was created with, since it decides which bytes are treated
// as images. A null *value succeeds, so releasing twice through the same pointer is harmless.
zuEngineResult zuPropertyValues_Release(int valueType, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  const RecordLayout layout = layoutOf(valueType);
  if (layout.size == 0) return ZU_RESULT_NOT_SUPPORTED;
  if (*value == nullptr) return ZU_RESULT_OK;
  // Images go first, because their pixel pointers are stored in the record freed next.
  for (int i = 0; i < layout.imageCount; ++i) iImage_Free(imageAt(*value, layout.imageOffsets[i]));
  zuMemFree(value);
  *value = nullptr;
  return ZU_RESULT_OK;
}

// The element must own no pixels on entry: its image members are overwritten, not freed, so a
// reused element needs zuPropertyValues_FreeMembers first.
void zuPropertyValues_CopyIn(int valueType, const void* host, void* element) {
  const RecordLayout layout = layoutOf(valueType);
  if (layout.size == 0 || host == nullptr || element == nullptr) return;
  std::memcpy(element, host, layout.size);
  for (int i = 0; i < layout.imageCount; ++i) {
    iImage* own = imageAt(element, layout.imageOffsets[i]);
    std::memset(own, 0, sizeof(*own));  // the byte copy still points at the host's pixels
    iImage_Copy(imageAt(const_cast<void*>(host), layout.imageOffsets[i]), own);
  }
}

void zuPropertyValues_CopyOut(int valueType, const void* element, void* host) {
  const RecordLayout layout = layoutOf(valueType);
  if (layout.size == 0 || host == nullptr || element == nullptr) return;
  // The host keeps its own mask records; everything else is copied.
  iImage masks[2] = {};
  // Saved before the byte copy, which would otherwise replace the host's pixel pointers with the
  // element's and leave both sides owning the same memory.
  for (int i = 0; i < layout.imageCount; ++i) masks[i] = *imageAt(host, layout.imageOffsets[i]);
  std::memcpy(host, element, layout.size);
  for (int i = 0; i < layout.imageCount; ++i) {
    iImage* mask = imageAt(host, layout.imageOffsets[i]);
    *mask = masks[i];
    iImage_CopyResized(imageAt(const_cast<void*>(element), layout.imageOffsets[i]), mask);
  }
}

// Frees the pixels but not the record's own memory, unlike zuPropertyValues_Release, so it suits
// an element whose storage belongs to something else.
void zuPropertyValues_FreeMembers(int valueType, void* element) {
  const RecordLayout layout = layoutOf(valueType);
  if (layout.size == 0 || element == nullptr) return;
  for (int i = 0; i < layout.imageCount; ++i) iImage_Free(imageAt(element, layout.imageOffsets[i]));
}
