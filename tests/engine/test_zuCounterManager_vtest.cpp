// Counting on real video (vtest.avi, people walking through a square, 795 frames) at 320x240
// through the exported functions only: a JSON property document (tests/data) switches counting
// on with a vertical line down the middle of the frame (column 160), whose in direction points
// right. The crossings below were established by watching the frames: for every person who
// walks across column 160, the frame in which the middle of the body passes it and the
// direction. A line count is checked against them: an in count (event 7) must follow somebody
// seen walking left to right, an out count (event 8) somebody seen walking right to left, and
// neither direction may count more people than were seen walking that way.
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

constexpr int kLeftToRight = 1, kRightToLeft = -1;

struct Seen {
  int frame;  // the middle of the body passes column 160 (to within a few frames)
  int direction;
  const char* who;
};

// Every crossing of column 160 in frames 0 .. 794, as seen in the frames: 13 left to right,
// 17 right to left. Not crossings: the man in jeans who comes from the right at frame 10 and
// stands on the line beside the lamp post from frame 30 to 145, then goes back to the right;
// the woman in a long black coat on the lawn, who reaches the line at frames 612 .. 627 and
// turns back to the left.
const Seen kSeen[] = {
    {28, kLeftToRight, "man in a brown jacket, from the left edge to the group at the lamp post"},
    {59, kRightToLeft, "man in black leaves the group to the left"},
    {104, kLeftToRight, "the same man turns at column 110 and walks out to the right"},
    {158, kRightToLeft, "woman in a white hooded jacket"},
    {179, kRightToLeft, "man in a striped jumper"},
    {219, kRightToLeft, "man in a dark jacket and jeans on the upper path"},
    {252, kRightToLeft, "man in a dark jacket and jeans, pointing"},
    {277, kRightToLeft, "man in black on the upper path"},
    {287, kRightToLeft, "man in black on the lower path"},
    {312, kLeftToRight, "the man in black of frame 277, back on the upper path"},
    {332, kLeftToRight, "the man of frame 252, back"},
    {349, kLeftToRight, "the man in black of frame 287, back"},
    {351, kLeftToRight, "another man in black on the upper path"},
    {357, kRightToLeft, "man in jeans on the upper path"},
    {463, kLeftToRight, "man in jeans who stood telephoning at column 130"},
    {486, kRightToLeft, "woman in a red jacket"},
    {530, kRightToLeft, "couple on the lawn: man in a red and navy jacket"},
    {530, kRightToLeft, "couple on the lawn: woman in a long black coat"},
    {562, kRightToLeft, "man in a dark jacket and jeans"},
    {592, kLeftToRight, "the man in the red and navy jacket, back across the lawn"},
    {638, kRightToLeft, "man in a dark jacket and jeans"},
    {679, kLeftToRight, "woman in a red jacket on the upper path"},
    {686, kRightToLeft, "man in a blue jacket"},
    {702, kLeftToRight, "bald man in a dark jacket"},
    {705, kRightToLeft, "man in a red and dark jacket on the upper path"},
    {746, kLeftToRight, "man in a dark jacket and jeans"},
    {749, kRightToLeft, "man in black on the upper path"},
    {772, kRightToLeft, "man in black"},
    {782, kLeftToRight, "man in a red and navy jacket"},
    {790, kLeftToRight, "blonde woman on the upper path"},
};

// A count comes when the whole box is past the line, some frames after the middle of the body,
// later still when the tracker needed a while to follow the walker.
constexpr int kEarliest = -5, kLatest = 40;

const Seen* seenFor(int frame, int direction) {
  for (const Seen& s : kSeen)
    if (s.direction == direction && frame >= s.frame + kEarliest && frame <= s.frame + kLatest)
      return &s;
  return nullptr;
}

int seenWalking(int direction) {
  int n = 0;
  for (const Seen& s : kSeen) n += s.direction == direction;
  return n;
}

struct Count {
  int frame, type, object;
};

TEST(VtestCounting, CountsFollowTheWalkersSeenCrossingTheLine) {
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
  std::vector<Count> counted;  // the line events, with their frames
  int unannounced = 0;         // line events without their count-changed event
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
    for (int i = 0; i < got; ++i) {
      const zuEventOutput& e = list[static_cast<size_t>(i)];
      ++events[e.m_e_type];
      if (e.m_e_type != ZU_EVENT_LINE_CROSSED_IN && e.m_e_type != ZU_EVENT_LINE_CROSSED_OUT) continue;
      EXPECT_EQ(e.m_i_reserve2, 1) << "the line's key";
      counted.push_back({frame, e.m_e_type, e.m_i_reserve1});
      bool changed = false;
      for (int k = 0; k < got; ++k) {
        const zuEventOutput& c = list[static_cast<size_t>(k)];
        changed = changed || (c.m_e_type == ZU_EVENT_LINE_COUNT_CHANGED && c.m_i_reserve1 == e.m_i_reserve1);
      }
      unannounced += changed ? 0 : 1;
    }
  }
  iCounterLineData counts{-1, -1};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_DATA_COLLECTION,
                                                          1, &counts),
            1);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_EQ(frame, 795);
  const int tracks = events[ZU_EVENT_TRACK_ENTERED];
  SCOPED_TRACE(testing::Message() << "in " << counts.m_i_countIn << ", out " << counts.m_i_countOut
                                  << ", confirmed tracks " << tracks);

  // Each count the host heard of follows a walker seen crossing that way.
  int inSeen = 0, outSeen = 0;
  for (const Count& c : counted) {
    const bool in = c.type == ZU_EVENT_LINE_CROSSED_IN;
    const Seen* s = seenFor(c.frame, in ? kLeftToRight : kRightToLeft);
    EXPECT_NE(s, nullptr) << (in ? "in" : "out") << " count of object " << c.object << " at frame "
                          << c.frame << ": nobody was seen crossing "
                          << (in ? "left to right" : "right to left") << " shortly before";
    if (s != nullptr) (in ? inSeen : outSeen) += 1;
  }
  EXPECT_GE(inSeen, 1);
  EXPECT_GE(outSeen, 2);
  // No direction counts more people than walked that way; every line event is a count and comes
  // with its count-changed event.
  EXPECT_LE(events[ZU_EVENT_LINE_CROSSED_IN], counts.m_i_countIn);
  EXPECT_LE(events[ZU_EVENT_LINE_CROSSED_OUT], counts.m_i_countOut);
  EXPECT_LE(counts.m_i_countIn, seenWalking(kLeftToRight));
  EXPECT_LE(counts.m_i_countOut, seenWalking(kRightToLeft));
  EXPECT_LE(counts.m_i_countIn + counts.m_i_countOut, tracks);
  EXPECT_EQ(unannounced, 0);
}

}  // namespace
