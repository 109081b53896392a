// Channel split and extraction against OpenCV's split, plain and NEON rows alike.
#include "zuChannels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "zu_core/zu_simd.h"

namespace {

// The header borrows the pixels of mat, so both must live together. A non-zero pad makes the row
// step longer than w * channels, which exposes code that takes rows as contiguous.
struct HeaderImage {
  cv::Mat mat;
  IplImage hdr;
  HeaderImage(int w, int h, int channels, int pad = 0) {
    mat = cv::Mat(h, w * channels + pad, CV_8UC1, cv::Scalar(0));
    cvInitImageHeader(&hdr, cvSize(w, h), IPL_DEPTH_8U, channels);
    cvSetData(&hdr, mat.data, static_cast<int>(mat.step));
  }
  cv::Mat view() const {
    return cv::Mat(hdr.height, hdr.width, CV_8UC(hdr.nChannels), mat.data, mat.step);
  }
};

// The matrix is passed by value but shares its pixels. Called on src.mat, this fills the padding
// bytes with noise too.
void fillRandom(cv::Mat m, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < m.rows; ++y)
    for (size_t x = 0; x < m.cols * m.elemSize(); ++x) m.ptr(y)[x] = static_cast<uint8_t>(rng());
}

}  // namespace

TEST(ZuChannels, SplitMatchesOpenCv) {
  // The widths straddle the 16 bytes of a NEON register: 15 falls short of one, 17 leaves one
  // pixel over and 33 is two registers plus one.
  for (int w : {1, 5, 15, 16, 17, 33, 50}) {
    HeaderImage src(w, 4, 3, 7);
    fillRandom(src.mat, w);
    HeaderImage a(w, 4, 1, 3), b(w, 4, 1), c(w, 4, 1, 1);
    ASSERT_EQ(zuSplitChannels3(&src.hdr, &a.hdr, &b.hdr, &c.hdr), 1);
    std::vector<cv::Mat> ref;
    cv::split(src.view(), ref);
    EXPECT_EQ(cv::norm(a.view(), ref[0], cv::NORM_INF), 0) << w;
    EXPECT_EQ(cv::norm(b.view(), ref[1], cv::NORM_INF), 0) << w;
    EXPECT_EQ(cv::norm(c.view(), ref[2], cv::NORM_INF), 0) << w;
    HeaderImage e(w, 4, 1);
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(zuExtractChannel(&src.hdr, &e.hdr, ch), 1);
      EXPECT_EQ(cv::norm(e.view(), ref[ch], cv::NORM_INF), 0) << w << " channel " << ch;
    }
  }
}

TEST(ZuChannels, RefusesBadImages) {
  // A null image gives -2. A width of 7 against 8, a wrong channel count or a channel index
  // outside 0..2 gives -1.
  HeaderImage src(8, 4, 3), one(8, 4, 1), other(7, 4, 1), three(8, 4, 3);
  EXPECT_EQ(zuSplitChannels3(&src.hdr, &one.hdr, nullptr, &one.hdr), -2);
  EXPECT_EQ(zuSplitChannels3(&src.hdr, &one.hdr, &other.hdr, &one.hdr), -1);
  EXPECT_EQ(zuSplitChannels3(&one.hdr, &one.hdr, &one.hdr, &one.hdr), -1);
  EXPECT_EQ(zuExtractChannel(&src.hdr, nullptr, 0), -2);
  EXPECT_EQ(zuExtractChannel(&src.hdr, &three.hdr, 0), -1);
  EXPECT_EQ(zuExtractChannel(&src.hdr, &one.hdr, 3), -1);
}

#if ZU_HAVE_NEON
TEST(ZuChannels, NeonRowEqualsPlainRow) {
  // No width is below 16, so full registers are in play; 17, 31, 47 and 100 also leave a
  // remainder.
  for (int w : {16, 17, 31, 32, 47, 100}) {
    std::vector<uint8_t> src(3 * w);
    std::mt19937 rng(w);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> p1(w), p2(w), p3(w), n1(w), n2(w), n3(w);
    zuSplitChannels3Row(src.data(), p1.data(), p2.data(), p3.data(), w);
    zuSplitChannels3Row_neon(src.data(), n1.data(), n2.data(), n3.data(), w);
    EXPECT_EQ(p1, n1) << w;
    EXPECT_EQ(p2, n2) << w;
    EXPECT_EQ(p3, n3) << w;
  }
}
#endif
