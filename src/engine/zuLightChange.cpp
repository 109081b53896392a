#include "zuLightChange.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// A test step is due when the newest entry is more than this old.
constexpr uint32_t kStepMs = 125;
// The reference is the newest entry more than this old.
constexpr uint32_t kReferenceAgeMs = 500;
// An event waits this long after the opposite one.
constexpr uint32_t kOppositeMs = 1500;
// The mean test of sensor type 1: a change is a mean moved by more than this.
constexpr float kMeanStep = 0.6f;

enum Decision { kNoChange = 0, kLightsOff = 1, kLightsOn = 2 };

bool isGray(const ZuImage* image, int width, int height) {
  return image != nullptr && image->width == width && image->height == height &&
         image->depth == IPL_DEPTH_8U && image->nChannels == 1 && image->imageData != nullptr;
}

// A one-channel 8-bit image of the size in *image: an image of another size is made anew.
zuEngineResult fitImage(ZuImage** image, int width, int height) {
  if (isGray(*image, width, height)) return ZU_RESULT_OK;
  zuImageAlloc_Release(image);
  const zuEngineResult r = zuImageAlloc_Create(image, width, height, IPL_DEPTH_8U, 1);
  if (r != ZU_RESULT_OK) *image = nullptr;
  return r;
}

uint32_t nowOf(const zuLightChange* m) {
  uint32_t t = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &t);
  return t;
}

void dropPending(zuLightChange* m) {
  m->pending = 0;
  std::memset(&m->pendingEvent, 0, sizeof(m->pendingEvent));
}

// Moves the history one place towards the old end and stores the step's entry, reusing the
// oldest entry's image. An image that cannot be made leaves the new entry without one and the
// count as it was.
void pushHistory(zuLightChange* m, uint32_t now, float mean, const ZuImage* gray) {
  ZuImage* reuse = m->history[kZuLightHistory - 1].image;
  std::memmove(&m->history[1], &m->history[0],
               sizeof(zuLightChangeEntry) * (kZuLightHistory - 1));
  zuLightChangeEntry& e = m->history[0];
  e.timeMs = now;
  e.mean = mean;
  e.image = reuse;
  const int w = gray->width / 4, h = gray->height / 4;
  if (w < 1 || h < 1 || fitImage(&e.image, w, h) != ZU_RESULT_OK) {
    e.image = nullptr;
    return;
  }
  cv::Mat dst = cv::cvarrToMat(e.image);
  cv::resize(cv::cvarrToMat(gray), dst, dst.size(), 0, 0, cv::INTER_AREA);
  if (m->historyCount < kZuLightHistory) ++m->historyCount;
}

// The histogram test of the current entry against the reference: a Decision, or -4 when an
// image is missing.
int histogramTest(zuLightChange* m, const zuLightChangeEntry& current,
                  const zuLightChangeEntry& reference, int sensitivity) {
  const int s = std::min(100, std::max(1, sensitivity));
  const int t = static_cast<int>(static_cast<float>(60 - s / 2) * 0.5f * 0.8f);
  if (current.image == nullptr) return ZU_RESULT_NO_MEMORY;
  const int w = current.image->width, h = current.image->height;
  if (!isGray(reference.image, w, h)) return ZU_RESULT_NO_MEMORY;
  if (fitImage(&m->shifted, w, h) != ZU_RESULT_OK || fitImage(&m->halved, w, h) != ZU_RESULT_OK ||
      fitImage(&m->difference, w, h) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  cv::Mat shifted = cv::cvarrToMat(m->shifted);
  cv::Mat halved = cv::cvarrToMat(m->halved);
  cv::Mat difference = cv::cvarrToMat(m->difference);
  cv::cvarrToMat(current.image).convertTo(shifted, -1, 0.5, 128.0);
  cv::cvarrToMat(reference.image).convertTo(halved, -1, 0.5, 0.0);
  cv::subtract(shifted, halved, difference);
  // 128 is no change; a pixel value is always a bin index in 0..255.
  uint32_t hist[256] = {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = difference.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) ++hist[row[x]];
  }
  uint32_t brighter = 0, darker = 0;
  for (int b = 128 + t + 1; b <= 255; ++b) brighter += hist[b];  // saturated (255) counts too
  for (int b = 0; b < 128 - t; ++b) darker += hist[b];
  const float pixels = static_cast<float>(w) * static_cast<float>(h);
  const float brightShare = static_cast<float>(brighter) / pixels;
  const float darkShare = static_cast<float>(darker) / pixels;
  const float ratio = std::min(0.99f, 1.28f - static_cast<float>(s) * 0.8f / 100.0f);
  if (darkShare > ratio && brightShare <= darkShare * 0.25f) return kLightsOff;
  if (brightShare > ratio && darkShare <= brightShare * 0.25f) return kLightsOn;
  return kNoChange;
}

// The comparison of a full history: the pending event is renewed only while a change is seen.
zuEngineResult compare(zuLightChange* m, uint32_t now) {
  const zuInputData* s = m->allData->inputData;
  dropPending(m);
  int ref = m->historyCount - 1;
  for (int i = 0; i < m->historyCount; ++i)
    if (now - m->history[i].timeMs > kReferenceAgeMs) {
      ref = i;
      break;
    }
  const zuLightChangeEntry& current = m->history[0];
  const zuLightChangeEntry& reference = m->history[ref];
  int decision = kNoChange;
  if (s->sensorType == 1) {
    const float d = current.mean - reference.mean;
    if (d > kMeanStep || d < -kMeanStep) decision = d > 0.0f ? kLightsOn : kLightsOff;
  } else {
    decision = histogramTest(m, current, reference, s->lightChangeSensitivity);
    if (decision < 0) return decision;
  }
  if (decision == kNoChange) return ZU_RESULT_OK;
  const bool off = decision == kLightsOff;
  const uint32_t sinceOpposite = now - (off ? m->lastOnEventMs : m->lastOffEventMs);
  const int32_t wanted = off ? s->cameraCheckLightsoffReq : s->cameraCheckLightsonReq;
  if (wanted != 0 && sinceOpposite > kOppositeMs) {
    zuEvent& e = m->pendingEvent;
    e.type = off ? 10 : 11;
    e.id1 = -1;
    e.id2 = -1;
    e.id3 = -1;
    e.isState = 1;
    m->pending = 1;
    (off ? m->lastOffEventMs : m->lastOnEventMs) = now;
  }
  m->changed = 1;
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuLightChange_Create(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLightChange));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLightChange));
  *slot = static_cast<zuLightChange*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Release(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLightChange_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->lightChangeDetectorEnabled = 1;
  s->lightChangeSensitivity = 60;
  s->cameraCheckLightsoffReq = 1;
  s->cameraCheckLightsonReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetVideoFormat(zuLightChange* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  zuLightChange_Clear(module);
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Clear(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  for (zuLightChangeEntry& e : module->history) zuImageAlloc_Release(&e.image);
  zuImageAlloc_Release(&module->shifted);
  zuImageAlloc_Release(&module->halved);
  zuImageAlloc_Release(&module->difference);
  std::memset(module, 0, sizeof(*module));
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Process(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuAllData* all = module->allData;
  if (all == nullptr || all->inputData == nullptr || all->commonData == nullptr)
    return ZU_RESULT_NULL;
  module->changed = 0;
  const uint32_t now = nowOf(module);
  zuEngineResult result = ZU_RESULT_OK;
  // Switched off, the detector neither tests nor keeps an event alive.
  if (all->inputData->lightChangeDetectorEnabled == 0) {
    dropPending(module);
    return ZU_RESULT_OK;
  }
  const bool due = module->historyCount == 0 || now - module->history[0].timeMs > kStepMs;
  if (due) {
    ZuImage* gray = nullptr;
    const zuEngineResult r = zuCommonStorage_GetGrayImage(all, &gray);
    if (r != ZU_RESULT_OK || gray == nullptr || gray->depth != IPL_DEPTH_8U ||
        gray->nChannels != 1 || gray->width < 1 || gray->height < 1) {
      dropPending(module);
      return r != ZU_RESULT_OK ? r : ZU_RESULT_FAIL;
    }
    const float mean = static_cast<float>(cv::sum(cv::cvarrToMat(gray))[0]) /
                       (static_cast<float>(gray->width) * static_cast<float>(gray->height));
    pushHistory(module, now, mean, gray);
    if (module->historyCount >= kZuLightHistory) result = compare(module, now);
    if (result != ZU_RESULT_OK) return result;
  }
  if (module->pending) zuEventManager_AddEvent(all, module->pendingEvent);
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {131, kZuCellInt, offsetof(zuInputData, cameraCheckLightsoffReq)},
    {132, kZuCellInt, offsetof(zuInputData, cameraCheckLightsonReq)},
    {210, kZuCellFloatToInt, offsetof(zuInputData, lightChangeSensitivity)},
    {212, kZuCellInt, offsetof(zuInputData, lightChangeDetectorEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuLightChange_SetProperty(zuInputData* settings, int id, const void* cell,
                                         void* unused) {
  (void)unused;
  if (settings == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settings, id, cell);
}

zuEngineResult zuLightChange_GetProperty(const zuInputData* settings, int id, void* cell,
                                         int zero) {
  (void)zero;
  if (settings == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settings, id, cell);
}

zuEngineResult zuLightChange_IsChanged(zuLightChange* module, int* changed) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (changed == nullptr) return 0;
  *changed = module->changed;
  return ZU_RESULT_OK;
}
