// Random cascades, images and budgets through the object detector library: a cascade built from
// the input (any window, features, stage layout, thresholds and leaves, malformed ones included)
// is given to the handle; when it loads, a job on a random image runs in random budget slices and
// must end with the one-shot results, every result inside the image. Types 8 and 10 run on the
// same bytes with random sizes and row steps inside the buffer. No input may crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zone_fuzz_util.h"
#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

using zufuzz::check;

// Readers of the input: a value in [lo, hi] and a float of sixteenths in [-8, 8).
struct Reader : zufuzz::Reader {
  int32_t small(int lo, int hi) { return lo + int32_t(byte() % uint32_t(hi - lo + 1)); }
  float real() { return float(int(byte()) - 128) / 16.0f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Reader in{{bytes, size}};
  zuObjDetectorHandle h = nullptr;
  check(zuObjDetector_Create(&h, 1) == 0);

  // The cascade: well formed unless the first byte asks for raw values.
  const bool raw = in.byte() % 8 == 0;
  zuObjCascadeDesc d = kZuObjCascades[3];
  d.windowWidth = raw ? in.small(-1, 20) : in.small(3, 20);
  d.windowHeight = raw ? in.small(-1, 20) : in.small(3, 20);
  d.scaleFactor = raw ? 1.0f + float(in.byte()) / 64.0f : 1.05f + float(in.byte()) / 128.0f;
  std::vector<zuObjCascadeFeature> features(size_t(in.small(raw ? 0 : 1, 6)));
  for (auto& f : features) {
    if (raw) {
      f = {in.small(-1, 8), in.small(-1, 8), in.small(0, 4), in.small(0, 4)};
    } else {
      const int w = in.small(1, d.windowWidth / 3), h = in.small(1, d.windowHeight / 3);
      f = {in.small(0, d.windowWidth - 3 * w), in.small(0, d.windowHeight - 3 * h), w, h};
    }
  }
  const int featureCount = int(features.size());
  const int weak = in.small(raw ? 0 : 1, 12);
  std::vector<int32_t> nodeCounts(static_cast<size_t>(weak), 1);
  std::vector<zuObjCascadeNode> nodes(static_cast<size_t>(weak));
  std::vector<float> leaves(size_t(2 * weak));
  std::vector<uint32_t> subsets(size_t(8 * weak));
  for (int i = 0; i < weak; ++i) {
    nodes[size_t(i)] = {raw ? in.small(-1, featureCount) : in.small(0, featureCount - 1), 0.0f, -1,
                        0};
    leaves[size_t(2 * i)] = in.real();
    leaves[size_t(2 * i + 1)] = in.real();
    for (int k = 0; k < 8; ++k) subsets[size_t(8 * i + k)] = in.byte() * 0x01010101u;
  }
  std::vector<zuObjCascadeStage> stages(size_t(in.small(raw ? 0 : 1, 4)));
  int next = 0;
  for (auto& s : stages) {
    if (raw) {
      s = {in.small(-1, weak), in.small(0, 4), in.real()};
    } else {  // consecutive runs of weak classifiers, wrapping round
      const int n = in.small(1, weak);
      if (next + n > weak) next = 0;
      s = {next, n, in.real()};
      next += n;
    }
  }
  d.features = features.data();
  d.featureCount = int32_t(features.size());
  d.weakNodeCounts = nodeCounts.data();
  d.weakCount = weak;
  d.nodes = nodes.data();
  d.nodeCount = weak;
  d.leaves = leaves.data();
  d.leafCount = 2 * weak;
  d.subsets = subsets.data();
  d.subsetCount = 8 * weak;
  d.stages = stages.data();
  d.stageCount = int32_t(stages.size());
  const bool loaded = zuObjDetector_UseCascade(h, 3, &d) == 0;

  // The image: the rest of the input, with random geometry inside it.
  const int width = in.small(0, 48), height = in.small(0, 40);
  const int channels = in.small(0, 4);
  const int rowStep = width * (channels > 0 ? channels : 1) + in.small(-1, 3);
  const int minNeighbors = in.small(-1, 3);
  const int maxResults = in.small(-1, 40);
  const int32_t slice = in.small(0, 60);
  std::vector<uint8_t> pixels(size_t(rowStep > 0 ? rowStep : 1) * size_t(height > 0 ? height : 1));
  for (uint8_t& p : pixels) p = uint8_t(in.byte());
  std::vector<zuObjDetectorResult> one(41), parts(41);
  int oneCount = -1, partCount = -1;
  const int r = zuObjDetector_Detect(h, 3, minNeighbors, pixels.data(), width, height, rowStep,
                                     channels, one.data(), maxResults, &oneCount);
  if (loaded && r == 0) {
    check(oneCount >= 0 && oneCount <= (maxResults > 0 ? maxResults : 0));
    for (int i = 0; i < oneCount; ++i) {
      const zuObjDetectorResult& o = one[size_t(i)];
      check(o.type == 3 && o.x >= 0 && o.y >= 0 && o.width > 0 && o.height > 0);
      check(o.x + o.width <= width && o.y + o.height <= height);
    }
    zuObjDetectorJob* job = nullptr;
    check(zuObjDetector_PrepareJob(h, &job, 3, minNeighbors, pixels.data(), width, height,
                                   rowStep, channels) == 0);
    for (int run = 0; job->status == kZuObjJobPrepared || job->status == kZuObjJobSuspended;
         ++run) {
      int32_t budget = slice + (run > 200 ? 1000000 : 0);  // then finish
      check(zuObjDetector_Run(h, job, parts.data(), maxResults, &partCount, &budget) == 0);
    }
    check(job->status == kZuObjJobFinished && partCount == oneCount);
    check(std::memcmp(one.data(), parts.data(), sizeof(zuObjDetectorResult) * size_t(oneCount)) ==
          0);
    check(zuObjDetector_ReleaseJob(h, &job) == 0);
  }

  // Types 8 and 10 on the same bytes.
  check(zuObjDetector_SetSizeLimits(h, 1, 1 + int(in.byte())) == 0);
  for (int type : {8, 10}) {
    int count = -1;
    if (zuObjDetector_Detect(h, type, 0, pixels.data(), width, height, rowStep, channels,
                             one.data(), maxResults, &count) == 0)
      check(count == 0 || count == 1);
    else
      check(count == -1);
  }
  zuObjDetector_Release(&h);
  return 0;
}
