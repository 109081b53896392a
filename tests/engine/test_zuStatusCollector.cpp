// The status collector's counts and text, and the diagnostic images.
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ObjectDetection/zuBlob.h"
#include "frame_fixture.h"
#include "zuCommonStorage.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Diagnostics.h"
#include "zuImageAlloc.h"
#include "zuStatusCollector.h"

namespace {

// Checks the status line and the diagnostic images of an engine instance. A video format starts
// the counts from zero, processed frames add to them, and the text and images are then read back
// from the engine's state. After a clear or a failed set-up the same calls return -2. The tests
// write some of that state directly, such as blobs, labels and history images, so the expected
// numbers follow from known input.
class Status : public FrameEngine {
 protected:
  zuStatusCollector* collector() const {
    return static_cast<zuStatusCollector*>(engine->modules[ZU_SLOT_STATUS_COLLECTOR]);
  }
  std::string text(int size = 256) {
    std::string buf(static_cast<size_t>(size), 'x');
    int length = -1;
    // The result is cut at the reported length rather than at the terminating zero, so a wrong
    // length makes a comparison with the expected text fail as well.
    EXPECT_EQ(zuStatusCollector_GetText(collector(), &buf[0], size, &length), 1);
    return std::string(buf.c_str(), static_cast<size_t>(length));
  }
};

// The foreground and blob figures are sums over the frames: 3 x 100 = 300 pixels and 3 x 2 = 6
// blobs. The time is the distance from the first frame to the last, 1080 - 1000 = 80 ms.
TEST_F(Status, CountsOfThreeProcessedFrames) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  live()->prop122 = 0;  // foreground extraction off keeps the count set here
  live()->prop303 = 3;  // the blob stage validates the blobs set here instead of detecting
  HostFrame frame(0, 64, 48);
  for (uint32_t t = 0; t < 3; ++t) {
    common()->fgPixelCount = 100;
    zuDynArray_SetCount(common()->blobList, 0);
    ZuImage* labels = common()->blobLabels;
    cv::Mat l(labels->height, labels->width, CV_8UC1, labels->imageData,
              static_cast<size_t>(labels->widthStep));
    l.setTo(0);
    for (int i = 0; i < 2; ++i) {
      const zuBlob blob = blobWithBox({4 + 30 * i, 4, 20, 20});
      zuDynArray_Append(common()->blobList, &blob);
      // The label area matches the blob's box, and the number is i + 1 because 0 stands for no
      // blob. The boxes cover columns 4 to 23 and 34 to 53, so the labels do not overlap.
      l(cv::Rect(4 + 30 * i, 4, 20, 20)).setTo(i + 1);
    }
    ASSERT_EQ(process(frame, 1000 + t * 40), 1);
  }
  const std::string s = text();
  EXPECT_EQ(s, "ZUEDBG N=    3 T=      80 W=64x48 I=64x48 FG=     300 Bl=    6 Ob=    0 Ev=    0");
  // A buffer of 10 bytes takes the first nine characters and the terminating zero.
  char small[12];
  std::memset(small, 'x', sizeof(small));
  int length = -1;
  ASSERT_EQ(zuStatusCollector_GetText(collector(), small, 10, &length), 1);
  EXPECT_STREQ(small, "ZUEDBG N=");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(small[10], 'x');
  // The counts start again at every video format.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  EXPECT_NE(text().find("FG=       0 Bl=    0"), std::string::npos);
}

TEST_F(Status, AfterClearTheTextIsRefused) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  char buf[64];
  int length = 0;
  EXPECT_EQ(zuStatusCollector_GetText(collector(), buf, sizeof(buf), &length), -2);
  EXPECT_EQ(zuStatusCollector_Process(collector()), -2);
  EXPECT_EQ(zuStatusCollector_GetText(nullptr, buf, sizeof(buf), &length), -2);
}

TEST_F(Status, DiagnosticImages) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  HostFrame frame(0, 64, 48);
  cv::Mat host = frame.planes[0].mat(CV_8UC3);
  cv::randu(host, 0, 256);
  ASSERT_EQ(process(frame, 0), 1);
  // Half the frame size in both directions, so the images have to be scaled. The frame and
  // background calls refuse one channel, and the difference call refuses three.
  HostPlane colour(32, 24, 3), gray(32, 24, 1);
  ASSERT_EQ(zuEngineManager_GetFrameImage(engine, &colour.record), 1);
  cv::Mat expected;
  cv::resize(host, expected, cv::Size(32, 24), 0, 0, cv::INTER_LINEAR);
  // One grey level of tolerance allows for different rounding in the two ways of scaling.
  EXPECT_LE(cv::norm(colour.mat(CV_8UC3), expected, cv::NORM_INF), 1.0);
  EXPECT_EQ(zuEngineManager_GetFrameImage(engine, &gray.record), -1);
  EXPECT_EQ(zuEngineManager_GetBackgroundImage(engine, &gray.record), -1);
  EXPECT_EQ(zuEngineManager_GetDifferenceImage(engine, &colour.record), -1);
  // Without a history the difference image is zero.
  std::memset(gray.bytes.data(), 9, gray.bytes.size());
  ASSERT_EQ(zuEngineManager_GetDifferenceImage(engine, &gray.record), 1);
  EXPECT_EQ(cv::countNonZero(gray.mat(CV_8UC1)), 0);
  iImage empty{};
  // An empty target gives 0, distinct from both success and the negative error codes.
  EXPECT_EQ(zuEngineManager_GetFrameImage(engine, &empty), 0);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(zuEngineManager_GetFrameImage(engine, &colour.record), -2);
  EXPECT_EQ(zuEngineManager_GetBackgroundImage(engine, &colour.record), -2);
  EXPECT_EQ(zuEngineManager_GetDifferenceImage(engine, &gray.record), -2);
}

TEST_F(Status, AfterAFailedSetUpTextAndImagesAreRefused) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  // The valid format before this shows that a failed set-up also withdraws what an earlier good
  // one had made available.
  ASSERT_NE(zuEngineManager_ApplyVideoFormat(engine, 0, 64, 48, 99), 1) << "unsupported preset";
  char buf[64];
  int length = 0;
  EXPECT_EQ(zuStatusCollector_GetText(collector(), buf, sizeof(buf), &length), -2);
  HostPlane colour(32, 24, 3);
  EXPECT_EQ(zuEngineManager_GetFrameImage(engine, &colour.record), -2);
  HostFrame frame(0, 64, 48);
  // The frame is accepted with 1 but not processed, which the counter of processed frames shows.
  EXPECT_EQ(process(frame, 0), 1);
  EXPECT_EQ(common()->processedFrames, 0u);
}

}  // namespace

namespace {

// The caller owns the returned image. In the test below, ownership passes to the storage, so the
// test itself must not release it.
ZuImage* filledGray(int w, int h, int value) {
  ZuImage* img = nullptr;
  EXPECT_EQ(zuImageAlloc_Create(&img, w, h, IPL_DEPTH_8U, 1), 1);
  cvSet(img, cvScalarAll(value));
  return img;
}

// The ages are 0, 10 and 200 ms. The 10 ms entry is passed over, which would have given 100 - 0 =
// 100; the 200 ms entry is used although it is beyond the largest age, giving 100 - 40 = 60.
// Uniform images keep this value through the scaling, so minimum and maximum are equal.
TEST_F(Status, TheDifferenceImageComparesTheNewestFrameWithOneOldEnough) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  // Newest at 1000 ms; 990 ms is too young (at least 50 ms are asked for); 800 ms is older than
  // the largest age (119 ms). The storage releases the history images.
  storage->history[0].timeMs = 1000;
  storage->history[0].inputGray = filledGray(64, 48, 100);
  storage->history[1].timeMs = 990;
  storage->history[1].inputGray = filledGray(64, 48, 0);
  storage->history[2].timeMs = 800;
  storage->history[2].inputGray = filledGray(64, 48, 40);
  storage->historyCount = 3;
  HostPlane gray(32, 24, 1);
  // Repeated calls must give the same answer, so reading the difference may not use up or reorder
  // the history.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(zuEngineManager_GetDifferenceImage(engine, &gray.record), 1);
    double lo = 0, hi = 0;
    cv::minMaxLoc(gray.mat(CV_8UC1), &lo, &hi);
    EXPECT_EQ(lo, 60.0);
    EXPECT_EQ(hi, 60.0);
  }
}

}  // namespace
