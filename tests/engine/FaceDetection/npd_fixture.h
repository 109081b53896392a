// Small NPD models built in a test: trees of split nodes over the 20 x 20 base window, with the
// window-size table of the built-in models, handed out as a zuNpdModel over the builder's arrays.
#ifndef ZU_TESTS_ENGINE_FACEDETECTION_NPD_FIXTURE_H
#define ZU_TESTS_ENGINE_FACEDETECTION_NPD_FIXTURE_H

#include <cstdint>
#include <vector>

#include "FaceDetection/zuFaceDetectorNpd.h"

struct NpdModelBuilder {
  std::vector<int32_t> sizes{20, 24, 29, 35, 41, 50, 60, 72, 86, 103};
  std::vector<int32_t> roots;
  std::vector<double> thresholds;
  std::vector<int32_t> first, second;
  std::vector<uint8_t> lower, upper;
  std::vector<int32_t> leftChildren, rightChildren;
  std::vector<double> leaves;
  std::vector<uint8_t> cuts;  // filled by model()

  // A new tree whose root is the next node added; the running score must reach threshold.
  void beginTree(double threshold) {
    roots.push_back(static_cast<int32_t>(first.size()));
    thresholds.push_back(threshold);
  }
  // A split node comparing window pixels p (first) and q (second); children are node indices
  // or ~leaf.
  void addNode(int p, int q, uint8_t lo, uint8_t up, int32_t left, int32_t right) {
    first.push_back(p);
    second.push_back(q);
    lower.push_back(lo);
    upper.push_back(up);
    leftChildren.push_back(left);
    rightChildren.push_back(right);
  }
  void addLeaf(double value) { leaves.push_back(value); }
  // A tree of one node: leftValue when the node test goes left, else rightValue.
  void addStump(int p, int q, uint8_t lo, uint8_t up, double leftValue, double rightValue,
                double threshold) {
    beginTree(threshold);
    const int32_t leaf = static_cast<int32_t>(leaves.size());
    addNode(p, q, lo, up, ~leaf, ~(leaf + 1));
    addLeaf(leftValue);
    addLeaf(rightValue);
  }
  // The descriptor; valid while the builder lives and is not changed.
  zuNpdModel model() {
    cuts = lower;
    cuts.insert(cuts.end(), upper.begin(), upper.end());
    return zuNpdModel{static_cast<int32_t>(sizes.size()),
                      static_cast<int32_t>(roots.size()),
                      static_cast<int32_t>(first.size()),
                      static_cast<int32_t>(leaves.size()),
                      sizes.data(),
                      roots.data(),
                      thresholds.data(),
                      first.data(),
                      second.data(),
                      cuts.data(),
                      leftChildren.data(),
                      rightChildren.data(),
                      leaves.data(),
                      nullptr};
  }
};

// One scan by a fresh detector carrying the model (null: none); *out goes in as it is.
inline void npdScan(const zuNpdModel* model, const uint8_t* pixels, int width, int height,
                    int step, std::vector<zuNpdDetection>* out, int minSize, int maxSize,
                    int treeLimit = 0, double stepFactor = 1.0, int stepRule = 0) {
  zuFaceDetectorNpd d{};
  zuFaceDetectorNpd_Init(&d);
  zuFaceDetectorNpd_SetModel(&d, model);
  zuFaceDetectorNpd_Detect(&d, pixels, width, height, step, out, minSize, maxSize, treeLimit,
                           stepFactor, stepRule);
  zuFaceDetectorNpd_Release(&d);
}

#endif  // ZU_TESTS_ENGINE_FACEDETECTION_NPD_FIXTURE_H
