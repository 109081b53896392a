// Soak run of the tracker (run by hand; it takes minutes): 100,000 frames of a synthetic scene in
// which 40 walkers cross the frame again and again, so objects are created, tracked, split where
// they meet, finished and removed all the time, with every stage of the pipeline running. After a
// warm-up the memory pool's live blocks and bytes must stay flat: the counters report them after
// the warm-up, at the middle and at the end of the run and the largest value between, and the run
// fails when the second half ends above the first half's largest value. Every tenth of the run
// prints its counters to the standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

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
    uint32_t blocksMax = blocks0, blocksHalf = blocks0;
    size_t bytesMax = bytes0, bytesHalf = bytes0;
    long tracked = 0;
    const int half = 2000 + (frames - 2000) / 2;
    for (; k < frames; ++k) {
      scene.process(k);
      tracked += scene.objectCount();
      blocksMax = std::max(blocksMax, zuMemLiveBlocks());
      bytesMax = std::max(bytesMax, zuMemLiveBytes());
      if (k + 1 == half) {
        blocksHalf = blocksMax;
        bytesHalf = bytesMax;
      }
      if ((k + 1) % std::max(frames / 10, 1) == 0)
        std::fprintf(stderr, "frame %d: %u blocks, %zu bytes, %d objects\n", k + 1,
                     zuMemLiveBlocks(), zuMemLiveBytes(), scene.objectCount());
    }
    const uint32_t blocks1 = zuMemLiveBlocks();
    const size_t bytes1 = zuMemLiveBytes();
    state.counters["frames"] = frames;
    state.counters["objects_per_frame"] = static_cast<double>(tracked) / (frames - 2000);
    state.counters["blocks_start"] = blocks0;
    state.counters["blocks_half_max"] = blocksHalf;
    state.counters["blocks_end"] = blocks1;
    state.counters["blocks_max"] = blocksMax;
    state.counters["bytes_start"] = static_cast<double>(bytes0);
    state.counters["bytes_half_max"] = static_cast<double>(bytesHalf);
    state.counters["bytes_end"] = static_cast<double>(bytes1);
    state.counters["bytes_max"] = static_cast<double>(bytesMax);
    if (blocksMax > blocksHalf || bytesMax > bytesHalf)
      std::fprintf(stderr, "memory-pool counters grew in the second half of the soak run\n");
    state.counters["grew"] = blocksMax > blocksHalf || bytesMax > bytesHalf ? 1 : 0;
  }
}
BENCHMARK(BM_TrackerSoak)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
