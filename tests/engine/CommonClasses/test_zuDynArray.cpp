/*
 * Checks a growable array of fixed-size elements through its C interface, comparing contents,
 * count, capacity and return codes with values written out by hand. The fixture holds one array of
 * 4-byte integers: make() creates it, fill() appends, contents() reads the raw storage back, and
 * teardown releases what is left. Table-driven tests create and release the array once per row,
 * relying on release to null the pointer. Much of the detail lies in how a call treats count
 * (elements in use) and capacity (elements allocated), since some calls change one and some both.
 * Success is 1 and refusal is 0, apart from a create that returns -4 when its storage cannot be
 * had.
 */
#include "CommonClasses/zuDynArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// An array of int32 elements owned by the test.
class IntArray : public ::testing::Test {
 protected:
  // Does not release an array that a still holds, so a test that calls it repeatedly must release
  // in between.
  void make(int capacity, int growFactor = 2) {
    ASSERT_EQ(zuDynArray_Create(&a, 4, capacity, growFactor), 1);
  }
  void TearDown() override {
    if (a != nullptr) zuDynArray_Release(&a);
  }
  void fill(std::initializer_list<int32_t> values) {
    for (int32_t v : values) ASSERT_EQ(zuDynArray_AppendInt(a, v), 1);
  }
  std::vector<int32_t> contents() const {
    std::vector<int32_t> out(static_cast<size_t>(a->count));
    // After a clear the data pointer is null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!out.empty()) std::memcpy(out.data(), a->data, out.size() * sizeof(int32_t));
    return out;
  }
  int32_t rawAt(int i) const {  // reads the storage directly, also past the count
    int32_t v;
    // The storage is addressed in bytes, hence i * 4. The caller must keep i below the capacity.
    std::memcpy(&v, a->data + i * 4, 4);
    return v;
  }
  zuDynArray* a = nullptr;
};

TEST(ZuDynArrayCreate, ClampsCapacityAndGrowthAndZeroesStorage) {
  // A capacity below 1 becomes 1 and a growth factor below 2 becomes 2: {4, -5, -3} yields 1 and
  // 2. A factor of 1 would never make room. Larger values pass unchanged.
  struct Case {
    int elementSize, capacity, grow;
    int wantCapacity, wantGrow;
  } cases[] = {
      {4, 0, 1, 1, 2}, {4, -5, -3, 1, 2}, {12, 7, 3, 7, 3}, {1, 100, 2, 100, 2},
  };
  for (const Case& c : cases) {
    zuDynArray* a = nullptr;
    ASSERT_EQ(zuDynArray_Create(&a, c.elementSize, c.capacity, c.grow), 1);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(a->capacity, c.wantCapacity);
    EXPECT_EQ(a->growFactor, c.wantGrow);
    EXPECT_EQ(a->elementSize, c.elementSize);
    // Compares the whole capacity, as the count is still 0; for element size 12 and capacity 7
    // that is 84 bytes.
    const std::vector<uint8_t> zeros(static_cast<size_t>(c.wantCapacity * c.elementSize), 0);
    EXPECT_EQ(std::memcmp(a->data, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(zuDynArray_Release(&a), 1);
    EXPECT_EQ(a, nullptr);
  }
}

TEST(ZuDynArrayCreate, FailuresLeaveTheOutPointerAlone) {
  // A marker address that is only compared, so any write to the out pointer by a failed create
  // shows up.
  zuDynArray* sentinel = reinterpret_cast<zuDynArray*>(0x10);
  zuDynArray* a = sentinel;
  EXPECT_EQ(zuDynArray_Create(&a, 0, 4, 2), 0);  // no element size
  EXPECT_EQ(a, sentinel);
  EXPECT_EQ(zuDynArray_Create(nullptr, 4, 4, 2), 0);
  // More storage than the pool's largest block.
  EXPECT_EQ(zuDynArray_Create(&a, 1 << 20, 1 << 12, 2), -4);
  // The refused request was 2^20 elements of 2^12... that is, 2^32 bytes in all, a size that would
  // wrap to 0 in 32 bits.
  EXPECT_EQ(a, sentinel);
  EXPECT_EQ(zuDynArray_Release(nullptr), 0);
  zuDynArray* none = nullptr;
  EXPECT_EQ(zuDynArray_Release(&none), 0);
}

TEST_F(IntArray, InsertionGrowsByTheFactor) {
  make(4, 3);
  fill({1, 2, 3, 4});
  EXPECT_EQ(a->capacity, 4);
  fill({5});
  // The fifth append finds four slots full and multiplies by the factor: 4 * 3 = 12.
  EXPECT_EQ(a->capacity, 12);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (int i = 5; i < 12; ++i) EXPECT_EQ(rawAt(i), 0) << "grown storage is zeroed at " << i;

  // Clear gives up the storage and not just the count, but keeps the growth factor for later
  // appends.
  ASSERT_EQ(zuDynArray_Clear(a), 1);
  EXPECT_EQ(a->capacity, 0);
  EXPECT_EQ(a->count, 0);
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(a->growFactor, 3);
  fill({9});
  EXPECT_EQ(a->capacity, 1);  // a cleared array grows to one element
  fill({8});
  // The factor kept across the clear applies again: 1 * 3 = 3.
  EXPECT_EQ(a->capacity, 3);
  EXPECT_EQ(contents(), (std::vector<int32_t>{9, 8}));
}

TEST_F(IntArray, InsertPositions) {
  struct Case {
    int index;
    int result;
    std::vector<int32_t> after;
    const char* why;
  } cases[] = {
      {-1, 1, {10, 20, 99}, "-1 appends"},
      {0, 1, {99, 10, 20}, "front"},
      {1, 1, {10, 99, 20}, "middle"},
      {2, 1, {10, 20, 99}, "at the count"},
      {7, 1, {10, 20, 99}, "past the count lands at the count"},
      {-2, 0, {10, 20}, "other negatives refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Two elements fill a capacity of 2, so each accepted insertion must grow the array as well as
    // shift elements.
    make(2);
    fill({10, 20});
    const int32_t v = 99;
    EXPECT_EQ(zuDynArray_Insert(a, &v, c.index), c.result);
    EXPECT_EQ(contents(), c.after);
    zuDynArray_Release(&a);
  }
}

TEST_F(IntArray, InsertOfNullSourceAndOfAnOwnElement) {
  make(3);
  fill({1, 2, 3});
  // A null source inserts a zeroed element. The array was full, so the capacity also went from 3
  // to 3 * 2 = 6.
  ASSERT_EQ(zuDynArray_Insert(a, nullptr, 1), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 0, 2, 3}));
  // The source is an element of the array itself, behind the insertion point, while the
  // array is full and must move: the copy still carries that element's value.
  ASSERT_EQ(a->count, a->capacity - 2);
  fill({4, 5});
  ASSERT_EQ(a->count, a->capacity);
  void* third = nullptr;
  // Index 3 of {1, 0, 2, 3, 4, 5} holds the value 3. The pointer leads into storage that the next
  // insertion replaces, so it must not be used afterwards.
  ASSERT_EQ(zuDynArray_GetAt(a, 3, &third), 1);
  ASSERT_EQ(zuDynArray_Insert(a, third, 0), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{3, 1, 0, 2, 3, 4, 5}));
}

TEST_F(IntArray, ResizeSetCountAndReserve) {
  make(10);
  fill({1, 2, 3});
  ASSERT_EQ(zuDynArray_Resize(a, 10), 1);  // same capacity: count becomes the capacity
  EXPECT_EQ(a->capacity, 10);
  EXPECT_EQ(a->count, 10);

  ASSERT_EQ(zuDynArray_Resize(a, 4), 1);
  EXPECT_EQ(a->capacity, 4);
  EXPECT_EQ(a->count, 4);
  // The trailing 0 is a zeroed slot that the resize to 10 had brought into the count.
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2, 3, 0}));

  ASSERT_EQ(zuDynArray_Resize(a, 6), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2, 3, 0, 0, 0}));

  // Reserve also shrinks, and cuts the count when it no longer fits. Growing to 20 below leaves
  // the count at 2, where Resize would raise it.
  ASSERT_EQ(zuDynArray_Reserve(a, 2), 1);  // keeps the first two
  EXPECT_EQ(a->capacity, 2);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(zuDynArray_Reserve(a, 20), 1);
  EXPECT_EQ(a->capacity, 20);
  EXPECT_EQ(a->count, 2);

  EXPECT_EQ(zuDynArray_Resize(a, -1), 0);
  EXPECT_EQ(zuDynArray_Reserve(a, -1), 0);
  EXPECT_EQ(zuDynArray_SetCount(a, -1), 0);
}

TEST_F(IntArray, SetCountReExposesOldBytesWithinCapacity) {
  make(4);
  fill({7, 8, 9});
  ASSERT_EQ(zuDynArray_Remove(a, 2), 1);  // the last element: only the count drops
  ASSERT_EQ(zuDynArray_Remove(a, 1), 1);
  EXPECT_EQ(a->count, 1);
  // Raising the count within the capacity writes nothing, so the removed 8 and 9 are still in
  // their slots.
  ASSERT_EQ(zuDynArray_SetCount(a, 3), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(a->capacity, 4);
  ASSERT_EQ(zuDynArray_SetCount(a, 6), 1);  // above the capacity: resized, zeroes exposed
  // The new capacity is exactly the count asked for, not the 4 * 2 = 8 that growth by the factor
  // would give.
  EXPECT_EQ(a->capacity, 6);
  EXPECT_EQ(contents(), (std::vector<int32_t>{7, 8, 9, 0, 0, 0}));
}

TEST_F(IntArray, RemoveClosesTheGap) {
  make(5);
  fill({1, 2, 3, 4, 5});
  ASSERT_EQ(zuDynArray_Remove(a, 0), 1);
  // The index refers to the array after the first removal: {2, 3, 4, 5} loses its 3.
  ASSERT_EQ(zuDynArray_Remove(a, 1), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(a->capacity, 5);
}

TEST_F(IntArray, IndexChecksRefuseAndTouchNothing) {
  make(4);
  fill({1, 2});
  int32_t v = 42;
  void* p = &v;
  // The count is 2, so 2 and 3 are refused although they lie within the capacity of 4. INT_MAX * 4
  // would overflow an int, so the index has to be checked before an offset is formed.
  for (int bad : {-1, 2, 3, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zuDynArray_GetAt(a, bad, &p), 0);
    EXPECT_EQ(p, &v);
    EXPECT_EQ(zuDynArray_CopyOut(a, bad, &v), 0);
    EXPECT_EQ(zuDynArray_Set(a, bad, &v), 0);
    EXPECT_EQ(zuDynArray_SetInt(a, bad, 5), 0);
    EXPECT_EQ(zuDynArray_Remove(a, bad), 0);
  }
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(v, 42);
  // Slot 2 is spare storage; a Set or SetInt let through at index 2 would have changed it without
  // altering the count.
  EXPECT_EQ(rawAt(2), 0);
}

TEST_F(IntArray, AccessorsCopyInAndOut) {
  make(2);
  fill({1, 2});
  int32_t v = 0;
  ASSERT_EQ(zuDynArray_CopyOut(a, 1, &v), 1);
  EXPECT_EQ(v, 2);
  v = 77;
  ASSERT_EQ(zuDynArray_Set(a, 0, &v), 1);
  ASSERT_EQ(zuDynArray_SetInt(a, 1, -5), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{77, -5}));
  ASSERT_EQ(zuDynArray_Set(a, 0, nullptr), 1);  // zeroes
  void* p = nullptr;
  ASSERT_EQ(zuDynArray_GetAt(a, 1, &p), 1);
  // The result is a pointer into the array's own storage, not a copy: element 1 starts 4 bytes in.
  EXPECT_EQ(p, a->data + 4);
  int n = -1;
  ASSERT_EQ(zuDynArray_GetCount(a, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(contents(), (std::vector<int32_t>{0, -5}));
}

TEST(ZuDynArrayNull, EveryFunctionRefusesANullArray) {
  int n = 0;
  void* p = nullptr;
  int32_t v = 0;
  EXPECT_EQ(zuDynArray_GetCount(nullptr, &n), 0);
  EXPECT_EQ(zuDynArray_Resize(nullptr, 1), 0);
  EXPECT_EQ(zuDynArray_SetCount(nullptr, 1), 0);
  EXPECT_EQ(zuDynArray_Reserve(nullptr, 1), 0);
  EXPECT_EQ(zuDynArray_Clear(nullptr), 0);
  EXPECT_EQ(zuDynArray_GetAt(nullptr, 0, &p), 0);
  EXPECT_EQ(zuDynArray_CopyOut(nullptr, 0, &v), 0);
  EXPECT_EQ(zuDynArray_Set(nullptr, 0, &v), 0);
  EXPECT_EQ(zuDynArray_Insert(nullptr, &v, -1), 0);
  EXPECT_EQ(zuDynArray_Append(nullptr, &v), 0);
  EXPECT_EQ(zuDynArray_AppendInt(nullptr, 1), 0);
  EXPECT_EQ(zuDynArray_SetInt(nullptr, 0, 1), 0);
  EXPECT_EQ(zuDynArray_Remove(nullptr, 0), 0);
  // Both arrays are null here and in the CopyTo call below, so these two checks do not cover a
  // null second array alone.
  EXPECT_EQ(zuDynArray_InsertArray(nullptr, nullptr, 0), 0);
  zuDynArray* out = nullptr;
  EXPECT_EQ(zuDynArray_Clone(nullptr, &out), 0);
  EXPECT_EQ(zuDynArray_CopyTo(nullptr, nullptr), 0);
}

TEST_F(IntArray, FailedGrowthLeavesTheArrayAsItWas) {
  make(4);
  fill({1, 2, 3});
  // Kept so that the address can be compared too: an equal pointer shows that the block was not
  // exchanged by a failed call.
  uint8_t* before = a->data;
  // INT_MAX elements of 4 bytes exceed the pool's largest block.
  EXPECT_EQ(zuDynArray_Resize(a, INT_MAX), 0);
  EXPECT_EQ(zuDynArray_Reserve(a, INT_MAX), 0);
  EXPECT_EQ(zuDynArray_SetCount(a, INT_MAX), 0);
  EXPECT_EQ(a->data, before);
  EXPECT_EQ(a->capacity, 4);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 2, 3}));

}

TEST(ZuDynArrayInts, IntEntryPointsNeedFourByteElements) {
  zuDynArray* wide = nullptr;
  ASSERT_EQ(zuDynArray_Create(&wide, 8, 2, 2), 1);
  EXPECT_EQ(zuDynArray_AppendInt(wide, 5), 0);  // would read 8 bytes from a 4-byte value
  // A null source appends a zeroed element at any element size. It makes index 0 valid, so the
  // SetInt refusal below can only come from the element size.
  ASSERT_EQ(zuDynArray_Append(wide, nullptr), 1);
  EXPECT_EQ(zuDynArray_SetInt(wide, 0, 5), 0);
  EXPECT_EQ(wide->count, 1);
  zuDynArray_Release(&wide);
}

TEST_F(IntArray, InsertArrayReservesExactlyAndPlacesTheElements) {
  // The target is {1, 2, 3} and the source {7, 8}. An index past the count lands at the count, as
  // with a single insertion, but -1 is refused here instead of appending.
  struct Case {
    int index;
    int result;
    std::vector<int32_t> after;
  } cases[] = {
      {0, 1, {7, 8, 1, 2, 3}},
      {2, 1, {1, 2, 7, 8, 3}},
      {3, 1, {1, 2, 3, 7, 8}},
      {9, 1, {1, 2, 3, 7, 8}},
      {-1, 0, {1, 2, 3}},
  };
  zuDynArray* src = nullptr;
  ASSERT_EQ(zuDynArray_Create(&src, 4, 2, 2), 1);
  zuDynArray_AppendInt(src, 7);
  zuDynArray_AppendInt(src, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    make(16);
    fill({1, 2, 3});
    EXPECT_EQ(zuDynArray_InsertArray(a, src, c.index), c.result);
    EXPECT_EQ(contents(), c.after);
    EXPECT_EQ(a->capacity, c.result == 1 ? 5 : 16);  // exactly c + s, also when it was larger
    zuDynArray_Release(&a);
  }
  // Element sizes must agree.
  make(4);
  zuDynArray* bytes = nullptr;
  ASSERT_EQ(zuDynArray_Create(&bytes, 1, 4, 2), 1);
  EXPECT_EQ(zuDynArray_InsertArray(a, bytes, 0), 0);
  zuDynArray_Release(&bytes);
  // Into itself.
  fill({1, 2});
  // The source must be read as it was before the gap opens: {1, 2} placed at index 1 of itself
  // gives 1, then 1, 2, then 2.
  EXPECT_EQ(zuDynArray_InsertArray(a, a, 1), 1);
  EXPECT_EQ(contents(), (std::vector<int32_t>{1, 1, 2, 2}));
  zuDynArray_Release(&src);
}

TEST_F(IntArray, CloneAndCopyTo) {
  make(8, 5);
  fill({4, 5, 6});
  zuDynArray* clone = nullptr;
  ASSERT_EQ(zuDynArray_Clone(a, &clone), 1);
  EXPECT_EQ(clone->count, 3);
  // A clone is cut to the count and gets a growth factor of 2, not the 8 and 5 of its source.
  EXPECT_EQ(clone->capacity, 3);
  EXPECT_EQ(clone->growFactor, 2);
  EXPECT_EQ(std::memcmp(clone->data, a->data, 12), 0);
  EXPECT_NE(clone->data, a->data);

  zuDynArray* dst = nullptr;
  ASSERT_EQ(zuDynArray_Create(&dst, 4, 1, 2), 1);
  zuDynArray_AppendInt(dst, 99);
  ASSERT_EQ(zuDynArray_CopyTo(a, dst), 1);
  // CopyTo, unlike Clone, takes over the source's capacity of 8, and the 99 already in dst is
  // replaced.
  EXPECT_EQ(dst->capacity, 8);
  EXPECT_EQ(dst->count, 3);
  EXPECT_EQ(std::memcmp(dst->data, a->data, 12), 0);

  zuDynArray* empty = nullptr;
  ASSERT_EQ(zuDynArray_Create(&empty, 4, 0, 2), 1);
  zuDynArray* emptyClone = nullptr;
  ASSERT_EQ(zuDynArray_Clone(empty, &emptyClone), 1);
  // An empty source has no elements to size the clone by, so it gets the same minimum capacity of
  // 1 as a new array.
  EXPECT_EQ(emptyClone->capacity, 1);
  EXPECT_EQ(emptyClone->count, 0);

  zuDynArray* bytes = nullptr;
  ASSERT_EQ(zuDynArray_Create(&bytes, 1, 1, 2), 1);
  EXPECT_EQ(zuDynArray_CopyTo(a, bytes), 0);  // element sizes differ
  // The refused copy left the destination's storage at its old size.
  EXPECT_EQ(bytes->capacity, 1);

  for (zuDynArray** pp : {&clone, &dst, &empty, &emptyClone, &bytes}) zuDynArray_Release(pp);
}

}  // namespace
