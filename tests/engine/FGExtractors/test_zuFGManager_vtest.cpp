// The foreground stage on real video (vtest.avi, walking people in a static hall): after the
// extractor has learned (the block model in each kind and format, the frame-difference and the
// sample-based extractors), foreground pixels lie where people are and the static background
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

// The extractor under test: internal extractor (114), block model kind (206), format (219),
// user mode (103).
struct Variant {
  int extractor, kind, format;
  int32_t userMode;  // property 103
  const char* name;
};

class VtestForeground : public FrameEngine {
 protected:
  void run(const Variant& v);
};

class VtestExtractors : public VtestForeground, public ::testing::WithParamInterface<Variant> {};

TEST_F(VtestForeground, PeopleAreForegroundAndTheHallIsNot) { run({0, 2, 1, 0, "histograms"}); }

// With the texture refinement (user mode 1, its default working mode 4) the same holds.
TEST_F(VtestForeground, WithTheTextureRefinementToo) { run({0, 2, 1, 1, "texture"}); }

TEST_P(VtestExtractors, PeopleAreForegroundAndTheHallIsNot) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, VtestExtractors,
                         ::testing::Values(Variant{0, 0, 1, 0, "EnvelopeColour"},
                                           Variant{0, 0, 3, 0, "EnvelopeGrey"},
                                           Variant{0, 1, 1, 0, "GradientEnvelopeColour"},
                                           Variant{0, 1, 3, 0, "GradientEnvelopeGrey"},
                                           Variant{3, 2, 1, 0, "FrameDifference"},
                                           Variant{9, 2, 1, 0, "Samples"}),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

void VtestForeground::run(const Variant& variant) {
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
  auto* manager = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  live()->prop206 = variant.kind;
  live()->prop219 = variant.format;
  ASSERT_EQ(zuFGManager_SetVideoFormat(manager, engine->allData), 1);
  const float extractor = static_cast<float>(variant.extractor);
  ASSERT_EQ(zuFGManager_SetProperty(manager, 114, &extractor, nullptr), 1);
  // A user mode re-selects the block model, so it is set only for the block model's variants.
  if (variant.userMode != 0)
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &variant.userMode), 1);
  HostFrame f(8, w, h);
  uint32_t t = 10000;
  size_t i = 0;
  if (variant.extractor == 0) {
    // Learning: at 10 frames per second it ends within twenty seconds.
    for (; i < 300 && !manager->bfg->learned; ++i, t += 100) {
      toNv12(frames[i](cv::Rect(0, 0, w, h)), &f);
      ASSERT_EQ(process(f, t), 1);
    }
    ASSERT_LT(i, 300u) << "the block model did not learn";
  } else {
    // The other extractors start at once: run past the sample model's refresh period.
    for (; i < 40; ++i, t += 100) {
      toNv12(frames[i](cv::Rect(0, 0, w, h)), &f);
      ASSERT_EQ(process(f, t), 1);
    }
  }
  int checked = 0;
  for (; i < frames.size(); ++i, t += 100) {
    toNv12(frames[i](cv::Rect(0, 0, w, h)), &f);
    ASSERT_EQ(process(f, t), 1);
    if (i % 5 != 0) continue;
    const ZuImage* m = common()->fgMask;
    SCOPED_TRACE(variant.name);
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
