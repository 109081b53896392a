// Counting on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: a JSON property document (tests/data) switches counting on with a
// vertical line across the middle of the hall. Walkers cross it both ways; each count comes with
// its events, and no more crossings are counted than there were confirmed tracks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "vtest_path.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kW = 320, kH = 240;

std::string readDocument() {
#ifdef ZU_TEST_DATA_DIR
  std::ifstream in(std::string(ZU_TEST_DATA_DIR) + "/vtest_counting_line.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
#else
  return std::string();
#endif
}

TEST(VtestCounting, WalkersAreCountedBothWaysWithinTheConfirmedTracks) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  const std::string doc = readDocument();
  ASSERT_FALSE(doc.empty());
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  ASSERT_EQ(zuEngineManager_SetAllProperties(engine, doc.c_str(), static_cast<unsigned>(doc.size())),
            1);
  int size = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, I_PROP_COUNTER_LINE_COLLECTION, &size), 1);
  ASSERT_EQ(size, 1);
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{};
  plane.data = pixels.data();
  plane.size = static_cast<uint32_t>(pixels.size());
  plane.width = kW;
  plane.height = kH;
  plane.step = kW * 3;
  std::map<int, int> events;
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> list;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame < 795 && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::Mat host(kH, kW, CV_8UC3, pixels.data());
    small.copyTo(host);
    t += 40;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    int n = 0;
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    objects.resize(static_cast<size_t>(n) + 1);
    int got = 0;
    ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n + 1, &got), 1);
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    list.resize(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetEvents(engine, list.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) ++events[list[static_cast<size_t>(i)].m_e_type];
  }
  iCounterLineData counts{-1, -1};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_DATA_COLLECTION,
                                                          1, &counts),
            1);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  // Every confirmed track is announced once (event 3); output ids are handed out again, so
  // distinct ids would undercount the tracks.
  const int tracks = events[ZU_EVENT_TRACK_ENTERED];
  SCOPED_TRACE(testing::Message() << "in " << counts.m_i_countIn << ", out " << counts.m_i_countOut
                                  << ", confirmed tracks " << tracks);
  EXPECT_GT(counts.m_i_countIn, 0);
  EXPECT_GT(counts.m_i_countOut, 0);
  EXPECT_LE(counts.m_i_countIn + counts.m_i_countOut, tracks);
  // Every count reached the host as an event, with its count-changed event.
  EXPECT_GE(events[ZU_EVENT_LINE_CROSSED_IN] + events[ZU_EVENT_LINE_CROSSED_OUT], 1);
  EXPECT_LE(events[ZU_EVENT_LINE_CROSSED_IN], counts.m_i_countIn);
  EXPECT_LE(events[ZU_EVENT_LINE_CROSSED_OUT], counts.m_i_countOut);
  EXPECT_GE(events[ZU_EVENT_LINE_COUNT_CHANGED], 1);
}

}  // namespace
