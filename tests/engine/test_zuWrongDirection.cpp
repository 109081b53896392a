// The wrong-direction detector: the direction test, the object rings of method 0 on an object
// list the test moves, and the feature flow of method 1 on a synthetic texture shifted between
// two frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuWrongDirection.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

namespace {

using Raised = std::tuple<int, int, int, int>;  // type, id1, id2, isState

TEST(WrongDirectionAgreement, Table) {
  struct Case {
    float mx, my, dx, dy, angle;
    bool agrees;
    const char* why;
  } cases[] = {
      {1, 0, 1, 0, 10, true, "same direction"},
      {5, 0, 1, 0, 1, true, "length does not count"},
      {1, 1, 1, 0, 91, true, "45 degrees off, within half of 91"},
      {1, 1, 1, 0, 89, false, "45 degrees off, beyond half of 89"},
      {0, 1, 1, 0, 170, false, "90 degrees off, beyond half of 170"},
      {0, 1, 1, 0, 190, true, "90 degrees off, within half of 190"},
      {-1, 0, 1, 0, 350, false, "opposite, beyond half of 350"},
      {0, 0, 1, 0, 360, false, "a zero motion never agrees"},
      {1, 0, 0, 0, 360, false, "a zero zone direction never agrees"},
      {NAN, 0, 1, 0, 90, false, "not a number"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zuWrongDirection_DirectionAgrees(c.mx, c.my, c.dx, c.dy, c.angle), c.agrees) << c.why;
}

class WrongDirection : public ::testing::Test {
 protected:
  static constexpr int W = 100, H = 80;
  void SetUp() override {
    makeDetectorData(&data, W, H);
    if (HasFatalFailure()) return;
    zuCommonData* c = data->commonData;
    ASSERT_EQ(zuWrongDirection_Create(&module), 1);
    ASSERT_EQ(zuWrongDirection_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuWrongDirection_SetVideoFormat(module, data), 1);
    data->inputData->wrongDirectionEnabled = 1;
    c->processedFrames = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuWrongDirection_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // A zone pointing right (acceptance 90 degrees); with a mask of the left half when masked.
  int setZone(int key, int dx = 1, int dy = 0, bool masked = false, int eventEnabled = 1,
              int sensitivity = 0) {
    std::vector<uint8_t> pixels(10 * 8, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 5; ++x) pixels[y * 10 + x] = 255;
    iWrongDirectionDetector zone{};
    zone.m_i_eventEnabled = eventEnabled;
    zone.m_i_directionX = dx;
    zone.m_i_directionY = dy;
    zone.m_i_acceptanceAngle = 90;
    zone.m_i_sensitivity = sensitivity;
    zone.m_i_zoneMaskEnabled = masked ? 1 : 0;
    if (masked) zone.m_u_zoneMask = {pixels.data(), 80, 10, 8, 10};
    return zuWrongDirection_CollectionProperty_SetElement(module, 535, key, &zone);
  }
  struct Obj {
    int id;
    float vx, vy;  // pixels per ms
    int x = 20;    // box column (10 x 10 box at row 30)
    int suspect = 0;
    uint32_t flags = kZuObjectConfirmed;
  };
  std::vector<Raised> collect() {
    std::vector<Raised> raised;
    for (const zuEvent& e : takeEvents(data)) {
      EXPECT_EQ(e.id3, -1);
      raised.emplace_back(e.type, e.id1, e.id2, e.isState);
    }
    return raised;
  }
  void place(const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    zuObjectList_RemoveAll(c->objectList);
    for (const Obj& s : objs) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = s.id;
      o.flags = s.flags;
      o.suspect = s.suspect;
      o.blob.box = {s.x, 30, 10, 10};
      o.smoothDirection[0] = s.vx;
      o.smoothDirection[1] = s.vy;
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
  }
  std::vector<Raised> frame(const std::vector<Obj>& objs) {
    place(objs);
    zuDynArray_SetCount(data->commonData->eventList, 0);
    EXPECT_EQ(zuWrongDirection_Process(module), 1);
    ++data->commonData->processedFrames;
    return collect();
  }
  // The first frame (1-based) of n in which the object raises event 29, 0 when none does.
  int firstEventFrame(const Obj& o, int n) {
    for (int i = 1; i <= n; ++i)
      if (!frame({o}).empty()) return i;
    return 0;
  }
  zuAllData* data = nullptr;
  zuWrongDirection* module = nullptr;
};

Raised wrong(int id, int key) { return {ZU_EVENT_WRONG_DIRECTION, id, key, 1}; }

TEST_F(WrongDirection, ObjectNeedsFifteenAgreeingFramesAndLosesTheEventAfterSixty) {
  ASSERT_EQ(setZone(4), 1);
  const Obj right{7, 0.01f, 0.0f};  // 10 px/s at width 100: 0.1 widths per second
  for (int i = 1; i < kZuWrongDirectionMinAlong; ++i) EXPECT_TRUE(frame({right}).empty()) << i;
  EXPECT_EQ(frame({right}), (std::vector<Raised>{wrong(7, 4)}));
  // Turned round: the 15 agreeing verdicts stay among the last 60 for 45 more frames.
  const Obj left{7, -0.01f, 0.0f};
  for (int i = 1; i <= kZuWrongDirectionRing - kZuWrongDirectionMinAlong; ++i)
    EXPECT_EQ(frame({left}), (std::vector<Raised>{wrong(7, 4)})) << i;
  EXPECT_TRUE(frame({left}).empty());
}

TEST_F(WrongDirection, RateAndObjectStateTable) {
  struct Case {
    Obj o;
    int first;  // first frame with the event among 20, 0 none
    const char* why;
  } cases[] = {
      {{7, 0.0021f, 0.0f}, 15, "just above 0.02 widths per second"},
      {{7, 0.002f, 0.0f}, 0, "0.02 widths per second is not enough"},
      {{7, 0.0f, 0.01f}, 0, "moving down, 90 degrees off"},
      {{7, 0.01f, 0.005f}, 15, "26.6 degrees off, within 45"},
      {{7, 0.01f, 0.0f, 20, 1}, 0, "suspect objects raise nothing"},
      {{7, 0.01f, 0.0f, 20, 0, kZuObjectNew}, 0, "unconfirmed objects are not followed"},
      {{7, 0.01f, 0.0f, 70}, 0, "outside the zone mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setZone(4, 1, 0, true), 1);  // a rebuilt zone starts its rings again
    EXPECT_EQ(firstEventFrame(c.o, 20), c.first);
  }
}

TEST_F(WrongDirection, EachZoneWithItsOwnDirectionSwitchAndKey) {
  ASSERT_EQ(setZone(4, 1, 0), 1);
  ASSERT_EQ(setZone(2, -1, 0), 1);
  ASSERT_EQ(setZone(9, 1, 0, false, 0), 1);  // events off
  std::vector<Raised> last;
  for (int i = 0; i < kZuWrongDirectionMinAlong; ++i)
    last = frame({{7, 0.01f, 0.0f}, {8, -0.01f, 0.0f, 60}});
  EXPECT_EQ(last, (std::vector<Raised>{wrong(7, 4), wrong(8, 2)}));
  // Suspect now: its flag stays, but it raises no event.
  EXPECT_EQ(frame({{7, 0.01f, 0.0f, 20, 1}, {8, -0.01f, 0.0f, 60}}),
            (std::vector<Raised>{wrong(8, 2)}));
  // Method 2 does nothing and answers 0; off answers 1.
  data->inputData->wrongDirectionMethod = 2;
  EXPECT_EQ(zuWrongDirection_Process(module), 0);
  data->inputData->wrongDirectionEnabled = 0;
  EXPECT_EQ(zuWrongDirection_Process(module), 1);
  EXPECT_TRUE(collect().empty());
}

TEST_F(WrongDirection, FirstZoneRingsForTheIntrusionFilter) {
  // The group of a user of the rings: its first zone only, no mask, no events.
  ASSERT_EQ(setZone(4, 0, 1, true), 1);  // the detector's own zone is not used
  zuCollection* zones = nullptr;
  ASSERT_EQ(zuCollection_Create(&zones, sizeof(iWrongDirectionDetector), nullptr, nullptr, nullptr,
                                nullptr),
            1);
  iWrongDirectionDetector first{};
  first.m_i_directionX = 100;
  first.m_i_acceptanceAngle = 90;
  iWrongDirectionDetector second = first;
  second.m_i_directionX = -100;
  ASSERT_EQ(zuCollection_SetElement(zones, &first, 0), 1);
  ASSERT_EQ(zuCollection_SetElement(zones, &second, 1), 1);
  const zuWrongDirectionGroup group{1, 0, zones};
  int along = -1;
  for (int i = 1; i <= kZuWrongDirectionMinAlong; ++i) {
    place({{7, 0.01f, 0.0f, 70}, {8, -0.01f, 0.0f}});
    ASSERT_EQ(zuWrongDirection_UpdateTracks(module, &group), 1);
    ++data->commonData->processedFrames;
    ASSERT_EQ(zuWrongDirection_IsMovingAlong(module, 7, &along), 1);
    EXPECT_EQ(along, i == kZuWrongDirectionMinAlong ? 1 : 0) << i;
  }
  ASSERT_EQ(zuWrongDirection_IsMovingAlong(module, 8, &along), 1);
  EXPECT_EQ(along, 0);
  ASSERT_EQ(zuWrongDirection_IsMovingAlong(module, 99, &along), 1);  // no track
  EXPECT_EQ(along, 0);
  EXPECT_TRUE(collect().empty());
  // An object not seen since the previous update loses its track.
  place({});
  ASSERT_EQ(zuWrongDirection_UpdateTracks(module, &group), 1);
  place({{8, -0.01f, 0.0f}});
  ASSERT_EQ(zuWrongDirection_UpdateTracks(module, &group), 1);
  ASSERT_EQ(zuWrongDirection_IsMovingAlong(module, 7, &along), 1);
  EXPECT_EQ(along, 0);
  // The first processed frame and a group that is off record nothing.
  data->commonData->processedFrames = 0;
  EXPECT_EQ(zuWrongDirection_UpdateTracks(module, &group), 1);
  const zuWrongDirectionGroup off{0, 0, zones};
  EXPECT_EQ(zuWrongDirection_UpdateTracks(module, &off), 1);
  EXPECT_EQ(zuWrongDirection_UpdateTracks(module, nullptr), -2);
  EXPECT_EQ(zuWrongDirection_IsMovingAlong(module, 7, nullptr), -2);
  zuCollection_Release(&zones);
}

TEST_F(WrongDirection, ZoneRecords) {
  iWrongDirectionDetector zone{};
  zone.m_i_zoneMaskEnabled = 1;  // enabled without a mask
  EXPECT_EQ(zuWrongDirection_CollectionProperty_SetElement(module, 535, 1, &zone), -1);
  std::vector<uint8_t> three(4 * 4 * 3, 255);
  zone.m_u_zoneMask = {three.data(), 48, 4, 4, 12};
  EXPECT_EQ(zuWrongDirection_CollectionProperty_SetElement(module, 535, 1, &zone), -1);
  int size = -1;
  ASSERT_EQ(zuWrongDirection_CollectionProperty_GetSize(module, 535, &size), 1);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(setZone(1, 1, 0, true), 1);
  const auto* st = static_cast<const zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, 1));
  ASSERT_NE(st, nullptr);
  ASSERT_NE(st->zone.mask, nullptr);
  EXPECT_EQ(st->zone.mask->width, W);
  EXPECT_EQ(st->zone.area, W / 2 * H);  // the left half, resized by nearest neighbour
  ASSERT_EQ(setZone(2), 1);
  st = static_cast<const zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, 2));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->zone.area, W * H);  // no mask: the whole frame
  EXPECT_EQ(zuWrongDirection_CollectionProperty_DeleteKey(module, 535, 1), 1);
  EXPECT_EQ(zuZoneStates_Find(&module->zones, 1), nullptr);
  EXPECT_EQ(zuWrongDirection_CollectionProperty_DeleteKey(module, 535, 77), 1);
  EXPECT_EQ(zuWrongDirection_CollectionProperty_SetElement(module, 534, 1, &zone), -6);
  ASSERT_EQ(zuWrongDirection_CollectionProperty_ClearKeys(module, 535), 1);
  EXPECT_EQ(zuZoneStates_Count(&module->zones), 0);
}

// --- method 1 -----------------------------------------------------------------------------------

// A smooth random texture; a view of it shifted by (dx, dy).
cv::Mat texture(int w, int h, unsigned seed) {
  cv::Mat noise(h + 40, w + 40, CV_8UC1);
  cv::theRNG().state = seed;
  cv::randu(noise, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
  cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
  return noise;
}

cv::Mat view(const cv::Mat& t, int w, int h, int dx, int dy) {
  return t(cv::Rect(20 - dx, 20 - dy, w, h)).clone();
}

struct Owned {
  ZuImage* image = nullptr;
  Owned(const cv::Mat& m) {
    EXPECT_EQ(zuImageAlloc_Create(&image, m.cols, m.rows, IPL_DEPTH_8U, 1), 1);
    cv::Mat dst = cv::cvarrToMat(image);
    m.copyTo(dst);
  }
  ~Owned() { zuImageAlloc_Release(&image); }
};

TEST(WrongDirectionCorners, SameCornersAsOpenCVAtTheSameAbsoluteThreshold) {
  const cv::Mat t = texture(120, 90, 7);
  const cv::Mat img = view(t, 120, 90, 0, 0);
  // OpenCV's own search takes a share of the strongest corner: give it the share that makes
  // its threshold 0.0002.
  cv::Mat eig;
  cv::cornerMinEigenVal(img, eig, 3, 3);
  double maxVal = 0;
  cv::minMaxLoc(eig, nullptr, &maxVal);
  ASSERT_GT(maxVal, 0.0002);
  std::vector<cv::Point2f> theirs;
  cv::goodFeaturesToTrack(img, theirs, 200, 0.0002 / maxVal, 3.4, cv::noArray(), 3, false);
  Owned own(img);
  std::vector<float> xy(400);
  const int n = zuGoodFeaturesToTrackEx(own.image, nullptr, xy.data(), 200, 0.0002, 3.4);
  ASSERT_GT(n, 20);
  ASSERT_EQ(n, static_cast<int>(theirs.size()));
  std::vector<std::pair<float, float>> a, b;
  for (int i = 0; i < n; ++i) a.emplace_back(xy[2 * i], xy[2 * i + 1]);
  for (const cv::Point2f& p : theirs) b.emplace_back(p.x, p.y);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // A flat image has no corner above the threshold; a mask limits the search.
  Owned flat(cv::Mat(90, 120, CV_8UC1, cv::Scalar(128)));
  EXPECT_EQ(zuGoodFeaturesToTrackEx(flat.image, nullptr, xy.data(), 200, 0.0002, 3.4), 0);
  Owned none(cv::Mat(90, 120, CV_8UC1, cv::Scalar(0)));
  EXPECT_EQ(zuGoodFeaturesToTrackEx(own.image, none.image, xy.data(), 200, 0.0002, 3.4), 0);
  EXPECT_EQ(zuGoodFeaturesToTrackEx(own.image, nullptr, xy.data(), 0, 0.0002, 3.4), -1);
  EXPECT_EQ(zuGoodFeaturesToTrackEx(nullptr, nullptr, xy.data(), 200, 0.0002, 3.4), -1);
}

class WrongDirectionFlow : public WrongDirection {
 protected:
  // n flow steps of the texture moving (dx, dy) pixels since the older frame; events of the last.
  std::vector<Raised> flow(int w, int h, int dx, int dy, int n) {
    const cv::Mat t = texture(w, h, 11);
    Owned older(view(t, w, h, 0, 0)), current(view(t, w, h, dx, dy));
    Owned fg(cv::Mat(h, w, CV_8UC1, cv::Scalar(255)));
    std::vector<Raised> last;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(zuWrongDirection_FlowStep(module, current.image, older.image, fg.image), 1);
      last = collect();
    }
    return last;
  }
};

TEST_F(WrongDirectionFlow, ShiftedTextureFiresForTheWrongDirectionOnly) {
  data->inputData->wrongDirectionMethod = 1;
  ASSERT_EQ(setZone(3, 1, 0, false, 1, 50), 1);   // rightwards is reported
  ASSERT_EQ(setZone(5, -1, 0, false, 1, 50), 1);  // leftwards is reported
  // The texture moves 4 pixels to the right: only zone 3 sees agreeing vectors. Its alarm
  // needs three frames.
  EXPECT_TRUE(flow(W, H, 4, 0, 2).empty());
  EXPECT_EQ(flow(W, H, 4, 0, 1), (std::vector<Raised>{wrong(-1, 3)}));
  const auto* z3 = static_cast<const zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, 3));
  const auto* z5 = static_cast<const zuWrongDirectionZoneState*>(zuZoneStates_Find(&module->zones, 5));
  EXPECT_EQ(z3->alarm, 3);
  EXPECT_EQ(z5->alarm, 0);
  // At most six frames of credit; a still scene takes it back one frame at a time.
  flow(W, H, 4, 0, 5);
  EXPECT_EQ(z3->alarm, kZuWrongDirectionMaxAlarm);
  EXPECT_EQ(flow(W, H, 0, 0, 3), (std::vector<Raised>{wrong(-1, 3)}));
  EXPECT_TRUE(flow(W, H, 0, 0, 1).empty());
  // Moving left now: zone 5.
  EXPECT_EQ(flow(W, H, -4, 0, 3), (std::vector<Raised>{wrong(-1, 5)}));
}

TEST_F(WrongDirectionFlow, WorkSizeAndMissingInputs) {
  ASSERT_EQ(setZone(3), 1);
  struct Case {
    int w, h, ww, wh;
  } cases[] = {{320, 240, 131, 98}, {160, 120, 131, 98}, {120, 90, 120, 90}};
  for (const Case& c : cases) {
    flow(c.w, c.h, 2, 0, 1);
    EXPECT_EQ(module->workWidth, c.ww) << c.w;
    EXPECT_EQ(module->workHeight, c.wh) << c.w;
  }
  Owned a(cv::Mat(H, W, CV_8UC1, cv::Scalar(1)));
  Owned small(cv::Mat(H / 2, W, CV_8UC1, cv::Scalar(1)));
  EXPECT_EQ(zuWrongDirection_FlowStep(module, a.image, a.image, nullptr), 0);
  EXPECT_EQ(zuWrongDirection_FlowStep(module, a.image, small.image, a.image), 0);
  EXPECT_EQ(zuWrongDirection_FlowStep(module, nullptr, a.image, a.image), -2);
  EXPECT_EQ(zuWrongDirection_FlowStep(module, a.image, a.image, a.image), 1);  // flat: no corners
}

}  // namespace
