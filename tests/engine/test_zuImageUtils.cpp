/*
 * Checks the image helpers for clipping, line and contour drawing, local normalisation, histogram
 * equalisation and repeated morphology. Expected results come from small hand-worked cases, from
 * OpenCV's own routines or from slow point-by-point versions of the same formula. Images are held
 * by a small owner type whose matrix view shares their pixels, so tests fill and compare them
 * through OpenCV directly. Contours live in a storage that the contour fixture creates and
 * releases around each test. Random inputs use fixed seeds.
 */
#include "zuImageUtils.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "zuImageAlloc.h"

namespace {

// An internal 8-bit image, zeroed, released with the fixture.
struct Gray {
  ZuImage* img = nullptr;
  // The name fits the defaults only: tests also ask for 32-bit float and three-channel images, for
  // which at() and its one byte per pixel do not suit.
  Gray(int w, int h, unsigned depth = IPL_DEPTH_8U, int channels = 1) {
    EXPECT_EQ(zuImageAlloc_Create(&img, w, h, static_cast<int>(depth), channels), 1);
  }
  ~Gray() { zuImageAlloc_Release(&img); }
  // Shares the image's pixels, so writes through the view reach img, and the view must not outlive
  // this object.
  cv::Mat mat() const { return cv::cvarrToMat(img); }
  uint8_t at(int x, int y) const {
    // Rows are widthStep bytes apart, which can be more than the width because of padding.
    return static_cast<uint8_t>(img->imageData[y * img->widthStep + x]);
  }
  int count() const { return cv::countNonZero(mat()); }
};

// The right edge becomes the smaller of x + width and w - 1, and the width is measured from the
// clipped x. For x = 8, width 5 in 10 columns that is 9 - 8 = 1; for x = -3, width 2 it is -1 - 0
// = -1, so callers have to expect negative sizes.
TEST(ImageUtils, ClipRect) {
  struct Case { ZuRect in; int w, h; ZuRect out; };
  const Case cases[] = {
      {{-5, -5, 20, 20}, 10, 10, {0, 0, 9, 9}},
      {{2, 3, 4, 4}, 10, 10, {2, 3, 4, 4}},     // inside: unchanged
      {{0, 0, 10, 10}, 10, 10, {0, 0, 9, 9}},   // the whole image loses its last column and row
      {{8, 7, 5, 1}, 10, 10, {8, 7, 1, 1}},
      {{-3, 2, 2, 3}, 10, 10, {0, 2, -1, 3}},   // left of the image: width goes negative
  };
  for (const Case& c : cases) {
    ZuRect r = c.in;
    zuClipRect(&r, c.w, c.h);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
  zuClipRect(nullptr, 10, 10);
}

TEST(ImageUtils, DrawLineMatchesOpenCvsEightConnectedLine) {
  {
    Gray g(8, 5);
    CvMat m;
    cvGetMat(g.img, &m);
    zuDrawLine(&m, 5, 2, 1, 2, 7);  // horizontal, right to left
    for (int x = 0; x < 8; ++x) EXPECT_EQ(g.at(x, 2), (x >= 1 && x <= 5) ? 7 : 0) << x;
    EXPECT_EQ(g.count(), 5);
  }
  {
    Gray g(8, 5);
    CvMat m;
    cvGetMat(g.img, &m);
    zuDrawLine(&m, 0, 0, 3, 1, 255);
    // One pixel per step of the longer axis, both ends included: 3 + 1 = 4.
    EXPECT_EQ(g.count(), 4);
  }
  std::mt19937 rng(42);
  for (int i = 0; i < 300; ++i) {
    const int w = 40, h = 30;
    const int x1 = rng() % w, y1 = rng() % h, x2 = rng() % w, y2 = rng() % h;
    Gray g(w, h);
    CvMat m;
    cvGetMat(g.img, &m);
    zuDrawLine(&m, x1, y1, x2, y2, 200);
    cv::Mat want = cv::Mat::zeros(h, w, CV_8UC1);
    cv::line(want, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(200), 1, cv::LINE_8);
    ASSERT_EQ(cv::norm(g.mat(), want, cv::NORM_INF), 0)
        << "(" << x1 << ", " << y1 << ") -> (" << x2 << ", " << y2 << ")";
  }
}

// One end outside is enough to drop the whole line, even where it crosses the image; nothing is
// clipped. Column 10 is already outside a width of 10.
TEST(ImageUtils, DrawLineLeavesLinesOutsideTheImageAlone) {
  Gray g(10, 10);
  CvMat m;
  cvGetMat(g.img, &m);
  const int ends[][4] = {{-1, 0, 5, 5}, {0, 0, 10, 3}, {2, 2, 2, 10}, {3, -4, 3, 2}, {0, 9, 12, 9}};
  for (const auto& e : ends) zuDrawLine(&m, e[0], e[1], e[2], e[3], 255);
  EXPECT_EQ(g.count(), 0);
}

// The initialisers run x, dx, y0, y1, next. In the first row x alone would order the edges the
// other way, which shows that y0 outranks it. Only the sign of the result is compared, not its
// size.
TEST(ImageUtils, PolyEdgeOrder) {
  struct Case { zuPolyEdge a, b; int sign; };
  const Case cases[] = {
      {{5, 0, 1, 4, nullptr}, {0, 0, 2, 3, nullptr}, -1},  // y0 first
      {{5, 0, 2, 4, nullptr}, {3, 0, 2, 3, nullptr}, 1},   // then x
      {{3, -1, 2, 4, nullptr}, {3, 1, 2, 3, nullptr}, -1}, // then dx
      {{3, 1, 2, 9, nullptr}, {3, 1, 2, 3, nullptr}, 0},   // y1 plays no part
  };
  for (const Case& c : cases) {
    const int r = zuPolyEdge_Compare(&c.a, &c.b, nullptr);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// A contour sequence of integer points in a storage.
CvSeq* makeContour(CvMemStorage* storage, std::initializer_list<CvPoint> points, bool closed) {
  CvSeq* seq = cvCreateSeq(CV_SEQ_POLYGON | (closed ? 0 : 0), sizeof(CvContour), sizeof(CvPoint),
                           storage);
  // CV_SEQ_POLYGON includes the closed flag, so an open contour has to have it cleared.
  if (!closed) seq->flags &= ~CV_SEQ_FLAG_CLOSED;
  // cvSeqPush copies the element, so the address of the loop variable is good enough.
  for (CvPoint p : points) cvSeqPush(seq, &p);
  return seq;
}

class Contours : public ::testing::Test {
 protected:
  void SetUp() override { storage = cvCreateMemStorage(0); }
  void TearDown() override { cvReleaseMemStorage(&storage); }
  CvMemStorage* storage = nullptr;
};

// Filling includes the boundary pixels: corners 0 and 3 span four columns and four rows, 16
// pixels.
TEST_F(Contours, FilledSquareAndSinglePoint) {
  Gray g(8, 8);
  CvSeq* square = makeContour(storage, {{0, 0}, {0, 3}, {3, 3}, {3, 0}}, true);
  zuDrawContoursFilled(g.img, square, 0x1FF, 0, 1);  // low byte of the value
  EXPECT_EQ(g.count(), 16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(g.at(x, y), 0xFF);

  Gray p(8, 8);
  CvSeq* point = makeContour(storage, {{5, 6}}, true);
  zuDrawContoursFilled(p.img, point, 9, 0, 1);
  EXPECT_EQ(p.count(), 1);
  EXPECT_EQ(p.at(5, 6), 9);
}

TEST_F(Contours, OutlineJoinsLastToFirstOnlyWhenClosed) {
  Gray closed(8, 8), open(8, 8);
  zuDrawContoursFilled(closed.img, makeContour(storage, {{1, 1}, {5, 1}, {5, 5}}, true), 255, 0, 0);
  zuDrawContoursFilled(open.img, makeContour(storage, {{1, 1}, {5, 1}, {5, 5}}, false), 255, 0, 0);
  EXPECT_EQ(open.count(), 5 + 4);            // top row and right column
  EXPECT_EQ(closed.count(), 5 + 4 + 3);      // and the diagonal back, less its two end points
  EXPECT_EQ(closed.at(3, 3), 255);
  EXPECT_EQ(open.at(3, 3), 0);
}

// Blobs found by cvFindContours, filled again, give back each blob with its holes filled: the
// pixels that the background reaches from the border (4-connected) are exactly the ones left.
TEST_F(Contours, FilledFoundContoursGiveBackTheBlobs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int w = 64, h = 48;
    cv::Mat blobs = cv::Mat::zeros(h, w, CV_8UC1);
    for (int k = 0; k < 6; ++k) {
      const cv::Point c(4 + rng() % (w - 8), 4 + rng() % (h - 8));
      cv::circle(blobs, c, 1 + rng() % 6, cv::Scalar(255), -1);
      // Every third k draws with 0 and so cuts holes and notches into the blobs painted before it.
      cv::rectangle(blobs, cv::Rect(2 + rng() % (w - 12), 2 + rng() % (h - 12), 1 + rng() % 9,
                                    1 + rng() % 9), cv::Scalar(255 * (k % 3 != 0)), -1);
    }
    // Keep a background margin so no blob touches the border.
    cv::rectangle(blobs, cv::Rect(0, 0, w, h), cv::Scalar(0), 1);

    cv::Mat reference = blobs.clone();
    cv::Mat background = blobs.clone();
    // The fill starts at a corner, which the cleared margin guarantees to be background, and the
    // margin links all background that is open to the outside. What stays unreached is a blob or a
    // hole in one.
    cv::floodFill(background, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0),
                  cv::Scalar(0), 4);
    reference.setTo(255, background != 128);

    cv::Mat workMat = blobs.clone();
    IplImage workHeader = cvIplImage(workMat);
    CvSeq* first = nullptr;
    cvFindContours(&workHeader, storage, &first, sizeof(CvContour), CV_RETR_CCOMP,
                   CV_CHAIN_APPROX_SIMPLE);
    ASSERT_NE(first, nullptr);
    Gray g(w, h);
    // Level 1 follows the outer contours but does not go down to their holes, as the level table
    // in the next test shows. The holes are therefore painted over, which is what the reference
    // holds; level 2 would leave them empty.
    zuDrawContoursFilled(g.img, first, 255, 1, 1);  // outer contours and their holes
    cv::Mat diff;
    cv::absdiff(g.mat(), reference, diff);
    EXPECT_EQ(cv::countNonZero(diff), 0);
    // Frees the contours of this round, so first must not be used after it.
    cvClearMemStorage(storage);
  }
}

TEST_F(Contours, LevelsAndTheHorizontalLinkAreKept) {
  // Two separate squares on one level; the first has a hole (a child contour).
  CvSeq* a = makeContour(storage, {{1, 1}, {1, 8}, {8, 8}, {8, 1}}, true);
  CvSeq* b = makeContour(storage, {{12, 1}, {12, 4}, {15, 4}, {15, 1}}, true);
  CvSeq* hole = makeContour(storage, {{3, 3}, {3, 6}, {6, 6}, {6, 3}}, true);
  // The links are set by hand: h_next joins contours of one level, v_next leads to a child. A
  // negative level must draw a and its children without following h_next to b.
  a->h_next = b;
  b->h_prev = a;
  a->v_next = hole;
  hole->v_prev = a;
  struct Case { int maxLevel; int pixels; };
  const Case cases[] = {
      {0, 64},        // a alone
      {1, 64 + 16},   // a and b
      {2, 64 + 16 - 4},  // spans pair up edges: the hole's 2 x 2 inside stays empty
      {-1, 64 - 4},      // a and its children, not b
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLevel);
    Gray g(16, 10);
    zuDrawContoursFilled(g.img, a, 255, c.maxLevel, 1);
    EXPECT_EQ(g.count(), c.pixels);
    EXPECT_EQ(a->h_next, b);  // restored after a negative level
  }
  // Outlines: a's 28 boundary pixels and the hole's 12.
  Gray outline(16, 10);
  zuDrawContoursFilled(outline.img, a, 255, -1, 0);
  EXPECT_EQ(outline.count(), 28 + 12);
}

// A single point outside skips the whole contour, even though (2, 2) lies inside. The float
// sequence is skipped for its element type. All calls share one image, so the final count covers
// them together.
TEST_F(Contours, ContoursOutsideTheImageOrNotPointsAreSkipped) {
  Gray g(10, 10);
  zuDrawContoursFilled(g.img, makeContour(storage, {{2, 2}, {2, 12}, {6, 12}}, true), 255, 0, 1);
  zuDrawContoursFilled(g.img, makeContour(storage, {{-1, 2}, {4, 4}}, true), 255, 0, 0);
  CvSeq* floats = cvCreateSeq(CV_SEQ_KIND_CURVE | CV_32FC2, sizeof(CvContour),
                              sizeof(CvPoint2D32f), storage);
  CvPoint2D32f fp = {2.f, 2.f};
  cvSeqPush(floats, &fp);
  zuDrawContoursFilled(g.img, floats, 255, 0, 1);
  zuDrawContoursFilled(g.img, nullptr, 255, 0, 1);
  EXPECT_EQ(g.count(), 0);
}

// Box mean over a window with the border replicated, computed point by point.
float replicatedMean(const cv::Mat& m, int x, int y, int window) {
  // Needs an odd window: the loops visit 2r + 1 points a side, which equals window only then.
  const int r = window / 2;
  double sum = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int xx = std::min(std::max(x + dx, 0), m.cols - 1);
      const int yy = std::min(std::max(y + dy, 0), m.rows - 1);
      sum += m.at<float>(yy, xx);
    }
  return static_cast<float>(sum / (window * window));
}

TEST(ImageUtils, LocalNormalizeIsMeanMinusValueOverLocalDeviation) {
  const int w = 11, h = 9, window = 3;
  Gray src(w, h, IPL_DEPTH_32F), dst(w, h, IPL_DEPTH_32F), mean(w, h, IPL_DEPTH_32F),
      var(w, h, IPL_DEPTH_32F);
  std::mt19937 rng(3);
  cv::Mat s = src.mat();
  // About a quarter of the pixels are 0, which the function treats as having no value: they give 0
  // themselves but still count in their neighbours' means.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.at<float>(y, x) = (rng() % 4 == 0) ? 0.f : float(rng() % 50);
  s.at<float>(4, 4) = 7.f;  // a flat patch: zero difference, zero deviation
  // Only the centre (4, 4) has its whole 3 x 3 window inside the patch, so its result must be
  // exactly 0 and not 0 / 0.
  for (int y = 3; y <= 5; ++y)
    for (int x = 3; x <= 5; ++x) s.at<float>(y, x) = 7.f;
  ASSERT_EQ(zuLocalNormalize(src.img, window, dst.img, mean.img, var.img), 0);

  cv::Mat d2(h, w, CV_32F, cv::Scalar(0)), diff(h, w, CV_32F, cv::Scalar(0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (s.at<float>(y, x) != 0.f) {
        diff.at<float>(y, x) = replicatedMean(s, x, y, window) - s.at<float>(y, x);
        d2.at<float>(y, x) = diff.at<float>(y, x) * diff.at<float>(y, x);
      }
  cv::Mat out = dst.mat();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float want = 0.f;
      if (d2.at<float>(y, x) != 0.f) {
        // The floor on the deviation keeps the division finite where the local spread is almost
        // nothing.
        const float sd = std::max(std::sqrt(std::fabs(replicatedMean(d2, x, y, window))), 0.0001f);
        want = diff.at<float>(y, x) / sd;
      }
      EXPECT_NEAR(out.at<float>(y, x), want, 1e-3f * std::max(1.f, std::fabs(want)))
          << x << ", " << y;
    }
  EXPECT_EQ(out.at<float>(4, 4), 0.f);
}

TEST(ImageUtils, LocalNormalizeRefusesMismatchedImages) {
  Gray src(8, 8, IPL_DEPTH_32F), dst(8, 8, IPL_DEPTH_32F), mean(8, 8, IPL_DEPTH_32F),
      small(7, 8, IPL_DEPTH_32F), bytes(8, 8);
  // A null image is reported first: this call also has a mismatched size, yet gives -2 and not -1.
  EXPECT_EQ(zuLocalNormalize(nullptr, 3, dst.img, mean.img, small.img), -2);
  EXPECT_EQ(zuLocalNormalize(src.img, 3, dst.img, mean.img, small.img), -1);
  EXPECT_EQ(zuLocalNormalize(src.img, 3, dst.img, mean.img, bytes.img), -1);
  Gray var(8, 8, IPL_DEPTH_32F);
  EXPECT_EQ(zuLocalNormalize(src.img, 0, dst.img, mean.img, var.img), -1);
}

TEST(ImageUtils, EqualizeLuma) {
  {
    Gray src(320, 240), dst(320, 240);
    cv::Mat(src.mat()).setTo(77);
    ASSERT_EQ(zuEqualizeLuma(src.img, dst.img, nullptr), 0);
    EXPECT_EQ(cv::countNonZero(dst.mat() != 255), 0);
    // With a state, the numbers fit a tenth of the old count plus nine tenths of the new. One
    // level holds all 76800 pixels, so the first frame stores 69120 and maps to 0.9 x 255 = 229.5,
    // rounded to 230. The second reaches 0.09 + 0.9 = 0.99.
    float state[256] = {};
    ASSERT_EQ(zuEqualizeLuma(src.img, dst.img, state), 0);
    EXPECT_EQ(cv::countNonZero(dst.mat() != 230), 0);
    EXPECT_FLOAT_EQ(state[77], 69120.f);
    EXPECT_EQ(state[76], 0.f);
    // The state fills: the second frame maps closer to 255 (0.99 x 255 = 252.45).
    ASSERT_EQ(zuEqualizeLuma(src.img, dst.img, state), 0);
    EXPECT_EQ(cv::countNonZero(dst.mat() != 252), 0);
  }
  {
    // Two levels, in place: the lower half maps to 255 x 1/2 rounded away from zero.
    Gray img(10, 10);
    cv::Mat m = img.mat();
    m.rowRange(0, 5).setTo(10);
    m.rowRange(5, 10).setTo(200);
    ASSERT_EQ(zuEqualizeLuma(img.img, img.img, nullptr), 0);
    EXPECT_EQ(img.at(0, 0), 128);
    EXPECT_EQ(img.at(0, 9), 255);
  }
  {
    // A null image or a wrong channel count gives -2, a size mismatch -1, and no refused call may
    // write to its images.
    Gray color(8, 8, IPL_DEPTH_8U, 3), gray(8, 8), other(9, 8);
    cv::Mat(gray.mat()).setTo(5);
    EXPECT_EQ(zuEqualizeLuma(color.img, gray.img, nullptr), -2);
    EXPECT_EQ(zuEqualizeLuma(gray.img, color.img, nullptr), -2);
    EXPECT_EQ(zuEqualizeLuma(gray.img, nullptr, nullptr), -2);
    EXPECT_EQ(zuEqualizeLuma(gray.img, other.img, nullptr), -1);
    EXPECT_EQ(gray.at(3, 3), 5);
    EXPECT_EQ(cv::countNonZero(color.mat().reshape(1)), 0);
    EXPECT_EQ(other.count(), 0);
  }
}

TEST(ImageUtils, RepeatedMorphologyEqualsSuccessive3x3Passes) {
  std::mt19937 rng(11);
  Gray img(30, 20);
  cv::Mat m = img.mat();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) m.at<uint8_t>(y, x) = (rng() % 3 != 0) ? 255 : 0;
  const cv::Mat original = m.clone();
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  struct Case { bool erode; int n; };
  // Counts of 0 and below run no pass and must leave the image as it was.
  const Case cases[] = {{true, 2}, {false, 3}, {true, 0}, {false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.erode ? "erode " : "dilate ") << c.n);
    // Copies into the pixels of img, as size and type already match; assigning to m would only
    // repoint the header and leave img with the previous case's result.
    original.copyTo(m);
    cv::Mat want = original.clone();
    for (int i = 0; i < c.n; ++i) {
      if (c.erode) cv::erode(want, want, k);
      else cv::dilate(want, want, k);
    }
    if (c.erode) zuErodeRepeat(img.img, nullptr, nullptr, c.n);
    else zuDilateRepeat(img.img, nullptr, nullptr, c.n);
    EXPECT_EQ(cv::norm(m, want, cv::NORM_INF), 0);
  }
  zuErodeRepeat(nullptr, nullptr, nullptr, 2);
}

}  // namespace
