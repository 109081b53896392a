// Frame entry and the stage pipeline.
#include "zuEngineManager_Process.h"

#include <fcntl.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "FGExtractors/zuFGManager.h"
#include "FaceDetection/zuFaceDetector.h"
#include "FallDetection/zuFallManager.h"
#include "HeatMap/zuHeatMapManager.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuObjectDescriptor.h"
#include "ObjectDetection/zuObjectManager.h"
#include "Trackers/zuTrackerManager.h"
#include "iImage.h"
#include "zuActivityDetector.h"
#include "zuAdMonitor.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuCounterManager.h"
#include "zuCrowdDetector.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuEngineGuard.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Results.h"
#include "zuEngineTuneMgr.h"
#include "zuEventManager.h"
#include "zuEventStatistics.h"
#include "zuImageEqualizer.h"
#include "zuIntrusionDetector.h"
#include "zuLeftDetector.h"
#include "zuLightChange.h"
#include "zuMotionDetection.h"
#include "zuPreProcessor.h"
#include "zuQueueDetector.h"
#include "zuServiceMonitor.h"
#include "zuShadow.h"
#include "zuSpeed.h"
#include "zuStatusCollector.h"
#include "zuWrongDirection.h"
#include "zuengine/zuEngineManager.h"

namespace {

// Tests the chain from left to right, so each pointer is known to be non-null before the next one
// is read through it. It does not look at the module slots or at outputData->events; code that
// needs those tests them itself.
bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->commonData != nullptr && e->allData->outputData != nullptr;
}

// The cast is unchecked, so M has to be the type that really lives in that slot; a mismatch
// compiles without a word. An empty slot gives null.
template <typename M>
M* slotOf(const zuEngine* e, int slot) {
  return static_cast<M*>(e->modules[slot]);
}

zuCommonStorage* storageOf(const zuEngine* e) {
  return slotOf<zuCommonStorage>(e, ZU_SLOT_COMMON_STORAGE);
}

// A header whose data pointer is null counts as no plane, which lets a host pass unused plane
// headers for the one-plane formats.
bool hasPixels(const iImage* img) { return img != nullptr && img->data != nullptr; }

// The plane as the wrap will see it matches the expected geometry: same width and height,
// the expected bytes per pixel, whole rows of at least width x bytes per pixel, and size equal
// to rows x row step.
bool planeFits(const iImage* p, int width, int height, int bpp) {
  if (p == nullptr || p->data == nullptr || p->size == 0) return false;
  if (p->width != static_cast<uint32_t>(width) || p->height != static_cast<uint32_t>(height))
    return false;
  // A step of 0 means the row length has to be derived: a 640x480 plane of 307200 bytes gives
  // 307200 / 480 = 640 bytes per row.
  const uint64_t rowStep = p->step != 0 ? p->step : p->size / p->height;
  // Also catches a size that is no whole number of rows: with step 0 and 307201 bytes the row
  // comes out as 640, and 640 x 480 = 307200 is not the size.
  if (rowStep * p->height != p->size) return false;
  if (rowStep < static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp)) return false;
  const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The division drops the row padding, so padded rows pass as long as the quotient stays at bpp.
  // For 640x480 at 1 byte per pixel, a step of 704 gives 337920 / 307200 = 1 and fits, while a
  // step of 1280 gives 2 and is refused.
  return p->size / area == static_cast<uint64_t>(bpp);
}

// Writes the bytes to a new file (no symbolic link followed, owner-only). true when all went.
bool writeDump(const char* name, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  // O_TRUNC empties an existing file of the same name, so a smaller frame leaves no tail of a
  // larger one behind it. O_NOFOLLOW makes the open fail when the last part of the name is a
  // symbolic link.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // The two buffers go into the file back to back with nothing between them. A null or zero-sized
  // second part is skipped, and once the first part has failed, ok keeps the second from being
  // written.
  for (const auto& part : {std::make_pair(a, aSize), std::make_pair(b, bSize)}) {
    const uint8_t* p = part.first;
    size_t left = part.second;
    while (ok && p != nullptr && left > 0) {
      // write may take fewer bytes than asked for, so the loop moves on by what was taken. A call
      // interrupted by a signal is repeated; a result of 0 counts as failure, since otherwise the
      // loop could spin without progress.
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // close can report a write error that was held back until then, so it counts towards the result.
  // After a failure the partly written file stays on disk.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Takes the armed prefix (it is used once) into out; false without one.
bool takePrefix(char* armed, char* out, size_t outSize) {
  if (armed[0] == '\0') return false;
  // The length is bounded, so an armed buffer without a terminator is not read past its end; a
  // prefix longer than out is cut to outSize - 1 characters.
  const size_t n = strnlen(armed, kZuDumpPrefixSize - 1);
  std::memcpy(out, armed, n < outSize - 1 ? n : outSize - 1);
  out[n < outSize - 1 ? n : outSize - 1] = '\0';
  // The prefix is cleared before the caller has tried to write anything. A dump that then fails
  // has used it up as well, and the host must arm it again.
  std::memset(armed, 0, kZuDumpPrefixSize);
  return true;
}

// Whole milliseconds, cut off: 25 frames per second give 40, 30 give 33, and a rate above 1000
// gives 0. The caller passes only rates above zero.
uint32_t periodMs(float rate) {
  const double period = 1000.0 / static_cast<double>(rate);
  // Written as a negated comparison so that a NaN is caught too. Very small rates saturate here,
  // because converting a double beyond the uint32_t range is undefined.
  if (!(period < 4294967295.0)) return 0xffffffffu;
  return static_cast<uint32_t>(period);
}

}  // namespace

// Fills both forms of the frame's time, the six calendar numbers and the time_t. The host's
// numbers are stored as given even when they form no calendar time, in which case frameTime is -1.
zuEngineResult zuEngineManager_SetFrameDate(zuEngine* e, const int* dateTime) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  if (dateTime != nullptr) {
    for (int i = 0; i < 6; ++i) s->frameDateTime[i] = dateTime[i];
    // A year or month whose offset does not fit the calendar fields has no calendar time.
    const int64_t year = static_cast<int64_t>(dateTime[0]) - 1900;
    const int64_t month = static_cast<int64_t>(dateTime[1]) - 1;
    // The offsets were taken off in 64 bits because an int near INT32_MIN would overflow. Only the
    // lower bound needs a test: subtracting a positive number from an int cannot pass INT32_MAX.
    if (year < INT32_MIN || month < INT32_MIN) {
      s->frameTime = static_cast<time_t>(-1);
    } else {
      std::tm t{};
      t.tm_year = static_cast<int>(year);
      t.tm_mon = static_cast<int>(month);
      t.tm_mday = dateTime[2];
      t.tm_hour = dateTime[3];
      t.tm_min = dateTime[4];
      t.tm_sec = dateTime[5];
      t.tm_isdst = -1;  // the local rules decide whether daylight saving applies
      // mktime carries fields that are out of range into the next larger one, so January 32
      // becomes February 1 in frameTime, while frameDateTime keeps the 32. It returns -1 for a
      // time it cannot represent.
      s->frameTime = std::mktime(&t);
    }
  } else {
    const time_t now = std::time(nullptr);
    s->frameTime = now;
    std::tm t{};
    // When the conversion fails, frameDateTime keeps the values of the frame before, although
    // frameTime already holds the new time.
    if (localtime_r(&now, &t) != nullptr) {
      s->frameDateTime[0] = t.tm_year + 1900;
      s->frameDateTime[1] = t.tm_mon + 1;
      s->frameDateTime[2] = t.tm_mday;
      s->frameDateTime[3] = t.tm_hour;
      s->frameDateTime[4] = t.tm_min;
      s->frameDateTime[5] = t.tm_sec;
    }
  }
  return ZU_RESULT_OK;
}

// Works on a local copy of the clock and stores it back at the end, whether the frame is processed
// or skipped. The decision is an accumulator: time steps add up in frameRateCarry and one period
// is taken off for each processed frame.
zuEngineResult zuEngineManager_FrameRateGate(zuEngine* e, uint32_t timestampMs, int* process) {
  if (!isSetUp(e) || process == nullptr) return ZU_RESULT_NULL;
  zuCommonData* c = e->allData->commonData;
  const float rate = e->allData->inputData->processingFps;
  zuEngineClock clock = c->clock;
  int first = 0;
  // Asked before the update, so the answer describes the clock as it stood before this frame's
  // timestamp went in.
  zuEngineClock_IsFirst(&clock, &first);
  int jumped = 0;
  zuEngineClock_Update(&clock, timestampMs, &jumped);
  // The carry starts again with the clock (every set-video-format resets the clock).
  if (first != 0) c->frameRateCarry = 0;
  int go = 1;
  // A NaN rate fails this test as well, and the frame is processed. The carry is left as it is
  // while no rate applies.
  if (rate > 0.0f) {
    uint32_t now = 0, prev = 0;
    zuEngineClock_GetNow(&clock, &now);
    zuEngineClock_GetPrevious(&clock, &prev);
    // At 10 frames per second the period is 100. Steps of 40 ms carry 40, then 80, then 120, which
    // processes the frame and leaves 20; the next two give 60 and 100, so that one is processed
    // with 0 left. The sum is 64 bits wide because a large carry plus a large step could wrap in
    // 32.
    const uint64_t carry = static_cast<uint64_t>(c->frameRateCarry) + zuEngineClock_Diff(prev, now);
    const uint32_t period = periodMs(rate);
    if (period <= carry) {
      // At most one period less one is carried: frames that came in slower than the rate give
      // no credit for later, faster frames.
      const uint64_t rest = carry - period;
      // With a period of 100, a carry of 350 leaves a rest of 250, which is cut to 99, so even a 1
      // ms step gets the next frame processed, but only that one. A period of 0 leaves 0 and
      // avoids the underflow of period - 1.
      c->frameRateCarry =
          static_cast<uint32_t>(rest < period ? rest : (period > 0 ? period - 1 : 0));
      go = 1;
    } else {
      // The skipped frame's time stays carried, so the next frame measures from this one.
      c->frameRateCarry = static_cast<uint32_t>(carry);
      go = 0;
    }
    // A discontinuity overrides a skip, but the carry keeps the value that the branch above has
    // stored.
    if (jumped != 0) go = 1;
  }
  c->clock = clock;
  *process = go;
  return ZU_RESULT_OK;
}

// A bpp of 0 in the local table entry marks a plane the format does not have; the outputs are then
// left unwritten. Callers have to look at the return value before they use them.
int zuEngineManager_PlaneGeometry(int fmt, int w, int h, int index, int* pw, int* ph, int* bpp) {
  if (pw == nullptr || ph == nullptr || bpp == nullptr || index < 0 || index > 2) return 0;
  struct Geometry {
    int wDiv, hDiv, bpp;
  };
  Geometry g{0, 0, 0};
  switch (fmt) {
    case 0:
    case 7:
    case 9:
      if (index == 0) g = {1, 1, 3};
      break;
    case 1:
      // The index is already known to be 0 to 2, so the second case covers planes 1 and 2 alike: a
      // 640x480 frame has 320x240 for both. Odd sizes round down, so a width of 353 gives 176.
      g = index == 0 ? Geometry{1, 1, 1} : Geometry{2, 2, 1};
      break;
    case 2:
      g = index == 0 ? Geometry{1, 1, 1} : Geometry{2, 1, 1};
      break;
    case 3:
    case 4:
      if (index == 0) g = {1, 1, 2};
      break;
    case 5:
    case 8:
      if (index == 0) g = {1, 1, 1};
      // Half the width at twice the bytes keeps the rows as long as those of plane 0: 640 pixels
      // become 320 x 2 = 640 bytes.
      if (index == 1) g = {2, 2, 2};
      break;
    case 6:
      if (index == 0) g = {1, 1, 1};
      if (index == 1) g = {2, 1, 2};
      break;
    default:
      break;
  }
  if (g.bpp == 0) return 0;
  *pw = w / g.wDiv;
  *ph = h / g.hDiv;
  *bpp = g.bpp;
  return 1;
}

// Goes in a fixed order: which planes are present, their geometry, the one-shot dump, then the
// wrap. Nothing is dumped or wrapped from a plane set that failed the earlier checks. It runs for
// frames the rate gate skips too, so an armed input dump may come from a skipped frame.
zuEngineResult zuEngineManager_CheckPlanes(zuEngine* e, const iImage* plane1, const iImage* plane2,
                                           const iImage* plane3) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  if (plane1 == nullptr) return ZU_RESULT_BAD_ARG;
  const int fmt = s->pixelFormat;
  int planes = 1;
  switch (fmt) {
    case 0:
    case 7:
    case 9:
      if (hasPixels(plane2) || hasPixels(plane3)) return ZU_RESULT_BAD_ARG;
      break;
    case 5:
    case 6:
    case 8:
      // Stricter than the one-plane formats: here plane 3 has to be a null pointer, and a header
      // without pixels is refused.
      if (plane2 == nullptr || plane3 != nullptr) return ZU_RESULT_BAD_ARG;
      planes = 2;
      break;
    case 1:
    case 2:
      if (plane2 == nullptr || plane3 == nullptr) return ZU_RESULT_BAD_ARG;
      planes = 3;
      break;
    // Formats 3 and 4 arrive here and need plane 1 only, so planes stays 1.
    default:
      break;
  }
  // Every plane the converters read must have the geometry of the format at the stored size:
  // a smaller plane would be read past its end.
  const iImage* given[3] = {plane1, plane2, plane3};
  for (int i = 0; i < planes; ++i) {
    int pw = 0, ph = 0, bpp = 0;
    if (!zuEngineManager_PlaneGeometry(fmt, s->width, s->height, i, &pw, &ph, &bpp)) break;
    // An empty plane is one the wrap refuses (0); a plane of another geometry does not fit.
    int empty = 1;
    // empty starts as 1, so a check that leaves it unwritten makes the frame fail instead of
    // passing.
    iImage_CheckEmpty(given[i], &empty);
    if (empty != 0) return ZU_RESULT_FAIL;
    if (!planeFits(given[i], pw, ph, bpp)) return ZU_RESULT_BAD_ARG;
  }
  // The result is dropped on purpose: a dump that cannot be written does not keep the frame from
  // being processed.
  zuEngineManager_DumpInputFrame(e, plane1, plane2);
  if (s->inputPlanes[0] == nullptr || iImage_WrapAsZuImage(plane1, s->inputPlanes[0]) != 1)
    return ZU_RESULT_FAIL;
  // Only the header for plane 1 is required. When there is no header to receive a further plane,
  // that plane is passed over and the frame still succeeds.
  if (plane2 != nullptr && s->inputPlanes[1] != nullptr &&
      iImage_WrapAsZuImage(plane2, s->inputPlanes[1]) != 1)
    return ZU_RESULT_FAIL;
  if (plane3 != nullptr && s->inputPlanes[2] != nullptr)
    return iImage_WrapAsZuImage(plane3, s->inputPlanes[2]) == 1 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineManager_DumpInputFrame(zuEngine* e, const iImage* plane1,
                                              const iImage* plane2) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuCommonStorage* storage = storageOf(e);
  if (storage == nullptr || storage->ext == nullptr) return ZU_RESULT_OK;
  char prefix[kZuDumpPrefixSize];
  if (!takePrefix(storage->ext->rawDumpPrefix, prefix, sizeof(prefix))) return ZU_RESULT_OK;
  if (plane1 == nullptr || plane1->data == nullptr) return ZU_RESULT_FAIL;
  // Leaves prefixes of at most 218 characters. The suffix has at most 34, made of four fixed
  // characters and three unsigned numbers of up to ten digits, so name and terminator fit into
  // 256.
  if (std::strlen(prefix) + 37 >= 256) return ZU_RESULT_FAIL;
  char name[256];
  const int n = std::snprintf(name, sizeof(name), "%s_w%uh%up%u", prefix, plane1->width,
                              plane1->height, plane1->step);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(name)) return ZU_RESULT_FAIL;
  const int fmt = e->allData->inputData->pixelFormat;
  // Plane 2 is appended directly after the bytes of plane 1, while the file name gives only the
  // size and step of plane 1. A reader has to work out where plane 2 starts from height times row
  // length.
  const bool second = (fmt == 5 || fmt == 6) && plane2 != nullptr && plane2->data != nullptr;
  return writeDump(name, plane1->data, plane1->size, second ? plane2->data : nullptr,
                   second ? plane2->size : 0)
             ? ZU_RESULT_OK
             : ZU_RESULT_FAIL;
}

zuEngineResult zuEngineManager_DumpProcessedFrame(zuEngine* e) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuCommonStorage* storage = storageOf(e);
  if (storage == nullptr || storage->ext == nullptr) return ZU_RESULT_OK;
  char prefix[kZuDumpPrefixSize];
  if (!takePrefix(storage->ext->processedDumpPrefix, prefix, sizeof(prefix))) return ZU_RESULT_OK;
  const ZuImage* color = storage->color;
  // zuEngine_Process clears colorValid before its stages run. If none of them sets it again, the
  // dump ends here with 0 and its prefix is already used up.
  if (storage->colorValid == 0 || color == nullptr || color->imageData == nullptr ||
      color->imageSize <= 0)
    return ZU_RESULT_FAIL;
  // The numbers are signed here, so each can take 11 characters and the suffix 37. A prefix of 218
  // then gives 255 characters plus the terminator, which exactly fills the buffer.
  if (std::strlen(prefix) + 37 >= 256) return ZU_RESULT_FAIL;
  char name[256];
  const int n = std::snprintf(name, sizeof(name), "%s_w%dh%dp%d", prefix, color->width,
                              color->height, color->widthStep);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(name)) return ZU_RESULT_FAIL;
  return writeDump(name, reinterpret_cast<const uint8_t*>(color->imageData),
                   static_cast<size_t>(color->imageSize), nullptr, 0)
             ? ZU_RESULT_OK
             : ZU_RESULT_FAIL;
}

// The squares go straight into the host's pixels, since inputPlanes[0] wraps that buffer without a
// copy. That is why the step comes late in the pipeline, after the detection stages have run.
zuEngineResult _zuEngine_ProcessIndicator(zuEngine* e) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  const zuInputData* s = e->allData->inputData;
  if ((s->pixelFormat != 0 && s->pixelFormat != 7) || s->prop10011 == 0) return ZU_RESULT_OK;
  ZuImage* plane = s->inputPlanes[0];
  if (plane == nullptr || plane->imageData == nullptr || plane->nChannels != 3 ||
      plane->depth != IPL_DEPTH_8U || plane->width < 1 || plane->height < 1)
    return ZU_RESULT_OK;
  const int W = plane->width, H = plane->height;
  // Position and size scale with the frame and are cut to whole pixels. At 640x480 the first
  // square starts at (512, 96) and spans 19 by 14; the second starts at x = 531 and ends at 550,
  // so both stay inside the frame.
  const int x = static_cast<int>(0.8 * W), y = static_cast<int>(0.2 * H);
  const int dx = static_cast<int>(0.03 * W), dy = static_cast<int>(0.03 * H);
  int state = 0;
  zuFGManager_GetLearnState(slotOf<zuFGManager>(e, ZU_SLOT_FG_MANAGER), &state);
  if (state == 1)
    cvRectangle(plane, cvPoint(x, y), cvPoint(x + dx, y + dy), cvScalar(255, 0, 0), CV_FILLED, 8);
  if (s->undergroundMode != 0) {
    const zuTrackerManager* tracker = slotOf<zuTrackerManager>(e, ZU_SLOT_TRACKER_MANAGER);
    // White is the colour for every state other than 0, 1 and 2, which includes -1, the value used
    // when there is no tracker module.
    const int status = tracker != nullptr ? tracker->undergroundState : -1;
    CvScalar colour = cvScalar(255, 255, 255);
    if (status == 0) colour = cvScalar(0, 255, 0);
    if (status == 1) colour = cvScalar(0, 255, 255);
    if (status == 2) colour = cvScalar(0, 0, 255);
    cvRectangle(plane, cvPoint(x + dx, y), cvPoint(x + 2 * dx, y + dy), colour, CV_FILLED, 8);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_ShadowStep(zuEngine* e) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuShadow* shadow = slotOf<zuShadow>(e, ZU_SLOT_SHADOW);
  if (shadow == nullptr) return ZU_RESULT_OK;
  zuAllData* all = e->allData;
  const zuInputData* s = all->inputData;
  const zuCommonData* c = all->commonData;
  zuShadowParams params{s->prop121, s->prop109, c->internalWidth, c->internalHeight};
  // Init runs again for each processed frame, so a change of the properties or of the internal
  // size takes effect on the next one without a separate notification.
  const zuEngineResult init = zuShadow_Init(shadow, &params);
  if (init != ZU_RESULT_OK || params.enabled == 0) return init;
  // Fetched only once the module is known to be on, so a disabled shadow step asks the storage for
  // no images. Both pointers start as null in case a getter leaves them unset.
  ZuImage* color = nullptr;
  ZuImage* background = nullptr;
  zuCommonStorage_GetColorImage(all, &color);
  zuCommonStorage_GetBackgroundImage(all, &background);
  return zuShadow_Process(shadow, color, background, c->fgMask);
}

// Drops the stage's result on purpose: a stage that reports failure does not stop the ones after
// it, and only an exception ends the frame early. The macro uses the variable e of the surrounding
// function, and the do-while makes it a single statement.
#define ZU_STAGE(name, call)   \
  do {                         \
    (void)(call);              \
    zuDbgTrace_Stage(name, e); \
  } while (0)

zuEngineResult zuEngine_Process(zuEngine* e, int process) {
  // isSetUp does not cover the module slots, and storage is dereferenced below without a test of
  // its own, so this check has to come first.
  if (!zuEngine_IsComplete(e)) return ZU_RESULT_NULL;
  zuAllData* all = e->allData;
  zuInputData* s = all->inputData;
  zuCommonData* c = all->commonData;
  // Comes before the test for a skipped frame, so without a usable size even a skipped frame
  // returns 0 and leaves the event list alone.
  if (s->width < 2 || s->height < 2) return ZU_RESULT_FAIL;
  if (process == 0) {
    // Without this the host would read the events of the last processed frame a second time.
    if (all->outputData->events != nullptr) zuDynArray_SetCount(all->outputData->events, 0);
    return ZU_RESULT_OK;
  }
  zuCommonStorage* storage = storageOf(e);
  // Both flags mark images held in the storage as current. They have to be cleared before the
  // first stage, or images of the previous frame could be taken for this one's.
  storage->colorValid = 0;
  storage->bgrValid = 0;

  ZU_STAGE("zuImageEqualizer_Process",
           zuImageEqualizer_Process(slotOf<zuImageEqualizer>(e, ZU_SLOT_IMAGE_EQUALIZER)));
  ZU_STAGE("zuCommonStorage_FrameStart", zuCommonStorage_FrameStart(storage));
  ZU_STAGE("zuPreProcessor_Process",
           zuPreProcessor_Process(slotOf<zuPreProcessor>(e, ZU_SLOT_PRE_PROCESSOR)));

  ZU_STAGE("zuCTDManager_Process",
           zuCTDManager_Process(slotOf<zuCTDManager>(e, ZU_SLOT_CTD_MANAGER)));
  ZU_STAGE("zuLightChange_Process",
           zuLightChange_Process(slotOf<zuLightChange>(e, ZU_SLOT_LIGHT_CHANGE)));
  ZU_STAGE("zuFGManager_Process",
           zuFGManager_Process_int(slotOf<zuFGManager>(e, ZU_SLOT_FG_MANAGER)));

  // Has to follow the foreground stage, since it works on the finished fgMask, and precede the
  // blob stage, which would otherwise run on a mask with the shadow not yet marked.
  ZU_STAGE("zuShadow_Process", zuEngine_ShadowStep(e));
  zuShadow* shadow = slotOf<zuShadow>(e, ZU_SLOT_SHADOW);

  ZU_STAGE("zuBlobManager_Process",
           zuBlobManager_Process(slotOf<zuBlobManager>(e, ZU_SLOT_BLOB_MANAGER)));
  // Sits between the blob and object stages, so the object stage runs on the blob list and labels
  // with the shadow module's additions. It is called whenever the module exists, without a test of
  // property 121 here.
  if (shadow != nullptr) {
    zuSceneModel* scene = nullptr;
    zuCommonStorage_GetSceneModel(all, &scene);
    zuShadow_AddMaskBlobs(shadow, c->fgMask, scene, c->blobList, c->blobLabels);
  }
  ZU_STAGE("zuObjectManager_Process",
           zuObjectManager_Process(slotOf<zuObjectManager>(e, ZU_SLOT_OBJECT_MANAGER)));
  ZU_STAGE("zuTrackerManager_Process",
           zuTrackerManager_Process(slotOf<zuTrackerManager>(e, ZU_SLOT_TRACKER_MANAGER)));

  ZU_STAGE("zuHeatMapManager_Process",
           zuHeatMapManager_Process(slotOf<zuHeatMapManager>(e, ZU_SLOT_HEAT_MAP_MANAGER)));
  ZU_STAGE("zuCounterManager_Process",
           zuCounterManager_Process(slotOf<zuCounterManager>(e, ZU_SLOT_COUNTER_MANAGER)));
  ZU_STAGE("zuObjectClassifier_Process",
           zuObjectClassifier_Process(slotOf<zuObjectClassifier>(e, ZU_SLOT_OBJECT_CLASSIFIER)));

  ZU_STAGE("zuIntrusionDetector_Process",
           zuIntrusionDetector_Process(slotOf<zuIntrusionDetector>(e, ZU_SLOT_INTRUSION_DETECTOR)));
  ZU_STAGE("zuCrowdDetector_Process",
           zuCrowdDetector_Process(slotOf<zuCrowdDetector>(e, ZU_SLOT_CROWD_DETECTOR)));
  ZU_STAGE("zuAdMonitor_Process", zuAdMonitor_Process(slotOf<zuAdMonitor>(e, ZU_SLOT_AD_MONITOR)));
  ZU_STAGE("zuServiceMonitor_Process",
           zuServiceMonitor_Process(slotOf<zuServiceMonitor>(e, ZU_SLOT_SERVICE_MONITOR)));
  ZU_STAGE("zuQueueDetector_Process",
           zuQueueDetector_Process(slotOf<zuQueueDetector>(e, ZU_SLOT_QUEUE_DETECTOR)));
  ZU_STAGE("zuLeftDetector_Process",
           zuLeftDetector_Process(slotOf<zuLeftDetector>(e, ZU_SLOT_LEFT_DETECTOR)));
  ZU_STAGE("zuWrongDirection_Process",
           zuWrongDirection_Process(slotOf<zuWrongDirection>(e, ZU_SLOT_WRONG_DIRECTION)));
  ZU_STAGE("zuEventStatistics_Process",
           zuEventStatistics_Process(slotOf<zuEventStatistics>(e, ZU_SLOT_EVENT_STATISTICS)));
  ZU_STAGE("zuMotionDetection_Process",
           zuMotionDetection_Process(slotOf<zuMotionDetection>(e, ZU_SLOT_MOTION_DETECTION)));
  ZU_STAGE("zuSpeed_Process", zuSpeed_Process(slotOf<zuSpeed>(e, ZU_SLOT_SPEED)));
  ZU_STAGE("zuFallManager_Process",
           zuFallManager_Process(slotOf<zuFallManager>(e, ZU_SLOT_FALL_MANAGER)));

  // Placed after the detector stages, so whatever they found in this frame is there before events
  // are handled; the output data is prepared later still.
  ZU_STAGE("zuEventManager_Process",
           zuEventManager_Process(slotOf<zuEventManager>(e, ZU_SLOT_EVENT_MANAGER)));
  ZU_STAGE("zuEngineTuneMgr_Process",
           zuEngineTuneMgr_Process(slotOf<zuEngineTuneMgr>(e, ZU_SLOT_TUNE_MGR)));
  ZU_STAGE("zuActivityDetector_Process",
           zuActivityDetector_Process(slotOf<zuActivityDetector>(e, ZU_SLOT_ACTIVITY_DETECTOR)));
  ZU_STAGE("zuStatusCollector_Process",
           zuStatusCollector_Process(slotOf<zuStatusCollector>(e, ZU_SLOT_STATUS_COLLECTOR)));
  ZU_STAGE("zuCommonStorage_FrameEnd", zuCommonStorage_FrameEnd(all));

  ZU_STAGE("_zuEngine_ProcessIndicator", _zuEngine_ProcessIndicator(e));
  ZU_STAGE("zuEngineManager_PrepareOutputData", zuEngineManager_PrepareOutputData(e));
  ZU_STAGE("zuFaceDetector_Process",
           zuFaceDetector_Process(slotOf<zuFaceDetector>(e, ZU_SLOT_FACE_DETECTOR)));
  // The foreground module is called twice per frame: extraction early on and learning here. As the
  // output data is already prepared, what is learned from this frame can first show in the output
  // of the next processed one.
  ZU_STAGE("zuFGManager_Learn", zuFGManager_Learn_int(slotOf<zuFGManager>(e, ZU_SLOT_FG_MANAGER)));
  ZU_STAGE("zuObjectDescriptor_Process",
           zuObjectDescriptor_Process(slotOf<zuObjectDescriptor>(e, ZU_SLOT_OBJECT_DESCRIPTOR)));
  return ZU_RESULT_OK;
}

#undef ZU_STAGE

extern "C" {

// The return value tells only whether the instance is set up. A frame that is skipped, refused for
// its planes or ended by an exception still gives 1, so a host cannot detect a bad frame from it.
ZU_API int zuEngineManager_Process(zuEngine* handle, iImage* plane1, iImage* plane2, iImage* plane3,
                                   int* dateTime, uint32_t timestampMs) {
  zuDbgTrace_EnterInstance("zuEngineManager_Process", 1, handle);
  if (!isSetUp(handle)) {
    zuDbgTrace_LeaveInstance("zuEngineManager_Process", 1, ZU_RESULT_NULL, handle);
    return ZU_RESULT_NULL;
  }
  // A stage that throws ends the frame with its message as the last-error text; the host still
  // gets its 1.
  zuEngine_Guarded(handle, ZU_RESULT_OK, [&]() -> int {
    zuDbgTrace_Instance(1);
    // Counts every frame handed in, before the gate and the plane checks, so skipped and refused
    // frames are included.
    handle->allData->commonData->submittedFrames += 1;
    zuEngineManager_SetFrameDate(handle, dateTime);
    int process = 0;
    // The order matters because && stops at the first failure. The gate comes first, so the engine
    // clock advances even when the planes are refused. A skipped frame still goes on to
    // zuEngine_Process, which needs process = 0 to empty the event list.
    if (zuEngineManager_FrameRateGate(handle, timestampMs, &process) == ZU_RESULT_OK &&
        zuEngineManager_CheckPlanes(handle, plane1, plane2, plane3) == ZU_RESULT_OK &&
        zuEngine_Process(handle, process) == ZU_RESULT_OK)
      zuEngineManager_DumpProcessedFrame(handle);
    return ZU_RESULT_OK;
  });
  zuDbgTrace_LeaveInstance("zuEngineManager_Process", 1, ZU_RESULT_OK, handle);
  return ZU_RESULT_OK;
}

}  // extern "C"
