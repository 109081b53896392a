/*
 * Exercises the tensor types from the bottom up: element types, axis lists, layouts, then tensors,
 * and last the handle vector and the pool. A layout fixes type and extents; reuse() gives a tensor
 * that layout together with storage of its own or the caller's memory, and dense strides follow
 * from the layout. Refusals are caught through thrown() and checked by status code and often by
 * exact text. Two outcomes matter to callers: a failed allocation in reuse() leaves the tensor
 * empty, while a refused reshape() leaves it as it was.
 */
#include "zu_cnn/zu_tensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/zu_test_exception.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::Tensor;
using zu::TensorLayout;
using zu::TensorSize;
using zutest::shapeOf;
using zutest::stridesOf;
using zutest::thrown;

TensorLayout floats(std::initializer_list<uint32_t> extents) {
  return TensorLayout(zu::TENSOR_FLOAT_32, TensorSize(extents));
}
// Numbers the elements base, base + 1 and so on in flat memory order, so a tensor of 8 elements
// filled from 1 ends in 8. It needs an initialized float tensor with dense strides.
void fill(Tensor& t, float base) {
  float* p = t.dataAs<float>();
  for (uint32_t i = 0; i < t.layout().elementCount(); ++i) p[i] = base + float(i);
}

TEST(TensorDataType, BytesAndNames) {
  struct Case {
    uint32_t type;
    uint32_t bytes;
    const char* name;
  };
  const Case cases[] = {{zu::TENSOR_FIXED_8, 1, "TENSOR_FIXED_8"},
                        {zu::TENSOR_FIXED_16, 2, "TENSOR_FIXED_16"},
                        {zu::TENSOR_FIXED_32, 4, "TENSOR_FIXED_32"},
                        {zu::TENSOR_FLOAT_32, 4, "TENSOR_FLOAT_32"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tensor::dataTypeToBytes(c.type), c.bytes) << c.name;
    EXPECT_STREQ(zu::tensorDataTypeName(c.type), c.name);
  }
  EXPECT_STREQ(zu::tensorDataTypeName(zu::TENSOR_NONE), "TENSOR_NONE");
  EXPECT_STREQ(zu::tensorDataTypeName(5), "UNKNOWN");

  // The name lookup answers for these two values, while the size lookup throws, with one code for
  // a type never set and another for a number it does not know.
  zu::Exception none = thrown([] { Tensor::dataTypeToBytes(zu::TENSOR_NONE); });
  EXPECT_EQ(none.code(), zu::ZU_STATUS_UNINITIALIZED);
  EXPECT_STREQ(none.message(), "Tensor layout is not initialized.");
  zu::Exception five = thrown([] { Tensor::dataTypeToBytes(5); });
  EXPECT_EQ(five.code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_STREQ(five.message(), "Invalid tensor layout: unsupported data type (5).");
}

TEST(TensorSize, AxisAccessAndCapacity) {
  TensorSize s{2, 3};
  EXPECT_EQ(s.axisCount(), 2u);
  s[1] = 7;
  EXPECT_EQ(s[1], 7u);
  // The limit is the current axis count, 2, and not the capacity of four.
  zu::Exception e = thrown([&] { s[2] = 1; });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(e.message(), "Axis index 2 is out of range (axis count is 2) for non-const access");
  const TensorSize& cs = s;
  EXPECT_EQ(thrown([&] { (void)cs[2]; }).code(), zu::ZU_STATUS_OUT_OF_RANGE);

  TensorSize full{1, 2, 3, 4};
  zu::Exception fifth = thrown([&] { full.pushBack(5); });
  EXPECT_EQ(fifth.code(), zu::ZU_STATUS_CAPACITY_EXCEEDED);
  EXPECT_STREQ(fifth.message(), "No room for new element. StaticVector is full.");
}

// The validated constructor: shape, counts and dense strides of good layouts.
TEST(TensorLayout, ValidatedLayoutsAndTheirCounts) {
  struct Case {
    uint32_t type, w, h, d, b;
    std::vector<uint32_t> shape;
    uint32_t plane, elements, bytes;
    std::vector<uint32_t> strides;
  };
  // Arguments run width, height, depth, batch, the reverse of the shape. A zero height or width
  // drops that axis: 0, 4, 3, 2 becomes {2, 3, 4}. For 5, 4, 3, 2 the plane is 4 * 5 = 20, the
  // elements 2 * 3 * 20 = 120, and at 4 bytes each the size is 480.
  const Case cases[] = {
      // [N, C]: the plane is the (empty) product after axis 1; strides C, 1.
      {zu::TENSOR_FLOAT_32, 0, 0, 3, 1, {1, 3}, 1, 3, 12, {3, 1}},
      {zu::TENSOR_FLOAT_32, 0, 0, 3, 2, {2, 3}, 1, 6, 24, {3, 1}},
      // [N, C, H]: plane H; strides C x H, H, 1.
      {zu::TENSOR_FIXED_16, 0, 4, 3, 2, {2, 3, 4}, 4, 24, 48, {12, 4, 1}},
      {zu::TENSOR_FLOAT_32, 5, 4, 3, 2, {2, 3, 4, 5}, 20, 120, 480, {60, 20, 5, 1}},
      {zu::TENSOR_FIXED_8, 7, 1, 1, 1, {1, 1, 1, 7}, 7, 7, 7, {7, 7, 7, 1}},
      // Depth may be one more than the batch limit.
      {zu::TENSOR_FIXED_8, 0, 0, 2097152, 1, {1, 2097152}, 1, 2097152, 2097152, {2097152, 1}},
  };
  for (const Case& c : cases) {
    const TensorLayout l(c.type, c.w, c.h, c.d, c.b);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d) +
                 "x" + std::to_string(c.b));
    EXPECT_EQ(l.dataType(), c.type);
    EXPECT_EQ(shapeOf(l), c.shape);
    EXPECT_EQ(l.planeSize(), c.plane);
    EXPECT_EQ(l.elementCount(), c.elements);
    EXPECT_EQ(l.byteSize(), c.bytes);
    Tensor t;
    t.reuse(l);
    EXPECT_EQ(stridesOf(t), c.strides);
  }
}

TEST(TensorLayout, ValidatedConstructorRefusals) {
  struct Case {
    uint32_t w, h, d, b;
    const char* message;
  };
  // A product of 2^29 elements is already refused: 256 * 2097152 and 32 * 4096 * 4096 both equal
  // it. Height 131071 passes its own range check, and 131071 * 4097 then goes over the product
  // limit. The message shows which factors had been multiplied when the check failed.
  const Case cases[] = {
      {0, 0, 1, 0, "Invalid tensor layout: batch_size (0) is out of range."},
      {0, 0, 1, 2097152, "Invalid tensor layout: batch_size (2097152) is out of range."},
      {0, 0, 0, 1, "Invalid tensor layout: depth (0) is out of range."},
      {0, 0, 2097153, 1, "Invalid tensor layout: depth (2097153) is out of range."},
      {0, 0, 2097152, 256,
       "Invalid tensor layout: max size is exceeded, batch_size * depth (256 * 2097152)."},
      {0, 131072, 1, 1, "Invalid tensor layout: height (131072) is out of range."},
      {0, 131071, 4097, 1,
       "Invalid tensor layout: max size is exceeded, batch_size * depth * height (1 * 4097 * "
       "131071)."},
      {131072, 1, 1, 1, "Invalid tensor layout: width (131072) is out of range."},
      {4096, 4096, 32, 1,
       "Invalid tensor layout: max size is exceeded, batch_size *depth * height * width (1 * 32 "
       "* 4096 * 4096)."},
      {5, 0, 1, 1, "Invalid tensor layout: width may be == 0 only if height == 0."},
      {0xFFFFFFFFu, 1, 1, 1, "Invalid tensor layout: width (4294967295) is out of range."},
  };
  for (const Case& c : cases) {
    zu::Exception e = thrown([&] { TensorLayout(zu::TENSOR_FLOAT_32, c.w, c.h, c.d, c.b); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << c.message;
    EXPECT_STREQ(e.message(), c.message);
  }
  // The data type is checked after the extents.
  EXPECT_EQ(thrown([] { TensorLayout(zu::TENSOR_NONE, 1, 1, 1, 1); }).code(),
            zu::ZU_STATUS_UNINITIALIZED);
  EXPECT_EQ(thrown([] { TensorLayout(9, 1, 1, 1, 1); }).code(), zu::ZU_STATUS_UNSUPPORTED);
}

TEST(TensorLayout, LayoutFromAShape) {
  const TensorLayout none;
  EXPECT_FALSE(none.isInitialized());
  EXPECT_EQ(none.axisCount(), 0u);
  EXPECT_EQ(none.elementCount(), 0u);
  EXPECT_EQ(none.byteSize(), 0u);

  // An empty axis list with a data type is a scalar: the product over no axes is 1, so it has one
  // element, unlike the default layout above with none.
  const TensorLayout scalar(zu::TENSOR_FLOAT_32, TensorSize{});
  EXPECT_EQ(scalar.planeSize(), 1u);
  EXPECT_EQ(scalar.elementCount(), 1u);
  EXPECT_EQ(scalar.byteSize(), 4u);

  const TensorLayout line = floats({9});
  EXPECT_EQ(line.planeSize(), 9u);
  EXPECT_EQ(line.elementCount(), 9u);
  Tensor t;
  t.reuse(line);
  EXPECT_EQ(stridesOf(t), (std::vector<uint32_t>{1}));  // dense: element i at i
  EXPECT_EQ(t.batchStride(), 1u);
  EXPECT_EQ(t.columnStride(), 1u);

  // Byte sizes that do not fit 32 bits are refused rather than wrapped.
  zu::Exception big = thrown([] { floats({65536, 65536}); });
  EXPECT_EQ(big.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(thrown([] { TensorLayout(zu::TENSOR_NONE, TensorSize{1}); }).code(),
            zu::ZU_STATUS_UNINITIALIZED);

  EXPECT_TRUE(floats({2, 3}).matches(TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 3, 2)));
  // Both hold six elements, but a further axis of extent 1 is enough to stop them matching; so is
  // another type of the same width.
  EXPECT_FALSE(floats({2, 3}).matches(floats({2, 3, 1})));
  EXPECT_FALSE(floats({2, 3}).matches(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{2, 3})));
}

TEST(Tensor, StrideRequests) {
  const TensorLayout l = floats({2, 3, 4, 5});
  // A 0 in the request asks for the dense stride. Only the row stride is set, 8 in place of 5, and
  // the batch stride stays 3 * 4 * 5 = 60, so it comes from the extents and not from the widened
  // row.
  zu::TensorStrideRequest request;
  for (int i = 0; i < 4; ++i) request.pushBack(0);
  request[2] = 8;  // an explicit row stride
  const zu::TensorStrides s = Tensor::strideFromLayout(l, request);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 60u);
  EXPECT_EQ(s[2], 8u);

  struct Case {
    uint32_t index;
    int32_t value;
    const char* message;
  };
  const Case cases[] = {
      {3, 0x20000, "Invalid tensor stride: column_stride (131072) is out of range."},
      {2, 0x20000, "Invalid tensor stride: row_stride (131072) is out of range."},
      {2, -1, "Invalid tensor stride: row_stride (-1) is out of range."},
      {1, -1, "Invalid tensor stride: channel_stride (-1) is out of range."},
      {0, -1, "Invalid tensor stride: batch_stride (-1) is out of range."},
  };
  // Indices 0 to 3 are batch, channel, row and column. Requests are signed, so a negative one
  // reaches the check and is printed as it was given.
  for (const Case& c : cases) {
    zu::TensorStrideRequest r;
    for (int i = 0; i < 4; ++i) r.pushBack(0);
    r[c.index] = c.value;
    zu::Exception e = thrown([&] { Tensor::strideFromLayout(l, r); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
    EXPECT_STREQ(e.message(), c.message);
  }
}

TEST(Tensor, DefaultTensorIsEmpty) {
  Tensor t;
  EXPECT_FALSE(t.isInitialized());
  EXPECT_FALSE(t.layout().isInitialized());
  EXPECT_EQ(t.strides().size(), 0u);
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.constData(), nullptr);
  struct Op {
    const char* message;
    std::function<void()> run;
  };
  Tensor other;
  const Op ops[] = {
      {"Failure in Tensor::copyTo(...): tensor is not initialized.", [&] { t.copyTo(other); }},
      {"Failure in Tensor::setZero(...): tensor is not initialized.", [&] { t.setZero(); }},
      {"Failure in Tensor::setDevice(...): tensor is not initialized.",
       [&] { t.setDevice(zu::kCpuContext); }},
      {"Failure in Tensor::deviceIndex(...): tensor is not initialized.",
       [&] { t.deviceContext(); }},
      {"Failure in Tensor::reuse(...): requested layout is not initialized.",
       [&] { t.reuse(TensorLayout()); }},
  };
  // The calls share one tensor and run in order, so a refused call must leave it uninitialized for
  // the next.
  for (const Op& op : ops) {
    zu::Exception e = thrown(op.run);
    EXPECT_EQ(e.code(), zu::ZU_STATUS_UNINITIALIZED);
    EXPECT_STREQ(e.message(), op.message);
  }
}

TEST(Tensor, ReuseKeepsMatchingContentsAndZeroesGrowth) {
  Tensor t;
  t.reuse(floats({1, 2, 2, 2}));
  ASSERT_TRUE(t.isInitialized());
  EXPECT_EQ(t.deviceContext(), zu::kCpuContext);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t.constDataAs<float>()[i], 0.0f);  // fresh: zeroed
  fill(t, 1.0f);
  const void* before = t.constData();

  // The same layout: nothing changes.
  t.reuse(floats({1, 2, 2, 2}));
  EXPECT_EQ(t.constData(), before);
  EXPECT_EQ(t.constDataAs<float>()[7], 8.0f);

  // A smaller layout of another shape: the first bytes keep their values.
  t.reuse(floats({1, 3}));
  EXPECT_EQ(stridesOf(t), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(t.constDataAs<float>()[0], 1.0f);
  EXPECT_EQ(t.constDataAs<float>()[2], 3.0f);

  // A larger layout: all zeros.
  t.reuse(floats({1, 4, 4}));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(t.constDataAs<float>()[i], 0.0f) << i;

  // Growing back within the storage's capacity zeroes too.
  fill(t, 5.0f);
  // fill() left 5, 6, 7, 8 at the front of storage that is large enough already. Shrinking to one
  // element and growing to four has to clear them, or stale values would show up as data.
  t.reuse(floats({1, 1}));
  t.reuse(floats({2, 2}));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t.constDataAs<float>()[i], 0.0f) << i;
}

TEST(Tensor, FailedReuseResetsTheTensor) {
  Tensor t;
  t.reuse(floats({1, 4}));
  fill(t, 1.0f);
  // The GPU has no back end: the buffer's allocation fails.
  zu::Exception e = thrown([&] { t.reuse(floats({1, 8}), 0, zu::DeviceContext{zu::DEVICE_GPU, 0}); });
  EXPECT_NE(e.code(), zu::ZU_STATUS_OK);
  EXPECT_NE(std::string(e.fullText()).find("reuse"), std::string::npos);
  // The old {1, 4} layout is gone as well, so a caller cannot go on with the earlier contents.
  EXPECT_FALSE(t.layout().isInitialized());
  EXPECT_EQ(t.strides().size(), 0u);
  // It can be used again afterwards.
  t.reuse(floats({1, 2}));
  EXPECT_EQ(t.layout().elementCount(), 2u);
}

TEST(Tensor, BindsCallerMemory) {
  // Declared before the tensor, so it is destroyed after it; memory bound with reuse() belongs to
  // the caller and has to last as long as the binding.
  float memory[6] = {1, 2, 3, 4, 5, 6};
  Tensor t;
  zu::Exception null = thrown([&] { t.reuse(floats({2, 3}), nullptr); });
  EXPECT_EQ(null.code(), zu::ZU_STATUS_NULL);
  EXPECT_STREQ(null.message(), "Failure in Tensor::reuse(...): parameter 'p_data' is null.");
  EXPECT_EQ(thrown([&] { t.reuse(TensorLayout(), memory); }).code(), zu::ZU_STATUS_UNINITIALIZED);

  t.reuse(floats({2, 3}), memory);
  EXPECT_TRUE(t.isInitialized());
  EXPECT_EQ(t.boundData(), memory);
  EXPECT_EQ(t.constData(), memory);
  EXPECT_EQ(stridesOf(t), (std::vector<uint32_t>{3, 1}));
  t.reuse(floats({2, 3}), memory);  // the same binding again: nothing changes
  EXPECT_EQ(t.data(), memory);

  // Reused with another layout, the tensor takes storage of its own and leaves the caller's
  // memory alone.
  t.reuse(floats({1, 2}));
  // Two floats would fit in the bound six, yet the tensor still moves to its own storage: this
  // change of layout ends the binding.
  EXPECT_EQ(t.boundData(), nullptr);
  EXPECT_NE(t.data(), static_cast<void*>(memory));
  t.dataAs<float>()[0] = 99.0f;
  EXPECT_EQ(memory[0], 1.0f);
}

TEST(Tensor, Reshape) {
  Tensor t;
  t.reuse(floats({1, 12}));
  fill(t, 0.0f);
  const void* before = t.constData();
  t.reshape(floats({1, 3, 2, 2}));
  EXPECT_EQ(shapeOf(t.layout()), (std::vector<uint32_t>{1, 3, 2, 2}));
  // Only the description changes: 1 * 12 and 1 * 3 * 2 * 2 hold the same 12 elements, so the
  // address and the values stay.
  EXPECT_EQ(t.constData(), before);
  EXPECT_EQ(t.constDataAs<float>()[11], 11.0f);
  // The strides follow the new shape.
  EXPECT_EQ(stridesOf(t), (std::vector<uint32_t>{12, 4, 2, 1}));

  struct Case {
    TensorLayout layout;
    const char* message;
  };
  const Case cases[] = {
      {TensorLayout(), "Failure in Tensor::reshape(...): requested layout is not initialized."},
      {floats({1, 13}),
       "Failure in Tensor::reshape(...): number of elements requested layout is not equal the "
       "tensor."},
      {TensorLayout(zu::TENSOR_FIXED_32, TensorSize{1, 12}),
       "Failure in Tensor::reshape(...): Types is mismatched."},
  };
  for (const Case& c : cases) {
    zu::Exception e = thrown([&] { t.reshape(c.layout); });
    // The three refusals share one status code, so the message is what tells them apart.
    EXPECT_EQ(e.code(), zu::ZU_STATUS_UNINITIALIZED);
    EXPECT_STREQ(e.message(), c.message);
    EXPECT_EQ(shapeOf(t.layout()), (std::vector<uint32_t>{1, 3, 2, 2}));  // unchanged
  }
}

TEST(Tensor, CopyToAndSetZero) {
  Tensor src;
  src.reuse(floats({2, 3, 2}));
  fill(src, 10.0f);
  Tensor dst;
  src.copyTo(dst);
  EXPECT_TRUE(dst.layout().matches(src.layout()));
  EXPECT_EQ(dst.deviceContext(), zu::kCpuContext);
  // A deep copy: separate storage with the same bytes, so later writes to one do not show in the
  // other.
  EXPECT_NE(dst.constData(), src.constData());
  EXPECT_EQ(std::memcmp(dst.constData(), src.constData(), src.layout().byteSize()), 0);
  EXPECT_EQ(stridesOf(dst), stridesOf(src));

  // Into a tensor with other contents and shape.
  Tensor other;
  other.reuse(floats({1, 40}));
  fill(other, -1.0f);
  src.copyTo(other);
  // The target takes the source's shape whatever it held: 40 elements become 2 * 3 * 2 = 12, and
  // the last is 10 + 11 = 21.
  EXPECT_EQ(shapeOf(other.layout()), (std::vector<uint32_t>{2, 3, 2}));
  EXPECT_EQ(other.constDataAs<float>()[11], 21.0f);

  // Into bound memory of the same layout: the caller's memory receives the copy.
  float memory[12] = {};
  Tensor bound;
  bound.reuse(src.layout(), memory);
  src.copyTo(bound);
  // Element 5 of a source filled from 10 is 15. Reading it from the array itself shows that the
  // binding was kept.
  EXPECT_EQ(memory[5], 15.0f);

  src.copyTo(src);  // a copy onto itself changes nothing
  EXPECT_EQ(src.constDataAs<float>()[0], 10.0f);

  src.setZero();
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(src.constDataAs<float>()[i], 0.0f);
  src.setDevice(zu::kCpuContext);  // already there
  EXPECT_EQ(src.deviceContext(), zu::kCpuContext);
}

// Several layers may read one tensor at once: readers only read the cached pointer.
TEST(Tensor, ConcurrentReadersSeeOneAddress) {
  Tensor t;
  t.reuse(floats({1, 64}));
  fill(t, 0.0f);
  // Reading the address once before the threads start settles the cached pointer, so the threads
  // meet a finished value.
  const void* expected = t.constData();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const float* p = t.constDataAs<float>();
        // Workers only count, and the one assertion runs after the joins, when no thread can still
        // add to the counter.
        if (p != expected || p[63] != 63.0f) ++mismatches;
      }
    });
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(TensorVector, HoldsSixteenHandlesAndSharesTensors) {
  zu::SharedPtr<zu::TensorPool> pool = zu::SharedPtr<zu::TensorPool>::create();
  zu::TensorVector v;
  for (uint32_t i = 0; i < zu::TENSOR_VECTOR_CAPACITY; ++i) v.pushBack(pool->take());
  zu::Exception e = thrown([&] { v.pushBack(pool->take()); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_CAPACITY_EXCEEDED);
  EXPECT_STREQ(e.message(), "No room for new element. StaticVector is full.");

  zu::TensorVector copy;
  copy.pushBack(pool->take());
  // The target already holds one handle. Appending sixteen more would pass the capacity of 16, so
  // assignment has to clear it first.
  copy = v;  // cleared, then the same handles
  ASSERT_EQ(copy.size(), 16u);
  EXPECT_EQ(copy[3].get(), v[3].get());
  v.clear();
  EXPECT_EQ(v.size(), 0u);
}

TEST(TensorPool, LastReturnedIsTakenFirstWithItsContents) {
  zu::SharedPtr<zu::TensorPool> pool = zu::SharedPtr<zu::TensorPool>::create();
  zu::PoolPtr<Tensor> a = pool->take();
  zu::PoolPtr<Tensor> b = pool->take();
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(a->isInitialized());  // a new tensor is a default one
  a->reuse(floats({1, 2}));
  fill(*a, 3.0f);
  b->reuse(floats({1, 5}));
  Tensor* pa = a.get();
  Tensor* pb = b.get();
  b.reset();
  a.reset();  // returned last
  zu::PoolPtr<Tensor> first = pool->take();
  zu::PoolPtr<Tensor> second = pool->take();
  EXPECT_EQ(first.get(), pa);
  EXPECT_EQ(second.get(), pb);
  // A pooled tensor comes back with its old layout and values, so whoever takes one must call
  // reuse() with the layout it needs and not expect an empty tensor. Even then old values remain
  // when the layout matches.
  EXPECT_EQ(shapeOf(first->layout()), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(first->constDataAs<float>()[1], 4.0f);

  // The pool outlives its owner while a tensor is out.
  pool.reset();
  first->reuse(floats({1, 3}));
  EXPECT_EQ(first->layout().elementCount(), 3u);
}

}  // namespace
