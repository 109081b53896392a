// The trajectory and frame-difference evidence on the engine's own tracks of vtest.avi (people
// walking through a hall, 320x240, the first 500 frames). Every tracked object there is a person;
// the counting line test's survey of the frames lists 16 walks across the middle column in these
// frames (sideways, most of them alone), besides people walking towards or away from the camera
// on the paths and a man standing by the lamp post from frame 30 to 145.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "../Trackers/vtest_walkers.h"
#include "../vtest_path.h"
#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuObjectClassifierFrameDiff.h"
#include "ObjClassification/zuObjectClassifierHOG.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"

namespace {

using namespace vtest_walkers;

// Net displacement of the object's path over the last 8 s, in box widths.
struct Travel {
  double sideways = 0.0, upDown = 0.0;
};
Travel pathTravel(const zuObject& o, uint32_t now) {
  Travel t;
  const int n = std::min<int>(std::max(o.pathCount, 0), kZuObjectPathLength);
  if (n < 2) return t;
  int first = n - 1;
  while (first > 0 && now - o.path[first - 1].time <= 8000) --first;
  const zuPathEntry& a = o.path[first];
  const zuPathEntry& b = o.path[n - 1];
  const double w = std::max(15.0, (a.boxWidth + b.boxWidth) / 2.0);
  t.sideways = std::fabs(double(b.x) - a.x) / w;
  t.upDown = std::fabs(double(b.y) - a.y) / w;
  return t;
}

TEST(VtestEvidence, SidewaysWalkersPassTheTrajectoryTestAndLeaveDifferencePatches) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = nullptr;
  ASSERT_NO_FATAL_FAILURE(startEngine(&engine));
  zuAllData* data = engine->allData;
  zuObjectClassifierHOG cls{};
  cls.allData = data;
  std::memcpy(cls.table, kZuClassTable, sizeof(cls.table));

  std::set<int> passed, patched, seen;
  int passes = 0, sidewaysPasses = 0, stillPasses = 0, samples = 0, patches = 0, stillPatches = 0;
  int frame = 0;
  ASSERT_NO_FATAL_FAILURE(runWalkers(engine, &cap, &frame, [&](int, const std::vector<zuObjectOutput>&) {
    zuObjectList* list = data->commonData->objectList;
    int n = 0;
    if (list == nullptr || zuObjectList_GetCount(list, &n) != 1) return;
    uint32_t now = 0;
    zuEngineClock_GetNow(&data->commonData->clock, &now);
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(list, i, &o) != 1 || (o->flags & kZuObjectConfirmed) == 0) continue;
      seen.insert(o->id);
      float f = 0.0f;
      ASSERT_EQ(zuObjectClassifierHOG_TestTrajectory(&cls, o, &f), 1);
      if (f == kZuTrajectoryPassFactor) {
        ++passes;
        passed.insert(o->id);
        const Travel t = pathTravel(*o, now);
        sidewaysPasses += t.sideways > t.upDown;
        stillPasses += t.sideways + t.upDown < 1.0;
      }
      ++samples;
      // The difference patch is built only while classification is on.
      data->inputData->objClassEnabled = 1;
      ZuImage* patch = nullptr;
      EXPECT_EQ(zuObjectClassifierFrameDiff_BuildPatch(data, o, &patch), 1);
      data->inputData->objClassEnabled = 0;
      if (patch != nullptr) {
        ++patches;
        patched.insert(o->id);
        int found = 0;
        uint32_t lookBack = 0;
        zuObjectClassifierFrameDiff_LookBack(data, o, &found, &lookBack);
        stillPatches += found == 0;
        EXPECT_EQ(patch->width, 24);
        EXPECT_EQ(patch->height, 64);
        zuImageAlloc_Release(&patch);
      }
    }
  }));
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  const std::string counts = testing::PrintToString(passes) + " passes of " +
                             testing::PrintToString(samples) + " samples, " +
                             testing::PrintToString(passed.size()) + " of " +
                             testing::PrintToString(seen.size()) + " tracks";
  // Every track is a person who walks at some time: nearly all of them pass at least once.
  EXPECT_GE(seen.size(), 10u) << counts;
  EXPECT_GE(10 * passed.size(), 8 * seen.size()) << counts;
  // Not every moment passes: people stand, turn, walk along the paths towards the camera or in
  // groups. A test that never passes, or always does, leaves this range.
  EXPECT_GE(4 * passes, samples) << counts;
  EXPECT_LE(20 * passes, 17 * samples) << counts;
  // A pass is a sideways walk, seen from the path itself, and never a standing person.
  EXPECT_GE(10 * sidewaysPasses, 9 * passes) << sidewaysPasses << " sideways; " << counts;
  EXPECT_EQ(stillPasses, 0) << counts;
  // Moving people leave a difference patch, every track at some time; a patch needs a motion
  // onset in the path.
  EXPECT_GE(10 * patched.size(), 8 * seen.size()) << patched.size() << " tracks with a patch";
  EXPECT_GE(2 * patches, samples) << patches << " patches";
  EXPECT_EQ(stillPatches, 0);
}

}  // namespace
