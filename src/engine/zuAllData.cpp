// Creation, defaults and release of the instance data block and its three records.
#include "zuAllData.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobList.h"
#include "ObjectDetection/zuObject.h"
#include "iImage.h"
#include "zuImageAlloc.h"
#include "zuPropertyValues.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"

namespace {

// The element callbacks of a settings collection that keeps host records of one value type: the
// record's masks are copies owned by the stored element.
template <int Type>
void cleanupRecord(void* element) {
  zuPropertyValues_FreeMembers(Type, element);
}
template <int Type>
void copyRecordIn(const void* host, void* element) {
  zuPropertyValues_CopyIn(Type, host, element);
}
template <int Type>
void copyRecordOut(const void* element, void* host) {
  zuPropertyValues_CopyOut(Type, element, host);
}

// The record type is a template argument because the collection takes plain function pointers with
// no type parameter, so each instantiation gets its own three callbacks with the type built in.
// The caller supplies the field offset, as only it can name the member.
template <int Type>
zuSettingsCollectionSpec recordCollection(size_t fieldOffset) {
  // The values are matched to the spec's members by position, so their order must follow the
  // struct. The null in the validate place means these collections are created without a
  // validation callback.
  return {fieldOffset, static_cast<uint32_t>(zuPropertyValues_RecordSize(Type)), cleanupRecord<Type>,
          nullptr, copyRecordOut<Type>, copyRecordIn<Type>, Type};
}

}  // namespace

// Creation and release both walk this table by index. The array size is fixed, so a missing entry
// would compile as a zeroed one whose offset 0 is the first input plane pointer, not a collection.
const zuSettingsCollectionSpec kZuSettingsCollections[kZuSettingsCollectionCount] = {
    recordCollection<ZU_VALUE_TYPE_AD_MONITOR>(offsetof(zuInputData, adZones)),
    recordCollection<ZU_VALUE_TYPE_SERVICE_MONITOR>(offsetof(zuInputData, serviceZones)),
    recordCollection<ZU_VALUE_TYPE_HEAT_MAP_IN_DATA>(offsetof(zuInputData, heatMapInputs)),
    recordCollection<ZU_VALUE_TYPE_INTRUSION_DETECTOR>(offsetof(zuInputData, intrusionZones)),
    recordCollection<ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR>(offsetof(zuInputData, leftZones)),
    recordCollection<ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR>(
        offsetof(zuInputData, wrongDirectionZones)),
    recordCollection<ZU_VALUE_TYPE_MOTION_DETECTOR>(offsetof(zuInputData, motionZones)),
    recordCollection<ZU_VALUE_TYPE_ACTIVITY_DETECTOR>(offsetof(zuInputData, activityZones)),
    recordCollection<ZU_VALUE_TYPE_QUEUE_DETECTOR>(offsetof(zuInputData, queueZones)),
    recordCollection<ZU_VALUE_TYPE_COUNTER_LINE>(offsetof(zuInputData, counterLines)),
    recordCollection<ZU_VALUE_TYPE_SPEED_DETECTOR>(offsetof(zuInputData, speedZones)),
};

namespace {

// Gives null when the pool has no memory. The release functions depend on the zero fill: a member
// that was never built reads as null and is skipped, so a half-built record can go through the
// normal release.
template <typename T>
T* zuAllocZeroed() {
  void* p = zuMemAlloc(sizeof(T));
  if (p) std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

template <typename T>
void zuFree(T** p) {
  // The pool's free function takes the address of a void pointer, so the typed pointer goes
  // through a local copy and is cleared separately.
  void* v = *p;
  zuMemFree(&v);
  *p = nullptr;
}

zuCollection** zuCollectionField(zuInputData* settings, int i) {
  return reinterpret_cast<zuCollection**>(reinterpret_cast<char*>(settings) +
                                          kZuSettingsCollections[i].fieldOffset);
}

void zuReleaseImage(ZuImage** img) {
  if (*img) zuImageAlloc_Release(img);
  *img = nullptr;  // a foreign image is dropped rather than freed twice
}

void zuReleaseArray(zuDynArray** a) {
  if (*a) zuDynArray_Release(a);
  *a = nullptr;
}

// A float setting as an int for the area formula: non-finite values count as 0 and the rest
// saturate to the int range.
int64_t zuTruncSetting(float v) {
  if (!std::isfinite(v)) return 0;
  // As a float, 2147483647 rounds up to 2147483648, so this catches that value and everything
  // above it. The next lower float, 2147483520, fits an int and passes on to the cast.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int64_t>(v);
}

}  // namespace

// The collection pointers stay null here, and zuInputData_Release skips null ones, so it can free
// this kind of block too.
zuEngineResult zuInputData_CreateBare(zuInputData** settings) {
  if (!settings) return ZU_RESULT_NULL;
  *settings = zuAllocZeroed<zuInputData>();
  return *settings ? ZU_RESULT_OK : ZU_RESULT_NO_MEMORY;
}

zuEngineResult zuInputData_Create(zuInputData** settings) {
  if (!settings) return ZU_RESULT_NULL;
  zuInputData* s = zuAllocZeroed<zuInputData>();
  if (!s) return ZU_RESULT_NO_MEMORY;
  for (int i = 0; i < kZuSettingsCollectionCount; ++i) {
    const zuSettingsCollectionSpec& spec = kZuSettingsCollections[i];
    const int r = zuCollection_Create(zuCollectionField(s, i), static_cast<int>(spec.elementSize),
                                      spec.cleanup, spec.validate, spec.copyOut, spec.copyIn);
    if (r != ZU_RESULT_OK) {
      // Collections built before the failing one are released with the block, and the later ones
      // are still null. The caller's pointer is written only on full success, so it keeps its old
      // value here.
      zuInputData_Release(&s);
      return r;
    }
  }
  *settings = s;
  return ZU_RESULT_OK;
}

zuEngineResult zuInputData_Release(zuInputData** settings) {
  if (!settings || !*settings) return ZU_RESULT_OK;
  zuInputData* s = *settings;
  // The crowd mask is a separately allocated image reached through a pointer, so the image itself
  // is destroyed. The images further down are embedded in the block and only give up their
  // contents.
  iImage_Destroy(&s->crowdDetectorInData);
  for (int i = 0; i < kZuSettingsCollectionCount; ++i) {
    zuCollection** c = zuCollectionField(s, i);
    if (*c) zuCollection_Release(c);
  }
  iImage_Free(&s->ignoreMaskData);
  iImage_Free(&s->prop227);
  iImage_Free(&s->validationImage1);
  iImage_Free(&s->validationImage2);
  // Only the headers are freed, since the pixels they describe belong to the host.
  for (ZuImage*& plane : s->inputPlanes) zuFree(&plane);
  zuFree(settings);
  return ZU_RESULT_OK;
}

zuEngineResult zuInputData_CreatePlaneHeaders(zuInputData* settings) {
  if (!settings) return ZU_RESULT_NULL;
  // Old headers go before the size is checked, so a refused size or format also leaves no header
  // that describes the previous format.
  for (ZuImage*& plane : settings->inputPlanes) zuFree(&plane);
  const int w = settings->width, h = settings->height;
  if (w < 1 || h < 1) return ZU_RESULT_BAD_ARG;
  struct Plane {
    int w, h, depth, channels;
  } planes[3] = {};
  int count = 0;
  auto add = [&](int pw, int ph, int depth, int channels) {
    planes[count++] = {pw, ph, depth, channels};
  };
  // Each case lists the planes in slot order, at most three to match the array. Format 1 at
  // 640x480 gives one 640x480 plane and two of 320x240. Halving rounds down, so a width of 641
  // also gives 320.
  switch (settings->pixelFormat) {
    case 0:
    case 9: add(w, h, IPL_DEPTH_8U, 3); break;
    case 7: add(w, h, IPL_DEPTH_8U, 3); add(w, h, IPL_DEPTH_16U, 1); break;
    case 1: add(w, h, IPL_DEPTH_8U, 1); add(w / 2, h / 2, IPL_DEPTH_8U, 1);
            add(w / 2, h / 2, IPL_DEPTH_8U, 1); break;
    case 2: add(w, h, IPL_DEPTH_8U, 1); add(w / 2, h, IPL_DEPTH_8U, 1);
            add(w / 2, h, IPL_DEPTH_8U, 1); break;
    case 3:
    case 4: add(w, h, IPL_DEPTH_8U, 2); break;
    case 5:
    case 8: add(w, h, IPL_DEPTH_8U, 1); add(w / 2, h / 2, IPL_DEPTH_8U, 2); break;
    case 6: add(w, h, IPL_DEPTH_8U, 1); add(w / 2, h, IPL_DEPTH_8U, 2); break;
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
  for (int i = 0; i < count; ++i) {
    // Row and plane bytes in 64 bits: a plane whose size does not fit the header's int is
    // refused rather than described by a wrapped size.
    const int64_t rowBytes =
        static_cast<int64_t>(planes[i].w) * planes[i].channels * ((planes[i].depth & 255) / 8);
    // Masking the depth with 255 leaves the bit count, so 8-bit samples take one byte and 16-bit
    // samples two. A 1x1 frame in format 1 halves to a 0x0 second plane and is refused here, after
    // the first header was made, hence the clean-up of all slots.
    if (planes[i].w < 1 || planes[i].h < 1 || rowBytes * planes[i].h > INT32_MAX) {
      for (ZuImage*& plane : settings->inputPlanes) zuFree(&plane);
      return ZU_RESULT_BAD_ARG;
    }
    ZuImage* hdr = zuAllocZeroed<ZuImage>();
    if (!hdr) {
      for (ZuImage*& plane : settings->inputPlanes) zuFree(&plane);
      return ZU_RESULT_NO_MEMORY;
    }
    hdr->nSize = sizeof(IplImage);
    hdr->nChannels = planes[i].channels;
    hdr->depth = planes[i].depth;
    hdr->dataOrder = IPL_DATA_ORDER_PIXEL;
    hdr->origin = IPL_ORIGIN_TL;
    hdr->align = IPL_ALIGN_4BYTES;
    hdr->width = planes[i].w;
    hdr->height = planes[i].h;
    // Rows are described as tightly packed: a row of 5 pixels with 3 channels is 15 bytes, with no
    // padding to a multiple of 4 whatever the align field says.
    hdr->widthStep = static_cast<int>(rowBytes);
    hdr->imageSize = static_cast<int>(rowBytes * planes[i].h);
    settings->inputPlanes[i] = hdr;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuOutputData_Create(zuOutputData** output) {
  if (!output) return ZU_RESULT_NULL;
  zuOutputData* o = zuAllocZeroed<zuOutputData>();
  if (!o) return ZU_RESULT_NO_MEMORY;
  // The events list is left null on purpose: it belongs to the video format, and
  // zuAllData_SetVideoFormat creates it while zuAllData_ReleaseFrameData drops it.
  if (zuDynArray_Create(&o->idMap, kZuIdMapEntrySize, 30, 10) != 1 ||
      zuDynArray_Create(&o->objects, kZuObjectOutputSize, 30, 10) != 1 ||
      zuDynArray_Create(&o->separatedInfo, kZuSeparatedInfoSize, 30, 10) != 1) {
    zuOutputData_Release(&o);
    return ZU_RESULT_FAIL;
  }
  *output = o;
  return ZU_RESULT_OK;
}

zuEngineResult zuOutputData_Release(zuOutputData** output) {
  if (!output || !*output) return ZU_RESULT_OK;
  zuOutputData* o = *output;
  zuReleaseArray(&o->idMap);
  zuReleaseArray(&o->objects);
  zuReleaseArray(&o->separatedInfo);
  zuReleaseArray(&o->events);
  zuFree(output);
  return ZU_RESULT_OK;
}

zuEngineResult zuAllData_Create(zuAllData** data) {
  if (!data) return ZU_RESULT_NULL;
  zuAllData* d = zuAllocZeroed<zuAllData>();
  if (!d) return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = zuInputData_Create(&d->inputData);
  if (r == ZU_RESULT_OK) r = zuOutputData_Create(&d->outputData);
  // Each stage runs only if the one before it succeeded, so a failure leaves the later pointers
  // null for the release below. Whatever the stage reported, the caller gets the out-of-memory
  // result.
  if (r == ZU_RESULT_OK) {
    d->commonData = zuAllocZeroed<zuCommonData>();
    if (!d->commonData) r = ZU_RESULT_NO_MEMORY;
  }
  if (r != ZU_RESULT_OK) {
    zuAllData_Release(&d);
    return ZU_RESULT_NO_MEMORY;
  }
  *data = d;
  return ZU_RESULT_OK;
}

// Can be called repeatedly and on a partly built format, because each member is checked for null
// and nulled after release. Both the start of zuAllData_SetVideoFormat and its failure path rely
// on this.
zuEngineResult zuAllData_ReleaseFrameData(zuAllData* data) {
  if (!data || !data->inputData || !data->commonData || !data->outputData) return ZU_RESULT_NULL;
  zuCommonData* c = data->commonData;
  zuReleaseImage(&c->prevInputFrame);
  for (ZuImage*& plane : data->inputData->inputPlanes) zuFree(&plane);
  for (ZuImage** img : {&c->prevColorFrame, &c->prevGrayFrame, &c->ignoreMask, &c->fgMask,
                        &c->fgMask2, &c->blobLabels, &c->work8U1, &c->learnFrame, &c->work16U1,
                        &c->objectLabels, &c->objectLabels2, &c->work8U2, &c->work16U2,
                        &c->workImage, &c->work16U3, &c->work8U4, &c->work8U5,
                        &c->bgPresenceMask})
    zuReleaseImage(img);
  zuReleaseArray(&c->blobList);
  if (c->mergeBlobList) {
    // This call releases what the list holds, not the list record. The record was taken from the
    // pool by zuAllData_SetVideoFormat and has to be freed separately, after its contents.
    zuBlobList_Release(c->mergeBlobList);
    void* list = c->mergeBlobList;
    zuMemFree(&list);
    c->mergeBlobList = nullptr;
  }
  zuObjectList_Release(&c->objectList);
  zuReleaseArray(&c->eventList);
  zuReleaseArray(&c->list56);
  zuReleaseArray(&c->regionList);
  zuReleaseArray(&data->outputData->events);
  if (c->workerTeam) zuWorkerTeam_Release(&c->workerTeam);
  zuReleaseImage(&c->work8U6);
  // The image must be released before the next line resets the whole record, or its pointer would
  // be overwritten and the memory lost.
  zuReleaseImage(&c->cellTimes.cells);
  c->cellTimes = zuMotionCellTimes{};
  return ZU_RESULT_OK;
}

zuEngineResult zuAllData_Release(zuAllData** data) {
  if (!data || !*data) return ZU_RESULT_NULL;
  zuAllData* d = *data;
  // Frame data goes first because its release reads all three records. When creation failed part
  // way, one of them is missing and no frame data can exist yet, so the step is skipped.
  if (d->inputData && d->commonData && d->outputData) zuAllData_ReleaseFrameData(d);
  zuInputData_Release(&d->inputData);
  zuOutputData_Release(&d->outputData);
  zuFree(&d->commonData);
  zuFree(data);
  return ZU_RESULT_OK;
}

zuEngineResult zuAllData_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->prop10003 = 25;
  s->cameraView = 2;
  s->prop10015 = 0;
  s->cameraFieldOfView = 0;
  s->sensorType = 0;
  s->perspective3dEnabled = 2;
  s->prop1118 = 255;
  std::memset(s->sceneReferences, 0, sizeof(s->sceneReferences));
  s->sceneReferenceCount = 0;
  s->sceneUserValueA = s->sceneUserValueB = 0.0f;
  s->sceneType = 0;
  s->prop10016 = 0;
  s->prop10018 = 0;
  s->prop11000[0] = '\0';
  s->dataDirectoryString[0] = '\0';
  s->processingFps = 0.0f;
  s->createValueImageWidth = 16;
  s->createValueImageHeight = 16;
  return ZU_RESULT_OK;
}

// The product of the two limits in percent, divided by 100, is an area in percent, to which 5 is
// added up to a cap of 100. Limits of 50 and 60 give 30, then 35; limits of 100 and 100 give 100.
zuEngineResult zuAllData_UpdateMaxObjectArea(const zuInputData* settings, zuAllData* data) {
  if (!settings || !data || !data->commonData) return ZU_RESULT_NULL;
  // Each factor is within the int range, so the 64-bit product is at most 2 to the power 62 and
  // cannot overflow.
  const int64_t product =
      zuTruncSetting(settings->objOtherWidthMax) * zuTruncSetting(settings->objOtherHeightMax);
  const int64_t percent = product / 100;
  const int64_t area = percent > 94 ? 100 : percent + 5;
  // Only the lower end needs a clamp, since the step above already caps the area at 100. Negative
  // limits can push it far below zero.
  data->commonData->maxObjectArea = static_cast<int32_t>(area < INT32_MIN ? INT32_MIN : area);
  return ZU_RESULT_OK;
}

// --- per-format set-up ------------------------------------------------------------------------

namespace {

struct zuPresetTarget {
  int longSide, shortSide;
};
// Target sizes by scale preset; preset 5 (no scaling) has none.
constexpr zuPresetTarget kZuPresetTargets[] = {{320, 240}, {240, 180}, {160, 120}, {640, 480},
                                               {80, 60},   {0, 0},     {120, 90}};
// Must stay in ascending order, because the snapping loop stops at the first step that takes it
// further away.
constexpr float kZuSnapFactors[] = {1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f};
constexpr int kZuSnapCount = sizeof(kZuSnapFactors) / sizeof(kZuSnapFactors[0]);

int zuSaturateToInt(double v) {
  // The negated comparison is true for NaN as well as for values at or below the int minimum, so
  // both are dealt with before the cast, which would be undefined for them.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;  // NaN counts as 0
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

struct zuImageSpec {
  ZuImage** image;
  int depth;
  int channels;
};

}  // namespace

zuEngineResult zuAllData_ComputeScale(int width, int height, int preset, float fixedFactor,
                                      int mode, float* scale) {
  if (!scale) return ZU_RESULT_NULL;
  float s;
  // A NaN factor fails this comparison and falls through to the preset, as does zero or a negative
  // one.
  if (fixedFactor > FLT_EPSILON) {
    s = fixedFactor;
  } else if (preset == 5) {
    s = 1.0f;
  } else if (preset >= 0 && preset <= 6) {
    int tw = kZuPresetTargets[preset].longSide, th = kZuPresetTargets[preset].shortSide;
    if (height > width) std::swap(tw, th);
    // The larger ratio wins, so the whole frame fits inside the target. For 1920x1080 with preset
    // 0 the ratios are 6 and 4.5; 6 is used and the internal size becomes 320x180.
    s = std::max(static_cast<float>(width) / static_cast<float>(tw),
                 static_cast<float>(height) / static_cast<float>(th));
  } else {
    *scale = 1.0f;
    return ZU_RESULT_NOT_SUPPORTED;
  }
  if (mode == 1) {
    int i = 0;
    // Moves up while the next factor is at least as close. A scale of 5.33 passes 4, since 6 is
    // 0.67 away against 1.33, and stops at 6 because 8 is further. A scale of 5 is a tie and also
    // ends at 6.
    while (i + 1 < kZuSnapCount &&
           std::fabs(s - kZuSnapFactors[i + 1]) <= std::fabs(s - kZuSnapFactors[i]))
      ++i;
    s = kZuSnapFactors[i];
  }
  // Small frames are not enlarged: 160x120 with preset 0 gives 0.5, raised to 1. A 1x1 frame is
  // exempt, so in mode 0 the same preset keeps 1/240 and yields an internal size of about 240x240.
  if (!(width == 1 && height == 1) && !(s >= 1.0f)) s = 1.0f;
  *scale = s;
  return ZU_RESULT_OK;
}

zuEngineResult zuAllData_ComputeInternalSize(int width, int height, float scale, int mode,
                                             int* internalWidth, int* internalHeight) {
  if (!internalWidth || !internalHeight) return ZU_RESULT_NULL;
  // The two modes differ when the division leaves a fraction: a width of 200 at scale 3 becomes 67
  // in mode 0 and 66 in mode 1.
  if (mode == 0) {
    *internalWidth = zuSaturateToInt(static_cast<float>(width) / scale + 0.5);
    *internalHeight = zuSaturateToInt(static_cast<float>(height) / scale + 0.5);
  } else if (mode == 1) {
    *internalWidth = zuSaturateToInt(static_cast<float>(width) / scale);
    *internalHeight = zuSaturateToInt(static_cast<float>(height) / scale);
  } else {
    *internalWidth = width;
    *internalHeight = height;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuAllData_SetVideoFormat(zuAllData* data) {
  if (!data || !data->inputData || !data->commonData || !data->outputData) return ZU_RESULT_NULL;
  // The old buffers must go first: the steps below store new pointers in the same fields, and the
  // failure path expects each field to be either null or newly made.
  zuAllData_ReleaseFrameData(data);
  zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  const auto fail = [data](zuEngineResult r) {
    zuAllData_ReleaseFrameData(data);
    return r;
  };

  float scale = 1.0f;
  const zuEngineResult scaled = zuAllData_ComputeScale(
      s->width, s->height, s->videoScaleFactor, s->prop10019, s->prop10008, &scale);
  c->scaleFactor = scale;
  // Returns directly because nothing has been allocated since the release above. The scale factor
  // has already been stored as 1, while the internal size keeps its earlier value.
  if (scaled != ZU_RESULT_OK) return scaled;
  int iw = 0, ih = 0;
  zuAllData_ComputeInternalSize(s->width, s->height, scale, s->prop10008, &iw, &ih);
  c->internalWidth = iw;
  c->internalHeight = ih;
  s->internalWidth = iw;
  s->internalHeight = ih;
  c->processedFrames = 0;

  // Every internal image starts zeroed (the image helper clears its pixels).
  const zuImageSpec images[] = {
      {&c->work8U1, IPL_DEPTH_8U, 1},       {&c->learnFrame, IPL_DEPTH_8U, 3},
      {&c->work16U1, IPL_DEPTH_16U, 1},     {&c->objectLabels, IPL_DEPTH_16U, 1},
      {&c->objectLabels2, IPL_DEPTH_16U, 1}, {&c->fgMask, IPL_DEPTH_8U, 1},
      {&c->fgMask2, IPL_DEPTH_8U, 1},       {&c->blobLabels, IPL_DEPTH_8U, 1},
      {&c->work8U2, IPL_DEPTH_8U, 1},       {&c->work16U2, IPL_DEPTH_16U, 1},
      {&c->work16U3, IPL_DEPTH_16U, 1},     {&c->work8U4, IPL_DEPTH_8U, 1},
      {&c->work8U5, IPL_DEPTH_8U, 1},       {&c->bgPresenceMask, IPL_DEPTH_8U, 1}};
  for (const zuImageSpec& spec : images) {
    if (zuImageAlloc_Create(spec.image, iw, ih, spec.depth, spec.channels) != ZU_RESULT_OK)
      return fail(ZU_RESULT_NO_MEMORY);
  }
  const int fmt = s->pixelFormat;
  // These are the formats whose first plane is 8-bit with three channels. For the others this
  // pointer stays null, so code that uses it has to allow for that.
  if ((fmt == 0 || fmt == 7 || fmt == 9) &&
      zuImageAlloc_Create(&c->prevInputFrame, iw, ih, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
    return fail(ZU_RESULT_NO_MEMORY);
  if (zuImageAlloc_Create(&c->prevColorFrame, iw, ih, IPL_DEPTH_8U, 3) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&c->prevGrayFrame, iw, ih, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return fail(ZU_RESULT_NO_MEMORY);
  c->ignoreMask = nullptr;

  // A format without planes at this size (the 1x1 placeholder of a subsampled format, or a
  // format the interface does not know) gets no plane headers: its frames are refused.
  if (zuInputData_CreatePlaneHeaders(s) == ZU_RESULT_NO_MEMORY) return fail(ZU_RESULT_NO_MEMORY);

  // The width is divided before the multiplication, so the result steps with every ten pixels:
  // 320x240 gives 32 x 240 / 10 = 768, and so does 325x240. An internal width below 10 gives 0.
  const int regionCapacity = (ih * (iw / 10)) / 10;
  if (zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2) !=
          ZU_RESULT_OK ||
      zuDynArray_Create(&data->outputData->events, kZuEventOutputSize, 1, 2) != ZU_RESULT_OK ||
      zuDynArray_Create(&c->eventList, kZuEventRecordSize, 1, 2) != ZU_RESULT_OK ||
      zuDynArray_Create(&c->list56, kZuList56RecordSize, 1, 2) != ZU_RESULT_OK ||
      zuDynArray_Create(&c->regionList, kZuRegionRecordSize, regionCapacity, 2) != ZU_RESULT_OK)
    return fail(ZU_RESULT_FAIL);
  c->regionListCapacity = regionCapacity;

  if (zuObjectList_Create(&c->objectList) != ZU_RESULT_OK) return fail(ZU_RESULT_FAIL);
  c->mergeBlobList = static_cast<zuBlobList*>(zuMemAlloc(sizeof(zuBlobList)));
  if (c->mergeBlobList == nullptr) return fail(ZU_RESULT_NO_MEMORY);
  // Pool memory is not cleared, and the pointer is already stored in the shared record. Zeroing it
  // first means that if the initialisation fails, the release on the failure path finds null
  // members and not random ones.
  std::memset(c->mergeBlobList, 0, sizeof(zuBlobList));
  if (zuBlobList_Init(c->mergeBlobList, kZuBlobListCapacity) != ZU_RESULT_OK)
    return fail(ZU_RESULT_NO_MEMORY);
  if (zuWorkerTeam_Create(&c->workerTeam, 1) != ZU_RESULT_OK) return fail(ZU_RESULT_FAIL);
  if (zuImageAlloc_Create(&c->work8U6, iw, ih, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return fail(ZU_RESULT_NO_MEMORY);
  zuEngineClock_Reset(&c->clock);
  c->submittedFrames = 0;
  // Zero holds only until zuAllData_UpdateMaxObjectArea is called, which this function does not
  // do, so the limit has to be computed again after each format change.
  c->maxObjectArea = 0;
  c->mergeScale = 0.0f;
  c->workMode = 0;
  c->property10101 = 0;
  return ZU_RESULT_OK;
}
