// Settings carried across a change of video format: numbers in their cell forms, texts,
// images at their own size, records, the model rectangles, refusals, and the scale factor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineManager.h"
#include "zuengine/zuEngineManager.h"

namespace {

class Reapply : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  int format(int w, int h, int preset = 2) {
    return zuEngineManager_SetVideoFormat(engine, 0, w, h, preset);
  }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setI(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  float getF(int id) {
    float v = -777.0f;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  int32_t getI(int id) {
    int32_t v = -777;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  zuInputData* live() const { return engine->allData->inputData; }
  zuEngine* engine = nullptr;
};

TEST_F(Reapply, SettingsMadeUnderARealFormatSurviveTheChange) {
  ASSERT_EQ(format(640, 480), 1);
  ASSERT_EQ(setF(I_PROP_PROCESSING_FPS, 10.0f), 1);
  ASSERT_EQ(setF(803, 2.0f), 1);  // a float cell over an integer field
  ASSERT_EQ(setI(2101, 1), 1);    // an int cell both ways
  ASSERT_EQ(setI(I_PROP_CREATE_VALUE_IMAGE_WIDTH, 40), 1);
  ASSERT_EQ(setI(I_PROP_COUNTER_ENABLED, 1), 1);
  const iRegion region{75.0f, 25.0f, 60.0f, 10.0f};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_FACE_DETECTOR_REGION, &region),
            1);
  std::vector<uint8_t> pixels(50 * 30);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  iImage mask{pixels.data(), 50 * 30, 50, 30, 50};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_IGNORE_MASK_DATA, &mask), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, I_PROP_DATA_DIRECTORY_STRING,
                                                    "/data/models", 64),
            1);
  const char path[256] = "/masks/zone.png";
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 446, path), 1);

  ASSERT_EQ(format(1280, 720), 1);
  EXPECT_EQ(getF(I_PROP_PROCESSING_FPS), 10.0f);
  EXPECT_EQ(getF(803), 2.0f);
  EXPECT_EQ(live()->prop803, 2);
  EXPECT_EQ(getI(2101), 1);
  EXPECT_EQ(getI(I_PROP_CREATE_VALUE_IMAGE_WIDTH), 40);
  EXPECT_EQ(getI(I_PROP_COUNTER_ENABLED), 1);
  iRegion back{};
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_FACE_DETECTOR_REGION, &back), 1);
  EXPECT_EQ(std::memcmp(&back, &region, sizeof(region)), 0);
  // The mask keeps its own size and bytes.
  const iImage& stored = live()->ignoreMaskData;
  ASSERT_EQ(stored.width, 50u);
  ASSERT_EQ(stored.height, 30u);
  EXPECT_EQ(std::memcmp(stored.data, pixels.data(), pixels.size()), 0);
  char dir[64] = {0};
  int length = 0;
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, I_PROP_DATA_DIRECTORY_STRING, dir,
                                                    sizeof(dir), &length),
            1);
  EXPECT_STREQ(dir, "/data/models/");
  EXPECT_STREQ(live()->prop446, "/masks/zone.png");
}

TEST_F(Reapply, SettingsMadeBeforeTheFirstRealFormatReturnToTheirDefaults) {
  ASSERT_EQ(setF(I_PROP_PROCESSING_FPS, 10.0f), 1);
  ASSERT_EQ(format(640, 480), 1);
  EXPECT_EQ(getF(I_PROP_PROCESSING_FPS), 0.0f);
}

TEST_F(Reapply, TheScaleFactorPropertyCarriesTheSettings) {
  ASSERT_EQ(format(640, 480), 1);
  ASSERT_EQ(setF(I_PROP_PROCESSING_FPS, 7.0f), 1);
  iHeatMapInData input{1, 250};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                          6, &input),
            1);
  ASSERT_EQ(setI(I_PROP_VIDEO_SCALE_FACTOR, 0), 1);
  iHeatMapInData back{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                          6, &back),
            1);
  EXPECT_EQ(back.m_i_updateIntervalMs, 250);
  EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_WIDTH), 320);
  EXPECT_EQ(getI(I_PROP_VIDEO_SCALE_FACTOR), 0);
  EXPECT_EQ(getF(I_PROP_PROCESSING_FPS), 7.0f);
}

// A refused setting is reported by the format change; every other one is still carried. The
// camera view refits the scene model, which this build cannot fit: its set stores the view and
// reports 0, and so does the format change that re-applies it.
TEST_F(Reapply, ARefusalIsReportedAndTheOthersAreStillCarried) {
  ASSERT_EQ(format(640, 480), 1);
  // A constant model (camera view 0) takes exactly one rectangle: two are stored but refused.
  ASSERT_EQ(setI(I_PROP_3D_PERSPECTIVE_ENABLED, 1), 1);
  ASSERT_EQ(setI(I_PROP_CAMERA_VIEW, 0), 1);
  const iRegion rects[2] = {{50.0f, 40.0f, 60.0f, 30.0f}, {70.0f, 60.0f, 90.0f, 70.0f}};
  EXPECT_EQ(
      zuEngineManager_ArrayProperty_Set(engine, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, rects, 2),
      0);
  ASSERT_EQ(setF(I_PROP_PROCESSING_FPS, 5.0f), 1);
  ASSERT_EQ(setI(I_PROP_SINGLE_EVENTS_ENABLED, 1), 1);
  EXPECT_EQ(format(800, 600), 0);
  EXPECT_EQ(getI(I_PROP_CAMERA_VIEW), 0);
  EXPECT_EQ(getF(I_PROP_PROCESSING_FPS), 5.0f);
  EXPECT_EQ(getI(I_PROP_SINGLE_EVENTS_ENABLED), 1);
  // The instance took the new format all the same.
  EXPECT_EQ(getI(I_PROP_INPUT_RESOLUTION_WIDTH), 800);
}

TEST_F(Reapply, TheModelRectanglesAreCarried) {
  ASSERT_EQ(format(640, 480), 1);
  const iRegion rects[2] = {{50.0f, 40.0f, 60.0f, 30.0f}, {70.0f, 60.0f, 90.0f, 70.0f}};
  // The default preset model needs no rectangles: they are stored and the refit succeeds.
  ASSERT_EQ(
      zuEngineManager_ArrayProperty_Set(engine, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, rects, 2),
      1);
  EXPECT_EQ(format(320, 240), 1);
  int n = 0;
  ASSERT_EQ(
      zuEngineManager_ArrayProperty_GetSize(engine, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, &n),
      1);
  ASSERT_EQ(n, 2);
  iRegion back[2] = {};
  int count = 0;
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, back,
                                              2, &count),
            1);
  EXPECT_EQ(std::memcmp(back, rects, sizeof(rects)), 0);
}

TEST_F(Reapply, AnUnchangedInstanceChangesFormatCleanly) {
  ASSERT_EQ(format(640, 480), 1);
  ASSERT_EQ(format(320, 240, 0), 1);
  char buf[16];
  int length = -1;
  ASSERT_EQ(zuEngineManager_GetLastError(engine, buf, sizeof(buf), &length), 1);
  EXPECT_EQ(length, 0);
}

TEST_F(Reapply, ZonesAndLinesComeBackUnderTheirKeysInTheirOrder) {
  ASSERT_EQ(format(640, 480), 1);
  std::vector<uint8_t> pixels(30 * 20);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 13);
  iIntrusionDetector zone{};
  zone.m_i_enable = 1;
  zone.m_u_intrusionMask = iImage{pixels.data(), 30 * 20, 30, 20, 30};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(
                engine, I_PROP_INTRUSION_DETECTOR_COLLECTION, 5, &zone),
            1);
  zone.m_i_objClassBitMask = 2;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(
                engine, I_PROP_INTRUSION_DETECTOR_COLLECTION, 9, &zone),
            1);
  iCounterLine line{};
  line.m_i_x2 = 100;
  line.m_i_y2 = 50;
  line.m_i_directionInY = -1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, I_PROP_COUNTER_LINE_COLLECTION, 3,
                                                          &line),
            1);
  ASSERT_EQ(format(1280, 720), 1);
  int keys[4] = {0};
  int count = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, I_PROP_INTRUSION_DETECTOR_COLLECTION,
                                                       keys, 4, &count),
            1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(keys[0], 5);
  EXPECT_EQ(keys[1], 9);
  // Read back at the mask's own size: the bytes are the ones set.
  std::vector<uint8_t> back(30 * 20, 0xEE);
  iIntrusionDetector out{};
  out.m_u_intrusionMask = iImage{back.data(), 30 * 20, 30, 20, 30};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(
                engine, I_PROP_INTRUSION_DETECTOR_COLLECTION, 9, &out),
            1);
  EXPECT_EQ(out.m_i_objClassBitMask, 2);
  EXPECT_EQ(back, pixels);
  iCounterLine lineBack{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_COLLECTION, 3,
                                                          &lineBack),
            1);
  EXPECT_EQ(lineBack.m_i_x2, 100);
  EXPECT_EQ(lineBack.m_i_directionInY, -1);
}

// The validation threshold of property 483 for an internal area and a sensitivity, by the
// published formula.
float expectedThreshold(int internalWidth, int internalHeight, int sensitivity) {
  const double area = static_cast<double>(internalWidth) * internalHeight;
  double k = (area - 128000.0) * -1.7857143e-7;
  k = k < 0.0 ? 0.0 : (k > 0.2 ? 0.2 : k);
  double t = sensitivity >= 80 ? 0.45 - k * ((sensitivity < 100 ? sensitivity : 100) - 80) : 0.45;
  return static_cast<float>(t <= 0.1 ? 0.1 : t);
}

// What a real format change derives, and what a refused or failed one leaves. Every case
// starts from 320x240 unscaled with a processing rate and a heat-map zone of the host's.
TEST_F(Reapply, DerivedValuesAfterARealFormatChange) {
  struct Case {
    const char* why;
    std::function<void()> before;
    std::function<int()> change;
    int expected;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"the threshold follows the new internal size, not the re-applied old value",
       [&] {
         ASSERT_EQ(setF(I_PROP_SENSITIVITY, 100.0f), 1);
         EXPECT_NEAR(getF(483), expectedThreshold(320, 240, 100), 1e-6);
         EXPECT_LT(getF(483), 0.3f);
       },
       [&] { return format(640, 480, 5); }, 1,
       [&] {
         EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_WIDTH), 640);
         EXPECT_EQ(getF(I_PROP_SENSITIVITY), 100.0f);
         EXPECT_NEAR(getF(483), expectedThreshold(640, 480, 100), 1e-6);
         EXPECT_EQ(getF(483), 0.45f);
       }},
      {"the threshold goes down again with a smaller internal size",
       [&] { ASSERT_EQ(setF(I_PROP_SENSITIVITY, 90.0f), 1); },
       [&] { return format(640, 480, 2); }, 1,
       [&] { EXPECT_NEAR(getF(483), expectedThreshold(160, 120, 90), 1e-6); }},
      {"property 10101 returns to 0 at every format change",
       [&] { ASSERT_EQ(setI(10101, 7), 1); }, [&] { return format(640, 480, 5); }, 1,
       [&] { EXPECT_EQ(getI(10101), 0); }},
      {"a refused preset changes nothing", [] {},
       [&] { return format(640, 480, 7); }, -6,
       [&] {
         EXPECT_EQ(getI(I_PROP_VIDEO_SCALE_FACTOR), 5);
         EXPECT_EQ(getI(I_PROP_INPUT_RESOLUTION_WIDTH), 320);
       }},
      {"a refused preset through its property changes nothing", [] {},
       [&] { return setI(I_PROP_VIDEO_SCALE_FACTOR, 7); }, 0,
       [&] { EXPECT_EQ(getI(I_PROP_VIDEO_SCALE_FACTOR), 5); }},
      {"a failed rebuild keeps the settings and collections", [] {},
       [&] { return zuEngineManager_ApplyVideoFormat(engine, 0, 640, 480, 7); }, -6, [] {}},
      {"a fixed factor makes any preset usable", [&] { ASSERT_EQ(setF(10019, 2.0f), 1); },
       [&] { return format(640, 480, 7); }, 1,
       [&] { EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_WIDTH), 320); }},
      {"the scale mode takes effect: 0 rounds by 700 / 320 instead of snapping it to 2",
       [&] { ASSERT_EQ(setF(I_PROP_VIDEO_SCALE_MODE, 0.0f), 1); },
       [&] { return format(700, 500, 0); }, 1,
       [&] {
         EXPECT_EQ(getF(I_PROP_VIDEO_SCALE_MODE), 0.0f);
         const float scale = 700.0f / 320.0f;  // the larger of 700 / 320 and 500 / 240
         EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_WIDTH), static_cast<int>(700.0f / scale + 0.5f));
         EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_HEIGHT),
                   static_cast<int>(500.0f / scale + 0.5f));
       }},
      {"the scale mode set re-runs the format change with the stored mode",
       [&] { ASSERT_EQ(format(700, 500, 0), 1); },
       [&] { return setF(I_PROP_VIDEO_SCALE_MODE, 2.0f); }, 1,
       [&] {
         EXPECT_EQ(getF(I_PROP_VIDEO_SCALE_MODE), 2.0f);
         EXPECT_EQ(getI(I_PROP_INTERNAL_RESOLUTION_WIDTH), 700);  // any other mode: unscaled
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from the defaults of the scale settings and the sensitivity.
    ASSERT_EQ(format(320, 240, 5), 1);
    ASSERT_EQ(setF(10019, 0.0f), 1);
    ASSERT_EQ(setF(I_PROP_VIDEO_SCALE_MODE, 1.0f), 1);
    ASSERT_EQ(setF(I_PROP_SENSITIVITY, 50.0f), 1);
    ASSERT_EQ(setF(I_PROP_PROCESSING_FPS, 7.0f), 1);
    const iHeatMapInData zone{1, 250};
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine,
                                                            I_PROP_HEATMAP_IN_DATA_COLLECTION, 6,
                                                            &zone),
              1);
    c.before();
    EXPECT_EQ(c.change(), c.expected);
    c.check();
    // The host's own settings stay through every change, refused, failed or done.
    EXPECT_EQ(getF(I_PROP_PROCESSING_FPS), 7.0f);
    iHeatMapInData back{};
    EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(
                  engine, I_PROP_HEATMAP_IN_DATA_COLLECTION, 6, &back),
              1);
    EXPECT_EQ(back.m_i_updateIntervalMs, 250);
  }
}

}  // namespace

// The block model's settings made while another extractor runs are kept for when it runs again,
// across a format change too; the extractor chosen is carried with them.
TEST_F(Reapply, BlockModelSettingsMadeUnderAnotherExtractorSurvive) {
  struct Case {
    const char* why;
    int id;  // 103 (int cell) or 114 (float cell)
    float value;
    float extractor;  // 114 afterwards
  };
  const Case cases[] = {
      {"the adaptive model through the user mode", 103, 2.0f, 10.0f},
      {"the adaptive model through the internal extractor", 114, 10.0f, 10.0f},
      {"the sample model", 114, 9.0f, 9.0f},
      {"the frame-difference extractor", 114, 3.0f, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh instance for every case.
    ASSERT_EQ(zuEngineManager_Release(&engine), 1);
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(format(640, 480), 1);
    ASSERT_EQ(c.id == 103 ? setI(103, static_cast<int32_t>(c.value)) : setF(114, c.value), 1);
    ASSERT_EQ(setF(201, 5000.0f), 1);
    ASSERT_EQ(setI(203, 0), 1);
    ASSERT_EQ(setF(205, 750.0f), 1);
    ASSERT_EQ(setF(219, 3.0f), 1);
    ASSERT_EQ(setF(232, 7.0f), 1);
    ASSERT_EQ(format(320, 240), 1);
    const zuInputData* s = live();
    EXPECT_EQ(static_cast<float>(s->prop114), c.extractor);
    EXPECT_EQ(s->bgInitialLearnTimeBlock, 5000.0f);
    EXPECT_EQ(s->bgContinuousLearning, 0);
    EXPECT_EQ(s->bgContinuousLearnDelay, 750.0f);
    EXPECT_EQ(s->prop219, 3);
    EXPECT_EQ(s->prop232, 7);
    EXPECT_EQ(s->bgInitialLearnTimeAdaptive, 2000) << "the adaptive model's period is fixed";
    // Read back through the block model once it runs.
    ASSERT_EQ(setF(114, 0.0f), 1);
    EXPECT_EQ(getF(201), 5000.0f);
    EXPECT_EQ(getI(203), 0);
    EXPECT_EQ(getF(219), 3.0f);
  }
}

// A second change keeps them as well, and a value set back to its default is carried as such.
TEST_F(Reapply, BlockModelSettingsSurviveRepeatedChanges) {
  ASSERT_EQ(format(640, 480), 1);
  ASSERT_EQ(setF(201, 5000.0f), 1);  // under the block model
  ASSERT_EQ(setF(114, 10.0f), 1);
  ASSERT_EQ(setF(219, 2.0f), 1);
  ASSERT_EQ(format(320, 240), 1);
  ASSERT_EQ(format(800, 600), 1);
  const zuInputData* s = live();
  EXPECT_EQ(s->prop114, 10);
  EXPECT_EQ(s->bgInitialLearnTimeBlock, 5000.0f);
  EXPECT_EQ(s->prop219, 2);
  ASSERT_EQ(setF(201, 2000.0f), 1);
  ASSERT_EQ(format(640, 480), 1);
  EXPECT_EQ(live()->bgInitialLearnTimeBlock, 2000.0f);
  EXPECT_EQ(live()->prop219, 2);
}
