// The object classifier's properties through the engine's exports: the worker count (1427) and
// the job queue capacity (1428) take only the pool's ranges; the float cells of int fields; the
// ids the dispatcher refuses; hostile cells; which settings restart the worker pool; a missing
// network; and the module's entry points on null and unbound records.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "classifier_fixture.h"
#include "zuAllData.h"
#include "zuPropertyRegistry.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

// With a model container in the data directory, so that the accepted values re-initialise.
class ClassifierProperties : public zutest::ClassifierEngine {
 protected:
  void SetUp() override { start(true); }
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

namespace {

using zutest::ClassifierEngine;

TEST_F(ClassifierProperties, FloatCellsOfIntFieldsAreStoredWholeAndReadBack) {
  const struct {
    int id;
    float set;
    float read;
    const char* why;
  } cases[] = {
      {1412, 2.9f, 2.0f, "the CPU quota is truncated"},
      {1412, 2147483.0f, 2147483.0f, "the default quota"},
      {1416, 0.5f, 1.0f, "the area-change reset is a switch: non-zero is on"},
      {1416, -3.0f, 1.0f, "a negative value is non-zero too"},
      {1416, 0.0f, 0.0f, "zero is off"},
      {1423, 17.9f, 17.0f, "method flags truncated"},
      {1424, 1.7f, 1.0f, "the release switch is settable and reads back"},
      {1424, 0.0f, 0.0f, "and can be cleared again"},
      {1426, 2.5f, 2.0f, "the difference model selector"},
      {1429, 0.9f, 0.0f, "the wait flag truncates toward zero"},
      {1413, 0.75f, 0.75f, "the decision confidence is a float field"},
      {1418, 1.5f, 1.5f, "the dominance ratio is a float field"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(setFloat(k.id, k.set), 1);
    float read = -77.0f;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, k.id, &read), 1);
    EXPECT_EQ(read, k.read);
  }
}

// The registry marks the release switch read-write, so work mode 2, which writes it, sets it.
TEST_F(ClassifierProperties, TheReleaseSwitchIsReadWriteAndWorkModeTwoSetsIt) {
  const zuPropertyInfo* info = zuPropertyRegistry_Find(1424);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->readOnly, 0);
  ASSERT_EQ(live()->prop1424, 0);
  ASSERT_EQ(setInt(900, 2), 1);
  EXPECT_EQ(live()->prop1424, 1);
  float read = 0.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1424, &read), 1);
  EXPECT_EQ(read, 1.0f);
}

TEST_F(ClassifierProperties, TheExpansionRangeIsFiftyToTwoHundred) {
  float lo = 0.0f, hi = 0.0f;
  ASSERT_EQ(zuEngineManager_Property_GetValueMinMax(1410, &lo, &hi), 1);
  EXPECT_EQ(lo, 50.0f);
  EXPECT_EQ(hi, 200.0f);
}

TEST_F(ClassifierProperties, TheDispatcherRefusesTheUnservedIds) {
  for (int id : {1400, 1402, 1405, 1414, 1415, 1421, 1422, 1425, 1430}) {
    SCOPED_TRACE(id);
    float v = 1.0f;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), -6);
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, id, &v), -6);
  }
}

TEST_F(ClassifierProperties, HostileCellsAreRefusedAndChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Every float cell of an int field, with values that do not fit or are no numbers.
  const int floatToInt[] = {1412, 1416, 1423, 1424, 1426, 1428, 1429};
  for (int id : floatToInt) {
    for (float v : {nan, inf, -inf, 3e9f, -3e9f}) {
      if (id == 1416 && std::isfinite(v)) continue;  // a switch: any finite value is on or off
      SCOPED_TRACE(::testing::Message() << id << " " << v);
      float before = 0.0f, after = 0.0f;
      ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &before), 1);
      EXPECT_EQ(setFloat(id, v), -1);
      ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &after), 1);
      EXPECT_EQ(after, before);
    }
  }
  // A null cell, and a null engine.
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1401, nullptr), -1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1401, nullptr), -2);
  int32_t one = 1;
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(nullptr, 1401, &one), -2);
  // Int cells take any int: the profile outside 0..3 is stored and refused by the set-up.
  EXPECT_EQ(setInt(1411, INT_MIN), -6);
  EXPECT_EQ(live()->objClassQualityProfile, INT_MIN);
  EXPECT_EQ(hog()->config, &kZuClassifierNetConfigs[0]);
}

// Which properties restart the workers: a restarted pool has new worker objects. The test keeps
// a reference to the old worker, so that its memory cannot be handed to the new one.
TEST_F(ClassifierProperties, TheSameProfileKeepsTheWorkersAndEverythingElseRestartsThem) {
  ASSERT_EQ(pool()->workers.size(), 1u);
  const void* first = pool()->workers[0].get();
  EXPECT_EQ(setInt(1411, 0), 1);
  ASSERT_EQ(pool()->workers.size(), 1u);
  EXPECT_EQ(pool()->workers[0].get(), first) << "1411 set to its value restarted the pool";

  const struct {
    int id;
    bool isFloat;
    float value;
    const char* stream;
  } restarts[] = {
      {1411, false, 1, "win64_l4_k8_e1_50"},   {1411, false, 3, "win64_l6_k12_e1_50"},
      {1401, false, 0, "win64_l6_k12_e1_50"},  {1427, false, 1, "win64_l6_k12_e1_50"},
      {1428, true, 50, "win64_l6_k12_e1_50"},  {1411, false, 0, "win32_l4_k8_e1_50"},
  };
  for (const auto& k : restarts) {
    SCOPED_TRACE(::testing::Message() << k.id << " = " << k.value);
    ASSERT_EQ(pool()->workers.size(), 1u);
    const auto held = pool()->workers[0];
    EXPECT_EQ(k.isFloat ? setFloat(k.id, k.value) : setInt(k.id, int32_t(k.value)), 1);
    ASSERT_EQ(pool()->workers.size(), 1u);
    EXPECT_NE(pool()->workers[0].get(), held.get());
    EXPECT_EQ(pool()->streamKey, k.stream);
    EXPECT_EQ(std::string(hog()->config->stream), k.stream);
  }
  // The worker count takes effect at once.
  EXPECT_EQ(setInt(1427, 3), 1);
  EXPECT_EQ(pool()->workers.size(), 3u);
  EXPECT_EQ(pool()->liveWorkers.load(), 3);
}

// Without the model container: the settings that load the network say so with -6 and the file
// in the last-error text, and the engine's video format is still set.
class ClassifierWithoutNetwork : public ClassifierEngine {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(ClassifierWithoutNetwork, EnablingOrChangingTheProfileGivesMinusSixNamingTheFile) {
  EXPECT_EQ(setInt(1401, 1), -6);
  EXPECT_NE(lastError().find("ZU_ENGINE_LIB.wdat"), std::string::npos) << lastError();
  EXPECT_EQ(live()->objClassEnabled, 1);
  EXPECT_EQ(setInt(1411, 2), -6);
  EXPECT_NE(lastError().find("ZU_ENGINE_LIB.wdat"), std::string::npos) << lastError();
  EXPECT_EQ(live()->objClassQualityProfile, 2);
  EXPECT_EQ(hog()->config, &kZuClassifierNetConfigs[2]);
  EXPECT_TRUE(pool()->workers.empty());
  // A setting that does not load the network succeeds and leaves no stale reason behind.
  EXPECT_EQ(setFloat(1413, 0.8f), 1);
  EXPECT_EQ(lastError(), "");
  // The format of the rest of the engine is still set.
  EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 2), 1);
  int active = 0;
  ASSERT_EQ(zuEngine_IsFormatActive(engine, &active), 1);
  EXPECT_EQ(active, 1);
}

// While classification is off the missing network is not the setting's fault: the pool settings
// and switching classification off succeed (the reason is kept), and a settings document that
// names another data directory still imports.
TEST_F(ClassifierWithoutNetwork, WithClassificationOffTheMissingNetworkRefusesNothing) {
  ASSERT_EQ(live()->objClassEnabled, 0);
  EXPECT_EQ(setInt(1427, 2), 1);
  EXPECT_EQ(setFloat(1428, 20.0f), 1);
  EXPECT_EQ(setInt(1411, 1), 1);
  EXPECT_EQ(setInt(1401, 0), 1);
  EXPECT_EQ(lastError(), "");
  EXPECT_NE(std::string(zuObjectClassifier_GetLastError(module())).find("ZU_ENGINE_LIB.wdat"),
            std::string::npos);
  EXPECT_EQ(setInt(1411, 7), -6) << "an unknown profile is refused all the same";
  EXPECT_EQ(setInt(1401, 1), -6);
}

TEST_F(ClassifierWithoutNetwork, NoExceptionLeavesTheModuleEntryPoints) {
  int r = 0;
  EXPECT_NO_THROW(r = zuObjectClassifier_SetVideoFormat(module(), engine->allData));
  EXPECT_EQ(r, -6);
  EXPECT_NE(std::string(zuObjectClassifier_GetLastError(module())).find("ZU_ENGINE_LIB.wdat"),
            std::string::npos);
  for (int id : {1401, 1411, 1427, 1428}) {
    SCOPED_TRACE(id);
    const int32_t i = id == 1411 ? 1 : (id == 1401 ? 1 : 2);
    const float f = 2.0f;
    const void* cell = id == 1428 ? static_cast<const void*>(&f) : static_cast<const void*>(&i);
    live()->objClassQualityProfile = 0;
    EXPECT_NO_THROW(r = zuObjectClassifier_SetProperty(module(), id, cell));
    EXPECT_EQ(r, -6);
  }
}

TEST_F(ClassifierWithoutNetwork, TheNewDataDirectoryLoadsTheNetwork) {
  EXPECT_TRUE(pool()->workers.empty());
  zutest::ScratchDir models;
  zutest::saveInContainer(models.file("ZU_ENGINE_LIB.wdat"),
                          {{"win32_l4_k8_e1_50", zutest::fiveClassNet()}});
  setDataDirectory(models.path);
  EXPECT_EQ(pool()->workers.size(), 1u);
  EXPECT_EQ(pool()->liveWorkers.load(), 1);
}

TEST(ObjectClassifierModule, NullAndUnboundRecords) {
  EXPECT_EQ(zuObjectClassifier_Create(nullptr), -2);
  zuObjectClassifier* m = nullptr;
  ASSERT_EQ(zuObjectClassifier_Create(&m), 1);
  ASSERT_NE(m->classifier, nullptr);
  EXPECT_EQ(zuObjectClassifier_SetVideoFormat(nullptr, nullptr), -2);
  EXPECT_EQ(zuObjectClassifier_SetVideoFormat(m, nullptr), -2);
  EXPECT_EQ(zuObjectClassifier_Reinitialise(m), -2);
  EXPECT_EQ(zuObjectClassifier_Process(nullptr), -2);
  EXPECT_EQ(zuObjectClassifier_Process(m), 1);  // unbound: nothing to do
  float v = 1.0f;
  EXPECT_EQ(zuObjectClassifier_SetProperty(m, 1401, &v), -2);
  EXPECT_EQ(zuObjectClassifier_GetProperty(m, 1401, &v), -2);
  EXPECT_STREQ(zuObjectClassifier_GetLastError(nullptr), "");
  EXPECT_EQ(zuObjectClassifier_Clear(m), 1);
  EXPECT_EQ(zuObjectClassifier_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(zuObjectClassifier_Release(&m), 1);
  EXPECT_EQ(zuObjectClassifierHOG_Init(nullptr, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_Process(nullptr), -2);
  zuObjectClassifierHOG* c = nullptr;
  EXPECT_EQ(zuObjectClassifierHOG_Release(&c), 1);
  EXPECT_EQ(zuObjectClassifierHOG_Release(nullptr), -2);
}

}  // namespace
