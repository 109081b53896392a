/*
 * Verifies an image grid that reduces each cell of a single-channel source to one value by mean,
 * sum, maximum, minimum or non-zero count, across six source and six destination depths. One test
 * walks the 180 combinations, requires creation to succeed just where a table says so, and
 * compares each result with a slow reference calculation made in this file. The other tests pin
 * single rules: limits on creation, partial cells, wrap-around, NaN, repeated runs, refused
 * sources and the accessors. Pixels pass through depth-switching helpers as double, and Fixture
 * pairs a grid with a matching filled source and frees both.
 */
#include "CommonClasses/zuGrid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The signed IPL depths carry the top bit and are unsigned constants too large for int. The casts
// give the value that IplImage::depth holds and that its switch statements can use as case labels.
constexpr int k8S = static_cast<int>(IPL_DEPTH_8S);
constexpr int k16S = static_cast<int>(IPL_DEPTH_16S);
constexpr int k32S = static_cast<int>(IPL_DEPTH_32S);

// This order is the index order of kDepthNames, kValues and both dimensions of kServed, so all of
// them must change together.
const int kDepths[6] = {IPL_DEPTH_8U, IPL_DEPTH_16U, k8S,
                        k16S, k32S, IPL_DEPTH_32F};
const char* const kDepthNames[6] = {"8U", "16U", "8S", "16S", "32S", "32F"};
const char* const kModeNames[5] = {"mean", "sum", "max", "min", "count"};

// The combination table, written out as a reader of the module's description would: for each
// source depth (rows) and destination depth (columns), the modes served, as letters
// (a mean, s sum, x max, n min, c count).
const char* const kServed[6][6] = {
    // 8U      16U      8S      16S      32S      32F
    {"xnc", "asxnc", "xnc", "asxnc", "asxnc", "asxn"},  // 8U
    {"c", "xnc", "c", "xnc", "asxnc", "asxn"},          // 16U
    {"c", "c", "xnc", "asxnc", "asxnc", "asxn"},        // 8S
    {"c", "c", "c", "xnc", "asxnc", "asxn"},            // 16S
    {"c", "c", "c", "c", "asxnc", "asxn"},              // 32S
    {"c", "c", "c", "c", "c", "asxn"},                  // 32F
};

bool served(int mode, int si, int di) {
  // The mode number picks the letter, so this string must follow the mode values 0 to 4. A mode of
  // 5 would pick the terminating zero, which strchr finds in every string.
  const char letter = "asxnc"[mode];
  return std::strchr(kServed[si][di], letter) != nullptr;
}

bool isFloat(int depth) { return depth == IPL_DEPTH_32F; }

// value modulo 2^bits, moved into the signed range for signed depths.
double wrapTo(int depth, long double exact) {
  if (isFloat(depth)) return static_cast<double>(exact);
  // The low byte of an IPL depth is its bit count and the top bit its sign, so 8S gives 8 bits and
  // signed.
  const int bits = depth & 0xff;
  const bool isSigned = (static_cast<unsigned>(depth) & IPL_DEPTH_SIGN) != 0;
  const int64_t m = int64_t(1) << bits;
  // The remainder keeps the sign of its operand, hence the correction below. With 8 bits, -56
  // becomes -56 + 256 = 200 when unsigned, and 200 becomes 200 - 256 = -56 when signed.
  int64_t v = static_cast<int64_t>(exact) % m;
  if (v < 0) v += m;
  if (isSigned && v >= m / 2) v -= m;
  return static_cast<double>(v);
}

double readPixel(const IplImage* img, int x, int y) {
  // widthStep counts bytes, so the row is found through a char pointer before it is cast to the
  // pixel type.
  const char* row = img->imageData + y * img->widthStep;
  switch (img->depth) {
    case IPL_DEPTH_8U: return reinterpret_cast<const uint8_t*>(row)[x];
    case IPL_DEPTH_16U: return reinterpret_cast<const uint16_t*>(row)[x];
    case k8S: return reinterpret_cast<const int8_t*>(row)[x];
    case k16S: return reinterpret_cast<const int16_t*>(row)[x];
    case k32S: return reinterpret_cast<const int32_t*>(row)[x];
    default: return reinterpret_cast<const float*>(row)[x];
  }
}

// The value must fit the image's depth: converting a floating value to an integer type that cannot
// hold it is undefined.
void writePixel(IplImage* img, int x, int y, double v) {
  char* row = img->imageData + y * img->widthStep;
  switch (img->depth) {
    case IPL_DEPTH_8U: reinterpret_cast<uint8_t*>(row)[x] = static_cast<uint8_t>(v); break;
    case IPL_DEPTH_16U: reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v); break;
    case k8S: reinterpret_cast<int8_t*>(row)[x] = static_cast<int8_t>(v); break;
    case k16S: reinterpret_cast<int16_t*>(row)[x] = static_cast<int16_t>(v); break;
    case k32S: reinterpret_cast<int32_t*>(row)[x] = static_cast<int32_t>(v); break;
    default: reinterpret_cast<float*>(row)[x] = static_cast<float>(v); break;
  }
}

// 5 x 3 source values per depth: extremes, values that wrap in narrower destinations, zeros.
const double kValues[6][15] = {
    {0, 200, 10, 255, 1, 7, 0, 128, 99, 3, 250, 0, 17, 64, 2},
    {0, 40000, 10, 65535, 1, 300, 0, 32768, 99, 3, 60000, 0, 17, 256, 2},
    {0, -56, 10, -128, 1, 127, 0, -1, 99, 3, -100, 0, 17, 64, -2},
    {0, -30000, 10, 32767, 1, -32768, 0, 300, -99, 3, 20000, 0, 17, 256, -2},
    {0, -2000000000, 10, 2147483647, 1, -5, 0, 1000000000, 99, 3, 2000000000, 0, 17, 256, -2},
    {0, -1.5, 10.25, 1e6, 1, -2.75, 0, 300.5, 99, 3, 7.5, 0, 17, 256, -2},
};

// Expected grid of one combination, from the description: each source value converted to the
// destination first (wrap, or float rounding), then reduced in the destination's arithmetic.
std::vector<double> reference(int mode, int si, int di, int w, int h, int cw, int ch) {
  const int D = kDepths[di];
  // Rounds up so that a partial last column or row gets its own cell: 5 wide with cells of 2 gives
  // (5 + 2 - 1) / 2 = 3.
  const int gw = (w + cw - 1) / cw, gh = (h + ch - 1) / ch;
  // For integer destinations the sum is kept exact and wrapped only at the end; fifteen 32-bit
  // values stay far inside the exact range.
  std::vector<long double> exact(gw * gh, 0.0L);
  // Float destinations need their own sum, because rounding after each addition makes the result
  // depend on precision and order.
  std::vector<float> fsum(gw * gh, 0.0f);
  // NaN marks a cell that has seen no pixel yet, which works because kValues contains no NaN.
  std::vector<double> best(gw * gh, std::nan(""));
  std::vector<int> pixels(gw * gh, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = (y / ch) * gw + x / cw;
      const double s = kValues[si][y * w + x];
      // Conversion comes before reduction. The first 8U cell holds 0, 200, 7, 0, which is 0, -56,
      // 7, 0 in 8S, so its maximum is 7 and not 200.
      const double v = isFloat(D) ? static_cast<double>(static_cast<float>(s)) : wrapTo(D, s);
      // Partial cells count just the pixels they cover; the corner cell of the 5 x 3 source has
      // one.
      ++pixels[c];
      if (mode == ZU_GRID_COUNT) {
        // Counting tests the source value, not the converted one: a 16U 256 would be 0 in 8U but
        // still counts.
        exact[c] += (s != 0) ? 1 : 0;
      } else if (mode == ZU_GRID_SUM || mode == ZU_GRID_MEAN) {
        exact[c] += v;
        fsum[c] += static_cast<float>(v);  // single precision, row by row
      } else if (std::isnan(best[c]) || (mode == ZU_GRID_MAX ? v > best[c] : v < best[c])) {
        best[c] = v;
      }
    }
  std::vector<double> out(gw * gh);
  for (int c = 0; c < gw * gh; ++c) {
    if (mode == ZU_GRID_MAX || mode == ZU_GRID_MIN) {
      out[c] = best[c];
    } else if (isFloat(D)) {
      out[c] = mode == ZU_GRID_MEAN ? static_cast<double>(fsum[c] / static_cast<float>(pixels[c]))
                                    : static_cast<double>(fsum[c]);
    } else {
      // The sum wraps before the division. The 32S cell 10, 2147483647, 1000000000, 99 adds up to
      // 3147483756, wraps to -1147483540 and gives a mean of -286870885.
      const double wrapped = wrapTo(D, exact[c]);
      out[c] = mode == ZU_GRID_MEAN ? std::trunc(wrapped / pixels[c]) : wrapped;
    }
  }
  return out;
}

// Every (mode, source depth, destination depth): creation succeeds exactly for the served
// combinations, and each served grid over the 5 x 3 source (2 x 2 cells: partial last column
// and row) matches the reference.
TEST(ZuGrid, EveryCombinationIsServedOrRefusedAndComputesItsReduction) {
  const int w = 5, h = 3, cw = 2, ch = 2;
  int accepted = 0;
  for (int mode = 0; mode < 5; ++mode)
    for (int si = 0; si < 6; ++si)
      for (int di = 0; di < 6; ++di) {
        SCOPED_TRACE(::testing::Message() << kModeNames[mode] << " " << kDepthNames[si] << " -> "
                                          << kDepthNames[di]);
        zuGrid* grid = zuGrid_Create(w, h, kDepths[si], cw, ch, mode, kDepths[di]);
        // One comparison covers both directions: a listed combination must give a grid, and an
        // unlisted one must give null.
        ASSERT_EQ(grid != nullptr, served(mode, si, di));
        if (grid == nullptr) continue;
        ++accepted;
        IplImage* src = cvCreateImage(cvSize(w, h), kDepths[si], 1);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) writePixel(src, x, y, kValues[si][y * w + x]);
        ASSERT_EQ(zuGrid_Process(grid, src), 1);
        // Only the grid is released below, so this image is treated as borrowed and is read before
        // that point.
        ZuImage* out = nullptr;
        ASSERT_EQ(zuGrid_GetImage(grid, &out), 1);
        ASSERT_EQ(out->width, 3);
        ASSERT_EQ(out->height, 2);
        ASSERT_EQ(out->depth, kDepths[di]);
        // The comparison below is exact, without tolerance, because each pixel type used here
        // converts to double without loss.
        const std::vector<double> expected = reference(mode, si, di, w, h, cw, ch);
        for (int gy = 0; gy < 2; ++gy)
          for (int gx = 0; gx < 3; ++gx)
            EXPECT_EQ(readPixel(out, gx, gy), expected[gy * 3 + gx]) << "cell " << gx << "," << gy;
        cvReleaseImage(&src);
        zuGrid_Release(&grid);
        EXPECT_EQ(grid, nullptr);
      }
  // The rows of kServed hold 25 + 17 + 19 + 15 + 13 + 9 letters. A change to the table has to
  // change this total as well.
  EXPECT_EQ(accepted, 98);
}

TEST(ZuGrid, RefusedCreations) {
  struct Case {
    int w, h, srcDepth, cw, ch, mode, dstDepth;
    const char* why;
  } cases[] = {
      {10, 10, IPL_DEPTH_8U, 2, 2, 5, IPL_DEPTH_16U, "mode 5"},
      {10, 10, IPL_DEPTH_8U, 2, 2, -1, IPL_DEPTH_16U, "negative mode"},
      {10, 10, IPL_DEPTH_8U, 2, 2, ZU_GRID_SUM, IPL_DEPTH_64F, "double destination"},
      {10, 10, IPL_DEPTH_64F, 2, 2, ZU_GRID_COUNT, IPL_DEPTH_16U, "double source"},
      {10, 10, IPL_DEPTH_16U, 2, 2, ZU_GRID_MEAN, IPL_DEPTH_16U, "mean 16U into 16U"},
      {10, 10, IPL_DEPTH_8U, 2, 2, ZU_GRID_COUNT, IPL_DEPTH_32F, "count into float"},
      {10, 10, IPL_DEPTH_8U, 2, 2, ZU_GRID_SUM, IPL_DEPTH_8U, "sum into 8U"},
      {0, 10, IPL_DEPTH_8U, 2, 2, ZU_GRID_SUM, IPL_DEPTH_16U, "source width 0"},
      {10, -3, IPL_DEPTH_8U, 2, 2, ZU_GRID_SUM, IPL_DEPTH_16U, "negative source height"},
      {10, 10, IPL_DEPTH_8U, 0, 2, ZU_GRID_MEAN, IPL_DEPTH_16U, "cell width 0"},
      {10, 10, IPL_DEPTH_8U, 2, -1, ZU_GRID_MEAN, IPL_DEPTH_16U, "negative cell height"},
      // A mean divides by the cell's pixel count in the destination type: 65536 is 0 in 16U.
      {512, 512, IPL_DEPTH_8U, 256, 256, ZU_GRID_MEAN, IPL_DEPTH_16U, "16U mean, area 65536"},
      {512, 512, IPL_DEPTH_8U, 256, 128, ZU_GRID_MEAN, k16S, "16S mean, area 32768"},
      {INT32_MAX, INT32_MAX, IPL_DEPTH_8U, 1, 1, ZU_GRID_MAX, IPL_DEPTH_8U, "grid too large"},
  };
  for (const Case& c : cases) {
    zuGrid* grid = zuGrid_Create(c.w, c.h, c.srcDepth, c.cw, c.ch, c.mode, c.dstDepth);
    EXPECT_EQ(grid, nullptr) << c.why;
    // Does nothing after a refusal, and frees the grid if one was created against expectation.
    zuGrid_Release(&grid);
  }
  // The largest cell areas a 16-bit mean can divide by are accepted.
  zuGrid* grid = zuGrid_Create(300, 300, IPL_DEPTH_8U, 255, 257, ZU_GRID_MEAN, IPL_DEPTH_16U);
  // 255 * 257 = 65535, the largest 16U value and one below the refused area of 65536.
  EXPECT_NE(grid, nullptr);
  zuGrid_Release(&grid);
  grid = zuGrid_Create(300, 300, IPL_DEPTH_8U, 127, 258, ZU_GRID_MEAN, k16S);
  // 127 * 258 = 32766 still fits 16S, whose largest value is 32767.
  EXPECT_NE(grid, nullptr);
  zuGrid_Release(&grid);
}

// Owns a grid and a source of the size and depth it expects, with each pixel set to fill. A
// refused creation leaves grid null, and cell() must not be called then. Copying one would make
// both copies release the same objects.
struct Fixture {
  zuGrid* grid = nullptr;
  IplImage* src = nullptr;
  Fixture(int w, int h, int sd, int cw, int ch, int mode, int dd, double fill) {
    grid = zuGrid_Create(w, h, sd, cw, ch, mode, dd);
    src = cvCreateImage(cvSize(w, h), sd, 1);
    cvSet(src, cvScalarAll(fill));
  }
  ~Fixture() {
    zuGrid_Release(&grid);
    cvReleaseImage(&src);
  }
  // Takes grid coordinates, whereas zuGrid_GetValue takes source pixel coordinates.
  double cell(int gx, int gy) const { return readPixel(grid->image, gx, gy); }
};

TEST(ZuGrid, MeanDividesEachCellByTheBlockItCovers) {
  // 10 x 7 with 4 x 4 cells: 3 x 2 grid; blocks of 16, 16, 8 / 12, 12, 6 pixels.
  Fixture f(10, 7, IPL_DEPTH_8U, 4, 4, ZU_GRID_MEAN, IPL_DEPTH_16U, 255);
  ASSERT_NE(f.grid, nullptr);
  ASSERT_EQ(f.grid->image->width, 3);
  ASSERT_EQ(f.grid->image->height, 2);
  ASSERT_EQ(zuGrid_Process(f.grid, f.src), 1);
  // Dividing the partial cells by a full 16 would give 191, 127 and 95 for the blocks of 12, 8 and
  // 6 pixels.
  for (int gy = 0; gy < 2; ++gy)
    for (int gx = 0; gx < 3; ++gx) EXPECT_EQ(f.cell(gx, gy), 255) << gx << "," << gy;

  Fixture s(10, 7, IPL_DEPTH_8U, 4, 4, ZU_GRID_SUM, IPL_DEPTH_16U, 255);
  ASSERT_EQ(zuGrid_Process(s.grid, s.src), 1);
  // The width splits into 4 + 4 + 2 and the height into 4 + 3, so the corner block has 2 * 3 = 6
  // pixels.
  const int pixels[2][3] = {{16, 16, 8}, {12, 12, 6}};
  for (int gy = 0; gy < 2; ++gy)
    for (int gx = 0; gx < 3; ++gx) EXPECT_EQ(s.cell(gx, gy), 255 * pixels[gy][gx]);

  // The float mean gives the block average exactly where 8U into 16U truncates.
  Fixture m(2, 1, IPL_DEPTH_8U, 2, 1, ZU_GRID_MEAN, IPL_DEPTH_16U, 1);
  // CV_IMAGE_ELEM takes the row before the column. The pixels become 1 and 2, and their sum 3
  // divided by 2 is stored as 1.
  CV_IMAGE_ELEM(m.src, uint8_t, 0, 1) = 2;
  ASSERT_EQ(zuGrid_Process(m.grid, m.src), 1);
  EXPECT_EQ(m.cell(0, 0), 1);
  Fixture mf(2, 1, IPL_DEPTH_8U, 2, 1, ZU_GRID_MEAN, IPL_DEPTH_32F, 1);
  CV_IMAGE_ELEM(mf.src, uint8_t, 0, 1) = 2;
  ASSERT_EQ(zuGrid_Process(mf.grid, mf.src), 1);
  EXPECT_EQ(mf.cell(0, 0), 1.5);

  // Signed means truncate toward zero: -3 / 2 = -1.
  Fixture n(2, 1, k16S, 2, 1, ZU_GRID_MEAN, k32S, -1);
  CV_IMAGE_ELEM(n.src, int16_t, 0, 1) = -2;
  ASSERT_EQ(zuGrid_Process(n.grid, n.src), 1);
  // Rounding down, as an arithmetic shift does, would give -2.
  EXPECT_EQ(n.cell(0, 0), -1);
}

TEST(ZuGrid, InitialValuesAndWraps) {
  // 256 non-zero pixels in one 8U counter wrap to 0.
  Fixture c(16, 16, IPL_DEPTH_8U, 16, 16, ZU_GRID_COUNT, IPL_DEPTH_8U, 1);
  ASSERT_EQ(zuGrid_Process(c.grid, c.src), 1);
  EXPECT_EQ(c.cell(0, 0), 0);
  // 128 into an 8S counter: 127 then -128.
  Fixture cs(16, 8, IPL_DEPTH_8U, 16, 8, ZU_GRID_COUNT, k8S, 1);
  ASSERT_EQ(zuGrid_Process(cs.grid, cs.src), 1);
  EXPECT_EQ(cs.cell(0, 0), -128);

  // The minimum's initial 255 and the maximum's initial -32768 are replaced by zeros.
  Fixture mn(8, 8, IPL_DEPTH_8U, 4, 4, ZU_GRID_MIN, IPL_DEPTH_8U, 0);
  ASSERT_EQ(zuGrid_Process(mn.grid, mn.src), 1);
  Fixture mx(8, 8, IPL_DEPTH_8U, 4, 4, ZU_GRID_MAX, k16S, 0);
  ASSERT_EQ(zuGrid_Process(mx.grid, mx.src), 1);
  for (int gy = 0; gy < 2; ++gy)
    for (int gx = 0; gx < 2; ++gx) {
      EXPECT_EQ(mn.cell(gx, gy), 0);
      EXPECT_EQ(mx.cell(gx, gy), 0);
    }

  // 8U 200 is -56 in 8S: the maximum of a block holding 200 and 10 is 10.
  Fixture w(2, 1, IPL_DEPTH_8U, 2, 1, ZU_GRID_MAX, k8S, 200);
  CV_IMAGE_ELEM(w.src, uint8_t, 0, 1) = 10;
  ASSERT_EQ(zuGrid_Process(w.grid, w.src), 1);
  EXPECT_EQ(w.cell(0, 0), 10);

  // Float grids: a NaN never wins a maximum or minimum but counts as non-zero; the largest
  // finite float is the start of both.
  Fixture nf(3, 1, IPL_DEPTH_32F, 3, 1, ZU_GRID_MAX, IPL_DEPTH_32F, -FLT_MAX);
  // Comparisons with NaN are false, so it never replaces the running maximum. The other two pixels
  // equal the start value, which must therefore remain.
  CV_IMAGE_ELEM(nf.src, float, 0, 1) = std::nanf("");
  ASSERT_EQ(zuGrid_Process(nf.grid, nf.src), 1);
  EXPECT_EQ(nf.cell(0, 0), -FLT_MAX);
  Fixture nn(3, 1, IPL_DEPTH_32F, 3, 1, ZU_GRID_MIN, IPL_DEPTH_32F, FLT_MAX);
  // The NaN comes first here, so a reduction that began with the first pixel instead of a start
  // value would stay at NaN.
  CV_IMAGE_ELEM(nn.src, float, 0, 0) = std::nanf("");
  ASSERT_EQ(zuGrid_Process(nn.grid, nn.src), 1);
  EXPECT_EQ(nn.cell(0, 0), FLT_MAX);
  Fixture nc(3, 1, IPL_DEPTH_32F, 3, 1, ZU_GRID_COUNT, IPL_DEPTH_16U, 0);
  // NaN differs from zero, so it is the one pixel counted among zeros.
  CV_IMAGE_ELEM(nc.src, float, 0, 2) = std::nanf("");
  ASSERT_EQ(zuGrid_Process(nc.grid, nc.src), 1);
  EXPECT_EQ(nc.cell(0, 0), 1);

  // Each run starts again from the initial values.
  Fixture r(4, 4, IPL_DEPTH_8U, 2, 2, ZU_GRID_SUM, k32S, 3);
  ASSERT_EQ(zuGrid_Process(r.grid, r.src), 1);
  ASSERT_EQ(zuGrid_Process(r.grid, r.src), 1);
  // Four pixels of 3 make 12; a sum carried over from the first run would make 24.
  EXPECT_EQ(r.cell(1, 1), 12);
}

TEST(ZuGrid, ProcessRefusesWrongSources) {
  Fixture f(8, 6, IPL_DEPTH_8U, 4, 4, ZU_GRID_SUM, IPL_DEPTH_16U, 1);
  ASSERT_NE(f.grid, nullptr);
  ASSERT_EQ(zuGrid_Process(f.grid, f.src), 1);
  const double before = f.cell(0, 0);

  IplImage* color = cvCreateImage(cvSize(8, 6), IPL_DEPTH_8U, 3);
  IplImage* wide = cvCreateImage(cvSize(9, 6), IPL_DEPTH_8U, 1);
  IplImage* tall = cvCreateImage(cvSize(8, 7), IPL_DEPTH_8U, 1);
  IplImage* deep = cvCreateImage(cvSize(8, 6), IPL_DEPTH_16U, 1);
  // The valid run left 16 in cell (0, 0). Nines in the refused image make a run on it by mistake
  // visible there.
  cvSet(color, cvScalarAll(9));
  // Both header copies share f.src's pixels and are not released, since the fixture frees that
  // data.
  IplImage shortStep = *f.src;
  // A row of eight 8U pixels needs at least 8 bytes.
  shortStep.widthStep = 4;
  IplImage noData = *f.src;
  noData.imageData = nullptr;
  struct Case {
    zuGrid* grid;
    const IplImage* src;
    int expected;
    const char* why;
  } cases[] = {
      {nullptr, f.src, -2, "null grid"},   {f.grid, nullptr, -2, "null source"},
      {f.grid, &noData, -2, "no data"},    {f.grid, color, -6, "three channels"},
      {f.grid, deep, -1, "other depth"},   {f.grid, wide, -1, "other width"},
      {f.grid, tall, -1, "other height"},  {f.grid, &shortStep, -1, "row step below a row"},
  };
  // A missing grid, source or data gives -2, a wrong channel count -6 and a mismatch in depth,
  // size or row step -1. The colour image matches in size and depth, so its -6 comes from the
  // channels alone.
  for (const Case& c : cases) EXPECT_EQ(zuGrid_Process(c.grid, c.src), c.expected) << c.why;
  EXPECT_EQ(f.cell(0, 0), before);  // refused runs leave the grid image alone
  cvReleaseImage(&color);
  cvReleaseImage(&wide);
  cvReleaseImage(&tall);
  cvReleaseImage(&deep);
}

TEST(ZuGrid, AccessorsAndRelease) {
  Fixture f(10, 7, IPL_DEPTH_8U, 4, 4, ZU_GRID_SUM, k32S, 0);
  ASSERT_NE(f.grid, nullptr);
  void* cell = nullptr;
  // Source pixel (5, 3) falls into cell (5 / 4, 3 / 4) = (1, 0), and a 32S cell takes 4 bytes.
  EXPECT_EQ(zuGrid_GetValue(f.grid, 5, 3, &cell), 1);
  EXPECT_EQ(cell, f.grid->image->imageData + 1 * 4);  // column 1, row 0
  EXPECT_EQ(zuGrid_GetValue(f.grid, 9, 6, &cell), 1);
  EXPECT_EQ(cell, f.grid->image->imageData + f.grid->image->widthStep + 2 * 4);
  // The check must use the source size: x = 10 lies outside the image, yet 10 / 4 = 2 is an
  // existing column.
  const struct { int x, y; } outside[] = {{10, 0}, {-1, 0}, {0, 7}, {0, -1}};
  for (const auto& o : outside) EXPECT_EQ(zuGrid_GetValue(f.grid, o.x, o.y, &cell), -1);
  EXPECT_EQ(zuGrid_GetValue(f.grid, 0, 0, nullptr), -2);
  EXPECT_EQ(zuGrid_GetValue(nullptr, 0, 0, &cell), -2);

  Fixture s(10, 7, IPL_DEPTH_8U, 4, 4, ZU_GRID_SUM, IPL_DEPTH_16U, 0);
  EXPECT_EQ(zuGrid_GetValue(s.grid, 9, 6, &cell), 1);
  // The same cell as above, but 16U values are 2 bytes wide, so column 2 starts at byte 4 of its
  // row.
  EXPECT_EQ(cell, s.grid->image->imageData + s.grid->image->widthStep + 2 * 2);

  CvSize size = cvSize(0, 0);
  EXPECT_EQ(zuGrid_GetCellSize(f.grid, &size), 1);
  EXPECT_EQ(size.width, 4);
  EXPECT_EQ(size.height, 4);
  // A null output is accepted here, while zuGrid_GetValue and zuGrid_GetImage refuse one with -2.
  EXPECT_EQ(zuGrid_GetCellSize(f.grid, nullptr), 1);
  EXPECT_EQ(zuGrid_GetCellSize(nullptr, &size), -2);
  ZuImage* img = nullptr;
  EXPECT_EQ(zuGrid_GetImage(nullptr, &img), -2);
  EXPECT_EQ(zuGrid_GetImage(f.grid, nullptr), -2);

  // A fresh grid image is zeroed; release ignores null and clears the pointer.
  Fixture z(6, 6, IPL_DEPTH_8U, 3, 3, ZU_GRID_MIN, IPL_DEPTH_8U, 0);
  // Read before any run: the minimum's start value of 255 is not yet in the image.
  EXPECT_EQ(z.cell(1, 1), 0);
  zuGrid_Release(nullptr);
  zuGrid* none = nullptr;
  zuGrid_Release(&none);
}

}  // namespace
