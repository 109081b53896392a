/*
 * Turns recent float history into single feature numbers and reads expected object sizes from a
 * two-channel row grid. Both ring correlations walk back from the newest entry to find their
 * window, take the middle of the value range as zero, then sum sample times template times the
 * time until the next entry. One uses a fixed cosine table, the other a rising step that must
 * first be built on the detector and is then passed in with its size. Rings are only read, and
 * output arguments stay untouched when a call returns 0.
 */
#include "FallDetection/zuFallSignals.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "zuEngineClock.h"
#include "zu_core/zu_memory_pool.h"

// The 37 samples span the 1.5 s window, so one cosine period lasts one second. Rows are phases and
// columns are time.
const int32_t kZuFallPeriodTable[kZuFallPeriodPhases][kZuFallPeriodSamples] = {
    {-32768, -31710, -28606, -23657, -17180, -9595, -1390, 6903, 14752, 21648,
     27148, 30896, 32649, 32296, 29859, 25494, 19484, 12217, 4162, -4162,
     -12217, -19484, -25494, -29859, -32296, -32649, -30896, -27148, -21648, -14752,
     -6903, 1390, 9595, 17180, 23657, 28606, 31710},
    {-28377, -31590, -32764, -31824, -28830, -23975, -17573, -10037, -1853, 6449,
     14336, 21298, 26886, 30738, 32607, 32371, 30047, 25783, 19855, 12646,
     4621, -3701, -11786, -19110, -25200, -29665, -32215, -32686, -31047, -27405,
     -21994, -15164, -7356, 927, 9150, 16783, 23333},
    {-16384, -23005, -28143, -31464, -32754, -31931, -29047, -24289, -17963, -10478,
     -2316, 5994, 13918, 20944, 26618, 30574, 32558, 32440, 30229, 26067,
     20222, 13073, 5080, -3240, -11352, -18731, -24901, -29465, -32127, -32715,
     -31192, -27656, -22336, -15574, -7807, 463, 8704},
    {0, -8256, -15980, -22673, -27902, -31331, -32738, -32032, -29259, -24598,
     -18349, -10916, -2778, 5537, 13497, 20585, 26345, 30405, 32502, 32502,
     30405, 26345, 20585, 13497, 5537, -2778, -10916, -18349, -24598, -29259,
     -32032, -32738, -31331, -27902, -22673, -15980, -8256},
};

namespace {

constexpr uint32_t kPeriodWindowMs = 1500;
constexpr uint32_t kStepWindowMs = 3000;
constexpr float kStepWindowSecs = 3.0f;
constexpr int64_t kMinRangeQ15 = 4915;  // 0.15
constexpr float kStepMinRange = 0.15f;
constexpr double kCorrelationScale = 8912896.0;
constexpr int kMaxFps = 1000;

// trunc(v x 32768) of a finite value, saturating to 32 bits as the ARM conversion does.
int32_t toQ15(float v) {
  // Double holds the product without overflow, and the limits are tested before the cast because
  // an out-of-range cast is undefined. NaN would pass both tests, so callers check for finite
  // values first.
  const double q = std::trunc(static_cast<double>(v) * 32768.0);
  if (q >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (q <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(q);
}

int previous(int i, int size) { return (i + size - 1) % size; }

bool ringArgs(const void* ring, const void* other, int ringSize, int newest) {
  return ring != nullptr && other != nullptr && ringSize >= 2 && newest >= 0 && newest < ringSize;
}

// The first entry at least minMs older than the newest, walking back; -1 when an empty entry
// (time 0) comes first or the walk returns to the newest.
int walkBackMs(const uint32_t* msRing, int size, int newest, uint32_t minMs) {
  const uint32_t now = msRing[newest];
  for (int i = previous(newest, size); i != newest; i = previous(i, size)) {
    // Time 0 means an empty entry, so it must be caught before its age is computed.
    if (msRing[i] == 0) return -1;
    if (zuEngineClock_Diff(msRing[i], now) >= minMs) return i;
  }
  return -1;
}

template <typename T>
const T& cell(const ZuImage* grid, int x, int y, int channel) {
  // widthStep counts bytes, so the row offset is added before the cast to T. There is no bounds
  // check: callers clamp x and y.
  const char* row = grid->imageData + static_cast<ptrdiff_t>(y) * grid->widthStep;
  return reinterpret_cast<const T*>(row)[x * grid->nChannels + channel];
}

bool isRowGrid(const ZuImage* g) {
  return g != nullptr && g->imageData != nullptr && g->depth == IPL_DEPTH_16U &&
         g->nChannels == 2 && g->width >= 1 && g->height >= 1 &&
         g->widthStep >= 4 * g->width;
}

}  // namespace

int zuFallDetector_RingEntryAtAge(const float* secondsRing, int ringSize, int newest,
                                  float minSecs) {
  if (secondsRing == nullptr || ringSize < 2 || newest < 0 || newest >= ringSize) return -1;
  const float now = secondsRing[newest];
  if (!std::isfinite(now)) return -1;
  for (int i = previous(newest, ringSize); i != newest; i = previous(i, ringSize)) {
    const float s = secondsRing[i];
    if (s == 0.0f || !std::isfinite(s)) return -1;
    if (now - s >= minSecs) return i;
  }
  return -1;
}

zuEngineResult zuFallDetector_BuildStepKernel(zuFallDetector* d, int fps) {
  if (d == nullptr) return ZU_RESULT_NULL;
  // The old template goes first, so a failed allocation leaves a null kernel of size 0, which
  // zuFallDetector_StepResponse answers with 0.
  void* old = d->stepKernel;
  zuMemFree(&old);
  d->stepKernel = nullptr;
  d->stepKernelSize = 0;
  const int f = fps < 1 ? 25 : std::min(fps, kMaxFps);
  // At 25 fps this gives 6 + 62 + 6 = 74 samples. At 1 fps lead and tail are empty but rise is 2,
  // so the template is never empty.
  const int lead = static_cast<int>(0.25 * f);
  const int rise = static_cast<int>(2.5 * f);
  const int tail = lead;
  const int n = lead + rise + tail;
  float* k = static_cast<float*>(zuMemAlloc(sizeof(float) * static_cast<size_t>(n)));
  if (k == nullptr) return ZU_RESULT_NO_MEMORY;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < lead; ++i) k[i] = -1.0f;
  for (int i = 0; i < rise; ++i)
    k[lead + i] = static_cast<float>(std::sin(pi * i / rise - pi / 2.0));
  for (int i = 0; i < tail; ++i) k[lead + rise + i] = 1.0f;
  d->stepKernel = k;
  d->stepKernelSize = n;
  return ZU_RESULT_OK;
}

int zuFallDetector_Periodicity(const float* ring, const uint32_t* msRing, int ringSize,
                               int newest, float* out) {
  if (!ringArgs(ring, msRing, ringSize, newest) || out == nullptr) return 0;
  const int oldest = walkBackMs(msRing, ringSize, newest, kPeriodWindowMs);
  if (oldest < 0) return 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  // The exit test sits at the end so that the newest entry also counts towards the range.
  for (int i = oldest;; i = (i + 1) % ringSize) {
    if (!std::isfinite(ring[i])) return 0;
    const int64_t q = toQ15(ring[i]);
    lo = std::min(lo, q);
    hi = std::max(hi, q);
    if (i == newest) break;
  }
  const int64_t range = hi - lo;
  if (range < kMinRangeQ15) return 0;
  const int64_t mid = (hi + lo) / 2;
  // Stretches the range to a swing of about -32768 to 32768, which removes the amplitude from the
  // result. For values from 0 to 0.5 the range is 16384, mid 8192 and scale 65536, so the top
  // sample becomes 8192 * 65536 >> 14 = 32768.
  const int64_t scale = (int64_t{1} << 30) / range;
  int64_t sums[kZuFallPeriodPhases] = {0, 0, 0, 0};
  const uint32_t start = msRing[oldest];
  // The newest entry is left out because it has no successor to give it a duration. Weighting by
  // dt keeps uneven frame intervals from skewing the sum.
  for (int i = oldest; i != newest; i = (i + 1) % ringSize) {
    const int next = (i + 1) % ringSize;
    const int64_t x = ((toQ15(ring[i]) - mid) * scale) >> 14;
    const int64_t dt = zuEngineClock_Diff(msRing[i], msRing[next]);
    const uint64_t since = zuEngineClock_Diff(start, msRing[i]);
    // Rounds the elapsed time to a table column: 750 ms gives 19. The cap is needed because the
    // window may be longer than 1500 ms, and 1500 ms itself already gives 37, one past the end.
    const int k = static_cast<int>(
        std::min<uint64_t>(kZuFallPeriodSamples - 1, (since * 37 + kPeriodWindowMs / 2) /
                                                         kPeriodWindowMs));
    for (int p = 0; p < kZuFallPeriodPhases; ++p)
      sums[p] += ((kZuFallPeriodTable[p][k] * x) >> 12) * dt;
  }
  int64_t best = 0;
  // The sign is dropped, so a signal in antiphase to a row scores like one in phase. A full-swing
  // cosine matching a row over 1500 ms yields about 22.
  for (int64_t s : sums) best = std::max(best, s < 0 ? -s : s);
  *out = static_cast<float>(static_cast<double>(best) / kCorrelationScale);
  return 1;
}

int zuFallDetector_StepResponse(const float* ring, const float* secondsRing,
                                const uint32_t* msRing, int ringSize, int newest,
                                const float* kernel, int kernelSize, float* out) {
  if (!ringArgs(ring, secondsRing, ringSize, newest) || msRing == nullptr || kernel == nullptr ||
      kernelSize < 1 || out == nullptr)
    return 0;
  // The range is taken over a window found on the seconds ring, the sum below over one found on
  // the ms ring. The two may start at different entries, which is why the sum loop tests for
  // finite values again.
  const int first = zuFallDetector_RingEntryAtAge(secondsRing, ringSize, newest, kStepWindowSecs);
  if (first < 0) return 0;
  float lo = 500.0f, hi = -500.0f;
  for (int i = first;; i = (i + 1) % ringSize) {
    if (!std::isfinite(ring[i])) return 0;
    lo = std::min(lo, ring[i]);
    hi = std::max(hi, ring[i]);
    if (i == newest) break;
  }
  if (hi - lo < kStepMinRange) return 0;
  const float centre = (lo + hi) / 2.0f;
  const int oldest = walkBackMs(msRing, ringSize, newest, kStepWindowMs);
  if (oldest < 0) return 0;
  // Width of one template sample in 1/256 ms, which keeps the division precise in integers. With
  // 74 samples it is 10378, about 40.5 ms, and an entry 1500 ms into the window falls on sample
  // 37. The minimum of 1 prevents a division by zero for huge templates.
  const uint64_t step = std::max<uint64_t>(1, kStepWindowMs * 256u / static_cast<uint32_t>(kernelSize));
  const uint32_t start = msRing[oldest];
  int64_t sum = 0;
  for (int i = oldest; i != newest; i = (i + 1) % ringSize) {
    const int next = (i + 1) % ringSize;
    if (!std::isfinite(ring[i])) return 0;
    const float v = std::clamp(ring[i] - centre, -100.0f, 100.0f);
    const uint64_t since = zuEngineClock_Diff(start, msRing[i]);
    const int k = static_cast<int>(
        std::min<uint64_t>(static_cast<uint64_t>(kernelSize) - 1, (since * 256 + step / 2) / step));
    // A bad template sample merely contributes nothing, whereas a bad ring value ends the
    // measurement.
    const float kv = std::isfinite(kernel[k]) ? std::clamp(kernel[k], -1.0f, 1.0f) : 0.0f;
    // The 32-bit product wraps; the unsigned form keeps that free of undefined behaviour.
    const uint32_t wrapped =
        static_cast<uint32_t>(toQ15(v)) * static_cast<uint32_t>(toQ15(kv));
    int32_t product;
    // Copying the bits reads the wrapped value as signed without an out-of-range conversion.
    std::memcpy(&product, &wrapped, sizeof product);
    const int64_t dt = zuEngineClock_Diff(msRing[i], msRing[next]);
    // Unlike the periodicity, the sign and the amplitude are kept: a falling signal gives a
    // negative response and a larger step a stronger one.
    sum += static_cast<int64_t>(product >> 12) * dt;
  }
  *out = static_cast<float>(static_cast<double>(sum) / kCorrelationScale);
  return 1;
}

float zuFallDetector_NormalizedDistance(float x1, float y1, float x2, float y2, float T, float g,
                                        float S0) {
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(T) || !std::isfinite(g) ||
      !std::isfinite(S0))
    return 0.0f;
  if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) return 0.0f;
  const double yMid = (static_cast<double>(y1) + y2) / 2.0;
  // Needs the expected size at the midpoint times T to exceed 1. This also turns away T = 0 before
  // the division by T below.
  if ((S0 + g * yMid) * T <= 1.0) return 0.0f;
  const double s1 = S0 + static_cast<double>(g) * y1, s2 = S0 + static_cast<double>(g) * y2;
  const double k = g * dy / T;
  double d;
  // A nearly flat scale uses the plain form, which keeps g * dy, the divisor of the other form,
  // away from zero.
  if (std::fabs(k) <= 0.00001) {
    if (s2 <= 0.0) return 0.0f;
    d = std::fabs(dx) / s2;
  } else {
    if (s1 <= 0.0 || s2 <= 0.0) return 0.0f;
    // Integrates the displacement over the changing size. For dx = 0, y from 100 to 200, S0 = 50
    // and g = 0.5, the sizes are 100 and 150 and d = 200 * ln(1.5) / 50, about 1.62. The log
    // difference and g * dy share their sign, so d is not negative.
    d = std::sqrt(4.0 * dy * dy + dx * dx) * (std::log(s2) - std::log(s1)) / (g * dy);
  }
  return std::isfinite(d) ? static_cast<float>(d) : 0.0f;
}

// Fits the line through two cells only. Heights of 40 at the top and 160 at the bottom with H =
// 241 give S0 = 40 and g = 0.5.
int zuFallDetector_SizeLine(const ZuImage* grid, int W, int H, float* S0, float* g) {
  if (!isRowGrid(grid) || W < 1 || H < 1 || S0 == nullptr || g == nullptr) return 0;
  const int col = std::clamp(W / 2, 0, grid->width - 1);
  const int last = std::clamp(H - 1, 0, grid->height - 1);
  const float top = cell<uint16_t>(grid, col, 0, 1);
  const float bottom = cell<uint16_t>(grid, col, last, 1);
  *S0 = top;
  *g = H > 1 ? (bottom - top) / static_cast<float>(H - 1) : 0.0f;
  return 1;
}

// Frame coordinates index the grid directly, without scaling, so a point outside it reads the
// nearest edge cell.
int zuFallDetector_GridValue(const ZuImage* grid, int W, int H, int x, int y, float* width,
                             float* height) {
  if (!isRowGrid(grid) || W < 1 || H < 1 || width == nullptr || height == nullptr) return 0;
  const int cx = std::clamp(x, 0, grid->width - 1);
  const int cy = std::clamp(y, 0, grid->height - 1);
  *width = cell<uint16_t>(grid, cx, cy, 0);
  *height = cell<uint16_t>(grid, cx, cy, 1);
  return 1;
}
