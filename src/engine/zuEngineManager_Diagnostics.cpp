/*
 * Serves three image queries by resizing pictures held by the engine into an image owned by the
 * caller. The two colour queries share one helper and differ only in the getter they pass to it;
 * the difference query builds a temporary greyscale image from two history entries first. All of
 * them check the engine, then the wrapped destination and its channel count, before reading a
 * source.
 */
#include "zuEngineManager_Diagnostics.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <cstdlib>

#include "iImage.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"

namespace {

bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->commonData != nullptr && e->allData->outputData != nullptr &&
         e->modules[ZU_SLOT_COMMON_STORAGE] != nullptr &&
         e->allData->inputData->inputPlanes[0] != nullptr;  // frame data: not cleared, not failed
}

bool usable(const ZuImage* img, int channels) {
  return img != nullptr && img->imageData != nullptr && img->width > 0 && img->height > 0 &&
         img->depth == IPL_DEPTH_8U && img->nChannels == channels;
}

zuEngineResult resizedColour(zuEngine* e, iImage* dst,
                             zuEngineResult (*get)(zuAllData*, ZuImage**)) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  ZuImage header;
  const int wrapped = iImage_WrapAsZuImage(dst, &header);
  // Codes other than 1 go back unchanged, so the caller sees why dst was refused.
  if (wrapped != 1) return wrapped;
  if (header.nChannels != 3) return ZU_RESULT_BAD_ARG;
  ZuImage* src = nullptr;
  if (get(e->allData, &src) != ZU_RESULT_OK || !usable(src, 3)) return ZU_RESULT_FAIL;
  cvResize(src, &header, CV_INTER_LINEAR);
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuEngineManager_GetBackgroundImage(zuEngine* e, iImage* dst) {
  return resizedColour(e, dst, zuCommonStorage_GetBackgroundBgrImage);
}

zuEngineResult zuEngineManager_GetFrameImage(zuEngine* e, iImage* dst) {
  return resizedColour(e, dst, zuCommonStorage_GetBgrImage);
}

zuEngineResult zuEngineManager_GetDifferenceImage(zuEngine* e, iImage* dst) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  ZuImage header;
  const int wrapped = iImage_WrapAsZuImage(dst, &header);
  if (wrapped != 1) return wrapped;
  if (header.nChannels != 1) return ZU_RESULT_BAD_ARG;
  const zuCommonStorage* storage =
      static_cast<const zuCommonStorage*>(e->modules[ZU_SLOT_COMMON_STORAGE]);
  // Clamped so that the loop below stays within kZuHistoryLength entries even when the counter is
  // larger.
  const int count =
      storage->historyCount < kZuHistoryLength ? storage->historyCount : kZuHistoryLength;
  const zuHistoryEntry* newest = count > 0 ? &storage->history[0] : nullptr;
  const zuHistoryEntry* older = nullptr;
  if (newest != nullptr && usable(newest->inputGray, 1)) {
    // The remainder is 0 to 69, which makes the minimum age 50 to 119 ms, drawn anew on each call.
    const uint32_t age = 50u + static_cast<uint32_t>(std::rand() % 70);
    // Entry 0 is the newest, so the search starts at 1 and stops at the first usable entry of
    // equal size that is old enough.
    for (int i = 1; i < count && older == nullptr; ++i) {
      const zuHistoryEntry* h = &storage->history[i];
      if (usable(h->inputGray, 1) && h->inputGray->width == newest->inputGray->width &&
          h->inputGray->height == newest->inputGray->height &&
          zuEngineClock_Diff(h->timeMs, newest->timeMs) >= age)
        older = h;
    }
  } else {
    newest = nullptr;
  }
  // Without a usable newest frame the work image takes the size of dst.
  const int w = newest != nullptr ? newest->inputGray->width : header.width;
  const int h = newest != nullptr ? newest->inputGray->height : header.height;
  ZuImage* diff = nullptr;
  if (zuImageAlloc_Create(&diff, w, h, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  // Leaves a black result when no pair was found.
  cvZero(diff);
  if (newest != nullptr && older != nullptr) cvAbsDiff(newest->inputGray, older->inputGray, diff);
  cvResize(diff, &header, CV_INTER_CUBIC);
  zuImageAlloc_Release(&diff);
  return ZU_RESULT_OK;
}
