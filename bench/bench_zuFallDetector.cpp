// The image-based fall detector's frame step with 10 confirmed persons at 320x240: the cell
// motion maps, the down-motion and recent-fall memories and, for every judged person, the
// features, the classifier and the pose machine. The scene is the tracker benchmarks' synthetic
// one (10 swinging textured rectangles), advanced untimed with fall detection switched off; then
// the detector's step alone is timed. Counters: the judged persons per frame and the time per
// judged person.
#include <benchmark/benchmark.h>

#include "FallDetection/zuFallDetector.h"
#include "FallDetection/zuFallManager.h"
#include "ObjectDetection/zuObject.h"
#include "tracker_scene.h"
#include "zuCommonStorage.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kPersons = 10;

struct Bench {
  Bench() : scene(kPersons, TrackerScene::kSwing) {
    if (!scene.ok()) return;
    scene.setTextured(true);
    zuEngine* e = scene.engine();
    const float method = 2.0f;
    const int on = 1;
    if (zuEngineManager_ScalarProperty_SetValue(e, 1101, &method) != 1 ||
        zuEngineManager_ScalarProperty_SetValue(e, 1100, &on) != 1)
      return;
    for (; k < 60; ++k) scene.process(k);
    ok = detector() != nullptr && detector()->usable == 1 &&
         zuCommonStorage_IsSceneModelReady(e->allData);
  }
  zuFallDetector* detector() const {
    auto* m = static_cast<zuFallManager*>(scene.engine()->modules[ZU_SLOT_FALL_MANAGER]);
    return m != nullptr ? m->imageDetector : nullptr;
  }
  // Objects the detector judges: confirmed, confident, not suspect.
  int judged() const {
    int n = 0, count = 0;
    zuObjectList_GetCount(scene.common()->objectList, &count);
    for (int i = 0; i < count; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(scene.common()->objectList, i, &o) != 1) continue;
      n += (o->flags & kZuObjectConfirmed) != 0 && o->confidence >= kZuFallMinConfidence &&
           o->suspect != 1;
    }
    return n;
  }
  TrackerScene scene;
  int k = 0;
  bool ok = false;
};

void BM_FallDetector_TenPersons(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  zuInputData* s = b.scene.live();
  long judged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s->fallDetectorEnabled = 0;
    b.scene.process(b.k++);
    s->fallDetectorEnabled = 1;
    judged += b.judged();
    state.ResumeTiming();
    if (zuFallDetector_Process(b.detector()) != 1) {
      state.SkipWithError("the detector's step failed");
      return;
    }
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["judged_per_frame"] = static_cast<double>(judged) / frames;
  // Seconds of the step per judged person (the frame's time divided by its persons).
  state.counters["s_per_person"] = benchmark::Counter(
      static_cast<double>(judged), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (judged < static_cast<long>(kPersons) * state.iterations())
    state.SkipWithError("fewer than 10 judged persons in a frame");
}
BENCHMARK(BM_FallDetector_TenPersons)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
