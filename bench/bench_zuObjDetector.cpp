// The cascade detector library on a fixture cascade (15 stages of 5 LBP stumps on a 24 x 24
// window, seeded) over a smoothed noise patch of 160 x 120 and a frame of 320 x 240: one-shot
// detection beside the same job run in budget slices. The rate is weak-classifier evaluations per
// millisecond ("evals/ms"); a sliced run does the same evaluations plus one suspension and resume
// per slice, so (sliced time - one-shot time) / "resumes" is the cost of one suspend and resume
// (the resume rebuilds the scaled image and its integral image). Before timing, every sliced run
// must give the one-shot results and spend the same evaluations. One OpenCV thread, as in the
// engine.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <vector>

#include "../tests/engine/zuObjDetectorLib/cascade_fixture.h"
#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

constexpr int kType = 3;
constexpr int kMaxResults = 256;

struct Fixture {
  zuObjDetectorHandle handle = nullptr;
  CascadeFixture cascade = randomCascade(21, 15, 5, -1.0f);
  std::vector<uint8_t> image;
  int width = 0, height = 0;

  Fixture(int w, int h) : width(w), height(h) {
    cv::setNumThreads(1);
    zuObjDetector_Create(&handle, 1);
    const zuObjCascadeDesc d = cascade.desc();
    zuObjDetector_UseCascade(handle, kType, &d);
    image = noiseImage(3, w, h);
    cv::Mat m(h, w, CV_8UC1, image.data());
    cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);
  }
  ~Fixture() { zuObjDetector_Release(&handle); }

  // Runs one job to its end in slices; returns the status, the evaluations spent and the runs.
  int run(int32_t slice, std::vector<zuObjDetectorResult>* out, int* count, int64_t* spent,
          int64_t* runs) {
    zuObjDetectorJob* job = nullptr;
    if (zuObjDetector_PrepareJob(handle, &job, kType, 2, image.data(), width, height, width, 1) !=
        0)
      return -1;
    *spent = 0;
    *runs = 0;
    while (job->status == kZuObjJobPrepared || job->status == kZuObjJobSuspended) {
      int32_t budget = slice;
      zuObjDetector_Run(handle, job, out->data(), kMaxResults, count, &budget);
      *spent += slice - budget;
      ++*runs;
    }
    const int status = job->status;
    zuObjDetector_ReleaseJob(handle, &job);
    return status;
  }
};

Fixture& fixture(int w) {
  static Fixture small(160, 120);
  static Fixture large(320, 240);
  return w == 160 ? small : large;
}

// Checks that slicing changes nothing; returns the evaluations of one job (0 on a mismatch).
int64_t checkedEvaluations(Fixture& f, int32_t slice) {
  std::vector<zuObjDetectorResult> a(kMaxResults), b(kMaxResults);
  int na = 0, nb = 0;
  int64_t ea = 0, eb = 0, runs = 0;
  if (f.run(INT32_MAX, &a, &na, &ea, &runs) != kZuObjJobFinished) return 0;
  if (f.run(slice, &b, &nb, &eb, &runs) != kZuObjJobFinished) return 0;
  if (na != nb || ea != eb) return 0;
  for (int i = 0; i < na; ++i)
    if (a[size_t(i)].x != b[size_t(i)].x || a[size_t(i)].y != b[size_t(i)].y ||
        a[size_t(i)].width != b[size_t(i)].width || a[size_t(i)].height != b[size_t(i)].height)
      return 0;
  return ea;
}

void BM_OneShot(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  const int64_t evals = checkedEvaluations(f, 1000);
  if (evals == 0) {
    state.SkipWithError("sliced and one-shot runs differ");
    return;
  }
  std::vector<zuObjDetectorResult> out(kMaxResults);
  int count = 0;
  for (auto _ : state) {
    zuObjDetector_Detect(f.handle, kType, 2, f.image.data(), f.width, f.height, f.width, 1,
                         out.data(), kMaxResults, &count);
    benchmark::DoNotOptimize(count);
  }
  state.counters["evals/ms"] =
      benchmark::Counter(double(evals) * double(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate);
  state.counters["evals"] = double(evals);
  state.counters["results"] = count;
}

void BM_Sliced(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  const int32_t slice = int32_t(state.range(1));
  const int64_t evals = checkedEvaluations(f, slice);
  if (evals == 0) {
    state.SkipWithError("sliced and one-shot runs differ");
    return;
  }
  std::vector<zuObjDetectorResult> out(kMaxResults);
  int count = 0;
  int64_t spent = 0, runs = 0;
  for (auto _ : state) {
    f.run(slice, &out, &count, &spent, &runs);
    benchmark::DoNotOptimize(count);
  }
  state.counters["evals/ms"] =
      benchmark::Counter(double(evals) * double(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate);
  state.counters["resumes"] = double(runs - 1);
}

BENCHMARK(BM_OneShot)->Arg(160)->Arg(320)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sliced)
    ->ArgsProduct({{160, 320}, {100, 1000, 10000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
