// The event manager: keys, ageing, keep time, repeat interval, single-event mode and one-shot
// events, driven frame by frame on the engine clock the way the detectors raise events.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "frame_fixture.h"
#include "zuEngineClock.h"
#include "zuEventManager.h"

namespace {

class Events : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
    manager = static_cast<zuEventManager*>(engine->modules[ZU_SLOT_EVENT_MANAGER]);
  }
  // One processed frame at host time t: the detectors raise their events, then the event
  // manager's stage runs. Returns the output events of the frame.
  std::vector<zuEventOutput> frame(uint32_t t, const std::vector<zuEvent>& raised) {
    zuEngineClock_Update(&common()->clock, t, nullptr);
    for (const zuEvent& e : raised) zuEventManager_AddEvent(engine->allData, e);
    zuEventManager_Process(manager);
    std::vector<zuEventOutput> out;
    const zuDynArray* list = output()->events;
    for (int i = 0; i < list->count; ++i)
      out.push_back(reinterpret_cast<const zuEventOutput*>(list->data)[i]);
    return out;
  }
  int stored() const { return common()->eventList->count; }
  zuEventManager* manager = nullptr;
};

zuEvent stateEvent(int type, int object, int zone) {
  zuEvent e{};
  e.type = type;
  e.id1 = object;
  e.id2 = zone;
  e.id3 = -1;
  e.isState = 1;
  return e;
}

zuEvent oneShot(int type, int object, int zone, int value) {
  zuEvent e{};
  e.type = type;
  e.id1 = object;
  e.id2 = zone;
  e.id3 = value;
  return e;
}

TEST_F(Events, AOneShotEventIsReportedOnceAndDroppedAFrameAfterItStops) {
  const zuEvent e = oneShot(ZU_EVENT_LINE_CROSSED_IN, 4, 2, 7);
  const int dateTime[6] = {2024, 3, 1, 10, 20, 30};
  std::memcpy(live()->frameDateTime, dateTime, sizeof(dateTime));
  auto out = frame(0, {e});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].m_e_type, ZU_EVENT_LINE_CROSSED_IN);
  EXPECT_EQ(out[0].m_i_reserve1, 4);
  EXPECT_EQ(out[0].m_i_reserve2, 2);
  EXPECT_EQ(out[0].m_i_reserve3, 7);
  EXPECT_EQ(out[0].m_i_reserve4, -1);
  EXPECT_EQ(out[0].m_dt_time.m_i_year, 2024);
  EXPECT_EQ(out[0].m_dt_time.m_i_second, 30);
  EXPECT_TRUE(frame(100, {e}).empty());
  EXPECT_TRUE(frame(200, {e}).empty());
  EXPECT_EQ(stored(), 1);
  EXPECT_TRUE(frame(300, {}).empty());
  EXPECT_EQ(stored(), 0) << "gone one frame after the detector stopped";
}

TEST_F(Events, AOneShotEventWithANewValueIsANewEvent) {
  auto first = frame(0, {oneShot(ZU_EVENT_LINE_COUNT_CHANGED, -1, 3, 10)});
  ASSERT_EQ(first.size(), 1u);
  auto second = frame(100, {oneShot(ZU_EVENT_LINE_COUNT_CHANGED, -1, 3, 11)});
  ASSERT_EQ(second.size(), 1u) << "the new count must be reported";
  EXPECT_EQ(second[0].m_i_reserve3, 11);
  auto third = frame(200, {oneShot(ZU_EVENT_LINE_COUNT_CHANGED, -1, 3, 11)});
  EXPECT_TRUE(third.empty());
  EXPECT_EQ(stored(), 1) << "the old value aged out";
}

TEST_F(Events, StateEventsFollowTheRepeatAndKeepTimes) {
  // Frames every 100 ms; the detector raises the event in frames 0 to 99.
  struct Case {
    const char* why;
    float repeat, keep;
    int single;
    std::vector<int> reportedFrames;  // while raised
  };
  const Case cases[] = {
      {"default repeat of 3 s", 3.0f, 3.0f, 0, {0, 31, 62, 93}},
      {"repeat of 1 s", 1.0f, 3.0f, 0, {0, 11, 22, 33, 44, 55, 66, 77, 88, 99}},
      {"single-event mode reports once", 3.0f, 3.0f, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
    live()->minTimeBwEvents = c.repeat;
    live()->prop1005 = c.keep;
    live()->singleEventsEnabled = c.single;
    const zuEvent e = stateEvent(ZU_EVENT_INTRUSION, 5, 1);
    std::vector<int> reported;
    uint32_t t = 0;
    for (int f = 0; f < 100; ++f, t += 100)
      if (!frame(t, {e}).empty()) reported.push_back(f);
    EXPECT_EQ(reported, c.reportedFrames);
    // It ends without a report; a re-raise within the keep time is ignored.
    EXPECT_TRUE(frame(t, {}).empty());
    const uint32_t endMs = t;
    t += 100;
    for (; t <= endMs + 3000; t += 100) EXPECT_TRUE(frame(t, {e}).empty()) << "at " << t;
    EXPECT_EQ(stored(), 1);
    // Past the keep time the ended event is removed, and a new raise is reported at once.
    EXPECT_TRUE(frame(t, {}).empty());
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(frame(t + 100, {e}).size(), 1u);
  }
}

TEST_F(Events, KeysSeparateZonesAndObjects) {
  auto out = frame(0, {stateEvent(ZU_EVENT_INTRUSION, 5, 1), stateEvent(ZU_EVENT_INTRUSION, 5, 2),
                       stateEvent(ZU_EVENT_INTRUSION, 6, 1), stateEvent(ZU_EVENT_INTRUSION, 5, 1)});
  ASSERT_EQ(out.size(), 3u);
  std::set<std::pair<int, int>> keys;
  for (const auto& e : out) keys.insert({e.m_i_reserve1, e.m_i_reserve2});
  EXPECT_EQ(keys, (std::set<std::pair<int, int>>{{5, 1}, {5, 2}, {6, 1}}));
}

TEST_F(Events, SwitchesOfTheManager) {
  frame(0, {oneShot(ZU_EVENT_CAMERA_TAMPER, -1, -1, -1)});
  ASSERT_EQ(output()->events->count, 1);
  live()->prop1001 = 0;  // events off: the output list keeps its content
  frame(100, {});
  EXPECT_EQ(output()->events->count, 1);
  live()->prop1001 = 1;
  live()->prop1000 = 1;  // tracker events only: no report pass
  frame(200, {});
  EXPECT_EQ(output()->events->count, 1);
  live()->prop1000 = 0;
  frame(300, {});
  EXPECT_EQ(output()->events->count, 0);
  EXPECT_EQ(zuEventManager_Process(nullptr), -2);
  EXPECT_EQ(zuEventManager_AddEvent(nullptr, zuEvent{}), -2);
}

TEST_F(Events, HasObjectEventLooksAtTheFramesOutputWithoutTrackerEvents) {
  frame(0, {oneShot(ZU_EVENT_TRACKER, 3, -1, -1), oneShot(ZU_EVENT_LEFT_OBJECT, 4, 1, -1)});
  int has = -1;
  ASSERT_EQ(zuEventManager_HasObjectEvent(manager, 3, &has), 1);
  EXPECT_EQ(has, 0) << "tracker events do not count";
  ASSERT_EQ(zuEventManager_HasObjectEvent(manager, 4, &has), 1);
  EXPECT_EQ(has, 1);
  live()->singleEventsEnabled = 1;
  ASSERT_EQ(zuEventManager_HasObjectEvent(manager, 4, &has), 1);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(zuEventManager_HasObjectEvent(manager, 4, nullptr), -2);
}

}  // namespace
