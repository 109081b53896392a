// The host program's output files: the AVI of MJPG frames reads back through OpenCV frame by
// frame at its size and rate, and every kind of output reports a failed write with the file and
// the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "zuRunOutput.h"

namespace {

std::string scratch(const char* name) {
  return ::testing::TempDir() + "zuRunOutput_" + std::to_string(::getpid()) + "_" + name;
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32At(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A frame with a bright bar at column 10 + 20 k, so frame k is told from the others.
cv::Mat frameNumber(int k, int w = 160, int h = 96) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(40, 60, 80));
  cv::rectangle(m, cv::Rect(10 + 20 * k, 0, 8, h), cv::Scalar(250, 250, 250), cv::FILLED);
  return m;
}

TEST(ZuRunAviWriter, FramesReadBackThroughOpenCvInOrderAtTheirSizeAndRate) {
  const std::string path = scratch("frames.avi");
  zuRun::AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 12.5, &error)) << error;
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(writer.write(frameNumber(k), &error)) << error;
  EXPECT_EQ(writer.frames(), 5u);
  ASSERT_TRUE(writer.close(&error)) << error;

  const std::string bytes = bytesOf(path);
  ASSERT_GT(bytes.size(), 224u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);  // the RIFF size covers the whole file
  EXPECT_EQ(bytes.substr(8, 4), "AVI ");
  EXPECT_NE(bytes.find("vidsMJPG"), std::string::npos);
  EXPECT_NE(bytes.find("idx1"), std::string::npos);

  cv::VideoCapture capture(path);
  ASSERT_TRUE(capture.isOpened());
  EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)), 160);
  EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)), 96);
  EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 12.5, 0.01);
  EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT)), 5);
  cv::Mat got;
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(capture.read(got)) << "frame " << k;
    // The bar of frame k is bright, the place of the next frame's bar is not (JPEG keeps that).
    cv::Mat grey;
    cv::cvtColor(got, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(grey.at<uchar>(48, 14 + 20 * k), 200) << "frame " << k;
    EXPECT_LT(grey.at<uchar>(48, 14 + 20 * (k + 1)), 120) << "frame " << k;
  }
  EXPECT_FALSE(capture.read(got));
  std::remove(path.c_str());
}

TEST(ZuRunAviWriter, RefusesFramesOfAnotherSizeOrKind) {
  const std::string path = scratch("sizes.avi");
  zuRun::AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 25, &error));
  ASSERT_TRUE(writer.write(frameNumber(0), &error)) << error;
  EXPECT_FALSE(writer.write(frameNumber(0, 80, 96), &error));
  EXPECT_NE(error.find("changes the video size"), std::string::npos) << error;
  EXPECT_FALSE(writer.write(cv::Mat(96, 160, CV_8UC1, cv::Scalar(0)), &error));
  EXPECT_NE(error.find("not an 8-bit BGR image"), std::string::npos) << error;
  EXPECT_TRUE(writer.close(&error)) << error;
  std::remove(path.c_str());
}

TEST(ZuRunAviWriter, AVideoWithoutFramesIsStillWellFormed) {
  const std::string path = scratch("empty.avi");
  zuRun::AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 25, &error));
  ASSERT_TRUE(writer.close(&error)) << error;
  const std::string bytes = bytesOf(path);
  ASSERT_GE(bytes.size(), 232u);
  EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32At(bytes, 48), 0u);  // no frames
  std::remove(path.c_str());
}

// /dev/full takes the open and refuses every byte: each output names the file and the reason.
TEST(ZuRunOutputs, AFullDiskIsReportedWithTheFileAndTheReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string reason = "cannot write /dev/full: No space left on device";
  std::string error;
  {
    zuRun::TextOut out;
    ASSERT_TRUE(out.open("/dev/full", &error)) << error;
    EXPECT_TRUE(out.write("{}\n", &error));  // buffered: the refusal comes with the close
    EXPECT_FALSE(out.close(&error));
    EXPECT_EQ(error, reason);
    EXPECT_TRUE(out.failed());
  }
  {
    zuRun::TextOut out;
    ASSERT_TRUE(out.open("/dev/full", &error));
    const std::string big(1 << 20, 'x');  // more than a buffer: refused at once
    EXPECT_FALSE(out.write(big, &error));
    EXPECT_EQ(error, reason);
  }
  {
    error.clear();
    zuRun::AviWriter video;
    ASSERT_TRUE(video.open("/dev/full", 25, &error));
    bool wrote = true;
    for (int k = 0; k < 50 && wrote; ++k) wrote = video.write(frameNumber(k % 7), &error);
    if (wrote) {
      EXPECT_FALSE(video.close(&error));
    }
    EXPECT_EQ(error, reason);
    EXPECT_TRUE(video.failed());
  }
  error.clear();
  EXPECT_FALSE(zuRun::writeFile("/dev/full", "abc", 3, &error));
  EXPECT_EQ(error, reason);
}

TEST(ZuRunOutputs, AnUncreatableFileIsReportedAtOpen) {
  const std::string path = "/nonexistent_zuRunOutput_dir/out";
  std::string error;
  zuRun::TextOut text;
  EXPECT_FALSE(text.open(path, &error));
  EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
  zuRun::AviWriter video;
  EXPECT_FALSE(video.open(path, 25, &error));
  EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
  EXPECT_FALSE(zuRun::writeFile(path, "", 0, &error));
  EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
}

}  // namespace
