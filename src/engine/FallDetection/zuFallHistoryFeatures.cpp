/*
 * Follows an object through its rings of past measurements and turns them into features.
 * HeightHistory and Speed need a size line fitted to the scene model; they store the current box
 * at ringIndex and then look back over it by age. EdgePeriod and EdgeStep share episodeStep and
 * read edgeBalanceRing, so the current frame's edge balance must already be stored when they run.
 * Neutral feature values are written before the ring indices are checked, so an early return after
 * that point still leaves defined numbers in f.
 */
#include "FallDetection/zuFallHistoryFeatures.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "FallDetection/zuFallDetector_Internal.h"
#include "FallDetection/zuFallSignals.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

constexpr int kRing = kZuFallRingSize;
constexpr int kShort = kZuFallShortRingSize;
constexpr float kEdgePeriodEpisode = 4.0f;
constexpr float kEdgeStepEpisode = 25.0f;
// Below this slope the logarithm formula for depth would divide by almost zero, so its
// straight-line limit is used.
constexpr float kTinySlope = 1e-6f;
constexpr float kTinySecs = 0.00001f;

// What a feature step reads of its frame.
struct Frame {
  zuAllData* data;
  int W, H;
  uint32_t now;
  bool first;  // the first processed frame
};

// Fills out only when it returns true. The frame size is passed on unchecked; fittedModel rejects
// sizes below 1 before a caller divides by H.
bool frameOf(const zuFallDetector* d, const zuObject* o, const zuFallObjectState* s, const float* f,
             Frame* out) {
  if (d == nullptr || o == nullptr || s == nullptr || f == nullptr || d->data == nullptr ||
      d->data->commonData == nullptr)
    return false;
  const zuCommonData* c = d->data->commonData;
  *out =
      Frame{d->data, c->internalWidth, c->internalHeight, c->clock.nowMs, c->processedFrames == 0};
  return true;
}

bool indicesUsable(const zuFallObjectState* s) {
  return s->ringIndex >= 0 && s->ringIndex < kRing && s->shortRingIndex >= 0 &&
         s->shortRingIndex < kShort;
}

// Adding kRing - 1 instead of subtracting 1 keeps the dividend non-negative, so entry 0 steps back
// to kRing - 1.
int prev(int i) { return (i + kRing - 1) % kRing; }

// The limit lies just under the largest float, so the narrowing cannot turn a large finite double
// into infinity.
float finiteOr(double v, float fallback) {
  return std::isfinite(v) && std::fabs(v) <= 3.0e38 ? static_cast<float>(v) : fallback;
}

// The scene model while it is fitted, and the frame size it needs.
const zuSceneModel* fittedModel(const Frame& fr) {
  if (fr.W < 1 || fr.H < 1) return nullptr;
  zuSceneModel* m = nullptr;
  if (zuCommonStorage_GetSceneModel(fr.data, &m) != ZU_RESULT_OK) return nullptr;
  return m;
}

int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The periodicity of a ring (0 when there is none) into a short ring; the short ring's mean.
float shortRingMean(const float* ring, const zuFallObjectState* s, float* shortRing) {
  float p = 0.0f;
  // Any result but 1 counts as no periodicity, whatever the call left in p.
  if (zuFallDetector_Periodicity(ring, s->msRing, kRing, s->ringIndex, &p) != 1) p = 0.0f;
  shortRing[s->shortRingIndex] = p;
  // The sum covers the whole short ring, so order does not matter. A single entry that is not
  // finite would force the mean to 0 until it is overwritten.
  double sum = 0.0;
  for (int i = 0; i < kShort; ++i) sum += shortRing[i];
  return finiteOr(sum / kShort, 0.0f);
}

// An episode of a measured feature: its peak is raised while the value stays at or above the
// bound and restarts from the value when it crosses the bound again; the age is the ms since the
// peak was last raised (0 while the peak is below 1 when zeroBelowOne is set).
struct Episode {
  int valueIndex, peakIndex, ageIndex;
  float bound;
  // Member pointers select the record fields, which lets one step serve both episode features
  // without copying the logic.
  float zuFallObjectState::*peak;
  uint32_t zuFallObjectState::*time;
  float zuFallObjectState::*previous;
  bool zeroBelowOne;
};

template <typename Measure>
zuEngineResult episodeStep(const zuFallDetector* d, const zuObject* o, zuFallObjectState* s,
                           float* f, const Episode& e, Measure measure) {
  Frame fr{};
  if (!frameOf(d, o, s, f, &fr)) return ZU_RESULT_NULL;
  f[e.valueIndex] = 0.0f;
  f[e.peakIndex] = 0.0f;
  zuFallFeature_SetMs(f, e.ageIndex, 0);
  if (!indicesUsable(s)) return ZU_RESULT_BAD_ARG;
  // Runs after the index check because the measure may itself write into a ring at the current
  // entry.
  const float value = measure();
  float& peak = s->*e.peak;
  if (value >= e.bound) {
    // With bound 4, the values 3, 5, 7, 6, 2, 4.5 give the peaks 5, 7, 7 for the first episode.
    // The 2 leaves the peak at 7, and 4.5 restarts it at 4.5 because the previous value was below
    // the bound.
    peak = s->*e.previous >= e.bound && std::isfinite(peak) ? std::max(peak, value) : value;
    s->*e.time = fr.now;
  }
  // Must follow the comparison above, which still needs the value of the preceding call to
  // recognise a new crossing.
  s->*e.previous = value;
  const float shown = finiteOr(peak, 0.0f);
  f[e.valueIndex] = value;
  f[e.peakIndex] = shown;
  zuFallFeature_SetMs(f, e.ageIndex,
                      e.zeroBelowOne && shown < 1.0f ? 0 : zuFallMsSince(s->*e.time, fr.now));
  return ZU_RESULT_OK;
}

// Signed aspect measure of a box: 100 h / w - 100 for tall boxes, 100 - 100 w / h for wide ones.
double signedAspect(double w, double h) {
  // Sides below 1 are raised to 1, so an empty box cannot cause a division by zero. A 50 x 100 box
  // gives 100, a 100 x 50 box gives -100 and a square gives 0.
  w = std::max(1.0, w);
  h = std::max(1.0, h);
  if (h > w) return 100.0 * h / w - 100.0;
  if (w > h) return 100.0 - 100.0 * w / h;
  return 0.0;
}

// Any one test is enough: 40 x 100 against 50 x 80 passes both side tests (10 < 12 and 20 < 24),
// but the aspect goes from 150 to 60, which is more than 79. A box with a zero side always counts
// as changed, since the side difference is then at least 0.
bool shapeChanged(const ZuRect& a, const ZuRect& k) {
  const double wa = a.width, wk = k.width, ha = a.height, hk = k.height;
  return std::fabs(signedAspect(wa, ha) - signedAspect(wk, hk)) > 79.0 ||
         std::fabs(wa - wk) >= 0.3 * std::min(wa, wk) ||
         std::fabs(ha - hk) >= 0.3 * std::min(ha, hk);
}

// Two or more of the four edges of b lie more than tolerance pixels from those of ref.
bool moved(const ZuRect& b, const ZuRect& ref, int64_t tolerance) {
  // Left, right, top and bottom. A shift moves two opposite edges together, while a box that grows
  // on one side moves a single edge and does not count.
  const int64_t edges[4] = {
      int64_t{b.x} - ref.x, (int64_t{b.x} + b.width) - (int64_t{ref.x} + ref.width),
      int64_t{b.y} - ref.y, (int64_t{b.y} + b.height) - (int64_t{ref.y} + ref.height)};
  int count = 0;
  for (int64_t e : edges) count += (e > tolerance || -e > tolerance) ? 1 : 0;
  return count >= 2;
}

// Expected size as a straight line over the rows: S0 at row 0, changing by g per row.
struct SizeLine {
  float S0, g;
};

}  // namespace

// Copies the bits rather than converting, because a float holds whole numbers exactly only up to
// 2^24, about 4.7 hours in ms. The slot must be read back with zuFallFeature_GetMs; read as a
// float it is meaningless.
void zuFallFeature_SetMs(float* f, int index, int32_t ms) {
  if (f == nullptr || index < 0 || index >= kZuFallFeatureCount) return;
  std::memcpy(&f[index], &ms, sizeof ms);
}

int32_t zuFallFeature_GetMs(const float* f, int index) {
  if (f == nullptr || index < 0 || index >= kZuFallFeatureCount) return 0;
  int32_t ms = 0;
  std::memcpy(&ms, &f[index], sizeof ms);
  return ms;
}

zuEngineResult zuFallDetector_HeightHistory(zuFallDetector* d, const zuObject* o,
                                            zuFallObjectState* s, float* f) {
  Frame fr{};
  if (!frameOf(d, o, s, f, &fr)) return ZU_RESULT_NULL;
  f[kZuFallFDepthRange] = 1.0f;
  f[kZuFallFHeightDrop] = 0.0f;
  f[kZuFallFHeightPeriod] = 0.0f;
  if (!indicesUsable(s)) return ZU_RESULT_BAD_ARG;
  const zuSceneModel* m = fittedModel(fr);
  SizeLine line{};
  // Leaves before any ring is written, so the current entries of the depth and height rings keep
  // what they held.
  if (m == nullptr || fr.first ||
      zuFallDetector_SizeLine(m->gridTop, fr.W, fr.H, &line.S0, &line.g) != 1)
    return ZU_RESULT_OK;
  const int i = s->ringIndex;
  const ZuRect& box = o->measuredBlob.box;
  const int64_t yb = int64_t{box.y} + box.height;
  const int cx = clampInt(int64_t{box.x} + box.width / 2);
  if (line.S0 <= 0.0f) {
    // No scale at the top of the frame: the rings get neutral values.
    s->depthRing[i] = 0.0f;
    s->heightRing[i] = 0.0f;
    s->heightPeriodRing[s->shortRingIndex] = 0.0f;
    return ZU_RESULT_OK;
  }
  // Depth is the sum of 1 / scale over the rows from 0 to the feet, which is ln(scale at feet /
  // S0) / g. With S0 = 10, g = 0.1 and yb = 200 the scale is 30 and the depth ln(3) / 0.1, about
  // 11. A scale of 0 or less has no logarithm and gives depth 0.
  const double scaleAtFeet = line.S0 + static_cast<double>(line.g) * static_cast<double>(yb);
  double depth;
  if (std::fabs(line.g) < kTinySlope)
    depth = static_cast<double>(yb) / line.S0;
  else
    depth = scaleAtFeet > 0.0 ? (std::log(scaleAtFeet) - std::log(line.S0)) / line.g : 0.0;
  float ew = 0.0f, eh = 0.0f;
  zuFallDetector_GridValue(m->gridTop, fr.W, fr.H, cx, clampInt(yb), &ew, &eh);
  // Both rings are filled before the age check below; otherwise the 1.5 s of history could never
  // build up.
  s->depthRing[i] = finiteOr(depth, 0.0f);
  s->heightRing[i] = eh > 0.0f ? finiteOr(box.height / static_cast<double>(eh), 0.0f) : 0.0f;

  const int shortStart = zuFallDetector_RingEntryAtAge(s->secondsRing, kRing, i, 0.375f);
  const int longStart = zuFallDetector_RingEntryAtAge(s->secondsRing, kRing, i, 1.5f);
  if (shortStart < 0 || longStart < 0) {
    s->heightPeriodRing[s->shortRingIndex] = 0.0f;
    return ZU_RESULT_OK;
  }
  // Once the box reaches the frame bottom, its lower edge need not be the feet any more, so
  // neither depth nor height can be compared.
  if (yb < fr.H) {
    double sum = 0.0;
    int count = 0;
    // Mean height of the recent 0.375 s, without the current entry.
    for (int j = shortStart; j != i; j = (j + 1) % kRing) {
      if (!std::isfinite(s->heightRing[j])) continue;
      sum += s->heightRing[j];
      ++count;
    }
    const double mean = count > 0 ? sum / count : 0.0;
    double drop = 0.0;
    // Largest height between the two start entries, less the recent mean. An earlier 1.0 against a
    // recent mean of 0.5 gives a drop of 0.5; a person who got taller gives 0, not a negative
    // value.
    for (int j = (longStart + 1) % kRing; j != (shortStart + 1) % kRing && longStart != shortStart;
         j = (j + 1) % kRing)
      if (std::isfinite(s->heightRing[j])) drop = std::max(drop, s->heightRing[j] - mean);
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int j = longStart; j != i; j = (j + 1) % kRing) {
      if (!std::isfinite(s->depthRing[j])) continue;
      lo = std::min<double>(lo, s->depthRing[j]);
      hi = std::max<double>(hi, s->depthRing[j]);
    }
    f[kZuFallFHeightDrop] = finiteOr(drop, 0.0f);
    // With no finite depth in the window hi stays below lo, and the neutral 1 is reported.
    f[kZuFallFDepthRange] = hi >= lo ? finiteOr(hi - lo, 1.0f) : 1.0f;
  } else {
    f[kZuFallFHeightDrop] = 0.0f;
    f[kZuFallFDepthRange] = 0.0f;
  }
  // Runs for both branches above, so the short ring also gets its entry while the box touches the
  // frame bottom.
  f[kZuFallFHeightPeriod] = shortRingMean(s->heightRing, s, s->heightPeriodRing);
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_EdgePeriod(zuFallDetector* d, const zuObject* o, zuFallObjectState* s,
                                         float* f) {
  const Episode e{kZuFallFEdgePeriod,
                  kZuFallFEdgePeriodPeak,
                  kZuFallFEdgePeriodPeakAge,
                  kEdgePeriodEpisode,
                  &zuFallObjectState::edgePeriodPeak,
                  &zuFallObjectState::edgePeriodTime,
                  &zuFallObjectState::prevEdgePeriodicity,
                  true};
  // The measure writes the current periodicity into edgePeriodRing and returns that ring's mean,
  // so it must run once per frame.
  return episodeStep(d, o, s, f, e,
                     [s] { return shortRingMean(s->edgeBalanceRing, s, s->edgePeriodRing); });
}

zuEngineResult zuFallDetector_EdgeStep(zuFallDetector* d, const zuObject* o, zuFallObjectState* s,
                                       float* f) {
  const Episode e{kZuFallFEdgeStep,
                  kZuFallFEdgeStepPeak,
                  kZuFallFEdgeStepPeakAge,
                  kEdgeStepEpisode,
                  &zuFallObjectState::edgeStepPeak,
                  &zuFallObjectState::edgeStepTime,
                  &zuFallObjectState::prevEdgeStep,
                  false};
  return episodeStep(d, o, s, f, e, [d, s] {
    float step = 0.0f;
    // A failed response counts as 0. That is below the bound, so it starts no episode and ends a
    // running one.
    if (zuFallDetector_StepResponse(s->edgeBalanceRing, s->secondsRing, s->msRing, kRing,
                                    s->ringIndex, d->stepKernel, d->stepKernelSize, &step) != 1)
      step = 0.0f;
    return step;
  });
}

// Estimates the speed twice, from the bottom edge with the top grid's line and from the top edge
// with the bottom grid's line. The straight move over the window gives a reference speed for each;
// frame-to-frame moves then refine it, and the box's margins to the frame decide which estimate is
// used.
zuEngineResult zuFallDetector_Speed(zuFallDetector* d, const zuObject* o, zuFallObjectState* s,
                                    float* f) {
  Frame fr{};
  if (!frameOf(d, o, s, f, &fr)) return ZU_RESULT_NULL;
  f[kZuFallFSpeed] = 0.0f;
  if (!indicesUsable(s)) return ZU_RESULT_BAD_ARG;
  const zuSceneModel* m = fittedModel(fr);
  SizeLine top{}, bottom{};  // the size lines of the top and the bottom grid
  if (m == nullptr || fr.first ||
      zuFallDetector_SizeLine(m->gridTop, fr.W, fr.H, &top.S0, &top.g) != 1 ||
      zuFallDetector_SizeLine(m->gridBottom, fr.W, fr.H, &bottom.S0, &bottom.g) != 1)
    return ZU_RESULT_OK;
  const int i = s->ringIndex;
  const ZuRect& mb = o->measuredBlob.box;
  // Stored before the age check, so that the history grows even while no speed can be given yet.
  s->centreXRing[i] = static_cast<float>(mb.x + mb.width / 2.0);
  s->bottomRing[i] = static_cast<float>(static_cast<double>(mb.y) + mb.height - 1);
  s->topRing[i] = static_cast<float>(mb.y);
  s->boxRing[i] = mb;

  const int j = zuFallDetector_RingEntryAtAge(s->secondsRing, kRing, i, 0.8f);
  if (j < 0) return ZU_RESULT_OK;
  const double T = static_cast<double>(s->secondsRing[i]) - s->secondsRing[j];
  auto distance = [s](int from, int to, const float* rowRing, float t, const SizeLine& line) {
    return static_cast<double>(zuFallDetector_NormalizedDistance(
        s->centreXRing[from], rowRing[from], s->centreXRing[to], rowRing[to], t, line.g, line.S0));
  };
  const float Tf = static_cast<float>(T);
  const double dB = T < kTinySecs ? 0.0 : distance(j, i, s->bottomRing, Tf, top);
  const double dT = T < kTinySecs ? 0.0 : distance(j, i, s->topRing, Tf, bottom);
  const double wholeB = T < kTinySecs ? 0.0 : dB / T, wholeT = T < kTinySecs ? 0.0 : dT / T;

  double sumB = 0.0, durB = 0.0, sumT = 0.0, durT = 0.0;
  int a = i;
  // Walks back from the current entry in neighbouring pairs, a being the newer and k the older,
  // until it reaches the window start j.
  while (a != j) {
    const int k = prev(a);
    const ZuRect& ba = s->boxRing[a];
    const ZuRect& bk = s->boxRing[k];
    if (shapeChanged(ba, bk)) {
      // Stepping to prev(k) drops k from the next pair too. When k is already j that step would
      // jump over the end of the walk, so the loop stops here.
      if (k == j) break;
      a = prev(k);
      continue;
    }
    // One percent of the two heights together: two boxes 100 high allow 2 pixels.
    const int64_t tolerance =
        static_cast<int64_t>(0.01 * (static_cast<double>(ba.height) + bk.height));
    bool hasMoved = false;
    // Compares the older box with every newer one back from the current frame, not just its
    // neighbour. A slow drift below the tolerance per frame is thus still seen, and a final
    // standstill adds no time to the average.
    for (int mi = i; mi != k && !hasMoved; mi = prev(mi))
      hasMoved = moved(s->boxRing[mi], bk, tolerance);
    if (hasMoved) {
      const double t = static_cast<double>(s->secondsRing[a]) - s->secondsRing[k];
      if (t > kTinySecs) {
        const float tf = static_cast<float>(t);
        const double db = distance(k, a, s->bottomRing, tf, top);
        // A step more than 8 sizes per second faster than the whole move is taken as a jump of the
        // box and left out, along with its time.
        if (db / t <= wholeB + 8.0) {
          sumB += db;
          durB += t;
        }
        const double dt = distance(k, a, s->topRing, tf, bottom);
        if (dt / t <= wholeT + 8.0) {
          sumT += dt;
          durT += t;
        }
      }
    }
    a = k;
  }
  // Needs about 0.27 s of accepted steps, else the estimate is 0. An average more than 0.8 above
  // the reference falls back to it: with a reference of 1.0, 1.7 is kept and 2.0 becomes 1.0.
  double vB = durB >= 4.0 / 15.0 ? sumB / durB : 0.0;
  if (vB > wholeB + 0.8) vB = wholeB;
  double vT = durT >= 4.0 / 15.0 ? sumT / durT : 0.0;
  if (vT > wholeT + 0.8) vT = wholeT;

  const ZuRect& b = o->blob.box;
  const int64_t bottomMargin = zuFallBottomMarginPercent(b, fr.H);
  const int64_t topMargin = 100 * int64_t{b.y} / fr.H;
  double v;
  // Near the frame bottom the lower edge may be cut off, so the top edge's speed counts; near the
  // frame top it is the reverse. Away from both the faster estimate weighs more: 1 and 2 give 0.75
  // x 2 + 0.25 x 1 = 1.75.
  if (bottomMargin < 5)
    v = topMargin >= 80 || vT < 0.0 ? 0.0 : vT;
  else if (topMargin >= 5)
    v = 0.75 * std::max(vB, vT) + 0.25 * std::min(vB, vT);
  else
    v = bottomMargin >= 80 || vB < 0.0 ? 0.0 : vB;
  f[kZuFallFSpeed] = finiteOr(v, 0.0f);
  return ZU_RESULT_OK;
}
