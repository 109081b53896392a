// The crowd detector on a fixture: a 40 x 30 frame, a crowd area drawn by the test, an object
// list and the 16-bit object label image painted by the test, and the engine clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuCrowdDetector.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// One raised event: type, object, zone, value, state flag.
using Raised = std::tuple<int, int, int, int, int>;

// Runs the module alone, without an engine. A test stores settings through SetProperty, then calls
// frame() with rising times; crowd state lives in the module between those calls, so the frames of
// one test form a single timeline. gtest builds a new fixture per test, so nothing carries over to
// the next one.
class Crowd : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    makeDetectorData(&data, W, H);
    zuCommonData* c = data->commonData;
    // commonData comes from makeDetectorData, so the label image can only be attached after it. It
    // is 16 bits deep because frame() writes uint16_t labels into it.
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuCrowdDetector_Create(&module), 1);
    ASSERT_EQ(zuCrowdDetector_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuCrowdDetector_SetVideoFormat(module, data), 1);
    // Set after SetDefaults, so the defaults cannot overwrite it. WithoutMaskTheStepFails clears
    // it to test the disabled path.
    data->inputData->crowdDetectorEnabled = 1;
  }
  void TearDown() override {
    // The module goes first because SetVideoFormat handed it this data block, which must still
    // exist while the module shuts down.
    EXPECT_EQ(zuCrowdDetector_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // The area: columns x0..x1-1 of every row, drawn at w x h.
  int setArea(int x0, int x1, int w = W, int h = H) {
    // x1 is exclusive, so x0 == x1 gives an image with a real size but no set pixel, which differs
    // from the empty image that removes the area.
    pixels.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = x0; x < x1; ++x) pixels[static_cast<size_t>(y) * w + x] = 255;
    iCrowdDetectorInData in{};
    // The fields are data, size, width, height and step. With one byte per pixel and no row
    // padding the step equals the width, and size is step x height.
    in.m_u_crowdMask = {pixels.data(), static_cast<uint32_t>(w * h), static_cast<uint32_t>(w),
                        static_cast<uint32_t>(h), static_cast<uint32_t>(w)};
    return zuCrowdDetector_SetProperty(module, 1501, &in);
  }
  // Integer settings are passed as a float too. A failed ASSERT here leaves only this helper; the
  // calling test runs on.
  void setF(int id, float v) { ASSERT_EQ(zuCrowdDetector_SetProperty(module, id, &v), 1) << id; }
  int detected() {
    // Starts at -1 so that a call which reports success but writes nothing is not mistaken for "no
    // crowd".
    iCrowdDetectorOutData out{-1};
    EXPECT_EQ(zuCrowdDetector_GetProperty(module, 1502, &out), 1);
    return out.m_i_crowdDetected;
  }
  // One frame: objects (one per entry) whose labels fill columns 0..cols-1 of every row.
  std::vector<Raised> frame(uint32_t now, int objects, int cols, int expectResult = 1) {
    // The object count and the labelled columns are independent, so a test can paint labels with
    // no object behind them. Time comes only from now, which makes durations exact to the
    // millisecond.
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    for (int i = 0; i < objects; ++i) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = i;
      // Ids start at 0 here, so a zeroed linkedId would point at the first object.
      o.linkedId = -1;
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    for (int y = 0; y < H; ++y) {
      // widthStep counts bytes and may include padding, so the row offset is added to the byte
      // pointer before the cast to 16 bits.
      auto* row = reinterpret_cast<uint16_t*>(c->objectLabels->imageData + y * c->objectLabels->widthStep);
      for (int x = 0; x < W; ++x) row[x] = x < cols ? 1 : 0;
    }
    // Emptied before the step so that the result holds this frame's events only.
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuCrowdDetector_Process(module), expectResult);
    std::vector<Raised> raised;
    for (const zuEvent& e : takeEvents(data)) raised.emplace_back(e.type, e.id1, e.id2, e.id3, e.isState);
    return raised;
  }
  std::vector<uint8_t> pixels;
  zuAllData* data = nullptr;
  zuCrowdDetector* module = nullptr;
};

const std::vector<Raised> kNone;
// Comparing whole lists also checks the number of events: a second event in the same frame would
// fail the test.
const std::vector<Raised> kCrowd{{18, -1, -1, -1, 1}};

TEST_F(Crowd, FloatSettingsAreConvertedAndSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int id;
    float cell;
    int result;
    // The marker is INT32_MIN + 1 because INT32_MIN itself is an expected result of saturation.
    int32_t stored;  // INT32_MIN + 1: unchanged
    float readBack;
    const char* why;
  } cases[] = {
      {1504, 2.5f, 1, 2000, 2.0f, "whole seconds"},
      {1504, 0.9f, 1, 0, 0.0f, "below a second"},
      {1504, 3e6f, 1, INT32_MAX, 2147483.647f, "beyond the int range saturates"},
      {1504, -3e6f, 1, INT32_MIN, -2147483.648f, "negative beyond the range"},
      {1500, 1.9f, 1, 1, 1.0f, "type truncates"},
      {1500, -1.0f, 1, 0, 0.0f, "negative type is 0"},
      {1500, 1e20f, 1, INT32_MAX, 2147483647.0f, "huge type saturates"},
      {1505, 50.7f, 1, 50, 50.0f, "area truncates"},
      {1506, 9.9f, 1, 9, 9.0f, "persons truncate"},
      {1506, -3e12f, 1, INT32_MIN, -2147483648.0f, "persons saturate"},
      {1504, nan, -1, INT32_MIN + 1, 0.0f, "NaN refused"},
      {1505, inf, -1, INT32_MIN + 1, 0.0f, "infinity refused"},
      {1506, -inf, -1, INT32_MIN + 1, 0.0f, "minus infinity refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The duration is stored in milliseconds after truncation to whole seconds: 2.5 becomes 2 and
    // then 2000, not 2500. 3e6 seconds would be 3e9 ms, above INT32_MAX, so it is clamped.
    int32_t* field = c.id == 1504   ? &data->inputData->crowdDetectorDuration
                     : c.id == 1500 ? &data->inputData->crowdDetectorType
                     : c.id == 1505 ? &data->inputData->crowdDetectorMinarea
                                    : &data->inputData->crowdDetectorMinobjs;
    *field = 77;
    // The field holds 77 beforehand, so a refused value must leave 77 and an accepted 0 is seen as
    // a real write.
    EXPECT_EQ(zuCrowdDetector_SetProperty(module, c.id, &c.cell), c.result);
    EXPECT_EQ(*field, c.stored == INT32_MIN + 1 ? 77 : c.stored);
    if (c.result == 1) {
      float back = -1.0f;
      ASSERT_EQ(zuCrowdDetector_GetProperty(module, c.id, &back), 1);
      EXPECT_FLOAT_EQ(back, c.readBack);
    }
  }
}

TEST_F(Crowd, AreaEstimateStartsAtOnceAndRaisesAfterTheDuration) {
  // The area has 20 x 30 = 600 pixels. Five labelled columns cover 150 of them, 25 percent; ten
  // cover 300, exactly the 50 percent limit, which already counts.
  ASSERT_EQ(setArea(0, 20), 1);
  setF(1500, 1.0f);
  setF(1505, 50.0f);
  setF(1504, 2.0f);
  EXPECT_EQ(frame(1000, 1, 5), kNone) << "25 percent";
  EXPECT_EQ(detected(), 0);
  EXPECT_EQ(frame(1100, 1, 10), kNone) << "50 percent: the crowd begins";
  EXPECT_EQ(detected(), 1);
  EXPECT_EQ(frame(2000, 2, 20), kNone);
  // The crowd began at 1100, so 3099 is 1999 ms later and 3100 is 2000 ms. The limit is inclusive,
  // and the event then repeats in every frame while the crowd lasts.
  EXPECT_EQ(frame(3099, 1, 12), kNone) << "1999 ms";
  EXPECT_EQ(frame(3100, 1, 12), kCrowd) << "2000 ms";
  EXPECT_EQ(frame(3200, 1, 40), kCrowd) << "labels outside the area do not matter";
  EXPECT_EQ(frame(3300, 1, 9), kNone) << "45 percent ends the crowd";
  EXPECT_EQ(detected(), 0);
  EXPECT_EQ(frame(3400, 1, 10), kNone) << "a new crowd starts its own time";
  EXPECT_EQ(detected(), 1);
  // The time runs from 3400, not from 1100: 5400 - 3400 = 2000 ms.
  EXPECT_EQ(frame(5400, 1, 10), kCrowd);
}

TEST_F(Crowd, ZeroDurationRaisesInTheFirstFrame) {
  ASSERT_EQ(setArea(0, 40), 1);
  setF(1500, 1.0f);
  setF(1504, 0.0f);
  // The start and the duration check fall in the same frame, as 0 ms elapsed meets a duration of
  // 0. The minimum area is not set here, so 30 of 40 columns, 75 percent, has to reach the
  // default.
  EXPECT_EQ(frame(10, 1, 30), kCrowd);
}

TEST_F(Crowd, AreaEstimateNeedsObjectsAndAnAreaWithPixels) {
  ASSERT_EQ(setArea(0, 40), 1);
  setF(1500, 1.0f);
  setF(1504, 0.0f);
  EXPECT_EQ(frame(10, 0, 40), kNone) << "labels without tracked objects";
  EXPECT_EQ(detected(), 0);
  ASSERT_EQ(setArea(0, 0), 1) << "an area drawn without pixels";
  EXPECT_EQ(module->crowdState->maskPixelCount, 0);
  // Even a limit of 0 percent must not turn an area without pixels into a crowd, although objects
  // and labels are present.
  setF(1505, 0.0f);
  EXPECT_EQ(frame(20, 3, 40), kNone);
  EXPECT_EQ(detected(), 0);
}

TEST_F(Crowd, MaskOfAnotherSizeIsResized) {
  // The left half at 20 x 15 becomes the left half at 40 x 30.
  ASSERT_EQ(setArea(0, 10, 20, 15), 1);
  EXPECT_EQ(module->crowdState->maskPixelCount, 20 * 30);
  const ZuImage* m = module->crowdState->crowdMask;
  // Columns 19 and 20 are the last set and the first clear one after doubling. A resize that
  // blended the edge would leave column 20 non-zero.
  EXPECT_NE(reinterpret_cast<const uint8_t*>(m->imageData)[19], 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->imageData)[20], 0);
}

TEST_F(Crowd, BlobEstimateWithoutSceneModelFindsNoCrowd) {
  ASSERT_EQ(setArea(0, 40), 1);
  setF(1500, 0.0f);
  setF(1506, 1.0f);
  setF(1504, 0.0f);
  zuCommonData* c = data->commonData;
  // Created only if makeDetectorData left no list, so an existing one is not replaced and lost.
  if (c->blobList == nullptr) {
    ASSERT_EQ(zuDynArray_Create(&c->blobList, sizeof(zuBlob), 4, 2), 1);
  }
  zuBlob b = blobWithBox({0, 0, 40, 30});
  b.pixelCount = 1200;
  ASSERT_EQ(zuDynArray_Append(c->blobList, &b), 1);
  // Everything else favours a crowd: one blob of 40 x 30 = 1200 pixels, a minimum of one person
  // and no duration. The same objects and labels do raise one under type 1, so this also shows
  // that type 0 does not use that estimate.
  EXPECT_EQ(frame(10, 1, 40), kNone);
  EXPECT_EQ(detected(), 0);
}

TEST_F(Crowd, OtherTypesKeepTheEstimate) {
  ASSERT_EQ(setArea(0, 40), 1);
  setF(1500, 1.0f);
  setF(1504, 0.0f);
  EXPECT_EQ(frame(10, 1, 40), kCrowd);
  setF(1500, 2.0f);
  // Under type 1 a frame with no objects and no labels would end the crowd.
  EXPECT_EQ(frame(20, 0, 0), kCrowd) << "no estimate: the last one holds";
}

TEST_F(Crowd, WithoutMaskTheStepFails) {
  setF(1500, 1.0f);
  setF(1504, 0.0f);
  // No area was set, so Process returns 0. Once disabled it returns 1 with the mask still absent,
  // so the switch is checked before the mask.
  EXPECT_EQ(frame(10, 1, 40, 0), kNone);
  data->inputData->crowdDetectorEnabled = 0;
  EXPECT_EQ(frame(20, 1, 40, 1), kNone);
}

// A new format drops the crowd and builds the mask again from the stored area, at the new
// internal size.
TEST_F(Crowd, FormatRebuildsTheMaskFromTheStoredArea) {
  ASSERT_EQ(setArea(0, 20), 1);
  setF(1500, 1.0f);
  setF(1504, 0.0f);
  EXPECT_EQ(frame(20, 1, 20), kCrowd);
  ASSERT_EQ(zuCrowdDetector_SetVideoFormat(module, data), 1);
  EXPECT_EQ(detected(), 0) << "the crowd starts again";
  ASSERT_NE(module->crowdState->crowdMask, nullptr);
  EXPECT_EQ(module->crowdState->maskPixelCount, 20 * 30);
  EXPECT_EQ(frame(30, 1, 20), kCrowd);
  // Half the internal size: columns 0..19 of 40 become columns 0..9 of 20, over 15 rows.
  zuCommonData* c = data->commonData;
  // The label image from SetUp stays at 40 x 30, so from here on the mask is inspected directly
  // and no further frame is run.
  c->internalWidth = 20;
  c->internalHeight = 15;
  ASSERT_EQ(zuCrowdDetector_SetVideoFormat(module, data), 1);
  const ZuImage* m = module->crowdState->crowdMask;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->width, 20);
  EXPECT_EQ(m->height, 15);
  EXPECT_EQ(module->crowdState->maskPixelCount, 10 * 15);
  EXPECT_NE(reinterpret_cast<const uint8_t*>(m->imageData)[9], 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->imageData)[10], 0);
  // Without a stored area a format builds nothing.
  iCrowdDetectorInData none{};
  ASSERT_EQ(zuCrowdDetector_SetProperty(module, 1501, &none), 1);
  ASSERT_EQ(zuCrowdDetector_SetVideoFormat(module, data), 1);
  EXPECT_EQ(module->crowdState->crowdMask, nullptr);
}

TEST_F(Crowd, HostileMasksAreRefusedBeforeAnythingIsCopied) {
  ASSERT_EQ(setArea(0, 20), 1);
  // The stored pointer and the pixel count are compared after every refusal, so a bad image may
  // neither replace the stored area nor disturb the mask built from it.
  const iImage* kept = data->inputData->crowdDetectorInData;
  ASSERT_NE(kept, nullptr);
  std::vector<uint8_t> buf(40 * 30 * 3, 255);
  const struct {
    iImage mask;
    const char* why;
  } cases[] = {
      {{buf.data(), 40 * 30 * 3, 40, 30, 120}, "three channels"},
      {{buf.data(), 100, 40, 30, 40}, "size is not step x height"},
      {{buf.data(), 40 * 30, 40, 30, 20}, "step below the width"},
      {{nullptr, 1200, 40, 30, 40}, "no pixels behind a size"},
      {{buf.data(), 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu}, "huge"},
  };
  // The first case is consistent in itself, 120 x 30 = 3600 bytes, but has three bytes per pixel.
  // In the last one size also equals step x height, so that check alone would let it through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    iCrowdDetectorInData in{c.mask};
    EXPECT_EQ(zuCrowdDetector_SetProperty(module, 1501, &in), -1);
    EXPECT_EQ(data->inputData->crowdDetectorInData, kept);
    EXPECT_EQ(module->crowdState->maskPixelCount, 20 * 30);
  }
  EXPECT_EQ(zuCrowdDetector_SetProperty(module, 1501, nullptr), -2);
  EXPECT_EQ(zuCrowdDetector_GetProperty(module, 1502, nullptr), -2);
  iCrowdDetectorOutData out{};
  // 1502 can be read but not set, and 1507 is not accepted either; both give -6, while a null
  // module or value gives -2.
  EXPECT_EQ(zuCrowdDetector_SetProperty(module, 1502, &out), -6);
  EXPECT_EQ(zuCrowdDetector_SetProperty(module, 1507, &out), -6);
  EXPECT_EQ(zuCrowdDetector_SetProperty(nullptr, 1500, &out), -2);
  EXPECT_EQ(zuCrowdDetector_Process(nullptr), -2);
  // An empty image removes the area and its mask.
  iCrowdDetectorInData none{};
  EXPECT_EQ(zuCrowdDetector_SetProperty(module, 1501, &none), 1);
  EXPECT_EQ(data->inputData->crowdDetectorInData, nullptr);
  EXPECT_EQ(module->crowdState->crowdMask, nullptr);
}

}  // namespace

// --- through the engine: the crowd area across formats -------------------------------------------

#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

// An area set on a new instance (before its first real format) and kept through two formats of
// different sizes: each format builds the mask from it at its internal size.
TEST(CrowdEngine, EveryFormatBuildsTheMaskFromTheStoredArea) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  // The left half of a 16 x 16 drawing.
  std::vector<uint8_t> px(16 * 16, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) px[static_cast<size_t>(y) * 16 + x] = 255;
  iCrowdDetectorInData in{};
  in.m_u_crowdMask = {px.data(), 256, 16, 16, 16};
  // Set before SetVideoFormat, so the area has to be stored first and turned into a mask later.
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, &in), 1);
  const auto* crowd = static_cast<const zuCrowdDetector*>(engine->modules[ZU_SLOT_CROWD_DETECTOR]);
  const zuCommonData* c = engine->allData->commonData;
  int lastWidth = 0;
  for (const int width : {640, 320}) {
    SCOPED_TRACE(width);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, width, width * 3 / 4, 5), 1);
    const int W = c->internalWidth, H = c->internalHeight;
    // With equal sizes, a mask left over from the first format would pass the checks of the
    // second.
    ASSERT_NE(W, lastWidth) << "the two formats differ in size";
    // The drawing is half filled, so an even width lets the edge fall exactly on column W / 2 and
    // the pixel count below be exact.
    ASSERT_EQ(W % 2, 0);
    lastWidth = W;
    ASSERT_NE(crowd->crowdState, nullptr);
    const ZuImage* m = crowd->crowdState->crowdMask;
    ASSERT_NE(m, nullptr) << "no mask after the format";
    EXPECT_EQ(m->width, W);
    EXPECT_EQ(m->height, H);
    EXPECT_EQ(crowd->crowdState->maskPixelCount, W / 2 * H);
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
}

}  // namespace
