// The foreground stage on real video (vtest.avi, walking people in a static hall): after the
// extractor has learned (the block model in each kind and format, with and without the texture
// refinement, the frame-difference and the sample-based extractors), foreground pixels lie where
// people are and the static background stays empty.
#include <gtest/gtest.h>

#include <string>

#include "FGExtractors/zuFGManager.h"
#include "vtest_foreground.h"

namespace {

// The extractor under test: internal extractor (114), block model kind (206), format (219),
// user mode (103).
struct Variant {
  int extractor, kind, format;
  int32_t userMode;  // property 103
  const char* name;
};

class VtestForeground : public FrameEngine {
 protected:
  void run(const Variant& v);
};

class VtestExtractors : public VtestForeground, public ::testing::WithParamInterface<Variant> {};

TEST_F(VtestForeground, PeopleAreForegroundAndTheHallIsNot) { run({0, 2, 1, 0, "histograms"}); }

// With the texture refinement (user mode 1, its default working mode 4) the same holds.
TEST_F(VtestForeground, WithTheTextureRefinementToo) { run({0, 2, 1, 1, "texture"}); }

TEST_P(VtestExtractors, PeopleAreForegroundAndTheHallIsNot) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, VtestExtractors,
                         ::testing::Values(Variant{0, 0, 1, 0, "EnvelopeColour"},
                                           Variant{0, 0, 3, 0, "EnvelopeGrey"},
                                           Variant{0, 1, 1, 0, "GradientEnvelopeColour"},
                                           Variant{0, 1, 3, 0, "GradientEnvelopeGrey"},
                                           Variant{3, 2, 1, 0, "FrameDifference"},
                                           Variant{9, 2, 1, 0, "Samples"}),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

void VtestForeground::run(const Variant& variant) {
  VtestScene scene;
  if (!loadVtestScene(&scene)) GTEST_SKIP() << "vtest.avi not available";
  const int w = VtestScene::kW, h = VtestScene::kH;
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 8, w, h, 5), 1);
  auto* manager = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  live()->prop206 = variant.kind;
  live()->prop219 = variant.format;
  ASSERT_EQ(zuFGManager_SetVideoFormat(manager, engine->allData), 1);
  const float extractor = static_cast<float>(variant.extractor);
  ASSERT_EQ(zuFGManager_SetProperty(manager, 114, &extractor, nullptr), 1);
  // A user mode re-selects the block model, so it is set only for the block model's variants.
  if (variant.userMode != 0)
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &variant.userMode), 1);
  HostFrame f(8, w, h);
  uint32_t t = 10000;
  size_t i = 0;
  if (variant.extractor == 0) {
    // Learning: at 10 frames per second it ends within twenty seconds.
    for (; i < 300 && !manager->bfg->learned; ++i, t += 100) {
      toNv12(scene.frames[i], &f);
      ASSERT_EQ(process(f, t), 1);
    }
    ASSERT_LT(i, 300u) << "the block model did not learn";
  } else {
    // The other extractors start at once: run past the sample model's refresh period.
    for (; i < 40; ++i, t += 100) {
      toNv12(scene.frames[i], &f);
      ASSERT_EQ(process(f, t), 1);
    }
  }
  int checked = 0;
  SCOPED_TRACE(variant.name);
  for (; i < scene.frames.size(); ++i, t += 100) {
    toNv12(scene.frames[i], &f);
    ASSERT_EQ(process(f, t), 1);
    if (i % 5 == 0 && checkPeopleFrame(scene, i, common()->fgMask, common()->fgPixelCount))
      ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
