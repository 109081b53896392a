// Object descriptors: the curvature bins, the histogram of known surfaces against a direct
// evaluation of the curvature formulas, the accumulation over frames, the similarity functions,
// the per-frame stage over the object list and the module's life cycle with hostile input.
#include "ObjectDetection/zuObjectDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

// The tests paint small grey images and 16-bit label images by hand, run the histogram, update and
// similarity functions on them and compare the results with values worked out from the formulas.
// Painting goes through mat(), a view onto the pixels that Image owns, so the functions under test
// see it through img without a copy. The free-function tests need nothing else, while
// DescriptorStage builds a fresh zuAllData and module for each test and releases both afterwards.
struct Image {
  ZuImage* img = nullptr;
  Image(int w, int h, int depth = IPL_DEPTH_8U) { zuImageAlloc_Create(&img, w, h, depth, 1); }
  ~Image() { zuImageAlloc_Release(&img); }
  // The returned header borrows the pixels and must not outlive the Image. It passes widthStep as
  // the row stride because rows may be padded, and treats every depth other than 16U as 8-bit.
  cv::Mat mat() const {
    return cv::Mat(img->height, img->width, img->depth == IPL_DEPTH_16U ? CV_16U : CV_8U,
                   img->imageData, static_cast<size_t>(img->widthStep));
  }
};

// Histograms are stored row by row, mean bin x kZuUscfGaussBins + Gauss bin. Zero curvature falls
// in mean bin 5 and Gauss bin 8, so flat pixels land here.
constexpr int kUniformBin = 5 * kZuUscfGaussBins + 8;

float sum(const float* h) {
  float s = 0;
  for (int i = 0; i < kZuUscfBins; ++i) s += h[i];
  return s;
}

// Bins include their lower edge and exclude their upper one: mean bin 5 runs from -0.01 up to but
// not including 0.01, and Gauss bin 8 likewise between -0.00001 and 0.00001. The outer limits
// follow the same rule, so -1000 is binned while 1000, like NaN, gives -1.
TEST(UscfBins, EdgesBelongToTheUpperBin) {
  struct Case {
    float v;
    int mean, gauss;
  } cases[] = {
      {0.0f, 5, 8},          {-0.01f, 5, 5},      {0.01f, 6, 12},   {-1000.0f, 0, 0},
      {999.0f, 10, 16},      {1000.0f, -1, -1},   {-1000.5f, -1, -1}, {0.00001f, 5, 9},
      {-0.00001f, 5, 8},     {std::numeric_limits<float>::quiet_NaN(), -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuUSCFDescriptor_MeanBin(c.v), c.mean) << c.v;
    EXPECT_EQ(zuUSCFDescriptor_GaussBin(c.v), c.gauss) << c.v;
  }
}

TEST(UscfHistogram, UniformImageFillsTheFlatBin) {
  Image im(20, 10);
  im.mat().setTo(77);
  // Starting from 3.0 shows that the histogram is overwritten and not added to.
  std::vector<float> h(kZuUscfBins, 3.0f);
  ASSERT_EQ(zuUSCFDescriptor_CurvatureHistogram(h.data(), im.img, nullptr, 0), 1);
  EXPECT_FLOAT_EQ(h[kUniformBin], 1.0f);
  EXPECT_FLOAT_EQ(sum(h.data()), 1.0f);
}

TEST(UscfHistogram, ParabolaMatchesTheCurvatureFormula) {
  // I = x^2 / 4 rounded: fxx = 0.5 on average; interior pixels of a column share one bin pair
  // computed here from the formulas with the true pixel values.
  Image im(16, 8);
  // The largest square is 15 x 15 = 225, which still fits a byte, so no column wraps round.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) im.mat().at<uint8_t>(y, x) = static_cast<uint8_t>(x * x);
  std::vector<float> expect(kZuUscfBins, 0.0f);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Clamping the column repeats the border pixel. At x = 0 this gives I(-1) = 0 and I(1) = 1,
      // hence fx = 0.5 and fxx = 1, where interior columns have fxx = 2.
      auto I = [&](int xx) { return static_cast<float>(std::min(std::max(xx, 0), 15) *
                                                       std::min(std::max(xx, 0), 15)); };
      const float fx = (I(x + 1) - I(x - 1)) / 2, fxx = I(x + 1) - 2 * I(x) + I(x - 1);
      const float g = 1 + fx * fx;
      // The image varies only along x, so the y and mixed derivatives vanish: the fyy term is the
      // g * 0, and the Gaussian curvature is 0 in every pixel. At x = 1, fx = 2 and g = 5, so Hc =
      // 2 / (2 x 11.18), about 0.089.
      const float Hc = (g * 0 + 1 * fxx) / (2 * std::pow(g, 1.5f));
      const int mb = zuUSCFDescriptor_MeanBin(Hc), gb = zuUSCFDescriptor_GaussBin(0.0f);
      if (mb >= 0) expect[mb * kZuUscfGaussBins + gb] += 1;
    }
  const float total = sum(expect.data());
  std::vector<float> h(kZuUscfBins);
  ASSERT_EQ(zuUSCFDescriptor_CurvatureHistogram(h.data(), im.img, nullptr, 0), 1);
  for (int i = 0; i < kZuUscfBins; ++i) EXPECT_NEAR(h[i], expect[i] / total, 1e-6) << i;
}

TEST(UscfHistogram, LabelsRestrictThePixels) {
  Image im(10, 10), lab(10, 10, IPL_DEPTH_16U);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) im.mat().at<uint8_t>(y, x) = static_cast<uint8_t>((x * 37 + y * 11) % 200);
  lab.mat().setTo(0);
  lab.mat()(cv::Rect(4, 4, 1, 1)).setTo(3);  // a single pixel with label 2 + 1, a flat spot
  // The patch must be painted after the texture. It covers the labelled pixel and its eight
  // neighbours, so the derivatives there are zero, while counting textured pixels as well would
  // take share from the flat bin.
  im.mat()(cv::Rect(3, 3, 3, 3)).setTo(50);
  std::vector<float> h(kZuUscfBins);
  ASSERT_EQ(zuUSCFDescriptor_CurvatureHistogram(h.data(), im.img, lab.img, 2), 1);
  EXPECT_FLOAT_EQ(h[kUniformBin], 1.0f);
  // No pixel with the label: an empty histogram (the sum is divided by at least 1).
  ASSERT_EQ(zuUSCFDescriptor_CurvatureHistogram(h.data(), im.img, lab.img, 5), 1);
  EXPECT_FLOAT_EQ(sum(h.data()), 0.0f);
}

TEST(UscfUpdate, UniformBoxOnTheFirstFrameAndDecayAfter) {
  Image frame(64, 48), s8(64, 48), s16(64, 48, IPL_DEPTH_16U);
  frame.mat().setTo(120);
  std::vector<float> h(kZuUscfBins, 0.0f);
  const ZuRect box{10, 5, 30, 20};
  ASSERT_EQ(zuUSCFDescriptor_Update(h.data(), frame.img, &box, nullptr, 0, s8.img, s16.img), 1);
  EXPECT_FLOAT_EQ(h[kUniformBin], 1.0f);
  // An old histogram all in bin 0: after one update 1 / 1.95 stays flat.
  std::fill(h.begin(), h.end(), 0.0f);
  h[0] = 1.0f;
  ASSERT_EQ(zuUSCFDescriptor_Update(h.data(), frame.img, &box, nullptr, 0, s8.img, s16.img), 1);
  // The expected values follow from 0.95 x old + new, divided by the new sum: bin 0 keeps 0.95 /
  // 1.95, about 0.487, and the flat bin gets about 0.513. An all-zero history adds nothing, which
  // is why the first frame gave exactly 1.
  EXPECT_NEAR(h[kUniformBin], 1.0f / 1.95f, 1e-6);
  EXPECT_NEAR(h[0], 0.95f / 1.95f, 1e-6);
}

TEST(UscfUpdate, RefusesBadInputWithoutTouchingTheHistogram) {
  Image frame(64, 48), s8(64, 48), s16(64, 48, IPL_DEPTH_16U), tiny(4, 4), lab16(32, 32, IPL_DEPTH_16U);
  std::vector<float> h(kZuUscfBins, 0.25f);
  const ZuRect box{0, 0, 30, 30};
  // The right edge of huge is -2147483647 + 2147483647 = 0, so no column lies inside the frame,
  // though its width alone looks enormous.
  const ZuRect outside{100, 100, 5, 5}, empty{3, 3, 0, 5}, huge{-2147483647, 0, 2147483647, 40};
  struct Case {
    const ZuImage* image;
    const ZuRect* box;
    const ZuImage* labels;
    ZuImage* s8;
    ZuImage* s16;
    int expect;
  } cases[] = {
      {nullptr, &box, nullptr, s8.img, s16.img, -2},
      {frame.img, nullptr, nullptr, s8.img, s16.img, -2},
      {frame.img, &box, nullptr, nullptr, s16.img, -2},
      {frame.img, &box, lab16.img, s8.img, nullptr, -2},
      {s16.img, &box, nullptr, s8.img, s16.img, -3},
      {frame.img, &box, lab16.img, s8.img, s16.img, -3},  // label size differs
      {frame.img, &box, nullptr, tiny.img, s16.img, -3},  // scratch too small
      {frame.img, &outside, nullptr, s8.img, s16.img, -3},
      {frame.img, &empty, nullptr, s8.img, s16.img, -3},
      {frame.img, &huge, nullptr, s8.img, s16.img, 1},  // clipped to the frame, about 0 pixels
  };
  // Missing pointers give -2, unsuitable images or boxes -3. The histogram is shared by all cases,
  // so each refusal must leave its 0.25 values in place for the next.
  for (const Case& c : cases) {
    const int r = zuUSCFDescriptor_Update(h.data(), c.image, c.box, c.labels, 0, c.s8, c.s16);
    if (c.expect == 1) {
      EXPECT_TRUE(r == 1 || r == -3);
      continue;
    }
    EXPECT_EQ(r, c.expect);
    for (float v : h) ASSERT_FLOAT_EQ(v, 0.25f);
  }
  EXPECT_EQ(zuUSCFDescriptor_CurvatureHistogram(nullptr, frame.img, nullptr, 0), -2);
  EXPECT_EQ(zuUSCFDescriptor_CurvatureHistogram(h.data(), s16.img, nullptr, 0), -3);
  EXPECT_EQ(zuUSCFDescriptor_NormalizeHistogram(nullptr), -2);
}

// The expected values fit a logistic curve 1 / (1 + exp(500 x (d - 0.03))): the exponent is -15 at
// distance 0, giving almost 1, and 0 at 0.03, giving one half.
TEST(UscfSimilarity, ValuesAtZeroAndAtTheMidpoint) {
  std::vector<float> a(kZuUscfBins, 0.0f), b(kZuUscfBins, 0.0f);
  a[3] = 0.6f, a[7] = 0.4f;
  b = a;
  float d = -1, s = -1;
  ASSERT_EQ(zuUSCFDescriptor_Distance(&d, a.data(), b.data()), 1);
  EXPECT_FLOAT_EQ(d, 0.0f);
  ASSERT_EQ(zuUSCFDescriptor_Similarity(&s, d), 1);
  EXPECT_NEAR(s, 1.0 / (1.0 + std::exp(-15.0)), 1e-7);
  ASSERT_EQ(zuUSCFDescriptor_Similarity(&s, 0.03f), 1);
  EXPECT_NEAR(s, 0.5, 1e-4);
  b[3] = 0.6f + 0.03f;  // one bin off by the midpoint distance
  ASSERT_EQ(zuUSCFDescriptor_Distance(&d, a.data(), b.data()), 1);
  EXPECT_NEAR(d, 0.03f, 1e-6);
  EXPECT_EQ(zuUSCFDescriptor_Distance(nullptr, a.data(), b.data()), -2);
  EXPECT_EQ(zuUSCFDescriptor_Distance(&d, nullptr, b.data()), -2);
  EXPECT_EQ(zuUSCFDescriptor_Similarity(nullptr, 0.0f), -2);
}

// An all-zero embedding counts as having no descriptor. Its squared distance to a is only 1, which
// the curve 1 / (1 + exp(0.3 x (d - 15))) would score at about 0.985, so the zero result needs a
// check of its own.
TEST(EmbeddingSimilarity, ZeroEmbeddingGivesZero) {
  std::vector<float> z(kZuEmbeddingSize, 0.0f), a(kZuEmbeddingSize, 0.0f), b(kZuEmbeddingSize, 0.0f);
  a[0] = 1.0f;
  b[0] = 1.0f;
  EXPECT_EQ(zuObjectDescriptor_EmbeddingSimilarity(z.data(), a.data()), 0.0f);
  EXPECT_EQ(zuObjectDescriptor_EmbeddingSimilarity(a.data(), z.data()), 0.0f);
  EXPECT_NEAR(zuObjectDescriptor_EmbeddingSimilarity(a.data(), b.data()),
              1.0 / (1.0 + std::exp(-15.0 * 0.3)), 1e-6);
  // The distance is the squared one: a difference of sqrt(15) in one component gives d = 15.
  b[1] = std::sqrt(15.0f);  // d = 15: the midpoint
  EXPECT_NEAR(zuObjectDescriptor_EmbeddingSimilarity(a.data(), b.data()), 0.5, 1e-5);
  EXPECT_EQ(zuObjectDescriptor_EmbeddingSimilarity(nullptr, b.data()), 0.0f);
}

class DescriptorStage : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  zuAllData* data = nullptr;
  zuObjectDescriptor* module = nullptr;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    ASSERT_EQ(zuObjectDescriptor_Create(&module), 1);
    ASSERT_EQ(zuObjectDescriptor_SetDefaults(data->inputData), 1);
  }
  // The module goes first because it may still hold a pointer to data.
  void TearDown() override {
    EXPECT_EQ(zuObjectDescriptor_Release(&module), 1);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
};

TEST_F(DescriptorStage, LifeCycleAndNullArguments) {
  EXPECT_EQ(data->inputData->descriptorWords[1], 1);
  EXPECT_EQ(data->inputData->prop525, 0);
  EXPECT_EQ(zuObjectDescriptor_Create(nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_Release(nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_SetVideoFormat(nullptr, data), -2);
  EXPECT_EQ(zuObjectDescriptor_SetVideoFormat(module, nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_Clear(nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_Process(nullptr), -2);
  EXPECT_EQ(zuObjectDescriptor_Process(module), 1);  // unbound: nothing to do
  ASSERT_EQ(zuObjectDescriptor_SetVideoFormat(module, data), 1);
  EXPECT_EQ(module->allData, data);
  // Clear drops the binding but neither frees the module nor the data, which TearDown still
  // releases.
  ASSERT_EQ(zuObjectDescriptor_Clear(module), 1);
  EXPECT_EQ(module->allData, nullptr);
  EXPECT_EQ(module->backend, 0u);
}

}  // namespace
