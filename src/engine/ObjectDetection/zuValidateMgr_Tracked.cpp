// The validation manager's tests of tracked objects (see zuValidateMgr.h): the motion score, the
// per-object validation with its direction, gradient-change and motion-score checks, the suspect
// classifier, and the class, quality, trajectory, reference-mask, speed and motion-consistency
// tests the tracker asks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "ObjectDetection/zuValidateMgrUtil.h"
#include "Trackers/zuTrackerManager.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineClock.h"

namespace {

using namespace zu_validate;

// widthStep counts bytes, so the row offset is added to the char pointer before the cast to 16-bit
// pixels. The ptrdiff_t product keeps y * widthStep from overflowing an int.
const uint16_t* row16(const ZuImage* image, int y) {
  return reinterpret_cast<const uint16_t*>(image->imageData +
                                           static_cast<ptrdiff_t>(y) * image->widthStep);
}

// Stricter than fitsLabels: only 16U passes, because the callers then read the rows through row16
// without looking at the depth again.
bool fitsObjectLabels(const ZuImage* labels, int width, int height) {
  return labels != nullptr && labels->imageData != nullptr && labels->nChannels == 1 &&
         labels->depth == IPL_DEPTH_16U && labels->width >= width && labels->height >= height;
}

// The object's pixels in a box (clipped to the frame) and how many of them are set in a mask
// (null: none).
struct PixelCount {
  int64_t object;
  int64_t onMask;
};

// Does no size check of its own: labels must have passed fitsObjectLabels and mask, if given,
// fits8U for the same W and H. Clipping the box to that frame is what keeps the indices inside
// both images. Object 0 is stored as pixel value 1; a negative id maps to UINT32_MAX, which no
// 16-bit pixel equals, so both counts stay 0.
PixelCount countOnMask(const ZuImage* labels, const ZuImage* mask, const ZuRect& box, int id,
                       int W, int H) {
  PixelCount n{0, 0};
  const Span span = clipSpan(box, W, H);
  if (span.empty()) return n;
  const uint32_t value = regionValue(id);
  for (int y = span.y0; y < span.y1; ++y) {
    const uint16_t* lr = row16(labels, y);
    const uint8_t* mr = mask != nullptr ? row8(mask, y) : nullptr;
    for (int x = span.x0; x < span.x1; ++x) {
      if (lr[x] != value) continue;
      ++n.object;
      if (mr != nullptr && mr[x] != 0) ++n.onMask;
    }
  }
  return n;
}

uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

// Widened to 64 bits before multiplying, so large boxes do not overflow.
int64_t areaOf(const ZuRect& r) { return int64_t{r.width} * r.height; }

// A box reaching into the frame's 5 % margin (trunc(0.05 W) columns, trunc(0.05 H) rows).
bool inMargin(const ZuRect& b, int W, int H) {
  // For W = 330, 16.5 is cut to 16: a box is in the margin if it starts left of column 16 or ends
  // beyond 314. One spanning exactly 16 to 314 is outside it.
  const int64_t mx = static_cast<int64_t>(0.05 * W);
  const int64_t my = static_cast<int64_t>(0.05 * H);
  return b.x < mx || b.y < my || int64_t{b.x} + b.width > W - mx ||
         int64_t{b.y} + b.height > H - my;
}

// The newest box history slot.
int newestSlot(const zuObject* o) {
  // boxHistoryIndex is one past the newest entry in a ring, so index 0 means the newest box is in
  // the last slot. An index outside the ring also falls back to the last slot, which keeps later
  // array accesses in bounds.
  int slot = o->boxHistoryIndex - 1;
  if (slot < 0 || slot >= kZuObjectBoxHistory) slot = kZuObjectBoxHistory - 1;
  return slot;
}

// --- suspect classifier tables ---
//
// Log-probabilities of 256 bins per feature (fill, contrast, travel) and class (suspect,
// genuine). Each table is fixed by its anchor bins (0, 8, 32, 64, 128 and 255) and its most
// likely bin; the bins between two anchors are filled by linear interpolation of the logarithms
// (the probability falls or rises geometrically between anchors). The value of the most likely
// bin is the one that makes the table's probabilities sum to 1 (found by bisection above the
// largest anchor value), so each table is a distribution that peaks at its most likely bin.
constexpr int kAnchorBins[6] = {0, 8, 32, 64, 128, 255};
constexpr double kNeverSeen = -230.25850929940458;  // ln(1e-100)

// anchors holds natural logarithms in the order of kAnchorBins. mode must lie strictly between two
// anchor bins, otherwise interpolate never inserts the peak and the search in buildTable has
// nothing to adjust.
struct TableSpec {
  double anchors[6];
  int mode;
};

// feature x class: fill, contrast, travel; suspect, genuine.
constexpr TableSpec kTableSpecs[3][2] = {
    {{{-8.109, -7.753, -5.249, -4.313, -5.799, -12.438}, 63},
     {{-9.624, -10.215, -7.406, -5.084, -4.709, -16.339}, 103}},
    {{{-5.381, -4.489, -3.972, -5.298, -7.994, kNeverSeen}, 38},
     {{-8.035, -6.355, -4.104, -4.373, -9.409, kNeverSeen}, 43}},
    {{{-3.801, -3.364, -4.974, -5.934, -6.949, -27.284}, 5},
     {{-5.343, -4.416, -4.866, -5.177, -5.549, -30.771}, 9}},
};

using Table = std::array<double, 256>;

// Turns the six anchors plus the peak into 256 logarithms. For the first fill table, with mode 63,
// the support points become bins 0, 8, 32, 63, 64, 128 and 255.
Table interpolate(const TableSpec& spec, double peak) {
  // The anchors in bin order with the most likely bin among them (it is no anchor bin).
  int bins[7];
  double values[7];
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    // True for one i only, the first anchor past the mode, so the peak is inserted once and the
    // bins stay in rising order.
    if (n > 0 && bins[n - 1] < spec.mode && spec.mode < kAnchorBins[i]) {
      bins[n] = spec.mode;
      values[n++] = peak;
    }
    bins[n] = kAnchorBins[i];
    values[n++] = spec.anchors[i];
  }
  Table t{};
  for (int k = 0; k + 1 < n; ++k) {
    // Both ends are included, so a shared support bin is written by two segments, the later one
    // giving it its exact support value. Bin 4 of the first fill table lies halfway between -8.109
    // and -7.753 and gets -7.931.
    for (int b = bins[k]; b <= bins[k + 1]; ++b) {
      const double f = static_cast<double>(b - bins[k]) / (bins[k + 1] - bins[k]);
      t[b] = values[k] + (values[k + 1] - values[k]) * f;
    }
  }
  return t;
}

// The table holds logarithms, so each is exponentiated first; a finished table sums to about 1.
double probabilitySum(const Table& t) {
  double s = 0.0;
  for (double v : t) s += std::exp(v);
  return s;
}

// Raising the peak raises the bins on both of its sides and nothing else, so the sum grows
// steadily with it and bisection can find the value at which it reaches 1.
Table buildTable(const TableSpec& spec) {
  // Starting just above the largest anchor keeps the mode the highest bin whatever the search
  // returns.
  double lo = *std::max_element(spec.anchors, spec.anchors + 6) + 1e-3;
  // For each spec above, this upper end is a positive logarithm, so the peak bin alone already
  // exceeds probability 1 and the bracket is closed from above.
  double hi = lo + 10.0;
  // Sixty halvings shrink the bracket of 10 to the limit of double precision, so no convergence
  // test is needed.
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (probabilitySum(interpolate(spec, mid)) < 1.0 ? lo : hi) = mid;
  }
  // lo only moves to values whose sum was below 1, so the result approaches 1 from below.
  return interpolate(spec, lo);
}

// Indexed as t[feature][class]: features are 0 fill, 1 contrast, 2 travel; classes are 0 suspect,
// 1 genuine. ClassifySuspect depends on this order.
struct SuspectTables {
  Table t[3][2];
  SuspectTables() {
    for (int f = 0; f < 3; ++f)
      for (int c = 0; c < 2; ++c) t[f][c] = buildTable(kTableSpecs[f][c]);
  }
};

// The first call pays for building six tables, each by about sixty interpolations. Initialisation
// of a local static is thread-safe in C++, and later calls only return the reference.
const SuspectTables& suspectTables() {
  static const SuspectTables tables;  // read-only, built once
  return tables;
}

// Class weights that sum to 1 and scale the configured probability. At p = 0.5 they give
// logarithms of -1.608 and -1.205, so the features must favour suspect by more than 0.403 to win.
constexpr double kSuspectWeight = 0.40062718514320195;
constexpr double kGenuineWeight = 0.599372814856798;

// The tracker manager's gradient-change mask, or null.
const ZuImage* gradientChangeMask(const zuAllData* data) {
  // Each link of the chain may be null. The null result needs no special handling by the caller,
  // because fits8U refuses a null image.
  const zuCommonStorage* storage = data->commonData->storage;
  if (storage == nullptr || storage->engine == nullptr) return nullptr;
  const auto* tracker =
      static_cast<const zuTrackerManager*>(storage->engine->modules[ZU_SLOT_TRACKER_MANAGER]);
  return tracker != nullptr ? tracker->gradientChangeMask : nullptr;
}

}  // namespace

// The pointer leads to 256 logarithms in the static tables and stays valid for the rest of the
// program; the caller must not free it.
const double* zuValidateMgr_SuspectLogTable(int feature, int suspectClass) {
  if (feature < 0 || feature > 2 || suspectClass < 0 || suspectClass > 1) return nullptr;
  return suspectTables().t[feature][suspectClass].data();
}

// Scores from 0 to 10 are undecided and move with each call. Above 10 or below 0 the score is
// settled, and this method leaves it alone from then on. ValidateObject reads the result when
// prop465 is set.
zuEngineResult zuValidateMgr_UpdateMotionScore(zuValidateMgr* module, zuObject* object) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr) return ZU_RESULT_NULL;
  double s = object->validationScore;
  if (s > 10.0 || s < 0.0) return ZU_RESULT_OK;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  ZuImage* motion = nullptr;
  if (zuCommonStorage_GetDefaultMotionMask(data, &motion, nullptr) != ZU_RESULT_OK ||
      !fits8U(motion, W, H, 1))
    return ZU_RESULT_FAIL;
  const ZuImage* labels = data->commonData->objectLabels;
  if (!fitsObjectLabels(labels, W, H)) return ZU_RESULT_FAIL;
  const ZuRect& box = object->measuredBlob.box;
  const PixelCount n = countOnMask(labels, motion, box, object->id, W, H);
  // Without a moving pixel, or without any object pixel to divide by, the score falls by a flat
  // 0.2 whatever the elapsed time.
  if (n.object != 0 && n.onMask != 0) {
    const double f = static_cast<double>(n.onMask) / static_cast<double>(n.object);
    uint32_t now = 0;
    uint32_t prev = 0;
    zuEngineClock_GetNow(&data->commonData->clock, &now);
    zuEngineClock_GetPrevious(&data->commonData->clock, &prev);
    const double dt = zuEngineClock_AbsDiff(now, prev);
    // The reference frame interval in milliseconds, about 43.5. Scaling the gain by dt / kStep
    // makes it follow elapsed time rather than the number of frames.
    constexpr double kStep = 1000.0 / 23.0;
    // With half of the object moving and dt equal to kStep, the gain is log10(22.74), about 1.36,
    // so a score of 0 passes 10 on the eighth update.
    const double inc = std::log10(1.0 + f * kStep) * (dt / kStep);
    // Gains under 0.2 count as too little motion and cost the shortfall: a gain of 0.05 lowers the
    // score by 0.15. At the reference interval the break-even is about 1.3 % of the object's
    // pixels. The floor of 0 matters, since a negative score would mean settled.
    s = inc >= 0.2 ? s + inc : std::max(0.0, s - (0.2 - inc));
  } else if (s > 0.0) {
    s = std::max(0.0, s - 0.2);
  }
  // Equal times mean the object has been seen in its first frame only, so this check against the
  // history image is limited to that moment.
  if (object->creationTime == object->lastSeenTime) {
    ZuImage* history = nullptr;
    const zuEngineResult r = zuCommonStorage_GetObjectHistoryImage(data, &history);
    if (r != ZU_RESULT_OK) return r;
    if (!fits8U(history, W, H, 1)) return ZU_RESULT_FAIL;
    const PixelCount h = countOnMask(labels, history, box, object->id, W, H);
    // Sixty of 100 object pixels set in the history image are enough to settle the score at -1 at
    // once. An object without labelled pixels meets the condition as well, since 0 >= 0.
    if (static_cast<double>(h.onMask) >= 0.6 * static_cast<double>(n.object)) s = -1.0;
  }
  // Stored only here, so a failure in the history step leaves the old score unchanged.
  object->validationScore = s;
  return ZU_RESULT_OK;
}

// Runs the enabled tests in a fixed order: region, direction, gradient change, motion score. The
// first verdict of 0 ends the chain, so the suspect classifier sees only objects that passed them
// all, and it does not alter the verdict.
zuEngineResult zuValidateMgr_ValidateObject(zuValidateMgr* module, zuObject* object,
                                            int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_FAIL;
  const zuInputData* s = data->inputData;
  // With validation switched off the verdict is not written, so the caller's initial value stands.
  if (s->prop403 == 0) return ZU_RESULT_OK;
  const ZuImage* labels = data->commonData->objectLabels;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  if (!fitsObjectLabels(labels, W, H)) return ZU_RESULT_FAIL;
  const int known = object->prevFlags != 0 ? 1 : 0;
  // A pointer because the retry below may switch it to the previous box; the suspect classifier
  // then judges the same box that passed the region test.
  const ZuRect* box = &object->measuredBlob.box;
  if (zuValidateMgr_ValidateRegion(module, known, box, object->id, labels, verdict,
                                   object->validationScores) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  if (*verdict == 0) {
    // The second attempt with the previous box needs the wide view and a first confirmation at a
    // time other than creation. Otherwise the refusal is final.
    if (!wideView(s) || object->firstConfirmTime == object->creationTime) return ZU_RESULT_OK;
    box = &object->prevBlob.box;
    zuValidateMgr_ValidateRegion(module, known, box, object->id, labels, verdict,
                                 object->validationScores);
    if (*verdict == 0) return ZU_RESULT_OK;
  }
  if (s->prop447 != 0) {
    if (zuValidateMgr_TestDirection(module, object, verdict) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    if (*verdict == 0) return ZU_RESULT_OK;
  }
  if (s->prop464 != 0) {
    if (zuValidateMgr_TestGradientChange(module, object, labels, verdict) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    if (*verdict == 0) return ZU_RESULT_OK;
  }
  if (s->prop465 != 0) {
    // Only settled scores pass: above 10 through motion, or below 0 as set in the first frame.
    // Anything from 0 to 10 is refused for now and may pass in a later call. The score is only
    // read here; UpdateMotionScore advances it.
    const double score = object->validationScore;
    if (!(score > 10.0 || score < 0.0)) {
      *verdict = 0;
      return ZU_RESULT_OK;
    }
    *verdict = 1;
  }
  if (s->prop479 != 0) {
    // object->suspect is input as well as output: its old value shifts the classifier's starting
    // probability.
    if (zuValidateMgr_ClassifySuspect(module, box, object->id, labels, &object->suspect) !=
        ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    // Records when the object was last found genuine; a suspect result keeps the older time.
    if (object->suspect == 0) object->validationTime = nowOf(data);
  }
  return ZU_RESULT_OK;
}

// A naive Bayes decision: the logarithms of a prior and of each enabled feature's probability are
// added per class, and the larger sum wins.
zuEngineResult zuValidateMgr_ClassifySuspect(zuValidateMgr* module, const ZuRect* box, int label,
                                             const ZuImage* labels, int32_t* suspect) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || suspect == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = data->inputData;
  const double half = 0.5 * static_cast<double>(s->prop484);
  // Must read *suspect before it is reset below. The shift makes the decision sticky: with prop483
  // = 0.5 and prop484 = 0.2, a suspect starts from 0.6 and a genuine object from 0.4.
  double p = static_cast<double>(s->prop483) + (*suspect != 0 ? half : -half);
  // Staying off 0 and 1 keeps both logarithms further down finite.
  p = std::max(0.01, std::min(0.99, p));  // a NaN setting ends at 0.99
  *suspect = 0;
  // *suspect is already 0 here, so every later failure reports the object as not suspect.
  zuObject* object = nullptr;
  if (zuObjectList_FindById(data->commonData->objectList, label, &object) != ZU_RESULT_OK ||
      object == nullptr)
    return ZU_RESULT_FAIL;
  int32_t fill = 0;
  int32_t contrast = 0;
  int32_t travel = 0;
  // All three features are computed even if switched off. GetTravel has a lasting effect, as it
  // updates the object's greatest travel.
  if (zuValidateMgr_GetFillAndContrast(module, box, label, labels, &fill, &contrast) !=
          ZU_RESULT_OK ||
      zuValidateMgr_GetTravel(module, object, &travel) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  const int32_t features[3] = {fill, contrast, travel};
  // Travel is also ignored while enableObjectLeftRemoved is on, whatever prop482 says.
  const bool on[3] = {s->prop480 != 0, s->prop481 != 0,
                      s->prop482 != 0 && s->enableObjectLeftRemoved == 0};
  double S = std::log(p * kSuspectWeight);
  double G = std::log((1.0 - p) * kGenuineWeight);
  const SuspectTables& tables = suspectTables();
  for (int f = 0; f < 3; ++f) {
    // Checked before the switch, so an out-of-range value fails the call even for a disabled
    // feature. It guards the table index; travel can reach 256.
    if (features[f] < 0 || features[f] > 255) return ZU_RESULT_FAIL;
    if (!on[f]) continue;
    // Adding logarithms stands for multiplying probabilities. With p = 0.5 and only fill enabled
    // at 64, S = -1.608 - 4.313 = -5.921 and G = -1.205 - 5.084 = -6.289, so the object is
    // suspect. A tie counts as genuine.
    S += tables.t[f][0][features[f]];
    G += tables.t[f][1][features[f]];
  }
  *suspect = S > G ? 1 : 0;
  return ZU_RESULT_OK;
}

// Fill is the region's share of the clipped box on a 0 to 255 scale. Contrast is the standard
// deviation of frame minus background over the region, in the first colour channel, so a uniform
// brightness shift gives 0.
zuEngineResult zuValidateMgr_GetFillAndContrast(zuValidateMgr* module, const ZuRect* box,
                                                int label, const ZuImage* labels, int32_t* fill,
                                                int32_t* contrast) {
  zuAllData* data = boundData(module);
  if (data == nullptr || box == nullptr || fill == nullptr || contrast == nullptr)
    return ZU_RESULT_NULL;
  *fill = 0;
  *contrast = 0;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  ZuImage* frame = nullptr;
  ZuImage* background = nullptr;
  if (zuCommonStorage_GetColorImage(data, &frame) != ZU_RESULT_OK ||
      zuCommonStorage_GetBackgroundImage(data, &background) != ZU_RESULT_OK ||
      !fits8U(frame, W, H, 3) || !fits8U(background, W, H, 3) || !fitsLabels(labels, W, H))
    return ZU_RESULT_FAIL;
  const Span span = clipSpan(*box, W, H);
  // Returns success with both outputs 0, and keeps the box area t from being 0 in the division
  // below.
  if (span.empty()) return ZU_RESULT_OK;
  const uint32_t value = regionValue(label);
  int64_t c = 0;
  int64_t sum = 0;
  int64_t sumSq = 0;
  for (int y = span.y0; y < span.y1; ++y) {
    const LabelRow lr = labelRow(labels, y);
    const uint8_t* fr = row8(frame, y);
    const uint8_t* br = row8(background, y);
    for (int x = span.x0; x < span.x1; ++x) {
      if (lr.at(x) != value) continue;
      ++c;
      // Pixels are three interleaved bytes, so 3 * x is the first channel. The difference is
      // signed, from -255 to 255.
      const int d = static_cast<int>(fr[3 * x]) - static_cast<int>(br[3 * x]);
      sum += d;
      sumSq += d * d;
    }
  }
  // The clipped area, so parts outside the frame do not lower the fill. As c cannot exceed t, the
  // result stays within 0 to 255: 30 of 100 pixels give 76.
  const int64_t t = int64_t{span.x1 - span.x0} * (span.y1 - span.y0);
  *fill = static_cast<int32_t>(c * 255 / t);
  // A region without pixels divides by 1 instead of 0 and gets contrast 0.
  const double n = static_cast<double>(std::max<int64_t>(c, 1));
  const double mean = static_cast<double>(sum) / n;
  // Rounding can push the difference slightly below 0, which sqrt would turn into NaN. Differences
  // of 10 and 30 give 500 - 400 = 100, a contrast of 10.
  const double var = std::max(0.0, static_cast<double>(sumSq) / n - mean * mean);
  *contrast = static_cast<int32_t>(std::sqrt(var));
  return ZU_RESULT_OK;
}

// Measures the greatest distance from the entry box so far, not the current one, so an object that
// returns keeps its travel. The maxima are kept per axis and may stem from different frames.
zuEngineResult zuValidateMgr_GetTravel(zuValidateMgr* module, zuObject* object, int32_t* travel) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || travel == nullptr) return ZU_RESULT_NULL;
  const ZuRect& e = object->entryBlob.box;
  const ZuRect& b = object->blob.box;
  const int64_t dx = std::llabs((int64_t{e.x} + e.width / 2) - (int64_t{b.x} + b.width / 2));
  const int64_t dy = std::llabs((int64_t{e.y} + e.height / 2) - (int64_t{b.y} + b.height / 2));
  // The 64-bit distance is capped to fit the unsigned field, and the stored maximum never drops
  // here.
  object->maxTravelX = static_cast<uint32_t>(
      std::min<int64_t>(std::max<int64_t>(object->maxTravelX, dx), UINT32_MAX));
  object->maxTravelY = static_cast<uint32_t>(
      std::min<int64_t>(std::max<int64_t>(object->maxTravelY, dy), UINT32_MAX));
  const double W = data->commonData->internalWidth;
  const double H = data->commonData->internalHeight;
  const double diagonal = W * W + H * H;
  const double mx = object->maxTravelX;
  const double my = object->maxTravelY;
  // Scales travel so that a full frame diagonal is 255; the 0.5 rounds to nearest. In a 320 x 240
  // frame (diagonal 400), maxima of 30 and 40 give 0.5 + 31.875, cut to 32. A frame of size 0
  // gives 0.
  const double t = diagonal > 0.0 ? 0.5 + 255.0 * std::sqrt((mx * mx + my * my) / diagonal) : 0.0;
  *travel = static_cast<int32_t>(std::min(t, 256.0));  // above 255: the classifier refuses it
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestDirection(zuValidateMgr* module, const zuObject* object,
                                           int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 0;
  // The object's direction is kept in pixels per millisecond; the speed floor is in pixels per
  // second.
  const double vx = 1000.0 * static_cast<double>(object->direction[0]);
  const double vy = 1000.0 * static_cast<double>(object->direction[1]);
  const double lengthSq = vx * vx + vy * vy;
  // A NaN or infinite direction leaves the verdict at 0.
  if (!std::isfinite(lengthSq)) return ZU_RESULT_OK;
  // Slow objects pass, as their direction says little. Because of the truncation the limit is a
  // squared length below 5, about 2.24 pixels per second.
  if (std::trunc(lengthSq) <= 4.0) {
    *verdict = 1;
    return ZU_RESULT_OK;
  }
  // With x as the first argument, 0 degrees points along +y and 90 along +x; prop448 has to use
  // the same convention. Negative angles are moved into 0 to 360.
  double a = std::atan2(vx, vy) * (180.0 / 3.14159265358979323846);
  if (a < 0.0) a += 360.0;
  double diff = std::fabs(a - static_cast<double>(data->inputData->prop448));
  // Takes the shorter way round the circle: 350 against 10 differs by 340, which becomes 20.
  if (diff > 180.0) diff = 360.0 - diff;
  *verdict = diff <= static_cast<double>(data->inputData->prop449) ? 1 : 0;
  return ZU_RESULT_OK;
}

// Judges the highest percentage so far, which is kept in the object and only raised here, so an
// object that once passed is not refused later for a quiet frame.
zuEngineResult zuValidateMgr_TestGradientChange(zuValidateMgr* module, zuObject* object,
                                                const ZuImage* labels, int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 0;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  const ZuImage* mask = gradientChangeMask(data);
  if (!fits8U(mask, W, H, 1) || !fitsObjectLabels(labels, W, H)) return ZU_RESULT_FAIL;
  const PixelCount n = countOnMask(labels, mask, object->measuredBlob.box, object->id, W, H);
  if (n.object != 0 && n.onMask != 0) {
    // Truncated to whole percent, so the test for more than 5 needs a full 6 %: 59 of 1000 pixels
    // give 5 and fail, 60 pass.
    const int32_t pct = static_cast<int32_t>(100 * n.onMask / n.object);
    object->gradientChangePct = std::max(object->gradientChangePct, pct);
  }
  *verdict = object->gradientChangePct > 5 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestObjectClass(zuValidateMgr* module, const zuObject* object,
                                             int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_BAD_ARG;
  const zuInputData* s = data->inputData;
  // With the class filter off, every object passes, including those of unknown class.
  if (s->objValidByObjClass == 0) {
    *verdict = 1;
    return ZU_RESULT_OK;
  }
  const int32_t c = object->objClass;
  // Class values are single bits, but the exact comparison refuses combinations: 6 fails even if
  // the mask holds both 2 and 4. With a mask of 20, classes 4 and 16 pass.
  const bool known = c == 2 || c == 4 || c == 16 || c == 32;
  *verdict = known && (s->objClassMask & c) != 0 ? 1 : 0;
  return ZU_RESULT_OK;
}

// Scores from 0 to 1 how constant the box size was over the latest frames, averaging width and
// height; an unchanging size gives 1.
zuEngineResult zuValidateMgr_GetSizeStability(const zuObject* object, float seconds, float rate,
                                              float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  // Written as negations so that NaN is refused too.
  if (!(seconds > 0.0f) || !(rate > 0.0f)) return ZU_RESULT_BAD_ARG;
  // The cap of 50 also keeps the conversion to int in range. Two seconds at a rate of 15 ask for
  // 30 boxes; a younger object uses only as many as its age in frames.
  const double frames = std::min(static_cast<double>(seconds) * rate, 50.0);
  const int n = std::min(object->ageFrames, static_cast<int>(frames));
  *score = 0.0f;
  if (n <= 0) return ZU_RESULT_OK;
  int64_t sw = 0, sh = 0, sw2 = 0, sh2 = 0;
  int slot = newestSlot(object);
  for (int i = 0; i < n; ++i) {
    const ZuRect& r = object->boxHistory[slot];
    sw += r.width;
    sh += r.height;
    sw2 += int64_t{r.width} * r.width;
    sh2 += int64_t{r.height} * r.height;
    // Walks backwards in time and wraps from slot 0 to the end of the ring.
    slot = slot == 0 ? kZuObjectBoxHistory - 1 : slot - 1;
  }
  // A zero sum would make the mean a zero divisor; the score stays 0.
  if (sw == 0 || sh == 0) return ZU_RESULT_OK;
  // The squared coefficient of variation, in percent. Widths 90 and 110 have mean 100 and
  // deviation 10, so it is 100 and the width's term becomes 1 / (1 + 1) = 0.5.
  const auto cv2 = [n](int64_t sum, int64_t sumSq) {
    const double m = static_cast<double>(sum) / n;
    const double var = std::max(0.0, (static_cast<double>(sumSq) - m * sum) / n);
    const double cv = 100.0 * std::sqrt(var) / m;
    return cv * cv;
  };
  *score = static_cast<float>(0.5 * (1.0 / (1.0 + 0.01 * cv2(sw, sw2)) +
                                     1.0 / (1.0 + 0.01 * cv2(sh, sh2))));
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetDirectionCalmness(const zuObject* object, float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  const double a = std::fabs(static_cast<double>(object->smoothDirection[0]));
  const double b = std::fabs(static_cast<double>(object->smoothDirection[1]));
  // Each axis contributes 1 at rest and 1/3 at magnitude 1, so a direction of (0, 1) scores about
  // 0.67. A NaN component ends as 0.
  const double q = 0.5 * (1.0 / (1.0 + 2.0 * a * a) + 1.0 / (1.0 + 2.0 * b * b));
  *score = std::isfinite(q) ? static_cast<float>(q) : 0.0f;
  return ZU_RESULT_OK;
}

// Relates the centroid's distance from entry to the current box diagonal, so large and small
// objects are judged alike.
zuEngineResult zuValidateMgr_GetEntryDistanceScore(const zuObject* object, float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  const double dx = static_cast<double>(object->blob.centroidX) - object->entryBlob.centroidX;
  const double dy = static_cast<double>(object->blob.centroidY) - object->entryBlob.centroidY;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double w = object->blob.box.width;
  const double h = object->blob.box.height;
  const double g = std::sqrt(w * w + h * h);
  // A box without extent would divide by zero; it scores 0, as does a distance that is not finite.
  if (g == 0.0 || !std::isfinite(d)) {
    *score = 0.0f;
    return ZU_RESULT_OK;
  }
  // Full score needs three box diagonals, and squaring holds short distances down: a 30 x 40 box
  // that moved 75 has r = 0.5 and scores 0.25.
  const double r = d / (3.0 * g);
  *score = static_cast<float>(std::min(1.0, r * r));
  return ZU_RESULT_OK;
}

// Grows linearly with age in seconds up to 1; the sensitivity sets the slope k.
zuEngineResult zuValidateMgr_GetAgeScore(const zuObject* object, int sensitivity, float rate,
                                         float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  if (!(rate > 0.0f) || sensitivity < 0 || sensitivity > 100) return ZU_RESULT_BAD_ARG;
  const double t = object->ageFrames / static_cast<double>(rate);
  const double v = sensitivity;
  // Below sensitivity 60 the slope is so steep that about a millisecond of age gives the full
  // score.
  double k = 999.99994;
  if (v >= 80.0) {
    // Full score takes 3 seconds at sensitivity 80 and about 0.05 at 100, where k is 61 / 3.
    k = (3.0 * (v - 80.0) + 1.0) / 3.0;
  } else if (v >= 60.0) {
    // The divisor is the number of seconds to full score: 4 at 60, 3.5 at 70, and towards 3 near
    // 80, where it meets the branch above.
    k = 1.0 / (7.0 - 0.05 * v);
  }
  *score = static_cast<float>(std::min(1.0, t * k));
  return ZU_RESULT_OK;
}

// Multiplies four scores between 0 and 1, so a single low one cannot be offset by the rest: an
// object still at its entry point scores 0 however old and steady it is.
zuEngineResult zuValidateMgr_TestQuality(zuValidateMgr* module, const zuObject* object,
                                         int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 0;
  const zuInputData* s = data->inputData;
  const float rate = static_cast<float>(s->prop10003);
  // Stays 1 for groups, which skip the size test and are not penalised for a changing size.
  float q1 = 1.0f;
  float q2 = 0.0f;
  float q3 = 0.0f;
  float q4 = 0.0f;
  if ((object->isGroup == 0 &&
       zuValidateMgr_GetSizeStability(object, 2.0f, rate, &q1) != ZU_RESULT_OK) ||
      zuValidateMgr_GetDirectionCalmness(object, &q2) != ZU_RESULT_OK ||
      zuValidateMgr_GetEntryDistanceScore(object, &q3) != ZU_RESULT_OK ||
      zuValidateMgr_GetAgeScore(object, s->sensitivity, rate, &q4) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  *verdict = s->prop438 < q1 * q2 * q4 * q3 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestEntryDistance(zuValidateMgr* module, const zuObject* object,
                                               int mode, int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  if (mode != 0) return ZU_RESULT_BAD_ARG;
  // prop450 is a percentage of the box size.
  const double f = static_cast<double>(data->inputData->prop450) * 0.01;
  const ZuRect& K = object->blob.box;
  const ZuRect& R = object->entryBlob.box;
  const ZuRect& P = object->prevBlob.box;
  // Integer division drops the fraction: a width of 330 gives 82.
  const double quarter = static_cast<double>(int64_t{25} * data->commonData->internalWidth / 100);
  // The required distance grows with the longer side of the current box but is capped at a quarter
  // of the frame width, so that very large objects can still meet it.
  const double thr = std::min(std::max(K.width, K.height) * f, quarter);
  const int64_t dx = (int64_t{R.x} + R.width / 2) - (int64_t{K.x} + K.width / 2);
  const int64_t dy = (int64_t{R.y} + R.height / 2) - (int64_t{K.y} + K.height / 2);
  // The per-axis limits use the largest of the entry, current and previous boxes, so a box that
  // merely changed size does not pass as moved.
  const double spanX = std::max({R.width, K.width, P.width}) * f;
  const double spanY = std::max({R.height, K.height, P.height}) * f;
  // One axis is enough here, but the straight distance must exceed thr too. With prop450 = 50,
  // boxes of 40 x 80 and a frame width of 320, the limits are 20 and 40 and thr is 40: a shift of
  // 30 in x fails, 50 passes.
  const bool moved = static_cast<double>(std::llabs(dx)) > spanX ||
                     static_cast<double>(std::llabs(dy)) > spanY;
  const double fx = static_cast<double>(dx);
  const double fy = static_cast<double>(dy);
  *verdict = moved && fx * fx + fy * fy > thr * thr ? 1 : 0;
  return ZU_RESULT_OK;
}

// Asks whether the net path length exceeds a threshold that rises with erratic size changes and
// with changed pixels around the object. A pass may then have to be confirmed by
// TestEntryDistance.
zuEngineResult zuValidateMgr_TestTrajectory(zuValidateMgr* module, const zuObject* object,
                                            int mode, int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  if (mode != 0) return ZU_RESULT_BAD_ARG;
  *verdict = 0;
  // Clamped so that a count outside the array cannot lead to reads past the path.
  const int n = std::clamp<int>(object->pathCount, 0, kZuObjectPathLength);
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  if (n > 2) {
    const zuCommonStorage* storage = data->commonData->storage;
    const ZuImage* change = storage != nullptr ? storage->stableMotionMask : nullptr;
    const ZuImage* labels = data->commonData->objectLabels;
    if (!fits8U(change, W, H, 1) || !fitsObjectLabels(labels, W, H)) return ZU_RESULT_NULL;
    const ZuRect& B = object->measuredBlob.box;
    const bool atBorder = inMargin(B, W, H);
    // Changed pixels of the box and those of them on the object.
    int64_t c = 0;
    int64_t co = 0;
    const Span span = clipSpan(B, W, H);
    const uint32_t value = regionValue(object->id);
    for (int y = span.y0; y < span.y1 && !span.empty(); ++y) {
      const uint8_t* cr = row8(change, y);
      const uint16_t* lr = row16(labels, y);
      for (int x = span.x0; x < span.x1; ++x) {
        // c - co ends up as the changed pixels in the box that do not belong to the object, a
        // measure of disturbance around it.
        if (cr[x] == 0) continue;
        ++c;
        if (lr[x] == value) ++co;
      }
    }
    int k = 0;
    double sS = 0, sS2 = 0, sA = 0, sA2 = 0, sB = 0, sB2 = 0;
    // Looks at no more than the nine latest neighbouring pairs, newest first; skipped pairs count
    // towards the nine.
    for (int i = n - 1, pairs = 0; i >= 1 && pairs < 9; --i, ++pairs) {
      const zuPathEntry& e1 = object->path[i - 1];
      const zuPathEntry& e2 = object->path[i];
      // Pairs whose times do not run forward are left out, which also keeps equal times from
      // making dt a zero divisor.
      if (zuEngineClock_IsBefore(e1.time, e2.time) == 0) continue;
      const double dt = zuEngineClock_AbsDiff(e1.time, e2.time);
      ++k;
      // The root turns a pixel count into a linear size. Unlike a and b, this difference is not
      // divided by the elapsed time.
      const double ds = std::sqrt(std::max(0.0, static_cast<double>(e1.pixelCount))) -
                        std::sqrt(std::max(0.0, static_cast<double>(e2.pixelCount)));
      const double w1 = e1.boxWidth, w2 = e2.boxWidth, h1 = e1.boxHeight, h2 = e2.boxHeight;
      const double a = (w1 * w1 - w2 * w2) / dt;
      const double b = (h1 * h1 - h2 * h2) / dt;
      sS += ds;
      sS2 += ds * ds;
      sA += a;
      sA2 += a * a;
      sB += b;
      sB2 += b * b;
    }
    // One pair has no spread to measure, so the verdict stays 0 with fewer than two usable pairs.
    if (k > 1) {
      // The displacement spans the whole stored path, not just the pairs used for the variances.
      const double ddx = static_cast<double>(object->path[n - 1].x) - object->path[0].x;
      const double ddy = static_cast<double>(object->path[n - 1].y) - object->path[0].y;
      const double D = std::sqrt(ddx * ddx + ddy * ddy);
      const auto variance = [k](double sum, double sumSq) {
        const double m = sum / k;
        return sumSq / k - m * m;
      };
      const double vA = variance(sA, sA2);
      const double vB = variance(sB, sB2);
      const double vS = variance(sS, sS2);
      // The logarithm tames the wide range of these variances; a zero variance counts as 0 instead
      // of minus infinity.
      const double LA = vA > 0.0 ? std::log(vA) : 0.0;
      const double LB = vB > 0.0 ? std::log(vB) : 0.0;
      // A steady size gives a vS near 0 and hence a low threshold. With LA = 5, LB = 3 and vS =
      // 0.5, T is 2.5.
      double T = std::max(LA, LB) * std::min(vS, 1.0);
      // Sixteen changed pixels off the object double T, from 2.5 to 5. Boxes at the frame border
      // are exempt from this increase.
      if (!atBorder) T *= 1.0 + 0.25 * std::sqrt(static_cast<double>(c - co));
      *verdict = D > T ? 1 : 0;
    }
  }
  // The distance test replaces the verdict, so a long path must pass both tests. A path of up to
  // two entries is judged by distance alone, or stays at 0 when prop450 is not positive.
  if (data->inputData->prop450 > 0.0f && (*verdict == 1 || n <= 2))
    return zuValidateMgr_TestEntryDistance(module, object, 0, verdict);
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestReferenceMask(zuValidateMgr* module, const zuObject* object,
                                               int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  // The positive count also protects the division below. On failure the verdict is left unwritten.
  if (module->referencePixelCount <= 0 || !fits8U(module->referenceMask, W, H, 1))
    return ZU_RESULT_FAIL;
  int64_t c = 0;
  const Span span = clipSpan(object->blob.box, W, H);
  for (int y = span.y0; y < span.y1 && !span.empty(); ++y) {
    const uint8_t* r = row8(module->referenceMask, y);
    // Counts mask pixels under the whole box, not just those of the object. The verdict needs more
    // than half of the entire mask covered: with 200 mask pixels, 101 pass and 100 do not.
    for (int x = span.x0; x < span.x1; ++x) c += r[x] != 0 ? 1 : 0;
  }
  *verdict = static_cast<double>(c) / module->referencePixelCount > 0.5 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestSpeed(zuValidateMgr* module, const zuObject* object,
                                       int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = data->inputData;
  // The speed limits are percentages of the longer box side. For a 40 x 80 box with prop452 = 10
  // and prop453 = 200, the speed must lie strictly between 8 and 160; a box without extent always
  // fails.
  const double m = std::max(object->blob.box.width, object->blob.box.height);
  const double speed = object->recentSpeed;
  *verdict = m * s->prop452 * 0.01 < speed && speed < m * s->prop453 * 0.01 ? 1 : 0;
  return ZU_RESULT_OK;
}

// Starts from a pass and refuses only on evidence, so missing history, empty boxes and boxes near
// the frame edge all keep the verdict 1.
zuEngineResult zuValidateMgr_TestConsistentMotion(zuValidateMgr* module, const zuObject* object,
                                                  int32_t* verdict) {
  zuAllData* data = boundData(module);
  if (data == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 1;
  const int newest = newestSlot(object);
  const ZuRect& N = object->boxHistory[newest];
  const int64_t areaN = areaOf(N);
  if (areaN <= 0 ||
      inMargin(N, data->commonData->internalWidth, data->commonData->internalHeight))
    return ZU_RESULT_OK;
  const ZuRect* O = nullptr;
  int slot = newest;
  // Goes back up to seven slots and keeps the oldest box reached. An all-zero slot or a box
  // identical to the newest ends the walk.
  for (int i = 0; i < 7; ++i) {
    slot = slot == 0 ? kZuObjectBoxHistory - 1 : slot - 1;
    // Stops after one full turn in case the ring has fewer slots than steps.
    if (slot == newest) break;
    const ZuRect& r = object->boxHistory[slot];
    const bool zero = r.x == 0 && r.y == 0 && r.width == 0 && r.height == 0;
    const bool same = r.x == N.x && r.y == N.y && r.width == N.width && r.height == N.height;
    if (zero || same) break;
    O = &r;
  }
  if (O == nullptr) return ZU_RESULT_OK;
  const int64_t areaO = areaOf(*O);
  if (areaO <= 0) return ZU_RESULT_OK;
  const ZuRect I = zuRect_Intersect(N, *O);
  // Boxes that no longer overlap show clear displacement, so they pass without the size
  // comparison.
  if (I.width <= 0 || I.height <= 0) return ZU_RESULT_OK;
  const double areaI = static_cast<double>(areaOf(I));
  const double sizeRatio =
      static_cast<double>(std::min(areaN, areaO)) / static_cast<double>(std::max(areaN, areaO));
  // Refuses a size change of a quarter or more, or an overlap of at least 95 % of either box,
  // meaning hardly any movement. A 40 x 40 box shifted by 1 overlaps 97.5 % and fails; shifted by
  // 10 it overlaps 75 % and passes.
  if (sizeRatio <= 0.75 || areaI / areaN >= 0.95 || areaI / areaO >= 0.95) *verdict = 0;
  return ZU_RESULT_OK;
}
