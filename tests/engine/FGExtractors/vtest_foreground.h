// The sample video for the foreground tests (vtest.avi, walking people in a static hall) at
// 320 x 240, with people located by an independent route: the difference of each frame from the
// per-pixel median of frames spread over the whole clip. checkPeopleFrame judges one frame's
// foreground mask against them.
#ifndef ZU_TESTS_ENGINE_FGEXTRACTORS_VTEST_FOREGROUND_H
#define ZU_TESTS_ENGINE_FGEXTRACTORS_VTEST_FOREGROUND_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../frame_fixture.h"
#include "../vtest_path.h"

struct VtestScene {
  static constexpr int kW = 320, kH = 240;
  std::vector<cv::Mat> frames;  // BGR at 320 x 240
  cv::Mat median;               // the median grey level of 33 frames spread over the clip
};

// The first 330 frames and the median scene; false when the video cannot be read.
inline bool loadVtestScene(VtestScene* scene) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) return false;
  for (cv::Mat f; scene->frames.size() < 330 && cap.read(f);) {
    cv::Mat s;
    cv::resize(f, s, cv::Size(VtestScene::kW, VtestScene::kH), 0, 0, cv::INTER_AREA);
    scene->frames.push_back(s);
  }
  if (scene->frames.size() < 330) return false;
  std::vector<cv::Mat> greys;
  for (size_t i = 0; i < scene->frames.size(); i += 10) {
    cv::Mat g;
    cv::cvtColor(scene->frames[i], g, cv::COLOR_BGR2GRAY);
    greys.push_back(g);
  }
  scene->median.create(VtestScene::kH, VtestScene::kW, CV_8U);
  std::vector<uint8_t> v(greys.size());
  for (int y = 0; y < VtestScene::kH; ++y)
    for (int x = 0; x < VtestScene::kW; ++x) {
      for (size_t i = 0; i < greys.size(); ++i) v[i] = greys[i].at<uint8_t>(y, x);
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      scene->median.at<uint8_t>(y, x) = v[v.size() / 2];
    }
  return true;
}

// BGR to NV12: the Y plane and the interleaved Cb, Cr pairs at half size.
inline void toNv12(const cv::Mat& bgr, HostFrame* f) {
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

// Judges the foreground mask of frame i (with its pixel count as the stage reported it): most
// foreground lies around people, the hall away from them stays (almost) empty, and a fair part
// of the people is found. False when the frame holds too few people to judge.
inline bool checkPeopleFrame(const VtestScene& scene, size_t i, const ZuImage* m, int count) {
  EXPECT_EQ(m->width, VtestScene::kW);
  const cv::Mat mask(VtestScene::kH, VtestScene::kW, CV_8U, m->imageData,
                     static_cast<size_t>(m->widthStep));
  cv::Mat g, diff, people, near;
  cv::cvtColor(scene.frames[i], g, cv::COLOR_BGR2GRAY);
  cv::absdiff(g, scene.median, diff);
  cv::threshold(diff, people, 40, 255, cv::THRESH_BINARY);
  cv::dilate(people, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
  const int fg = cv::countNonZero(mask);
  const int peoplePixels = cv::countNonZero(people);
  SCOPED_TRACE(i);
  EXPECT_EQ(fg, count);
  if (peoplePixels < 200) return false;
  EXPECT_GT(fg, peoplePixels / 4);
  cv::Mat fgNear, fgFar, farArea;
  cv::bitwise_and(mask, near, fgNear);
  EXPECT_GE(cv::countNonZero(fgNear), fg * 8 / 10);
  cv::bitwise_not(near, farArea);
  cv::bitwise_and(mask, farArea, fgFar);
  EXPECT_LE(cv::countNonZero(fgFar), cv::countNonZero(farArea) / 50);
  cv::Mat hit;
  cv::bitwise_and(mask, people, hit);
  EXPECT_GE(cv::countNonZero(hit), peoplePixels / 3);
  return true;
}

#endif  // ZU_TESTS_ENGINE_FGEXTRACTORS_VTEST_FOREGROUND_H
