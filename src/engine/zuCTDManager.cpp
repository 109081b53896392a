#include "zuCTDManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuLightChange.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr uint32_t kTestPeriodMs = 94;   // a test step needs more than this since the last
constexpr int32_t kCandidateMs = 500;    // a candidate stands this long before it is consumed
constexpr int32_t kLightHoldMs = 1000;   // no event this soon after a light change
constexpr int kBlackMean = 15;           // blackout: the mean falls to this or below ...
constexpr int kLitMean = 64;             // ... from above this
constexpr int kDarkLevel = 52;           // dark run: pixels above this are lit
constexpr int kDarkRunSteps = 8;         // the counter value at which the run is positive
constexpr int kEdgeGradient = 6;         // edge pixels have both gradients above this

ZuImage** ringSlot(zuCTDManager* m, int i) {
  return i < kZuCtdRing ? &m->mini[i] : i < 2 * kZuCtdRing ? &m->gradX[i - kZuCtdRing]
                                                            : &m->gradY[i - 2 * kZuCtdRing];
}

void releaseImages(zuCTDManager* m) {
  for (int i = 0; i < 3 * kZuCtdRing; ++i) zuImageAlloc_Release(ringSlot(m, i));
}

bool isMini(const ZuImage* image, int w, int h) {
  return image != nullptr && image->imageData != nullptr && image->width == w &&
         image->height == h && image->depth == IPL_DEPTH_8U && image->nChannels == 1;
}

bool imagesReady(zuCTDManager* m) {
  if (m->workWidth < 1 || m->workHeight < 1) return false;
  for (int i = 0; i < 3 * kZuCtdRing; ++i)
    if (!isMini(*ringSlot(m, i), m->workWidth, m->workHeight)) return false;
  return true;
}

void resetState(zuCTDManager* m) {
  m->firstStep = 1;
  m->wasEnabled = 0;
  m->tampered = 0;
  m->lightChangeMs = 0;
  m->candidateMs = 0;
  m->candidate = 0;
  m->lastTestMs = 0;
  m->darkRun = -1;
}

uint32_t nowOf(const zuCTDManager* m) {
  uint32_t t = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &t);
  return t;
}

zuLightChange* lightChangeOf(const zuCTDManager* m) {
  const zuCommonStorage* s = m->allData->commonData->storage;
  if (s == nullptr || s->engine == nullptr) return nullptr;
  return static_cast<zuLightChange*>(s->engine->modules[ZU_SLOT_LIGHT_CHANGE]);
}

void rotate(ZuImage** ring) {
  ZuImage* oldest = ring[2];
  ring[2] = ring[1];
  ring[1] = ring[0];
  ring[0] = oldest;
}

int pixelCount(const ZuImage* image) { return image->width * image->height; }

// Integer mean of a miniature.
int meanOf(const ZuImage* image) {
  const int n = pixelCount(image);
  return n > 0 ? static_cast<int>(cv::sum(cv::cvarrToMat(image))[0] / static_cast<double>(n)) : 0;
}

// The view went black between two steps.
bool checkBlackout(zuCTDManager* m) {
  const int mean = meanOf(m->mini[0]);
  std::memmove(&m->meanHistory[1], &m->meanHistory[0],
               sizeof(m->meanHistory[0]) * (kZuCtdMeanHistory - 1));
  m->meanHistory[0] = mean;
  return mean <= kBlackMean && m->meanHistory[1] > kLitMean;
}

// A darkening followed by a run of completely dark steps.
bool checkDarkRun(zuCTDManager* m) {
  const cv::Mat c = cv::cvarrToMat(m->mini[0]), o = cv::cvarrToMat(m->mini[2]);
  int bright = 0, oldBright = 0, fallen = 0;
  for (int y = 0; y < c.rows; ++y) {
    const uint8_t* cr = c.ptr<uint8_t>(y);
    const uint8_t* orow = o.ptr<uint8_t>(y);
    for (int x = 0; x < c.cols; ++x) {
      bright += cr[x] > kDarkLevel;
      if (orow[x] > kDarkLevel) {
        ++oldBright;
        fallen += orow[x] - cr[x] > kDarkLevel;
      }
    }
  }
  const float n = static_cast<float>(c.rows * c.cols);
  if (bright > 0) {
    m->darkRun = -1;
    return false;
  }
  if (oldBright > 0 && static_cast<float>(fallen) / static_cast<float>(oldBright) > 0.5f &&
      static_cast<float>(oldBright) / n > 0.02f) {
    m->darkRun = 1;
    return false;
  }
  if (m->darkRun < 0) return false;
  ++m->darkRun;
  return m->darkRun == kDarkRunSteps;
}

// The scene's edges changed: few of the edges of two steps ago are still there.
bool checkEdgeChange(zuCTDManager* m, int sensitivity) {
  const cv::Mat hNow = cv::cvarrToMat(m->gradX[0]), hOld = cv::cvarrToMat(m->gradX[2]);
  const cv::Mat vNow = cv::cvarrToMat(m->gradY[0]), vOld = cv::cvarrToMat(m->gradY[2]);
  int edges = 0, stable = 0;
  for (int y = 0; y < hNow.rows; ++y) {
    const uint8_t* hn = hNow.ptr<uint8_t>(y);
    const uint8_t* ho = hOld.ptr<uint8_t>(y);
    const uint8_t* vn = vNow.ptr<uint8_t>(y);
    const uint8_t* vo = vOld.ptr<uint8_t>(y);
    for (int x = 0; x < hNow.cols; ++x) {
      const int mh = std::max(hn[x], ho[x]), mv = std::max(vn[x], vo[x]);
      if (mh <= kEdgeGradient || mv <= kEdgeGradient) continue;
      ++edges;
      const int change = 100 * std::abs(ho[x] - hn[x]);
      stable += change < 15 * mv && change < 15 * mh;
    }
  }
  const int n = pixelCount(m->mini[0]);
  float threshold = 1.0f;
  if (n > 0) {
    const int brightest = std::max(meanOf(m->mini[0]), meanOf(m->mini[2]));
    threshold = 1.0f - static_cast<float>(brightest) / 40.0f;
    if (threshold <= 0.1f) threshold = 0.1f;
  }
  const float density = n > 0 ? static_cast<float>(edges) / static_cast<float>(n) : 0.0f;
  if (!(density > threshold)) return false;
  const float stableShare = edges > 0 ? static_cast<float>(stable) / static_cast<float>(edges) : 0.0f;
  return stableShare < static_cast<float>(sensitivity) * 0.14f / 100.0f;
}

zuEngineResult makeImages(zuCTDManager* m) {
  for (int i = 0; i < 3 * kZuCtdRing; ++i) {
    ZuImage** slot = ringSlot(m, i);
    if (zuImageAlloc_Create(slot, m->workWidth, m->workHeight, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) {
      *slot = nullptr;
      return ZU_RESULT_NO_MEMORY;
    }
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuCTDManager_Create(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCTDManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCTDManager));
  *slot = static_cast<zuCTDManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Release(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuCTDManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->cameraCheckEnabled = 0;
  s->cameraCheckSensitivity = 50;
  s->prop130 = 1;
  s->prop133 = 1;
  s->cameraCheckScenechangeReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetVideoFormat(zuCTDManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  releaseImages(module);
  module->allData = allData;
  resetState(module);
  const zuInputData* s = allData->inputData;
  const zuCommonData* c = allData->commonData;
  if (s == nullptr || c == nullptr || s->cameraCheckEnabled == 0) {
    module->workWidth = 0;
    module->workHeight = 0;
    return ZU_RESULT_OK;
  }
  module->workWidth = kZuCtdWorkWidth;
  module->workHeight = c->internalWidth > 0 ? kZuCtdWorkWidth * c->internalHeight / c->internalWidth : 0;
  std::memset(module->meanHistory, 0, sizeof(module->meanHistory));
  return makeImages(module);
}

zuEngineResult zuCTDManager_Clear(zuCTDManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  releaseImages(module);
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_ComputeGradients(const ZuImage* mini, ZuImage* gradX, ZuImage* gradY) {
  if (mini == nullptr || gradX == nullptr || gradY == nullptr) return ZU_RESULT_NULL;
  const int w = mini->width, h = mini->height;
  if (!isMini(mini, w, h) || !isMini(gradX, w, h) || !isMini(gradY, w, h)) return ZU_RESULT_BAD_ARG;
  const cv::Mat m = cv::cvarrToMat(mini);
  cv::Mat gx = cv::cvarrToMat(gradX), gy = cv::cvarrToMat(gradY);
  gx.setTo(0);
  gy.setTo(0);
  for (int y = 1; y + 1 < h; ++y) {
    const uint8_t* up = m.ptr<uint8_t>(y - 1);
    const uint8_t* mid = m.ptr<uint8_t>(y);
    const uint8_t* down = m.ptr<uint8_t>(y + 1);
    uint8_t* ox = gx.ptr<uint8_t>(y);
    uint8_t* oy = gy.ptr<uint8_t>(y);
    for (int x = 1; x + 1 < w; ++x) {
      const int sx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
      const int sy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
      ox[x] = static_cast<uint8_t>(std::abs(sx) >> 2);
      oy[x] = static_cast<uint8_t>(std::abs(sy) >> 2);
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_TestFrame(zuCTDManager* m, const ZuImage* gray, int* positive) {
  if (m == nullptr || gray == nullptr || positive == nullptr) return ZU_RESULT_NULL;
  *positive = 0;
  if (m->allData == nullptr || m->allData->commonData == nullptr || m->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  // Without its images (they could not be made) the detector tests nothing.
  if (!imagesReady(m) || gray->imageData == nullptr || gray->depth != IPL_DEPTH_8U ||
      gray->nChannels != 1 || gray->width < 1 || gray->height < 1)
    return ZU_RESULT_OK;
  const uint32_t now = nowOf(m);
  if (now - m->lastTestMs <= kTestPeriodMs) return ZU_RESULT_OK;
  m->lastTestMs = now;
  rotate(m->mini);
  rotate(m->gradX);
  rotate(m->gradY);
  cv::Mat current = cv::cvarrToMat(m->mini[0]);
  cv::resize(cv::cvarrToMat(gray), current, current.size(), 0, 0, cv::INTER_AREA);
  zuCTDManager_ComputeGradients(m->mini[0], m->gradX[0], m->gradY[0]);
  if (m->firstStep) {
    for (ZuImage** ring : {m->mini, m->gradX, m->gradY}) {
      const cv::Mat src = cv::cvarrToMat(ring[0]);
      for (int i = 1; i < kZuCtdRing; ++i) {
        cv::Mat dst = cv::cvarrToMat(ring[i]);
        src.copyTo(dst);
      }
    }
    m->firstStep = 0;
  }
  // All three checks run: each keeps its own state.
  const bool blackout = checkBlackout(m);
  const bool darkRun = checkDarkRun(m);
  const bool edges = checkEdgeChange(m, m->allData->inputData->cameraCheckSensitivity);
  *positive = blackout || darkRun || edges;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Process(zuCTDManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  m->tampered = 0;
  zuAllData* all = m->allData;
  if (all == nullptr || all->inputData == nullptr || all->commonData == nullptr)
    return ZU_RESULT_NULL;
  const int enabled = all->inputData->cameraCheckEnabled != 0;
  if (m->wasEnabled) {
    m->wasEnabled = enabled;
    if (!enabled) return ZU_RESULT_OK;
  } else {
    if (!enabled) return ZU_RESULT_OK;
    m->candidate = 0;
    m->wasEnabled = 1;
    m->firstStep = 1;
  }
  int positive = 0;
  ZuImage* gray = nullptr;
  if (zuCommonStorage_GetGrayImage(all, &gray) == ZU_RESULT_OK && gray != nullptr)
    zuCTDManager_TestFrame(m, gray, &positive);
  const uint32_t now = nowOf(m);
  // The light-change stage runs after this one: its flag is the one of the previous frame.
  zuLightChange* light = lightChangeOf(m);
  int changed = 0;
  if (light != nullptr && zuLightChange_IsChanged(light, &changed) == ZU_RESULT_OK && changed)
    m->lightChangeMs = now;
  const int32_t sinceLight = static_cast<int32_t>(now - m->lightChangeMs);
  const int32_t sinceCandidate = static_cast<int32_t>(now - m->candidateMs);
  if (sinceCandidate <= kCandidateMs) return ZU_RESULT_OK;
  if (m->candidate) {
    // A waiting candidate is consumed whatever this frame's test found.
    m->candidate = 0;
    if (sinceLight > kLightHoldMs) {
      zuEvent e;
      std::memset(&e, 0, sizeof(e));
      e.type = 12;
      e.id1 = -1;
      e.id2 = -1;
      e.id3 = -1;
      e.isState = 1;
      zuEventManager_AddEvent(all, e);
      m->tampered = 1;
    }
    return ZU_RESULT_OK;
  }
  if (positive) {
    m->candidateMs = now;
    m->candidate = 1;
  }
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {128, kZuCellInt, offsetof(zuInputData, cameraCheckEnabled)},
    {129, kZuCellFloatToInt, offsetof(zuInputData, cameraCheckSensitivity)},
    {130, kZuCellFloatToInt, offsetof(zuInputData, prop130)},
    {133, kZuCellFloatToInt, offsetof(zuInputData, prop133)},
    {134, kZuCellInt, offsetof(zuInputData, cameraCheckScenechangeReq)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuCTDManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCTDManager_SetProperty(zuCTDManager* module, int id, const void* cell,
                                        void* unused) {
  (void)unused;
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  zuInputData* s = settingsOf(module);
  if (id != 128 || s == nullptr || cell == nullptr)
    return zuPropertyCell_SetIn(kProperties, kPropertyCount, s, id, cell);
  int32_t value = 0;
  std::memcpy(&value, cell, sizeof(value));
  const int32_t on = value != 0;
  if (s->cameraCheckEnabled == 0 && on) {
    s->cameraCheckEnabled = 1;
    zuCTDManager_SetVideoFormat(module, module->allData);  // failed images: no test steps
  } else if (s->cameraCheckEnabled != 0 && !on) {
    s->cameraCheckEnabled = 0;
    releaseImages(module);
  }
  s->cameraCheckEnabled = on;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_GetProperty(zuCTDManager* module, int id, void* cell, int zero) {
  (void)zero;
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCTDManager_IsTampered(zuCTDManager* module, int* tampered) {
  if (module == nullptr || tampered == nullptr) return ZU_RESULT_NULL;
  *tampered = module->tampered;
  return ZU_RESULT_OK;
}
