// Motion history of an object: speed and direction from path pairs, the path's thinning and
// limit, the size reference, still or moving, how long still, path steadiness, the predict and
// correct steps (with the label cut to the corrected window) and the vehicle speed states.
#include "ObjectDetection/zuObjectMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/video/tracking.hpp>
#include <memory>
#include <vector>

#include "ObjectDetection/zuKalmanTrack.h"
#include "zuAllData.h"
#include "CommonClasses/zuDynArray.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "../storage_fixture.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuCommonStorage.h"

namespace {

// Shorthand for one path entry: a position and its time in milliseconds. The time is unsigned, so
// a case can place entries on both sides of the clock's wrap, such as 0u - 300u for 300 ms before
// 0.
struct PathPoint {
  int x, y;
  uint32_t t;
};

// Holds one object outside any object list, so a test can set its fields by hand and call a single
// step on it. Tests that need a list create one themselves and add copies of this object.
class ObjectMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuAllData_SetDefaults(data->inputData);
    data->inputData->prop478 = 1;
    data->commonData->internalWidth = 320;
    data->commonData->internalHeight = 240;
    setNow(10000);
    ASSERT_EQ(zuObject_Init(o.get(), 0, data, nullptr), 1);
  }
  // The object's memory belongs to the unique_ptr, so only what it holds inside is released here,
  // and this is done while data still exists.
  void TearDown() override {
    zuObject_ReleaseOwned(o.get());
    zuAllData_Release(&data);
  }
  void setNow(uint32_t ms) { data->commonData->clock.nowMs = ms; }
  // Writes entries from index 0, oldest first, with each box centred on its point: (100, 100) with
  // the default size gets the corner (90, 80). The initialiser is positional, so it depends on the
  // field order of zuPathEntry. Entries past the new count keep their old content, and only
  // pathCount hides them.
  void setPath(const std::vector<PathPoint>& pts, int w = 20, int h = 40) {
    o->pathCount = static_cast<int>(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
      o->path[i] = zuPathEntry{pts[i].x, pts[i].y, pts[i].x - w / 2, pts[i].y - h / 2, w, h, 0x10,
                               100, pts[i].t};
  }
  // Puts the centroid in the middle of the box, so setBox(90, 80, 20, 40) gives (100, 100). Tests
  // that need an off-centre mass set the centroid themselves afterwards.
  void setBox(int x, int y, int w, int h) {
    o->blob.box = ZuRect{x, y, w, h};
    o->blob.centroidX = x + w / 2.0f;
    o->blob.centroidY = y + h / 2.0f;
  }

  zuAllData* data = nullptr;
  std::unique_ptr<zuObject> o = std::make_unique<zuObject>();
};

// Direction is the summed move over the summed time, in pixels per millisecond; the speed is its
// length in pixels per second. In the two-pair case the move (9, 12) over 200 ms gives (0.045,
// 0.06) and 75 px/s. speedSum adds that to the former 5, giving 80, while recentSpeed blends it as
// 0.3 x 75 + 0.7 x 10.
TEST_F(ObjectMotionTest, SpeedFromPathPairs) {
  const struct {
    const char* why;
    std::vector<PathPoint> path;
    float prevSpeed, prevSum, prevSmooth[2];
    float dir[2], speed, sum, smooth[2];
  } cases[] = {
      {"4 px right in 40 ms", {{10, 10, 1000}, {14, 10, 1040}}, 0, 0, {0, 0},
       {0.1f, 0}, 30, 100, {0.03f, 0}},
      {"pairs beyond 500 ms reset the speed", {{10, 10, 1000}, {14, 10, 1600}}, 50, 200, {1, -2},
       {0, 0}, 0, 0, {0.7f, -1.4f}},
      {"the walk stops at the first older entry beyond 500 ms",
       {{0, 0, 0}, {3, 4, 300}, {9, 12, 600}}, 0, 0, {0, 0},
       {0.02f, 8.0f / 300}, 10, 1000.0f / 30, {0.006f, 0.3f * 8.0f / 300}},
      {"two pairs inside the window are summed", {{0, 0, 100}, {3, 4, 200}, {9, 12, 300}}, 10, 5,
       {0, 0}, {0.045f, 0.06f}, 0.3f * 75 + 0.7f * 10, 80, {0.0135f, 0.018f}},
      {"a single entry gives no speed", {{5, 5, 100}}, 20, 20, {1, 0}, {0, 0}, 0, 0, {0.7f, 0}},
      {"times wrap round the clock", {{0, 0, 0xFFFFFFF0u}, {8, 0, 0x10u}}, 0, 0, {0, 0},
       {0.25f, 0}, 75, 250, {0.075f, 0}},
      // Without the replacement the entry at -700 ms would be 700 ms from the reference 0 and
      // the walk would stop after one pair (4 px in 300 ms).
      {"a newest time of 0 hands the reference to the next newer entry",
       {{0, 0, 0u - 700u}, {4, 0, 0u - 300u}, {8, 0, 0}}, 0, 0, {0, 0},
       {8.0f / 700, 0}, 0.3f * 8000.0f / 700, 8000.0f / 700, {0.3f * 8.0f / 700, 0}},
  };
  // One object serves all cases, so everything the step blends with or adds to is seeded again.
  // With no usable pair, recentSpeed and speedSum drop to 0, but smoothDirection only decays: (1,
  // -2) becomes (0.7, -1.4).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    setPath(c.path);
    o->recentSpeed = c.prevSpeed;
    o->speedSum = c.prevSum;
    o->smoothDirection[0] = c.prevSmooth[0];
    o->smoothDirection[1] = c.prevSmooth[1];
    ASSERT_EQ(zuObject_UpdateSpeed(o.get(), 0.3f), 1);
    EXPECT_NEAR(o->direction[0], c.dir[0], 1e-5);
    EXPECT_NEAR(o->direction[1], c.dir[1], 1e-5);
    EXPECT_NEAR(o->speedSum, c.sum, 1e-3);
    EXPECT_NEAR(o->smoothDirection[0], c.smooth[0], 1e-5);
    EXPECT_NEAR(o->smoothDirection[1], c.smooth[1], 1e-5);
    EXPECT_NEAR(o->recentSpeed, c.speed, 1e-3);
  }
  EXPECT_EQ(zuObject_UpdateSpeed(nullptr, 0.3f), -2);
  // A weight that is not a number gets its own code, apart from the -2 for a missing object.
  // Accepted, it would spread into the smoothed values and stay there through later blends.
  EXPECT_EQ(zuObject_UpdateSpeed(o.get(), NAN), -1);
}

// A point is added when more than 250 ms have passed since the last entry, even without a move, or
// at once when the centre has moved by at least half the box in one axis. The cases sit on either
// side of each limit: 250 and 251 ms, 9 and 10 of 20 px, 19 and 20 of 40 px.
TEST_F(ObjectMotionTest, PathThinningByTimeAndDistance) {
  const struct {
    const char* why;
    int dx, dy;
    uint32_t dt;
    bool appended;
  } cases[] = {
      {"1 px after 200 ms", 1, 0, 200, false},
      {"no move after 250 ms", 0, 0, 250, false},
      {"no move after 251 ms", 0, 0, 251, true},
      {"half the width (10 of 20) at once", 10, 0, 10, true},
      {"9 of 20 px", -9, 0, 10, false},
      {"half the height (20 of 40)", 0, -20, 10, true},
      {"19 of 40 px", 0, 19, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    setPath({{100, 100, 5000}});
    setNow(5000 + c.dt);
    // Subtracting half the 20 x 40 box puts the centroid at (100 + dx, 100 + dy), so dx and dy are
    // the exact move from the single stored entry.
    setBox(100 + c.dx - 10, 100 + c.dy - 20, 20, 40);
    ASSERT_EQ(zuObject_UpdatePath(data, o.get()), 1);
    EXPECT_EQ(o->pathCount, c.appended ? 2 : 1);
    if (c.appended) {
      EXPECT_EQ(o->path[1].x, 100 + c.dx);
      EXPECT_EQ(o->path[1].y, 100 + c.dy);
      EXPECT_EQ(o->path[1].time, 5000 + c.dt);
      EXPECT_EQ(o->path[1].boxWidth, 20);
    }
  }
}

// Steps of 300 ms exceed the 250 ms limit, so every call adds a point although the box moves only
// 1 px. The 31st finds the path full: the entries shift down, and the one from 1300 ms becomes
// index 0.
TEST_F(ObjectMotionTest, PathKeepsTheLastThirtyPoints) {
  o->pathCount = 0;
  for (int i = 0; i < 31; ++i) {
    setNow(1000 + 300 * i);
    setBox(i, 0, 20, 40);
    ASSERT_EQ(zuObject_UpdatePath(data, o.get()), 1);
  }
  ASSERT_EQ(o->pathCount, 30);
  EXPECT_EQ(o->path[0].time, 1300u) << "the first point was dropped";
  EXPECT_EQ(o->path[29].time, 1000u + 300 * 30);
  EXPECT_EQ(o->path[29].x, 30 + 10) << "centre mode: the mass centre";
  // This switch picks which point of the object is stored. The box is still the one from the last
  // loop pass, with its corner at x = 30 and its centroid at 40, so the two modes give different
  // numbers.
  data->inputData->prop478 = 0;
  setNow(1000 + 300 * 31);
  ASSERT_EQ(zuObject_UpdatePath(data, o.get()), 1);
  EXPECT_EQ(o->path[29].x, 30) << "corner mode: the box corner";
  o->pathCount = 99;  // a broken count is held to the path's capacity
  ASSERT_EQ(zuObject_UpdatePath(data, o.get()), 1);
  EXPECT_EQ(o->pathCount, 30);
}

// The change time is taken from lastSeenTime (700), not from the clock, which stands at 10000. A
// width of 100 tolerates a step of 10 but not 11; a height of 30 tolerates 4 but not 5.
TEST_F(ObjectMotionTest, SizeReferenceFollowsChangesAboveATenth) {
  o->lastSeenTime = 700;
  setBox(0, 0, 100, 30);
  ASSERT_EQ(zuObject_UpdateSizeReference(o.get()), 1);
  EXPECT_EQ(o->refWidth, 100) << "the first call records the size";
  EXPECT_EQ(o->sizeChangeTime, 700u);
  const struct {
    int w, h;
    bool changed;
  } cases[] = {{110, 30, false}, {89, 30, true}, {100, 34, false}, {100, 35, true}};
  for (const auto& c : cases) {
    o->refWidth = 100;
    o->refHeight = 30;
    o->sizeChangeTime = 0;
    setBox(0, 0, c.w, c.h);
    zuObject_UpdateSizeReference(o.get());
    EXPECT_EQ(o->sizeChangeTime, c.changed ? 700u : 0u) << c.w << "x" << c.h;
  }
}

// A duration of 0 selects the comparison with prevBlob instead of the path. State 4 means still
// and 2 moving. For a 20 px box, a shift or a size change of 4 px still counts as still, and 5 px
// does not.
TEST_F(ObjectMotionTest, StationaryStateAgainstThePreviousFrame) {
  const struct {
    int dx, dw;
    int state;
  } cases[] = {{4, 0, 4}, {5, 0, 2}, {-4, 0, 4}, {0, 4, 4}, {0, 5, 2}};
  for (const auto& c : cases) {
    o->prevBlob.box = ZuRect{50, 50, 20, 20};
    o->blob.box = ZuRect{50 + c.dx, 50, 20 + c.dw, 20};
    int state = 0;
    ASSERT_EQ(zuObject_GetStationaryState(data, o.get(), 0, &state), 1);
    EXPECT_EQ(state, c.state) << c.dx << " " << c.dw;
  }
}

// With the clock at 10000 and a duration of 1000, the window starts at 9000. State 1 means it
// cannot be decided yet: an object created at 9000, or resized at 9200, has not kept one size for
// longer than the window. In the last case the 90 px move starts from an entry at 8000, outside
// the window, so the object is still.
TEST_F(ObjectMotionTest, StationaryStateByMoveLengthOverTheDuration) {
  const struct {
    const char* why;
    uint32_t created, sizeChange;
    std::vector<PathPoint> path;
    int state;
  } cases[] = {
      {"young object", 9000, 0, {{100, 100, 9500}, {100, 100, 9900}}, 1},
      {"recent size change", 0, 9200, {{100, 100, 9500}, {100, 100, 9900}}, 1},
      {"a quarter of the width (5 of 20) is no move", 0, 0, {{100, 100, 9500}, {105, 110, 9900}}, 4},
      {"more than a quarter of the width", 0, 0, {{100, 100, 9500}, {106, 100, 9900}}, 2},
      {"more than a quarter of the height", 0, 0, {{100, 100, 9500}, {100, 111, 9900}}, 2},
      {"moves older than the duration do not count", 0, 0,
       {{10, 10, 8000}, {100, 100, 9500}, {100, 100, 9900}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    o->creationTime = c.created;
    o->sizeChangeTime = c.sizeChange;
    setPath(c.path);
    setBox(90, 80, 20, 40);
    int state = 0;
    ASSERT_EQ(zuObject_GetStationaryState(data, o.get(), 1000, &state), 1);
    EXPECT_EQ(state, c.state);
  }
  int state = 0;
  EXPECT_EQ(zuObject_GetStationaryState(data, nullptr, 0, &state), -2);
  EXPECT_EQ(zuObject_GetStationaryState(data, o.get(), 0, nullptr), -2);
  EXPECT_EQ(zuObject_GetStationaryState(nullptr, o.get(), 0, &state), -2);
}

// The result is the time since the object came within 2 px of its current centre, interpolated
// between path entries. From x = 90 at 9800 to 100 at 9900, the coordinate reaches 98 at 9880, so
// at 10000 the object has been still for 120 ms.
TEST_F(ObjectMotionTest, StationaryDurationFromTheArrival) {
  // Moving right 10 px per 100 ms, arriving at x = 100 (box 20 wide: within 2 px from 9880), with
  // the clock near its start and near its wrap (where float times would lose the milliseconds).
  float ms = 0;
  // Near the second base neighbouring float values lie 256 ms apart, so absolute times converted
  // to float would miss the 0.05 ms tolerance. Times have to be subtracted as integers first.
  for (uint32_t base : {0u, 4294900000u}) {
    SCOPED_TRACE(base);
    setNow(base + 10000);
    o->creationTime = base + 9000;
    setBox(90, 80, 20, 40);  // centroid (100, 100)
    o->lastSeenTime = base + 10000;
    setPath({{70, 100, base + 9600}, {80, 100, base + 9700}, {90, 100, base + 9800},
             {100, 100, base + 9900}});
    ASSERT_EQ(zuObject_GetStationaryDuration(data, o.get(), &ms), 1);
    // Entry (90, 9800) is the last one farther than 2 px; the coordinate reaches 98 at 9880.
    EXPECT_NEAR(ms, 10000.0f - 9880.0f, 0.05f);
  }
  // Away from the centre in the newest entry: the arrival lies between it and the current
  // centroid at lastSeenTime (x 96 at 9900 to 100 at 10000 reaches 98 at 9950).
  setNow(10000);
  o->creationTime = 9000;
  o->lastSeenTime = 10000;
  setPath({{96, 100, 9800}, {96, 100, 9900}});
  ASSERT_EQ(zuObject_GetStationaryDuration(data, o.get(), &ms), 1);
  EXPECT_NEAR(ms, 50.0f, 0.05f);
  // Both entries lie within 2 px of the centre at 100, so there is no arrival to interpolate and
  // the creation time stands in for it: 10000 - 9000.
  setPath({{100, 100, 9600}, {101, 100, 9900}});
  ASSERT_EQ(zuObject_GetStationaryDuration(data, o.get(), &ms), 1);
  EXPECT_FLOAT_EQ(ms, 1000.0f) << "never away: the time since creation";
}

TEST_F(ObjectMotionTest, CrossingTimeAndPathSteadiness) {
  // The level looked for here is the first argument plus the last, 10 + 1 = 11. Rising from 0 to
  // 20 in 100 ms reaches it at 55 ms, falling from 20 to 0 at 45 ms. A result of -1 means no
  // crossing: level out of range, equal times or equal values.
  EXPECT_FLOAT_EQ(zuInterpolateCrossingTime(10, 0, 20, 0, 100, 1), 55.0f);
  EXPECT_FLOAT_EQ(zuInterpolateCrossingTime(10, 20, 0, 0, 100, 1), 45.0f);
  EXPECT_EQ(zuInterpolateCrossingTime(50, 0, 20, 0, 100, 1), -1.0f);
  EXPECT_EQ(zuInterpolateCrossingTime(10, 0, 20, 5, 5, 1), -1.0f);
  EXPECT_EQ(zuInterpolateCrossingTime(10, 3, 3, 0, 100, 1), -1.0f);

  // Recent points (window 500 ms before 2000): x 100, 104, 108; mean 104; width 20: 2 x 4 / 20.
  setPath({{0, 0, 1000}, {100, 50, 1500}, {104, 50, 1750}, {108, 50, 2000}});
  // The entry at exactly 500 ms before the newest still counts. The one at 1000 stays out of the
  // mean, but it shows that the history reaches back past the window; without such an entry the
  // result is 0, as the next check shows.
  EXPECT_NEAR(zuObject_GetPathSteadiness(o.get(), 500), 1.0f - 0.4f, 1e-6);
  EXPECT_EQ(zuObject_GetPathSteadiness(o.get(), 5000), 0.0f) << "no entry older than the window";
  // The mean is 110 and the largest distance from it 10, so 1 - 2 x 10 / 20 gives 0.
  setPath({{0, 0, 1000}, {100, 50, 1500}, {120, 50, 2000}});
  EXPECT_EQ(zuObject_GetPathSteadiness(o.get(), 500), 0.0f) << "half a box off the mean";
  EXPECT_EQ(zuObject_GetPathSteadiness(nullptr, 500), 0.0f);
}

// Predict closes the old frame and opens the next. It saves the pixel counts and the box, then
// clears pixelCount and blobCount for the new measurement. The object is flagged as not measured,
// and prevFlags already includes that bit. The box history is a ring of 50, so index 49 is written
// and the index returns to 0. Without a filter the prediction is the blob itself.
TEST_F(ObjectMotionTest, PredictStepWithoutFilter) {
  setBox(10, 10, 20, 20);
  o->pixelCount = 77;
  o->blobCount = 1;
  o->boxHistoryIndex = 49;
  o->flags = kZuObjectConfirmed;
  ASSERT_EQ(zuObject_Predict(o.get(), data), 1);
  EXPECT_EQ(o->lastPixelCount, 77);
  EXPECT_EQ(o->prevPixelCount, 77);
  EXPECT_EQ(o->pixelCount, 0);
  EXPECT_EQ(o->flags, kZuObjectConfirmed | kZuObjectNotMeasured);
  EXPECT_EQ(o->prevFlags, o->flags);
  EXPECT_EQ(o->boxHistory[49].x, 10);
  EXPECT_EQ(o->boxHistoryIndex, 0);
  EXPECT_EQ(o->blobCount, 0);
  EXPECT_EQ(o->lastSingleBlob.box.width, 20);
  EXPECT_EQ(std::memcmp(&o->predictedBlob, &o->blob, sizeof(zuBlob)), 0);
  EXPECT_EQ(zuObject_Predict(nullptr, data), -2);
  EXPECT_EQ(zuObject_Predict(o.get(), nullptr), -2);
}

TEST_F(ObjectMotionTest, CorrectStepSpeedAndProcessNoise) {
  ASSERT_EQ(zuKalmanTrack_Create(&o->kalman, 1), 1);
  // The uneven scale makes the later check telling: six equal values of 0.4 on the diagonal can
  // only have been written by the correct step.
  const float noise[6] = {2, 2, 1, 1, 1, 1};
  ASSERT_EQ(zuKalmanTrack_ScaleProcessNoise(&o->kalman, noise), 1);
  setBox(10, 10, 20, 20);
  ASSERT_EQ(zuKalmanTrack_SetState(&o->kalman, &o->blob), 1);
  setPath({{20, 20, 1000}, {24, 20, 1040}});
  // Occlusion changes the measurement noise only for the duration of this call. If it stayed
  // changed, later corrections would weigh their measurements wrongly, so the base values 1, 1,
  // 10, 10 must be back afterwards.
  o->occluded = 1;
  ASSERT_EQ(zuObject_Correct(o.get(), data, 0), 1);
  EXPECT_NEAR(o->recentSpeed, 30.0f, 1e-4);
  EXPECT_EQ(o->pixelCount, 1);
  const cv::Mat& q = o->kalman.filter->processNoiseCov;
  for (int r = 0; r < 6; ++r) EXPECT_FLOAT_EQ(q.at<float>(r, r), 0.4f) << r;
  const float r0[4] = {1, 1, 10, 10};
  for (int i = 0; i < 4; ++i)
    EXPECT_FLOAT_EQ(o->kalman.filter->measurementNoiseCov.at<float>(i, i), r0[i])
        << "the occlusion noise is undone";
}

// The window has the box's size, centred on the corrected centroid: 12 - 5 = 7, so columns 7 to
// 16. The painted square covers columns 10 to 19, which leaves 7 columns of 10 rows, 70 pixels.
TEST_F(ObjectMotionTest, RefineCutsLabelsToTheCorrectedWindow) {
  ZuImage*& labels = data->commonData->objectLabels;
  ASSERT_EQ(zuImageAlloc_Create(&labels, 40, 40, IPL_DEPTH_16U, 1), 1);
  // Correct erases labels in the image, so the square has to be painted again before the second
  // part. Rows are reached through widthStep in bytes, because they may be padded.
  auto paint = [&]() {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        reinterpret_cast<uint16_t*>(labels->imageData + y * labels->widthStep)[x] =
            (x >= 10 && x < 20 && y >= 10 && y < 20) ? 1 : 0;
  };
  auto at = [&](int x, int y) {
    return reinterpret_cast<uint16_t*>(labels->imageData + y * labels->widthStep)[x];
  };
  paint();
  ASSERT_EQ(zuKalmanTrack_Create(&o->kalman, 1), 1);
  o->blob.box = ZuRect{10, 10, 10, 10};
  o->blob.centroidX = 12.0f;  // off-centre: the window is columns 7 .. 16
  o->blob.centroidY = 15.0f;
  o->blob.color.colorCode = 5;
  o->pixelCount = 100;
  ASSERT_EQ(zuKalmanTrack_SetState(&o->kalman, &o->blob), 1);
  ASSERT_EQ(zuObject_Correct(o.get(), data, 1), 1);
  EXPECT_EQ(o->pixelCount, 70);
  // The box becomes the window itself, starting at 7 although the kept pixels start at 10. The
  // centroid does come from the kept pixels: columns 10 to 16 average 13, rows 10 to 19 average
  // 14.5.
  EXPECT_EQ(o->blob.box.x, 7);
  EXPECT_EQ(o->blob.box.y, 10);
  EXPECT_EQ(o->blob.box.width, 10);
  EXPECT_EQ(o->blob.box.height, 10);
  EXPECT_FLOAT_EQ(o->blob.centroidX, 13.0f);
  EXPECT_FLOAT_EQ(o->blob.centroidY, 14.5f);
  EXPECT_EQ(o->blob.color.colorCode, 0);
  EXPECT_EQ(at(16, 12), 1);
  EXPECT_EQ(at(17, 12), 0) << "outside the window: cleared";

  // All pixels outside the window: the object keeps them and its measurement.
  paint();
  o->blob.box = ZuRect{10, 10, 10, 10};
  // The window now lies around (35, 35), clear of the painted square. Cutting would leave the
  // object with no pixels, so the step leaves count, box and labels as they were.
  o->blob.centroidX = 35.0f;
  o->blob.centroidY = 35.0f;
  o->pixelCount = 100;
  ASSERT_EQ(zuKalmanTrack_SetState(&o->kalman, &o->blob), 1);
  ASSERT_EQ(zuObject_Correct(o.get(), data, 1), 1);
  EXPECT_EQ(o->pixelCount, 100);
  EXPECT_EQ(o->blob.box.x, 10);
  EXPECT_EQ(at(12, 12), 1);
}

TEST_F(ObjectMotionTest, VehicleSpeedStatesNeedAFittedSceneModel) {
  zuObjectList* list = nullptr;
  ASSERT_EQ(zuObjectList_Create(&list), 1);
  data->commonData->objectList = list;
  ASSERT_EQ(zuDynArray_Create(&data->commonData->eventList, sizeof(zuEvent), 1, 2), 1);
  o->flags = kZuObjectConfirmed;
  o->creationTime = 0;
  // The start time is already set, and the loop runs for almost 20 s, far beyond the 5 s a stop
  // needs. Only the lack of a scene model holds the state at 2.
  o->stoppedSinceTime = 1;
  o->vehicleSpeedState = 2;
  setBox(100, 50, 20, 40);
  ASSERT_EQ(zuObjectList_Add(list, o.get()), 1);
  // Dropping the pointer here keeps TearDown from releasing the filter a second time through the
  // fixture's object.
  o->kalman.filter = nullptr;  // the list owns the copy
  data->inputData->speedStateEventsEnabled = 1;
  for (uint32_t t = 0; t < 20000; t += 500) {
    setNow(t);
    ASSERT_EQ(zuObjectList_UpdateVehicleSpeedStates(data), 1);
  }
  EXPECT_EQ(data->commonData->eventList->count, 0) << "no scene model, no speed-state event";
  zuObject* stored = nullptr;
  ASSERT_EQ(zuObjectList_GetAt(list, 0, &stored), 1);
  EXPECT_EQ(stored->vehicleSpeedState, 2);
  // Starting from -1 shows that the output is written as 0 even when the call reports that it has
  // no speed.
  float speed = -1;
  EXPECT_EQ(zuObject_GetSceneSpeed(data, stored, &speed), 0);
  EXPECT_EQ(speed, 0.0f);
  EXPECT_EQ(zuObjectList_UpdateVehicleSpeedStates(nullptr), -2);
}

// The list stores three separate copies of one object. The reference width of 20 shows that the
// walk updates the size reference as well as the path.
TEST_F(ObjectMotionTest, UpdatePathsWalksTheList) {
  zuObjectList* list = nullptr;
  ASSERT_EQ(zuObjectList_Create(&list), 1);
  data->commonData->objectList = list;
  setBox(10, 10, 20, 20);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(zuObjectList_Add(list, o.get()), 1);
  ASSERT_EQ(zuObjectList_UpdatePaths(data), 1);
  for (int i = 0; i < 3; ++i) {
    zuObject* stored = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(list, i, &stored), 1);
    EXPECT_EQ(stored->pathCount, 1);
    EXPECT_EQ(stored->refWidth, 20);
  }
  EXPECT_EQ(zuObjectList_UpdatePaths(nullptr), -2);
}

// A still, confirmed object clear of the side borders under a fitted scene model: from the first
// frame more than 5 s after its first frame older than 2 s, the stopped state and event 16.
TEST(ObjectMotionVehicle, StillObjectBecomesStoppedUnderAFittedSceneModel) {
  StorageInstance inst;
  inst.setUp(5, 64, 48, 64, 48, 1.0f);
  zuAllData* data = inst.data;
  zuInputData* s = data->inputData;
  s->perspective3dEnabled = 2;  // the preset row model
  s->cameraView = 2;
  s->cameraFieldOfView = 0;
  ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(data), 1);
  s->prop478 = 1;
  s->speedStateEventsEnabled = 1;
  zuCommonData* c = data->commonData;
  if (!c->objectList) ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  if (!c->eventList) ASSERT_EQ(zuDynArray_Create(&c->eventList, sizeof(zuEvent), 1, 2), 1);
  c->clock.nowMs = 0;
  int index = -1;
  ASSERT_EQ(zuObjectList_AddNew(c->objectList, nullptr, &index, nullptr), 1);
  zuObject* o = nullptr;
  ASSERT_EQ(zuObjectList_GetAt(c->objectList, index, &o), 1);
  // Passing the id that the list assigned keeps it through the initialisation, so the event's id1
  // can be matched to this object below.
  ASSERT_EQ(zuObject_Init(o, o->id, data, nullptr), 1);
  o->flags = kZuObjectConfirmed;
  o->blob.box = ZuRect{10, 10, 20, 20};
  o->blob.centroidX = o->blob.centroidY = 20.0f;
  o->entryBlob = o->blob;
  // Clock and lastSeenTime advance together, as for an object seen in every frame. Paths are
  // updated before the speed states, so each state is judged with the current frame's path.
  for (uint32_t t = 0; t <= 8000; t += 100) {
    SCOPED_TRACE(t);
    c->clock.nowMs = t;
    o->lastSeenTime = t;
    ASSERT_EQ(zuObjectList_UpdatePaths(data), 1);
    ASSERT_EQ(zuObjectList_UpdateVehicleSpeedStates(data), 1);
    // Both limits are strict. At 2000 the object is not yet older than 2 s, so the start is 2100;
    // at 7100 exactly 5000 ms have passed, so the state changes at 7200. The event count then
    // stays at 1, as later frames add no second event.
    const bool stopped = t >= 7200;  // 2100 set the start; more than 5000 ms after it
    EXPECT_EQ(o->vehicleSpeedState, stopped ? 4 : 2);
    ASSERT_EQ(c->eventList->count, stopped ? 1 : 0);
    if (stopped) {
      const zuEvent* e = reinterpret_cast<const zuEvent*>(c->eventList->data);
      EXPECT_EQ(e->type, 16);
      EXPECT_EQ(e->id1, o->id);
      EXPECT_EQ(e->id2, -1);
      EXPECT_EQ(e->isState, 1);
    }
  }
  EXPECT_EQ(o->stoppedSinceTime, 2100u);
  EXPECT_EQ(o->slowSinceTime, 0u);
  float speed = -1;
  EXPECT_EQ(zuObject_GetSceneSpeed(data, o, &speed), 1);
  EXPECT_NEAR(speed, 0.0f, 1e-6);
  // A change of state resets the other state's start time (speeds pushed by hand here).
  c->clock.nowMs = 8100;
  // The current measurement is 0, so a stored speed keeps four fifths of its value: 0.8 x 100 +
  // 0.2 x 0 = 80.
  o->sceneSpeed = 100.0f;  // smoothed to 80: moving
  ASSERT_EQ(zuObjectList_UpdateVehicleSpeedStates(data), 1);
  EXPECT_EQ(o->vehicleSpeedState, 2);
  EXPECT_EQ(o->stoppedSinceTime, 0u);
  // Set by hand to a nonzero time, so that the reset caused by the slow state can be seen.
  o->stoppedSinceTime = 3000;
  o->sceneSpeed = 1.0f;  // smoothed to 0.8: slow
  ASSERT_EQ(zuObjectList_UpdateVehicleSpeedStates(data), 1);
  EXPECT_EQ(o->slowSinceTime, 8100u);
  EXPECT_EQ(o->stoppedSinceTime, 0u);
  EXPECT_EQ(o->vehicleSpeedState, 2) << "slow only after 5 s";
  // Against the left border the object keeps state 2.
  o->blob.box.x = 0;
  ASSERT_EQ(zuObjectList_UpdateVehicleSpeedStates(data), 1);
  EXPECT_EQ(o->vehicleSpeedState, 2);
  inst.tearDown();
}

}  // namespace
