#include "zu_core/zu_simd.h"

#include <gtest/gtest.h>

namespace {

class SimdSwitch : public ::testing::Test {
 protected:
  void TearDown() override { zuSimd_SetEnabled(3); }
};

TEST_F(SimdSwitch, SettingIsStoredAsGivenAndReadAsFlag) {
  EXPECT_EQ(zuUseOptimized.load(), 3);  // value at load
  struct Case { int set; int enabled; };
  const Case cases[] = {{5, 1}, {0, 0}, {-1, 1}, {1, 1}};
  for (const Case& c : cases) {
    zuSimd_SetEnabled(c.set);
    EXPECT_EQ(zuUseOptimized.load(), c.set);
    EXPECT_EQ(zuSimd_GetEnabled(), c.enabled);
  }
}

TEST_F(SimdSwitch, CapabilityFollowsTheBuildTarget) {
  zuSimd_Detect();
#if ZU_HAVE_NEON
  // The armhf build runs on a NEON processor (or qemu-arm emulating one).
  EXPECT_EQ(zuSimd_IsAvailable(), 1u);
  zuSimd_SetEnabled(1);
  EXPECT_EQ(zuSimd_IsActive(), 1);
#else
  EXPECT_EQ(zuSimd_IsAvailable(), 0u);
  zuSimd_SetEnabled(1);
  EXPECT_EQ(zuSimd_IsActive(), 0);
#endif
  zuSimd_SetEnabled(0);
  EXPECT_EQ(zuSimd_IsActive(), 0);  // the setting alone switches NEON off
}

}  // namespace
