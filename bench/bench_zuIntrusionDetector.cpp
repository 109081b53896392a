// The intrusion detector's per-frame step with 32 zones and 30 tracked objects, in mode 0 and in
// mode 2 (the recent-motion coverage of each zone as well), beside the same shares computed
// with OpenCV: for every zone and object, the object's label pixels inside the zone within its
// clipped box (cv::compare, cv::bitwise_and, cv::countNonZero; zone areas counted once before
// timing), and in mode 2 the motion pixels inside each zone (cv::bitwise_and, cv::sum). Both sides see the same objects; their shares are checked equal before
// timing. The scene is the tracker benchmarks' synthetic one (30 swinging rectangles at
// 320x240), advanced untimed between iterations.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "tracker_scene.h"
#include "zuCommonStorage.h"
#include "zuIntrusionDetector.h"
#include "zu_bench_main.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kZones = 32, kObjects = 30;

// 32 zones: rectangles of a 8 x 4 grid, each two cells wide, drawn at 64 x 48.
std::vector<cv::Mat> zoneMasks() {
  std::vector<cv::Mat> masks;
  for (int z = 0; z < kZones; ++z) {
    cv::Mat m = cv::Mat::zeros(48, 64, CV_8U);
    const int cx = (z % 8) * 8, cy = (z / 8) * 12;
    m(cv::Rect(cx, cy, std::min(16, 64 - cx), 12)).setTo(255);
    masks.push_back(m);
  }
  return masks;
}

struct Bench {
  explicit Bench(int mode) : scene(kObjects, TrackerScene::kSwing) {
    if (!scene.ok()) return;
    masks = zoneMasks();
    zuEngine* e = scene.engine();
    for (int z = 0; z < kZones; ++z) {
      iIntrusionDetector zone{};
      zone.m_i_enable = 1;
      zone.m_i_objClassBitMask = 255;
      zone.m_u_intrusionMask = {masks[z].data, 64 * 48, 64, 48, 64};
      if (zuEngineManager_CollectionProperty_SetElement(e, 1201, z, &zone) != 1) return;
    }
    scene.live()->intrusionDetectorMode = mode;
    scene.live()->intrusionDetectorEnabled = 0;
    for (; k < 30; ++k) scene.process(k);
    ok = true;
  }
  zuIntrusionDetector* module() const {
    return static_cast<zuIntrusionDetector*>(scene.engine()->modules[ZU_SLOT_INTRUSION_DETECTOR]);
  }
  void advance() { scene.process(k++); }
  TrackerScene scene;
  std::vector<cv::Mat> masks;
  int k = 0;
  bool ok = false;
};

cv::Mat matOf(const ZuImage* im, int type) {
  return cv::Mat(im->height, im->width, type, im->imageData, static_cast<size_t>(im->widthStep));
}

// The shares by OpenCV: percent[z * n + i] for zone z and object i, and the coverage per zone.
void opencvShares(zuAllData* data, const std::vector<cv::Mat>& zones,
                  const std::vector<int>& areas, const cv::Mat* motion, std::vector<int>* percent,
                  std::vector<int>* coverage) {
  const zuCommonData* c = data->commonData;
  const cv::Mat labels = matOf(c->objectLabels, CV_16U);
  int n = 0;
  zuObjectList_GetCount(c->objectList, &n);
  percent->assign(zones.size() * static_cast<size_t>(n), 0);
  coverage->assign(zones.size(), 0);
  const int W = labels.cols, H = labels.rows;
  cv::Mat same, both;
  for (size_t z = 0; z < zones.size(); ++z) {
    const int area = areas[z];
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      zuObjectList_GetAt(c->objectList, i, &o);
      const ZuRect& b = o->measuredBlob.box;
      const int x0 = std::clamp(b.x, 0, W - 2), y0 = std::clamp(b.y, 0, H - 2);
      const int x1 = std::max(x0 + 1, std::min(W - 1, b.x + b.width));
      const int y1 = std::max(y0 + 1, std::min(H - 1, b.y + b.height));
      const cv::Rect r(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
      cv::compare(labels(r), cv::Scalar(static_cast<uint16_t>(o->id + 1)), same, cv::CMP_EQ);
      cv::bitwise_and(same, zones[z](r), both);
      const int d = std::min(area, o->pixelCount);
      (*percent)[z * n + i] = d < 1 ? 0 : 100 * cv::countNonZero(both) / d;
    }
    if (motion != nullptr) {
      cv::bitwise_and(*motion, zones[z], both);
      const int covered = static_cast<int>(cv::sum(both)[0] / 255);
      (*coverage)[z] = area > 0 ? 100 * covered / area : 0;
    }
  }
}

void BM_IntrusionStep(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Bench b(mode);
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  zuIntrusionDetector* m = b.module();
  zuInputData* s = b.scene.live();
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    s->intrusionDetectorEnabled = 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuIntrusionDetector_Process(m));
    state.PauseTiming();
    s->intrusionDetectorEnabled = 0;
    zuDynArray_SetCount(b.scene.common()->eventList, 0);
    state.ResumeTiming();
  }
  state.counters["objects"] = b.scene.objectCount();
  state.counters["zones"] = kZones;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntrusionStep)->Arg(0)->Arg(2)->ArgName("mode")->Unit(benchmark::kMicrosecond);

void BM_OpenCVShares(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Bench b(mode);
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  zuAllData* data = b.scene.engine()->allData;
  zuIntrusionDetector* m = b.module();
  // The working masks at the internal size, as the detector holds them.
  std::vector<cv::Mat> zones;
  uint32_t* keys = nullptr;
  int nKeys = 0;
  zuZoneStates_Keys(&m->zones, &keys, &nKeys);
  for (int i = 0; i < nKeys; ++i)
    zones.push_back(matOf(static_cast<zuIntrusionZoneState*>(zuZoneStates_Find(&m->zones, keys[i]))
                              ->zone.mask,
                          CV_8U));
  // The zone areas once, as the detector keeps them.
  std::vector<int> areas;
  for (const cv::Mat& zm : zones) areas.push_back(cv::countNonZero(zm));
  // Equal shares before timing.
  std::vector<int> percent, coverage;
  ZuImage* motion = nullptr;
  int reached = 0;
  if (mode == 2 &&
      (zuCommonStorage_GetRecentMotionMask(data, 10, &motion, &reached) != 1 || reached == 0)) {
    state.SkipWithError("no recent motion mask");
    return;
  }
  cv::Mat motionMat = motion != nullptr ? matOf(motion, CV_8U) : cv::Mat();
  opencvShares(data, zones, areas, mode == 2 ? &motionMat : nullptr, &percent, &coverage);
  int n = 0;
  zuObjectList_GetCount(data->commonData->objectList, &n);
  for (int z = 0; z < nKeys; ++z)
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      zuObjectList_GetAt(data->commonData->objectList, i, &o);
      const auto* st = static_cast<zuIntrusionZoneState*>(zuZoneStates_Find(&m->zones, keys[z]));
      if (zuIntrusionDetector_InsidePercent(m, o, st) != percent[z * n + i]) {
        state.SkipWithError("the shares differ");
        return;
      }
    }
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    if (mode == 2) zuCommonStorage_GetRecentMotionMask(data, 10, &motion, &reached);
    state.ResumeTiming();
    opencvShares(data, zones, areas, mode == 2 ? &motionMat : nullptr, &percent, &coverage);
    benchmark::DoNotOptimize(percent.data());
  }
  void* k = keys;
  zuMemFree(&k);
  state.counters["objects"] = n;
  state.counters["zones"] = kZones;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCVShares)->Arg(0)->Arg(2)->ArgName("mode")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
