#include "zuengine/zuEngineManager.h"

#include <gtest/gtest.h>

#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

namespace {

TEST(EngineManagerLifecycle, InitReleaseReturnsEveryBlock) {
  const uint32_t before = zuMemLiveBlocks();
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  EXPECT_GT(zuMemLiveBlocks(), before);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
  EXPECT_NE(engine, nullptr);  // the host's variable keeps its value
}

TEST(EngineManagerLifecycle, ReleaseOfNothingIsFine) {
  EXPECT_EQ(zuEngineManager_Release(nullptr), 1);
  zuEngine* none = nullptr;
  EXPECT_EQ(zuEngineManager_Release(&none), 1);
}

TEST(EngineManagerProperties, SimdProperties) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  int v = -1;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_AVAILABLE, &v), 1);
  EXPECT_EQ(v, ZU_HAVE_NEON ? 1 : 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_ENABLED, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_ENABLED, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(nullptr, I_PROP_SIMD_ENABLED, &v), -2);
  zuEngineManager_Release(&engine);
}

}  // namespace
