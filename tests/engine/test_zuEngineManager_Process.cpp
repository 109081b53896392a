// Frame entry: the date of a frame, the frame-rate gate and the engine clock, the plane check,
// the pipeline over the pixel formats, the status indicator and the one-shot dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "FGExtractors/zuFGManager.h"
#include "ObjectDetection/zuBlob.h"
#include "Trackers/zuTrackerManager.h"
#include "frame_fixture.h"
#include "zuCommonStorage.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Process.h"
#include "zu_core/zu_memory_pool.h"

namespace {

using Process = FrameEngine;

// ---- frame-rate gate and clock ---------------------------------------------------------------

struct GateCase {
  const char* why;
  float rate;
  std::vector<uint32_t> timestamps;
  std::vector<int> processed;      // expected decision per frame
  std::vector<uint32_t> engineMs;  // expected engine time after each frame
};

TEST_F(Process, GateAndClockFollowTheTimestamps) {
  std::vector<uint32_t> every40, engine40;
  std::vector<int> processed40;
  for (uint32_t t = 0; t <= 600; t += 40) {
    every40.push_back(t);
    engine40.push_back(t);
    // 1000 / 10 = 100 ms period: carry 20, 0, 20, 0 ... from the frame at 120 on.
    processed40.push_back(t == 120 || t == 200 || t == 320 || t == 400 || t == 520 || t == 600);
  }
  const GateCase cases[] = {
      {"rate 10 with frames every 40 ms", 10.0f, every40, processed40, engine40},
      {"frames exactly one period apart", 10.0f, {0, 100, 200}, {0, 1, 1}, {0, 100, 200}},
      {"rate 0 processes every frame, the first one too",
       0.0f,
       {0, 40, 80},
       {1, 1, 1},
       {0, 40, 80}},
      {"a repeated timestamp is a 30 ms discontinuity and is processed",
       10.0f,
       {0, 40, 40},
       {0, 0, 1},
       {0, 40, 70}},
      {"a step backwards is a discontinuity", 10.0f, {1000, 1040, 900}, {0, 0, 1}, {0, 40, 70}},
      {"a step above 10000 ms is a discontinuity", 10.0f, {0, 40, 10041}, {0, 0, 1}, {0, 40, 70}},
      {"a step of exactly 10000 ms is not", 0.5f, {0, 10000}, {0, 1}, {0, 10000}},
      {"rates below 0.1 are honoured and engine time keeps real time",
       0.05f,
       {0, 5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000},
       {0, 0, 0, 0, 1, 0, 0, 0, 1},
       {0, 5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000}},
      {"a rate above 1000 has a period of 0", 2000.0f, {5, 6}, {1, 1}, {0, 1}},
      {"slow frames leave no credit for faster ones later",
       10.0f,
       {0, 300, 600, 900, 1200, 1240, 1280, 1320, 1360},
       // carry 99 (capped), 99, 99, 99, then 39, 79, 19, 59
       {0, 1, 1, 1, 1, 1, 0, 1, 0},
       {0, 300, 600, 900, 1200, 1240, 1280, 1320, 1360}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
    live()->processingFps = c.rate;
    for (size_t i = 0; i < c.timestamps.size(); ++i) {
      int process = -1;
      ASSERT_EQ(zuEngineManager_FrameRateGate(engine, c.timestamps[i], &process), 1);
      EXPECT_EQ(process, c.processed[i]) << "frame " << i << " at " << c.timestamps[i];
      EXPECT_EQ(common()->clock.nowMs, c.engineMs[i]) << "frame " << i;
    }
  }
  int process = 0;
  EXPECT_EQ(zuEngineManager_FrameRateGate(nullptr, 0, &process), -2);
}

TEST_F(Process, OnlyProcessedFramesRunThePipelineAndSkippedOnesEmptyTheEvents) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  live()->processingFps = 10.0f;
  HostFrame frame(0, 64, 48);
  const uint32_t timestamps[] = {0, 40, 80, 120, 160, 200};
  const uint32_t expectedProcessed[] = {0, 0, 0, 1, 1, 2};
  for (size_t i = 0; i < 6; ++i) {
    const zuEventOutput stale{ZU_EVENT_CAMERA_TAMPER, -1, -1, -1, -1, {}};
    zuDynArray_Append(output()->events, &stale);
    EXPECT_EQ(process(frame, timestamps[i]), 1);
    EXPECT_EQ(common()->submittedFrames, i + 1);
    EXPECT_EQ(common()->processedFrames, expectedProcessed[i]) << "frame at " << timestamps[i];
    if (i == 1) {
      EXPECT_EQ(output()->events->count, 0) << "a skipped frame empties the events";
    }
  }
  EXPECT_EQ(zuEngineManager_Process(nullptr, frame.plane(0), nullptr, nullptr, nullptr, 0), -2);
}

// ---- date and time ---------------------------------------------------------------------------

class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(Process, TheHostDateIsLocalTimeWithDaylightSaving) {
  ZoneScope zone("Europe/Berlin");  // August is summer time there
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  HostFrame frame(0, 64, 48);
  int dateTime[6] = {2019, 8, 29, 5, 25, 29};
  ASSERT_EQ(process(frame, 0, dateTime), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(live()->frameDateTime[i], dateTime[i]);
  std::tm back{};
  const time_t t = live()->frameTime;
  ASSERT_NE(localtime_r(&t, &back), nullptr);
  EXPECT_EQ(back.tm_hour, 5) << "the calendar time must read back as the same local hour";
  EXPECT_EQ(back.tm_min, 25);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_mon, 7);
  // 2019-08-29 03:25:29 UTC.
  EXPECT_EQ(static_cast<long long>(t), 1567049129LL);
}

TEST_F(Process, ExtremeHostDatesAreCopiedWithoutOverflow) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  HostFrame frame(0, 64, 48);
  int dateTime[6] = {INT32_MIN, INT32_MIN, INT32_MAX, -5, 99, 61};
  ASSERT_EQ(process(frame, 0, dateTime), 1);
  EXPECT_EQ(live()->frameDateTime[0], INT32_MIN);
  EXPECT_EQ(live()->frameTime, static_cast<time_t>(-1));
  // Out-of-range fields that fit are normalised by the calendar: month 13 is January.
  int overflowing[6] = {2020, 13, 1, 0, 0, 0};
  ASSERT_EQ(process(frame, 40, overflowing), 1);
  std::tm back{};
  const time_t t = live()->frameTime;
  ASSERT_NE(localtime_r(&t, &back), nullptr);
  EXPECT_EQ(back.tm_year, 121);
  EXPECT_EQ(back.tm_mon, 0);
}

TEST_F(Process, WithoutADateTheSystemClockIsUsedEvenForSkippedFrames) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  live()->processingFps = 1.0f;
  HostFrame frame(0, 64, 48);
  const time_t before = std::time(nullptr);
  ASSERT_EQ(process(frame, 0), 1);  // the first frame only starts the clock
  const time_t after = std::time(nullptr);
  EXPECT_GE(live()->frameTime, before);
  EXPECT_LE(live()->frameTime, after);
  std::tm local{};
  const time_t t = live()->frameTime;
  localtime_r(&t, &local);
  EXPECT_EQ(live()->frameDateTime[0], local.tm_year + 1900);
  EXPECT_EQ(live()->frameDateTime[1], local.tm_mon + 1);
  EXPECT_EQ(live()->frameDateTime[5], local.tm_sec);
}

// ---- plane check -----------------------------------------------------------------------------

TEST_F(Process, PlanesMustHaveTheGeometryOfTheFormat) {
  struct Case {
    const char* why;
    int fmt;
    int planes[3][3];  // width, height, bytes per pixel; 0 width: null plane
    int expected;
  };
  const Case cases[] = {
      {"BGR", 0, {{64, 48, 3}}, 1},
      {"BGR with a narrower plane", 0, {{63, 48, 3}}, -1},
      {"BGR with a shorter plane", 0, {{64, 47, 3}}, -1},
      {"BGR given as one channel", 0, {{64, 48, 1}}, -1},
      {"planar 4:2:0", 1, {{64, 48, 1}, {32, 24, 1}, {32, 24, 1}}, 1},
      {"planar 4:2:0 with a small chroma plane", 1, {{64, 48, 1}, {32, 23, 1}, {32, 24, 1}}, -1},
      {"planar 4:2:0 without plane 3", 1, {{64, 48, 1}, {32, 24, 1}}, -1},
      {"NV21", 5, {{64, 48, 1}, {32, 24, 2}}, 1},
      {"NV21 with one-byte chroma", 5, {{64, 48, 1}, {32, 24, 1}}, -1},
      {"NV21 with a third plane", 5, {{64, 48, 1}, {32, 24, 2}, {32, 24, 1}}, -1},
      {"NV12", 8, {{64, 48, 1}, {32, 24, 2}}, 1},
      {"NV12 with a half-height luma", 8, {{64, 24, 1}, {32, 24, 2}}, -1},
      {"NV12 without chroma", 8, {{64, 48, 1}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, c.fmt, 64, 48, 5), 1);
    std::vector<HostPlane> planes;
    for (const auto& p : c.planes)
      if (p[0] > 0) planes.emplace_back(p[0], p[1], p[2]);
    auto at = [&](size_t i) { return i < planes.size() ? &planes[i].record : nullptr; };
    EXPECT_EQ(zuEngineManager_CheckPlanes(engine, at(0), at(1), at(2)), c.expected);
  }
}

TEST_F(Process, PaddedRowsAndDatalessExtraPlanesAreAccepted) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 10, 4, 5), 1);
  std::vector<uint8_t> bytes(32 * 4, 7);
  iImage padded{bytes.data(), static_cast<uint32_t>(bytes.size()), 10, 4, 32};
  iImage noPixels{nullptr, 0, 5, 2, 0};
  EXPECT_EQ(zuEngineManager_CheckPlanes(engine, &padded, &noPixels, nullptr), 1);
  EXPECT_EQ(live()->inputPlanes[0]->widthStep, 32);
  EXPECT_EQ(live()->inputPlanes[0]->imageData, reinterpret_cast<char*>(bytes.data()))
      << "wrapped, not copied";
  iImage tooWide{bytes.data(), static_cast<uint32_t>(bytes.size()), 11, 4, 32};
  EXPECT_EQ(zuEngineManager_CheckPlanes(engine, &tooWide, nullptr, nullptr), -1);
  iImage empty{};
  EXPECT_EQ(zuEngineManager_CheckPlanes(engine, &empty, nullptr, nullptr), 0);
}

// ---- the pipeline over the pixel formats -----------------------------------------------------

TEST_F(Process, FramesOfTheMainFormatsRunThePipeline) {
  for (int fmt : {0, 1, 5, 8}) {
    SCOPED_TRACE(fmt);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, fmt, 128, 96, 5), 1);
    HostFrame frame(fmt, 128, 96, 90);
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(process(frame, t * 40), 1);
    EXPECT_EQ(common()->processedFrames, 3u);
    auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
    ZuImage* gray = nullptr;
    ASSERT_EQ(zuCommonStorage_GetGrayImage(engine->allData, &gray), 1);
    const cv::Mat g(gray->height, gray->width, CV_8UC1, gray->imageData, gray->widthStep);
    // BGR (90, 90, 90) and Y = 90 both give a luminance of 90.
    EXPECT_NEAR(cv::mean(g)[0], 90.0, 1.0);
    EXPECT_NE(storage, nullptr);
  }
}

// A stage that throws ends the frame with 1 for the host, and the message stays as the
// last-error text. Here the equaliser's luminance image claims a row step shorter than its row,
// which OpenCV refuses with an exception.
TEST_F(Process, AThrowingStageLeavesItsMessageAsTheLastError) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 128, 96, 5), 1);
  const float on = 1.0f;  // the equaliser's switch is a float cell
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2000, &on), 1);
  HostFrame frame(0, 128, 96, 90);
  ZuImage* luma = common()->work8U1;
  ASSERT_NE(luma, nullptr);
  const int step = luma->widthStep;
  luma->widthStep = 1;
  EXPECT_EQ(process(frame, 0), 1);
  luma->widthStep = step;
  char text[512] = {};
  int length = 0;
  ASSERT_EQ(zuEngineManager_GetLastError(engine, text, sizeof(text), &length), 1);
  EXPECT_GT(length, 0);
  EXPECT_NE(std::string(text).find("step"), std::string::npos) << text;
  // The next frame runs again.
  EXPECT_EQ(process(frame, 40), 1);
}

// Once the first frames have made the frame images, a processed frame takes nothing from the
// memory pool. The pool's free lists are emptied before each frame, so a block taken and given
// back within the frame shows up as well: it stays on a free list and in the allocated bytes.
TEST_F(Process, SteadyStateFramesMakeNoPoolAllocation) {
  struct Case {
    int format, width, height, preset, workers;
    float shadow = 0.0f;  // property 121: shadow removal
  };
  // Preset 0 is 320x240 (the recent-motion mask opened and closed), preset 2 a larger size
  // (the mask smoothed in place).
  const Case cases[] = {{0, 320, 240, 0, 1}, {5, 640, 480, 0, 1}, {1, 640, 480, 0, 3},
                        {8, 640, 480, 2, 3}, {0, 320, 240, 0, 1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << " workers " << c.workers << " shadow " << c.shadow);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, c.format, c.width, c.height, c.preset), 1);
    const int32_t workers = c.workers;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 216, &workers), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 121, &c.shadow), 1);
    HostFrame frame(c.format, c.width, c.height, 60);
    cv::Mat luma = frame.planes[0].mat(c.format == 0 ? CV_8UC3 : CV_8UC1);
    uint32_t ts = 0;
    // A bright square moving over the frame: the changed-pixel paths run in every frame.
    ZuImage* image = nullptr;
    int reached = 0;
    auto next = [&](int i) {
      luma.setTo(cv::Scalar::all(60));
      luma(cv::Rect((i * 7) % (c.width - 40), (i * 3) % (c.height - 40), 40, 40))
          .setTo(cv::Scalar::all(220));
      ts += 40;
      return process(frame, ts);
    };
    // The first frames make the images, the history ring's among them (an entry at most every
    // 56 ms: its ten entries fill within 20 frames of 40 ms), and the foreground stage's: the
    // background is learned after 2 s (50 frames) and continuous learning starts its first
    // learning phase 2 s later (100 frames).
    for (int i = 0; i < 125; ++i) {
      ASSERT_EQ(next(i), 1);
      zuCommonStorage_GetSmoothedGrayImage(engine->allData, &image);
      zuCommonStorage_GetSmoothedColorImage(engine->allData, &image);
      zuCommonStorage_GetDefaultMotionMask(engine->allData, &image, &reached);
    }
    const uint32_t before = common()->processedFrames;
    for (int i = 125; i < 225; ++i) {
      zuMemClear();
      uint32_t pointers0 = 0, pointers1 = 0;
      size_t usage0 = 0, usage1 = 0, allocated0 = 0, allocated1 = 0;
      get_memory_totals(&pointers0, &usage0, &allocated0);
      ASSERT_EQ(next(i), 1);
      // What the analysis stages will ask for: the smoothed images and the motion mask.
      ASSERT_EQ(zuCommonStorage_GetSmoothedGrayImage(engine->allData, &image), 1);
      ASSERT_EQ(zuCommonStorage_GetSmoothedColorImage(engine->allData, &image), 1);
      ASSERT_EQ(zuCommonStorage_GetDefaultMotionMask(engine->allData, &image, &reached), 1);
      get_memory_totals(&pointers1, &usage1, &allocated1);
      ASSERT_EQ(pointers1, pointers0) << "frame " << i;
      ASSERT_EQ(usage1, usage0) << "frame " << i;
      ASSERT_EQ(allocated1, allocated0) << "frame " << i;
    }
    EXPECT_EQ(common()->processedFrames, before + 100);
    auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
    ASSERT_NE(storage->changeMask, nullptr);
    EXPECT_EQ(storage->motionUpdated, 1);
  }
}

// The worker team splits the frame passes into bands: with three workers the pipeline gives
// the foreground mask, the blobs and the smoothed images the analysis stages ask for of one
// worker, frame by frame, on a square moving over a learned background (a short run, so that
// ThreadSanitizer checks the team inside the whole pipeline in seconds).
TEST_F(Process, ThreeWorkersGiveTheForegroundAndBlobsOfOne) {
  constexpr int w = 160, h = 120, frames = 40;
  std::vector<std::vector<uint8_t>> masks[2], smoothed[2];
  std::vector<std::vector<int>> boxes[2];
  auto bytesOf = [](const ZuImage* m) {
    std::vector<uint8_t> out;
    const int rowBytes = m->width * m->nChannels;
    for (int y = 0; y < m->height; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(m->imageData) +
                           static_cast<ptrdiff_t>(y) * m->widthStep;
      out.insert(out.end(), row, row + rowBytes);
    }
    return out;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "one worker" : "three workers");
    const int32_t workers = run == 0 ? 1 : 3;
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, w, h, 0), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 216, &workers), 1);
    HostFrame frame(0, w, h, 60);
    cv::Mat pixels = frame.planes[0].mat(CV_8UC3);
    for (int i = 0; i < frames; ++i) {
      pixels.setTo(cv::Scalar::all(60));
      pixels(cv::Rect(10 + (i * 3) % (w - 40), 30 + i % (h - 60), 20, 30))
          .setTo(cv::Scalar::all(220));
      ASSERT_EQ(process(frame, uint32_t(100 * (i + 1))), 1);
      ASSERT_NE(common()->fgMask, nullptr);
      masks[run].push_back(bytesOf(common()->fgMask));
      ZuImage* image = nullptr;
      ASSERT_EQ(zuCommonStorage_GetSmoothedGrayImage(engine->allData, &image), 1);
      std::vector<uint8_t> both = bytesOf(image);
      ASSERT_EQ(zuCommonStorage_GetSmoothedColorImage(engine->allData, &image), 1);
      const std::vector<uint8_t> color = bytesOf(image);
      both.insert(both.end(), color.begin(), color.end());
      smoothed[run].push_back(both);
      std::vector<int> b;
      for (int k = 0; k < common()->blobList->count; ++k) {
        void* p = nullptr;
        ASSERT_EQ(zuDynArray_GetAt(common()->blobList, k, &p), 1);
        const ZuRect& r = static_cast<zuBlob*>(p)->box;
        b.insert(b.end(), {r.x, r.y, r.width, r.height});
      }
      boxes[run].push_back(b);
    }
  }
  // The square is foreground once the background is learned (2 s, 20 frames).
  int withBlobs = 0;
  for (const std::vector<int>& b : boxes[0]) withBlobs += b.empty() ? 0 : 1;
  EXPECT_GE(withBlobs, 10);
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(masks[1][size_t(i)], masks[0][size_t(i)]) << "frame " << i;
    EXPECT_EQ(smoothed[1][size_t(i)], smoothed[0][size_t(i)]) << "frame " << i;
    EXPECT_EQ(boxes[1][size_t(i)], boxes[0][size_t(i)]) << "frame " << i;
  }
}

TEST_F(Process, APlaneOfTheWrongSizeIsDroppedWithoutAReadPastIt) {
  for (int fmt : {0, 1, 5, 8}) {
    SCOPED_TRACE(fmt);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, fmt, 128, 96, 5), 1);
    HostFrame small(fmt, 64, 48);  // exact-size heap buffers: a read past them is caught
    EXPECT_EQ(process(small, 0), 1);
    EXPECT_EQ(common()->processedFrames, 0u);
    EXPECT_EQ(common()->submittedFrames, 1u);
  }
}

TEST_F(Process, NothingIsProcessedAfterClearOrBeforeARealFormat) {
  HostFrame tiny(1, 2, 2);
  EXPECT_EQ(process(tiny, 0), 1) << "placeholder 1x1 format";
  EXPECT_EQ(common()->processedFrames, 0u);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  HostFrame frame(0, 64, 48);
  EXPECT_EQ(process(frame, 0), 1);
  EXPECT_EQ(process(frame, 40), 1);
  EXPECT_EQ(common()->processedFrames, 0u);
}

// ---- status indicator ------------------------------------------------------------------------

TEST_F(Process, TheIndicatorDrawsIntoTheHostPlane) {
  struct Case {
    int learnState, trackerStatus;
    bool first;
    cv::Vec3b second;  // (0,0,0): not drawn
  };
  const Case cases[] = {
      {1, 0, true, {0, 255, 0}},
      {0, 1, false, {0, 255, 255}},
      {1, 2, true, {0, 0, 255}},
      {0, 7, false, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trackerStatus);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 200, 100, 5), 1);
    live()->prop10011 = 1;
    live()->undergroundMode = 1;
    // Learn state 1: the block model is learning; 0: learned, continuous learning off.
    live()->bgContinuousLearning = 0;
    static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg->learned =
        c.learnState == 1 ? 0 : 1;
    static_cast<zuTrackerManager*>(engine->modules[ZU_SLOT_TRACKER_MANAGER])->undergroundState =
        c.trackerStatus;
    HostFrame frame(0, 200, 100, 0);
    ASSERT_EQ(process(frame, 0), 1);
    const cv::Mat img = frame.planes[0].mat(CV_8UC3);
    // First square from (160, 20) to (166, 23), second from (166, 20) to (172, 23).
    EXPECT_EQ(img.at<cv::Vec3b>(21, 162), c.first ? cv::Vec3b(255, 0, 0) : cv::Vec3b(0, 0, 0));
    EXPECT_EQ(img.at<cv::Vec3b>(21, 170), c.second);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 0));
  }
  // Not for a format without a three-channel plane, and not while 10011 is 0 (a placeholder
  // format first: settings made under a real format are carried over).
  zuEngineManager_SetVideoFormat(engine, 0, 1, 1, 5);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 200, 100, 5), 1);
  live()->undergroundMode = 1;
  HostFrame frame(0, 200, 100, 0);
  ASSERT_EQ(process(frame, 0), 1);
  EXPECT_EQ(cv::countNonZero(frame.planes[0].mat(CV_8UC3).reshape(1)), 0);
}

// ---- dumps -----------------------------------------------------------------------------------

std::string tempDir() {
  char templ[] = "/tmp/zu_dump_XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir != nullptr ? dir : "/tmp";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Process, TheInputDumpWritesThePlanesOnceWithOwnerOnlyRights) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 5, 64, 48, 5), 1);
  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  const std::string dir = tempDir();
  const std::string prefix = dir + "/raw";
  std::snprintf(storage->ext->rawDumpPrefix, kZuDumpPrefixSize, "%s", prefix.c_str());
  HostFrame frame(5, 64, 48);
  frame.planes[0].bytes[5] = 17;
  frame.planes[1].bytes[3] = 33;
  ASSERT_EQ(process(frame, 0), 1);
  const std::string name = prefix + "_w64h48p64";
  const std::vector<uint8_t> bytes = readFile(name);
  ASSERT_EQ(bytes.size(), 64u * 48u + 32u * 24u * 2u);
  EXPECT_EQ(bytes[5], 17);
  EXPECT_EQ(bytes[64 * 48 + 3], 33);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(storage->ext->rawDumpPrefix[0], '\0') << "one attempt only";
  std::remove(name.c_str());
  ASSERT_EQ(process(frame, 40), 1);
  EXPECT_NE(access(name.c_str(), F_OK), 0) << "not armed again";
  rmdir(dir.c_str());
}

TEST_F(Process, DumpsRefuseLongNamesAndSymbolicLinks) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 16, 8, 5), 1);
  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  HostFrame frame(0, 16, 8);
  std::memset(storage->ext->rawDumpPrefix, 'a', 230);  // 230 + 37 >= 256
  storage->ext->rawDumpPrefix[230] = '\0';
  EXPECT_EQ(zuEngineManager_DumpInputFrame(engine, frame.plane(0), nullptr), 0);
  EXPECT_EQ(storage->ext->rawDumpPrefix[0], '\0');

  const std::string dir = tempDir();
  const std::string target = dir + "/target";
  { std::ofstream(target) << "keep"; }
  const std::string prefix = dir + "/raw";
  ASSERT_EQ(symlink(target.c_str(), (prefix + "_w16h8p48").c_str()), 0);
  std::snprintf(storage->ext->rawDumpPrefix, kZuDumpPrefixSize, "%s", prefix.c_str());
  EXPECT_EQ(zuEngineManager_DumpInputFrame(engine, frame.plane(0), nullptr), 0);
  EXPECT_EQ(readFile(target).size(), 4u) << "the link's target is not written";
  std::remove((prefix + "_w16h8p48").c_str());
  std::remove(target.c_str());
  rmdir(dir.c_str());
}

TEST_F(Process, TheProcessedDumpWritesTheColourFrame) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 8, 64, 48, 5), 1);
  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  const std::string dir = tempDir();
  const std::string prefix = dir + "/done";
  std::snprintf(storage->ext->processedDumpPrefix, kZuDumpPrefixSize, "%s", prefix.c_str());
  HostFrame frame(8, 64, 48);
  ASSERT_EQ(process(frame, 0), 1);
  ASSERT_NE(storage->color, nullptr);
  const std::string name = prefix + "_w64h48p" + std::to_string(storage->color->widthStep);
  EXPECT_EQ(readFile(name).size(), static_cast<size_t>(storage->color->imageSize));
  EXPECT_EQ(storage->ext->processedDumpPrefix[0], '\0');
  std::remove(name.c_str());
  rmdir(dir.c_str());
}

}  // namespace
