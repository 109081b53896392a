// The envelope kinds of the block model: margins, the magnitude table, the four extraction rows
// (threshold cases, texture and chroma terms, shadow candidates), the NEON twins against the
// plain rows, the continuous-update rules per channel, and the kernels on an instance: learning,
// extraction of a changed region, the contour fill and the grey update of kind 0.
#include "FGExtractors/zuFGManager_BFG_Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

namespace {

cv::Mat view(const ZuImage* img) {
  const int depth = img->depth == static_cast<int>(IPL_DEPTH_8S) ? CV_8S : CV_8U;
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// One pixel of the kind-1 rows.
struct Pixel1 {
  std::vector<uint8_t> frame, low, high;
  int8_t gx = 0, gy = 0, mx = 0, my = 0;
  uint8_t fg = 7, fg2 = 7, cand = 7, diff = 7;
  void run(bool gray, int s, int strong, int e = 0) {
    zuEnvelopeRow1 r{frame.data(), low.data(), high.data(), &gx, &gy, &mx, &my, &fg, &fg2, &cand, &diff};
    if (gray)
      zuEnvelope_ExtractGray1Row(&r, 1, s, strong);
    else
      zuEnvelope_ExtractColour1Row(&r, 1, s, strong, e);
  }
};

}  // namespace

TEST(ZuEnvelope, Margins) {
  struct Case {
    int S, margin, gray;
  } cases[] = {{80, 20, 25}, {100, 0, 5}, {0, 100, 100}, {5, 95, 100}, {6, 94, 99},
               {104, 0, 1},  {105, 0, 0}, {-50, 100, 100}, {2147483647, 0, 0}, {-2147483647 - 1, 100, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(zuEnvelope_Margin(c.S), c.margin) << c.S;
    EXPECT_EQ(zuEnvelope_GrayMargin(c.S), c.gray) << c.S;
  }
  EXPECT_EQ(zuEnvelope_StrongThreshold(25, 60), 15);
  EXPECT_EQ(zuEnvelope_StrongThreshold(20, 60), 12);
  EXPECT_EQ(zuEnvelope_StrongThreshold(20, 0), 0);
}

TEST(ZuEnvelope, MagnitudeTableIsTheTruncatedRoot) {
  const uint16_t* M = zuEnvelope_MagnitudeTable();
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j)
      ASSERT_EQ(M[i * 256 + j], static_cast<int>(std::floor(std::hypot(i, j) + 1e-9))) << i << " " << j;
  EXPECT_EQ(M[40 * 256 + 30], 50);
  EXPECT_EQ(M[255 * 256 + 255], 360);
}

TEST(ZuEnvelope, KindZeroThresholds) {
  // Envelope 100..110 with s = 20 (sensitivity 80): 80..130 is background.
  struct Case {
    int value;
    uint8_t fg;
  } cases[] = {{79, 255}, {80, 0}, {100, 0}, {105, 0}, {110, 0}, {130, 0}, {131, 255}, {0, 255}, {255, 255}};
  for (const Case& c : cases) {
    const uint8_t f = static_cast<uint8_t>(c.value), lo = 100, hi = 110;
    uint8_t fg = 7;
    zuEnvelope_ExtractGray0Row(&f, &lo, &hi, &fg, 1, 20);
    EXPECT_EQ(fg, c.fg) << "grey " << c.value;
    // Colour: the value in one channel, the others inside their envelopes.
    for (int ch = 0; ch < 3; ++ch) {
      uint8_t frame[3] = {105, 105, 105}, low[3] = {100, 100, 100}, high[3] = {110, 110, 110};
      frame[ch] = f;
      fg = 7;
      zuEnvelope_ExtractColour0Row(frame, low, high, &fg, 1, 20);
      EXPECT_EQ(fg, c.fg) << "colour channel " << ch << " value " << c.value;
    }
  }
  // Margins at the ends: s = 0 marks every value outside the envelope, s = 100 almost none.
  const uint8_t lo = 0, hi = 155, f = 255;
  uint8_t fg = 0;
  zuEnvelope_ExtractGray0Row(&f, &lo, &hi, &fg, 1, 100);
  EXPECT_EQ(fg, 0);
  zuEnvelope_ExtractGray0Row(&f, &lo, &hi, &fg, 1, 99);
  EXPECT_EQ(fg, 255);
}

TEST(ZuEnvelope, KindOneGrayTerms) {
  // s = 25, strong = 15 (sensitivity 80, divisor 60).
  struct Case {
    int value, low, high, gx, mx;
    int v;
    uint8_t fg2, fg;
    const char* why;
  } cases[] = {
      {80, 100, 110, 0, 0, 20, 255, 0, "20 below a flat envelope: 134 x 20 >> 7 = 20"},
      {70, 100, 110, 0, 0, 31, 255, 255, "30 below: 4020 >> 7 = 31"},
      {115, 100, 110, 0, 0, 5, 0, 0, "5 above: 670 >> 7 = 5"},
      {105, 100, 110, 40, 0, 10, 0, 0, "texture: |80| >> 3 = 10, M = 10, 1340 >> 7"},
      {105, 100, 130, 40, 0, 0, 0, 0, "envelope 30 wide: no texture term"},
      {105, 100, 110, 127, -128, 65, 255, 255, "gradient extremes: |510| >> 3 = 63, 8442 >> 7"},
      {0, 255, 255, 127, -128, 332, 255, 255, "largest sum: the difference saturates at 255"},
  };
  for (const Case& c : cases) {
    Pixel1 p;
    p.frame = {static_cast<uint8_t>(c.value)};
    p.low = {static_cast<uint8_t>(c.low)};
    p.high = {static_cast<uint8_t>(c.high)};
    p.gx = static_cast<int8_t>(c.gx);
    p.mx = static_cast<int8_t>(c.mx);
    p.run(true, 25, 15);
    EXPECT_EQ(p.diff, std::min(c.v, 255)) << c.why;
    EXPECT_EQ(p.fg2, c.fg2) << c.why;
    EXPECT_EQ(p.fg, c.fg) << c.why;
    EXPECT_EQ(p.cand, 7) << c.why;  // the grey test has no candidates
  }
}

TEST(ZuEnvelope, KindOneColourChromaExcess) {
  // Chroma term M(eCr, eCb) x k: k 192 below 16, ((228480 - 6528 e2) >> 10) + 64 up to 34, 64
  // from 35 on; hand-computed values.
  struct Case {
    int eCr, eCb, term;
  } terms[] = {{0, 0, 0},      {6, 8, 1920},   {15, 0, 2880},  {8, 8, 11 * 185},
               {12, 9, 15 * 153}, {20, 14, 24 * 70}, {20, 15, 25 * 64}, {40, 30, 3200},
               {255, 255, 360 * 64}};
  for (const Case& c : terms)
    EXPECT_EQ(zuEnvelope_ChromaTerm(c.eCr, c.eCb), c.term) << c.eCr << " " << c.eCb;

  // Whole pixels with s = 20, strong = 12 and no shadow band: Y inside, Cr above by eCr and Cb
  // below by eCb.
  struct Pix {
    int eCr, eCb, v;
    uint8_t fg2, fg;
  } pixels[] = {{6, 8, 15, 255, 0}, {40, 30, 25, 255, 255}, {2, 2, 3, 0, 0}};
  for (const Pix& c : pixels) {
    Pixel1 p;
    p.frame = {105, static_cast<uint8_t>(140 + c.eCr), static_cast<uint8_t>(100 - c.eCb)};
    p.low = {100, 120, 100};
    p.high = {110, 140, 120};
    p.run(false, 20, 12);
    EXPECT_EQ(p.diff, c.v) << c.eCr;
    EXPECT_EQ(p.fg2, c.fg2) << c.eCr;
    EXPECT_EQ(p.fg, c.fg) << c.eCr;
    EXPECT_EQ(p.cand, 0) << c.eCr;
  }
  // Luminance: 64 per grey level outside, texture only when all three envelopes are narrow.
  Pixel1 p;
  p.frame = {90, 130, 110};
  p.low = {100, 120, 100};
  p.high = {110, 140, 120};
  p.gx = 80;
  p.run(false, 20, 12);
  EXPECT_EQ(p.diff, 640 >> 7);  // envelopes 20 wide: no texture term
  p.high = {110, 139, 119};
  p.run(false, 20, 12);
  EXPECT_EQ(p.diff, (640 + 134 * 20) >> 7);  // |160| >> 3 = 20
}

TEST(ZuEnvelope, KindOneColourShadowCandidates) {
  // Shadow band e = 50: a darkening by less than 50 with chroma excesses below 6 moves the
  // luminance term into the candidate term. s = 20, strong = 5.
  struct Case {
    int y, cr;
    uint8_t fg, fg2, cand;
    const char* why;
  } cases[] = {
      {70, 130, 0, 0, 0, "30 darker, chroma calm: v = 0, not above strong"},
      {70, 145, 0, 255, 255, "chroma 5 out: v = 960 >> 7 = 7 > strong, v + 64 x 30 > s"},
      {40, 130, 255, 255, 0, "60 darker: outside the band, foreground"},
      {70, 146, 255, 255, 0, "chroma 6 out: not calm, v = (6 x 192 + 1920) >> 7 = 24"},
      {150, 145, 0, 255, 255, "40 brighter, chroma calm: candidate"},
  };
  for (const Case& c : cases) {
    Pixel1 p;
    p.frame = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.cr), 110};
    p.low = {100, 120, 100};
    p.high = {110, 140, 120};
    p.run(false, 20, 5, 50);
    EXPECT_EQ(p.fg, c.fg) << c.why;
    EXPECT_EQ(p.fg2, c.fg2) << c.why;
    EXPECT_EQ(p.cand, c.cand) << c.why;
  }
}

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
TEST(ZuEnvelope, NeonKindZeroRowsEqualPlain) {
  std::mt19937 rng(7);
  for (int width : {1, 15, 16, 17, 33, 64, 100}) {
    std::vector<uint8_t> f(3 * width), lo(3 * width), hi(3 * width), a(width), b(width);
    for (int i = 0; i < 3 * width; ++i) {
      f[i] = static_cast<uint8_t>(rng());
      lo[i] = static_cast<uint8_t>(rng());
      hi[i] = static_cast<uint8_t>(std::min(255u, lo[i] + rng() % 60));
    }
    for (int s : {0, 1, 20, 99, 100}) {
      zuEnvelope_ExtractGray0Row(f.data(), lo.data(), hi.data(), a.data(), width, s);
      zuEnvelope_ExtractGray0Row_neon(f.data(), lo.data(), hi.data(), b.data(), width, s);
      EXPECT_EQ(a, b) << width << " " << s;
      zuEnvelope_ExtractColour0Row(f.data(), lo.data(), hi.data(), a.data(), width, s);
      zuEnvelope_ExtractColour0Row_neon(f.data(), lo.data(), hi.data(), b.data(), width, s);
      EXPECT_EQ(a, b) << width << " " << s;
    }
  }
}

TEST(ZuEnvelope, NeonKindOneRowsEqualPlain) {
  // Random frames, envelopes (narrow, wide and inverted ones), gradients over the whole 8-bit
  // range and thresholds including negative strong thresholds.
  std::mt19937 rng(11);
  for (int width : {1, 7, 8, 9, 16, 23, 64, 101}) {
    for (int round = 0; round < 20; ++round) {
      const int n = 3 * width;
      std::vector<uint8_t> f(n), lo(n), hi(n);
      std::vector<int8_t> gx(width), gy(width), mx(width), my(width);
      for (int i = 0; i < n; ++i) {
        lo[i] = static_cast<uint8_t>(rng());
        const int spread = round % 4 == 0 ? 30 : round % 4 == 1 ? 200 : 19;
        hi[i] = round % 7 == 6 ? static_cast<uint8_t>(rng())  // may lie below lo
                               : static_cast<uint8_t>(std::min<int>(255, lo[i] + rng() % (spread + 1)));
        f[i] = static_cast<uint8_t>(round % 2 ? rng() : std::min<int>(255, lo[i] + rng() % 40));
      }
      for (int x = 0; x < width; ++x) {
        gx[x] = static_cast<int8_t>(rng());
        gy[x] = static_cast<int8_t>(rng());
        mx[x] = static_cast<int8_t>(rng());
        my[x] = static_cast<int8_t>(rng());
      }
      const int s = static_cast<int>(rng() % 101), strong = static_cast<int>(rng() % 120) - 10;
      const int e = static_cast<int>(rng() % 256);
      for (bool gray : {true, false}) {
        std::vector<uint8_t> out[2][4];
        for (int k = 0; k < 2; ++k) {
          for (auto& o : out[k]) o.assign(width, 7);
          zuEnvelopeRow1 r{f.data(), lo.data(), hi.data(), gx.data(), gy.data(), mx.data(), my.data(),
                           out[k][0].data(), out[k][1].data(), out[k][2].data(), out[k][3].data()};
          if (gray)
            (k ? zuEnvelope_ExtractGray1Row_neon : zuEnvelope_ExtractGray1Row)(&r, width, s, strong);
          else
            (k ? zuEnvelope_ExtractColour1Row_neon : zuEnvelope_ExtractColour1Row)(&r, width, s, strong, e);
        }
        for (int o = 0; o < 4; ++o)
          ASSERT_EQ(out[0][o], out[1][o]) << "grey " << gray << " width " << width << " round "
                                          << round << " output " << o;
      }
    }
  }
}
#endif

TEST(ZuEnvelope, KindZeroPullRule) {
  struct Case {
    int low, high, f, tol, wantLow, wantHigh;
    const char* why;
  } cases[] = {
      {100, 110, 105, 9, 100, 110, "inside: unchanged"},
      {100, 110, 119, 9, 100, 119, "9 above (luminance): upper bound follows"},
      {100, 110, 91, 9, 91, 110, "9 below: lower bound follows"},
      {100, 110, 115, 4, 102, 108, "5 above a chroma envelope: both move in by 10 / 5"},
      {100, 104, 200, 9, 200, 200, "narrow envelope (4): collapses onto the frame"},
      {100, 130, 0, 9, 106, 124, "far below: inwards by 30 / 5"},
  };
  for (const Case& c : cases) {
    uint8_t lo = static_cast<uint8_t>(c.low), hi = static_cast<uint8_t>(c.high);
    zuEnvelope_PullKind0(&lo, &hi, c.f, c.tol);
    EXPECT_EQ(lo, c.wantLow) << c.why;
    EXPECT_EQ(hi, c.wantHigh) << c.why;
  }
}

TEST(ZuEnvelope, KindOnePullRules) {
  struct Case {
    int low, high, f;
    bool centre;
    int wantLow, wantHigh, score;
    const char* why;
  } cases[] = {
      {100, 110, 105, true, 100, 110, 0, "inside a normal envelope"},
      {0, 150, 105, true, 105, 105, 1, "inside a wide (150) envelope: collapses"},
      {100, 110, 114, true, 100, 114, 0, "4 above: extends"},
      {0, 101, 104, true, 3, 104, 1, "3 above a wide envelope: shifts"},
      {50, 160, 47, true, 47, 157, 1, "3 below a wide envelope: shifts"},
      {100, 105, 200, true, 200, 200, 1, "far, 5 wide: collapses"},
      {100, 160, 200, true, 110, 150, 10, "far, near the centre: inwards by 60 / 6"},
      {100, 160, 200, false, 104, 156, 10, "far, off the centre: inwards by 60 / 16 + 1"},
  };
  for (const Case& c : cases) {
    uint8_t lo = static_cast<uint8_t>(c.low), hi = static_cast<uint8_t>(c.high);
    EXPECT_EQ(zuEnvelope_PullKind1(&lo, &hi, c.f, c.centre), c.score) << c.why;
    EXPECT_EQ(lo, c.wantLow) << c.why;
    EXPECT_EQ(hi, c.wantHigh) << c.why;
  }
  struct GrayCase {
    int low, high, f, wantLow, wantHigh, moved;
    const char* why;
  } gray[] = {
      {100, 110, 105, 100, 110, 0, "inside"},
      {0, 120, 60, 60, 60, 0, "inside a wide envelope: collapses"},
      {100, 110, 119, 100, 119, 0, "9 above: extends"},
      {0, 120, 129, 9, 129, 0, "9 above a wide envelope: shifts"},
      {100, 140, 0, 106, 134, 1, "far: inwards by 40 / 8 + 1"},
      {100, 104, 0, 0, 0, 0, "far, narrow: collapses"},
  };
  for (const GrayCase& c : gray) {
    uint8_t lo = static_cast<uint8_t>(c.low), hi = static_cast<uint8_t>(c.high);
    EXPECT_EQ(zuEnvelope_PullKind1Gray(&lo, &hi, c.f), c.moved) << c.why;
    EXPECT_EQ(lo, c.wantLow) << c.why;
    EXPECT_EQ(hi, c.wantHigh) << c.why;
  }
}

// ---- the kernels on an instance ----------------------------------------------------------------

namespace {

class EnvelopeModel : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    zuSimd_Detect();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    m = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg;
    ASSERT_NE(m, nullptr);
  }
  void TearDown() override {
    zuSimd_SetEnabled(3);
    FrameEngine::TearDown();
  }
  // Re-makes the model for a kind and format.
  void use(int kind, bool gray) {
    live()->prop206 = kind;
    live()->prop219 = gray ? 3 : 1;
    ASSERT_EQ(zuFGManager_BFG_SetVideoFormat(m, engine->allData), 1);
  }
  HostFrame scene(cv::Scalar bg, cv::Rect box = {}, cv::Scalar fgColour = {}) {
    HostFrame f(0, W, H);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    m.setTo(bg);
    if (box.area() > 0) m(box).setTo(fgColour);
    return f;
  }
  ZuImage* image(HostFrame& f) {
    ZuImage* img = nullptr;
    EXPECT_EQ(zuImageAlloc_Create(&img, W, H, IPL_DEPTH_8U, 3), 1);
    f.planes[0].mat(CV_8UC3).copyTo(view(img));
    return img;
  }
  cv::Mat fgMask() { return view(common()->fgMask); }
  static constexpr int W = 64, H = 48;
  zuFGManager_BFG* m = nullptr;
};

}  // namespace

TEST_F(EnvelopeModel, TheFirstLearningFrameIsItsOwnBackground) {
  uint32_t t = 1000;
  for (int kind : {0, 1})
    for (bool gray : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " grey " << gray);
      use(kind, gray);
      HostFrame f = scene(cv::Scalar(40, 90, 160), cv::Rect(10, 10, 20, 15), cv::Scalar(200, 30, 60));
      ASSERT_EQ(process(f, t += 40), 1);
      EXPECT_EQ(m->learnFrames, 1);
      const ZuImage* lo = gray ? m->lowGray : m->lowColour;
      const ZuImage* hi = gray ? m->highGray : m->highColour;
      ZuImage* frame = nullptr;
      ASSERT_EQ(gray ? zuCommonStorage_GetGrayImage(engine->allData, &frame)
                     : zuCommonStorage_GetColorImage(engine->allData, &frame),
                1);
      EXPECT_EQ(cv::norm(view(lo), view(frame), cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(view(hi), view(frame), cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::countNonZero(fgMask()), 0);
    }
}

TEST_F(EnvelopeModel, AChangedRegionIsForegroundInEveryKindAndFormat) {
  uint32_t t = 1000;
  const cv::Rect box(20, 12, 16, 14);
  for (int kind : {0, 1})
    for (bool gray : {false, true})
      for (int neon : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " grey " << gray << " neon " << neon);
        zuSimd_SetEnabled(neon);
        use(kind, gray);
        HostFrame empty = scene(cv::Scalar(90, 90, 90));
        ZuImage* img = image(empty);
        ASSERT_EQ(zuFGManager_BFG_LearnBackGround_RGB24(m, img), 1);
        zuImageAlloc_Release(&img);
        HostFrame f = scene(cv::Scalar(90, 90, 90), box, cv::Scalar(20, 200, 40));
        ASSERT_EQ(process(f, t += 40), 1);
        cv::Mat inside = fgMask()(box);
        EXPECT_GT(cv::countNonZero(inside), box.area() * 8 / 10);
        cv::Mat outside = fgMask().clone();
        outside(cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4)).setTo(0);
        EXPECT_EQ(cv::countNonZero(outside), 0);
        // The second mask: a copy (kind 0) or the strong changes (kind 1).
        EXPECT_GT(cv::countNonZero(view(common()->fgMask2)(box)), box.area() * 8 / 10);
      }
}

TEST_F(EnvelopeModel, RefusalsOfTheKernels) {
  for (auto fn : {zuFGManager_BFG_LearnGradMeans, zuFGManager_BFG_WidenColour,
                  zuFGManager_BFG_WidenGray, zuFGManager_BFG_LearnEnvelope,
                  zuFGManager_BFG_UpdateEnvelope, zuFGManager_BFG_UpdateGrayEnvelope,
                  zuFGManager_BFG_ExtractColour0, zuFGManager_BFG_ExtractGray0,
                  zuFGManager_BFG_ExtractGray1, zuFGManager_BFG_ExtractColour1,
                  zuFGManager_BFG_FillCandidates}) {
    zuFGManager_BFG unbound{};
    EXPECT_EQ(fn(nullptr), -2);
    EXPECT_EQ(fn(&unbound), -2);
  }
  HostFrame f = scene(cv::Scalar(1, 2, 3));
  ASSERT_EQ(process(f, 1000), 1);
  // Kind 2 (the default) has no envelopes.
  EXPECT_EQ(zuFGManager_BFG_ExtractColour0(m), -6);
  EXPECT_EQ(zuFGManager_BFG_UpdateEnvelope(m), -6);
  EXPECT_EQ(zuFGManager_BFG_WidenGray(m), -6);
  // The grey update outside the grey format; the kind-1 tests on a kind-0 model.
  use(0, false);
  EXPECT_EQ(zuFGManager_BFG_UpdateGrayEnvelope(m), -6);
  EXPECT_EQ(zuFGManager_BFG_ExtractGray1(m), -6);
  // Missing envelopes.
  ZuImage* kept = m->highColour;
  m->highColour = nullptr;
  EXPECT_EQ(zuFGManager_BFG_ExtractColour0(m), -3);
  EXPECT_EQ(zuFGManager_BFG_LearnEnvelope(m), -3);
  m->highColour = kept;
}

TEST_F(EnvelopeModel, ContourFillKeepsCandidatesMostlyOnForeground) {
  use(1, false);
  HostFrame f = scene(cv::Scalar(90, 90, 90));
  ASSERT_EQ(process(f, 1000), 1);
  cv::Mat cand = view(m->candidateMask), fg = fgMask();
  cand.setTo(0);
  fg.setTo(0);
  // Candidate A (a ring) encloses a foreground rectangle larger than itself: its outline lies
  // on foreground after the dilation. Candidate B lies on background.
  cv::rectangle(cand, cv::Rect(5, 5, 20, 20), cv::Scalar(255), 1);
  fg(cv::Rect(4, 4, 22, 22)).setTo(255);
  fg(cv::Rect(8, 8, 14, 14)).setTo(0);  // a hole the fill closes
  cand(cv::Rect(40, 30, 10, 8)).setTo(255);
  ASSERT_EQ(zuFGManager_BFG_FillCandidates(m), 1);
  EXPECT_EQ(cv::countNonZero(fg(cv::Rect(8, 8, 14, 14))), 14 * 14);
  EXPECT_EQ(cv::countNonZero(fg(cv::Rect(38, 28, 14, 12))), 0);
}

TEST_F(EnvelopeModel, KindZeroInTheGreyFormatAdaptsTheGreyEnvelopes) {
  // Learned on a grey level, a frame 6 levels brighter extends the upper grey bound within the
  // luminance tolerance; the colour envelopes the grey test does not use stay as they were.
  use(0, true);
  HostFrame base = scene(cv::Scalar(100, 100, 100));
  ZuImage* img = image(base);
  ASSERT_EQ(zuFGManager_BFG_LearnBackGround_RGB24(m, img), 1);
  zuImageAlloc_Release(&img);
  const cv::Mat colourBefore = view(m->highColour).clone();
  HostFrame brighter = scene(cv::Scalar(106, 106, 106));
  ASSERT_EQ(process(brighter, 1000), 1);
  ASSERT_EQ(zuFGManager_BFG_UpdateGrayEnvelope(m), 1);
  EXPECT_EQ(cv::norm(view(m->lowGray), cv::Mat(H, W, CV_8U, cv::Scalar(100)), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(view(m->highGray), cv::Mat(H, W, CV_8U, cv::Scalar(106)), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(view(m->highColour), colourBefore, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(view(m->learnCount)), W * H);
  EXPECT_EQ(m->coverage, 100);
}

TEST_F(EnvelopeModel, ContinuousLearningPicksTheUpdateOfTheFormat) {
  // With a short motion age the storage's motion history is long enough after a few frames; the
  // learning phases then run the update of the model's format.
  for (bool gray : {false, true}) {
    SCOPED_TRACE(gray);
    live()->prop220 = 10;
    live()->bgContinuousLearnDelay = 100.0f;
    use(0, gray);
    HostFrame base = scene(cv::Scalar(100, 100, 100));
    ZuImage* img = image(base);
    ASSERT_EQ(zuFGManager_BFG_LearnBackGround_RGB24(m, img), 1);
    zuImageAlloc_Release(&img);
    HostFrame brighter = scene(cv::Scalar(104, 104, 104));
    uint32_t t = 1000;
    for (int i = 0; i < 40; ++i, t += 40) ASSERT_EQ(process(brighter, t), 1);
    EXPECT_GT(m->contState, 0);
    const ZuImage* hi = gray ? m->highGray : m->highColour;
    EXPECT_EQ(view(hi).at<uint8_t>(H / 2, W / 2 * hi->nChannels), 104);
  }
}

namespace {

// The frame's motion region mask as the update kernels ask for it, with a rectangle painted with
// an object code (the storage keeps the mask for the rest of the frame).
void paintRegion(zuAllData* data, cv::Rect r, int code) {
  ZuImage* region = nullptr;
  ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(data, &region,
                                                data->inputData->bgLearnStatObjsSpeed * 1000, 1),
            1);
  view(region)(r).setTo(code);
}

}  // namespace

TEST_F(EnvelopeModel, StationaryObjectsAreAbsorbedAtOnce) {
  // A far change (50 grey levels) pulls a calm pixel's envelope inwards; inside a still object's
  // region (codes 4 and 5) the envelope collapses onto the frame and the count restarts at 1.
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    use(kind, false);
    HostFrame base = scene(cv::Scalar(100, 100, 100));
    ZuImage* img = image(base);
    ASSERT_EQ(zuFGManager_BFG_LearnBackGround_RGB24(m, img), 1);
    zuImageAlloc_Release(&img);
    // An envelope 10 wide around the learned colour, counts at 50.
    cv::Mat lo = view(m->lowColour), hi = view(m->highColour);
    cv::subtract(lo, cv::Scalar(5, 5, 5), lo);
    cv::add(hi, cv::Scalar(5, 5, 5), hi);
    view(m->learnCount).setTo(50);
    HostFrame far = scene(cv::Scalar(150, 150, 150));
    ASSERT_EQ(process(far, 1000), 1);
    const cv::Rect still(8, 8, 10, 10), other(40, 8, 10, 10);
    paintRegion(engine->allData, still, 4);
    paintRegion(engine->allData, other, 5);
    ZuImage* colour = nullptr;
    ASSERT_EQ(zuCommonStorage_GetColorImage(engine->allData, &colour), 1);
    const cv::Vec3b f = view(colour).at<cv::Vec3b>(10, 10);
    const cv::Vec3b loBefore = lo.at<cv::Vec3b>(30, 30);
    ASSERT_EQ(zuFGManager_BFG_UpdateEnvelope(m), 1);
    for (cv::Rect r : {still, other}) {
      EXPECT_EQ(lo.at<cv::Vec3b>(r.y + 2, r.x + 2), f);
      EXPECT_EQ(hi.at<cv::Vec3b>(r.y + 2, r.x + 2), f);
      EXPECT_EQ(view(m->learnCount).at<uint8_t>(r.y + 2, r.x + 2), 1);
    }
    // Elsewhere the luminance bound moved inwards by 10 / 5 (kind 0) or 10 / 6 (kind 1: the
    // channels sum 50 from the envelope centres, near it), and the count went on (kind 1, a
    // score of 10: lowered, then raised again).
    EXPECT_EQ(lo.at<cv::Vec3b>(30, 30)[0], loBefore[0] + (kind == 0 ? 2 : 1));
    EXPECT_EQ(view(m->learnCount).at<uint8_t>(30, 30), kind == 0 ? 51 : 50);
  }
}

TEST_F(EnvelopeModel, LearningFollowsTheFrameThenWidensOnceMotionExclusionStarts) {
  // Frames alternate between two grey levels 4 apart. For the first 100 ms (the motion age) the
  // envelope is the current frame; from then on calm pixels are counted and widened.
  use(0, true);
  HostFrame a = scene(cv::Scalar(100, 100, 100)), b = scene(cv::Scalar(104, 104, 104));
  uint32_t t = 1000;
  for (int i = 0; i < 3; ++i, t += 40) {
    ASSERT_EQ(process(i % 2 ? b : a, t), 1);
    const int want = i % 2 ? 104 : 100;
    EXPECT_EQ(view(m->lowGray).at<uint8_t>(20, 20), want) << i;
    EXPECT_EQ(view(m->highGray).at<uint8_t>(20, 20), want) << i;
    EXPECT_EQ(m->coverage, 0) << i;
  }
  for (int i = 3; i < 12; ++i, t += 40) ASSERT_EQ(process(i % 2 ? b : a, t), 1);
  EXPECT_EQ(view(m->lowGray).at<uint8_t>(20, 20), 100);
  EXPECT_EQ(view(m->highGray).at<uint8_t>(20, 20), 104);
  EXPECT_GT(m->coverage, 89);
  EXPECT_GT(view(m->learnCount).at<uint8_t>(20, 20), 1);
  // Learning completes after the learn time with that coverage.
  for (; t < 3200; t += 40) ASSERT_EQ(process(t % 80 ? b : a, t), 1);
  EXPECT_EQ(m->learned, 1);
}

TEST_F(EnvelopeModel, ShadowCandidatesInsideForegroundAreFilledWhenShadowRemovalIsOn) {
  // Y Cr Cb frames: a square darkened by 20 below a luminance envelope 20 wide (no texture term)
  // with a slight Cr shift, ringed by a strong change. With a low strong threshold (setting 123
  // = 10: 2) the square is a shadow candidate; with shadow removal on (109 = 50, 121 = 1) its
  // contour lies on the ring's foreground and it is filled.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 9, W, H, 5), 1);
  live()->prop123 = 10;
  use(1, false);
  HostFrame f(9, W, H);
  cv::Mat ycc = f.planes[0].mat(CV_8UC3);
  ycc.setTo(cv::Scalar(100, 128, 128));
  const cv::Rect ring(18, 12, 24, 24), square(20, 14, 20, 20);
  ycc(ring).setTo(cv::Scalar(30, 128, 128));
  ycc(square).setTo(cv::Scalar(70, 133, 128));
  ASSERT_EQ(process(f, 1000), 1);
  view(m->lowColour).setTo(cv::Scalar(90, 128, 128));
  view(m->highColour).setTo(cv::Scalar(110, 128, 128));
  for (int shadow : {0, 1}) {
    SCOPED_TRACE(shadow);
    live()->prop109 = 50;
    live()->prop121 = shadow;
    ASSERT_EQ(zuFGManager_BFG_ExtractColour1(m), 1);
    // The contour step dilates the candidate mask in place.
    EXPECT_EQ(cv::countNonZero(view(m->candidateMask)), shadow ? 22 * 22 : square.area());
    EXPECT_EQ(cv::countNonZero(fgMask()(square)), shadow ? square.area() : 0);
    EXPECT_EQ(cv::countNonZero(fgMask()), shadow ? ring.area() : ring.area() - square.area());
  }
}
