// zuGenLbpCascade: writes the built-in frontal-face cascade tables of the LBP face detector
// (src/engine/FaceDetection/zuFaceDetectorLbp_tables.cpp) from OpenCV's published frontal-face
// LBP cascade, lbpcascade_frontalface.xml of opencv-data.
//
//   zuGenLbpCascade <lbpcascade_frontalface.xml> <output .cpp>
//
// The cascade is checked against the form the detector is built for (a boosted cascade of
// MB-LBP stumps with 256 codes on a 24 x 24 window, 20 stages of 3, 4, 4, 5, 5, 5, 5, 6, 7, 7, 7,
// 7, 8, 9, 10, 9, 9, 9, 10, 10 weak classifiers, 136 features that fit the window); anything
// else stops the program with a message and exit code 1, and nothing is written. The output
// depends only on the cascade's numbers, so regenerating it reproduces the committed file byte
// for byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kWindow = 24;
constexpr int kStageCount = 20;
constexpr int kWeakCount = 139;
constexpr int kFeatureCount = 136;
constexpr int kSubsetWords = 8;
constexpr int kStageWeak[kStageCount] = {3, 4, 4, 5, 5,  5, 5, 6, 7,  7,
                                         7, 7, 8, 9, 10, 9, 9, 9, 10, 10};

struct Weak {
  int feature;
  uint32_t subset[kSubsetWords];
  float inSubset;
  float notInSubset;
};

struct Stage {
  int first;
  int count;
  float threshold;
};

struct Cascade {
  std::vector<int> features;  // x, y, width, height per feature
  std::vector<Stage> stages;
  std::vector<Weak> weak;
};

bool fail(const char* what) {
  std::fprintf(stderr, "zuGenLbpCascade: %s\n", what);
  return false;
}

bool readInt(const cv::FileNode& node, int* value) {
  if (!node.isInt()) return false;
  *value = static_cast<int>(node);
  return true;
}

bool readReal(const cv::FileNode& node, double* value) {
  if (!node.isReal() && !node.isInt()) return false;
  *value = static_cast<double>(node);
  return true;
}

bool readStage(const cv::FileNode& node, int index, Cascade* cascade) {
  int weakCount = 0;
  double threshold = 0.0;
  if (!readInt(node["maxWeakCount"], &weakCount) || !readReal(node["stageThreshold"], &threshold))
    return fail("a stage lacks maxWeakCount or stageThreshold");
  const cv::FileNode weak = node["weakClassifiers"];
  if (!weak.isSeq() || static_cast<int>(weak.size()) != weakCount || weakCount != kStageWeak[index])
    return fail("a stage's weak classifier count differs from the expected cascade");
  cascade->stages.push_back(
      {static_cast<int>(cascade->weak.size()), weakCount, static_cast<float>(threshold)});
  for (const cv::FileNode& w : weak) {
    const cv::FileNode nodes = w["internalNodes"];
    const cv::FileNode leaves = w["leafValues"];
    // One categorical stump: left child, right child, feature index, then the 256-bit subset.
    if (!nodes.isSeq() || nodes.size() != 3 + kSubsetWords || !leaves.isSeq() || leaves.size() != 2)
      return fail("a weak classifier is not a stump with an 8-word subset and two leaves");
    int left = 0;
    int right = 0;
    Weak out{};
    if (!readInt(nodes[0], &left) || !readInt(nodes[1], &right) || !readInt(nodes[2], &out.feature))
      return fail("a weak classifier's node is not made of integers");
    if (left != 0 || right != -1) return fail("a weak classifier has inner nodes");
    if (out.feature < 0 || out.feature >= kFeatureCount)
      return fail("a weak classifier names a feature outside the feature list");
    for (int k = 0; k < kSubsetWords; ++k) {
      int word = 0;
      if (!readInt(nodes[3 + k], &word)) return fail("a subset word is not an integer");
      out.subset[k] = static_cast<uint32_t>(word);
    }
    double in = 0.0;
    double notIn = 0.0;
    if (!readReal(leaves[0], &in) || !readReal(leaves[1], &notIn))
      return fail("a leaf value is not a number");
    out.inSubset = static_cast<float>(in);
    out.notInSubset = static_cast<float>(notIn);
    cascade->weak.push_back(out);
  }
  return true;
}

bool readCascade(const char* path, Cascade* cascade) {
  cv::FileStorage fs;
  try {
    if (!fs.open(path, cv::FileStorage::READ)) return fail("cannot open the cascade file");
  } catch (const cv::Exception&) {
    return fail("the cascade file is not a readable OpenCV storage");
  }
  const cv::FileNode root = fs["cascade"];
  if (root.empty()) return fail("no cascade node");
  if (static_cast<std::string>(root["stageType"]) != "BOOST" ||
      static_cast<std::string>(root["featureType"]) != "LBP")
    return fail("not a boosted LBP cascade");
  int width = 0;
  int height = 0;
  int stageNum = 0;
  int codes = 0;
  if (!readInt(root["width"], &width) || !readInt(root["height"], &height) || width != kWindow ||
      height != kWindow)
    return fail("the window is not 24 x 24");
  if (!readInt(root["stageNum"], &stageNum) || stageNum != kStageCount)
    return fail("the cascade does not have 20 stages");
  if (!readInt(root["featureParams"]["maxCatCount"], &codes) || codes != 256)
    return fail("the features do not have 256 codes");
  const cv::FileNode stages = root["stages"];
  if (!stages.isSeq() || static_cast<int>(stages.size()) != kStageCount)
    return fail("the stage list does not hold 20 stages");
  for (int i = 0; i < kStageCount; ++i)
    if (!readStage(stages[i], i, cascade)) return false;
  if (static_cast<int>(cascade->weak.size()) != kWeakCount)
    return fail("the cascade does not have 139 weak classifiers");
  const cv::FileNode features = root["features"];
  if (!features.isSeq() || static_cast<int>(features.size()) != kFeatureCount)
    return fail("the cascade does not have 136 features");
  for (const cv::FileNode& f : features) {
    const cv::FileNode rect = f["rect"];
    if (!rect.isSeq() || rect.size() != 4) return fail("a feature is not one rectangle");
    int v[4];
    for (int k = 0; k < 4; ++k)
      if (!readInt(rect[k], &v[k])) return fail("a feature rectangle is not made of integers");
    // The 3 x 3 grid of cells must lie inside the window.
    if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1 || v[0] + 3 * v[2] > kWindow ||
        v[1] + 3 * v[3] > kWindow)
      return fail("a feature's cell grid leaves the 24 x 24 window");
    cascade->features.insert(cascade->features.end(), v, v + 4);
  }
  return true;
}

// Shortest decimal form that reads back as the same float, as a C++ float literal.
std::string floatLiteral(float value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s + "f";
}

bool writeTables(const char* path, const Cascade& c) {
  std::string out;
  char line[256];
  out +=
      "// The built-in frontal-face cascade of the LBP face detector: OpenCV's published\n"
      "// frontal-face LBP cascade (lbpcascade_frontalface.xml of opencv-data), 24 x 24 window.\n"
      "// Generated by tools/zuGenLbpCascade; do not edit. To regenerate, build the target\n"
      "// zu_regen_lbp_tables, or run from the source folder\n"
      "//   zuGenLbpCascade <lbpcascade_frontalface.xml> "
      "src/engine/FaceDetection/zuFaceDetectorLbp_tables.cpp\n"
      "#include \"FaceDetection/zuFaceDetectorLbp.h\"\n\n";
  std::snprintf(line, sizeof(line),
                "const int kZuLbpFeatureCount = %d;\nconst int kZuLbpStageCount = %d;\n"
                "const int kZuLbpWeakCount = %d;\n\n",
                kFeatureCount, kStageCount, kWeakCount);
  out += line;

  out += "// Cell rectangle {x, y, width, height} of each feature's 3 x 3 grid, window pixels.\n";
  std::snprintf(line, sizeof(line), "const zuLbpFeatureRect kZuLbpFeatures[%d] = {\n",
                kFeatureCount);
  out += line;
  for (int i = 0; i < kFeatureCount; ++i) {
    std::snprintf(line, sizeof(line), "    {%d, %d, %d, %d},  // %d\n", c.features[4 * i],
                  c.features[4 * i + 1], c.features[4 * i + 2], c.features[4 * i + 3], i);
    out += line;
  }
  out += "};\n\n";

  out += "// {first weak classifier, weak classifier count, stage threshold}.\n";
  std::snprintf(line, sizeof(line), "const zuLbpStage kZuLbpStages[%d] = {\n", kStageCount);
  out += line;
  for (int i = 0; i < kStageCount; ++i) {
    std::snprintf(line, sizeof(line), "    {%d, %d, %s},  // stage %d\n", c.stages[i].first,
                  c.stages[i].count, floatLiteral(c.stages[i].threshold).c_str(), i);
    out += line;
  }
  out += "};\n\n";

  out += "// 256-bit code set of each weak classifier (bit code % 32 of word code / 32).\n";
  std::snprintf(line, sizeof(line), "const uint32_t kZuLbpSubsets[%d][8] = {\n", kWeakCount);
  out += line;
  for (int i = 0; i < kWeakCount; ++i) {
    const uint32_t* s = c.weak[i].subset;
    std::snprintf(line, sizeof(line),
                  "    {0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu},\n",
                  s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    out += line;
  }
  out += "};\n\n";

  out += "// {feature index, threshold, left, right}; the stumps use only the feature index.\n";
  std::snprintf(line, sizeof(line), "const zuLbpNode kZuLbpNodes[%d] = {\n", kWeakCount);
  out += line;
  for (int i = 0; i < kWeakCount; ++i) {
    std::snprintf(line, sizeof(line), "    {%d, 0.0f, -1, 0},\n", c.weak[i].feature);
    out += line;
  }
  out += "};\n\n";

  out += "// {value when the code is in the subset, value when it is not}.\n";
  std::snprintf(line, sizeof(line), "const zuLbpLeaf kZuLbpLeaves[%d] = {\n", kWeakCount);
  out += line;
  for (int i = 0; i < kWeakCount; ++i) {
    std::snprintf(line, sizeof(line), "    {%s, %s},\n", floatLiteral(c.weak[i].inSubset).c_str(),
                  floatLiteral(c.weak[i].notInSubset).c_str());
    out += line;
  }
  out += "};\n";

  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return fail("cannot create the output file");
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) return fail("cannot write the output file");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zuGenLbpCascade <lbpcascade_frontalface.xml> <output.cpp>\n");
    return 2;
  }
  Cascade cascade;
  if (!readCascade(argv[1], &cascade)) return 1;
  if (!writeTables(argv[2], cascade)) return 1;
  return 0;
}
