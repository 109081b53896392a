// The service monitor's per-frame measure with 8 zones and 30 tracked objects, beside the same
// measure written with OpenCV the plain way: for every zone and object, the object's footprint
// (the foreground inside its clipped box, or the box one pixel larger while the zone is
// occupied) in a zeroed image, ANDed with the zone, ORed into the occupied image and counted
// (cv::Mat::setTo, copyTo, cv::rectangle, cv::bitwise_and, cv::bitwise_or, cv::countNonZero).
// Both sides see the same objects; the occupied shares and main objects of every zone are
// checked equal before timing, with the zones free and with them occupied. The scene is the
// tracker benchmarks' synthetic one (30 swinging rectangles at 320x240), advanced untimed.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "tracker_scene.h"
#include "zuServiceMonitor.h"
#include "zu_bench_main.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kZones = 8, kObjects = 30;

// 8 zones: the cells of a 4 x 2 grid, drawn at 64 x 48.
std::vector<cv::Mat> zoneMasks() {
  std::vector<cv::Mat> masks;
  for (int z = 0; z < kZones; ++z) {
    cv::Mat m = cv::Mat::zeros(48, 64, CV_8U);
    m(cv::Rect((z % 4) * 16, (z / 4) * 24, 16, 24)).setTo(255);
    masks.push_back(m);
  }
  return masks;
}

cv::Mat matOf(const ZuImage* im) {
  return cv::Mat(im->height, im->width, CV_8U, im->imageData, static_cast<size_t>(im->widthStep));
}

struct Bench {
  explicit Bench(int occupied) : scene(kObjects, TrackerScene::kSwing) {
    if (!scene.ok()) return;
    masks = zoneMasks();
    zuEngine* e = scene.engine();
    for (int z = 0; z < kZones; ++z) {
      iServiceMonitor zone{};
      zone.m_i_enableServiceMonitor = 1;
      zone.m_i_minZoneOccupationAreaPerc = 101;  // never occupied by the step itself
      zone.m_u_serviceZoneMask = {masks[z].data, 64 * 48, 64, 48, 64};
      if (zuEngineManager_CollectionProperty_SetElement(e, 2401, z, &zone) != 1) return;
    }
    for (; k < 30; ++k) scene.process(k);
    uint32_t* keys = nullptr;
    int n = 0;
    zuZoneStates_Keys(&module()->zones, &keys, &n);
    for (int i = 0; i < n; ++i) {
      auto* st = static_cast<zuServiceZone*>(zuZoneStates_Find(&module()->zones, keys[i]));
      st->isOccupied = occupied;
      zones.push_back(st);
    }
    void* p = keys;
    zuMemFree(&p);
    ok = static_cast<int>(zones.size()) == kZones;
  }
  zuServiceMonitor* module() const {
    return static_cast<zuServiceMonitor*>(scene.engine()->modules[ZU_SLOT_SERVICE_MONITOR]);
  }
  void advance() { scene.process(k++); }
  TrackerScene scene;
  std::vector<cv::Mat> masks;
  std::vector<zuServiceZone*> zones;
  int k = 0;
  bool ok = false;
};

struct Measure {
  int perc, main;
  bool operator==(const Measure& o) const { return perc == o.perc && main == o.main; }
};

void engineMeasures(Bench& b, std::vector<Measure>* out) {
  out->clear();
  for (zuServiceZone* z : b.zones) {
    Measure m{0, -1};
    zuServiceMonitor_MeasureZone(b.module(), z, &m.perc, &m.main);
    out->push_back(m);
  }
}

// The plain OpenCV measure over whole images.
void opencvMeasures(Bench& b, cv::Mat& footprint, cv::Mat& occupiedImage, std::vector<Measure>* out) {
  out->clear();
  const zuCommonData* c = b.scene.common();
  const cv::Mat fg = matOf(c->fgMask);
  int n = 0;
  zuObjectList_GetCount(c->objectList, &n);
  const cv::Rect frame(0, 0, fg.cols, fg.rows);
  for (zuServiceZone* z : b.zones) {
    const cv::Mat zone = matOf(z->zone.mask);
    const int area = cv::countNonZero(zone);
    occupiedImage.setTo(0);
    Measure m{0, -1};
    int best = 0;
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      zuObjectList_GetAt(c->objectList, i, &o);
      const ZuRect& bx = o->measuredBlob.box;
      footprint.setTo(0);
      if (z->isOccupied == 0) {
        const cv::Rect r = cv::Rect(bx.x, bx.y, bx.width, bx.height) & frame;
        if (r.area() > 0) fg(r).copyTo(footprint(r));
      } else {
        cv::rectangle(footprint, cv::Point(bx.x, bx.y), cv::Point(bx.x + bx.width, bx.y + bx.height),
                      cv::Scalar(255), cv::FILLED);
      }
      cv::bitwise_and(footprint, zone, footprint);
      cv::bitwise_or(occupiedImage, footprint, occupiedImage);
      const int share = area > 0 ? 100 * cv::countNonZero(footprint) / area : 0;
      if (share > best) {
        best = share;
        m.main = o->id;
      }
    }
    m.perc = area > 0 ? 100 * cv::countNonZero(occupiedImage) / area : 0;
    out->push_back(m);
  }
}

void BM_ServiceMeasure(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<Measure> ours;
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    state.ResumeTiming();
    engineMeasures(b, &ours);
    benchmark::DoNotOptimize(ours.data());
  }
  state.counters["objects"] = b.scene.objectCount();
  state.counters["zones"] = kZones;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceMeasure)->Arg(0)->Arg(1)->ArgName("occupied")->Unit(benchmark::kMicrosecond);

void BM_OpenCVServiceMeasure(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  const zuCommonData* c = b.scene.common();
  cv::Mat footprint(c->fgMask->height, c->fgMask->width, CV_8U);
  cv::Mat occupiedImage(c->fgMask->height, c->fgMask->width, CV_8U);
  std::vector<Measure> ours, theirs;
  engineMeasures(b, &ours);
  opencvMeasures(b, footprint, occupiedImage, &theirs);
  if (ours != theirs) {
    state.SkipWithError("the measures differ");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    b.advance();
    state.ResumeTiming();
    opencvMeasures(b, footprint, occupiedImage, &theirs);
    benchmark::DoNotOptimize(theirs.data());
  }
  state.counters["objects"] = b.scene.objectCount();
  state.counters["zones"] = kZones;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCVServiceMeasure)->Arg(0)->Arg(1)->ArgName("occupied")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
