// The queue detector on fixtures: a 64 x 48 frame with a queue area (columns 10..29) and a
// service area (columns 30..39) over rows 10..39, zone states whose tracks and members the test
// places, the engine clock set by the test; paths of timed points; hostile zone records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuQueueDetector.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// One raised event: type, object, zone, value, state flag.
using Raised = std::tuple<int, int, int, int, int>;

struct HostMask {
  std::vector<uint8_t> px;
  iImage img{};
  HostMask(int w, int h, int x0, int x1, int y0, int y1) : px(static_cast<size_t>(w) * h, 0) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[static_cast<size_t>(y) * w + x] = 255;
    img = {px.data(), static_cast<uint32_t>(w * h), static_cast<uint32_t>(w),
           static_cast<uint32_t>(h), static_cast<uint32_t>(w)};
  }
};

class Queue : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    makeDetectorData(&data, W, H);
    ASSERT_EQ(zuQueueDetector_Create(&module), 1);
    ASSERT_EQ(zuQueueDetector_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuQueueDetector_SetVideoFormat(module, data), 1);
  }
  void TearDown() override {
    EXPECT_EQ(zuQueueDetector_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  int addZone(int key, int capacity = 4) {
    HostMask queue(W, H, 10, 30, 10, 40), service(W, H, 30, 40, 10, 40);
    iQueueDetector z{queue.img, service.img, capacity};
    return zuQueueDetector_CollectionProperty_SetElement(module, 1802, key, &z);
  }
  zuQueueZone* zone(int key) {
    return static_cast<zuQueueZone*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  }
  int count(int key) {
    iQueueDetectorData d{-9};
    EXPECT_EQ(zuQueueDetector_CollectionProperty_GetElement(module, 1803, key, &d), 1);
    return d.m_i_personCount;
  }
  // Live tracks 0..n-1 at (x, y + i) with ids 100 + i, and member slot 0 holding them.
  zuQueueMember* placeMember(zuQueueZone* z, int n, float x, float y) {
    zuQueueMember* mb = &z->members[0];
    mb->life = 1;
    mb->confirmed = 1;
    mb->serviceFlag = -1;
    mb->trackIdCount = n;
    for (int i = 0; i < n; ++i) {
      z->tracks[i].life = 10;
      z->tracks[i].id = 100 + i;
      mb->trackIds[i] = 100 + i;
    }
    z->activeTrackCount = n;
    moveTracks(z, n, x, y);
    return mb;
  }
  void moveTracks(zuQueueZone* z, int n, float x, float y) {
    for (int i = 0; i < n; ++i) z->tracks[i].current = {x, y + static_cast<float>(i), 0};
  }
  std::vector<Raised> events(uint32_t now, int key = 1) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuQueueDetector_RaiseEvents(module, key), 1);
    std::vector<Raised> raised;
    for (const zuEvent& e : takeEvents(data)) raised.emplace_back(e.type, e.id1, e.id2, e.id3, e.isState);
    return raised;
  }
  zuAllData* data = nullptr;
  zuQueueDetector* module = nullptr;
};

const std::vector<Raised> kNone;

TEST_F(Queue, ZoneBuildUnionBoxesAndPersonArea) {
  ASSERT_EQ(addZone(1, 4), 1);
  const zuQueueZone* z = zone(1);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->zoneBox.x, 10);
  EXPECT_EQ(z->zoneBox.y, 10);
  EXPECT_EQ(z->zoneBox.width, 30);
  EXPECT_EQ(z->zoneBox.height, 30);
  // Growth: the smaller side 30 over 5 gives 6 dilations of 3 x 3.
  EXPECT_EQ(z->grownBox.x, 4);
  EXPECT_EQ(z->grownBox.width, 42);
  EXPECT_EQ(z->personArea, 30 * 30 / 4);
  for (const zuQueueMember& m : z->members) EXPECT_EQ(m.life, -1);
  EXPECT_EQ(count(1), 0);
  ASSERT_EQ(addZone(2, 0), 1) << "capacity 0 is accepted";
  EXPECT_EQ(zone(2)->personArea, 0);
}

TEST_F(Queue, HostileZonesAreRefusedAndNeverCrash) {
  std::vector<uint8_t> three(W * H * 3, 255);
  HostMask empty(W, H, 0, 0, 0, 0), queue(W, H, 10, 30, 10, 40), tiny(640, 480, 5, 6, 5, 6);
  const iImage threeChannel{three.data(), W * H * 3, W, H, W * 3};
  const iImage badSize{queue.px.data(), 100, W, H, W};
  const struct {
    iQueueDetector z;
    int expected;
    const char* why;
  } cases[] = {
      {{{}, queue.img, 1}, -1, "no queue mask"},
      {{queue.img, {}, 1}, -1, "no service mask"},
      {{queue.img, queue.img, -1}, -1, "negative capacity"},
      {{empty.img, empty.img, 1}, -1, "masks without pixels"},
      {{tiny.img, tiny.img, 1}, -1, "a pixel lost at the internal size"},
      {{threeChannel, queue.img, 1}, -1, "three channels"},
      {{queue.img, badSize, 1}, -1, "size not step x height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuQueueDetector_CollectionProperty_SetElement(module, 1802, 5, &c.z), c.expected);
    EXPECT_EQ(zone(5), nullptr);
    iQueueDetectorData d{-9};
    EXPECT_EQ(zuQueueDetector_CollectionProperty_GetElement(module, 1803, 5, &d), -1);
    EXPECT_EQ(d.m_i_personCount, -9);
  }
  EXPECT_EQ(zuQueueDetector_CollectionProperty_SetElement(module, 1802, 5, nullptr), -2);
  iQueueDetectorData d{};
  EXPECT_EQ(zuQueueDetector_CollectionProperty_SetElement(module, 1803, 5, &d), -6);
  EXPECT_EQ(zuQueueDetector_CollectionProperty_GetElement(module, 1803, 5, nullptr), -2);
  EXPECT_EQ(zuQueueDetector_TrackFeatures(module, 5), 0);
  EXPECT_EQ(zuQueueDetector_GroupTracks(module, 5), 0);
  EXPECT_EQ(zuQueueDetector_Process(nullptr), -2);
  int32_t on = 1;
  EXPECT_EQ(zuQueueDetector_SetProperty(module, 1801, &on), 1);
  EXPECT_EQ(zuQueueDetector_SetProperty(module, 1802, &on), -6);
  EXPECT_EQ(zuQueueDetector_SetProperty(module, 1801, nullptr), -2);
  EXPECT_EQ(zuQueueDetector_AddPathPoint(nullptr, nullptr, 0, 0, 0, 4), -2);
}

TEST_F(Queue, PathThinningKeepsThirtyPoints) {
  zuQueuePoint path[kZuQueuePathPoints];
  int32_t n = 0;
  // Points 300 ms apart along x, except point 7, which lies on the line between 6 and 8 and
  // close to both: its neighbours are the closest pair of any inner point.
  for (int i = 0; i < kZuQueuePathPoints; ++i) {
    const float x = i == 7 ? 6.5f * 10.0f : static_cast<float>(i) * 10.0f;
    ASSERT_EQ(zuQueueDetector_AddPathPoint(path, &n, i == 8 ? 67.0f : x, 0.0f, 300u * i, 4.0f), 1);
  }
  ASSERT_EQ(n, 30);
  zuQueueDetector_AddPathPoint(path, &n, 500.0f, 0.0f, 300u * 29 + 200, 4.0f);
  EXPECT_EQ(path[29].x, 290.0f) << "within 200 ms of the last point";
  zuQueueDetector_AddPathPoint(path, &n, 291.0f, 1.0f, 300u * 31, 4.0f);
  EXPECT_EQ(path[29].x, 290.0f) << "within the minimum distance of the last point";
  zuQueueDetector_AddPathPoint(path, &n, 400.0f, 0.0f, 300u * 32, 4.0f);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(path[29].x, 400.0f);
  EXPECT_EQ(path[0].timeMs, 0u) << "the oldest point stays";
  // Point 7 went (its neighbours 60 and 67 were 7 apart): 6 is followed by the old 8.
  EXPECT_EQ(path[6].x, 60.0f);
  EXPECT_EQ(path[7].x, 67.0f);
  EXPECT_EQ(path[28].x, 290.0f);
}

TEST_F(Queue, JoinServeAndLeaveWithTheDebounce) {
  ASSERT_EQ(addZone(1), 1);
  zuQueueZone* z = zone(1);
  zuQueueMember* mb = placeMember(z, 6, 15.0f, 20.0f);  // queue area
  EXPECT_EQ(events(1000), kNone) << "pending";
  EXPECT_EQ(events(1100), kNone) << "100 ms do not change the state";
  EXPECT_EQ(events(1101), (std::vector<Raised>{{23, -1, 1, 0, 0}}));
  EXPECT_EQ(mb->state, 1);
  EXPECT_EQ(count(1), 1);
  moveTracks(z, 6, 35.0f, 20.0f);  // service area
  EXPECT_EQ(events(2000), kNone);
  EXPECT_EQ(events(2200), kNone) << "to service raises nothing";
  EXPECT_EQ(mb->state, 2);
  EXPECT_EQ(mb->serviceMs, 2200u);
  moveTracks(z, 6, 50.0f, 20.0f);  // outside, still seen: served
  EXPECT_EQ(events(3000), kNone);
  EXPECT_EQ(events(3200), (std::vector<Raised>{{25, -1, 1, 2099, 0}}));
  EXPECT_EQ(count(1), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(z->tracks[i].life, 0) << "a served member's tracks end";
  EXPECT_EQ(z->activeTrackCount, 0);
}

TEST_F(Queue, LeavingFromTheQueueAndLostMembers) {
  ASSERT_EQ(addZone(1), 1);
  zuQueueZone* z = zone(1);
  zuQueueMember* mb = placeMember(z, 6, 15.0f, 20.0f);
  events(1000);
  events(1200);
  ASSERT_EQ(mb->state, 1);
  // A short flicker outside does not leave.
  moveTracks(z, 6, 50.0f, 20.0f);
  EXPECT_EQ(events(1300), kNone);
  moveTracks(z, 6, 15.0f, 20.0f);
  EXPECT_EQ(events(1350), kNone);
  EXPECT_EQ(mb->state, 1);
  moveTracks(z, 6, 50.0f, 20.0f);
  events(1400);
  EXPECT_EQ(events(1600), (std::vector<Raised>{{24, -1, 1, 400, 0}}));
  EXPECT_EQ(count(1), 0);
  // Lost at service without having been seen leaving: left, at once.
  moveTracks(z, 6, 35.0f, 20.0f);
  events(2000);
  events(2200);
  ASSERT_EQ(mb->state, 2);
  mb->life = 0;
  EXPECT_EQ(events(2210), (std::vector<Raised>{{24, -1, 1, 10, 0}})) << "joined again at 2200";
  EXPECT_EQ(count(1), 0);
}

TEST_F(Queue, ClassificationVotesAndTheServiceFlag) {
  ASSERT_EQ(addZone(1), 1);
  zuQueueZone* z = zone(1);
  zuQueueMember* mb = placeMember(z, 6, 15.0f, 20.0f);
  const struct {
    int service, queue, outside, expected;
  } cases[] = {
      {0, 6, 0, 1}, {6, 0, 0, 2}, {2, 4, 0, 1}, {3, 3, 0, 2}, {0, 1, 3, 0}, {0, 2, 4, 3}, {0, 4, 2, 3}, {0, 5, 1, 1},
  };
  for (const auto& c : cases) {
    int i = 0;
    for (; i < c.service; ++i) z->tracks[i].current = {35.0f, 20.0f, 0};
    for (; i < c.service + c.queue; ++i) z->tracks[i].current = {15.0f, 20.0f, 0};
    for (; i < 6; ++i) z->tracks[i].current = {50.0f, 20.0f, 0};
    EXPECT_EQ(zuQueueDetector_ClassifyMember(z, mb), c.expected)
        << c.service << " " << c.queue << " " << c.outside;
  }
  mb->trackIdCount = 0;
  EXPECT_EQ(zuQueueDetector_ClassifyMember(z, mb), 0);
}

TEST_F(Queue, EvictionKeepsTheCountRight) {
  ASSERT_EQ(addZone(1), 1);
  zuQueueZone* z = zone(1);
  // 29 confirmed members in the queue, each matched by its own one-track group, and a 30th
  // that is lost in this frame: no slot is free.
  for (int i = 0; i < kZuQueueMaxMembers; ++i) {
    zuQueueMember& m = z->members[i];
    m.life = 1;
    m.age = 3;
    m.confirmed = 1;
    m.state = 1;
    m.pendingState = 1;
    m.joinMs = 500;
    m.trackIdCount = 1;
    m.trackIds[0] = i < 29 ? 1000 + i : 5000;
    m.box = i < 29 ? zuQueueBox{i, 0, 1, 1} : zuQueueBox{0, 40, 1, 1};
    m.start.timeMs = static_cast<uint32_t>(i);
    if (i == 29) continue;
    z->tracks[i].life = 10;
    z->tracks[i].id = 1000 + i;
    z->tracks[i].current = {static_cast<float>(i), 0.0f, 900};
    z->groups[i].tracks[0] = i;
    z->groups[i].trackCount = 1;
    z->groups[i].box = {i, 0, 1, 1};
    z->groups[i].centre = {static_cast<float>(i), 0.0f, 900};
  }
  // A 30th group of three new tracks far from every member.
  for (int i = 0; i < 3; ++i) {
    zuQueueTrack& t = z->tracks[29 + i];
    t.life = 10;
    t.id = 2000 + i;
    t.current = {60.0f + i, 45.0f, 900};
    z->groups[29].tracks[i] = 29 + i;
  }
  z->groups[29].trackCount = 3;
  z->groups[29].box = {60, 45, 2, 0};
  z->groups[29].centre = {61.0f, 45.0f, 900};
  z->groupCount = 30;
  z->activeTrackCount = 32;
  z->queueCount = 30;
  data->commonData->clock.nowMs = 1000;
  zuDynArray_SetCount(data->commonData->eventList, 0);
  ASSERT_EQ(zuQueueDetector_MatchMembers(module, 1), 1);
  EXPECT_EQ(z->queueCount, 29) << "the evicted member left the queue";
  ASSERT_EQ(data->commonData->eventList->count, 1);
  void* p = nullptr;
  zuDynArray_GetAt(data->commonData->eventList, 0, &p);
  EXPECT_EQ(static_cast<const zuEvent*>(p)->type, 24);
  EXPECT_EQ(static_cast<const zuEvent*>(p)->id3, 500);
  int fresh = 0, lost = 0;
  for (const zuQueueMember& m : z->members) {
    if (m.trackIdCount == 3 && m.state == 0 && m.age == 1 && m.confirmed == 0) ++fresh;
    if (m.trackIds[0] == 5000 && m.life == 0) ++lost;
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(lost, 1) << "the lost member keeps its slot until the next frame";
}

TEST_F(Queue, GroupingJoinsParallelTracksAndDropsSmallGroups) {
  ASSERT_EQ(addZone(1, 4), 1);  // person area 225
  zuQueueZone* z = zone(1);
  // Two pairs moving in parallel, 40 pixels apart; each pair 3 pixels apart.
  for (int i = 0; i < 4; ++i) {
    zuQueueTrack& t = z->tracks[i * 2];  // slots 0, 2, 4, 6
    const float x0 = (i < 2 ? 5.0f : 45.0f) + 3.0f * (i % 2);
    t.life = 10;
    t.id = i;
    t.start = {x0, 5.0f, 0};
    t.pathCount = 0;
    for (int k = 0; k <= 10; ++k)
      zuQueueDetector_AddPathPoint(t.path, &t.pathCount, x0 + k, 5.0f + k * 2.0f, 300u * k, 4.0f);
    t.current = t.path[t.pathCount - 1];
  }
  z->activeTrackCount = 4;
  ASSERT_EQ(zuQueueDetector_GroupTracks(module, 1), 1);
  // Each pair's box is 3 x 0: below the minimum area 225 / 8, so no group.
  EXPECT_EQ(z->groupCount, 0);
  // With a smaller person area (below 8) the two pairs form two groups.
  z->personArea = 7;
  ASSERT_EQ(zuQueueDetector_GroupTracks(module, 1), 1);
  EXPECT_EQ(z->groupCount, 4) << "gaps of 9 are above 7: every track alone";
  z->personArea = 100;
  ASSERT_EQ(zuQueueDetector_GroupTracks(module, 1), 1);
  EXPECT_EQ(z->groupCount, 0);
  for (int i = 0; i < 4; ++i) z->tracks[i * 2].current.y += 0.0f;
  // Without live tracks the groups stay.
  z->groupCount = 2;
  for (zuQueueTrack& t : z->tracks) t.life = 0;
  EXPECT_EQ(zuQueueDetector_GroupTracks(module, 1), 0);
  EXPECT_EQ(z->groupCount, 2);
}

}  // namespace

// --- through the engine: a textured person walking queue, service, out ----------------------------

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

class QueueScene {
 public:
  static constexpr int kW = 320, kH = 240;
  QueueScene() {
    engine = zuEngineManager_Init();
    if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 5) != 1) return;
    s()->prop114 = 99;  // no extractor: the drawn foreground stays
    pixels.assign(static_cast<size_t>(kW) * kH * 3, 60);
    plane = {pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
    cv::RNG rng(7);
    texture.create(48, 24);
    for (int y = 0; y < texture.rows; y += 3)
      for (int x = 0; x < texture.cols; x += 3)
        texture(cv::Rect(x, y, 3, 3)).setTo(cv::Scalar::all(rng.uniform(0, 256)));
    ok = true;
  }
  ~QueueScene() { zuEngineManager_Release(&engine); }
  zuInputData* s() const { return engine->allData->inputData; }
  zuCommonData* c() const { return engine->allData->commonData; }
  // The events of one frame with the person's box at x (no person for x < 0).
  std::vector<zuEvent> frame(int x) {
    ZuImage* m = c()->fgMask;
    const int iw = m->width, ih = m->height;
    cv::Mat colour(kH, kW, CV_8UC3, pixels.data());
    colour.setTo(cv::Scalar::all(60));
    cv::Mat mask(ih, iw, CV_8UC1, m->imageData, static_cast<size_t>(m->widthStep));
    mask.setTo(0);
    if (x >= 0) {
      const cv::Rect box = cv::Rect(x, 100, texture.cols, texture.rows) & cv::Rect(0, 0, kW, kH);
      texture(cv::Rect(0, 0, box.width, box.height)).copyTo(colour(box));
      const double sx = static_cast<double>(iw) / kW, sy = static_cast<double>(ih) / kH;
      mask(cv::Rect(static_cast<int>(box.x * sx), static_cast<int>(box.y * sy),
                    static_cast<int>(box.width * sx), static_cast<int>(box.height * sy)) &
           cv::Rect(0, 0, iw, ih))
          .setTo(255);
    }
    ts += 40;
    std::vector<zuEvent> out;
    if (zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, ts) != 1) return out;
    zuDynArray* list = c()->eventList;
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(list, i, &p);
      const auto* e = static_cast<const zuEvent*>(p);
      if (e->type >= 23 && e->type <= 25 && e->toReport != 0) out.push_back(*e);
    }
    return out;
  }
  zuEngine* engine = nullptr;
  std::vector<uint8_t> pixels;
  iImage plane{};
  cv::Mat3b texture;
  uint32_t ts = 0;
  bool ok = false;
};

// Every queue event of a walk as the engine raised it, with the frame that raised it, and the
// queue count read after each frame. moveFrom, stopFrom, outFrom and goneFrom are the first
// frames of walking in, of waiting at the stop, of walking out and without the person.
struct Walk {
  struct Event {
    int frame, type, object, zone, value;
  };
  std::vector<Event> events;
  std::vector<int> counts;
  int moveFrom = 0, stopFrom = 0, outFrom = 0, goneFrom = 0;
};

// The person stands at x0, walks to xStop, waits there, and walks out to x1.
Walk walk(int x0, int xStop, int x1) {
  QueueScene scene;
  Walk w;
  if (!scene.ok) return w;
  HostMask queue(QueueScene::kW, QueueScene::kH, 40, 180, 60, 180);
  HostMask service(QueueScene::kW, QueueScene::kH, 180, 240, 60, 180);
  iQueueDetector zone{queue.img, service.img, 20};
  if (zuEngineManager_CollectionProperty_SetElement(scene.engine, 1802, 1, &zone) != 1) return w;
  const int32_t on = 1;
  if (zuEngineManager_ScalarProperty_SetValue(scene.engine, 1801, &on) != 1) return w;
  std::vector<int> xs;
  for (int i = 0; i < 10; ++i) xs.push_back(x0);
  w.moveFrom = static_cast<int>(xs.size());
  const int step = xStop >= x0 ? 3 : -3;
  for (int x = x0; step > 0 ? x < xStop : x > xStop; x += step) xs.push_back(x);
  w.stopFrom = static_cast<int>(xs.size());
  for (int i = 0; i < 15; ++i) xs.push_back(xStop);
  w.outFrom = static_cast<int>(xs.size());
  for (int x = xStop; x1 > xStop ? x < x1 : x > x1; x += (x1 > xStop ? 4 : -4)) xs.push_back(x);
  w.goneFrom = static_cast<int>(xs.size());
  for (int i = 0; i < 15; ++i) xs.push_back(-1);
  for (size_t f = 0; f < xs.size(); ++f) {
    for (const zuEvent& e : scene.frame(xs[f]))
      w.events.push_back({static_cast<int>(f), e.type, e.id1, e.id2, e.id3});
    iQueueDetectorData d{-1};
    zuEngineManager_CollectionProperty_GetElement(scene.engine, 1803, 1, &d);
    w.counts.push_back(d.m_i_personCount);
  }
  return w;
}

std::string describe(const Walk& w) {
  std::string out;
  for (const Walk::Event& e : w.events)
    out += "[frame " + std::to_string(e.frame) + ": " + std::to_string(e.type) + " zone " +
           std::to_string(e.zone) + " value " + std::to_string(e.value) + "] ";
  return out;
}

// Exactly two events, as raised: joined (23, value 0) while the person walks in, then the end
// (24 or 25) once walking out began and at most 5 frames after the person is gone, valued the
// engine time between the two (40 ms a frame); the queue count is 1 from the join to the end
// and 0 before and after.
void expectJoinedThen(const Walk& w, int endType) {
  ASSERT_EQ(w.events.size(), 2u) << describe(w);
  const Walk::Event& joined = w.events[0];
  const Walk::Event& end = w.events[1];
  EXPECT_EQ(joined.type, 23);
  EXPECT_EQ(joined.object, -1);
  EXPECT_EQ(joined.zone, 1);
  EXPECT_EQ(joined.value, 0);
  EXPECT_GE(joined.frame, w.moveFrom);
  EXPECT_LT(joined.frame, w.stopFrom);
  EXPECT_EQ(end.type, endType);
  EXPECT_EQ(end.object, -1);
  EXPECT_EQ(end.zone, 1);
  EXPECT_GE(end.frame, w.outFrom);
  EXPECT_LE(end.frame, w.goneFrom + 5);
  EXPECT_EQ(end.value, (end.frame - joined.frame) * 40);
  for (size_t f = 0; f < w.counts.size(); ++f) {
    const int frame = static_cast<int>(f);
    const int expected = frame >= joined.frame && frame < end.frame ? 1 : 0;
    EXPECT_EQ(w.counts[f], expected) << "frame " << frame;
  }
}

TEST(QueueWalk, JoinedThenServed) {
  const Walk w = walk(60, 190, 300);  // queue, service area, out to the right
  expectJoinedThen(w, 25);
}

TEST(QueueWalk, JoinedThenLeftFromTheQueue) {
  const Walk w = walk(60, 130, -30);  // waits in the queue, walks back out
  expectJoinedThen(w, 24);
}

}  // namespace
