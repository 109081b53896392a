// The audience statistics over the advertising monitor's first zone; the zone's current numbers
// are set by the test frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zuAdMonitor.h"
#include "zuAllData.h"
#include "zuEventStatistics.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// Builds a statistics object bound to an advertising monitor, both working on one zuAllData. Tests
// write counts straight into a zone's state, and Process then reads them, so no images or
// detectors are involved.
class Statistics : public ::testing::Test {
 protected:
  static constexpr int W = 16, H = 12;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    data->commonData->internalWidth = W;
    data->commonData->internalHeight = H;
    ASSERT_EQ(zuAdMonitor_Create(&monitor), 1);
    ASSERT_EQ(zuAdMonitor_SetVideoFormat(monitor, data), 1);
    ASSERT_EQ(zuEventStatistics_Create(&stats), 1);
    // The monitor is bound before the format is set. Process needs that format call: after a Clear
    // it returns -2 until the format is set again.
    ASSERT_EQ(zuEventStatistics_BindAdMonitor(stats, monitor), 1);
    ASSERT_EQ(zuEventStatistics_SetVideoFormat(stats, data), 1);
    data->inputData->prop1901 = 1;
    const int32_t date[6] = {2026, 12, 27, 22, 30, 15};
    std::memcpy(data->inputData->frameDateTime, date, sizeof(date));
  }
  // Released in the reverse order of creation, since the statistics refer to the monitor and both
  // were set up with the shared data.
  void TearDown() override {
    EXPECT_EQ(zuEventStatistics_Release(&stats), 1);
    EXPECT_EQ(zuAdMonitor_Release(&monitor), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  void addZone(int key) {
    // The mask covers the whole 16 x 12 image. A second call refills the vector at the same size,
    // so its storage does not move and a pointer held from an earlier zone stays valid.
    pixels.assign(W * H, 255);
    iAdMonitor rec{};
    rec.m_i_enableAdMonitor = 1;
    rec.m_i_minInsidePerc = 50;
    rec.m_f_minInsideSecs = 1;
    rec.m_u_adZoneMask = {pixels.data(), W * H, W, H, W};
    ASSERT_EQ(zuAdMonitor_CollectionProperty_SetElement(monitor, 1701, key, &rec), 1);
  }
  // A frame whose first zone has these counts.
  void frame(int current, int dwell, int dwellLong, int key = 1) {
    // The zone must have been added under this key before. A failed ASSERT leaves only this
    // helper, not the test that called it.
    auto* z = static_cast<zuAdZoneState*>(zuZoneStates_Find(&monitor->zones, key));
    ASSERT_NE(z, nullptr);
    // The current count includes the dwelling objects, so passers-by come out as current minus
    // dwell: 5 and 2 give 3.
    z->objCurrent = current;
    z->objCurrentDwell = dwell;
    z->objCurrentDwellLong = dwellLong;
    ASSERT_EQ(zuEventStatistics_Process(stats), 1);
  }
  std::vector<int32_t> words() {
    // Filled with -7 so that a word the getter does not write cannot pass for a real 0.
    std::vector<int32_t> w(ZU_EVENT_STATISTICS_WORDS, -7);
    EXPECT_EQ(zuEventStatistics_GetProperty(stats, 1902, w.data()), 1);
    return w;
  }
  zuAllData* data = nullptr;
  zuAdMonitor* monitor = nullptr;
  zuEventStatistics* stats = nullptr;
  std::vector<uint8_t> pixels;
};

TEST_F(Statistics, MinimumMaximumAverageOfTheViewers) {
  static_assert(sizeof(zuEventStatisticsData) == 244, "61 words");
  addZone(1);
  frame(5, 2, 0);
  frame(3, 0, 0);
  frame(9, 4, 1);
  // Words 0 to 2 hold the current values. Three groups of minimum, maximum and average follow:
  // viewers at 3, passers-by at 6, long viewers at 9. Viewers of 2, 0 and 4 give 0, 4 and 6 / 3 =
  // 2.
  std::vector<int32_t> w = words();
  EXPECT_EQ(w[0], 4);  // current viewers
  EXPECT_EQ(w[1], 1);  // current long viewers
  EXPECT_EQ(w[2], 5);  // current passers-by
  EXPECT_EQ((std::vector<int32_t>(w.begin() + 3, w.begin() + 6)), (std::vector<int32_t>{0, 4, 2}));
  // Passers-by 3, 3, 5: average 11 / 3 = 3.
  EXPECT_EQ((std::vector<int32_t>(w.begin() + 6, w.begin() + 9)), (std::vector<int32_t>{3, 5, 3}));
  // Long viewers were 0, 0 and 1, and the integer average 1 / 3 drops to 0.
  EXPECT_EQ((std::vector<int32_t>(w.begin() + 9, w.begin() + 12)), (std::vector<int32_t>{0, 1, 0}));

  // A restart, then viewers 3, 5, 4: the first value starts the minimum.
  ASSERT_EQ(zuEventStatistics_SetVideoFormat(stats, data), 1);
  frame(3, 3, 0);
  frame(5, 5, 0);
  frame(4, 4, 0);
  w = words();
  // The minimum is 3, so neither the 0 seen before the restart nor a zeroed start value takes
  // part. The average is 12 / 3 = 4, and the frame count covers only the three new frames.
  EXPECT_EQ((std::vector<int32_t>(w.begin() + 3, w.begin() + 6)), (std::vector<int32_t>{3, 5, 4}));
  EXPECT_EQ(stats->frameCount, 3u);
}

TEST_F(Statistics, TotalsAndStartDateTimeWords) {
  addZone(1);
  auto* z = static_cast<zuAdZoneState*>(zuZoneStates_Find(&monitor->zones, 1));
  z->objCounter = 10;
  z->objCounterDwell = 4;
  z->objCounterDwellLong = 1;
  frame(0, 0, 0);
  // The date of later frames does not move the start.
  data->inputData->frameDateTime[5] = 59;
  frame(0, 0, 0);
  const std::vector<int32_t> w = words();
  // Totals come from the zone's running counters. Passers-by are again a difference: 10 - 4 = 6.
  EXPECT_EQ(w[12], 4);
  EXPECT_EQ(w[13], 1);
  EXPECT_EQ(w[14], 6);
  const std::vector<int32_t> date = {2026, 12, 27, 22, 30, 15};
  // The start date and time is stored three times, six words each, and the last copy ends at word
  // 60, the final one. The seconds stay 15 although the second frame carried 59.
  for (int at : {15, 28, 55})
    EXPECT_EQ((std::vector<int32_t>(w.begin() + at, w.begin() + at + 6)), date) << at;
  for (int i = 21; i < 28; ++i) EXPECT_EQ(w[i], 0) << i;
  for (int i = 34; i < 55; ++i) EXPECT_EQ(w[i], 0) << i;
}

TEST_F(Statistics, WithoutZoneOnlyTheFramesAndTheStartMove) {
  std::vector<int32_t> w = words();
  EXPECT_EQ(w, std::vector<int32_t>(ZU_EVENT_STATISTICS_WORDS, 0));  // before the first frame
  // A missing zone is not an error: the call returns 1, counts the frame and records the start,
  // while words 0 to 14 stay 0.
  ASSERT_EQ(zuEventStatistics_Process(stats), 1);
  ASSERT_EQ(zuEventStatistics_Process(stats), 1);
  EXPECT_EQ(stats->frameCount, 2u);
  w = words();
  EXPECT_EQ(w[15], 2026);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(w[i], 0) << i;
  // Frames without a zone do not lower the averages: 2 frames without, then viewers 6 and 2.
  addZone(1);
  frame(6, 6, 0);
  frame(2, 2, 0);
  // The average divides by the frames that had a zone: (6 + 2) / 2 = 4. Dividing by all four
  // counted frames would give 2.
  EXPECT_EQ(words()[5], 4);
  EXPECT_EQ(stats->frameCount, 4u);
}

TEST_F(Statistics, OffKeepsTheLastValuesAndClearRestarts) {
  addZone(1);
  frame(2, 2, 0);
  data->inputData->prop1901 = 0;
  // With 1901 at 0 Process still returns 1, as the helper asserts, but it neither reads the zone
  // nor counts the frame.
  frame(8, 8, 8);
  EXPECT_EQ(words()[0], 2);
  EXPECT_EQ(stats->frameCount, 1u);
  ASSERT_EQ(zuEventStatistics_Clear(stats), 1);
  EXPECT_EQ(stats->frameCount, 0u);
  // Clear keeps the monitor pointer, so what Process lacks afterwards is the format, not the
  // binding.
  EXPECT_EQ(stats->adMonitor, monitor);
  EXPECT_EQ(zuEventStatistics_Process(stats), -2);  // unbound until the next format
}

TEST_F(Statistics, FirstZoneInKeyOrderIsRead) {
  addZone(5);
  addZone(2);
  auto* z5 = static_cast<zuAdZoneState*>(zuZoneStates_Find(&monitor->zones, 5));
  // Only zone 5 gets viewers. Reading 7 therefore shows that the zone added first is used, not the
  // one with the lowest key, which would give 0.
  z5->objCurrentDwell = 7;
  ASSERT_EQ(zuEventStatistics_Process(stats), 1);
  EXPECT_EQ(words()[0], 7);  // 5 was built first
}

TEST_F(Statistics, HostileCalls) {
  // The float is cut to an integer, so 1.9 is stored as 1 and read back as 1.0.
  float on = 1.9f;
  EXPECT_EQ(zuEventStatistics_SetProperty(stats, 1901, &on), 1);
  EXPECT_EQ(data->inputData->prop1901, 1);
  float v = 0;
  EXPECT_EQ(zuEventStatistics_GetProperty(stats, 1901, &v), 1);
  EXPECT_EQ(v, 1.0f);
  // None of these values fits a 32-bit integer, and converting them would be undefined in C++.
  // They are refused with -1 and the stored switch keeps its value.
  const float bad[] = {std::nanf(""), 1e20f, -1e20f};
  for (float b : bad) EXPECT_EQ(zuEventStatistics_SetProperty(stats, 1901, &b), -1) << b;
  EXPECT_EQ(data->inputData->prop1901, 1);
  std::vector<int32_t> w(ZU_EVENT_STATISTICS_WORDS);
  // 1902 can be read but not set, and an attempt gives -6, the same code as for 1903. Null
  // pointers give -2 instead.
  EXPECT_EQ(zuEventStatistics_SetProperty(stats, 1902, w.data()), -6);
  EXPECT_EQ(zuEventStatistics_GetProperty(stats, 1903, w.data()), -6);
  EXPECT_EQ(zuEventStatistics_GetProperty(stats, 1902, nullptr), -2);
  EXPECT_EQ(zuEventStatistics_SetProperty(stats, 1901, nullptr), -2);
  EXPECT_EQ(zuEventStatistics_GetProperty(nullptr, 1902, w.data()), -2);
  EXPECT_EQ(zuEventStatistics_Process(nullptr), -2);
  EXPECT_EQ(zuEventStatistics_BindAdMonitor(nullptr, monitor), -2);
}

}  // namespace

namespace {

TEST_F(Statistics, SumsDoNotWrap) {
  addZone(1);
  // Two such frames add up to 4294967294, beyond a signed 32-bit sum. The average is still
  // INT32_MAX only if the sum is kept in something wider.
  frame(INT32_MAX, INT32_MAX, INT32_MAX);
  frame(INT32_MAX, INT32_MAX, INT32_MAX);
  const std::vector<int32_t> w = words();
  EXPECT_EQ(w[5], INT32_MAX);   // average of viewers
  EXPECT_EQ(w[11], INT32_MAX);  // average of long viewers
  EXPECT_EQ(w[8], 0);           // passers-by: current minus viewers
}

}  // namespace
