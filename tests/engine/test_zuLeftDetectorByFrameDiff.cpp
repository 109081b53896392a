// The frame-difference candidate method of the left/removed-object detector: its four per-pixel
// passes against formulas written out here and their NEON twins against the plain rows (run in
// the armhf tree under qemu-arm as well), the box growth, hostile input, the memory it keeps,
// and synthetic scenes on a floor-like background: a dropped object becomes a stable left
// candidate, an object taken out of the background a removed one once the background model has
// taken its box over.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CommonClasses/zuIdList.h"
#include "left_scene_fixture.h"
#include "zuImageAlloc.h"
#include "zuLeftDetectorByFrameDiff.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

namespace {

using Method = zuLeftDetectorByFrameDiff;

// --- images over test buffers ------------------------------------------------------------------

// An image header over a cv::Mat (a host-like image: no padding past the width).
struct Header {
  IplImage img{};
  explicit Header(cv::Mat& m) {
    const int depth = m.depth() == CV_16U ? IPL_DEPTH_16U : IPL_DEPTH_8U;
    cvInitImageHeader(&img, cvSize(m.cols, m.rows), depth, 1, IPL_ORIGIN_TL, 4);
    img.imageData = reinterpret_cast<char*>(m.data);
    img.imageDataOrigin = img.imageData;
    img.widthStep = static_cast<int>(m.step);
    img.imageSize = static_cast<int>(m.step * m.rows);
  }
  ZuImage* operator&() { return &img; }
};

cv::Mat randomMat(int w, int h, int type, std::mt19937& rng) {
  cv::Mat m(h, w, type);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (type == CV_16U)
        m.at<uint16_t>(y, x) = static_cast<uint16_t>(rng());
      else
        m.at<uint8_t>(y, x) = static_cast<uint8_t>(rng());
    }
  return m;
}

// A method bound to a bare data block of w x h with a blob label image.
struct BoundMethod {
  zuAllData* data = nullptr;
  Method* m = nullptr;
  void setUp(int w, int h) {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    data->commonData->internalWidth = w;
    data->commonData->internalHeight = h;
    ASSERT_EQ(zuImageAlloc_Create(&data->commonData->blobLabels, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_Create(&m), 1);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(m, data), 1);
  }
  void tearDown() {
    zuLeftDetectorByFrameDiff_Release(&m);
    zuAllData_Release(&data);
  }
};

// Runs fn with the NEON switch off, then on (where the build and processor have NEON), and
// restores the switch.
struct NeonSwitch {
  NeonSwitch() {
    zuSimd_Detect();
#if ZU_HAVE_NEON
    // The armhf build is for NEON processors: the twins must really be compared there.
    EXPECT_NE(zuSimd_IsAvailable(), 0u);
#endif
  }
  ~NeonSwitch() { zuSimd_SetEnabled(3); }
  static void set(bool neon) { zuSimd_SetEnabled(neon ? 3 : 0); }
};

struct KernelSize {
  int w, h;
};
// Widths around the 16-pixel block, a row of 320.
const KernelSize kSizes[] = {{1, 1}, {15, 3}, {16, 2}, {17, 5}, {33, 4}, {47, 3}, {64, 2}, {320, 3}};

// --- the passes against their formulas and their NEON twins --------------------------------------

TEST(LeftByFrameDiffKernels, ChangeMaskAndMaskedDifference) {
  NeonSwitch sw;
  std::mt19937 rng(1);
  for (const KernelSize& k : kSizes) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    BoundMethod b;
    b.setUp(k.w, k.h);
    cv::Mat luma = randomMat(k.w, k.h, CV_8U, rng), hist = luma.clone(),
            bg = randomMat(k.w, k.h, CV_8U, rng);
    // Differences around the threshold of 5 in both directions.
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x)
        hist.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(luma.at<uint8_t>(y, x) +
                                                            static_cast<int>(rng() % 15) - 7);
    cv::Mat labels = view(b.data->commonData->blobLabels);
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) labels.at<uint8_t>(y, x) = rng() % 3 ? 0 : rng() % 5 + 1;
    Header L(luma), Hh(hist), B(bg);
    cv::Mat change[2], masked[2];
    for (int neon = 0; neon <= 1; ++neon) {
      NeonSwitch::set(neon != 0);
      ASSERT_EQ(zuLeftDetectorByFrameDiff_ComputeChange(b.m, &L, &Hh, &B), 1);
      change[neon] = view(b.m->changeMask).clone();
      masked[neon] = view(b.m->maskedDifference).clone();
    }
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        const int d = std::abs(luma.at<uint8_t>(y, x) - hist.at<uint8_t>(y, x));
        ASSERT_EQ(change[0].at<uint8_t>(y, x), d > 5 ? 255 : 0) << x << "," << y << " d " << d;
        const int e = std::abs(bg.at<uint8_t>(y, x) - luma.at<uint8_t>(y, x));
        ASSERT_EQ(masked[0].at<uint8_t>(y, x), labels.at<uint8_t>(y, x) ? e : 0) << x << "," << y;
      }
    EXPECT_EQ(cv::norm(change[0], change[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(masked[0], masked[1], cv::NORM_INF), 0);
    b.tearDown();
  }
}

TEST(LeftByFrameDiffKernels, MotionMemoryDecaysByTheIntervalOverTen) {
  NeonSwitch sw;
  std::mt19937 rng(2);
  const uint32_t intervals[] = {0, 9, 10, 40, 1000, 2549, 2550, 2560, 60000, UINT32_MAX};
  for (const KernelSize& k : kSizes) {
    BoundMethod b;
    b.setUp(k.w, k.h);
    cv::Mat luma = randomMat(k.w, k.h, CV_8U, rng);
    Header L(luma);
    for (uint32_t interval : intervals) {
      SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " interval " << interval);
      const cv::Mat level = randomMat(k.w, k.h, CV_8U, rng), memory = randomMat(k.w, k.h, CV_8U, rng);
      cv::Mat out[2];
      for (int neon = 0; neon <= 1; ++neon) {
        NeonSwitch::set(neon != 0);
        level.copyTo(view(b.m->blobChangeLevel));
        memory.copyTo(view(b.m->motionMemory));
        ASSERT_EQ(zuLeftDetectorByFrameDiff_UpdateMotionMemory(b.m, &L, interval), 1);
        out[neon] = view(b.m->motionMemory).clone();
      }
      for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x) {
          const int64_t top = std::max(memory.at<uint8_t>(y, x), level.at<uint8_t>(y, x));
          const int64_t want = std::max<int64_t>(0, top - static_cast<int64_t>(interval / 10));
          ASSERT_EQ(out[0].at<uint8_t>(y, x), want) << x << "," << y;
        }
      EXPECT_EQ(cv::norm(out[0], out[1], cv::NORM_INF), 0);
    }
    b.tearDown();
  }
}

// The average's formula in single precision, each term converted toward zero (0 when negative).
uint16_t averageFormula(uint16_t old, uint8_t source, uint8_t memory, uint32_t interval) {
  const float rate = static_cast<float>(interval) * 0.0005f / (1.0f + 0.1f * memory);
  const float t1 = static_cast<float>(old) * (1.0f - rate);
  const float t2 = static_cast<float>(source * 257) * rate;
  const double u1 = t1 > 0 ? std::floor(static_cast<double>(t1)) : 0.0;
  const double u2 = t2 > 0 ? std::floor(static_cast<double>(t2)) : 0.0;
  return static_cast<uint16_t>(std::min(65535.0, u1 + u2));
}

TEST(LeftByFrameDiffKernels, RunningAverageWithinOneUnitOfThePlainRow) {
  NeonSwitch sw;
  std::mt19937 rng(3);
  // Rates up to 1 (2000 ms without motion), above 1 and far above: the values stay in range.
  const uint32_t intervals[] = {0, 1, 40, 333, 1000, 2000, 2001, 4000, 10000, UINT32_MAX};
  for (const KernelSize& k : kSizes) {
    for (int host = 0; host <= 1; ++host) {
      for (uint32_t interval : intervals) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << (host ? " host" : " internal")
                                        << " interval " << interval);
        cv::Mat mm = randomMat(k.w, k.h, CV_8U, rng), src = randomMat(k.w, k.h, CV_8U, rng);
        const cv::Mat old = randomMat(k.w, k.h, CV_16U, rng);
        // Whole images of the engine's own (padded rows) or host-like ones.
        ZuImage *imm = nullptr, *isrc = nullptr, *itgt = nullptr;
        ASSERT_EQ(zuImageAlloc_Create(&imm, k.w, k.h, IPL_DEPTH_8U, 1), 1);
        ASSERT_EQ(zuImageAlloc_Create(&isrc, k.w, k.h, IPL_DEPTH_8U, 1), 1);
        ASSERT_EQ(zuImageAlloc_Create(&itgt, k.w, k.h, IPL_DEPTH_16U, 1), 1);
        mm.copyTo(view(imm));
        src.copyTo(view(isrc));
        cv::Mat out[2];
        for (int neon = 0; neon <= 1; ++neon) {
          NeonSwitch::set(neon != 0);
          if (host) {
            cv::Mat t = old.clone();
            Header M(mm), S(src), T(t);
            ASSERT_EQ(zuLeftDetectorByFrameDiff_UpdateAverage(&M, interval, &S, &T), 1);
            out[neon] = t;
          } else {
            old.copyTo(view(itgt));
            ASSERT_EQ(zuLeftDetectorByFrameDiff_UpdateAverage(imm, interval, isrc, itgt), 1);
            out[neon] = view(itgt).clone();
          }
        }
        zuImageAlloc_Release(&imm);
        zuImageAlloc_Release(&isrc);
        zuImageAlloc_Release(&itgt);
        for (int y = 0; y < k.h; ++y)
          for (int x = 0; x < k.w; ++x)
            ASSERT_EQ(out[0].at<uint16_t>(y, x),
                      averageFormula(old.at<uint16_t>(y, x), src.at<uint8_t>(y, x),
                                     mm.at<uint8_t>(y, x), interval))
                << x << "," << y;
        EXPECT_LE(cv::norm(out[0], out[1], cv::NORM_INF), 1.0);
      }
    }
  }
}

TEST(LeftByFrameDiffKernels, StationaryRatioAsEachFormAllows) {
  NeonSwitch sw;
  std::mt19937 rng(4);
  for (const KernelSize& k : kSizes) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    BoundMethod b;
    b.setUp(k.w, k.h);
    for (int round = 0; round < 4; ++round) {
      cv::Mat luma = randomMat(k.w, k.h, CV_8U, rng);
      cv::Mat avg = randomMat(k.w, k.h, CV_16U, rng), diff = randomMat(k.w, k.h, CV_16U, rng);
      // Half the pixels dark (small a + g, where the two ratios differ most) and near-still.
      for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x)
          if (rng() % 2) {
            luma.at<uint8_t>(y, x) = static_cast<uint8_t>(rng() % 8);
            avg.at<uint16_t>(y, x) = static_cast<uint16_t>((rng() % 8) << 8 | (rng() & 255));
          }
      Header L(luma);
      cv::Mat inst[2], stat[2];
      for (int neon = 0; neon <= 1; ++neon) {
        NeonSwitch::set(neon != 0);
        avg.copyTo(view(b.m->lumaAverage));
        diff.copyTo(view(b.m->diffAverage));
        ASSERT_EQ(zuLeftDetectorByFrameDiff_ComputeStationary(b.m, &L), 1);
        inst[neon] = view(b.m->instability).clone();
        stat[neon] = view(b.m->stationaryMask).clone();
      }
      for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x) {
          const int a = avg.at<uint16_t>(y, x) >> 8, g = luma.at<uint8_t>(y, x);
          const int d = std::abs(a - g), bg = diff.at<uint16_t>(y, x) >> 8;
          const int plain = std::max(std::min(255, 200 * d / (a + g + 1)), d);
          const int half = std::max((a + g + 1) >> 1, 1);
          const int wide = std::max(std::min(255, 100 * d / half), d);
          ASSERT_EQ(inst[0].at<uint8_t>(y, x), plain) << x << "," << y;
          ASSERT_EQ(stat[0].at<uint8_t>(y, x), plain + 15 < bg ? 255 : 0) << x << "," << y;
          // NEON: the plain ratio or the one over (a + g + 1) >> 1, the same where a + g is odd;
          // the mask follows from the instability it wrote.
          const int n = inst[1].at<uint8_t>(y, x);
          if ((a + g) % 2 == 1) {
            ASSERT_EQ(n, plain) << x << "," << y;
          } else {
            ASSERT_TRUE(n == plain || n == wide) << x << "," << y << ": " << n << " " << plain
                                                 << " " << wide;
          }
          ASSERT_EQ(stat[1].at<uint8_t>(y, x), n + 15 < bg ? 255 : 0) << x << "," << y;
        }
    }
    b.tearDown();
  }
}

TEST(LeftByFrameDiffKernels, GrowRectClipsToTheFrame) {
  struct Case {
    int x, y, w, h, mx, my, W, H;
    ZuRect want;
    const char* why;
  };
  const Case cases[] = {
      {10, 20, 30, 40, 5, 6, 100, 100, {5, 14, 40, 52}, "inside"},
      {2, 3, 30, 40, 5, 6, 100, 100, {0, 0, 37, 49}, "clipped at the top left"},
      {80, 70, 30, 40, 5, 6, 100, 100, {75, 64, 25, 36}, "clipped at the bottom right"},
      {-50, -50, 10, 10, 0, 0, 100, 100, {0, 0, -40, -40}, "outside: no width"},
      {0, 0, 0, 0, 16, 12, 320, 240, {0, 0, 16, 12}, "an empty box grows"},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 320, 240,
       {0, 0, 320, 240}, "no overflow"},
      {INT_MIN, INT_MIN, 10, 10, 3, 3, 320, 240, {0, 0, INT_MIN + 13, INT_MIN + 13}, "far outside"},
  };
  for (const Case& c : cases) {
    ZuRect out{};
    ASSERT_EQ(zuLeftDetectorByFrameDiff_GrowRect(&out, c.x, c.y, c.w, c.h, c.mx, c.my, c.W, c.H), 1);
    EXPECT_EQ(out.x, c.want.x) << c.why;
    EXPECT_EQ(out.y, c.want.y) << c.why;
    EXPECT_EQ(out.width, c.want.width) << c.why;
    EXPECT_EQ(out.height, c.want.height) << c.why;
  }
  EXPECT_EQ(zuLeftDetectorByFrameDiff_GrowRect(nullptr, 0, 0, 1, 1, 0, 0, 1, 1), -2);
}

// --- hostile input and the life cycle ----------------------------------------------------------

TEST(LeftByFrameDiff, HostileArguments) {
  BoundMethod b;
  b.setUp(32, 8);
  Method* unbound = nullptr;
  ASSERT_EQ(zuLeftDetectorByFrameDiff_Create(&unbound), 1);
  cv::Mat ok8(8, 32, CV_8U, cv::Scalar(0)), ok16(8, 32, CV_16U, cv::Scalar(0));
  cv::Mat small(8, 31, CV_8U, cv::Scalar(0)), wide16(8, 32, CV_16U, cv::Scalar(0));
  Header g(ok8), t16(ok16), s(small), w16(wide16);
  IplImage shortStep = *&g;
  shortStep.widthStep = 31;
  IplImage noPixels = *&g;
  noPixels.imageData = nullptr;
  IplImage threeCh = *&g;
  threeCh.nChannels = 3;
  struct Case {
    const char* why;
    std::function<int()> call;
    int want;
  };
  const Case cases[] = {
      {"create into null", [] { return zuLeftDetectorByFrameDiff_Create(nullptr); }, -2},
      {"release null address", [] { return zuLeftDetectorByFrameDiff_Release(nullptr); }, -2},
      {"release an empty slot", [] { Method* m = nullptr; return zuLeftDetectorByFrameDiff_Release(&m); }, 1},
      {"format: null method", [&] { return zuLeftDetectorByFrameDiff_SetVideoFormat(nullptr, b.data); }, -2},
      {"format: null block", [&] { return zuLeftDetectorByFrameDiff_SetVideoFormat(unbound, nullptr); }, -2},
      {"clear null", [] { return zuLeftDetectorByFrameDiff_Clear(nullptr); }, -2},
      {"process null", [] { return zuLeftDetectorByFrameDiff_Process(nullptr); }, -2},
      {"process unbound", [&] { return zuLeftDetectorByFrameDiff_Process(unbound); }, -2},
      {"candidates: null out", [&] { return zuLeftDetectorByFrameDiff_GetCandidates(b.m, nullptr); }, -2},
      {"change: unbound", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(unbound, &g, &g, &g); }, -2},
      {"change: null image", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &g, nullptr, &g); }, -2},
      {"change: no pixels", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &g, &g, &noPixels); }, -2},
      {"change: another size", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &s, &g, &g); }, -1},
      {"change: short row step", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &g, &shortStep, &g); }, -1},
      {"change: three channels", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &g, &g, &threeCh); }, -1},
      {"change: 16-bit", [&] { return zuLeftDetectorByFrameDiff_ComputeChange(b.m, &t16, &g, &g); }, -1},
      {"memory: unbound", [&] { return zuLeftDetectorByFrameDiff_UpdateMotionMemory(unbound, &g, 40); }, -2},
      {"memory: another size", [&] { return zuLeftDetectorByFrameDiff_UpdateMotionMemory(b.m, &s, 40); }, -1},
      {"average: null target", [&] { return zuLeftDetectorByFrameDiff_UpdateAverage(&g, 40, &g, nullptr); }, -2},
      {"average: 8-bit target", [&] { return zuLeftDetectorByFrameDiff_UpdateAverage(&g, 40, &g, &g); }, -1},
      {"average: 16-bit source", [&] { return zuLeftDetectorByFrameDiff_UpdateAverage(&g, 40, &w16, &t16); }, -1},
      {"average: sizes differ", [&] { return zuLeftDetectorByFrameDiff_UpdateAverage(&g, 40, &s, &t16); }, -1},
      {"average: short step", [&] { return zuLeftDetectorByFrameDiff_UpdateAverage(&shortStep, 40, &g, &t16); }, -1},
      {"stationary: unbound", [&] { return zuLeftDetectorByFrameDiff_ComputeStationary(unbound, &g); }, -2},
      {"stationary: another size", [&] { return zuLeftDetectorByFrameDiff_ComputeStationary(b.m, &s); }, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.why;
  zuDynArray* list = reinterpret_cast<zuDynArray*>(1);
  EXPECT_EQ(zuLeftDetectorByFrameDiff_GetCandidates(unbound, &list), 1);
  EXPECT_EQ(list, nullptr) << "an unbound method has no list to give";
  zuLeftDetectorByFrameDiff_Release(&unbound);
  b.tearDown();
}

// A format without a size cannot be set up: -4, and the method stays unbound.
TEST(LeftByFrameDiff, FormatWithoutSizeLeavesTheMethodUnbound) {
  BoundMethod b;
  b.setUp(16, 4);
  b.data->commonData->internalWidth = 0;
  EXPECT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(b.m, b.data), -4);
  EXPECT_EQ(b.m->allData, nullptr);
  EXPECT_EQ(b.m->changeMask, nullptr);
  EXPECT_EQ(zuLeftDetectorByFrameDiff_Process(b.m), -2);
  b.data->commonData->internalWidth = 16;
  EXPECT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(b.m, b.data), 1);
  b.tearDown();
}

TEST(LeftByFrameDiff, FormatMakesZeroedImagesAndClearDropsThem) {
  BoundMethod b;
  b.setUp(40, 30);
  Method* m = b.m;
  for (ZuImage* img : {m->changeMask, m->blobChangeLevel, m->instability, m->reference,
                       m->stationaryMask, m->motionMemory, m->maskedDifference}) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 40);
    EXPECT_EQ(img->height, 30);
    EXPECT_EQ(img->depth, IPL_DEPTH_8U);
    EXPECT_EQ(cv::countNonZero(view(img)), 0);
  }
  for (ZuImage* img : {m->diffAverage, m->lumaAverage}) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->depth, IPL_DEPTH_16U);
    EXPECT_EQ(cv::countNonZero(view(img)), 0);
  }
  zuLeftCandidate c{};
  ASSERT_EQ(zuDynArray_Append(m->candidates, &c), 1);
  zuDynArray* kept = m->candidates;
  ASSERT_EQ(zuLeftDetectorByFrameDiff_Clear(m), 1);
  EXPECT_EQ(m->allData, nullptr);
  EXPECT_EQ(m->changeMask, nullptr);
  EXPECT_EQ(m->diffAverage, nullptr);
  EXPECT_EQ(m->candidates, kept) << "the list stays, empty";
  EXPECT_EQ(m->candidates->count, 0);
  // Another format: images of the new size, the same list.
  b.data->commonData->internalWidth = 20;
  b.data->commonData->internalHeight = 10;
  ASSERT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(m, b.data), 1);
  EXPECT_EQ(m->candidates, kept);
  for (ZuImage* img : {m->changeMask, m->diffAverage, m->maskedDifference}) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 20);
    EXPECT_EQ(img->height, 10);
  }
  b.tearDown();
}

// --- scenes --------------------------------------------------------------------------------------

constexpr int kW = 160, kH = 120;
const cv::Rect kObject(60, 50, 24, 20);

using Shot = LeftShot;
using CandidateSeen = LeftCandidateTrace;

class LeftByFrameDiffScene : public ::testing::Test {
 protected:
  void SetUp() override {
    zuSimd_Detect();
    scene.setUp(kW, kH);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_Create(&m), 1);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(m, scene.data()), 1);
    floor = leftSceneFloor(kW, kH);
    object = leftSceneObject(kObject.width, kObject.height);
  }
  void TearDown() override {
    zuLeftDetectorByFrameDiff_Release(&m);
    scene.tearDown();
  }

  // Runs frames [first, last) of a scene, 40 ms apart, the method in each; optional check per
  // frame after the method ran.
  CandidateSeen run(int first, int last, const std::function<Shot(int)>& shot,
                    const std::function<void(int)>& after = nullptr) {
    CandidateSeen seen;
    for (int i = first; i < last; ++i) {
      scene.shoot(shot(i), static_cast<uint64_t>(i) + 1);
      EXPECT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1);
      seen.observe(m->candidates, i, ZU_FRAMEDIFF_STATE_STABLE);
      if (after) after(i);
      scene.end();
    }
    return seen;
  }

  cv::Mat none() const { return cv::Mat(kH, kW, CV_8U, cv::Scalar(0)); }

  LeftScene scene;
  Method* m = nullptr;
  cv::Mat floor, object;
};

// 10 s of empty floor let the luminance average settle; then an object is dropped and stays a
// foreground blob. It becomes a candidate once its difference average stands out, stable 3 s
// later (the motion memory has decayed to 0), typed left; when the foreground goes, so does the
// candidate, with its snapshot and difference average.
TEST_F(LeftByFrameDiffScene, DroppedObjectBecomesAStableLeftCandidate) {
  const int drop = 250, lost = 700;
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  const cv::Mat objectFg = leftSceneMask(kW, kH, kObject);
  // For the last 20 frames the blob reaches 3 pixels further right than the candidate's box:
  // the snapshot takes in those pixels, and no second candidate is made.
  const cv::Rect strip(kObject.x + kObject.width, kObject.y, 3, kObject.height);
  const cv::Mat wider = leftSceneMask(kW, kH, kObject | strip);
  const CandidateSeen seen = run(0, lost, [&](int i) {
    if (i < drop) return Shot{floor, floor, none(), {}};
    return Shot{with, floor, i < lost - 20 ? objectFg : wider, {}};
  });
  EXPECT_EQ(cv::countNonZero(view(m->reference)(strip)), strip.area());
  ASSERT_GE(seen.first, 0) << "no candidate";
  EXPECT_EQ(seen.most, 1);
  // Created once the object has stood still for a few seconds (not before its change is a
  // second old and the motion memory has decayed), within 12 s.
  EXPECT_GT(seen.first, drop + 25);
  EXPECT_LT(seen.first, drop + 300);
  // Stable just after 3 s: the motion memory over the box is 0 by then.
  ASSERT_GE(seen.stable, 0);
  EXPECT_GE(seen.stable - seen.first, 75);
  EXPECT_LE(seen.stable - seen.first, 78);
  EXPECT_EQ(seen.last.life, ZU_FRAMEDIFF_STATE_STABLE);
  EXPECT_EQ(seen.last.type, ZU_LEFT_TYPE_LEFT);
  EXPECT_EQ(seen.last.id, 0);
  EXPECT_EQ(seen.last.timeout, 5000u);
  EXPECT_EQ(seen.last.box.x, kObject.x);
  EXPECT_EQ(seen.last.box.y, kObject.y);
  EXPECT_EQ(seen.last.box.width, kObject.width);
  EXPECT_EQ(seen.last.box.height, kObject.height);
  EXPECT_EQ(seen.gone, -1) << "it stays while the foreground covers it";
  // The snapshot holds the object.
  cv::Mat ref = view(m->reference)(kObject);
  EXPECT_LT(cv::norm(ref, with(kObject), cv::NORM_INF), 2.5);
  // The background model takes the object in: no foreground; the candidate goes at once.
  const CandidateSeen after = run(lost, lost + 3, [&](int) { return Shot{with, with, none(), {}}; });
  EXPECT_EQ(after.first, -1);
  EXPECT_EQ(m->candidates->count, 0);
  EXPECT_EQ(cv::countNonZero(view(m->reference)(kObject)), 0);
  EXPECT_EQ(cv::countNonZero(view(m->reference)), strip.area()) << "only the box is cleared";
  EXPECT_EQ(cv::countNonZero(view(m->diffAverage)(kObject)), 0);
}

// Motion next to a fresh candidate holds its stable state back: a walker that paces beside the
// box for 4 s raises the motion memory over the grown box, and the candidate becomes stable only
// once 3 s plus that mean motion memory have passed (about 2.5 s after the walker leaves, when the
// memory has decayed), not 3 s after its creation.
TEST_F(LeftByFrameDiffScene, MotionBesideACandidateDelaysItsStableState) {
  const int drop = 250;
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  const cv::Mat objectFg = leftSceneMask(kW, kH, kObject);
  int created = -1;
  const CandidateSeen seen = run(
      0, drop + 500,
      [&](int i) {
        if (i < drop) return Shot{floor, floor, none(), {}};
        Shot s{with.clone(), floor, objectFg.clone(), {}};
        if (created >= 0 && i >= created + 5 && i < created + 105) {
          // 6 x 10, 2 pixels right of the box, up and down its height.
          const int step = ((i - created) * 2) % 20;
          const cv::Rect walker(kObject.x + kObject.width + 2,
                                kObject.y + (step < 10 ? step : 20 - step), 6, 10);
          s.luma(walker).setTo(20);
          s.fg(walker).setTo(255);
        }
        return s;
      },
      [&](int i) {
        if (created < 0 && m->candidates->count > 0) created = i;
      });
  ASSERT_GE(seen.first, 0);
  ASSERT_GE(seen.stable, 0);
  EXPECT_EQ(seen.last.type, ZU_LEFT_TYPE_LEFT);
  EXPECT_GE(seen.stable - seen.first, 100) << "not 3 s after its creation";
  EXPECT_LE(seen.stable - seen.first, 200);
}

// An object that stands in the background is carried away: the empty floor is foreground against
// the old background. Only once the background model has taken the whole box over does it become
// a candidate, stable and typed removed 3 s later.
struct RemovedCase {
  const char* name;
  const char* why;
  int takeoverRows;  // rows of the box the takeover mask covers from the takeover frame on
  bool wantCandidate;
};

class LeftByFrameDiffRemoved : public LeftByFrameDiffScene,
                               public ::testing::WithParamInterface<RemovedCase> {};

TEST_P(LeftByFrameDiffRemoved, RemovedObjectNeedsTheBackgroundModelsTakeover) {
  const RemovedCase& c = GetParam();
  const int removal = 250, takeoverFrom = 500, lost = 800;
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  const cv::Mat objectFg = leftSceneMask(kW, kH, kObject);
  const cv::Mat takeover = leftSceneMask(
      kW, kH, cv::Rect(kObject.x, kObject.y, kObject.width, c.takeoverRows));
  const CandidateSeen seen = run(0, lost, [&](int i) {
    if (i < removal) return Shot{with, with, none(), {}};
    return Shot{floor, with, objectFg, i < takeoverFrom ? cv::Mat() : takeover};
  });
  if (!c.wantCandidate) {
    EXPECT_EQ(seen.first, -1) << c.why;
    return;
  }
  ASSERT_GE(seen.first, takeoverFrom) << c.why << ": not before the takeover";
  EXPECT_LE(seen.first, takeoverFrom + 2) << c.why;
  EXPECT_EQ(seen.most, 1);
  ASSERT_GE(seen.stable, 0);
  EXPECT_GE(seen.stable - seen.first, 75);
  EXPECT_LE(seen.stable - seen.first, 78);
  EXPECT_EQ(seen.last.type, ZU_LEFT_TYPE_REMOVED);
  EXPECT_EQ(seen.last.life, ZU_FRAMEDIFF_STATE_STABLE);
  EXPECT_EQ(seen.last.box.x, kObject.x);
  EXPECT_EQ(seen.last.box.width, kObject.width);
  // The foreground goes with the background learned: the candidate goes with it.
  const CandidateSeen after = run(lost, lost + 3, [&](int) { return Shot{floor, floor, none(), {}}; });
  EXPECT_EQ(m->candidates->count, 0);
  EXPECT_EQ(after.first, -1);
}

INSTANTIATE_TEST_SUITE_P(
    LeftByFrameDiff, LeftByFrameDiffRemoved,
    ::testing::Values(RemovedCase{"WholeBox", "the whole box taken over", kObject.height, true},
                      // 19 of 20 rows: 95 % of the box.
                      RemovedCase{"MostOfTheBox", "95 % of the box taken over",
                                  kObject.height - 1, false},
                      RemovedCase{"Nothing", "nothing taken over", 0, false}),
    [](const ::testing::TestParamInfo<RemovedCase>& info) { return std::string(info.param.name); });

// An object that is no blob (the foreground model does not see it) gets no masked difference:
// its difference average stays 0 and it never becomes a candidate.
TEST_F(LeftByFrameDiffScene, StillObjectOutsideTheBlobsNeverBecomesStationary) {
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  const CandidateSeen seen = run(0, 600, [&](int i) {
    return i < 100 ? Shot{floor, floor, none(), {}} : Shot{with, floor, none(), {}};
  });
  EXPECT_EQ(seen.first, -1);
  EXPECT_EQ(cv::countNonZero(view(m->diffAverage)), 0);
  EXPECT_EQ(cv::countNonZero(view(m->stationaryMask)), 0);
}

// Nothing happens while the storage holds fewer than two history frames.
TEST_F(LeftByFrameDiffScene, FirstFrameChangesNothing) {
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  scene.begin(with, floor, leftSceneMask(kW, kH, kObject));
  view(scene.common()->work8U1).setTo(7);
  ASSERT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1);
  EXPECT_EQ(cv::countNonZero(view(m->lumaAverage)), 0);
  EXPECT_EQ(cv::countNonZero(view(m->maskedDifference)), 0);
  EXPECT_EQ(cv::countNonZero(view(scene.common()->work8U1)), kW * kH) << "scratch untouched";
  scene.end();
  // The next frame, far enough on for the storage to keep a second history frame, runs: the
  // averages move and the scratch image is zeroed.
  scene.begin(with, floor, leftSceneMask(kW, kH, kObject), cv::Mat(), 100);
  view(scene.common()->work8U1).setTo(7);
  ASSERT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1);
  EXPECT_GT(cv::countNonZero(view(m->lumaAverage)), 0);
  EXPECT_EQ(cv::countNonZero(view(scene.common()->work8U1)), 0);
  EXPECT_EQ(cv::countNonZero(view(m->maskedDifference)(kObject)), kObject.area());
  scene.end();
}

// From the first processed frame after the format on, the method takes nothing from the memory
// pool: its images were all made by set-video-format, and its list has room for the candidates.
// The pool's free lists are emptied before each frame, so a block taken and given back within
// the frame shows as well.
TEST_F(LeftByFrameDiffScene, ProcessedFramesTakeNothingFromThePool) {
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  const cv::Mat objectFg = leftSceneMask(kW, kH, kObject);
  const cv::Rect walker0(5, 10, 12, 30);
  int made = 0;
  for (int i = 0; i < 520; ++i) {
    // A walker crosses the frame all along; the object is dropped at frame 200.
    const cv::Rect walker = walker0 + cv::Point((i * 2) % (kW - 20), 0);
    cv::Mat luma = i < 200 ? floor.clone() : with.clone();
    luma(walker).setTo(30);
    cv::Mat fg = i < 200 ? none() : objectFg.clone();
    fg(walker).setTo(255);
    scene.begin(leftSceneNoisy(luma, static_cast<uint64_t>(i)), floor, fg);
    // The storage images the object test reads, as the stages before the detector would have
    // asked for them (the storage makes them on first request).
    ZuImage* img = nullptr;
    ASSERT_EQ(zuCommonStorage_GetGradientX8(scene.data(), &img), 1);
    ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(scene.data(), &img), 1);
    zuMemClear();
    uint32_t p0 = 0, p1 = 0;
    size_t u0 = 0, u1 = 0, a0 = 0, a1 = 0;
    get_memory_totals(&p0, &u0, &a0);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1);
    get_memory_totals(&p1, &u1, &a1);
    ASSERT_EQ(p1, p0) << "frame " << i;
    ASSERT_EQ(u1, u0) << "frame " << i;
    ASSERT_EQ(a1, a0) << "frame " << i;
    made = std::max(made, m->candidates->count);
    scene.end();
  }
  EXPECT_GE(made, 1) << "the candidate paths ran while measuring";
}

// Blob boxes and candidate boxes that reach outside the frame, are empty or absurd are clipped
// before any pixel is read; a missing memory storage means no contours. Nothing throws.
TEST_F(LeftByFrameDiffScene, HostileBoxesAreClippedBeforeUse) {
  const ZuRect boxes[] = {{-50, -50, 20, 20},        {150, 110, 100, 100}, {INT_MIN, 0, INT_MAX, 5},
                          {10, 10, 0, 0},            {10, 10, -5, -5},     {0, 0, INT_MAX, INT_MAX},
                          {INT_MAX, INT_MAX, 10, 10}, {0, 0, kW, kH}};
  const cv::Mat objectFg = leftSceneMask(kW, kH, kObject);
  const cv::Mat with = leftScenePaste(floor, object, kObject);
  for (int i = 0; i < 140; ++i) {
    scene.begin(leftSceneNoisy(i < 30 ? floor : with, static_cast<uint64_t>(i)), floor, objectFg);
    zuDynArray* blobs = scene.common()->blobList;
    for (const ZuRect& b : boxes) ASSERT_EQ(zuBlobArray_AppendBox(blobs, &b), 1);
    for (const ZuRect& b : boxes) {
      zuLeftCandidate c{};
      c.life = 1;
      c.box = b;
      c.created = c.lastSeen = scene.now;
      ASSERT_EQ(zuDynArray_Append(m->candidates, &c), 1);
    }
    CvMemStorage* kept = scene.inst.storage->memStorage;
    if (i % 2) scene.inst.storage->memStorage = nullptr;
    EXPECT_NO_THROW(EXPECT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1)) << "frame " << i;
    scene.inst.storage->memStorage = kept;
    scene.end();
  }
}

}  // namespace
