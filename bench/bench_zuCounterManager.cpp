// The counting lines' per-frame step with 8 vertical lines and 30 tracked walkers (the tracker
// benchmarks' synthetic scene at 320x240: rectangles crossing the frame at two pixels per frame,
// so the lines count), beside the zone of every box against every line computed with OpenCV:
// the four corners put through the line's side function with cv::transform, the signs counted
// with cv::countNonZero, the overlap with the segment from the rectangles' extents. Both sides see
// the same objects; their zones are checked equal before timing. Our step also keeps each
// object's zone history, counts and raises events. The scene is advanced untimed between
// iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "tracker_scene.h"
#include "zuCounterManager.h"
#include "zu_bench_main.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kLines = 8, kObjects = 30;

struct Bench {
  Bench() : scene(kObjects, TrackerScene::kWalk) {
    if (!scene.ok()) return;
    zuEngine* e = scene.engine();
    for (int l = 0; l < kLines; ++l) {
      iCounterLine line{};
      line.m_i_enable = 1;
      line.m_i_x1 = line.m_i_x2 = 10 + 10 * l;
      line.m_i_y1 = 0;
      line.m_i_y2 = 100;
      line.m_i_directionInX = 1;
      if (zuEngineManager_CollectionProperty_SetElement(e, 1310, l, &line) != 1) return;
    }
    scene.live()->counterEnabled = 0;
    for (; k < 30; ++k) scene.process(k);
    ok = true;
  }
  zuCounterManager* module() const {
    return static_cast<zuCounterManager*>(scene.engine()->modules[ZU_SLOT_COUNTER_MANAGER]);
  }
  std::vector<const zuCounterLineState*> lines() const {
    std::vector<const zuCounterLineState*> out;
    uint32_t* keys = nullptr;
    int n = 0;
    zuZoneStates_Keys(&module()->lines, &keys, &n);
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<const zuCounterLineState*>(zuZoneStates_Find(&module()->lines, keys[i])));
    void* p = keys;
    zuMemFree(&p);
    return out;
  }
  void advance() { scene.process(k++); }
  TrackerScene scene;
  int k = 0;
  bool ok = false;
};

// The zone of every object's box against every line, by OpenCV.
void opencvZones(const std::vector<const zuCounterLineState*>& lines, const zuObjectList* list,
                 std::vector<int>* zones) {
  int n = 0;
  zuObjectList_GetCount(list, &n);
  zones->assign(lines.size() * static_cast<size_t>(n), 0);
  cv::Mat corners(4, 1, CV_32FC2), s(4, 1, CV_32FC1), positive, negative;
  for (size_t l = 0; l < lines.size(); ++l) {
    const zuCounterLineState* line = lines[l];
    const cv::Matx13f side(line->side[0], line->side[1], line->side[2]);
    const cv::Rect segment(std::min(line->ax, line->bx), std::min(line->ay, line->by),
                           std::abs(line->bx - line->ax), std::abs(line->by - line->ay));
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      zuObjectList_GetAt(list, i, &o);
      const ZuRect& b = o->blob.box;
      const float x0 = static_cast<float>(b.x), y0 = static_cast<float>(b.y);
      const float x1 = static_cast<float>(b.x + b.width), y1 = static_cast<float>(b.y + b.height);
      corners.at<cv::Vec2f>(0) = {x0, y0};
      corners.at<cv::Vec2f>(1) = {x1, y0};
      corners.at<cv::Vec2f>(2) = {x1, y1};
      corners.at<cv::Vec2f>(3) = {x0, y1};
      cv::transform(corners, s, side);
      cv::compare(s, 0.0f, positive, cv::CMP_GT);
      cv::compare(s, 0.0f, negative, cv::CMP_LT);
      const int pos = cv::countNonZero(positive), neg = cv::countNonZero(negative);
      int z = 0;
      if (pos == 0) {
        z = kZuLineZoneOut;
      } else if (neg == 0) {
        z = kZuLineZoneIn;
      } else {
        // Across the segment when it lies within the box or overlaps more than 40 % of each side.
        const cv::Rect box(b.x, b.y, b.width, b.height);
        const bool inX = (segment.x >= box.x && segment.x + segment.width <= box.x + box.width) ||
                         (box.width > 0 && (std::min(box.x + box.width, segment.x + segment.width) -
                                            std::max(box.x, segment.x)) * 100 / box.width > 40);
        const bool inY = (segment.y >= box.y && segment.y + segment.height <= box.y + box.height) ||
                         (box.height > 0 && (std::min(box.y + box.height, segment.y + segment.height) -
                                             std::max(box.y, segment.y)) * 100 / box.height > 40);
        z = inX && inY ? kZuLineZoneAcross : kZuLineZoneBeside;
      }
      (*zones)[l * static_cast<size_t>(n) + static_cast<size_t>(i)] = z;
    }
  }
}

void BM_CountingStep(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  zuCounterManager* m = b.module();
  zuInputData* s = b.scene.live();
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    s->counterEnabled = 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuCounterManager_Process(m));
    state.PauseTiming();
    s->counterEnabled = 0;
    zuDynArray_SetCount(b.scene.common()->eventList, 0);
    state.ResumeTiming();
  }
  int counted = 0;
  for (const zuCounterLineState* l : b.lines()) counted += l->countIn + l->countOut;
  state.counters["objects"] = b.scene.objectCount();
  state.counters["lines"] = kLines;
  state.counters["crossings"] = counted;
  state.SetItemsProcessed(state.iterations() * kLines * b.scene.objectCount());
}
BENCHMARK(BM_CountingStep)->Unit(benchmark::kMicrosecond);

void BM_OpenCVZones(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<const zuCounterLineState*> lines = b.lines();
  const zuObjectList* list = b.scene.common()->objectList;
  std::vector<int> zones;
  opencvZones(lines, list, &zones);
  int n = 0;
  zuObjectList_GetCount(list, &n);
  for (size_t l = 0; l < lines.size(); ++l)
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      zuObjectList_GetAt(list, i, &o);
      const ZuRect& bx = o->blob.box;
      if (zuCounterManager_LineZone(lines[l], bx.x, bx.y, bx.width, bx.height) !=
          zones[l * static_cast<size_t>(n) + static_cast<size_t>(i)]) {
        state.SkipWithError("the zones differ");
        return;
      }
    }
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    state.ResumeTiming();
    opencvZones(lines, list, &zones);
    benchmark::DoNotOptimize(zones.data());
  }
  state.counters["objects"] = n;
  state.counters["lines"] = kLines;
  state.SetItemsProcessed(state.iterations() * kLines * n);
}
BENCHMARK(BM_OpenCVZones)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
