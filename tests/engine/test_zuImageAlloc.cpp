/*
 * Checks the allocator that puts an OpenCV-style image header and its pixels into one pool block.
 * Create is tried over several sizes, depths and channel counts, and the result is compared with
 * the expected row step, alignment and zero fill, then read through OpenCV itself. The pool's
 * count of live blocks ties Create to Release: it rises by one and must return to its earlier
 * value. The remaining tests cover the colour fields, refused arguments, and releasing nothing or
 * a header the allocator did not make.
 */
#include "zuImageAlloc.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "zu_core/zu_memory_pool.h"

namespace {

TEST(ImageAlloc, RowsHoldWholeBlocksAndStartAligned) {
  struct Case { int width, height; unsigned depth; int channels, bytesPerPixel; };
  const Case cases[] = {
      {1, 1, IPL_DEPTH_8U, 1, 1},    {17, 3, IPL_DEPTH_8U, 3, 3},  {320, 240, IPL_DEPTH_8U, 1, 1},
      {33, 5, IPL_DEPTH_16S, 1, 2},  {7, 2, IPL_DEPTH_32F, 1, 4},  {15, 4, IPL_DEPTH_32S, 2, 8},
      {31, 1, IPL_DEPTH_8S, 4, 4},   {16, 16, IPL_DEPTH_16U, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth);
    const uint32_t before = zuMemLiveBlocks();
    ZuImage* img = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&img, c.width, c.height, static_cast<int>(c.depth), c.channels), 1);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(zuMemLiveBlocks(), before + 1);  // header and pixels in one block
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    EXPECT_EQ(static_cast<unsigned>(img->depth), c.depth);
    EXPECT_EQ(img->nChannels, c.channels);
    // The width is rounded up to whole blocks of 16 pixels, not bytes: 17 pixels of 3 bytes take 2
    // blocks, or 96 bytes a row.
    const int blocks = (c.width + 15) / 16;
    EXPECT_EQ(img->widthStep, blocks * 16 * c.bytesPerPixel);
    EXPECT_EQ(zuImageAlloc_RowStep(c.width, static_cast<int>(c.depth), c.channels), img->widthStep);
    // Only the start of the pixels is held to 64 bytes. Later rows follow at the row step, which
    // can be as little as 16 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img->imageData) % 64, 0u);
    EXPECT_EQ(img->imageSize, img->widthStep * c.height);
    EXPECT_EQ(img->roi, nullptr);
    // Zeroed, and the whole padded area is the image's own (ASan sees any overrun).
    for (int i = 0; i < img->imageSize; ++i) ASSERT_EQ(img->imageData[i], 0);
    std::fill(img->imageData, img->imageData + img->imageSize, 0x5A);
    // OpenCV reads the header as a matrix with the padded step.
    cv::Mat m = cv::cvarrToMat(img);
    // The matrix keeps the real width, so the padding is visible only through its step.
    EXPECT_EQ(m.cols, c.width);
    EXPECT_EQ(m.rows, c.height);
    EXPECT_EQ(static_cast<int>(m.step[0]), img->widthStep);
    // Release takes the pointer's address so that it can null it, which leaves the caller no
    // dangling pointer.
    EXPECT_EQ(zuImageAlloc_Release(&img), 1);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(zuMemLiveBlocks(), before);
  }
}

TEST(ImageAlloc, ColourModelIsOpenCvsForTheChannelCount) {
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    IplImage reference;
    cvInitImageHeader(&reference, cvSize(8, 2), IPL_DEPTH_8U, channels);
    ZuImage* img = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&img, 8, 2, IPL_DEPTH_8U, channels), 1);
    // These are four-character fields with no room for a terminator when full, as with GRAY, so
    // the length is given explicitly.
    EXPECT_EQ(std::string(img->colorModel, 4), std::string(reference.colorModel, 4));
    EXPECT_EQ(std::string(img->channelSeq, 4), std::string(reference.channelSeq, 4));
    zuImageAlloc_Release(&img);
  }
}

TEST(ImageAlloc, RefusesBadArguments) {
  struct Case { int width, height; unsigned depth; int channels, result; };
  // Besides sizes below 1 and channel counts outside 1 to 4, a depth of 12 and 64-bit floats are
  // refused. The last two sizes are about overflow: 2^20 x 2^12 is 2^32 bytes, too many for the
  // int imageSize, and the final row alone would need 16 bytes for each of 0x7FFFFFF0 pixels.
  const Case cases[] = {
      {0, 4, IPL_DEPTH_8U, 1, -1},        {4, 0, IPL_DEPTH_8U, 1, -1},
      {-4, 4, IPL_DEPTH_8U, 1, -1},       {4, 4, 12, 1, -1},
      {4, 4, IPL_DEPTH_64F, 1, -1},       {4, 4, IPL_DEPTH_8U, 0, -1},
      {4, 4, IPL_DEPTH_8U, 5, -1},        {1 << 20, 1 << 12, IPL_DEPTH_8U, 1, -1},
      {0x7FFFFFF0, 1, IPL_DEPTH_32F, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth);
    ZuImage* img = nullptr;
    EXPECT_EQ(zuImageAlloc_Create(&img, c.width, c.height, static_cast<int>(c.depth), c.channels), c.result);
    // A refused call must leave the pointer null, so a caller can release it without checking the
    // result.
    EXPECT_EQ(img, nullptr);
  }
  EXPECT_EQ(zuImageAlloc_Create(nullptr, 4, 4, IPL_DEPTH_8U, 1), -2);
}

TEST(ImageAlloc, ReleaseOfNothingAndOfForeignHeaders) {
  // Nothing to release counts as success, both for a null address and for a null pointer behind
  // it.
  EXPECT_EQ(zuImageAlloc_Release(nullptr), 1);
  ZuImage* none = nullptr;
  EXPECT_EQ(zuImageAlloc_Release(&none), 1);
  // A header over someone else's pixels is not the helper's to free.
  uint8_t pixels[16] = {};
  IplImage header;
  cvInitImageHeader(&header, cvSize(4, 4), IPL_DEPTH_8U, 1);
  cvSetData(&header, pixels, 4);
  ZuImage* foreign = &header;
  // The header lives on the stack and was never in the pool. The call reports -1 and, unlike a
  // successful release, leaves the pointer as it was.
  EXPECT_EQ(zuImageAlloc_Release(&foreign), -1);
  EXPECT_EQ(foreign, &header);
}

}  // namespace
