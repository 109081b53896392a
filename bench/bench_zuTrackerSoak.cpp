// Soak run of the tracker (run by hand; it takes minutes): 100,000 frames of a synthetic scene in
// which 40 walkers cross the frame again and again, so objects are created, tracked, split where
// they meet, finished and removed all the time, with every stage of the pipeline running. After a
// warm-up the memory pool's live blocks and bytes must stay flat: the counters report them at the
// start and the end of the run and the largest value between, and the run fails when they grew.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "tracker_scene.h"
#include "zu_bench_main.h"
#include "zu_core/zu_memory_pool.h"

namespace {

void BM_TrackerSoak(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TrackerScene scene(40, TrackerScene::kWalk);
    if (!scene.ok()) {
      state.SkipWithError("engine set-up failed");
      return;
    }
    int k = 0;
    for (; k < 2000; ++k) scene.process(k);
    const uint32_t blocks0 = zuMemLiveBlocks();
    const size_t bytes0 = zuMemLiveBytes();
    uint32_t blocksMax = blocks0;
    size_t bytesMax = bytes0;
    long tracked = 0;
    for (; k < frames; ++k) {
      scene.process(k);
      tracked += scene.objectCount();
      blocksMax = std::max(blocksMax, zuMemLiveBlocks());
      bytesMax = std::max(bytesMax, zuMemLiveBytes());
    }
    const uint32_t blocks1 = zuMemLiveBlocks();
    const size_t bytes1 = zuMemLiveBytes();
    state.counters["frames"] = frames;
    state.counters["objects_per_frame"] = static_cast<double>(tracked) / (frames - 2000);
    state.counters["blocks_start"] = blocks0;
    state.counters["blocks_end"] = blocks1;
    state.counters["blocks_max"] = blocksMax;
    state.counters["bytes_start"] = static_cast<double>(bytes0);
    state.counters["bytes_end"] = static_cast<double>(bytes1);
    state.counters["bytes_max"] = static_cast<double>(bytesMax);
    if (blocks1 > blocks0 || bytes1 > bytes0)
      state.SkipWithError("memory-pool counters grew during the soak run");
  }
}
BENCHMARK(BM_TrackerSoak)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
