// A small instance for the per-frame storage tests: the data block with a pixel format, an
// internal size and scale factor, host planes held in cv::Mat buffers, the previous-frame
// images, a worker team, the foreground manager in its slot and the storage itself.
#ifndef ZU_TESTS_ENGINE_STORAGE_FIXTURE_H
#define ZU_TESTS_ENGINE_STORAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "FGExtractors/zuFGManager.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"

struct StorageInstance {
  zuEngine engine{};
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  zuFGManager* fg = nullptr;
  std::vector<cv::Mat> planes;  // host pixels

  // fmt, input size, internal size, scale factor, worker team members.
  void setUp(int fmt, int w, int h, int iw, int ih, float f, int team = 1) {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    engine.allData = data;
    zuInputData* s = data->inputData;
    zuAllData_SetDefaults(s);
    zuFGManager_SetDefaults(s);
    s->pixelFormat = fmt;
    s->width = w;
    s->height = h;
    zuCommonData* c = data->commonData;
    c->internalWidth = iw;
    c->internalHeight = ih;
    c->scaleFactor = f;
    ASSERT_EQ(zuImageAlloc_Create(&c->prevColorFrame, iw, ih, IPL_DEPTH_8U, 3), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->prevGrayFrame, iw, ih, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->learnFrame, iw, ih, IPL_DEPTH_8U, 3), 1);
    if (fmt == 0 || fmt == 7 || fmt == 9) {
      ASSERT_EQ(zuImageAlloc_Create(&c->prevInputFrame, iw, ih, IPL_DEPTH_8U, 3), 1);
    }
    ASSERT_EQ(zuWorkerTeam_Create(&c->workerTeam, team), 1);
    ASSERT_EQ(zuInputData_CreatePlaneHeaders(s), 1);
    for (ZuImage* p : s->inputPlanes) {
      if (!p) break;
      const int bytes = p->nChannels * ((p->depth & 255) / 8);
      planes.emplace_back(p->height, p->width * bytes, CV_8UC1, cv::Scalar(0));
      p->imageData = reinterpret_cast<char*>(planes.back().data);
      p->imageDataOrigin = p->imageData;
      p->widthStep = static_cast<int>(planes.back().step);
    }
    ASSERT_EQ(zuFGManager_Create(&fg), 1);
    engine.modules[ZU_SLOT_FG_MANAGER] = fg;
    ASSERT_EQ(zuFGManager_SetVideoFormat(fg, data), 1);
    ASSERT_EQ(zuCommonStorage_Create(&storage), 1);
    engine.modules[ZU_SLOT_COMMON_STORAGE] = storage;
    ASSERT_EQ(zuCommonStorage_SetVideoFormat(storage, &engine), 1);
  }

  void fillPlanesRandom(unsigned seed) {
    std::mt19937 rng(seed);
    for (cv::Mat& m : planes)
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(rng());
  }

  // What the pipeline does before the equaliser, then frame start.
  void startFrame() {
    storage->colorValid = 0;
    storage->bgrValid = 0;
    ASSERT_EQ(zuCommonStorage_FrameStart(storage), 1);
  }

  void tearDown() {
    zuCommonStorage_Release(&storage);
    zuFGManager_Release(&fg);
    zuAllData_Release(&data);
    planes.clear();
  }
};

// A cv::Mat view of an engine image.
inline cv::Mat view(const ZuImage* img) {
  int depth = CV_8U;
  if (img->depth == static_cast<int>(IPL_DEPTH_8S)) depth = CV_8S;
  if (img->depth == static_cast<int>(IPL_DEPTH_16S)) depth = CV_16S;
  if (img->depth == IPL_DEPTH_16U) depth = CV_16U;
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

inline double maxDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

#endif  // ZU_TESTS_ENGINE_STORAGE_FIXTURE_H
