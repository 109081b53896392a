// The signal measures of the fall features: the cosine table, the periodicity and rising-step
// measures on synthetic rings, the perspective distance, the size lines of a row grid and the
// rising-step template the detector builds from the frame rate.
#include "FallDetection/zuFallSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "fall_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = kZuFallRingSize;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A ring of kSize entries whose newest sits at index newest; entry ages go back in steps of
// stepMs from the newest time nowMs, count entries in all (the rest stay empty).
struct Ring {
  std::vector<float> value = std::vector<float>(kSize, 0.0f);
  std::vector<float> seconds = std::vector<float>(kSize, 0.0f);
  std::vector<uint32_t> ms = std::vector<uint32_t>(kSize, 0);
  int newest = 0;

  // v(age in ms) for count entries; entries older than count stay empty.
  Ring(int newestIndex, uint32_t nowMs, uint32_t stepMs, int count,
       const std::function<double(double)>& v)
      : newest(newestIndex) {
    for (int n = 0; n < count; ++n) {
      const int i = (newest - n % kSize + kSize) % kSize;
      const uint32_t t = nowMs - n * stepMs;
      ms[i] = t;
      seconds[i] = static_cast<float>(t / 1000.0);
      value[i] = static_cast<float>(v(n * static_cast<double>(stepMs)));
    }
  }
  int periodicity(float* out) const {
    return zuFallDetector_Periodicity(value.data(), ms.data(), kSize, newest, out);
  }
};

// The entries from the first one at least windowMs older than the newest up to the newest,
// oldest first, and the smallest and largest value among them (starting from lo and hi).
std::vector<int> windowOf(const Ring& r, uint32_t windowMs, double* lo, double* hi) {
  std::vector<int> idx{r.newest};
  for (int i = r.newest; r.ms[r.newest] - r.ms[idx.front()] < windowMs;) {
    i = (i + kSize - 1) % kSize;
    idx.insert(idx.begin(), i);
  }
  for (int j : idx) {
    *lo = std::min(*lo, static_cast<double>(r.value[j]));
    *hi = std::max(*hi, static_cast<double>(r.value[j]));
  }
  return idx;
}

// The periodicity measure's formula in plain doubles (no quantisation): the window of entries
// younger than 1.5 s plus the first older one, the values normalised to 2^16 over their range,
// the cosine rows evaluated directly.
double periodicityInDoubles(const Ring& r) {
  double lo = 1e300, hi = -1e300;
  const std::vector<int> idx = windowOf(r, 1500, &lo, &hi);
  const double mid = (lo + hi) / 2, range = hi - lo;
  double best = 0;
  for (int p = 0; p < 4; ++p) {
    double s = 0;
    for (size_t n = 0; n + 1 < idx.size(); ++n) {
      const double x = (r.value[idx[n]] - mid) / range * 65536.0;
      const double since = r.ms[idx[n]] - r.ms[idx[0]];
      const int k = std::min(36, static_cast<int>(std::lround(since * 37.0 / 1500.0)));
      const double e = -32768.0 * std::cos(2 * kPi * 1.5 * k / 37.0 - p * kPi / 6.0);
      s += e * x / 4096.0 * (r.ms[idx[n + 1]] - r.ms[idx[n]]);
    }
    best = std::max(best, std::fabs(s));
  }
  return best / 8912896.0;
}

TEST(FallSignals, PeriodTableIsTheTruncatedCosine) {
  for (int p = 0; p < kZuFallPeriodPhases; ++p)
    for (int k = 0; k < kZuFallPeriodSamples; ++k) {
      const double v = -32768.0 * std::cos(2.0 * kPi * 1.5 * k / 37.0 - p * kPi / 6.0);
      EXPECT_EQ(kZuFallPeriodTable[p][k], static_cast<int32_t>(std::trunc(v)))
          << "p " << p << " k " << k;
    }
}

// 1.5 periods of a cosine over the last 1.5 s at 25 frames per second, with the newest entry
// near the start of the ring so the window wraps.
TEST(FallSignals, PeriodicityOfACosineWindow) {
  for (double amplitude : {0.1, 0.5, 3.0}) {
    SCOPED_TRACE(amplitude);
    const Ring r(5, 100000, 40, 120, [&](double age) {
      return 1.0 + amplitude * std::cos(2 * kPi * 1.5 * (1520.0 - age) / 1500.0);
    });
    float out = -1.0f;
    ASSERT_EQ(r.periodicity(&out), 1);
    EXPECT_NEAR(out, periodicityInDoubles(r), 0.01 * periodicityInDoubles(r));
    // In phase with row 0, the sum of 2^18 cos^2 over about 1500 ms: 2^18 x 750 / 8912896.
    EXPECT_NEAR(out, 262144.0 * 750.0 / 8912896.0, 0.08 * 22.06);
  }
  // Out of phase by 45 degrees and at 10 frames per second: still close to the double form.
  const Ring shifted(250, 7000, 100, 40, [](double age) {
    return 0.2 * std::cos(2 * kPi * 1.5 * age / 1500.0 + kPi / 4);
  });
  float out = -1.0f;
  ASSERT_EQ(shifted.periodicity(&out), 1);
  EXPECT_NEAR(out, periodicityInDoubles(shifted), 0.02 * periodicityInDoubles(shifted));
  // A slow ramp correlates far less than the cosine.
  const Ring ramp(0, 9000, 40, 60, [](double age) { return age / 1000.0; });
  ASSERT_EQ(ramp.periodicity(&out), 1);
  EXPECT_LT(out, 12.0f);
  EXPECT_NEAR(out, periodicityInDoubles(ramp), 0.02 * periodicityInDoubles(ramp) + 0.05);
}

TEST(FallSignals, PeriodicityNeedsHistoryAndRange) {
  auto wave = [](double age) { return std::cos(2 * kPi * age / 1000.0); };
  struct Case {
    const char* why;
    Ring ring;
  };
  std::vector<Case> cases = {
      {"flat: range 0.14", Ring(10, 5000, 40, 80, [](double a) { return 2.0 + 0.07 * std::cos(a / 100); })},
      {"constant", Ring(10, 5000, 40, 80, [](double) { return 1.0; })},
      {"1.48 s of history then an empty entry", Ring(10, 5000, 40, 38, wave)},
      {"every entry within 1.5 s (full wrap)", Ring(10, 5000, 1, kSize, wave)},
  };
  for (const Case& c : cases) {
    float out = -7.0f;
    EXPECT_EQ(c.ring.periodicity(&out), 0) << c.why;
    EXPECT_EQ(out, -7.0f) << c.why;
  }
  // Exactly 1.5 s back is enough.
  float out = 0.0f;
  EXPECT_EQ(Ring(10, 5000, 40, 39, wave).periodicity(&out), 1);
}

TEST(FallSignals, PeriodicityHostileInput) {
  const Ring good(3, 4000, 40, 80, [](double a) { return std::cos(a / 200.0); });
  Ring nanRing = good;
  nanRing.value[(3 + kSize - 10) % kSize] = kNaN;
  Ring infRing = good;
  infRing.value[3] = std::numeric_limits<float>::infinity();
  float out = 0.0f;
  struct Case {
    const char* why;
    const float* ring;
    const uint32_t* ms;
    int size, newest;
    float* out;
  };
  const Case cases[] = {
      {"null ring", nullptr, good.ms.data(), kSize, 3, &out},
      {"null ms ring", good.value.data(), nullptr, kSize, 3, &out},
      {"null out", good.value.data(), good.ms.data(), kSize, 3, nullptr},
      {"ring size 0", good.value.data(), good.ms.data(), 0, 0, &out},
      {"ring size -5", good.value.data(), good.ms.data(), -5, 0, &out},
      {"newest -1", good.value.data(), good.ms.data(), kSize, -1, &out},
      {"newest = size", good.value.data(), good.ms.data(), kSize, kSize, &out},
      {"NaN in the window", nanRing.value.data(), good.ms.data(), kSize, 3, &out},
      {"infinity in the window", infRing.value.data(), good.ms.data(), kSize, 3, &out},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zuFallDetector_Periodicity(c.ring, c.ms, c.size, c.newest, c.out), 0) << c.why;
  // Values far beyond the Q15 range saturate: a measurement, finite.
  const Ring huge(3, 4000, 40, 80, [](double a) { return 1e7 * std::cos(a / 200.0); });
  ASSERT_EQ(huge.periodicity(&out), 1);
  EXPECT_TRUE(std::isfinite(out));
}

// The rising-step measure in plain doubles with the template of the detector, the product
// wrapping in 32 bits when wrap is set.
double stepInDoubles(const Ring& r, const float* kernel, int n, bool wrap) {
  double lo = 500, hi = -500;
  const std::vector<int> idx = windowOf(r, 3000, &lo, &hi);
  const float centre = static_cast<float>((lo + hi) / 2);
  const int64_t step = 3000 * 256 / n;
  double sum = 0;
  for (size_t m = 0; m + 1 < idx.size(); ++m) {
    const double since = r.ms[idx[m]] - r.ms[idx[0]];
    const int k = std::min<int>(n - 1, static_cast<int>(std::lround(since * 256 / step)));
    const double q = std::trunc(static_cast<double>(r.value[idx[m]] - centre) * 32768.0);
    const double t = std::trunc(static_cast<double>(kernel[k]) * 32768.0);
    double p = q * t;
    if (wrap) {
      int64_t w = static_cast<int64_t>(p) % 4294967296LL;
      if (w >= 2147483648LL) w -= 4294967296LL;
      if (w < -2147483648LL) w += 4294967296LL;
      p = static_cast<double>(w);
    }
    sum += std::floor(p / 4096.0) * (r.ms[idx[m + 1]] - r.ms[idx[m]]);
  }
  return sum / 8912896.0;
}

class FallStepTest : public FallFixture {};

TEST_F(FallStepTest, StepTemplateFollowsTheFrameRate) {
  struct Case {
    int fps, lead, rise, tail;
  };
  const Case cases[] = {{25, 6, 62, 6}, {10, 2, 25, 2}, {30, 7, 75, 7}, {1, 0, 2, 0},
                        {0, 6, 62, 6},  {-3, 6, 62, 6}, {4, 1, 10, 1}};
  zuFallDetector* d = detector();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    ASSERT_EQ(zuFallDetector_BuildStepKernel(d, c.fps), 1);
    ASSERT_EQ(d->stepKernelSize, c.lead + c.rise + c.tail);
    for (int i = 0; i < c.lead; ++i) { EXPECT_EQ(d->stepKernel[i], -1.0f); }
    for (int i = 0; i < c.rise; ++i)
      EXPECT_NEAR(d->stepKernel[c.lead + i], -std::cos(kPi * i / c.rise), 1e-6) << i;
    for (int i = 0; i < c.tail; ++i) { EXPECT_EQ(d->stepKernel[c.lead + c.rise + i], 1.0f); }
  }
  EXPECT_EQ(zuFallDetector_BuildStepKernel(nullptr, 25), -2);
  ASSERT_EQ(zuFallDetector_BuildStepKernel(d, INT32_MAX), 1);
  EXPECT_EQ(d->stepKernelSize, 250 + 2500 + 250) << "capped at 1000 frames per second";

  // Init builds it from the frame rate of the video format; reset frees it.
  settings()->prop10003 = 10;
  ASSERT_EQ(zuFallDetector_Init(d, inst.data), 1);
  EXPECT_EQ(d->stepKernelSize, 29);
  settings()->prop10003 = 25;
  ASSERT_EQ(zuFallDetector_Init(d, inst.data), 1);
  EXPECT_EQ(d->stepKernelSize, 74);
  ASSERT_EQ(zuFallDetector_Reset(d), 1);
  EXPECT_EQ(d->stepKernel, nullptr);
  EXPECT_EQ(d->stepKernelSize, 0);
}

TEST_F(FallStepTest, StepResponseOfARise) {
  zuFallDetector* d = detector();
  ASSERT_EQ(zuFallDetector_BuildStepKernel(d, 25), 1);
  const float* k = d->stepKernel;
  const int n = d->stepKernelSize;
  // A rise 2 s ago of height 2 matched by the template; a fall gives the opposite sign; a rise of
  // height 6 makes the 32-bit products wrap.
  auto rise = [](double height) {
    return [height](double age) { return age > 2200 ? -height / 2 : (age < 800 ? height / 2 : height * (1500 - age) / 1400); };
  };
  struct Case {
    const char* why;
    Ring ring;
    bool wrap;
    double sign;
  };
  const Case cases[] = {
      {"rise", Ring(2, 60000, 40, 100, rise(2.0)), false, 1},
      {"fall", Ring(2, 60000, 40, 100, rise(-1.0)), false, -1},
      {"wrapping rise", Ring(290, 60000, 40, 100, rise(6.0)), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    float out = 0.0f;
    ASSERT_EQ(zuFallDetector_StepResponse(c.ring.value.data(), c.ring.seconds.data(),
                                          c.ring.ms.data(), kSize, c.ring.newest, k, n, &out),
              1);
    const double expected = stepInDoubles(c.ring, k, n, c.wrap);
    EXPECT_NEAR(out, expected, 1e-3 * std::fabs(expected) + 1e-3);
    if (c.sign > 0) { EXPECT_GT(out, 25.0f); }
    if (c.sign < 0) { EXPECT_LT(out, -10.0f); }
    if (c.wrap) { EXPECT_GT(std::fabs(expected - stepInDoubles(c.ring, k, n, false)), 1.0); }
  }
}

TEST_F(FallStepTest, StepResponseHostileAndEmpty) {
  zuFallDetector* d = detector();
  ASSERT_EQ(zuFallDetector_BuildStepKernel(d, 25), 1);
  const float* k = d->stepKernel;
  const int n = d->stepKernelSize;
  const Ring good(8, 60000, 40, 100, [](double a) { return a < 1500 ? 1.0 : -1.0; });
  const Ring shortRing(8, 60000, 40, 70, [](double a) { return a < 1500 ? 1.0 : -1.0; });
  const Ring flat(8, 60000, 40, 100, [](double a) { return a < 1500 ? 1.07 : 0.93; });
  Ring nanRing = good;
  nanRing.value[(8 + kSize - 30) % kSize] = kNaN;
  Ring nanSeconds = good;
  nanSeconds.seconds[(8 + kSize - 30) % kSize] = kNaN;
  float out = 0.0f;
  struct Case {
    const char* why;
    const Ring* r;
    const float* kernel;
    int kernelSize, size, newest;
  };
  const Case cases[] = {
      {"2.8 s of history", &shortRing, k, n, kSize, 8},
      {"range 0.14", &flat, k, n, kSize, 8},
      {"NaN value", &nanRing, k, n, kSize, 8},
      {"NaN time", &nanSeconds, k, n, kSize, 8},
      {"no template", &good, nullptr, n, kSize, 8},
      {"template of 0 samples", &good, k, 0, kSize, 8},
      {"ring size 0", &good, k, n, 0, 0},
      {"newest out of range", &good, k, n, kSize, kSize + 3},
      {"newest negative", &good, k, n, kSize, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zuFallDetector_StepResponse(c.r->value.data(), c.r->seconds.data(), c.r->ms.data(),
                                          c.size, c.newest, c.kernel, c.kernelSize, &out),
              0)
        << c.why;
  EXPECT_EQ(zuFallDetector_StepResponse(nullptr, good.seconds.data(), good.ms.data(), kSize, 8, k,
                                        n, &out),
            0);
  EXPECT_EQ(zuFallDetector_StepResponse(good.value.data(), nullptr, good.ms.data(), kSize, 8, k,
                                        n, &out),
            0);
  EXPECT_EQ(zuFallDetector_StepResponse(good.value.data(), good.seconds.data(), nullptr, kSize, 8,
                                        k, n, &out),
            0);
  EXPECT_EQ(zuFallDetector_StepResponse(good.value.data(), good.seconds.data(), good.ms.data(),
                                        kSize, 8, k, n, nullptr),
            0);
  // Values of any size are clamped to 100 about the centre: measured, finite.
  const Ring huge(8, 60000, 40, 100, [](double a) { return a < 1500 ? 1e9 : -1e9; });
  ASSERT_EQ(zuFallDetector_StepResponse(huge.value.data(), huge.seconds.data(), huge.ms.data(),
                                        kSize, 8, k, n, &out),
            1);
  EXPECT_TRUE(std::isfinite(out));
}

// The distance as the integral of the path length over the expected size along the path (the
// vertical displacement counting double), by Simpson's rule.
double distanceByIntegral(double x1, double y1, double x2, double y2, double g, double S0) {
  const double length = std::sqrt(4 * (y2 - y1) * (y2 - y1) + (x2 - x1) * (x2 - x1));
  const int n = 1000;
  double s = 0;
  for (int i = 0; i <= n; ++i) {
    const double y = y1 + (y2 - y1) * i / n;
    const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    s += w / (S0 + g * y);
  }
  return length * s / (3.0 * n);
}

TEST(FallSignals, NormalizedDistance) {
  struct Case {
    const char* why;
    float x1, y1, x2, y2, T, g, S0;
    double expected;
  };
  const Case cases[] = {
      {"same point", 50, 60, 50, 60, 1, 0.2f, 40, 0},
      {"below 0.01 both ways", 50, 60, 50.005f, 60.005f, 1, 0.2f, 40, 0},
      {"scale x T at most 1", 0, 10, 100, 10, 1, 0, 1, 0},
      {"short time: scale x T at most 1", 0, 10, 100, 10, 0.01f, 0, 50, 0},
      {"flat slope: dx / S(y2)", 10, 100, 70, 100, 1, 0, 30, 2.0},
      {"tiny slope x dy / T", 10, 100, 70, 100.5f, 1, 0.00001f, 30, 60.0 / (30 + 0.00001 * 100.5)},
      {"slope, horizontal move", 10, 100, 70, 100, 1, 0.3f, 30, 60.0 / 60.0},
      {"negative scale at an end", 0, 0, 10, 200, 1, -0.5f, 60, 0},
      {"NaN", kNaN, 0, 10, 20, 1, 0.2f, 40, 0},
      {"NaN slope", 0, 0, 10, 20, 1, kNaN, 40, 0},
      {"infinite time", 0, 0, 10, 20, std::numeric_limits<float>::infinity(), 0.2f, 40, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(zuFallDetector_NormalizedDistance(c.x1, c.y1, c.x2, c.y2, c.T, c.g, c.S0),
                c.expected, 1e-5 * (1 + c.expected))
        << c.why;

  // General case against the path integral, both directions, with and without a side step.
  const float general[][6] = {{10, 20, 10, 200, 0.25f, 15},  {10, 200, 40, 20, 0.25f, 15},
                              {100, 50, 20, 60, 0.5f, 8},    {0, 0, 300, 239, 0.1f, 30},
                              {60, 230, 60, 120, -0.05f, 40}};
  for (const auto& c : general) {
    const double expected = distanceByIntegral(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_NEAR(zuFallDetector_NormalizedDistance(c[0], c[1], c[2], c[3], 2.0f, c[4], c[5]),
                expected, 1e-4 * expected)
        << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  }
}

TEST(FallSignals, SizeLineAndGridValues) {
  ZuImage* grid = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&grid, 8, 6, IPL_DEPTH_16U, 2), 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(grid->imageData + y * grid->widthStep) + 2 * x;
      p[0] = static_cast<uint16_t>(5 + x);             // width
      p[1] = static_cast<uint16_t>(10 + 2 * y + x);  // height
    }
  float S0 = 0, g = 0;
  ASSERT_EQ(zuFallDetector_SizeLine(grid, 8, 6, &S0, &g), 1);
  EXPECT_EQ(S0, 14.0f) << "column 4, top row";
  EXPECT_FLOAT_EQ(g, 2.0f);
  ASSERT_EQ(zuFallDetector_SizeLine(grid, 100, 11, &S0, &g), 1);
  EXPECT_EQ(S0, 17.0f) << "column 50 clamped to 7";
  EXPECT_FLOAT_EQ(g, (27.0f - 17.0f) / 10) << "row 10 clamped to the last grid row";
  ASSERT_EQ(zuFallDetector_SizeLine(grid, 8, 1, &S0, &g), 1);
  EXPECT_EQ(g, 0.0f) << "a frame of one row has no slope";

  struct Point {
    int x, y;
    float w, h;
  };
  const Point points[] = {{3, 2, 8, 17}, {-5, 100, 5, 20}, {INT32_MAX, INT32_MIN, 12, 17}};
  for (const Point& p : points) {
    float w = -1, h = -1;
    ASSERT_EQ(zuFallDetector_GridValue(grid, 8, 6, p.x, p.y, &w, &h), 1);
    EXPECT_EQ(w, p.w) << p.x << "," << p.y;
    EXPECT_EQ(h, p.h) << p.x << "," << p.y;
  }

  ZuImage* gray = nullptr;
  ZuImage* one = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&gray, 8, 6, IPL_DEPTH_8U, 2), 1);
  ASSERT_EQ(zuImageAlloc_Create(&one, 8, 6, IPL_DEPTH_16U, 1), 1);
  float w = 0, h = 0;
  for (const ZuImage* bad : {static_cast<const ZuImage*>(nullptr), static_cast<const ZuImage*>(gray),
                             static_cast<const ZuImage*>(one)}) {
    EXPECT_EQ(zuFallDetector_SizeLine(bad, 8, 6, &S0, &g), 0);
    EXPECT_EQ(zuFallDetector_GridValue(bad, 8, 6, 1, 1, &w, &h), 0);
  }
  EXPECT_EQ(zuFallDetector_SizeLine(grid, 0, 6, &S0, &g), 0);
  EXPECT_EQ(zuFallDetector_SizeLine(grid, 8, -1, &S0, &g), 0);
  EXPECT_EQ(zuFallDetector_SizeLine(grid, 8, 6, nullptr, &g), 0);
  EXPECT_EQ(zuFallDetector_GridValue(grid, 8, 6, 1, 1, &w, nullptr), 0);
  zuImageAlloc_Release(&gray);
  zuImageAlloc_Release(&one);
  zuImageAlloc_Release(&grid);
}

TEST(FallSignals, RingEntryAtAge) {
  const Ring r(4, 10000, 100, 30, [](double) { return 0.0; });
  EXPECT_EQ(zuFallDetector_RingEntryAtAge(r.seconds.data(), kSize, 4, 0.8f), (4 - 8 + kSize) % kSize);
  EXPECT_EQ(zuFallDetector_RingEntryAtAge(r.seconds.data(), kSize, 4, 3.0f), -1) << "empty entry";
  EXPECT_EQ(zuFallDetector_RingEntryAtAge(nullptr, kSize, 4, 0.8f), -1);
  EXPECT_EQ(zuFallDetector_RingEntryAtAge(r.seconds.data(), 1, 0, 0.8f), -1);
  EXPECT_EQ(zuFallDetector_RingEntryAtAge(r.seconds.data(), kSize, kSize, 0.8f), -1);
}

}  // namespace
