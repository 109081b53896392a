// Motion detection through the engine's exported functions, on synthetic 320x240 BGR frames of
// a still random texture with one window (kMoving) whose content slides 7 pixels a frame: its
// texture never matches the frame 200 ms before, the rest of the frame always does. Levels are
// checked against a reference computed here from the module's motion image and the zone masks
// with OpenCV, and against the geometry of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEventManager.h"
#include "zuEngine.h"
#include "zuMotionDetection.h"
#include "zuTextureChange.h"
#include "zuGradient.h"
#include "zuImageAlloc.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

namespace {

// Every mask and reference image here is built at this size, so the frame-sized comparisons need
// the engine to work at the input size; 320x240 also divides evenly into the 8x6 grid of 40x40
// cells.
constexpr int kW = 320, kH = 240;
// The window covers 6400 pixels and the still patch 4800, with no overlap. The zone tests rely on
// both facts: a zone over the two together has an area of 11200, and only the window contributes
// changed pixels.
const cv::Rect kMoving(160, 60, 80, 80);  // the window whose texture slides
const cv::Rect kStill(20, 150, 80, 60);   // a patch that never changes

// --- the level formula ---------------------------------------------------------------------------

TEST(MotionLevel, FromSumFollowsTheSquareRootOfTheChangedShare) {
  // The counts are pixels. The function takes the sum of a motion image whose changed pixels hold
  // 255, so the loop multiplies each count by 255 before the call.
  struct Case {
    int64_t changed, area;
    int level;
    const char* why;
  };
  const Case cases[] = {
      {100, 10000, 14, "1 % of the pixels"},
      {2500, 10000, 70, "25 %"},
      {5000, 10000, 99, "50 % is just below 128/255"},
      {5020, 10000, 100, "50.2 % reaches 128/255"},
      {10000, 10000, 100, "everything changed"},
      {0, 10000, 0, "nothing changed"},
      {1, 10000, 1, "a single pixel already shows"},
      {5, 0, 0, "no area"},
      {5, -3, 0, "negative area"},
  };
  // For 100 changed pixels of 10000 the share 0.01 x 255 / 128 is 0.0199, its root 0.1411, so the
  // level is 14. Because of the root a small share shows early, and from 128/255 (about 50.2 %)
  // the level stays at 100.
  for (const Case& c : cases) {
    EXPECT_EQ(zuMotionDetection_LevelFromSum(255 * c.changed, c.area), c.level) << c.why;
    // The same by the formula: share x 255 / 128 held to 1, square root, percent, truncated.
    if (c.area > 0) {
      // The division by the area would fail on an empty one, hence the guard above; for areas of 0
      // or less only the table's level 0 is checked.
      const double x = std::min(1.0, static_cast<double>(c.changed) * 255.0 / 128.0 / c.area);
      EXPECT_EQ(c.level, static_cast<int>(std::sqrt(x) * 100.0)) << c.why;
    }
  }
  // Sums of frames far beyond the int range still give a level.
  EXPECT_EQ(zuMotionDetection_LevelFromSum(int64_t{255} * 16384 * 16384, int64_t{16384} * 16384), 100);
}

// --- the engine fixture ----------------------------------------------------------------------------

cv::Mat texture(unsigned seed, int w, int h) {
  // A fixed seed gives the same texture in every run, so the levels are repeatable. The upper
  // bound of the fill is exclusive, which makes 255 the brightest value, and the small blur ties
  // neighbouring pixels together instead of leaving pure pixel noise.
  cv::Mat noise(h, w, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0.8);
  return noise;
}

// Fixture that owns one engine and the frame buffer it is fed from. A test sets properties and
// zones first, then calls feed, which logs for each frame both what the host read and which motion
// events are alive; the counting helpers evaluate those logs afterwards. Levels come from the
// engine through levels() and are compared with reference(), which computes them from the module's
// own motion image.
class MotionEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
    background = texture(1, kW, kH);
    // Three frame widths wide, so that the sliding window stays inside it: the largest shift is
    // 639 and 639 + 80 = 719 is below 960.
    slide = texture(2, kW * 3, kH);
    pixels.assign(static_cast<size_t>(kW) * kH * 3, 0);
    // The record points into pixels, which must therefore not be resized after this; feed
    // overwrites the buffer in place and passes the same record for each frame.
    plane = {pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }

  // The pointer is borrowed from the engine's slot table and ends with the engine, so tests must
  // not release it.
  zuMotionDetection* module() const {
    return static_cast<zuMotionDetection*>(engine->modules[ZU_SLOT_MOTION_DETECTION]);
  }
  int setInt(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setFloat(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }

  // Frame n: the background with the window's content slid by 7 n pixels (or still).
  void feed(int frames, bool moving = true) {
    // frameNo also advances on still frames and is not reset between calls, so time and slide
    // position continue from one feed to the next. The ASSERT below leaves only this function,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    for (int i = 0; i < frames; ++i, ++frameNo) {
      cv::Mat gray = background.clone();
      // Five frames (200 ms) move the content by 35 pixels. The shift wraps at 640, for example
      // frame 100 gives 700 % 640 = 60. A still frame uses shift 0, so its window shows the start
      // of the slide texture and not the background.
      const int shift = moving ? (7 * frameNo) % (kW * 2) : 0;
      slide(cv::Rect(shift, kMoving.y, kMoving.width, kMoving.height)).copyTo(gray(kMoving));
      // A header over the pixels buffer. Size and type already match what cvtColor produces, so it
      // writes straight into the buffer instead of allocating a new one.
      cv::Mat host(kH, kW, CV_8UC3, pixels.data());
      cv::cvtColor(gray, host, cv::COLOR_GRAY2BGR);
      // The clock runs 40 ms per frame and is advanced before the call, so the first frame carries
      // the timestamp 40. The 200 ms comparison distance of the module is counted on this clock.
      t += 40;
      ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
      // Both logs grow by exactly one entry for each processed frame, so a frame's number is its
      // index in them and their size is the number of the next frame.
      frameEvents.push_back(events());
      frameActive.push_back(activeMotion());
    }
  }
  // Keys of the motion events the event manager holds alive after the frame (raised in it).
  std::vector<int> activeMotion() const {
    std::vector<int> keys;
    // A missing list counts as no events. This view differs from the host's: a state event that
    // lasts ten frames is found here ten times, but the host reads it once.
    const zuDynArray* list = engine->allData->commonData->eventList;
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(const_cast<zuDynArray*>(list), i, &p);
      const auto* e = static_cast<const zuEvent*>(p);
      // Ended events can still be in the list and must not count as motion. id2 carries the zone
      // key, the same number the host finds in m_i_reserve2.
      if (e->type == ZU_EVENT_MOTION_IN_ZONE && e->ended == 0) {
        EXPECT_EQ(e->isState, 1);
        keys.push_back(e->id2);
      }
    }
    return keys;
  }
  // Frames since a feed in which zone key raised motion.
  int activeFrames(int key, size_t since) const {
    // Counts occurrences and not just frames, so a zone with two live events in one frame would
    // push the result above the number of frames and fail the exact comparisons.
    int n = 0;
    for (size_t f = since; f < frameActive.size(); ++f)
      n += static_cast<int>(std::count(frameActive[f].begin(), frameActive[f].end(), key));
    return n;
  }
  std::vector<zuEventOutput> events() {
    int n = 0;
    EXPECT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    // One element more than the count, so that data() points to real storage even when there are
    // no events; the list is cut to the number actually delivered below.
    std::vector<zuEventOutput> list(static_cast<size_t>(n) + 1);
    int got = 0;
    EXPECT_EQ(zuEngineManager_GetEvents(engine, list.data(), n + 1, &got), 1);
    list.resize(static_cast<size_t>(got));
    return list;
  }
  // Reports of zone key's motion event to the host since a feed.
  int motionFrames(int key, size_t since) const {
    // For a lasting state event this is normally 1 however long the motion goes on; activeFrames
    // gives the duration.
    int n = 0;
    for (size_t f = since; f < frameEvents.size(); ++f)
      for (const zuEventOutput& e : frameEvents[f])
        if (e.m_e_type == ZU_EVENT_MOTION_IN_ZONE && e.m_i_reserve2 == key) {
          EXPECT_EQ(e.m_i_reserve1, -1);
          EXPECT_EQ(e.m_i_reserve3, -1);
          ++n;
        }
    return n;
  }

  // A zone over rectangles of the frame (mask of the frame's size), or the whole frame.
  int setZone(int key, std::vector<cv::Rect> rects, int sensitivity = 85, int enable = 1) {
    // The mask is kept in the fixture so its pixels outlive the call. When the vector grows only
    // the Mat headers move, and the pixel memory the record points to stays where it is.
    masks.emplace_back(kH, kW, CV_8UC1, cv::Scalar(0));
    // Inside pixels are 1 and not 255, so the tests also cover that any non-zero mask value
    // selects a pixel.
    for (const cv::Rect& r : rects) masks.back()(r).setTo(1);
    iMotionDetector z{};
    z.m_i_enableMotionDetector = enable;
    z.m_i_sensitivity = sensitivity;
    // An empty list of rectangles means the whole frame: the mask is switched off and its record
    // stays zeroed, without a pixel pointer.
    z.m_i_zoneMaskEnabled = rects.empty() ? 0 : 1;
    if (!rects.empty()) z.m_u_zoneMask = {masks.back().data, kW * kH, kW, kH, kW};
    return zuEngineManager_CollectionProperty_SetElement(engine, 1607, key, &z);
  }
  iMotionDetectorData levels(int key, int* result = nullptr) {
    // Levels are never negative, so a result of -1 shows that the engine wrote nothing into the
    // record.
    iMotionDetectorData d{-1.0f, -1.0f};
    const int r = zuEngineManager_CollectionProperty_GetElement(engine, 1608, key, &d);
    if (result != nullptr) *result = r;
    return d;
  }
  // A view of the module's image without a copy: it changes with the next step and dangles once
  // the module drops the image. Clone it to compare across frames.
  cv::Mat motion() const {
    const ZuImage* m = module()->motion;
    return cv::Mat(m->height, m->width, CV_8UC1, m->imageData, static_cast<size_t>(m->widthStep));
  }
  // Level and raw level of the motion image over a mask, by the formula.
  void reference(const cv::Mat& inside, float* level, float* raw) const {
    // The mask must have the size of the motion image and hold 255 inside: the bitwise AND then
    // keeps every non-zero motion pixel, so counting the result gives the changed pixels of the
    // zone.
    const double area = cv::countNonZero(inside);
    cv::Mat changed;
    cv::bitwise_and(inside, motion(), changed);
    const double share = area > 0 ? cv::countNonZero(changed) / area : 0.0;
    *level = static_cast<float>(static_cast<int>(std::sqrt(std::min(1.0, share * 255.0 / 128.0)) * 100.0));
    *raw = static_cast<float>(share * 100.0);
  }
  // Uses 255 where setZone uses 1, because this mask is combined bit by bit in reference().
  cv::Mat rectMask(const std::vector<cv::Rect>& rects) const {
    cv::Mat m(kH, kW, CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& r : rects) m(r).setTo(255);
    return m;
  }

  zuEngine* engine = nullptr;
  cv::Mat background, slide;
  std::vector<uint8_t> pixels;
  iImage plane{};
  uint32_t t = 0;
  int frameNo = 0;
  std::vector<std::vector<zuEventOutput>> frameEvents;
  std::vector<std::vector<int>> frameActive;
  // Backing pixels of the zone masks passed by setZone, one entry per call, even for zones without
  // a mask.
  std::vector<cv::Mat> masks;
};

// --- properties and registry ------------------------------------------------------------------------

TEST(MotionRegistry, TypesAndNoRanges) {
  struct Case {
    int id, result, type, kind, readOnly;
  };
  const Case cases[] = {
      {1600, 1, ZU_VALUE_TYPE_INT, 0, 0},       {1602, 1, ZU_VALUE_TYPE_FLOAT, 0, 0},
      {1604, 1, ZU_VALUE_TYPE_IMAGE, 0, 1},     {1605, 1, ZU_VALUE_TYPE_INT, 0, 0},
      {1607, 1, ZU_VALUE_TYPE_MOTION_DETECTOR, 1, 0},
      {1608, 1, ZU_VALUE_TYPE_MOTION_DETECTOR_DATA, 1, 1},
  };
  for (const Case& c : cases) {
    // Starting at -1, a value none of the expectations uses, so an output the lookup leaves
    // unwritten fails the comparison.
    int type = -1, kind = -1, ro = -1;
    EXPECT_EQ(zuEngineManager_GetPropertyType(c.id, &type, &kind, &ro), c.result) << c.id;
    EXPECT_EQ(type, c.type) << c.id;
    EXPECT_EQ(kind, c.kind) << c.id;
    EXPECT_EQ(ro, c.readOnly) << c.id;
  }
  // The range includes 1601, 1603 and 1606, which are no properties at all; they get the same -6
  // as the real ones, which simply have no range.
  for (int id = 1600; id <= 1608; ++id) {
    float lo = 7.0f, hi = 7.0f;
    EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(id, &lo, &hi), -6) << id;
  }
}

TEST_F(MotionEngine, ScalarsDefaultsAndCellForms) {
  int32_t i = -1;
  float f = -1.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1600, &i), 1);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1602, &f), 1);
  EXPECT_EQ(f, 85.0f);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1605, &i), 1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(setFloat(1602, 33.9f), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1602, &f), 1);
  EXPECT_EQ(f, 33.0f) << "stored as an int, truncated";
  EXPECT_EQ(setFloat(1602, -7.8f), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1602, &f), 1);
  EXPECT_EQ(f, -7.0f) << "truncated toward zero";
  // The int32 range ends at 2147483647, so 3.0e9 has no int form, and neither do NaN and the
  // infinities. The -7 set just before must survive each refusal.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 3.0e9f, -3.0e9f}) {
    EXPECT_EQ(setFloat(1602, bad), -1) << bad;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1602, &f), 1);
    EXPECT_EQ(f, -7.0f) << "a refused cell leaves the field";
  }
  EXPECT_EQ(setInt(1605, 0), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1605, &i), 1);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(setInt(1600, 1), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1600, &i), 1);
  EXPECT_EQ(i, 1);
  uint8_t grid[4] = {};
  iImage g{grid, 4, 2, 2, 2};
  // The record itself is well formed (2x2, 4 bytes), so the -6 can only come from the property
  // being read only.
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1604, &g), -6) << "the grid is read only";
  for (int id : {1601, 1603, 1606}) {
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &i), -6) << id;
  }
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, nullptr), -2);
}

// Host grid records are checked before any byte is written: -1 and the buffer untouched.
TEST_F(MotionEngine, GridRecordsAreCheckedBeforeWriting) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_NO_FATAL_FAILURE(feed(8));
  // The fill value 0xAB is neither 0 nor 255, the two values a grid cell can take, so every byte
  // the engine writes is recognisable.
  std::vector<uint8_t> buf(4096, 0xAB);
  struct Case {
    iImage g;
    int result;
    const char* why;
  };
  uint8_t* d = buf.data();
  // Record fields run data, size, width, height, step. With step 0 the row length is size /
  // height: 64 / 8 = 8 fits a width of 8, while 128 / 8 = 16 means two bytes per pixel and is
  // refused. The padded case needs 7 x 8 + 5 = 61 bytes, since the last row may end after its
  // pixels.
  const Case cases[] = {
      {{nullptr, 64, 8, 8, 8}, -1, "no pixels"},
      {{d, 64, 0, 8, 8}, -1, "width 0"},
      {{d, 64, 8, 0, 8}, -1, "height 0"},
      {{d, 0, 8, 8, 8}, -1, "size 0"},
      {{d, 64, 8, 8, 4}, -1, "step below the width"},
      {{d, 128, 8, 8, 16}, -1, "two bytes per pixel"},
      {{d, 128, 8, 8, 0}, -1, "packed rows of two bytes per pixel"},
      {{d, 63, 8, 8, 8}, -1, "one byte short"},
      {{d, 4096, 8, 0xFFFFFFFFu, 8}, -1, "rows far beyond the size (64-bit product)"},
      {{d, 4096, 0xFFFFFFFFu, 1, 0xFFFFFFFFu}, -1, "a row far beyond the size"},
      {{d, 64, 8, 8, 8}, 1, "packed 8x8"},
      {{d, 64, 8, 8, 0}, 1, "step 0: size / height"},
      {{d, 8 * 7 + 5, 5, 8, 8}, 1, "padded rows, the last one unpadded"},
  };
  for (const Case& c : cases) {
    // Refilled in place and not reallocated, because the records in the table hold pointers into
    // this buffer.
    std::fill(buf.begin(), buf.end(), 0xAB);
    iImage g = c.g;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &g), c.result) << c.why;
    if (c.result != 1) {
      EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xAB), 4096) << c.why;
    } else {
      // Every cell written with 0 or 255, the padding of a padded row left alone.
      const uint32_t step = c.g.step != 0 ? c.g.step : c.g.size / c.g.height;
      // The size bound stops the last row at its final pixel: with step 8 and size 61, row 7
      // starts at byte 56 and only columns 0 to 4 are looked at.
      for (uint32_t r = 0; r < c.g.height; ++r)
        for (uint32_t x = 0; x < step && r * step + x < c.g.size; ++x) {
          const uint8_t v = buf[r * step + x];
          if (x < c.g.width)
            EXPECT_TRUE(v == 0 || v == 255) << c.why;
          else
            EXPECT_EQ(v, 0xAB) << c.why;
        }
    }
  }
}

TEST_F(MotionEngine, GridMarksTheCellsOfTheChangingWindow) {
  ASSERT_EQ(setInt(1600, 1), 1);
  std::vector<uint8_t> buf(8 * 6, 0x11);
  iImage g{buf.data(), 48, 8, 6, 8};
  // The call succeeds although there is nothing to show, so a host cannot tell from the return
  // value that the grid was left as it was.
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &g), 1);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x11), 48) << "no motion image yet: unchanged";
  ASSERT_NO_FATAL_FAILURE(feed(10));
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &g), 1);
  // Cells of 40x40: the window covers columns 4 and 5 of rows 2 and 3 (pixels 160..239, 60..139:
  // row 1 and 3 partly); the cells two cells away from it see the still texture.
  const cv::Mat m = motion();
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) {
      // 320 / 8 and 240 / 6 both give 40, so each cell covers exactly 1600 pixels and the expected
      // level can be computed without rounding at cell borders.
      const cv::Rect cell(c * 40, r * 40, 40, 40);
      const double share = cv::countNonZero(m(cell)) / 1600.0;
      const int level = static_cast<int>(std::sqrt(std::min(1.0, share * 255.0 / 128.0)) * 100.0);
      // With the default sensitivity 85 a cell is set when its level exceeds 100 - 85 = 15. For
      // 1600 pixels that takes 21 changed ones: 20 give level 15, 21 give level 16.
      EXPECT_EQ(buf[static_cast<size_t>(r) * 8 + c], level > 15 ? 255 : 0) << r << "," << c;
      // Only cells (2,4) and (2,5) lie wholly inside: row 2 spans 80..119 and the window 60..139.
      // Rows 1 and 3 are cut by its edges and are checked by the formula alone.
      if ((cell & kMoving) == cell) {
        EXPECT_EQ(buf[static_cast<size_t>(r) * 8 + c], 255) << "inside the window " << r << "," << c;
      }
      // The window grown by 40 pixels spans x 120..279 and y 20..179. Cells that do not touch it
      // must be 0; those in the border zone may pick up changes at the window's edge.
      if ((cell & cv::Rect(kMoving.x - 40, kMoving.y - 40, 160, 160)).area() == 0) {
        EXPECT_EQ(buf[static_cast<size_t>(r) * 8 + c], 0) << "far from the window " << r << "," << c;
      }
    }
  // A grid finer than the motion image: cells without pixels read 0 (255 only above 100).
  std::vector<uint8_t> fine(400 * 300, 0x11);
  iImage gf{fine.data(), 400 * 300, 400, 300, 400};
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &gf), 1);
  EXPECT_EQ(fine[0], 0) << "cell (0, 0) holds no pixel (0 x 320 / 400 .. 1 x 320 / 400)";
  // The threshold becomes 100 - 101 = -1, which even the level 0 of a cell without pixels exceeds.
  // No frame is fed in between, so the grid is evaluated from the stored motion image when it is
  // read.
  ASSERT_EQ(setFloat(1602, 101.0f), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &gf), 1);
  EXPECT_EQ(fine[0], 255);
  ASSERT_EQ(setFloat(1602, 0.0f), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1604, &g), 1);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 255), 0) << "sensitivity 0: level 100 does not exceed 100";
}

// --- zone records ----------------------------------------------------------------------------

TEST_F(MotionEngine, ZoneRecordsAreCheckedBeforeStoring) {
  // 16 x 16 ones are used for the accepted zone; the larger buffer backs the records that claim
  // more bytes.
  std::vector<uint8_t> px(64 * 64, 1);
  iMotionDetector good{1, 50, 1, {px.data(), 16 * 16, 16, 16, 16}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 5, &good), 1);
  struct Case {
    iImage mask;
    int enabled;
    int result;
    const char* why;
  };
  // The case with 0x10000001 rows of 16 bytes needs 2^32 + 16 bytes. In 32 bits that product would
  // wrap to 16 and seem to fit the 256 bytes given, so the check has to multiply in 64 bits.
  const Case cases[] = {
      {{nullptr, 0, 0, 0, 0}, 1, -1, "mask switched on without pixels"},
      {{nullptr, 256, 16, 16, 16}, 1, -1, "a size without pixels"},
      {{px.data(), 256, 16, 16, 8}, 1, -1, "step below the width"},
      {{px.data(), 255, 16, 16, 16}, 1, -1, "one byte short"},
      {{px.data(), 512, 16, 16, 0}, 1, -1, "two bytes per pixel"},
      {{px.data(), 256, 0xFFFFFFFFu, 16, 16}, 1, -1, "width far beyond the size"},
      {{px.data(), 256, 16, 0x10000001u, 16}, 1, -1, "a row count whose product wraps 32 bits"},
      {{px.data(), 255, 16, 16, 16}, 0, -1, "a malformed mask, even switched off"},
  };
  // Each bad record is tried on key 5, which exists, and key 6, which does not: a refusal must
  // neither replace a zone nor leave a new empty one behind.
  for (const Case& c : cases) {
    iMotionDetector z{1, 10, c.enabled, c.mask};
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 5, &z), c.result) << c.why;
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 6, &z), c.result) << c.why;
  }
  int size = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 1607, &size), 1);
  EXPECT_EQ(size, 1) << "nothing stored";
  // The buffer starts at 9, so finding 64 ones proves that the whole mask was written. On reading,
  // the host's record decides the size: the stored 16x16 mask arrives as 8x8.
  std::vector<uint8_t> back(8 * 8, 9);
  iMotionDetector out{0, 0, 0, {back.data(), 64, 8, 8, 8}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1607, 5, &out), 1);
  EXPECT_EQ(out.m_i_sensitivity, 50) << "the earlier record stays";
  EXPECT_EQ(out.m_i_zoneMaskEnabled, 1);
  EXPECT_EQ(out.m_u_zoneMask.data, back.data()) << "the host keeps its own buffer";
  EXPECT_EQ(std::count(back.begin(), back.end(), 1), 64) << "the stored mask resized into it";
  // A zone without a mask may come without pixels.
  iMotionDetector whole{1, 85, 0, {nullptr, 0, 0, 0, 0}};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 6, &whole), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1607, 99, &out), -1) << "absent key";
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 7, nullptr), -2);
}

TEST_F(MotionEngine, DataCollectionKeysAndValues) {
  // Key 3 is set before key 1 so that insertion order and sorted order differ. No frame is fed: a
  // zone's state exists, with zero levels, as soon as the zone is set.
  ASSERT_EQ(setZone(3, {}), 1);
  ASSERT_EQ(setZone(1, {kStill}), 1);
  int result = 0;
  const iMotionDetectorData d = levels(3, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.m_f_motionLevel, 0.0f);
  EXPECT_EQ(d.m_f_motionLevelRaw, 0.0f);
  levels(42, &result);
  EXPECT_EQ(result, 0) << "no zone state under the key";
  iMotionDetectorData w{50.0f, 50.0f};
  // The 1608 collection is derived from the zones: its entries appear and vanish with those of
  // 1607, and every attempt to write or delete them directly is refused.
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1608, 3, &w), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 1608, 3), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 1608), -6);
  int keys[4] = {};
  int n = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 1607, keys, 4, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(keys[0], 3);
  EXPECT_EQ(keys[1], 1) << "insertion order";
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 1608, keys, 4, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 1607, 3), 1);
  levels(3, &result);
  EXPECT_EQ(result, 0) << "the zone state goes with the zone";
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 1607), 1);
  levels(1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 1608, &n), 1);
  EXPECT_EQ(n, 0);
}

TEST_F(MotionEngine, CreatedValues) {
  void* v = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1607, &v), 1);
  auto* z = static_cast<iMotionDetector*>(v);
  EXPECT_EQ(z->m_i_enableMotionDetector, 0);
  EXPECT_EQ(z->m_i_sensitivity, 0);
  // The mask takes its size from the two image size properties, 16x16 unless set. The host must
  // give the value back through the release call, which needs no engine and clears the pointer, so
  // a second call finds nothing.
  EXPECT_EQ(z->m_u_zoneMask.width, 16u);
  EXPECT_EQ(z->m_u_zoneMask.height, 16u);
  ASSERT_NE(z->m_u_zoneMask.data, nullptr);
  for (uint32_t i = 0; i < z->m_u_zoneMask.size; ++i) EXPECT_EQ(z->m_u_zoneMask.data[i], 0);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1607, &v), 1);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1607, &v), 0) << "nothing to release";
  ASSERT_EQ(setInt(I_PROP_CREATE_VALUE_IMAGE_WIDTH, 8), 1);
  ASSERT_EQ(setInt(I_PROP_CREATE_VALUE_IMAGE_HEIGHT, 4), 1);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1607, &v), 1);
  EXPECT_EQ(static_cast<iMotionDetector*>(v)->m_u_zoneMask.width, 8u);
  EXPECT_EQ(static_cast<iMotionDetector*>(v)->m_u_zoneMask.height, 4u);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1607, &v), 1);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1608, &v), 1);
  EXPECT_EQ(static_cast<iMotionDetectorData*>(v)->m_f_motionLevel, 0.0f);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1608, &v), 1);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 1608, nullptr), -2);
  // Only the two collection records are created by the module; 1604 is an image property and is
  // refused at this level for both create and release.
  EXPECT_EQ(zuMotionDetection_CreatePropertyValue(module(), 1604, &v), -6);
  EXPECT_EQ(zuMotionDetection_ReleasePropertyValue(1604, &v), -6);
}

// --- the process step ---------------------------------------------------------------------------

TEST_F(MotionEngine, ZoneLevelsFollowTheirMasksAndRaiseMotion) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_EQ(setZone(1, {kMoving}), 1);
  ASSERT_EQ(setZone(2, {kStill}), 1);
  ASSERT_EQ(setZone(3, {}), 1);  // the whole frame
  // Zone 4 has the window's changed pixels spread over more area than zone 1, which is what makes
  // the order of levels below predictable.
  ASSERT_EQ(setZone(4, {kMoving, kStill}, 100), 1);
  ASSERT_EQ(setZone(5, {kMoving}, 0), 1);  // can never exceed 100
  ASSERT_EQ(setZone(6, {kStill}, 100), 1);  // level 0 does not exceed 0
  ASSERT_NO_FATAL_FAILURE(feed(12));
  struct Expect {
    int key;
    std::vector<cv::Rect> rects;
  };
  const Expect zones[] = {{1, {kMoving}}, {2, {kStill}}, {3, {cv::Rect(0, 0, kW, kH)}},
                          {4, {kMoving, kStill}}, {5, {kMoving}}};
  for (const Expect& z : zones) {
    float level = 0, raw = 0;
    reference(rectMask(z.rects), &level, &raw);
    const iMotionDetectorData d = levels(z.key);
    // Both levels are whole numbers held in floats, so they can be compared exactly; the raw share
    // is a real quotient and gets a tolerance.
    EXPECT_EQ(d.m_f_motionLevel, level) << z.key;
    EXPECT_NEAR(d.m_f_motionLevelRaw, raw, 1e-3) << z.key;
  }
  // The window's texture changes in most of its pixels, the still patch in none.
  EXPECT_GE(levels(1).m_f_motionLevel, 50.0f);
  EXPECT_GE(levels(1).m_f_motionLevelRaw, 20.0f);
  EXPECT_EQ(levels(2).m_f_motionLevel, 0.0f);
  EXPECT_EQ(levels(2).m_f_motionLevelRaw, 0.0f);
  // The same changed pixels are divided by 6400, 11200 and 76800. With 3200 changed, the levels
  // would be 99, 75 and 28. The strict order needs fewer than 5622 changed pixels, because from
  // there zone 4 reads 100 as well.
  EXPECT_GT(levels(1).m_f_motionLevel, levels(4).m_f_motionLevel);
  EXPECT_GT(levels(4).m_f_motionLevel, levels(3).m_f_motionLevel);
  // Raised from the first frame with two stored frames on (frame 2: at 40 ms a frame the history
  // keeps every second one), in every frame after; the host hears
  // of the state event when it starts.
  EXPECT_EQ(activeFrames(1, 2), 10) << "frames 2 .. 11";
  EXPECT_EQ(motionFrames(1, 0), 1);
  EXPECT_EQ(activeFrames(2, 0), 0);
  EXPECT_EQ(motionFrames(2, 0), 0);
  EXPECT_EQ(activeFrames(4, 2), 10) << "sensitivity 100 raises at any level above 0";
  EXPECT_EQ(activeFrames(5, 0), 0) << "sensitivity 0 never raises";
  EXPECT_EQ(motionFrames(5, 0), 0);
  EXPECT_EQ(activeFrames(6, 0), 0) << "a level of 0 never raises";
  // Looks at the last frame alone (index 11), because the levels read back also belong to that
  // frame; 15 is the threshold at sensitivity 85.
  EXPECT_EQ(activeFrames(3, 11), levels(3).m_f_motionLevel > 15.0f ? 1 : 0);
}

TEST_F(MotionEngine, ZoneSwitchedOffReportsNothing) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_EQ(setZone(1, {kMoving}, 85, 1), 1);
  // Same mask and sensitivity as zone 1, so the enable field is the only difference. Zone 3 uses
  // sensitivity 100, where any level above 0 would raise an event if it were evaluated.
  ASSERT_EQ(setZone(2, {kMoving}, 85, 0), 1);
  ASSERT_EQ(setZone(3, {}, 100, 0), 1);
  ASSERT_NO_FATAL_FAILURE(feed(10));
  EXPECT_GE(levels(1).m_f_motionLevel, 50.0f);
  EXPECT_EQ(activeFrames(1, 2), 8);
  EXPECT_EQ(motionFrames(1, 0), 1);
  for (int key : {2, 3}) {
    EXPECT_EQ(levels(key).m_f_motionLevel, 0.0f) << key;
    EXPECT_EQ(levels(key).m_f_motionLevelRaw, 0.0f) << key;
    EXPECT_EQ(activeFrames(key, 0), 0) << key;
    EXPECT_EQ(motionFrames(key, 0), 0) << key;
  }
}

TEST_F(MotionEngine, IgnoredPixelsLeaveMaskedZonesOnly) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_EQ(setZone(1, {kMoving, kStill}, 100), 1);
  ASSERT_EQ(setZone(2, {}, 100), 1);
  // Ignore the window (non-zero on ignored pixels), at the input size.
  cv::Mat ignore = rectMask({kMoving});
  // The record points to the local ignore image, which stays in scope until the end of the test.
  iImage im{ignore.data, kW * kH, kW, kH, kW};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_IGNORE_MASK_DATA, &im), 1);
  ASSERT_NO_FATAL_FAILURE(feed(8));
  const float before = levels(1).m_f_motionLevel;
  EXPECT_GT(before, 30.0f) << "the ignore mask is not in force yet";
  ASSERT_EQ(setInt(I_PROP_IGNORE_MASK_ENABLED, 1), 1);
  // Index of the first frame with the ignore mask in force. It is taken from frameEvents but also
  // fits frameActive, as both logs have the same length.
  const size_t since = frameEvents.size();
  ASSERT_NO_FATAL_FAILURE(feed(4));
  // With the window ignored, zone 1 has only the 4800 still pixels left, none of them changed.
  // Sensitivity 100 makes the event check strict: one changed pixel there would give level 1 and
  // raise it.
  EXPECT_EQ(levels(1).m_f_motionLevel, 0.0f) << "only the still patch is counted";
  EXPECT_EQ(levels(1).m_f_motionLevelRaw, 0.0f);
  EXPECT_EQ(activeFrames(1, since), 0);
  float level = 0, raw = 0;
  reference(rectMask({cv::Rect(0, 0, kW, kH)}), &level, &raw);
  EXPECT_EQ(levels(2).m_f_motionLevel, level) << "a zone without a mask counts every pixel";
  EXPECT_GT(level, 0.0f);
  EXPECT_EQ(activeFrames(2, since), 4);
}

TEST_F(MotionEngine, SwitchedOffStepKeepsTheLastLevels) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_EQ(setZone(1, {kMoving}), 1);
  ASSERT_NO_FATAL_FAILURE(feed(8));
  const iMotionDetectorData before = levels(1);
  ASSERT_GT(before.m_f_motionLevel, 0.0f);
  // The clone is essential: motion() only views the module's buffer, and without a copy the later
  // comparison would set the image against itself.
  const cv::Mat image = motion().clone();
  ASSERT_EQ(setInt(1600, 0), 1);
  const size_t since = frameEvents.size();
  ASSERT_NO_FATAL_FAILURE(feed(8, false));  // still frames: a running step would read 0
  EXPECT_EQ(levels(1).m_f_motionLevel, before.m_f_motionLevel);
  EXPECT_EQ(levels(1).m_f_motionLevelRaw, before.m_f_motionLevelRaw);
  EXPECT_EQ(cv::countNonZero(image != motion()), 0) << "the motion image stays";
  EXPECT_EQ(activeFrames(1, since), 0);
  ASSERT_EQ(setInt(1600, 1), 1);
  // Eight frames are 320 ms, longer than the 200 ms comparison distance, so the newest frame and
  // its reference both show the still window and the level has to drop to 0.
  ASSERT_NO_FATAL_FAILURE(feed(8, false));
  EXPECT_EQ(levels(1).m_f_motionLevel, 0.0f) << "still frames once the step runs again";
}

TEST_F(MotionEngine, SameTexturePixelsAreAddedToTheScratchImage) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_NO_FATAL_FAILURE(feed(8));
  // Run the step once more on the stored frames, over a scratch image of a known pattern.
  zuAllData* data = engine->allData;
  ZuImage* scratch = data->commonData->work8U1;
  ASSERT_NE(scratch, nullptr);
  cv::Mat s(scratch->height, scratch->width, CV_8UC1, scratch->imageData,
            static_cast<size_t>(scratch->widthStep));
  // Two background values are used, 77 and a corner of 0, to show that pixels outside the
  // same-texture mask keep whatever was there: the step adds its 255s and does not clear the image
  // first.
  s.setTo(77);
  s(cv::Rect(0, 0, 40, 40)).setTo(0);
  const cv::Mat before = s.clone();
  // Called directly, without a new frame, so it compares the frames already in the history, the
  // same pair that is fetched below for the reference.
  ASSERT_EQ(zuMotionDetection_Process(module()), 1);
  // The same-texture pixels of the frames, by the plain test on cleared masks.
  ZuImage* newest = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  ASSERT_EQ(zuCommonStorage_GetHistoryImage(data, 0, 0, &newest, &age), 1);
  // Asks for an image 200 ms old. The history holds frames at intervals, so the one returned may
  // be older, which is why the age is only checked from below.
  ASSERT_EQ(zuCommonStorage_GetHistoryImage(data, 0, 200, &older, &age), 1);
  ASSERT_GE(age, 200u);
  ZuImage* g[6] = {};
  // The gradients are signed and need 8S images, two for each frame; the last two images take the
  // masks, strong change in g[4] and same texture in g[5].
  for (int i = 0; i < 4; ++i) ASSERT_EQ(zuImageAlloc_Create(&g[i], kW, kH, IPL_DEPTH_8S, 1), 1);
  for (int i = 4; i < 6; ++i) ASSERT_EQ(zuImageAlloc_Create(&g[i], kW, kH, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuComputeGradient8(newest, g[0], g[1]), 1);
  ASSERT_EQ(zuComputeGradient8(older, g[2], g[3]), 1);
  ASSERT_EQ(zuTextureChange_Compute(g[0], g[1], g[2], g[3], g[4], g[5]), 1);
  const cv::Mat same(kH, kW, CV_8UC1, g[5]->imageData, static_cast<size_t>(g[5]->widthStep));
  const cv::Mat strong(kH, kW, CV_8UC1, g[4]->imageData, static_cast<size_t>(g[4]->widthStep));
  cv::Mat expected = before.clone();
  expected.setTo(255, same);
  EXPECT_EQ(cv::countNonZero(expected != s), 0);
  // Guards against an empty comparison: if no pixel matched, the expected image would equal the
  // untouched pattern and the check above would prove little.
  EXPECT_GT(cv::countNonZero(same), kW * kH / 4) << "the still texture is found the same";
  EXPECT_EQ(cv::countNonZero(strong != motion()), 0) << "the motion image is the strong change";
  // Iterates by reference so that the release call gets the address of the array's own pointer and
  // not of a copy.
  for (ZuImage*& p : g) zuImageAlloc_Release(&p);
}

// --- lifecycle ------------------------------------------------------------------------------------

TEST_F(MotionEngine, ClearStopsTheStepAndTheNextFormatRebuildsTheZones) {
  ASSERT_EQ(setInt(1600, 1), 1);
  ASSERT_EQ(setZone(1, {kMoving}), 1);
  ASSERT_NO_FATAL_FAILURE(feed(8));
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  zuMotionDetection* m = module();
  // Clear drops the zone states but keeps the zone records and settings. From here until the next
  // SetVideoFormat the step refuses to run, and reading a zone's levels reports that there is no
  // state.
  EXPECT_EQ(zuMotionDetection_Process(m), -2) << "no step until the next format";
  EXPECT_NE(m->motion, nullptr) << "the motion image stays over Clear";
  EXPECT_EQ(zuZoneStates_Count(&m->zones), 0);
  int result = 0;
  levels(1, &result);
  EXPECT_EQ(result, 0) << "the zone has no state";
  int32_t i = 0;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1600, &i), 1);
  EXPECT_EQ(i, 1) << "the settings stay reachable";
  int n = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 1607, &n), 1);
  EXPECT_EQ(n, 1);
  // A new format: the engine carries the settings over and sets the zones again; their states
  // come at the new internal size.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 3), 1);
  EXPECT_EQ(m->motion, nullptr) << "made again at the new size by the next step";
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1600, &i), 1);
  EXPECT_EQ(i, 1);
  const iMotionDetectorData after = levels(1, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(after.m_f_motionLevel, 0.0f);
  // The pointer is looked up after the format change on purpose: Clear emptied the state list, so
  // a state found earlier would no longer be valid.
  const auto* st = static_cast<const zuMotionZoneState*>(zuZoneStates_Find(&m->zones, 1));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->mask->width, 640);
  EXPECT_EQ(st->mask->height, 480);
  // The window at the new size: nearest neighbour of the host mask, 255 inside.
  const cv::Mat mask(480, 640, CV_8UC1, st->mask->imageData, static_cast<size_t>(st->mask->widthStep));
  // Doubling both sides turns each host pixel into a 2x2 block: 4 x 6400 = 25600. The second count
  // shows that all of them became 255 although the host's mask held 1.
  EXPECT_EQ(cv::countNonZero(mask), 4 * kMoving.area());
  EXPECT_EQ(cv::countNonZero(mask == 255), 4 * kMoving.area());
  // at() takes the row first: row 121, column 321 is just inside the window's corner, while row
  // 119 is the last row above it.
  EXPECT_EQ(mask.at<uint8_t>(2 * kMoving.y + 1, 2 * kMoving.x + 1), 255);
  EXPECT_EQ(mask.at<uint8_t>(2 * kMoving.y - 1, 2 * kMoving.x), 0);
  EXPECT_EQ(zuMotionDetection_Process(m), 1);
}

TEST(MotionModule, NullArgumentsAndEmptySlots) {
  zuMotionDetection* m = nullptr;
  // An empty pointer is a valid thing to release, whereas a missing address is an error; cleanup
  // code may therefore release a module that was never created.
  EXPECT_EQ(zuMotionDetection_Release(&m), 1);
  EXPECT_EQ(zuMotionDetection_Release(nullptr), -2);
  EXPECT_EQ(zuMotionDetection_Create(nullptr), -2);
  // Created on its own, without an engine behind it, so every call that needs the engine's data
  // must answer -2 instead of following an unset pointer.
  ASSERT_EQ(zuMotionDetection_Create(&m), 1);
  int32_t i = 0;
  EXPECT_EQ(zuMotionDetection_GetProperty(m, 1600, &i), -2) << "never bound";
  EXPECT_EQ(zuMotionDetection_Process(m), -2);
  EXPECT_EQ(zuMotionDetection_SetVideoFormat(m, nullptr), -2);
  EXPECT_EQ(zuMotionDetection_SetProperty(nullptr, 1600, &i), -2);
  EXPECT_EQ(zuMotionDetection_Process(nullptr), -2);
  EXPECT_EQ(zuMotionDetection_SetDefaults(nullptr), -2);
  // The return value only says that the check ran; the verdict is in ok. It is preset to 7,
  // neither 0 nor 1, so a verdict that was not written is noticed.
  int ok = 7;
  EXPECT_EQ(zuMotionDetection_ZoneValidate(nullptr, &ok), -2);
  uint8_t pixel = 1;
  struct Case {
    int maskEnabled;
    iImage mask;
    int ok;
  };
  const Case zones[] = {{0, {nullptr, 0, 0, 0, 0}, 1}, {1, {nullptr, 0, 0, 0, 0}, 0},
                        {1, {&pixel, 1, 1, 1, 1}, 1}, {2, {&pixel, 0, 1, 1, 1}, 0}};
  for (const Case& c : zones) {
    iMotionDetector z{1, 50, c.maskEnabled, c.mask};
    ok = 7;
    EXPECT_EQ(zuMotionDetection_ZoneValidate(&z, &ok), 1);
    EXPECT_EQ(ok, c.ok) << c.maskEnabled;
  }
  EXPECT_EQ(zuMotionDetection_FillGrid(m, 85, nullptr), -2);
  uint8_t px[4] = {0x11, 0x11, 0x11, 0x11};
  iImage g{px, 4, 2, 2, 2};
  // Without a motion image the call still succeeds and leaves the cells alone, the same behaviour
  // the host sees when it reads the grid before the first step.
  EXPECT_EQ(zuMotionDetection_FillGrid(m, 85, &g), 1);
  EXPECT_EQ(px[0], 0x11) << "no motion image";
  EXPECT_EQ(zuMotionDetection_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
}

}  // namespace
