// The block background model's extraction: the kind's kernel and the mask post-step, the
// global-change check and the frame-difference repair.
#include <cstddef>
#include <cstring>
#include <utility>

#include <opencv2/imgproc/imgproc_c.h>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "FGExtractors/zuFGManager_NFD.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuKernelClones.h"

using namespace zu_bfg;

namespace zu_bfg {

// Works in place because each row's original is copied into the two-row buffer before its output
// is written; the row below is still untouched when it is read.
ZU_KERNEL_CLONES void smoothAndThreshold(ZuImage* mask, ZuImage* rows, ZuImage* sums, int t) {
  const int W = mask->width, H = mask->height;
  uint8_t* prev = reinterpret_cast<uint8_t*>(rows->imageData);
  uint8_t* cur = prev + rows->widthStep;
  uint16_t* s = reinterpret_cast<uint16_t*>(sums->imageData);
  auto row = [&](int y) {
    return reinterpret_cast<uint8_t*>(mask->imageData) + static_cast<ptrdiff_t>(y) * mask->widthStep;
  };
  std::memcpy(cur, row(0), static_cast<size_t>(W));
  // The row above row 0 is row 0 itself, which replicates the top border.
  std::memcpy(prev, cur, static_cast<size_t>(W));
  for (int y = 0; y < H; ++y) {
    uint8_t* out = row(y);
    // On the last row cur stands in for the missing row below, replicating the bottom border.
    const uint8_t* next = y + 1 < H ? row(y + 1) : cur;
    // A column sum is at most 4 * 255 = 1020, so 16 bits are enough.
    for (int x = 0; x < W; ++x) s[x] = static_cast<uint16_t>(prev[x] + 2 * cur[x] + next[x]);
    auto put = [&](int x, int sum) { out[x] = ((sum + 8) >> 4) > t ? 255 : 0; };
    // With one column both neighbours are the pixel itself, so the weights 1 + 2 + 1 collapse to
    // 4.
    if (W == 1) {
      put(0, 4 * s[0]);
    } else {
      put(0, 3 * s[0] + s[1]);
      for (int x = 1; x < W - 1; ++x) put(x, s[x - 1] + 2 * s[x] + s[x + 1]);
      put(W - 1, s[W - 2] + 3 * s[W - 1]);
    }
    // The swap keeps the unsmoothed current row as the next row's upper neighbour. The following
    // original must be loaded now, before the next iteration overwrites it.
    std::swap(prev, cur);
    if (y + 1 < H) std::memcpy(cur, row(y + 1), static_cast<size_t>(W));
  }
}

}  // namespace zu_bfg

namespace {


// Cleans the mask in one of two ways: a 3 x 3 opening for scale factors 0 and 1 with kinds other
// than 2, and smoothing with a threshold otherwise.
zuEngineResult postStep(zuFGManager_BFG* m) {
  const zuInputData* s = m->allData->inputData;
  ZuImage* mask = m->allData->commonData->fgMask;
  if (!mask || !mask->imageData) return -3;
  if ((s->videoScaleFactor == 0 || s->videoScaleFactor == 1) && m->modelKind != 2) {
    try {
      // Erosion before dilation removes specks smaller than the 3 x 3 element and restores the
      // larger shapes; the reverse order would fill holes instead.
      cvErode(mask, mask, nullptr, 1);
      cvDilate(mask, mask, nullptr, 1);
    } catch (const cv::Exception&) {
      return ZU_RESULT_FAIL;
    }
    return ZU_RESULT_OK;
  }
  const int W = mask->width;
  // The row buffers must already exist in the mask's width; they are not created here.
  if (!isImage(m->postRows, W, 2, IPL_DEPTH_8U, 1) || !isImage(m->postSums, W, 1, IPL_DEPTH_16U, 1))
    return -3;
  // On a 0/255 mask the threshold is a vote over 16 weight units. At 150 a pixel needs 10 of them
  // (159; 9 give 143), at 75 only 5 (80; 4 give 64). A lone pixel has weight 4 and vanishes either
  // way.
  smoothAndThreshold(mask, m->postRows, m->postSums,
                     s->cameraFieldOfView == 2 && s->cameraView == 1 ? 75 : 150);
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuFGManager_BFG_Extract(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  zuEngineResult r;
  // Selects the one-channel kernels for kinds 0 and 1; kind 2 takes the same path either way.
  const bool gray = m->allData->inputData->prop219 == 3;
  if (m->modelKind == 2)
    r = zuFGManager_BFG_ExtractHistograms(m);
  else if (m->modelKind == 1)
    r = gray ? zuFGManager_BFG_ExtractGray1(m) : zuFGManager_BFG_ExtractColour1(m);
  else if (m->modelKind == 0)
    r = gray ? zuFGManager_BFG_ExtractGray0(m) : zuFGManager_BFG_ExtractColour0(m);
  else
    r = ZU_RESULT_NOT_SUPPORTED;  // a kind outside 0..2
  if (r != ZU_RESULT_OK) return r;
  // The post-step runs only after a successful extraction.
  if (m->allData->inputData->prop158) return postStep(m);
  return ZU_RESULT_OK;
}

// Compares the mean colours of a 4 x 4 grid with the oldest kept snapshot. A change is reported
// only if every cell moved by more than one level in some channel, so a single calm cell is enough
// to deny it.
zuEngineResult zuFGManager_BFG_CheckGlobalChange(zuFGManager_BFG* m, int* changed) {
  if (!isBound(m) || !changed) return ZU_RESULT_NULL;
  *changed = 0;
  ZuImage* bgr = nullptr;
  const zuEngineResult r = zuCommonStorage_GetBgrImage(m->allData, &bgr);
  if (r != ZU_RESULT_OK) return r;
  if (!bgr || !bgr->imageData || bgr->nChannels != 3 || bgr->depth != IPL_DEPTH_8U) return -3;
  const int W = bgr->width, H = bgr->height;
  // The added 1 keeps the cell index within 0..3: a width of 320 gives cells of 81, and 319 / 81 =
  // 3.
  const int cw = W / 4 + 1, ch = H / 4 + 1;
  for (int c = 0; c < kZuBFGSumChannels; ++c) {
    // Index 0 holds the oldest snapshot and the last index the new one. The shift comes before the
    // frame-count test, so the history also fills during the first frames.
    std::memmove(m->blockSums[c][0], m->blockSums[c][1],
                 sizeof(m->blockSums[c][0]) * (kZuBFGSumSnapshots - 1));
    for (uint32_t& v : m->blockSums[c][kZuBFGSumSnapshots - 1]) v = 1;
  }
  for (int y = 0; y < H; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bgr->imageData) + y * bgr->widthStep;
    const int rowCell = (y / ch) * 4;
    for (int x = 0; x < W; ++x) {
      const int cell = rowCell + x / cw;
      for (int c = 0; c < 3; ++c) m->blockSums[c][kZuBFGSumSnapshots - 1][cell] += p[3 * x + c];
    }
  }
  if (m->allData->commonData->processedFrames <= 4) return ZU_RESULT_OK;
  // The nominal area also divides the smaller edge cells. Both snapshots use the same divisor, so
  // their quotients remain comparable.
  const int64_t A = static_cast<int64_t>(cw) * ch;
  for (int cell = 0; cell < kZuBFGSumBlocks; ++cell) {
    bool calm = true;
    for (int c = 0; c < 3 && calm; ++c) {
      const int64_t d = static_cast<int64_t>(m->blockSums[c][kZuBFGSumSnapshots - 1][cell]) / A -
                        static_cast<int64_t>(m->blockSums[c][0][cell]) / A;
      calm = d >= -1 && d <= 1;
    }
    if (calm) return ZU_RESULT_OK;
  }
  *changed = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_RepairByFrameDiff(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // The frame-difference module is borrowed from the foreground manager. It must be set to the
  // current format and run before its change mask is read below.
  auto* fg = static_cast<zuFGManager*>(engineModule(m->allData, ZU_SLOT_FG_MANAGER));
  zuFGManager_NFD* nfd = fg ? fg->nfd : nullptr;
  zuEngineResult r = zuFGManager_NFD_SetVideoFormat(nfd, m->allData);
  if (r == ZU_RESULT_OK) r = zuFGManager_NFD_Process(nfd);
  if (r != ZU_RESULT_OK) return r;
  // The frame difference repairs the pixels whose learning count has not passed 120.
  const int W = m->allData->commonData->internalWidth, H = m->allData->commonData->internalHeight;
  ZuImage* count = m->learnCount;
  ZuImage* repair = m->repairMask;
  ZuImage* mask = m->allData->commonData->fgMask;
  if (!isImage(count, W, H, IPL_DEPTH_8U, 1) || !isImage(repair, W, H, IPL_DEPTH_8U, 1) ||
      !isImage(mask, W, H, IPL_DEPTH_8U, 1) || !isImage(nfd->changeMask, W, H, IPL_DEPTH_8U, 1))
    return ZU_RESULT_OK;  // nothing to repair with (no learning masks in this mode)
  for (int y = 0; y < H; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(count->imageData) + y * count->widthStep;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(nfd->changeMask->imageData) +
                       y * nfd->changeMask->widthStep;
    uint8_t* q = reinterpret_cast<uint8_t*>(repair->imageData) + y * repair->widthStep;
    uint8_t* f = reinterpret_cast<uint8_t*>(mask->imageData) + y * mask->widthStep;
    for (int x = 0; x < W; ++x) {
      // A count of 120 is still repaired, 121 no longer. The repair mask is rewritten for every
      // pixel.
      q[x] = p[x] <= 120 ? 255 : 0;
      // The OR can only add foreground; pixels already set by the model stay set.
      if (q[x]) f[x] |= c[x];
    }
  }
  return ZU_RESULT_OK;
}
