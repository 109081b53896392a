// The full-frame person detector holder: its life cycle on its own and inside the activity
// detector (bound at every video format, released at the engine's Clear), and its dormant
// detection step on tiny networks of the input's form (a 1 x 1 convolution of the 227 x 227
// input gives two score maps) saved as the model file of a scratch data directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ObjClassification/zuFullFramePerson.h"
#include "cnn_fixture.h"
#include "zuActivityDetector.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_exception.h"
#include "zuengine/zuEngineManager.h"

namespace {

using zutest::ScratchDir;

TEST(FullFramePerson, CreateInitUnloadRelease) {
  EXPECT_EQ(zuFullFramePerson_Create(nullptr), -2);
  EXPECT_EQ(zuFullFramePerson_Init(nullptr, nullptr), -2);
  EXPECT_EQ(zuFullFramePerson_Unload(nullptr), -2);
  zuFullFramePerson* d = nullptr;
  ASSERT_EQ(zuFullFramePerson_Create(&d), 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->allData, nullptr);
  EXPECT_EQ(d->net, nullptr);
  EXPECT_EQ(d->loaded, 0);
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  EXPECT_EQ(zuFullFramePerson_Init(d, nullptr), -2);
  ASSERT_EQ(zuFullFramePerson_Init(d, data), 1);
  EXPECT_EQ(d->allData, data);
  // Init after Init: one bound, unloaded detector.
  ASSERT_EQ(zuFullFramePerson_Init(d, data), 1);
  EXPECT_EQ(d->allData, data);
  EXPECT_EQ(d->net, nullptr);
  EXPECT_EQ(d->loaded, 0);
  ASSERT_EQ(zuFullFramePerson_Unload(d), 1);
  EXPECT_EQ(d->allData, nullptr) << "unloading clears the binding";
  EXPECT_EQ(zuFullFramePerson_Release(&d), 1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(zuFullFramePerson_Release(&d), 1) << "an empty slot";
  EXPECT_EQ(zuFullFramePerson_Release(nullptr), 1);
  zuAllData_Release(&data);
}

TEST(FullFramePerson, TheActivityDetectorBindsItAtEveryFormatAndReleasesItAtClear) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  auto* activity = static_cast<zuActivityDetector*>(engine->modules[ZU_SLOT_ACTIVITY_DETECTOR]);
  ASSERT_NE(activity, nullptr);
  ASSERT_NE(activity->person, nullptr) << "the placeholder format of Init made one";
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 0), 1);
  const zuFullFramePerson* first = activity->person;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->allData, engine->allData);
  EXPECT_EQ(first->net, nullptr) << "nothing loads the network";
  EXPECT_EQ(first->loaded, 0);
  // Frames do not run it.
  std::vector<uint8_t> pixels(320 * 240 * 3, 90);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), 320, 240, 320 * 3};
  const int32_t on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2100, &on), 1);
  for (uint32_t t = 40; t <= 400; t += 40)
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
  EXPECT_EQ(activity->person->loaded, 0);
  EXPECT_EQ(activity->person->net, nullptr);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(activity->person, nullptr) << "released at Clear";
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 0), 1);
  ASSERT_NE(activity->person, nullptr);
  EXPECT_EQ(activity->person->allData, engine->allData);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
}

// --- the dormant detection step ------------------------------------------------------------------

// A network of the step's input (side x side, three planes) with a 1 x 1 convolution: score map
// 0 is w0 x plane 0 (blue less its mean), score map 1 the constant b1.
struct PersonNet {
  uint32_t side = kZuFullFramePersonInputSide;
  float w0 = 0.0f, b1 = 0.0f;
};

PersonNet personNet(float w0, float b1) {
  PersonNet n;
  n.w0 = w0;
  n.b1 = b1;
  return n;
}

// Saves the network as the model file of dir; a failure of the runtime's writer fails the test.
void saveModel(ScratchDir& dir, const PersonNet& n) {
  using Names = std::vector<std::string>;
  try {
    zu::Net net;
    const zu::TensorLayout input(zu::TENSOR_FLOAT_32, n.side, n.side, 3, 1);
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(input, Names{"data"}, Names{}));
    zu::SharedPtr<zu::ILayer> layer = zu::SharedPtr<zu::ILayer>::createAs<zu::ConvolutionLayer>(
        input, 2u, 1, 1, 0, 0, 1, 1, 1, true, zu::CNN_ACTIVATION_NONE, 0.0f, Names{"maps"},
        Names{"data"});
    auto* conv = static_cast<zu::ConvolutionLayer*>(layer.get());
    float* w = conv->weights().dataAs<float>();
    for (int i = 0; i < 6; ++i) w[i] = 0.0f;
    w[0] = n.w0;  // output 0, plane 0
    float* b = conv->bias().dataAs<float>();
    b[0] = 0.0f;
    b[1] = n.b1;
    net.addLayer(layer);
    net.completeConstruction();
    net.save(dir.file(kZuFullFramePersonModel));
  } catch (const zu::Exception& e) {
    ADD_FAILURE() << e.fullText();
  }
}

struct PersonFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    ASSERT_EQ(zuActivityDetector_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuFullFramePerson_Create(&d), 1);
    ASSERT_EQ(zuFullFramePerson_Init(d, data), 1);
    ASSERT_EQ(zuImageAlloc_Create(&gray, 64, 48, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&ycc, 64, 48, IPL_DEPTH_8U, 3), 1);
  }
  void TearDown() override {
    zuImageAlloc_Release(&gray);
    zuImageAlloc_Release(&ycc);
    EXPECT_EQ(zuFullFramePerson_Release(&d), 1);
    zuAllData_Release(&data);
  }
  void setDirectory(const std::string& dir) {
    std::snprintf(data->inputData->dataDirectoryString, sizeof data->inputData->dataDirectoryString,
                  "%s", dir.c_str());
  }
  zuAllData* data = nullptr;
  zuFullFramePerson* d = nullptr;
  ZuImage* gray = nullptr;
  ZuImage* ycc = nullptr;
};

TEST_F(PersonFixture, PresentWhenTheSecondClassReachesTheThreshold) {
  ScratchDir dir;
  saveModel(dir, personNet(0.0f, 3.0f));
  setDirectory(dir.path);
  cvSet(gray, cvScalarAll(128));
  int present = -1;
  // softmax(0, 3) gives the second class 0.9526 >= 0.9.
  ASSERT_EQ(zuFullFramePerson_Process(d, gray, &present), 1);
  EXPECT_EQ(d->loaded, 1);
  EXPECT_EQ(present, 1);
  data->inputData->prop2110 = 0.96f;
  ASSERT_EQ(zuFullFramePerson_Process(d, gray, &present), 1);
  EXPECT_EQ(present, 0);
}

TEST_F(PersonFixture, InputPlanesAreBgrLessTheChannelMeans) {
  ScratchDir dir;
  // Output 0 = mean of plane 0 (blue): a gray 128 frame gives 128 - 128 = 0, a YCrCb frame of
  // Y 200 and neutral chroma gives blue 200 - 103 = 97. Output 1 = 1.
  saveModel(dir, personNet(1.0f, 1.0f));
  setDirectory(dir.path);
  data->inputData->prop2110 = 0.5f;
  int present = -1;
  cvSet(gray, cvScalarAll(128));
  ASSERT_EQ(zuFullFramePerson_Process(d, gray, &present), 1);
  EXPECT_EQ(present, 1) << "0 against 1";
  cvSet(ycc, cvScalar(200, 128, 128));
  ASSERT_EQ(zuFullFramePerson_Process(d, ycc, &present), 1);
  EXPECT_EQ(present, 0) << "97 against 1";
  // Frames the step does not take.
  ZuImage* two = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&two, 16, 16, IPL_DEPTH_8U, 2), 1);
  EXPECT_EQ(zuFullFramePerson_Process(d, two, &present), 0);
  EXPECT_EQ(present, 0);
  zuImageAlloc_Release(&two);
  EXPECT_EQ(zuFullFramePerson_Process(d, nullptr, &present), -2);
  EXPECT_EQ(zuFullFramePerson_Process(d, gray, nullptr), -2);
}

// The model is looked for in the data directory only: a copy in the working directory is
// never loaded.
TEST_F(PersonFixture, TheModelComesFromTheDataDirectoryOnly) {
  ScratchDir work, empty;
  saveModel(work, personNet(0.0f, 3.0f));
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.path.c_str()), 0);
  int present = -1;
  setDirectory("");
  const int noDirectory = zuFullFramePerson_Process(d, gray, &present);
  setDirectory(empty.path);
  const int elsewhere = zuFullFramePerson_Process(d, gray, &present);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(noDirectory, 0) << "no data directory: not the working directory's file";
  EXPECT_EQ(elsewhere, 0) << "a data directory without the file";
  EXPECT_EQ(d->loaded, 0);
  // The same file in the data directory loads; a failed load was tried again.
  setDirectory(work.path);
  EXPECT_EQ(zuFullFramePerson_Process(d, gray, &present), 1);
  EXPECT_EQ(present, 1);
  // A network of another input is not taken.
  ScratchDir other;
  PersonNet small = personNet(0.0f, 3.0f);
  small.side = 8;
  saveModel(other, small);
  ASSERT_EQ(zuFullFramePerson_Init(d, data), 1);
  setDirectory(other.path);
  EXPECT_EQ(zuFullFramePerson_Process(d, gray, &present), 0);
  EXPECT_EQ(d->net, nullptr);
}

}  // namespace
