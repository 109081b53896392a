// Method 0 of the face detector with the LBP cascade on OpenCV's sample image messi5.jpg
// (548 x 342): a confirmed object over the player's body gets the face in its head area. The
// face (brows to chin, ear to ear) lies at (226, 96), 32 x 36 pixels, read off the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../storage_fixture.h"
#include "FaceDetection/zuFaceDetector.h"
#include "ObjectDetection/zuObject.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 548, kH = 342, kIW = 274, kIH = 171;

TEST(FaceDetectorSample, ObjectMethodFindsMessisFaceWithTheLbpCascade) {
  const cv::Mat bgr = cv::imread(std::string(ZU_OPENCV_SAMPLES_DIR) + "/messi5.jpg");
  ASSERT_EQ(bgr.cols, kW);
  ASSERT_EQ(bgr.rows, kH);
  StorageInstance si;
  si.setUp(9, kW, kH, kIW, kIH, 2.0f);  // packed Y, Cr, Cb
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  for (int y = 0; y < kH; ++y) std::memcpy(si.planes[0].ptr(y), ycc.ptr(y), kW * 3);
  zuCommonData* c = si.data->commonData;
  if (c->objectList == nullptr) {
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  }
  zuFaceDetector* module = nullptr;
  ASSERT_EQ(zuFaceDetector_Create(&module), 1);
  zuInputData* s = si.data->inputData;
  ASSERT_EQ(zuFaceDetector_SetDefaults(s), 1);
  ASSERT_EQ(zuFaceDetector_SetVideoFormat(module, si.data), 1);
  s->faceDetectorEnabled = 1;
  s->faceDetectorMethod = 0;
  s->prop2311 = 0;  // the LBP cascade
  s->prop471 = 0;   // the object's own id
  // The body from x 170 to 309 and y 140 to 339: head area x 170 .. 309, y 70 .. 199.
  int index = -1;
  ASSERT_EQ(zuObjectList_Append(c->objectList, nullptr, &index, nullptr), 1);
  zuObject* o = nullptr;
  ASSERT_EQ(zuObjectList_GetAt(c->objectList, index, &o), 1);
  o->id = 12;
  o->flags = kZuObjectConfirmed;
  o->smoothedBox = ZuRect{85, 70, 70, 100};
  o->objClass = 2;

  si.startFrame();
  ASSERT_EQ(zuFaceDetector_Process(module), 1);
  ASSERT_EQ(module->faces->count, 1);
  iFace f{};
  ASSERT_EQ(zuDynArray_CopyOut(module->faces, 0, &f), 1);
  EXPECT_EQ(f.m_i_ID, 12u);
  EXPECT_EQ(f.m_i_confidence, 75u) << "the cascade's face, not the skin square";
  // Doubled about its centre: the centre stays within a few pixels of the face's (242, 114)
  // and the side is twice a face side of 28 to 44 pixels.
  const int cx = (f.m_u_bBox.m_i_lCol + f.m_u_bBox.m_i_rCol) / 2;
  const int cy = (f.m_u_bBox.m_i_tRow + f.m_u_bBox.m_i_bRow) / 2;
  const int side = f.m_u_bBox.m_i_rCol - f.m_u_bBox.m_i_lCol + 1;
  EXPECT_NEAR(cx, 242, 10);
  EXPECT_NEAR(cy, 114, 10);
  EXPECT_GE(side, 56);
  EXPECT_LE(side, 88);

  // A region that leaves the head out finds nothing.
  const float region[4] = {100.0f, 70.0f, 100.0f, 0.0f};
  std::memcpy(s->faceDetectorRegion, region, sizeof(region));
  si.startFrame();
  ASSERT_EQ(zuFaceDetector_Process(module), 1);
  EXPECT_EQ(module->faces->count, 0);
  zuFaceDetector_Release(&module);
  si.tearDown();
}

}  // namespace
