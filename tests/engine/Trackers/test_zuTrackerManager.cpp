// The tracker manager as the engine's tracking stage: synthetic scenes drawn into the foreground
// mask (stable ids, the track events, the pixel split of crossing objects, the presence fade,
// tracking switched off), the event filter, the underground area measure and mode, and the
// module's life cycle and hostile arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "ObjectDetection/zuSceneModel.h"
#include "Trackers/zuCorrespondenceTracker.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "tracker_fixture.h"
#include "zuCommonStorage.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"

namespace {

int centreX(const zuObjectOutput& o) { return (o.m_u_bBox.m_i_lCol + o.m_u_bBox.m_i_rCol) / 2; }

TEST_F(TrackerScene, OneWalkerKeepsItsIdAndRaisesEachTrackEventOnce) {
  std::set<int> ids;
  int firstConfirmedFrame = -1, enteredFrame = -1;
  for (int i = 0; i < 40; ++i) {
    step({{cv::Rect(40 + 3 * i, 90, 18, 44), cv::Scalar(40, 40, 220)}});
    for (const zuObjectOutput& o : objects) {
      ids.insert(o.m_i_ID);
      if (o.m_e_state == 2 && firstConfirmedFrame < 0) firstConfirmedFrame = frames;
    }
    if (eventsOfType(ZU_EVENT_TRACK_ENTERED) > 0 && enteredFrame < 0) enteredFrame = frames;
  }
  EXPECT_EQ(ids.size(), 1u);
  // Confirmed once it existed longer than 150 ms; event 3 in the same frame and never again.
  ASSERT_GT(firstConfirmedFrame, 0);
  EXPECT_EQ(enteredFrame, firstConfirmedFrame);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 1);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], 0);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACKER], 0);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]->flags & kZuObjectConfirmed, kZuObjectConfirmed);
  // The walker leaves: its presence fades out and the exit and end events follow once each.
  for (int i = 0; i < 60 && records().size() > 0; ++i) step({});
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], 1);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACKER], 1);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 1);
  EXPECT_TRUE(records().empty());
}

TEST_F(TrackerScene, PresenceFadesOverTheObservedTimeBoundedByTheFadeSettings) {
  // Observed for 1.2 s: T = max(min(1200, 2500), 0.3 x 2500) = 1200 ms.
  for (int i = 0; i < 31; ++i) step({{cv::Rect(100 + 2 * i, 80, 20, 50), cv::Scalar(200, 60, 60)}});
  ASSERT_EQ(records().size(), 1u);
  const uint32_t created = records()[0]->creationTime;
  const uint32_t seen = records()[0]->lastSeenTime;
  const double T = std::max(std::min<double>(seen - created, 2500.0), 750.0);
  for (int k = 1; k <= 10; ++k) {
    step({});
    ASSERT_EQ(records().size(), 1u);
    uint32_t now = 0;
    zuEngineClock_GetNow(&common()->clock, &now);
    const double expected = std::max(0.0, 1.0 - (now - seen) / T);
    EXPECT_NEAR(records()[0]->presence, expected, 1e-4) << "frame " << k;
    EXPECT_LE(records()[0]->confidence, records()[0]->presence + 1e-6f);
  }
}

TEST_F(TrackerScene, TwoCrossingObjectsShareOneBlobAreSplitAndKeepTheirIds) {
  int leftId = -1, rightId = -1, shared = 0, bothMeasuredInShared = 0;
  for (int i = 0; i < 60; ++i) {
    const int ax = 40 + 4 * i, bx = 260 - 4 * i;
    step({{cv::Rect(ax, 90, 16, 44), cv::Scalar(30, 30, 230)},
          {cv::Rect(bx, 90, 16, 44), cv::Scalar(230, 30, 30)}});
    if (i == 10) {
      ASSERT_EQ(objects.size(), 2u);
      const bool firstLeft = centreX(objects[0]) < centreX(objects[1]);
      leftId = objects[firstLeft ? 0 : 1].m_i_ID;
      rightId = objects[firstLeft ? 1 : 0].m_i_ID;
    }
    if (common()->blobList->count == 1 && i > 10) {
      ++shared;
      int measured = 0;
      for (zuObject* o : records())
        if ((o->flags & kZuObjectNotMeasured) == 0 && o->pixelCount > 0) ++measured;
      if (measured == 2) ++bothMeasuredInShared;
      zuBlob* blob = reinterpret_cast<zuBlob*>(common()->blobList->data);
      if (measured == 2) {
        EXPECT_EQ(blob->matched, 1) << "frame " << i;
      }
    }
  }
  // The first frames of the shared blob give each object its share; while they cover each other
  // almost fully one of them may only be predicted.
  EXPECT_GT(shared, 3);
  EXPECT_GE(bothMeasuredInShared, 2);
  // Parted again: the object that came from the left is on the right now and kept its id.
  ASSERT_EQ(objects.size(), 2u);
  const bool firstLeft = centreX(objects[0]) < centreX(objects[1]);
  EXPECT_EQ(objects[firstLeft ? 1 : 0].m_i_ID, leftId);
  EXPECT_EQ(objects[firstLeft ? 0 : 1].m_i_ID, rightId);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 2);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], 0);
}

// B (blue) walks behind A (red) and is hidden until its share of the blob is too narrow for the
// size test: it joins A's group (its exit is reported then). When it steps out again where it came
// from, the new object there is re-identified as B and B's entry is reported once more.
TEST_F(TrackerScene, MemberHiddenBehindAnotherRejoinsWithItsIdAndItsEntryEvent) {
  live()->prop403 = 1;  // validation on: a too narrow share fails the size test
  live()->prop465 = 0;  // no motion score for the still rectangles
  live()->prop479 = 0;  // no suspect classifier
  const cv::Scalar red(40, 40, 220), blue(220, 60, 40);
  const cv::Rect a(100, 80, 40, 70);
  const cv::Rect home(150, 85, 36, 60);
  std::vector<std::pair<int, int>> log;  // (event type, object id) in frame order
  auto show = [&](const cv::Rect& b, bool drawB) {
    std::vector<SceneRect> scene;
    if (drawB) scene.push_back({b, blue});
    scene.push_back({a, red});  // A in front
    step(scene);
    for (const zuEventOutput& e : events) log.emplace_back(e.m_e_type, e.m_i_reserve1);
  };
  for (int i = 0; i < 8; ++i) show(home, true);
  ASSERT_EQ(objects.size(), 2u);
  const bool firstIsA = centreX(objects[0]) < centreX(objects[1]);
  const int idA = objects[firstIsA ? 0 : 1].m_i_ID, idB = objects[firstIsA ? 1 : 0].m_i_ID;
  // B walks in behind A (3 pixels a frame) and stays there.
  int joined = -1;
  for (int i = 0; i < 24; ++i) {
    show(home + cv::Point(std::max(-2 - 3 * i, -35), 0), true);
    for (const zuEventOutput& e : events)
      if (e.m_e_type == ZU_EVENT_TRACK_EXITED && e.m_i_reserve1 == idB && joined < 0) joined = frames;
  }
  ASSERT_GT(joined, 0) << "B never joined A";
  ASSERT_EQ(records().size(), 1u);
  ASSERT_EQ(records()[0]->id, idA);
  ASSERT_EQ(records()[0]->isGroup, 1);
  int found = 0;
  ASSERT_EQ(zuObject_ContainsId(records()[0], idB, &found), 1);
  EXPECT_EQ(found, 1) << "B is a member of A's group";
  // B steps out to where it stood: a new object there is confirmed as B.
  const size_t before = log.size();
  for (int i = 0; i < 12; ++i) show(home, true);
  std::set<int> ids;
  for (const zuObjectOutput& o : objects) ids.insert(o.m_i_ID);
  EXPECT_EQ(ids, (std::set<int>{idA, idB}));
  EXPECT_EQ(records().size(), 2u);
  for (zuObject* o : records()) EXPECT_EQ(o->isGroup, 0) << "the group of two is dissolved";
  // Reported: A and B enter (in one frame), B exits on joining, B enters again once it is back.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ((std::set<std::pair<int, int>>{log[0], log[1]}),
            (std::set<std::pair<int, int>>{{ZU_EVENT_TRACK_ENTERED, idA},
                                           {ZU_EVENT_TRACK_ENTERED, idB}}));
  EXPECT_EQ(log[2], std::make_pair(static_cast<int>(ZU_EVENT_TRACK_EXITED), idB));
  EXPECT_EQ(log[3], std::make_pair(static_cast<int>(ZU_EVENT_TRACK_ENTERED), idB));
  EXPECT_EQ(log.size(), before + 1) << "one event after B stepped out";
}

TEST_F(TrackerScene, TrackingOffLeavesTheObjectListEmpty) {
  struct Case {
    int trackerType;
    int enabled;
  };
  const Case cases[] = {{0, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.trackerType << " enabled " << c.enabled);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 507, &c.trackerType), 1);
    const float on = static_cast<float>(c.enabled);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 511, &on), 1);
    tracker()->fgFraction = 0.0f;
    for (int i = 0; i < 12; ++i) step({{cv::Rect(50 + 2 * i, 60, 30, 60), cv::Scalar(0, 200, 0)}});
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 0);
    // The share of foreground is followed while tracking is on, not while it is switched off.
    if (c.enabled != 0)
      EXPECT_GT(tracker()->fgFraction, 0.0f);
    else
      EXPECT_EQ(tracker()->fgFraction, 0.0f);
  }
}

TEST_F(TrackerScene, EventFilterKeepsTrackEventsFromTheHost) {
  // 511 = 1 (tracking on) and 1004 = 0: the events are raised but never handed out.
  const float on = 1.0f;
  const int32_t off = 0;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 511, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1004, &off), 1);
  for (int i = 0; i < 20; ++i) step({{cv::Rect(40 + 3 * i, 90, 18, 44), cv::Scalar(40, 40, 220)}});
  ASSERT_FALSE(objects.empty());
  for (int i = 0; i < 60 && !records().empty(); ++i) step({});
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 0);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], 0);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACKER], 0);
}

TEST_F(TrackerScene, SmallObjectAtTheBorderIsLostInItsFirstUnseenFrame) {
  for (int i = 0; i < 12; ++i) step({{cv::Rect(0, 100, 20, 40), cv::Scalar(0, 0, 200)}});
  ASSERT_EQ(records().size(), 1u);
  ASSERT_NE(records()[0]->flags & kZuObjectConfirmed, 0u);
  step({});
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]->flags, kZuObjectFinished);
  EXPECT_EQ(records()[0]->presence, 0.0f);
  EXPECT_EQ(eventsOfType(ZU_EVENT_TRACK_EXITED), 1);
  EXPECT_EQ(eventsOfType(ZU_EVENT_TRACKER), 1);
}

// --- track events on hand-set flags -----------------------------------------------------------

TEST_F(TrackerScene, TrackEventsFollowConfirmedAndSuspectWords) {
  struct Case {
    uint32_t flags, prevFlags;
    int suspect, prevSuspect;
    bool confirmedOnce;
    int event3, event4, event28;
    const char* why;
  };
  const uint32_t C = kZuObjectConfirmed, N = kZuObjectNew, F = kZuObjectFinished;
  const Case cases[] = {
      {C, N, 0, 0, true, 1, 0, 0, "first confirmed"},
      {C, N, 1, 0, true, 0, 1, 0, "confirmed and suspect at once"},
      {C, N, 1, 1, true, 0, 0, 0, "confirmed while already suspect"},
      {C, C, 0, 0, true, 0, 0, 0, "stays confirmed"},
      {C, C, 1, 0, true, 0, 1, 0, "turns suspect"},
      {C, C, 0, 1, true, 1, 0, 0, "stops being suspect"},
      {N, C, 0, 0, true, 0, 1, 0, "rejected"},
      {N, C, 0, 1, true, 0, 0, 0, "rejected while suspect"},
      {F, C, 0, 0, true, 0, 1, 1, "finished after confirmation"},
      {F, N, 0, 0, false, 0, 0, 0, "finished, never confirmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuObjectList_RemoveAll(common()->objectList);
    zuEventManager_ProcessStandatd(
        static_cast<zuEventManager*>(engine->modules[ZU_SLOT_EVENT_MANAGER]));
    zuDynArray_SetCount(common()->eventList, 0);
    int index = -1;
    ASSERT_EQ(zuObjectList_AddNew(common()->objectList, nullptr, &index, nullptr), 1);
    zuObject* o = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(common()->objectList, index, &o), 1);
    o->flags = c.flags;
    o->prevFlags = c.prevFlags;
    o->suspect = c.suspect;
    o->prevSuspect = c.prevSuspect;
    o->creationTime = 100;
    o->confirmTime = c.confirmedOnce ? 300 : 100;
    ASSERT_EQ(zuTrackerManager_ProcessEvents(tracker()), 1);
    int e3 = 0, e4 = 0, e28 = 0;
    const zuDynArray* stored = common()->eventList;
    for (int i = 0; i < stored->count; ++i) {
      const zuEvent* e = reinterpret_cast<const zuEvent*>(stored->data) + i;
      EXPECT_EQ(e->id1, o->id);
      EXPECT_EQ(e->id2, -1);
      EXPECT_EQ(e->id3, -1);
      EXPECT_EQ(e->isState, 0);
      e3 += e->type == 3;
      e4 += e->type == 4;
      e28 += e->type == 28;
    }
    EXPECT_EQ(e3, c.event3);
    EXPECT_EQ(e4, c.event4);
    EXPECT_EQ(e28, c.event28);
  }
}

// --- underground mode ---------------------------------------------------------------------------

struct AreaImages {
  ZuImage* area = nullptr;
  ZuImage* mask = nullptr;
  zuSceneModel model{};
  ZuImage* grid = nullptr;
  AreaImages(int w, int h) {
    zuImageAlloc_Create(&area, w, h, IPL_DEPTH_8U, 1);
    zuImageAlloc_Create(&mask, w, h, IPL_DEPTH_8U, 1);
    zuImageAlloc_Create(&grid, w, h, IPL_DEPTH_16U, 2);
    model.gridTop = grid;
  }
  ~AreaImages() {
    zuImageAlloc_Release(&area);
    zuImageAlloc_Release(&mask);
    zuImageAlloc_Release(&grid);
  }
  void setHeight(int row, uint16_t e) {
    reinterpret_cast<uint16_t*>(grid->imageData + row * grid->widthStep)[1] = e;
  }
  cv::Mat mat(ZuImage* i) const {
    return cv::Mat(i->height, i->width, CV_8UC1, i->imageData, static_cast<size_t>(i->widthStep));
  }
};

TEST(TrackerUnderground, AreaIsTheCountPerExpectedHeightSummedOverRows) {
  AreaImages im(40, 4);
  // Row 0: 10 pixels, height 20 -> 100 x 10 / 20 = 50. Row 1: 5 pixels, no height -> 500.
  // Row 2: excluded by the mask entirely. Row 3: 8 set pixels, 20 excluded of 40, height 16 ->
  // 100 x 8 / 16 = 50, times 40 / 20 -> 100.
  im.mat(im.area).row(0).colRange(0, 10).setTo(255);
  im.mat(im.area).row(1).colRange(0, 5).setTo(255);
  im.mat(im.area).row(2).setTo(255);
  im.mat(im.area).row(3).colRange(0, 8).setTo(255);
  im.mat(im.mask).row(2).setTo(1);
  im.mat(im.mask).row(3).colRange(20, 40).setTo(1);
  im.setHeight(0, 20);
  im.setHeight(1, 0);
  im.setHeight(3, 16);
  int area = -1;
  ASSERT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.area, im.mask, &area), 1);
  EXPECT_EQ(area, (50 + 500 + 100) / 100);
  // Without the mask row 2 counts 40 x 100 and row 3 8 x 100 / 16.
  ASSERT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.area, nullptr, &area), 1);
  EXPECT_EQ(area, (50 + 500 + 4000 + 50) / 100);
  im.mat(im.area).setTo(0);
  ASSERT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.area, im.mask, &area), 1);
  EXPECT_EQ(area, 0);
  // Hostile arguments.
  EXPECT_EQ(zuTrackerManager_UndergroundGetArea(nullptr, im.area, nullptr, &area), -2);
  EXPECT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, nullptr, nullptr, &area), -2);
  EXPECT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.area, nullptr, nullptr), -2);
  EXPECT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.grid, nullptr, &area), -1);
  AreaImages other(20, 4);
  EXPECT_EQ(zuTrackerManager_UndergroundGetArea(&im.model, im.area, other.mask, &area), -1);
}

TEST_F(TrackerScene, UndergroundModeDropsObjectsAndGivesBackTheHostSwitches) {
  // The default settings fit the built-in row model of the scene.
  const float on = 1.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 520, &on), 1);
  const float merging = 1.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 456, &merging), 1);
  zuSceneModel* model = nullptr;
  zuCommonStorage_GetSceneModel(engine->allData, &model);
  if (model == nullptr) GTEST_SKIP() << "no scene model in this configuration";
  for (int i = 0; i < 20; ++i) step({{cv::Rect(40 + 2 * i, 90, 18, 44), cv::Scalar(40, 40, 220)}});
  EXPECT_EQ(tracker()->undergroundState, 0);
  EXPECT_FALSE(records().empty());
  // A crowd fills the view: the objects are finished (their exit reported) and tracking stops.
  int before3 = eventCounts[ZU_EVENT_TRACK_EXITED];
  for (int i = 0; i < 40 && tracker()->undergroundState == 0; ++i)
    step({{cv::Rect(0, 0, kW, kH), cv::Scalar(200, 200, 200)}});
  ASSERT_NE(tracker()->undergroundState, 0);
  EXPECT_EQ(live()->trackingEnabled, 0);
  EXPECT_EQ(live()->prop456, 0);
  EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], before3 + 1);
  step({});
  EXPECT_TRUE(records().empty());
  // The scene calms down: the host's switches come back.
  for (int i = 0; i < 80 && tracker()->undergroundState != 0; ++i) step({});
  EXPECT_EQ(tracker()->undergroundState, 0);
  EXPECT_EQ(live()->trackingEnabled, 1);
  EXPECT_EQ(live()->prop456, 1);
  EXPECT_EQ(live()->prop122, 1);
}

// --- module ----------------------------------------------------------------------------------------

TEST(TrackerModule, LifeCycleAndNullArguments) {
  zuTrackerManager* m = nullptr;
  ASSERT_EQ(zuTrackerManager_Create(&m), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->corrTable, nullptr);
  EXPECT_EQ(m->corrTable->rows, 10);
  EXPECT_EQ(m->corrTable->cols, 10);
  ASSERT_NE(m->flowImages, nullptr);
  EXPECT_EQ(m->flowImages->prevLuma, nullptr);
  ASSERT_NE(m->blobStates, nullptr);
  EXPECT_EQ(m->blobStates->capacity, 100);
  EXPECT_EQ(m->gradientChangeMask, nullptr);
  // Unbound: the steps refuse or do nothing.
  EXPECT_EQ(zuTrackerManager_ProcessEvents(m), -2);
  EXPECT_EQ(zuTrackerManager_TrackByOpticalFlow(m, 320, 76800, 6), -2);
  EXPECT_EQ(zuTrackerManager_BeginFrame(m), 0);
  EXPECT_EQ(zuTrackerManager_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(zuTrackerManager_Release(&m), 1);
  EXPECT_EQ(zuTrackerManager_Create(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_Release(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_SetVideoFormat(nullptr, nullptr), -2);
  EXPECT_EQ(zuTrackerManager_Clear(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_Process(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_ProcessEvents(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_UndergroundUpdate(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_TrackByCorrespondence(nullptr), 0);
  EXPECT_EQ(zuTrackerManager_BeginFrame(nullptr), 0);
  EXPECT_EQ(zuTrackerManager_CreateObjectsFromBlobs(nullptr), 0);
  EXPECT_EQ(zuTrackerManager_UpdateObjects(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_MergeFragments(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_LinkObjects(nullptr), -2);
}

TEST_F(TrackerScene, VideoFormatMakesTheWorkImagesAndZeroesTheGradientChangeMask) {
  zuTrackerManager* m = tracker();
  ASSERT_NE(m->reassignLabels, nullptr);
  EXPECT_EQ(m->reassignLabels->depth, static_cast<int>(IPL_DEPTH_16U));
  ASSERT_NE(m->gradientChangeMask, nullptr);
  EXPECT_EQ(m->gradientChangeMask->width, kW);
  const cv::Mat g(kH, kW, CV_8UC1, m->gradientChangeMask->imageData,
                  static_cast<size_t>(m->gradientChangeMask->widthStep));
  EXPECT_EQ(cv::countNonZero(g), 0);
  // The history exists only while the underground mode is on.
  EXPECT_EQ(m->grayHistory[0], nullptr);
  EXPECT_EQ(m->changeMask, nullptr);
  live()->undergroundMode = 1;
  ASSERT_EQ(zuTrackerManager_SetVideoFormat(m, engine->allData), 1);
  for (int i = 0; i < kZuTrackerHistory; ++i) {
    EXPECT_NE(m->grayHistory[i], nullptr);
    ASSERT_NE(m->gradientHistory[i], nullptr);
    EXPECT_EQ(m->gradientHistory[i]->depth, static_cast<int>(IPL_DEPTH_16S));
  }
  EXPECT_EQ(m->historyIndex, 0);
  EXPECT_EQ(m->undergroundState, 0);
  ASSERT_EQ(zuTrackerManager_Clear(m), 1);
  EXPECT_EQ(m->reassignLabels, nullptr);
  EXPECT_EQ(m->grayHistory[0], nullptr);
  EXPECT_EQ(m->gradientChangeMask, nullptr);
  ASSERT_EQ(zuTrackerManager_SetVideoFormat(m, engine->allData), 1);
}

TEST(TrackerModule, DefaultsOfTheTrackerGroup) {
  zuInputData s{};
  ASSERT_EQ(zuTrackerManager_SetDefaults(&s), 1);
  EXPECT_EQ(s.trackingEnabled, 1);
  EXPECT_EQ(s.objDoubtMsec, 150);
  EXPECT_EQ(s.fadeMaxMs, 2500.0f);
  EXPECT_EQ(s.confirmRampMs, 250.0f);
  EXPECT_EQ(s.kalmanNoiseFactor1, 1.0f);
  EXPECT_EQ(s.kalmanNoiseFactor2, 1.0f);
  EXPECT_EQ(s.kalmanNoiseFactor3, 1.0f);
  EXPECT_EQ(s.trackerType, 1);
  EXPECT_EQ(s.speedStateEventsEnabled, 0);
  EXPECT_EQ(s.undergroundMode, 0);
  EXPECT_EQ(s.waitForBackground, 0);
  EXPECT_EQ(s.trkEnteredExitedEnabled, 1);
  EXPECT_EQ(s.flowMaskMode, 0);
  EXPECT_EQ(s.prop504, 0.5f);
  EXPECT_EQ(s.prop508, 1);
  EXPECT_EQ(s.prop512, 1);
}

TEST_F(TrackerScene, SettingsReachTheTrackerGroupThroughTheDispatcher) {
  struct Case {
    int id;
    float value;
    bool floatCell;
  };
  const Case cases[] = {{511, 0.0f, true},    {506, 1800.0f, true}, {513, 120.0f, true},
                        {501, 2.0f, true},    {502, 3.0f, true},    {500, 4.0f, true},
                        {519, 1.0f, true},    {520, 1.0f, true},    {521, 1.0f, true},
                        {526, 1.0f, true},    {401, 300.7f, true},  {507, 3.0f, false},
                        {1004, 0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.floatCell) {
      ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &c.value), 1);
    } else {
      const int32_t v = static_cast<int32_t>(c.value);
      ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &v), 1);
    }
  }
  EXPECT_EQ(live()->trackingEnabled, 0);
  EXPECT_EQ(live()->fadeMaxMs, 1800.0f);
  EXPECT_EQ(live()->confirmRampMs, 120.0f);
  EXPECT_EQ(live()->kalmanNoiseFactor1, 2.0f);
  EXPECT_EQ(live()->kalmanNoiseFactor2, 3.0f);
  EXPECT_EQ(live()->kalmanNoiseFactor3, 4.0f);
  EXPECT_EQ(live()->speedStateEventsEnabled, 1);
  EXPECT_EQ(live()->undergroundMode, 1);
  EXPECT_EQ(live()->waitForBackground, 1);
  EXPECT_EQ(live()->flowMaskMode, 1);
  EXPECT_EQ(live()->objDoubtMsec, 300);
  EXPECT_EQ(live()->trackerType, 3);
  EXPECT_EQ(live()->trkEnteredExitedEnabled, 0);
}

}  // namespace
