// The object classifier's worker-pool properties through the engine's scalar property export:
// the worker count (1427) and the job queue capacity (1428) take only the pool's ranges, and a
// refused value leaves the stored one as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zuAllData.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

class ClassifierProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 2), 1);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  zuInputData* live() const { return engine->allData->inputData; }

  zuEngine* engine = nullptr;
};

TEST_F(ClassifierProperties, WorkerCountTakesZeroToEight) {
  const struct {
    int32_t value;
    int result;
  } cases[] = {{0, 1}, {1, 1}, {8, 1}, {3, 1}, {9, -1}, {-1, -1}, {INT_MAX, -1}, {INT_MIN, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const int32_t before = live()->prop1427;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1427, &k.value), k.result);
    EXPECT_EQ(live()->prop1427, k.result == 1 ? k.value : before);
    int32_t read = -77;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1427, &read), 1);
    EXPECT_EQ(read, live()->prop1427);
  }
}

TEST_F(ClassifierProperties, JobQueueCapacityTakesOneToAThousand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    int result;
    int32_t stored;  // when accepted
  } cases[] = {
      {1.0f, 1, 1},      {1000.0f, 1, 1000}, {7.9f, 1, 7},   {1000.9f, 1, 1000},
      {0.0f, -1, 0},     {0.5f, -1, 0},      {-1.0f, -1, 0}, {1001.0f, -1, 0},
      {1e10f, -1, 0},    {nan, -1, 0},       {inf, -1, 0},   {-inf, -1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const int32_t before = live()->prop1428;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1428, &k.value), k.result);
    EXPECT_EQ(live()->prop1428, k.result == 1 ? k.stored : before);
  }
}

TEST_F(ClassifierProperties, TheWaitFlagHasNoRange) {
  for (float v : {0.0f, 1.0f, 5.0f, -3.0f}) {
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1429, &v), 1) << v;
    EXPECT_EQ(live()->prop1429, int32_t(v));
  }
}

}  // namespace
