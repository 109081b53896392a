// Output preparation and the result exports: presence states, output ids and the id map,
// scaling to the input resolution, the blob, object and event exports with their capacity and
// mode cases, nested objects and separated information.
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "frame_fixture.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Results.h"

namespace {

// Fixture that drives the result exports from hand-made state instead of video. A test fills the
// object list, blob list or output events directly, has the output prepared where the export needs
// it, and then reads the records back through the public calls. Coordinates put in are internal
// ones on a 320x180 image, while exported ones are in the 1920x1080 input, so expected values are
// the internal numbers times 6 and areas times 36.
class Results : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 1920, 1080, 0), 1);
    // Has to come after the format change, which derives a scale of its own. With 6 the sides are
    // 1920 / 6 = 320 and 1080 / 6 = 180, and the expected values in the tests rest on this factor.
    common()->scaleFactor = 6.0f;  // internal 320x180
    frame = HostFrame(0, 1920, 1080);
    ASSERT_EQ(zuEngineManager_CheckPlanes(engine, frame.plane(0), nullptr, nullptr), 1);
  }
  // Builds a zeroed object whose current, smoothed and entry boxes are the same, so it has no
  // displacement since entry until a test moves one of them. The two flags words hold the
  // confirmation in this frame and in the previous one; the presence state is derived from that
  // pair. A linkedId of -1 means no link, since 0 could be a real id.
  zuObject object(int id, ZuRect box, bool now, bool before) {
    zuObject o{};
    o.id = id;
    o.blob.box = box;
    o.smoothedBox = box;
    o.entryBlob.box = box;
    o.flags = now ? kZuObjectConfirmed : 0;
    o.prevFlags = before ? kZuObjectConfirmed : 0;
    o.linkedId = -1;
    return o;
  }
  // Replaces the whole list, so an object left out of the next call counts as gone. The output id
  // map lives apart from this list, which is how an id can persist from one call to the next.
  void setObjects(const std::vector<zuObject>& list) {
    zuObjectList_RemoveAll(objects());
    for (const zuObject& o : list) zuObjectList_Add(objects(), &o);
  }
  // Runs one preparation and returns the records it yields. Calling it again acts as the next
  // frame, so ids and the counter in prop470 move on with each call that reports a new object.
  std::vector<zuObjectOutput> prepare() {
    EXPECT_EQ(zuEngineManager_PrepareOutputData(engine), 1);
    int n = 0;
    EXPECT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    // One spare element keeps data() non-null when there are no objects, because the export
    // answers a null buffer with -2. The capacity passed is still n, so the spare is not offered
    // to the export.
    std::vector<zuObjectOutput> out(static_cast<size_t>(n) + 1);
    int count = -1;
    EXPECT_EQ(zuEngineManager_GetObjects(engine, out.data(), n, &count), 1);
    EXPECT_EQ(count, n);
    out.resize(static_cast<size_t>(count));
    return out;
  }
  // Puts an event straight into the output list under the internal object id. The export hands
  // that id back in m_i_reserve1, either unchanged or mapped to the output id, depending on
  // prop471.
  void addOutputEvent(int type, int object) {
    const zuEventOutput e{type, object, -1, -1, -1, {}};
    zuDynArray_Append(output()->events, &e);
  }
  HostFrame frame{0, 1, 1};
};

TEST_F(Results, PresenceStatesAndStableOutputIds) {
  // prop470 is the next output id to hand out. Starting at 41 rather than 0 tells an assigned id
  // apart from a zeroed field.
  live()->prop470 = 41;
  const ZuRect box{10, 20, 30, 40};
  setObjects({object(7, box, true, false)});  // frame 5: confirmed now only
  auto out = prepare();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].m_e_state, 2);
  EXPECT_EQ(out[0].m_i_ID, 41);
  EXPECT_EQ(live()->prop470, 42);
  setObjects({object(7, box, true, true)});  // frame 6: confirmed in both
  out = prepare();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].m_e_state, 0);
  EXPECT_EQ(out[0].m_i_ID, 41) << "an object keeps its output id";
  setObjects({object(7, box, false, true)});  // frame 7: no longer confirmed
  // The object is not reported here but is still in the list, so its map entry stays. The ids
  // checked below depend on that.
  EXPECT_TRUE(prepare().empty());
  // Two objects at once never share an output id; one that comes back under a new internal
  // id gets a new output id.
  setObjects({object(7, box, true, true), object(9, box, true, false)});
  out = prepare();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].m_i_ID, out[1].m_i_ID);
  setObjects({object(12, box, true, false)});
  out = prepare();
  ASSERT_EQ(out.size(), 1u);
  // Shows that object 7 kept 41 through the frame in which it was not reported: object 9 then took
  // 42, leaving 43 for object 12. Had 7 lost its entry, 7 and 9 would have used 42 and 43, and 12
  // would have got 44.
  EXPECT_EQ(out[0].m_i_ID, 43);
  EXPECT_EQ(output()->idMap->count, 1) << "entries of objects that are gone are pruned";
}

// Each object has one trait that decides its selection: held is confirmed but has its hold word
// set, unconfirmed has nothing in its favour, withEvent has only an event, and nested is confirmed
// but marked as a member of a group.
TEST_F(Results, SelectionByHoldWordEventsAndTheReportAllSwitch) {
  zuObject held = object(1, {0, 0, 4, 4}, true, true);
  held.holdWord = 1;
  zuObject unconfirmed = object(2, {0, 0, 4, 4}, false, false);
  zuObject withEvent = object(3, {0, 0, 4, 4}, false, false);
  zuObject nested = object(4, {0, 0, 4, 4}, true, true);
  nested.flags |= kZuObjectNestedMember;
  setObjects({held, unconfirmed, withEvent, nested});
  addOutputEvent(ZU_EVENT_LEFT_OBJECT, 3);
  auto out = prepare();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].m_e_state, -1) << "reported for its event although not confirmed";
  live()->prop10016 = 1;
  EXPECT_EQ(prepare().size(), 3u) << "all but the nested member";
  // With prop471 at 0 preparation still returns 1 but does not rebuild the output, so the three
  // records of the previous call remain even though the object list is now empty.
  live()->prop471 = 0;
  setObjects({});
  EXPECT_EQ(prepare().size(), 3u) << "plain mode leaves the lists as they were";
}

// Gives each exported field an input whose scaled result can be worked out by hand. Lengths and
// speeds are multiplied by 6, areas by 36, and angles, confidences and times are not scaled.
TEST_F(Results, RecordsAreScaledToTheInputResolution) {
  zuObject o = object(5, {10, 20, 30, 40}, true, false);
  o.confidence = 0.75f;
  o.recentSpeed = 1.5f;
  o.speedSum = 6.0f;
  o.ageFrames = 4;
  o.direction[0] = 1.0f;  // 1 px/ms right and 1 up: heading 135 degrees
  o.direction[1] = -1.0f;
  o.entryBlob.box = {100, 20, 30, 40};  // entered 90 px further right
  o.pathCount = 2;
  o.path[0] = {12, 22, 10, 20, 30, 40, 0, 0, 0};
  o.path[1] = {400, 22, 300, 20, 30, 40, 0, 0, 0};
  o.pixelCount = 0;  // not painted in this frame: the box area, 30 x 40
  o.colorInfo.primary.val[0] = 300.0;
  o.colorInfo.primary.val[1] = 12.7;
  o.colorSig[35] = 9;
  reinterpret_cast<uint8_t*>(o.enhancedColorSig)[431] = 8;  // the last byte
  o.classConfidences[3] = 0.5f;
  live()->frameTime = 1000;
  o.entryTimeT = 990;
  setObjects({o});
  auto out = prepare();
  ASSERT_EQ(out.size(), 1u);
  const zuObjectOutput& r = out[0];
  EXPECT_EQ(r.m_u_bBox.m_i_rCol, 240);
  // Right and bottom edges are exclusive: (10 + 30) x 6 = 240 and (20 + 40) x 6 = 360.
  EXPECT_EQ(r.m_u_bBox.m_i_lCol, 60);
  EXPECT_EQ(r.m_u_bBox.m_i_bRow, 360);
  EXPECT_EQ(r.m_u_bBox.m_i_tRow, 120);
  EXPECT_FLOAT_EQ(r.m_f_confidence, 0.75f);
  EXPECT_FLOAT_EQ(r.m_f_recentSpeed, 9.0f);
  // Average speed is the sum over the frames, scaled: 6 x 6.0 / 4 = 9.
  EXPECT_FLOAT_EQ(r.m_f_averageSpeed, 9.0f);
  EXPECT_FLOAT_EQ(r.m_f_recentDirection, 135.0f);
  // The average direction comes from the displacement since entry, 90 px to the left, and uses
  // another zero than the recent direction. Leftward is 180 here, whereas the recent direction
  // gives 270 for it in the next test.
  EXPECT_FLOAT_EQ(r.m_f_averageDirection, 180.0f);
  // The distance from the entry box, 90 px x 6.
  EXPECT_EQ(r.m_i_distance, 540);
  EXPECT_EQ(r.m_i_lastPathPointsNum, 2);
  EXPECT_EQ(r.m_pu_lastPathPoints[0].x, 72);
  // 400 x 6 = 2400 lies past the last column, 1919. The rectangle below ends at (300 + 30) x 6 =
  // 1980 and is clamped alike.
  EXPECT_EQ(r.m_pu_lastPathPoints[1].x, 1919) << "clamped to the frame";
  EXPECT_EQ(r.m_pu_lastPathRects[1].m_i_rCol, 1919);
  // The entry point is the centre of the entry box: (100 + 15) x 6 = 690 and (20 + 20) x 6 = 240.
  EXPECT_EQ(r.m_u_entryPoint.x, 690);
  EXPECT_EQ(r.m_u_entryPoint.y, 240);
  EXPECT_EQ(r.m_i_objectArea, 1200 * 36);
  // Colour channels saturate at 255 and drop their fraction, so 300.0 becomes 255 and 12.7 becomes
  // 12.
  EXPECT_EQ(r.m_u_primaryRGB[0], 255);
  EXPECT_EQ(r.m_u_primaryRGB[1], 12);
  EXPECT_EQ(r.m_pu_colorSig[35], 9);
  // The signature is exported as rows of 12 bytes, so byte 431 is row 35, byte 11: 35 x 12 + 11.
  EXPECT_EQ(r.m_pu_enhancedColorSig[35].bytes[11], 8);
  EXPECT_EQ(r.m_u_reserved[0], 0);
  // Life time is frameTime minus entryTimeT, 1000 - 990.
  EXPECT_FLOAT_EQ(r.m_f_lifeTime, 10.0f);
  EXPECT_FLOAT_EQ(r.m_pf_classConfidences[3], 0.5f);

  // Near the entry box the average direction is -1.
  o.entryBlob.box = {12, 22, 30, 40};
  // The box is now only 2 px from its entry in x and in y, too little to give a direction, so -1
  // stands for none.
  setObjects({o});
  EXPECT_FLOAT_EQ(prepare()[0].m_f_averageDirection, -1.0f);
}

TEST_F(Results, RecordsCarryTheTrackedObjectsWords) {
  // An object as the tracker leaves it: box, colours, class, speeds, heading, path and pixels.
  zuObject o = object(21, {40, 30, 20, 50}, true, true);
  o.colorInfo.colorCode = 5;
  o.colorInfo.primary = {{10.0, 20.0, 30.0, 0.0}};
  o.colorInfo.secondary = {{40.0, 50.0, 60.0, 0.0}};
  o.objClass = 4;
  o.recentSpeed = 2.0f;
  o.speedSum = 30.0f;
  o.ageFrames = 10;
  o.pixelCount = 700;
  // Three path points stepping 10 px to the right, each at the centre of its box: for i = 2 the
  // left edge is 60, the width 20 and the centre 70, exported as 360 and 420.
  o.pathCount = 3;
  for (int i = 0; i < 3; ++i)
    o.path[i] = {50 + 10 * i, 55, 40 + 10 * i, 30, 20, 50, kZuObjectConfirmed, 700,
                 static_cast<uint32_t>(1000 + 200 * i)};
  const struct {
    float dx, dy;  // pixels per ms
    float degrees;
  } headings[] = {
      {0.0f, 0.5f, 0.0f},    // down the image
      {0.5f, 0.0f, 90.0f},   // to the right
      {0.0f, -0.5f, 180.0f},
      {-0.5f, 0.0f, 270.0f},
  };
  // The heading is measured from straight down towards the right, in degrees from 0 up to 360.
  // Only the direction vector changes between rounds, so the other fields must come out the same
  // each time.
  for (const auto& h : headings) {
    o.direction[0] = h.dx;
    o.direction[1] = h.dy;
    setObjects({o});
    const auto out = prepare();
    ASSERT_EQ(out.size(), 1u);
    const zuObjectOutput& r = out[0];
    EXPECT_FLOAT_EQ(r.m_f_recentDirection, h.degrees) << h.dx << ", " << h.dy;
    EXPECT_EQ(r.m_e_state, 0);
    EXPECT_EQ(r.m_u_bBox.m_i_lCol, 240);
    EXPECT_EQ(r.m_u_bBox.m_i_rCol, 360);
    EXPECT_EQ(r.m_u_bBox.m_i_tRow, 180);
    EXPECT_EQ(r.m_u_bBox.m_i_bRow, 480);
    EXPECT_EQ(r.m_e_color, 5);
    EXPECT_EQ(r.m_u_primaryRGB[2], 30);
    EXPECT_EQ(r.m_u_secondaryRGB[0], 40);
    EXPECT_EQ(r.m_e_class, 4);
    EXPECT_FLOAT_EQ(r.m_f_recentSpeed, 12.0f);
    EXPECT_FLOAT_EQ(r.m_f_averageSpeed, 18.0f) << "6 x 30 / 10 frames";
    EXPECT_EQ(r.m_i_objectArea, 700 * 36) << "the painted pixels";
    ASSERT_EQ(r.m_i_lastPathPointsNum, 3);
    EXPECT_EQ(r.m_pu_lastPathPoints[2].x, 420);
    EXPECT_EQ(r.m_pu_lastPathPoints[2].y, 330);
    EXPECT_EQ(r.m_pu_lastPathRects[2].m_i_lCol, 360);
    EXPECT_EQ(r.m_pu_lastPathRects[2].m_i_bRow, 480);
  }
  o.ageFrames = 0;
  setObjects({o});
  // The frame count is the divisor of the average speed, so a count of 0 has to give 0 rather than
  // infinity.
  EXPECT_EQ(prepare()[0].m_f_averageSpeed, 0.0f) << "no frames yet";
}

TEST_F(Results, HostileObjectWordsAndExportArguments) {
  // Words out of their ranges stay inside the record and the frame.
  zuObject o = object(3, {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX}, true, false);
  // A path has 30 entries, so the count is cut to 30 and entry 29 is the last one that may be
  // read. That entry holds extreme coordinates, to check that scaling clamps instead of wrapping
  // round.
  o.pathCount = INT32_MAX;
  o.path[29] = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN, -5, INT32_MAX, 0, 0, 0};
  // No painted pixels sends the area through width x height, here two values of INT32_MAX whose
  // product does not fit 32 bits.
  o.pixelCount = 0;
  // A negative frame count is treated like 0, so the average speed stays 0 despite the huge sum.
  o.ageFrames = -3;
  o.speedSum = 1e30f;
  o.entryBlob.box = {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN};
  // Lies wholly left of and above the image, so its edges clamp to 0. Its negative path count must
  // come out as an empty path.
  zuObject negative = object(4, {-50, -50, 10, 10}, true, false);
  negative.pathCount = -7;
  setObjects({o, negative});
  auto out = prepare();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].m_i_lastPathPointsNum, 30);
  EXPECT_EQ(out[0].m_pu_lastPathPoints[29].x, 0);
  EXPECT_EQ(out[0].m_pu_lastPathPoints[29].y, 1079);
  EXPECT_EQ(out[0].m_u_bBox.m_i_lCol, 1919);
  EXPECT_EQ(out[0].m_u_bBox.m_i_tRow, 0);
  EXPECT_EQ(out[0].m_f_averageSpeed, 0.0f);
  EXPECT_EQ(out[1].m_i_lastPathPointsNum, 0);
  EXPECT_EQ(out[1].m_u_bBox.m_i_lCol, 0);

  zuObjectOutput records[2];
  int count = -1;
  const struct {
    zuEngine* handle;
    void* buf;
    int capacity;
    int* count;
    int result;
    const char* why;
  } cases[] = {
      {nullptr, records, 2, &count, -2, "null handle"},
      {engine, records, 2, nullptr, -2, "null count"},
      {engine, records, INT32_MAX, &count, 1, "huge capacity: the records there are"},
      {engine, records, INT32_MIN, &count, -1, "most negative capacity"},
  };
  for (const auto& c : cases) {
    // Reset each round, so a count left over from the previous case cannot satisfy the check.
    count = -1;
    EXPECT_EQ(zuEngineManager_GetObjects(c.handle, c.buf, c.capacity, c.count), c.result)
        << c.why;
    // The count is checked only where both pointers are valid. A negative capacity still writes
    // the count, setting it to 0.
    if (c.count != nullptr && c.handle != nullptr) {
      EXPECT_EQ(count, c.result == 1 ? 2 : 0) << c.why;
    }
  }
  EXPECT_EQ(zuEngineManager_GetObjectsCount(nullptr, &count), -2);
  ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &count), 1);
  EXPECT_EQ(count, 2);
}

TEST_F(Results, ObjectBoxesAreClampedBlobBoxesAreNot) {
  // This box touches the right and bottom borders: (300 + 20) x 6 = 1920 and (170 + 10) x 6 =
  // 1080, each one past the last valid index.
  setObjects({object(1, {300, 170, 20, 10}, true, false)});
  auto out = prepare();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].m_u_bBox.m_i_rCol, 1919);
  EXPECT_EQ(out[0].m_u_bBox.m_i_bRow, 1079);

  zuBlob blobs[2] = {blobWithBox({10, 20, 30, 40}), blobWithBox({300, 170, 20, 10})};
  // The blobs are added after preparation and are exported all the same: the blob export reads the
  // live blob list, not the prepared output.
  for (const zuBlob& b : blobs) zuDynArray_Append(common()->blobList, &b);
  zuBlobOutput records[3];
  // The 0xAB fill shows both that the reserved bytes are written as zeros and that the third
  // record is not touched.
  std::memset(records, 0xAB, sizeof(records));
  int count = -1;
  ASSERT_EQ(zuEngineManager_GetBlobs(engine, records, 3, &count), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0].m_u_bBox.m_i_rCol, 240);
  EXPECT_EQ(records[0].m_u_bBox.m_i_lCol, 60);
  // Rows are named the other way round from object records: m_i_bRow is the smaller one, 20 x 6 =
  // 120, and m_i_tRow the larger, (20 + 40) x 6 = 360.
  EXPECT_EQ(records[0].m_u_bBox.m_i_bRow, 120);
  EXPECT_EQ(records[0].m_u_bBox.m_i_tRow, 360);
  EXPECT_EQ(records[1].m_u_bBox.m_i_rCol, 1920);
  EXPECT_EQ(records[1].m_u_bBox.m_i_tRow, 1080);
  for (uint8_t b : records[0].m_u_reserved) EXPECT_EQ(b, 0);
  EXPECT_EQ(records[2].m_u_reserved[0], 0xAB) << "nothing written past the blobs";
}

// The two exports treat a short buffer differently: blobs are refused with -1 and a count of 0,
// while objects are cut to the capacity with result 1. A caller therefore cannot detect missing
// objects from the result and has to compare with the count call.
TEST_F(Results, CapacityCasesOfTheCopyExports) {
  zuBlob blob = blobWithBox({1, 1, 2, 2});
  for (int i = 0; i < 3; ++i) zuDynArray_Append(common()->blobList, &blob);
  setObjects({object(1, {0, 0, 4, 4}, true, false), object(2, {0, 0, 4, 4}, true, false)});
  prepare();
  zuBlobOutput blobs[3];
  zuObjectOutput objs[2];
  int count = -1;
  // Both exports have the same signature, so one table can hold them as function pointers.
  struct Case {
    const char* why;
    int result, count;
    int (*call)(zuEngine*, void*, int, int*);
    void* buf;
    int capacity;
  };
  const Case cases[] = {
      {"blobs fit", 1, 3, zuEngineManager_GetBlobs, blobs, 3},
      {"blobs refused as a whole", -1, 0, zuEngineManager_GetBlobs, blobs, 2},
      {"blobs with a negative capacity", -1, 0, zuEngineManager_GetBlobs, blobs, -1},
      {"objects truncated silently", 1, 1, zuEngineManager_GetObjects, objs, 1},
      {"objects with capacity 0", 1, 0, zuEngineManager_GetObjects, objs, 0},
      {"objects with a negative capacity", -1, 0, zuEngineManager_GetObjects, objs, -5},
      {"blobs into no buffer", -2, -1, zuEngineManager_GetBlobs, nullptr, 3},
      {"objects into no buffer", -2, -1, zuEngineManager_GetObjects, nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Starting from -1 shows which refusals write the count: a bad capacity sets it to 0, a null
    // buffer leaves it alone.
    count = -1;
    EXPECT_EQ(c.call(engine, c.buf, c.capacity, &count), c.result);
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(zuEngineManager_GetBlobsCount(nullptr, &count), -2);
  EXPECT_EQ(zuEngineManager_GetObjectsCount(engine, nullptr), -2);
  EXPECT_EQ(zuEngineManager_GetBlobsCount(engine, &count), 1);
  EXPECT_EQ(count, 3);
}

TEST_F(Results, PlainEventModeAndTrackReporting) {
  live()->prop471 = 0;
  live()->trackingEnabled = 1;
  live()->trkEnteredExitedEnabled = 0;  // track reporting off
  // With track reporting off, the entered event and the tracker event are dropped, leaving 3 of
  // the 5 in their original order.
  const int types[] = {ZU_EVENT_TRACK_ENTERED, ZU_EVENT_INTRUSION, ZU_EVENT_TRACKER,
                       ZU_EVENT_LINE_CROSSED_IN, ZU_EVENT_CAMERA_TAMPER};
  for (int t : types) addOutputEvent(t, 1);
  int count = -1;
  ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &count), 1);
  EXPECT_EQ(count, 3);
  zuEventOutput out[5];
  ASSERT_EQ(zuEngineManager_GetEvents(engine, out, 3, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0].m_e_type, ZU_EVENT_INTRUSION);
  EXPECT_EQ(out[2].m_e_type, ZU_EVENT_CAMERA_TAMPER);
  EXPECT_EQ(out[0].m_i_reserve1, 1) << "plain mode keeps internal ids";
  // In plain mode a buffer that is too small is refused as a whole, with a count of 0. The
  // id-mapped mode in the next test writes what fits and reports that number along with the -1.
  EXPECT_EQ(zuEngineManager_GetEvents(engine, out, 2, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_GetEvents(engine, out, -1, &count), -1);
  EXPECT_EQ(count, 0);
  live()->trkEnteredExitedEnabled = 1;
  ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &count), 1);
  EXPECT_EQ(count, 5);
}

// With id mapping on, an event about an object passes only if that object has an output id and is
// either reported now or covered by its own track events. The events are added after preparation,
// so they do not influence which objects it selects.
TEST_F(Results, IdMappedEvents) {
  live()->prop470 = 100;
  zuObject gone = object(8, {0, 0, 4, 4}, false, false);  // has an output id, not reported
  gone.holdWord = 1;
  setObjects({object(7, {0, 0, 4, 4}, true, false), gone});
  // Give object 8 an output id by reporting it once.
  live()->prop10016 = 1;
  // Report-all is on for this one call, so object 7 gets output id 100 and object 8 gets 101. The
  // next preparation reports only 7, while 8 keeps its map entry.
  prepare();
  live()->prop10016 = 0;
  prepare();
  ASSERT_EQ(output()->objects->count, 1);
  addOutputEvent(ZU_EVENT_CAMERA_TAMPER, -1);   // no object: kept as it is
  addOutputEvent(ZU_EVENT_LINE_CROSSED_IN, 7);  // reported object: mapped
  addOutputEvent(ZU_EVENT_LINE_CROSSED_IN, 8);  // not reported: left out
  addOutputEvent(ZU_EVENT_TRACK_ENTERED, 8);    // track event: mapped while reporting is on
  addOutputEvent(ZU_EVENT_INTRUSION, 99);       // no output id: left out
  zuEventOutput out[8];
  int count = -1;
  ASSERT_EQ(zuEngineManager_GetEvents(engine, out, 8, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0].m_e_type, ZU_EVENT_CAMERA_TAMPER);
  EXPECT_EQ(out[0].m_i_reserve1, -1);
  EXPECT_EQ(out[1].m_i_reserve1, 100);
  EXPECT_EQ(out[2].m_e_type, ZU_EVENT_TRACK_ENTERED);
  EXPECT_EQ(out[2].m_i_reserve1, 101);
  // An exit event of object 8 lets its other events through.
  addOutputEvent(ZU_EVENT_TRACK_EXITED, 8);
  ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &count), 1);
  // The five are the tamper event, the crossings of 7 and 8, and both track events of 8. The event
  // of object 99 still has no id to map to.
  EXPECT_EQ(count, 5);
  // Track reporting off drops the track events.
  live()->trackingEnabled = 1;
  live()->trkEnteredExitedEnabled = 0;
  ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &count), 1);
  // The exit event is dropped from the output but still lets the crossing of object 8 through:
  // tamper, crossing of 7 and crossing of 8 make 3.
  EXPECT_EQ(count, 3);
  // Capacity: fill up to it, then -1 with the records written.
  EXPECT_EQ(zuEngineManager_GetEvents(engine, out, 2, &count), -1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(zuEngineManager_GetEvents(engine, out, -3, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_GetEvents(engine, nullptr, 3, &count), -2);
}

TEST_F(Results, NestedObjectsAndSeparatedInfo) {
  zuObject group = object(1, {0, 0, 10, 10}, true, false);
  group.isGroup = 1;
  // The member list has to exist before members can be added to it.
  ASSERT_EQ(zuObjectList_Create(&group.members), 1);
  zuObject a = object(2, {0, 0, 4, 4}, false, false);
  zuObject b = object(3, {0, 0, 4, 4}, false, false);
  zuObjectList_Add(group.members, &a);
  zuObjectList_Add(group.members, &b);
  zuObject linked = object(4, {0, 0, 4, 4}, true, false);
  linked.splitState = 3;
  linked.linkedId = 2;
  linked.splitTime = 500;
  linked.linkTime = 900;  // the optical-flow time stamp is no separation time
  linked.creationTime = 200;
  zuObject member = object(2, {0, 0, 4, 4}, true, false);  // the nested one, reported once
  setObjects({member});
  // Reporting object 2 on its own first gives it output id 0. Object 3 is never reported and so
  // has no id, which is what separates the two members below.
  prepare();
  setObjects({group, linked});  // the list takes over the nested list
  auto out = prepare();
  ASSERT_EQ(out.size(), 2u);
  const int groupId = out[0].m_i_ID;
  EXPECT_EQ(output()->idMap->count, 3) << "the nested member keeps its id";
  int count = -1;
  ASSERT_EQ(zuEngineManager_GetNestedObjectsCount(engine, groupId, &count), 1);
  EXPECT_EQ(count, 1) << "only nested objects with an output id";
  // Filled with -1 because 0 is a genuine output id here; a zeroed array would hide a call that
  // wrote nothing.
  int ids[4] = {-1, -1, -1, -1};
  ASSERT_EQ(zuEngineManager_GetNestedObjectsIds(engine, groupId, ids, 4, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(zuEngineManager_GetNestedObjectsIds(engine, groupId, ids, 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_GetNestedObjectsIds(engine, groupId, ids, -1, &count), -1);
  // An unknown group id gives 0, distinct from the -1 of a bad capacity.
  EXPECT_EQ(zuEngineManager_GetNestedObjectsIds(engine, 555, ids, 4, &count), 0);

  zuSeparatedInfo info[4];
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSeparatedInfo(engine, info, 4, &count), 1);
  ASSERT_EQ(count, 2);
  // An object without a link gets a record as well, with its linkedId of -1 exported as 0. The
  // linked output id of 0 further down is a real id, that of object 2.
  EXPECT_EQ(info[0].linkedId, 0);
  EXPECT_EQ(info[1].linkedId, 2);
  EXPECT_EQ(info[1].outputId, out[1].m_i_ID);
  EXPECT_EQ(info[1].linkedOutputId, 0) << "the output id of internal object 2";
  // Separation time minus creation time, 500 - 200. Using linkTime instead would give 700.
  EXPECT_EQ(info[1].timeDiffMs, 300u);
  // A short buffer is filled as far as it goes and the result is still 1, as in the object export.
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSeparatedInfo(engine, info, 1, &count), 1);
  EXPECT_EQ(count, 1);
}

}  // namespace

namespace {

// With prop155 on, the exported box becomes the bounding box of the foreground contour inside the
// object, provided the contour's area is large enough compared with pixelCount.
TEST_F(Results, BoxRefinementTakesTheForegroundContour) {
  ZuImage* mask = common()->fgMask2;
  ASSERT_NE(mask, nullptr);
  ASSERT_NE(common()->work8U1, nullptr);
  cvZero(mask);
  // Both corners are included, so this paints 30 x 40 pixels. The contour runs through the pixel
  // centres, hence its area of 29 x 39 = 1131.
  cvRectangle(mask, cvPoint(50, 60), cvPoint(79, 99), cvScalarAll(255), CV_FILLED);
  zuObject o = object(3, {45, 55, 40, 50}, true, false);
  o.pixelCount = 1000;  // the contour's area, 29 x 39, is above 0.8 of it
  live()->prop155 = 1;
  setObjects({o});
  auto out = prepare();
  ASSERT_EQ(out.size(), 1u);
  // The result is the painted rectangle, not the object's own box: columns 50 to 80 and rows 60 to
  // 100, times 6.
  EXPECT_EQ(out[0].m_u_bBox.m_i_lCol, 300);
  EXPECT_EQ(out[0].m_u_bBox.m_i_rCol, 480);
  EXPECT_EQ(out[0].m_u_bBox.m_i_tRow, 360);
  EXPECT_EQ(out[0].m_u_bBox.m_i_bRow, 600);
  // Too little foreground for the object: the box stays.
  o.pixelCount = 2000;
  setObjects({o});
  out = prepare();
  // 0.8 x 2000 = 1600 is more than 1131, so the object's own left edge is exported, 45 x 6 = 270.
  EXPECT_EQ(out[0].m_u_bBox.m_i_lCol, 270);
  // Off: no refinement.
  live()->prop155 = 0;
  // Back to the count that allowed refinement, so an unchanged box can only be due to the switch.
  o.pixelCount = 1000;
  setObjects({o});
  EXPECT_EQ(prepare()[0].m_u_bBox.m_i_lCol, 270);
}

}  // namespace
