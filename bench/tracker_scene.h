// A synthetic tracking scene for the tracker benchmarks: an engine at 320x240 whose foreground
// stage runs no extractor, so the foreground mask is what the scene draws, with validation off so
// that every blob becomes an object. Objects are rectangles in rows; they swing left and right,
// all the same way (no crossings) or neighbours against each other (crossings: neighbours share
// a blob for part of every swing), or walk across the frame and come back in (entries and exits).
#ifndef ZU_BENCH_TRACKER_SCENE_H
#define ZU_BENCH_TRACKER_SCENE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuObject.h"
#include "Trackers/zuTrackerManager.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

class TrackerScene {
 public:
  static constexpr int kW = 320, kH = 240;
  enum Motion { kSwing, kSwingCrossing, kWalk };

  TrackerScene(int objects, Motion motion) : n_(objects), motion_(motion) {
    engine_ = zuEngineManager_Init();
    if (engine_ == nullptr || zuEngineManager_SetVideoFormat(engine_, 0, kW, kH, 5) != 1) return;
    live()->prop114 = 99;  // no extractor: the drawn mask stays
    live()->prop403 = 0;   // every free blob starts an object
    live()->prop1118 &= ~4;  // no fragment merging by the scene model: every rectangle stays one object
    pixels_.assign(static_cast<size_t>(kW) * kH * 3, 60);
    plane_.data = pixels_.data();
    plane_.size = static_cast<uint32_t>(pixels_.size());
    plane_.width = kW;
    plane_.height = kH;
    plane_.step = kW * 3;
    perRow_ = std::max(1, std::min(n_, n_ <= 10 ? 5 : 20));
    rows_ = (n_ + perRow_ - 1) / perRow_;
    ok_ = true;
  }
  ~TrackerScene() { zuEngineManager_Release(&engine_); }
  TrackerScene(const TrackerScene&) = delete;
  TrackerScene& operator=(const TrackerScene&) = delete;

  bool ok() const { return ok_; }
  // Rectangles carry a moving checker texture instead of one colour.
  void setTextured(bool on) { textured_ = on; }
  zuEngine* engine() const { return engine_; }
  zuInputData* live() const { return engine_->allData->inputData; }
  zuCommonData* common() const { return engine_->allData->commonData; }
  zuTrackerManager* tracker() const {
    return static_cast<zuTrackerManager*>(engine_->modules[ZU_SLOT_TRACKER_MANAGER]);
  }
  int objectCount() const {
    int n = 0;
    if (common()->objectList != nullptr) zuObjectList_GetCount(common()->objectList, &n);
    return n;
  }

  // Draws frame k into the foreground mask and the host frame.
  void draw(int k) {
    ZuImage* m = common()->fgMask;
    cv::Mat mask(kH, kW, CV_8UC1, m->imageData, static_cast<size_t>(m->widthStep));
    mask.setTo(0);
    cv::Mat colour(kH, kW, CV_8UC3, pixels_.data());
    colour.setTo(cv::Scalar::all(60));
    const int spacing = kW / perRow_, rowStep = kH / rows_;
    const int w = std::max(4, spacing / 2), h = std::max(6, std::min(40, rowStep * 3 / 5));
    const int amplitude = spacing / 2, period = 4 * amplitude;
    // A triangle wave 0 .. amplitude .. 0 at one pixel per frame.
    const int phase = k % std::max(period / 2, 1);
    const int swing = phase <= amplitude ? phase : 2 * amplitude - phase;
    for (int i = 0; i < n_; ++i) {
      const int row = i / perRow_, col = i % perRow_;
      int x = col * spacing + spacing / 4;
      const int y = row * rowStep + (rowStep - h) / 2;
      if (motion_ == kSwing) {
        x += swing - amplitude / 2;
      } else if (motion_ == kSwingCrossing) {
        x += col % 2 == 0 ? swing : -swing;
      } else {
        // Each walker crosses the frame at two pixels per frame and comes back in from the left.
        const int travel = kW + w;
        x = (col * spacing + 2 * k + row * 37) % (travel + 40) - w;
      }
      const cv::Rect box = cv::Rect(x, y, w, h) & cv::Rect(0, 0, kW, kH);
      if (box.width < 2 || box.height < 2) continue;
      mask(box).setTo(255);
      colour(box).setTo(cv::Scalar((37 * i) % 256, (91 * i) % 256, 200));
      if (textured_) {
        // A checker of 3-pixel cells that moves with the rectangle: corners for feature trackers.
        for (int yy = box.y; yy < box.y + box.height; ++yy)
          for (int xx = box.x; xx < box.x + box.width; ++xx)
            if ((((xx - x) / 3) + ((yy - y) / 3)) & 1) colour.at<cv::Vec3b>(yy, xx) = cv::Vec3b(20, 30, 40);
      }
    }
  }
  // One whole frame through the exported frame call.
  int process(int k) {
    draw(k);
    ts_ += 40;
    return zuEngineManager_Process(engine_, &plane_, nullptr, nullptr, nullptr, ts_);
  }

 private:
  int n_;
  Motion motion_;
  zuEngine* engine_ = nullptr;
  std::vector<uint8_t> pixels_;
  iImage plane_{};
  int perRow_ = 1, rows_ = 1;
  uint32_t ts_ = 0;
  bool ok_ = false;
  bool textured_ = false;
};

// The timed loop of the tracking-stage benchmarks: each frame from k on runs untimed with tracking
// switched off, then the tracker manager's step alone is timed.
inline void timeTrackingStage(benchmark::State& state, TrackerScene* scene, int k) {
  zuInputData* s = scene->live();
  for (auto _ : state) {
    state.PauseTiming();
    s->trackingEnabled = 0;
    scene->process(k++);
    s->trackingEnabled = 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuTrackerManager_Process(scene->tracker()));
  }
}

#endif  // ZU_BENCH_TRACKER_SCENE_H
