// A second route through the LBP face cascade for the tests: cell sums added up pixel by pixel
// (no integral image), the cascade tables read stage by stage, and the multi-scale scan written
// out from its rules with OpenCV's own bilinear resize. The detector's results are compared with
// these.
#ifndef ZU_TESTS_ENGINE_FACEDETECTION_LBP_REFERENCE_H
#define ZU_TESTS_ENGINE_FACEDETECTION_LBP_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "FaceDetection/zuFaceDetectorLbp.h"

// An image header over a Mat's pixels (no copy), as the engine hands images to the detector.
inline ZuImage lbpHeaderOf(const cv::Mat& m) {
  ZuImage h;
  cvInitImageHeader(&h, cvSize(m.cols, m.rows), IPL_DEPTH_8U, m.channels());
  cvSetData(&h, const_cast<uchar*>(m.data), static_cast<int>(m.step));
  return h;
}

struct LbpDetectorDeleter {
  void operator()(zuFaceDetectorLbp* d) const { zuFaceDetectorLbp_Destroy(&d); }
};
using LbpDetectorPtr = std::unique_ptr<zuFaceDetectorLbp, LbpDetectorDeleter>;

inline int64_t lbpRefCellSum(const cv::Mat& g, int x, int y, int w, int h) {
  int64_t sum = 0;
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c) sum += g.at<uint8_t>(r, c);
  return sum;
}

// The code of a feature whose grid starts at window (wx, wy): bits 128, 64, 32 along the top
// row of cells, 16 right middle, 8, 4, 2 along the bottom row from the right, 1 left middle.
inline int lbpRefCode(const cv::Mat& g, int wx, int wy, const zuLbpFeatureRect& f) {
  int64_t s[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      s[i][j] =
          lbpRefCellSum(g, wx + f.x + j * f.width, wy + f.y + i * f.height, f.width, f.height);
  const int64_t c = s[1][1];
  return (s[0][0] >= c) * 128 + (s[0][1] >= c) * 64 + (s[0][2] >= c) * 32 + (s[1][2] >= c) * 16 +
         (s[2][2] >= c) * 8 + (s[2][1] >= c) * 4 + (s[2][0] >= c) * 2 + (s[1][0] >= c) * 1;
}

// 1 when the window passes the built-in cascade, else minus the first failing stage.
inline int lbpRefStages(const cv::Mat& g, int wx, int wy) {
  for (int s = 0; s < kZuLbpStageCount; ++s) {
    double sum = 0.0;
    for (int k = 0; k < kZuLbpStages[s].count; ++k) {
      const int w = kZuLbpStages[s].first + k;
      const int code = lbpRefCode(g, wx, wy, kZuLbpFeatures[kZuLbpNodes[w].featureIndex]);
      const bool in = (kZuLbpSubsets[w][code / 32] & (1u << (code % 32))) != 0;
      sum += in ? kZuLbpLeaves[w].inSubset : kZuLbpLeaves[w].notInSubset;
    }
    if (sum < kZuLbpStages[s].threshold) return -s;
  }
  return 1;
}

struct LbpRefScan {
  std::vector<ZuRect> hits;  // raw window hits in image pixels, scan order
  int64_t windows = 0;       // windows evaluated
  int scales = 0;            // scales scanned
};

// The scan from its rules: scales s0 = max(minH / 24, 1) upward by the factor while below
// s1 = max(maxH / 24, 1); window side (int)(24 s) within the limits; the image resized to
// (int)(W / s) x (int)(H / s); step 2 until s passes 2 s0, then 1 (or the given step); a window
// is evaluated only when it keeps one pixel off the right and bottom border; a window failing
// stage 0 skips the next position.
inline LbpRefScan lbpRefScan(const cv::Mat& g, double factor, int minW, int minH, int maxW,
                             int maxH, int step) {
  LbpRefScan out;
  const double s0 = std::max(minH / 24.0, 1.0);
  const double s1 = std::max(maxH / 24.0, 1.0);
  for (double s = s0; s < s1; s *= factor) {
    const int ws = static_cast<int>(24 * s);
    const int sw = static_cast<int>(g.cols / s);
    const int sh = static_cast<int>(g.rows / s);
    if (sw - 24 <= 0 || sh - 24 < 1) break;
    if (ws < minW || ws > maxW || ws < minH || ws > maxH) continue;
    const int st = step > 0 ? step : (s > 2 * s0 ? 1 : 2);
    cv::Mat scaled;
    cv::resize(g, scaled, cv::Size(sw, sh), 0, 0, cv::INTER_LINEAR);
    ++out.scales;
    for (int y = 0; y < sh - 24; y += st) {
      for (int x = 0; x < sw - 24; x += st) {
        if (x + 24 >= sw - 1 || y + 24 >= sh - 1) continue;  // touches the border
        ++out.windows;
        const int r = lbpRefStages(scaled, x, y);
        if (r == 1)
          out.hits.push_back({static_cast<int>(x * s), static_cast<int>(y * s), ws, ws});
        else if (r == 0)
          x += st;
      }
    }
  }
  return out;
}

inline std::string lbpRectsText(const std::vector<ZuRect>& v) {
  std::string s;
  for (const ZuRect& r : v)
    s += "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
         ", " + std::to_string(r.height) + "} ";
  return s;
}

inline bool lbpSameRects(const std::vector<ZuRect>& a, const std::vector<ZuRect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
        a[i].height != b[i].height)
      return false;
  return true;
}

// Intersection over union.
inline double lbpOverlap(const ZuRect& a, const ZuRect& b) {
  const int ix = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int iy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (ix <= 0 || iy <= 0) return 0.0;
  const double inter = static_cast<double>(ix) * iy;
  return inter / (static_cast<double>(a.width) * a.height +
                  static_cast<double>(b.width) * b.height - inter);
}

#endif  // ZU_TESTS_ENGINE_FACEDETECTION_LBP_REFERENCE_H
