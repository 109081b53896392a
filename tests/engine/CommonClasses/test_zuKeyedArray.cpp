/*
 * Checks an insertion-ordered map from 32-bit keys to fixed-size values, held as a key array
 * beside a zuDynArray of values, where slot i of one belongs to slot i of the other. The map
 * repeats the count, capacity, growth factor and element size of the value array, and the tests
 * compare the two after growth, removal and refilling. Key slots past the count hold
 * kZuKeyedArrayFreeKey. Each test calls make first, then drives the map through put and reads the
 * slots directly through pairs. The last test runs a larger map against a plain vector model.
 */
#include "CommonClasses/zuKeyedArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Value {
  int32_t a;
  int32_t b;
};

class KeyedArray : public ::testing::Test {
 protected:
  void make(int capacity) { ASSERT_EQ(zuKeyedArray_Create(&k, sizeof(Value), capacity, 2), 1); }
  void TearDown() override {
    // A test that stops before make has created the map leaves k null, and releasing a null map is
    // an error (-2).
    if (k != nullptr) zuKeyedArray_Release(&k);
  }
  void put(uint32_t key, int32_t a) {
    // The second field is the negated first, so a value copied only in part shows up in b.
    const Value v{a, -a};
    ASSERT_EQ(zuKeyedArray_Set(k, &v, key), 1);
  }
  // (key, value.a) pairs in slot order, from the arrays themselves.
  std::vector<std::pair<uint32_t, int32_t>> pairs() const {
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (int i = 0; i < k->count; ++i) {
      Value v;
      // The value of slot i lies at byte i * 8 of the value storage; copying it out makes no
      // assumption about alignment.
      std::memcpy(&v, k->values->data + i * sizeof(Value), sizeof(v));
      out.emplace_back(k->keys[i], v.a);
    }
    return out;
  }
  void expectFreeSlotsFrom(int first) const {
    for (int i = first; i < k->capacity; ++i)
      EXPECT_EQ(k->keys[i], kZuKeyedArrayFreeKey) << "slot " << i;
  }
  void expectMirrors() const {
    EXPECT_EQ(k->count, k->values->count);
    EXPECT_EQ(k->capacity, k->values->capacity);
    EXPECT_EQ(k->growFactor, k->values->growFactor);
    EXPECT_EQ(k->elementSize, k->values->elementSize);
  }
  zuKeyedArray* k = nullptr;
};

TEST_F(KeyedArray, CreateGivesFreeKeySlotsAndMirrors) {
  // A requested capacity of 0 is raised to 1, whereas an element size of 0 is refused with -1
  // below.
  make(0);
  EXPECT_EQ(k->capacity, 1);
  EXPECT_EQ(k->growFactor, 2);
  EXPECT_EQ(k->elementSize, static_cast<int>(sizeof(Value)));
  expectFreeSlotsFrom(0);
  expectMirrors();
  EXPECT_EQ(zuKeyedArray_Create(nullptr, 4, 1, 2), -2);
  zuKeyedArray* none = nullptr;
  EXPECT_EQ(zuKeyedArray_Create(&none, 0, 1, 2), -1);
  EXPECT_EQ(none, nullptr);
  // 2^20 bytes times 2^12 slots is 2^32 bytes, a product that wraps to 0 in 32 bits. The call must
  // still fail and leave the pointer null.
  EXPECT_EQ(zuKeyedArray_Create(&none, 1 << 20, 1 << 12, 2), -4);  // beyond the pool
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zuKeyedArray_Release(&none), -2);
  EXPECT_EQ(zuKeyedArray_Release(nullptr), -2);
}

TEST_F(KeyedArray, TenKeysFitTheEleventhGrowsBothArrays) {
  make(10);
  // Both addresses are taken before the first put, so the comparison after ten puts detects a move
  // of either array.
  const uint8_t* values = k->values->data;
  const uint32_t* keys = k->keys;
  for (uint32_t key = 100; key < 110; ++key) put(key, static_cast<int32_t>(key));
  EXPECT_EQ(k->values->data, values) << "no reallocation within the capacity";
  EXPECT_EQ(k->keys, keys);
  EXPECT_EQ(k->capacity, 10);
  // The eleventh key doubles the capacity from 10 to 20; slots 11 to 19 of the new key array must
  // then hold the free key.
  put(7, 7);
  EXPECT_EQ(k->capacity, 20);
  EXPECT_EQ(k->count, 11);
  expectMirrors();
  expectFreeSlotsFrom(11);
  EXPECT_EQ(pairs().front(), std::make_pair(100u, 100));
  EXPECT_EQ(pairs().back(), std::make_pair(7u, 7));
}

TEST_F(KeyedArray, FindNamesTheSlotOrTheFirstFreeOne) {
  make(3);
  put(5, 50);
  put(9, 90);
  int index = 99;
  ASSERT_EQ(zuKeyedArray_Find(k, 9, &index), 1);
  EXPECT_EQ(index, 1);
  // An absent key is not an error: the call returns 1 and names slot count, where the key would
  // go, or -1 when the array is full. Callers must compare the key in that slot to tell a hit from
  // a free slot.
  ASSERT_EQ(zuKeyedArray_Find(k, 4, &index), 1);
  EXPECT_EQ(index, 2);  // count 2 below capacity 3: the free slot
  put(2, 20);
  ASSERT_EQ(zuKeyedArray_Find(k, 4, &index), 1);
  EXPECT_EQ(index, -1);  // full
  // 0xFFFFFFFF is an ordinary key: free slots past the count are never compared.
  ASSERT_EQ(zuKeyedArray_Find(k, kZuKeyedArrayFreeKey, &index), 1);
  EXPECT_EQ(index, -1);
  // The array is full at 3, so this put grows it first and the key lands in slot 3.
  put(kZuKeyedArrayFreeKey, 1);
  ASSERT_EQ(zuKeyedArray_Find(k, kZuKeyedArrayFreeKey, &index), 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(zuKeyedArray_Find(nullptr, 1, &index), -2);
  // The index was 3 before, so the failing call itself wrote the -1.
  EXPECT_EQ(index, -1);
}

TEST_F(KeyedArray, SetReplacesInPlaceAndNullStoresZeroes) {
  make(4);
  put(1, 10);
  put(2, 20);
  // Key 1 exists already: slot 0 gets the new value, and neither the count nor the order changes.
  put(1, 11);
  EXPECT_EQ(pairs(), (std::vector<std::pair<uint32_t, int32_t>>{{1, 11}, {2, 20}}));
  ASSERT_EQ(zuKeyedArray_Set(k, nullptr, 2), 1);
  // Non-zero start values show that the zeroes below were really copied out of the map.
  Value v{5, 5};
  ASSERT_EQ(zuKeyedArray_GetCopy(k, &v, 2), 1);
  EXPECT_EQ(v.a, 0);
  EXPECT_EQ(v.b, 0);
  EXPECT_EQ(zuKeyedArray_Set(nullptr, &v, 1), -2);
}

TEST_F(KeyedArray, RemoveKeepsTheOrderAndFreesTheSlot) {
  make(10);
  put(5, 50);
  put(9, 90);
  put(2, 20);
  ASSERT_EQ(zuKeyedArray_Remove(k, 9), 1);
  EXPECT_EQ(pairs(), (std::vector<std::pair<uint32_t, int32_t>>{{5, 50}, {2, 20}}));
  // Key 2 moved down from slot 2 to slot 1, so its old slot must be set back to the free key or it
  // would hold a stale duplicate.
  EXPECT_EQ(k->keys[2], kZuKeyedArrayFreeKey);
  expectMirrors();
  // Removing an absent key succeeds and changes nothing, unlike a lookup of one, which gives -1.
  EXPECT_EQ(zuKeyedArray_Remove(k, 77), 1);  // absent
  ASSERT_EQ(zuKeyedArray_Remove(k, 2), 1);   // last
  ASSERT_EQ(zuKeyedArray_Remove(k, 5), 1);
  EXPECT_EQ(k->count, 0);
  EXPECT_EQ(zuKeyedArray_Remove(k, 5), 1);  // empty
  expectFreeSlotsFrom(0);
  // The slots are reused.
  put(3, 30);
  EXPECT_EQ(pairs(), (std::vector<std::pair<uint32_t, int32_t>>{{3, 30}}));
  EXPECT_EQ(zuKeyedArray_Remove(nullptr, 3), -2);
}

TEST_F(KeyedArray, LookupsOfAbsentKeysAndNulls) {
  make(4);
  put(1, 10);
  Value v{0, 0};
  void* p = nullptr;
  EXPECT_EQ(zuKeyedArray_GetCopy(k, &v, 2), -1);
  EXPECT_EQ(zuKeyedArray_GetPtr(k, 2, &p), -1);
  ASSERT_EQ(zuKeyedArray_GetPtr(k, 1, &p), 1);
  // The pointer leads into the value storage; key 1 is in slot 0, so it equals the start of the
  // data.
  EXPECT_EQ(p, k->values->data);
  ASSERT_EQ(zuKeyedArray_GetCopy(k, &v, 1), 1);
  EXPECT_EQ(v.a, 10);
  EXPECT_EQ(v.b, -10);
  EXPECT_EQ(zuKeyedArray_GetCopy(nullptr, &v, 1), -2);
  EXPECT_EQ(zuKeyedArray_GetPtr(nullptr, 1, &p), -2);
  int n = 0;
  EXPECT_EQ(zuKeyedArray_GetCount(nullptr, &n), -2);
  ASSERT_EQ(zuKeyedArray_GetCount(k, &n), 1);
  EXPECT_EQ(n, 1);
}

TEST_F(KeyedArray, GetKeysTakesTheFirstInInsertionOrder) {
  // Five keys in a map of capacity 2 force growth on the way, which must keep the insertion order.
  make(2);
  for (uint32_t key : {40u, 10u, 30u, 20u, 50u}) put(key, 0);
  uint32_t keys[5] = {0, 0, 0, 0, 0};
  int n = -1;
  ASSERT_EQ(zuKeyedArray_GetKeys(k, 2, keys, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(keys[0], 40u);
  EXPECT_EQ(keys[1], 10u);
  // Only n entries are written; the rest of the caller's buffer keeps its content.
  EXPECT_EQ(keys[2], 0u);
  // The limit is cut to the count of 5, so a large limit cannot run past the stored keys; a
  // negative one counts as 0.
  ASSERT_EQ(zuKeyedArray_GetKeys(k, 100, keys, &n), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(keys[4], 50u);
  ASSERT_EQ(zuKeyedArray_GetKeys(k, -3, keys, &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(zuKeyedArray_GetKeys(k, 2, nullptr, &n), -2);
  EXPECT_EQ(zuKeyedArray_GetKeys(k, 2, keys, nullptr), -2);
}

TEST_F(KeyedArray, ClearThenFillAgain) {
  make(4);
  put(1, 10);
  put(2, 20);
  // Clear gives up the key storage as well, so the capacity drops to 0, unlike zuIdList_Clear,
  // which keeps it.
  ASSERT_EQ(zuKeyedArray_Clear(k), 1);
  EXPECT_EQ(k->count, 0);
  EXPECT_EQ(k->capacity, 0);
  EXPECT_EQ(k->keys, nullptr);
  int index = 5;
  EXPECT_EQ(zuKeyedArray_Find(k, 1, &index), -2);  // no key storage
  EXPECT_EQ(index, -1);
  Value v{};
  // Without key storage Find reports -2, but a copy still answers -1 as for any absent key.
  EXPECT_EQ(zuKeyedArray_GetCopy(k, &v, 1), -1);
  put(3, 30);
  put(4, 40);
  put(5, 50);
  EXPECT_EQ(pairs(), (std::vector<std::pair<uint32_t, int32_t>>{{3, 30}, {4, 40}, {5, 50}}));
  // Doubling a capacity of 0 would stay at 0, so growth after a clear has to start from a non-zero
  // size; three puts end at 4.
  EXPECT_EQ(k->capacity, 4);
  expectMirrors();
  expectFreeSlotsFrom(3);
  EXPECT_EQ(zuKeyedArray_Clear(nullptr), -2);
}

TEST_F(KeyedArray, CloneCopiesKeysValuesAndCapacity) {
  make(6);
  put(8, 80);
  put(3, 30);
  zuKeyedArray* copy = nullptr;
  ASSERT_EQ(zuKeyedArray_Clone(k, &copy), 1);
  EXPECT_EQ(copy->count, 2);
  EXPECT_EQ(copy->capacity, 6);
  EXPECT_NE(copy->keys, k->keys);
  // The comparison spans the whole capacity, so the four free slots past the count must be copied
  // too.
  EXPECT_EQ(std::memcmp(copy->keys, k->keys, 6 * sizeof(uint32_t)), 0);
  Value v{};
  ASSERT_EQ(zuKeyedArray_GetCopy(copy, &v, 3), 1);
  EXPECT_EQ(v.a, 30);
  zuKeyedArray_Release(&copy);

  ASSERT_EQ(zuKeyedArray_Clear(k), 1);  // a clone of a cleared array works too
  ASSERT_EQ(zuKeyedArray_Clone(k, &copy), 1);
  EXPECT_EQ(copy->capacity, 0);
  const Value w{1, 2};
  ASSERT_EQ(zuKeyedArray_Set(copy, &w, 9), 1);
  EXPECT_EQ(copy->count, 1);
  zuKeyedArray_Release(&copy);
  EXPECT_EQ(zuKeyedArray_Clone(nullptr, &copy), -2);
}

// Past the size where the array keeps its lookup index: a run of sets, replacements, removals
// from the front, middle and back, a clear and a clone, each followed by every lookup checked
// against a plain list kept by the test (order, values, absent keys, the free-slot answer).
TEST_F(KeyedArray, LargeArraysAnswerLookupsLikeTheScan) {
  make(4);
  // Entries stand in insertion order, so an entry's index is also the slot expected in the map.
  std::vector<std::pair<uint32_t, int32_t>> model;
  // Applies the same change to the map and the model: an existing key is replaced in place, a new
  // one goes to the end.
  auto set = [&](uint32_t key, int32_t a) {
    put(key, a);
    for (auto& kv : model)
      if (kv.first == key) {
        kv.second = a;
        return;
      }
    model.emplace_back(key, a);
  };
  auto remove = [&](uint32_t key) {
    ASSERT_EQ(zuKeyedArray_Remove(k, key), 1);
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].first == key) {
        // Erasing from the vector shifts the later entries down by one, the same order the map
        // must show after a removal.
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  };
  auto check = [&](const zuKeyedArray* a, const char* step) {
    // An ASSERT that fails in this lambda leaves only the lambda, so the test goes on with its
    // next step; the trace names the step that failed.
    SCOPED_TRACE(step);
    ASSERT_EQ(a->count, static_cast<int>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(a->keys[i], model[i].first) << "slot " << i;
      void* p = nullptr;
      ASSERT_EQ(zuKeyedArray_GetPtr(a, model[i].first, &p), 1) << model[i].first;
      EXPECT_EQ(static_cast<Value*>(p)->a, model[i].second);
      int slot = -2;
      EXPECT_EQ(zuKeyedArray_Find(a, model[i].first, &slot), 1);
      EXPECT_EQ(slot, static_cast<int>(i));
    }
    // These keys are even and are not stored in any step: the stored ones are odd, 0, or even from
    // 5000 to 5038.
    for (uint32_t absent : {2u, 4u, 1000u, 0x7FFFFFFEu}) {
      void* p = nullptr;
      EXPECT_EQ(zuKeyedArray_GetPtr(a, absent, &p), -1) << absent;
      int slot = -2;
      zuKeyedArray_Find(a, absent, &slot);
      // After the clear both count and capacity are 0, so this expects -1, the value Find writes
      // even though it returns an error there.
      EXPECT_EQ(slot, a->count < a->capacity ? a->count : -1) << absent;
    }
  };
  // Odd keys, 0 and the free-slot value itself, in an order unrelated to their values.
  for (int i = 0; i < 200; ++i) set((static_cast<uint32_t>(i) * 7919u % 401u) * 2u + 1u, i);
  set(0u, -1);
  set(kZuKeyedArrayFreeKey, -2);
  check(k, "after filling");
  // Every third key gets a new value; the count stays at 202 and each slot stays where it was.
  for (int i = 0; i < 200; i += 3) set((static_cast<uint32_t>(i) * 7919u % 401u) * 2u + 1u, 1000 + i);
  check(k, "after replacing");
  remove(model.front().first);
  remove(model.back().first);
  // Removes from the middle of what is left each time, so every removal moves entries; 202 entries
  // become 200 and then 50.
  for (int i = 0; i < 150; ++i) remove(model[model.size() / 2].first);
  check(k, "after removals");
  for (int i = 0; i < 20; ++i) set(5000u + 2u * static_cast<uint32_t>(i), i);
  check(k, "after refilling");
  zuKeyedArray* copy = nullptr;
  ASSERT_EQ(zuKeyedArray_Clone(k, &copy), 1);
  check(copy, "clone");
  zuKeyedArray_Release(&copy);
  ASSERT_EQ(zuKeyedArray_Clear(k), 1);
  model.clear();
  check(k, "after clear");
  for (int i = 0; i < 40; ++i) set(3u + 2u * static_cast<uint32_t>(i), i);
  check(k, "filled again");
}

}  // namespace
