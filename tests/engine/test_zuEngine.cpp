// The engine instance and its per-format set-up, seen from inside: the module table, the
// defaults, the internal sizes and images of each format, clear, release and the last-error
// text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "FGExtractors/zuFGManager.h"
#include "FaceDetection/zuFaceDetector.h"
#include "FallDetection/zuFallManager.h"
#include "HeatMap/zuHeatMapManager.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuObjectDescriptor.h"
#include "ObjectDetection/zuObjectManager.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "Trackers/zuTrackerManager.h"
#include "zuActivityDetector.h"
#include "zuAdMonitor.h"
#include "zuAllData.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuCounterManager.h"
#include "zuCrowdDetector.h"
#include "zuEngine.h"
#include "zuEngineManager.h"
#include "zuEngineTuneMgr.h"
#include "zuEventManager.h"
#include "zuEventStatistics.h"
#include "zuImageEqualizer.h"
#include "zuIntrusionDetector.h"
#include "zuLeftDetector.h"
#include "zuLightChange.h"
#include "zuMotionDetection.h"
#include "zuPreProcessor.h"
#include "zuQueueDetector.h"
#include "zuServiceMonitor.h"
#include "zuShadow.h"
#include "zuSpeed.h"
#include "zuStatusCollector.h"
#include "zuWorkerTeam.h"
#include "zuWrongDirection.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

// Each test gets its own engine from Init, and whatever it does to that engine, the instance must
// still be complete when the body ends. live() and common() read their pointers through allData on
// every call, so a test can write a setting through one and look at the result of the set-up
// through the other without keeping a pointer across a format change.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    // The fatal assertion keeps the test body from running with a null engine, which live() and
    // common() would dereference.
    ASSERT_NE(engine, nullptr);
  }
  // This runs after a failed assertion too. Release answers -2 for an instance without its
  // modules, so a test that empties a required slot has to put the pointer back, or this
  // expectation fails as well.
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  zuInputData* live() const { return engine->allData->inputData; }
  zuCommonData* common() const { return engine->allData->commonData; }
  zuEngine* engine = nullptr;
};

// A packed host image of width x height x channels bytes with a pattern in it.
struct HostImage {
  // The record borrows the pixels of mat and copies nothing, so it can be used only while that
  // buffer lives. A freshly allocated Mat has no row padding: 320x240 with 3 channels gives step
  // 960 and size 230400.
  HostImage(int width, int height, int channels) : mat(height, width, CV_8UC(channels)) {
    // The upper bound is exclusive, so bytes run from 0 to 255. The generator moves on between
    // calls, so two images of the same size differ in content and a plane mix-up would show in a
    // comparison.
    cv::randu(mat, 0, 256);
    record.data = mat.data;
    record.size = static_cast<uint32_t>(mat.total() * mat.elemSize());
    record.width = static_cast<uint32_t>(width);
    record.height = static_cast<uint32_t>(height);
    record.step = static_cast<uint32_t>(mat.step);
  }
  cv::Mat mat;
  // Value-initialised before the constructor body runs, so a field that the body does not set
  // holds no stray value.
  iImage record{};
};

// Wraps the image without copying, so the result shows later changes and is valid only until the
// next format or clear replaces the image. widthStep is passed on because rows may be padded. The
// element type is fixed to 8 bits, so a 16-bit image must not be viewed this way.
cv::Mat view(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

TEST_F(Engine, EverySlotHoldsItsModuleAndTheHandlesArePublished) {
  for (int slot = 0; slot < ZU_SLOT_COUNT; ++slot)
    EXPECT_NE(engine->modules[slot], nullptr) << "slot " << slot;
  EXPECT_EQ(zuEngine_IsComplete(engine), 1);
  // The handles in the common data have to be the very objects in the module table, not second
  // instances; otherwise modules would work on different storage or tuning state than the one the
  // engine sets up and clears.
  EXPECT_EQ(common()->storage, engine->modules[ZU_SLOT_COMMON_STORAGE]);
  EXPECT_EQ(static_cast<void*>(common()->validateMgr), engine->modules[ZU_SLOT_VALIDATE_MGR]);
  EXPECT_EQ(static_cast<void*>(common()->tuneMgr), engine->modules[ZU_SLOT_TUNE_MGR]);
  // Two modules stand in here for the binding step: after Init their allData must be the engine's
  // own block, because they reach settings and frame data through it.
  auto* intrusion = static_cast<zuIntrusionDetector*>(engine->modules[ZU_SLOT_INTRUSION_DETECTOR]);
  EXPECT_EQ(intrusion->allData, engine->allData);
  auto* fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  EXPECT_EQ(fg->allData, engine->allData);
  EXPECT_NE(engine->objectOutputArray, nullptr);
  EXPECT_NE(engine->eventOutputArray, nullptr);
  EXPECT_NE(engine->recordArray20, nullptr);

  // An instance with a missing module is incomplete; the optional shadow module may be absent.
  void* saved = engine->modules[ZU_SLOT_SHADOW];
  // The checks up to the restoring line are EXPECTs on purpose: a failure does not leave the test
  // early, so the saved pointer still goes back into the slot.
  engine->modules[ZU_SLOT_SHADOW] = nullptr;
  EXPECT_EQ(zuEngine_IsComplete(engine), 1);
  engine->modules[ZU_SLOT_SHADOW] = saved;
  saved = engine->modules[ZU_SLOT_SPEED];
  engine->modules[ZU_SLOT_SPEED] = nullptr;
  EXPECT_EQ(zuEngine_IsComplete(engine), 0);
  // The set-up tests for completeness before it does its work, so one absent required module gives
  // -2 whatever the format words hold.
  EXPECT_EQ(zuEngine_SetVideoFormat(engine), -2);
  // Without this the release in TearDown would meet an incomplete instance and be refused.
  engine->modules[ZU_SLOT_SPEED] = saved;
}

// Init leaves the instance in the placeholder format: pixel format 1, 1x1, preset 2.
TEST_F(Engine, InitAppliesThePlaceholderFormat) {
  EXPECT_EQ(live()->pixelFormat, 1);
  EXPECT_EQ(live()->width, 1);
  EXPECT_EQ(live()->height, 1);
  EXPECT_EQ(live()->videoScaleFactor, 2);
  EXPECT_EQ(common()->internalWidth, 1);
  EXPECT_EQ(common()->internalHeight, 1);
  // Preset 2 gives a 1x1 input the raw factor 1/120, and the snapping mode raises it to 1. That is
  // why the internal size stays 1x1 and is not enlarged.
  EXPECT_EQ(common()->scaleFactor, 1.0f);
  int active = -1;
  ASSERT_EQ(zuEngine_IsFormatActive(engine, &active), 1);
  // The return value 1 only says that the question was answered; the answer itself comes through
  // the pointer. The -1 put in beforehand shows that it was really written.
  EXPECT_EQ(active, 0);
  // The half-size chroma planes of a 1x1 frame have no pixels: no plane headers, so frames are
  // refused.
  EXPECT_EQ(live()->inputPlanes[0], nullptr);
  EXPECT_NE(common()->workerTeam, nullptr);
}

// Defaults of every module, as the settings table gives them, in the defaults block and, after
// a format, in the live block.
TEST_F(Engine, DefaultsOfEveryModule) {
  // Preset 3 differs from the preset stored in the defaults block, which is 0. The last check of
  // the loop uses this to tell the two blocks apart.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 3), 1);
  // Both entries are cast to one const pointer type so that the braced list has a single element
  // type to deduce.
  for (const zuInputData* s : {static_cast<const zuInputData*>(engine->defaults),
                               static_cast<const zuInputData*>(live())}) {
    const bool isDefaults = s == engine->defaults;
    SCOPED_TRACE(isDefaults ? "defaults block" : "live block");
    // Values are compared as double with exact equality. Fractions are therefore written as float
    // literals: a float field holding 0.1f widens to the same double as the literal 0.1f, while
    // the double 0.1 is a different number and would fail.
    const struct {
      double actual, expected;
      const char* what;
    } cases[] = {
        {double(s->prop10003), 25, "engine: source rate"},
        {double(s->cameraView), 2, "engine: camera view"},
        {double(s->perspective3dEnabled), 2, "engine: 3D perspective"},
        {double(s->prop1118), 255, "engine: 1118"},
        {double(s->createValueImageWidth), 16, "engine: create-value width"},
        {double(s->prop803), 1, "pre-processor: 803"},
        {double(s->prop10008), 1, "pre-processor: scale mode"},
        {double(s->prop304), 50, "blob manager: 304"},
        {double(s->prop305), 20, "blob manager: 305"},
        {double(s->sensitivity), 80, "foreground: sensitivity"},
        {double(s->lightChangeDetectorEnabled), 1, "light change: enabled"},
        {double(s->lightChangeSensitivity), 60, "light change: sensitivity"},
        {double(s->cameraCheckLightsonReq), 1, "light change: lights-on"},
        {double(s->prop478), 1, "object manager: 478"},
        {double(s->objOtherWidthMax), 100, "validation: width max"},
        {double(s->prop475), 0.1f, "validation: 475"},
        {double(s->prop449), 90, "validation: 449"},
        {double(s->minSizeEpsilon), 0.001f, "validation: size epsilon"},
        {double(s->fadeMaxMs), 2500, "tracker: 506"},
        {double(s->trackerType), 1, "tracker: type"},
        {double(s->trkEnteredExitedEnabled), 1, "tracker: entered/exited"},
        {double(s->prop2528), 5000, "left detector: 2528"},
        {double(s->prop2530), 0.99f, "left detector: 2530"},
        {double(s->fallDetectorMinDurTime), 5, "fall: min duration"},
        {double(s->fallDetectorRunningSpeedThr), 1.9f, "fall: running speed"},
        {double(s->prop1101), 2, "fall: 1101"},
        {double(s->intrusionDetectorMinInsidePerc), 10, "intrusion: min inside"},
        {double(s->adMonitorType), 1, "ad monitor: type"},
        {double(s->cameraCheckSensitivity), 50, "camera check: sensitivity"},
        {double(s->prop130), 1, "camera check: 130"},
        {double(s->prop1001), 1, "event manager: 1001"},
        {double(s->minTimeBwEvents), 3, "event manager: min time between events"},
        {double(s->prop1005), 3, "event manager: 1005"},
        {double(s->crowdDetectorDuration), 5000, "crowd: duration"},
        {double(s->crowdDetectorMinobjs), 5, "crowd: min objects"},
        {double(s->crowdDetectorMinarea), 50, "crowd: min area"},
        {double(s->objClassDetectorsPerSample), 2, "classifier: detectors per sample"},
        {double(s->objClassAreaExpansionPerc), 130, "classifier: area expansion"},
        {double(s->objClassCpuQuota), 2147483, "classifier: CPU quota"},
        {double(s->objClassDecisionConfidence), 0.9f, "classifier: decision confidence"},
        {double(s->prop1418), 1.2f, "classifier: 1418"},
        {double(s->prop1428), 50, "classifier: 1428"},
        {double(s->descriptorWords[1]), 1, "descriptor: second word"},
        {double(s->tuneWords[0]), 1, "tune manager: 604"},
        {double(s->motionSmartMotion), 1, "motion: smart motion"},
        {double(s->motionGridSensitivity), 85, "motion: grid sensitivity"},
        {double(s->motionSourceMode), 1, "motion: source mode"},
        {double(s->prop2103), 1, "activity: 2103"},
        {double(s->prop2104), 0.005f, "activity: 2104"},
        {double(s->prop2108), 1200, "activity: 2108"},
        {double(s->prop2110), 0.9f, "activity: 2110"},
        {double(s->faceDetectorMode), 1, "face: mode"},
        {double(s->faceDetectorRegion[0]), 100, "face: region"},
        {double(s->faceDetectorRegion[2]), 100, "face: region"},
        {double(s->faceDetectorBboxScale), 200, "face: box scale"},
        {double(s->faceDetectorMaxSize), 20, "face: max size"},
        {double(s->prop121), 0, "shadow: 121"},
        {double(s->prop109), 0, "shadow: 109"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
    // The preset is an argument of the format call, so it reaches the live block only. The
    // defaults block keeps 0, which shows that a format change does not write into the block it
    // restores from.
    EXPECT_EQ(s->videoScaleFactor, isDefaults ? 0 : 3);
  }
}

// Every setting returns to its default at a format change, the format words among them.
TEST_F(Engine, FormatChangeRestoresTheDefaults) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 0), 1);
  // Each value written here differs from its default (1 against 2, 12 against 25, 7 against 50),
  // so a setting that is not restored is caught below.
  live()->cameraView = 1;
  live()->prop10003 = 12;
  live()->sensorType = 1;
  live()->prop304 = 7;
  live()->motionGridSensitivity = 3;
  live()->faceDetectorRegion[0] = 5;
  std::strcpy(live()->prop446, "somewhere");
  // A placeholder format first: settings made under a real format would be carried over.
  zuEngineManager_SetVideoFormat(engine, 0, 1, 1, 0);
  // Pixel format, size and preset all differ from those of the first call, so the format words
  // checked at the end can only come from this one.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 5, 320, 240, 0), 1);
  EXPECT_EQ(live()->cameraView, 2);
  EXPECT_EQ(live()->prop10003, 25);
  EXPECT_EQ(live()->sensorType, 0);
  EXPECT_EQ(live()->prop304, 50);
  EXPECT_EQ(live()->motionGridSensitivity, 85);
  EXPECT_EQ(live()->faceDetectorRegion[0], 100.0f);
  EXPECT_STREQ(live()->prop446, "");
  // Defaults go in before the format words of the call. In the other order the requested 5, 320
  // and 240 would be overwritten.
  EXPECT_EQ(live()->pixelFormat, 5);
  EXPECT_EQ(live()->width, 320);
  EXPECT_EQ(live()->height, 240);
}

// One input format and the outcome expected for it: the internal size in pixels and the factor by
// which the input is divided to get there.
struct SizeCase {
  int width, height, preset;
  int internalWidth, internalHeight;
  float scale;
};

// Through the export, whose set-up always snaps the factor (scale mode 1).
TEST_F(Engine, InternalSizeOfEveryPreset) {
  // A preset stands for a target size, and the raw factor is the larger of the two side ratios.
  // Preset 0 aims at 320x240: 704x576 gives 704/320 = 2.2 and 576/240 = 2.4, so 2.4 counts. It
  // snaps to 2 and the internal size is 352x288. After snapping the size is cut to whole pixels,
  // as in 1280/6 = 213.33, which becomes 213.
  const SizeCase cases[] = {
      {1920, 1080, 0, 320, 180, 6},                              // 6 exactly
      {1920, 1080, 2, 240, 135, 8},                              // 12 snaps to 8
      {1080, 1920, 0, 180, 320, 6},                              // portrait: the target turns too
      {704, 576, 0, 352, 288, 2},                                // 2.4 snaps to 2
      {640, 480, 0, 320, 240, 2},   {640, 480, 5, 640, 480, 1},  // no scaling
      {320, 240, 3, 320, 240, 1},                                // 0.5 is raised to 1
      {1280, 720, 1, 213, 120, 6},                               // 5.33 is nearer 6 than 4
      {1280, 720, 6, 160, 90, 8},                                // 10.67 snaps to 8
      {480, 640, 4, 60, 80, 8},                                  // portrait 80x60 target
      {1000, 10, 0, 333, 3, 3},                                  // 3.125 snaps to 3; truncated
      {642, 482, 0, 321, 241, 2},                                // 2.0083 snaps to 2
      {1, 1, 2, 1, 1, 1},                                        // the placeholder
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " preset " +
                 std::to_string(c.preset));
    // All cases run on one engine, so each also checks that a set-up replaces the sizes and images
    // of the one before. ASSERT stops at the first refused format, since the checks below would
    // then read stale or null data.
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, c.width, c.height, c.preset), 1);
    EXPECT_EQ(common()->internalWidth, c.internalWidth);
    EXPECT_EQ(common()->internalHeight, c.internalHeight);
    // The internal size is kept in two places, the settings and the common data, and both must
    // agree.
    EXPECT_EQ(live()->internalWidth, c.internalWidth);
    EXPECT_EQ(live()->internalHeight, c.internalHeight);
    // Exact comparison is right here: snapped factors are small whole numbers, which a float holds
    // without error.
    EXPECT_EQ(common()->scaleFactor, c.scale);
    ASSERT_NE(common()->fgMask, nullptr);
    EXPECT_EQ(common()->fgMask->width, c.internalWidth);
    EXPECT_EQ(common()->fgMask->height, c.internalHeight);
  }
}

// The set-up itself, with the scale mode and the fixed factor that the export's defaults step
// would overwrite.
TEST_F(Engine, InternalSizeOfModesAndFixedFactors) {
  // Expected sizes of 0 in the last two rows are fillers, as only a successful set-up compares
  // sizes. In the epsilon row 1e-9 is ignored and preset 2 decides: 640/160 = 4, which gives
  // 160x120.
  const struct {
    int width, height, preset, mode;
    float fixedFactor;
    int expected, internalWidth, internalHeight;
    const char* why;
  } cases[] = {
      {1920, 1080, 2, 0, 0.0f, 1, 160, 90, "mode 0 keeps 12 and rounds"},
      {704, 576, 0, 0, 0.0f, 1, 293, 240, "mode 0 keeps 2.4: 293.3 and 240"},
      {705, 575, 0, 0, 0.0f, 1, 294, 240, "mode 0 rounds half up: 293.9 and 239.98"},
      {640, 480, 0, 0, 0.5f, 1, 640, 480, "a fixed factor below 1 is raised to 1"},
      {640, 480, 7, 1, 2.0f, 1, 320, 240, "a fixed factor ignores the preset"},
      {640, 480, 2, 1, 1e-9f, 1, 160, 120, "a factor at or below the epsilon counts as none"},
      {640, 480, 0, 2, 0.0f, 1, 640, 480, "another mode keeps the input size"},
      {640, 480, 7, 1, 0.0f, -6, 0, 0, "preset 7 without a fixed factor"},
      {640, 480, 99, 0, 0.0f, -6, 0, 0, "preset 99 without a fixed factor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The fields are written straight into the live block and the set-up is called on it directly,
    // so the function sees exactly these six values plus what the previous case left behind.
    zuInputData* s = live();
    s->width = c.width;
    s->height = c.height;
    s->pixelFormat = 0;
    s->videoScaleFactor = c.preset;
    s->prop10008 = c.mode;
    s->prop10019 = c.fixedFactor;
    // An unknown preset is an error only when it is needed: preset 7 returns 1 with a fixed factor
    // of 2 and -6 with none.
    ASSERT_EQ(zuAllData_SetVideoFormat(engine->allData), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(common()->internalWidth, c.internalWidth);
      EXPECT_EQ(common()->internalHeight, c.internalHeight);
    } else {
      // The first failing case follows a successful 640x480 set-up. Null pointers here therefore
      // show that the earlier frame data was dropped, not merely that none was made, and the
      // factor is back at a neutral 1 instead of the old value.
      EXPECT_EQ(common()->scaleFactor, 1.0f);
      EXPECT_EQ(common()->fgMask, nullptr) << "no frame data after a failed set-up";
      EXPECT_EQ(live()->inputPlanes[0], nullptr);
      EXPECT_EQ(common()->workerTeam, nullptr);
    }
  }
}

TEST(EngineScale, SnapTakesTheNearestFactorAndTiesGoUp) {
  const struct {
    float factor, snapped;
  } cases[] = {{1.0f, 1}, {1.4f, 1}, {1.5f, 2}, {2.4f, 2}, {2.5f, 3},  {3.5f, 4},  {4.9f, 4},
               {5.0f, 6}, {5.1f, 6}, {7.0f, 8}, {7.2f, 8}, {12.0f, 8}, {100.0f, 8}};
  for (const auto& c : cases) {
    // Zero is not a possible snapped factor, so a call that returned 1 without writing its result
    // would fail the comparison.
    float s = 0;
    ASSERT_EQ(zuAllData_ComputeScale(100, 100, 0, c.factor, 1, &s), 1);
    EXPECT_EQ(s, c.snapped) << c.factor;
  }
  float s = 0;
  // The placeholder input keeps a factor below 1 when it is not snapped.
  ASSERT_EQ(zuAllData_ComputeScale(1, 1, 2, 0.0f, 0, &s), 1);
  // The target of preset 2 is 160x120. The side ratios of a 1x1 input are 1/160 and 1/120, and the
  // larger one is taken.
  EXPECT_FLOAT_EQ(s, 1.0f / 120.0f);
  ASSERT_EQ(zuAllData_ComputeScale(1, 1, 2, 0.0f, 1, &s), 1);
  EXPECT_EQ(s, 1.0f);
  // A null result pointer is refused with -2 even though the input itself is valid.
  EXPECT_EQ(zuAllData_ComputeScale(1, 1, 2, 0.0f, 1, nullptr), -2);
  int w = 0, h = 0;
  // Sizes that do not fit an int saturate instead of overflowing.
  ASSERT_EQ(zuAllData_ComputeInternalSize(2000000000, 4, 1e-9f, 0, &w, &h), 1);
  // 2000000000 / 1e-9 is 2e18, far above the int range, and converting such a value directly would
  // be undefined behaviour. The expected result is the largest 32-bit int.
  EXPECT_EQ(w, 2147483647);
}

// What the set-up creates for each pixel format.
TEST_F(Engine, PerFormatImagesHeadersAndLists) {
  // planes is the number of host planes the format uses; prevInput tells whether the set-up also
  // makes an image for the previous input frame, which it does for formats 0, 7 and 9.
  const struct {
    int format, planes;
    bool prevInput;
  } cases[] = {{0, 1, true},  {1, 3, false}, {2, 3, false}, {3, 1, false}, {4, 1, false},
               {5, 2, false}, {6, 2, false}, {7, 2, true},  {8, 2, false}, {9, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("pixel format " + std::to_string(c.format));
    // 640x480 under preset 0 has the factor 2, which is where the 320x240 in the checks below
    // comes from.
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, c.format, 640, 480, 0), 1);
    const zuCommonData* cd = common();
    // Plane headers fill the array from index 0 without gaps. Format 5 has two planes, so headers
    // 0 and 1 exist and header 2 must be null, also when the format before it had three.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(live()->inputPlanes[i] != nullptr, i < c.planes) << i;
    EXPECT_EQ(cd->prevInputFrame != nullptr, c.prevInput);
    for (const ZuImage* img : {cd->work8U1, cd->fgMask, cd->fgMask2, cd->blobLabels, cd->work8U2,
                               cd->work8U4, cd->work8U5, cd->work8U6, cd->prevGrayFrame}) {
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->depth, IPL_DEPTH_8U);
      EXPECT_EQ(img->nChannels, 1);
      EXPECT_EQ(img->width, 320);
      EXPECT_EQ(img->height, 240);
    }
    for (const ZuImage* img :
         {cd->work16U1, cd->objectLabels, cd->objectLabels2, cd->work16U2, cd->work16U3}) {
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->depth, IPL_DEPTH_16U);
      EXPECT_EQ(img->width, 320);
    }
    for (const ZuImage* img : {cd->learnFrame, cd->prevColorFrame}) {
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->nChannels, 3);
    }
    // The 16-bit labels are viewed as 8-bit pixels, two per label, hence 640 columns for 320
    // labels. Both bytes of each label are checked this way, and widthStep keeps row padding out
    // of the count. A label image has to start empty, because leftover values would look like
    // objects.
    EXPECT_EQ(cv::countNonZero(cv::Mat(240, 320 * 2, CV_8UC1, cd->objectLabels->imageData,
                                       static_cast<size_t>(cd->objectLabels->widthStep))),
              0);
    ASSERT_NE(cd->blobList, nullptr);
    ASSERT_NE(cd->eventList, nullptr);
    ASSERT_NE(cd->list56, nullptr);
    ASSERT_NE(engine->allData->outputData->events, nullptr);
    ASSERT_NE(cd->regionList, nullptr);
    // The divisions are integer divisions and their order matters in general: 320 / 10 = 32, 240 *
    // 32 = 7680, and 7680 / 10 = 768 regions. The list must be created with the same capacity that
    // the common data records.
    EXPECT_EQ(cd->regionListCapacity, (240 * (320 / 10)) / 10);
    EXPECT_EQ(cd->regionList->capacity, cd->regionListCapacity);
    ASSERT_NE(cd->workerTeam, nullptr);
    EXPECT_EQ(cd->workerTeam->count, 1);
    // The set-up makes no ignore mask, so code that uses one has to accept null.
    EXPECT_EQ(cd->ignoreMask, nullptr);
    // The shadow module learns the internal size.
    const auto* shadow = static_cast<const zuShadow*>(engine->modules[ZU_SLOT_SHADOW]);
    // These are the scaled 320x240 and not the host's 640x480.
    EXPECT_EQ(shadow->params.width, 320);
    EXPECT_EQ(shadow->params.height, 240);
  }
}

TEST_F(Engine, ClearKeepsTheSettingsAndDropsTheFrameData) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 1, 640, 480, 0), 1);
  // 9 differs from the default 50, so finding it again after the clear proves that settings are
  // neither reset nor reloaded.
  live()->prop304 = 9;
  // Gives the clear a text to remove; an error buffer that was empty from the start would prove
  // nothing.
  zuEngine_SetLastError(engine, "something went wrong");
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(live()->prop304, 9);
  EXPECT_EQ(live()->width, 640);
  // Pixel format 1 has three planes, so all three headers existed before the clear and each null
  // here is its work.
  for (ZuImage* plane : live()->inputPlanes) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(common()->learnFrame, nullptr);
  EXPECT_EQ(common()->workerTeam, nullptr);
  EXPECT_EQ(common()->blobList, nullptr);
  EXPECT_EQ(engine->lastError[0], '\0');
  // The planes fit 640x480 in pixel format 1 exactly. The 0 below therefore comes from the missing
  // plane headers and not from a size mismatch.
  HostImage y(640, 480, 1), u(320, 240, 1), v(320, 240, 1);
  EXPECT_EQ(zuEngineManager_CheckPlanes(engine, &y.record, &u.record, &v.record), 0)
      << "frames are refused until the next format";
}

// A format counts as active only when both sides are larger than 1: 1x1000 and 1000x1 are
// inactive, 2x2 is already active. Only the format words matter, since the pixel format is left at
// zero in each case.
TEST_F(Engine, IsFormatActive) {
  const struct {
    int width, height, active;
  } cases[] = {{1, 1000, 0}, {1000, 1, 0}, {2, 2, 1}, {1, 1, 0}, {1920, 1080, 1}};
  for (const auto& c : cases) {
    zuInputFormat format{};
    format.width = c.width;
    format.height = c.height;
    ASSERT_EQ(zuEngine_SetInputFormat(engine, &format), 1);
    int active = -1;
    ASSERT_EQ(zuEngine_IsFormatActive(engine, &active), 1);
    EXPECT_EQ(active, c.active) << c.width << "x" << c.height;
  }
  int active = 0;
  EXPECT_EQ(zuEngine_IsFormatActive(nullptr, &active), -2);
  EXPECT_EQ(zuEngine_IsFormatActive(engine, nullptr), -2);
  EXPECT_EQ(zuEngine_SetInputFormat(engine, nullptr), -2);
}

// The engine keeps 512 bytes including the terminator, so 511 of the 600 characters survive.
// Reading copies at most size - 1 of them and always terminates: size 600 gives 511, size 511
// gives 510, size 10 gives 9, and size 1 gives an empty string.
TEST_F(Engine, LastErrorIsCutToItsBuffer) {
  const std::string longText(600, 'a');
  ASSERT_EQ(zuEngine_SetLastError(engine, longText.c_str()), 1);
  const struct {
    int size, length;
  } cases[] = {{600, 511}, {512, 511}, {511, 510}, {10, 9}, {2, 1}, {1, 0}};
  for (const auto& c : cases) {
    // One byte more than the size announced to the call. The extra 'x' at index size is a guard
    // that must still be there afterwards.
    std::vector<char> buf(static_cast<size_t>(c.size) + 1, 'x');
    int length = -1;
    ASSERT_EQ(zuEngineManager_GetLastError(engine, buf.data(), c.size, &length), 1);
    EXPECT_EQ(length, c.length) << c.size;
    // Building the string from the bare pointer stops at the first zero byte, so this also checks
    // that the terminator stands exactly at the reported length.
    EXPECT_EQ(std::string(buf.data()), longText.substr(0, static_cast<size_t>(c.length)));
    EXPECT_EQ(buf[static_cast<size_t>(c.size)], 'x') << "nothing written past size";
  }
  // A format change empties the text.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  char buf[4];
  int length = -1;
  ASSERT_EQ(zuEngineManager_GetLastError(engine, buf, sizeof(buf), &length), 1);
  EXPECT_EQ(length, 0);
}

// 0.45 - k (min(S, 100) - 80) for S >= 80, with k from the internal area, never below 0.1.
float expectedThreshold(int width, int height, int sensitivity) {
  // Width is widened before the multiplication, so the product is formed in double and cannot
  // overflow an int.
  double k = (static_cast<double>(width) * height - 128000.0) * -1.7857143e-7;
  // The lower bound is what matters for internal areas above 128000. The upper bound of 0.2 is not
  // reached by real sizes, because even an area of 0 gives only about 0.023.
  k = std::min(std::max(k, 0.0), 0.2);
  double t = 0.45;
  if (sensitivity >= 80) t = 0.45 - k * (std::min(sensitivity, 100) - 80);
  return static_cast<float>(t <= 0.1 ? 0.1 : t);
}

TEST_F(Engine, SensitivityThreshold) {
  const struct {
    int width, height, sensitivity;
  } cases[] = {{320, 240, 100}, {320, 240, 80},  {320, 240, 79}, {320, 240, 90},
               {320, 240, 250}, {640, 480, 100}, {64, 48, 100},  {16, 16, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sensitivity " +
                 std::to_string(c.sensitivity));
    // A placeholder format first: settings made under a real format would be carried over.
    zuEngineManager_SetVideoFormat(engine, 0, 1, 1, 5);
    // Preset 5 keeps the factor at 1 for all these sizes, so the internal area in the formula is
    // simply width times height of the case.
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, c.width, c.height, 5), 1);
    EXPECT_FLOAT_EQ(live()->prop483, 0.45f) << "the default sensitivity 80 keeps 0.45";
    // Writing the setting changes nothing by itself. The derived threshold in prop483 follows only
    // when UpdateSensitivity is called.
    live()->sensitivity = c.sensitivity;
    ASSERT_EQ(zuEngineManager_UpdateSensitivity(engine), 1);
    // The helper works in double and rounds to float at the end, so a small tolerance is allowed
    // rather than exact equality.
    EXPECT_NEAR(live()->prop483, expectedThreshold(c.width, c.height, c.sensitivity), 1e-6);
  }
  // The worked figure: 320x240 at sensitivity 100 gives about 0.267.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
  live()->sensitivity = 100;
  ASSERT_EQ(zuEngineManager_UpdateSensitivity(engine), 1);
  EXPECT_NEAR(live()->prop483, 0.267, 0.001);
  // A refused format still re-derives it.
  live()->prop483 = 0;
  EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 0, 240, 5), -1);
  EXPECT_NEAR(live()->prop483, 0.267, 0.001);
  EXPECT_EQ(zuEngineManager_UpdateSensitivity(nullptr), -2);
}

// Only presets 0 and 1 leave non-zero values in these four fields. Numbers outside the known ones,
// such as -1, are accepted with 1 and are not treated as errors.
TEST_F(Engine, ApplyPreset) {
  const struct {
    int preset, p430, p431, p445, p801;
  } cases[] = {
      {0, 1, 40, 0, 2}, {1, 1, 30, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    zuInputData* s = live();
    // Reset for each case, so that the 40 or 30 written by an earlier preset cannot be mistaken
    // for the result of this one.
    s->prop430 = s->prop431 = s->prop445 = s->prop801 = 0;
    ASSERT_EQ(zuEngine_ApplyPreset(engine, c.preset), 1);
    EXPECT_EQ(s->prop430, c.p430) << c.preset;
    EXPECT_EQ(s->prop431, c.p431) << c.preset;
    EXPECT_EQ(s->prop445, c.p445) << c.preset;
    EXPECT_EQ(s->prop801, c.p801) << c.preset;
  }
  EXPECT_EQ(zuEngine_ApplyPreset(nullptr, 0), -2);
}

TEST_F(Engine, LearnBackgroundRgb24FillsTheLearnFrame) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 0), 1);
  auto* fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  // A borrowed pointer into the common data. It stays usable through the learning calls, which
  // write into this same 320x240 image, but not beyond the clear at the end of the test.
  const ZuImage* learn = common()->learnFrame;
  ASSERT_NE(learn, nullptr);
  // The export hands back what the foreground manager returns. Asking the manager directly gives
  // the expected value without fixing a particular code in the test.
  const int expectedLearn = zuFGManager_LearnBackGround_RGB24(fg, learn);

  HostImage same(320, 240, 3);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &same.record), expectedLearn);
  // The infinity norm is the largest single difference, so 0 means that every byte matches, with
  // the channels in the host's order.
  EXPECT_EQ(cv::norm(view(learn), same.mat, cv::NORM_INF), 0.0);

  HostImage other(100, 75, 3);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &other.record), expectedLearn);
  cv::Mat resized;
  // 100x75 is enlarged by 3.2 on both sides. Nearest-neighbour is part of what is tested: any
  // interpolation that blends pixels would give other bytes and a norm above 0.
  cv::resize(other.mat, resized, cv::Size(320, 240), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(view(learn), resized, cv::NORM_INF), 0.0);

  // Both have the right 320x240 size, so the -1 is due to the channel count alone: three channels
  // are required.
  HostImage gray(320, 240, 1), twoChannels(320, 240, 2);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &gray.record), -1);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &twoChannels.record), -1);
  iImage empty{};
  // An empty record and a null pointer both count as "no image" and give 0, which callers can tell
  // from the -1 for an image of the wrong kind.
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &empty), 0);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, nullptr), 0);
  // Drops the learn frame, so the learn pointer taken above must not be used after this line.
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &same.record), -2)
      << "no learn frame without frame data";
}

TEST_F(Engine, LearnBackgroundChecksThePlanesThenLearnsTheColourFrame) {
  // Preset 5 keeps the factor at 1, so the internal size is 64x48 and the colour frame can be
  // compared with the host plane pixel by pixel.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 1, 64, 48, 5), 1);
  auto* fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  HostImage y(64, 48, 1), u(32, 24, 1), v(32, 24, 1);
  // A plane that the format needs but the caller leaves out is an error here, -1, whereas a record
  // without data gives 0. The RGB24 call differs: there a null image gives 0 too.
  EXPECT_EQ(zuEngineManager_LearnBackground(engine, nullptr, &u.record, &v.record), -1);
  EXPECT_EQ(zuEngineManager_LearnBackground(engine, &y.record, nullptr, &v.record), -1);
  EXPECT_EQ(zuEngineManager_LearnBackground(engine, &y.record, &u.record, nullptr), -1);
  iImage empty{};
  EXPECT_EQ(zuEngineManager_LearnBackground(engine, &empty, &u.record, &v.record), 0);

  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  storage->colorValid = 1;  // claims a conversion that does not exist: it must be redone
  // Had the stale flag been believed, learning would have used a colour frame that was never
  // converted from these planes. The comparison of the Y channel below catches that.
  const int r = zuEngineManager_LearnBackground(engine, &y.record, &u.record, &v.record);
  ZuImage* color = nullptr;
  ASSERT_EQ(zuCommonStorage_GetColorImage(engine->allData, &color), 1);
  // The same colour frame is learned once more directly through the manager; the export must have
  // passed on the same result.
  EXPECT_EQ(r, zuFGManager_LearnBackground(fg, color));
  // The Y channel of the colour frame is the host's Y plane (no scaling at preset 5).
  cv::Mat channels[3];
  cv::split(view(color), channels);
  EXPECT_EQ(cv::norm(channels[0], y.mat, cv::NORM_INF), 0.0);
}

// Release refuses an instance that is not set up and frees nothing of it.
TEST(EngineRelease, IncompleteInstanceIsRefused) {
  // Taken from the pool, as a real instance would be, so that a release which wrongly freed it
  // would lower the live block count. Zeroed memory means that every module slot is null, which
  // makes the instance incomplete.
  void* record = zuMemAlloc(sizeof(zuEngine));
  ASSERT_NE(record, nullptr);
  std::memset(record, 0, sizeof(zuEngine));
  zuEngine* engine = static_cast<zuEngine*>(record);
  // Counted after the record was allocated, so an unchanged count after the refused release means
  // that the record is still owned by the test.
  const uint32_t blocks = zuMemLiveBlocks();
  EXPECT_EQ(zuEngineManager_Release(&engine), -2);
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 0), -2);
  EXPECT_EQ(zuEngineManager_LearnBackground(engine, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(zuEngine_SetVideoFormat(engine), -2);
  EXPECT_EQ(zuEngine_Clear(engine), 1);  // every module is absent; nothing to clear
  // The refused release left ownership here, so the test frees the record itself.
  zuMemFree(&record);
}

// The engine functions take the usual null arguments.
TEST(EngineNull, NullArguments) {
  EXPECT_EQ(zuEngine_Create(nullptr), -2);
  EXPECT_EQ(zuEngine_Release(nullptr), -2);
  zuEngine* none = nullptr;
  // The address of a null engine pointer is refused as well. The modules behave differently:
  // releasing an empty module slot returns 1.
  EXPECT_EQ(zuEngine_Release(&none), -2);
  EXPECT_EQ(zuEngine_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuEngine_SetVideoFormat(nullptr), -2);
  EXPECT_EQ(zuEngine_Clear(nullptr), -2);
  EXPECT_EQ(zuEngine_ClearLastError(nullptr), -2);
  EXPECT_EQ(zuEngine_GetInputFormat(nullptr, nullptr), -2);
  EXPECT_EQ(zuAllData_SetVideoFormat(nullptr), -2);
  // This function answers a yes-or-no question, so null gives 0, "not complete", and not the -2 of
  // the others.
  EXPECT_EQ(zuEngine_IsComplete(nullptr), 0);
}

// The generic module contract, on every module whose slot holds one of the plain modules: create
// into a slot, release clearing it (also an empty slot), defaults, format, clear and the
// per-frame step, each refusing null arguments with -2.
struct ModuleContract {
  const char* name;
  // Module types are erased to void pointers so that one table and one loop can serve them all.
  // The slot form, void**, matches how the engine keeps its modules.
  std::function<int(void**)> create;
  std::function<int(void**)> release;
  std::function<int(void*, zuAllData*)> setVideoFormat;
  std::function<int(void*)> clear;    // empty when the module has none
  std::function<int(void*)> process;  // empty when the module has none
  // A plain function pointer is enough, since defaults are written to the shared settings block
  // and no module type needs to be hidden.
  int (*setDefaults)(zuInputData*);   // null when the module has none
};

// Builds the erased record from a module's typed entry points. Taking typed function pointers lets
// the compiler check each signature; the casts from void* are confined to the lambdas, which know
// M.
template <typename M>
ModuleContract contractOf(const char* name, int (*create)(M**), int (*release)(M**),
                          int (*setDefaults)(zuInputData*), int (*format)(M*, zuAllData*),
                          int (*clear)(M*), int (*process)(M*)) {
  ModuleContract c;
  c.name = name;
  // The module is created into a local M* and then copied to the slot, because a void** cannot be
  // passed as an M**. A null slot is handed on as a null argument, so the module's own refusal is
  // tested and not one made here.
  c.create = [create](void** slot) {
    M* m = nullptr;
    const int r = create(slot ? &m : nullptr);
    if (slot) *slot = m;
    return r;
  };
  c.release = [release](void** slot) {
    if (!slot) return release(nullptr);
    // Goes through a typed local for the same reason as create, then writes the local back, so the
    // test sees whether the module's release cleared the pointer.
    M* m = static_cast<M*>(*slot);
    const int r = release(&m);
    *slot = m;
    return r;
  };
  c.setVideoFormat = [format](void* m, zuAllData* d) { return format(static_cast<M*>(m), d); };
  // A missing entry point leaves the std::function empty. Wrapping the null pointer in a lambda
  // would make it look present, and the test would then call through null.
  if (clear) c.clear = [clear](void* m) { return clear(static_cast<M*>(m)); };
  if (process) c.process = [process](void* m) { return process(static_cast<M*>(m)); };
  c.setDefaults = setDefaults;
  return c;
}

// The contract of a module that has the whole entry-point family.
#define ZU_CONTRACT(M)                                                                    \
  contractOf<M>(#M, M##_Create, M##_Release, M##_SetDefaults, M##_SetVideoFormat, M##_Clear, \
                M##_Process)

TEST(ModuleContract, EveryModuleFollowsIt) {
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  // An internal size, so that modules that make working images at set-video-format can.
  data->commonData->internalWidth = 32;
  data->commonData->internalHeight = 24;
  const ModuleContract modules[] = {
      ZU_CONTRACT(zuPreProcessor),
      ZU_CONTRACT(zuImageEqualizer),
      ZU_CONTRACT(zuBlobManager),
      ZU_CONTRACT(zuObjectManager),
      ZU_CONTRACT(zuTrackerManager),
      ZU_CONTRACT(zuCounterManager),
      ZU_CONTRACT(zuIntrusionDetector),
      ZU_CONTRACT(zuAdMonitor),
      ZU_CONTRACT(zuServiceMonitor),
      ZU_CONTRACT(zuEventStatistics),
      ZU_CONTRACT(zuFallManager),
      ZU_CONTRACT(zuCTDManager),
      ZU_CONTRACT(zuLightChange),
      contractOf<zuValidateMgr>("zuValidateMgr", zuValidateMgr_Create, zuValidateMgr_Release,
                                zuValidateMgr_SetDefaults, zuValidateMgr_SetVideoFormat,
                                zuValidateMgr_Clear, nullptr),
      ZU_CONTRACT(zuEngineTuneMgr),
      contractOf<zuCrowdDetector>("zuCrowdDetector", zuCrowdDetector_Create,
                                  zuCrowdDetector_Release, zuCrowdDetector_SetDefaults,
                                  zuCrowdDetector_SetVideoFormat, nullptr, zuCrowdDetector_Process),
      contractOf<zuQueueDetector>("zuQueueDetector", zuQueueDetector_Create,
                                  zuQueueDetector_Release, zuQueueDetector_SetDefaults,
                                  zuQueueDetector_SetVideoFormat, nullptr, zuQueueDetector_Process),
      contractOf<zuLeftDetector>("zuLeftDetector", zuLeftDetector_Create, zuLeftDetector_Release,
                                 zuLeftDetector_SetDefaults, zuLeftDetector_SetVideoFormat, nullptr,
                                 zuLeftDetector_Process),
      contractOf<zuWrongDirection>("zuWrongDirection", zuWrongDirection_Create,
                                   zuWrongDirection_Release, zuWrongDirection_SetDefaults,
                                   zuWrongDirection_SetVideoFormat, nullptr,
                                   zuWrongDirection_Process),
      ZU_CONTRACT(zuHeatMapManager),
      ZU_CONTRACT(zuMotionDetection),
      ZU_CONTRACT(zuSpeed),
      ZU_CONTRACT(zuActivityDetector),
      contractOf<zuStatusCollector>(
          "zuStatusCollector", zuStatusCollector_Create, zuStatusCollector_Release, nullptr,
          zuStatusCollector_SetVideoFormat, zuStatusCollector_Clear, zuStatusCollector_Process),
      ZU_CONTRACT(zuObjectClassifier),
      ZU_CONTRACT(zuObjectDescriptor),
      ZU_CONTRACT(zuFaceDetector),
  };
  // The classifier's worker pool needs a job queue capacity (its workers, none here, no network).
  data->inputData->prop1428 = 50;
  for (const ModuleContract& c : modules) {
    SCOPED_TRACE(c.name);
    // Taken before the module exists and compared after its release, so any block lost in create,
    // two formats, process, clear or release is charged to the module named in the trace.
    const uint32_t blocks = zuMemLiveBlocks();
    EXPECT_EQ(c.create(nullptr), -2);
    void* slot = nullptr;
    ASSERT_EQ(c.create(&slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(c.setVideoFormat(nullptr, data), -2);
    EXPECT_EQ(c.setVideoFormat(slot, nullptr), -2);
    EXPECT_EQ(c.setVideoFormat(slot, data), 1);
    // No clear comes between the two calls, so the module itself has to let go of what the first
    // one allocated; a leftover buffer would show in the block count at the end.
    EXPECT_EQ(c.setVideoFormat(slot, data), 1) << "a second format rebuilds";
    if (c.process) {
      EXPECT_EQ(c.process(nullptr), -2);
      // No frame has been supplied, so the per-frame step must cope with empty input and still
      // report success.
      EXPECT_EQ(c.process(slot), 1);
    }
    if (c.clear) {
      EXPECT_EQ(c.clear(nullptr), -2);
      EXPECT_EQ(c.clear(slot), 1);
      EXPECT_EQ(c.clear(slot), 1) << "clear twice";
    }
    if (c.setDefaults) {
      EXPECT_EQ(c.setDefaults(nullptr), -2);
      // All modules share one settings block, so what is written here is still there for the
      // modules later in the table.
      EXPECT_EQ(c.setDefaults(data->inputData), 1);
    }
    EXPECT_EQ(c.release(&slot), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(c.release(&slot), 1) << "an empty slot";
    EXPECT_EQ(c.release(nullptr), -2);
    EXPECT_EQ(zuMemLiveBlocks(), blocks);
  }
  // Released last, because each module was bound to this block by its format call.
  zuAllData_Release(&data);
}

TEST(ModuleContract, ShadowModule) {
  zuShadow* shadow = nullptr;
  EXPECT_EQ(zuShadow_Create(nullptr), -2);
  ASSERT_EQ(zuShadow_Create(&shadow), 1);
  // Filled with 7 so that the zeros checked below must have been written by the call.
  zuShadowParams defaults{7, 7, 7, 7};
  EXPECT_EQ(zuShadow_SetDefaults(&defaults), 1);
  EXPECT_EQ(defaults.enabled, 0);
  EXPECT_EQ(defaults.margin, 0);
  EXPECT_EQ(defaults.width, 0);
  EXPECT_EQ(zuShadow_SetDefaults(nullptr), -2);
  // The fields are enabled, margin, width and height in that order. The checks after Init read the
  // first and the last of them from the module's own params.
  zuShadowParams params{1, 2, 320, 240};
  EXPECT_EQ(zuShadow_Init(shadow, &params), 1);
  EXPECT_EQ(shadow->params.enabled, 1);
  EXPECT_EQ(shadow->params.height, 240);
  EXPECT_EQ(zuShadow_Init(shadow, nullptr), -2);
  EXPECT_EQ(zuShadow_Init(nullptr, &params), -2);
  EXPECT_EQ(zuShadow_Clear(nullptr), -2);
  EXPECT_EQ(zuShadow_Clear(shadow), 1);
  // The module itself is valid here; the null arguments alone cause the refusal.
  EXPECT_EQ(zuShadow_Process(shadow, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(zuShadow_Release(&shadow), 1);
  EXPECT_EQ(shadow, nullptr);
  EXPECT_EQ(zuShadow_Release(&shadow), 1);
  EXPECT_EQ(zuShadow_Release(nullptr), -2);
}

// The event manager's format step also takes the instance.
TEST(ModuleContract, EventManagerTakesTheInstance) {
  zuEventManager* manager = nullptr;
  ASSERT_EQ(zuEventManager_Create(&manager), 1);
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  // A bare instance on the stack with an empty module table is enough, as the format step accepts
  // it. It never goes through the engine's release, so the test frees manager and data itself.
  zuEngine engine{};
  engine.allData = data;
  EXPECT_EQ(zuEventManager_SetVideoFormat(manager, data, nullptr), -2);
  EXPECT_EQ(zuEventManager_SetVideoFormat(manager, data, &engine), 1);
  EXPECT_EQ(manager->allData, data);
  // The manager goes first because it still points to data.
  EXPECT_EQ(zuEventManager_Release(&manager), 1);
  zuAllData_Release(&data);
}

}  // namespace

namespace {

// Host planes smaller or larger than the format announced must not be read out of bounds (the
// sanitizer build watches every access).
TEST_F(Engine, LearnBackgroundWithPlanesOfAnotherSize) {
  for (int format : {0, 1, 2, 3, 5, 6, 8, 9}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, format, 640, 480, 0), 1);
    for (int w : {64, 1280}) {
      const int h = w * 3 / 4;
      // Bytes per pixel of the first plane. Together with the chroma shapes below, each plane gets
      // the layout its format calls for, so the overall size is the only thing wrong with it.
      const int bpp = (format == 0 || format == 9) ? 3 : (format == 3 ? 2 : 1);
      HostImage p1(w, h, bpp);
      // The second plane is half as wide as the first. It is also half as high for formats 1, 5
      // and 8 and has two channels from format 5 on: for w = 64, format 1 gets 32x24 with one
      // channel, format 6 gets 32x48 with two.
      HostImage p2(w / 2, format == 1 || format == 5 || format == 8 ? h / 2 : h,
                   format >= 5 ? 2 : 1);
      HostImage p3(w / 2, format == 1 ? h / 2 : h, 1);
      const bool three = format == 1 || format == 2;
      const bool two = format == 5 || format == 6 || format == 8;
      // Planes of another size than the format's are refused by the plane check before the
      // colour frame is asked for.
      EXPECT_EQ(zuEngineManager_LearnBackground(engine, &p1.record,
                                                (three || two) ? &p2.record : nullptr,
                                                three ? &p3.record : nullptr),
                -1)
          << w;
    }
  }
}

}  // namespace

namespace {

int32_t intCell(int32_t v) { return v; }
// A property cell is 32 bits wide and holds either an integer or the bits of a float. memcpy moves
// the bits unchanged, without a numeric conversion or an aliasing violation: 1.0f becomes
// 1065353216, not 1.
int32_t floatCell(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}
float cellAsFloat(int32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The cast is unchecked, so the caller has to name the type that really lives in the slot.
template <typename M>
M* moduleIn(zuEngine* e, int slot) {
  return static_cast<M*>(e->modules[slot]);
}

// Each module's scalar properties: the cell written, the field it lands in (by the cell rules of
// the settings table) and the cell read back.
TEST_F(Engine, ModuleScalarProperties) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
  zuInputData* s = live();
  using SetFn = std::function<int(int, const void*)>;
  using GetFn = std::function<int(int, void*)>;
// Expands to two initialisers separated by a comma, which fill the set and get members of a table
// row. The module is looked up in the slot at each call, and the captured this ties the rows to
// the running test.
#define ZU_MODULE(Name, Slot)                                           \
  SetFn([this](int id, const void* c) {                                 \
    return Name##_SetProperty(moduleIn<Name>(engine, Slot), id, c);     \
  }),                                                                   \
      GetFn([this](int id, void* c) {                                   \
        return Name##_GetProperty(moduleIn<Name>(engine, Slot), id, c); \
      })
  // Light change properties are served from the settings block and not from a module instance, so
  // this pair is written by hand to fit the table.
  const SetFn lightSet = [s](int id, const void* c) {
    return zuLightChange_SetProperty(s, id, c, nullptr);
  };
  const GetFn lightGet = [s](int id, void* c) { return zuLightChange_GetProperty(s, id, c, 0); };
  const SetFn ctdSet = [this](int id, const void* c) {
    return zuCTDManager_SetProperty(moduleIn<zuCTDManager>(engine, ZU_SLOT_CTD_MANAGER), id, c,
                                    nullptr);
  };
  const GetFn ctdGet = [this](int id, void* c) {
    return zuCTDManager_GetProperty(moduleIn<zuCTDManager>(engine, ZU_SLOT_CTD_MANAGER), id, c, 0);
  };
  // The queue detector keeps its on/off state in its own record, so the matching row reads the
  // field from the module and not from the settings.
  auto* queue = moduleIn<zuQueueDetector>(engine, ZU_SLOT_QUEUE_DETECTOR);
  // Each row gives the cell written, the field it should reach, the value stored there and the
  // cell read back. Float cells over integer fields lose their fraction: 55.9 is stored as 55 and
  // read back as 55.0. For the crowd duration 2.5 seconds is cut to 2, stored as 2000 ms and
  // returned as 2.0.
  const struct {
    const char* what;
    SetFn set;
    GetFn get;
    int id;
    int32_t cell;
    std::function<double()> field;
    double stored;
    int32_t readBack;
  } cases[] = {
      {"counting on", ZU_MODULE(zuCounterManager, ZU_SLOT_COUNTER_MANAGER), 1332, intCell(1),
       [s] { return s->counterEnabled; }, 1, intCell(1)},
      {"fall method: float cell over an int", ZU_MODULE(zuFallManager, ZU_SLOT_FALL_MANAGER), 1101,
       floatCell(1.9f), [s] { return s->prop1101; }, 1, floatCell(1.0f)},
      {"fall minimum duration: a float", ZU_MODULE(zuFallManager, ZU_SLOT_FALL_MANAGER), 1102,
       floatCell(7.5f), [s] { return s->fallDetectorMinDurTime; }, 7.5, floatCell(7.5f)},
      {"fall running speed", ZU_MODULE(zuFallManager, ZU_SLOT_FALL_MANAGER), 1117, floatCell(2.25f),
       [s] { return s->fallDetectorRunningSpeedThr; }, 2.25, floatCell(2.25f)},
      {"intrusion inside percentage", ZU_MODULE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR),
       1203, floatCell(55.9f), [s] { return s->intrusionDetectorMinInsidePerc; }, 55,
       floatCell(55.0f)},
      {"intrusion mode", ZU_MODULE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR), 1205,
       intCell(2), [s] { return s->intrusionDetectorMode; }, 2, intCell(2)},
      {"ad monitor type", ZU_MODULE(zuAdMonitor, ZU_SLOT_AD_MONITOR), 1706, intCell(3),
       [s] { return s->adMonitorType; }, 3, intCell(3)},
      {"service monitor reads back 0 or 1", ZU_MODULE(zuServiceMonitor, ZU_SLOT_SERVICE_MONITOR),
       2400, intCell(7), [s] { return s->serviceMonitorEnabled; }, 7, intCell(1)},
      {"crowd duration: whole seconds kept as ms", ZU_MODULE(zuCrowdDetector, ZU_SLOT_CROWD_DETECTOR),
       1504, floatCell(2.5f), [s] { return s->crowdDetectorDuration; }, 2000, floatCell(2.0f)},
      {"crowd minimum objects", ZU_MODULE(zuCrowdDetector, ZU_SLOT_CROWD_DETECTOR), 1506,
       floatCell(9.9f), [s] { return s->crowdDetectorMinobjs; }, 9, floatCell(9.0f)},
      {"crowd type", ZU_MODULE(zuCrowdDetector, ZU_SLOT_CROWD_DETECTOR), 1500, floatCell(1.0f),
       [s] { return s->crowdDetectorType; }, 1, floatCell(1.0f)},
      {"queue detection, kept by the detector", ZU_MODULE(zuQueueDetector, ZU_SLOT_QUEUE_DETECTOR),
       1801, intCell(1), [queue] { return queue->enabled; }, 1, intCell(1)},
      {"event statistics", ZU_MODULE(zuEventStatistics, ZU_SLOT_EVENT_STATISTICS), 1901,
       floatCell(1.0f), [s] { return s->prop1901; }, 1, floatCell(1.0f)},
      {"wrong-direction method", ZU_MODULE(zuWrongDirection, ZU_SLOT_WRONG_DIRECTION), 534,
       intCell(1), [s] { return s->wrongDirectionMethod; }, 1, intCell(1)},
      {"heat map", ZU_MODULE(zuHeatMapManager, ZU_SLOT_HEAT_MAP_MANAGER), 10200, intCell(1),
       [s] { return s->heatmapEnabled; }, 1, intCell(1)},
      {"speed", ZU_MODULE(zuSpeed, ZU_SLOT_SPEED), 2200, intCell(1),
       [s] { return s->speedEnabled; }, 1, intCell(1)},
      {"left event time: seconds as an int", ZU_MODULE(zuLeftDetector, ZU_SLOT_LEFT_DETECTOR), 2515,
       floatCell(12.8f), [s] { return s->minTimeForLeftEvent; }, 12, floatCell(12.0f)},
      {"left 2530: a float in an int-typed cell", ZU_MODULE(zuLeftDetector, ZU_SLOT_LEFT_DETECTOR),
       2530, floatCell(0.5f), [s] { return s->prop2530; }, 0.5, floatCell(0.5f)},
      {"left sensitivity", ZU_MODULE(zuLeftDetector, ZU_SLOT_LEFT_DETECTOR), 2517, intCell(2),
       [s] { return s->leftRemovedSensitivity; }, 2, intCell(2)},
      {"motion grid sensitivity", ZU_MODULE(zuMotionDetection, ZU_SLOT_MOTION_DETECTION), 1602,
       floatCell(70.2f), [s] { return s->motionGridSensitivity; }, 70, floatCell(70.0f)},
      {"activity 2101: the int cell both ways",
       ZU_MODULE(zuActivityDetector, ZU_SLOT_ACTIVITY_DETECTOR), 2101, intCell(5),
       [s] { return s->prop2101; }, 5, intCell(5)},
      {"activity 2104: a float", ZU_MODULE(zuActivityDetector, ZU_SLOT_ACTIVITY_DETECTOR), 2104,
       floatCell(0.25f), [s] { return s->prop2104; }, 0.25, floatCell(0.25f)},
      {"activity 2108: float cell over an int",
       ZU_MODULE(zuActivityDetector, ZU_SLOT_ACTIVITY_DETECTOR), 2108, floatCell(300.7f),
       [s] { return s->prop2108; }, 300, floatCell(300.0f)},
      {"classifier CPU quota", ZU_MODULE(zuObjectClassifier, ZU_SLOT_OBJECT_CLASSIFIER), 1412,
       floatCell(1000.5f), [s] { return s->objClassCpuQuota; }, 1000, floatCell(1000.0f)},
      {"classifier confidence", ZU_MODULE(zuObjectClassifier, ZU_SLOT_OBJECT_CLASSIFIER), 1413,
       floatCell(0.75f), [s] { return s->objClassDecisionConfidence; }, 0.75, floatCell(0.75f)},
      {"classifier workers", ZU_MODULE(zuObjectClassifier, ZU_SLOT_OBJECT_CLASSIFIER), 1427,
       intCell(4), [s] { return s->prop1427; }, 4, intCell(4)},
      {"face detection: non-zero stored as 1", ZU_MODULE(zuFaceDetector, ZU_SLOT_FACE_DETECTOR),
       2300, intCell(5), [s] { return s->faceDetectorEnabled; }, 1, intCell(1)},
      {"face minimum size", ZU_MODULE(zuFaceDetector, ZU_SLOT_FACE_DETECTOR), 2306, floatCell(3.9f),
       [s] { return s->faceDetectorMinSize; }, 3, floatCell(3.0f)},
      {"camera check sensitivity", ctdSet, ctdGet, 129, floatCell(75.5f),
       [s] { return s->cameraCheckSensitivity; }, 75, floatCell(75.0f)},
      {"camera check on", ctdSet, ctdGet, 128, intCell(1), [s] { return s->cameraCheckEnabled; }, 1,
       intCell(1)},
      {"light change sensitivity", lightSet, lightGet, 210, floatCell(33.3f),
       [s] { return s->lightChangeSensitivity; }, 33, floatCell(33.0f)},
      {"light change off", lightSet, lightGet, 212, intCell(0),
       [s] { return s->lightChangeDetectorEnabled; }, 0, intCell(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(c.id, &c.cell), 1);
    EXPECT_EQ(c.field(), c.stored);
    // None of the rows expects this bit pattern, so a getter that returns 1 without writing is
    // noticed.
    int32_t back = 0x7FFFFFFF;
    EXPECT_EQ(c.get(c.id, &back), 1);
    // Bits are compared, not numbers, so a getter that returned the integer 1 where the float 1.0
    // is due would fail. The value is printed as a float to make such a failure readable.
    EXPECT_EQ(back, c.readBack) << cellAsFloat(back);
  }

  // Refusals: ids a module does not serve, float cells that do not fit, null cells.
  const struct {
    const char* what;
    SetFn set;
    GetFn get;
    int id;
    int32_t cell;
    int setResult, getResult;
  } refusals[] = {
      {"intrusion zones are a collection",
       ZU_MODULE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR), 1201, intCell(1), -6, -6},
      {"intrusion percentage above 100", ZU_MODULE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR),
       1203, floatCell(150.0f), -1, 1},
      {"intrusion percentage below 0", ZU_MODULE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR),
       1203, floatCell(-20.0f), -1, 1},
      {"activity 2102", ZU_MODULE(zuActivityDetector, ZU_SLOT_ACTIVITY_DETECTOR), 2102, intCell(1),
       -6, -6},
      {"classifier 1414 is not served", ZU_MODULE(zuObjectClassifier, ZU_SLOT_OBJECT_CLASSIFIER),
       1414, floatCell(1.0f), -6, -6},
      {"a counting id on the speed detector", ZU_MODULE(zuSpeed, ZU_SLOT_SPEED), 1332, intCell(1),
       -6, -6},
      {"fall method NaN", ZU_MODULE(zuFallManager, ZU_SLOT_FALL_MANAGER), 1101,
       floatCell(std::nanf("")), -1, 1},
      {"crowd duration NaN", ZU_MODULE(zuCrowdDetector, ZU_SLOT_CROWD_DETECTOR),
       1504, floatCell(std::nanf("")), -1, 1},
      {"camera sensitivity infinite", ctdSet, ctdGet, 129,
       floatCell(std::numeric_limits<float>::infinity()), -1, 1},
      {"light change: another id", lightSet, lightGet, 128, intCell(1), -6, -6},
  };
  // -6 means that the module does not serve the id, in either direction. -1 means that the id is
  // known but the value does not fit, so reading it still returns 1.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    int32_t out = 0;
    EXPECT_EQ(r.set(r.id, &r.cell), r.setResult);
    EXPECT_EQ(r.get(r.id, &out), r.getResult);
    if (r.setResult == -1) {
      // The percentage row writes 150.0 and reads back the 55.0 left by the accepted row above.
      // Comparing integer cells matters for the NaN rows: as floats, NaN is unequal even to itself
      // and the check could not fail.
      EXPECT_NE(out, r.cell) << "the field kept its value";
    }
  }
  EXPECT_EQ(zuSpeed_SetProperty(nullptr, 2200, &refusals[0].cell), -2);
  EXPECT_EQ(zuSpeed_GetProperty(moduleIn<zuSpeed>(engine, ZU_SLOT_SPEED), 2200, nullptr), -2);
  // Created but never given a format, so it has no settings block to write to. Access is refused
  // with -2, although module, id and cell are all valid.
  zuSpeed* unbound = nullptr;
  ASSERT_EQ(zuSpeed_Create(&unbound), 1);
  int32_t one = 1;
  EXPECT_EQ(zuSpeed_SetProperty(unbound, 2200, &one), -2);
  zuSpeed_Release(&unbound);
#undef ZU_MODULE
}

// The face region travels as one record of four floats.
TEST_F(Engine, FaceRegionIsAWholeRecord) {
  auto* face = moduleIn<zuFaceDetector>(engine, ZU_SLOT_FACE_DETECTOR);
  // Four different values, none equal to the default 100, so a swapped, skipped or unwritten
  // element shows up in the comparison.
  const float region[4] = {80.0f, 10.0f, 70.0f, 5.0f};
  ASSERT_EQ(zuFaceDetector_SetProperty(face, 2304, region), 1);
  float back[4] = {};
  ASSERT_EQ(zuFaceDetector_GetProperty(face, 2304, back), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back[i], region[i]);
    EXPECT_EQ(live()->faceDetectorRegion[i], region[i]);
  }
}

}  // namespace
