// The adaptive block model on real video (vtest.avi, walking people in a static hall, user mode
// 2): after its learning period, foreground pixels lie where people are and the static hall
// stays empty.
#include <gtest/gtest.h>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_ABFG.h"
#include "vtest_foreground.h"

namespace {

class VtestAdaptiveForeground : public FrameEngine {};

TEST_F(VtestAdaptiveForeground, PeopleAreForegroundAndTheHallIsNot) {
  VtestScene scene;
  if (!loadVtestScene(&scene)) GTEST_SKIP() << "vtest.avi not available";
  const int w = VtestScene::kW, h = VtestScene::kH;
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 8, w, h, 5), 1);
  const int32_t mode = 2;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode), 1);
  const zuFGManager_ABFG* model = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->abfg;
  ASSERT_NE(model, nullptr);
  HostFrame f(8, w, h);
  uint32_t t = 10000;
  size_t i = 0;
  // Learning (2 s) and a settling time while the people walk through: eight seconds at ten
  // frames per second.
  for (; i < 80; ++i, t += 100) {
    toNv12(scene.frames[i], &f);
    ASSERT_EQ(process(f, t), 1);
  }
  ASSERT_EQ(model->learned, 1);
  int checked = 0;
  for (; i < scene.frames.size(); ++i, t += 100) {
    toNv12(scene.frames[i], &f);
    ASSERT_EQ(process(f, t), 1);
    if (i % 5 == 0 && checkPeopleFrame(scene, i, common()->fgMask, common()->fgPixelCount))
      ++checked;
  }
  EXPECT_GE(checked, 10);
}

}  // namespace
