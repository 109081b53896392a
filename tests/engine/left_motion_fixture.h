// An instance for the motion-history candidate method: the per-frame storage over packed BGR
// host frames at the internal size, the common data's shared scratch image, foreground mask,
// blob array and blob label image, the engine clock driven by the test, and the method bound to
// it. A frame is handed in with its foreground mask; every 8-connected region of the mask becomes
// a blob (index i, label i + 1), as the blob stage would give them.
#ifndef ZU_TESTS_ENGINE_LEFT_MOTION_FIXTURE_H
#define ZU_TESTS_ENGINE_LEFT_MOTION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuBlob.h"
#include "storage_fixture.h"
#include "zuLeftDetectorByMotion.h"

struct MotionScene {
  StorageInstance inst;
  zuLeftDetectorByMotion* method = nullptr;
  int W = 0, H = 0;
  uint32_t nowMs = 1000;  // engine time of the next frame

  void setUp(int w, int h) {
    W = w;
    H = h;
    inst.setUp(0, w, h, w, h, 1.0f);
    zuCommonData* c = common();
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2), 1);
    ASSERT_EQ(zuLeftDetectorByMotion_Create(&method), 1);
    ASSERT_EQ(zuLeftDetectorByMotion_SetVideoFormat(method, inst.data), 1);
  }
  void tearDown() {
    EXPECT_EQ(zuLeftDetectorByMotion_Release(&method), 1);
    inst.tearDown();
  }
  zuCommonData* common() const { return inst.data->commonData; }

  // Puts a frame and its foreground into the instance and starts the frame at nowMs.
  void load(const cv::Mat& bgr, const cv::Mat& fg) {
    zuCommonData* c = common();
    c->clock.initialised = 1;
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs = nowMs;
    cv::Mat(bgr.rows, bgr.cols * 3, CV_8UC1, bgr.data, bgr.step).copyTo(inst.planes[0]);
    inst.startFrame();
    view(c->fgMask).setTo(0);
    view(c->blobLabels).setTo(0);
    zuBlobArray_Clear(c->blobList);
    if (fg.empty()) return;
    fg.copyTo(view(c->fgMask));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < n && i < 256; ++i) {
      const ZuRect box{stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)};
      zuBlobArray_AppendBox(c->blobList, &box);
      view(c->blobLabels).setTo(i, labels == i);
    }
  }

  // One whole frame: load, the method's step, frame end; the clock moves on by stepMs.
  int step(const cv::Mat& bgr, const cv::Mat& fg, uint32_t stepMs = 50) {
    load(bgr, fg);
    const int r = zuLeftDetectorByMotion_Process(method);
    zuCommonStorage_FrameEnd(inst.data);
    nowMs += stepMs;
    return r;
  }

  int candidateCount() const {
    int n = 0;
    zuDynArray_GetCount(method->candidates, &n);
    return n;
  }
  zuLeftCandidate candidate(int i) const {
    zuLeftCandidate c{};
    zuDynArray_CopyOut(method->candidates, i, &c);
    return c;
  }
  int regionCount() const {
    int n = 0;
    zuDynArray_GetCount(method->regionHistory, &n);
    return n;
  }
  zuLeftMotionRegion region(int i) const {
    zuLeftMotionRegion r{};
    zuDynArray_CopyOut(method->regionHistory, i, &r);
    return r;
  }
};

inline bool sameRect(const ZuRect& a, const ZuRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

#endif  // ZU_TESTS_ENGINE_LEFT_MOTION_FIXTURE_H
