/*
 * Checks greedy box suppression at two levels: a one-class core that takes boxes already ranked
 * best first, and a multi-class selection that scores, clips, merges and pads rows per image. Core
 * cases go through coreOf, which returns indices of kept rows. Multi-class cases load the
 * fixture's box and score tensors first, then call run for the form with explicit limits or runSsd
 * for the fixed form, and compare plain copies of the three outputs. The last test bypasses the
 * fixture's tensors to feed mismatched shapes, types and limits and check how each is refused.
 */
#include "zu_cnn/zu_non_max_suppression.h"

#include <gtest/gtest.h>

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

// Returns void because a failed ASSERT_EQ leaves the function with a bare return. It ends only
// this helper, not the calling test. The empty check avoids handing memcpy the possibly null
// data() of an empty vector.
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
  // Clamping each side at zero matters for disjoint boxes. For {0,0,1,1} and {5,5,6,6} both sides
  // come out as -4, and their product would otherwise be an overlap of 16.
  const float h = std::fmax(std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]), 0.0f);
  const float w = std::fmax(std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]), 0.0f);
  const float inter = h * w;
  const float areaA = (a[2] - a[0]) * (a[3] - a[1]);
  const float areaB = (b[2] - b[0]) * (b[3] - b[1]);
  // For unit and halfRight in the first test: inter = 1 * 0.5 = 0.5, so the result is 0.5 / (2 -
  // 0.5) = 1/3. That float serves as the threshold of the equality case, so a core that rounded
  // its own IoU higher would drop the second box.
  return inter / ((areaA + areaB) - inter);
}

// Row order is the ranking here, since no scores are passed: an earlier row beats a later one. The
// returned numbers index into sorted.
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
  // Suppression needs an IoU strictly above the threshold, which is why zero overlap survives 0.0
  // but not -0.5. In the NaN case unit sits between two NaN boxes so that every pair involves a
  // NaN, whose comparisons are false. In the last case box 1 falls to box 0 (1/3 > 0.3); box 2
  // overlaps box 1 by the same 1/3 but only touches box 0, so it stays.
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
  // Each bad tensor breaks one rule: this one has three coordinates per row, the next has four but
  // holds integers.
  setFloats(three, TensorSize{2, 3}, std::vector<float>(6, 0.0f));
  ints.reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{1, 4}));
  EXPECT_EQ(thrown([&] { zu::one_class_non_max_suppr_TF_CORE(three, 10, 0.5f); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] { zu::one_class_non_max_suppr_TF_CORE(ints, 10, 0.5f); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  // Zero rows with the right width is valid input and gives an empty result rather than an error.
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

// The outputs are positional: classes, scores, boxes. Copying them into vectors lets the result
// outlive the tensors in dst.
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
    // The class count comes from the first candidate, so every row of boxes and scores needs at
    // least that many entries. The zero check keeps boxes[0] from being read on an empty list.
    const uint32_t c = m == 0 ? 0 : uint32_t(boxes[0].size());
    std::vector<float> b, s;
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t k = 0; k < c; ++k) {
        // Classes vary fastest within a candidate, matching the {1, m, c, 4} and {1, m, c} shapes
        // set below.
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
    // The fixed form fills a TensorVector, so its entries are moved over to a TensorList to share
    // resultOf with run.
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
  // Each class loses its weaker copy of box a: 0.8 in class 0 and 0.7 in class 1. Four rows
  // survive out of five asked for, so the last is zero filler. Reported class numbers start at 1,
  // which leaves 0 to mark filler.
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
  // Clipping comes before the area test. {300, 10, 400, 50} clamps to ymin = ymax = 200, so its
  // area is 0 and it is zeroed. Swapping both corners gives (-80) * (-40) = 3200, which passes;
  // swapping one gives -3200, which does not. A NaN ymin becomes 200, above ymax 100, so the area
  // is negative; a NaN ymax becomes 200 and leaves a valid box. Normalising divides y by 200 and x
  // by 100.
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
    // Two rows of four values: the one detection and one filler row. It is an ASSERT because the
    // loop below indexes into the vector.
    ASSERT_EQ(s.boxes.size(), 8u) << c.why;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.boxes[k], c.out[k]) << c.why << " " << k;
    // Holds for the zeroed boxes too: a detection whose box is emptied keeps its row, class and
    // score.
    EXPECT_EQ(s.classes, (std::vector<int32_t>{1, 0})) << c.why;
    EXPECT_EQ(s.scores, (std::vector<float>{0.5f, 0.0f})) << c.why;
  }
}

TEST_F(MultiClassSuppression, LimitsPerClassAndPerImage) {
  // The three boxes are disjoint, so nothing is suppressed by overlap and only the limits can
  // remove rows.
  const Box a{0.0f, 0.0f, 0.1f, 0.1f}, b{0.2f, 0.2f, 0.3f, 0.3f}, c{0.4f, 0.4f, 0.5f, 0.5f};
  setImage({{a, a}, {b, b}, {c, c}}, {{0.9f, 0.1f}, {0.8f, 0.2f}, {0.7f, 0.3f}});
  // Class 1 loses 0.7 and class 2 loses 0.1, leaving four detections and six filler rows.
  const Selection twoPerClass = run(2, 10, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(twoPerClass.scores,
            (std::vector<float>{0.9f, 0.8f, 0.3f, 0.2f, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(twoPerClass.classes, (std::vector<int32_t>{1, 1, 2, 2, 0, 0, 0, 0, 0, 0}));
  const Selection threeRows = run(100, 3, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(threeRows.scores, (std::vector<float>{0.9f, 0.8f, 0.7f}));
  const Selection none = run(0, 2, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(none.classes, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(none.boxes, std::vector<float>(8, 0.0f));
  // Zero rows is a legal request that yields an empty axis, unlike a negative total, which is
  // refused.
  const Selection noRows = run(100, 0, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(noRows.boxShape, (std::vector<uint32_t>{1, 0, 4}));
}

TEST_F(MultiClassSuppression, NanScoresRankLastAndStillTakePart) {
  const Box a{0.0f, 0.0f, 0.5f, 0.5f}, b{0.6f, 0.6f, 0.9f, 0.9f};
  setImage({{a}, {b}}, {{kNaN}, {0.1f}});
  const Selection s = run(100, 3, {0, 0, 1, 1}, false, 0.6f);
  EXPECT_EQ(s.scores[0], 0.1f);
  // NaN compares unequal to itself, so this row needs isnan instead of a vector comparison. Its
  // class is 1, not the filler's 0, which shows that the candidate was really selected.
  EXPECT_TRUE(std::isnan(s.scores[1]));
  EXPECT_EQ(s.classes, (std::vector<int32_t>{1, 1, 0}));
}

TEST_F(MultiClassSuppression, EveryImageGetsItsOwnRows) {
  // Two images of one candidate and one class each.
  setFloats(_boxes, TensorSize{2, 1, 1, 4}, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f});
  setFloats(_scores, TensorSize{2, 1, 1}, {0.25f, 0.75f});
  const Selection s = run(10, 2, {0, 0, 1, 1}, false, 0.5f);
  EXPECT_EQ(s.classShape, (std::vector<uint32_t>{2, 2}));
  // Rows are ranked and padded within each image: 0.75 does not move ahead of the first image's
  // 0.25, and each image gets its own filler row.
  EXPECT_EQ(s.scores, (std::vector<float>{0.25f, 0, 0.75f, 0}));
  EXPECT_EQ(s.boxes, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0, 0, 0, 0, 0.3f, 0.3f, 0.4f,
                                         0.4f, 0, 0, 0, 0}));
}

TEST_F(MultiClassSuppression, FixedFormReturnsAHundredRowsAndReusesItsOutputs) {
  const Box a{0.1f, 0.1f, 0.5f, 0.5f};
  setImage({{a, a}, {a, a}}, {{0.9f, 0.4f}, {0.8f, 0.6f}});
  // Box a is shared by all entries, so each class keeps only its best score: 0.9 for class 1 and
  // 0.6 for class 2. The other 98 rows are filler.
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
  // Comparing the address before and after the call shows whether the tensor object itself was
  // reused, which equal contents could not.
  const Tensor* first = dst[0].get();
  zu::multi_class_non_max_suppr(_boxes, _scores, window, _pool, dst);
  EXPECT_EQ(dst[0].get(), first);
  zu::TensorVector one;
  one.pushBack(_pool.take());
  zu::multi_class_non_max_suppr(_boxes, _scores, window, _pool, one);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(intsOf(*one[0])[0], 1);
}

TEST_F(MultiClassSuppression, RefusesHostileInputsBeforeWriting) {
  const std::vector<float> w{0, 0, 1, 1};
  Tensor boxes, scores;
  // Captures boxes and scores by reference, so reshaping them between calls is enough to set up
  // the next case. Each call starts with a new output list.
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
  // An axis that is absent reports OUT_OF_RANGE, while axes that exist but disagree or have a bad
  // extent report INVALID_ARGUMENT. The last case has matching counts and fails only because there
  // are no images.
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
  // Valid shapes again, so that each check below has just one thing wrong with it.
  boxes.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 2, 2, 4}));
  scores.reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{1, 2, 2}));
  EXPECT_EQ(code(10, 10, w), zu::ZU_STATUS_INVALID_ARGUMENT) << "integer scores";
  scores.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 2, 2}));
  EXPECT_EQ(code(10, -1, w), zu::ZU_STATUS_INVALID_ARGUMENT) << "negative rows";
  EXPECT_EQ(code(10, 10, {0, 0, 1}), zu::ZU_STATUS_INVALID_ARGUMENT) << "short window";
  zu::TensorList dst;
  // A per-class limit out of range surfaces as std::length_error, not as a status code. This
  // differs from the one-class core, where a negative limit simply keeps nothing.
  for (int32_t perClass : {-1, int32_t(1) << 30})
    EXPECT_THROW(zu::multi_class_non_max_suppr(boxes, scores, perClass, 10, w, false, _pool, dst,
                                               0.5f),
                 std::length_error)
        << perClass;
  // The same list went through both failed calls, so being empty shows that neither appended
  // outputs before throwing.
  EXPECT_TRUE(dst.empty());

  // The fixed form derives N, M and C leniently but still refuses disagreeing counts.
  const float window[4] = {0, 0, 1, 1};
  zu::TensorVector fixed;
  boxes.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 1917, 1, 4}));
  scores.reuse(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 1000, 3}));
  EXPECT_EQ(thrown([&] { zu::multi_class_non_max_suppr(boxes, scores, window, _pool, fixed); })
                .code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  // The counts still disagree here, so getting ZU_STATUS_NULL also shows that the window pointer
  // is checked before the shapes are compared.
  EXPECT_EQ(thrown([&] { zu::multi_class_non_max_suppr(boxes, scores, nullptr, _pool, fixed); })
                .code(),
            zu::ZU_STATUS_NULL);
  EXPECT_TRUE(fixed.empty());
}

}  // namespace
