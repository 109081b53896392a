#include "zuPreProcessor.h"

#include <gtest/gtest.h>

#include <random>

#include "storage_fixture.h"

namespace {

class PreProcessorTest : public ::testing::Test {
 protected:
  StorageInstance inst;
  zuPreProcessor* pre = nullptr;
  zuFGManager_BFG* model = nullptr;
  int w = 40, h = 30;

  void SetUp() override {
    inst.setUp(1, w, h, w, h, 1.0f);
    ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->work8U1, w, h, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuPreProcessor_Create(&pre), 1);
    ASSERT_EQ(zuPreProcessor_SetDefaults(inst.data->inputData), 1);
    ASSERT_EQ(zuPreProcessor_SetVideoFormat(pre, inst.data), 1);
    inst.startFrame();
  }
  void TearDown() override {
    zuPreProcessor_Release(&pre);
    inst.tearDown();
  }
  // A learned block model in gray mode whose two backgrounds hold bg.
  void learnedBackground(const cv::Mat& bg, int learned = 1) {
    model = inst.fg->bfg;
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(zuFGManager_BFG_SetVideoFormat(model, inst.data), 1);
    // An envelope model in gray mode: its luminance background is the mean of the envelopes.
    ASSERT_EQ(zuFGManager_BFG_AllocModel(model, 0), 1);
    model->modelKind = 0;
    model->learned = learned;
    inst.data->inputData->prop219 = 3;
    bg.copyTo(view(model->lowGray));
    bg.copyTo(view(model->highGray));
  }
  cv::Mat colorFrame() {
    ZuImage* c = nullptr;
    EXPECT_EQ(zuCommonStorage_GetColorImage(inst.data, &c), 1);
    return view(c);
  }
  void setLuma(const cv::Mat& luma) {
    cv::Mat c = colorFrame();
    cv::insertChannel(luma, c, 0);
    inst.storage->grayValid = 0;
  }
};

cv::Mat texture(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8U);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(rng());
  return m;
}

// frame(x, y) = background(x - sx, y - sy) (edges repeated).
cv::Mat moved(const cv::Mat& bg, int sx, int sy) {
  cv::Mat out(bg.size(), CV_8U);
  for (int y = 0; y < bg.rows; ++y)
    for (int x = 0; x < bg.cols; ++x)
      out.at<uint8_t>(y, x) = bg.at<uint8_t>(std::min(std::max(y - sy, 0), bg.rows - 1),
                                             std::min(std::max(x - sx, 0), bg.cols - 1));
  return out;
}

TEST_F(PreProcessorTest, ShiftSearchTable) {
  const cv::Mat bg = texture(w, h, 11);
  struct Case { int sx, sy, dx, dy; };
  // frame(x, y) = bg(x - sx, y - sy) best matches bg(x + dx, y + dy) with dx = -sx, dy = -sy.
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, -1, 0}, {-2, 1, 2, -1}, {2, 2, -2, -2}, {0, -1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << ", " << c.sy);
    cv::Mat f = moved(bg, c.sx, c.sy);
    IplImage fh = cvIplImage(f);
    cv::Mat b = bg.clone();
    IplImage bh = cvIplImage(b);
    int dx = 9, dy = 9;
    ASSERT_EQ(zuPreProcessor_FindShift(pre, &fh, &bh, &dx, &dy), 1);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
  }
  // Uniform: every offset ties and the first pair wins.
  cv::Mat u(h, w, CV_8U, cv::Scalar(70));
  IplImage uh = cvIplImage(u);
  int dx = 9, dy = 9;
  ASSERT_EQ(zuPreProcessor_FindShift(pre, &uh, &uh, &dx, &dy), 1);
  EXPECT_EQ(dx, -2);
  EXPECT_EQ(dy, -2);
  EXPECT_EQ(zuPreProcessor_FindShift(pre, &uh, nullptr, &dx, &dy), -2);
  cv::Mat tiny(4, 4, CV_8U, cv::Scalar(0));
  IplImage th = cvIplImage(tiny);
  EXPECT_EQ(zuPreProcessor_FindShift(pre, &th, &th, &dx, &dy), -1);
}

TEST_F(PreProcessorTest, StabilisationMovesTheFrameOntoTheBackground) {
  const cv::Mat bg = texture(w, h, 5);
  learnedBackground(bg);
  inst.data->inputData->prop801 = 1;
  setLuma(moved(bg, 1, 0));  // the background moved one pixel to the right
  ASSERT_EQ(zuPreProcessor_Process(pre), 1);
  ZuImage* gray = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGrayImage(inst.data, &gray), 1);
  // Shifted one pixel to the left: the frame equals the background but for the last columns.
  const cv::Mat g = view(gray);
  EXPECT_EQ(maxDiff(g(cv::Rect(0, 0, w - 2, h)), bg(cv::Rect(0, 0, w - 2, h))), 0);
}

// With stabilisation on, the history ring's entry and the motion update of a frame come from
// the shifted frame: a frame that is the background moved one pixel, after a frame that is the
// background itself, leaves no frame difference once shifted back (but for the uncovered edge).
TEST_F(PreProcessorTest, HistoryAndMotionTakeTheShiftedFrame) {
  const cv::Mat bg = texture(w, h, 7);
  learnedBackground(bg);
  inst.data->inputData->prop801 = 1;
  zuCommonStorage* s = inst.storage;
  auto frame = [&](uint32_t now, const cv::Mat& luma) {
    inst.data->commonData->clock.nowMs = now;
    luma.copyTo(inst.planes[0]);
    inst.startFrame();
    // Frame start leaves the history and the motion update to the pre-processor.
    EXPECT_NE(s->history[0].timeMs, now);
    EXPECT_EQ(s->motionUpdated, 0);
    ASSERT_EQ(zuPreProcessor_Process(pre), 1);
    EXPECT_EQ(s->history[0].timeMs, now);
  };
  // The first update only starts the motion clock.
  for (uint32_t now : {1000u, 1060u}) {
    frame(now, bg);
    ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
  }
  const cv::Mat moving = moved(bg, 1, 0);
  frame(1160, moving);
  ZuImage* gray = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGrayImage(inst.data, &gray), 1);
  const cv::Rect inner(0, 0, w - 2, h);
  ASSERT_EQ(maxDiff(view(gray)(inner), bg(inner)), 0);
  ASSERT_EQ(s->motionUpdated, 1);
  EXPECT_EQ(maxDiff(view(s->history[0].gray), view(gray)), 0);
  EXPECT_EQ(cv::countNonZero(view(s->frameDifference)(inner)), 0);
  // The unshifted frame differs from the previous one almost everywhere.
  cv::Mat unshifted;
  cv::absdiff(moving, bg, unshifted);
  EXPECT_GT(cv::countNonZero(unshifted(inner)), (w - 2) * h / 2);

  // Without stabilisation frame start itself pushes the frame and updates the motion history.
  inst.data->inputData->prop801 = 0;
  ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
  inst.data->commonData->clock.nowMs = 1260;
  moving.copyTo(inst.planes[0]);
  inst.startFrame();
  EXPECT_EQ(s->history[0].timeMs, 1260u);
  EXPECT_EQ(s->motionUpdated, 1);
}

TEST_F(PreProcessorTest, SettingsThatLeaveTheFrame) {
  const cv::Mat bg = texture(w, h, 6);
  const cv::Mat frame = moved(bg, 2, 1);
  struct Case { const char* why; int p803, p800, p801, learned; bool model, ignore; };
  const Case cases[] = {
      {"defaults (801 = 0)", 1, 0, 0, 1, true, false},
      {"800 non-zero", 1, 1, 1, 1, true, false},
      {"803 zero", 0, 0, 1, 1, true, false},
      {"an ignore mask is set", 1, 0, 1, 1, true, true},
      {"background not learned", 1, 0, 1, 0, true, false},
      {"no block model", 1, 0, 1, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.model) learnedBackground(bg, c.learned);
    else zuFGManager_BFG_Clear(inst.fg->bfg);  // an unbound block model counts as none
    zuInputData* s = inst.data->inputData;
    s->prop803 = c.p803;
    s->prop800 = c.p800;
    s->prop801 = c.p801;
    if (c.ignore) {
      ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->ignoreMask, w, h, IPL_DEPTH_8U, 1), 1);
    }
    setLuma(frame);
    const cv::Mat before = colorFrame().clone();
    EXPECT_EQ(zuPreProcessor_Process(pre), 1);
    EXPECT_EQ(maxDiff(colorFrame(), before), 0);
    zuImageAlloc_Release(&inst.data->commonData->ignoreMask);
    zuFGManager_BFG_Clear(model);  // no learned block model for the next case
  }
}

TEST_F(PreProcessorTest, LifecycleAndDefaults) {
  zuInputData* s = inst.data->inputData;
  s->prop10008 = 5;
  s->prop802[0] = 'x';
  ASSERT_EQ(zuPreProcessor_SetDefaults(s), 1);
  EXPECT_EQ(s->prop803, 1);
  EXPECT_EQ(s->prop800, 0);
  EXPECT_EQ(s->prop801, 0);
  EXPECT_EQ(s->prop10008, 1);
  EXPECT_EQ(s->prop802[0], '\0');
  EXPECT_EQ(s->prop10026, 0);
  EXPECT_EQ(zuPreProcessor_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuPreProcessor_Process(nullptr), -2);
  EXPECT_EQ(zuPreProcessor_Clear(nullptr), -2);
  ASSERT_EQ(zuPreProcessor_Clear(pre), 1);
  EXPECT_EQ(pre->allData, nullptr);
  EXPECT_EQ(zuPreProcessor_Process(pre), -2);
  zuPreProcessor* empty = nullptr;
  EXPECT_EQ(zuPreProcessor_Release(&empty), 1);
}

}  // namespace
