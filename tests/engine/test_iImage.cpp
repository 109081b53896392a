/*
 * Exercises the calls on iImage records, which describe host pixels by pointer, size, width,
 * height and row step, and their exchange with OpenCV-style IplImage headers. The tests put
 * records and headers over buffers they own, run one call, then compare bytes, geometry and return
 * code. Padding bytes and preset values in the outputs show what a call wrote or left alone.
 * Pixels that the library allocates come from a shared pool, so several tests compare its live
 * block count before and after a call. Such records must be freed by the test, while those over a
 * test's vector must not be.
 */
#include "iImage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

// A host record over a test-owned buffer whose bytes encode their position: row y, byte x of
// the row holds (7 * y + x + 1) mod 251, padding included.
struct HostImage {
  // A step of 0 means packed rows, so the row length is then size / h. For w 4, h 2, step 0, size
  // 8 it is 4, and byte 5 is row 1, byte 1, holding 7 + 1 + 1 = 9. A size of 0 still gets a
  // one-byte buffer, which keeps the index pattern defined.
  HostImage(uint32_t w, uint32_t h, uint32_t step, uint32_t size) : bytes(size ? size : 1) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t rowStep = step ? step : (h ? size / h : 1);
      const size_t y = rowStep ? i / rowStep : 0, x = rowStep ? i % rowStep : i;
      bytes[i] = static_cast<uint8_t>((7 * y + x + 1) % 251);
    }
    // The record borrows the vector's memory. A copy of a HostImage would get its own vector but a
    // record still pointing into the first one, so pass these by reference.
    rec = iImage{bytes.data(), size, w, h, step};
  }
  uint8_t at(size_t rowStep, size_t y, size_t xByte) const { return bytes[y * rowStep + xByte]; }
  std::vector<uint8_t> bytes;
  iImage rec;
};

// An engine image header over a test-owned buffer with a chosen row step.
struct EngineImage {
  // The fill value marks bytes no call has written, which lets a test check that row padding
  // survives. The buffer is widthStep * h bytes, so widthStep must cover a full row, including two
  // bytes per channel at 16 bits.
  EngineImage(int w, int h, int channels, int widthStep, int depth = IPL_DEPTH_8U, uint8_t fill = 0xAB)
      : bytes(static_cast<size_t>(widthStep) * h, fill) {
    cvInitImageHeader(&header, cvSize(w, h), depth, channels, IPL_ORIGIN_TL, 4);
    // cvInitImageHeader works out a row step from its 4-byte alignment; setting the data
    // afterwards replaces it with the step the test chose.
    cvSetData(&header, bytes.data(), widthStep);
  }
  std::vector<uint8_t> bytes;
  IplImage header;
};

// Pins the record's binary layout: the pointer first, then four 32-bit fields with no gaps. With
// 4-byte pointers that is 4 + 4 * 4 = 20 bytes, the total checked on 32-bit Arm. Reordering the
// fields would also break the brace initialisers used throughout these tests.
TEST(IImageRecord, FieldOrder) {
  EXPECT_EQ(offsetof(iImage, data), 0u);
  EXPECT_EQ(offsetof(iImage, size), sizeof(void*));
  EXPECT_EQ(offsetof(iImage, width), sizeof(void*) + 4);
  EXPECT_EQ(offsetof(iImage, height), sizeof(void*) + 8);
  EXPECT_EQ(offsetof(iImage, step), sizeof(void*) + 12);
#if defined(__arm__)
  EXPECT_EQ(sizeof(iImage), 20u);
  EXPECT_EQ(sizeof(IplImage), 112u);
#endif
}

TEST(IImageEmpty, EveryMissingPartMakesItEmpty) {
  uint8_t px[4] = {1, 2, 3, 4};
  struct Case {
    iImage rec;
    int empty;
    const char* why;
  } cases[] = {
      {{px, 4, 2, 2, 0}, 0, "complete"},
      {{px, 4, 0, 2, 0}, 1, "no width"},
      {{px, 4, 2, 0, 0}, 1, "no height"},
      {{px, 0, 2, 2, 0}, 1, "data but size 0"},
      {{nullptr, 4, 2, 2, 0}, 1, "no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Starting at -1, which is neither answer, proves that the call itself stored the result.
    int empty = -1;
    EXPECT_EQ(iImage_CheckEmpty(&c.rec, &empty), 1);
    EXPECT_EQ(empty, c.empty);
    empty = -1;
    EXPECT_EQ(iImage_IsEmpty(&c.rec, &empty), 1);
    EXPECT_EQ(empty, c.empty);
  }
  int empty = -1;
  // The two calls differ on a null record: iImage_CheckEmpty reports it as empty and succeeds,
  // while iImage_IsEmpty refuses it with 0.
  EXPECT_EQ(iImage_CheckEmpty(nullptr, &empty), 1);
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(iImage_IsEmpty(nullptr, &empty), 0);
  EXPECT_EQ(iImage_IsEmpty(&cases[0].rec, nullptr), 0);
}

// Which records are well-formed, and how they wrap: the bytes per pixel are the row step
// divided by the width; the size must be the row step times the height, in 64 bits.
TEST(IImageGeometry, ChecksBytesPerPixelAndWrap) {
  // The division is an integer one, so padding drops out: step 16 at width 5 gives 3 bytes per
  // pixel, and at width 10 gives 1. Step 2 at width 4 gives 0 and is refused. In the last row
  // 0x10000 * 0x10001 is 0x100010000, whose low 32 bits equal the stated size, so only a 64-bit
  // product exposes the mismatch.
  struct Case {
    uint32_t w, h, step, size;
    int bpp;        // 0: refused by iImage_GetBytesPerPixel
    int wraps;      // result of the wrap
    int rowStep;    // of the wrapped header
    const char* why;
  } cases[] = {
      {4, 2, 12, 24, 3, 1, 12, "3 channels, step given"},
      {4, 2, 0, 24, 3, 1, 12, "3 channels, packed"},
      {4, 2, 16, 24, 0, 0, 0, "step 16 but size 24"},
      {5, 2, 16, 32, 3, 1, 16, "3 channels, padded rows"},
      {10, 3, 16, 48, 1, 1, 16, "1 channel, padded rows"},
      {6, 3, 6, 18, 1, 1, 6, "1 channel, odd width"},
      {4, 2, 0, 25, 0, 0, 0, "packed size not a whole number of pixels"},
      {10, 5, 10, 150, 0, 0, 0, "size 150 with step 10"},
      {4, 2, 0, 32, 4, 0, 0, "4-byte pixels: counted, never wrapped"},
      {4, 2, 2, 4, 0, 0, 0, "step shorter than a row"},
      {4, 2, 0, 8, 1, 1, 4, "1 channel, packed"},
      {2, 2, 0, 4, 1, 1, 2, "row step below the 4-byte alignment"},
      {0x10000, 0x10001, 0x10000, 0x10000, 0, 0, 0, "step x height wraps in 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> buf(c.size);
    const iImage rec{buf.data(), c.size, c.w, c.h, c.step};
    int bpp = -1;
    EXPECT_EQ(iImage_GetBytesPerPixel(&rec, &bpp), c.bpp ? 1 : 0);
    if (c.bpp) {
      EXPECT_EQ(bpp, c.bpp);
    }
    IplImage header;
    // Cleared first so that the values checked below can only come from the wrap.
    std::memset(&header, 0, sizeof(header));
    ASSERT_EQ(iImage_WrapAsZuImage(&rec, &header), c.wraps);
    if (!c.wraps) continue;
    EXPECT_EQ(header.nSize, static_cast<int>(sizeof(IplImage)));
    EXPECT_EQ(header.width, static_cast<int>(c.w));
    EXPECT_EQ(header.height, static_cast<int>(c.h));
    EXPECT_EQ(header.nChannels, c.bpp);
    EXPECT_EQ(header.depth, IPL_DEPTH_8U);
    EXPECT_EQ(header.origin, IPL_ORIGIN_TL);
    EXPECT_EQ(header.widthStep, c.rowStep);
    EXPECT_EQ(header.imageData, reinterpret_cast<char*>(buf.data()));
  }
}

TEST(IImageWrap, HeaderReadsTheHostPixelsInPlace) {
  HostImage host(5, 3, 16, 48);  // 3 channels, one pixel of padding and 1 byte more per row
  IplImage header;
  ASSERT_EQ(iImage_WrapAsZuImage(&host.rec, &header), 1);
  // cvarrToMat shares the header's pixels by default, so m reads host.bytes directly and the later
  // write to the vector shows through it.
  const cv::Mat m = cv::cvarrToMat(&header);
  ASSERT_EQ(m.type(), CV_8UC3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(m.at<cv::Vec3b>(y, x)[ch], host.at(16, y, 3 * x + ch));
  // Byte 16 + 3 is row 1, pixel 1, channel 0. The pattern had put 7 + 3 + 1 = 11 there.
  host.bytes[16 + 3] = 200;  // no copy: the header sees later changes
  EXPECT_EQ(m.at<cv::Vec3b>(1, 1)[0], 200);

  iImage empty{host.bytes.data(), 0, 5, 3, 16};
  EXPECT_EQ(iImage_WrapAsZuImage(&empty, &header), 0);
  EXPECT_EQ(iImage_WrapAsZuImage(nullptr, &header), 0);
  EXPECT_EQ(iImage_WrapAsZuImage(&host.rec, nullptr), 0);
}

TEST(IImageAlloc, PackedRowsAndItsFailures) {
  iImage img{nullptr, 0, 0, 0, 0};
  ASSERT_EQ(iImage_Alloc(&img, cvSize(10, 5), 3), 1);
  EXPECT_EQ(img.size, 150u);
  EXPECT_EQ(img.step, 30u);  // width x bytes per pixel
  EXPECT_EQ(img.width, 10u);
  EXPECT_EQ(img.height, 5u);
  ASSERT_NE(img.data, nullptr);
  // Counted while img already owns a block: a second allocation that releases the old pixels
  // leaves the total unchanged, whereas a leak would raise it by one.
  const uint32_t blocks = zuMemLiveBlocks();
  ASSERT_EQ(iImage_Alloc(&img, cvSize(4, 4), 1), 1);  // the old pixels go back
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(img.step, 4u);

  // These requests are refused before the record changes: negative sides, pixel sizes of 0 and 5
  // bytes, and 40000 * 40000 * 3 = 4,800,000,000 bytes, which exceeds 32 bits.
  struct Bad {
    CvSize size;
    int bpp;
  } bad[] = {{{-1, 4}, 1}, {{4, -1}, 1}, {{4, 4}, 0}, {{4, 4}, 5}, {{40000, 40000}, 3}};
  for (const Bad& b : bad) {
    EXPECT_EQ(iImage_Alloc(&img, b.size, b.bpp), -1);
    EXPECT_EQ(img.width, 4u) << "record untouched";
    EXPECT_NE(img.data, nullptr);
  }
  // Fits the 32-bit size but not the pool: geometry kept, no pixels, the record tests empty.
  ASSERT_EQ(iImage_Alloc(&img, cvSize(50000, 20000), 3), 0);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.width, 50000u);
  // 50000 * 20000 * 3 is above the signed 32-bit maximum of 2,147,483,647 but below 2^32, so the
  // size has to stay unsigned.
  EXPECT_EQ(img.size, 3000000000u);
  int empty = 0;
  iImage_CheckEmpty(&img, &empty);
  EXPECT_EQ(empty, 1);
  // A zero area allocates nothing and leaves an empty record.
  ASSERT_EQ(iImage_Alloc(&img, cvSize(0, 16), 1), 1);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.size, 0u);
  // The return codes tell failures apart: -2 for a null record, -1 for refused arguments, 0 when
  // the pool cannot supply the pixels. Freeing null counts as success.
  EXPECT_EQ(iImage_Alloc(nullptr, cvSize(4, 4), 1), -2);
  EXPECT_EQ(iImage_Free(&img), 1);
  EXPECT_EQ(iImage_Free(nullptr), 1);
}

TEST(IImageCreate, CreateAndDestroyNeverLeaveHalfARecord) {
  iImage* img = nullptr;
  ASSERT_EQ(iImage_Create(&img, cvSize(16, 8), 1), 1);
  EXPECT_EQ(img->size, 128u);
  EXPECT_EQ(img->step, 16u);
  ASSERT_EQ(iImage_Destroy(&img), 1);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(iImage_Destroy(&img), 1);
  EXPECT_EQ(iImage_Destroy(nullptr), 1);

  // A junk non-null pointer, so the null checks below prove that a failed create overwrites the
  // caller's variable.
  img = reinterpret_cast<iImage*>(0x10);
  const uint32_t blocks = zuMemLiveBlocks();
  EXPECT_EQ(iImage_Create(&img, cvSize(50000, 20000), 3), 0);  // pixels do not fit the pool
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(iImage_Create(&img, cvSize(4, 4), 7), -1);
  EXPECT_EQ(img, nullptr);
  // Covers both failures above: a record block taken before the pixels failed must have gone back
  // to the pool.
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(iImage_Create(nullptr, cvSize(4, 4), 1), -2);
}

TEST(IImageClone, PaddedSourceGivesAPackedClone) {
  HostImage host(5, 3, 16, 48);
  iImage* clone = nullptr;
  ASSERT_EQ(iImage_Clone(&host.rec, &clone), 1);
  EXPECT_EQ(clone->width, 5u);
  EXPECT_EQ(clone->height, 3u);
  // 5 pixels of 3 bytes make 15, so the clone drops the source's padding and its rows sit at a
  // different step from the source's.
  EXPECT_EQ(clone->step, 15u);
  EXPECT_EQ(clone->size, 45u);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 15; ++x) EXPECT_EQ(clone->data[y * 15 + x], host.at(16, y, x));
  iImage_Destroy(&clone);

  // 24 bytes over 2 rows is 12 a row, or 4 per pixel. Cloning accepts this pixel size although
  // wrapping as an engine image refuses it.
  HostImage heat(3, 2, 0, 24);  // 4-byte cells clone as such
  ASSERT_EQ(iImage_Clone(&heat.rec, &clone), 1);
  EXPECT_EQ(clone->step, 12u);
  EXPECT_EQ(std::memcmp(clone->data, heat.bytes.data(), 24), 0);
  iImage_Destroy(&clone);

  iImage empty = host.rec;
  empty.size = 0;
  EXPECT_EQ(iImage_Clone(&empty, &clone), 0);
  EXPECT_EQ(iImage_Clone(nullptr, &clone), 0);
  iImage malformed = host.rec;
  // Step 16 times 3 rows needs 48 bytes, so a size of 40 contradicts the geometry.
  malformed.size = 40;
  EXPECT_EQ(iImage_Clone(&malformed, &clone), 0);
  EXPECT_EQ(clone, nullptr);
}

TEST(IImageCopy, CopyKeepsTheSourceGeometry) {
  HostImage host(5, 3, 16, 48);
  iImage dst{nullptr, 0, 0, 0, 0};
  // Gives dst a small buffer of its own first, so the copy has to replace existing pixels and
  // geometry.
  ASSERT_EQ(iImage_Alloc(&dst, cvSize(2, 2), 1), 1);
  ASSERT_EQ(iImage_Copy(&host.rec, &dst), 1);
  EXPECT_EQ(dst.step, 16u);
  EXPECT_EQ(dst.size, 48u);
  EXPECT_EQ(dst.width, 5u);
  EXPECT_NE(dst.data, host.bytes.data());
  // Compares all 48 bytes: unlike a clone, a copy carries the padding and the step along.
  EXPECT_EQ(std::memcmp(dst.data, host.bytes.data(), 48), 0);
  EXPECT_EQ(iImage_Copy(&dst, &dst), 1);

  iImage empty = host.rec;
  empty.data = nullptr;
  uint8_t* before = dst.data;
  EXPECT_EQ(iImage_Copy(&empty, &dst), 0);
  EXPECT_EQ(dst.data, before);  // untouched
  EXPECT_EQ(iImage_Copy(&host.rec, nullptr), -1);
  iImage_Free(&dst);
}

TEST(IImageCopy, ARecordSharingTheSourceBufferGetsItsOwn) {
  iImage src{nullptr, 0, 0, 0, 0};
  ASSERT_EQ(iImage_Alloc(&src, cvSize(4, 2), 1), 1);
  for (int i = 0; i < 8; ++i) src.data[i] = static_cast<uint8_t>(i + 1);
  // A plain struct copy leaves two records naming one block. iImage_Copy must give alias a new
  // block without freeing the shared one, or src would be left dangling; afterwards each record is
  // freed on its own.
  iImage alias = src;
  const uint32_t blocks = zuMemLiveBlocks();
  ASSERT_EQ(iImage_Copy(&src, &alias), 1);
  EXPECT_NE(alias.data, src.data);
  EXPECT_EQ(zuMemLiveBlocks(), blocks + 1);  // the shared buffer was not freed
  EXPECT_EQ(std::memcmp(alias.data, src.data, 8), 0);
  EXPECT_EQ(src.data[7], 8);
  iImage_Free(&alias);
  iImage_Free(&src);
}

TEST(IImageCopy, CopyDataNeedsTheSameGeometry) {
  HostImage src(4, 2, 0, 8);
  std::vector<uint8_t> buf(8, 0);
  iImage dst{buf.data(), 8, 4, 2, 0};
  ASSERT_EQ(iImage_CopyData(&src.rec, &dst), 1);
  EXPECT_EQ(buf, src.bytes);
  std::vector<uint8_t> other(8, 9);
  // The first two records also hold 8 bytes and are well-formed, so a comparison of sizes alone
  // would let them through.
  struct Case {
    iImage rec;
    const char* why;
  } cases[] = {
      {{other.data(), 8, 2, 4, 0}, "other width"},
      {{other.data(), 8, 4, 1, 8}, "other height"},
      {{other.data(), 6, 3, 2, 0}, "other size"},
      {{nullptr, 8, 4, 2, 0}, "no buffer"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(iImage_CopyData(&src.rec, &c.rec), 0);
    EXPECT_EQ(other, std::vector<uint8_t>(8, 9));
  }
  EXPECT_EQ(iImage_CopyData(nullptr, &dst), 0);
  EXPECT_EQ(iImage_CopyData(&src.rec, nullptr), 0);
}

TEST(IImageZero, ZeroesEveryByteOfAWellFormedRecord) {
  HostImage host(5, 3, 16, 48);
  ASSERT_EQ(iImage_Zero(&host.rec), 1);
  EXPECT_EQ(host.bytes, std::vector<uint8_t>(48, 0));
  // Step 16 times 2 rows is 32 bytes but the buffer has 24, so zeroing by step and height would
  // run past its end.
  HostImage bad(4, 2, 16, 24);
  EXPECT_EQ(iImage_Zero(&bad.rec), 0);
  EXPECT_NE(bad.bytes[0], 0);
  iImage empty = host.rec;
  empty.size = 0;
  EXPECT_EQ(iImage_Zero(&empty), 0);
  EXPECT_EQ(iImage_Zero(nullptr), 0);
}

TEST(IImageToEngine, RowsLandAtTheEngineImageRowStep) {
  HostImage host(5, 3, 16, 48);
  EngineImage eng(5, 3, 3, 20);
  ASSERT_EQ(iImage_CopyToZuImage(&host.rec, &eng.header), 1);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 15; ++x) EXPECT_EQ(eng.bytes[y * 20 + x], host.at(16, y, x));
    for (size_t x = 15; x < 20; ++x) EXPECT_EQ(eng.bytes[y * 20 + x], 0xAB) << "padding";
  }
  HostImage packed(5, 3, 0, 45);
  ASSERT_EQ(iImage_CopyToZuImage(&packed.rec, &eng.header), 1);
  // Row 1 starts at byte 15 in the packed source and at byte 20 in the engine image.
  EXPECT_EQ(eng.bytes[20], packed.bytes[15]);

  EngineImage grey(5, 3, 1, 8);
  EngineImage narrow(4, 3, 3, 12);
  EngineImage wide16(5, 3, 3, 32, IPL_DEPTH_16U);
  EXPECT_EQ(iImage_CopyToZuImage(&host.rec, &grey.header), 0);    // channel count
  EXPECT_EQ(iImage_CopyToZuImage(&host.rec, &narrow.header), 0);  // width
  EXPECT_EQ(iImage_CopyToZuImage(&host.rec, &wide16.header), 0);  // depth
  // A header copy shares the pixels but has its own fields; nSize is what OpenCV checks to
  // recognise an IplImage.
  IplImage notAHeader = eng.header;
  notAHeader.nSize = 0;
  EXPECT_EQ(iImage_CopyToZuImage(&host.rec, &notAHeader), 0);
  EXPECT_EQ(iImage_CopyToZuImage(nullptr, &eng.header), 0);
  EXPECT_EQ(iImage_CopyToZuImage(&host.rec, nullptr), 0);
}

TEST(IImageFromEngine, FromAndCreateFromGivePackedRecords) {
  EngineImage eng(5, 3, 1, 8);
  for (size_t i = 0; i < eng.bytes.size(); ++i) eng.bytes[i] = static_cast<uint8_t>(i);
  iImage rec{nullptr, 0, 0, 0, 0};
  ASSERT_EQ(iImage_FromZuImage(&eng.header, &rec), 1);
  EXPECT_EQ(rec.step, 5u);
  EXPECT_EQ(rec.size, 15u);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 5; ++x) EXPECT_EQ(rec.data[y * 5 + x], eng.bytes[y * 8 + x]);
  iImage_Free(&rec);

  iImage* made = nullptr;
  ASSERT_EQ(iImage_CreateFromZuImage(&eng.header, &made), 1);
  EXPECT_EQ(made->size, 15u);
  EXPECT_EQ(made->data[5], eng.bytes[8]);
  iImage_Destroy(&made);

  EngineImage deep(5, 3, 1, 12, IPL_DEPTH_16U);
  EXPECT_EQ(iImage_FromZuImage(&deep.header, &rec), 0);
  // For 16-bit pixels the creating variant returns -1 where iImage_FromZuImage returns 0; with
  // missing pixels both return 0.
  EXPECT_EQ(iImage_CreateFromZuImage(&deep.header, &made), -1);
  EXPECT_EQ(made, nullptr);
  IplImage noPixels = eng.header;
  noPixels.imageData = nullptr;
  EXPECT_EQ(iImage_FromZuImage(&noPixels, &rec), 0);
  EXPECT_EQ(iImage_CreateFromZuImage(&noPixels, &made), 0);
  EXPECT_EQ(iImage_FromZuImage(&eng.header, nullptr), 0);
  EXPECT_EQ(iImage_CreateFromZuImage(&eng.header, nullptr), -2);
}

TEST(IImageFromEngine, CopyFromWritesAtTheRecordRowStep) {
  EngineImage eng(5, 3, 3, 16);
  for (size_t i = 0; i < eng.bytes.size(); ++i) eng.bytes[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> buf(3 * 17, 0xEE);
  iImage rec{buf.data(), 3 * 17, 5, 3, 17};
  ASSERT_EQ(iImage_CopyFromZuImage(&eng.header, &rec), 1);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 15; ++x) EXPECT_EQ(buf[y * 17 + x], eng.bytes[y * 16 + x]);
    // The source's own padding byte at this position holds a different value, so 0xEE here shows
    // that only the 15 pixel bytes of a row are copied.
    EXPECT_EQ(buf[y * 17 + 15], 0xEE);
    EXPECT_EQ(buf[y * 17 + 16], 0xEE);
  }
  std::vector<uint8_t> grey(15);
  iImage greyRec{grey.data(), 15, 5, 3, 0};
  EXPECT_EQ(iImage_CopyFromZuImage(&eng.header, &greyRec), 0);  // channel count differs
  EXPECT_EQ(iImage_CopyFromZuImage(nullptr, &rec), 0);
}

TEST(IImageCopyResized, HandsAStoredMaskToTheCaller) {
  HostImage stored(6, 4, 8, 32);  // one-channel mask with padded rows
  // An empty record learns what to allocate.
  iImage ask{nullptr, 0, 0, 0, 0};
  // Size query: the caller passes an empty record, reads the geometry, supplies a buffer and calls
  // again. The reported size and step include the stored padding, 8 * 4 = 32.
  ASSERT_EQ(iImage_CopyResized(&stored.rec, &ask), 1);
  EXPECT_EQ(ask.width, 6u);
  EXPECT_EQ(ask.height, 4u);
  EXPECT_EQ(ask.size, 32u);
  EXPECT_EQ(ask.step, 8u);
  EXPECT_EQ(ask.data, nullptr);

  // Same size: a copy, each side with its own row step.
  std::vector<uint8_t> same(24, 0);
  iImage sameRec{same.data(), 24, 6, 4, 0};
  ASSERT_EQ(iImage_CopyResized(&stored.rec, &sameRec), 1);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) EXPECT_EQ(same[y * 6 + x], stored.at(8, y, x));

  // Another size: nearest neighbour, as OpenCV's own resize gives it.
  std::vector<uint8_t> big(11 * 7, 0);
  iImage bigRec{big.data(), 77, 11, 7, 0};
  ASSERT_EQ(iImage_CopyResized(&stored.rec, &bigRec), 1);
  // The reference view needs the stored step of 8; read as packed rows, the padding would be taken
  // for pixels.
  const cv::Mat src(4, 6, CV_8UC1, stored.bytes.data(), 8);
  cv::Mat want;
  cv::resize(src, want, cv::Size(11, 7), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(want, cv::Mat(7, 11, CV_8UC1, big.data()), cv::NORM_INF), 0.0);

  // A colour record is refused.
  std::vector<uint8_t> colour(72, 5);
  iImage colourRec{colour.data(), 72, 6, 4, 0};
  EXPECT_EQ(iImage_CopyResized(&stored.rec, &colourRec), -1);
  EXPECT_EQ(colour, std::vector<uint8_t>(72, 5));

  // A stored image that cannot be wrapped: the caller's pixels are zeroed; an empty caller
  // record stays as it was.
  iImage nothing{nullptr, 0, 0, 0, 0};
  // Returns success even without a usable stored image, so a caller sees an all-zero mask instead
  // of stale pixels.
  ASSERT_EQ(iImage_CopyResized(&nothing, &sameRec), 1);
  EXPECT_EQ(same, std::vector<uint8_t>(24, 0));
  iImage ask2{nullptr, 0, 0, 0, 0};
  ASSERT_EQ(iImage_CopyResized(&nothing, &ask2), 1);
  EXPECT_EQ(ask2.size, 0u);

  EXPECT_EQ(iImage_CopyResized(nullptr, &sameRec), 0);
  EXPECT_EQ(iImage_CopyResized(&stored.rec, nullptr), 0);
}

}  // namespace
