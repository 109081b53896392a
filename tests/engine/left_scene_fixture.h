// A scene for the left/removed-object candidate methods: a per-frame storage instance at W x H
// (pixel format 1, so the frame's luminance is the Y plane the test hands in), the common data's
// foreground mask, blob array, blob label image, background takeover mask (work8U2) and shared
// scratch image (work8U1), and the engine clock, advanced frame by frame.
//
// Each frame the test gives the luminance, the background luminance and the foreground mask (and
// optionally the takeover mask); begin() runs the storage's frame start on them and derives the
// blobs from the foreground (8-connected regions, the largest 255 first, blob i labelled i + 1),
// then the test runs its method, then end() runs the storage's frame end. The helpers below make
// the pictures: a floor-like background, a textured object, the frame noise, and (in the video
// suite) the per-pixel median background of the sample video.
#ifndef ZU_TESTS_ENGINE_LEFT_SCENE_FIXTURE_H
#define ZU_TESTS_ENGINE_LEFT_SCENE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuBlob.h"
#include "zuLeftCandidate.h"
#include "storage_fixture.h"

// A floor-like background: a smooth ramp from 90 to 140 with a faint fixed texture.
inline cv::Mat leftSceneFloor(int w, int h) {
  cv::Mat f(h, w, CV_8U);
  cv::RNG rng(7);
  cv::Mat grain(h, w, CV_8U);
  rng.fill(grain, cv::RNG::UNIFORM, 0, 9);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.at<uint8_t>(y, x) = static_cast<uint8_t>(90 + (50 * x) / std::max(w - 1, 1) +
                                                 grain.at<uint8_t>(y, x));
  cv::GaussianBlur(f, f, cv::Size(3, 3), 0);
  return f;
}

// A strongly textured object of w x h: 4-pixel checks of 50 and 210.
inline cv::Mat leftSceneObject(int w, int h) {
  cv::Mat o(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) o.at<uint8_t>(y, x) = ((x / 4 + y / 4) % 2) ? 210 : 50;
  return o;
}

// The picture with the object pasted at r.
inline cv::Mat leftScenePaste(const cv::Mat& picture, const cv::Mat& object, cv::Rect r) {
  cv::Mat out = picture.clone();
  object.copyTo(out(r));
  return out;
}

// The picture with frame noise of -1, 0 or +1 per pixel (a fresh pattern per seed).
inline cv::Mat leftSceneNoisy(const cv::Mat& picture, uint64_t seed) {
  cv::Mat noise(picture.size(), CV_16S);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, -1, 2);
  cv::Mat wide, out;
  picture.convertTo(wide, CV_16S);
  cv::Mat sum = wide + noise;
  sum.convertTo(out, CV_8U);
  return out;
}

// A foreground mask that is 255 inside r.
inline cv::Mat leftSceneMask(int w, int h, cv::Rect r) {
  cv::Mat m(h, w, CV_8U, cv::Scalar(0));
  if (r.area() > 0) m(r).setTo(255);
  return m;
}

// What one frame of a scene shows: the frame's luminance (begin() adds the frame noise), the
// background luminance, the foreground mask and the takeover mask (empty: all 0).
struct LeftShot {
  cv::Mat luma, background, fg, takeover;
};

// How a candidate list (zuLeftCandidate records) went over the frames of a run.
struct LeftCandidateTrace {
  int first = -1;   // first frame with a candidate
  int stable = -1;  // first frame whose first candidate is in the stable state
  int gone = -1;    // first frame without a candidate after one was there
  int most = 0;     // the most candidates at once
  zuLeftCandidate last{};  // the first candidate as last seen

  void observe(const zuDynArray* list, int frame, int stableState) {
    const int n = list != nullptr ? list->count : 0;
    most = std::max(most, n);
    if (n > 0) {
      if (first < 0) first = frame;
      last = *reinterpret_cast<const zuLeftCandidate*>(list->data);
      if (last.life == stableState && stable < 0) stable = frame;
    } else if (first >= 0 && gone < 0) {
      gone = frame;
    }
  }
};

struct LeftScene {
  StorageInstance inst;
  int W = 0, H = 0;
  uint32_t now = 1000;  // engine ms of the current frame
  bool frameOpen = false;

  void setUp(int w, int h) {
    W = w;
    H = h;
    inst.setUp(1, w, h, w, h, 1.0f);
    zuCommonData* c = inst.data->commonData;
    for (ZuImage** img : {&c->fgMask, &c->blobLabels, &c->work8U1, &c->work8U2})
      ASSERT_EQ(zuImageAlloc_Create(img, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2), 1);
    // Room for the blobs of any frame, so that the scene itself takes nothing from the pool
    // once running.
    ASSERT_EQ(zuDynArray_Reserve(c->blobList, 256), 1);
    ASSERT_EQ(zuImageAlloc_Create(&inst.storage->bgGray, w, h, IPL_DEPTH_8U, 1), 1);
    c->clock.initialised = 1;
    c->clock.nowMs = c->clock.prevNowMs = now;
  }

  void tearDown() {
    if (frameOpen) end();
    inst.tearDown();
  }

  zuAllData* data() { return inst.data; }
  zuCommonData* common() { return inst.data->commonData; }

  // Frame start of a frame dt ms after the previous one. takeover may be empty (all 0).
  void begin(const cv::Mat& luma, const cv::Mat& background, const cv::Mat& fg,
             const cv::Mat& takeover = cv::Mat(), uint32_t dt = 40) {
    ASSERT_EQ(luma.size(), cv::Size(W, H));
    ASSERT_EQ(background.size(), cv::Size(W, H));
    ASSERT_EQ(fg.size(), cv::Size(W, H));
    zuCommonData* c = common();
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs += dt;
    now = c->clock.nowMs;
    luma.copyTo(inst.planes[0]);
    for (size_t i = 1; i < inst.planes.size(); ++i) inst.planes[i].setTo(128);
    inst.startFrame();
    zuCommonStorage* s = inst.storage;
    background.copyTo(view(s->bgGray));
    s->bgGrayValid = 1;
    s->smoothedBgGrayValid = 0;
    s->bgGradX8Valid = s->bgGradY8Valid = 0;
    cv::Mat f = view(c->fgMask);
    cv::compare(fg, 0, f, cv::CMP_GT);
    if (takeover.empty())
      view(c->work8U2).setTo(0);
    else
      cv::compare(takeover, 0, view(c->work8U2), cv::CMP_GT);
    makeBlobs();
    frameOpen = true;
  }

  // begin() on a shot, with the frame noise of the seed.
  void shoot(const LeftShot& shot, uint64_t seed) {
    begin(leftSceneNoisy(shot.luma, seed), shot.background, shot.fg, shot.takeover);
  }

  void end() {
    ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
    frameOpen = false;
  }

  // Blobs from the foreground mask: the largest regions first.
  void makeBlobs() {
    zuCommonData* c = common();
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(view(c->fgMask), labels, stats, centroids, 8,
                                                   CV_32S);
    std::vector<int> order(static_cast<size_t>(std::max(n - 1, 0)));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA);
    });
    if (order.size() > kZuBlobMaxLabels) order.resize(kZuBlobMaxLabels);
    ASSERT_EQ(zuBlobArray_Clear(c->blobList), 1);
    cv::Mat out = view(c->blobLabels);
    out.setTo(0);
    std::vector<uint8_t> value(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < order.size(); ++i) {
      const int k = order[i];
      const ZuRect box{stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                       stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT)};
      ASSERT_EQ(zuBlobArray_AppendBox(c->blobList, &box), 1);
      zuBlob* b = reinterpret_cast<zuBlob*>(c->blobList->data + i * sizeof(zuBlob));
      b->pixelCount = stats.at<int>(k, cv::CC_STAT_AREA);
      value[static_cast<size_t>(k)] = static_cast<uint8_t>(i + 1);
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) out.at<uint8_t>(y, x) = value[labels.at<int>(y, x)];
  }
};

#ifdef ZU_VTEST_PATH
#include <opencv2/videoio.hpp>

// The per-pixel median of `samples` luminance frames spread over the sample video, at w x h: the
// empty hall of vtest.avi. Empty when the video cannot be read.
inline cv::Mat leftSceneVtestBackground(int w, int h, int samples = 41) {
  cv::VideoCapture cap(ZU_VTEST_PATH);
  if (!cap.isOpened()) return cv::Mat();
  const int total = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT));
  const int stride = std::max(1, total / samples);
  std::vector<cv::Mat> frames;
  cv::Mat f, gray, small;
  for (int i = 0; static_cast<int>(frames.size()) < samples && cap.read(f); ++i) {
    if (i % stride != 0) continue;
    cv::cvtColor(f, gray, cv::COLOR_BGR2GRAY);
    cv::resize(gray, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    frames.push_back(small.clone());
  }
  if (frames.empty()) return cv::Mat();
  cv::Mat median(h, w, CV_8U);
  std::vector<uint8_t> v(frames.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (size_t k = 0; k < frames.size(); ++k) v[k] = frames[k].at<uint8_t>(y, x);
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      median.at<uint8_t>(y, x) = v[v.size() / 2];
    }
  return median;
}
#endif

#endif  // ZU_TESTS_ENGINE_LEFT_SCENE_FIXTURE_H
