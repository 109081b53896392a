// An engine instance formatted for frames, with host planes of any pixel format and helpers to
// hand frames in and to fill the object and event lists the way the tracking modules will.
#ifndef ZU_TESTS_ENGINE_FRAME_FIXTURE_H
#define ZU_TESTS_ENGINE_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

// A packed host plane (exactly size bytes on the heap, so a read past it is caught).
struct HostPlane {
  HostPlane() = default;
  HostPlane(int width, int height, int bpp, uint8_t fill = 0)
      : bytes(static_cast<size_t>(width) * height * bpp, fill) {
    record.data = bytes.empty() ? nullptr : bytes.data();
    record.size = static_cast<uint32_t>(bytes.size());
    record.width = static_cast<uint32_t>(width);
    record.height = static_cast<uint32_t>(height);
    record.step = static_cast<uint32_t>(width * bpp);
  }
  cv::Mat mat(int type) { return cv::Mat(record.height, record.width, type, bytes.data()); }
  std::vector<uint8_t> bytes;
  iImage record{};
};

// The planes of one frame of a pixel format at a size.
struct HostFrame {
  HostFrame(int fmt, int w, int h, uint8_t fill = 128) {
    switch (fmt) {
      case 0:
      case 9:
        planes.emplace_back(w, h, 3, fill);
        break;
      case 1:
        planes.emplace_back(w, h, 1, fill);
        planes.emplace_back(w / 2, h / 2, 1, fill);
        planes.emplace_back(w / 2, h / 2, 1, fill);
        break;
      case 2:
        planes.emplace_back(w, h, 1, fill);
        planes.emplace_back(w / 2, h, 1, fill);
        planes.emplace_back(w / 2, h, 1, fill);
        break;
      case 3:
        planes.emplace_back(w, h, 2, fill);
        break;
      case 5:
      case 8:
        planes.emplace_back(w, h, 1, fill);
        planes.emplace_back(w / 2, h / 2, 2, fill);
        break;
      case 6:
        planes.emplace_back(w, h, 1, fill);
        planes.emplace_back(w / 2, h, 2, fill);
        break;
      default:
        break;
    }
  }
  iImage* plane(size_t i) { return i < planes.size() ? &planes[i].record : nullptr; }
  std::vector<HostPlane> planes;
};

class FrameEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    if (engine != nullptr) {
      zuObjectList_Release(&common()->objectList);
      EXPECT_EQ(zuEngineManager_Release(&engine), 1);
    }
  }
  zuInputData* live() const { return engine->allData->inputData; }
  zuCommonData* common() const { return engine->allData->commonData; }
  zuOutputData* output() const { return engine->allData->outputData; }

  int process(HostFrame& f, uint32_t ts, int* dateTime = nullptr) {
    return zuEngineManager_Process(engine, f.plane(0), f.plane(1), f.plane(2), dateTime, ts);
  }
  zuObjectList* objects() {
    if (common()->objectList == nullptr) zuObjectList_Create(&common()->objectList);
    return common()->objectList;
  }
  zuEngine* engine = nullptr;
};

#endif  // ZU_TESTS_ENGINE_FRAME_FIXTURE_H
