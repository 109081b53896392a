// Motion detection on real video (vtest.avi, people walking through a square) at 320x240 through
// the exported functions only. Two zones, placed by looking at the frames: the walkway, the
// light grey path across the middle of the picture (x 20..279, y 70..129), where somebody walks
// in nearly every frame; and the lawn in the lower left corner (x 0..99, y 150..239), empty
// (but for a paper lying still at x 30..70, y 205..220) until a couple walks onto it: the man in
// the red and navy jacket and the woman in the long black coat are inside it around frame 575,
// the woman again around frame 700. The grid (8 x 6 cells of 40 x 40 pixels) is compared with the frame difference over
// 200 ms, computed here from the same frames: the cells it marks must be on things that moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "vtest_path.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kLastEmptyLawnFrame = 500, kLastFrame = 720;
constexpr int kWalkway = 1, kLawn = 2;
constexpr int kCols = 8, kRows = 6, kCell = 40;
const cv::Rect kWalkwayRect(20, 70, 260, 60);
const cv::Rect kLawnRect(0, 150, 100, 90);

int setZone(zuEngine* e, int key, const cv::Rect& r, cv::Mat* mask) {
  *mask = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));
  (*mask)(r).setTo(255);
  iMotionDetector z{};
  z.m_i_enableMotionDetector = 1;
  z.m_i_sensitivity = 85;  // motion while the level exceeds 15
  z.m_i_zoneMaskEnabled = 1;
  z.m_u_zoneMask = {mask->data, kW * kH, kW, kH, kW};
  return zuEngineManager_CollectionProperty_SetElement(e, I_PROP_MOTION_DETECTOR_COLLECTION, key, &z);
}

TEST(VtestMotion, WalkwayMovesTheLawnStaysStillAndTheGridFollowsTheWalkers) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  const int32_t on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_MOTION_ENABLED, &on), 1);
  cv::Mat walkwayMask, lawnMask;
  ASSERT_EQ(setZone(engine, kWalkway, kWalkwayRect, &walkwayMask), 1);
  ASSERT_EQ(setZone(engine, kLawn, kLawnRect, &lawnMask), 1);

  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  std::vector<uint8_t> grid(kCols * kRows);
  iImage gridImage{grid.data(), kCols * kRows, kCols, kRows, kCols};
  std::vector<cv::Mat> grays;  // the frames as the test sees them, for the frame difference
  std::vector<zuEventOutput> list;
  int walkwayMoving = 0, walkwayActive = 0, walkwayReports = 0, lawnReports = 0, lawnNonZero = 0;
  int measured = 0, lawnLaterNonZero = 0, lawnLaterReports = 0;
  float walkwayMax = 0;
  int marked = 0, markedOnChange = 0, strongCells = 0, strongMarked = 0, lawnCellsMarked = 0;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame <= kLastFrame && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    small.copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
    cv::Mat gray;
    cv::cvtColor(small, gray, cv::COLOR_BGR2GRAY);
    grays.push_back(gray);
    t += 40;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    int n = 0, got = 0;
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    list.resize(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetEvents(engine, list.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) {
      if (list[static_cast<size_t>(i)].m_e_type != ZU_EVENT_MOTION_IN_ZONE) continue;
      const int key = list[static_cast<size_t>(i)].m_i_reserve2;
      if (frame > kLastEmptyLawnFrame) {
        lawnLaterReports += key == kLawn;
        continue;
      }
      walkwayReports += key == kWalkway;
      lawnReports += key == kLawn;
    }
    iMotionDetectorData walkway{-1, -1}, lawn{-1, -1};
    ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(
                  engine, I_PROP_MOTION_DETECTOR_DATA_COLLECTION, kWalkway, &walkway), 1);
    ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(
                  engine, I_PROP_MOTION_DETECTOR_DATA_COLLECTION, kLawn, &lawn), 1);
    if (frame > kLastEmptyLawnFrame) {
      lawnLaterNonZero += lawn.m_f_motionLevel > 0.0f;
      continue;
    }
    if (frame < 10) continue;  // the history reaches 200 ms back
    ++measured;
    walkwayMoving += walkway.m_f_motionLevel > 0.0f;
    walkwayActive += walkway.m_f_motionLevel > 15.0f;
    walkwayMax = std::max(walkwayMax, walkway.m_f_motionLevel);
    lawnNonZero += lawn.m_f_motionLevel > 0.0f || lawn.m_f_motionLevelRaw > 0.0f;

    // The grid beside the frame difference over 200 ms (5 frames), per cell.
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_MOTION_GRID, &gridImage), 1);
    cv::Mat diff;
    cv::absdiff(gray, grays[static_cast<size_t>(frame - 5)], diff);
    diff = diff > 30;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const bool on = grid[static_cast<size_t>(r * kCols + c)] == 255;
        const cv::Rect cell(c * kCell, r * kCell, kCell, kCell);
        // The cell and its neighbours: a walker seen 200 ms apart may straddle a cell border.
        const cv::Rect around = cv::Rect(cell.x - kCell, cell.y - kCell, 3 * kCell, 3 * kCell) &
                                cv::Rect(0, 0, kW, kH);
        const double share = cv::countNonZero(diff(cell)) / static_cast<double>(cell.area());
        const int nearby = cv::countNonZero(diff(around));
        if (on) {
          ++marked;
          markedOnChange += nearby >= 20;
          lawnCellsMarked += r >= 4 && c <= 2;
        }
        if (share >= 0.10) {
          ++strongCells;
          strongMarked += on;
        }
      }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_EQ(frame, kLastFrame + 1);
  SCOPED_TRACE(testing::Message()
               << "walkway: moving " << walkwayMoving << ", above 15 " << walkwayActive << " of "
               << measured << " frames, max " << walkwayMax << ", reports " << walkwayReports
               << "; lawn non-zero " << lawnNonZero << ", reports " << lawnReports << ", later "
               << lawnLaterNonZero << " frames, " << lawnLaterReports << " reports; grid: "
               << marked << " marked, " << markedOnChange << " on change, " << strongMarked
               << " of " << strongCells << " strongly changed cells marked");
  // People walk the path in nearly every frame: the walkway shows motion most of the time and
  // raises its event; one walker covers a few percent of the zone.
  EXPECT_GE(walkwayMoving, measured * 95 / 100);
  EXPECT_GE(walkwayActive, measured * 9 / 10);
  EXPECT_GE(walkwayMax, 30.0f);
  EXPECT_GE(walkwayReports, 1);
  // Nobody sets foot on the lower left lawn before frame 540.
  EXPECT_EQ(lawnNonZero, 0);
  EXPECT_EQ(lawnReports, 0);
  EXPECT_EQ(lawnCellsMarked, 0);
  // Once the couple walks onto it, the lawn zone shows them.
  EXPECT_GE(lawnLaterNonZero, 20);
  EXPECT_GE(lawnLaterReports, 1);
  // The grid marks cells where things moved, and most cells where much moved.
  EXPECT_GE(marked, measured);
  EXPECT_GE(markedOnChange, marked * 98 / 100);
  EXPECT_GE(strongMarked, strongCells * 95 / 100);
}

}  // namespace
