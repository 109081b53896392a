// The texture foreground extractor: its settings and life cycle, the working modes on a hand-made
// foreground mask over chosen gradients, the energy flag at motion-cell borders, the change age,
// the label growth, the region vote, the NEON row against the pixel formula, and the extractor
// inside the block model (user mode 1, surviving a relearn).
#include "FGExtractors/zuFGManager_TextureFg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_TextureFg_rows.h"
#include "../frame_fixture.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

namespace {

// Wraps the image's own pixels without copying them, so a write through the returned matrix
// changes the image, and the matrix must not be used once the image is released. Signed 8-bit and
// unsigned 16-bit images are recognised; other depths are read as unsigned 8-bit.
cv::Mat view(const ZuImage* img) {
  int depth = CV_8U;
  if (img->depth == static_cast<int>(IPL_DEPTH_8S)) depth = CV_8S;
  if (img->depth == IPL_DEPTH_16U) depth = CV_16U;
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// Restores the NEON switch a test changed.
struct SimdSwitch {
  // The old value is taken at construction and put back by the destructor, so a test that leaves
  // early through a failed ASSERT still hands the following tests an unchanged switch.
  SimdSwitch() : saved(zuSimd_GetEnabled()) {}
  ~SimdSwitch() { zuSimd_SetEnabled(saved); }
  int saved;
};

// The pixel test written out: sums over the four diagonal neighbours, the change ratio, the
// energy and the verdicts.
struct Verdict {
  // d is the sum of the dot products of the two gradient fields over the four neighbours; ef and
  // eb are the sums of squared gradient lengths of the first and the second field.
  int d, ef, eb;
  bool changed, strong, same;
  double ratio;   // 200 D / (Ef + Eb)
  double energy;  // sqrt(1100 max(Ef, Eb))
};

// Reads one pixel in every direction, so x must lie in 1 to width - 2 and y in 1 to height - 2.
// Repeats the extractor's integer arithmetic, truncation included, and keeps ratio and energy
// untruncated so that a caller can tell how close a pixel lies to a threshold.
Verdict judge(const cv::Mat& fx, const cv::Mat& fy, const cv::Mat& bx, const cv::Mat& by, int x,
              int y, bool frameEnergyOnly = false, int divisor = 900) {
  Verdict v{};
  for (int dy : {-1, 1})
    for (int dx : {-1, 1}) {
      const int a = fx.at<int8_t>(y + dy, x + dx), b = fy.at<int8_t>(y + dy, x + dx);
      const int c = bx.at<int8_t>(y + dy, x + dx), e = by.at<int8_t>(y + dy, x + dx);
      v.d += a * c + b * e;
      v.ef += a * a + b * b;
      v.eb += c * c + e * e;
    }
  const int s = v.ef + v.eb;
  // Change in percent: equal fields give d = ef = eb and so 0, perpendicular ones give d = 0 and
  // so 100. Opposed gradients (negative d) also count as 100, and the test of s keeps two flat
  // neighbourhoods from dividing by zero.
  const int change = v.d > 0 && s > 0 ? 100 - (200 * v.d) / s : 100;
  v.ratio = s > 0 ? 200.0 * v.d / s : 0.0;
  const int e = frameEnergyOnly ? v.ef : std::max(v.ef, v.eb);
  v.energy = std::sqrt(1100.0 * e);
  const int root = static_cast<int>(v.energy);
  const bool energetic = root > 2000;
  // With an energy above 2000 the factor is 100, so a change above 50 is enough. Below that,
  // divisor 900 gives a factor of at most 2000 / 900 = 2, and 100 x 2 never passes 5000: weak
  // texture cannot mark a change. Divisor 30 gives up to 66, and 100 x 66 = 6600 does pass.
  const int factor = energetic ? 100 : root / divisor;
  v.changed = change * factor > 5000;
  // Strong and same exclude each other, and a change of 31 to 90 is neither. Strong implies
  // changed, because an energetic pixel is already changed above 50.
  v.strong = energetic && change > 90;
  v.same = energetic && change <= 30;
  return v;
}

// An engine at 64 x 48 with the block model; the storage's gradients of the current frame are
// overwritten with chosen patterns after each frame.
class TextureFg : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
    // Borrowed from the block model, which goes on using it during process(); the fixture
    // therefore never releases it. Only the mask made below belongs to the fixture.
    t = fg->bfg->texture;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->allData, engine->allData);
    HostFrame f(0, W, H);
    ASSERT_EQ(process(f, 1000), 1);  // one processed frame: the test runs from now on
    ASSERT_GE(common()->processedFrames, 1u);
    ASSERT_EQ(zuImageAlloc_Create(&mask, W, H, IPL_DEPTH_8U, 1), 1);
  }
  void TearDown() override {
    zuImageAlloc_Release(&mask);
    FrameEngine::TearDown();
  }
  // Fills the frame (gx, gy) and background (bx, by) gradients of this frame per pixel.
  void gradients(const std::function<void(int, int, int8_t*, int8_t*, int8_t*, int8_t*)>& f) {
    // The four views share their pixels with the storage images, so what f writes is what the
    // extractor reads. A test that processes another frame has to fill the gradients again
    // afterwards.
    ZuImage *gx, *gy, *bx, *by;
    ASSERT_EQ(zuCommonStorage_GetGradientX8(engine->allData, &gx), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientY8(engine->allData, &gy), 1);
    ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(engine->allData, &bx), 1);
    ASSERT_EQ(zuCommonStorage_GetBackgroundGradientY8(engine->allData, &by), 1);
    fx = view(gx), fy = view(gy), sx = view(bx), sy = view(by);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        f(x, y, &fx.at<int8_t>(y, x), &fy.at<int8_t>(y, x), &sx.at<int8_t>(y, x),
          &sy.at<int8_t>(y, x));
  }
  // The background has horizontal gradients of 40; the frame too, except in the rectangles,
  // where its gradients turn vertical (a strong change of texture).
  void turnedTexture(const std::vector<cv::Rect>& turned) {
    // All gradients have length 40, so a neighbourhood sums to 4 x 1600 = 6400 and its energy is
    // sqrt(1100 x 6400) = 2653, above 2000. The change is 25 % for each diagonal neighbour that is
    // turned: strong with all four, same with none or one, and exactly 50, not yet a change, with
    // two. A turned rectangle is thus detected without its outermost ring of pixels.
    gradients([&](int x, int y, int8_t* gx, int8_t* gy, int8_t* bx, int8_t* by) {
      *bx = 40, *by = 0;
      bool in = false;
      for (const cv::Rect& r : turned) in |= r.contains(cv::Point(x, y));
      *gx = in ? 0 : 40;
      *gy = in ? 40 : 0;
    });
  }
  cv::Mat fgView() { return view(mask); }
  void setMode(uint32_t m) {
    const float v = static_cast<float>(m);
    ASSERT_EQ(zuFGManager_TextureFg_SetProperty(live(), 161, &v), 1);
  }
  static constexpr int W = 64, H = 48;
  zuFGManager* fg = nullptr;
  zuFGManager_TextureFg* t = nullptr;
  ZuImage* mask = nullptr;
  cv::Mat fx, fy, sx, sy;
};

TEST(TextureFgSettings, DefaultsCellsAndRefusals) {
  zuInputData s{};
  // Starting from 9 shows that the defaults are really written and not just left over from the
  // zeroed structure.
  s.prop160 = 9, s.prop161 = 9;
  ASSERT_EQ(zuFGManager_TextureFg_SetDefaults(&s), 1);
  EXPECT_EQ(s.prop160, 0);
  EXPECT_EQ(s.prop161, 4);
  struct Case {
    float value;
    int result;
    float readBack;
    const char* why;
  };
  // The cases run in order on one settings object: the two refused values must leave the 3e9 of
  // the case before them. 3e9 is a multiple of 256, the float spacing at that size, so it reads
  // back exactly; it lies above 2^31 and below 2^32, while 5e9 does not fit in 32 bits.
  const Case cases[] = {
      {-1.0f, 1, 0.0f, "negative values store 0"},
      {3.9f, 1, 3.0f, "truncated toward zero"},
      {3e9f, 1, 3e9f, "unsigned: above the int range"},
      {std::numeric_limits<float>::quiet_NaN(), -1, 3e9f, "not finite: refused, value kept"},
      {5e9f, -1, 3e9f, "beyond 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuFGManager_TextureFg_SetProperty(&s, 161, &c.value), c.result);
    float got = -7.0f;
    ASSERT_EQ(zuFGManager_TextureFg_GetProperty(&s, 161, &got), 1);
    EXPECT_EQ(got, c.readBack);
  }
  // The two properties differ in cell type: 160 is passed as an int32_t and 161 as a float. The
  // caller has to pick the type that belongs to the id.
  const int32_t on = 7;
  ASSERT_EQ(zuFGManager_TextureFg_SetProperty(&s, 160, &on), 1);
  int32_t got = 0;
  ASSERT_EQ(zuFGManager_TextureFg_GetProperty(&s, 160, &got), 1);
  EXPECT_EQ(got, 7) << "the int cell is stored unchanged";
  const float cell = 1.0f;
  float out = 0.0f;
  // 162 and 159 are the ids just outside the pair handled here; they give -6, while a null
  // settings or value pointer gives -2.
  EXPECT_EQ(zuFGManager_TextureFg_SetProperty(&s, 162, &cell), -6);
  EXPECT_EQ(zuFGManager_TextureFg_GetProperty(&s, 159, &out), -6);
  EXPECT_EQ(zuFGManager_TextureFg_SetProperty(nullptr, 160, &cell), -2);
  EXPECT_EQ(zuFGManager_TextureFg_SetProperty(&s, 160, nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_GetProperty(&s, 161, nullptr), -2);
}

TEST(TextureFgLifecycle, NullAndUnboundContexts) {
  EXPECT_EQ(zuFGManager_TextureFg_Create(nullptr), -2);
  zuFGManager_TextureFg* t = nullptr;
  EXPECT_EQ(zuFGManager_TextureFg_Release(&t), 1) << "an empty slot";
  EXPECT_EQ(zuFGManager_TextureFg_Release(nullptr), 1);
  ASSERT_EQ(zuFGManager_TextureFg_Create(&t), 1);
  // A null allData marks a context that is not bound yet; SetVideoFormat fills it. Binding is
  // checked before the other arguments: the same Extract call with a null mask gives -2 here, but
  // -3 on the bound context of the next test.
  EXPECT_EQ(t->allData, nullptr);
  EXPECT_EQ(zuFGManager_TextureFg_Process(t), -2) << "not bound";
  EXPECT_EQ(zuFGManager_TextureFg_Extract(t, nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_SetVideoFormat(t, nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_Process(nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_Clear(nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_GrowLabels(nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_VoteContours(nullptr, nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_TestFrame(nullptr, 20, nullptr, nullptr), -2);
  EXPECT_EQ(zuFGManager_TextureFg_Release(&t), 1);
  EXPECT_EQ(t, nullptr);
}

TEST_F(TextureFg, SetVideoFormatMakesZeroedImagesAndBadInputIsRefused) {
  EXPECT_EQ(t->energyDivisor, 900);
  EXPECT_EQ(t->energyFactor, 20);
  for (const ZuImage* img : {t->previousGradX, t->previousGradY, t->changedMask, t->changeAge,
                             t->recentChangeMask}) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, W);
    EXPECT_EQ(img->height, H);
    EXPECT_EQ(cv::countNonZero(view(img)), 0);
  }
  EXPECT_EQ(t->voteMask, nullptr) << "made on first use";
  EXPECT_EQ(t->strongMask, nullptr);
  // Masks and gradients of another size or kind.
  ZuImage* small = nullptr;
  ZuImage* wrongDepth = nullptr;
  // The size matches and only the depth is wrong, since gradients are signed 8-bit. The refusal
  // further down can therefore come only from the depth check.
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&wrongDepth, W, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuFGManager_TextureFg_Extract(t, nullptr), -3);
  EXPECT_EQ(zuFGManager_TextureFg_Extract(t, small), -3);
  EXPECT_EQ(zuFGManager_TextureFg_VoteContours(t, small), -3);
  EXPECT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, wrongDepth, t->previousGradY), -3);
  EXPECT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, nullptr, t->previousGradY), -3);
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&wrongDepth);
}

TEST_F(TextureFg, ModesAsTabled) {
  // The two 16 x 16 regions separate foreground with a texture change from foreground without one.
  // The thin pair places a foreground strip 2 pixels high inside a larger turned area: its texture
  // changes everywhere, so when the vote drops it, the cause is its height and not a lack of
  // change.
  const cv::Rect changedRegion(8, 8, 16, 16), unchangedRegion(36, 8, 16, 16);
  const cv::Rect thinTurned(36, 30, 20, 8), thinRegion(36, 33, 20, 2);
  struct Case {
    uint32_t mode;
    const char* why;
  };
  const Case cases[] = {{0, "vote"}, {1, "OR strong"}, {2, "strong only"}, {3, "previous only"},
                        {4, "previous, then vote"}, {5, "other: nothing"}, {77, "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Gradients and mask are set up anew in every round, because Extract rewrites the mask in
    // several modes and the next mode must not start from that result.
    setMode(c.mode);
    turnedTexture({changedRegion, thinTurned});
    cv::Mat F = fgView();
    F.setTo(0);
    F(changedRegion).setTo(255);
    F(unchangedRegion).setTo(255);
    F(thinRegion).setTo(255);
    const cv::Mat before = F.clone();
    ASSERT_EQ(zuFGManager_TextureFg_Extract(t, mask), 1);
    const int inChanged = cv::countNonZero(F(changedRegion));
    const int inUnchanged = cv::countNonZero(F(unchangedRegion));
    switch (c.mode) {
      case 0:
      case 4:
        EXPECT_EQ(inChanged, changedRegion.area()) << "kept whole";
        EXPECT_EQ(inUnchanged, 0) << "a region without texture change goes completely";
        EXPECT_EQ(cv::countNonZero(F(thinRegion)), 0) << "a box 2 pixels high is dropped";
        EXPECT_EQ(cv::countNonZero(F), changedRegion.area());
        break;
      case 1: {
        cv::Mat lost;
        cv::bitwise_and(before, ~F, lost);
        EXPECT_EQ(cv::countNonZero(lost), 0) << "OR: nothing is removed";
        EXPECT_EQ(F.at<uint8_t>(34, 45), 255) << "the strong change of the thin area is added";
        // Row 31 lies in the turned area (rows 30 to 37) but above the foreground strip (rows 33
        // and 34), so this pixel can come only from the strong mask.
        EXPECT_EQ(F.at<uint8_t>(31, 45), 255);
        EXPECT_EQ(F.at<uint8_t>(44, 60), 0) << "no change, no foreground";
        EXPECT_EQ(inChanged, changedRegion.area());
        break;
      }
      case 2:
        EXPECT_EQ(inUnchanged, 0) << "replaced by the strong mask";
        // The turned region loses its outer ring in the pixel test, which leaves 14 x 14 = 196 of
        // 256 pixels before any label growth. Half the area is thus a bound with some room, not an
        // exact count.
        EXPECT_GT(inChanged, changedRegion.area() / 2);
        EXPECT_EQ(F.at<uint8_t>(34, 45), 255);
        EXPECT_EQ(F.at<uint8_t>(44, 60), 0);
        break;
      default:
        EXPECT_EQ(cv::norm(F, before, cv::NORM_INF), 0.0) << "the mask is left alone";
    }
  }
  // Mode 2 without any strong change empties the mask.
  setMode(2);
  turnedTexture({});
  fgView().setTo(0);
  fgView()(changedRegion).setTo(255);
  ASSERT_EQ(zuFGManager_TextureFg_Extract(t, mask), 1);
  EXPECT_EQ(cv::countNonZero(fgView()), 0);
}

TEST_F(TextureFg, SwitchedOffLeavesTheMaskAndOnKeepsTheFrameGradients) {
  turnedTexture({cv::Rect(8, 8, 16, 16)});
  ZuImage* F = common()->fgMask;
  for (uint32_t m : {0u, 2u, 4u}) {
    setMode(m);
    // Property 160 is the on/off switch, 161 the mode. With the switch at 0 the mask keeps its 16
    // x 16 = 256 pixels even in modes 2 and 4, which would otherwise change it, and testCount
    // shows that not even the pixel test ran.
    live()->prop160 = 0;
    view(F).setTo(0);
    view(F)(cv::Rect(36, 8, 16, 16)).setTo(255);
    ASSERT_EQ(zuFGManager_TextureFg_Process(t), 1);
    EXPECT_EQ(cv::countNonZero(view(F)), 256) << "property 160 at 0, mode " << m;
    EXPECT_EQ(t->testCount, 0u);
  }
  live()->prop160 = 1;
  setMode(3);
  ASSERT_EQ(zuFGManager_TextureFg_Process(t), 1);
  EXPECT_EQ(t->testCount, 1u);
  EXPECT_EQ(cv::countNonZero(view(F)), 256) << "mode 3 changes no mask";
  // Process ends with the current gradients stored as the previous ones. The next frame's
  // comparison with the frame before depends on this.
  EXPECT_EQ(cv::norm(view(t->previousGradX), fx, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(view(t->previousGradY), fy, cv::NORM_INF), 0.0);
}

TEST_F(TextureFg, FrameEnergyAloneAtMotionCellBordersInModesOneAndTwo) {
  SimdSwitch keep;
  zuSimd_SetEnabled(0);  // the plain test: the NEON row always takes the larger energy
  // Motion cells of 50 % of the frame: a 4 x 4 cell mask, cells of 16 x 12 pixels.
  live()->blockWords[1] = 50;
  // Another frame has to be processed after the cell size is changed, so that the motion cell mask
  // is made at the new size before its width is read.
  HostFrame frame(0, W, H);
  ASSERT_EQ(process(frame, 1040), 1);
  ZuImage* cells = nullptr;
  ASSERT_EQ(zuCommonStorage_GetMotionCellMask(engine->allData, &cells), 1);
  const int cols = cells->width;
  ASSERT_GT(cols, 1);
  // The texture vanished from the frame: with the background energy every pixel changed; with
  // the frame energy alone none did.
  for (uint32_t m : {0u, 1u}) {
    SCOPED_TRACE(m);
    setMode(m);
    gradients([](int, int, int8_t* gx, int8_t* gy, int8_t* bx, int8_t* by) {
      *gx = 0, *gy = 0, *bx = 40, *by = 0;
    });
    // Against zero gradients both energies are 0, so nothing is marked in this first run. The
    // second run compares with the background: d = 0 gives a change of 100 there, the background
    // energy of 2653 marks it, and a frame energy of 0 makes the factor 0 and leaves it unmarked.
    ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, t->previousGradX, t->previousGradY), 1);
    // previousGrad* are zero: retest against the background, which has the texture.
    ZuImage *bx, *by;
    ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(engine->allData, &bx), 1);
    ASSERT_EQ(zuCommonStorage_GetBackgroundGradientY8(engine->allData, &by), 1);
    ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, bx, by), 1);
    const cv::Mat changed = view(t->changedMask);
    const int y = 29;  // rows 28 to 30 keep their neighbourhoods inside one cell row
    for (int r = y - 1; r <= y + 1; ++r)
      ASSERT_EQ((r - 1) * cells->height / H, (r + 1) * cells->height / H);
    for (int x = 3; x <= W - 4; ++x) {
      // A pixel counts as lying on a border when its left and right neighbours fall into different
      // cells. With 4 cells of 16 pixels those are the two columns on either side of each edge: 15
      // and 16, 31 and 32, 47 and 48. Only mode 1 drops the background energy there.
      const bool border = (x - 1) * cols / W != (x + 1) * cols / W;
      const bool expected = m == 0 || !border;
      EXPECT_EQ(changed.at<uint8_t>(y, x) == 255, expected) << "column " << x;
    }
  }
}

TEST_F(TextureFg, ChangeAgeCountsTenMillisecondUnitsWithCarry) {
  SimdSwitch keep;
  zuSimd_SetEnabled(0);
  setMode(0);
  // Pixel (30, 20) changes in every test; (10, 40) never does.
  gradients([](int x, int y, int8_t* gx, int8_t* gy, int8_t* bx, int8_t* by) {
    // The changing square reaches 3 pixels to each side, so all four diagonal neighbours of (30,
    // 20) are turned and its change is 100 %.
    const bool changing = std::abs(x - 30) <= 3 && std::abs(y - 20) <= 3;
    *bx = 40, *by = 0;
    *gx = changing ? 0 : 40;
    *gy = changing ? 40 : 0;
  });
  cv::Mat age = view(t->changeAge);
  // Matrix access is (row, column), so these are pixels (10, 40) and (12, 40). An age is set to
  // 65535 by a change and counts down from there; 65530 therefore means a change 5 units, or 50
  // ms, ago, and 100 stands for one long past.
  age.at<uint16_t>(40, 10) = 100;
  age.at<uint16_t>(40, 12) = 65530;
  ZuImage *bx, *by;
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(engine->allData, &bx), 1);
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientY8(engine->allData, &by), 1);
  struct Step {
    uint32_t advanceMs;
    int age, nearAge;
    bool nearRecent;
    const char* why;
  };
  const Step steps[] = {
      {0, 100, 65530, true, "the first test counts no time"},
      {25, 98, 65528, true, "two units, 5 ms carried"},
      {25, 95, 65525, true, "three units with the carry"},
      {100, 85, 65515, false, "65515 is not above 65535 - 20"},
  };
  uint32_t now = common()->clock.nowMs + 12345;  // the first test counts nothing anyway
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    // The carry keeps short frame intervals from losing time: 25 ms gives 2 units and leaves 5 ms,
    // the next 25 ms makes 30 and gives 3 units, and 100 ms then gives 10. The ages go 100, 98,
    // 95, 85, and no carry remains at the end.
    now += s.advanceMs;
    common()->clock.nowMs = now;
    ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, bx, by), 1);
    EXPECT_EQ(age.at<uint16_t>(40, 10), s.age);
    EXPECT_EQ(age.at<uint16_t>(40, 12), s.nearAge);
    EXPECT_EQ(view(t->recentChangeMask).at<uint8_t>(40, 12) == 255, s.nearRecent);
    EXPECT_EQ(age.at<uint16_t>(20, 30), 65535);
    EXPECT_EQ(view(t->recentChangeMask).at<uint8_t>(20, 30), 255);
    EXPECT_EQ(view(t->changedMask).at<uint8_t>(20, 30), 255);
  }
  EXPECT_EQ(t->testCount, 4u);
  EXPECT_EQ(t->carryMs, 0u);
}

TEST_F(TextureFg, PlainTestSkipsPixelsUnderTheIgnoreMask) {
  SimdSwitch keep;
  zuSimd_SetEnabled(0);  // the NEON row tests every pixel
  // Mode 1 makes the test write strongMask as well, which is still null after set-up and is read
  // below.
  setMode(1);
  // Two changing squares; the ignore mask covers the right one.
  const cv::Rect left(6, 10, 14, 14), right(40, 10, 14, 14);
  turnedTexture({left, right});
  ASSERT_EQ(zuImageAlloc_Create(&common()->ignoreMask, W, H, IPL_DEPTH_8U, 1), 1);
  view(common()->ignoreMask)(cv::Rect(32, 0, 32, H)).setTo(255);
  live()->ignoreMaskEnabled = 1;
  // The value 500 is the marker for a skipped pixel: (47, 17) lies in a changing square, so
  // testing it would have set its age to 65535.
  view(t->changeAge).setTo(500);
  ZuImage *bx, *by;
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(engine->allData, &bx), 1);
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientY8(engine->allData, &by), 1);
  ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, bx, by), 1);
  EXPECT_EQ(view(t->changedMask).at<uint8_t>(17, 13), 255);
  EXPECT_EQ(view(t->changeAge).at<uint16_t>(17, 13), 65535);
  EXPECT_EQ(view(t->strongMask).at<uint8_t>(17, 13), 255);
  EXPECT_EQ(cv::countNonZero(view(t->changedMask)(cv::Rect(32, 0, 32, H))), 0);
  EXPECT_EQ(view(t->changeAge).at<uint16_t>(17, 47), 500) << "skipped: the age is kept";
  EXPECT_EQ(view(t->strongMask).at<uint8_t>(17, 47), 0);
  live()->ignoreMaskEnabled = 0;
}

TEST_F(TextureFg, LabelGrowthOnePassPerFourPercentOfTheShorterSide) {
  // 48 rows: trunc(48 x 0.04) = 1 pass.
  setMode(1);
  // The label images are otherwise made on first use. They are created by hand here because
  // GrowLabels is called directly, without a pixel test before it.
  ASSERT_EQ(zuImageAlloc_Create(&t->strongMask, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&t->sameMask, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&t->labelMap, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat strong = view(t->strongMask), same = view(t->sameMask);
  strong.at<uint8_t>(10, 10) = 255;
  same.at<uint8_t>(10, 12) = 255;
  same.at<uint8_t>(30, 30) = 255;
  strong.at<uint8_t>(30, 30) = 255;  // both: strong wins
  same.at<uint8_t>(0, 40) = 255;     // on the border: kept, never spreads into the border row
  // One pass labels the direct and diagonal neighbours of the seeds, judged by the labels from
  // before the pass. If it read labels it had just written, a scan from left to right would carry
  // same from (12, 10) through (13, 10) to (14, 10); a second pass would also reach (8, 10).
  ASSERT_EQ(zuFGManager_TextureFg_GrowLabels(t), 1);
  struct Expect {
    int x, y;
    int strong, same;
    const char* why;
  };
  const Expect cases[] = {
      {10, 10, 255, 0, "seed"},
      {11, 10, 255, 0, "neighbour of both: strong wins"},
      {9, 9, 255, 0, "diagonal neighbour"},
      {13, 10, 0, 255, "neighbour of same only"},
      {8, 10, 0, 0, "two away: labels given in a pass do not spread within it"},
      {14, 10, 0, 0, "two away from same"},
      {30, 30, 255, 0, "strong and same: strong"},
      {31, 31, 255, 0, ""},
      {40, 0, 0, 255, "border seed stays"},
      {41, 0, 0, 0, "border pixels are not grown"},
      {40, 1, 0, 255, "the interior row below is"},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.why);
    EXPECT_EQ(strong.at<uint8_t>(e.y, e.x), e.strong) << e.x << "," << e.y;
    EXPECT_EQ(same.at<uint8_t>(e.y, e.x), e.same) << e.x << "," << e.y;
  }
}

TEST_F(TextureFg, RegionVoteKeepsSupportedRegionsAndReducesTheOthers) {
  // VoteContours is called directly, so its work image, still null after set-up, has to exist
  // already.
  ASSERT_EQ(zuImageAlloc_Create(&t->voteMask, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat F = fgView(), changed = view(t->changedMask);
  F.setTo(0);
  changed.setTo(0);
  // A: 20 x 20 with changes spread over it (support ~ 0.8 x 0.25 > 0.1): kept whole.
  F(cv::Rect(2, 2, 20, 20)).setTo(255);
  changed(cv::Rect(3, 3, 3, 3)).setTo(255);
  changed(cv::Rect(18, 18, 3, 3)).setTo(255);
  changed(cv::Rect(3, 18, 10, 3)).setTo(255);
  changed(cv::Rect(12, 6, 6, 6)).setTo(255);
  // B: 24 x 20 with one small changed spot (support ~ 0.005): only the spot stays.
  F(cv::Rect(30, 4, 24, 20)).setTo(255);
  changed(cv::Rect(40, 10, 3, 3)).setTo(255);
  // C: a changed region 2 pixels wide: dropped.
  F(cv::Rect(58, 30, 2, 12)).setTo(255);
  // The whole region is marked as changed, so its support could not be higher; it goes only
  // because of its width.
  changed(cv::Rect(58, 30, 2, 12)).setTo(255);
  // Changes outside the foreground add nothing.
  changed(cv::Rect(10, 40, 6, 6)).setTo(255);
  ASSERT_EQ(zuFGManager_TextureFg_VoteContours(t, mask), 1);
  // The support of A computed here: changed box 17 x 17 of 20 x 20, 84 changed of 400.
  const float supportA = (17.0f * 17.0f) / 400.0f * 84.0f / 400.0f;
  ASSERT_GT(supportA, 0.1f);
  EXPECT_EQ(cv::countNonZero(F(cv::Rect(2, 2, 20, 20))), 400);
  EXPECT_EQ(cv::countNonZero(F(cv::Rect(30, 4, 24, 20))), 9);
  EXPECT_EQ(F.at<uint8_t>(11, 41), 255);
  EXPECT_EQ(cv::countNonZero(F(cv::Rect(56, 28, 8, 16))), 0);
  // 400 pixels of A and the 3 x 3 spot of B, so nothing of C and nothing from the changes outside
  // the foreground.
  EXPECT_EQ(cv::countNonZero(F), 409);
  // An empty mask stays empty.
  F.setTo(0);
  ASSERT_EQ(zuFGManager_TextureFg_VoteContours(t, mask), 1);
  EXPECT_EQ(cv::countNonZero(F), 0);
}

// The plain row against the pixel formula, and (with NEON) the NEON row against the plain one,
// differing only at pixels near a threshold; widths cover whole steps and every tail.
TEST(TextureFgRows, PlainFollowsThePixelTestAndNeonDiffersOnlyNearThresholds) {
  std::mt19937 rng(17);
  // The range puts many pixels on either side of the energy limit: 2000 is reached at a sum of
  // squares of about 3636, and the eight components of a neighbourhood average about 5500. Strong
  // and weak textures both occur, and the fixed seed makes a failure repeatable.
  std::uniform_int_distribution<int> g(-45, 45);
  int compared = 0, differing = 0;
  // Divisor 30: weak textures can mark a change (factor up to 66), the plain row's general path.
  for (int divisor : {900, 30})
  for (int W : {3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 31, 64, 67}) {
    SCOPED_TRACE(W);
    SCOPED_TRACE(divisor);
    // Three rows are just enough for one tested row: row 1 is judged, rows 0 and 2 supply its
    // diagonal neighbours.
    const int H = 3;
    cv::Mat fx(H, W, CV_8S), fy(H, W, CV_8S), bx(H, W, CV_8S), by(H, W, CV_8S);
    for (cv::Mat* m : {&fx, &fy, &bx, &by})
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) m->at<int8_t>(y, x) = static_cast<int8_t>(g(rng));
    // Exact-size rows (no padding), so a read or write past a row end is caught.
    auto run = [&](void (*fn)(const zuTextureFgRow&), std::vector<uint8_t>* changed,
                   std::vector<uint16_t>* age, std::vector<uint8_t>* strong,
                   std::vector<uint8_t>* same) {
      // The row function writes 0 or 255 into the masks, so a remaining 7 proves that a column was
      // not touched. The age starts at 1000 and the row is given 3 units, hence 997 where nothing
      // changed.
      changed->assign(W, 7);
      age->assign(W, 1000);
      strong->assign(W, 7);
      same->assign(W, 7);
      std::vector<uint8_t> spans(W, 0);
      zuTextureFgRow r{};
      // The gradient pointers name the row above the tested one; the rows below it are reached
      // through the stride. The output pointers name the tested row itself.
      r.fdx = fx.ptr<int8_t>(0), r.fdy = fy.ptr<int8_t>(0);
      r.sdx = bx.ptr<int8_t>(0), r.sdy = by.ptr<int8_t>(0);
      r.stride = static_cast<ptrdiff_t>(fx.step);
      r.width = W;
      r.divisor = divisor;
      // The same limit is written into judge() as 2000; the two have to be changed together.
      r.energyThreshold = 2000;
      r.units = 3;
      r.changed = changed->data();
      r.age = age->data();
      r.strong = strong->data();
      r.same = same->data();
      // No column is marked, so the larger of the two energies counts everywhere, which matches
      // the false passed to judge().
      r.spanColumns = spans.data();
      fn(r);
    };
    std::vector<uint8_t> c0, s0, m0;
    std::vector<uint16_t> a0;
    run(zuTextureFgTestRow, &c0, &a0, &s0, &m0);
    EXPECT_EQ(c0[0], 7) << "column 0 untouched";
    EXPECT_EQ(c0[W - 1], 7) << "column W - 1 untouched";
    for (int x = 1; x <= W - 2; ++x) {
      const Verdict v = judge(fx, fy, bx, by, x, 1, false, divisor);
      EXPECT_EQ(c0[x], v.changed ? 255 : 0) << x;
      EXPECT_EQ(a0[x], v.changed ? 65535 : 997) << x;
      EXPECT_EQ(s0[x], v.strong ? 255 : 0) << x;
      EXPECT_EQ(m0[x], v.same ? 255 : 0) << x;
    }
#if ZU_HAVE_NEON
    std::vector<uint8_t> c1, s1, m1;
    std::vector<uint16_t> a1;
    run(zuTextureFgTestRow_neon, &c1, &a1, &s1, &m1);
    EXPECT_EQ(c1[0], 7);
    EXPECT_EQ(c1[W - 1], 7);
    EXPECT_EQ(s1[W - 1], 0) << "the NEON row clears the last column of the strong mask";
    for (int x = 1; x <= W - 2; ++x) {
      // Only divisor 900 enters the statistics. With 30 the factor of weak texture follows the
      // energy estimate in small steps, so more pixels may differ there without being wrong.
      compared += divisor == 900;
      if (c0[x] == c1[x] && s0[x] == s1[x] && m0[x] == m1[x]) {
        EXPECT_EQ(a0[x], a1[x]) << x;
        continue;
      }
      differing += divisor == 900;
      const Verdict v = judge(fx, fy, bx, by, x, 1, false, divisor);
      // A weak texture's factor trunc(energy / divisor) follows the energy estimate.
      const bool nearEnergy = std::abs(v.energy - 2000.0) <= 2000.0 / 64 ||
                              (divisor != 900 && v.energy <= 2000.0);
      // These are the verdict limits expressed as ratios, since the change is 100 minus the
      // truncated ratio: changed needs a ratio below 50, strong one below 10, same one of 70 or
      // more. A pixel may differ only this close to a limit, or within 1/64 of the energy limit,
      // 1968.75 to 2031.25.
      const bool nearRatio = std::abs(v.ratio - 50.0) <= 0.01 || std::abs(v.ratio - 10.0) <= 0.01 ||
                             std::abs(v.ratio - 70.0) <= 0.01;
      EXPECT_TRUE(nearEnergy || nearRatio)
          << "column " << x << ": energy " << v.energy << ", ratio " << v.ratio;
    }
#endif
  }
#if ZU_HAVE_NEON
  EXPECT_LE(differing * 50, compared) << "at most 2 % of the pixels differ";
#else
  (void)compared, (void)differing;
#endif
}

TEST_F(TextureFg, NeonFrameTestAgreesWithThePlainOneUpToThresholdPixels) {
  if (!zuSimd_IsAvailable()) GTEST_SKIP() << "no NEON on this build";
  SimdSwitch keep;
  // Mode 0 is needed for a fair comparison: in modes 1 and 2 the plain test uses the frame energy
  // alone at cell borders, which the NEON row does not do.
  setMode(0);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> g(-45, 45);
  gradients([&](int, int, int8_t* gx, int8_t* gy, int8_t* bx, int8_t* by) {
    *gx = static_cast<int8_t>(g(rng)), *gy = static_cast<int8_t>(g(rng));
    *bx = static_cast<int8_t>(g(rng)), *by = static_cast<int8_t>(g(rng));
  });
  ZuImage *bx, *by;
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(engine->allData, &bx), 1);
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientY8(engine->allData, &by), 1);
  zuSimd_SetEnabled(0);
  ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, bx, by), 1);
  // The second run writes into the same changedMask, so the first result must be copied; a view
  // alone would compare the mask with itself.
  const cv::Mat plain = view(t->changedMask).clone();
  zuSimd_SetEnabled(3);
  ASSERT_EQ(zuFGManager_TextureFg_TestFrame(t, 20, bx, by), 1);
  cv::Mat diff;
  cv::compare(plain, view(t->changedMask), diff, cv::CMP_NE);
  // At most 2 % of 64 x 48 = 3072 pixels may differ, that is 61.
  EXPECT_LE(cv::countNonZero(diff) * 50, W * H);
}

// Inside the block model: user mode 1 runs the test every frame, and a relearn (which re-makes
// the kind-2 images) leaves the extractor set up.
TEST_F(TextureFg, UserModeOneRunsInTheBlockModelAndSurvivesARelearn) {
  const int32_t mode1 = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode1), 1);
  // Set after user mode 1, so that mode 0 is the one in force during the frames. With one test per
  // frame testCount can be compared directly with the number of frames.
  setMode(0);  // one test per frame
  EXPECT_EQ(live()->prop160, 1);
  HostFrame f(0, W, H);
  cv::Mat m = f.planes[0].mat(CV_8UC3);
  cv::randu(m, 0, 255);
  uint32_t ts = 2000;
  for (int i = 0; i < 5; ++i, ts += 40) ASSERT_EQ(process(f, ts), 1);
  zuFGManager_TextureFg* tex = fg->bfg->texture;
  ASSERT_EQ(tex, t);
  const uint32_t before = tex->testCount;
  EXPECT_GE(before, 4u);
  ASSERT_EQ(zuFGManager_RelearnBG(fg), 1);
  // The relearn clears the context and binds it again but keeps the object, so pointers to it,
  // such as t, stay usable. Its counters and images start afresh.
  EXPECT_EQ(fg->bfg->texture, tex);
  EXPECT_EQ(tex->allData, engine->allData) << "set up again at once";
  ASSERT_NE(tex->changedMask, nullptr);
  EXPECT_EQ(tex->testCount, 0u) << "a fresh context";
  for (int i = 0; i < 3; ++i, ts += 40) ASSERT_EQ(process(f, ts), 1);
  EXPECT_EQ(tex->testCount, 3u) << "the refinement goes on after the relearn";
  EXPECT_EQ(zuFGManager_TextureFg_Process(tex), 1);
  // A change of kind away from 2 clears it; back to 2 sets it up again.
  live()->prop206 = 0;
  ASSERT_EQ(process(f, ts += 40), 1);
  // Leaving kind 2 unbinds the context without freeing it: the pointer can still be read, and
  // Process answers -2 as for a context that was never set up.
  EXPECT_EQ(tex->allData, nullptr);
  EXPECT_EQ(zuFGManager_TextureFg_Process(tex), -2);
  live()->prop206 = 2;
  ASSERT_EQ(process(f, ts += 40), 1);
  EXPECT_EQ(tex->allData, engine->allData);
}

}  // namespace
