/*
 * Runs the luminance equaliser on 64 x 64 frames and compares pixels, return codes and stored
 * settings with values worked out by hand. The fixture builds the frame storage, binds the module
 * to it and hands out headers over the live colour frame. A typical test switches the module on
 * through property 2000, may pick a method through 2001, writes the luminance channel, runs a pass
 * and reads the channel back. A format has to be bound before a pass, and smoothing state carries
 * over between passes until a format is bound again.
 */
#include "zuImageEqualizer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>

#include "storage_fixture.h"

namespace {

class EqualizerTest : public ::testing::Test {
 protected:
  StorageInstance inst;
  zuImageEqualizer* eq = nullptr;
  int w = 64, h = 64;

  // Has to run before the other helpers, which use eq and the frame. A failed ASSERT leaves only
  // this helper, and the test body still carries on.
  void start(int fmt) {
    inst.setUp(fmt, w, h, w, h, 1.0f);
    ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->work8U1, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageEqualizer_Create(&eq), 1);
    ASSERT_EQ(zuImageEqualizer_SetDefaults(inst.data->inputData), 1);
    ASSERT_EQ(zuImageEqualizer_SetVideoFormat(eq, inst.data), 1);
    inst.fillPlanesRandom(3);
    inst.startFrame();
  }
  void TearDown() override {
    zuImageEqualizer_Release(&eq);
    inst.tearDown();
  }
  cv::Mat color() {
    ZuImage* c = nullptr;
    EXPECT_EQ(zuCommonStorage_GetColorImage(inst.data, &c), 1);
    return view(c);
  }
  // Writes the luminance channel of the colour frame.
  void setLuma(const cv::Mat& luma) {
    // c is a header over the frame's own pixels, so insertChannel changes the stored frame; on a
    // clone the write would be lost.
    cv::Mat c = color();
    cv::insertChannel(luma, c, 0);
  }
  cv::Mat luma() {
    cv::Mat l;
    cv::extractChannel(color(), l, 0);
    return l;
  }
  void set(int id, float v) { ASSERT_EQ(zuImageEqualizer_SetProperty(eq, id, &v), 1); }
};

// Every level 0..255 sixteen times over a 64 x 64 frame.
cv::Mat rampFrame() {
  cv::Mat m(64, 64, CV_8U);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>((y * 64 + x) % 256);
  return m;
}

// The mapping of the ramp frame on a first frame, worked out by hand: 1 % of 4096 pixels is
// 40.96, so low = 3 and high = 252; 4000 pixels in 3..252, an eighth is 500, so mass bands close
// at 34, 66, ..., 226: seven bands of equal counts, all without unevenness, each taking 256 / 7
// = 36 output levels over the equal-width input bands 3 + k x 249 / 7.
int rampMapping(int l) {
  if (l <= 3) return 0;
  if (l >= 252) return 255;
  // Searched from the top band down, so the first start not above l marks l's band. Band 0 starts
  // at 3, below any l that gets here.
  for (int k = 6; k >= 0; --k) {
    const int inStart = 3 + k * 249 / 7;
    if (l < inStart) continue;
    const int inEnd = 3 + (k + 1) * 249 / 7 - 1;
    const int outStart = 36 * k, span = 35, width = inEnd - inStart;
    // Level 102 lies in band 2, from 74 to 108, width 34: 35 x 102 / 34 = 105, plus 72, less 35 x
    // 74 / 34 = 76, gives 101. The quotients are truncated separately; one division of 35 x 28 by
    // 34 would give 100.
    return span * l / width + outStart - span * inStart / width;
  }
  return -1;
}

// Being switched off counts as success (1). Method 7 is accepted by the setter and refused only by
// the pass (0).
TEST_F(EqualizerTest, DisabledOrUnknownMethodLeavesTheFrame) {
  start(1);
  // Cloned because color() shares the live frame, and a plain header would change along with it.
  const cv::Mat before = color().clone();
  EXPECT_EQ(zuImageEqualizer_Process(eq), 1);  // disabled by default
  EXPECT_EQ(maxDiff(color(), before), 0);
  set(2000, 1.0f);
  set(2001, 7.0f);
  EXPECT_EQ(zuImageEqualizer_Process(eq), 0);
  EXPECT_EQ(maxDiff(color(), before), 0);
}

TEST_F(EqualizerTest, BandsOnARampFrameAndTheFilterKeepsASteadyMapping) {
  start(1);
  set(2000, 1.0f);
  set(2001, 0.0f);
  const cv::Mat ramp = rampFrame();
  // The second round starts with the filter state of the first. The ramp is written again because
  // the pass replaced the luminance.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    setLuma(ramp);
    const cv::Mat chroma = color().clone();
    ASSERT_EQ(zuImageEqualizer_Process(eq), 1);
    const cv::Mat out = luma();
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(out.at<uint8_t>(y, x), rampMapping(ramp.at<uint8_t>(y, x))) << x << ", " << y;
    // Chroma untouched.
    std::vector<cv::Mat> a, b;
    cv::split(color(), a);
    cv::split(chroma, b);
    EXPECT_EQ(maxDiff(a[1], b[1]), 0);
    EXPECT_EQ(maxDiff(a[2], b[2]), 0);
  }
  // A steady mapping settles at 1024 x v.
  for (int l = 4; l < 252; ++l) EXPECT_EQ(eq->table[l], 1024 * rampMapping(l)) << l;
}

// Property 2001 stays at its default, which gives the band mapping the last check expects.
TEST_F(EqualizerTest, BandsLeaveTheFrameWhenNothingCountsOrAllIsOneLevel) {
  start(1);
  set(2000, 1.0f);
  // A uniform frame: low > high.
  setLuma(cv::Mat(64, 64, CV_8U, cv::Scalar(90)));
  cv::Mat before = color().clone();
  EXPECT_EQ(zuImageEqualizer_Process(eq), 0);
  EXPECT_EQ(maxDiff(color(), before), 0);
  // Every pixel changed within the last three seconds.
  zuCommonStorage* s = inst.storage;
  ASSERT_EQ(zuImageAlloc_Create(&s->changeRecency, 64, 64, IPL_DEPTH_16U, 1), 1);
  view(s->changeRecency).setTo(65236);
  setLuma(rampFrame());
  before = color().clone();
  EXPECT_EQ(zuImageEqualizer_Process(eq), 0);
  EXPECT_EQ(maxDiff(color(), before), 0);
  // Counters at the limit count again.
  view(s->changeRecency).setTo(65235);
  EXPECT_EQ(zuImageEqualizer_Process(eq), 1);
  EXPECT_EQ(luma().at<uint8_t>(0, 200), rampMapping(200));
}

// Each end steps past the level where its running count reaches 1 %. From above, 41 pixels at 200
// exceed 40.96, so high is 199; 40 do not, so the count goes on down to level 10 and high is 9.
// That is below low, yet the result is still 1.
TEST_F(EqualizerTest, MaskedRangeTable) {
  start(1);
  struct Case { int fill; int count; int low, high, result; };
  // A frame of level 10 with `count` pixels of level 200 (in 4096): 1 % is 40.96.
  const Case cases[] = {
      {10, 0, 0, 0, 1},     // all 10: low 11, high 9 (checked below)
      {10, 41, 11, 199, 1},
      {10, 40, 11, 9, 1},   // 40 pixels do not reach 1 % from above
  };
  for (const Case& c : cases) {
    cv::Mat img(64, 64, CV_8U, cv::Scalar(c.fill));
    for (int i = 0; i < c.count; ++i) img.at<uint8_t>(i / 64, i % 64) = 200;
    IplImage ih = cvIplImage(img);
    cv::Mat mask(64, 64, CV_8U, cv::Scalar(255));
    IplImage mh = cvIplImage(mask);
    int low = -1, high = -1, hist[256];
    EXPECT_EQ(zuImageEqualizer_MaskedRange(&ih, &mh, &low, &high, hist), c.result);
    if (c.count == 0) {
      EXPECT_EQ(low, 11);
      EXPECT_EQ(high, 9);
    } else {
      EXPECT_EQ(low, c.low);
      EXPECT_EQ(high, c.high);
      EXPECT_EQ(hist[200], c.count);
    }
  }
  cv::Mat img(64, 64, CV_8U, cv::Scalar(5)), none(64, 64, CV_8U, cv::Scalar(0));
  IplImage ih = cvIplImage(img), nh = cvIplImage(none);
  int low = -1, high = -1;
  EXPECT_EQ(zuImageEqualizer_MaskedRange(&ih, &nh, &low, &high, nullptr), 0);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
}

// The stretch succeeds on a frame of one level and writes 0, whereas the band method refuses such
// a frame.
TEST_F(EqualizerTest, StretchOfAConstantFrameIsZero) {
  start(1);
  set(2000, 1.0f);
  set(2001, 1.0f);
  setLuma(cv::Mat(64, 64, CV_8U, cv::Scalar(120)));
  ASSERT_EQ(zuImageEqualizer_Process(eq), 1);
  EXPECT_EQ(cv::countNonZero(luma()), 0);
}

// The stretch maps the normalised frame's range onto 0..255 on the first frame.
TEST_F(EqualizerTest, StretchSpreadsTheNormalisedRange) {
  start(1);
  set(2000, 1.0f);
  set(2001, 1.0f);
  cv::Mat f(64, 64, CV_8U);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) f.at<uint8_t>(y, x) = static_cast<uint8_t>(20 + 3 * x + y);
  setLuma(f);
  ASSERT_EQ(zuImageEqualizer_Process(eq), 1);
  double lo, hi;
  cv::minMaxLoc(luma(), &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  EXPECT_LT(eq->smoothedMin, eq->smoothedMax);
}

// The wanted picture is converted from the equalised colour frame, so a BGR image kept from before
// the pass would not match.
TEST_F(EqualizerTest, BgrFormatRegeneratesTheBgrFrame) {
  start(0);
  set(2000, 1.0f);
  setLuma(rampFrame());
  ASSERT_EQ(zuImageEqualizer_Process(eq), 1);
  ZuImage* bgr = nullptr;
  ASSERT_EQ(zuCommonStorage_GetBgrImage(inst.data, &bgr), 1);
  cv::Mat want;
  cv::cvtColor(color(), want, cv::COLOR_YCrCb2BGR);
  EXPECT_EQ(maxDiff(view(bgr), want), 0);
}

// The rows run in order on one module, so a refused row lists what the last accepted one left: NaN
// and 3e9 keep the -3 stored from -3.9.
TEST_F(EqualizerTest, PropertiesTable) {
  start(1);
  struct Case { int id; float cell; int result; int32_t stored; };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {2000, 1.7f, 1, 1},
      {2000, -3.9f, 1, -3},
      {2000, std::nanf(""), -1, -3},
      {2000, 3e9f, -1, -3},
      {2001, 1.0f, 1, 1},
      {2001, -0.5f, 1, 0},   // truncates to 0
      {2001, -1.0f, -1, 0},
      {2001, inf, -1, 0},
      {2001, 5e9f, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.cell);
    EXPECT_EQ(zuImageEqualizer_SetProperty(eq, c.id, &c.cell), c.result);
    EXPECT_EQ(c.id == 2000 ? inst.data->inputData->prop2000 : inst.data->inputData->prop2001,
              c.stored);
  }
  set(2001, 1.0f);
  float out = 0;
  EXPECT_EQ(zuImageEqualizer_GetProperty(eq, 2001, &out), 1);
  EXPECT_EQ(out, 1.0f);
  EXPECT_EQ(zuImageEqualizer_GetProperty(eq, 2000, &out), 1);
  EXPECT_EQ(out, -3.0f);
  EXPECT_EQ(zuImageEqualizer_GetProperty(eq, 2002, &out), -6);
  EXPECT_EQ(zuImageEqualizer_SetProperty(eq, 2000, nullptr), 0);
  EXPECT_EQ(zuImageEqualizer_GetProperty(eq, 2000, nullptr), 0);
  EXPECT_EQ(zuImageEqualizer_Process(nullptr), -2);
}

// Clear drops the binding, and binding a format again makes the next pass start without the old
// smoothing.
TEST_F(EqualizerTest, ClearZeroesAndFormatResetsTheFilter) {
  start(1);
  set(2000, 1.0f);
  setLuma(rampFrame());
  ASSERT_EQ(zuImageEqualizer_Process(eq), 1);
  EXPECT_EQ(eq->initialised, 1);
  ASSERT_EQ(zuImageEqualizer_Clear(eq), 1);
  EXPECT_EQ(eq->allData, nullptr);
  EXPECT_EQ(eq->equalised, nullptr);
  EXPECT_EQ(zuImageEqualizer_Process(eq), -2);  // needs a video format again
  ASSERT_EQ(zuImageEqualizer_SetVideoFormat(eq, inst.data), 1);
  EXPECT_EQ(eq->initialised, 0);
  EXPECT_EQ(zuImageEqualizer_Clear(nullptr), -2);
  EXPECT_EQ(zuImageEqualizer_SetDefaults(nullptr), -2);
}

}  // namespace
