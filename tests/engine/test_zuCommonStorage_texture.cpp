// Edge masks, gradient difference and the texture grid of the per-frame storage, on gradient
// images set directly into the storage.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <vector>

#include "storage_fixture.h"

namespace {

class TextureGridTest : public ::testing::Test {
 protected:
  StorageInstance inst;
  const int W = 160, H = 120;

  void SetUp() override {
    inst.setUp(1, W, H, W, H, 1.0f, 2);
    inst.data->inputData->prop206 = 0;  // the storage's own background gradients
    inst.startFrame();
    zuCommonStorage* s = inst.storage;
    for (ZuImage** g : {&s->gradX8, &s->gradY8, &s->bgGradX8, &s->bgGradY8}) {
      if (*g) zuImageAlloc_Release(g);
      ASSERT_EQ(zuImageAlloc_Create(g, W, H, IPL_DEPTH_8S, 1), 1);
    }
    s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
  }
  void TearDown() override { inst.tearDown(); }
  cv::Mat gx() { return view(inst.storage->gradX8); }
  cv::Mat gy() { return view(inst.storage->gradY8); }
  // n pixels of gx = 50 in cell (row r, column c) of the 16 x 12 cells.
  void changeCell(int r, int c, int n) {
    for (int i = 0; i < n; ++i) gx().at<int8_t>(12 * r + i / 16, 16 * c + i % 16) = 50;
  }
  void newFrame() {
    inst.storage->ext->textureGridValid = 0;
    inst.storage->ext->edgeMaskValid = 0;
  }
};

TEST_F(TextureGridTest, CellsRegionsAndBoxes) {
  changeCell(2, 3, 19);  // more than 1.5 x 12 = 18: changed
  changeCell(3, 4, 30);  // diagonal neighbour: one region after the dilation
  changeCell(7, 7, 18);  // not more than 18: unchanged
  changeCell(8, 0, 25);  // alone
  ZuImage* map = nullptr;
  ASSERT_EQ(zuCommonStorage_UpdateTextureGrid(inst.data, &map), 1);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->width, 10);
  ASSERT_EQ(map->height, 10);
  cv::Mat want(10, 10, CV_8U, cv::Scalar(0));
  want(cv::Rect(2, 1, 4, 4)).setTo(255);  // rows 1..4, columns 2..5: the box of the dilated pair
  want(cv::Rect(0, 7, 2, 3)).setTo(255);  // rows 7..9, columns 0..1
  EXPECT_EQ(maxDiff(view(map), want), 0);
  ZuImage* raw = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &raw), 1);
  cv::Mat rawWant(10, 10, CV_8U, cv::Scalar(0));
  rawWant.at<uint8_t>(2, 3) = rawWant.at<uint8_t>(3, 4) = rawWant.at<uint8_t>(8, 0) = 255;
  EXPECT_EQ(maxDiff(view(raw), rawWant), 0);
  int count = -1;
  ASSERT_EQ(zuCommonStorage_GetTextureChangedCellCount(inst.data, &count), 1);
  EXPECT_EQ(count, 3);
}

TEST_F(TextureGridTest, IgnoreMaskAndThresholds) {
  changeCell(2, 3, 40);
  ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->ignoreMask, W, H, IPL_DEPTH_8U, 1), 1);
  view(inst.data->commonData->ignoreMask)(cv::Rect(48, 24, 16, 12)).setTo(1);
  inst.data->inputData->ignoreMaskEnabled = 1;
  ZuImage* raw = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &raw), 1);
  EXPECT_EQ(cv::countNonZero(view(raw)), 0);
  newFrame();
  inst.data->inputData->ignoreMaskEnabled = 0;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &raw), 1);
  EXPECT_EQ(cv::countNonZero(view(raw)), 1);
  // A difference at the threshold (45) does not count.
  newFrame();
  gx().setTo(0);
  for (int i = 0; i < 40; ++i) gx().at<int8_t>(24 + i / 16, 48 + i % 16) = 45;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &raw), 1);
  EXPECT_EQ(cv::countNonZero(view(raw)), 0);

  struct Case { int x, y, view, fov, want; };
  const Case cases[] = {
      {50, 50, 1, 2, 45}, {0, 0, 1, 2, 45 - 33}, {99, 99, 1, 2, 45 - 33}, {75, 50, 1, 2, 45 - 8}, {0, 0, 2, 2, 45},
      {0, 0, 1, 0, 45}};
  for (const Case& c : cases)
    EXPECT_EQ(zuTextureThresholdAt(100, 100, c.x, c.y, 45, c.view, c.fov), c.want) << c.x;
}

TEST_F(TextureGridTest, FailuresGiveTheResultAndNoMap) {
  struct Case { const char* why; int cellSize, extractor, source, mode, result; };
  const Case cases[] = {
      {"cell size 0", 0, 0, 0, 0, -1},
      {"cell size above 100", 101, 0, 0, 0, -1},
      {"extractor 3", 10, 3, 0, 0, -6},
      {"background source 5", 10, 0, 5, 0, -6},
      {"texture mode 1, background source 7", 10, 0, 7, 1, -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    newFrame();
    zuInputData* s = inst.data->inputData;
    s->blockWords[1] = c.cellSize;
    s->prop114 = c.extractor;
    s->prop206 = c.source;
    s->prop217 = c.mode;
    ZuImage* map = reinterpret_cast<ZuImage*>(1);
    EXPECT_EQ(zuCommonStorage_UpdateTextureGrid(inst.data, &map), c.result);
    EXPECT_EQ(map, nullptr);
  }
  EXPECT_EQ(zuCommonStorage_UpdateTextureGrid(inst.data, nullptr), -2);
  EXPECT_EQ(zuCommonStorage_CountTextureCells(inst.data, nullptr), -2);
}

// Texture mode 1: the grid counts the texture difference mask per cell. Over a background
// without texture the orientation histograms cannot correlate, so every pixel whose gradients
// differ is kept (the 3x3 smoothing and the threshold at 150 then take the block's corners).
TEST_F(TextureGridTest, TextureDifferenceMode) {
  inst.data->inputData->prop217 = 1;
  gx()(cv::Rect(48, 24, 16, 12)).setTo(60);  // cell (2, 3)
  ZuImage* diff = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureDifferenceMask(inst.data, &diff), 1);
  EXPECT_EQ(cv::countNonZero(view(diff)), 16 * 12 - 4);
  EXPECT_EQ(cv::countNonZero(view(diff)(cv::Rect(48, 24, 16, 12))), 16 * 12 - 4);
  EXPECT_EQ(inst.storage->ext->correlationSamples, 0);
  EXPECT_EQ(inst.storage->ext->correlationThreshold, 1.0f);
  ZuImage* raw = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &raw), 1);
  cv::Mat want(10, 10, CV_8U, cv::Scalar(0));
  want.at<uint8_t>(2, 3) = 255;
  EXPECT_EQ(maxDiff(view(raw), want), 0);
  // A textured background of the same orientations: the correlations are learned.
  newFrame();
  inst.storage->ext->differenceMaskValid = 0;
  view(inst.storage->bgGradX8)(cv::Rect(40, 20, 40, 30)).setTo(55);
  ASSERT_EQ(zuCommonStorage_GetTextureDifferenceMask(inst.data, &diff), 1);
  EXPECT_GT(inst.storage->ext->correlationSamples, 0);
  EXPECT_LT(inst.storage->ext->correlationThreshold, 1.0f);
  EXPECT_GT(inst.storage->ext->correlationHistogram[39], 0.0f);
}

TEST_F(TextureGridTest, EdgeMasks) {
  gx().at<int8_t>(10, 10) = 25;
  gy().at<int8_t>(10, 10) = 25;   // 2 x 50 = 100 > 99
  gx().at<int8_t>(10, 11) = 25;
  gy().at<int8_t>(10, 11) = 24;   // 98
  gx().at<int8_t>(50, 80) = -60;  // 120
  ZuImage* mask = nullptr;
  ASSERT_EQ(zuCommonStorage_GetEdgeMask(inst.data, &mask, nullptr), 1);
  EXPECT_EQ(view(mask).at<uint8_t>(10, 10), 255);
  EXPECT_EQ(view(mask).at<uint8_t>(10, 11), 0);
  EXPECT_EQ(view(mask).at<uint8_t>(50, 80), 255);
  EXPECT_EQ(cv::countNonZero(view(mask)), 2);
  EXPECT_EQ(inst.storage->ext->edgeMaskValid, 1);
  const ZuRect r{0, 0, 20, 20};
  ASSERT_EQ(zuCommonStorage_GetEdgeMask(inst.data, &mask, &r), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 1);
  EXPECT_EQ(inst.storage->ext->edgeMaskValid, 0);
  const ZuRect outside{150, 0, 20, 20};
  EXPECT_EQ(zuCommonStorage_GetEdgeMask(inst.data, &mask, &outside), -1);
  // Background edges from the storage's background pair.
  view(inst.storage->bgGradY8).at<int8_t>(3, 4) = 100;
  ASSERT_EQ(zuCommonStorage_GetBackgroundEdgeMask(inst.data, &mask), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 1);
  EXPECT_EQ(view(mask).at<uint8_t>(3, 4), 255);
}

}  // namespace

namespace {

TEST(TextureRoutines, OrientationHistogramBinsAndCache) {
  cv::Mat gx(3, 5, CV_8S, cv::Scalar(0)), gy(3, 5, CV_8S, cv::Scalar(0)), cache(3, 5, CV_8U, cv::Scalar(0));
  struct Px { int x, y, gx, gy, bin; };
  // Angles of (2 gx, 2 gy) folded into 0..pi, 10 bins: 0 -> 0, pi/2 -> 5, pi -> 9 (last bin),
  // -pi/4 -> 3 pi/4 -> 7; (20, 20) is too weak (80 <= 100).
  const Px px[] = {{0, 0, 60, 0, 0}, {1, 0, 0, 60, 5}, {2, 0, -60, 0, 9}, {3, 0, 60, -60, 7},
                   {4, 0, 20, 20, -1}, {0, 1, 0, 60, 5}};
  for (const Px& p : px) {
    gx.at<int8_t>(p.y, p.x) = static_cast<int8_t>(p.gx);
    gy.at<int8_t>(p.y, p.x) = static_cast<int8_t>(p.gy);
  }
  IplImage a = cvIplImage(gx), b = cvIplImage(gy), c = cvIplImage(cache);
  float hist[10];
  ASSERT_EQ(zuOrientationHistogram(&a, &b, 0, 0, 4, 2, 10, hist, &c), 1);
  const float want[10] = {1, 0, 0, 0, 0, 2, 0, 1, 0, 1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(hist[i], want[i]) << i;
  EXPECT_EQ(cache.at<uint8_t>(0, 1), 5);
  EXPECT_EQ(cache.at<uint8_t>(0, 3), 7);
  // The cache decides once set.
  cache.at<uint8_t>(0, 1) = 2;
  ASSERT_EQ(zuOrientationHistogram(&a, &b, 1, 0, 1, 0, 10, hist, &c), 1);
  EXPECT_EQ(hist[2], 1);
  EXPECT_EQ(hist[5], 0);
}

TEST(TextureRoutines, HistogramCorrelation) {
  const float a[5] = {1, 2, 3, 4, 5}, rev[5] = {5, 4, 3, 2, 1}, flat[5] = {2, 2, 2, 2, 2};
  const float b[5] = {2, 1, 4, 3, 6};
  float c = 9;
  ASSERT_EQ(zuHistogramCorrelation(a, a, 5, &c), 1);
  EXPECT_NEAR(c, 1.0f, 1e-6);
  ASSERT_EQ(zuHistogramCorrelation(a, rev, 5, &c), 1);
  EXPECT_NEAR(c, -1.0f, 1e-6);
  ASSERT_EQ(zuHistogramCorrelation(a, flat, 5, &c), 1);
  EXPECT_EQ(c, 0.0f);
  // Pearson's r of (1..5) and (2, 1, 4, 3, 6): cov 2.0, var 2.0 and 2.96 (population).
  ASSERT_EQ(zuHistogramCorrelation(a, b, 5, &c), 1);
  EXPECT_NEAR(c, 2.0 / std::sqrt(2.0 * 2.96), 1e-6);
}

TEST(TextureRoutines, CorrelationThresholdSplitsTwoClusters) {
  float h[10] = {};
  h[2] = 5;
  h[7] = 5;
  float out = -1;
  ASSERT_EQ(zuCorrelationThreshold(h, 10, 10, &out), 1);
  EXPECT_FLOAT_EQ(out, 0.7f);  // upper class mean 7, deviation 0, over 10 bins
  // A spread upper class: bins 6 and 8 -> mean 7, deviation 1.
  float g[10] = {};
  g[2] = 4;
  g[6] = 3;
  g[8] = 3;
  ASSERT_EQ(zuCorrelationThreshold(g, 10, 10, &out), 1);
  EXPECT_FLOAT_EQ(out, 0.6f);
}

struct Contour {
  CvMemStorage* storage = cvCreateMemStorage(0);
  CvSeq* seq = cvCreateSeq(CV_SEQ_ELTYPE_POINT, sizeof(CvSeq), sizeof(CvPoint), storage);
  ~Contour() { cvReleaseMemStorage(&storage); }
  void square(int x0, int y0, int side) {
    for (int i = 0; i < side; ++i) add(x0 + i, y0);
    for (int i = 1; i < side; ++i) add(x0 + side - 1, y0 + i);
    for (int i = side - 2; i >= 0; --i) add(x0 + i, y0 + side - 1);
    for (int i = side - 2; i > 0; --i) add(x0, y0 + i);
  }
  void add(int x, int y) {
    CvPoint p = cvPoint(x, y);
    cvSeqPush(seq, &p);
  }
};

TEST(TextureRoutines, ContoursClosestPoints) {
  Contour big, small, empty;
  big.square(0, 0, 10);     // 0..9
  small.square(20, 3, 5);   // 20..24 x 3..7
  CvPoint pa{-1, -1}, pb{-1, -1};
  int d2 = 0;
  ASSERT_EQ(zuContoursClosestPoints(big.seq, small.seq, &pa, &pb, &d2), 1);
  EXPECT_EQ(d2, 121);  // (20, y) to (9, y)
  EXPECT_EQ(pa.x, 20);  // the smaller contour is walked as the outer one
  EXPECT_EQ(pb.x, 9);
  EXPECT_EQ(pa.y, pb.y);
  // An empty outer contour: nothing examined.
  pa = cvPoint(-1, -1);
  ASSERT_EQ(zuContoursClosestPoints(empty.seq, big.seq, &pa, &pb, &d2), 1);
  EXPECT_EQ(d2, 2147483647);
  EXPECT_EQ(pa.x, -1);
  EXPECT_EQ(zuContoursClosestPoints(nullptr, big.seq, &pa, &pb, &d2), 0);
}

// The search by cells against a plain walk over every pair (the routine's contract: the smaller
// box is the outer contour, A on a tie; an outer point facing away from B is skipped with the
// next two; the first closest pair in outer, then inner order; only pairs below the limit).
struct PairSearch {
  bool found = false;
  int64_t d2 = 0;
  CvPoint outer{0, 0}, inner{0, 0};
};

PairSearch plainSearch(const std::vector<CvPoint>& a, const std::vector<CvPoint>& b,
                       int64_t limit) {
  // Bounding box of a non-empty point list: {x0, y0, x1, y1}, inclusive.
  auto boxOf = [](const std::vector<CvPoint>& c) {
    int x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const CvPoint& p : c) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    return std::array<int, 4>{x0, y0, x1, y1};
  };
  auto areaOf = [&](const std::vector<CvPoint>& c) -> int64_t {
    if (c.empty()) return 0;
    const std::array<int, 4> b = boxOf(c);
    return int64_t{b[2] - b[0] + 1} * (b[3] - b[1] + 1);
  };
  auto centreOf = [&](const std::vector<CvPoint>& c, double* cx, double* cy) {
    const std::array<int, 4> b = boxOf(c);
    *cx = (b[0] + b[2] + 1) / 2.0;
    *cy = (b[1] + b[3] + 1) / 2.0;
  };
  PairSearch r;
  if (a.empty() || b.empty()) return r;
  const bool swap = areaOf(b) < areaOf(a);
  const std::vector<CvPoint>& outer = swap ? b : a;
  const std::vector<CvPoint>& inner = swap ? a : b;
  double ax, ay, bx, by;
  centreOf(a, &ax, &ay);
  centreOf(b, &bx, &by);
  for (size_t i = 0; i < outer.size(); ++i) {
    const CvPoint p = outer[i];
    if ((p.x - ax) * (bx - ax) + (p.y - ay) * (by - ay) <= 0.0) {
      i += 2;
      continue;
    }
    for (const CvPoint& q : inner) {
      const int64_t d = int64_t{p.x - q.x} * (p.x - q.x) + int64_t{p.y - q.y} * (p.y - q.y);
      if (d < limit && (!r.found || d < r.d2)) r = PairSearch{true, d, p, q};
    }
  }
  return r;
}

TEST(TextureRoutines, ClosestPointsByCellsMatchEveryPairWalked) {
  std::mt19937 rng(7);
  auto cloud = [&rng](int n, int x0, int y0, int w, int h) {
    std::vector<CvPoint> c;
    for (int i = 0; i < n; ++i)
      c.push_back(cvPoint(x0 + int(rng() % uint32_t(w)), y0 + int(rng() % uint32_t(h))));
    return c;
  };
  // Every point moved to the lattice of even (or odd) coordinates.
  auto lattice = [](std::vector<CvPoint> c, int odd) {
    for (CvPoint& p : c) p = cvPoint(2 * p.x + odd, 2 * p.y + odd);
    return c;
  };
  const struct {
    const char* name;
    std::vector<CvPoint> a, b;
  } shapes[] = {
      {"overlapping clouds", cloud(300, 0, 0, 60, 40), cloud(200, 30, 20, 50, 50)},
      {"far apart", cloud(150, 0, 0, 20, 20), cloud(400, 500, 300, 80, 90)},
      {"a few points on a grid of 3 (many ties)", cloud(80, 0, 0, 3, 3), cloud(60, 2, 1, 3, 3)},
      {"two columns (one x each)", cloud(120, 10, 0, 1, 200), cloud(90, 17, 50, 1, 300)},
      {"one point against a cloud", {cvPoint(40, 40)}, cloud(500, 0, 0, 100, 100)},
      {"negative and far coordinates", cloud(100, -3000000, -5, 6000000, 10),
       cloud(100, -40, -2000000, 80, 4000000)},
      {"equal boxes: A is the outer one", cloud(90, 0, 0, 30, 30), cloud(90, 0, 0, 30, 30)},
      {"dense thin strip beside a wide one", cloud(1000, 0, 0, 400, 3), cloud(700, 0, 5, 400, 2)},
      {"even and odd lattices (distinct points at equal distances)",
       lattice(cloud(200, 0, 0, 30, 30), 0), lattice(cloud(200, 0, 0, 30, 30), 1)},
      // (12, 0) is 2 away from (13, 1) and from (13, -1): the first of the two is the pair.
      {"two inner points at the same distance", {cvPoint(10, 0), cvPoint(12, 0)},
       {cvPoint(13, 1), cvPoint(13, -1), cvPoint(30, 0)}},
      // 8 points over a box of 8 pixels give cells of one pixel: (4, 3) is found a ring before
      // (5, 0), both 25 away from (0, 0); the first in order, (5, 0), is the pair.
      {"the same distance one ring further out", {cvPoint(0, 0), cvPoint(-1, -2)},
       {cvPoint(5, 0), cvPoint(4, 3), cvPoint(4, 3), cvPoint(4, 3), cvPoint(4, 3), cvPoint(4, 3),
        cvPoint(4, 3), cvPoint(4, 3)}},
  };
  const int64_t limits[] = {1, 2, 5, 26, 101, 10000, std::numeric_limits<int64_t>::max()};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    for (bool blocks : {false, true}) {
      // One block, read in place, or a storage small enough to split the points over blocks.
      CvMemStorage* storage = cvCreateMemStorage(blocks ? 128 : 0);
      CvSeq* a = cvCreateSeq(CV_SEQ_ELTYPE_POINT, sizeof(CvSeq), sizeof(CvPoint), storage);
      CvSeq* b = cvCreateSeq(CV_SEQ_ELTYPE_POINT, sizeof(CvSeq), sizeof(CvPoint), storage);
      if (blocks) {
        for (CvPoint p : s.a) cvSeqPush(a, &p);
        for (CvPoint p : s.b) cvSeqPush(b, &p);
        if (s.b.size() > 16) {
          ASSERT_NE(b->first->count, b->total);
        }
      } else {
        cvSeqPushMulti(a, s.a.data(), int(s.a.size()));
        cvSeqPushMulti(b, s.b.data(), int(s.b.size()));
      }
      for (int64_t limit : limits) {
        SCOPED_TRACE(limit);
        const PairSearch want = plainSearch(s.a, s.b, limit);
        CvPoint pa{-7, -7}, pb{-7, -7};
        int d2 = 0;
        const int r = limit == std::numeric_limits<int64_t>::max()
                          ? zuContoursClosestPoints(a, b, &pa, &pb, &d2)
                          : zuContoursClosestPointsWithin(a, b, limit, &pa, &pb, &d2);
        ASSERT_EQ(r, 1);
        if (!want.found) {
          EXPECT_EQ(d2, 2147483647);
          EXPECT_EQ(pa.x, -7);
          EXPECT_EQ(pb.x, -7);
          continue;
        }
        EXPECT_EQ(d2, int(std::min<int64_t>(want.d2, 2147483647)));
        EXPECT_EQ(pa.x, want.outer.x);
        EXPECT_EQ(pa.y, want.outer.y);
        EXPECT_EQ(pb.x, want.inner.x);
        EXPECT_EQ(pb.y, want.inner.y);
      }
      cvReleaseMemStorage(&storage);
    }
  }
}

}  // namespace
