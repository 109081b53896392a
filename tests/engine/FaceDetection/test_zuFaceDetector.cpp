// The face detector module: the region, box scaling and face-adding rules, NPD grouping, face
// tracking, both methods on synthetic frames (an NPD fixture model, a skin-coloured patch), the
// early exits, and the properties and faces array through the engine's exports.
#include "FaceDetection/zuFaceDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FaceDetection/zuFaceDetectorLbp.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuSceneModel.h"
#include "npd_fixture.h"
#include "../storage_fixture.h"
#include "zuEngineManager_Results.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

std::vector<iFace> facesOf(const zuDynArray* list) {
  std::vector<iFace> out(static_cast<size_t>(list->count));
  for (int i = 0; i < list->count; ++i) zuDynArray_CopyOut(list, i, &out[static_cast<size_t>(i)]);
  return out;
}

// --- region, scaling, adding -------------------------------------------------------------------

TEST(FaceDetectorSteps, RegionRectangle) {
  const struct {
    float region[4];  // right, left, bottom, top
    int W, H;
    ZuRect expected;
    const char* why;
  } cases[] = {
      {{100, 0, 100, 0}, 640, 480, {0, 0, 639, 479}, "default: one pixel narrower and lower"},
      {{50, 25, 80, 10}, 200, 100, {50, 10, 50, 70}, "a part of the frame"},
      {{20, 20, 80, 10}, 200, 100, {0, 0, 200, 100}, "right = left: the whole frame"},
      {{10, 20, 80, 10}, 200, 100, {0, 0, 200, 100}, "right < left: the whole frame"},
      {{50, 25, 10, 10}, 200, 100, {0, 0, 200, 100}, "bottom = top: the whole frame"},
      {{150, -10, 120, -5}, 200, 100, {0, 0, 199, 99}, "beyond the frame: clamped"},
      {{100, 99.9f, 100, 0}, 10, 10, {9, 0, 0, 9}, "a sliver: width 0"},
      {{33.3f, 0, 66.7f, 0}, 30, 30, {0, 0, 9, 20}, "products truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ZuRect r = zuFaceDetector_RegionToRect(c.region, c.W, c.H);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

TEST(FaceDetectorSteps, BoxesScaleAboutTheirCentre) {
  std::vector<ZuRect> rects = {{10, 20, 30, 40}, {0, 0, 21, 21}, {5, 5, 20, 20}};
  zuFaceDetector_ScaleBoxes(&rects, 2.0);
  EXPECT_EQ(rects[0].width, 60);
  EXPECT_EQ(rects[0].height, 80);
  EXPECT_EQ(rects[0].x, 10 + 15 - 30);
  EXPECT_EQ(rects[0].y, 20 + 20 - 40);
  EXPECT_EQ(rects[1].width, 42);
  EXPECT_EQ(rects[1].x, 0 + 10 - 21) << "halves truncate: 21 / 2 = 10";
  std::vector<ZuRect> odd = {{0, 0, 21, 21}};
  zuFaceDetector_ScaleBoxes(&odd, 1.1);
  EXPECT_EQ(odd[0].width, 23);  // (int)23.1
  EXPECT_EQ(odd[0].x, 10 - 11);
}

TEST(FaceDetectorSteps, FacesLeavingTheFrameAreDroppedNotClipped) {
  const int W = 100, H = 80;
  const struct {
    ZuRect rect;
    int offsetX, offsetY;
    bool kept;
    const char* why;
  } cases[] = {
      {{0, 0, 10, 10}, 0, 0, true, "top-left corner"},
      {{90, 70, 10, 10}, 0, 0, true, "bottom-right corner: columns 90..99, rows 70..79"},
      {{-1, 0, 10, 10}, 0, 0, false, "left column -1"},
      {{0, -1, 10, 10}, 0, 0, false, "top row -1"},
      {{91, 0, 10, 10}, 0, 0, false, "right column 100 reaches the width"},
      {{0, 71, 10, 10}, 0, 0, false, "bottom row 80 reaches the height"},
      {{-5, -5, 10, 10}, 5, 5, true, "moved into the frame by the offset"},
      {{85, 0, 10, 10}, 6, 0, false, "moved out of the frame by the offset"},
      {{65536 + 5, 0, 10, 10}, 0, 0, false, "far outside: not wrapped into the frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    zuDynArray* faces = nullptr;
    ASSERT_EQ(zuDynArray_Create(&faces, sizeof(iFace), 1, 2), 1);
    ASSERT_EQ(zuFaceDetector_AddFaces(faces, {c.rect}, {42}, {61}, c.offsetX, c.offsetY, W, H), 1);
    ASSERT_EQ(faces->count, c.kept ? 1 : 0);
    if (c.kept) {
      const iFace f = facesOf(faces)[0];
      EXPECT_EQ(f.m_b_hasID, 1);
      EXPECT_EQ(f.m_i_ID, 42u);
      EXPECT_EQ(f.m_i_confidence, 61u);
      EXPECT_EQ(f.m_u_bBox.m_i_lCol, c.rect.x + c.offsetX);
      EXPECT_EQ(f.m_u_bBox.m_i_tRow, c.rect.y + c.offsetY);
      EXPECT_EQ(f.m_u_bBox.m_i_rCol, c.rect.x + c.offsetX + c.rect.width - 1);
      EXPECT_EQ(f.m_u_bBox.m_i_bRow, c.rect.y + c.offsetY + c.rect.height - 1);
    }
    zuDynArray_Release(&faces);
  }
  // Without ids and confidences: no id, confidence 0; the padding after the flag is zero, so
  // the first word reads 1 or 0 as a whole.
  zuDynArray* faces = nullptr;
  ASSERT_EQ(zuDynArray_Create(&faces, sizeof(iFace), 1, 2), 1);
  ASSERT_EQ(zuFaceDetector_AddFaces(faces, {{1, 2, 3, 4}}, {}, {}, 0, 0, W, H), 1);
  ASSERT_EQ(faces->count, 1);
  const iFace f = facesOf(faces)[0];
  EXPECT_EQ(f.m_b_hasID, 0);
  EXPECT_EQ(f.m_i_ID, 0u);
  EXPECT_EQ(f.m_i_confidence, 0u);
  ASSERT_EQ(zuFaceDetector_AddFaces(faces, {{1, 2, 3, 4}}, {9}, {}, 0, 0, W, H), 1);
  int32_t firstWord = -1;
  std::memcpy(&firstWord, faces->data + sizeof(iFace), sizeof(firstWord));
  EXPECT_EQ(firstWord, 1);
  EXPECT_EQ(zuFaceDetector_AddFaces(nullptr, {}, {}, {}, 0, 0, W, H), -2);
  zuDynArray_Release(&faces);
}

TEST(FaceDetectorSteps, NpdDetectionsBecomeSquaresWithASigmoidConfidence) {
  // Threshold 0: every detection is a group of its own.
  const std::vector<zuNpdDetection> detections = {
      {10, 20, 30, 31.0}, {100, 20, 24, -1.0}, {200, 50, 40, 95.0}};
  std::vector<ZuRect> faces;
  std::vector<int> confidences;
  zuFaceDetector_GroupNpdDetections(detections, 0, &faces, &confidences);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0].x, 10);
  EXPECT_EQ(faces[0].width, 30);
  EXPECT_EQ(faces[0].height, 30);
  EXPECT_EQ(faces[2].height, 40);
  // 100 / (1 + e^-(s + 1)/32): s + 1 = 32 gives 73.1, 0 gives 50, 96 gives 95.3.
  EXPECT_EQ(confidences[0], 73);
  EXPECT_EQ(confidences[1], 50);
  EXPECT_EQ(confidences[2], 95);
  zuFaceDetector_GroupNpdDetections({}, 2, &faces, &confidences);
  EXPECT_TRUE(faces.empty());
}

TEST(FaceDetectorSteps, NpdDetectionsAreGroupedByOverlap) {
  // Three squares overlapping by far more than 0.3 of their union and one alone; threshold 2
  // keeps the group of three: the mean square, confidence from (1 + 1) + (2 + 1) + (3 + 1) = 9:
  // (int)(100 / (1 + e^(-9/32))) = 56.
  const std::vector<zuNpdDetection> detections = {
      {10, 10, 20, 1.0}, {12, 10, 20, 2.0}, {100, 100, 20, 5.0}, {10, 12, 20, 3.0}};
  std::vector<ZuRect> faces;
  std::vector<int> confidences;
  zuFaceDetector_GroupNpdDetections(detections, 2, &faces, &confidences);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].x, 10);  // (10 + 12 + 10) / 3 truncated
  EXPECT_EQ(faces[0].y, 10);
  EXPECT_EQ(faces[0].width, 20);
  EXPECT_EQ(confidences[0], 56);
  zuFaceDetector_GroupNpdDetections(detections, 4, &faces, &confidences);
  EXPECT_TRUE(faces.empty()) << "no group of four";
}

// --- tracking ------------------------------------------------------------------------------------

class FaceTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zuDynArray_Create(&state.tracks, sizeof(zuFaceTrack), 1, 2), 1);
  }
  void TearDown() override { zuDynArray_Release(&state.tracks); }
  // The ids reported for one frame of detections.
  std::vector<int> frame(const std::vector<ZuRect>& detections) {
    std::vector<ZuRect> boxes;
    std::vector<int> ids, confidences;
    EXPECT_EQ(zuFaceDetector_TrackFaces(&state, detections,
                                        std::vector<int>(detections.size(), 66), &boxes, &ids,
                                        &confidences),
              1);
    lastBoxes = boxes;
    for (int c : confidences) EXPECT_EQ(c, 66);
    return ids;
  }
  zuFaceTrackState state{0, 2, 60, nullptr, 1};
  std::vector<ZuRect> lastBoxes;
};

TEST_F(FaceTracking, IdsStartAtOneAndFollowTheFace) {
  EXPECT_EQ(frame({{10, 10, 20, 20}, {100, 10, 20, 20}}), (std::vector<int>{1, 2}));
  // Tolerance 60 x (20 + 20) / 200 = 12 pixels on every edge.
  EXPECT_EQ(frame({{22, 10, 20, 20}, {100, 22, 20, 20}}), (std::vector<int>{1, 2}));
  EXPECT_EQ(lastBoxes[0].x, 22) << "the track takes the detection's box";
  EXPECT_EQ(frame({{35, 10, 20, 20}}), (std::vector<int>{3}))
      << "13 pixels away: a new face; the old tracks are not reported";
}

TEST_F(FaceTracking, TracksStartedInAFrameTakeNoLaterDetectionOfIt) {
  EXPECT_EQ(frame({{10, 10, 20, 20}, {11, 10, 20, 20}}), (std::vector<int>{1, 2}));
  // Next frame both tracks exist: the first detection takes the first track, and so does the
  // second (the first matching track wins); the second track is missed.
  EXPECT_EQ(frame({{10, 10, 20, 20}, {11, 10, 20, 20}}), (std::vector<int>{1}));
}

TEST_F(FaceTracking, AFaceMissedForTwoFramesKeepsItsIdAThirdMissDropsIt) {
  ASSERT_EQ(frame({{10, 10, 20, 20}}), (std::vector<int>{1}));
  EXPECT_TRUE(frame({}).empty());
  EXPECT_TRUE(frame({}).empty()) << "missed frames report nothing";
  EXPECT_EQ(frame({{12, 10, 20, 20}}), (std::vector<int>{1})) << "seen again after two misses";
  EXPECT_TRUE(frame({}).empty());
  EXPECT_TRUE(frame({}).empty());
  EXPECT_TRUE(frame({}).empty());
  EXPECT_EQ(frame({{12, 10, 20, 20}}), (std::vector<int>{2})) << "three misses: a new track";
  int tracks = 0;
  zuDynArray_GetCount(state.tracks, &tracks);
  EXPECT_EQ(tracks, 1);
}

TEST_F(FaceTracking, TheNextIdSkipsZeroWhenItWraps) {
  state.nextId = -1;
  EXPECT_EQ(frame({{10, 10, 20, 20}}), (std::vector<int>{-1}));
  EXPECT_EQ(frame({{10, 10, 20, 20}, {200, 10, 20, 20}}), (std::vector<int>{-1, 1}));
  EXPECT_EQ(state.nextId, 2);
}

// --- the module on synthetic frames --------------------------------------------------------------

constexpr int kW = 160, kH = 120, kIW = 80, kIH = 60;
constexpr uint8_t kDark = 20, kBright = 250;

class FaceModule : public ::testing::Test {
 protected:
  void SetUp() override {
    si.setUp(9, kW, kH, kIW, kIH, 2.0f);  // packed Y, Cr, Cb at input resolution
    ASSERT_FALSE(HasFatalFailure());
    zuCommonData* c = si.data->commonData;
    if (c->fgMask == nullptr) {
      ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, kIW, kIH, IPL_DEPTH_8U, 1), 1);
    }
    if (c->work8U1 == nullptr) {
      ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, kIW, kIH, IPL_DEPTH_8U, 1), 1);
    }
    if (c->objectList == nullptr) {
      ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    }
    ASSERT_EQ(zuFaceDetector_Create(&module), 1);
    ASSERT_EQ(zuFaceDetector_SetDefaults(settings()), 1);
    ASSERT_EQ(zuFaceDetector_SetVideoFormat(module, si.data), 1);
    settings()->faceDetectorEnabled = 1;
    settings()->prop471 = 1;
    settings()->prop2310 = 0;  // every NPD detection is a face of its own
    // The fixture model stands in for face model 2: pixel (10, 10) of the window bright against
    // pixel (0, 0).
    model.addStump(210, 0, 0, 200, 1.0, -1.0, 0.0);
    fixture = model.model();
    zuFaceDetectorNpd_SetModel(&module->npd, &fixture);
    fill(kDark, 128, 128);
  }
  void TearDown() override {
    zuFaceDetector_Release(&module);
    si.tearDown();
  }
  zuInputData* settings() { return si.data->inputData; }
  zuCommonData* common() { return si.data->commonData; }

  // Pixel (x, y) of the input plane as Y, Cr, Cb.
  void put(int x, int y, uint8_t luma, uint8_t cr, uint8_t cb) {
    uint8_t* p = si.planes[0].ptr<uint8_t>(y) + 3 * x;
    p[0] = luma;
    p[1] = cr;
    p[2] = cb;
  }
  void fill(uint8_t luma, uint8_t cr, uint8_t cb) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) put(x, y, luma, cr, cb);
  }
  // A bright 2 x 2 spot with its top-left pixel at (x, y).
  void spot(int x, int y) {
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) put(x + dx, y + dy, kBright, 128, 128);
  }
  std::vector<iFace> process() {
    si.startFrame();
    EXPECT_EQ(zuFaceDetector_Process(module), 1);
    return facesOf(module->faces);
  }
  // A confirmed object with the smoothed box (internal pixels).
  zuObject* addObject(int id, ZuRect box, int objClass) {
    int index = -1;
    EXPECT_EQ(zuObjectList_Append(common()->objectList, nullptr, &index, nullptr), 1);
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(common()->objectList, index, &o), 1);
    o->id = id;
    o->flags = kZuObjectConfirmed;
    o->suspect = 0;
    o->smoothedBox = box;
    o->objClass = objClass;
    return o;
  }
  void expectBox(const iFace& f, int l, int t, int r, int b) {
    EXPECT_EQ(f.m_u_bBox.m_i_lCol, l);
    EXPECT_EQ(f.m_u_bBox.m_i_tRow, t);
    EXPECT_EQ(f.m_u_bBox.m_i_rCol, r);
    EXPECT_EQ(f.m_u_bBox.m_i_bRow, b);
  }

  StorageInstance si;
  zuFaceDetector* module = nullptr;
  NpdModelBuilder model;
  zuNpdModel fixture{};
};

TEST_F(FaceModule, RegionMethodWithAnNpdModelFollowsTheFace) {
  settings()->faceDetectorMethod = 1;
  settings()->prop2311 = 2;
  // The spot at (50, 40) makes the 20 x 20 window at (40, 30) a detection (scanned region
  // 159 x 119: sides 20 to 23, one scale, step 2). Box factor 2 x 1.1: side (int)44.0 = 44 at
  // 40 + 10 - 22 = 28, 30 + 10 - 22 = 18. Score 1: confidence (int)(100 / (1 + e^(-2/32))) = 51.
  spot(50, 40);
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_b_hasID, 1);
  EXPECT_EQ(faces[0].m_i_ID, 1u);
  EXPECT_EQ(faces[0].m_i_confidence, 51u);
  expectBox(faces[0], 28, 18, 71, 61);
  faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 1u) << "the same face, the same id";

  // Moved far: a new face, a new id.
  fill(kDark, 128, 128);
  spot(110, 80);
  faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 2u);
  expectBox(faces[0], 88, 58, 131, 101);

  // Near the left border the enlarged box crosses it: not reported.
  fill(kDark, 128, 128);
  spot(12, 40);  // window at (2, 30): box from 2 + 10 - 22 = -10
  EXPECT_TRUE(process().empty());
}

TEST_F(FaceModule, RegionMethodGroupsTheNpdDetections) {
  settings()->faceDetectorMethod = 1;
  settings()->prop2311 = 2;
  settings()->prop2310 = 2;
  spot(50, 40);  // one window: a group of one, below the threshold
  EXPECT_TRUE(process().empty());
  // A 4 x 4 spot: windows at x 40, 42 and y 30, 32, one group with the mean square (41, 31, 20);
  // sum 4 x 2 = 8: confidence (int)(100 / (1 + e^(-8/32))) = 56; doubled x 1.1: side 44 at
  // 41 + 10 - 22 = 29, 31 + 10 - 22 = 19.
  spot(52, 40);
  spot(50, 42);
  spot(52, 42);
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_confidence, 56u);
  expectBox(faces[0], 29, 19, 72, 62);
}

TEST_F(FaceModule, RegionMethodReportsFacesInFramePixels) {
  settings()->faceDetectorMethod = 1;
  settings()->prop2311 = 2;
  // The region (40, 30, 119, 89): sides 20 to 89 x 25 / 100 = 22, one scale. The window at the
  // region's origin is the hit; its face is at (28, 18) .. (71, 61) of the frame.
  const float region[4] = {100.0f, 25.0f, 100.0f, 25.0f};
  std::memcpy(settings()->faceDetectorRegion, region, sizeof(region));
  settings()->faceDetectorMaxSize = 25;
  spot(50, 40);
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  expectBox(faces[0], 28, 18, 71, 61);
  // A spot left of the region is not searched.
  fill(kDark, 128, 128);
  spot(30, 40);
  EXPECT_TRUE(process().empty());
}

TEST_F(FaceModule, RegionMethodReportsNothingWithoutAUsableDetector) {
  settings()->faceDetectorMethod = 1;
  spot(50, 40);
  const int detectors[] = {1, 7, -1};  // built-in model 1 is empty; 7 and -1 select none
  for (int d : detectors) {
    SCOPED_TRACE(d);
    settings()->prop2311 = d;
    EXPECT_TRUE(process().empty());
  }
  EXPECT_EQ(module->npd.model, &kZuNpdFaceModel1);
  zuFaceDetector_SyncNpdModel(module, 7);
  EXPECT_EQ(module->npd.model, nullptr) << "no model for an unknown number";
  EXPECT_EQ(module->npdModelNumber, 0);
  zuFaceDetector_SyncNpdModel(module, 2);
  EXPECT_EQ(module->npd.model, &kZuNpdFaceModel2);
}

TEST_F(FaceModule, EveryRunEmptiesTheFaceListFirstEvenWhenItStopsEarly) {
  settings()->faceDetectorMethod = 1;
  settings()->prop2311 = 2;
  spot(50, 40);
  ASSERT_EQ(process().size(), 1u);
  // Method 0 with mode 0 stops before any search.
  settings()->faceDetectorMethod = 0;
  settings()->faceDetectorMode = 0;
  EXPECT_TRUE(process().empty());

  settings()->faceDetectorMethod = 1;
  ASSERT_EQ(process().size(), 1u);
  // No luminance at input resolution (a pixel format without one).
  settings()->pixelFormat = 7;
  EXPECT_EQ(zuFaceDetector_Process(module), 1);
  EXPECT_EQ(module->faces->count, 0);
  settings()->pixelFormat = 9;

  ASSERT_EQ(process().size(), 1u);
  settings()->faceDetectorMethod = 5;  // no such method
  EXPECT_TRUE(process().empty());

  // Disabled: the list keeps the faces of the last run; enabling or disabling empties it.
  settings()->faceDetectorMethod = 1;
  ASSERT_EQ(process().size(), 1u);
  settings()->faceDetectorEnabled = 0;
  EXPECT_EQ(process().size(), 1u);
  const int32_t off = 0;
  ASSERT_EQ(zuFaceDetector_SetProperty(module, 2300, &off), 1);
  EXPECT_EQ(module->faces->count, 0);
}

TEST_F(FaceModule, ClearAndANewFormatRestartTheIds) {
  settings()->faceDetectorMethod = 1;
  settings()->prop2311 = 2;
  spot(50, 40);
  ASSERT_EQ(process().at(0).m_i_ID, 1u);
  ASSERT_EQ(zuFaceDetector_Clear(module), 1);
  EXPECT_EQ(module->faces->count, 1) << "Clear keeps the face list";
  fill(kDark, 128, 128);
  spot(110, 80);
  EXPECT_EQ(process().at(0).m_i_ID, 1u);
  ASSERT_EQ(zuFaceDetector_SetVideoFormat(module, si.data), 1);
  fill(kDark, 128, 128);
  spot(50, 40);
  EXPECT_EQ(process().at(0).m_i_ID, 1u);
}

TEST_F(FaceModule, ObjectMethodSearchesTheHeadAreaOfConfirmedObjects) {
  settings()->prop2311 = 2;
  // Object box (20, 20, 20, 30) internal: x 40, w 40, y0 40, h0 60 at input resolution; k = 20;
  // head area (40, 20, 40, 38). The spot at (50, 30) makes the window at head (0, 0) a hit.
  // Boxes: x 1.1 gives side 22 at -1, then x 2 side 44 at -12: (28, 8) .. (71, 51).
  addObject(7, ZuRect{20, 20, 20, 30}, 4);
  zuObject* unconfirmed = addObject(8, ZuRect{20, 20, 20, 30}, 4);
  unconfirmed->flags = 0;
  zuObject* suspect = addObject(9, ZuRect{20, 20, 20, 30}, 4);
  suspect->suspect = 1;
  const zuIdMapEntry mapped{7, 1007};
  ASSERT_EQ(zuDynArray_Append(si.data->outputData->idMap, &mapped), 1);
  spot(50, 30);
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 1007u) << "the object's output id";
  EXPECT_EQ(faces[0].m_i_confidence, 51u);
  expectBox(faces[0], 28, 8, 71, 51);

  // Ids not mapped, or the mapped mode off: the object's own id.
  settings()->prop471 = 0;
  faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 7u);
  settings()->prop471 = 1;
  zuDynArray_SetCount(si.data->outputData->idMap, 0);
  faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 7u);

  // A region that leaves out the head area: nothing.
  const float region[4] = {100.0f, 60.0f, 100.0f, 0.0f};
  std::memcpy(settings()->faceDetectorRegion, region, sizeof(region));
  EXPECT_TRUE(process().empty());
}

// Skin in Y, Cr, Cb of an RGB colour, by OpenCV's conversion.
cv::Vec3b yCrCbOf(uint8_t r, uint8_t g, uint8_t b) {
  cv::Mat rgb(1, 1, CV_8UC3, cv::Scalar(r, g, b));
  cv::Mat ycc;
  cv::cvtColor(rgb, ycc, cv::COLOR_RGB2YCrCb);
  return ycc.at<cv::Vec3b>(0, 0);
}

class SkinFallback : public FaceModule {
 protected:
  void SetUp() override {
    FaceModule::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    settings()->prop2311 = 7;  // no detector: only the skin test can find a face
    // The head area (40, 20, 40, 38) is foreground; a 20 x 20 skin patch at (50, 30), which is
    // the 10 x 10 square (25, 15) .. (34, 24) of the internal frame.
    cvSet(common()->fgMask, cvScalar(0));
    for (int y = 10; y < 29; ++y)
      for (int x = 20; x < 40; ++x) CV_IMAGE_ELEM(common()->fgMask, uint8_t, y, x) = 255;
    skinPatch(yCrCbOf(224, 172, 140));
  }
  void skinPatch(cv::Vec3b ycc) {
    for (int y = 30; y < 50; ++y)
      for (int x = 50; x < 70; ++x) put(x, y, ycc[0], ycc[1], ycc[2]);
  }
};

TEST_F(SkinFallback, AClassTwoObjectWithoutFaceGetsTheSkinSquare) {
  settings()->prop1118 = 0;  // no scene model
  addObject(7, ZuRect{20, 20, 20, 30}, 2);
  // The contour's box (5, 5, 10, 10) in the internal head area: 20 x 20 input pixels, radius
  // 10, side 20 at (5 x 2 + 10 - 10, 5 x 2 + 20 / 4 - 10) = (10, 5) of the head area; doubled
  // about its centre: 40 x 40 at (0, -5), in the frame (40, 15) .. (79, 54).
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].m_i_ID, 7u);
  EXPECT_EQ(faces[0].m_i_confidence, 50u);
  expectBox(faces[0], 40, 15, 79, 54);
  // The skin pixels are marked in the shared scratch image.
  EXPECT_EQ(CV_IMAGE_ELEM(common()->work8U1, uint8_t, 20, 30), 255);
  EXPECT_EQ(CV_IMAGE_ELEM(common()->work8U1, uint8_t, 5, 5), 0);
}

TEST_F(SkinFallback, OnlyForClassTwoOnForegroundSkin) {
  settings()->prop1118 = 0;
  zuObject* o = addObject(7, ZuRect{20, 20, 20, 30}, 4);
  EXPECT_TRUE(process().empty()) << "class 4";
  o->objClass = 2;
  skinPatch(yCrCbOf(60, 90, 200));  // blue
  EXPECT_TRUE(process().empty()) << "not skin";
  skinPatch(yCrCbOf(224, 172, 140));
  cvSet(common()->fgMask, cvScalar(0));
  EXPECT_TRUE(process().empty()) << "not on the foreground";
}

TEST_F(SkinFallback, WithASceneModelTheExpectedSizesGiveTheRadius) {
  zuSceneModel* scene = si.storage->ext->sceneModel;
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->gridTop, nullptr);
  ASSERT_NE(scene->gridBottom, nullptr);
  settings()->prop1118 = 8;
  scene->valid = 1;
  // Expected top width 10 and height 30 everywhere (the object is 30 high), bottom width 12:
  // radius max(10 x 2, 12 x 2) / 4 = 6, side 12 at (5 x 2 + 10 - 6, 5 x 2 + 5 - 6) = (14, 9);
  // doubled: 24 x 24 at (8, 3) of the head area, (48, 23) .. (71, 46) in the frame.
  cvSet(scene->gridTop, cvScalar(10, 30));
  cvSet(scene->gridBottom, cvScalar(12, 40));
  addObject(7, ZuRect{20, 20, 20, 30}, 2);
  std::vector<iFace> faces = process();
  ASSERT_EQ(faces.size(), 1u);
  expectBox(faces[0], 48, 23, 71, 46);
  // Expected sizes that fit neither the object's height nor its width: the contour does not
  // count.
  cvSet(scene->gridTop, cvScalar(10, 100));
  cvSet(scene->gridBottom, cvScalar(100, 40));
  EXPECT_TRUE(process().empty());
}

// --- through the engine's exports ----------------------------------------------------------------

class FaceProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  zuFaceDetector* module() const {
    return static_cast<zuFaceDetector*>(engine->modules[ZU_SLOT_FACE_DETECTOR]);
  }
  zuEngine* engine = nullptr;
};

int32_t floatCell(float v) {
  int32_t c;
  std::memcpy(&c, &v, sizeof(c));
  return c;
}
float asFloat(int32_t c) {
  float v;
  std::memcpy(&v, &c, sizeof(v));
  return v;
}

TEST_F(FaceProperties, CellsAreCheckedAndClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int id;
    int32_t cell;
    int result;
    float readBack;  // as a float cell, or the int of an int cell
    const char* why;
  } cases[] = {
      {2305, floatCell(150.5f), 1, 150.5f, "box scale"},
      {2305, floatCell(-20.0f), 1, 0.0f, "box scale below 0"},
      {2305, floatCell(1e9f), 1, 100000.0f, "box scale above 1000 times"},
      {2305, floatCell(nan), -1, 0.0f, "box scale NaN"},
      {2305, floatCell(inf), -1, 0.0f, "box scale infinite"},
      {2306, floatCell(5.9f), 1, 5.0f, "minimum size truncated"},
      {2306, floatCell(150.0f), 1, 100.0f, "minimum size above 100 percent"},
      {2306, floatCell(-3.0f), 1, 0.0f, "minimum size below 0"},
      {2306, floatCell(1e20f), 1, 100.0f, "minimum size huge"},
      {2306, floatCell(-inf), -1, 0.0f, "minimum size infinite"},
      {2307, floatCell(30.2f), 1, 30.0f, "maximum size"},
      {2307, floatCell(1000.0f), 1, 100.0f, "maximum size above 100 percent"},
      {2307, floatCell(nan), -1, 0.0f, "maximum size NaN"},
      {2310, floatCell(3.7f), 1, 3.0f, "minimum neighbours"},
      {2310, floatCell(1e20f), -1, 0.0f, "minimum neighbours beyond int"},
      {2311, floatCell(0.0f), 1, 0.0f, "the LBP cascade"},
      {2311, floatCell(nan), -1, 0.0f, "detector NaN"},
      {2312, floatCell(-4.0f), 1, -4.0f, "tree limit: every tree"},
      {2312, floatCell(inf), -1, 0.0f, "tree limit infinite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int32_t before = 0;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &before), 1);
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &c.cell), c.result);
    int32_t back = 0;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &back), 1);
    if (c.result == 1) {
      EXPECT_EQ(asFloat(back), c.readBack);
    } else {
      EXPECT_EQ(back, before) << "a refused cell leaves the value";
    }
  }
  const zuInputData* s = engine->allData->inputData;
  EXPECT_EQ(s->faceDetectorMinSize, 100);
  EXPECT_EQ(s->faceDetectorMaxSize, 100);
}

TEST_F(FaceProperties, IntCellsRegionAndRefusals) {
  const struct {
    int id;
    int32_t cell;
    int result;
    int32_t readBack;
  } ints[] = {{2300, 5, 1, 1}, {2300, -1, 1, 1}, {2300, 0, 1, 0}, {2301, 1, 1, 1},
              {2301, 7, 1, 7}, {2303, 0, 1, 0}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &c.cell), c.result);
    int32_t back = -9;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &back), 1);
    EXPECT_EQ(back, c.readBack);
  }
  const float region[4] = {80.0f, 10.0f, 70.0f, 5.0f};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2304, region), 1);
  const float bad[][4] = {{std::numeric_limits<float>::quiet_NaN(), 0, 100, 0},
                          {2e6f, 0, 100, 0},
                          {100, 0, std::numeric_limits<float>::infinity(), 0}};
  for (const auto& b : bad) EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2304, b), -1);
  float back[4] = {};
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2304, back), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], region[i]);
  // The faces array is not a scalar; null cells.
  int32_t cell = 0;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2302, &cell), -6);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2302, &cell), -6);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2305, nullptr), -1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2305, nullptr), -2);
  EXPECT_EQ(zuFaceDetector_SetProperty(module(), 2305, nullptr), -2);
  EXPECT_EQ(zuFaceDetector_GetProperty(nullptr, 2305, &cell), -2);
  EXPECT_EQ(zuFaceDetector_GetProperty(module(), 2399, &cell), -6);
}

TEST_F(FaceProperties, UnnamedIdsHaveNoTypeAndNoIdHasARange) {
  for (int id = 2310; id <= 2312; ++id) {
    int type = -1, kind = -1, readOnly = -1;
    EXPECT_EQ(zuEngineManager_GetPropertyType(id, &type, &kind, &readOnly), -6) << id;
    int32_t cell = 0;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &cell), 1) << id;
    EXPECT_EQ(asFloat(cell), id == 2312 ? 0.0f : 2.0f) << id;
  }
  for (int id = 2300; id <= 2312; ++id) {
    float lo = 0, hi = 0;
    EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(id, &lo, &hi), -6) << id;
  }
}

TEST_F(FaceProperties, TheFacesArrayIsReadOnly) {
  const iFace stored[2] = {{1, 5, {30, 10, 40, 20}, 75}, {1, 6, {60, 50, 70, 55}, 50}};
  for (const iFace& f : stored) ASSERT_EQ(zuDynArray_Append(module()->faces, &f), 1);
  iFace out[3] = {};
  int count = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, out, 3, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[1].m_i_ID, 6u);
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, out, 1, &count), 1);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, out, 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, out, -1, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, nullptr, 3, &count), -2);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, out, 3, nullptr), -2);
  int size = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2302, &size), 1);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2302, nullptr), -2);
  iFace one{};
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2302, 1, &one), 1);
  EXPECT_EQ(one.m_u_bBox.m_i_lCol, 50);
  const int badIndex[] = {2, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  for (int i : badIndex) EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2302, i, &one), -1);
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2302, 0, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 2302, stored, 2), -6);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 2302, stored, -5), -6);
  EXPECT_EQ(zuFaceDetector_ArrayProperty_Get(module(), out, 3, nullptr), -2);
  EXPECT_EQ(zuFaceDetector_ArrayProperty_GetSize(nullptr, &size), -2);

  // Enabling empties the list.
  const int32_t on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2300, &on), 1);
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2302, &size), 1);
  EXPECT_EQ(size, 0);
}

TEST_F(FaceProperties, FaceRecordValues) {
  const uint32_t blocks = zuMemLiveBlocks();
  void* value = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2302, &value), 1);
  ASSERT_NE(value, nullptr);
  const std::vector<uint8_t> zero(sizeof(iFace), 0);
  EXPECT_EQ(std::memcmp(value, zero.data(), sizeof(iFace)), 0);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2302, &value), 1);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2302, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 2302, nullptr), -2);
  EXPECT_EQ(zuFaceDetector_CreatePropertyValue(module(), 2301, &value), -6);
  EXPECT_EQ(zuFaceDetector_ReleasePropertyValue(2301, &value), -6);
}

TEST_F(FaceProperties, TheModuleRunsInThePipelineAfterOutputPreparation) {
  // Method 1 on the LBP cascade over a flat frame: no face, but the run empties the list.
  const int32_t on = 1, method = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2300, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2301, &method), 1);
  const float lbp = 0.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2311, &lbp), 1);
  const iFace stale{1, 5, {30, 10, 40, 20}, 75};
  ASSERT_EQ(zuDynArray_Append(module()->faces, &stale), 1);
  std::vector<uint8_t> bgr(640 * 480 * 3, 100);
  iImage plane{bgr.data(), static_cast<uint32_t>(bgr.size()), 640, 480, 640 * 3};
  int dateTime[6] = {2026, 12, 28, 8, 0, 0};
  ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, dateTime, 40), 1);
  int size = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2302, &size), 1);
  EXPECT_EQ(size, 0);
}

}  // namespace
