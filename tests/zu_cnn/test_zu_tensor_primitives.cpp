/*
 * Exercises the tensor operations on small inputs and compares the results with values worked out
 * independently, by plain loops, index formulas or literals. Fill helpers give a tensor its layout
 * and contents, an operation runs, and the result is read back as a vector for comparison; the
 * bit-exact checks tell -0 from 0 and accept NaN for NaN. Refused calls mostly go through one
 * helper that matches both status code and message text. Several tests also write into an operand,
 * since the result must be the same when the destination is also a source.
 */
#include "zu_cnn/zu_tensor_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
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
const float kInf = std::numeric_limits<float>::infinity();
// A true mask element has all 32 bits set, which is -1 as a signed integer. This lets a mask be
// combined bitwise with data of any 4-byte type.
const int32_t kTrue = -1;

using Shape = std::vector<uint32_t>;

// Axes are appended in order, so an empty shape gives a size without axes. An extent of 0 is
// passed on as it is; the empty argsort and concatenation cases need that.
TensorSize sizeOf(const Shape& shape) {
  TensorSize s;
  for (uint32_t e : shape) s.pushBack(e);
  return s;
}

// Gives the tensor a new layout before copying, so one tensor can be refilled with another shape
// or type within a test. The shape's element count must equal the number of values.
void setFloats(Tensor& t, const Shape& shape, const std::vector<float>& v) {
  t.reuse(TensorLayout(zu::TENSOR_FLOAT_32, sizeOf(shape)));
  // A failed ASSERT returns from this helper only, not from the calling test. It still stops the
  // copy below from running past the tensor's storage.
  ASSERT_EQ(t.layout().elementCount(), v.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(t.data(), v.data(), v.size() * 4);
}
// Same contract as setFloats, for int32 data. Masks, row indices and box indices are made with it.
void setInts(Tensor& t, const Shape& shape, const std::vector<int32_t>& v) {
  t.reuse(TensorLayout(zu::TENSOR_FIXED_32, sizeOf(shape)));
  ASSERT_EQ(t.layout().elementCount(), v.size());
  if (!v.empty()) std::memcpy(t.data(), v.data(), v.size() * 4);
}
// Floats 0, 1, 2, ... (plus base) in the given shape.
void setRamp(Tensor& t, const Shape& shape, float base = 0.0f) {
  // Without a base, each value equals its own flat index. Expected results can then be written as
  // index formulas: in a {2, 3, 4} ramp, element [1][2][3] holds (1 * 3 + 2) * 4 + 3 = 23.
  t.reuse(TensorLayout(zu::TENSOR_FLOAT_32, sizeOf(shape)));
  float* p = t.dataAs<float>();
  for (uint32_t i = 0; i < t.layout().elementCount(); ++i) p[i] = base + float(i);
}
// Bitwise equality, so NaN matches NaN and -0 differs from 0.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want,
                    const std::string& what) {
  // The sizes must match before the loop, because it indexes both vectors by the length of got.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // NaN has many bit patterns, so any NaN is accepted where one is wanted. Other values must
    // match in all 32 bits, which also tells -0 from 0.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "]";
    } else {
      EXPECT_EQ(std::memcmp(&got[i], &want[i], 4), 0)
          << what << " [" << i << "] got " << got[i] << " want " << want[i];
    }
  }
}

// Runs fn and compares the exception it throws by status code and by complete message. The message
// matters because many refusals share one code, and it shows which check was the one that fired.
void expectFailure(const std::function<void()>& fn, uint32_t code, const std::string& message,
                   const std::string& what) {
  zu::Exception e = thrown(fn);
  EXPECT_EQ(e.code(), code) << what << ": " << e.message();
  EXPECT_EQ(std::string(e.message()), message) << what;
}

// kA and kB are read in pairs. Index 3 has NaN on the left, index 4 NaN on the right, index 5 an
// infinity and index 6 two equal values; the remaining pairs mix signs and sizes.
const std::vector<float> kA = {1.0f, -2.0f, 3.5f, kNaN, 0.0f, kInf, 6.0f, -0.5f};
const std::vector<float> kB = {2.0f, 4.0f, -0.5f, 1.0f, kNaN, 2.0f, 6.0f, 0.25f};

// ---------------------------------------------------------------------------------------------
// Element-wise arithmetic

struct BinaryCase {
  // One row of the arithmetic table: op calls the tensor operation and naive gives the expected
  // result for a single pair of elements. The name is used to label failures.
  const char* name;
  std::function<void(const Tensor&, const Tensor&, Tensor&)> op;
  std::function<float(float, float)> naive;
};

// The lambdas pick the three-tensor overload by their argument types, which a bare function name
// could not do for a std::function. The min and max references test for NaN first, because
// comparisons with NaN are false and would otherwise favour one side.
std::vector<BinaryCase> binaryCases() {
  return {
      {"add", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_add(a, b, d); },
       [](float x, float y) { return x + y; }},
      {"sub", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_sub(a, b, d); },
       [](float x, float y) { return x - y; }},
      {"mul", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_mul(a, b, d); },
       [](float x, float y) { return x * y; }},
      {"div", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_div(a, b, d); },
       [](float x, float y) { return x / y; }},
      // The smaller, or the other operand when one is NaN.
      {"min", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_min(a, b, d); },
       [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : (y < x ? y : x); }},
      {"max", [](const Tensor& a, const Tensor& b, Tensor& d) { zu::tensor_max(a, b, d); },
       [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : (y > x ? y : x); }},
  };
}

TEST(TensorArithmetic, TwoTensorFormsAgainstPlainLoops) {
  for (const BinaryCase& c : binaryCases()) {
    Tensor a, b, dst;
    setFloats(a, {2, 4}, kA);
    setFloats(b, {2, 4}, kB);
    c.op(a, b, dst);
    std::vector<float> want;
    // The reference reads the constant vectors and not the tensors, so it stays valid after a has
    // been overwritten. For div, index 1 gives -2 / 4 = -0.5 and index 4 gives NaN.
    for (size_t i = 0; i < kA.size(); ++i) want.push_back(c.naive(kA[i], kB[i]));
    EXPECT_EQ(shapeOf(dst.layout()), (Shape{2, 4})) << c.name;
    EXPECT_EQ(dst.layout().dataType(), uint32_t(zu::TENSOR_FLOAT_32)) << c.name;
    expectSameBits(floatsOf(dst), want, c.name);
    // The destination may be an operand.
    c.op(a, b, a);
    // Each element depends only on the operands at the same index, so overwriting a must give the
    // same bits as a separate destination.
    expectSameBits(floatsOf(a), want, std::string(c.name) + " into a");
  }
}

TEST(TensorArithmetic, MinAndMaxPassTheOtherOperandOfANaN) {
  Tensor a, b, dst;
  setFloats(a, {3}, {kNaN, 5.0f, kNaN});
  setFloats(b, {3}, {7.0f, kNaN, kNaN});
  // The three pairs put NaN on the left, on the right and on both sides. Only the last has no
  // number to pass on, so it stays NaN.
  zu::tensor_min(a, b, dst);
  EXPECT_EQ(floatsOf(dst)[0], 7.0f);
  EXPECT_EQ(floatsOf(dst)[1], 5.0f);
  EXPECT_TRUE(std::isnan(floatsOf(dst)[2]));
  // The scalar form follows the same rule: both NaN elements become 1, while 5 stays because it is
  // larger than 1.
  zu::tensor_max(a, 1.0f, dst);
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{1.0f, 5.0f, 1.0f}));
}

TEST(TensorArithmetic, ScalarAndInPlaceForms) {
  // Holds the scalar form, the in-place form and the per-element reference of one operation. An
  // empty inPlace must be tested before the call, since calling an empty std::function throws.
  struct Case {
    const char* name;
    std::function<void(const Tensor&, float, Tensor&)> op;
    std::function<void(Tensor&, float)> inPlace;  // null where there is none
    std::function<float(float, float)> naive;
  };
  // The min and max references look for NaN only on the tensor side, which is enough because the
  // scalars used below are 1.5 and -3.
  const Case cases[] = {
      {"add", [](const Tensor& a, float s, Tensor& d) { zu::tensor_add(a, s, d); },
       [](Tensor& a, float s) { zu::tensor_add(a, s); }, [](float x, float y) { return x + y; }},
      {"sub", [](const Tensor& a, float s, Tensor& d) { zu::tensor_sub(a, s, d); }, nullptr,
       [](float x, float y) { return x - y; }},
      {"mul", [](const Tensor& a, float s, Tensor& d) { zu::tensor_mul(a, s, d); },
       [](Tensor& a, float s) { zu::tensor_mul(a, s); }, [](float x, float y) { return x * y; }},
      {"min", [](const Tensor& a, float s, Tensor& d) { zu::tensor_min(a, s, d); },
       [](Tensor& a, float s) { zu::tensor_min(a, s); },
       [](float x, float y) { return std::isnan(x) ? y : (y < x ? y : x); }},
      {"max", [](const Tensor& a, float s, Tensor& d) { zu::tensor_max(a, s, d); },
       [](Tensor& a, float s) { zu::tensor_max(a, s); },
       [](float x, float y) { return std::isnan(x) ? y : (y > x ? y : x); }},
  };
  for (const Case& c : cases) {
    // The tensors are built anew for each scalar because the in-place form overwrites a. With -3
    // the product for the 0 element is -0, so the bitwise comparison also checks the sign of zero.
    for (float s : {1.5f, -3.0f}) {
      Tensor a, dst;
      setFloats(a, {8}, kA);
      std::vector<float> want;
      for (float x : kA) want.push_back(c.naive(x, s));
      c.op(a, s, dst);
      expectSameBits(floatsOf(dst), want, c.name);
      // This has to run before the in-place call, which is allowed to change a.
      expectSameBits(floatsOf(a), kA, std::string(c.name) + " leaves a");
      if (c.inPlace) {
        c.inPlace(a, s);
        expectSameBits(floatsOf(a), want, std::string(c.name) + " in place");
        EXPECT_EQ(shapeOf(a.layout()), (Shape{8}));
      }
    }
  }
}

TEST(TensorArithmetic, InPlaceAddChecksTheType) {
  Tensor ints, floats;
  // The last element is the largest int32, so adding 1 has to wrap round to the smallest one.
  setInts(ints, {3}, {1, -5, std::numeric_limits<int32_t>::max()});
  setFloats(floats, {2}, {1.0f, 2.0f});
  zu::tensor_add(ints, int32_t(1));  // integer arithmetic, wrapping
  EXPECT_EQ(intsOf(ints), (std::vector<int32_t>{2, -4, std::numeric_limits<int32_t>::min()}));
  zu::tensor_add(floats, 0.5f);
  EXPECT_EQ(floatsOf(floats), (std::vector<float>{1.5f, 2.5f}));

  // The type of the second argument selects the overload, and each overload accepts only its own
  // tensor type. The integer is not converted to suit the tensor, nor the tensor to suit the
  // scalar.
  expectFailure([&] { zu::tensor_add(ints, 1.0f); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: tensor type not float", "float add on int32");
  expectFailure([&] { zu::tensor_add(floats, int32_t(1)); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: tensor type not int32", "int add on float");
}

// Two-tensor operations refuse operands whose layouts differ, even with equal element counts.
TEST(TensorArithmetic, LayoutMismatchRefusals) {
  // a23 and b32 both hold six elements but differ in shape; a23 and i23 share a shape but differ
  // in type. A check on element count or on byte size alone would let both pairs through.
  Tensor a23, b32, i23, dst;
  setRamp(a23, {2, 3});
  setRamp(b32, {3, 2});
  setInts(i23, {2, 3}, {0, 1, 2, 3, 4, 5});
  using Op = std::function<void(const Tensor&, const Tensor&)>;
  // The lambdas that write share one dst, so the single check after the loop covers them together.
  // The last two entries return a bool and have no destination.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"add", [&](const Tensor& a, const Tensor& b) { zu::tensor_add(a, b, dst); }},
      {"sub", [&](const Tensor& a, const Tensor& b) { zu::tensor_sub(a, b, dst); }},
      {"mul", [&](const Tensor& a, const Tensor& b) { zu::tensor_mul(a, b, dst); }},
      {"div", [&](const Tensor& a, const Tensor& b) { zu::tensor_div(a, b, dst); }},
      {"min", [&](const Tensor& a, const Tensor& b) { zu::tensor_min(a, b, dst); }},
      {"max", [&](const Tensor& a, const Tensor& b) { zu::tensor_max(a, b, dst); }},
      {"cmp_eq", [&](const Tensor& a, const Tensor& b) { zu::tensor_cmp_eq(a, b, dst); }},
      {"cmp_gt", [&](const Tensor& a, const Tensor& b) { zu::tensor_cmp_gt(a, b, dst); }},
      {"cmp_nt", [&](const Tensor& a, const Tensor& b) { zu::tensor_cmp_nt(a, b, dst); }},
      {"cmp_ge", [&](const Tensor& a, const Tensor& b) { zu::tensor_cmp_ge(a, b, dst); }},
      {"cmp_ne", [&](const Tensor& a, const Tensor& b) { zu::tensor_cmp_ne(a, b, dst); }},
      {"all equal", [&](const Tensor& a, const Tensor& b) { (void)zu::tensor_cmp_eq(a, b); }},
      {"allclose",
       [&](const Tensor& a, const Tensor& b) { (void)zu::tensor_allclose(a, b, 1.0f, 1.0f); }},
  };
  for (const auto& op : ops) {
    expectFailure([&] { op.second(a23, b32); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                  "Failure: src1 and src2 layouts is not equal", std::string(op.first) + " shape");
    expectFailure([&] { op.second(a23, i23); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                  "Failure: src1 and src2 layouts is not equal", std::string(op.first) + " type");
  }
  // A refusal has to come before the destination is given a layout; otherwise dst would be
  // initialized here although no operation succeeded.
  EXPECT_FALSE(dst.isInitialized());  // nothing was written
}

// Element-wise work moves 4-byte elements: narrower types would be overrun and are refused.
TEST(TensorArithmetic, NarrowElementTypesAreRefused) {
  Tensor bytes, dst;
  // Six one-byte elements take 6 bytes, whereas work in 4-byte steps would touch 24. The contents
  // stay unset because each call is refused before it needs them.
  bytes.reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{6}));
  // The two-operand entries pass the same tensor twice. The layouts then agree, so the refusal can
  // come only from the type check and not from the layout comparison.
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"add", [&] { zu::tensor_add(bytes, bytes, dst); }},
      {"add scalar", [&] { zu::tensor_add(bytes, 1.0f, dst); }},
      {"mul in place", [&] { zu::tensor_mul(bytes, 2.0f); }},
      {"exp", [&] { zu::tensor_exp(bytes); }},
      {"sqrt", [&] { zu::tensor_sqrt(bytes, dst); }},
      {"fill", [&] { zu::tensor_fill(bytes, 7); }},
      {"cmp_gt", [&] { zu::tensor_cmp_gt(bytes, 0.0f, dst); }},
      {"all equal", [&] { (void)zu::tensor_cmp_eq(bytes, bytes); }},
  };
  for (const auto& op : ops)
    expectFailure(op.second, zu::ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type",
                  op.first);
}

TEST(TensorArithmetic, UnaryOperations) {
  // The values include the edges of each function: the reciprocal of 0 is infinity, the square
  // roots of -2 and -1 are NaN, and exp(89) is about 4.5e38, above the largest float of about
  // 3.4e38.
  const std::vector<float> in = {4.0f, 0.25f, -2.0f, 0.0f, 89.0f, -1.0f};
  Tensor src, dst;
  setFloats(src, {2, 3}, in);
  std::vector<float> rec, root, ex;
  for (float x : in) {
    rec.push_back(1.0f / x);
    root.push_back(std::sqrt(x));
    // The reference computes in double and rounds once to float. The comparison is bitwise, so an
    // exp evaluated in single precision could fail here by its last bit.
    ex.push_back(static_cast<float>(std::exp(static_cast<double>(x))));
  }
  zu::tensor_reciprocal(src, dst);
  expectSameBits(floatsOf(dst), rec, "reciprocal");
  zu::tensor_sqrt(src, dst);
  expectSameBits(floatsOf(dst), root, "sqrt");
  zu::tensor_exp(src, dst);
  expectSameBits(floatsOf(dst), ex, "exp");
  EXPECT_TRUE(std::isinf(floatsOf(dst)[4]));  // exp(89) overflows the float
  EXPECT_EQ(floatsOf(dst)[3], 1.0f);

  Tensor t;
  setFloats(t, {6}, in);
  zu::tensor_exp(t);
  expectSameBits(floatsOf(t), ex, "exp in place");
  // The in-place exp has replaced the input, so it is restored before the next operation.
  setFloats(t, {6}, in);
  zu::tensor_reciprocal(t);
  expectSameBits(floatsOf(t), rec, "reciprocal in place");

  Tensor ints;
  setInts(ints, {2, 2}, {1, 2, 3, 4});
  zu::tensor_fill(ints, -7);
  EXPECT_EQ(intsOf(ints), (std::vector<int32_t>(4, -7)));
  zu::tensor_fill(t, 2.5f);
  EXPECT_EQ(floatsOf(t), (std::vector<float>(6, 2.5f)));
  // Unlike the in-place add, fill takes an integer on a float tensor and stores its bits without
  // converting the value. The int32_t cast selects that overload.
  zu::tensor_fill(t, int32_t(0x3F800000));  // the bits of 1.0f
  EXPECT_EQ(floatsOf(t), (std::vector<float>(6, 1.0f)));
}

// ---------------------------------------------------------------------------------------------
// Comparisons

TEST(TensorCompare, MasksAgainstPlainLoops) {
  // The comparisons are plain function pointers. The same name fills both two and scalar, and the
  // pointer type of each member selects the matching overload.
  struct Case {
    const char* name;
    void (*two)(const Tensor&, const Tensor&, Tensor&);
    void (*scalar)(const Tensor&, float, Tensor&);
    bool (*naive)(float, float);
  };
  const Case cases[] = {
      {"eq", zu::tensor_cmp_eq, zu::tensor_cmp_eq, [](float x, float y) { return x == y; }},
      {"gt", zu::tensor_cmp_gt, zu::tensor_cmp_gt, [](float x, float y) { return x > y; }},
      {"nt", zu::tensor_cmp_nt, zu::tensor_cmp_nt, [](float x, float y) { return x < y; }},
      {"ge", zu::tensor_cmp_ge, zu::tensor_cmp_ge, [](float x, float y) { return x >= y; }},
      // Less or equal, whatever the name says.
      {"ne", zu::tensor_cmp_ne, zu::tensor_cmp_ne, [](float x, float y) { return x <= y; }},
  };
  for (const Case& c : cases) {
    Tensor a, b, dst;
    setFloats(a, {2, 4}, kA);
    setFloats(b, {2, 4}, kB);
    c.two(a, b, dst);
    std::vector<int32_t> want, wantScalar;
    // The expected mask holds -1 or 0 for each element. For gt, kA against kB gives {0, 0, -1, 0,
    // 0, -1, 0, 0}: only 3.5 > -0.5 and infinity > 2 hold, and the equal pair at index 6 gives 0.
    for (size_t i = 0; i < kA.size(); ++i) {
      want.push_back(c.naive(kA[i], kB[i]) ? kTrue : 0);
      wantScalar.push_back(c.naive(kA[i], 1.0f) ? kTrue : 0);
    }
    // The result is int32 whatever the type of the operands, while the shape is taken over from
    // them.
    EXPECT_EQ(dst.layout().dataType(), uint32_t(zu::TENSOR_FIXED_32)) << c.name;
    EXPECT_EQ(shapeOf(dst.layout()), (Shape{2, 4})) << c.name;
    EXPECT_EQ(intsOf(dst), want) << c.name;
    EXPECT_EQ(intsOf(dst)[3], 0) << c.name << ": NaN compares false";
    c.scalar(a, 1.0f, dst);
    EXPECT_EQ(intsOf(dst), wantScalar) << c.name << " scalar";
    c.two(a, b, b);  // into an operand
    // Writing into b turns a float tensor into an int32 one of the same shape. Each element of b
    // must be read before its mask value replaces it.
    EXPECT_EQ(intsOf(b), want) << c.name << " into b";
  }
}

TEST(TensorCompare, NamedCases) {
  Tensor a, b, dst;
  setFloats(a, {3}, {1.0f, 2.0f, 3.0f});
  setFloats(b, {3}, {2.0f, 2.0f, 2.0f});
  zu::tensor_cmp_ne(a, b, dst);
  // Under real inequality this would be {-1, 0, -1}. The middle pair 2 and 2 gives true and 3
  // against 2 gives false, which pins the less-or-equal meaning that callers get.
  EXPECT_EQ(intsOf(dst), (std::vector<int32_t>{kTrue, kTrue, 0}));
  setFloats(a, {2}, {kNaN, 1.0f});
  zu::tensor_cmp_gt(a, 0.0f, dst);
  EXPECT_EQ(intsOf(dst), (std::vector<int32_t>{0, kTrue}));
}

TEST(TensorCompare, WholeTensorEqualityAndAllclose) {
  Tensor a, b;
  setFloats(a, {3}, {1.0f, -10.0f, 0.0f});
  setFloats(b, {3}, {1.0f, -10.0f, -0.0f});
  // Equality is by value and not by bits here, so 0 and -0 count as equal. A memcmp of the two
  // tensors would give false.
  EXPECT_TRUE(zu::tensor_cmp_eq(a, b));
  setFloats(b, {3}, {1.0f, -10.5f, 0.0f});
  EXPECT_FALSE(zu::tensor_cmp_eq(a, b));
  setFloats(b, {3}, {1.0f, kNaN, 0.0f});
  EXPECT_FALSE(zu::tensor_cmp_eq(b, b));  // NaN never equals

  struct Case {
    float a, b, atol, rtol;
    bool close;
  };
  // The allowed difference is atol + rtol * |b|. For -10 and -10.5 with rtol 0.1 it is 1.05, above
  // the difference of 0.5; for -12 it is 1.2, below the difference of 2. Without the absolute
  // value it would be negative for these rows and refuse both.
  const Case cases[] = {
      {1.0f, 1.05f, 0.1f, 0.0f, true},
      {1.0f, 1.2f, 0.1f, 0.0f, false},
      {1.0f, 1.2f, 0.0f, 0.2f, true},
      // The tolerance grows with |b|, also for negative b.
      {-10.0f, -10.5f, 0.0f, 0.1f, true},
      {-10.0f, -12.0f, 0.0f, 0.1f, false},
      {kNaN, 1.0f, 1.0f, 1.0f, false},
      {1.0f, kNaN, 1.0f, 1.0f, false},
      {kInf, kInf, 1.0f, 1.0f, false},  // inf - inf is NaN
  };
  for (const Case& c : cases) {
    setFloats(a, {1}, {c.a});
    setFloats(b, {1}, {c.b});
    EXPECT_EQ(zu::tensor_allclose(a, b, c.atol, c.rtol), c.close) << c.a << " vs " << c.b;
  }
}

// ---------------------------------------------------------------------------------------------
// Masks, gathers and sorting

TEST(TensorMask, ApplyMaskKeepsTheMaskedBits) {
  Tensor a, mask, dst, ints;
  setFloats(a, {2, 2}, {1.5f, -2.0f, kNaN, 4.0f});
  setInts(mask, {2, 2}, {kTrue, 0, kTrue, 0});
  // The mask is combined with the raw bits, so a NaN under a true element passes through and -2
  // under a false element becomes +0 rather than -0.
  zu::tensor_applymask(a, mask, dst);
  const std::vector<float> got = floatsOf(dst);
  EXPECT_EQ(got[0], 1.5f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_FALSE(std::signbit(got[1]));  // all bits clear
  EXPECT_TRUE(std::isnan(got[2]));
  EXPECT_EQ(got[3], 0.0f);
  setInts(ints, {2, 2}, {7, -8, 9, 10});
  zu::tensor_applymask(ints, mask);
  EXPECT_EQ(intsOf(ints), (std::vector<int32_t>{7, 0, 9, 0}));

  // Each of these breaks one requirement. mask1 has the right element count but one axis instead
  // of two, floatMask has the right shape but the wrong type, and small has two axes but only two
  // elements for four.
  Tensor mask1, floatMask, bytes, small;
  setInts(mask1, {4}, {kTrue, kTrue, kTrue, kTrue});
  setFloats(floatMask, {2, 2}, {1, 1, 1, 1});
  bytes.reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{2, 2}));
  setInts(small, {2, 1}, {kTrue, kTrue});
  expectFailure([&] { zu::tensor_applymask(a, mask1, dst); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: axis out of range", "axis count");
  expectFailure([&] { zu::tensor_applymask(a, floatMask, dst); }, zu::ZU_STATUS_UNSUPPORTED,
                "Failure: unsupported data type", "float mask");
  expectFailure([&] { zu::tensor_applymask(bytes, mask, dst); }, zu::ZU_STATUS_UNSUPPORTED,
                "Failure: unsupported data type", "byte tensor");
  expectFailure([&] { zu::tensor_applymask(a, small, dst); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: mask is smaller than src", "short mask");
}

TEST(TensorGather, PermuteGathersRows) {
  Tensor src, idx, dst;
  setRamp(src, {3, 2});
  setInts(idx, {3}, {2, 0, 2});
  // Each index names a row of src to copy. The rows are {0, 1}, {2, 3} and {4, 5}, so the indices
  // 2, 0, 2 give 4, 5, 0, 1, 4, 5; repeats are allowed.
  zu::tensor_permute(src, idx, dst);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{3, 2}));
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{4, 5, 0, 1, 4, 5}));

  Tensor flat, fresh;
  setFloats(flat, {4}, {10, 20, 30, 40});
  setInts(idx, {2}, {3, 1});
  zu::tensor_permute(flat, idx, fresh);  // fewer indices than rows: the rest stays as reused
  EXPECT_EQ(floatsOf(fresh), (std::vector<float>{40, 20, 0, 0}));
  zu::tensor_permute(flat, idx, flat);  // into its own source
  // Only the two indexed positions change, to elements 3 and 1 of the old contents. The last two
  // keep 30 and 40, because the destination has the extent of the source and not of the index
  // list.
  EXPECT_EQ(floatsOf(flat), (std::vector<float>{40, 20, 30, 40}));

  Tensor idx2, fidx, bytes, bad;
  setInts(idx2, {1, 2}, {0, 1});
  setFloats(fidx, {2}, {0, 1});
  bytes.reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{3, 2}));
  setRamp(src, {3, 2});
  // A row gives its indices either as plain numbers or as a ready tensor. The tensor is for index
  // layouts that the numbers cannot express, such as two axes or a float type, and a null pointer
  // selects the numbers.
  struct Case {
    const Tensor* src;
    std::vector<int32_t> indices;
    const Tensor* indexTensor;
    uint32_t code;
    const char* message;
  };
  // In the last row each index is in range on its own, but four rows would not fit a destination
  // shaped like the three-row source. The same message covers that case.
  const Case cases[] = {
      {&src, {}, &idx2, zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range"},
      {&src, {}, &fidx, zu::ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type"},
      {&bytes, {0}, nullptr, zu::ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type"},
      {&src, {3}, nullptr, zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: index out of range"},
      {&src, {-1}, nullptr, zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: index out of range"},
      {&src, {0, 1, 2, 0}, nullptr, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: index out of range"},
  };
  for (const Case& c : cases) {
    const Tensor* indices = c.indexTensor;
    // bad is reused for each row, so its layout always has as many elements as the current index
    // list.
    if (indices == nullptr) {
      setInts(bad, {uint32_t(c.indices.size())}, c.indices);
      indices = &bad;
    }
    expectFailure([&] { zu::tensor_permute(*c.src, *indices, dst); }, c.code, c.message,
                  c.message);
  }
}

TEST(TensorGather, SelectStacksPickedRows) {
  zu::TensorPool pool;
  Tensor src, dst;
  setRamp(src, {3, 2, 2});
  // Unlike permute, the first extent of the result is the number of picked rows and not that of
  // the source.
  zu::tensor_select(src, dst, {2, 0, 2}, pool);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{3, 2, 2}));
  std::vector<float> want;
  // A row of the {3, 2, 2} ramp holds 2 * 2 = 4 values starting at row * 4, so row 2 contributes 8
  // to 11.
  for (int row : {2, 0, 2})
    for (int i = 0; i < 4; ++i) want.push_back(float(row * 4 + i));
  EXPECT_EQ(floatsOf(dst), want);
  zu::tensor_select(src, dst, {1}, pool);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{1, 2, 2}));
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{4, 5, 6, 7}));

  struct Case {
    std::vector<int32_t> picked;
    const char* message;
  };
  // Repeated rows are fine, as {2, 0, 2} shows above, but the list may not be longer than the
  // first axis. {0, 1, 2, 0} has four entries for three rows and is refused for its length alone.
  const Case cases[] = {
      {{}, "Failure: picked_inds is empty"},
      {{0, 1, 2, 0}, "Failure: len(picked_inds) > src.axis(0)"},
      {{0, -1}, "Failure: min(picked_inds) < 0"},
      {{0, 3}, "Failure: max(picked_inds) >= src.axis(0)"},
  };
  for (const Case& c : cases)
    expectFailure([&] { zu::tensor_select(src, dst, c.picked, pool); },
                  zu::ZU_STATUS_INVALID_ARGUMENT, c.message, c.message);
}

TEST(TensorSort, ArgsortOrdersNaNLastAndTiesByIndex) {
  struct Case {
    std::vector<float> values;
    int32_t ascending;
    std::vector<int32_t> order;
  };
  // NaN goes last in both directions, and equal values keep the lower index first in both.
  // Descending is therefore not ascending reversed: {1, 1, 0, 1} gives 2, 0, 1, 3 ascending and 0,
  // 1, 3, 2 descending. 0 and -0 count as equal.
  const Case cases[] = {
      {{3, 1, 2}, 0, {0, 2, 1}},
      {{3, 1, 2}, 1, {1, 2, 0}},
      {{2, kNaN, 1, kNaN, 3}, 1, {2, 0, 4, 1, 3}},
      {{2, kNaN, 1, kNaN, 3}, 0, {4, 0, 2, 1, 3}},
      {{1, 1, 0, 1}, 1, {2, 0, 1, 3}},
      {{1, 1, 0, 1}, 0, {0, 1, 3, 2}},
      {{-kInf, kInf, 0.0f, -0.0f}, 7, {0, 2, 3, 1}},  // any non-zero flag is ascending
      {{}, 1, {}},
  };
  for (const Case& c : cases) {
    Tensor src, dst;
    setFloats(src, {uint32_t(c.values.size())}, c.values);
    zu::tensor_argsort(src, c.ascending, dst);
    EXPECT_EQ(dst.layout().dataType(), uint32_t(zu::TENSOR_FIXED_32));
    EXPECT_EQ(shapeOf(dst.layout()), (Shape{uint32_t(c.values.size())}));
    // The empty case still has to produce an int32 layout with one axis of extent 0, but it has no
    // elements to compare.
    if (!c.values.empty()) {
      EXPECT_EQ(intsOf(dst), c.order) << "flag " << c.ascending;
    }
  }
  // A larger input against a plain selection: the smallest unused value (lowest index first).
  std::vector<float> v;
  // The remainder takes only 23 different values over 200 elements, so most of the order is
  // decided by the tie rule.
  for (int i = 0; i < 200; ++i) v.push_back(float((i * 37) % 23));
  Tensor src, dst;
  setFloats(src, {200}, v);
  zu::tensor_argsort(src, 1, dst);
  std::vector<bool> used(200, false);
  std::vector<int32_t> want;
  // Each round picks the smallest value not used yet. The strict comparison keeps the first of
  // equal values, which gives the lower index first without a separate tie rule.
  for (int n = 0; n < 200; ++n) {
    int best = -1;
    for (int i = 0; i < 200; ++i)
      if (!used[i] && (best < 0 || v[i] < v[best])) best = i;
    used[best] = true;
    want.push_back(best);
  }
  EXPECT_EQ(intsOf(dst), want);

  Tensor two, ints;
  setRamp(two, {2, 2});
  setInts(ints, {2}, {1, 0});
  expectFailure([&] { zu::tensor_argsort(two, 1, dst); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: axis out of range", "2 axes");
  expectFailure([&] { zu::tensor_argsort(ints, 1, dst); }, zu::ZU_STATUS_UNSUPPORTED,
                "Failure: unsupported data type", "int32");
}

// ---------------------------------------------------------------------------------------------
// Shape and copy operations

TEST(TensorShape, TransposeWithPermutation) {
  Tensor src, dst;
  setRamp(src, {2, 3, 4});
  // Destination axis n takes source axis perm[n], so {2, 3, 4} with {2, 0, 1} becomes {4, 2, 3}.
  zu::tensor_transpose(src, dst, TensorSize{2, 0, 1});
  ASSERT_EQ(shapeOf(dst.layout()), (Shape{4, 2, 3}));
  // The loops below compare dst[k][i][j] with src[i][j][k] through flat offsets. For i = 0, j = 1,
  // k = 2 the source offset is (0 * 3 + 1) * 4 + 2 = 6 and the destination offset is (2 * 2 + 0) *
  // 3 + 1 = 13.
  const std::vector<float> s = floatsOf(src), d = floatsOf(dst);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(d[(k * 2 + i) * 3 + j], s[(i * 3 + j) * 4 + k]);

  Tensor src4, dst4;
  setRamp(src4, {2, 3, 4, 5});
  // This moves axis 1 to the end, from n, c, h, w to n, h, w, c. The shape has to be right before
  // the loops, since they index a flat copy by the expected extents.
  zu::tensor_transpose(src4, dst4, TensorSize{0, 2, 3, 1});
  ASSERT_EQ(shapeOf(dst4.layout()), (Shape{2, 4, 5, 3}));
  const std::vector<float> s4 = floatsOf(src4), d4 = floatsOf(dst4);
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int h = 0; h < 4; ++h)
        for (int w = 0; w < 5; ++w)
          EXPECT_EQ(d4[((n * 4 + h) * 5 + w) * 3 + c], s4[((n * 3 + c) * 4 + h) * 5 + w]);

  Tensor ints;  // 4-byte integers move as they are
  setInts(ints, {1, 2, 2}, {1, 2, 3, 4});
  // Source and destination are the same tensor here, so values must not be overwritten before they
  // have been moved.
  zu::tensor_transpose(ints, ints, TensorSize{0, 2, 1});
  EXPECT_EQ(intsOf(ints), (std::vector<int32_t>{1, 3, 2, 4}));

  Tensor two;
  setRamp(two, {2, 3});
  struct Case {
    const Tensor* src;
    TensorSize perm;
    uint32_t code;
    const char* message;
  };
  // The permutation form refuses two axes, although the form without a permutation handles exactly
  // that case. For a bad entry the message gives its value: 3 is beyond the axes 0 to 2, and 0 is
  // reported when it occurs twice.
  const Case cases[] = {
      {&two, TensorSize{1, 0}, zu::ZU_STATUS_UNSUPPORTED, "Failure: unsupported number of axes"},
      {&src, TensorSize{0, 1, 3}, zu::ZU_STATUS_INVALID_ARGUMENT, "Invalid permutation value:3"},
      {&src, TensorSize{0, 0, 1}, zu::ZU_STATUS_INVALID_ARGUMENT, "Invalid permutation value:0"},
      {&src, TensorSize{0, 1}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: permutation size is not equal number of axes"},
  };
  for (const Case& c : cases)
    expectFailure([&] { zu::tensor_transpose(*c.src, dst, c.perm); }, c.code, c.message,
                  c.message);
}

TEST(TensorShape, Transpose2D) {
  Tensor src, dst;
  setRamp(src, {2, 3});
  zu::tensor_transpose(src, dst);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{3, 2}));
  // The source rows {0, 1, 2} and {3, 4, 5} become columns, which read row by row as 0, 3, 1, 4,
  // 2, 5.
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  zu::tensor_transpose(src, src);  // in place through a scratch tensor
  EXPECT_EQ(floatsOf(src), (std::vector<float>{0, 3, 1, 4, 2, 5}));

  Tensor ints, three;
  setInts(ints, {2, 2}, {1, 2, 3, 4});
  setRamp(three, {1, 2, 3});
  // This form takes floats only, while the permutation form moved int32 data above. Callers with
  // integer matrices cannot swap one for the other.
  expectFailure([&] { zu::tensor_transpose(ints, dst); }, zu::ZU_STATUS_UNSUPPORTED,
                "Failure: unsupported data type", "int32");
  expectFailure([&] { zu::tensor_transpose(three, dst); }, zu::ZU_STATUS_UNSUPPORTED,
                "Failure: number of axis is not equal 2", "3 axes");
}

// Plain concatenation reference: the blocks of each tensor for every combination of the axes
// before axis.
std::vector<float> concatenated(const std::vector<std::pair<Shape, std::vector<float>>>& parts,
                                uint32_t axis) {
  const Shape& first = parts[0].first;
  // outer counts the index combinations before the axis and inner the elements behind one step
  // along it. The first part can supply both because the parts may differ only along the axis.
  uint64_t outer = 1, inner = 1;
  for (uint32_t i = 0; i < axis; ++i) outer *= first[i];
  for (uint32_t i = axis + 1; i < first.size(); ++i) inner *= first[i];
  std::vector<float> out;
  for (uint64_t o = 0; o < outer; ++o)
    for (const auto& p : parts) {
      // Each part adds its own extent times inner for every outer step. Joining {2, 3, 2} and {2,
      // 3, 5} on axis 2 gives outer 6, inner 1 and blocks of 2 and 5 values.
      const uint64_t block = p.first[axis] * inner;
      for (uint64_t i = 0; i < block; ++i) out.push_back(p.second[o * block + i]);
    }
  return out;
}

TEST(TensorShape, ConcatenateAlongEachAxis) {
  struct Case {
    std::vector<Shape> shapes;
    uint32_t axis;
    Shape joined;
  };
  // The cases join on the first, a middle and the last axis. The final one includes a part of
  // extent 0, which adds nothing but must not be refused.
  const Case cases[] = {
      {{{1, 2, 4, 4}, {1, 3, 4, 4}}, 1, {1, 5, 4, 4}},
      {{{2, 3}, {1, 3}, {4, 3}}, 0, {7, 3}},
      {{{2, 3, 2}, {2, 3, 5}}, 2, {2, 3, 7}},
      {{{2, 2, 1, 3}, {2, 2, 2, 3}}, 2, {2, 2, 3, 3}},
      {{{3}, {0}, {2}}, 0, {5}},
  };
  zu::TensorPool pool;
  for (const Case& c : cases) {
    zu::TensorVector vec;
    zu::TensorList list;
    std::vector<std::pair<Shape, std::vector<float>>> parts;
    // Starting each part 100 higher keeps the value ranges apart, since the largest part has 48
    // elements. A block taken from the wrong input then shows up in the values.
    float base = 0.0f;
    for (const Shape& s : c.shapes) {
      zu::PoolPtr<Tensor> t = pool.take();
      setRamp(*t, s, base);
      base += 100.0f;
      parts.push_back({s, floatsOf(*t)});
      vec.pushBack(t);
      list.push_back(t);
    }
    // The vector and the list form get separate destinations, so the second result cannot be left
    // over from the first.
    Tensor dst, dst2;
    zu::tensor_concatenate(vec, dst, c.axis, zu::kCpuContext);
    EXPECT_EQ(shapeOf(dst.layout()), c.joined);
    EXPECT_EQ(floatsOf(dst), concatenated(parts, c.axis));
    zu::tensor_concatenate(list, dst2, c.axis, zu::kCpuContext);
    EXPECT_EQ(floatsOf(dst2), concatenated(parts, c.axis));
    // The destination may be one of the inputs.
    zu::tensor_concatenate(vec, *vec[0], c.axis, zu::kCpuContext);
    // parts holds values read before any call, so the reference is still good after vec[0] has
    // been overwritten. This call comes last because it changes an input and its shape.
    EXPECT_EQ(floatsOf(*vec[0]), concatenated(parts, c.axis));
  }
}

TEST(TensorShape, ConcatenateRefusals) {
  zu::TensorPool pool;
  // Only type and shape are set. The refusals depend on the layouts, so the contents do not
  // matter.
  auto make = [&](const Shape& s, uint32_t type) {
    zu::PoolPtr<Tensor> t = pool.take();
    t->reuse(TensorLayout(type, sizeOf(s)));
    return t;
  };
  const uint32_t F = zu::TENSOR_FLOAT_32, I = zu::TENSOR_FIXED_32;
  struct Case {
    std::vector<std::pair<Shape, uint32_t>> tensors;
    uint32_t axis;
    zu::DeviceContext context;
    uint32_t code;
    const char* message;
  };
  const zu::DeviceContext gpu{zu::DEVICE_GPU, 0};
  // Each row breaks one rule: axis count, element type, an extent away from the joining axis, the
  // axis index, an empty list, and the device. The axis row has a different status code because it
  // fails at the extent access.
  const Case cases[] = {
      {{{{1, 2, 4}, F}, {{1, 2, 4, 4}, F}}, 1, zu::kCpuContext, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: Number of axis is not equal"},
      {{{{1, 2}, F}, {{1, 2}, I}}, 1, zu::kCpuContext, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: DataTypes is not equal"},
      {{{{1, 2, 4, 4}, F}, {{1, 3, 4, 5}, F}}, 1, zu::kCpuContext,
       zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: Axis:3 is not equal"},
      {{{{2, 2}, F}, {{2, 2}, F}}, 2, zu::kCpuContext, zu::ZU_STATUS_OUT_OF_RANGE,
       "Axis index 2 is out of range (axis count is 2) for non-const access"},
      {{}, 0, zu::kCpuContext, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: no tensors to concatenate"},
      {{{{1, 2}, F}, {{1, 2}, F}}, 0, gpu, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Failure: Unsupported device for concatenation."},
  };
  for (const Case& c : cases) {
    zu::TensorVector vec;
    for (const auto& t : c.tensors) vec.pushBack(make(t.first, t.second));
    Tensor dst;
    expectFailure([&] { zu::tensor_concatenate(vec, dst, c.axis, c.context); }, c.code,
                  c.message, c.message);
    // dst is new for each row, so this shows that the refusal came before the destination was
    // given a layout.
    EXPECT_FALSE(dst.isInitialized()) << c.message;
  }
  // The null handle follows a valid tensor, so looking at the first entry alone would miss it. It
  // is reported with the same message as an empty list.
  zu::TensorList withNull{make({2}, F), zu::PoolPtr<Tensor>()};
  Tensor dst;
  expectFailure([&] { zu::tensor_concatenate(withNull, dst, 0, zu::kCpuContext); },
                zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: no tensors to concatenate", "null");
  // Axis 1 on a device without a back end fails in the device layer, not with a crash.
  zu::TensorVector vec;
  vec.pushBack(make({1, 2}, F));
  EXPECT_NE(thrown([&] { zu::tensor_concatenate(vec, dst, 1, gpu); }).code(), zu::ZU_STATUS_OK);
}

TEST(TensorShape, SplitIntoEqualBlocks) {
  zu::TensorPool pool;
  Tensor src;
  setRamp(src, {2, 6});
  zu::TensorVector parts;
  parts.pushBack(pool.take());  // the wrong count: refilled
  zu::tensor_split(src, parts, pool, 3, 1);
  ASSERT_EQ(parts.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(shapeOf(parts[k]->layout()), (Shape{2, 2}));
    const float b = float(2 * k);
    // Part k holds columns 2k and 2k + 1 of both rows, and the second row starts 6 higher. Part 1
    // is therefore 2, 3, 8, 9.
    EXPECT_EQ(floatsOf(*parts[k]), (std::vector<float>{b, b + 1, b + 6, b + 7})) << k;
  }
  zu::TensorList list;
  // The list starts empty and is filled to the requested count. Axis 0 has extent 2, so each block
  // is one row of six.
  zu::tensor_split(src, list, pool, 2, 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(floatsOf(*list[1]), (std::vector<float>{6, 7, 8, 9, 10, 11}));
  // Along an axis src lacks, one block of extent 1 fails at the extent access.
  Tensor ten;
  setRamp(ten, {2, 10});
  expectFailure([&] { zu::tensor_split(ten, parts, pool, 3, 1); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: Dimension:10[axis:1] can't be divided by block size", "10 by 3");
  // A block count of 0 must be caught before the remainder is taken, because an integer division
  // by zero is undefined. It shares the message for uneven division.
  expectFailure([&] { zu::tensor_split(ten, parts, pool, 0, 1); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: Dimension:10[axis:1] can't be divided by block size", "count 0");
  expectFailure([&] { zu::tensor_split(ten, parts, pool, 1, 4); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: axis out of range", "axis 4");
  // A missing axis counts as extent 1, which two blocks cannot divide. With one block the division
  // works out, so the next call gets further and fails later with another code.
  expectFailure([&] { zu::tensor_split(ten, parts, pool, 2, 2); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: Dimension:1[axis:2] can't be divided by block size", "missing axis");
  expectFailure([&] { zu::tensor_split(ten, parts, pool, 1, 2); }, zu::ZU_STATUS_OUT_OF_RANGE,
                "Axis index 2 is out of range (axis count is 2) for non-const access",
                "missing axis, one block");
  // The list held three parts from the first split, so a size of 1 shows that a failed split may
  // already have changed the caller's list.
  EXPECT_EQ(parts.size(), 1u);  // refilled before the failing access
}

TEST(TensorShape, TileRepeatsTheWholeTensor) {
  zu::TensorPool pool;
  Tensor src, dst;
  setFloats(src, {2}, {1.0f, 2.0f});
  zu::tensor_tile(src, dst, pool, 0, 3);
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{1, 2, 1, 2, 1, 2}));
  zu::tensor_tile(src, dst, pool, 0, 1);
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{1, 2}));

  // Against a plain index map: dst[i][j] = src[i % s0][j % s1].
  struct Case {
    Shape shape;
    Shape multiples;
  };
  const Case cases[] = {{{2, 3}, {1, 2}}, {{2, 3}, {3, 1}}, {{2, 3}, {2, 2}},
                        {{1, 2, 2}, {2, 1, 3}}, {{2, 1, 2, 1}, {1, 3, 1, 2}}};
  for (const Case& c : cases) {
    setRamp(src, c.shape);
    zu::tensor_tile(src, dst, pool, sizeOf(c.multiples));
    // Shapes are padded in front with ones up to four axes, so that one loop nest serves each
    // case. The padding changes neither the flat order nor the values.
    Shape s = c.shape, m = c.multiples, d;
    while (s.size() < 4) {
      s.insert(s.begin(), 1);
      m.insert(m.begin(), 1);
    }
    for (size_t i = 0; i < 4; ++i) d.push_back(s[i] * m[i]);
    std::vector<float> want;
    // The remainder maps each destination index back into the source, and in a ramp the flat index
    // found is also the value. For {2, 3} tiled by {1, 2}, e = 1 and f = 4 give 1 * 3 + 4 % 3 = 4.
    for (uint32_t a = 0; a < d[0]; ++a)
      for (uint32_t b = 0; b < d[1]; ++b)
        for (uint32_t e = 0; e < d[2]; ++e)
          for (uint32_t f = 0; f < d[3]; ++f)
            want.push_back(float((((a % s[0]) * s[1] + b % s[1]) * s[2] + e % s[2]) * s[3] +
                                 f % s[3]));
    EXPECT_EQ(floatsOf(dst), want);
    // The expected shape comes from the unpadded extents, because the result must keep the axis
    // count of the source.
    Shape joined;
    for (size_t i = 0; i < c.shape.size(); ++i) joined.push_back(c.shape[i] * c.multiples[i]);
    EXPECT_EQ(shapeOf(dst.layout()), joined);
  }
  setRamp(src, {2, 2});
  zu::tensor_tile(src, src, pool, 1, 2);  // in place through a scratch tensor
  EXPECT_EQ(floatsOf(src), (std::vector<float>{0, 1, 0, 1, 2, 3, 2, 3}));

  // The in-place tile left src as {2, 4}, so it is set back to two rows of two for the refusals.
  setRamp(src, {2, 2});
  expectFailure([&] { zu::tensor_tile(src, dst, pool, 2, 2); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: along_this_axis out of range", "axis");
  expectFailure([&] { zu::tensor_tile(src, dst, pool, 0, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: num_repeat out of range", "repeats 0");
  expectFailure([&] { zu::tensor_tile(src, dst, pool, TensorSize{2}); },
                zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: axis is not equal", "multiples count");
  expectFailure([&] { zu::tensor_tile(src, dst, pool, TensorSize{2, 0}); },
                zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: num_repeat out of range", "multiple 0");
}

TEST(TensorShape, ExpandDimsAndSqueeze) {
  Tensor t;
  setRamp(t, {2, 3});
  // The axis may equal the axis count, which appends an axis at the end. For {2, 3} that is 2,
  // while 3 is refused further down.
  zu::tensor_expand_dims(t, 2);
  EXPECT_EQ(shapeOf(t.layout()), (Shape{2, 3, 1}));
  zu::tensor_expand_dims(t, 0);
  EXPECT_EQ(shapeOf(t.layout()), (Shape{1, 2, 3, 1}));
  EXPECT_EQ(floatsOf(t), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  expectFailure([&] { zu::tensor_expand_dims(t, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: src has too many axes (expand_dims not possible)", "4 axes");
  // The last axis goes first. Removing axis 0 earlier would shift the others, and index 3 would
  // then be past the end.
  zu::tensor_squeeze(t, 3);
  zu::tensor_squeeze(t, 0);
  EXPECT_EQ(shapeOf(t.layout()), (Shape{2, 3}));
  EXPECT_EQ(floatsOf(t), (std::vector<float>{0, 1, 2, 3, 4, 5}));

  // A negative axis is caught by the operation's own argument check, whereas one past the end
  // fails in the index check with another status code. Callers that look at the code see two
  // different failures.
  expectFailure([&] { zu::tensor_expand_dims(t, -1); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: 'axis' argument out of range", "expand negative");
  expectFailure([&] { zu::tensor_expand_dims(t, 3); }, zu::ZU_STATUS_OUT_OF_RANGE,
                "Parameter 'index' is out of range: 3", "expand past the end");
  expectFailure([&] { zu::tensor_squeeze(t, -1); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: 'axis' argument out of range", "squeeze negative");
  expectFailure([&] { zu::tensor_squeeze(t, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: the dimension to be removed is not equal to 1", "squeeze size 2");
  expectFailure([&] { zu::tensor_squeeze(t, 2); }, zu::ZU_STATUS_OUT_OF_RANGE,
                "Parameter 'index' is out of range: 2", "squeeze past the end");
  // Expand and squeeze give the same short message for an index past the end, so this looks in the
  // full text for the word that belongs to removing an axis.
  EXPECT_NE(std::strstr(thrown([&] { zu::tensor_squeeze(t, 2); }).fullText(), "remove"),
            nullptr);
  // The single extent is 1 and could be removed by that rule, so the refusal can come only from
  // the axis count.
  Tensor one;
  setRamp(one, {1});
  expectFailure([&] { zu::tensor_squeeze(one, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: src has too few axes (squeeze() not possible)", "1 axis");
  EXPECT_EQ(shapeOf(t.layout()), (Shape{2, 3}));  // failures change nothing
}

TEST(TensorShape, SliceRangeAndSlice) {
  Tensor src, dst;
  setRamp(src, {3, 4});
  // The second size is an extent and not an end position. Starting at {1, 1} in rows of four, the
  // first value is 1 * 4 + 1 = 5, and the next row follows four later.
  zu::tensor_slice_range(src, dst, TensorSize{1, 1}, TensorSize{2, 2});
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{2, 2}));
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{5, 6, 9, 10}));

  Tensor src3;
  setRamp(src3, {2, 3, 4});
  zu::tensor_slice_range(src3, dst, TensorSize{0, 0, 1}, TensorSize{2, 3, 3});
  std::vector<float> want;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 1; k < 4; ++k) want.push_back(float((i * 3 + j) * 4 + k));
  EXPECT_EQ(floatsOf(dst), want);

  // A slice fixes one index and drops that axis, so {2, 3, 4} becomes {2, 4}. Index 2 on axis 1
  // starts at 2 * 4 = 8 in the first block and at (3 + 2) * 4 = 20 in the second.
  zu::tensor_slice(src3, dst, 1, 2);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{2, 4}));
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{8, 9, 10, 11, 20, 21, 22, 23}));
  zu::tensor_slice(src3, dst, 0, 1);
  EXPECT_EQ(shapeOf(dst.layout()), (Shape{3, 4}));
  EXPECT_EQ(floatsOf(dst)[0], 12.0f);

  struct Case {
    TensorSize begin, size;
  };
  // The first two rows run past an axis: 2 + 2 > 3 and 1 + 4 > 4. The third gives one entry for
  // two axes. In the last, 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check on the plain sum would
  // accept it.
  const Case outside[] = {{TensorSize{2, 0}, TensorSize{2, 4}},
                          {TensorSize{0, 1}, TensorSize{3, 4}},
                          {TensorSize{0}, TensorSize{3}},
                          {TensorSize{0xFFFFFFFFu, 0}, TensorSize{2, 1}}};
  for (const Case& c : outside)
    expectFailure([&] { zu::tensor_slice_range(src, dst, c.begin, c.size); },
                  zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: slice out of range", "outside");
  expectFailure([&] { zu::tensor_slice(src, dst, 2, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: axis out of range", "slice axis");
  expectFailure([&] { zu::tensor_slice(src, dst, 1, 4); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: indx out of range", "slice index");
}

TEST(TensorShape, MeanAlongEachAxis) {
  Tensor src, dst;
  const Shape shape{2, 3, 2, 2};
  setRamp(src, shape);
  const std::vector<float> s = floatsOf(src);
  for (uint32_t axis = 0; axis < 4; ++axis) {
    zu::tensor_mean(src, dst, axis);
    // The averaged axis stays with extent 1 and is not dropped, so the result keeps four axes.
    Shape reduced = shape;
    reduced[axis] = 1;
    EXPECT_EQ(shapeOf(dst.layout()), reduced);
    // Plain loops over the four indices.
    std::vector<float> want(dst.layout().elementCount(), 0.0f);
    for (uint32_t a = 0; a < 2; ++a)
      for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t d = 0; d < 2; ++d) {
            uint32_t idx[4] = {a, b, c, d};
            // Setting the averaged index to 0 sends all elements along that axis to the same
            // result cell. On axis 1 the first cell collects 0, 4 and 8, whose mean is 4.
            idx[axis] = 0;
            want[((idx[0] * reduced[1] + idx[1]) * reduced[2] + idx[2]) * reduced[3] + idx[3]] +=
                s[((a * 3 + b) * 2 + c) * 2 + d];
          }
    // The sums are small whole numbers and exact in float, so the order of adding does not matter.
    // The one division is the only rounding step, which makes a bitwise comparison possible.
    for (float& w : want) w /= float(shape[axis]);
    expectSameBits(floatsOf(dst), want, "axis " + std::to_string(axis));
  }
  Tensor three;
  setRamp(three, {2, 3, 4});
  expectFailure([&] { zu::tensor_mean(src, dst, 4); }, zu::ZU_STATUS_INVALID_ARGUMENT,
                "Failure: along_this_axis out of range", "axis 4");
  // Axis 1 exists in this tensor, so the refusal is about the axis count: the operation reads the
  // extent of axis 3 and needs four axes.
  expectFailure([&] { zu::tensor_mean(three, dst, 1); }, zu::ZU_STATUS_OUT_OF_RANGE,
                "Axis index 3 is out of range (axis count is 3) for non-const access", "3 axes");
}

// The copy and shape operations move whole elements of the tensor's own type, so narrow
// integer tensors are copied without reading past them.
TEST(TensorShape, NarrowElementsMoveWhole) {
  zu::TensorPool pool;
  zu::PoolPtr<Tensor> a = pool.take(), b = pool.take();
  // a holds the rows {1, 2, 3} and {4, 5, 6}, and b the column {7, 8}. Distinct byte values make a
  // copy with the wrong element width visible in the results below.
  a->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{2, 3}));
  b->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{2, 1}));
  for (uint8_t i = 0; i < 6; ++i) a->dataAs<uint8_t>()[i] = uint8_t(i + 1);
  b->dataAs<uint8_t>()[0] = 7;
  b->dataAs<uint8_t>()[1] = 8;
  // Copies the elements out by their count, which for this type is also the number of bytes.
  auto bytesOf = [](const Tensor& t) {
    const uint8_t* p = t.constDataAs<uint8_t>();
    return std::vector<uint8_t>(p, p + t.layout().elementCount());
  };
  zu::TensorVector both;
  both.pushBack(a);
  both.pushBack(b);
  Tensor dst;
  zu::tensor_concatenate(both, dst, 1, zu::kCpuContext);
  EXPECT_EQ(bytesOf(dst), (std::vector<uint8_t>{1, 2, 3, 7, 4, 5, 6, 8}));
  zu::tensor_slice_range(*a, dst, TensorSize{1, 1}, TensorSize{1, 2});
  EXPECT_EQ(bytesOf(dst), (std::vector<uint8_t>{5, 6}));
  zu::tensor_tile(*b, dst, pool, 1, 2);
  EXPECT_EQ(bytesOf(dst), (std::vector<uint8_t>{7, 7, 8, 8}));
  zu::TensorVector parts;
  // Each of the three parts is one column of a, so the last one holds 3 and 6, taken from separate
  // rows.
  zu::tensor_split(*a, parts, pool, 3, 1);
  EXPECT_EQ(bytesOf(*parts[2]), (std::vector<uint8_t>{3, 6}));

  Tensor wide;
  wide.reuse(TensorLayout(zu::TENSOR_FIXED_16, TensorSize{1, 2, 2}));
  // The values are above 255 and need both bytes of the element, so moving single bytes would
  // break them.
  const uint16_t values[4] = {1000, 2000, 3000, 4000};
  std::memcpy(wide.data(), values, sizeof values);
  zu::tensor_transpose(wide, dst, TensorSize{0, 2, 1});
  const uint16_t* t = dst.constDataAs<uint16_t>();
  EXPECT_EQ(std::vector<uint16_t>(t, t + 4), (std::vector<uint16_t>{1000, 3000, 2000, 4000}));
}

// Hostile sizes and lists: refused with an exception, never an overrun.
TEST(TensorShape, HostileSizesAndLists) {
  zu::TensorPool pool;
  Tensor src, dst;
  setFloats(src, {2}, {1.0f, 2.0f});
  // A repeat count of 2^31 is refused as an argument. The next call uses 2^30, which passes that
  // check and fails at the size of the result, hence the different status code.
  expectFailure([&] { zu::tensor_tile(src, dst, pool, 0, 0x80000000u); },
                zu::ZU_STATUS_INVALID_ARGUMENT, "Failure: num_repeat out of range", "huge tile");
  EXPECT_EQ(thrown([&] { zu::tensor_tile(src, dst, pool, 0, 0x40000000u); }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);  // 2^31 floats exceed a 32-bit byte size

  // A list of the right length holding a null handle is refilled from the pool.
  zu::TensorList parts{pool.take(), zu::PoolPtr<Tensor>()};
  zu::tensor_split(src, parts, pool, 2, 0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(floatsOf(*parts[1]), (std::vector<float>{2.0f}));

  Tensor image, boxes, index;
  setRamp(image, {1, 1, 2, 2});
  setFloats(boxes, {1, 4}, {0, 0, 1, 1});
  setInts(index, {1}, {0});
  // A crop of 65536 by 65536 has 2^32 pixels, which becomes 0 in 32-bit arithmetic. The size must
  // be refused before any storage is based on it.
  EXPECT_EQ(thrown([&] {
              zu::tensor_crop_and_resize(image, boxes, index, TensorSize{0x10000, 0x10000}, 0.0f,
                                         dst);
            }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
  // An index that is negative as a signed value names no image.
  setInts(index, {1}, {-1});
  zu::tensor_crop_and_resize(image, boxes, index, TensorSize{1, 2}, 4.0f, dst);
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{4.0f, 4.0f}));
}

// ---------------------------------------------------------------------------------------------
// Crop and resize

// Bilinear sample of channel c of image b at (y, x) in pixels, written out by hand.
float bilinear(const std::vector<float>& img, uint32_t C, uint32_t H, uint32_t W, uint32_t b,
               uint32_t c, float y, float x) {
  // Takes the rows and columns on either side of the point. For a whole coordinate floor and ceil
  // agree and the weight is 0, so the pixel itself results. The point must lie inside the image,
  // as nothing here checks the bounds.
  const int t = int(std::floor(y)), bo = int(std::ceil(y));
  const int l = int(std::floor(x)), r = int(std::ceil(x));
  auto px = [&](int yy, int xx) { return img[((b * C + c) * H + yy) * W + xx]; };
  // Blends along x in the upper and the lower row first, then between the two rows along y. At y =
  // 1.5 and x = 1 the result is the average of rows 1 and 2 in column 1.
  const float top = px(t, l) + (px(t, r) - px(t, l)) * (x - float(l));
  const float bottom = px(bo, l) + (px(bo, r) - px(bo, l)) * (x - float(l));
  return top + (bottom - top) * (y - float(t));
}

TEST(TensorCrop, CropAndResize) {
  const uint32_t B = 2, C = 2, H = 4, W = 5;
  Tensor image, boxes, index, dst;
  setRamp(image, {B, C, H, W});
  // Replaces the ramp by a pattern that is not linear. In a ramp, blending pixels further apart
  // can give the same value, which would hide a wrong choice of neighbours.
  for (uint32_t i = 0; i < B * C * H * W; ++i) image.dataAs<float>()[i] = float((i * 7) % 13);
  const std::vector<float> img = floatsOf(image);

  // The whole image at its own size reproduces it.
  setFloats(boxes, {2, 4}, {0, 0, 1, 1, 0, 0, 1, 1});
  // The indices are swapped against the box order, so taking the box number for the image number
  // would fail.
  setInts(index, {2}, {1, 0});
  zu::tensor_crop_and_resize(image, boxes, index, TensorSize{H, W}, -1.0f, dst);
  ASSERT_EQ(shapeOf(dst.layout()), (Shape{2, C, H, W}));
  const std::vector<float> d = floatsOf(dst);
  for (uint32_t i = 0; i < C * H * W; ++i) {
    EXPECT_EQ(d[i], img[C * H * W + i]) << i;  // box 0 crops image 1
    EXPECT_EQ(d[C * H * W + i], img[i]) << i;
  }

  // Crop size (1, 1) samples the box centre.
  setFloats(boxes, {1, 4}, {0.25f, 0.0f, 0.75f, 0.5f});
  setInts(index, {1}, {0});
  // Boxes are given as y1, x1, y2, x2 in fractions of the last row and column. This box has its
  // centre at 0.5 and 0.25, which is pixel row 0.5 * 3 = 1.5 and column 0.25 * 4 = 1.
  zu::tensor_crop_and_resize(image, boxes, index, TensorSize{1, 1}, -1.0f, dst);
  ASSERT_EQ(shapeOf(dst.layout()), (Shape{1, C, 1, 1}));
  for (uint32_t c = 0; c < C; ++c)
    EXPECT_FLOAT_EQ(floatsOf(dst)[c], bilinear(img, C, H, W, 0, c, 0.5f * 3.0f, 0.25f * 4.0f));

  // A box reaching beyond 1: rows and columns outside take the extrapolation value.
  setFloats(boxes, {1, 4}, {0.5f, 0.5f, 1.5f, 1.5f});
  // With three samples per side the end points are included, so the step is half the box. Rows
  // land at 1.5, 3 and 4.5, columns at 2, 4 and 6.
  zu::tensor_crop_and_resize(image, boxes, index, TensorSize{3, 3}, -1.0f, dst);
  const std::vector<float> e = floatsOf(dst);
  for (uint32_t c = 0; c < C; ++c)
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        const float inY = 0.5f * 3.0f + float(y) * (1.0f * 3.0f / 2.0f);
        const float inX = 0.5f * 4.0f + float(x) * (1.0f * 4.0f / 2.0f);
        const float got = e[(c * 3 + y) * 3 + x];
        // Row 3 and column 4 are the last ones and still count as inside; only samples beyond them
        // get -1. This also keeps the reference function within its bounds.
        if (inY > 3.0f || inX > 4.0f)
          EXPECT_EQ(got, -1.0f) << c << "," << y << "," << x;
        else
          EXPECT_FLOAT_EQ(got, bilinear(img, C, H, W, 0, c, inY, inX)) << y << "," << x;
      }
  EXPECT_EQ(e[0 * 3 + 2], -1.0f);  // row 0, column 2 lies beyond the last column

  // A box index naming no image, and a NaN coordinate, give the extrapolation value.
  setFloats(boxes, {2, 4}, {0, 0, 1, 1, kNaN, 0, 1, 1});
  // There are two images, so index 2 is one past the last. The second box names a valid image,
  // which leaves its NaN coordinate as the only reason for extrapolation.
  setInts(index, {2}, {2, 0});
  zu::tensor_crop_and_resize(image, boxes, index, TensorSize{2, 2}, 9.0f, dst);
  const std::vector<float> f = floatsOf(dst);
  for (uint32_t i = 0; i < C * 4; ++i) EXPECT_EQ(f[i], 9.0f) << "bad index " << i;
  // The second box starts after the C * 4 values of the first. NaN fails each comparison, so a
  // test for being outside would not catch it; the rows must be tested for being inside.
  for (uint32_t c = 0; c < C; ++c)
    for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(f[C * 4 + c * 4 + y * 2], 9.0f) << "NaN row";
}

TEST(TensorCrop, CropAndResizeRefusals) {
  Tensor image, boxes, index, dst, image3, intImage, boxes3, intBoxes, boxes5, index2, floatIndex,
      index3;
  // image, boxes and index form a valid set with two boxes. The other tensors each differ from
  // their counterpart in one respect: the number of axes, the element type, or an extent.
  setRamp(image, {1, 1, 2, 2});
  setRamp(image3, {1, 2, 2});
  setInts(intImage, {1, 1, 1, 1}, {0});
  setFloats(boxes, {2, 4}, {0, 0, 1, 1, 0, 0, 1, 1});
  setRamp(boxes3, {1, 2, 4});
  setInts(intBoxes, {2, 4}, {0, 0, 1, 1, 0, 0, 1, 1});
  setRamp(boxes5, {2, 5});
  setInts(index, {2}, {0, 0});
  setInts(index2, {2, 1}, {0, 0});
  setFloats(floatIndex, {2}, {0, 0});
  setInts(index3, {3}, {0, 0, 0});
  struct Case {
    const Tensor *image, *boxes, *index;
    TensorSize crop;
    const char* message;
  };
  const TensorSize ok{2, 2};
  // The size and type messages say src for whichever tensor is at fault, so the message alone does
  // not tell which argument was refused. The last rows need one index per box and exactly two crop
  // extents.
  const Case cases[] = {
      {&image3, &boxes, &index, ok, "Failure: unsupported src tensor size"},
      {&intImage, &boxes, &index, ok, "Failure: unsupported src tensor type"},
      {&image, &boxes3, &index, ok, "Failure: unsupported src tensor size"},
      {&image, &intBoxes, &index, ok, "Failure: unsupported src tensor type"},
      {&image, &boxes5, &index, ok, "Failure: unsupported src tensor size"},
      {&image, &boxes, &index2, ok, "Failure: unsupported src tensor size"},
      {&image, &boxes, &floatIndex, ok, "Failure: unsupported src tensor type"},
      {&image, &boxes, &index3, ok, "Failure: numer of boxes not equal number of box_index"},
      {&image, &boxes, &index, TensorSize{2}, "Failure: Invalid crop_size"},
      {&image, &boxes, &index, TensorSize{2, 2, 2}, "Failure: Invalid crop_size"},
  };
  for (const Case& c : cases)
    expectFailure(
        [&] { zu::tensor_crop_and_resize(*c.image, *c.boxes, *c.index, c.crop, 0.0f, dst); },
        zu::ZU_STATUS_INVALID_ARGUMENT, c.message, c.message);
  // One dst serves the whole table, so this shows that none of the refused calls gave it a layout.
  EXPECT_FALSE(dst.isInitialized());
}

}  // namespace
