// Classification on real video: vtest.avi (people walking through a square, 795 frames) at
// 320x240 through the exported functions, with the trained person network of models/ (stream
// win32_l4_k8_e1_50, the default quality profile), classification on and all five classes in
// the mask.
// The network was trained on frames 0 .. 599; the test judges only the tracks first confirmed
// in the held-out frames 600 .. 794 and seen for at least a second after it: every moving thing
// in the square is a walker, so at least 80 % of those tracks should be announced as class 2
// (event 33) within 3 s of their confirmation, and no track may be decided as another class.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kFirstHeldOut = 600, kFrames = 795;
constexpr int kFrameMs = 40;
constexpr int kWithinFrames = 3000 / kFrameMs;  // 3 s
constexpr int kJudgedFrames = 1000 / kFrameMs;  // 1 s

std::string modelsDir() {
#ifdef ZU_MODELS_DIR
  return std::string(ZU_MODELS_DIR) + "/";
#else
  return std::string();
#endif
}

struct Track {
  int confirmed = -1;  // frame of the first confirmation
  int last = -1;       // last frame it was reported
  int classified = -1;  // frame of its first event 33 with class 2
  std::map<int, int> classes;  // class -> frames reported with it
};

TEST(VtestClassification, HeldOutWalkersAreClassifiedAsClassTwoWithinThreeSeconds) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  const std::string models = modelsDir();
  if (models.empty() || !std::ifstream(models + "ZU_ENGINE_LIB.wdat").good())
    GTEST_SKIP() << "the trained network models/ZU_ENGINE_LIB.wdat is not in this tree";

  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, models.c_str(),
                                                    int(models.size()) + 1),
            1);
  // The walkers are 15 to 25 pixels wide at 320x240, narrower than the default smallest object
  // width (10 % of the frame): the scene's own limit is 4 %.
  const float widthMin = 4.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin), 1);
  // Every class may be decided, so that a walker taken for something else would show.
  const int32_t mask = 2 | 4 | 16 | 32 | 0x40000000, on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1406, &mask), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1401, &on), 1);

  std::vector<uint8_t> pixels(size_t(kW) * kH * 3);
  iImage plane{};
  plane.data = pixels.data();
  plane.size = uint32_t(pixels.size());
  plane.width = kW;
  plane.height = kH;
  plane.step = kW * 3;
  std::map<int, Track> tracks;
  std::vector<std::pair<int, int>> otherClass;  // (object, class) of events with another class
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> events;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame < kFrames && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    small.copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
    t += kFrameMs;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    int n = 0, got = 0;
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    objects.resize(size_t(n) + 1);
    ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) {
      const zuObjectOutput& o = objects[size_t(i)];
      if (o.m_e_state < 0) continue;
      Track& tr = tracks[o.m_i_ID];
      if (tr.confirmed < 0) tr.confirmed = frame;
      tr.last = frame;
      ++tr.classes[o.m_e_class];
    }
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    events.resize(size_t(n) + 1);
    ASSERT_EQ(zuEngineManager_GetEvents(engine, events.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) {
      const zuEventOutput& e = events[size_t(i)];
      if (e.m_e_type != ZU_EVENT_OBJECT_CLASSIFIED) continue;
      if (e.m_i_reserve3 != 2) {
        otherClass.emplace_back(e.m_i_reserve1, e.m_i_reserve3);
        continue;
      }
      Track& tr = tracks[e.m_i_reserve1];
      if (tr.classified < 0) tr.classified = frame;
    }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_EQ(frame, kFrames);

  int judged = 0, inTime = 0;
  std::string late;
  for (const auto& [id, tr] : tracks) {
    for (const auto& [cls, frames] : tr.classes)
      EXPECT_TRUE(cls == 1 || cls == 2) << "track " << id << " reported as class " << cls;
    // A track seen for less than a second after its confirmation is not judged.
    if (tr.confirmed < kFirstHeldOut || tr.last - tr.confirmed < kJudgedFrames) continue;
    ++judged;
    if (tr.classified >= 0 && tr.classified - tr.confirmed <= kWithinFrames)
      ++inTime;
    else
      late += " " + std::to_string(id) + "@" + std::to_string(tr.confirmed);
  }
  EXPECT_TRUE(otherClass.empty()) << otherClass.size() << " decisions for another class";
  SCOPED_TRACE(::testing::Message() << inTime << " of " << judged << " held-out tracks in time;"
                                    << " late or never:" << late);
  // In the held-out frames walkers come into view on the upper path (about frames 620 .. 640 and
  // 690 .. 720) and one crosses the lawn (from about 650), seen in the frames; the tracker
  // confirms at least three of them for a second or more.
  EXPECT_GE(judged, 3);
  EXPECT_GE(inTime * 100, judged * 80);
}

}  // namespace
