// The foreground stage on real video (vtest.avi, walking people in a static hall): after the
// block model has learned, foreground pixels lie where people are and the static background
// stays empty.
#include <gtest/gtest.h>

#include "FGExtractors/zuFGManager.h"
#include "vtest_foreground.h"

namespace {

class VtestForeground : public FrameEngine {};

TEST_F(VtestForeground, PeopleAreForegroundAndTheHallIsNot) {
  VtestScene scene;
  if (!loadVtestScene(&scene)) GTEST_SKIP() << "vtest.avi not available";
  const int w = VtestScene::kW, h = VtestScene::kH;
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 8, w, h, 5), 1);
  HostFrame f(8, w, h);
  uint32_t t = 10000;
  size_t i = 0;
  // Learning: at 10 frames per second it ends within twenty seconds.
  for (; i < 300 && !static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg->learned;
       ++i, t += 100) {
    toNv12(scene.frames[i], &f);
    ASSERT_EQ(process(f, t), 1);
  }
  ASSERT_LT(i, 300u) << "the block model did not learn";
  int checked = 0;
  for (; i < scene.frames.size(); ++i, t += 100) {
    toNv12(scene.frames[i], &f);
    ASSERT_EQ(process(f, t), 1);
    if (i % 5 == 0 && checkPeopleFrame(scene, i, common()->fgMask, common()->fgPixelCount))
      ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
