// The counting lines on a fixture: an object list at 160 x 120 whose boxes the test moves, the
// engine clock set by the test, and the raised events read from the event list in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuCounterManager.h"
#include "zuEventManager.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

namespace {

// One raised event: type, object, line, value.
using Raised = std::tuple<int, int, int, int>;

struct Obj {
  int id;
  ZuRect box;
  uint32_t flags = kZuObjectConfirmed;
  int suspect = 0;
  std::vector<Obj> members;  // a group when not empty
  int linkedId = -1;         // the object it split from
  int splitState = 0;
  ZuRect entry{};            // box of its first sighting
};

// A 10 x 10 box at column x, row y.
Obj at(int id, int x, int y) { return Obj{id, {x, y, 10, 10}}; }

iCounterLine horizontal() {
  iCounterLine line{};
  line.m_i_enable = 1;
  line.m_i_x1 = 10;
  line.m_i_y1 = 50;
  line.m_i_x2 = 90;
  line.m_i_y2 = 50;
  line.m_i_directionInY = 1;  // down is in
  return line;
}

class Counting : public ::testing::Test {
 protected:
  static constexpr int W = 160, H = 120;
  void SetUp() override {
    makeDetectorData(&data, W, H);
    if (HasFatalFailure()) return;
    ASSERT_EQ(zuCounterManager_Create(&module), 1);
    ASSERT_EQ(zuCounterManager_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuCounterManager_SetVideoFormat(module, data), 1);
    data->inputData->counterEnabled = 1;
    data->inputData->prop1001 = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuCounterManager_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  int setLine(int key, const iCounterLine& line) {
    return zuCounterManager_CollectionProperty_SetElement(module, 1310, key, &line);
  }
  static zuObject record(const Obj& s) {
    zuObject o;
    std::memset(&o, 0, sizeof(o));
    o.id = s.id;
    o.flags = s.flags;
    o.suspect = s.suspect;
    o.linkedId = s.linkedId;
    o.splitState = s.splitState;
    o.entryBlob.box = s.entry;
    o.blob.box = s.box;
    o.measuredBlob = o.blob;
    o.pixelCount = s.box.width * s.box.height;
    return o;
  }
  // One frame 40 ms after the last with these objects; the events raised in it.
  std::vector<Raised> frame(const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    now += 40;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    for (const Obj& s : objs) {
      zuObject o = record(s);
      if (!s.members.empty()) {
        o.isGroup = 1;
        EXPECT_EQ(zuObjectList_Create(&o.members), 1);
        for (const Obj& m : s.members) {
          zuObject r = record(m);
          EXPECT_EQ(zuObjectList_Add(o.members, &r), 1);
        }
      }
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuCounterManager_Process(module), 1);
    ++c->processedFrames;
    std::vector<Raised> raised;
    for (const zuEvent& e : takeEvents(data)) {
      EXPECT_EQ(e.isState, 0);
      raised.emplace_back(e.type, e.id1, e.id2, e.id3);
    }
    return raised;
  }
  // Moves one object through the rows; every event of the walk.
  std::vector<Raised> walk(int id, int x, const std::vector<int>& rows, uint32_t flags = kZuObjectConfirmed) {
    std::vector<Raised> all;
    for (int y : rows) {
      Obj o = at(id, x, y);
      o.flags = flags;
      for (const Raised& r : frame({o})) all.push_back(r);
    }
    return all;
  }
  iCounterLineData counts(int key) {
    iCounterLineData d{-1, -1};
    EXPECT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1311, key, &d), 1);
    return d;
  }
  zuAllData* data = nullptr;
  zuCounterManager* module = nullptr;
  uint32_t now = 1000;
};

Raised lineIn(int id, int key, int n = 1) { return {ZU_EVENT_LINE_CROSSED_IN, id, key, n}; }
Raised lineOut(int id, int key, int n = 1) { return {ZU_EVENT_LINE_CROSSED_OUT, id, key, n}; }
Raised changed(int id, int key) { return {ZU_EVENT_LINE_COUNT_CHANGED, id, key, -1}; }

// The line lies at row 60, columns 16 .. 144; a box at row 30 is above it (out side), at 55 across
// it, at 70 below it (in side).
TEST_F(Counting, CrossingTable) {
  struct Case {
    int x;
    std::vector<int> rows;
    int in, out;
    std::vector<Raised> events;
    const char* why;
  };
  const std::vector<Case> cases = {
      {70, {30, 55, 70}, 1, 0, {lineIn(5, 1), changed(5, 1)}, "down across: in, then count changed"},
      {70, {70, 55, 30}, 0, 1, {lineOut(5, 1), changed(5, 1)}, "up across: out"},
      {70, {30, 45, 55, 58, 70, 90}, 1, 0, {lineIn(5, 1), changed(5, 1)}, "repeated zones count once"},
      {70, {70, 55, 70}, 0, 0, {}, "onto the line and back"},
      {70, {70, 55, 70, 55, 30}, 0, 1, {lineOut(5, 1), changed(5, 1)},
       "back, then across: (1, 3, 2) is one out crossing"},
      {150, {30, 55, 70}, 0, 0, {}, "beside the segment (right of its end)"},
      {0, {30, 55, 70}, 0, 0, {}, "beside the segment (left of its end)"},
      {70, {30, 55, 70, 55, 30}, 1, 1,
       {lineIn(5, 1), changed(5, 1), lineOut(5, 1), changed(5, 1)}, "there and back again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setLine(1, horizontal()), 1);  // a new line state: counts 0, no records
    EXPECT_EQ(walk(5, c.x, c.rows), c.events);
    EXPECT_EQ(counts(1).m_i_countIn, c.in);
    EXPECT_EQ(counts(1).m_i_countOut, c.out);
  }
}

TEST_F(Counting, EventsOffCountsStillRise) {
  ASSERT_EQ(setLine(1, horizontal()), 1);
  data->inputData->prop1001 = 0;
  EXPECT_TRUE(walk(5, 70, {30, 55, 70}).empty());
  EXPECT_TRUE(walk(6, 90, {70, 55, 30}).empty());
  EXPECT_EQ(counts(1).m_i_countIn, 1);
  EXPECT_EQ(counts(1).m_i_countOut, 1);
}

TEST_F(Counting, DisabledLineAndCountingOff) {
  iCounterLine line = horizontal();
  line.m_i_enable = 0;
  ASSERT_EQ(setLine(1, line), 1);
  EXPECT_TRUE(walk(5, 70, {30, 55, 70}).empty());
  EXPECT_EQ(counts(1).m_i_countIn, 0);
  ASSERT_EQ(setLine(1, horizontal()), 1);
  data->inputData->counterEnabled = 0;
  EXPECT_TRUE(walk(5, 70, {30, 55, 70}).empty());
  EXPECT_EQ(counts(1).m_i_countIn, 0);
}

TEST_F(Counting, TwoLinesCountInKeyOrderWithTheirKeys) {
  ASSERT_EQ(setLine(7, horizontal()), 1);
  iCounterLine vertical{};
  vertical.m_i_enable = 1;
  vertical.m_i_x1 = 50;
  vertical.m_i_y1 = 0;
  vertical.m_i_x2 = 50;
  vertical.m_i_y2 = 100;
  vertical.m_i_directionInX = -1;  // leftwards is in
  ASSERT_EQ(setLine(3, vertical), 1);
  // Down the left half: only line 7. Then right to left across column 80: only line 3 (in).
  EXPECT_EQ(walk(5, 20, {30, 55, 70}), (std::vector<Raised>{lineIn(5, 7), changed(5, 7)}));
  std::vector<Raised> all;
  for (int x : {100, 75, 60}) {
    for (const Raised& r : frame({at(6, x, 90)})) all.push_back(r);
  }
  EXPECT_EQ(all, (std::vector<Raised>{lineIn(6, 3), changed(6, 3)}));
  EXPECT_EQ(counts(3).m_i_countIn, 1);
  EXPECT_EQ(counts(7).m_i_countIn, 1);
}

TEST_F(Counting, PolygonGivesASegmentThroughItsBoxAcrossTheInDirection) {
  iCounterLine line = horizontal();
  line.m_i_numVertices = 4;
  const ZuPoint box[4] = {{40, 45}, {60, 45}, {60, 55}, {40, 55}};  // 20 x 10 percent
  std::memcpy(line.m_u_vertices, box, sizeof(box));
  iCounterLine derived = line;
  zuCounterManager_PolygonToLine(&derived, W, H);
  // w = 21 x 160 / 100 = 33, h = 11 x 120 / 100 = 13, L = 16; centre (80, 60); the in direction
  // is down, so the segment is horizontal: columns 64 .. 96, i.e. 40 .. 60 percent at row 50.
  EXPECT_EQ(derived.m_i_x1, 40);
  EXPECT_EQ(derived.m_i_y1, 50);
  EXPECT_EQ(derived.m_i_x2, 60);
  EXPECT_EQ(derived.m_i_y2, 50);
  ASSERT_EQ(setLine(2, line), 1);
  // The stored record keeps its own end points.
  iCounterLine back{};
  ASSERT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1310, 2, &back), 1);
  EXPECT_EQ(back.m_i_x1, 10);
  EXPECT_EQ(walk(5, 75, {30, 55, 70}), (std::vector<Raised>{lineIn(5, 2), changed(5, 2)}));
  EXPECT_TRUE(walk(6, 20, {30, 55, 70}).empty());  // beside the short segment
  EXPECT_EQ(counts(2).m_i_countIn, 1);
}

TEST_F(Counting, GroupMembersAreCountedWhenSeenAloneAgain) {
  ASSERT_EQ(setLine(1, horizontal()), 1);
  EXPECT_TRUE(frame({at(5, 60, 30), at(6, 75, 30)}).empty());
  // The two walk on as one group (id 9); its box is what they are judged by.
  Obj group{9, {60, 55, 25, 10}};
  group.members = {at(5, 60, 55), at(6, 75, 55)};
  EXPECT_TRUE(frame({group}).empty());
  group.box = {60, 70, 25, 10};
  EXPECT_TRUE(frame({group}).empty());
  EXPECT_EQ(counts(1).m_i_countIn, 0);  // held while they are inside the group
  // Apart again, each member's crossing is counted with its own id.
  EXPECT_EQ(frame({at(5, 60, 75), at(6, 75, 75)}),
            (std::vector<Raised>{lineIn(5, 1), changed(5, 1), lineIn(6, 1), changed(6, 1)}));
  EXPECT_EQ(counts(1).m_i_countIn, 2);
}

TEST_F(Counting, SuspectCrossingsWaitUntilTheObjectIsUnsuspected) {
  ASSERT_EQ(setLine(1, horizontal()), 1);
  Obj o = at(5, 70, 30);
  o.suspect = 1;
  for (int y : {30, 55, 70}) {
    o.box.y = y;
    EXPECT_TRUE(frame({o}).empty());
  }
  EXPECT_EQ(counts(1).m_i_countIn, 0);
  o.suspect = 0;
  o.box.y = 80;
  EXPECT_EQ(frame({o}), (std::vector<Raised>{lineIn(5, 1), changed(5, 1)}));
}

// A record that vanishes with crossings still waiting is settled when the sweep drops it, but
// only for an object that was confirmed and unsuspected at least once, and in one direction: the
// out count when there is one, else the in count.
TEST_F(Counting, ASweptRecordSettlesOnlyAnObjectThatQualifiedAndInOneDirection) {
  const Obj plain = at(6, 70, 70);
  Obj unconfirmed = plain;
  unconfirmed.flags = kZuObjectNew;
  Obj suspect = plain;
  suspect.suspect = 1;
  struct Sighting {
    Obj o;
    int groupY;  // row of the group's box when the object is seen as its member; -1 alone
  };
  auto alone = [](Obj o, int y) { o.box.y = y; return Sighting{o, -1}; };
  auto member = [](Obj o, int y) { return Sighting{o, y}; };
  struct Case {
    std::vector<Sighting> sightings;
    int in, out;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{alone(unconfirmed, 70), alone(unconfirmed, 55), alone(unconfirmed, 30)}, 0, 0,
       "never confirmed: its crossing goes with its record"},
      {{alone(suspect, 70), alone(suspect, 55), alone(suspect, 30)}, 0, 0,
       "confirmed but suspect all along: nothing"},
      {{alone(plain, 75), alone(suspect, 70), alone(suspect, 55), alone(suspect, 30)}, 0, 1,
       "unsuspected once, then a crossing while suspect: settled"},
      {{alone(plain, 30), member(plain, 55), member(plain, 70), member(plain, 55), member(plain, 30)},
       0, 1, "in and out again inside a group: one count, the out count"},
      {{alone(plain, 30), member(plain, 55), member(plain, 70)}, 1, 0,
       "in inside a group: the in count"},
      {{alone(plain, 80), alone(unconfirmed, 70), alone(unconfirmed, 55), alone(unconfirmed, 30),
        member(unconfirmed, 55), member(unconfirmed, 70)},
       0, 1, "out while unconfirmed, then in inside a group: still one direction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setLine(1, horizontal()), 1);
    for (const Sighting& s : c.sightings) {
      std::vector<Raised> raised;
      if (s.groupY < 0) {
        raised = frame({s.o});
      } else {
        Obj group = at(9, 60, s.groupY);
        group.box.width = 25;
        Obj m = s.o;
        m.box = {70, s.groupY, 10, 10};
        group.members = {m};
        raised = frame({group});
      }
      EXPECT_TRUE(raised.empty());
    }
    ASSERT_EQ(counts(1).m_i_countIn, 0);
    ASSERT_EQ(counts(1).m_i_countOut, 0);
    std::vector<Raised> swept;
    for (int i = 0; i < 2 * kZuCounterSweepPeriod + 2; ++i)
      for (const Raised& r : frame({})) swept.push_back(r);
    std::vector<Raised> expected;
    if (c.out > 0) expected = {lineOut(6, 1, c.out), changed(6, 1)};
    if (c.in > 0) expected = {lineIn(6, 1, c.in), changed(6, 1)};
    EXPECT_EQ(swept, expected);
    EXPECT_EQ(counts(1).m_i_countIn, c.in);
    EXPECT_EQ(counts(1).m_i_countOut, c.out);
  }
}

// An object that split off another one it crossed the line inside: the crossing is counted at
// once when the two lie along the line normal in the direction the split-off one moved.
TEST_F(Counting, SplitOffObjectCountsTheCrossingMadeInsideTheOther) {
  struct Case {
    int otherY;          // row of the object it split from
    int firstY, secondY;  // rows of the split-off object in its two frames
    int entryY;
    std::vector<Raised> events;
    const char* why;
  } cases[] = {
      {30, 70, 55, 40, {lineIn(6, 1), changed(6, 1)},
       "from the out side: (0, 1, 3) beside a history with a 2, moving down, below the other"},
      {80, 40, 55, 70, {lineOut(6, 1), changed(6, 1)},
       "the mirror: (0, 2, 3) beside a history with a 1, moving up, above the other"},
      {30, 70, 55, 80, {}, "moving up since its entry: the two cosines disagree"},
      {85, 70, 55, 40, {}, "the other lies on the same side: no 2 in its history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setLine(1, horizontal()), 1);
    EXPECT_TRUE(frame({at(5, 70, c.otherY)}).empty());
    Obj split = at(6, 75, c.firstY);
    split.linkedId = 5;
    split.splitState = 2;
    split.entry = {75, c.entryY, 10, 10};
    EXPECT_TRUE(frame({at(5, 70, c.otherY), split}).empty());
    split.box.y = c.secondY;
    EXPECT_EQ(frame({at(5, 70, c.otherY), split}), c.events);
  }
}

// The object it split from stays across the line for many frames while the split-off object
// waits on one side: the split-off object is counted once, and later crossings of its own are
// counted as usual.
TEST_F(Counting, SplitOffObjectIsCountedOnceWhileTheOtherStaysAcross) {
  struct Case {
    std::vector<int> otherRows;  // walk of the object it split from, ending across the line
    int splitY, entryY;          // where the split-off object waits, and its entry row
    std::vector<int> laterRows;  // then its own walk
    std::vector<Raised> events;
    const char* why;
  } cases[] = {
      {{30, 55}, 70, 40, {55, 30}, {lineIn(6, 1), changed(6, 1), lineOut(6, 1), changed(6, 1)},
       "split off below the other after it came down: one in, then its own way back up: one out"},
      {{80, 55}, 40, 70, {55, 80}, {lineOut(6, 1), changed(6, 1), lineIn(6, 1), changed(6, 1)},
       "the mirror: one out, then its own way back down: one in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setLine(1, horizontal()), 1);
    for (int y : c.otherRows) EXPECT_TRUE(frame({at(5, 70, y)}).empty());
    const Obj other = at(5, 70, c.otherRows.back());
    Obj split = at(6, 75, c.splitY);
    split.linkedId = 5;
    split.splitState = 2;
    split.entry = {75, c.entryY, 10, 10};
    std::vector<Raised> all;
    for (int i = 0; i < 10; ++i) {
      split.box.y = c.splitY + (c.splitY > 60 ? i : -i) / 2;  // lingering on its side
      for (const Raised& r : frame({other, split})) all.push_back(r);
    }
    for (int y : c.laterRows) {
      split.box.y = y;
      for (const Raised& r : frame({other, split})) all.push_back(r);
    }
    EXPECT_EQ(all, c.events);
    EXPECT_EQ(counts(1).m_i_countIn, 1);
    EXPECT_EQ(counts(1).m_i_countOut, 1);
  }
}

TEST_F(Counting, LineRecordsAndCounts) {
  struct Case {
    void (*edit)(iCounterLine*);
    int result;
    const char* why;
  };
  const Case cases[] = {
      {[](iCounterLine*) {}, 1, "a plain line"},
      {[](iCounterLine* l) { l->m_i_directionInY = 0; }, 0, "no in direction"},
      {[](iCounterLine* l) { l->m_i_x2 = 101; }, 0, "an end point beyond 100"},
      {[](iCounterLine* l) { l->m_i_y1 = -1; }, 0, "a negative end point"},
      {[](iCounterLine* l) { l->m_i_enableAreaBased = 1; }, 0, "area-based without camera height"},
      {[](iCounterLine* l) { l->m_i_numVertices = 9; }, 0, "nine vertices"},
      {[](iCounterLine* l) { l->m_i_numVertices = -1; }, 0, "a negative vertex count"},
      {[](iCounterLine* l) {
         l->m_i_numVertices = 3;
         l->m_u_vertices[1] = {101, 5};
       },
       0, "a vertex beyond 100"},
      {[](iCounterLine* l) {
         l->m_i_numVertices = 3;
         l->m_u_vertices[0] = {10, 10};
         l->m_u_vertices[1] = {20, 10};
         l->m_u_vertices[2] = {15, 20};
         l->m_i_x2 = 500;  // the end points of a polygon line are not used
       },
       1, "a triangle"},
      {[](iCounterLine* l) { l->m_i_numVertices = 2; }, 1, "two vertices: the end points count"},
      {[](iCounterLine* l) { l->m_f_maxPersonWidPer = NAN; }, -1, "a float without a JSON form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setLine(1, horizontal()), 1);
    iCounterLineData restored{4, 2};
    ASSERT_EQ(zuCounterManager_CollectionProperty_SetElement(module, 1311, 1, &restored), 1);
    iCounterLine line = horizontal();
    line.m_i_x1 = 12;
    c.edit(&line);
    EXPECT_EQ(setLine(1, line), c.result);
    iCounterLine back{};
    ASSERT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1310, 1, &back), 1);
    // A refused line leaves the record and the counts of its key as they were.
    EXPECT_EQ(back.m_i_x1, c.result == 1 ? 12 : 10);
    EXPECT_EQ(counts(1).m_i_countIn, c.result == 1 ? 0 : 4);
  }
  // Counts of a key without a line: zeros and 0; a set changes nothing.
  iCounterLineData d{9, 9};
  EXPECT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1311, 8, &d), 0);
  EXPECT_EQ(d.m_i_countIn, 0);
  EXPECT_EQ(zuCounterManager_CollectionProperty_SetElement(module, 1311, 8, &d), 0);
  EXPECT_EQ(zuCounterManager_CollectionProperty_DeleteKey(module, 1311, 1), -6);
  EXPECT_EQ(zuCounterManager_CollectionProperty_SetElement(module, 1310, 1, nullptr), -2);
  EXPECT_EQ(zuCounterManager_CollectionProperty_SetElement(module, 1202, 1, &d), -6);
  // Delete removes the state with the record; a new format drops the states, keeps the records.
  ASSERT_EQ(zuCounterManager_CollectionProperty_DeleteKey(module, 1310, 1), 1);
  EXPECT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1311, 1, &d), 0);
  ASSERT_EQ(setLine(2, horizontal()), 1);
  ASSERT_EQ(zuCounterManager_SetVideoFormat(module, data), 1);
  int size = 0;
  EXPECT_EQ(zuCounterManager_CollectionProperty_GetSize(module, 1310, &size), 1);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(zuCounterManager_CollectionProperty_GetElement(module, 1311, 2, &d), 0);
}

TEST_F(Counting, EqualEndPointsCountNothing) {
  iCounterLine line = horizontal();
  line.m_i_x2 = line.m_i_x1;
  line.m_i_y2 = line.m_i_y1;
  ASSERT_EQ(setLine(1, line), 1);
  EXPECT_TRUE(walk(5, 10, {30, 55, 70}).empty());
}

TEST(CounterPersons, AreaBasedCountFromThePathArea) {
  // Camera height 4: the scale is 1, x is the area in percent of the 160 x 120 image. Bounds
  // with the largest person 20 x 40 % and the smallest 10 x 20 %: T0 = 2, T1 = 3.32, T2 = 5,
  // T3 = 6.308, T4 = 10, T5 = 10.72, T6 = 18.
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  data->commonData->internalWidth = 160;
  data->commonData->internalHeight = 120;
  iCounterLine line = horizontal();
  line.m_i_enableAreaBased = 1;
  line.m_i_cameraHeight = 4;
  line.m_f_maxPersonWidPer = 20;
  line.m_f_maxPersonHighPer = 40;
  line.m_f_minPersonWidPer = 10;
  line.m_f_minPersonHighPer = 20;
  zuCounterLineState st;
  ASSERT_EQ(zuCounterManager_BuildLineState(data, 1, &line, &st), 1);
  struct Case {
    float percent;
    int cameraHeight;
    int persons;
  } cases[] = {{1.0f, 4, 1},  {4.0f, 4, 2},  {8.0f, 4, 3}, {14.0f, 4, 4}, {30.0f, 4, 4},
               {16.0f, 1, 2}, {4.0f, 1, 1}, {2.0f, 8, 2}, {0.0f, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << "% at camera height " << c.cameraHeight);
    st.cameraHeight = c.cameraHeight;
    zuObject o;
    std::memset(&o, 0, sizeof(o));
    o.pathCount = 4;
    for (int i = 0; i < 4; ++i) {
      o.path[i].flags = kZuObjectConfirmed;
      o.path[i].pixelCount = static_cast<int32_t>(c.percent * 160 * 120 / 100);
      o.path[i].time = 1000 + 40 * static_cast<uint32_t>(i);
    }
    EXPECT_EQ(zuCounterManager_PersonCount(&st, &o), c.persons);
  }
  zuCounterManager_ReleaseLineState(&st);
  EXPECT_EQ(zuAllData_Release(&data), 1);
}

TEST(CounterModule, NullAndUnboundArguments) {
  EXPECT_EQ(zuCounterManager_Create(nullptr), -2);
  EXPECT_EQ(zuCounterManager_Release(nullptr), -2);
  zuCounterManager* m = nullptr;
  EXPECT_EQ(zuCounterManager_Release(&m), 1);
  EXPECT_EQ(zuCounterManager_Process(nullptr), -2);
  ASSERT_EQ(zuCounterManager_Create(&m), 1);
  EXPECT_EQ(zuCounterManager_Process(m), 1);  // unbound: nothing to do
  iCounterLine line = horizontal();
  EXPECT_EQ(zuCounterManager_CollectionProperty_SetElement(m, 1310, 1, &line), -2);
  iCounterLineData d{};
  EXPECT_EQ(zuCounterManager_CollectionProperty_GetElement(m, 1311, 1, &d), 0);
  EXPECT_EQ(zuCounterManager_SetVideoFormat(m, nullptr), -2);
  EXPECT_EQ(zuCounterManager_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
}

}  // namespace
