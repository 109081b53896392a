// The adaptive block model on real video (vtest.avi, walking people in a static hall, user mode
// 2): after its learning period, foreground pixels lie where people are and the static hall
// stays empty. People are located by an independent route: the difference of each frame from
// the per-pixel median of frames spread over the whole video.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../frame_fixture.h"
#include "../vtest_path.h"
#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_ABFG.h"

namespace {

constexpr int kW = 320, kH = 240;

// BGR to NV12: the Y plane and the interleaved Cb, Cr pairs at half size.
void toNv12(const cv::Mat& bgr, HostFrame* f) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  i420.rowRange(0, h).copyTo(f->planes[0].mat(CV_8UC1));
  const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h));
  const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (w / 2) * (h / 2));
  const cv::Mat pair[2] = {u, v};
  cv::Mat uv;
  cv::merge(pair, 2, uv);
  uv.copyTo(f->planes[1].mat(CV_8UC2));
}

class VtestAdaptiveForeground : public FrameEngine {};

TEST_F(VtestAdaptiveForeground, PeopleAreForegroundAndTheHallIsNot) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  std::vector<cv::Mat> frames;  // BGR at 320 x 240
  for (cv::Mat f; frames.size() < 330 && cap.read(f);) {
    cv::Mat s;
    cv::resize(f, s, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    frames.push_back(s);
  }
  ASSERT_GE(frames.size(), 330u);
  const int w = kW, h = kH;

  // The reference: the median grey level of 33 frames spread over the clip at 320 x 240.
  std::vector<cv::Mat> greys;
  for (size_t i = 0; i < frames.size(); i += 10) {
    cv::Mat g, s;
    cv::cvtColor(frames[i](cv::Rect(0, 0, w, h)), g, cv::COLOR_BGR2GRAY);
    cv::resize(g, s, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    greys.push_back(s);
  }
  cv::Mat median(kH, kW, CV_8U);
  std::vector<uint8_t> v(greys.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      for (size_t i = 0; i < greys.size(); ++i) v[i] = greys[i].at<uint8_t>(y, x);
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      median.at<uint8_t>(y, x) = v[v.size() / 2];
    }

  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 8, w, h, 5), 1);
  const int32_t mode = 2;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode), 1);
  const zuFGManager_ABFG* model = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->abfg;
  ASSERT_NE(model, nullptr);
  HostFrame f(8, w, h);
  uint32_t t = 10000;
  size_t i = 0;
  // Learning (2 s) and a settling time while the people walk through: eight seconds at ten
  // frames per second.
  for (; i < 80; ++i, t += 100) {
    toNv12(frames[i](cv::Rect(0, 0, w, h)), &f);
    ASSERT_EQ(process(f, t), 1);
  }
  ASSERT_EQ(model->learned, 1);
  int checked = 0;
  for (; i < frames.size(); ++i, t += 100) {
    toNv12(frames[i](cv::Rect(0, 0, w, h)), &f);
    ASSERT_EQ(process(f, t), 1);
    if (i % 5 != 0) continue;
    const ZuImage* m = common()->fgMask;
    ASSERT_EQ(m->width, kW);
    const cv::Mat mask(kH, kW, CV_8U, m->imageData, static_cast<size_t>(m->widthStep));
    // People: where this frame differs clearly from the median scene.
    cv::Mat g, s, diff, people, near;
    cv::cvtColor(frames[i](cv::Rect(0, 0, w, h)), g, cv::COLOR_BGR2GRAY);
    cv::resize(g, s, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::absdiff(s, median, diff);
    cv::threshold(diff, people, 40, 255, cv::THRESH_BINARY);
    cv::dilate(people, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
    const int fg = cv::countNonZero(mask);
    const int peoplePixels = cv::countNonZero(people);
    SCOPED_TRACE(i);
    EXPECT_EQ(fg, common()->fgPixelCount);
    if (peoplePixels < 200) continue;  // too few people in this frame to judge
    ++checked;
    // Foreground exists and most of it lies around people.
    EXPECT_GT(fg, peoplePixels / 4);
    cv::Mat fgNear, fgFar, farArea;
    cv::bitwise_and(mask, near, fgNear);
    EXPECT_GE(cv::countNonZero(fgNear), fg * 8 / 10);
    // The static hall away from people is (almost) empty.
    cv::bitwise_not(near, farArea);
    cv::bitwise_and(mask, farArea, fgFar);
    EXPECT_LE(cv::countNonZero(fgFar), cv::countNonZero(farArea) / 50);
    // Most people pixels are found.
    cv::Mat hit;
    cv::bitwise_and(mask, people, hit);
    EXPECT_GE(cv::countNonZero(hit), peoplePixels / 3);
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
