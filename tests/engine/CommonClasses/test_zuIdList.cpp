/*
 * Checks a list of fixed-size records, each starting with an id and a seen flag, kept in a
 * zuDynArray. The fixture creates a list of TrackState before each test and requires its release
 * to succeed afterwards. Adding or meeting an id sets the record's flag; a sweep drops the records
 * whose flag is clear and clears the flag of the rest. So what a sweep keeps depends on the calls
 * made since the sweep before it, and the tests read the outcome from the raw array in slot order.
 */
#include "CommonClasses/zuIdList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A detector's per-object record: the id-list head, then its own state.
struct TrackState {
  zuIdRecord head;
  int32_t frames;
  int32_t zone;
};

class IdList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zuIdList_Create(&list, sizeof(TrackState)), 1); }
  void TearDown() override { EXPECT_EQ(zuIdList_Release(&list), 1); }
  // The returned pointer leads into the list's own storage, so an add that grows the array may
  // leave it dangling. Use it before adding many more ids.
  TrackState* meet(int32_t id) {
    // The id -7 must not reach the list: the record gets the requested id and seen 1, while frames
    // 0 and zone 5 come from here.
    const TrackState initial{{-7, 0}, 0, 5};
    void* r = nullptr;
    EXPECT_EQ(zuIdList_FindOrAdd(list, id, &initial, &r), 1);
    return static_cast<TrackState*>(r);
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (int i = 0; i < list->count; ++i)
      out.push_back(reinterpret_cast<const TrackState*>(list->data)[i].head.id);
    return out;
  }
  zuDynArray* list = nullptr;
};

TEST(IdListCreate, RecordSizeMustHoldIdAndFlag) {
  struct Case {
    int size;
    // 7 is one byte short of a 4-byte id plus a 4-byte flag and 8 just fits; 13 shows that the
    // size need not be a multiple of four.
    int result;
  } cases[] = {{7, -1}, {0, -1}, {-8, -1}, {8, 1}, {13, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The non-null start value makes it visible that a failed create writes null, which the
    // release below then accepts.
    zuDynArray* l = reinterpret_cast<zuDynArray*>(0x10);
    EXPECT_EQ(zuIdList_Create(&l, c.size), c.result);
    if (c.result == 1) {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->capacity, 100);
      EXPECT_EQ(l->growFactor, 2);
      EXPECT_EQ(l->elementSize, c.size);
    } else {
      EXPECT_EQ(l, nullptr);
    }
    EXPECT_EQ(zuIdList_Release(&l), 1);
    EXPECT_EQ(l, nullptr);
  }
  EXPECT_EQ(zuIdList_Create(nullptr, 8), 0);
  EXPECT_EQ(zuIdList_Release(nullptr), 1);
}

TEST_F(IdList, FindOrAddCreatesOneRecordPerIdFromTheTemplate) {
  TrackState* a = meet(4);
  a->frames = 1;
  meet(9);
  TrackState* again = meet(4);
  EXPECT_EQ(ids(), (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(again->frames, 1);  // the same record
  EXPECT_EQ(again->head.seen, 1);
  EXPECT_EQ(again->zone, 5);  // from the template
  TrackState* b = nullptr;
  void* r = nullptr;
  ASSERT_EQ(zuIdList_FindOrAdd(list, 11, nullptr, &r), 1);
  b = static_cast<TrackState*>(r);
  EXPECT_EQ(b->head.id, 11);
  EXPECT_EQ(b->head.seen, 1);
  EXPECT_EQ(b->zone, 0);  // a null template gives zeroes
}

TEST_F(IdList, FindDoesNotMark) {
  meet(3);
  ASSERT_EQ(zuIdList_Sweep(list), 1);  // resets the flag
  void* r = reinterpret_cast<void*>(0x10);
  ASSERT_EQ(zuIdList_Find(list, 8, &r), 1);
  EXPECT_EQ(r, nullptr);
  ASSERT_EQ(zuIdList_Find(list, 3, &r), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(static_cast<TrackState*>(r)->head.seen, 0);
  ASSERT_EQ(zuIdList_Sweep(list), 1);  // not met since: removed
  EXPECT_TRUE(ids().empty());
}

TEST_F(IdList, SweepKeepsOnlyRecordsMetSinceTheLastSweep) {
  for (int32_t id : {1, 2, 3, 4, 5}) meet(id);
  // Adding counts as meeting, so the first sweep keeps all five and leaves their flags at 0. Only
  // 2 and 5 are marked again before the second one.
  ASSERT_EQ(zuIdList_Sweep(list), 1);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (int i = 0; i < list->count; ++i)
    EXPECT_EQ(reinterpret_cast<TrackState*>(list->data)[i].head.seen, 0);
  meet(2);
  meet(5);
  ASSERT_EQ(zuIdList_Sweep(list), 1);
  EXPECT_EQ(ids(), (std::vector<int32_t>{2, 5}));
  ASSERT_EQ(zuIdList_Sweep(list), 1);
  EXPECT_TRUE(ids().empty());
}

TEST_F(IdList, ClearKeepsTheCapacity) {
  for (int32_t id = 0; id < 150; ++id) meet(id);
  // 150 records exceed the initial 100 slots, and the growth factor of 2 gives 200.
  EXPECT_EQ(list->capacity, 200);
  ASSERT_EQ(zuIdList_Clear(list), 1);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->capacity, 200);
}

TEST(IdListNull, NullAndUnusableListsAreRefused) {
  void* r = reinterpret_cast<void*>(0x10);
  EXPECT_EQ(zuIdList_Clear(nullptr), 0);
  EXPECT_EQ(zuIdList_Sweep(nullptr), 0);
  EXPECT_EQ(zuIdList_FindOrAdd(nullptr, 1, nullptr, &r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(zuIdList_Find(nullptr, 1, &r), 0);
  // An array whose records are too small for the id and flag.
  zuDynArray* small = nullptr;
  ASSERT_EQ(zuDynArray_Create(&small, 4, 4, 2), 1);
  ASSERT_EQ(zuDynArray_AppendInt(small, 1), 1);
  // A 4-byte record has room for the id but not for the flag, so the call must refuse before it
  // touches a record.
  EXPECT_EQ(zuIdList_FindOrAdd(small, 1, nullptr, &r), 0);
  EXPECT_EQ(zuIdList_Sweep(small), 0);
  EXPECT_EQ(small->count, 1);
  zuDynArray_Release(&small);
}

TEST(IdListRecords, OddRecordSizesKeepIdsApart) {
  zuDynArray* l = nullptr;
  ASSERT_EQ(zuIdList_Create(&l, 11), 1);  // records at unaligned offsets
  void* r = nullptr;
  for (int32_t id : {70000, -3, 12}) ASSERT_EQ(zuIdList_FindOrAdd(l, id, nullptr, &r), 1);
  ASSERT_EQ(zuIdList_Find(l, -3, &r), 1);
  ASSERT_NE(r, nullptr);
  int32_t id = 0;
  // The second record starts at byte 11, which is not aligned for an int32_t, hence the copy
  // instead of a cast.
  std::memcpy(&id, r, 4);
  EXPECT_EQ(id, -3);
  EXPECT_EQ(static_cast<uint8_t*>(r) - l->data, 11);
  zuIdList_Release(&l);
}

}  // namespace
