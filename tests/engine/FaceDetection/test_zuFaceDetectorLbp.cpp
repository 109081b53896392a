/*
 * Checks an LBP cascade face detector from the bottom up: the built-in tables, the code of one
 * feature, the integral image behind it, the images and windows it accepts, the staged evaluation,
 * the multi-scale scan and the merging of hits into groups. Expected values are either worked by
 * hand or come from slow reference functions that add up pixels directly. The evaluator needs its
 * calls in order: features, then an image, then a window, then codes or stages. The partition and
 * grouping tests need no detector or image, since those functions work on plain rectangles.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "FaceDetection/zuFaceDetectorLbp.h"
#include "engine/FaceDetection/lbp_reference.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The seed fixes the texture, so a failing window can be reproduced from the parameters in its
// message. A blur of 1 leaves raw noise; larger values must be odd, as GaussianBlur requires of
// its kernel, and give smoother images in which neighbouring cells differ less. Width comes first
// here, while cv::Mat takes rows first.
cv::Mat noise(int w, int h, unsigned seed, int blur) {
  cv::Mat m(h, w, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  if (blur > 1) cv::GaussianBlur(m, m, cv::Size(blur, blur), 0);
  return m;
}

// A bare evaluator with features of the test's own, freed with the fixture.
struct Evaluator {
  // A fatal ASSERT cannot be used in a constructor because it returns from the function, so a
  // failure is recorded with EXPECT and the test runs on. The member e is already zeroed when this
  // body runs, although it is declared last.
  explicit Evaluator(const std::vector<zuLbpFeatureRect>& rects) {
    EXPECT_EQ(zuFaceDetectorLbp_SetFeatures(&e, rects.data(), static_cast<int>(rects.size())), 1);
  }
  // The two buffers hang off a plain struct that has no destructor of its own, so they are
  // released here. zuMemFree takes the address of a void pointer, hence the local p. Copying an
  // Evaluator would make both copies free the same buffers, so tests keep one instance and pass
  // its e by address.
  ~Evaluator() {
    void* p = e.integral;
    zuMemFree(&p);
    p = e.features;
    zuMemFree(&p);
  }
  // Zeroed, so a test that fails before an image is set still hands null rather than a wild
  // pointer to the destructor.
  zuLbpEvaluator e{};
};

// The 3 x 3 pattern of one-pixel cells worked by hand: centre 10; 10 (top left, equal) sets
// 128, 11 (top right) 32, 10 (bottom middle, equal) 4, 200 (bottom left) 2, 12 (left middle) 1;
// 9, 3 and 0 stay below the centre. Code 128 + 32 + 4 + 2 + 1 = 167.
const uint8_t kPattern[3][3] = {{10, 9, 11}, {12, 10, 3}, {200, 10, 0}};
// Bits run clockwise from the top left cell as the highest, 128, to the left middle cell as the
// lowest, 1. The pattern includes cells equal to the centre, so a strict comparison would give 35
// instead of 167.
constexpr int kPatternCode = 167;

// Writes the pattern with its top left cell at column x, row y. The caller must leave three pixels
// of room to the right and below, since at() does not report a bad position in release builds.
void paint(cv::Mat& m, int x, int y) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.at<uint8_t>(y + r, x + c) = kPattern[r][c];
}

// ---- the built-in tables -------------------------------------------------------------------

TEST(ZuFaceDetectorLbpTables, HoldTheFrontalFaceCascadeForm) {
  // These counts are fatal checks because the loops below index the tables with the literal sizes.
  ASSERT_EQ(kZuLbpFeatureCount, 136);
  ASSERT_EQ(kZuLbpStageCount, 20);
  ASSERT_EQ(kZuLbpWeakCount, 139);
  const int counts[20] = {3, 4, 4, 5, 5, 5, 5, 6, 7, 7, 7, 7, 8, 9, 10, 9, 9, 9, 10, 10};
  // Running start of the next stage's stumps. With counts 3, 4, 4 the stages must start at 0, 3
  // and 7, so the stages cover the weak table without gap or overlap and the sum ends at 139.
  int next = 0;
  for (int s = 0; s < 20; ++s) {
    EXPECT_EQ(kZuLbpStages[s].first, next) << "stage " << s;
    EXPECT_EQ(kZuLbpStages[s].count, counts[s]) << "stage " << s;
    EXPECT_LT(kZuLbpStages[s].threshold, 0.0f) << "stage " << s;
    next += counts[s];
  }
  EXPECT_EQ(next, 139);
  for (int i = 0; i < 136; ++i) {
    const zuLbpFeatureRect& f = kZuLbpFeatures[i];
    // A feature is a grid of 3 x 3 cells and its rectangle describes just the top left cell, so
    // the extent is three times the width and height. A cell 8 wide at x = 0 reaches 24 and still
    // fits; at x = 1 it would not.
    EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.width >= 1 && f.height >= 1 && f.x + 3 * f.width <= 24 &&
                f.y + 3 * f.height <= 24)
        << "feature " << i;
  }
  // Each stump picks its feature by index, and an index outside 0 to 135 would read past the
  // feature table.
  for (int w = 0; w < 139; ++w) {
    EXPECT_TRUE(kZuLbpNodes[w].featureIndex >= 0 && kZuLbpNodes[w].featureIndex < 136) << w;
  }
  // Spot checks against lbpcascade_frontalface.xml: stage 0's first stump uses feature 46 with
  // subset word 0 = -67130709 and leaves -0.654321015, 0.888888896.
  EXPECT_EQ(kZuLbpNodes[0].featureIndex, 46);
  EXPECT_EQ(kZuLbpSubsets[0][0], static_cast<uint32_t>(-67130709));
  EXPECT_FLOAT_EQ(kZuLbpLeaves[0].inSubset, -0.6543210148811340f);
  EXPECT_FLOAT_EQ(kZuLbpLeaves[0].notInSubset, 0.8888888955116272f);
  EXPECT_FLOAT_EQ(kZuLbpStages[0].threshold, -0.7520892024040222f);
}

// A new detector has its features copied in but no image: the integral and the first corner
// pointer stay null, because corners point into an integral image that does not exist yet. The
// code count of 256 matches the eight comparison bits of an LBP code.
TEST(ZuFaceDetectorLbpCreate, BuildsTheDetectorWithTheBuiltInFeatures) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->codeCount, 256);
  EXPECT_EQ(d->windowWidth, 24);
  EXPECT_EQ(d->windowHeight, 24);
  ASSERT_EQ(d->evaluator.featureCount, 136);
  for (int i = 0; i < 136; ++i) {
    EXPECT_EQ(d->evaluator.features[i].rect.x, kZuLbpFeatures[i].x);
    EXPECT_EQ(d->evaluator.features[i].rect.height, kZuLbpFeatures[i].height);
    EXPECT_EQ(d->evaluator.features[i].corner[0], nullptr);
  }
  EXPECT_EQ(d->evaluator.integral, nullptr);
  zuFaceDetectorLbp* none = nullptr;
  zuFaceDetectorLbp_Destroy(&none);  // nothing to free
  zuFaceDetectorLbp_Destroy(nullptr);
}

// ---- LBP codes -----------------------------------------------------------------------------

TEST(ZuFaceDetectorLbpCode, HandComputedPatternAtTwoWindows) {
  Evaluator ev({{0, 0, 1, 1}});
  // The background of 77 differs from the pattern, and the second copy at (4, 3) leaves columns 4
  // to 6 of rows 0 to 2 untouched for the flat check.
  cv::Mat m(9, 9, CV_8UC1, cv::Scalar(77));
  paint(m, 0, 0);
  paint(m, 4, 3);
  const ZuImage h = lbpHeaderOf(m);
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &h, 3, 3), 1);
  ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, 0, 0), 1);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), kPatternCode);
  ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, 4, 3), 1);
  // The integral image has one more column than the picture, so a 9-pixel row has a stride of 10
  // and window (4, 3) starts at 4 + 30 = 34.
  EXPECT_EQ(ev.e.offset, 4 + 3 * 10);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), kPatternCode);
  // A flat neighbourhood: every cell equals the centre, every bit is set.
  ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, 4, 0), 1);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), 255);
  // With one feature loaded, index 1 is the first past the end. Refusal is reported as -1, which
  // no 8-bit code can equal.
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 1), -1);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, -1), -1);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(nullptr, 0), -1);
}

// Compares codes from integral-image corners with codes from direct pixel sums, using wide, tall
// and offset cells so that a swapped width and height or a lost offset shows up.
TEST(ZuFaceDetectorLbpCode, MatchesPixelSumsForCellsOfEveryShape) {
  const std::vector<zuLbpFeatureRect> rects = {{0, 0, 1, 1}, {1, 2, 2, 1}, {0, 0, 3, 5},
                                               {2, 1, 1, 2}, {4, 0, 2, 2}, {0, 3, 4, 1}};
  Evaluator ev(rects);
  for (int blur : {1, 3, 7}) {
    const cv::Mat m = noise(31, 27, 11u + blur, blur);
    const ZuImage h = lbpHeaderOf(m);
    // The window is the smallest that holds the list: cells 4 wide from x = 0 need 12 columns, and
    // cells 5 high from y = 0 need 15 rows.
    ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &h, 12, 15), 1);
    // The bounds repeat the rule of SetWindow, which wants a spare pixel right and below: y + 15 <
    // 26 lets y reach 10 and x + 12 < 30 lets x reach 17. Looser bounds would make the fatal check
    // on SetWindow fail.
    for (int y = 0; y + 15 < 27 - 1; y += 3) {
      for (int x = 0; x + 12 < 31 - 1; x += 2) {
        ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, x, y), 1);
        for (size_t f = 0; f < rects.size(); ++f)
          EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, static_cast<int>(f)),
                    lbpRefCode(m, x, y, rects[f]))
              << "blur " << blur << " window " << x << "," << y << " feature " << f;
      }
    }
  }
}

TEST(ZuFaceDetectorLbpCode, HonoursTheImageRoi) {
  Evaluator ev({{0, 0, 1, 1}});
  cv::Mat m(20, 20, CV_8UC1, cv::Scalar(40));
  paint(m, 9, 6);
  ZuImage h = lbpHeaderOf(m);
  // The fields are channel of interest, x, y, width and height; channel 0 means no single channel
  // is chosen. The header stores just a pointer, so roi must outlive the calls that read h.
  IplROI roi{0, 9, 6, 8, 8};
  h.roi = &roi;
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &h, 3, 3), 1);
  // An 8 x 8 region gives a 9 x 9 integral, so the sums cover the region and not the 20 x 20
  // picture. Window (0, 0) then means image pixel (9, 6); counted from the picture's corner it
  // would see flat 40s and return 255.
  EXPECT_EQ(ev.e.integralCols, 9);
  EXPECT_EQ(ev.e.integralRows, 9);
  ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, 0, 0), 1);
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), kPatternCode);
}

// The integral image holds unsigned 32-bit sums: a bright 4096 x 2160 frame sums to more than
// 2^31, an 8192 x 2160 one to more than 2^32, and the codes at the far corner stay exact.
TEST(ZuFaceDetectorLbpIntegral, LargeBrightImagesKeepExactCodes) {
  // Cell sums are differences of four integral values. Unsigned arithmetic wraps modulo 2^32, so a
  // difference stays right even after the running total has wrapped, as long as the cell's own sum
  // fits 32 bits.
  Evaluator ev({{0, 0, 1, 1}});
  for (const cv::Size size : {cv::Size(4096, 2160), cv::Size(8192, 2160)}) {
    cv::Mat m(size, CV_8UC1, cv::Scalar(255));
    // From x + 3 < width - 1 it follows that x is at most width - 5: for 4096 columns that is
    // 4091, since 4094 < 4095. The same holds for the rows.
    const int fx = size.width - 5;  // last column a 3 x 3 window may start at
    const int fy = size.height - 5;
    paint(m, 0, 0);
    paint(m, fx, fy);
    paint(m, fx - 1000, fy - 3);
    const ZuImage h = lbpHeaderOf(m);
    ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &h, 3, 3), 1);
    uint64_t patternSum = 0;
    for (const auto& row : kPattern)
      for (uint8_t v : row) patternSum += v;
    // The pattern sums to 265 where nine bright pixels would give 2295, so each of the three
    // separate copies lowers the total by 2030. For 4096 columns that is 2256076800 - 6090 =
    // 2256070710. The copies must not overlap or this sum would be wrong.
    const uint64_t total = 255ull * size.width * size.height - 3 * (255ull * 9 - patternSum);
    ASSERT_GT(total, 2147483648ull);
    // The bottom right entry of the integral holds the sum of the whole image. Its row index is
    // the height, not height - 1, because the integral has an extra row and column.
    const uint32_t* last =
        ev.e.integral + static_cast<size_t>(size.height) * (size.width + 1) + size.width;
    // The cast wraps the 64-bit total the way the integral does: at 8192 columns 4512147510
    // becomes 217180214.
    EXPECT_EQ(*last, static_cast<uint32_t>(total)) << size.width;
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(fx, fy), cv::Point(fx - 1000, fy - 3)}) {
      ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, p.x, p.y), 1);
      EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), kPatternCode)
          << size.width << " at " << p.x << "," << p.y;
    }
    ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, fx - 10, fy - 10), 1);
    EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), 255);  // bright, flat
    // One column further right breaks the margin, which confirms that fx is the last start and the
    // corner check above really was at the edge.
    EXPECT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, fx + 1, fy), 0);
  }
}

// Sets a large, a small and a slightly larger image in turn. Capacity counts integral entries, so
// 60 x 50 pixels need 61 x 51 = 3111, the small image fits in that with 31 x 21 = 651, and 61 x 50
// pixels need 62 x 51 = 3162 and force growth.
TEST(ZuFaceDetectorLbpIntegral, IsKeptAndReallocatedOnlyForALargerImage) {
  Evaluator ev({{0, 0, 1, 1}});
  const cv::Mat big = noise(60, 50, 3, 1);
  const cv::Mat small = noise(30, 20, 4, 1);
  const cv::Mat bigger = noise(61, 50, 5, 1);
  const ZuImage hb = lbpHeaderOf(big);
  const ZuImage hs = lbpHeaderOf(small);
  const ZuImage hg = lbpHeaderOf(bigger);
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &hb, 3, 3), 1);
  const uint32_t* first = ev.e.integral;
  EXPECT_EQ(ev.e.integralCapacity, 61 * 51);
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &hs, 3, 3), 1);
  // Same address and capacity, but the dimensions below must follow the new image: a reused buffer
  // read with the old stride of 61 would mix rows.
  EXPECT_EQ(ev.e.integral, first);
  EXPECT_EQ(ev.e.integralCapacity, 61 * 51);
  EXPECT_EQ(ev.e.integralCols, 31);
  EXPECT_EQ(ev.e.integralRows, 21);
  ASSERT_EQ(zuFaceDetectorLbp_SetWindow(&ev.e, 4, 5), 1);
  // Tests the stride and the refreshed sums together, since leftovers of the large image would
  // give other codes.
  EXPECT_EQ(zuFaceDetectorLbp_FeatureCode(&ev.e, 0), lbpRefCode(small, 4, 5, {0, 0, 1, 1}));
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &hg, 3, 3), 1);
  EXPECT_EQ(ev.e.integralCapacity, 62 * 51);
}

// ---- image checks --------------------------------------------------------------------------

TEST(ZuFaceDetectorLbpSetImage, RefusesMalformedAndTooSmallImages) {
  cv::Mat grey(40, 40, CV_8UC1, cv::Scalar(9));
  cv::Mat colour(40, 40, CV_8UC3, cv::Scalar(9, 9, 9));
  // The grey image is 40 pixels wide, so x = 30 with width 20 ends at 50, outside it. The region
  // narrow is valid and 30 x 30, which puts the window limit at exactly 30.
  IplROI outside{0, 30, 0, 20, 20};
  IplROI channel{1, 0, 0, 30, 30};
  IplROI narrow{0, 5, 5, 30, 30};
  struct Case {
    const char* why;
    // Changes one thing in a fresh header before it is handed over. The regions are captured by
    // reference, so they must live as long as the cases do.
    std::function<void(ZuImage*)> spoil;
    // Used for both window width and height. SetImage accepts a window equal to the image,
    // although SetWindow then finds no position with the margin it needs.
    int window;
    int expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](ZuImage*) {}, 24, 1},
      {"window as large as the image", [](ZuImage*) {}, 40, 1},
      {"window larger than the image", [](ZuImage*) {}, 41, 0},
      {"zero window", [](ZuImage*) {}, 0, 0},
      {"16-bit depth", [](ZuImage* h) { h->depth = IPL_DEPTH_16U; }, 24, 0},
      {"no pixels", [](ZuImage* h) { h->imageData = nullptr; }, 24, 0},
      {"row step below the width", [](ZuImage* h) { h->widthStep = 39; }, 24, 0},
      {"negative row step", [](ZuImage* h) { h->widthStep = -40; }, 24, 0},
      {"zero width", [](ZuImage* h) { h->width = 0; }, 24, 0},
      {"negative height", [](ZuImage* h) { h->height = -3; }, 24, 0},
      {"image size too small", [](ZuImage* h) { h->imageSize = 40 * 39; }, 24, 0},
      {"ROI past the right edge", [&](ZuImage* h) { h->roi = &outside; }, 10, 0},
      {"ROI with a channel of interest", [&](ZuImage* h) { h->roi = &channel; }, 10, 0},
      {"ROI as large as the window", [&](ZuImage* h) { h->roi = &narrow; }, 30, 1},
      {"ROI smaller than the window", [&](ZuImage* h) { h->roi = &narrow; }, 31, 0},
  };
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  const ZuImage good = lbpHeaderOf(grey);
  for (const Case& c : cases) {
    // A good image goes in before each case, so that the later check can tell a refused image that
    // clears the state from one that leaves the old image in use.
    ASSERT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &good, 24, 24), 1);
    ZuImage h = lbpHeaderOf(grey);
    c.spoil(&h);
    EXPECT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &h, c.window, c.window), c.expected)
        << c.why;
    if (c.expected == 0) {
      // After a refusal the evaluator must not go on with the previous image, or the caller would
      // get results for a picture it did not pass.
      EXPECT_EQ(zuFaceDetectorLbp_SetWindow(&d->evaluator, 0, 0), 0) << c.why << ": no image left";
    }
  }
  const ZuImage hc = lbpHeaderOf(colour);
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &hc, 24, 24), 0) << "three channels";
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, nullptr, 24, 24), 0);
  const ZuImage hg = lbpHeaderOf(grey);
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(nullptr, &hg, 24, 24), 0);
  // The built-in features need the whole 24 x 24 window: a smaller window is refused.
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &hg, 20, 24), 0);
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &hg, 24, 23), 0);

  Evaluator ev({{0, 0, 1, 1}});
  EXPECT_EQ(zuFaceDetectorLbp_SetFeatures(&ev.e, nullptr, 3), 0);
  EXPECT_EQ(zuFaceDetectorLbp_SetFeatures(&ev.e, kZuLbpFeatures, -1), 0);
  EXPECT_EQ(zuFaceDetectorLbp_SetFeatures(nullptr, kZuLbpFeatures, 1), 0);
  const zuLbpFeatureRect negative{-1, 0, 1, 1};
  // SetFeatures takes the rectangle as it is. Whether a feature fits can be judged only once the
  // window size is known, so the refusal comes from SetImage.
  ASSERT_EQ(zuFaceDetectorLbp_SetFeatures(&ev.e, &negative, 1), 1);
  EXPECT_EQ(zuFaceDetectorLbp_SetImage(&ev.e, &hg, 24, 24), 0) << "feature left of the window";
}

// ---- windows -------------------------------------------------------------------------------

TEST(ZuFaceDetectorLbpWindow, KeepsOnePixelOffTheRightAndBottomBorder) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  const cv::Mat m = noise(30, 28, 7, 1);  // x + 24 < 29 and y + 24 < 27: x <= 4, y <= 2
  const ZuImage h = lbpHeaderOf(m);
  EXPECT_EQ(zuFaceDetectorLbp_SetWindow(&d->evaluator, 0, 0), 0) << "no image yet";
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &h, 24, 24), 1);
  struct Case {
    int x, y, expected;
  };
  const Case cases[] = {{0, 0, 1},       {4, 2, 1},       {4, 0, 1},  {0, 2, 1},  {5, 0, 0},
                        {0, 3, 0},       {5, 3, 0},       {-1, 0, 0}, {0, -1, 0}, {INT_MAX, 0, 0},
                        {0, INT_MAX, 0}, {INT_MIN, 0, 0}, {6, 2, 0}};
  for (const Case& c : cases) {
    // A value no accepted window can produce, so the offset check below cannot pass on a leftover
    // from the previous case.
    d->evaluator.offset = -7;
    // The INT_MAX positions matter because x + 24 would overflow a signed int and could look
    // small; the comparison has to hold without forming that sum in int.
    EXPECT_EQ(zuFaceDetectorLbp_SetWindow(&d->evaluator, c.x, c.y), c.expected)
        << c.x << "," << c.y;
    if (c.expected == 1) {
      // The stride is 31 for a 30-pixel row, so window (4, 2) gives 4 + 62 = 66.
      EXPECT_EQ(d->evaluator.offset, c.x + c.y * 31);
      EXPECT_EQ(zuFaceDetectorLbp_EvaluateWindow(d.get(), c.x, c.y), lbpRefStages(m, c.x, c.y));
    }
  }
  EXPECT_EQ(zuFaceDetectorLbp_SetWindow(nullptr, 0, 0), 0);
  EXPECT_EQ(zuFaceDetectorLbp_EvaluateWindow(nullptr, 0, 0), -1);
  EXPECT_EQ(zuFaceDetectorLbp_EvaluateWindow(d.get(), 5, 0), -1) << "refused window";

  // A 24 x 24 image, or one a pixel larger, holds no window that keeps the margin.
  for (int side : {24, 25}) {
    const cv::Mat s = noise(side, side, 8, 1);
    const ZuImage hs = lbpHeaderOf(s);
    // The image is accepted since it holds 24 x 24 pixels, but position 0 needs 24 < side - 1,
    // which first holds at side 26. Accepting an image therefore does not promise a usable window.
    ASSERT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &hs, 24, 24), 1) << side;
    EXPECT_EQ(zuFaceDetectorLbp_SetWindow(&d->evaluator, 0, 0), 0) << side;
    EXPECT_EQ(zuFaceDetectorLbp_EvaluateWindow(d.get(), 0, 0), -1) << side;
  }
}

// Every stage's result at every window of textured images equals the stage-by-stage sum of the
// tables over pixel sums.
TEST(ZuFaceDetectorLbpEvaluate, MatchesTheStageByStageReference) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  // The lowest result seen. Results of rejected windows go further below zero the later the stage,
  // so this shows how deep the comparison reached.
  int deepest = 0;
  for (int blur : {1, 3, 5, 9}) {
    const cv::Mat m = noise(70, 64, 100u + blur, blur);
    const ZuImage h = lbpHeaderOf(m);
    ASSERT_EQ(zuFaceDetectorLbp_SetImage(&d->evaluator, &h, 24, 24), 1);
    for (int y = 0; y + 24 < 63; ++y) {
      // The bounds visit each accepted position: 45 columns by 39 rows, 1755 windows per image.
      // The check inside is fatal, so a wrong table or sum gives one message and not thousands.
      for (int x = 0; x + 24 < 69; ++x) {
        const int want = lbpRefStages(m, x, y);
        ASSERT_EQ(zuFaceDetectorLbp_EvaluateWindow(d.get(), x, y), want)
            << "blur " << blur << " at " << x << "," << y;
        deepest = std::min(deepest, want);
      }
    }
  }
  // Without this the test could pass on images whose windows all fail at the first stage, leaving
  // the later tables untried.
  EXPECT_LE(deepest, -2) << "some windows should get past the first stages";
}

// ---- the multi-scale scan ------------------------------------------------------------------

struct ScanCase {
  const char* why;
  // Copying a cv::Mat shares its pixels, so cases built from the same picture do not duplicate it.
  cv::Mat image;
  double factor;
  // Size limits are in image pixels. A step of 0 lets the scan choose its own step; the other
  // values are used as given.
  int minW, minH, maxW, maxH, step;
};

// Runs the detector and an independent scan with the same parameters and compares both the number
// of windows tried and the rectangles found. The count catches a skipped scale or row that
// happened to contain no hit. The tighter limit rules: a minimum of 40 x 24 starts the scales at
// 40 / 24, and a maximum of 50 x 110 ends them by the width.
TEST(ZuFaceDetectorLbpDetect, ScansScalesStepsAndWindowsByTheRules) {
  const cv::Mat flat(80, 100, CV_8UC1, cv::Scalar(128));
  const cv::Mat grain = noise(120, 90, 21, 1);
  const cv::Mat soft = noise(120, 90, 22, 5);
  const cv::Mat blobs = noise(150, 110, 23, 11);
  const std::vector<ScanCase> cases = {
      {"flat, automatic step", flat, 1.2, 24, 24, 80, 80, 0},
      {"grain, fine factor", grain, 1.1, 24, 24, 90, 90, 0},
      {"soft, step 3 given", soft, 1.25, 30, 30, 60, 60, 3},
      {"soft, min width above min height skips the first scales", soft, 1.2, 40, 24, 200, 90, 0},
      {"blobs, max width below max height ends the scan early", blobs, 1.15, 24, 24, 50, 110, 0},
      {"blobs, start scale 1.5", blobs, 1.3, 36, 36, 110, 110, 0},
      {"blobs, step 1 given", blobs, 1.4, 24, 24, 100, 100, 1},
  };
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  for (const ScanCase& c : cases) {
    const LbpRefScan ref = lbpRefScan(c.image, c.factor, c.minW, c.minH, c.maxW, c.maxH, c.step);
    // A case that scans nothing would compare two empty results and prove nothing.
    ASSERT_GT(ref.windows, 0) << c.why;
    const ZuImage h = lbpHeaderOf(c.image);
    // Starts with a dummy rectangle, which must be gone afterwards: a scan replaces the contents
    // of the output and does not append to them.
    std::vector<ZuRect> out = {{1, 2, 3, 4}};
    zuFaceDetectorLbp_Detect(d.get(), &h, &out, c.factor, 0, c.minW, c.minH, c.maxW, c.maxH,
                             c.step);
    EXPECT_EQ(d->windowCount, ref.windows) << c.why;
    EXPECT_TRUE(lbpSameRects(out, ref.hits))
        << c.why << ": got " << lbpRectsText(out) << " want " << lbpRectsText(ref.hits);
  }
}

TEST(ZuFaceDetectorLbpDetect, AHugeStepVisitsTheFirstPositionOfEachScale) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  const cv::Mat m = noise(100, 80, 41, 3);
  const ZuImage h = lbpHeaderOf(m);
  const LbpRefScan ref = lbpRefScan(m, 1.2, 24, 24, 80, 80, 1000);
  // A step of 1000 exceeds both image sides, so each scale contributes exactly its first position.
  // Any larger step must give the same result, which is why one reference serves all the values
  // below.
  ASSERT_EQ(ref.windows, ref.scales);
  // Adding INT_MAX to a position above zero overflows an int, so the loop has to end without
  // relying on that sum.
  for (int step : {1000, INT_MAX / 2, INT_MAX}) {
    std::vector<ZuRect> out;
    zuFaceDetectorLbp_Detect(d.get(), &h, &out, 1.2, 0, 24, 24, 80, 80, step);
    EXPECT_EQ(d->windowCount, ref.windows) << step;
    EXPECT_TRUE(lbpSameRects(out, ref.hits)) << step;
  }
}

TEST(ZuFaceDetectorLbpDetect, ImagesWithoutARoomyWindowFindNothing) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  // (width, height, windows at scale 1): a window needs x + 24 < width - 1, y + 24 < height - 1;
  // the scan steps by 2 and the next scale (1.5) is too small for a window.
  struct Case {
    int w, h;
    // For 26 x 40, x + 24 < 25 allows just x = 0 and y + 24 < 39 allows y up to 14, which in steps
    // of 2 gives 0, 2, ... 14, eight windows. For 27 x 27 position 1 is allowed too, but the step
    // of 2 jumps over it.
    int64_t windows;
  };
  const Case cases[] = {{23, 23, 0}, {23, 60, 0}, {60, 24, 0}, {24, 24, 0},
                        {25, 25, 0}, {26, 26, 1}, {27, 27, 1}, {26, 40, 8}};
  for (const Case& c : cases) {
    const cv::Mat m(c.h, c.w, CV_8UC1, cv::Scalar(90));
    const ZuImage h = lbpHeaderOf(m);
    std::vector<ZuRect> out = {{1, 2, 3, 4}};
    // The limits 0 and 1000 lie outside the possible sizes, so image size and margin alone decide
    // what is scanned.
    zuFaceDetectorLbp_Detect(d.get(), &h, &out, 1.5, 0, 0, 0, 1000, 1000, 0);
    EXPECT_EQ(d->windowCount, c.windows) << c.w << "x" << c.h;
    EXPECT_TRUE(out.empty()) << c.w << "x" << c.h;
  }
}

// The end scale is exclusive: a maximum of 24 gives 24 / 24 = 1.0 and stops before scale 1, while
// 25 gives about 1.04 and lets it run. In the same way 48 to 48 spans 2.0 to 2.0 and is empty. A
// factor of 1 or less would never grow past the end scale, and NaN fails ordinary comparisons, so
// such factors have to be turned away before the loop.
TEST(ZuFaceDetectorLbpDetect, SizeLimitsAndScaleFactorsThatScanNothing) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  const cv::Mat m = noise(200, 160, 31, 3);
  const ZuImage h = lbpHeaderOf(m);
  struct Case {
    const char* why;
    double factor;
    int minW, minH, maxW, maxH;
    bool scans;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"maximum size 24: end scale 1.0", 1.2, 0, 0, 24, 24, false},
      {"maximum height 24", 1.2, 0, 0, 1000, 24, false},
      {"maximum size 25 scans scale 1", 1.2, 0, 0, 25, 25, true},
      {"maximum width 23 keeps every window out", 1.2, 0, 0, 23, 1000, false},
      {"minimum equals maximum", 1.2, 48, 48, 48, 48, false},
      {"minimum above maximum", 1.2, 0, 100, 0, 50, false},
      {"scale factor 1", 1.0, 24, 24, 100, 100, false},
      {"scale factor below 1", 0.8, 24, 24, 100, 100, false},
      {"negative scale factor", -1.2, 24, 24, 100, 100, false},
      {"NaN scale factor", nan, 24, 24, 100, 100, false},
      {"infinite scale factor", inf, 24, 24, 100, 100, false},
      {"huge limits", 1.2, INT_MIN, INT_MIN, INT_MAX, INT_MAX, true},
  };
  for (const Case& c : cases) {
    std::vector<ZuRect> out = {{1, 2, 3, 4}};
    zuFaceDetectorLbp_Detect(d.get(), &h, &out, c.factor, 0, c.minW, c.minH, c.maxW, c.maxH, 0);
    EXPECT_EQ(d->windowCount > 0, c.scans) << c.why;
    if (!c.scans) {
      // The image is valid here, so the dummy rectangle is cleared even though nothing was
      // scanned. Unusable images behave differently: they leave the output alone.
      EXPECT_TRUE(out.empty()) << c.why;
    }
  }
}

// Unusable input is turned away before the output is touched. The same vector passes through all
// the calls, so the dummy rectangle must survive each of them.
TEST(ZuFaceDetectorLbpDetect, OtherImagesLeaveTheOutputAsItWas) {
  LbpDetectorPtr d(zuFaceDetectorLbp_Create());
  ASSERT_NE(d, nullptr);
  const cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(4));
  const ZuImage hc = lbpHeaderOf(colour);
  std::vector<ZuRect> out = {{1, 2, 3, 4}};
  zuFaceDetectorLbp_Detect(d.get(), &hc, &out, 1.2, 0, 24, 24, 100, 100, 0);
  EXPECT_EQ(out.size(), 1u) << "three channels";
  ZuImage h16 = lbpHeaderOf(grey);
  h16.depth = IPL_DEPTH_16U;
  zuFaceDetectorLbp_Detect(d.get(), &h16, &out, 1.2, 0, 24, 24, 100, 100, 0);
  EXPECT_EQ(out.size(), 1u) << "16-bit";
  zuFaceDetectorLbp_Detect(d.get(), nullptr, &out, 1.2, 0, 24, 24, 100, 100, 0);
  EXPECT_EQ(out.size(), 1u) << "no image";
  const ZuImage hg = lbpHeaderOf(grey);
  zuFaceDetectorLbp_Detect(nullptr, &hg, &out, 1.2, 0, 24, 24, 100, 100, 0);
  EXPECT_EQ(out.size(), 1u) << "no detector";
  // With no output to look at, the call just has to return without crashing.
  zuFaceDetectorLbp_Detect(d.get(), &hg, nullptr, 1.2, 0, 24, 24, 100, 100, 0);
}

// ---- partitions ----------------------------------------------------------------------------

// Components of the similarity graph by a plain search, numbered by first member.
std::vector<int> components(const std::vector<ZuRect>& r,
                            const std::function<bool(const ZuRect&, const ZuRect&)>& similar) {
  // -1 marks a rectangle not reached yet.
  std::vector<int> label(r.size(), -1);
  int next = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    // The scan goes upwards and starts a class at its lowest unlabelled index, which is what
    // numbers the classes by first member.
    if (label[i] >= 0) continue;
    std::vector<size_t> todo = {i};
    label[i] = next;
    while (!todo.empty()) {
      const size_t a = todo.back();
      todo.pop_back();
      for (size_t b = 0; b < r.size(); ++b)
        if (label[b] < 0 && similar(r[a], r[b])) {
          // Labelled when queued, not when taken out, so a rectangle enters the list once even if
          // several members are similar to it.
          label[b] = next;
          todo.push_back(b);
        }
    }
    ++next;
  }
  return label;
}

TEST(ZuFaceDetectorLbpPartition, ClassesAreNumberedByTheirFirstMember) {
  // A at 100, B at 10, C at 300; eps 0.2 on 20 x 20 boxes allows corner moves of 4.
  const std::vector<ZuRect> r = {{100, 100, 20, 20}, {10, 10, 20, 20}, {102, 99, 20, 20},
                                 {300, 0, 20, 20},   {12, 13, 20, 20}, {10, 10, 20, 20}};
  std::vector<int> labels;
  // Rectangle 2 is within 2 pixels of rectangle 0, and rectangles 4 and 5 are within 3 of
  // rectangle 1, which leaves rectangle 3 alone. The allowed move is 0.2 x (20 + 20) / 2 = 4.
  EXPECT_EQ(zuFaceDetectorLbp_Partition(r, &labels, 0.2), 3);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 0, 2, 1, 1}));
  EXPECT_EQ(zuFaceDetectorLbp_Partition({}, &labels, 0.2), 0);
  // The labels held six entries from the call before, so an empty input must clear them.
  EXPECT_TRUE(labels.empty());
}

// Pairs of rectangles and whether a partition puts them in one class.
struct PairCase {
  // The two rectangles are passed in the order a, b, so a gets label 0 whatever the outcome.
  ZuRect a, b;
  double eps;
  bool similar;
  const char* why;
};

template <size_t N>
void expectPairs(const PairCase (&cases)[N],
                 int (*partition)(const std::vector<ZuRect>&, std::vector<int>*, double)) {
  // The array size is deduced, and the partition is passed as a function pointer, so both
  // similarity rules run through the same checks.
  for (const PairCase& c : cases) {
    std::vector<int> labels;
    // Two rectangles form one class when similar and two when not; the labels are then 0, 0 or 0,
    // 1.
    EXPECT_EQ(partition({c.a, c.b}, &labels, c.eps), c.similar ? 1 : 2) << c.why;
    EXPECT_EQ(labels, (std::vector<int>{0, c.similar ? 0 : 1})) << c.why;
  }
}

// Left, right, top and bottom edges may each move by at most eps times the mean of the smaller
// width and the smaller height, limit included. For 20 x 40 boxes at 0.2 that is 0.2 x 60 / 2 = 6.
// Because the smaller side counts, widening one box from 20 to 24 does not raise its limit of 4.
TEST(ZuFaceDetectorLbpPartition, CornerRuleWithItsBoundary) {
  const PairCase cases[] = {
      {{0, 0, 20, 20}, {4, 0, 20, 20}, 0.2, true, "x moved by delta 4"},
      {{0, 0, 20, 20}, {5, 0, 20, 20}, 0.2, false, "x moved past delta"},
      {{0, 0, 20, 20}, {0, 0, 24, 20}, 0.2, true, "right edge moved by 4"},
      {{0, 0, 20, 20}, {0, 0, 20, 25}, 0.2, false, "bottom edge moved by 5"},
      {{0, 0, 20, 40}, {0, 5, 20, 40}, 0.2, true, "delta from the mean of the smaller sides: 6"},
      {{0, 0, 20, 40}, {0, 7, 20, 40}, 0.2, false, "7 above 6"},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 0.0, true, "identical at eps 0"},
      {{0, 0, 10, 10}, {1, 0, 10, 10}, 0.0, false, "one pixel at eps 0"},
  };
  expectPairs(cases, zuFaceDetectorLbp_Partition);
}

// Two boxes are similar when their intersection is strictly greater than eps times their union,
// with the product cut to an integer first. The cut explains the odd boundary: 0.333 gives 49 and
// passes with an intersection of 50, while 0.3334 gives 50 and fails.
TEST(ZuFaceDetectorLbpPartition, OverlapRuleWithItsBoundary) {
  const PairCase cases[] = {
      // Half overlap: intersection 50, union 150.
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 0.3, true, "50 > (int)45"},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 0.333, true, "50 > (int)49.95 = 49"},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 0.3334, false, "50 > (int)50.01 = 50 fails"},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 0.339, false, "50 > (int)50.85 = 50 fails"},
      // Nested: intersection 16, union 100.
      {{0, 0, 10, 10}, {2, 2, 4, 4}, 0.15, true, "16 > 15"},
      {{0, 0, 10, 10}, {2, 2, 4, 4}, 0.16, false, "16 > 16 fails"},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0, false, "touching: no intersection"},
      {{0, 0, 10, 10}, {30, 30, 10, 10}, 0.0, false, "apart"},
      {{0, 0, 40, 40}, {8, 8, 24, 24}, 0.3, true, "corners far apart, area inside"},
  };
  expectPairs(cases, zuFaceDetectorLbp_PartitionOverlap);
  // The last pair is not similar by corners.
  std::vector<int> labels;
  // The corners differ by 8 and the limit is 0.3 x 24 = 7.2, so the corner rule separates them. By
  // area the intersection is 576 and 0.3 x 1600 = 480, so the overlap rule joins them.
  EXPECT_EQ(zuFaceDetectorLbp_Partition({{0, 0, 40, 40}, {8, 8, 24, 24}}, &labels, 0.3), 2);
}

TEST(ZuFaceDetectorLbpPartition, JoinsChainsLikeAGraphSearch) {
  // 0 ~ 1 and 1 ~ 2 but 0 and 2 differ by 8 > 4: one class through 1.
  std::vector<int> labels;
  EXPECT_EQ(
      zuFaceDetectorLbp_Partition({{0, 0, 20, 20}, {8, 0, 20, 20}, {4, 0, 20, 20}}, &labels, 0.2),
      1);
  // The box at x = 4 that links the other two comes last in the list, so the classes begun by the
  // first two have to be merged afterwards and renumbered to 0.
  EXPECT_EQ(labels, (std::vector<int>{0, 0, 0}));

  // The fixed seed makes the rounds repeatable. Sizes grow from 20 to 210 boxes, so later rounds
  // are crowded and build longer chains.
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<ZuRect> r;
    const int n = 20 + round * 10;
    for (int i = 0; i < n; ++i) {
      const int s = 10 + static_cast<int>(rng() % 30);
      r.push_back({static_cast<int>(rng() % 300), static_cast<int>(rng() % 200), s, s});
    }
    for (int variant = 0; variant < 2; ++variant) {
      // Variant 0 is the corner rule and variant 1 the overlap rule, the same numbers the grouping
      // functions use to choose a partition.
      const double eps = variant == 0 ? 0.3 : 0.2;
      std::vector<int> got;
      const int classes = variant == 0 ? zuFaceDetectorLbp_Partition(r, &got, eps)
                                       : zuFaceDetectorLbp_PartitionOverlap(r, &got, eps);
      // The rules are written out again here rather than taken from the detector, so an error in
      // its similarity test cannot cancel out.
      const std::vector<int> want = components(r, [&](const ZuRect& a, const ZuRect& b) {
        if (variant == 0) {
          const double d = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
          return std::abs(a.x - b.x) <= d && std::abs(a.y - b.y) <= d &&
                 std::abs(a.x + a.width - b.x - b.width) <= d &&
                 std::abs(a.y + a.height - b.y - b.height) <= d;
        }
        const int ix = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
        const int iy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
        // Both extents must be positive. For boxes apart in both directions the two negative
        // extents would otherwise multiply to a positive area.
        const int inter = ix > 0 && iy > 0 ? ix * iy : 0;
        // The threshold is cut to an integer before the comparison, as the boundary cases above
        // require.
        return inter > static_cast<int>(eps * (a.width * a.height + b.width * b.height - inter));
      });
      EXPECT_EQ(got, want) << "round " << round << " variant " << variant;
      // Labels start at 0 and leave no gaps, so the class count is the highest label plus one.
      EXPECT_EQ(classes, *std::max_element(want.begin(), want.end()) + 1);
    }
  }
}

// ---- grouping ------------------------------------------------------------------------------

// Five boxes round {100, 100, 50, 50} (mean exactly that) and three round {110, 110, 24, 24}
// (mean {110, 110, 24, 24}: 331 / 3 truncates to 110). The small class lies inside the large one
// within its margin (eps 0.2 x 50 = 10) but is not similar to it (corners 10 apart, delta 4.8).
const std::vector<ZuRect> kFive = {{100, 100, 50, 50},
                                   {102, 100, 50, 50},
                                   {100, 102, 50, 50},
                                   {98, 100, 52, 50},
                                   {100, 98, 50, 52}};
const std::vector<ZuRect> kThreeInside = {
    {110, 110, 24, 24}, {111, 110, 24, 24}, {110, 111, 24, 24}};

// The first list is taken by value, so the shared constants stay unchanged. Its boxes come first
// and therefore get the lower class numbers, which fixes the order of the expected output.
std::vector<ZuRect> join(std::vector<ZuRect> a, const std::vector<ZuRect>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Below threshold 1 no merging takes place: each rectangle becomes its own group with weight 1,
// and the labels simply count up. The prefilled weight of 9 shows that the weights are replaced.
TEST(ZuFaceDetectorLbpGroup, ThresholdBelowOneKeepsTheRawRectangles) {
  const std::vector<ZuRect> raw = join(kFive, kThreeInside);
  for (int g : {0, -1, INT_MIN}) {
    std::vector<ZuRect> r = raw;
    std::vector<int> w = {9};
    zuFaceDetectorLbp_GroupRectangles(&r, g, 0.2, &w, 0);
    EXPECT_TRUE(lbpSameRects(r, raw)) << g;
    EXPECT_EQ(w, std::vector<int>(raw.size(), 1)) << g;
    std::vector<int> labels;
    std::vector<ZuRect> groups;
    zuFaceDetectorLbp_GroupRectanglesLabeled(raw, g, 0.2, &w, &labels, 1, &groups);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << g;
    EXPECT_EQ(w, std::vector<int>(raw.size(), 1)) << g;
    EXPECT_TRUE(lbpSameRects(groups, raw)) << g;
  }
  std::vector<ZuRect> empty;
  std::vector<int> w = {9};
  // An empty input still clears the weights, so they keep matching the rectangles in number.
  zuFaceDetectorLbp_GroupRectangles(&empty, 2, 0.2, &w, 0);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(w.empty());
  zuFaceDetectorLbp_GroupRectangles(nullptr, 2, 0.2, &w, 0);
}

// A class is kept when its count is at least the threshold. Its box is the mean of its members
// with the fraction dropped: x values 10 and 11 give 10.5 and so 10. Kept classes come out in
// order of first member, not by position or weight, so the pair at x = 200 comes before the pair
// at 0.
TEST(ZuFaceDetectorLbpGroup, ClassesBelowTheThresholdAreDropped) {
  struct Case {
    const char* why;
    std::vector<ZuRect> in;
    int threshold;
    std::vector<ZuRect> out;
    std::vector<int> weights;
  };
  const std::vector<Case> cases = {
      {"a single hit with threshold 2", {{10, 10, 24, 24}}, 2, {}, {}},
      {"two hits reach threshold 2",
       {{10, 10, 24, 24}, {11, 12, 24, 24}},
       2,
       {{10, 11, 24, 24}},
       {2}},
      {"two hits below threshold 3", {{10, 10, 24, 24}, {11, 12, 24, 24}}, 3, {}, {}},
      {"means truncate: 32 / 3 gives 10, 70 / 3 gives 23",
       {{10, 0, 24, 23}, {11, 0, 24, 23}, {11, 0, 24, 24}},
       1,
       {{10, 0, 24, 23}},
       {3}},
      {"apart classes each kept in class order",
       {{200, 0, 30, 30}, {0, 0, 30, 30}, {201, 1, 30, 30}, {1, 0, 30, 30}},
       2,
       {{200, 0, 30, 30}, {0, 0, 30, 30}},
       {2, 2}},
  };
  for (const Case& c : cases) {
    std::vector<ZuRect> r = c.in;
    std::vector<int> w;
    zuFaceDetectorLbp_GroupRectangles(&r, c.threshold, 0.2, &w, 0);
    EXPECT_TRUE(lbpSameRects(r, c.out)) << c.why << ": got " << lbpRectsText(r);
    EXPECT_EQ(w, c.weights) << c.why;
  }
}

// A small class is dropped when a larger box contains it, the container's count is above the
// threshold, and either the small class has fewer than 3 hits or the container has more than both
// 3 and the small class. Three inside four therefore go, three inside three stay. The containing
// box is widened by eps times its size, 0.2 x 50 = 10 pixels, on its sides.
TEST(ZuFaceDetectorLbpGroup, ClassesInsideStrongerClassesAreRejected) {
  // Parts of the two clusters and a third one vary the counts.
  const std::vector<ZuRect> two = {{110, 110, 24, 24}, {111, 110, 24, 24}};
  const std::vector<ZuRect> fourBig = {kFive[0], kFive[1], kFive[2], kFive[3]};
  const std::vector<ZuRect> threeBig = {kFive[0], kFive[1], kFive[2]};
  const std::vector<ZuRect> twoBig = {kFive[0], kFive[1]};
  // The large box ends at 150 and its margin at 160, so these boxes with a mean right edge of 164
  // lie outside and survive.
  const std::vector<ZuRect> threeOutside = {
      {140, 140, 24, 24}, {141, 140, 24, 24}, {140, 141, 24, 24}};  // right edge 164 > 160
  const ZuRect big{100, 100, 50, 50};
  const ZuRect small{110, 110, 24, 24};
  struct Case {
    const char* why;
    std::vector<ZuRect> in;
    int threshold;
    std::vector<ZuRect> out;
  };
  const std::vector<Case> cases = {
      {"3 inside 5: rejected", join(kFive, kThreeInside), 2, {big}},
      {"3 inside 5 at threshold 3", join(kFive, kThreeInside), 3, {big}},
      {"3 inside 3: kept", join(threeBig, kThreeInside), 2, {big, small}},
      {"3 inside 4: rejected (4 above max(3, 3))", join(fourBig, kThreeInside), 2, {big}},
      {"2 inside 3: rejected (fewer than 3)", join(threeBig, two), 2, {big}},
      {"2 inside 2 at threshold 2: the container must be above the threshold",
       join(twoBig, two),
       2,
       {{101, 100, 50, 50}, small}},
      {"2 inside 2 at threshold 1", join(twoBig, two), 1, {{101, 100, 50, 50}}},
      {"3 past the margin of 5: kept", join(kFive, threeOutside), 2, {big, {140, 140, 24, 24}}},
      {"5 around 3 is not inside it", join(kThreeInside, kFive), 2, {big}},
  };
  for (const Case& c : cases) {
    std::vector<ZuRect> r = c.in;
    // Weights are optional, so null is passed. In the last case the small class comes first in the
    // input, yet it is the one dropped, so the outcome does not depend on order.
    zuFaceDetectorLbp_GroupRectangles(&r, c.threshold, 0.2, nullptr, 0);
    EXPECT_TRUE(lbpSameRects(r, c.out))
        << c.why << ": got " << lbpRectsText(r) << " want " << lbpRectsText(c.out);
  }
}

// Here classes that fail the count or containment test are not removed but get weight 0. Removing
// them would shift the later classes, and the labels, which index the groups, would point to the
// wrong ones.
TEST(ZuFaceDetectorLbpGroup, LabelledGroupingKeepsEveryClass) {
  const std::vector<ZuRect> in = {kThreeInside[0], kFive[0],        kFive[1],
                                  kThreeInside[1], kFive[2],        kFive[3],
                                  kFive[4],        kThreeInside[2], {400, 0, 30, 30}};
  std::vector<int> w;
  std::vector<int> labels;
  std::vector<ZuRect> groups;
  zuFaceDetectorLbp_GroupRectanglesLabeled(in, 2, 0.2, &w, &labels, 0, &groups);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 0, 1, 1, 1, 0, 2}));
  EXPECT_TRUE(lbpSameRects(groups, {{110, 110, 24, 24}, {100, 100, 50, 50}, {400, 0, 30, 30}}))
      << lbpRectsText(groups);
  // Class 0 has three hits but lies inside the five, and class 2 has one hit against a threshold
  // of 2; both end at 0.
  EXPECT_EQ(w, (std::vector<int>{0, 5, 0}));  // inside the five; a single hit

  // The plain grouping keeps the same classes.
  std::vector<ZuRect> plain = in;
  std::vector<int> pw;
  // The plain form returns just the class with a weight above 0, so the two forms must agree on
  // which classes pass.
  zuFaceDetectorLbp_GroupRectangles(&plain, 2, 0.2, &pw, 0);
  EXPECT_TRUE(lbpSameRects(plain, {{100, 100, 50, 50}}));
  EXPECT_EQ(pw, (std::vector<int>{5}));

  // Overlap partition, as for NPD squares: the three small boxes share more than 30 % of their
  // union with each other, the big ones too, the small and big do not (576 of 2500).
  zuFaceDetectorLbp_GroupRectanglesLabeled(in, 2, 0.3, &w, &labels, 1, &groups);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 0, 1, 1, 1, 0, 2}));
  EXPECT_EQ(w, (std::vector<int>{0, 5, 0}));
  // Null outputs are allowed.
  zuFaceDetectorLbp_GroupRectanglesLabeled(in, 2, 0.3, nullptr, nullptr, 1, nullptr);
}

// Any eps and any rectangles the callers may hand in: no overflow, labels within the classes.
TEST(ZuFaceDetectorLbpGroup, HostileEpsAndRectanglesAreSafe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Adding x and width of these boxes passes the int range at both ends, and some boxes have
  // negative or zero size. Edges, areas and unions all have to be formed without int overflow.
  const std::vector<ZuRect> extreme = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                       {INT_MAX - 1, INT_MAX, INT_MAX, INT_MAX},
                                       {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                                       {INT_MIN, 0, -5, -5},
                                       {0, 0, 0, 0},
                                       {10, 10, 24, 24}};
  for (const std::vector<ZuRect>& rects : {extreme, join(kFive, kThreeInside)}) {
    // NaN and infinities cannot be converted to an int, and 1e300 is far beyond its range, so
    // thresholds made from eps need limiting before such a conversion.
    for (double eps : {nan, inf, -inf, 1e300, -1e300, -0.5, 0.0, 0.2, 5.0}) {
      for (int variant : {0, 1}) {
        std::vector<int> labels;
        std::vector<int> weights;
        std::vector<ZuRect> groups;
        zuFaceDetectorLbp_GroupRectanglesLabeled(rects, 1, eps, &weights, &labels, variant,
                                                 &groups);
        // No particular grouping is expected for such input. What must hold is the structure: one
        // label per rectangle, one weight per group, and labels that index the groups.
        ASSERT_EQ(labels.size(), rects.size()) << eps << " " << variant;
        ASSERT_EQ(weights.size(), groups.size()) << eps << " " << variant;
        for (int l : labels) EXPECT_TRUE(l >= 0 && l < static_cast<int>(groups.size())) << eps;
        std::vector<ZuRect> plain = rects;
        zuFaceDetectorLbp_GroupRectangles(&plain, 1, eps, nullptr, variant);
        // The plain form can only drop classes that the labelled form keeps, so it never returns
        // more.
        EXPECT_LE(plain.size(), groups.size()) << eps << " " << variant;
      }
    }
  }
  // Near the top of the range: the sum 2^32 - 130 rounds to 2^32 in float, so the float mean is
  // 2^31, held at the largest float below it (2^31 - 128) instead of overflowing.
  std::vector<ZuRect> same = {{INT_MAX - 64, INT_MAX - 64, 7, 7},
                              {INT_MAX - 64, INT_MAX - 64, 7, 7}};
  zuFaceDetectorLbp_GroupRectangles(&same, 2, 0.2, nullptr, 0);
  ASSERT_EQ(same.size(), 1u);
  // INT_MAX - 127 is 2147483520, or 2^31 - 128, the largest float that still fits an int. The
  // small width shows that the limit acts on each value by itself.
  EXPECT_EQ(same[0].x, INT_MAX - 127);
  EXPECT_EQ(same[0].width, 7);
}

// With a variant other than 0 or 1 there is no similarity rule, so no rectangle gets a class:
// labels are -1, and groups and weights are emptied even though they held values before. Callers
// must not use such labels as an index.
TEST(ZuFaceDetectorLbpGroup, UnknownPartitionVariantsGiveNoClasses) {
  const std::vector<ZuRect> in = join(kFive, kThreeInside);
  for (int variant : {2, -1, 100}) {
    std::vector<ZuRect> r = in;
    std::vector<int> w = {7};
    zuFaceDetectorLbp_GroupRectangles(&r, 2, 0.2, &w, variant);
    EXPECT_TRUE(r.empty()) << variant;
    EXPECT_TRUE(w.empty()) << variant;
    std::vector<int> labels;
    std::vector<ZuRect> groups = {{1, 1, 1, 1}};
    zuFaceDetectorLbp_GroupRectanglesLabeled(in, 2, 0.2, &w, &labels, variant, &groups);
    EXPECT_EQ(labels, std::vector<int>(in.size(), -1)) << variant;
    EXPECT_TRUE(groups.empty()) << variant;
    EXPECT_TRUE(w.empty()) << variant;
    // Below threshold 1 nothing is grouped, whatever the variant.
    r = in;
    // The threshold is looked at before the variant, so an unknown variant has no effect when
    // grouping is turned off.
    zuFaceDetectorLbp_GroupRectangles(&r, 0, 0.2, nullptr, variant);
    EXPECT_TRUE(lbpSameRects(r, in)) << variant;
  }
}

}  // namespace
