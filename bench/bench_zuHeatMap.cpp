// The heat map at a 640 x 480 input (internal 160 x 120): one update of 4 elements with 8
// objects painted into the label image, and the export of both maps into the host's buffers
// beside cv::resize (nearest neighbour) of the same 32-bit maps to the same size. Items are
// output pixels for the export.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "HeatMap/zuHeatMapManager.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"
#include "zu_bench_main.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// The input is four times the internal size each way, so one map cell covers a 4 x 4 block of
// output pixels.
constexpr int kW = 160, kH = 120, kIW = 640, kIH = 480;

struct Scene {
  // The sizes are in the shared data before SetVideoFormat receives it, and the elements and
  // objects are added only after that.
  Scene() {
    zuAllData_Create(&data);
    zuCommonData* c = data->commonData;
    c->internalWidth = kW;
    c->internalHeight = kH;
    data->inputData->width = kIW;
    data->inputData->height = kIH;
    data->inputData->prop10003 = 25;
    zuImageAlloc_Create(&c->objectLabels, kW, kH, IPL_DEPTH_16U, 1);
    // Clears whole rows, padding included, so that pixels outside the boxes hold label 0.
    std::memset(c->objectLabels->imageData, 0, static_cast<size_t>(c->objectLabels->widthStep) * kH);
    zuObjectList_Create(&c->objectList);
    zuHeatMapManager_Create(&module);
    zuHeatMapManager_SetDefaults(data->inputData);
    zuHeatMapManager_SetVideoFormat(module, data);
    data->inputData->heatmapEnabled = 1;
    for (int key = 0; key < 4; ++key) {
      const iHeatMapInData in{1, 0};
      zuHeatMapManager_CollectionProperty_SetElement(module, 10201, key, &in);
    }
    for (int i = 0; i < 8; ++i) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = i;
      o.flags = kZuObjectConfirmed;
      // Boxes are 12 wide and start 18 apart, so no object overwrites another's labels; the last
      // one (i = 7) covers x 136 to 147 and y 76 to 105, inside the 160 x 120 image.
      o.blob.box = {10 + 18 * i, 20 + 8 * i, 12, 30};
      // Labels are id + 1, which keeps 0 free for no object. widthStep counts bytes, so the row
      // offset is added before the cast to 16 bits.
      for (int y = o.blob.box.y; y < o.blob.box.y + o.blob.box.height; ++y)
        for (int x = o.blob.box.x; x < o.blob.box.x + o.blob.box.width; ++x)
          reinterpret_cast<uint16_t*>(c->objectLabels->imageData + y * c->objectLabels->widthStep)[x] =
              static_cast<uint16_t>(i + 1);
      zuObjectList_Add(c->objectList, &o);
    }
  }
  ~Scene() {
    zuHeatMapManager_Release(&module);
    zuAllData_Release(&data);
  }
  void frame(uint32_t now) {
    data->commonData->clock.nowMs = now;
    zuHeatMapManager_Process(module);
  }
  zuAllData* data = nullptr;
  zuHeatMapManager* module = nullptr;
};

void BM_HeatMapUpdate4(benchmark::State& state) {
  Scene s;
  uint32_t now = 1000;
  // One update runs before the loop so that first-call work stays out of the timing.
  s.frame(now);
  for (auto _ : state) {
    now += 40;
    s.frame(now);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeatMapUpdate4);

struct Export {
  Export() : time(kIW * kIH), obj(kIW * kIH) {
    // Ten updates, 40 ms apart, fill the maps before any export. The output descriptors then point
    // into the two vectors, which must keep their size from here on; each row is 640 * 4 = 2560
    // bytes.
    for (uint32_t t = 1040; t <= 1400; t += 40) s.frame(t);
    out.m_p_timeData = {reinterpret_cast<uint8_t*>(time.data()), kIW * kIH * 4, kIW, kIH, kIW * 4};
    out.m_p_objData = {reinterpret_cast<uint8_t*>(obj.data()), kIW * kIH * 4, kIW, kIH, kIW * 4};
  }
  zuHeatMapElement* element() {
    // Key 0 is the first of the four elements that Scene registers.
    return static_cast<zuHeatMapElement*>(zuZoneStates_Find(&s.module->elements, 0));
  }
  Scene s;
  std::vector<uint32_t> time, obj;
  iHeatMapOutData out{};
};

void BM_HeatMapExport(benchmark::State& state) {
  Export x;
  // The result is checked once here, untimed; the loop repeats the same call.
  if (zuHeatMapManager_ExportMaps(x.s.module, x.element(), &x.out) != 1) {
    state.SkipWithError("export failed");
    return;
  }
  for (auto _ : state) {
    zuHeatMapManager_ExportMaps(x.s.module, x.element(), &x.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kIW * kIH * 2);
}
BENCHMARK(BM_HeatMapExport);

void BM_HeatMapExport_CvResizeNearest(benchmark::State& state) {
  Export x;
  zuHeatMapManager_ExportMaps(x.s.module, x.element(), &x.out);
  // These headers wrap the element's own maps without copying, with rows taken as contiguous.
  // Signed 32-bit is fine for unsigned values, as nearest neighbour only moves them.
  const cv::Mat timeMap(kH, kW, CV_32SC1, x.element()->timeMap);
  const cv::Mat objMap(kH, kW, CV_32SC1, x.element()->objectMap);
  cv::Mat a(kIH, kIW, CV_32SC1), b(kIH, kIW, CV_32SC1);
  cv::resize(timeMap, a, a.size(), 0, 0, cv::INTER_NEAREST);
  cv::resize(objMap, b, b.size(), 0, 0, cv::INTER_NEAREST);
  // The exported maps must equal OpenCV's byte for byte, otherwise the two timings would not
  // describe the same work.
  if (std::memcmp(a.data, x.time.data(), x.time.size() * 4) != 0 ||
      std::memcmp(b.data, x.obj.data(), x.obj.size() * 4) != 0) {
    state.SkipWithError("outputs differ");
    return;
  }
  for (auto _ : state) {
    cv::resize(timeMap, a, a.size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(objMap, b, b.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::ClobberMemory();
  }
  // Both maps count, 640 * 480 * 2 = 614400 items per iteration, as in BM_HeatMapExport, so the
  // two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kIW * kIH * 2);
}
BENCHMARK(BM_HeatMapExport_CvResizeNearest);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
