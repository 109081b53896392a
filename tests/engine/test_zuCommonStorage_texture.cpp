// Edge masks, gradient difference and the texture grid of the per-frame storage, on gradient
// images set directly into the storage.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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

}  // namespace
