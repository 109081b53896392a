#include "zuPixelConvert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

namespace {

// A host frame: planes of exactly their rows' size (no padding, as a host hands them over),
// filled with random bytes, so that every sample tells where it came from and ASan catches a
// read past the last row.
struct HostFrame {
  int format = 0, width = 0, height = 0;
  int planeCount = 0;
  std::vector<uint8_t> bytes[3];
  IplImage planes[3];

  HostFrame(int fmt, int w, int h, unsigned seed) : format(fmt), width(w), height(h) {
    struct Shape { int w, h, ch; };
    Shape shapes[3] = {};
    auto add = [&](int sw, int sh, int ch) { shapes[planeCount++] = Shape{sw, sh, ch}; };
    switch (fmt) {
      case 1: add(w, h, 1); add(w / 2, h / 2, 1); add(w / 2, h / 2, 1); break;
      case 2: add(w, h, 1); add(w / 2, h, 1); add(w / 2, h, 1); break;
      case 3: case 4: add(w, h, 2); break;
      case 5: case 8: add(w, h, 1); add(w / 2, h / 2, 2); break;
      case 6: add(w, h, 1); add(w / 2, h, 2); break;
      case 9: add(w, h, 3); break;
      default: ADD_FAILURE() << "no converter for format " << fmt;
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < planeCount; ++i) {
      const Shape& s = shapes[i];
      bytes[i].resize(static_cast<size_t>(s.w) * s.ch * s.h);
      for (uint8_t& b : bytes[i]) b = static_cast<uint8_t>(rng());
      cvInitImageHeader(&planes[i], cvSize(s.w, s.h), IPL_DEPTH_8U, s.ch);
      cvSetData(&planes[i], bytes[i].data(), s.w * s.ch);
    }
  }
  uint8_t at(int plane, int col, int row, int byte, int bytesPerPixel) const {
    return bytes[plane][static_cast<size_t>(row) * planes[plane].widthStep +
                        static_cast<size_t>(col) * bytesPerPixel + byte];
  }
};

// The expected destination pixel (x, y) at factor f (1 to 4), read straight from the format
// description: luma (X, Y) = (f x, f y), chroma from the sample whose area holds it; for the two
// stored fields of format 4 the plane row comes from the weaving table.
std::array<uint8_t, 3> expectedPixel(const HostFrame& fr, int f, int x, int y) {
  const int X = f * x, Y = f * y;
  switch (fr.format) {
    case 1: return {fr.at(0, X, Y, 0, 1), fr.at(1, X / 2, Y / 2, 0, 1), fr.at(2, X / 2, Y / 2, 0, 1)};
    case 2: return {fr.at(0, X, Y, 0, 1), fr.at(1, X / 2, Y, 0, 1), fr.at(2, X / 2, Y, 0, 1)};
    case 5: return {fr.at(0, X, Y, 0, 1), fr.at(1, X / 2, Y / 2, 0, 2), fr.at(1, X / 2, Y / 2, 1, 2)};
    case 8: return {fr.at(0, X, Y, 0, 1), fr.at(1, X / 2, Y / 2, 1, 2), fr.at(1, X / 2, Y / 2, 0, 2)};
    case 6: return {fr.at(0, X, Y, 0, 1), fr.at(1, X / 2, Y, 0, 2), fr.at(1, X / 2, Y, 1, 2)};
    case 9: return {fr.at(0, X, Y, 0, 3), fr.at(0, X, Y, 1, 3), fr.at(0, X, Y, 2, 3)};
    case 3:
    case 4: {
      int row = Y;
      if (fr.format == 4) {
        const int half = fr.height / 2, k = y / 2;
        const bool odd = (y % 2) != 0;
        switch (f) {
          case 1: row = odd ? k : half + k; break;            // B row k, A row k
          case 2: row = odd ? 2 * k + 1 : 2 * k; break;       // A rows only
          case 3: row = odd ? half + 3 * k + 1 : 3 * k; break;  // A row 3k, B row 3k + 1
          case 4: row = odd ? 4 * k + 2 : 4 * k; break;       // A rows, two apart
        }
      }
      // Byte 2X + 1 of the row is luma X; group X / 2 holds Cr (byte 0) and Cb (byte 2).
      const int group = (X / 2) * 2;
      return {fr.at(0, X, row, 1, 2), fr.at(0, group, row, 0, 2), fr.at(0, group, row, 4 - 2, 2)};
    }
  }
  return {0, 0, 0};
}

void runConverter(HostFrame& fr, ZuImage* dst, bool fullSize) {
  IplImage* p = fr.planes;
  switch (fr.format) {
    case 1: fullSize ? zuPlanar420ToPacked(&p[0], &p[1], &p[2], dst)
                     : zuPlanar420ToPacked_Decimate(&p[0], &p[1], &p[2], dst); break;
    case 2: fullSize ? zuPlanar422ToPacked(&p[0], &p[1], &p[2], dst)
                     : zuPlanar422ToPacked_Decimate(&p[0], &p[1], &p[2], dst); break;
    case 3: fullSize ? zuInterleaved422ToPacked(&p[0], dst)
                     : zuInterleaved422ToPacked_Decimate(&p[0], dst); break;
    case 4: fullSize ? zuInterleaved422FieldsToPacked(&p[0], dst)
                     : zuInterleaved422FieldsToPacked_Decimate(&p[0], dst); break;
    case 5: fullSize ? zuSemiPlanar420ToPacked(&p[0], &p[1], dst)
                     : zuSemiPlanar420ToPacked_Decimate(&p[0], &p[1], dst); break;
    case 6: fullSize ? zuSemiPlanar422ToPacked(&p[0], &p[1], dst)
                     : zuSemiPlanar422ToPacked_Decimate(&p[0], &p[1], dst); break;
    case 8: fullSize ? zuSemiPlanar420ToPacked2(&p[0], &p[1], dst)
                     : zuSemiPlanar420ToPacked2_Decimate(&p[0], &p[1], dst); break;
    case 9: zuYCrCbToPacked_Decimate(&p[0], dst); break;  // full size is a plain copy
  }
}

std::vector<uint8_t> pixelsOf(const ZuImage* img, int bytesPerPixel) {
  std::vector<uint8_t> out;
  for (int r = 0; r < img->height; ++r) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(img->imageData) + r * img->widthStep;
    out.insert(out.end(), row, row + img->width * bytesPerPixel);
  }
  return out;
}

class PixelConvert : public ::testing::Test {
 protected:
  void SetUp() override { zuSimd_Detect(); }
  void TearDown() override { zuSimd_SetEnabled(3); }
};

// Every format with a converter, at factors 1 to 4 and at full size, with NEON off and on, at
// widths that are not multiples of 8 or 16 (and one narrower than a NEON block).
TEST_F(PixelConvert, EveryFormatAtEveryFactorGivesTheSampledPixels) {
  const int formats[] = {1, 2, 3, 4, 5, 6, 8, 9};
  struct Size { int w, h; };
  const Size sizes[] = {{148, 52}, {36, 20}, {200, 12}};
  for (int fmt : formats) {
    for (const Size& s : sizes) {
      HostFrame frame(fmt, s.w, s.h, 1000u * fmt + s.w);
      for (int f = 0; f <= 4; ++f) {  // 0: the full-size converter
        const bool full = f == 0;
        const int factor = full ? 1 : f;
        const int dw = s.w / factor, dh = s.h / factor;
        SCOPED_TRACE(testing::Message() << "format " << fmt << " input " << s.w << "x" << s.h
                                        << (full ? " full size" : " factor ") << f);
        std::vector<uint8_t> results[2];
        for (int neon = 0; neon <= 1; ++neon) {
          zuSimd_SetEnabled(neon ? 3 : 0);
          ZuImage* dst = nullptr;
          ASSERT_EQ(zuImageAlloc_Create(&dst, dw, dh, IPL_DEPTH_8U, 3), 1);
          runConverter(frame, dst, full);
          int wrong = 0;
          for (int y = 0; y < dh && wrong < 5; ++y) {
            const uint8_t* row = reinterpret_cast<uint8_t*>(dst->imageData) + y * dst->widthStep;
            for (int x = 0; x < dw && wrong < 5; ++x) {
              const std::array<uint8_t, 3> want = expectedPixel(frame, factor, x, y);
              for (int c = 0; c < 3; ++c) {
                if (row[3 * x + c] != want[c]) {
                  ADD_FAILURE() << "neon " << neon << " pixel (" << x << ", " << y << ") channel "
                                << c << ": " << int(row[3 * x + c]) << " != " << int(want[c]);
                  ++wrong;
                }
              }
            }
          }
          results[neon] = pixelsOf(dst, 3);
          zuImageAlloc_Release(&dst);
        }
        EXPECT_TRUE(results[0] == results[1]) << "the NEON path differs from the plain path";
      }
    }
  }
}

// The hand-worked samples of the format description.
TEST_F(PixelConvert, HandWorkedSamples) {
  zuSimd_SetEnabled(0);
  // 4:2:0 at factor 3: pixel (1, 1) holds luma (3, 3) and chroma (1, 1); pixel (2, 2) holds luma
  // (6, 6) and chroma (3, 3).
  for (int fmt : {1, 5, 8}) {
    SCOPED_TRACE(fmt);
    HostFrame fr(fmt, 24, 24, 7u);
    ZuImage* dst = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&dst, 8, 8, IPL_DEPTH_8U, 3), 1);
    runConverter(fr, dst, false);
    auto px = [&](int x, int y, int c) {
      return static_cast<uint8_t>(dst->imageData[y * dst->widthStep + 3 * x + c]);
    };
    EXPECT_EQ(px(1, 1, 0), fr.bytes[0][3 * 24 + 3]);
    EXPECT_EQ(px(2, 2, 0), fr.bytes[0][6 * 24 + 6]);
    const int crByte = fmt == 8 ? 1 : 0;
    if (fmt == 1) {
      EXPECT_EQ(px(1, 1, 1), fr.bytes[1][1 * 12 + 1]);
      EXPECT_EQ(px(2, 2, 2), fr.bytes[2][3 * 12 + 3]);
    } else {
      EXPECT_EQ(px(1, 1, 1), fr.bytes[1][1 * 24 + 2 * 1 + crByte]);
      EXPECT_EQ(px(2, 2, 1), fr.bytes[1][3 * 24 + 2 * 3 + crByte]);
      EXPECT_EQ(px(2, 2, 2), fr.bytes[1][3 * 24 + 2 * 3 + 1 - crByte]);
    }
    zuImageAlloc_Release(&dst);
  }
  // Format 3 at factor 2: pixel x of row y is (byte 4x + 1, byte 4x, byte 4x + 2) of row 2y.
  {
    HostFrame fr(3, 20, 10, 9u);
    ZuImage* dst = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&dst, 10, 5, IPL_DEPTH_8U, 3), 1);
    runConverter(fr, dst, false);
    const uint8_t* src = fr.bytes[0].data() + 2 * 2 * 40;  // row 4
    const uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + 2 * dst->widthStep;
    EXPECT_EQ(d[3 * 3 + 0], src[4 * 3 + 1]);
    EXPECT_EQ(d[3 * 3 + 1], src[4 * 3]);
    EXPECT_EQ(d[3 * 3 + 2], src[4 * 3 + 2]);
    zuImageAlloc_Release(&dst);
  }
}

TEST_F(PixelConvert, FieldWeaving) {
  zuSimd_SetEnabled(0);
  // Each plane row is filled with its own number, so a destination row names its source row.
  const int w = 12, h = 16;
  std::vector<uint8_t> bytes(2 * w * h);
  for (int r = 0; r < h; ++r) std::memset(&bytes[2 * w * r], r, 2 * w);
  IplImage plane;
  cvInitImageHeader(&plane, cvSize(w, h), IPL_DEPTH_8U, 2);
  cvSetData(&plane, bytes.data(), 2 * w);
  struct Case { int factor; std::vector<int> rows; };
  const Case cases[] = {
      {1, {8, 0, 9, 1, 10, 2}},   // second field on even rows
      {2, {0, 1, 2, 3}},          // first field only
      {3, {0, 9, 3, 12, 6}},      // first field row 3k, second field row 3k + 1
      {4, {0, 2, 4, 6}},          // first field, rows 2r
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    ZuImage* dst = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&dst, w / c.factor, h / c.factor, IPL_DEPTH_8U, 3), 1);
    zuInterleaved422FieldsToPacked_Decimate(&plane, dst);
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(dst->imageData[r * dst->widthStep], c.rows[r]) << "row " << r;
    zuImageAlloc_Release(&dst);
  }
  ZuImage* gray = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&gray, w, h, IPL_DEPTH_8U, 1), 1);
  zuInterleaved422FieldsToGray(&plane, gray);
  const int woven[] = {8, 0, 9, 1, 10, 2, 11, 3};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(gray->imageData[r * gray->widthStep], woven[r]);
  zuImageAlloc_Release(&gray);
}

TEST_F(PixelConvert, LumaExtractors) {
  for (int fmt : {3, 4, 9}) {
    SCOPED_TRACE(fmt);
    HostFrame fr(fmt, 22, 14, 11u);
    ZuImage* gray = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&gray, 22, 14, IPL_DEPTH_8U, 1), 1);
    if (fmt == 3) zuInterleaved422ToGray(&fr.planes[0], gray);
    if (fmt == 4) zuInterleaved422FieldsToGray(&fr.planes[0], gray);
    if (fmt == 9) zuYCrCbToGray(&fr.planes[0], gray);
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 22; ++x)
        ASSERT_EQ(static_cast<uint8_t>(gray->imageData[y * gray->widthStep + x]),
                  expectedPixel(fr, 1, x, y)[0]) << x << ", " << y;
    zuImageAlloc_Release(&gray);
  }
}

TEST_F(PixelConvert, FormatsFiveAndEightSwapChroma) {
  HostFrame five(5, 132, 36, 5u);
  for (int f = 1; f <= 4; ++f) {
    for (int neon = 0; neon <= 1; ++neon) {
      SCOPED_TRACE(testing::Message() << "factor " << f << " neon " << neon);
      zuSimd_SetEnabled(neon ? 3 : 0);
      ZuImage* a = nullptr;
      ZuImage* b = nullptr;
      ASSERT_EQ(zuImageAlloc_Create(&a, 132 / f, 36 / f, IPL_DEPTH_8U, 3), 1);
      ASSERT_EQ(zuImageAlloc_Create(&b, 132 / f, 36 / f, IPL_DEPTH_8U, 3), 1);
      zuSemiPlanar420ToPacked_Decimate(&five.planes[0], &five.planes[1], a);
      zuSemiPlanar420ToPacked2_Decimate(&five.planes[0], &five.planes[1], b);
      int mismatches = 0;
      for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
          const char* pa = a->imageData + y * a->widthStep + 3 * x;
          const char* pb = b->imageData + y * b->widthStep + 3 * x;
          mismatches += pa[0] != pb[0] || pa[1] != pb[2] || pa[2] != pb[1];
        }
      EXPECT_EQ(mismatches, 0);
      zuImageAlloc_Release(&a);
      zuImageAlloc_Release(&b);
    }
  }
}

// The format-9 frame at factor 1 is its plane, byte for byte.
TEST_F(PixelConvert, YCrCbAtFactorOneIsACopy) {
  HostFrame fr(9, 37, 5, 3u);
  ZuImage* dst = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&dst, 37, 5, IPL_DEPTH_8U, 3), 1);
  zuYCrCbToPacked_Decimate(&fr.planes[0], dst);
  EXPECT_TRUE(pixelsOf(dst, 3) == fr.bytes[0]);
  zuImageAlloc_Release(&dst);
}

// Frames that do not fit the sampling rule leave the destination alone instead of reading or
// writing past a plane.
TEST_F(PixelConvert, FramesThatDoNotFitAreLeftAlone) {
  for (int neon = 0; neon <= 1; ++neon) {
    zuSimd_SetEnabled(neon ? 3 : 0);
    HostFrame p420(1, 16, 8, 1u), semi(5, 16, 8, 2u), packed(3, 16, 8, 3u);
    HostFrame odd420(5, 15, 9, 4u), odd422(3, 15, 8, 5u);
    IplImage shortChroma = semi.planes[1];
    shortChroma.width = 7;  // one pair short of W/2
    IplImage shortRows = semi.planes[1];
    shortRows.height = 3;
    IplImage narrowStep = packed.planes[0];
    narrowStep.widthStep = 30;  // less than a row of 32 bytes
    struct Case {
      const char* why;
      int dw, dh;
      std::function<void(ZuImage*)> run;
    };
    const Case cases[] = {
        {"destination wider than the source", 17, 8,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked_Decimate(&semi.planes[0], &semi.planes[1], d); }},
        {"destination taller than the source", 16, 9,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked(&semi.planes[0], &semi.planes[1], d); }},
        {"null chroma plane", 8, 4,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked_Decimate(&semi.planes[0], nullptr, d); }},
        {"null luma plane", 8, 4,
         [&](ZuImage* d) { zuPlanar420ToPacked_Decimate(nullptr, &p420.planes[1], &p420.planes[2], d); }},
        {"chroma plane narrower than W/2", 8, 4,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked_Decimate(&semi.planes[0], &shortChroma, d); }},
        {"chroma plane shorter than H/2", 4, 2,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked_Decimate(&semi.planes[0], &shortRows, d); }},
        {"odd width at full size, 4:2:0", 15, 9,
         [&](ZuImage* d) { zuSemiPlanar420ToPacked(&odd420.planes[0], &odd420.planes[1], d); }},
        {"odd width at full size, packed 4:2:2", 15, 8,
         [&](ZuImage* d) { zuInterleaved422ToPacked(&odd422.planes[0], d); }},
        {"stride shorter than a row", 8, 4,
         [&](ZuImage* d) { zuInterleaved422ToPacked_Decimate(&narrowStep, d); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.why << " neon " << neon);
      ZuImage* dst = nullptr;
      ASSERT_EQ(zuImageAlloc_Create(&dst, c.dw, c.dh, IPL_DEPTH_8U, 3), 1);
      std::memset(dst->imageData, 0xAB, dst->imageSize);
      c.run(dst);
      std::vector<uint8_t> px = pixelsOf(dst, 3);
      EXPECT_EQ(std::count(px.begin(), px.end(), 0xAB), static_cast<long>(px.size()));
      zuImageAlloc_Release(&dst);
    }
    // A destination of width 0 (no factor) and a null destination.
    IplImage empty;
    cvInitImageHeader(&empty, cvSize(1, 1), IPL_DEPTH_8U, 3);
    empty.width = 0;
    uint8_t byte = 0xAB;
    empty.imageData = reinterpret_cast<char*>(&byte);
    zuSemiPlanar420ToPacked_Decimate(&semi.planes[0], &semi.planes[1], &empty);
    zuInterleaved422FieldsToPacked_Decimate(&packed.planes[0], &empty);
    zuYCrCbToPacked_Decimate(&packed.planes[0], nullptr);
    zuInterleaved422ToGray(&packed.planes[0], nullptr);
    EXPECT_EQ(byte, 0xAB);
  }
}

}  // namespace
