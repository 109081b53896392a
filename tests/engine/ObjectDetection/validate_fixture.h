// A small instance for the validation manager's tests: the per-frame storage, the foreground
// manager, synthetic frame, background, foreground mask and label images, and the validation
// manager bound to it.
#ifndef ZU_TESTS_ENGINE_OBJECTDETECTION_VALIDATE_FIXTURE_H
#define ZU_TESTS_ENGINE_OBJECTDETECTION_VALIDATE_FIXTURE_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "../storage_fixture.h"
#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"

// An instance at 100 x 80 with the per-frame storage, the foreground manager, synthetic frame,
// background, foreground mask and label images, and the validation manager bound to it.
class ValidateChain : public ::testing::Test {
 protected:
  static constexpr int W = 100;
  static constexpr int H = 80;
  void SetUp() override {
    inst.setUp(4, W, H, W, H, 1.0f);
    if (HasFatalFailure()) return;
    zuValidateMgr_SetDefaults(s());
    ASSERT_EQ(zuValidateMgr_Create(&manager), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(manager, inst.data), 1);
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuDynArray_Create(&c->blobList, sizeof(zuBlob), 1, 2), 1);
    ASSERT_EQ(zuImageAlloc_Create(&background, W, H, IPL_DEPTH_8U, 3), 1);
    gray = own(&st()->gray, &st()->grayValid, 1);
    color = own(&st()->color, &st()->colorValid, 3);
    bgGray = own(&st()->bgGray, &st()->bgGrayValid, 1);
    st()->background = background;
    st()->backgroundValid = 1;
    for (ZuImage* img : {gray, color, bgGray, background, c->fgMask, c->blobLabels,
                         c->objectLabels})
      view(img).setTo(0);
  }
  void TearDown() override {
    zuCommonData* c = inst.data->commonData;
    st()->background = nullptr;
    st()->backgroundValid = 0;
    zuImageAlloc_Release(&background);
    zuImageAlloc_Release(&c->fgMask);
    zuImageAlloc_Release(&c->blobLabels);
    zuImageAlloc_Release(&c->objectLabels);
    zuDynArray_Release(&c->blobList);
    zuValidateMgr_Release(&manager);
    inst.tearDown();
  }
  // The storage's own image in a slot (made when missing), marked valid for this frame.
  ZuImage* own(ZuImage** slot, int32_t* valid, int channels) {
    if (*slot == nullptr) zuImageAlloc_Create(slot, W, H, IPL_DEPTH_8U, channels);
    *valid = 1;
    return *slot;
  }
  zuInputData* s() { return inst.data->inputData; }
  zuCommonStorage* st() { return inst.storage; }
  zuCommonData* common() { return inst.data->commonData; }
  // Paints a region: label value, foreground, frame and background colours (Y, Cr, Cb).
  void paint(const cv::Rect& r, int value, cv::Scalar frameYcc, cv::Scalar bgYcc) {
    view(common()->blobLabels)(r).setTo(value);
    view(common()->fgMask)(r).setTo(255);
    view(color)(r).setTo(frameYcc);
    view(background)(r).setTo(bgYcc);
    view(gray)(r).setTo(frameYcc[0]);
    view(bgGray)(r).setTo(bgYcc[0]);
  }
  // Only the named test of the chain on (besides what the caller sets).
  void only(int32_t zuInputData::*test) {
    s()->prop429 = 0;
    s()->*test = 1;
  }
  int32_t chain(const ZuRect& box, int label, int32_t* scores = nullptr, int known = 0,
                int* result = nullptr) {
    int32_t verdict = -7;
    const int r = zuValidateMgr_ValidateRegion(manager, known, &box, label, common()->blobLabels,
                                               &verdict, scores);
    if (result != nullptr) *result = r;
    return verdict;
  }
  StorageInstance inst;
  zuValidateMgr* manager = nullptr;
  ZuImage* gray = nullptr;
  ZuImage* color = nullptr;
  ZuImage* bgGray = nullptr;
  ZuImage* background = nullptr;
};

#endif  // ZU_TESTS_ENGINE_OBJECTDETECTION_VALIDATE_FIXTURE_H
