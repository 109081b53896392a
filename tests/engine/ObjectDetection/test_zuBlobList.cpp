// The blob list: slots and the active pointers, a full list, removal of small entries, merging
// of nested and near entries, the area and overlap check, the centre weight, and the list the
// common data holds; and the blob array helpers.
#include "ObjectDetection/zuBlobList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <opencv2/core.hpp>
#include <set>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuRegionLabeler.h"
#include "zuImageAlloc.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

zuBBox boxOf(int l, int t, int r, int b) {  // columns l..r, rows t..b
  zuBBox box;
  zuBBox_Set(&box, b, t, l, r);
  return box;
}

class BlobListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&list, 0, sizeof(list));
    ASSERT_EQ(zuBlobList_Init(&list, 8), 1);
  }
  void TearDown() override { EXPECT_EQ(zuBlobList_Release(&list), 1); }
  // Adds an entry covering columns l..r and rows t..b; returns its slot.
  int add(int l, int t, int r, int b, int pixels = 1) {
    const int label = zuBlobList_Add(&list, l, t);
    EXPECT_GT(label, 0);
    zuBlobListEntry& e = list.entries[label - 1];
    e.box = boxOf(l, t, r, b);
    e.pixelCount = pixels;
    return label - 1;
  }
  std::set<int> liveSlots() const {
    std::set<int> s;
    for (int i = 0; i < list.count; ++i) s.insert(static_cast<int>(list.active[i] - list.entries));
    return s;
  }
  zuBlobList list;
};

TEST_F(BlobListTest, SlotsAndActivePointers) {
  EXPECT_EQ(zuBlobList_Add(&list, 3, 4), 1);
  EXPECT_EQ(zuBlobList_Add(&list, 5, 6), 2);
  EXPECT_EQ(zuBlobList_Add(&list, 7, 8), 3);
  const zuBlobListEntry& e = list.entries[1];
  EXPECT_EQ(e.box.m_i_lCol, 5);
  EXPECT_EQ(e.box.m_i_rCol, 5);
  EXPECT_EQ(e.box.m_i_bRow, 6);
  EXPECT_EQ(e.box.m_i_tRow, 6);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.highWater, 3);

  ASSERT_EQ(zuBlobList_SetUsed(&list, 0, 0), 1);  // the last pointer takes its place
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(liveSlots(), (std::set<int>{1, 2}));
  EXPECT_EQ(list.highWater, 3);
  EXPECT_EQ(zuBlobList_getMinUsableIndex(&list), 0);  // the freed slot comes first
  ASSERT_EQ(zuBlobList_SetUsed(&list, 2, 0), 1);
  EXPECT_EQ(list.highWater, 2);

  // Clearing a slot that is not in use again, or setting a used one again, keeps the count.
  ASSERT_EQ(zuBlobList_SetUsed(&list, 2, 0), 1);
  EXPECT_EQ(list.count, 1);
  ASSERT_EQ(zuBlobList_SetUsed(&list, 1, 1), 1);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(zuBlobList_SetUsed(&list, 8, 1), -1);
  EXPECT_EQ(zuBlobList_SetUsed(&list, -1, 0), -1);
  EXPECT_EQ(zuBlobList_SetUsed(nullptr, 0, 0), -2);

  ASSERT_EQ(zuBlobList_Reset(&list), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.highWater, 0);
  EXPECT_EQ(zuBlobList_getMinUsableIndex(&list), 0);
  EXPECT_EQ(zuBlobList_Add(&list, 1, 1), 1);
}

TEST_F(BlobListTest, FullListHandsOutNothing) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(zuBlobList_Add(&list, i, i), i + 1);
  EXPECT_EQ(zuBlobList_getMinUsableIndex(&list), -1);
  const zuBlobListEntry before = list.entries[0];
  EXPECT_EQ(zuBlobList_Add(&list, 50, 50), -1);
  EXPECT_EQ(list.count, 8);
  EXPECT_EQ(std::memcmp(&before, &list.entries[0], sizeof(before)), 0);
  ASSERT_EQ(zuBlobList_SetUsed(&list, 5, 0), 1);
  EXPECT_EQ(zuBlobList_Add(&list, 50, 50), 6);
}

TEST_F(BlobListTest, InitChangesCapacityAndEmptiesTheList) {
  add(0, 0, 3, 3);
  add(5, 5, 9, 9);
  ASSERT_EQ(zuBlobList_Init(&list, 8), 1);  // the same capacity: nothing changes
  EXPECT_EQ(list.count, 2);
  ASSERT_EQ(zuBlobList_Init(&list, 2), 1);  // new arrays: no live entries left
  EXPECT_EQ(list.capacity, 2);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.highWater, 0);
  EXPECT_EQ(zuBlobList_Add(&list, 1, 1), 1);
  EXPECT_EQ(zuBlobList_Init(&list, 0), -1);
  EXPECT_EQ(zuBlobList_Init(nullptr, 4), -2);
}

TEST_F(BlobListTest, RemoveSmallLooksAtTheMovedEntryAgain) {
  const int small1 = add(0, 0, 1, 1);      // 2 x 2
  const int big = add(10, 10, 29, 29);     // 20 x 20
  const int small2 = add(40, 40, 42, 60);  // 3 wide
  const int tall = add(50, 0, 59, 30);
  ASSERT_EQ(zuBlobList_RemoveSmall(&list, 5, 5, 100, 100, 1.0f), 1);
  EXPECT_EQ(liveSlots(), (std::set<int>{big, tall}));
  EXPECT_EQ(list.entries[small1].label, 0);
  EXPECT_EQ(list.entries[small2].label, 0);
  EXPECT_EQ(list.entries[big].label, big + 1);
}

TEST_F(BlobListTest, RemoveSmallScalesLimitsByTheCentreWeight) {
  // Frame 100 x 100, minimum weight 0.25: a corner box weighs sqrt(0.25) = 0.5, so a limit of
  // 10 becomes 5 there; the same box at the centre keeps the full limit.
  const int corner = add(0, 0, 5, 5);     // 6 x 6 at the corner
  const int centre = add(47, 47, 52, 52);  // 6 x 6 at the centre
  EXPECT_FLOAT_EQ(zuBlobList_CenterWeight(100, 100, &list.entries[corner].box, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(zuBlobList_CenterWeight(100, 100, &list.entries[centre].box, 0.25f), 1.0f);
  ASSERT_EQ(zuBlobList_RemoveSmall(&list, 10, 10, 100, 100, 0.25f), 1);
  EXPECT_EQ(liveSlots(), (std::set<int>{corner}));
}

TEST_F(BlobListTest, MergeNearTable) {
  const struct {
    const char* why;
    std::vector<std::array<int, 4>> boxes;  // l, t, r, b
    int shapeCheck;
    std::vector<std::array<int, 4>> expected;  // boxes of the live entries
  } cases[] = {
      {"nested box joins the first in active order whatever the sizes",
       {{{40, 40, 45, 45}}, {{0, 0, 90, 90}}}, 0, {{{0, 0, 90, 90}}}},
      {"near but both large: kept apart", {{{0, 0, 29, 29}}, {{33, 0, 62, 29}}}, 0,
       {{{0, 0, 29, 29}}, {{33, 0, 62, 29}}}},
      {"near and one small: joined", {{{0, 0, 29, 29}}, {{33, 0, 35, 2}}}, 0, {{{0, 0, 35, 29}}}},
      {"far and small: kept apart", {{{0, 0, 29, 29}}, {{60, 60, 61, 61}}}, 0,
       {{{0, 0, 29, 29}}, {{60, 60, 61, 61}}}},
      {"shape check: a head above a body", {{{10, 0, 19, 9}}, {{5, 12, 24, 51}}}, 1,
       {{{5, 0, 24, 51}}}},
      {"chain: joining repeats until nothing joins",
       {{{0, 0, 2, 2}}, {{5, 0, 7, 2}}, {{10, 0, 12, 2}}}, 0, {{{0, 0, 12, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuBlobList_Reset(&list), 1);
    int pixels = 0;
    for (const auto& b : c.boxes) {
      add(b[0], b[1], b[2], b[3], 10);
      pixels += 10;
    }
    // Margins 4 columns and rows; small means below 5 x 5.
    ASSERT_EQ(zuBlobList_MergeNear(&list, 4, 4, 5, 5, 100, 100, 1.0f, c.shapeCheck), 1);
    ASSERT_EQ(list.count, static_cast<int>(c.expected.size()));
    int total = 0;
    std::set<std::array<int, 4>> got, want(c.expected.begin(), c.expected.end());
    for (int i = 0; i < list.count; ++i) {
      const zuBlobListEntry* e = list.active[i];
      got.insert({e->box.m_i_lCol, e->box.m_i_bRow, e->box.m_i_rCol, e->box.m_i_tRow});
      total += e->pixelCount;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(total, pixels);  // merged entries hand over their pixels
  }
  // The nested case keeps the first entry: its slot survives.
  ASSERT_EQ(zuBlobList_Reset(&list), 1);
  add(40, 40, 45, 45);
  add(0, 0, 90, 90);
  ASSERT_EQ(zuBlobList_MergeNear(&list, 0, 0, 0, 0, 100, 100, 1.0f, 0), 1);
  EXPECT_EQ(liveSlots(), (std::set<int>{0}));
  EXPECT_EQ(list.entries[1].label, 0);
}

TEST(ZuBlobListMergeCheck, AreaRatioAndOverlap) {
  const struct {
    zuBBox a, b;
    int expected;
    const char* why;
  } cases[] = {
      {boxOf(0, 0, 9, 9), boxOf(0, 0, -1, 9), 1, "an empty box"},
      {boxOf(0, 0, 9, 9), boxOf(50, 50, 59, 59), 0, "equal areas far apart: ratio 100"},
      {boxOf(0, 0, 9, 9), boxOf(20, 0, 51, 30), 1, "a box 10 times larger: ratio 10"},
      {boxOf(0, 0, 0, 0), boxOf(0, 0, 99, 99), 0, "ratio below 8"},
      {boxOf(0, 0, 19, 19), boxOf(0, 0, 9, 9), 1, "ratio 400, nested: overlap 100 % of the smaller"},
      {boxOf(0, 0, 29, 29), boxOf(40, 40, 49, 49), 1, "ratio 900: joined however far"},
      {boxOf(0, 0, 19, 19), boxOf(30, 30, 39, 39), 0, "ratio 400, apart, joint box mostly empty"},
      {boxOf(0, 0, 19, 9), boxOf(20, 0, 29, 9), 1, "ratio 200, side by side: 100 % of the joint box"},
      {boxOf(0, 0, 9, 9), boxOf(0, 0, 19, 14), 1, "ratio 33, overlap 100 % of the smaller"},
      {boxOf(0, 0, 9, 9), boxOf(12, 0, 31, 19), 1, "ratio 25, apart: 500 of 640 is 78 %, above 56"},
      {boxOf(0, 0, 9, 9), boxOf(50, 50, 69, 69), 0, "ratio 25, apart: 500 of 4900 is 10 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuBlobList_MergeCheck(&c.a, &c.b), c.expected);
  }
}

TEST(ZuBlobArray, AppendsZeroFilledRecords) {
  zuDynArray* blobs = nullptr;
  ASSERT_EQ(zuDynArray_Create(&blobs, sizeof(zuBlob), 1, 2), 1);
  zuBlob dirty;
  std::memset(&dirty, 0x5a, sizeof(dirty));
  ASSERT_EQ(zuDynArray_Append(blobs, &dirty), 1);
  ASSERT_EQ(zuBlobArray_Clear(blobs), 1);
  const ZuRect box{3, 4, 1, 1};
  ASSERT_EQ(zuBlobArray_AppendBox(blobs, &box), 1);
  void* at = nullptr;
  ASSERT_EQ(zuDynArray_GetAt(blobs, 0, &at), 1);
  const zuBlob* b = static_cast<const zuBlob*>(at);
  EXPECT_EQ(b->box.x, 3);
  EXPECT_EQ(b->box.width, 1);
  EXPECT_EQ(b->matched, 0);
  EXPECT_EQ(b->trackLink, 0);
  EXPECT_EQ(b->pixelCount, 0);
  EXPECT_EQ(b->color.colorCode, 0);
  EXPECT_EQ(zuBlobArray_AppendBox(nullptr, &box), -2);
  EXPECT_EQ(zuBlobArray_AppendBox(blobs, nullptr), -2);
  EXPECT_EQ(zuBlobArray_Clear(nullptr), -2);
  zuDynArray_Release(&blobs);
}

// 300 separate squares of decreasing size: the 255 largest become blobs 0 .. 254 with the values
// 1 .. 255; the pixels of the other 45 are cleared, so no label wraps onto another blob's.
TEST(ZuBlobArray, FromRegionsStopsAt255Labels) {
  constexpr int W = 320, H = 240;
  ZuImage* mask = nullptr;
  ZuImage* labels8 = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&mask, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&labels8, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat m = cv::cvarrToMat(mask);
  for (int i = 0; i < 300; ++i) {
    const int x = (i % 30) * 10, y = (i / 30) * 10;
    const int side = i < 255 ? 3 : 2;  // the last 45 are the smallest
    m(cv::Rect(x, y, side, side)).setTo(255);
  }
  zuRegionLabeler* r = nullptr;
  ASSERT_EQ(zuRegionLabeler_Create(&r, W, H), 1);
  ASSERT_EQ(zuRegionLabeler_Label(mask, r), 1);
  ASSERT_EQ(r->regionCount, 300);
  zuDynArray* blobs = nullptr;
  ASSERT_EQ(zuDynArray_Create(&blobs, sizeof(zuBlob), 1, 2), 1);
  ASSERT_EQ(zuBlobArray_FromRegions(r, blobs, labels8), 1);
  int count = 0;
  ASSERT_EQ(zuDynArray_GetCount(blobs, &count), 1);
  ASSERT_EQ(count, 255);
  const cv::Mat l8 = cv::cvarrToMat(labels8);
  for (int i = 0; i < count; ++i) {
    void* at = nullptr;
    ASSERT_EQ(zuDynArray_GetAt(blobs, i, &at), 1);
    const zuBlob* b = static_cast<const zuBlob*>(at);
    EXPECT_EQ(b->box.width, 3);
    EXPECT_EQ(b->box.height, 3);
    const cv::Mat mine = l8 == i + 1;
    EXPECT_EQ(cv::countNonZero(mine), 9) << "blob " << i;
    EXPECT_EQ(cv::countNonZero(mine(cv::Rect(b->box.x, b->box.y, 3, 3))), 9) << "blob " << i;
  }
  EXPECT_EQ(cv::countNonZero(l8), 255 * 9);  // the 2 x 2 squares carry no label
  for (int i = 255; i < 300; ++i)
    EXPECT_EQ(l8.at<uint8_t>((i / 30) * 10, (i % 30) * 10), 0);

  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuBlobArray_FromRegions(r, blobs, small), -1);
  EXPECT_EQ(zuBlobArray_FromRegions(nullptr, blobs, labels8), -2);
  EXPECT_EQ(zuBlobArray_FromRegions(r, nullptr, labels8), -2);
  EXPECT_EQ(zuBlobArray_FromRegions(r, blobs, nullptr), -2);

  // The 16- to 8-bit remap through a table clears values past 255 instead of folding them.
  std::vector<uint16_t> table(kZuRegionTableSize);
  for (int i = 0; i < kZuRegionTableSize; ++i) table[i] = static_cast<uint16_t>(i);
  ASSERT_EQ(zuRegionLabeler_RemapTo8(r->labels, labels8, table.data()), 1);
  EXPECT_EQ(cv::countNonZero(l8), 255 * 9);
  EXPECT_EQ(zuRegionLabeler_RemapTo8(r->labels, small, table.data()), -1);
  EXPECT_EQ(zuRegionLabeler_RemapTo8(r->labels, labels8, nullptr), -2);

  zuImageAlloc_Release(&small);
  zuDynArray_Release(&blobs);
  zuRegionLabeler_Release(&r);
  zuImageAlloc_Release(&mask);
  zuImageAlloc_Release(&labels8);
}

TEST(ZuBlobListInCommonData, MadeWithTheFrameDataAndReleasedWithIt) {
  const uint32_t before = zuMemLiveBlocks();
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  zuInputData* s = data->inputData;
  zuAllData_SetDefaults(s);
  s->pixelFormat = 1;
  s->videoScaleFactor = 5;
  s->width = 64;
  s->height = 48;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(zuAllData_SetVideoFormat(data), 1);
    zuBlobList* list = data->commonData->mergeBlobList;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, kZuBlobListCapacity);
    EXPECT_EQ(list->count, 0);
    for (int i = 0; i < kZuBlobListCapacity; ++i) ASSERT_EQ(zuBlobList_Add(list, i, 0), i + 1);
    EXPECT_EQ(zuBlobList_Add(list, 0, 0), -1);
  }
  EXPECT_EQ(zuAllData_ReleaseFrameData(data), 1);
  EXPECT_EQ(data->commonData->mergeBlobList, nullptr);
  EXPECT_EQ(zuAllData_Release(&data), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

}  // namespace

// The 16- to 8-bit remap pixel by pixel through its table, with runs of background (label 0)
// of every length and labels at every position of a row of 8 n + 3 pixels, whatever label 0 maps
// to (a value, or one past 255 that clears).
TEST(ZuRegionLabelerRemap, EveryPixelTakesItsTableValue) {
  const int W = 8 * 5 + 3, H = 6;
  ZuImage* labels16 = nullptr;
  ZuImage* labels8 = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&labels16, W, H, IPL_DEPTH_16U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&labels8, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat l16 = cv::cvarrToMat(labels16), l8 = cv::cvarrToMat(labels8);
  l16.setTo(0);
  for (int y = 0; y < H; ++y)
    for (int x = y; x < W; x += 7 + y) l16.at<uint16_t>(y, x) = static_cast<uint16_t>(1 + (x * 37 + y) % 400);
  for (const uint16_t zeroTo : {uint16_t{0}, uint16_t{7}, uint16_t{300}}) {
    std::vector<uint16_t> table(kZuRegionTableSize);
    for (int i = 0; i < kZuRegionTableSize; ++i) table[i] = static_cast<uint16_t>((i * 5) % 600);
    table[0] = zeroTo;
    l8.setTo(99);
    ASSERT_EQ(zuRegionLabeler_RemapTo8(labels16, labels8, table.data()), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint16_t v = table[l16.at<uint16_t>(y, x)];
        EXPECT_EQ(l8.at<uint8_t>(y, x), v <= 255 ? v : 0) << zeroTo << " " << x << "," << y;
      }
  }
  zuImageAlloc_Release(&labels16);
  zuImageAlloc_Release(&labels8);
}
