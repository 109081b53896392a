// Sobel pairs: hand-computed responses, border rules, the 16-bit pair against a formula with
// replicated borders, and the NEON row kernel against the plain one.
#include "zuGradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <opencv2/core.hpp>

#include "zu_core/zu_simd.h"

namespace {

// An engine image header over a cv::Mat owned by the fixture (rows padded by `pad` bytes).
struct HeaderImage {
  // Owns the pixels. The header only points into them, so it is usable no longer than this object
  // lives.
  cv::Mat mat;
  IplImage hdr;
  HeaderImage(int w, int h, int depth, int type, int pad = 0) {
    const int bpp = static_cast<int>(CV_ELEM_SIZE(type));
    // Allocated as plain bytes, with the element size folded into the column count: 7 wide, 16
    // bits and a pad of 2 give 16 bytes a row. The 0x5A fill makes output that was never written,
    // and padding read as pixels, visible in the comparisons.
    mat = cv::Mat(h, w * bpp + pad, CV_8UC1, cv::Scalar(0x5A));
    cvInitImageHeader(&hdr, cvSize(w, h), depth, 1);
    cvSetData(&hdr, mat.data, static_cast<int>(mat.step));
  }
  template <typename T>
  T& at(int x, int y) {
    // x counts elements of T, not bytes, so at<int16_t>(3, 2) starts 6 bytes into row 2. T has to
    // match the depth the image was made with.
    return reinterpret_cast<T*>(mat.ptr(y))[x];
  }
};

// Reference for the horizontal response: the right column weighted 1, 2, 1 minus the left column
// weighted the same. Clamping the coordinates repeats the edge pixels, so at x = 0 the left
// neighbours are the pixels of column 0 itself.
int refSx(HeaderImage& p, int x, int y) {
  auto v = [&](int xx, int yy) {
    xx = std::clamp(xx, 0, p.hdr.width - 1);
    yy = std::clamp(yy, 0, p.hdr.height - 1);
    return static_cast<int>(p.at<uint8_t>(xx, yy));
  };
  return v(x + 1, y - 1) + 2 * v(x + 1, y) + v(x + 1, y + 1) - v(x - 1, y - 1) - 2 * v(x - 1, y) -
         v(x - 1, y + 1);
}
// The vertical counterpart: the row below minus the row above, with the same weights and edge
// rule. Both responses stay within 4 x 255 = 1020 either way.
int refSy(HeaderImage& p, int x, int y) {
  auto v = [&](int xx, int yy) {
    xx = std::clamp(xx, 0, p.hdr.width - 1);
    yy = std::clamp(yy, 0, p.hdr.height - 1);
    return static_cast<int>(p.at<uint8_t>(xx, yy));
  };
  return v(x - 1, y + 1) + 2 * v(x, y + 1) + v(x + 1, y + 1) - v(x - 1, y - 1) - 2 * v(x, y - 1) -
         v(x + 1, y - 1);
}
// The 8-bit output is the halved response limited to -100..100. Floor matters for odd negative
// values: -3 becomes -2, as an arithmetic shift gives, while integer division would give -1.
int half(int s) {
  const int h = static_cast<int>(std::floor(s / 2.0));
  return std::clamp(h, -100, 100);
}

// A fixed seed makes failures repeatable. Only the visible width is filled, and the row padding
// keeps its 0x5A.
void fillRandom(HeaderImage& img, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < img.hdr.height; ++y)
    for (int x = 0; x < img.hdr.width; ++x) img.at<uint8_t>(x, y) = static_cast<uint8_t>(rng());
}

struct StepCase {
  int step;
  int expect16;
  int expect8;
};

}  // namespace

// A vertical step from 0 to `step` at column 4: the two columns beside it see the full step.
TEST(ZuGradient, VerticalStepResponses) {
  // The weights sum to 4, so a step of 255 gives 1020, which halves to 510 and is cut to 100. A
  // step of 50 lands exactly on the limit, and 40 stays below it: 160, then 80.
  const StepCase cases[] = {{255, 1020, 100}, {50, 200, 100}, {40, 160, 80}};
  for (const StepCase& c : cases) {
    HeaderImage src(9, 6, IPL_DEPTH_8U, CV_8UC1);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) src.at<uint8_t>(x, y) = x >= 4 ? c.step : 0;
    HeaderImage dx16(9, 6, IPL_DEPTH_16S, CV_16SC1), dy16(9, 6, IPL_DEPTH_16S, CV_16SC1);
    HeaderImage dx8(9, 6, IPL_DEPTH_8S, CV_8SC1), dy8(9, 6, IPL_DEPTH_8S, CV_8SC1);
    ASSERT_EQ(zuComputeGradient16(&src.hdr, &dx16.hdr, &dy16.hdr), 1);
    ASSERT_EQ(zuComputeGradient8(&src.hdr, &dx8.hdr, &dy8.hdr), 1);
    // The operator compares the columns on either side of x: 2 with 4 at x = 3, and 3 with 5 at x
    // = 4. Both pairs span the edge. All rows are alike, so the vertical response is 0.
    for (int x : {3, 4}) {
      EXPECT_EQ(dx16.at<int16_t>(x, 2), c.expect16) << c.step;
      EXPECT_EQ(dx8.at<int8_t>(x, 2), c.expect8) << c.step;
      EXPECT_EQ(dy8.at<int8_t>(x, 2), 0);
    }
    EXPECT_EQ(dx16.at<int16_t>(4, 0), c.expect16) << "the 16-bit border is not zero";
    EXPECT_EQ(dx8.at<int8_t>(4, 0), 0) << "the 8-bit border rows are zero";
  }
}

TEST(ZuGradient, SixteenBitMatchesReplicatedFormula) {
  // At width 1 both neighbours clamp to the same column, so every horizontal response must be 0.
  // The source pad of 3 makes the row step differ from the width, while the output pad of 2 keeps
  // the 16-bit rows on even addresses.
  for (int w : {1, 2, 3, 7, 20}) {
    const int h = 5;
    HeaderImage src(w, h, IPL_DEPTH_8U, CV_8UC1, 3);
    fillRandom(src, 7 + w);
    HeaderImage dx(w, h, IPL_DEPTH_16S, CV_16SC1, 2), dy(w, h, IPL_DEPTH_16S, CV_16SC1, 2);
    ASSERT_EQ(zuComputeGradient16(&src.hdr, &dx.hdr, &dy.hdr), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(dx.at<int16_t>(x, y), refSx(src, x, y)) << w << " " << x << "," << y;
        ASSERT_EQ(dy.at<int16_t>(x, y), refSy(src, x, y)) << w << " " << x << "," << y;
      }
  }
}

TEST(ZuGradient, EightBitMatchesFormulaWithZeroBorder) {
  // Widths or heights of 1 and 2 have no inner pixels, so the whole output must be overwritten
  // with 0.
  for (int w : {1, 2, 3, 4, 5, 17, 33}) {
    for (int h : {1, 2, 3, 6}) {
      HeaderImage src(w, h, IPL_DEPTH_8U, CV_8UC1, 5);
      fillRandom(src, w * 31 + h);
      HeaderImage dx(w, h, IPL_DEPTH_8S, CV_8SC1), dy(w, h, IPL_DEPTH_8S, CV_8SC1);
      ASSERT_EQ(zuComputeGradient8(&src.hdr, &dx.hdr, &dy.hdr), 1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
          ASSERT_EQ(dx.at<int8_t>(x, y), border ? 0 : half(refSx(src, x, y))) << w << "x" << h;
          ASSERT_EQ(dy.at<int8_t>(x, y), border ? 0 : half(refSy(src, x, y))) << w << "x" << h;
        }
    }
  }
}

TEST(ZuGradient, RefusesBadImages) {
  HeaderImage src(8, 8, IPL_DEPTH_8U, CV_8UC1);
  HeaderImage d8(8, 8, IPL_DEPTH_8S, CV_8SC1), e8(8, 8, IPL_DEPTH_8S, CV_8SC1);
  HeaderImage d16(8, 8, IPL_DEPTH_16S, CV_16SC1), e16(8, 8, IPL_DEPTH_16S, CV_16SC1);
  HeaderImage small(7, 8, IPL_DEPTH_8S, CV_8SC1);
  // A null image gives -2, whichever argument it is. A wrong depth or a size mismatch gives -1.
  EXPECT_EQ(zuComputeGradient8(nullptr, &d8.hdr, &e8.hdr), -2);
  EXPECT_EQ(zuComputeGradient8(&src.hdr, nullptr, &e8.hdr), -2);
  EXPECT_EQ(zuComputeGradient16(&src.hdr, &d16.hdr, nullptr), -2);
  EXPECT_EQ(zuComputeGradient8(&src.hdr, &d16.hdr, &e16.hdr), -1) << "16-bit outputs";
  EXPECT_EQ(zuComputeGradient16(&src.hdr, &d8.hdr, &e8.hdr), -1) << "8-bit outputs";
  EXPECT_EQ(zuComputeGradient8(&src.hdr, &small.hdr, &e8.hdr), -1) << "size mismatch";
  EXPECT_EQ(zuComputeGradient8(&d8.hdr, &src.hdr, &e8.hdr), -1) << "signed source";
}

// The band job covers every inner row exactly once for any team size.
TEST(ZuGradient, BandJobEqualsWholeImage) {
  // There are 21 inner rows, which most of the team sizes from 1 to 8 do not divide evenly, so
  // bands of unequal height are covered too.
  const int w = 37, h = 23;
  HeaderImage src(w, h, IPL_DEPTH_8U, CV_8UC1);
  fillRandom(src, 99);
  HeaderImage rx(w, h, IPL_DEPTH_8S, CV_8SC1), ry(w, h, IPL_DEPTH_8S, CV_8SC1);
  ASSERT_EQ(zuComputeGradient8(&src.hdr, &rx.hdr, &ry.hdr), 1);
  for (int n = 1; n <= 8; ++n) {
    HeaderImage dx(w, h, IPL_DEPTH_8S, CV_8SC1), dy(w, h, IPL_DEPTH_8S, CV_8SC1);
    // The bands write only the inner rows, so the first and last rows are zeroed here to match the
    // whole-image result.
    dx.mat.row(0).setTo(0), dx.mat.row(h - 1).setTo(0);
    dy.mat.row(0).setTo(0), dy.mat.row(h - 1).setTo(0);
    // The two limits are exclusive ends for row and column, the steps are in bytes, and the
    // pointers start at row 1 rather than at the top of the image.
    zuGradientJob job{h - 1, w - 1, static_cast<int>(src.mat.step), static_cast<int>(dx.mat.step),
                      static_cast<int>(dy.mat.step), src.mat.ptr(1),
                      reinterpret_cast<int8_t*>(dx.mat.ptr(1)),
                      reinterpret_cast<int8_t*>(dy.mat.ptr(1))};
    // The bands run one after another here, without threads. A row left out would keep 0x5A in its
    // side columns, where the reference holds 0.
    for (int i = 0; i < n; ++i) zuCommonStorage_GradientBand(&job, i, n);
    EXPECT_EQ(cv::norm(dx.mat, rx.mat, cv::NORM_INF), 0) << n;
    EXPECT_EQ(cv::norm(dy.mat, ry.mat, cv::NORM_INF), 0) << n;
  }
}

#if ZU_HAVE_NEON
TEST(ZuGradient, NeonRowsEqualPlainRows) {
  // NEON registers hold 16 bytes, so the widths lie around multiples of 16 to reach full blocks as
  // well as leftovers. Width 3 has a single inner column.
  for (int w : {3, 15, 16, 17, 29, 30, 31, 33, 45, 101}) {
    const int h = 5;
    HeaderImage src(w, h, IPL_DEPTH_8U, CV_8UC1);
    fillRandom(src, 1234 + w);
    // Strong edges as well, so that the clamping is exercised.
    for (int x = 0; x < w; x += 3) src.at<uint8_t>(x, 2) = 255;
    HeaderImage px(w, h, IPL_DEPTH_8S, CV_8SC1), py(w, h, IPL_DEPTH_8S, CV_8SC1);
    HeaderImage nx(w, h, IPL_DEPTH_8S, CV_8SC1), ny(w, h, IPL_DEPTH_8S, CV_8SC1);
    const int ss = static_cast<int>(src.mat.step), ds = static_cast<int>(px.mat.step);
    // Both kernels get rows 1 to 3 only. Rows 0 and 4 keep the same 0x5A fill in both outputs, so
    // whole images can be compared.
    zuComputeGradient8Rows(1, h - 1, w - 1, ss, ds, ds, src.mat.ptr(1),
                           reinterpret_cast<int8_t*>(px.mat.ptr(1)),
                           reinterpret_cast<int8_t*>(py.mat.ptr(1)));
    zuComputeGradient8Rows_neon(1, h - 1, w - 1, ss, ds, ds, src.mat.ptr(1),
                                reinterpret_cast<int8_t*>(nx.mat.ptr(1)),
                                reinterpret_cast<int8_t*>(ny.mat.ptr(1)));
    EXPECT_EQ(cv::norm(px.mat, nx.mat, cv::NORM_INF), 0) << w;
    EXPECT_EQ(cv::norm(py.mat, ny.mat, cv::NORM_INF), 0) << w;
  }
}
#endif
