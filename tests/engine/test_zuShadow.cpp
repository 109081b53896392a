// The shadow module: marking of shadow in the foreground mask on synthetic scenes, the adaptive
// limits, the init life cycle, the post-blob check, hostile arguments, and the module inside an
// engine instance (its two properties, steady memory).
#include "zuShadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuSceneModel.h"
#include "frame_fixture.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Runs the shadow module on flat synthetic scenes and counts what it writes into the mask, where 0
// is background, 64 shadow and 255 foreground. A Shadow test starts with an initialised module and
// three images of equal size. It paints them through view, which wraps the pixels without copying,
// so writes reach the image itself. The module rewrites the mask in place, so the mask has to be
// painted again before another run, while the texture and chroma limits stay in the module between
// runs. ShadowEngine tests reach the same module through engine properties and frame processing.
cv::Mat view(ZuImage* image) {
  return cv::Mat(image->height, image->width, CV_8UC(image->nChannels), image->imageData,
                 image->widthStep);
}

// A module, a YCrCb frame, a background and a mask of one size, made by the engine's helpers.
class Shadow : public ::testing::Test {
 protected:
  void SetUp() override { make(W, H); }
  void TearDown() override { release(); }
  // Releases first, so a test can call it again with another size; views taken before such a call
  // then point at freed pixels. The braces set enabled, margin, width and height in that order. A
  // failed ASSERT leaves this function but not the test that called it.
  void make(int w, int h) {
    release();
    ASSERT_EQ(zuShadow_Create(&module), 1);
    zuShadowParams p{1, 0, w, h};
    ASSERT_EQ(zuShadow_Init(module, &p), 1);
    ASSERT_EQ(zuImageAlloc_Create(&frame, w, h, IPL_DEPTH_8U, 3), 1);
    ASSERT_EQ(zuImageAlloc_Create(&background, w, h, IPL_DEPTH_8U, 3), 1);
    ASSERT_EQ(zuImageAlloc_Create(&mask, w, h, IPL_DEPTH_8U, 1), 1);
  }
  // Also runs before the first creation, with all four pointers still null, and on teardown, where
  // it cleans up after a make that stopped halfway.
  void release() {
    zuShadow_Release(&module);
    zuImageAlloc_Release(&frame);
    zuImageAlloc_Release(&background);
    zuImageAlloc_Release(&mask);
  }
  int run() { return zuShadow_Process(module, frame, background, mask); }
  static constexpr int W = 64, H = 48;
  zuShadow* module = nullptr;
  ZuImage* frame = nullptr;
  ZuImage* background = nullptr;
  ZuImage* mask = nullptr;
};

// Y, Cr, Cb of the grey-green scene: chroma (Cb, Cr) - 128 = (-8, 12).
const cv::Scalar kScene(150, 140, 120);

TEST_F(Shadow, DarkSquareBecomesShadowBrightSquareStaysAndTheBorderIsCleared) {
  view(background).setTo(kScene);
  view(frame).setTo(kScene);
  // The squares cover columns 8 to 25 and 36 to 53. Ten columns lie between them and neither
  // reaches the border band, so their results do not mix.
  const cv::Rect dark(8, 8, 18, 18), bright(36, 14, 18, 18);
  // 30 % darker with the same chroma; brighter with the same chroma.
  view(frame)(dark).setTo(cv::Scalar(105, 140, 120));
  view(frame)(bright).setTo(cv::Scalar(200, 140, 120));
  cv::Mat m = view(mask);
  m.setTo(0);
  m(dark).setTo(255);
  m(bright).setTo(255);
  // Foreground along the whole border too, so the clearing shows.
  cv::rectangle(m, cv::Rect(0, 0, W, H), cv::Scalar(255), 2);
  ASSERT_EQ(run(), 1);

  // Inside the dark square, three pixels from its edge, everything is smooth and the same colour
  // as the background, 105 <= 150 <= 210: all shadow.
  const cv::Rect inner(dark.x + 3, dark.y + 3, dark.width - 6, dark.height - 6);
  EXPECT_EQ(cv::countNonZero(m(inner) != 64), 0);
  // The brighter square fails the brightness test everywhere: all foreground.
  EXPECT_EQ(cv::countNonZero(m(bright) != 255), 0);
  // Shadow appears only inside the dark square.
  cv::Mat outside = m.clone();
  // The square is blanked in a copy because m is still needed whole below. A 64 that remains in
  // the copy would be shadow outside the dark square.
  outside(dark).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside == 64), 0);
  // The two-pixel border.
  cv::Mat ring = cv::Mat::ones(H, W, CV_8U);
  ring(cv::Rect(2, 2, W - 4, H - 4)).setTo(0);
  // The ring holds ones, so the AND tests bit 0, which is set in 255 but not in 64. Shadow on the
  // border is already excluded by the count above, because the dark square starts eight pixels in.
  EXPECT_EQ(cv::countNonZero(m & ring), 0);
  // Only the three mask values, and blob extraction (values above 64, or from 65 up) sees none
  // of the shadow: the foreground it reads is the bright square and the dark square's rim.
  EXPECT_EQ(cv::countNonZero((m != 0) & (m != 64) & (m != 255)), 0);
  EXPECT_EQ(cv::countNonZero(m(inner) >= 65), 0);
  EXPECT_EQ(cv::countNonZero(m(bright) > 64), bright.area());
}

// One uniform square of the frame over a uniform background; the value its interior gets.
TEST_F(Shadow, EachTestDecidesTheSquareInterior) {
  struct Case {
    cv::Scalar bg, fg;
    bool checker;  // the square alternates fg and fg + (30, 0, 0) pixel by pixel
    uint8_t expected;
    const char* why;
  };
  // Colours are Y, Cr, Cb. For the chroma turned the other way, (Cb, Cr) - 128 is (8, -12), and
  // its dot product with (-8, 12) is -64 - 144 = -208. For the tripled saturation, |b|^2 = 16 + 16
  // = 32 and |f|^2 = 144 + 144 = 288, well over 64. In the textured row both brightness values, 90
  // and 120, lie between half the background and the background, so brightness alone would let
  // them pass as shadow.
  const Case cases[] = {
      {kScene, {105, 140, 120}, false, 64, "30 % darker, same chroma"},
      {kScene, {200, 140, 120}, false, 255, "brighter than the background"},
      {kScene, {74, 140, 120}, false, 255, "darker than half the background (150 > 148)"},
      {kScene, {75, 140, 120}, false, 64, "exactly half the background (150 = 2 x 75)"},
      {kScene, {105, 116, 136}, false, 255, "chroma turned the other way (dot product < 1)"},
      {kScene, {105, 150, 136}, false, 255, "chroma turned by more than 45 degrees"},
      {{150, 128, 128}, {105, 128, 128}, false, 64,
       "grey on grey: no orientation, but chroma below the chroma limit"},
      {{150, 132, 124}, {105, 140, 116}, false, 255,
       "same hue, three times the saturation: |f|^2 > 2 |b|^2"},
      {kScene, {90, 140, 120}, true, 255, "textured: the local mean departs from the smoothing"},
  };
  // The cases share one module and one set of images, so every input is written again on each
  // pass. The limits need it too: a run over enough pixels moves them, and the next case would
  // then be judged by other thresholds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    view(background).setTo(c.bg);
    cv::Mat f = view(frame);
    f.setTo(c.bg);
    const cv::Rect sq(16, 12, 24, 24);
    f(sq).setTo(c.fg);
    if (c.checker) {
      // Starting one pixel later on odd rows gives a chessboard: row 12 begins at column 16, row
      // 13 at column 17. Only channel 0, the brightness, is raised, so the chroma still matches
      // the background.
      for (int y = sq.y; y < sq.br().y; ++y)
        for (int x = sq.x + (y & 1); x < sq.br().x; x += 2)
          f.at<cv::Vec3b>(y, x)[0] = cv::saturate_cast<uint8_t>(c.fg[0] + 30);
    }
    cv::Mat m = view(mask);
    m.setTo(0);
    m(sq).setTo(255);
    // Fresh limits for every case.
    module->textureLimit = 4;
    module->chromaLimit = 16;
    ASSERT_EQ(run(), 1);
    const cv::Rect inner(sq.x + 3, sq.y + 3, sq.width - 6, sq.height - 6);
    EXPECT_EQ(cv::countNonZero(m(inner) != c.expected), 0);
    // This covers the whole square, rim included. The rim may come out as 64 or 255, since its
    // neighbourhoods mix two colours, but not as 0.
    EXPECT_EQ(cv::countNonZero(m(sq) == 0), 0) << "foreground never becomes background";
  }
}

// A pixel ends as shadow when the sum over its 3 x 3 neighbourhood is below 8, and as foreground
// from 8 up. The centre's own code has no veto: a centre of 4 with a single 3 beside it sums to 7
// and still becomes shadow.
TEST_F(Shadow, TheVoteNeedsAMostlyShadowNeighbourhood) {
  // Hand-made first-pass codes around the centre pixel (3, 3) of a 7 x 7 code image; the sum
  // counts a candidate (255) as -1 and background as 0.
  struct Case {
    std::vector<uint8_t> window;  // the 3 x 3 neighbourhood, row by row
    uint8_t expected;
    const char* why;
  };
  const uint8_t C = 255;
  const Case cases[] = {
      {{C, C, C, C, C, C, C, C, C}, 64, "all candidates: -9"},
      {{C, 3, C, C, C, C, C, 3, C}, 64, "seven candidates and two mismatches: -1"},
      {{C, 3, C, 3, 3, 3, C, 3, C}, 255, "four candidates and five mismatches: 11"},
      {{0, 0, 0, 0, C, 0, 0, 0, 0}, 64, "a lone candidate: background counts 0"},
      {{0, 0, 0, 0, 4, 0, 0, 4, 0}, 255, "two textured codes: 8"},
      {{0, 0, 0, 0, 4, 0, 0, 3, 0}, 64, "a textured code and a mismatch: 7"},
      {{C, C, C, 4, 3, 4, 0, 0, 0}, 255, "three candidates, 4 + 3 + 4: exactly 8 is not below"},
  };
  ZuImage* codes = nullptr;
  // Seven is enough to keep the tested window, rows and columns 2 to 4, clear of a two-pixel
  // border on every side.
  ASSERT_EQ(zuImageAlloc_Create(&codes, 7, 7, IPL_DEPTH_8U, 1), 1);
  // Working space for three rows of the image width. It starts with a non-zero pattern and is not
  // refilled between cases, so a vote that relied on cleared or leftover contents could give a
  // wrong result here.
  std::vector<uint8_t> rows(3 * 7, 0xAA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    cv::Mat m = view(codes);
    m.setTo(0);
    // Index 4 lands on (3, 3), the centre; i / 3 picks the row and i % 3 the column, each offset
    // by 2.
    for (int i = 0; i < 9; ++i) m.at<uint8_t>(2 + i / 3, 2 + i % 3) = c.window[i];
    zuShadow_VoteCodes(codes, rows.data());
    EXPECT_EQ(m.at<uint8_t>(3, 3), c.expected);
    EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
  }
  zuImageAlloc_Release(&codes);
}

// After a run that examined at least 64 pixels, a limit becomes (3 x old + measured) / 4 in whole
// numbers. The chroma limit goes from 16 to (48 + 104) / 4 = 38, then to (114 + 104) / 4 = 54, the
// half being dropped.
TEST_F(Shadow, LimitsAdaptAfterEnoughPixelsAndResetOnASizeChange) {
  view(background).setTo(kScene);
  view(frame).setTo(cv::Scalar(105, 140, 120));
  // Every interior pixel is examined: texture 0, |f|^2 + |b|^2 = 2 x (64 + 144) = 416.
  view(mask).setTo(255);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(module->textureLimit, 4) << "(3 x 4 + 0) / 4 = 3, floored at 4";
  EXPECT_EQ(module->chromaLimit, (3 * 16 + 416 / 4) / 4);
  // The first run cleared the border and turned foreground into shadow, so the mask is filled
  // again to have the same pixels examined.
  view(mask).setTo(255);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(module->chromaLimit, (3 * 38 + 104) / 4);
  // Fewer than 64 pixels examined: no change.
  cv::Mat m = view(mask);
  m.setTo(0);
  // 7 x 9 = 63 pixels, one short of the number that moves the limits.
  m(cv::Rect(10, 10, 7, 9)).setTo(255);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(module->chromaLimit, 54);
  // Re-init at the same size keeps the limits and the buffers; a new size resets both.
  uint16_t* rows = module->frameRows;
  zuShadowParams same{1, 5, W, H};
  ASSERT_EQ(zuShadow_Init(module, &same), 1);
  EXPECT_EQ(module->chromaLimit, 54);
  EXPECT_EQ(module->frameRows, rows);
  EXPECT_EQ(module->params.margin, 5);
  zuShadowParams other{1, 5, W + 2, H};
  ASSERT_EQ(zuShadow_Init(module, &other), 1);
  EXPECT_EQ(module->textureLimit, 4);
  EXPECT_EQ(module->chromaLimit, 16);
  EXPECT_EQ(module->workMask->width, W + 2);
}

// All rows use the same module, so their order matters: each init starts from the state the
// previous row left. A refused size also drops the buffers and limits of an earlier good init, as
// the zero width after a valid 64 x 48 shows.
TEST_F(Shadow, InitLifeCycle) {
  struct Case {
    bool nullRecord;
    int w, h;
    int result;
    bool buffers;
    const char* why;
  };
  const Case cases[] = {
      {false, W, H, 1, true, "a real size"},
      {true, W, H, -2, false, "a null record clears the module"},
      {false, W, H, 1, true, "the same size after a clear builds the buffers again"},
      {false, 0, H, -5, false, "zero width"},
      {false, W, -3, -5, false, "negative height"},
      {false, 1, 1, 1, true, "the smallest size"},
      {false, 100000, 100000, -4, false, "a contour block beyond an int"},
      {false, W, H, 1, true, "recovers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuShadowParams p{1, 0, c.w, c.h};
    EXPECT_EQ(zuShadow_Init(module, c.nullRecord ? nullptr : &p), c.result);
    EXPECT_EQ(module->frameRows != nullptr, c.buffers);
    EXPECT_EQ(module->workMask != nullptr, c.buffers);
    EXPECT_EQ(module->contourStorage != nullptr, c.buffers);
    EXPECT_EQ(module->textureLimit, c.buffers ? 4 : 0);
  }
  EXPECT_EQ(zuShadow_Init(nullptr, nullptr), -2);
  // Taken while the buffers of the last table row are still alive, so the difference after the
  // clear is exactly what the module held in this pool. The contour storage is not part of that
  // difference.
  const uint32_t blocks = zuMemLiveBlocks();
  EXPECT_EQ(zuShadow_Clear(module), 1);
  EXPECT_EQ(zuMemLiveBlocks(), blocks - 4) << "three row buffers and the work mask";
  EXPECT_EQ(zuShadow_Clear(module), 1) << "twice is fine";
}

TEST_F(Shadow, OffOrTinyLeavesTheMaskUntouched) {
  view(background).setTo(kScene);
  view(frame).setTo(cv::Scalar(105, 140, 120));
  cv::Mat m = view(mask);
  // The upper bound of randu is exclusive, so values from 0 to 255 occur. Clearing the border or
  // writing 0, 64 or 255 anywhere would show against the copy.
  cv::randu(m, 0, 256);
  const cv::Mat before = m.clone();
  zuShadowParams off{0, 0, W, H};
  ASSERT_EQ(zuShadow_Init(module, &off), 1);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(cv::countNonZero(m != before), 0);

  // This frees the old mask, so m must not be used from here on; the remaining checks take new
  // views. A width of 4 is below the minimum even though the height of 9 is not.
  make(4, 9);
  view(frame).setTo(cv::Scalar(105, 140, 120));
  view(mask).setTo(255);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(cv::countNonZero(view(mask) != 255), 0) << "below 5 x 5";
  make(5, 5);
  view(background).setTo(kScene);
  view(frame).setTo(cv::Scalar(105, 140, 120));
  view(mask).setTo(255);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(view(mask).at<uint8_t>(2, 2), 64) << "5 x 5: one interior pixel";
  // Two border pixels on each side of five leave just (2, 2), so the single non-zero pixel is the
  // one checked above.
  EXPECT_EQ(cv::countNonZero(view(mask)), 1);
}

TEST_F(Shadow, ProcessRefusesHostileImages) {
  ZuImage* small = nullptr;
  ZuImage* gray = nullptr;
  ZuImage* wide16 = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 3), 1);
  ASSERT_EQ(zuImageAlloc_Create(&gray, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&wide16, W, H, IPL_DEPTH_16U, 1), 1);
  // A copy of the header alone. It borrows the frame's description and must not be released; the
  // same holds for shortStep, which still points at the frame's pixels.
  ZuImage noData = *frame;
  noData.imageData = nullptr;
  ZuImage shortStep = *frame;
  shortStep.widthStep = W;  // rows shorter than three bytes per pixel
  struct Case {
    ZuImage *f, *b, *m;
    int result;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, background, mask, -2, "null frame"},
      {frame, nullptr, mask, -2, "null background"},
      {frame, background, nullptr, -2, "null mask"},
      {gray, background, mask, -1, "one-channel frame"},
      {frame, gray, mask, -1, "one-channel background"},
      {frame, background, frame, -1, "three-channel mask"},
      {frame, background, wide16, -1, "16-bit mask"},
      {small, background, mask, -1, "frame narrower than the module"},
      {frame, small, mask, -1, "background narrower than the module"},
      {&noData, background, mask, -1, "frame without pixels"},
      {frame, &shortStep, mask, -1, "background rows shorter than the width"},
  };
  // With every pixel at 255, even the border clearing of a call that should have been refused
  // would show in the count.
  view(mask).setTo(255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuShadow_Process(module, c.f, c.b, c.m), c.result);
    EXPECT_EQ(cv::countNonZero(view(mask) != 255), 0);
  }
  EXPECT_EQ(zuShadow_Process(nullptr, frame, background, mask), -2);
  // Comes last because the module cannot process again without another init. The images are still
  // valid, so -5 is due to the missing buffers.
  zuShadow_Clear(module);
  EXPECT_EQ(run(), -5) << "buffers missing";
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&gray);
  zuImageAlloc_Release(&wide16);
}

TEST_F(Shadow, AddMaskBlobsChecksAndChangesNothing) {
  zuSceneModel* scene = nullptr;
  zuDynArray* blobs = nullptr;
  ZuImage* labels = nullptr;
  ZuImage* otherLabels = nullptr;
  ASSERT_EQ(zuSceneModel_Create(&scene), 1);
  ASSERT_EQ(zuDynArray_Create(&blobs, sizeof(zuBlob), 1, 2), 1);
  // Two elements are present before any call, so an added or removed blob shows up in the count.
  ASSERT_EQ(zuDynArray_SetCount(blobs, 2), 1);
  ASSERT_EQ(zuImageAlloc_Create(&labels, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&otherLabels, W, H + 1, IPL_DEPTH_8U, 1), 1);
  cv::Mat m = view(mask);
  m.setTo(0);
  cv::rectangle(m, cv::Rect(0, 0, 20, 20), cv::Scalar(255), cv::FILLED);  // touches the edge
  cv::rectangle(m, cv::Rect(30, 10, 10, 10), cv::Scalar(64), cv::FILLED);
  cv::rectangle(m, cv::Rect(45, 30, 12, 8), cv::Scalar(255), 1);  // a ring with a hole
  view(labels).setTo(1);
  const cv::Mat maskBefore = m.clone();
  struct Case {
    ZuImage* m;
    bool scene, blobs;
    ZuImage* labels;
    int enabled;
    int result;
    const char* why;
  };
  const Case cases[] = {
      {mask, true, true, labels, 1, 1, "a real mask"},
      {nullptr, true, true, labels, 1, -2, "null mask"},
      {mask, false, true, labels, 1, -2, "no scene model yet"},
      {mask, true, false, labels, 1, -2, "null blob array"},
      {mask, true, true, nullptr, 1, -2, "null label image"},
      {mask, true, true, otherLabels, 0, 1, "off: nothing is checked"},
      {mask, true, true, otherLabels, 1, -1, "label image of another size"},
      {frame, true, true, labels, 1, -1, "three-channel mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Init runs for each row because one row switches the module off and the next needs it on
    // again. Those two rows pass the same wrong-sized labels and differ only in this switch: off
    // gives 1, on gives -1.
    zuShadowParams p{c.enabled, 0, W, H};
    ASSERT_EQ(zuShadow_Init(module, &p), 1);
    EXPECT_EQ(zuShadow_AddMaskBlobs(module, c.m, c.scene ? scene : nullptr,
                                    c.blobs ? blobs : nullptr, c.labels),
              c.result);
    EXPECT_EQ(cv::countNonZero(m != maskBefore), 0);
    EXPECT_EQ(cv::countNonZero(view(labels) != 1), 0);
    int count = 0;
    zuDynArray_GetCount(blobs, &count);
    EXPECT_EQ(count, 2);
  }
  EXPECT_EQ(zuShadow_AddMaskBlobs(nullptr, mask, scene, blobs, labels), -2);
  zuShadow_Clear(module);
  // A module that is off returns 1 before checking anything, so the switch is set by hand to make
  // the call reach the test for missing buffers.
  module->params.enabled = 1;
  EXPECT_EQ(zuShadow_AddMaskBlobs(module, mask, scene, blobs, labels), -5);
  zuImageAlloc_Release(&labels);
  zuImageAlloc_Release(&otherLabels);
  zuDynArray_Release(&blobs);
  zuSceneModel_Release(&scene);
}

// The module inside an engine instance.
class ShadowEngine : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  }
  zuShadow* shadow() const { return static_cast<zuShadow*>(engine->modules[ZU_SLOT_SHADOW]); }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  float getF(int id) {
    // NaN is unequal to everything, itself included, so a getter that reports success without
    // writing the value still fails the caller's comparison.
    float v = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  static constexpr int W = 64, H = 48;
};

TEST_F(ShadowEngine, PropertiesTakeTruncatedFloatsAndRefuseNonFiniteOrHugeCells) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int id;
    float value;
    int result;
    float readBack;  // after the set
    const char* why;
  };
  // The rows build on each other: a refused value must leave what the row before stored. The int
  // field ends at 2147483647, so 3e9 does not fit, and truncation drops the fraction towards zero,
  // which turns -0.5 into 0.
  const Case cases[] = {
      {121, 0.0f, 1, 0.0f, "default, off"},
      {121, 1.0f, 1, 1.0f, "on"},
      {121, nan, -1, 1.0f, "NaN refused, kept"},
      {121, inf, -1, 1.0f, "infinity refused"},
      {121, -inf, -1, 1.0f, "minus infinity refused"},
      {121, 3e9f, -1, 1.0f, "beyond the int field"},
      {121, 0.7f, 1, 0.0f, "truncated to off"},
      {121, 1.9f, 1, 1.0f, "truncated to on"},
      {121, -0.5f, 1, 0.0f, "truncated toward zero"},
      {109, 42.6f, 1, 42.0f, "the margin, truncated"},
      {109, nan, -1, 42.0f, "NaN refused"},
      {109, -3e9f, -1, 42.0f, "below the int field"},
      {109, 100.0f, 1, 100.0f, "the top of the range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(setF(c.id, c.value), c.result);
    EXPECT_EQ(getF(c.id), c.readBack);
  }
  int32_t v = 0;
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 121, nullptr), -1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 121, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(nullptr, 121, &v), -2);
  // The next frame hands both words to the module.
  ASSERT_EQ(setF(121, 1.0f), 1);
  HostFrame f(0, W, H);
  ASSERT_EQ(process(f, 1000), 1);
  EXPECT_EQ(shadow()->params.enabled, 1);
  EXPECT_EQ(shadow()->params.margin, 100);
  EXPECT_EQ(shadow()->params.width, W);
}

TEST_F(ShadowEngine, FramesWithShadowOnHoldTheirMemoryAndKeepTheMaskValues) {
  ASSERT_EQ(setF(121, 1.0f), 1);
  // Builds a frame with a fixed colour gradient; a negative index leaves out the block and its
  // shade. Both move right by one pixel per index and start over after 20, which keeps the shade's
  // right edge at 49 or less of 64 columns.
  auto scene = [&](int i) {
    HostFrame f(0, W, H);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x, 90 + y, 140);
    if (i >= 0) {
      // A person-sized block and, beside it, its darker shadow.
      cv::rectangle(m, cv::Rect(5 + i % 20, 8, 10, 20), cv::Scalar(20, 200, 30), cv::FILLED);
      cv::Mat shade = m(cv::Rect(16 + i % 20, 20, 14, 12));
      // Type -1 keeps the pixel type and the size is unchanged, so the result is written back into
      // the same part of the frame.
      shade.convertTo(shade, -1, 0.7);
    }
    return f;
  };
  // Shared by reference with the lambda below, so time keeps rising by 40 ms across all calls. The
  // 200 empty frames make up 8 seconds without the moving block.
  uint32_t t = 1000;
  HostFrame empty = scene(-1);
  for (int i = 0; i < 200; ++i, t += 40) ASSERT_EQ(process(empty, t), 1);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i, t += 40) {
      HostFrame f = scene(i);
      ASSERT_EQ(process(f, t), 1);
      cv::Mat mask = view(common()->fgMask);
      ASSERT_EQ(cv::countNonZero((mask != 0) & (mask != 64) & (mask != 255)), 0);
    }
  };
  // Twenty frames take the block through each of its positions once, so buffers that grow on
  // demand can do so before the memory is measured. The next hundred repeat the same positions
  // five times.
  frames(20);
  const uint32_t blocks = zuMemLiveBlocks();
  const size_t bytes = zuMemLiveBytes();
  frames(100);
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(zuMemLiveBytes(), bytes);
}

}  // namespace
