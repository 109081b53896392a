// The sample-based extractor: its generator against the C library's random_r, the radii, the
// fill from an image (own samples at the border, neighbour offsets inside, BGR host images
// converted), the match count, independence of instances, and refusals.
#include "FGExtractors/zuFGManager_ViBe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"

namespace {

cv::Mat view(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

constexpr int W = 64, H = 48;

// One engine instance with the sample extractor selected.
struct SampleEngine {
  zuEngine* engine = nullptr;
  // refreshMs: the refresh period after the start (the initial learning time).
  void start(float refreshMs = 2000.0f) {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    const float nine = 9.0f;
    ASSERT_EQ(zuFGManager_SetProperty(manager(), 114, &nine, nullptr), 1);
    live()->bgInitialLearnTimeBlock = refreshMs;
  }
  void stop() {
    if (engine) {
      EXPECT_EQ(zuEngineManager_Release(&engine), 1);
    }
  }
  zuFGManager* manager() const { return static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]); }
  zuFGManager_ViBe* vibe() const { return manager()->vibe; }
  zuInputData* live() const { return engine->allData->inputData; }
  int process(HostFrame& f, uint32_t ts) {
    return zuEngineManager_Process(engine, f.plane(0), f.plane(1), f.plane(2), nullptr, ts);
  }
  cv::Mat mask() const { return view(engine->allData->commonData->fgMask); }
  uint8_t* samples(int x, int y) const { return vibe()->samples + 60 * (y * W + x); }
};

// A hall with noise and a square that moves with the frame index.
HostFrame movingScene(int i) {
  HostFrame f(0, W, H);
  cv::Mat m = f.planes[0].mat(CV_8UC3);
  std::mt19937 rng(static_cast<unsigned>(i));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(90 + rng() % 20),
                                        static_cast<uint8_t>(100 + rng() % 20),
                                        static_cast<uint8_t>(110 + rng() % 20));
  m(cv::Rect(4 + 2 * i, 12, 12, 12)).setTo(cv::Scalar(20, 200, 40));
  return f;
}

}  // namespace

TEST(ZuViBe, GeneratorEqualsTheCLibraryRandomR) {
  for (uint32_t seed : {758430922u, 0u, 1u, 12345u, 0x7fffffffu, 0xffffffffu}) {
    random_data data{};
    char buffer[128];
    ASSERT_EQ(initstate_r(seed, buffer, sizeof buffer, &data), 0);
    zuViBeRandom g;
    zuViBeRandom_Seed(&g, seed);
    for (int i = 0; i < 5000; ++i) {
      int32_t want = 0;
      ASSERT_EQ(random_r(&data, &want), 0);
      ASSERT_EQ(zuViBeRandom_Next(&g), want) << "seed " << seed << " draw " << i;
    }
  }
}

TEST(ZuViBe, RadiiFromSensitivity) {
  struct Case {
    int S, ry, rc;
  } cases[] = {{0, 47, 46},   {80, 15, 14},  {100, 8, 7},  {99, 8, 7}, {95, 9, 8}, {101, 8, 7},
               {-50, 67, 66}, {2147483647, 8, 7}, {-2147483647 - 1, 407, 406}};
  for (const Case& c : cases) {
    int ry = 0, rc = 0;
    zuFGManager_ViBe_Radii(c.S, &ry, &rc);
    EXPECT_EQ(ry, c.ry) << c.S;
    EXPECT_EQ(rc, c.rc) << c.S;
  }
}

class SampleModel : public ::testing::Test {
 protected:
  void SetUp() override { e.start(); }
  void TearDown() override { e.stop(); }
  SampleEngine e;
};

TEST_F(SampleModel, FillTakesOwnSamplesAtTheBorderAndNeighboursInside) {
  zuFGManager_ViBe* v = e.vibe();
  ASSERT_NE(v->samples, nullptr);
  for (int k = 0; k < kZuViBeSamples; ++k) {
    EXPECT_GE(v->offsetX[k], -2);
    EXPECT_LE(v->offsetX[k], 2);
    EXPECT_GE(v->offsetY[k], -2);
    EXPECT_LE(v->offsetY[k], 2);
  }
  // An image whose pixels name their coordinates.
  ZuImage* img = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&img, W, H, IPL_DEPTH_8U, 3), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) view(img).at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 7);
  ASSERT_EQ(zuFGManager_ViBe_FillFromImage(v, img), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool border = x < 3 || x >= W - 3 || y < 3 || y >= H - 3;
      const uint8_t* s = e.samples(x, y);
      for (int k = 0; k < kZuViBeSamples; ++k) {
        const int wantX = border ? x : x + v->offsetX[k], wantY = border ? y : y + v->offsetY[k];
        ASSERT_EQ(s[3 * k], wantX) << x << " " << y << " " << k;
        ASSERT_EQ(s[3 * k + 1], wantY) << x << " " << y << " " << k;
        ASSERT_EQ(s[3 * k + 2], 7);
      }
    }
  // A host BGR picture is learned as Y Cr Cb.
  view(img).setTo(cv::Scalar(30, 140, 220));
  cv::Mat ycc;
  cv::cvtColor(view(img), ycc, cv::COLOR_BGR2YCrCb);
  ASSERT_EQ(zuFGManager_LearnBackGround_RGB24(e.manager(), img), 1);
  const cv::Vec3b want = ycc.at<cv::Vec3b>(0, 0);
  for (int k = 0; k < kZuViBeSamples; ++k)
    EXPECT_EQ(cv::Vec3b(e.samples(10, 10)[3 * k], e.samples(10, 10)[3 * k + 1], e.samples(10, 10)[3 * k + 2]), want);
  // Wrong images are refused.
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 3), 1);
  EXPECT_EQ(zuFGManager_ViBe_FillFromImage(v, small), -1);
  EXPECT_EQ(zuFGManager_ViBe_FillFromBgr(v, small), -1);
  EXPECT_EQ(zuFGManager_ViBe_FillFromImage(v, nullptr), -2);
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&img);
}

TEST_F(SampleModel, OneCloseSampleIsNotEnoughWhenTwoAreRequired) {
  e.live()->prop158 = 0;                  // no smoothing: single pixels stay visible
  e.live()->sampleWords[1] = 1 << 30;     // practically never an update
  e.live()->bgInitialLearnTimeBlock = 500.0f;
  HostFrame f(0, W, H);
  f.planes[0].mat(CV_8UC3).setTo(cv::Scalar(60, 90, 120));
  uint32_t t = 1000;
  ASSERT_EQ(e.process(f, t), 1);
  EXPECT_EQ(cv::countNonZero(e.mask()), 0);  // the first frame is its own model
  ZuImage* colour = nullptr;
  ASSERT_EQ(zuCommonStorage_GetColorImage(e.engine->allData, &colour), 1);
  const cv::Vec3b c = view(colour).at<cv::Vec3b>(20, 30);
  int RY = 0, RC = 0;
  zuFGManager_ViBe_Radii(e.live()->sensitivity, &RY, &RC);
  struct Case {
    int close;      // samples equal to the frame colour
    int dy;         // luminance offset of the other samples
    uint8_t fg;
    const char* why;
  } cases[] = {
      {1, 60, 255, "one close sample"},
      {2, 60, 0, "two close samples"},
      {0, RY - 1, 0, "every sample just inside the luminance radius"},
      {0, RY, 255, "every sample on the radius: not close"},
  };
  for (const Case& cs : cases) {
    uint8_t* s = e.samples(30, 20);
    for (int k = 0; k < kZuViBeSamples; ++k) {
      s[3 * k] = static_cast<uint8_t>(k < cs.close ? c[0] : c[0] + cs.dy);
      s[3 * k + 1] = c[1];
      s[3 * k + 2] = c[2];
    }
    ASSERT_EQ(e.process(f, t += 1000), 1);
    EXPECT_EQ(e.mask().at<uint8_t>(20, 30), cs.fg) << cs.why;
    EXPECT_EQ(cv::countNonZero(e.mask()), cs.fg ? 1 : 0) << cs.why;
    EXPECT_EQ(view(e.engine->allData->commonData->fgMask2).at<uint8_t>(20, 30), cs.fg) << cs.why;
  }
}

TEST(ZuViBeInstances, SameFramesGiveTheSameMasksWhateverTheOrder) {
  constexpr int kFrames = 24;
  // Order 1: one instance after the other.
  std::vector<cv::Mat> first[2];
  for (int inst = 0; inst < 2; ++inst) {
    SampleEngine e;
    e.start(500.0f);
    for (int i = 0; i < kFrames; ++i) {
      HostFrame f = movingScene(i);
      ASSERT_EQ(e.process(f, 1000 + 40 * i), 1);
      first[inst].push_back(e.mask().clone());
    }
    e.stop();
  }
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(cv::norm(first[0][i], first[1][i], cv::NORM_INF), 0.0);
  // Order 2: interleaved, with the C library's generator reseeded and drawn from in between and
  // a third instance set up halfway.
  SampleEngine a, b, c;
  a.start(500.0f);
  b.start(500.0f);
  for (int i = 0; i < kFrames; ++i) {
    HostFrame f = movingScene(i);
    srand(static_cast<unsigned>(i));
    for (int k = 0; k < 7; ++k) (void)rand();
    ASSERT_EQ(b.process(f, 1000 + 40 * i), 1);
    if (i == kFrames / 2) c.start();
    ASSERT_EQ(a.process(f, 1000 + 40 * i), 1);
    EXPECT_EQ(cv::norm(a.mask(), first[0][i], cv::NORM_INF), 0.0) << i;
    EXPECT_EQ(cv::norm(b.mask(), first[0][i], cv::NORM_INF), 0.0) << i;
  }
  // After the refresh period the moving square is foreground.
  EXPECT_GT(cv::countNonZero(first[0][kFrames - 1](cv::Rect(4 + 2 * (kFrames - 1), 12, 12, 12))), 100);
  a.stop();
  b.stop();
  c.stop();
}

TEST_F(SampleModel, RequestsAndRefusals) {
  ZuImage* out = reinterpret_cast<ZuImage*>(this);
  EXPECT_EQ(zuFGManager_GetBackgroundImage(e.manager(), &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(e.vibe()->background, nullptr);
  HostFrame f(0, W, H);
  ASSERT_EQ(e.process(f, 1000), 1);
  EXPECT_EQ(zuFGManager_RelearnBG(e.manager()), 1);
  int learned = 0;
  EXPECT_EQ(zuFGManager_IsBackgroundLearned(e.manager(), &learned), 1);
  EXPECT_EQ(learned, 1);
  // Hostile arguments: host pictures whose header does not fit its buffer, null pointers.
  ZuImage* img = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&img, W, H, IPL_DEPTH_8U, 3), 1);
  const int step = img->widthStep, size = img->imageSize;
  img->widthStep = 2;
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(e.manager(), img), -1);
  img->widthStep = step;
  img->imageSize = step * (H - 1);
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(e.manager(), img), -1);
  img->imageSize = size;
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(e.manager(), img), 1);
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(e.manager(), nullptr), -2);
  zuImageAlloc_Release(&img);
  EXPECT_EQ(zuFGManager_ViBe_Create(nullptr), -2);
  EXPECT_EQ(zuFGManager_ViBe_Release(nullptr), 1);
  EXPECT_EQ(zuFGManager_ViBe_Clear(nullptr), -2);
  EXPECT_EQ(zuFGManager_ViBe_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuFGManager_ViBe_SetVideoFormat(nullptr, e.engine->allData), -2);
  EXPECT_EQ(zuFGManager_ViBe_GetBackgroundImage(e.vibe(), nullptr), -2);
  zuFGManager_ViBe* fresh = nullptr;
  ASSERT_EQ(zuFGManager_ViBe_Create(&fresh), 1);
  EXPECT_EQ(zuFGManager_ViBe_Process(fresh), -2);
  EXPECT_EQ(zuFGManager_ViBe_Relearn(fresh), -2);
  EXPECT_EQ(zuFGManager_ViBe_Process(nullptr), -2);
  ASSERT_EQ(zuFGManager_ViBe_Release(&fresh), 1);
  EXPECT_EQ(fresh, nullptr);
  // A subsampling or minimum of 0 does not divide by zero; minimum 0 makes everything background.
  e.live()->sampleWords[1] = 0;
  ASSERT_EQ(e.process(f, 1040), 1);
  e.vibe()->minMatches = 0;
  HostFrame g = movingScene(3);
  ASSERT_EQ(e.process(g, 1080), 1);
  EXPECT_EQ(cv::countNonZero(e.mask()), 0);
}

TEST_F(SampleModel, StillObjectsAreBackgroundAndAbsorbed) {
  // A changed area is foreground, except where the motion region mask holds a still object
  // (codes 4 and 5): there the pixels are background and, updating every frame, absorbed.
  e.live()->prop158 = 0;
  e.live()->sampleWords[1] = 1;  // every frame updates
  e.live()->bgInitialLearnTimeBlock = 500.0f;
  HostFrame a(0, W, H), b(0, W, H);
  a.planes[0].mat(CV_8UC3).setTo(cv::Scalar(60, 90, 120));
  b.planes[0].mat(CV_8UC3).setTo(cv::Scalar(60, 90, 120));
  const cv::Rect changed(10, 10, 40, 20), still4(12, 12, 8, 8), still5(30, 12, 8, 8);
  b.planes[0].mat(CV_8UC3)(changed).setTo(cv::Scalar(200, 30, 10));
  ASSERT_EQ(e.process(a, 1000), 1);
  ASSERT_EQ(e.process(b, 2000), 1);
  EXPECT_EQ(cv::countNonZero(e.mask()), changed.area());
  ZuImage* region = nullptr;
  zuAllData* d = e.engine->allData;
  ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(d, &region, d->inputData->bgLearnStatObjsSpeed * 1000, 1), 1);
  view(region)(still4).setTo(4);
  view(region)(still5).setTo(5);
  ASSERT_EQ(zuFGManager_ViBe_Process(e.vibe()), 1);
  // Away from the still pixels (whose neighbour updates may reach one pixel out) the change
  // stays foreground.
  cv::Mat away(H, W, CV_8U, cv::Scalar(0));
  away(changed).setTo(255);
  for (cv::Rect r : {still4, still5}) away(cv::Rect(r.x - 1, r.y - 1, r.width + 2, r.height + 2)).setTo(0);
  cv::Mat hit;
  cv::bitwise_and(e.mask(), away, hit);
  EXPECT_EQ(cv::countNonZero(hit), cv::countNonZero(away));
  EXPECT_LE(cv::countNonZero(e.mask()), changed.area() - still4.area() - still5.area());
  EXPECT_EQ(cv::countNonZero(e.mask()(still4)), 0);
  EXPECT_EQ(cv::countNonZero(e.mask()(still5)), 0);
  // The still pixels took their colour into one of their samples.
  ZuImage* colour = nullptr;
  ASSERT_EQ(zuCommonStorage_GetColorImage(d, &colour), 1);
  const cv::Vec3b c = view(colour).at<cv::Vec3b>(14, 14);
  const uint8_t* s = e.samples(14, 14);
  int taken = 0;
  for (int k = 0; k < kZuViBeSamples; ++k) taken += s[3 * k] == c[0] && s[3 * k + 1] == c[1] && s[3 * k + 2] == c[2];
  EXPECT_GE(taken, 1);
}
