// The object detector library's handle, cascade jobs under a budget, one-shot detection and the
// grouping of candidates, on hand-made cascades.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cascade_fixture.h"
#include "zuObjDetectorLib/zuObjDetector.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Compares the five fields that make up a hit. The tests call it inside EXPECT_TRUE because
// gtest's own templates would not find an operator in this unnamed namespace by argument-dependent
// lookup.
bool operator==(const zuObjDetectorResult& a, const zuObjDetectorResult& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.type == b.type;
}

// Gives each test its own handle, created with the load flag set, so a cascade installed by one
// test does not carry over to the next.
class ObjDetector : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still call TearDown, where releasing a
  // null handle also returns 0.
  void SetUp() override { ASSERT_EQ(zuObjDetector_Create(&handle, 1), 0); }
  void TearDown() override {
    EXPECT_EQ(zuObjDetector_Release(&handle), 0);
    EXPECT_EQ(handle, nullptr);
  }
  // Installs the cascade as type 3.
  void use(const CascadeFixture& c) {
    // The descriptor ends with this function, and some callers pass a temporary fixture, so the
    // tests need detection to work after both are gone. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    const zuObjCascadeDesc d = c.desc();
    ASSERT_EQ(zuObjDetector_UseCascade(handle, 3, &d), 0);
  }
  // Runs a job to the end in slices of the given budget; returns its results and adds up the
  // units spent and the runs made.
  std::vector<zuObjDetectorResult> runSliced(const std::vector<uint8_t>& img, int w, int h,
                                             int minNeighbors, int maxResults, int32_t slice,
                                             int64_t* spent, int* runs) {
    // Checks in this helper are EXPECT and not ASSERT, because gtest's fatal checks can only
    // return from a void function.
    zuObjDetectorJob* job = nullptr;
    EXPECT_EQ(zuObjDetector_PrepareJob(handle, &job, 3, minNeighbors, img.data(), w, h, w, 1), 0);
    // At least one element is kept so that data() points to real storage even when maxResults is
    // 0; Run refuses a null result array.
    std::vector<zuObjDetectorResult> out(size_t(std::max(maxResults, 1)));
    int count = -1;
    *spent = 0;
    *runs = 0;
    // A job ends as finished or failed; any other status means Run has to be called again with the
    // same job.
    while (job != nullptr && job->status != kZuObjJobFinished && job->status != kZuObjJobFailed) {
      // Run counts the budget down in place, so it is set afresh for each slice. With slice 7 and
      // 0 left over, 7 units are added to the total.
      int32_t budget = slice;
      EXPECT_EQ(zuObjDetector_Run(handle, job, out.data(), maxResults, &count, &budget), 0);
      *spent += slice - budget;
      ++*runs;
      // Results come only with the run that finishes the job; a suspended run must report none.
      if (job->status == kZuObjJobSuspended) {
        EXPECT_EQ(count, 0);
      }
      // Stops the loop if the job makes no progress, as would happen with a slice of 0.
      if (*runs > 1000000) break;
    }
    EXPECT_EQ(job->status, kZuObjJobFinished);
    // Cuts the array to the hits reported, so callers can compare sizes directly; a count still at
    // -1 becomes an empty result.
    out.resize(size_t(std::max(count, 0)));
    zuObjDetector_ReleaseJob(handle, &job);
    return out;
  }
  zuObjDetectorHandle handle = nullptr;
};

// A cascade of one stump on a 12 x 12 window with 4 x 4 cells that accepts code 0: the centre cell
// strictly brighter than all eight around it.
CascadeFixture brightCentre(float scaleFactor) {
  // The 4 x 4 cells form a 3 x 3 grid that fills the window. Code 0 scores 1.0 and any other code
  // -1.0 against the stage threshold of 0, so the stump alone decides.
  CascadeFixture c;
  c.scaleFactor = scaleFactor;
  c.addFeature(0, 0, 4, 4);
  c.addStage(0.0f);
  c.addWeak(0, {0}, 1.0f, -1.0f);
  return c;
}

// A 4 x 4 bright square on a dark 32 x 32 image, top-left at (x, y).
std::vector<uint8_t> squareImage(int x, int y) {
  // Rows are packed, 32 bytes each, so callers pass 32 as the row step.
  std::vector<uint8_t> img(32 * 32, 20);
  // Nothing clips the square: x and y must lie in 0..28 for it to fit in the image.
  for (int r = y; r < y + 4; ++r)
    for (int c = x; c < x + 4; ++c) img[r * 32 + c] = 220;
  return img;
}

// Checks both ways to get the cascades: loaded when the handle is created, or on the first call
// that needs them.
TEST_F(ObjDetector, HandleLoadsTheEightCascadesWithTheirWindows) {
  EXPECT_EQ(handle->loaded, 1);
  // Indexed by cascade type, each entry being width and then height.
  const int windows[8][2] = {{24, 55}, {32, 38}, {32, 40}, {32, 28},
                             {48, 20}, {24, 29}, {24, 64}, {24, 64}};
  for (int t = 0; t < 8; ++t) {
    int w = 0, h = 0;
    ASSERT_EQ(zuObjDetector_GetWindowSize(handle, t, &w, &h), 0);
    EXPECT_EQ(w, windows[t][0]);
    EXPECT_EQ(h, windows[t][1]);
    // Both outputs are optional; a caller may ask for the width alone, as the lazy handle below
    // does.
    EXPECT_EQ(zuObjDetector_GetWindowSize(handle, t, nullptr, nullptr), 0);
  }
  zuObjDetectorHandle lazy = nullptr;
  ASSERT_EQ(zuObjDetector_Create(&lazy, 0), 0);
  EXPECT_EQ(lazy->loaded, 0);
  int w = 0;
  EXPECT_EQ(zuObjDetector_GetWindowSize(lazy, 4, &w, nullptr), 0);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(lazy->loaded, 1) << "a function that needs the cascades loads them";
  EXPECT_EQ(zuObjDetector_Release(&lazy), 0);
}

// The same cascade fails in two different ways: Detect returns 1, while a job is prepared normally
// and reports the failure only when it is run.
TEST_F(ObjDetector, BuiltInCascadeWithoutStagesDetectsNothing) {
  std::vector<uint8_t> img(100 * 100, 77);
  zuObjDetectorResult out[4];
  int count = -1;
  EXPECT_EQ(zuObjDetector_Detect(handle, 0, 0, img.data(), 100, 100, 100, 1, out, 4, &count), 1);
  zuObjDetectorJob* job = nullptr;
  ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 0, 0, img.data(), 100, 100, 100, 1), 0);
  int32_t budget = 1000;
  // Run itself returns 0 here, so a caller must look at the job's status to see the failure. The
  // count is set to 0 and no budget is used.
  EXPECT_EQ(zuObjDetector_Run(handle, job, out, 4, &count, &budget), 0);
  EXPECT_EQ(job->status, kZuObjJobFailed);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(budget, 1000);
  EXPECT_EQ(zuObjDetector_ReleaseJob(handle, &job), 0);
  EXPECT_EQ(job, nullptr);
}

// One scale only (factor 100): the scan visits x = 0, 2, 4, ... and skips the next position after
// a window that fails stage 0, so a row of failures visits 0, 4, 8, ...
TEST_F(ObjDetector, ScanSkipsAPositionAfterAStageZeroFailure) {
  // With factor 100 the next scale would shrink the 32 pixel side to round(0.32) = 0, which leaves
  // just the original size to scan.
  use(brightCentre(100.0f));
  zuObjDetectorResult out[8];
  // The expected window starts 4 pixels left of and above the square, because the square must fill
  // the centre cell: a square at (12, 10) belongs to window (8, 6).
  struct Case {
    int squareX, squareY;
    int count;
    zuObjDetectorResult first;
  };
  // In row 6 the failures at 0 and 4 lead on to 8, so window 8 is seen and window 6 is not.
  // Windows that hold half the square also fail, since a neighbouring cell is then just as bright
  // as the centre.
  const Case cases[] = {
      {12, 10, 1, {8, 6, 12, 12, 3}},  // window (8, 6): visited
      {10, 10, 0, {}},                 // window (6, 6): skipped after (4, 6) failed
      {16, 4, 1, {12, 0, 12, 12, 3}},
  };
  for (const Case& k : cases) {
    // Labels a failure with both coordinates in one number, such as 1210 for the square at (12,
    // 10).
    SCOPED_TRACE(k.squareX * 100 + k.squareY);
    const std::vector<uint8_t> img = squareImage(k.squareX, k.squareY);
    int count = -1;
    ASSERT_EQ(zuObjDetector_Detect(handle, 3, 0, img.data(), 32, 32, 32, 1, out, 8, &count), 0);
    ASSERT_EQ(count, k.count);
    if (k.count == 1) {
      EXPECT_TRUE(out[0] == k.first);
      // The single raw hit is no group with minimum neighbours 1.
      ASSERT_EQ(zuObjDetector_Detect(handle, 3, 1, img.data(), 32, 32, 32, 1, out, 8, &count), 0);
      EXPECT_EQ(count, 0);
    }
  }
}

// Noise and a random cascade of several stages: every split of the budget gives the results of the
// one-shot run and spends exactly its units (no evaluation is repeated).
TEST_F(ObjDetector, BudgetSplitsGiveTheOneShotResults) {
  const CascadeFixture c = randomCascade(11, 6, 3, -1.0f);
  use(c);
  const int W = 64, H = 48;
  const std::vector<uint8_t> img = noiseImage(5, W, H);
  // 0 returns the raw candidates and 2 sends them through grouping, so a job split into slices is
  // checked on both paths.
  for (int minNeighbors : {0, 2}) {
    SCOPED_TRACE(minNeighbors);
    std::vector<zuObjDetectorResult> oneShot(200);
    int count = -1;
    ASSERT_EQ(zuObjDetector_Detect(handle, 3, minNeighbors, img.data(), W, H, W, 1,
                                   oneShot.data(), 200, &count),
              0);
    // Without any hit the comparisons below would pass on empty lists.
    ASSERT_GT(count, 0);
    oneShot.resize(size_t(count));
    int64_t total = 0;
    int runs = 0;
    const std::vector<zuObjDetectorResult> whole =
        runSliced(img, W, H, minNeighbors, 200, INT32_MAX, &total, &runs);
    // INT32_MAX is more than the whole scan costs, so a single run finishes it and total holds the
    // full price.
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(whole.size(), oneShot.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(whole[i] == oneShot[i]) << i;
    ASSERT_GT(total, 1000) << "the fixture makes the scan cost many evaluations";
    // Slice 1 suspends between any two evaluations, while total - 1 leaves exactly one unit for a
    // second run.
    for (int32_t slice : {1, 2, 3, 7, 17, 100, 999, int32_t(total - 1)}) {
      SCOPED_TRACE(slice);
      int64_t spent = 0;
      const std::vector<zuObjDetectorResult> parts =
          runSliced(img, W, H, minNeighbors, 200, slice, &spent, &runs);
      EXPECT_EQ(spent, total);
      // The quotient is rounded up: a total of 1001 in slices of 100 takes 11 runs, the last
      // spending 1. When the slice divides the total there is no extra run, because a job suspends
      // only if an evaluation is still due once the budget is gone.
      EXPECT_EQ(runs, int((total + slice - 1) / slice)) << "each run spends its whole slice";
      ASSERT_EQ(parts.size(), oneShot.size());
      for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(parts[i] == oneShot[i]) << i;
    }
  }
}

// Follows one job through its states: prepared, suspended twice without progress, finished, and
// then run once more.
TEST_F(ObjDetector, BudgetZeroSuspendsAtOnceAndFinishedJobsStayFinished) {
  use(brightCentre(100.0f));
  const std::vector<uint8_t> img = squareImage(12, 10);
  zuObjDetectorJob* job = nullptr;
  ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 3, 0, img.data(), 32, 32, 32, 1), 0);
  EXPECT_EQ(job->status, kZuObjJobPrepared);
  EXPECT_FLOAT_EQ(job->state->scale, 1.0f);
  // -1 means that no scan position has been saved yet; the first suspended run replaces it.
  EXPECT_EQ(job->state->resumeX, -1);
  zuObjDetectorResult out[8];
  int count = -1;
  int32_t budget = 0;
  ASSERT_EQ(zuObjDetector_Run(handle, job, out, 8, &count, &budget), 0);
  EXPECT_EQ(job->status, kZuObjJobSuspended);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(budget, 0);
  // The saved position is the window still to be evaluated, so the next run starts with (0, 0) and
  // misses nothing.
  EXPECT_EQ(job->state->resumeX, 0);
  EXPECT_EQ(job->state->resumeY, 0);
  budget = -5;  // a negative budget is spent as well
  ASSERT_EQ(zuObjDetector_Run(handle, job, out, 8, &count, &budget), 0);
  EXPECT_EQ(job->status, kZuObjJobSuspended);
  budget = 1000000;
  ASSERT_EQ(zuObjDetector_Run(handle, job, out, 8, &count, &budget), 0);
  ASSERT_EQ(job->status, kZuObjJobFinished);
  ASSERT_EQ(count, 1);
  // The square at (12, 10) fills the centre cell of window (8, 6), and the two suspended runs
  // before have not changed that result.
  EXPECT_TRUE(out[0] == (zuObjDetectorResult{8, 6, 12, 12, 3}));
  // Again: nothing is run, written or spent.
  const int32_t left = budget;
  // Values that a detection cannot produce, so any write by the repeated run would show.
  count = -7;
  out[0] = zuObjDetectorResult{-1, -1, -1, -1, -1};
  ASSERT_EQ(zuObjDetector_Run(handle, job, out, 8, &count, &budget), 0);
  EXPECT_EQ(job->status, kZuObjJobFinished);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(out[0].x, -1);
  EXPECT_EQ(budget, left);
  EXPECT_EQ(zuObjDetector_ReleaseJob(handle, &job), 0);
}

// Every window passes: with minimum neighbours 0 and m = 5 the scan stops at the fifth candidate.
TEST_F(ObjDetector, RawCandidateLimit) {
  CascadeFixture c;
  c.addFeature(0, 0, 4, 4);
  c.addStage(-1.0f);
  // The stump adds 0 for any code, which is above the stage threshold of -1, so the pixels do not
  // matter.
  c.addWeak(0, {}, 0.0f, 0.0f);
  use(c);
  const std::vector<uint8_t> img = noiseImage(3, 40, 30);
  struct Case {
    int minNeighbors, maxResults;
    bool limited;
  };
  // A negative neighbour count acts like 0. A maximum of 0 sets no limit on the scan, although no
  // result can then be returned.
  for (const Case k : {Case{0, 5, true}, Case{-3, 5, true}, Case{1, 5, false},
                       Case{0, 0, false}}) {
    SCOPED_TRACE(k.minNeighbors * 10 + k.maxResults);
    int64_t spent = 0;
    int runs = 0;
    const std::vector<zuObjDetectorResult> out =
        runSliced(img, 40, 30, k.minNeighbors, k.maxResults, INT32_MAX, &spent, &runs);
    if (k.limited) {
      EXPECT_EQ(spent, 5) << "one evaluation per window, five windows";
      ASSERT_EQ(out.size(), 5u);
      // Windows that pass are followed by the next position 2 pixels on; the skip seen in the scan
      // test applies only after a failure.
      for (int i = 0; i < 5; ++i)  // row 0, x = 0, 2, 4, 6, 8
        EXPECT_TRUE(out[size_t(i)] == (zuObjDetectorResult{2 * i, 0, 12, 12, 3})) << i;
    } else {
      // One unit is one window here, so more than 100 units show that the scan went on past the
      // fifth candidate.
      EXPECT_GT(spent, 100);
      // For a maximum of 0 this requires an empty result.
      EXPECT_LE(out.size(), size_t(k.maxResults));
    }
  }
}

// A side equal to the window's is already too small: 12 x 12 and 12 x 40 images give a 12 x 12
// window nothing to scan.
TEST_F(ObjDetector, ImagesSmallerThanTheWindowFinishEmpty) {
  use(brightCentre(1.1f));
  struct Case {
    int w, h;
  };
  for (const Case k : {Case{1, 1}, Case{12, 12}, Case{12, 40}, Case{40, 12}, Case{1, 500}}) {
    SCOPED_TRACE(k.w * 1000 + k.h);
    std::vector<uint8_t> img(size_t(k.w) * k.h, 100);
    zuObjDetectorJob* job = nullptr;
    ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 3, 0, img.data(), k.w, k.h, k.w, 1), 0);
    zuObjDetectorResult out[2];
    int count = -1;
    int32_t budget = 0;  // nothing to evaluate, so nothing suspends
    ASSERT_EQ(zuObjDetector_Run(handle, job, out, 2, &count, &budget), 0);
    // If even one window were due, the budget of 0 would leave the job suspended, as in the budget
    // test above.
    EXPECT_EQ(job->status, kZuObjJobFinished);
    EXPECT_EQ(count, 0);
    zuObjDetector_ReleaseJob(handle, &job);
  }
}

// A job whose scale has grown past the image (scaled size 0) stops without resizing to 0 x 0:
// it finishes empty instead of failing.
TEST_F(ObjDetector, NoResizeToAZeroSize) {
  CascadeFixture c = brightCentre(1.1f);
  // The window is shrunk to 3 x 3, and the feature with it: its nine cells must be 1 x 1 to fit,
  // where the 4 x 4 cells of the original would reach outside.
  c.windowWidth = 3;
  c.windowHeight = 3;
  c.features[0] = zuObjCascadeFeature{0, 0, 1, 1};
  use(c);
  std::vector<uint8_t> img(10 * 10, 100);
  for (float scale : {9.0f, 25.0f, 1000.0f, 1e30f}) {
    SCOPED_TRACE(scale);
    zuObjDetectorJob* job = nullptr;
    ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 3, 0, img.data(), 10, 10, 10, 1), 0);
    // Written straight into the state in place of the starting scale of 1. For 9 the size is
    // round(1.11) = 1, for 25 it is round(0.4) = 0.
    job->state->scale = scale;  // round(10 / scale) is 1 or 0
    zuObjDetectorResult out[2];
    int count = -1;
    int32_t budget = 100;
    ASSERT_EQ(zuObjDetector_Run(handle, job, out, 2, &count, &budget), 0);
    EXPECT_EQ(job->status, kZuObjJobFinished);
    EXPECT_EQ(count, 0);
    // No window was evaluated at any of these scales, so the budget comes back whole.
    EXPECT_EQ(budget, 100);
    zuObjDetector_ReleaseJob(handle, &job);
  }
}

// Three-channel input is converted from BGR to grey; one channel is copied through its row step;
// two or four channels are refused.
TEST_F(ObjDetector, PrepareJobConvertsOnlyThreeChannels) {
  // The row step is 26 bytes: 21 of pixels and 5 of padding. The padding keeps the fill value
  // 0xEE, so code that took the rows as packed would read wrong pixels.
  const int W = 7, H = 5, stride = 3 * W + 5;
  std::vector<uint8_t> bgr(size_t(stride) * H, 0xEE);
  // The sums reach 414 and wrap in the cast to a byte, which does no harm because the expected
  // grey is computed from the stored bytes.
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c)
      for (int k = 0; k < 3; ++k) bgr[size_t(r) * stride + 3 * c + k] = uint8_t(r * 50 + c * 9 + k * 80);
  zuObjDetectorJob* job = nullptr;
  ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 2, 0, bgr.data(), W, H, stride, 3), 0);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const uint8_t* p = &bgr[size_t(r) * stride + 3 * c];
      // Fixed-point grey: the weights for blue, green and red add up to 16384 = 2^14, and 8192
      // rounds to nearest. The first pixel (0, 80, 160) gives 1561392 >> 14 = 95.
      const int expected = (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14;
      // The job's image is packed at W bytes per row whatever the input's row step. A difference
      // of 1 is allowed for rounding.
      EXPECT_NEAR(job->state->image[r * W + c], expected, 1) << r << "," << c;
    }
  EXPECT_FLOAT_EQ(job->state->scaleFactor, 1.1f);
  EXPECT_EQ(job->state->minWidth, 0);
  EXPECT_EQ(job->state->maxWidth, 0);
  zuObjDetector_ReleaseJob(handle, &job);

  // The same buffer is now read as one channel, so each row is its first 7 bytes, taken 26 bytes
  // apart and stored without gaps.
  ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 2, 4, bgr.data(), W, H, stride, 1), 0);
  for (int r = 0; r < H; ++r)
    EXPECT_EQ(std::memcmp(job->state->image + r * W, &bgr[size_t(r) * stride], size_t(W)), 0);
  EXPECT_EQ(job->state->minNeighbors, 4);
  zuObjDetector_ReleaseJob(handle, &job);

  // The job pointer is null from the release above and must stay null when the call is refused.
  for (int channels : {2, 4, 0, -1}) {
    EXPECT_EQ(zuObjDetector_PrepareJob(handle, &job, 2, 0, bgr.data(), W, H, stride, channels), 1)
        << channels;
    EXPECT_EQ(job, nullptr);
  }
  zuObjDetectorResult out[2];
  int count = -1;
  EXPECT_EQ(zuObjDetector_Detect(handle, 2, 0, bgr.data(), W, H, stride, 2, out, 2, &count), 1);
  // A refused call leaves the count alone, unlike a failed job run, which sets it to 0.
  EXPECT_EQ(count, -1);
}

// Detection, job preparation and the window query must all refuse a type without a cascade,
// including the extremes where index arithmetic could wrap.
TEST_F(ObjDetector, UnsupportedTypesFail) {
  std::vector<uint8_t> img(64 * 64, 1);
  zuObjDetectorResult out[2];
  for (int type : {9, 11, 12, 100, INT_MAX, -1, INT_MIN}) {
    int count = -1;
    EXPECT_EQ(zuObjDetector_Detect(handle, type, 0, img.data(), 64, 64, 64, 1, out, 2, &count), 1)
        << type;
    EXPECT_EQ(count, -1);
    zuObjDetectorJob* job = nullptr;
    EXPECT_EQ(zuObjDetector_PrepareJob(handle, &job, type, 0, img.data(), 64, 64, 64, 1), 1);
    EXPECT_EQ(zuObjDetector_GetWindowSize(handle, type, nullptr, nullptr), 1);
  }
}

// The work budget of a frame: quota x 1000 in 64 bits, saturated; 2147483 is the last quota that
// fits exactly.
TEST(ObjDetectorBudget, QuotaTimesThousandSaturates) {
  struct Case {
    int64_t quota;
    int32_t budget;
  };
  const Case cases[] = {
      {0, 0},
      {1, 1000},
      {2147483, 2147483000},
      {2147484, INT32_MAX},  // 2147484000 does not fit
      {int64_t(INT32_MAX), INT32_MAX},
      {INT64_MAX, INT32_MAX},
      {-1, -1000},
      {-2147484, INT32_MIN},
      {INT64_MIN, INT32_MIN},
  };
  for (const Case& k : cases) EXPECT_EQ(zuObjDetector_BudgetFromQuota(k.quota), k.budget) << k.quota;
}

// Grouping, with hand-computed classes (eps 0.2).
TEST(ObjDetectorGroup, ClassesMeansAndContainment) {
  struct Case {
    const char* why;
    std::vector<ZuRect> in;
    int threshold;
    std::vector<ZuRect> out;
  };
  // For two 10 x 10 rectangles the allowed corner distance is 0.2 times the mean side, 2.0.
  // Containment widens the outer rectangle by 0.2 of its side, 8 for a side of 40, so x = -8 is
  // inside and -9 is not. In the chain case 0 and 4 are too far apart, but both are within 2 of
  // the middle one, and the mean of the three is 2.
  const Case cases[] = {
      {"one candidate, threshold 1: its count is not above 1", {{5, 5, 10, 10}}, 1, {}},
      {"two identical: one class of two", {{5, 5, 10, 10}, {5, 5, 10, 10}}, 1, {{5, 5, 10, 10}}},
      {"threshold 0 keeps the input", {{5, 5, 10, 10}, {5, 5, 10, 10}}, 0,
       {{5, 5, 10, 10}, {5, 5, 10, 10}}},
      {"mean truncated: x 2/3 -> 0, width 31/3 -> 10",
       {{0, 0, 10, 10}, {1, 1, 11, 11}, {1, 1, 10, 10}}, 1, {{0, 0, 10, 10}}},
      {"corners 2 apart are within delta 2.0", {{0, 0, 10, 10}, {2, 0, 10, 10}}, 1,
       {{1, 0, 10, 10}}},
      {"corners 3 apart are not", {{0, 0, 10, 10}, {3, 0, 10, 10}}, 1, {}},
      {"classes in the order of their first members",
       {{50, 50, 10, 10}, {0, 0, 10, 10}, {50, 50, 10, 10}, {0, 0, 10, 10}}, 1,
       {{50, 50, 10, 10}, {0, 0, 10, 10}}},
      {"a chain joins through its middle member",
       {{0, 0, 10, 10}, {4, 0, 10, 10}, {2, 0, 10, 10}}, 2, {{2, 0, 10, 10}}},
      {"class of 3 inside a class of 5 within the margin is dropped",
       {{0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40},
        {5, 5, 10, 10}, {5, 5, 10, 10}, {5, 5, 10, 10}},
       2, {{0, 0, 40, 40}}},
      {"class of 3 inside a class of 3 stays",
       {{0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}, {5, 5, 10, 10}, {5, 5, 10, 10},
        {5, 5, 10, 10}},
       2, {{0, 0, 40, 40}, {5, 5, 10, 10}}},
      {"class of 2 inside any other kept class is dropped",
       {{5, 5, 10, 10}, {5, 5, 10, 10}, {0, 0, 40, 40}, {0, 0, 40, 40}}, 1, {{0, 0, 40, 40}}},
      {"just outside the margin (dx = 8) stays",
       {{0, 0, 40, 40}, {0, 0, 40, 40}, {-9, 5, 10, 10}, {-9, 5, 10, 10}}, 1,
       {{0, 0, 40, 40}, {-9, 5, 10, 10}}},
      {"on the margin is inside",
       {{0, 0, 40, 40}, {0, 0, 40, 40}, {-8, 5, 10, 10}, {-8, 5, 10, 10}}, 1, {{0, 0, 40, 40}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    // Grouping works in place, so it gets a copy; n holds the input count before the call and the
    // number of groups after it.
    std::vector<ZuRect> r = k.in;
    int n = int(r.size());
    ASSERT_EQ(zuObjDetector_GroupRectangles(r.data(), &n, k.threshold, 0.2), 0);
    // Fatal, because the loop below indexes the expected list with n.
    ASSERT_EQ(n, int(k.out.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(r[size_t(i)].x, k.out[size_t(i)].x) << i;
      EXPECT_EQ(r[size_t(i)].y, k.out[size_t(i)].y) << i;
      EXPECT_EQ(r[size_t(i)].width, k.out[size_t(i)].width) << i;
      EXPECT_EQ(r[size_t(i)].height, k.out[size_t(i)].height) << i;
    }
  }
  ZuRect one{0, 0, 1, 1};
  int n = -1;
  EXPECT_EQ(zuObjDetector_GroupRectangles(&one, &n, 1, 0.2), 1);
  EXPECT_EQ(zuObjDetector_GroupRectangles(nullptr, &n, 1, 0.2), 1);
  EXPECT_EQ(zuObjDetector_GroupRectangles(&one, nullptr, 1, 0.2), 1);
  // An empty list is valid input and stays empty, while a negative count is an error.
  n = 0;
  EXPECT_EQ(zuObjDetector_GroupRectangles(&one, &n, 1, 0.2), 0);
  EXPECT_EQ(n, 0);
}

// Hostile input through every exported function.
TEST_F(ObjDetector, HostileInput) {
  std::vector<uint8_t> img(64 * 64, 9);
  const uint8_t* px = img.data();
  zuObjDetectorResult out[4];
  int count = -1;
  int w = 0, h = 0;
  int32_t budget = 100;
  zuObjDetectorJob* job = nullptr;

  EXPECT_EQ(zuObjDetector_Create(nullptr, 1), 1);
  EXPECT_EQ(zuObjDetector_LoadCascades(nullptr), 1);
  // Releasing nothing counts as success, for a null address as well as for a null handle.
  EXPECT_EQ(zuObjDetector_Release(nullptr), 0);
  zuObjDetectorHandle none = nullptr;
  EXPECT_EQ(zuObjDetector_Release(&none), 0);
  EXPECT_EQ(zuObjDetector_GetWindowSize(nullptr, 0, &w, &h), 1);
  EXPECT_EQ(zuObjDetector_GetWindowSize(handle, 8, &w, &h), 1);

  struct Limits {
    int a, b, result;
  };
  // Both limits must be at least 1; there is no upper bound below INT_MAX.
  for (const Limits k : {Limits{0, 1, 1}, Limits{-1, 5, 1}, Limits{1, 0, 1}, Limits{5, -9, 1},
                         Limits{INT_MIN, INT_MIN, 1}, Limits{1, 1, 0}, Limits{INT_MAX, INT_MAX, 0}})
    EXPECT_EQ(zuObjDetector_SetSizeLimits(handle, k.a, k.b), k.result) << k.a << "," << k.b;
  EXPECT_EQ(zuObjDetector_SetSizeLimits(nullptr, 1, 1), 1);

  struct Image {
    const char* why;
    const uint8_t* pixels;
    int width, height, rowStep, channels;
  };
  // Each row step is chosen so that one thing is wrong at a time. Three channels of width 21 need
  // 63 bytes and get 62, whereas the two- and five-channel rows have room enough (64 and 40 bytes)
  // and are refused for their channel count.
  const Image bad[] = {
      {"null pixels", nullptr, 64, 64, 64, 1},
      {"width 0", px, 0, 64, 64, 1},
      {"negative width", px, -64, 64, 64, 1},
      {"negative height", px, 64, -1, 64, 1},
      {"row step below the width", px, 64, 64, 63, 1},
      {"negative row step", px, 64, 64, -64, 1},
      {"row step below width x 3", px, 21, 3, 62, 3},
      {"huge size", px, INT_MAX, INT_MAX, INT_MAX, 1},
      {"integral image beyond the pool", px, 40000, 40000, 40000, 1},
      {"two channels", px, 32, 32, 64, 2},
      {"five channels", px, 8, 8, 64, 5},
  };
  for (const Image& k : bad) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(zuObjDetector_PrepareJob(handle, &job, 1, 0, k.pixels, k.width, k.height, k.rowStep,
                                       k.channels),
              1);
    EXPECT_EQ(job, nullptr);
    count = -1;
    EXPECT_EQ(zuObjDetector_Detect(handle, 1, 0, k.pixels, k.width, k.height, k.rowStep,
                                   k.channels, out, 4, &count),
              1);
    EXPECT_EQ(count, -1);
  }
  EXPECT_EQ(zuObjDetector_PrepareJob(nullptr, &job, 1, 0, px, 64, 64, 64, 1), 1);
  EXPECT_EQ(zuObjDetector_PrepareJob(handle, nullptr, 1, 0, px, 64, 64, 64, 1), 1);

  ASSERT_EQ(zuObjDetector_PrepareJob(handle, &job, 1, 0, px, 64, 64, 64, 1), 0);
  EXPECT_EQ(zuObjDetector_Run(nullptr, job, out, 4, &count, &budget), 1);
  EXPECT_EQ(zuObjDetector_Run(handle, nullptr, out, 4, &count, &budget), 1);
  EXPECT_EQ(zuObjDetector_Run(handle, job, nullptr, 4, &count, &budget), 1);
  EXPECT_EQ(zuObjDetector_Run(handle, job, out, 4, nullptr, &budget), 1);
  EXPECT_EQ(zuObjDetector_Run(handle, job, out, 4, &count, nullptr), 1);
  // The refused runs must not have started the job.
  EXPECT_EQ(job->status, kZuObjJobPrepared);
  zuObjDetectorJob stateless{kZuObjJobPrepared, 1, nullptr};
  EXPECT_EQ(zuObjDetector_Run(handle, &stateless, out, 4, &count, &budget), 1);
  // A shallow copy that shares its state with job, so only job may be released.
  zuObjDetectorJob wrongType = *job;
  wrongType.type = 9;
  EXPECT_EQ(zuObjDetector_Run(handle, &wrongType, out, 4, &count, &budget), 1);
  for (int m : {-1, 0, INT_MIN}) {  // no room (and no stages): count 0
    zuObjDetectorJob* j = nullptr;
    ASSERT_EQ(zuObjDetector_PrepareJob(handle, &j, 1, 0, px, 64, 64, 64, 1), 0);
    count = -1;
    budget = 100;
    EXPECT_EQ(zuObjDetector_Run(handle, j, out, m, &count, &budget), 0);
    EXPECT_EQ(count, 0);
    zuObjDetector_ReleaseJob(handle, &j);
  }
  // A refused release must leave the job intact, since it is released properly two calls later.
  EXPECT_EQ(zuObjDetector_ReleaseJob(nullptr, &job), 1);
  EXPECT_EQ(zuObjDetector_ReleaseJob(handle, nullptr), 1);
  // Release also clears the pointer, which is why the second call finds nothing to do and
  // succeeds.
  EXPECT_EQ(zuObjDetector_ReleaseJob(handle, &job), 0);
  EXPECT_EQ(zuObjDetector_ReleaseJob(handle, &job), 0) << "an already released job";

  // Types 8 and 10 are tried as well as an ordinary cascade type, so the null checks are covered
  // for each of them.
  for (int type : {0, 8, 10}) {
    count = -1;
    EXPECT_EQ(zuObjDetector_Detect(nullptr, type, 0, px, 64, 64, 64, 1, out, 4, &count), 1);
    EXPECT_EQ(zuObjDetector_Detect(handle, type, 0, nullptr, 64, 64, 64, 1, out, 4, &count), 1);
    EXPECT_EQ(zuObjDetector_Detect(handle, type, 0, px, 64, 64, 64, 1, nullptr, 4, &count), 1);
    EXPECT_EQ(zuObjDetector_Detect(handle, type, 0, px, 64, 64, 64, 1, out, 4, nullptr), 1);
    EXPECT_EQ(count, -1);
  }

  // A valid built-in descriptor, so that in the first three calls below the handle or the type is
  // the only thing wrong.
  const zuObjCascadeDesc empty = kZuObjCascades[0];
  EXPECT_EQ(zuObjDetector_UseCascade(nullptr, 0, &empty), 1);
  EXPECT_EQ(zuObjDetector_UseCascade(handle, 8, &empty), 1);
  EXPECT_EQ(zuObjDetector_UseCascade(handle, -1, &empty), 1);
  EXPECT_EQ(zuObjDetector_UseCascade(handle, 0, nullptr), 1);
  EXPECT_EQ(zuObjDetector_UseBandModel(nullptr, nullptr), 1);
}

// Nothing a job, a detection or a handle takes from the pool stays behind.
TEST(ObjDetectorMemory, EverythingGoesBackToThePool) {
  // The count is compared with its own starting value, not with 0, so blocks already live before
  // this test do not matter.
  const uint32_t before = zuMemLiveBlocks();
  {
    zuObjDetectorHandle h = nullptr;
    ASSERT_EQ(zuObjDetector_Create(&h, 1), 0);
    const CascadeFixture c = randomCascade(2, 3, 2, -1.0f);
    const zuObjCascadeDesc d = c.desc();
    ASSERT_EQ(zuObjDetector_UseCascade(h, 5, &d), 0);
    const std::vector<uint8_t> img = noiseImage(1, 80, 60);
    std::vector<zuObjDetectorResult> out(300);
    int count = 0;
    ASSERT_EQ(zuObjDetector_Detect(h, 5, 0, img.data(), 80, 60, 80, 1, out.data(), 300, &count), 0);
    EXPECT_GT(count, 100) << "the candidate list grew past its first 100";
    zuObjDetectorJob* job = nullptr;
    ASSERT_EQ(zuObjDetector_PrepareJob(h, &job, 5, 0, img.data(), 80, 60, 80, 1), 0);
    // Too small for the whole scan, so the job is released while suspended and its partly filled
    // state has to be returned too.
    int32_t budget = 50;
    ASSERT_EQ(zuObjDetector_Run(h, job, out.data(), 300, &count, &budget), 0);
    EXPECT_EQ(job->status, kZuObjJobSuspended);
    EXPECT_EQ(zuObjDetector_ReleaseJob(h, &job), 0);
    EXPECT_EQ(zuObjDetector_Release(&h), 0);
  }
  // Taken after the handle is released; the vectors in the block above have gone out of scope by
  // then as well.
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

}  // namespace
