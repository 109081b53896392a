// Shadow removal on real video (vtest.avi, people walking in a hall with a glossy floor): after
// the block model has learned, the foreground mask holds only 0, 64 and 255, some foreground is
// marked as shadow but most stays foreground, and shadow never reaches the two-pixel border.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "FGExtractors/zuFGManager.h"
#include "frame_fixture.h"

namespace {

constexpr int kW = 320, kH = 240;

class VtestShadow : public FrameEngine {};

TEST_F(VtestShadow, SomeForegroundBecomesShadowAndTheMaskKeepsItsThreeValues) {
#ifdef ZU_VTEST_PATH
  const std::string path = ZU_VTEST_PATH;
#else
  const std::string path;
#endif
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 5), 1);
  const float on = 1.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 121, &on), 1);
  HostFrame f(0, kW, kH);
  uint32_t t = 10000;
  double shadow = 0, foreground = 0;
  int frames = 0;
  for (cv::Mat raw; frames < 250 && cap.read(raw); ++frames, t += 100) {
    cv::resize(raw, f.planes[0].mat(CV_8UC3), cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    ASSERT_EQ(process(f, t), 1);
    if (!static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg->learned) continue;
    const ZuImage* m = common()->fgMask;
    const cv::Mat mask(m->height, m->width, CV_8UC1, m->imageData, m->widthStep);
    ASSERT_EQ(cv::countNonZero((mask != 0) & (mask != 64) & (mask != 255)), 0) << frames;
    cv::Mat ring = cv::Mat::ones(kH, kW, CV_8U);
    ring(cv::Rect(2, 2, kW - 4, kH - 4)).setTo(0);
    ASSERT_EQ(cv::countNonZero(mask & ring), 0) << frames;
    shadow += cv::countNonZero(mask == 64);
    foreground += cv::countNonZero(mask);
  }
  ASSERT_GT(foreground, 0) << "people were seen";
  EXPECT_GT(shadow / foreground, 0.005);
  EXPECT_LT(shadow / foreground, 0.5);
}

}  // namespace
