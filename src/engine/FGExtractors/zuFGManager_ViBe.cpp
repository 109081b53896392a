// The sample-based extractor: its generator, fill, refresh, the per-frame test with the random
// own and neighbour updates, and the mask post-step.
#include "FGExtractors/zuFGManager_ViBe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc/imgproc_c.h>

#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "zuEngineClock.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

using zu_bfg::isImage;

namespace {

// Each new word is the sum of the words 31 and 3 steps back: the front and rear indices start 3
// apart and step together around the 31 words.
constexpr int kDegree = 31, kSeparation = 3;

const uint8_t* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

uint8_t* rowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// True while the record is bound and its size still equals the internal size. The samples are
// indexed by that size, so after a size change the steps refuse to run until the video format is
// set again.
bool bound(const zuFGManager_ViBe* v) {
  return v && v->allData && v->allData->inputData && v->allData->commonData &&
         v->allData->commonData->internalWidth == v->width &&
         v->allData->commonData->internalHeight == v->height;
}

inline int rnd(zuFGManager_ViBe* v) { return zuViBeRandom_Next(&v->rng); }

// Negative seconds count as 0 and long times are cut at the largest int: 2147484 seconds would be
// 2147484000 ms and become 2147483647.
int secondsToMs(int64_t seconds) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(seconds, 0) * 1000, 0x7fffffff));
}

inline void put(uint8_t* sample, const uint8_t* colour) {
  sample[0] = colour[0];
  sample[1] = colour[1];
  sample[2] = colour[2];
}

}  // namespace

void zuViBeRandom_Seed(zuViBeRandom* g, uint32_t seed) {
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  g->state[0] = word;
  for (int i = 1; i < kDegree; ++i) {
    // state[i] = 16807 state[i - 1] mod (2^31 - 1), without overflowing 31 bits.
    const int32_t hi = word / 127773, lo = word % 127773;
    // The split works because 127773 * 16807 + 2836 = 2^31 - 1. Seed 1 gives hi 0 and lo 1, so the
    // second word is 16807.
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    g->state[i] = word;
  }
  g->front = kSeparation;
  g->rear = 0;
  // The first 310 numbers are discarded, which rewrites every state word ten times before a number
  // is used.
  for (int i = 0; i < 10 * kDegree; ++i) zuViBeRandom_Next(g);
}

int32_t zuViBeRandom_Next(zuViBeRandom* g) {
  // The sum is unsigned so that it wraps modulo 2^32; a signed sum could overflow, which is
  // undefined.
  const uint32_t sum =
      static_cast<uint32_t>(g->state[g->front]) + static_cast<uint32_t>(g->state[g->rear]);
  g->state[g->front] = static_cast<int32_t>(sum);
  if (++g->front >= kDegree) g->front = 0;
  if (++g->rear >= kDegree) g->rear = 0;
  // Dropping the lowest bit brings the result into 0..2^31 - 1, so the callers' remainders are
  // never negative.
  return static_cast<int32_t>(sum >> 1);
}

void zuFGManager_ViBe_Radii(int sensitivity, int* ry, int* rc) {
  // A radius beyond 255 matches every colour: larger ones are cut there.
  const double k = std::min(100.0 - std::min(sensitivity, 100), 1000.0) * 0.4;
  // Sensitivity 50 gives 20 and the radii 27 and 26; sensitivity 100 gives 0 and the lower limits
  // 8 and 7. Process compares with <, so a radius of 8 accepts differences up to 7.
  const int base = static_cast<int>(k);
  *ry = std::max(base + 7, 8);
  *rc = std::max(base + 6, 7);
}

zuEngineResult zuFGManager_ViBe_Create(zuFGManager_ViBe** slot) {
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_ViBe));
  if (!p) return ZU_RESULT_NO_MEMORY;
  // Clear tests the image and sample pointers, so they must be null from the start.
  std::memset(p, 0, sizeof(zuFGManager_ViBe));
  *slot = static_cast<zuFGManager_ViBe*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_Release(zuFGManager_ViBe** slot) {
  if (!slot || !*slot) return ZU_RESULT_OK;
  zuFGManager_ViBe_Clear(*slot);
  void* p = *slot;
  zuMemFree(&p);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_Clear(zuFGManager_ViBe* v) {
  if (!v) return ZU_RESULT_NULL;
  zu_bfg::releaseImage(&v->background);
  if (v->samples) {
    void* p = v->samples;
    zuMemFree(&p);
  }
  // Zeroing also drops the binding, so bound() fails until the next SetVideoFormat.
  std::memset(v, 0, sizeof(*v));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->sampleWords[0] = 2;   // minimum matches
  s->sampleWords[1] = 16;  // subsampling
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_SetVideoFormat(zuFGManager_ViBe* v, zuAllData* d) {
  if (!v || !d || !d->inputData || !d->commonData) return ZU_RESULT_NULL;
  // Everything from an earlier format goes first. When a later step fails, samples stays null, and
  // the fill and the per-frame step then return an error.
  zuFGManager_ViBe_Clear(v);
  v->allData = d;
  // Copied once here: a later change of this word waits for the next SetVideoFormat, while the
  // subsampling word is read at every frame.
  v->minMatches = d->inputData->sampleWords[0];
  // The seeding must come before the offsets, which take the first 40 numbers; another order of
  // draws changes every later random choice.
  zuViBeRandom_Seed(&v->rng, kZuViBeSeed);
  for (int i = 0; i < kZuViBeSamples; ++i) {
    v->offsetX[i] = rnd(v) % 5 - 2;
    v->offsetY[i] = rnd(v) % 5 - 2;
  }
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  if (W < 1 || H < 1) return ZU_RESULT_BAD_ARG;
  // Computed in 64 bits so that the size check sees the true product: 1920 x 1080 needs 124416000
  // bytes.
  const uint64_t bytes = static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * kZuViBeSampleBytes;
  if (bytes > 0x7fffffffu) return ZU_RESULT_NO_MEMORY;
  v->samples = static_cast<uint8_t*>(zuMemAlloc(static_cast<size_t>(bytes)));
  if (!v->samples) return ZU_RESULT_NO_MEMORY;
  v->width = W;
  v->height = H;
  v->startMs = 0;
  // With started at 0 the first Process notes the start time and fills the samples, which hold no
  // colours until then.
  v->started = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_FillFromImage(zuFGManager_ViBe* v, const ZuImage* image) {
  if (!v || !image) return ZU_RESULT_NULL;
  if (!bound(v)) return ZU_RESULT_NULL;
  if (!v->samples) return -3;
  const int W = v->width, H = v->height;
  if (!isImage(image, W, H, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = rowOf(image, y);
    uint8_t* s = v->samples + static_cast<size_t>(y) * W * kZuViBeSampleBytes;
    // Offsets reach 2 pixels, so pixels within 3 of a border take their own colour for all
    // samples, and the others read inside the image.
    const bool edgeRow = y < 3 || y >= H - 3;
    for (int x = 0; x < W; ++x, s += kZuViBeSampleBytes) {
      if (edgeRow || x < 3 || x >= W - 3) {
        for (int k = 0; k < kZuViBeSamples; ++k) put(s + 3 * k, row + 3 * x);
        continue;
      }
      // Offset k is the same for every inner pixel: sample k of the model is the frame shifted by
      // one fixed step.
      for (int k = 0; k < kZuViBeSamples; ++k)
        put(s + 3 * k, rowOf(image, y + v->offsetY[k]) + 3 * (x + v->offsetX[k]));
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_FillFromBgr(zuFGManager_ViBe* v, const ZuImage* image) {
  if (!v || !image) return ZU_RESULT_NULL;
  if (!bound(v)) return ZU_RESULT_NULL;
  if (!isImage(image, v->width, v->height, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
  ZuImage* ycc = nullptr;
  if (zuImageAlloc_Create(&ycc, v->width, v->height, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = ZU_RESULT_OK;
  // An OpenCV exception is turned into a result code here, so the work image is released on every
  // path below.
  try {
    cvCvtColor(image, ycc, CV_BGR2YCrCb);
  } catch (const cv::Exception&) {
    r = ZU_RESULT_FAIL;
  }
  if (r == ZU_RESULT_OK) r = zuFGManager_ViBe_FillFromImage(v, ycc);
  zuImageAlloc_Release(&ycc);
  return r;
}

// Neither startMs nor started changes, so a Relearn before the first Process is overwritten by the
// fill that Process does.
zuEngineResult zuFGManager_ViBe_Relearn(zuFGManager_ViBe* v) {
  if (!bound(v)) return ZU_RESULT_NULL;
  ZuImage* colour = nullptr;
  const zuEngineResult r = zuCommonStorage_GetColorImage(v->allData, &colour);
  if (r != ZU_RESULT_OK) return r;
  return zuFGManager_ViBe_FillFromImage(v, colour);
}

// Fills the model on the first frame, refreshes it while the learning time lasts, then tests each
// pixel and updates the model in the same pass. The samples are changed before the region mask is
// requested, so an error there leaves a model that has already taken in this frame.
zuEngineResult zuFGManager_ViBe_Process(zuFGManager_ViBe* v) {
  if (!bound(v)) return ZU_RESULT_NULL;
  if (!v->samples) return -3;
  zuAllData* d = v->allData;
  zuCommonData* c = d->commonData;
  const zuInputData* s = d->inputData;
  const int W = v->width, H = v->height;
  if (!isImage(c->fgMask, W, H, IPL_DEPTH_8U, 1) || !isImage(c->fgMask2, W, H, IPL_DEPTH_8U, 1))
    return -3;
  int RY = 0, RC = 0;
  zuFGManager_ViBe_Radii(s->sensitivity, &RY, &RC);
  const uint32_t T = zu_bfg::msFromFloat(s->bgInitialLearnTimeBlock);
  ZuImage* colour = nullptr;
  zuEngineResult r = zuCommonStorage_GetColorImage(d, &colour);
  if (r != ZU_RESULT_OK) return r;
  if (!isImage(colour, W, H, IPL_DEPTH_8U, 3)) return -3;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  if (!v->started) {
    v->startMs = now;
    v->started = 1;
    zuFGManager_ViBe_FillFromImage(v, colour);
  }
  // The unsigned difference stays right when the millisecond clock wraps. With T = 5000 and a
  // start at 1000, frames up to 5999 refresh; T = 0 never does.
  if (T > now - v->startMs) {
    // The refresh period: every pixel replaces one random sample by its colour.
    for (int y = 0; y < H; ++y) {
      const uint8_t* f = rowOf(colour, y);
      uint8_t* smp = v->samples + static_cast<size_t>(y) * W * kZuViBeSampleBytes;
      for (int x = 0; x < W; ++x, smp += kZuViBeSampleBytes) put(smp + 3 * (rnd(v) % kZuViBeSamples), f + 3 * x);
    }
  }
  ZuImage* region = nullptr;
  if ((r = zuCommonStorage_GetMotionRegionMask(d, &region, secondsToMs(s->bgLearnStatObjsSpeed),
                                               1)) != ZU_RESULT_OK)
    return r;
  if (!isImage(region, W, H, IPL_DEPTH_8U, 1)) return -3;
  // Subsampling below 1 would divide by zero: it updates every frame.
  const int sub = std::max(s->sampleWords[1], 1);
  // One draw decides for the whole frame: with subsampling 16, about one frame in 16 updates own
  // samples, and a separate draw does the same for the neighbours.
  const bool updateOwn = rnd(v) % sub == 0;
  const bool updateNeighbour = rnd(v) % sub == 0;
  const int need = v->minMatches;
  for (int y = 0; y < H; ++y) {
    const uint8_t* f = rowOf(colour, y);
    const uint8_t* rc = rowOf(region, y);
    uint8_t* fg = rowOf(c->fgMask, y);
    uint8_t* smp = v->samples + static_cast<size_t>(y) * W * kZuViBeSampleBytes;
    const bool edgeRow = y == 0 || y == H - 1;
    for (int x = 0; x < W; ++x, smp += kZuViBeSampleBytes) {
      const uint8_t* p = f + 3 * x;
      // Region codes 4 and 5 skip the colour test, and so does a minimum below 1, which makes the
      // whole frame background.
      bool background = rc[x] == 4 || rc[x] == 5 || need < 1;
      if (!background) {
        int count = 0;
        // Counting stops at the needed number of matches, so well-matched pixels cost few
        // comparisons.
        for (int k = 0; k < kZuViBeSamples && count < need; ++k) {
          const uint8_t* q = smp + 3 * k;
          if (std::abs(p[0] - q[0]) < RY && std::abs(p[1] - q[1]) < RC && std::abs(p[2] - q[2]) < RC)
            ++count;
        }
        background = count >= need;
      }
      if (!background) {
        // Foreground pixels draw no random numbers and write no samples, so a moving object does
        // not enter the model from its own pixels.
        fg[x] = 255;
        continue;
      }
      fg[x] = 0;
      // Drawn even on frames without an update, so the update flags do not shift the random
      // sequence. The own and the neighbour update share this sample index.
      const int pick = rnd(v) % kZuViBeSamples;
      int dx = 0, dy = 0;
      // Frame border pixels keep the step 0, so their neighbour update lands on their own samples
      // instead of outside the buffer.
      if (!edgeRow && x != 0 && x != W - 1) {
        dx = rnd(v) % 3 - 1;
        dy = rnd(v) % 3 - 1;
      }
      // The model changes during the scan: a sample written to the right or below is already used
      // when that pixel is tested in this frame.
      if (updateOwn) put(smp + 3 * pick, p);
      if (updateNeighbour)
        put(smp + (static_cast<ptrdiff_t>(dy) * W + dx) * kZuViBeSampleBytes + 3 * pick, p);
    }
  }
  if (s->prop158) {
    if ((r = zuCommonStorage_SmoothImage(d, c->fgMask, c->fgMask)) != ZU_RESULT_OK) return r;
    // Smoothing can leave grey levels, so the mask is made 0 or 255 again, with 150 still counting
    // as background.
    for (int y = 0; y < H; ++y) {
      uint8_t* fg = rowOf(c->fgMask, y);
      for (int x = 0; x < W; ++x) fg[x] = fg[x] > 150 ? 255 : 0;
    }
  }
  // The second mask is the frame's foreground mask.
  for (int y = 0; y < H; ++y)
    std::memcpy(rowOf(c->fgMask2, y), rowOf(c->fgMask, y), static_cast<size_t>(W));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ViBe_GetBackgroundImage(zuFGManager_ViBe* v, ZuImage** out) {
  if (!v || !out) return ZU_RESULT_NULL;
  *out = nullptr;
  if (!v->background) {
    if (!v->allData || !v->allData->commonData) return ZU_RESULT_NULL;
    const int W = v->allData->commonData->internalWidth, H = v->allData->commonData->internalHeight;
    if (zuImageAlloc_Create(&v->background, W, H, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}
