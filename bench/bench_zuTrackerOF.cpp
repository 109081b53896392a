// The optical-flow tracker and the object descriptors.
//
// BM_TrackingStageByType: the tracker manager's per-frame step alone on the synthetic scene of 10,
// 50 and 200 swinging checker-textured objects with tracker type 1 and type 6 (counter "points": the live feature
// points, at most 50 per object); the rest of the frame runs untimed.
// BM_FlowPeer: OpenCV's pyramidal Lucas-Kanade flow alone (one thread) with the tracker's window
// and pyramid settings on the same scene: the luminance of two consecutive frames of it (after
// the same 30 frames) and the feature points the tracker holds between them, so the "points"
// counter of both rows counts the same points: the floor the tracker's flow step stands on.
// BM_DescriptorPerObject: one descriptor update for an object box of 16x32, 64x128 and 160x200
// pixels (the box is resampled to about 900 pixels, so the time per object hardly grows).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

#include "ObjectDetection/zuObjectDescriptor.h"
#include "Trackers/zuTrackerOF.h"
#include "tracker_scene.h"
#include "zuImageAlloc.h"
#include "zu_bench_main.h"

namespace {

void BM_TrackingStageByType(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  TrackerScene scene(objects, TrackerScene::kSwing);
  if (!scene.ok()) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  scene.setTextured(true);
  zuInputData* s = scene.live();
  s->trackerType = static_cast<int32_t>(state.range(1));
  int k = 0;
  for (; k < 30; ++k) scene.process(k);
  timeTrackingStage(state, &scene, k);
  int points = 0;
  for (int i = 0; i < scene.objectCount(); ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(scene.common()->objectList, i, &o) == 1)
      for (const zuFeatureSlot& f : o->features) points += f.strength > 0;
  }
  state.counters["objects"] = scene.objectCount();
  state.counters["points"] = points;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackingStageByType)
    ->ArgsProduct({{10, 50, 200}, {1, 6}})
    ->ArgNames({"objects", "type"})
    ->Unit(benchmark::kMicrosecond);

// The live feature points of every object of the scene.
std::vector<cv::Point2f> livePoints(const TrackerScene& scene) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < scene.objectCount(); ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(scene.common()->objectList, i, &o) == 1)
      for (const zuFeatureSlot& f : o->features)
        if (f.strength > 0) points.emplace_back(f.x, f.y);
  }
  return points;
}

void BM_FlowPeer(benchmark::State& state) {
  cv::setNumThreads(1);
  TrackerScene scene(static_cast<int>(state.range(0)), TrackerScene::kSwing);
  if (!scene.ok()) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  scene.setTextured(true);
  scene.live()->trackerType = static_cast<int32_t>(state.range(1));
  int k = 0;
  for (; k < 30; ++k) scene.process(k);
  // Frame k - 1's luminance and points, then frame k's luminance: what the next flow step reads.
  const std::vector<cv::Point2f> in = livePoints(scene);
  const cv::Mat a = cv::cvarrToMat(scene.common()->prevGrayFrame).clone();
  scene.process(k);
  const cv::Mat b = cv::cvarrToMat(scene.common()->prevGrayFrame).clone();
  if (in.empty()) {
    state.SkipWithError("the tracker holds no feature points");
    return;
  }
  std::vector<cv::Point2f> out;
  std::vector<uint8_t> st;
  std::vector<float> err;
  for (auto _ : state) {
    cv::calcOpticalFlowPyrLK(
        a, b, in, out, st, err, cv::Size(kZuFlowWindow, kZuFlowWindow), 5,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.01), 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["points"] = static_cast<double>(in.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
// Type 6 is the feature-flow tracker (type 1 holds no feature points).
BENCHMARK(BM_FlowPeer)
    ->ArgsProduct({{10, 50, 200}, {6}})
    ->ArgNames({"objects", "type"})
    ->Unit(benchmark::kMicrosecond);

void BM_DescriptorPerObject(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  ZuImage *frame = nullptr, *s8 = nullptr, *s16 = nullptr;
  zuImageAlloc_Create(&frame, 320, 240, IPL_DEPTH_8U, 1);
  zuImageAlloc_Create(&s8, 320, 240, IPL_DEPTH_8U, 1);
  zuImageAlloc_Create(&s16, 320, 240, IPL_DEPTH_16U, 1);
  cv::Mat m(240, 320, CV_8UC1, frame->imageData, static_cast<size_t>(frame->widthStep));
  cv::RNG rng(3);
  rng.fill(m, cv::RNG::UNIFORM, 0, 255);
  std::vector<float> hist(kZuUscfBins, 0.0f);
  const ZuRect box{10, 10, w, h};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        zuUSCFDescriptor_Update(hist.data(), frame, &box, nullptr, 0, s8, s16));
  state.SetItemsProcessed(state.iterations());
  zuImageAlloc_Release(&frame);
  zuImageAlloc_Release(&s8);
  zuImageAlloc_Release(&s16);
}
BENCHMARK(BM_DescriptorPerObject)
    ->Args({16, 32})
    ->Args({64, 128})
    ->Args({160, 200})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
