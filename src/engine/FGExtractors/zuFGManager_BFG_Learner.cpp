// The block background model's learning control: the initial learning step with its completion
// check, and the timed phases of continuous learning.
#include <cstring>

#include "FGExtractors/zuFGManager_BFG.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "zuCommonStorage.h"

using namespace zu_bfg;

namespace {

// A relearn after a rejected completion happens at most this many times in a row.
constexpr int kMaxRejectedInARow = 5;

// The frame's gradients into the gradient means (kind 2 learns without running means).
zuEngineResult takeFrameGradients(zuFGManager_BFG* m) {
  // Both gradients are fetched and all four images checked before anything is written, so a
  // failure leaves both means as they were.
  ZuImage* gx = nullptr;
  ZuImage* gy = nullptr;
  zuEngineResult r = zuCommonStorage_GetGradientX8(m->allData, &gx);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetGradientY8(m->allData, &gy);
  if (r != ZU_RESULT_OK) return r;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  if (!isImage(gx, w, h, IPL_DEPTH_8S, 1) || !isImage(gy, w, h, IPL_DEPTH_8S, 1) ||
      !isImage(m->gradMeanX, w, h, IPL_DEPTH_8S, 1) || !isImage(m->gradMeanY, w, h, IPL_DEPTH_8S, 1))
    return -3;
  // The images may have different row strides, so rows are copied one by one.
  for (int y = 0; y < h; ++y) {
    std::memcpy(m->gradMeanX->imageData + y * m->gradMeanX->widthStep,
                gx->imageData + y * gx->widthStep, static_cast<size_t>(w));
    std::memcpy(m->gradMeanY->imageData + y * m->gradMeanY->widthStep,
                gy->imageData + y * gy->widthStep, static_cast<size_t>(w));
  }
  return ZU_RESULT_OK;
}

// Zero pixels of a one-channel 8-bit image.
int64_t countZeros(const ZuImage* img) {
  int64_t n = 0;
  for (int y = 0; y < img->height; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(img->imageData) + y * img->widthStep;
    for (int x = 0; x < img->width; ++x) n += p[x] == 0;
  }
  return n;
}

// dst must be at least as large as src; only the pixels are copied, not the row padding.
void copyRows(const ZuImage* src, ZuImage* dst) {
  for (int y = 0; y < src->height; ++y)
    std::memcpy(dst->imageData + y * dst->widthStep, src->imageData + y * src->widthStep,
                static_cast<size_t>(src->width));
}

}  // namespace

// Judges whether two learning runs left the same pixels uncounted. It compares the zero pixels of
// the saved and current count maps as intersection over union and asks for a relearn when they
// agree too little.
zuEngineResult zuFGManager_BFG_CheckLearnResult(zuFGManager_BFG* m, int* relearn) {
  if (!isBound(m) || !relearn) return ZU_RESULT_NULL;
  *relearn = 0;
  if (m->allData->inputData->bgLearnEmptyScene) return ZU_RESULT_OK;
  const ZuImage* count = m->learnCount;
  if (!count || !count->imageData) return ZU_RESULT_OK;  // nothing to compare with
  // Without a saved map of this size the current one is saved first and then compared with itself,
  // which gives 100 percent as long as a zero pixel exists.
  if (!isImage(m->learnCountSaved, count->width, count->height, IPL_DEPTH_8U, 1)) {
    if (makeZeroed(&m->learnCountSaved, count->width, count->height, IPL_DEPTH_8U, 1) !=
        ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    copyRows(count, m->learnCountSaved);
  }
  // With more than 80 percent covered the result is accepted without a comparison.
  if (m->coverage > 80) return ZU_RESULT_OK;
  ZuImage* saved = m->learnCountSaved;
  const int64_t a = countZeros(saved), b = countZeros(count);
  for (int y = 0; y < count->height; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(count->imageData) + y * count->widthStep;
    uint8_t* q = reinterpret_cast<uint8_t*>(saved->imageData) + y * saved->widthStep;
    // After the OR a pixel is zero only if it was zero in both maps, so counting zeros again gives
    // the intersection. An accepted result leaves this merged map as the saved one.
    for (int x = 0; x < count->width; ++x) q[x] |= p[x];
  }
  const int64_t c = countZeros(saved);
  // Size of the union. With a = b = 100, c = 95 gives d = 105 and 90 percent, accepted; c = 94
  // gives 106 and 88, rejected.
  const int64_t d = a + b - c;
  if (d > 0 && 100 * c / d > 89) return ZU_RESULT_OK;
  // The rejected run becomes the reference for the next one.
  copyRows(count, saved);
  *relearn = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_Learn(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const zuInputData* s = m->allData->inputData;
  const uint32_t t = now(m);
  // A separate flag marks the start time as set, because 0 is a possible clock value.
  if (m->learnFrames == 0 || !m->learnStartSet) {
    m->learnStartMs = t;
    m->learnStartSet = 1;
  }
  const bool empty = s->bgLearnEmptyScene != 0;
  zuEngineResult r;
  if (m->modelKind == 2) {
    if (empty) {
      r = zuFGManager_BFG_AddFrameToHistograms(m);
      if (r == ZU_RESULT_OK) r = takeFrameGradients(m);
    } else {
      r = zuFGManager_BFG_LearnHistograms(m);
    }
  } else if (m->modelKind == 0 || m->modelKind == 1) {
    if (empty) {
      // Kind 1 also needs the gradient means; the envelope is widened only if that step succeeded.
      r = m->modelKind == 1 ? zuFGManager_BFG_LearnGradMeans(m) : ZU_RESULT_OK;
      if (r == ZU_RESULT_OK)
        r = s->prop219 == 3 ? zuFGManager_BFG_WidenGray(m) : zuFGManager_BFG_WidenColour(m);
    } else {
      r = zuFGManager_BFG_LearnEnvelope(m);
    }
  } else {
    r = ZU_RESULT_NOT_SUPPORTED;
  }
  if (r != ZU_RESULT_OK) return r;
  // Counted only after the kernel succeeded. The histogram kernel clears its entries while this is
  // 0, so counting earlier would skip that clearing.
  ++m->learnFrames;
  // Unsigned subtraction stays correct when the clock wraps around.
  const uint32_t elapsed = t - m->learnStartMs;
  const uint32_t T = msFromFloat(s->bgInitialLearnTimeBlock);
  if (elapsed <= T) return ZU_RESULT_OK;
  // An empty scene finishes as soon as T has passed. Otherwise 90 percent coverage is needed, or
  // ten times T as the upper limit: with T = 10000 learning ends after 100000 ms at the latest.
  if (!empty && !(m->coverage > 89 || static_cast<uint64_t>(elapsed) > 10ull * T))
    return ZU_RESULT_OK;
  m->learnStartMs = 0;
  m->learnStartSet = 0;
  m->learned = 1;
  m->learnedMs = t;
  int relearn = 0;
  r = zuFGManager_BFG_CheckLearnResult(m, &relearn);
  if (r != ZU_RESULT_OK) return r;
  // After five rejections in a row the next result is kept even if the check fails, so a busy
  // scene cannot keep the model relearning forever.
  if (relearn && m->rejectedInARow < kMaxRejectedInARow) {
    ++m->rejectedInARow;
    // Only a null result is passed on; other relearn failures are reported as success.
    return zuFGManager_BFG_Relearn(m) == ZU_RESULT_NULL ? ZU_RESULT_NULL : ZU_RESULT_OK;
  }
  m->rejectedInARow = 0;
  return ZU_RESULT_OK;
}

// Alternates between a waiting phase and a learning phase once the initial learning is done.
// contStateMs holds the start of the running phase.
zuEngineResult zuFGManager_BFG_ContinuousLearn(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const zuInputData* s = m->allData->inputData;
  if (!m->learned || !s->bgContinuousLearning) return ZU_RESULT_OK;
  // Runs in both phases, so the change ages are current when learning begins; its result is not
  // checked.
  zuFGManager_BFG_UpdateChangeAge(m);
  const uint32_t t = now(m);
  if (m->contState == kZuBFGContNotStarted) {
    m->contState = kZuBFGContWaiting;
    m->contStateMs = t;
  }
  // Taken before the branches below move contStateMs, so the tests refer to the phase as it stood
  // on entry.
  const double elapsed = static_cast<double>(t - m->contStateMs);
  if (m->contState == kZuBFGContLearning) {
    // Each learning call marks the background image as changed and no longer valid.
    m->backgroundChanged = 1;
    m->backgroundValid = 0;
    ZuImage* motion = nullptr;
    int reached = 0;
    zuCommonStorage_GetDefaultMotionMask(m->allData, &motion, &reached);
    if (reached) {
      if (m->modelKind == 2)
        zuFGManager_BFG_UpdateHistograms(m);
      else if (s->prop219 == 3)
        zuFGManager_BFG_UpdateGrayEnvelope(m);  // kinds 0 and 1 adapt the envelopes they test
      else
        zuFGManager_BFG_UpdateEnvelope(m);
      ++m->contUpdates;
    } else {
      // Without a reached motion mask nothing is learned and the phase timer restarts, so such
      // frames do not use up the learning time.
      m->contStateMs = t;
    }
    // The phase ends only after at least three real updates, even when its time is over.
    if (elapsed > static_cast<double>(s->bgContinuousLearnTime) && m->contUpdates >= 3) {
      m->contState = kZuBFGContWaiting;
      m->contStateMs = t;
    }
  } else if (m->contState == kZuBFGContWaiting) {
    if (elapsed > static_cast<double>(s->bgContinuousLearnDelay)) {
      m->backgroundChanged = 1;
      m->backgroundValid = 0;
      m->contStateMs = t;
      m->contState = kZuBFGContLearning;
      // Every learning phase starts from zero counts; the whole buffer is cleared, padding
      // included.
      if (m->learnCount && m->learnCount->imageData)
        std::memset(m->learnCount->imageData, 0, static_cast<size_t>(m->learnCount->imageSize));
      m->contUpdates = 0;
    }
  }
  return ZU_RESULT_OK;
}
