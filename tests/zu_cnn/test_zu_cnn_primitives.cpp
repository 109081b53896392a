/*
 * Checks the numeric building blocks of the layers against hand-worked values and against plain
 * loops written in the tests. Outside the rounding test the operands have exact binary forms, so
 * results are compared for equality, not within a tolerance. Several output buffers start with a
 * marker such as 123 or NaN, so that an entry left unwritten, or written by mistake, shows up. The
 * window tests chain the functions: the size rule turns a pad setting into an output extent and a
 * leading pad, im2col lays the windows out as columns, and col2im_add sums them back into an
 * image.
 */
#include "zu_cnn/zu_cnn_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/zu_test_exception.h"

namespace {

using zutest::thrown;

// NaN compares unequal even to itself, so results that should be NaN are checked with std::isnan
// and kept out of the EXPECT_EQ loops.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CnnActivations, LeakyAndBoundedRelu) {
  const float in[] = {-2.0f, -0.0f, 0.0f, 1.5f, kNaN};
  float relu[5], leaky[5];
  zu::leaky_relu(in, relu, 0.0f, 5);
  zu::leaky_relu(in, leaky, 0.25f, 5);
  const float reluExpected[] = {0.0f, -0.0f, 0.0f, 1.5f, kNaN};
  const float leakyExpected[] = {-0.5f, -0.0f, 0.0f, 1.5f, kNaN};
  // Stops before index 4, the NaN entry. EXPECT_EQ treats -0.0 and 0.0 as equal, which is why the
  // sign of entry 1 needs its own check below.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(relu[i], reluExpected[i]) << i;
    EXPECT_EQ(leaky[i], leakyExpected[i]) << i;
  }
  EXPECT_TRUE(std::isnan(relu[4]));
  EXPECT_TRUE(std::isnan(leaky[4]));
  EXPECT_TRUE(std::signbit(relu[1]));  // -0.0 stays -0.0

  // Values are clamped to the range 0 to 6: 7 comes down to the bound, 6 lies exactly on it and
  // stays, and NaN passes through instead of turning into either bound.
  float v[] = {-1.0f, 3.0f, 7.0f, 6.0f, kNaN};
  zu::bounded_relu(v, v, 6.0f, 5);  // in place
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 3.0f);
  EXPECT_EQ(v[2], 6.0f);
  EXPECT_EQ(v[3], 6.0f);
  EXPECT_TRUE(std::isnan(v[4]));

  float untouched = 5.0f;
  zu::leaky_relu(in, &untouched, 0.0f, 0);  // count 0 does nothing
  EXPECT_EQ(untouched, 5.0f);
}

// The two functions differ in the order of the operations: for the input 1 the first gives 1 + 3 *
// 1 = 4 and the second (1 + 1) * 3 = 6. Both take the destination first, unlike leaky_relu, which
// takes the source first.
TEST(CnnActivations, ScaleShiftAndShiftScale) {
  const float in[] = {1.0f, -2.0f, 0.5f};
  float a[3], b[3];
  zu::scale_shift(a, in, 3.0f, 1.0f, 3);
  zu::shift_scale(b, in, 1.0f, 3.0f, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i], 1.0f + 3.0f * in[i]);
    EXPECT_EQ(b[i], (in[i] + 1.0f) * 3.0f);
  }
  // Source and destination are the same array here: 2 * 0.5 - 1 = 0 and 4 * 0.5 - 1 = 1.
  float c[] = {2.0f, 4.0f};
  zu::scale_shift(c, c, 0.5f, -1.0f, 2);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 1.0f);
}

using SizeRule = int32_t (*)(int32_t, int32_t&, uint32_t, uint32_t, int32_t);

// One call of a size rule. The pad is passed by reference: `pad` is the setting that goes in,
// either a count or one of the CNN_PADDING constants, and `padAfter` is the leading pad that the
// rule leaves in its place.
struct SizeCase {
  SizeRule rule;
  const char* name;
  int32_t in, pad, dilation, kernel, stride;
  int32_t out, padAfter;
};

// Same padding of 7 with kernel 3 and stride 2 gives ceil(7 / 2) = 4 outputs; they need (4 - 1) *
// 2 + 3 - 7 = 2 cells of padding, of which 1 leads. With input 6 and no padding, the convolution
// rounds (6 - 3) / 2 down and gets 2 outputs where pooling rounds up and gets 3.
TEST(CnnOutputSize, Table) {
  const SizeRule conv = &zu::conv_output_size, pool = &zu::pool_output_size;
  const SizeCase cases[] = {
      {conv, "conv", 7, zu::CNN_PADDING_SAME, 1, 3, 2, 4, 1},
      {conv, "conv", 7, zu::CNN_PADDING_VALID, 1, 3, 2, 3, 0},
      {conv, "conv", 7, 1, 1, 3, 2, 4, 1},
      {conv, "conv", 7, 0, 2, 3, 2, 2, 0},
      {conv, "conv", 5, zu::CNN_PADDING_SAME, 1, 1, 2, 3, 0},
      // Same padding is never negative: the total (-3 here) is taken as 0.
      {conv, "conv", 4, zu::CNN_PADDING_SAME, 1, 1, 4, 1, 0},
      {conv, "conv", 6, 0, 1, 3, 2, 2, 0},
      {conv, "conv", 1, 1, 1, 3, 1, 1, 1},
      {pool, "pool", 6, 0, 1, 3, 2, 3, 0},  // a window half over the edge still counts
      {pool, "pool", 6, zu::CNN_PADDING_VALID, 1, 3, 2, 2, 0},
      {pool, "pool", 7, zu::CNN_PADDING_SAME, 1, 3, 2, 4, 1},
      {pool, "pool", 4, zu::CNN_PADDING_SAME, 1, 1, 4, 1, 0},
      {pool, "pool", 7, 0, 1, 3, 2, 3, 0},
      {pool, "pool", 5, 1, 1, 2, 2, 4, 1},
  };
  for (const SizeCase& c : cases) {
    // The rule overwrites its pad argument, so it works on a copy and the table entry stays intact
    // for the messages.
    int32_t pad = c.pad;
    EXPECT_EQ(c.rule(c.in, pad, c.dilation, c.kernel, c.stride), c.out)
        << c.name << " " << c.in << " pad " << c.pad << " k " << c.kernel << " s " << c.stride;
    EXPECT_EQ(pad, c.padAfter) << c.name << " " << c.in << " pad " << c.pad;
  }
}

// Explicit pads against window counting: a convolution window must lie inside the padded input,
// a pooling window only has to start inside it (before its last kernel-sized stretch).
TEST(CnnOutputSize, ExplicitPadsCountWindows) {
  for (int32_t in = 1; in <= 12; ++in)
    for (int32_t kernel = 1; kernel <= 4; ++kernel)
      for (int32_t dilation = 1; dilation <= 2; ++dilation)
        for (int32_t stride = 1; stride <= 3; ++stride)
          for (int32_t pad = 0; pad <= 2; ++pad) {
            // Cells from the first tap to the last, gaps included: kernel 3 with dilation 2 spans
            // 5.
            const int32_t span = (kernel - 1) * dilation + 1;
            const int32_t padded = in + 2 * pad;
            // A window larger than the padded input has no valid position, so the counting loops
            // would say nothing useful about the rule here.
            if (span > padded) continue;
            int32_t conv = 0, pool = 0;
            for (int32_t start = 0; start + span <= padded; start += stride) ++conv;
            // Same as ceil((padded - span) / stride) + 1. With padded 6, span 3 and stride 2 the
            // starts 0, 2 and 4 lie below 5, so 3 windows count; the loop above accepts only 0 and
            // 2.
            for (int32_t start = 0; start < padded - span + stride; start += stride) ++pool;
            int32_t p = pad;
            EXPECT_EQ(zu::conv_output_size(in, p, dilation, kernel, stride), conv)
                << in << " " << kernel << " " << dilation << " " << stride << " " << pad;
            p = pad;
            EXPECT_EQ(zu::pool_output_size(in, p, dilation, kernel, stride), pool)
                << in << " " << kernel << " " << dilation << " " << stride << " " << pad;
          }
}

// One pixel with a pad of 1 on both axes gives a single window position and therefore nine rows of
// one column. The pixel sits under tap (1, 1), which is row 1 * 3 + 1 = 4. The -1 fill proves that
// taps over the padding are written as zero and not skipped.
TEST(CnnIm2col, PaddedSinglePixel) {
  const float src[1] = {5.0f};
  float dst[9];
  for (float& v : dst) v = -1.0f;
  zu::im2col(src, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, dst);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(dst[r], r == 4 ? 5.0f : 0.0f) << r;  // the centre tap
}

struct ConvCase {
  int32_t channels, height, width, kh, kw, pad_h, pad_w, sh, sw, dh, dw;
};

// im2col followed by the product with the weights is the direct convolution, written here
// with the effective pads of the output-size rule.
TEST(CnnIm2col, TimesWeightsIsTheDirectConvolution) {
  const ConvCase cases[] = {
      {1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1},
      {2, 6, 7, 3, 2, 0, 1, 2, 1, 1, 1},
      {3, 7, 7, 3, 3, zu::CNN_PADDING_SAME, zu::CNN_PADDING_SAME, 2, 2, 1, 1},
      {2, 8, 6, 3, 3, zu::CNN_PADDING_VALID, zu::CNN_PADDING_VALID, 1, 2, 2, 1},
      {1, 9, 9, 3, 3, 2, 2, 1, 1, 2, 2},
  };
  for (const ConvCase& c : cases) {
    // The size rule replaces these copies with the leading pads used by the direct loop. im2col
    // gets the untouched settings from the case, so it has to arrive at the same pads by itself.
    int32_t ph = c.pad_h, pw = c.pad_w;
    const int32_t oh = zu::conv_output_size(c.height, ph, c.dh, c.kh, c.sh);
    const int32_t ow = zu::conv_output_size(c.width, pw, c.dw, c.kw, c.sw);
    std::vector<float> src(size_t(c.channels * c.height * c.width));
    // Values are whole numbers from -5 to 5 and the weights below run from -2 to 2, so the float
    // sums are exact and do not depend on the order of addition.
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(int(i * 7 % 11) - 5);
    const int32_t rows = c.channels * c.kh * c.kw;
    std::vector<float> weights(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i) weights[size_t(i)] = float(i % 5 - 2);

    std::vector<float> col(size_t(rows * oh * ow), 123.0f);
    zu::im2col(src.data(), c.channels, c.height, c.width, c.kh, c.kw, c.pad_h, c.pad_w, c.sh,
               c.sw, c.dh, c.dw, col.data());
    for (int32_t y = 0; y < oh; ++y)
      for (int32_t x = 0; x < ow; ++x) {
        float direct = 0.0f, viaColumns = 0.0f;
        for (int32_t ch = 0; ch < c.channels; ++ch)
          for (int32_t i = 0; i < c.kh; ++i)
            for (int32_t j = 0; j < c.kw; ++j) {
              const int32_t r = y * c.sh - ph + i * c.dh;
              const int32_t s = x * c.sw - pw + j * c.dw;
              // Rows run over channel, then kernel row, then kernel column. In the 3-channel case
              // with a 3x3 kernel, channel 1 and tap (0, 2) give (1 * 3 + 0) * 3 + 2 = 11.
              const int32_t row = (ch * c.kh + i) * c.kw + j;
              if (r >= 0 && r < c.height && s >= 0 && s < c.width)
                direct += weights[size_t(row)] * src[size_t((ch * c.height + r) * c.width + s)];
              // Added even for taps outside the image, so the two sums agree only if im2col stored
              // zeros there. Each matrix row holds oh * ow values, one for each output position.
              viaColumns += weights[size_t(row)] * col[size_t(row * oh * ow + y * ow + x)];
            }
        EXPECT_EQ(viaColumns, direct) << "case " << c.height << "x" << c.width << " at " << y
                                      << "," << x;
      }
  }
}

// With the stride equal to the kernel size and no padding, each pixel lies in exactly one window.
// Adding the columns back onto zeros must then return the image itself.
TEST(CnnCol2im, NonOverlappingWindowsReproduceTheImage) {
  const int32_t C = 2, H = 4, W = 6, K = 2;
  std::vector<float> img(size_t(C * H * W));
  for (size_t i = 0; i < img.size(); ++i) img[i] = float(i) + 0.5f;
  std::vector<float> col(size_t(C * K * K * (H / K) * (W / K)));
  zu::im2col(img.data(), C, H, W, K, K, 0, 0, K, K, 1, 1, col.data());
  std::vector<float> back(img.size(), 0.0f);
  zu::col2im_add(col.data(), C, H, W, K, K, 0, 0, K, K, 1, 1, back.data());
  EXPECT_EQ(back, img);
}

TEST(CnnCol2im, OverlappingWindowsMultiplyByCoverage) {
  const int32_t H = 5, W = 4, KH = 3, KW = 2, SH = 1, SW = 1, PH = 1, PW = 0;
  std::vector<float> img(size_t(H * W));
  // Whole numbers from 1 to 7 keep the repeated sums exact, and none is zero, so a missing or
  // doubled window changes the result.
  for (size_t i = 0; i < img.size(); ++i) img[i] = float(i % 7) + 1.0f;
  int32_t ph = PH, pw = PW;
  const int32_t oh = zu::conv_output_size(H, ph, 1, KH, SH);
  const int32_t ow = zu::conv_output_size(W, pw, 1, KW, SW);
  std::vector<float> col(size_t(KH * KW * oh * ow));
  zu::im2col(img.data(), 1, H, W, KH, KW, PH, PW, SH, SW, 1, 1, col.data());
  std::vector<float> back(img.size(), 1.0f);  // not cleared: the sums add to it
  zu::col2im_add(col.data(), 1, H, W, KH, KW, PH, PW, SH, SW, 1, 1, back.data());
  for (int32_t r = 0; r < H; ++r)
    for (int32_t s = 0; s < W; ++s) {
      // Pixel (0, 0) is covered by the windows with top -1 and 0 and left 0, so the count is 2;
      // its value is 1, and the result is 1 + 2 * 1 = 3.
      int covering = 0;  // windows whose taps include (r, s)
      for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
          const int32_t top = y * SH - PH, left = x * SW - PW;
          if (r >= top && r < top + KH && s >= left && s < left + KW) ++covering;
        }
      EXPECT_EQ(back[size_t(r * W + s)], 1.0f + float(covering) * img[size_t(r * W + s)])
          << r << "," << s;
    }
}

TEST(CnnMatrix, TransposedProductMatchesNaive) {
  // Strides are wider than the rows in B and D (6 and 7 against N = 4) and in A (4 against M = 3),
  // so mixing up a row length with a stride reads or writes the wrong entries.
  const int32_t M = 3, N = 4, K = 5, lda = 4, ldb = 6, ldd = 7;
  std::vector<float> A(size_t(K * lda)), B(size_t(K * ldb));
  for (size_t i = 0; i < A.size(); ++i) A[i] = float(int(i % 9) - 4) * 0.5f;
  for (size_t i = 0; i < B.size(); ++i) B[i] = float(int(i % 5) - 2);
  // NaN survives any addition, so a product that accumulated onto the old contents would fail the
  // comparison. It also marks the cells between N and ldd that must not be written.
  std::vector<float> D(size_t(M * ldd), kNaN);  // whatever was there before is replaced
  zu::matrix_multiply_ta(M, N, K, A.data(), lda, B.data(), ldb, D.data(), ldd);
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      float s = 0.0f;
      for (int32_t k = 0; k < K; ++k) s += A[size_t(k * lda + i)] * B[size_t(k * ldb + j)];
      EXPECT_EQ(D[size_t(i * ldd + j)], s) << i << "," << j;
    }
    for (int32_t j = N; j < ldd; ++j) EXPECT_TRUE(std::isnan(D[size_t(i * ldd + j)]));  // untouched
  }

  // K = 0 leaves the cleared rows; M = 0 does nothing.
  std::vector<float> E(4, 9.0f);
  zu::matrix_multiply_ta(2, 2, 0, A.data(), lda, B.data(), ldb, E.data(), 2);
  EXPECT_EQ(E, std::vector<float>(4, 0.0f));
  std::vector<float> F(4, 9.0f);
  zu::matrix_multiply_ta(0, 2, 3, A.data(), lda, B.data(), ldb, F.data(), 2);
  EXPECT_EQ(F, std::vector<float>(4, 9.0f));
}

// The count is signed, and zero or a negative number gives the empty sum 0.
TEST(CnnMatrix, DotProduct) {
  const float a[] = {1.0f, 2.0f, -3.0f, 0.5f};
  const float b[] = {4.0f, -1.0f, 2.0f, 8.0f};
  EXPECT_EQ(zu::dot_product(a, b, 4), 4.0f - 2.0f - 6.0f + 4.0f);
  EXPECT_EQ(zu::dot_product(a, b, 0), 0.0f);
  EXPECT_EQ(zu::dot_product(a, b, -3), 0.0f);
}

// A precision of -n keeps n digits, counted from the leading digit of the largest magnitude, and
// the whole array shares that step. For {123.456, 7} at -2 the step is 10, so 7 becomes 10 even
// though that loses its own digit.
TEST(CnnRounding, SignificantDigitsOfTheLargestMagnitude) {
  struct Case {
    std::vector<float> in;
    int32_t precision;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.26f, -0.44f}, -1, {0.3f, -0.4f}},
      {{0.25f}, -1, {0.2f}},                   // an exact half goes toward minus infinity
      {{-0.25f}, -1, {-0.3f}},
      {{0.5f, 0.1234f}, -3, {0.5f, 0.123f}},   // s = 1000
      {{123.456f, 7.0f}, -2, {120.0f, 10.0f}},
      {{0.0f, 0.0f}, -2, {0.0f, 0.0f}},        // all zero: unchanged
  };
  for (const Case& c : cases) {
    std::vector<float> out(c.in.size(), 77.0f);
    zu::round_to_precision(c.in.data(), out.data(), uint32_t(c.in.size()), c.precision);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.in[i] << " at precision " << c.precision;
  }
  // Precision 0 or above writes nothing.
  const float in[] = {0.26f};
  float out[] = {77.0f};
  zu::round_to_precision(in, out, 1, 0);
  zu::round_to_precision(in, out, 1, 3);
  EXPECT_EQ(out[0], 77.0f);
}

TEST(CnnDivCeil, Table) {
  struct Case {
    uint64_t a, b, q;
  };
  // The UINT64_MAX entries rule out computing (a + b - 1) / b in 64 bits, since that sum would
  // wrap; half of 2^64 - 1 rounded up is 2^63.
  const Case cases[] = {{10, 3, 4}, {9, 3, 3}, {0, 5, 0}, {1, 1, 1},
                        {UINT64_MAX, 2, 0x8000000000000000ull}, {UINT64_MAX, UINT64_MAX, 1}};
  for (const Case& c : cases) EXPECT_EQ(zu::div_ceil(c.a, c.b), c.q) << c.a << "/" << c.b;
  zu::Exception e = thrown([] { zu::div_ceil(3, 0); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(e.message(), "div_ceil argument is 0.");
  EXPECT_NE(std::string(e.fullText()).find("div_ceil"), std::string::npos);
}

// When the data is already on the host, both helpers return the caller's own tensor and the holder
// stays empty. Returned references are compared by address to prove this.
TEST(CnnHostStaging, HostTensorsAreUsedInPlace) {
  zu::Tensor src, copy;
  src.reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1, 4}));
  src.dataAs<float>()[2] = 3.0f;
  EXPECT_EQ(&zu::host_input(copy, src), &src);
  EXPECT_FALSE(copy.isInitialized());  // nothing copied

  zu::HostOutput holder;
  zu::Tensor dst;
  EXPECT_EQ(&zu::host_output(holder, dst), &dst);  // no storage yet
  dst.reuse(src.layout());
  EXPECT_EQ(&zu::host_output(holder, dst), &dst);  // on the host
  EXPECT_EQ(holder.target, nullptr);
  // Written through dst before the flush: with no target recorded the flush has nothing to copy
  // back, and the value must survive it.
  dst.dataAs<float>()[0] = 8.0f;
  zu::flush_host_output(holder);
  EXPECT_FALSE(holder.tensor.isInitialized());
  EXPECT_EQ(dst.constDataAs<float>()[0], 8.0f);

  zu::Tensor empty;
  EXPECT_EQ(thrown([&] { zu::host_input(copy, empty); }).code(), zu::ZU_STATUS_UNINITIALIZED);
}

}  // namespace
