// The region labeller: 8-connected foreground and background, filled holes, numbering by area,
// the foreground threshold, the label-space limit, and a comparison with an independent route
// (OpenCV's flood fill and connected components) on random masks.
#include "ObjectDetection/zuRegionLabeler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zuImageAlloc.h"

namespace {

cv::Mat view(const ZuImage* image) {
  return cv::Mat(image->height, image->width, image->depth == IPL_DEPTH_16U ? CV_16U : CV_8U,
                 image->imageData, static_cast<size_t>(image->widthStep));
}

// A mask from rows of text: '#' foreground (255), '.' background, digits d give value 60 + d.
cv::Mat maskFrom(const std::vector<std::string>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8U, cv::Scalar(0));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const char c = rows[y][x];
      m.at<uint8_t>(y, x) = c == '#' ? 255 : (c >= '0' && c <= '9') ? uint8_t(60 + (c - '0')) : 0;
    }
  return m;
}

struct Labelled {
  int regions;
  std::vector<int> areas;
  cv::Mat labels;  // 16U copy
  int overflow;
};

// Labels a mask with a labeller of its size, checking the region records against the image.
class Labeler {
 public:
  Labeler(int w, int h) { EXPECT_EQ(zuRegionLabeler_Create(&r_, w, h), 1); }
  ~Labeler() {
    zuRegionLabeler_Release(&r_);
    zuImageAlloc_Release(&mask_);
  }
  zuRegionLabeler* get() { return r_; }
  ZuImage* mask(const cv::Mat& m) {
    zuImageAlloc_Release(&mask_);
    EXPECT_EQ(zuImageAlloc_Create(&mask_, m.cols, m.rows, IPL_DEPTH_8U, 1), 1);
    m.copyTo(view(mask_));
    return mask_;
  }
  Labelled label(const cv::Mat& m) {
    EXPECT_EQ(zuRegionLabeler_Label(mask(m), r_), 1);
    Labelled out{r_->regionCount, {}, view(r_->labels).clone(), r_->overflow};
    for (int k = 0; k < r_->regionCount; ++k) {
      const zuRegion& g = r_->regions[k];
      out.areas.push_back(g.area);
      EXPECT_EQ(g.label, k + 1);
      cv::Mat is = out.labels == g.label;
      EXPECT_EQ(cv::countNonZero(is), g.area) << "region " << k;
      std::vector<cv::Point> points;
      cv::findNonZero(is, points);
      const cv::Rect box = cv::boundingRect(points);
      EXPECT_EQ(cv::Rect(g.x, g.y, g.width, g.height), box) << "region " << k;
      EXPECT_EQ(g.diagonal, int(std::sqrt(double(box.width) * box.width + double(box.height) * box.height)));
      // Start point: topmost pixel of the leftmost column.
      int sy = 0;
      while (!is.at<uint8_t>(sy, g.x)) ++sy;
      EXPECT_EQ(g.startX, g.x);
      EXPECT_EQ(g.startY, sy);
      if (k > 0) {
        EXPECT_GE(r_->regions[k - 1].area, g.area);
      }
    }
    double maxLabel = 0;
    cv::minMaxLoc(out.labels, nullptr, &maxLabel);
    EXPECT_EQ(int(maxLabel), int(r_->regionCount));
    return out;
  }

 private:
  zuRegionLabeler* r_ = nullptr;
  ZuImage* mask_ = nullptr;
};


Labelled labelText(const std::vector<std::string>& rows) {
  const cv::Mat m = maskFrom(rows);
  Labeler l(m.cols, m.rows);
  return l.label(m);
}

TEST(ZuRegionLabeler, ShapeTable) {
  const struct {
    const char* why;
    std::vector<std::string> rows;
    std::vector<int> areas;
  } cases[] = {
      {"empty mask", {"....", "....", "...."}, {}},
      {"ring with a hole: one region, the hole counted",
       {"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"}, {16}},
      {"two squares touching at a corner",
       {"##....", "##....", "..##..", "..##..", "......"}, {8}},
      {"anti-diagonal touch (up-right neighbour)",
       {"....##", "....##", "..##..", "..##..", "......"}, {8}},
      {"background 8-connected: a pixel closed on its four sides but open diagonally is no hole",
       {".#.", "#.#", ".#."}, {4}},
      {"diamond ring leaks diagonally: no hole", {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."}, {8}},
      {"value 65 is foreground, 64 is not", {"5.4", "5.4"}, {2}},
      {"foreground on every border, hole in the middle", {"#####", "#...#", "#...#", "#####"}, {20}},
      {"separate regions numbered by area", {"###.#", "###..", ".....", "##..."}, {6, 2, 1}},
      {"U shape is no hole", {"#.#", "#.#", "###"}, {7}},
      {"hole reaching the last row is open", {"#.#", "#.#", "#.#"}, {3, 3}},
      {"single column", {"#", ".", "#", "#"}, {2, 1}},
      {"single row", {"##.#"}, {2, 1}},
      {"island inside a ring stays a region of its own",
       {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."}, {24, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Labelled out = labelText(c.rows);
    EXPECT_EQ(out.regions, int(c.areas.size()));
    EXPECT_EQ(out.areas, c.areas);
    EXPECT_EQ(out.overflow, 0);
  }
}

TEST(ZuRegionLabeler, HolePixelsCarryTheRingsLabel) {
  const Labelled out = labelText({"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"});
  ASSERT_EQ(out.regions, 1);
  EXPECT_EQ(out.labels.at<uint16_t>(2, 2), 1);
  EXPECT_EQ(out.labels.at<uint16_t>(3, 3), 1);
  EXPECT_EQ(out.labels.at<uint16_t>(0, 0), 0);  // border background ends as 0
}

TEST(ZuRegionLabeler, EmptyMaskGivesZeroLabelImage) {
  Labeler l(8, 6);
  const Labelled first = l.label(maskFrom({"##......", "........", "........", "........", "........", "........"}));
  EXPECT_EQ(first.regions, 1);
  const Labelled empty = l.label(cv::Mat(6, 8, CV_8U, cv::Scalar(0)));
  EXPECT_EQ(empty.regions, 0);
  EXPECT_EQ(cv::countNonZero(empty.labels), 0);
}

// More provisional labels than the label space holds: the frame reports no regions, and the
// next frame labels normally (only the handed-out table entries are reset in between).
TEST(ZuRegionLabeler, LabelOverflowReportsNoRegions) {
  constexpr int W = 640, H = 480;
  cv::Mat dots(H, W, CV_8U, cv::Scalar(0));  // isolated pixels every other row and column
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) dots.at<uint8_t>(y, x) = 255;
  cv::Mat holes(H, W, CV_8U, cv::Scalar(255));  // isolated background pixels inside foreground
  for (int y = 1; y < H - 1; y += 2)
    for (int x = 1; x < W - 1; x += 2) holes.at<uint8_t>(y, x) = 0;
  cv::Mat checker(H, W, CV_8U);  // a one-pixel checkerboard is one 8-connected region
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) checker.at<uint8_t>(y, x) = ((x + y) & 1) ? 0 : 255;
  cv::Mat square(H, W, CV_8U, cv::Scalar(0));
  square(cv::Rect(100, 100, 50, 40)).setTo(255);

  Labeler l(W, H);
  for (const cv::Mat* m : {&dots, &square, &holes, &square, &checker}) {
    const Labelled out = l.label(*m);
    if (m == &dots || m == &holes) {
      EXPECT_EQ(out.overflow, 1);
      EXPECT_EQ(out.regions, 0);
      EXPECT_EQ(cv::countNonZero(out.labels), 0);
    } else if (m == &square) {
      EXPECT_EQ(out.overflow, 0);
      ASSERT_EQ(out.regions, 1);
      EXPECT_EQ(out.areas[0], 50 * 40);
    } else {
      EXPECT_EQ(out.overflow, 0);
      ASSERT_EQ(out.regions, 1);
      EXPECT_EQ(out.areas[0], W * H / 2);
    }
  }
}

TEST(ZuRegionLabeler, RefusesBadArguments) {
  Labeler l(16, 8);
  ZuImage* other = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&other, 15, 8, IPL_DEPTH_8U, 1), 1);
  ZuImage* wide = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wide, 16, 8, IPL_DEPTH_16U, 1), 1);
  EXPECT_EQ(zuRegionLabeler_Label(nullptr, l.get()), -2);
  EXPECT_EQ(zuRegionLabeler_Label(other, nullptr), -2);
  EXPECT_EQ(zuRegionLabeler_Label(other, l.get()), -1);
  EXPECT_EQ(zuRegionLabeler_Label(wide, l.get()), -1);
  zuImageAlloc_Release(&other);
  zuImageAlloc_Release(&wide);
  zuRegionLabeler* r = nullptr;
  EXPECT_EQ(zuRegionLabeler_Create(nullptr, 4, 4), -2);
  EXPECT_EQ(zuRegionLabeler_Create(&r, 0, 4), -1);
  EXPECT_EQ(zuRegionLabeler_Create(&r, 4, -3), -1);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(zuRegionLabeler_Release(&r), 1);
  EXPECT_EQ(zuRegionLabeler_Release(nullptr), 1);
}

// Random masks against an independent route: the labelled pixels are the mask with its
// 8-connected enclosed background filled (flood fill of the border background), every 8-connected
// foreground component of OpenCV carries one label, and components that the filled mask keeps
// apart carry different labels.
TEST(ZuRegionLabeler, MatchesFloodFillAndOpenCvComponents) {
  std::mt19937 rng(7);
  for (int round = 0; round < 90; ++round) {
    const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 50);
    // Every third mask is sparse, with long empty runs under border background.
    const int density = round % 3 == 0 ? 2 + int(rng() % 6) : 20 + int(rng() % 60);
    cv::Mat m(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = int(rng() % 100) < density ? 255 : 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << w << "x" << h);

    // Border background by an 8-connected flood from every border background pixel.
    cv::Mat padded;
    cv::copyMakeBorder(m, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0), 8);
    const cv::Mat filled = padded(cv::Rect(1, 1, w, h)) != 128;

    Labeler l(w, h);
    const Labelled out = l.label(m);
    EXPECT_EQ(cv::countNonZero((out.labels != 0) != filled), 0);

    cv::Mat fgComp, filledComp;
    const int nFg = cv::connectedComponents(m, fgComp, 8, CV_32S);
    cv::connectedComponents(filled, filledComp, 8, CV_32S);
    std::map<int, int> labelOf;  // OpenCV foreground component -> our label
    std::map<int, int> areaOf;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int c = fgComp.at<int>(y, x);
        if (c == 0) continue;
        const int ours = out.labels.at<uint16_t>(y, x);
        auto it = labelOf.emplace(c, ours).first;
        EXPECT_EQ(it->second, ours);
      }
    EXPECT_EQ(int(labelOf.size()), nFg - 1);
    std::map<int, int> filledOf;  // our label -> filled component
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int ours = out.labels.at<uint16_t>(y, x);
        if (ours == 0) continue;
        auto it = filledOf.emplace(ours, filledComp.at<int>(y, x)).first;
        EXPECT_EQ(it->second, filledComp.at<int>(y, x));
      }
    std::set<int> distinct;
    for (const auto& kv : labelOf) distinct.insert(kv.second);
    EXPECT_EQ(int(distinct.size()), out.regions);
  }
}

}  // namespace
