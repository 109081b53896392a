// The queue detector's grouping and member steps on prepared zone states: one zone with 100 live
// tracks (the pairwise clustering's worst case: every pair is scanned again after every merge)
// and four typical zones of 20 tracks (four persons of five tracks each). Tracks have full
// paths of 30 points; the zone states are restored before each timed call, untimed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "zuAllData.h"
#include "zuQueueDetector.h"
#include "zu_bench_main.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int kW = 160, kH = 120;

// Builds a real module with hand-filled zones once, then lets each timed pass start from the same
// state. Every failed step returns early with ok still false, and the destructor still runs, so
// callers must test ok before touching live.
struct Bench {
  Bench(int zones, int persons, int tracksPerPerson) {
    if (zuAllData_Create(&data) != 1) return;
    data->commonData->internalWidth = kW;
    data->commonData->internalHeight = kH;
    if (zuQueueDetector_Create(&module) != 1 || zuQueueDetector_SetVideoFormat(module, data) != 1)
      return;
    std::vector<uint8_t> q(kW * kH, 0), s(kW * kH, 0);
    // Rows 10 to 109 are filled in both masks: columns 10 to 119 in the first, 120 to 149 in the
    // second, so the two never overlap.
    for (int y = 10; y < 110; ++y)
      for (int x = 10; x < 150; ++x) (x < 120 ? q : s)[static_cast<size_t>(y) * kW + x] = 255;
    iQueueDetector zone{{q.data(), kW * kH, kW, kH, kW}, {s.data(), kW * kH, kW, kH, kW}, 20};
    // The fixed seed repeats the same tracks on every run; sharing one generator across the zones
    // makes them differ from each other.
    cv::RNG rng(3);
    for (int k = 0; k < zones; ++k) {
      if (zuQueueDetector_CollectionProperty_SetElement(module, 1802, k, &zone) != 1) return;
      auto* z = static_cast<zuQueueZone*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(k)));
      int slot = 0;
      for (int p = 0; p < persons; ++p) {
        const float px = 20.0f + static_cast<float>(rng.uniform(0, 100));
        const float py = 20.0f + static_cast<float>(rng.uniform(0, 70));
        // One velocity per person, at most 1 pixel per point on each axis: its tracks move in
        // parallel and differ only by the offsets drawn below.
        const float vx = rng.uniform(-1.0f, 1.0f), vy = rng.uniform(-1.0f, 1.0f);
        for (int t = 0; t < tracksPerPerson; ++t, ++slot) {
          zuQueueTrack& tr = z->tracks[slot];
          const float ox = rng.uniform(-4.0f, 4.0f), oy = rng.uniform(-8.0f, 8.0f);
          tr.life = 10;
          tr.id = slot;
          tr.pathCount = 0;
          for (int i = 0; i < 31; ++i)
            zuQueueDetector_AddPathPoint(tr.path, &tr.pathCount, px + ox + vx * i, py + oy + vy * i,
                                         300u * i, 4.0f);
          tr.start = tr.path[0];
          tr.current = tr.path[tr.pathCount - 1];
        }
      }
      // Slots are filled without gaps, so the count is also the next free index: 20 persons of 5
      // tracks give 100.
      z->activeTrackCount = slot;
      saved.push_back(*z);
      live.push_back(z);
    }
    // 9000, the time of the last point added above (i = 30).
    data->commonData->clock.nowMs = 300u * 30;
    ok = true;
  }
  ~Bench() {
    zuQueueDetector_Release(&module);
    zuAllData_Release(&data);
  }
  void restore() {
    for (size_t i = 0; i < live.size(); ++i) {
      // Keep the zone's own images; restore the tracks, groups and members.
      zuQueueZone* z = live[i];
      // The saved copy holds the image pointers from set-up; keeping the current ones stops the
      // assignment from bringing back stale pointers.
      ZuImage* a = z->zoneMask;
      ZuImage* b = z->serviceMask;
      ZuImage* c = z->grownMask;
      *z = saved[i];
      z->zoneMask = a;
      z->serviceMask = b;
      z->grownMask = c;
    }
  }
  zuAllData* data = nullptr;
  zuQueueDetector* module = nullptr;
  // Shallow copies, index for index with live; the images stay the module's.
  std::vector<zuQueueZone> saved;
  std::vector<zuQueueZone*> live;
  bool ok = false;
};

void run(benchmark::State& state, int zones, int persons, int perPerson) {
  Bench b(zones, persons, perPerson);
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  int groups = 0;
  for (auto _ : state) {
    // Without the restore, later passes would start from the previous pass's groups and members.
    state.PauseTiming();
    b.restore();
    state.ResumeTiming();
    for (int k = 0; k < zones; ++k) {
      zuQueueDetector_GroupTracks(b.module, k);
      zuQueueDetector_MatchMembers(b.module, k);
    }
    groups = b.live[0]->groupCount;
  }
  // Per zone, not per pass: the four-zone run reports 20, though it handles 80.
  state.counters["tracks"] = persons * perPerson;
  state.counters["groups"] = groups;
  state.SetItemsProcessed(state.iterations() * zones);
}

// 100 tracks make 4950 pairs; a zone of 20 has only 190.
void BM_QueueOneZone100Tracks(benchmark::State& state) { run(state, 1, 20, 5); }
BENCHMARK(BM_QueueOneZone100Tracks)->Unit(benchmark::kMicrosecond);

void BM_QueueFourTypicalZones(benchmark::State& state) { run(state, 4, 4, 5); }
BENCHMARK(BM_QueueFourTypicalZones)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
