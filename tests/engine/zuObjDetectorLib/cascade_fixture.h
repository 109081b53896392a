// Hand-made LBP stump cascades for the object detector library's tests and benchmark: a builder
// that keeps the arrays and hands out a descriptor over them, a seeded random cascade, and seeded
// test images.
#ifndef ZU_TESTS_ENGINE_ZUOBJDETECTORLIB_CASCADE_FIXTURE_H
#define ZU_TESTS_ENGINE_ZUOBJDETECTORLIB_CASCADE_FIXTURE_H

#include <cstdint>
#include <random>
#include <vector>

#include "zuObjDetectorLib/zuCascade.h"

struct CascadeFixture {
  int32_t windowWidth = 12;
  int32_t windowHeight = 12;
  float scaleFactor = 1.1f;
  std::vector<zuObjCascadeStage> stages;
  std::vector<int32_t> nodeCounts;
  std::vector<zuObjCascadeNode> nodes;
  std::vector<float> leaves;
  std::vector<uint32_t> subsets;
  std::vector<zuObjCascadeFeature> features;

  int addFeature(int x, int y, int w, int h) {
    features.push_back(zuObjCascadeFeature{x, y, w, h});
    return int(features.size()) - 1;
  }
  void addStage(float threshold) {
    stages.push_back(zuObjCascadeStage{int32_t(nodes.size()), 0, threshold});
  }
  // A stump of the last stage: leaf inSubset when the feature's code is one of codes.
  void addWeak(int feature, const std::vector<int>& codes, float inSubset, float notInSubset) {
    nodeCounts.push_back(1);
    nodes.push_back(zuObjCascadeNode{feature, 0.0f, -1, 0});
    leaves.push_back(inSubset);
    leaves.push_back(notInSubset);
    uint32_t words[8] = {};
    for (int c : codes) words[c / 32] |= 1u << (c % 32);
    subsets.insert(subsets.end(), words, words + 8);
    stages.back().weakCount += 1;
  }
  zuObjCascadeDesc desc() const {
    return zuObjCascadeDesc{1,
                            0,
                            1,
                            256,
                            windowWidth,
                            windowHeight,
                            stages.data(),
                            int32_t(stages.size()),
                            nodeCounts.data(),
                            int32_t(nodeCounts.size()),
                            nodes.data(),
                            int32_t(nodes.size()),
                            leaves.data(),
                            int32_t(leaves.size()),
                            subsets.data(),
                            int32_t(subsets.size()),
                            features.data(),
                            int32_t(features.size()),
                            scaleFactor};
  }
};

// A random cascade on a 24 x 24 window: stageCount stages of weakPerStage stumps over random
// features; each stump's subset holds half the codes, so windows pass each stage about as often as
// the thresholds allow (set so that some windows run through every stage).
inline CascadeFixture randomCascade(uint32_t seed, int stageCount, int weakPerStage,
                                    float threshold) {
  std::mt19937 rng(seed);
  CascadeFixture c;
  c.windowWidth = 24;
  c.windowHeight = 24;
  for (int i = 0; i < 40; ++i) {
    const int w = 1 + int(rng() % 4), h = 1 + int(rng() % 4);
    c.addFeature(int(rng() % uint32_t(24 - 3 * w + 1)), int(rng() % uint32_t(24 - 3 * h + 1)), w,
                 h);
  }
  for (int s = 0; s < stageCount; ++s) {
    c.addStage(threshold);
    for (int k = 0; k < weakPerStage; ++k) {
      std::vector<int> codes;
      for (int code = 0; code < 256; ++code)
        if (rng() % 2 == 0) codes.push_back(code);
      c.addWeak(int(rng() % 40), codes, 1.0f, -1.0f);
    }
  }
  return c;
}

// width x height grey noise (row step = width).
inline std::vector<uint8_t> noiseImage(uint32_t seed, int width, int height) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> img(size_t(width) * height);
  for (uint8_t& p : img) p = uint8_t(rng() & 255);
  return img;
}

#endif  // ZU_TESTS_ENGINE_ZUOBJDETECTORLIB_CASCADE_FIXTURE_H
