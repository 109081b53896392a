// The left/removed-object detector with its default candidate method (frame difference) on
// scenes built from the sample video (320x240): the empty hall (the per-pixel median of frames
// spread over vtest.avi), a walker cut from frame 100 (the dark figure at (145, 83), 14 x 32,
// on the walkway in front of the lamp post), the white van at the top right cut out as the bag,
// and the white sheet on the grass at the bottom left. The test plays the tracker: it places the
// walker's object and the object that splits off where the bag is set down (or where the sheet
// was taken away).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "left_detector_fixture.h"
#include "vtest_path.h"
#include "zu_core/zu_simd.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kEventLeft = 5, kEventRemoved = 6;

// Luminance frame n of the video at 320x240.
cv::Mat videoFrame(int n) {
  cv::VideoCapture cap(videoPath());
  cv::Mat f, g, s;
  for (int i = 0; i <= n; ++i)
    if (!cap.read(f)) return cv::Mat();
  cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
  cv::resize(g, s, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
  return s;
}

void place(zuObject* o, cv::Rect b, uint32_t now) {
  o->blob.box = ZuRect{b.x, b.y, b.width, b.height};
  o->blob.centroidX = static_cast<float>(b.x) + 0.5f * static_cast<float>(b.width);
  o->blob.centroidY = static_cast<float>(b.y) + 0.5f * static_cast<float>(b.height);
  o->pixelCount = b.width * b.height;
  o->lastSeenTime = now;
}

class LeftVtest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (videoPath().empty()) GTEST_SKIP() << "vtest.avi not found";
    static const cv::Mat kHall = leftSceneVtestBackground(kW, kH);  // made once per run
    hall = kHall.clone();
    ASSERT_FALSE(hall.empty());
    const cv::Mat f100 = videoFrame(100);
    ASSERT_FALSE(f100.empty());
    walker = f100(cv::Rect(145, 83, 14, 32)).clone();
    cv::compare(walker, 90, walkerShape, cv::CMP_LT);
    ASSERT_GT(cv::countNonZero(walkerShape), 14 * 32 / 3) << "the walker is where frame 100 shows him";
    zuSimd_Detect();
    ASSERT_NO_FATAL_FAILURE(rig.setUp(kW, kH));
    ASSERT_EQ(rig.settings()->leftRemovedSensitivity, 0) << "the default method";
  }
  void TearDown() override {
    if (rig.m != nullptr) rig.tearDown();
  }

  cv::Mat none() const { return cv::Mat(kH, kW, CV_8U, cv::Scalar(0)); }

  LeftRig rig;
  cv::Mat hall, walker, walkerShape;
};

// The walker comes along the walkway, stops beside the spot, sets the bag down at frame 80 and
// walks back to the far left from frame 110 (where he stays); the bag stays until frame 600, then it is taken away
// again (the tracker keeps its object a second longer). Zone 3 watches the walkway on the left,
// zone 5 the spot.
TEST_F(LeftVtest, BagSetDownWhereTheWalkerStopped) {
  const cv::Rect van(274, 16, 28, 24), spot(232, 132, 28, 24);
  const cv::Mat bag = hall(van).clone();
  ASSERT_EQ(rig.setZone(3, 1, 1, {cv::Rect(0, 100, 200, 80)}), 1);
  ASSERT_EQ(rig.setZone(5, 1, 0, {cv::Rect(220, 120, 60, 50)}), 1);
  const int drop = 80, away = 110, taken = 600, end = 640;
  const auto walkerAt = [&](int i) {
    int x = 120;
    if (i < 60) x = 120 + (i * 85) / 60;               // to x = 205, beside the spot
    else if (i < away) x = 205;                       // standing
    else x = std::max(20, 205 - ((i - away) * 3) / 2);  // back to the left
    return cv::Rect(x, 124, 14, 32);
  };
  zuObject w = leftTrackedObject(1, walkerAt(0), rig.scene.now, rig.scene.now);
  rig.add(w);
  std::vector<int> category(end, 0);
  int lastReport = -1;
  for (int i = 0; i < end; ++i) {
    LeftShot s{hall.clone(), hall, none(), {}};
    if (i >= drop && i < taken) {
      bag.copyTo(s.luma(spot));
      s.fg(spot).setTo(255);
    }
    const cv::Rect wb = walkerAt(i);
    walker.copyTo(s.luma(wb), walkerShape);
    s.fg(wb).setTo(255);
    rig.scene.shoot(s, static_cast<uint64_t>(i) + 3);
    place(rig.object(1), wb, rig.scene.now);
    if (i == drop) {
      zuObject b = leftTrackedObject(2, spot, rig.scene.now, rig.scene.now);
      b.splitState = 1;
      b.linkedId = 1;
      rig.add(b);
    }
    if (i >= drop && i < taken + 25) place(rig.object(2), spot, rig.scene.now);
    rig.step();
    if (i >= drop && i < taken + 25) {
      category[static_cast<size_t>(i)] = rig.object(2)->category;
      if (rig.object(2)->leftEventTime == rig.scene.now) lastReport = i;
    }
  }
  ASSERT_EQ(rig.countEvents(kEventLeft), 1) << "once for the bag";
  EXPECT_EQ(rig.countEvents(kEventRemoved), 0);
  const zuEvent& e = rig.events[0];
  EXPECT_EQ(e.id1, 2) << "the bag's object, not the walker's";
  EXPECT_EQ(e.id2, 5) << "the zone of the spot";
  const int at = rig.eventFrames[0];
  // Not before the walker has left it (the split object's candidate needs 10 s without a jump,
  // the method's candidate stands a few seconds before it is stable), not after the method's
  // stable candidate (about 4 s after its first sight, within 12 s of the drop).
  EXPECT_GT(at, away);
  EXPECT_GT(at, drop + 100);
  EXPECT_LT(at, drop + 400);
  EXPECT_EQ(category[static_cast<size_t>(at)], 1);
  // Left while the bag is there, back to none half a second after the last confirmation.
  ASSERT_GE(lastReport, taken - 1);
  EXPECT_LT(lastReport, taken + 2);
  for (int i = at; i <= lastReport + 12; ++i) EXPECT_EQ(category[static_cast<size_t>(i)], 1) << i;
  for (int i = lastReport + 13; i < taken + 25; ++i) EXPECT_EQ(category[static_cast<size_t>(i)], 0) << i;
}

// The sheet on the grass is carried away at frame 250 (grass from a little to its right fills its
// pixels); the background model takes its box over from frame 500 (or the given frame). The object that split off
// the carrier stays where the sheet lay. With run(true) the same sheet lay against the left
// border of the frame.
class LeftVtestRemoval : public LeftVtest {
 protected:
  std::vector<int> run(bool atBorder, int* objectId, int takeover = 500) {
    const cv::Rect corner(10, 195, 80, 35);
    cv::Mat sheetFg(kH, kW, CV_8U, cv::Scalar(0));
    cv::compare(hall(corner), 170, sheetFg(corner), cv::CMP_GT);
    EXPECT_GT(cv::countNonZero(sheetFg), 100) << "the sheet is where the video shows it";
    cv::dilate(sheetFg, sheetFg, cv::Mat(), cv::Point(-1, -1), 2);
    cv::Rect sheet = cv::boundingRect(sheetFg);
    cv::Mat before = hall.clone(), after = hall.clone();
    hall(sheet + cv::Point(80, 0)).copyTo(after(sheet), sheetFg(sheet));
    if (atBorder) {  // the sheet's pixels laid down at x = 0, 40 rows higher
      const cv::Rect moved(0, sheet.y - 40, sheet.width, sheet.height);
      before = hall.clone();
      after = hall.clone();
      hall(sheet).copyTo(before(moved), sheetFg(sheet));
      cv::Mat fg(kH, kW, CV_8U, cv::Scalar(0));
      sheetFg(sheet).copyTo(fg(moved));
      sheetFg = fg;
      sheet = moved;
    }
    EXPECT_EQ(rig.setZone(5, 0, 1), 1);
    const int removal = 250, end = takeover + 300;
    *objectId = 7;
    std::vector<int> frames;
    for (int i = 0; i < end; ++i) {
      LeftShot s{before, before, none(), {}};
      if (i >= removal) s = LeftShot{after, before, sheetFg, i < takeover ? cv::Mat() : leftSceneMask(kW, kH, sheet)};
      rig.scene.shoot(s, static_cast<uint64_t>(i) + 5);
      if (i == removal) {
        zuObject o = leftTrackedObject(7, sheet, rig.scene.now, rig.scene.now);
        o.splitState = 1;
        rig.add(o);
      }
      if (i >= removal) place(rig.object(7), sheet, rig.scene.now);
      rig.step();
    }
    for (size_t k = 0; k < rig.events.size(); ++k)
      if (rig.events[k].type == kEventRemoved) frames.push_back(rig.eventFrames[k]);
    return frames;
  }
};

TEST_F(LeftVtestRemoval, SheetCarriedAwayIsReportedOnceTheBackgroundTakesOver) {
  int id = 0;
  const std::vector<int> frames = run(false, &id);
  EXPECT_EQ(rig.countEvents(kEventLeft), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GE(frames[0], 500) << "not before the takeover";
  EXPECT_LT(frames[0], 500 + 150);
  const auto it = std::find_if(rig.events.begin(), rig.events.end(),
                               [](const zuEvent& e) { return e.type == kEventRemoved; });
  EXPECT_EQ(it->id1, id);
  EXPECT_EQ(it->id2, 5);
}

// The frame border holds back the split object's route only: with no candidate method (value
// 2) the sheet is reported where it lay, and not at the border.
TEST_F(LeftVtestRemoval, SplitRouteReportsAwayFromTheBorderOnly) {
  rig.settings()->leftRemovedSensitivity = 2;
  int id = 0;
  // The takeover comes later here than the 10 s without a jump that the split object's
  // candidate waits for.
  const std::vector<int> away = run(false, &id, 600);
  ASSERT_EQ(away.size(), 1u);
  EXPECT_GE(away[0], 600) << "not before the takeover";
  EXPECT_LT(away[0], 610) << "the candidate was ready";
  rig.tearDown();
  rig = LeftRig();
  ASSERT_NO_FATAL_FAILURE(rig.setUp(kW, kH));
  rig.settings()->leftRemovedSensitivity = 2;
  EXPECT_EQ(run(true, &id, 600).size(), 0u) << "at the border";
  ASSERT_EQ(rig.m->candidates->count, 1);
  EXPECT_EQ(reinterpret_cast<const zuLeftCandidate*>(rig.m->candidates->data)->type,
            ZU_LEFT_TYPE_REMOVED)
      << "typed removed, but never confirmed";
}

}  // namespace
