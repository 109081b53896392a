// One LBP stump cascade: loading refusals, the integral image and LBP code, the window-fit rule,
// stage results and the evaluation that stops inside a window and continues there.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cascade_fixture.h"
#include "zuObjDetectorLib/zuCascade.h"

namespace {

// The code of a 3 x 3 grid of w x h cells at (x, y), from pixel sums taken directly.
int referenceCode(const std::vector<uint8_t>& img, int stride, int x, int y, int w, int h) {
  // Sums the cell in grid row i and column j. Its top left pixel is (x + j * w, y + i * h), and
  // the stride may be larger than the image width.
  auto cell = [&](int i, int j) {
    int s = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) s += img[size_t(y + i * h + r) * stride + x + j * w + c];
    return s;
  };
  const int c = cell(1, 1);
  // Entries are grid row, grid column and bit. They run clockwise from the top left cell, the
  // highest bit, to the middle left cell, the lowest.
  const int order[8][3] = {{0, 0, 128}, {0, 1, 64}, {0, 2, 32}, {1, 2, 16},
                           {2, 2, 8},   {2, 1, 4},  {2, 0, 2},  {1, 0, 1}};
  int code = 0;
  // A neighbour equal to the centre sets its bit, so a flat image gives 255, which the stage tests
  // below rely on.
  for (const auto& o : order)
    if (cell(o[0], o[1]) >= c) code |= o[2];
  return code;
}

struct Loaded {
  // Zeroed at the start so that the destructor can free it even when the load was refused or never
  // reached. The destructor also covers the early return of a failed ASSERT.
  zuObjCascade cascade{};
  ~Loaded() { zuCascade_Free(&cascade); }
};

TEST(zuCascade, LoadRefusesMalformedDescriptors) {
  // The smallest cascade that loads: one feature, one stage, one stump. Descriptors only point
  // into its vectors, so it must stay alive and unchanged while they are in use.
  CascadeFixture base;
  const int f = base.addFeature(0, 0, 4, 4);
  base.addStage(0.0f);
  base.addWeak(f, {0}, 1.0f, -1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const zuObjCascadeFeature outside{1, 0, 4, 4};   // 1 + 3 x 4 > 12
  const zuObjCascadeStage overStage{0, 2, 0.0f};  // two weak classifiers, one exists
  const zuObjCascadeNode badNode{1, 0.0f, -1, 0};  // feature 1 of 1
  const float nanLeaves[2] = {nan, 0.0f};
  // The weak classifier claims two nodes while the node array still holds one. Only stumps, with
  // exactly one node each, are accepted.
  const int32_t twoNodes[1] = {2};
  const zuObjCascadeStage nanStage{0, 1, nan};
  struct Case {
    const char* why;
    // Spoils one thing in a valid descriptor. It is a plain function pointer, so the lambdas
    // cannot capture, and replacement arrays reach them through arg.
    void (*mend)(zuObjCascadeDesc*, const void*);
    const void* arg;
  };
  // One stump needs one node, two leaves and eight subset words of 32 bits for its 256 codes. The
  // count cases miss these by one.
  const Case cases[] = {
      {"stage type 1", [](zuObjCascadeDesc* d, const void*) { d->stageType = 1; }, nullptr},
      {"feature type 0", [](zuObjCascadeDesc* d, const void*) { d->featureType = 0; }, nullptr},
      {"not stump-based", [](zuObjCascadeDesc* d, const void*) { d->stumpBased = 0; }, nullptr},
      {"255 categories", [](zuObjCascadeDesc* d, const void*) { d->categories = 255; }, nullptr},
      {"window width 0", [](zuObjCascadeDesc* d, const void*) { d->windowWidth = 0; }, nullptr},
      {"window height -1", [](zuObjCascadeDesc* d, const void*) { d->windowHeight = -1; },
       nullptr},
      {"scale factor 1", [](zuObjCascadeDesc* d, const void*) { d->scaleFactor = 1.0f; }, nullptr},
      {"scale factor NaN",
       [](zuObjCascadeDesc* d, const void*) {
         d->scaleFactor = std::numeric_limits<float>::quiet_NaN();
       },
       nullptr},
      {"scale factor inf",
       [](zuObjCascadeDesc* d, const void*) {
         d->scaleFactor = std::numeric_limits<float>::infinity();
       },
       nullptr},
      {"leaf count off", [](zuObjCascadeDesc* d, const void*) { d->leafCount = 1; }, nullptr},
      {"subset count off", [](zuObjCascadeDesc* d, const void*) { d->subsetCount = 7; }, nullptr},
      {"node count off", [](zuObjCascadeDesc* d, const void*) { d->nodeCount = 2; }, nullptr},
      {"negative stage count", [](zuObjCascadeDesc* d, const void*) { d->stageCount = -1; },
       nullptr},
      {"null stages", [](zuObjCascadeDesc* d, const void*) { d->stages = nullptr; }, nullptr},
      {"feature outside the window",
       [](zuObjCascadeDesc* d, const void* a) {
         d->features = static_cast<const zuObjCascadeFeature*>(a);
       },
       &outside},
      {"stage beyond the weak classifiers",
       [](zuObjCascadeDesc* d, const void* a) {
         d->stages = static_cast<const zuObjCascadeStage*>(a);
       },
       &overStage},
      {"node feature beyond the features",
       [](zuObjCascadeDesc* d, const void* a) {
         d->nodes = static_cast<const zuObjCascadeNode*>(a);
       },
       &badNode},
      {"NaN leaf",
       [](zuObjCascadeDesc* d, const void* a) { d->leaves = static_cast<const float*>(a); },
       nanLeaves},
      {"NaN stage threshold",
       [](zuObjCascadeDesc* d, const void* a) {
         d->stages = static_cast<const zuObjCascadeStage*>(a);
       },
       &nanStage},
      {"weak classifier of two nodes",
       [](zuObjCascadeDesc* d, const void* a) {
         d->weakNodeCounts = static_cast<const int32_t*>(a);
       },
       twoNodes},
  };
  {
    // Shows that the unspoiled descriptor loads. Without this, the refusals below could all come
    // from a fault in base.
    Loaded ok;
    const zuObjCascadeDesc d = base.desc();
    ASSERT_EQ(zuCascade_Load(&ok.cascade, &d), 0);
    EXPECT_EQ(ok.cascade.stageCount, 1);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuObjCascadeDesc d = base.desc();
    c.mend(&d, c.arg);
    Loaded l;
    EXPECT_EQ(zuCascade_Load(&l.cascade, &d), 1);
    // A refused load leaves the cascade empty, so freeing it or looking at its stage count stays
    // valid.
    EXPECT_EQ(l.cascade.stages, nullptr);
    EXPECT_EQ(l.cascade.stageCount, 0);
  }
  Loaded l;
  EXPECT_EQ(zuCascade_Load(&l.cascade, nullptr), 1);
  EXPECT_EQ(zuCascade_Load(nullptr, &kZuObjCascades[0]), 1);
}

TEST(zuCascade, BuiltInTablesHaveTheirWindowsAndNoStages) {
  const int windows[8][2] = {{24, 55}, {32, 38}, {32, 40}, {32, 28},
                             {48, 20}, {24, 29}, {24, 64}, {24, 64}};
  // The table above needs one row for each cascade type, since the loop runs to
  // kZuObjCascadeTypes.
  for (int t = 0; t < kZuObjCascadeTypes; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(kZuObjCascades[t].windowWidth, windows[t][0]);
    EXPECT_EQ(kZuObjCascades[t].windowHeight, windows[t][1]);
    EXPECT_FLOAT_EQ(kZuObjCascades[t].scaleFactor, 1.1f);
    EXPECT_EQ(kZuObjCascades[t].stageCount, 0);
    Loaded l;
    // A descriptor without stages is valid and loads, unlike one with a negative stage count.
    EXPECT_EQ(zuCascade_Load(&l.cascade, &kZuObjCascades[t]), 0);
  }
}

TEST(zuCascade, LbpCodeMatchesDirectCellSums) {
  CascadeFixture c;
  // Each row is x, y, cell width and cell height. The grid is three cells each way and must stay
  // within the 12 x 12 window: 4 x 4 cells fill it exactly, and {3, 1, 3, 2} ends at column 12.
  const int cells[][4] = {{0, 0, 1, 1}, {1, 2, 2, 3}, {0, 0, 4, 4}, {3, 1, 3, 2}};
  for (const auto& f : cells) c.addFeature(f[0], f[1], f[2], f[3]);
  c.addStage(0.0f);
  c.addWeak(0, {0}, 1.0f, -1.0f);
  const zuObjCascadeDesc d = c.desc();
  Loaded l;
  ASSERT_EQ(zuCascade_Load(&l.cascade, &d), 0);
  // The stride exceeds the width and the noise fills the extra 3 bytes as well, so a row step
  // taken from the width would give different sums.
  const int W = 29, H = 23, stride = 32;
  std::vector<uint8_t> img = noiseImage(7, stride, H);
  ASSERT_EQ(zuCascade_SetImage(&l.cascade, img.data(), W, H, stride), 0);
  // The integral image has one more column and row than the pixels, which is why the fit rule
  // below compares with W + 1 and H + 1.
  EXPECT_EQ(l.cascade.evaluator.integralWidth, W + 1);
  EXPECT_EQ(l.cascade.evaluator.integralHeight, H + 1);
  int32_t budget = 1000000;
  zuObjCascadeResume resume{};
  int32_t suspended = 0;
  for (int y = 0; y + 12 < H + 1; y += 3)
    for (int x = 0; x + 12 < W + 1; x += 5) {
      // Called for the position it sets: zuCascade_LbpCode takes no coordinates and reads the
      // feature at the window evaluated last. A cascade of one stage cannot give -2.
      ASSERT_NE(zuCascade_EvaluateWindow(&l.cascade, x, y, &budget, &resume, &suspended), -2);
      for (int k = 0; k < 4; ++k) {
        const int* f = cells[k];
        EXPECT_EQ(zuCascade_LbpCode(&l.cascade, k),
                  referenceCode(img, stride, x + f[0], y + f[1], f[2], f[3]))
            << "window " << x << "," << y << " feature " << k;
      }
    }
}

TEST(zuCascade, WindowMustFitInsideTheIntegralImage) {
  CascadeFixture c;  // 12 x 12 window
  c.addFeature(0, 0, 4, 4);
  c.addStage(-1.0f);
  c.addWeak(0, {}, 0.0f, 0.0f);  // every window that is evaluated passes
  const zuObjCascadeDesc d = c.desc();
  Loaded l;
  ASSERT_EQ(zuCascade_Load(&l.cascade, &d), 0);
  std::vector<uint8_t> img(20 * 16, 50);
  ASSERT_EQ(zuCascade_SetImage(&l.cascade, img.data(), 20, 16, 20), 0);  // integral 21 x 17
  struct Case {
    int x, y, expected;
  };
  // The largest int is included because x + 12 would overflow there, and a wrapped negative sum
  // would look like a fit.
  const Case cases[] = {
      {0, 0, 1},   {8, 4, 1},  // x + 12 = 20 < 21, y + 12 = 16 < 17
      {9, 0, -1},  {0, 5, -1}, {-1, 0, -1}, {0, -1, -1}, {9, 5, -1},
      {std::numeric_limits<int>::max(), 0, -1}, {0, std::numeric_limits<int>::max(), -1},
  };
  for (const Case& k : cases) {
    int32_t budget = 10;
    zuObjCascadeResume resume{};
    int32_t suspended = 0;
    EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, k.x, k.y, &budget, &resume, &suspended),
              k.expected)
        << k.x << "," << k.y;
    EXPECT_EQ(budget, k.expected == 1 ? 9 : 10) << "a refused window costs nothing";
    // A refusal and a suspension both return -1. Only this flag tells them apart.
    EXPECT_EQ(suspended, 0);
  }
}

// Three stages on a flat image (every code 255): stage results follow the sums.
TEST(zuCascade, StageResultsAndResumeInsideTheWindow) {
  CascadeFixture c;
  // The leaves are chosen so that a wrong branch changes the outcome: -5 would sink a stage that
  // passes, 9 would lift the last stage over its threshold. All values are exact in binary, so the
  // sums are exact too.
  c.addFeature(0, 0, 4, 4);
  c.addStage(1.5f);  // 1 + 1 = 2 passes
  c.addWeak(0, {255}, 1.0f, -5.0f);
  c.addWeak(0, {255}, 1.0f, -5.0f);
  c.addStage(0.5f);  // 0.25 x 4 = 1 passes
  for (int k = 0; k < 4; ++k) c.addWeak(0, {255}, 0.25f, -5.0f);
  c.addStage(2.0f);  // 0.5 + 1.0 + 0.25 = 1.75 fails
  c.addWeak(0, {255}, 0.5f, 9.0f);
  c.addWeak(0, {255}, 1.0f, 9.0f);
  c.addWeak(0, {7}, 9.0f, 0.25f);
  const zuObjCascadeDesc d = c.desc();
  Loaded l;
  ASSERT_EQ(zuCascade_Load(&l.cascade, &d), 0);
  std::vector<uint8_t> img(16 * 16, 90);
  ASSERT_EQ(zuCascade_SetImage(&l.cascade, img.data(), 16, 16, 16), 0);
  ASSERT_EQ(zuCascade_LbpCode(&l.cascade, 0), 255);

  int32_t budget = 100;
  zuObjCascadeResume resume{};
  int32_t suspended = 0;
  // The third stage fails and gives -2, while a failure in the first stage gives 0. Each weak
  // classifier costs one unit: 2 + 4 + 3 = 9.
  EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, 2, 2, &budget, &resume, &suspended), -2);
  EXPECT_EQ(budget, 100 - 9);

  // Every split of the nine evaluations gives the same result and spends the same nine units.
  for (int slice = 1; slice <= 9; ++slice) {
    SCOPED_TRACE(slice);
    // Carries the position and the partial sum from one call to the next, so it is cleared once
    // per slice size and not per call. With slice 4 the calls spend 4, 4 and 1.
    zuObjCascadeResume r{};
    int32_t spent = 0, result = -1, runs = 0;
    for (;;) {
      int32_t b = slice, susp = 0;
      result = zuCascade_EvaluateWindow(&l.cascade, 2, 2, &b, &r, &susp);
      spent += slice - b;
      ++runs;
      // The flag ends the loop, not the result, because the result is -1 as long as the window is
      // unfinished.
      if (susp == 0) break;
      ASSERT_EQ(result, -1);
      EXPECT_EQ(b, 0) << "suspends only when the budget is spent";
      // Stops a cascade that makes no progress from looping forever. A slice of 1 needs at least
      // nine runs.
      ASSERT_LT(runs, 20);
    }
    EXPECT_EQ(result, -2);
    EXPECT_EQ(spent, 9);
    // A finished window clears the resume state, so the same struct can start the next window.
    EXPECT_EQ(r.stage, 0);
    EXPECT_EQ(r.weak, 0);
    EXPECT_EQ(r.sum, 0.0);
  }

  // Budget 3: the first stage passes, the second holds one leaf.
  budget = 3;
  resume = zuObjCascadeResume{};
  suspended = 0;
  EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, 2, 2, &budget, &resume, &suspended), -1);
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(resume.stage, 1);
  // The index runs over the whole cascade, not within the stage: two classifiers of the first
  // stage and one of the second are done. The sum covers the current stage only, so the first
  // stage's 2 is gone.
  EXPECT_EQ(resume.weak, 3);
  EXPECT_DOUBLE_EQ(resume.sum, 0.25);
  EXPECT_EQ(budget, 0);

  // Budget 0 suspends before the first weak classifier.
  budget = 0;
  resume = zuObjCascadeResume{};
  suspended = 0;
  EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, 2, 2, &budget, &resume, &suspended), -1);
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(resume.stage, 0);
  EXPECT_EQ(resume.weak, 0);
}

TEST(zuCascade, FailingFirstStageGivesZeroAndPassingAllGivesOne) {
  CascadeFixture c;
  c.addFeature(0, 0, 4, 4);
  c.addStage(0.0f);
  c.addWeak(0, {255}, -1.0f, 1.0f);  // flat: -1 < 0 fails; otherwise passes
  const zuObjCascadeDesc d = c.desc();
  Loaded l;
  ASSERT_EQ(zuCascade_Load(&l.cascade, &d), 0);
  std::vector<uint8_t> img(16 * 16, 90);
  // For the window at (1, 1) the centre cell starts at (5, 5) and sums to 1550 against 1440 around
  // it: code 0, leaf 1, pass. For the window at (3, 3) the pixel lies in the top left cell, so the
  // code stays 255 and the first stage fails.
  img[5 * 16 + 5] = 200;  // centre cell of the window at (1, 1) brighter than its neighbours
  ASSERT_EQ(zuCascade_SetImage(&l.cascade, img.data(), 16, 16, 16), 0);
  int32_t budget = 10, suspended = 0;
  zuObjCascadeResume r{};
  EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, 3, 3, &budget, &r, &suspended), 0);
  EXPECT_EQ(zuCascade_EvaluateWindow(&l.cascade, 1, 1, &budget, &r, &suspended), 1);
}

TEST(zuCascade, SetImageRefusesBadImages) {
  CascadeFixture c;
  c.addFeature(0, 0, 1, 1);
  c.addStage(0.0f);
  c.addWeak(0, {0}, 1.0f, -1.0f);
  const zuObjCascadeDesc d = c.desc();
  Loaded l;
  ASSERT_EQ(zuCascade_Load(&l.cascade, &d), 0);
  uint8_t px[16] = {};
  EXPECT_EQ(zuCascade_SetImage(nullptr, px, 4, 4, 4), 1);
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, nullptr, 4, 4, 4), 1);
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, px, 0, 4, 4), 1);
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, px, 4, -1, 4), 1);
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, px, 4, 4, 3), 1);
  // 2^40 pixels cannot be counted in 32 bits, and px holds only 16 bytes, so the refusal has to
  // come before any pixel is read.
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, px, 1 << 20, 1 << 20, 1 << 20), 1);
  // An image smaller than the window is accepted, as no window fits but the image itself is valid.
  // The refusals before it leave the cascade usable.
  EXPECT_EQ(zuCascade_SetImage(&l.cascade, px, 4, 4, 4), 0);
}

}  // namespace
