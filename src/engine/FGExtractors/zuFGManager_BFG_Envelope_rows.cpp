// Plain row and pixel kernels of the envelope model kinds: the reference forms.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "FGExtractors/zuFGManager_BFG_Envelope.h"

namespace {

// With low <= high at most one of the two terms is nonzero, so the result is the distance to the
// nearer bound and 0 inside. For 50..60, a value of 70 gives 10. If the bounds are inverted both
// terms can add up.
inline int excess(int f, int low, int high) { return std::max(low - f, 0) + std::max(f - high, 0); }

// Both indices must lie in 0..255: i selects a row of 256 entries, and a larger j would run into
// the next row.
inline int magnitude(const uint16_t* table, int i, int j) { return table[(i << 8) | j]; }

// The texture term's quarter-scaled gradient difference |2 g - 2 mean| >> 3.
inline int gradientStep(int g, int mean) { return std::abs(2 * g - 2 * mean) >> 3; }

// Only the upper end is clamped, so v must not be negative; the callers pass sums of non-negative
// terms.
inline uint8_t toByte(int v) { return static_cast<uint8_t>(std::min(v, 255)); }

}  // namespace

// Built on the first call as a function-local static, which C++ initialises once even when several
// threads arrive together. Later calls return the same pointer, valid until program exit. The
// entry for (3, 4) is 5.
const uint16_t* zuEnvelope_MagnitudeTable() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(256 * 256);
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) {
        // Integer square root, exact: the float root corrected by one step either way.
        const int s = i * i + j * j;
        int r = static_cast<int>(std::sqrt(static_cast<double>(s)));
        while (r * r > s) --r;
        while ((r + 1) * (r + 1) <= s) ++r;
        // The largest root is 360, for (255, 255), which is why the entries are 16 bits wide.
        t[static_cast<size_t>(i) * 256 + static_cast<size_t>(j)] = static_cast<uint16_t>(r);
      }
    return t;
  }();
  return table.data();
}

// The subtraction is done in 64 bits so that an extreme negative sensitivity cannot overflow
// before the clamp to 0..100.
int zuEnvelope_Margin(int sensitivity) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(100 - static_cast<int64_t>(sensitivity), 0), 100));
}

// Sits five above the plain margin in the middle range and is clamped to the same 0..100: 50 gives
// 55, 104 gives 1, and 105 or more gives 0.
int zuEnvelope_GrayMargin(int sensitivity) {
  if (sensitivity <= 5) return 100;
  if (sensitivity <= 104) return 105 - sensitivity;
  return 0;
}

// Takes margin percent of divisor, with the product in 64 bits: divisor 40 and margin 50 give 20.
// A non-positive divisor gives 0, so every difference of 1 or more then counts as strong.
int zuEnvelope_StrongThreshold(int margin, int divisor) {
  return divisor > 0 ? static_cast<int>(static_cast<int64_t>(divisor) * margin / 100) : 0;
}

// The weight is 192 for a small combined excess, then falls linearly and meets the constant 64
// without a jump: a sum of 16 gives 121 + 64 = 185, 34 gives 6 + 64 = 70, and 35 gives 64.
int zuEnvelope_ChromaTerm(int excessCr, int excessCb) {
  const int e2 = excessCr + excessCb;
  if (e2 == 0) return 0;
  int k = 64;
  if (e2 < 16)
    k = 192;
  else if (e2 < 35)
    k = ((228480 - 6528 * e2) >> 10) + 64;
  return magnitude(zuEnvelope_MagnitudeTable(), std::min(excessCr, 255), std::min(excessCb, 255)) * k;
}

void zuEnvelope_ExtractGray0Row(const uint8_t* frame, const uint8_t* low, const uint8_t* high,
                                uint8_t* fg, int width, int s) {
  // The bounds are computed as int, so low 3 with s 10 becomes -7 and does not wrap. A pixel
  // exactly on low - s or high + s stays background.
  for (int x = 0; x < width; ++x)
    fg[x] = frame[x] < low[x] - s || frame[x] > high[x] + s ? 255 : 0;
}

void zuEnvelope_ExtractColour0Row(const uint8_t* frame, const uint8_t* low, const uint8_t* high,
                                  uint8_t* fg, int width, int s) {
  for (int x = 0; x < width; ++x) {
    // One channel outside its widened range is enough to mark the pixel.
    bool out = false;
    for (int c = 0; c < 3; ++c) {
      const int i = 3 * x + c;
      out = out || frame[i] < low[i] - s || frame[i] > high[i] + s;
    }
    fg[x] = out ? 255 : 0;
  }
}

void zuEnvelope_ExtractGray1Row(const zuEnvelopeRow1* r, int width, int s, int strong) {
  const uint16_t* M = zuEnvelope_MagnitudeTable();
  for (int x = 0; x < width; ++x) {
    const int L = r->low[x], H = r->high[x], g = r->frame[x];
    int t = 0;
    if (H - L < 20)
      t = 134 * magnitude(M, gradientStep(r->gy[x], r->meanY[x]), gradientStep(r->gx[x], r->meanX[x]));
    // Both terms carry the weight 134 / 128, slightly above one: an excess of 10 gives 1340 >> 7 =
    // 10, an excess of 30 gives 31. The texture part is added only where the envelope is narrower
    // than 20.
    const int v = (t + 134 * excess(g, L, H)) >> 7;
    r->difference[x] = toByte(v);
    const bool strongChange = v > strong;
    r->fg2[x] = strongChange ? 255 : 0;
    // Needs both thresholds, so fg is always a subset of fg2 even when s is below strong.
    r->fg[x] = strongChange && v > s ? 255 : 0;
  }
}

void zuEnvelope_ExtractColour1Row(const zuEnvelopeRow1* r, int width, int s, int strong, int e) {
  const uint16_t* M = zuEnvelope_MagnitudeTable();
  // With e = 25 the band is 3, so a chroma excess of 0 to 2 counts as calm.
  const int chromaBand = e / 10 + 1;
  for (int x = 0; x < width; ++x) {
    const uint8_t* f = r->frame + 3 * x;
    const uint8_t* lo = r->low + 3 * x;
    const uint8_t* hi = r->high + 3 * x;
    int t = 0;
    // All three channels must be narrow before the gradients count; one wide channel switches the
    // texture term off.
    if (hi[0] - lo[0] < 20 && hi[1] - lo[1] < 20 && hi[2] - lo[2] < 20)
      t = 134 * magnitude(M, gradientStep(r->gy[x], r->meanY[x]), gradientStep(r->gx[x], r->meanX[x]));
    const int eY = excess(f[0], lo[0], hi[0]);
    const int eCr = excess(f[1], lo[1], hi[1]);
    const int eCb = excess(f[2], lo[2], hi[2]);
    const int chroma = zuEnvelope_ChromaTerm(eCr, eCb);
    // Luminance weighs 64 / 128, half its excess: 40 levels outside add 20 to v.
    int a = 64 * eY, b = 0;
    const bool calmChroma = eCr < chromaBand && eCb < chromaBand;
    const int Y = f[0];
    // A slight darkening or brightening without a chroma change is a shadow candidate.
    if (calmChroma && ((Y < lo[0] && Y > lo[0] - e) || (Y > hi[0] && Y < hi[0] + e))) {
      // The luminance term leaves v and is kept aside in b. With lo 100, e 30 and Y 80, a = 1280
      // moves to b and v drops by 10.
      b = a;
      a = 0;
    }
    const int v = (chroma + t + a) >> 7;
    r->difference[x] = toByte(v);
    uint8_t fgv = 0, fg2v = 0, cand = 0;
    // At or below strong all three masks stay 0. Above it, fg and candidate exclude each other,
    // because candidate is tried only when v does not exceed s.
    if (v > strong) {
      fg2v = 255;
      if (v > s)
        fgv = 255;
      else if (v + b > s)
        cand = 255;
    }
    r->fg[x] = fgv;
    r->fg2[x] = fg2v;
    r->candidate[x] = cand;
  }
}

// Values within tol stretch the nearer bound. Farther ones shrink both ends by a fifth until the
// width is at most 4, and then the envelope jumps to f. With 100..120, f 200 and tol 5 the first
// step gives 104..116.
void zuEnvelope_PullKind0(uint8_t* low, uint8_t* high, int f, int tol) {
  const int L = *low, H = *high, w = H - L;
  if (f >= L && f <= H) return;
  if (f > H && f - H <= tol) {
    *high = static_cast<uint8_t>(f);
  } else if (f < L && L - f <= tol) {
    *low = static_cast<uint8_t>(f);
  } else if (w <= 4) {
    *low = *high = static_cast<uint8_t>(f);
  } else {
    *low = static_cast<uint8_t>(L + w / 5);
    *high = static_cast<uint8_t>(H - w / 5);
  }
}

// Returns 0 when the envelope was kept or only stretched, 1 when it collapsed onto f or slid, and
// 10 when it shrank.
int zuEnvelope_PullKind1(uint8_t* low, uint8_t* high, int f, bool nearCentre) {
  const int L = *low, H = *high, w = H - L;
  const uint8_t fb = static_cast<uint8_t>(f);
  if (f >= L && f <= H) {
    if (w <= 100) return 0;
    *low = *high = fb;
    return 1;
  }
  // w is the width before the stretch. Up to 100 the envelope may grow; beyond that the other
  // bound follows by the same amount, so the width stays constant.
  if (f > H && f - H <= 4) {
    *high = fb;
    if (w <= 100) return 0;
    *low = static_cast<uint8_t>(L + (f - H));
    return 1;
  }
  if (f < L && L - f <= 4) {
    *low = fb;
    if (w <= 100) return 0;
    *high = static_cast<uint8_t>(H - (L - f));
    return 1;
  }
  if (w <= 5) {
    *low = *high = fb;
    return 1;
  }
  // Near the centre the shrink is faster: a width of 48 loses 8 at each end instead of 4. Here w
  // is at least 6, so both forms move by at least 1.
  const int step = nearCentre ? w / 6 : w / 16 + 1;
  *low = static_cast<uint8_t>(L + step);
  *high = static_cast<uint8_t>(H - step);
  return 10;
}

// Differs from the colour form in its tolerance of 9 and its result: 1 only when the envelope
// shrinks, 0 for every other outcome, a collapse included.
int zuEnvelope_PullKind1Gray(uint8_t* low, uint8_t* high, int f) {
  const int L = *low, H = *high, w = H - L;
  const uint8_t fb = static_cast<uint8_t>(f);
  if (f >= L && f <= H) {
    if (w >= 101) *low = *high = fb;
    return 0;
  }
  if (f > H && f - H <= 9) {
    *high = fb;
    if (w >= 101) *low = static_cast<uint8_t>(L + (f - H));
    return 0;
  }
  if (f < L && L - f <= 9) {
    *low = fb;
    if (w >= 101) *high = static_cast<uint8_t>(H - (L - f));
    return 0;
  }
  // The step is at least 1, so repeated far values always reach the collapse below: a width of 5
  // becomes 3, and the next far value replaces both bounds.
  if (w > 4) {
    *low = static_cast<uint8_t>(L + w / 8 + 1);
    *high = static_cast<uint8_t>(H - (w / 8 + 1));
    return 1;
  }
  *low = *high = fb;
  return 0;
}
