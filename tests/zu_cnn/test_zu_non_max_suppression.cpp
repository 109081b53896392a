#include "zu_cnn/zu_non_max_suppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zu_test_exception.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::Tensor;
using zu::TensorLayout;
using zu::TensorSize;
using zutest::floatsOf;
using zutest::intsOf;
using zutest::shapeOf;
using zutest::thrown;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

using Box = std::vector<float>;  // ymin, xmin, ymax, xmax

void setFloats(Tensor& t, const TensorSize& shape, const std::vector<float>& v) {
  t.reuse(TensorLayout(zu::TENSOR_FLOAT_32, shape));
  ASSERT_EQ(t.layout().elementCount(), v.size());
  if (!v.empty()) std::memcpy(t.data(), v.data(), v.size() * 4);
}

std::vector<float> flat(const std::vector<Box>& boxes) {
  std::vector<float> out;
  for (const Box& b : boxes) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// IoU of two ordered boxes computed directly, for the threshold cases.
float iouOf(const Box& a, const Box& b) {
  const float h = std::fmax(std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]), 0.0f);
  const float w = std::fmax(std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]), 0.0f);
  const float inter = h * w;
  const float areaA = (a[2] - a[0]) * (a[3] - a[1]);
  const float areaB = (b[2] - b[0]) * (b[3] - b[1]);
  return inter / ((areaA + areaB) - inter);
}

std::vector<int32_t> coreOf(const std::vector<Box>& sorted, int32_t limit, float threshold) {
  Tensor t;
  setFloats(t, TensorSize{uint32_t(sorted.size()), 4}, flat(sorted));
  return zu::one_class_non_max_suppr_TF_CORE(t, limit, threshold);
}

// ---------------------------------------------------------------------------------------------
// The one-class core

TEST(OneClassSuppression, KeepsWhatNoBetterBoxOverlapsTooMuch) {
  const Box unit{0, 0, 1, 1};
  const Box halfRight{0, 0.5f, 1, 1.5f};  // IoU 1/3 with unit
  const Box reversedUnit{1, 1, 0, 0};     // unit with its corners swapped
  const Box empty{0.5f, 0.5f, 0.5f, 0.9f};
  const Box nanBox{kNaN, 0, 1, 1};
  const Box far{5, 5, 6, 6};
  struct Case {
    const char* why;
    std::vector<Box> boxes;
    int32_t limit;
    float threshold;
    std::vector<int32_t> kept;
  };
  const std::vector<Case> cases = {
      {"identical boxes: the second is dropped", {unit, unit}, 100, 0.6f, {0}},
      {"half overlap IoU 1/3 survives 0.6", {unit, halfRight}, 100, 0.6f, {0, 1}},
      {"half overlap IoU 1/3 dropped at 0.3", {unit, halfRight}, 100, 0.3f, {0}},
      {"IoU equal to the threshold keeps both", {unit, halfRight}, 100, iouOf(unit, halfRight),
       {0, 1}},
      {"reversed corners suppress like the ordered twin", {reversedUnit, unit}, 100, 0.6f, {0}},
      {"reversed corners are suppressed like the twin", {unit, reversedUnit}, 100, 0.6f, {0}},
      {"an empty box neither drops nor is dropped", {unit, empty, empty}, 100, 0.0f, {0, 1, 2}},
      {"empty boxes suppress at a negative threshold", {unit, empty}, 100, -0.5f, {0}},
      {"NaN never suppresses, not even at a negative threshold", {nanBox, unit, nanBox}, 100,
       -1.0f, {0, 1, 2}},
      {"limit stops the loop", {unit, far, halfRight}, 2, 0.9f, {0, 1}},
      {"limit 0 keeps nothing", {unit, far}, 0, 0.6f, {}},
      {"negative limit keeps nothing", {unit, far}, -3, 0.6f, {}},
      {"5 candidates with 100 allowed", {unit, far, unit, far, halfRight}, 100, 0.6f, {0, 1, 4}},
      {"only kept boxes suppress: a dropped box does not", {unit, halfRight, {0, 1.0f, 1, 2}},
       100, 0.3f, {0, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coreOf(c.boxes, c.limit, c.threshold), c.kept) << c.why;
}

TEST(OneClassSuppression, RefusesBoxesOfAnotherShape) {
  Tensor three, ints;
  setFloats(three, TensorSize{2, 3}, std::vector<float>(6, 0.0f));
  ints.reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{1, 4}));
  EXPECT_EQ(thrown([&] { zu::one_class_non_max_suppr_TF_CORE(three, 10, 0.5f); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] { zu::one_class_non_max_suppr_TF_CORE(ints, 10, 0.5f); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  Tensor none;
  setFloats(none, TensorSize{0, 4}, {});
  EXPECT_TRUE(zu::one_class_non_max_suppr_TF_CORE(none, 10, 0.5f).empty());
}

// ---------------------------------------------------------------------------------------------
// The multi-class selection

struct Selection {
  std::vector<uint32_t> classShape, scoreShape, boxShape;
  std::vector<int32_t> classes;
  std::vector<float> scores;
  std::vector<float> boxes;
};

Selection resultOf(const zu::TensorList& dst) {
  Selection s;
  s.classShape = shapeOf(dst[0]->layout());
  s.scoreShape = shapeOf(dst[1]->layout());
  s.boxShape = shapeOf(dst[2]->layout());
  s.classes = intsOf(*dst[0]);
  s.scores = floatsOf(*dst[1]);
  s.boxes = floatsOf(*dst[2]);
  return s;
}

class MultiClassSuppression : public ::testing::Test {
 protected:
  // One image: boxes[m][c] and scores[m][c].
  void setImage(const std::vector<std::vector<Box>>& boxes,
                const std::vector<std::vector<float>>& scores) {
    const uint32_t m = uint32_t(boxes.size());
    const uint32_t c = m == 0 ? 0 : uint32_t(boxes[0].size());
    std::vector<float> b, s;
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t k = 0; k < c; ++k) {
        b.insert(b.end(), boxes[i][k].begin(), boxes[i][k].end());
        s.push_back(scores[i][k]);
      }
    setFloats(_boxes, TensorSize{1, m, c, 4}, b);
    setFloats(_scores, TensorSize{1, m, c}, s);
  }
  Selection run(int32_t perClass, int32_t total, const std::vector<float>& window,
                bool normalise, float threshold) {
    zu::TensorList dst;
    zu::multi_class_non_max_suppr(_boxes, _scores, perClass, total, window, normalise, _pool,
                                  dst, threshold);
    EXPECT_EQ(dst.size(), 3u);
    return resultOf(dst);
  }
  Selection runSsd() {
    const float window[4] = {0, 0, 1, 1};
    zu::TensorVector dst;
    zu::multi_class_non_max_suppr(_boxes, _scores, window, _pool, dst);
    zu::TensorList list;
    for (uint32_t i = 0; i < dst.size(); ++i) list.push_back(dst[i]);
    return resultOf(list);
  }

  zu::TensorPool _pool;
  Tensor _boxes, _scores;
};

TEST_F(MultiClassSuppression, SuppressesWithinAClassOnlyAndOrdersByScore) {
  const Box a{0.1f, 0.1f, 0.5f, 0.5f};
  const Box b{0.6f, 0.6f, 0.9f, 0.9f};
  // Candidate 0 and 1 are the same box; class 0 scores them 0.9 / 0.8, class 1 0.7 / 0.95.
  setImage({{a, a}, {a, a}, {b, b}}, {{0.9f, 0.7f}, {0.8f, 0.95f}, {0.3f, 0.2f}});
  const Selection s = run(100, 5, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(s.classShape, (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(s.scoreShape, (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(s.boxShape, (std::vector<uint32_t>{1, 5, 4}));
  EXPECT_EQ(s.scores, (std::vector<float>{0.95f, 0.9f, 0.3f, 0.2f, 0.0f}));
  EXPECT_EQ(s.classes, (std::vector<int32_t>{2, 1, 1, 2, 0}));
  EXPECT_EQ(s.boxes, flat({a, a, b, b, {0, 0, 0, 0}}));
}

TEST_F(MultiClassSuppression, ClipsNormalisesAndZeroesEmptyBoxes) {
  struct Case {
    const char* why;
    Box in;
    std::vector<float> window;
    bool normalise;
    Box out;
  };
  const std::vector<Case> cases = {
      {"inside the window unchanged", {20, 10, 100, 50}, {0, 0, 200, 100}, false, {20, 10, 100, 50}},
      {"normalised to the window", {20, 10, 100, 50}, {0, 0, 200, 100}, true, {0.1f, 0.1f, 0.5f, 0.5f}},
      {"clamped to the window", {-5, -5, 300, 40}, {0, 0, 200, 100}, false, {0, 0, 200, 40}},
      {"wholly outside: four zeros", {300, 10, 400, 50}, {0, 0, 200, 100}, false, {0, 0, 0, 0}},
      {"both corners swapped: positive area, kept as given", {100, 50, 20, 10}, {0, 0, 200, 100},
       false, {100, 50, 20, 10}},
      {"one axis swapped: negative area", {20, 50, 100, 10}, {0, 0, 200, 100}, false,
       {0, 0, 0, 0}},
      {"NaN coordinate becomes the upper bound", {kNaN, 10, 100, 50}, {0, 0, 200, 100}, false,
       {0, 0, 0, 0}},
      {"NaN in ymax becomes the upper bound", {20, 10, kNaN, 50}, {0, 0, 200, 100}, false,
       {20, 10, 200, 50}},
  };
  for (const Case& c : cases) {
    setImage({{c.in}}, {{0.5f}});
    const Selection s = run(10, 2, c.window, c.normalise, 0.5f);
    ASSERT_EQ(s.boxes.size(), 8u) << c.why;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.boxes[k], c.out[k]) << c.why << " " << k;
    EXPECT_EQ(s.classes, (std::vector<int32_t>{1, 0})) << c.why;
    EXPECT_EQ(s.scores, (std::vector<float>{0.5f, 0.0f})) << c.why;
  }
}

TEST_F(MultiClassSuppression, LimitsPerClassAndPerImage) {
  const Box a{0.0f, 0.0f, 0.1f, 0.1f}, b{0.2f, 0.2f, 0.3f, 0.3f}, c{0.4f, 0.4f, 0.5f, 0.5f};
  setImage({{a, a}, {b, b}, {c, c}}, {{0.9f, 0.1f}, {0.8f, 0.2f}, {0.7f, 0.3f}});
  const Selection twoPerClass = run(2, 10, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(twoPerClass.scores,
            (std::vector<float>{0.9f, 0.8f, 0.3f, 0.2f, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(twoPerClass.classes, (std::vector<int32_t>{1, 1, 2, 2, 0, 0, 0, 0, 0, 0}));
  const Selection threeRows = run(100, 3, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(threeRows.scores, (std::vector<float>{0.9f, 0.8f, 0.7f}));
  const Selection none = run(0, 2, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(none.classes, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(none.boxes, std::vector<float>(8, 0.0f));
  const Selection noRows = run(100, 0, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(noRows.boxShape, (std::vector<uint32_t>{1, 0, 4}));
}

TEST_F(MultiClassSuppression, NanScoresRankLastAndStillTakePart) {
  const Box a{0.0f, 0.0f, 0.5f, 0.5f}, b{0.6f, 0.6f, 0.9f, 0.9f};
  setImage({{a}, {b}}, {{kNaN}, {0.1f}});
  const Selection s = run(100, 3, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(s.scores[0], 0.1f);
  EXPECT_TRUE(std::isnan(s.scores[1]));
  EXPECT_EQ(s.classes, (std::vector<int32_t>{1, 1, 0}));
}

TEST_F(MultiClassSuppression, EveryImageGetsItsOwnRows) {
  // Two images of one candidate and one class each.
  setFloats(_boxes, TensorSize{2, 1, 1, 4}, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f});
  setFloats(_scores, TensorSize{2, 1, 1}, {0.25f, 0.75f});
  const Selection s = run(10, 2, {0, 0, 1, 1}, false, 0.5f);
  EXPECT_EQ(s.classShape, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(s.scores, (std::vector<float>{0.25f, 0, 0.75f, 0}));
  EXPECT_EQ(s.boxes, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0, 0, 0, 0, 0.3f, 0.3f, 0.4f,
                                         0.4f, 0, 0, 0, 0}));
}

TEST_F(MultiClassSuppression, FixedFormReturnsAHundredRowsAndReusesItsOutputs) {
  const Box a{0.1f, 0.1f, 0.5f, 0.5f};
  setImage({{a, a}, {a, a}}, {{0.9f, 0.4f}, {0.8f, 0.6f}});
  const Selection s = runSsd();
  EXPECT_EQ(s.classShape, (std::vector<uint32_t>{1, 100}));
  EXPECT_EQ(s.boxShape, (std::vector<uint32_t>{1, 100, 4}));
  EXPECT_EQ(std::vector<float>(s.scores.begin(), s.scores.begin() + 3),
            (std::vector<float>{0.9f, 0.6f, 0.0f}));
  EXPECT_EQ(std::vector<int32_t>(s.classes.begin(), s.classes.begin() + 3),
            (std::vector<int32_t>{1, 2, 0}));

  // Three tensors already there are written in place; any other count is replaced.
  const float window[4] = {0, 0, 1, 1};
  zu::TensorVector dst;
  for (int i = 0; i < 3; ++i) dst.pushBack(_pool.take());
  const Tensor* first = dst[0].get();
  zu::multi_class_non_max_suppr(_boxes, _scores, window, _pool, dst);
  EXPECT_EQ(dst[0].get(), first);
  zu::TensorVector one;
  one.pushBack(_pool.take());
  zu::multi_class_non_max_suppr(_boxes, _scores, window, _pool, one);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(intsOf(*one[0])[0], 1);
}

// The whole selection written out plainly: clip, per class a stable sort and the greedy loop
// over an IoU computed pair by pair, a stable merge, the first rows.
Selection reference(const std::vector<float>& boxes, const std::vector<float>& scores, uint32_t m,
                    uint32_t c, int32_t perClass, uint32_t total, const Box& window,
                    float threshold) {
  auto clip = [&](const float* b) {
    Box o{std::fmax(std::fmin(b[0], window[2]), window[0]),
          std::fmax(std::fmin(b[1], window[3]), window[1]),
          std::fmax(std::fmin(b[2], window[2]), window[0]),
          std::fmax(std::fmin(b[3], window[3]), window[1])};
    if (!((o[2] - o[0]) * (o[3] - o[1]) > 0.0f)) o = {0, 0, 0, 0};
    return o;
  };
  auto overlaps = [&](const Box& p, const Box& q) {
    for (float v : p)
      if (std::isnan(v)) return false;
    for (float v : q)
      if (std::isnan(v)) return false;
    const Box a{std::min(p[0], p[2]), std::min(p[1], p[3]), std::max(p[0], p[2]),
                std::max(p[1], p[3])};
    const Box b{std::min(q[0], q[2]), std::min(q[1], q[3]), std::max(q[0], q[2]),
                std::max(q[1], q[3])};
    const float areaA = (a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
    float iou = 0.0f;
    if (areaA > 0 && areaB > 0) {
      const float inter = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0f) *
                          std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0f);
      iou = inter / ((areaA + areaB) - inter);
    }
    return iou > threshold;
  };
  auto before = [](float x, float y) { return x > y || (!std::isnan(x) && std::isnan(y)); };
  struct Row {
    float score;
    int32_t cls;
    Box box;
  };
  std::vector<Row> rows;
  for (uint32_t k = 0; k < c; ++k) {
    std::vector<uint32_t> order(m);
    for (uint32_t i = 0; i < m; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      return before(scores[x * c + k], scores[y * c + k]);
    });
    std::vector<Box> kept;
    for (uint32_t i : order) {
      if (int32_t(kept.size()) >= perClass) break;
      const Box b = clip(&boxes[(size_t(i) * c + k) * 4]);
      bool dropped = false;
      for (const Box& q : kept) dropped = dropped || overlaps(b, q);
      if (dropped) continue;
      kept.push_back(b);
      rows.push_back({scores[i * c + k], int32_t(k) + 1, b});
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& x, const Row& y) { return before(x.score, y.score); });
  Selection s;
  for (uint32_t r = 0; r < total; ++r) {
    const Row row = r < rows.size() ? rows[r] : Row{0.0f, 0, {0, 0, 0, 0}};
    s.classes.push_back(row.cls);
    s.scores.push_back(row.score);
    s.boxes.insert(s.boxes.end(), row.box.begin(), row.box.end());
  }
  return s;
}

TEST_F(MultiClassSuppression, MatchesAPlainReferenceOnRandomScenes) {
  // Crowded scenes: many overlapping boxes, repeated scores, a few NaN, empty and reversed
  // boxes, so the loop runs past many kept boxes and deep into each class's order.
  uint32_t seed = 12345;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  struct Case {
    uint32_t m, c;
    int32_t perClass;
    uint32_t total;
    float threshold;
  };
  for (const Case& k : {Case{300, 3, 100, 100, 0.6f}, Case{500, 2, 40, 60, 0.3f},
                        Case{200, 4, 500, 1000, 0.9f}, Case{150, 1, 150, 20, -0.1f},
                        Case{64, 2, 10, 30, 0.0f}}) {
    std::vector<float> boxes, scores;
    for (uint32_t i = 0; i < k.m * k.c; ++i) {
      const float y = uniform() * 1.2f - 0.1f, x = uniform() * 1.2f - 0.1f;
      const float h = uniform() * 0.4f, w = uniform() * 0.4f;
      Box b{y, x, y + h, x + w};
      const float pick = uniform();
      if (pick < 0.05f) b = {b[2], b[3], b[0], b[1]};
      if (pick > 0.97f) b[1] = kNaN;
      boxes.insert(boxes.end(), b.begin(), b.end());
      const float score = float(int(uniform() * 50.0f)) / 50.0f;  // many ties
      scores.push_back(uniform() < 0.02f ? kNaN : score);
    }
    setFloats(_boxes, TensorSize{1, k.m, k.c, 4}, boxes);
    setFloats(_scores, TensorSize{1, k.m, k.c}, scores);
    const Selection got = run(k.perClass, int32_t(k.total), {0, 0, 1, 1}, false, k.threshold);
    const Selection want =
        reference(boxes, scores, k.m, k.c, k.perClass, k.total, {0, 0, 1, 1}, k.threshold);
    EXPECT_EQ(got.classes, want.classes) << k.m << " x " << k.c;
    ASSERT_EQ(got.scores.size(), want.scores.size());
    for (size_t r = 0; r < got.scores.size(); ++r)
      if (!(std::isnan(got.scores[r]) && std::isnan(want.scores[r]))) {
        EXPECT_EQ(got.scores[r], want.scores[r]) << r;
      }
    EXPECT_EQ(got.boxes, want.boxes) << k.m << " x " << k.c;
  }
}

TEST_F(MultiClassSuppression, RefusesHostileInputsBeforeWriting) {
  const std::vector<float> w{0, 0, 1, 1};
  Tensor boxes, scores;
  auto code = [&](int32_t perClass, int32_t total, const std::vector<float>& window) {
    zu::TensorList dst;
    return thrown([&] {
             zu::multi_class_non_max_suppr(boxes, scores, perClass, total, window, false, _pool,
                                           dst, 0.5f);
           })
        .code();
  };
  struct Case {
    const char* why;
    TensorSize boxShape, scoreShape;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"more candidates in the boxes", {1, 3, 2, 4}, {1, 2, 2}, zu::ZU_STATUS_INVALID_ARGUMENT},
      {"more classes in the scores", {1, 2, 1, 4}, {1, 2, 2}, zu::ZU_STATUS_INVALID_ARGUMENT},
      {"three coordinates", {1, 2, 2, 3}, {1, 2, 2}, zu::ZU_STATUS_INVALID_ARGUMENT},
      {"scores without a class axis", {1, 2, 2, 4}, {1, 2}, zu::ZU_STATUS_OUT_OF_RANGE},
      {"boxes without axes", {}, {1, 2, 2}, zu::ZU_STATUS_OUT_OF_RANGE},
      {"no images", {0, 2, 2, 4}, {0, 2, 2}, zu::ZU_STATUS_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    boxes.reuse(TensorLayout(zu::TENSOR_FLOAT_32, c.boxShape));
    scores.reuse(TensorLayout(zu::TENSOR_FLOAT_32, c.scoreShape));
    EXPECT_EQ(code(10, 10, w), c.code) << c.why;
  }
  boxes.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 2, 2, 4}));
  scores.reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{1, 2, 2}));
  EXPECT_EQ(code(10, 10, w), zu::ZU_STATUS_INVALID_ARGUMENT) << "integer scores";
  scores.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 2, 2}));
  EXPECT_EQ(code(10, -1, w), zu::ZU_STATUS_INVALID_ARGUMENT) << "negative rows";
  EXPECT_EQ(code(10, 10, {0, 0, 1}), zu::ZU_STATUS_INVALID_ARGUMENT) << "short window";
  zu::TensorList dst;
  for (int32_t perClass : {-1, int32_t(1) << 30})
    EXPECT_THROW(zu::multi_class_non_max_suppr(boxes, scores, perClass, 10, w, false, _pool, dst,
                                               0.5f),
                 std::length_error)
        << perClass;
  EXPECT_TRUE(dst.empty());

  // The fixed form derives N, M and C leniently but still refuses disagreeing counts.
  const float window[4] = {0, 0, 1, 1};
  zu::TensorVector fixed;
  boxes.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 1917, 1, 4}));
  scores.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 1000, 3}));
  EXPECT_EQ(thrown([&] { zu::multi_class_non_max_suppr(boxes, scores, window, _pool, fixed); })
                .code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] { zu::multi_class_non_max_suppr(boxes, scores, nullptr, _pool, fixed); })
                .code(),
            zu::ZU_STATUS_NULL);
  EXPECT_TRUE(fixed.empty());
}

}  // namespace
