// A small instance for the blob stage tests: the data block with an internal size, the
// foreground mask, the blob array and label image, a tune manager, and the blob manager bound
// to it (its detector included).
#ifndef ZU_TESTS_ENGINE_OBJECTDETECTION_BLOB_FIXTURE_H
#define ZU_TESTS_ENGINE_OBJECTDETECTION_BLOB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include <opencv2/core.hpp>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuEngineTuneMgr.h"
#include "zuImageAlloc.h"

// The fixture owns the data block, both managers, the validator and the colour image; the mask,
// the label image and the blob list hang on the common data. The accessors below follow these
// pointers unchecked, so setUp must have succeeded before they are used.
struct BlobInstance {
  zuAllData* data = nullptr;
  zuBlobManager* manager = nullptr;
  zuEngineTuneMgr* tune = nullptr;
  zuValidateMgr* validator = nullptr;
  ZuImage* bgr = nullptr;

  // The order matters: the internal size, images, blob list, tune manager and validator are in
  // place before the blob manager is bound to the data block. A failed ASSERT leaves setUp at
  // once, and the pointers not reached yet stay null.
  void setUp(int w, int h) {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuAllData_SetDefaults(data->inputData);
    ASSERT_EQ(zuBlobManager_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuValidateMgr_SetDefaults(data->inputData), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = w;
    c->internalHeight = h;
    ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&bgr, w, h, IPL_DEPTH_8U, 3), 1);
    ASSERT_EQ(zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2), 1);
    ASSERT_EQ(zuEngineTuneMgr_Create(&tune), 1);
    c->tuneMgr = tune;
    ASSERT_EQ(zuValidateMgr_Create(&validator), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(validator, data), 1);
    c->validateMgr = validator;
    ASSERT_EQ(zuBlobManager_Create(&manager), 1);
    ASSERT_EQ(zuBlobManager_SetVideoFormat(manager, data), 1);
  }
  void tearDown() {
    // The manager goes first because it is bound to the data block. The two borrowed pointers are
    // then cleared, so the block does not point at objects released before it.
    zuBlobManager_Release(&manager);
    if (data != nullptr) {
      data->commonData->tuneMgr = nullptr;
      data->commonData->validateMgr = nullptr;
    }
    zuValidateMgr_Release(&validator);
    zuEngineTuneMgr_Release(&tune);
    zuImageAlloc_Release(&bgr);
    zuAllData_Release(&data);
  }

  zuCommonData* common() const { return data->commonData; }
  cv::Mat mask() const { return wrap(common()->fgMask, CV_8UC1); }
  cv::Mat labels() const { return wrap(common()->blobLabels, CV_8UC1); }
  cv::Mat color() const { return wrap(bgr, CV_8UC3); }
  int count() const { return common()->blobList->count; }
  // The index must lie in 0 .. count() - 1, since the result of the lookup is not checked.
  zuBlob& blob(int i) const {
    void* p = nullptr;
    zuDynArray_GetAt(common()->blobList, i, &p);
    return *static_cast<zuBlob*>(p);
  }
  // Makes a view without copying, so drawing into mask() changes the very image the detector
  // reads. The row stride comes from widthStep because rows may be padded.
  static cv::Mat wrap(ZuImage* img, int type) {
    return cv::Mat(img->height, img->width, type, img->imageData,
                   static_cast<size_t>(img->widthStep));
  }
  // The distinct non-zero values of the label image.
  std::set<int> labelValues() const {
    std::set<int> values;
    const cv::Mat l = labels();
    for (int y = 0; y < l.rows; ++y)
      for (int x = 0; x < l.cols; ++x)
        if (l.at<uint8_t>(y, x) != 0) values.insert(l.at<uint8_t>(y, x));
    return values;
  }
  // Every pixel carrying label i + 1 lies inside blob i's box grown by one pixel.
  void expectLabelsInBoxes() const {
    const cv::Mat l = labels();
    for (int y = 0; y < l.rows; ++y)
      for (int x = 0; x < l.cols; ++x) {
        const int v = l.at<uint8_t>(y, x);
        if (v == 0) continue;
        // This must come before the lookup: it keeps v - 1 inside the blob list.
        ASSERT_LE(v, count()) << x << "," << y;
        const ZuRect& b = blob(v - 1).box;
        // A box with x 10 and width 40 covers columns 10 to 49, so columns 9 to 50 are accepted. A
        // blob without any labelled pixel is not noticed here.
        ASSERT_TRUE(x >= b.x - 1 && x <= b.x + b.width && y >= b.y - 1 && y <= b.y + b.height)
            << "label " << v << " at " << x << "," << y;
      }
  }
};

#endif  // ZU_TESTS_ENGINE_OBJECTDETECTION_BLOB_FIXTURE_H
