// An engine instance for the object classifier tests: set up at 320x240 with scale preset 2,
// optionally with a scratch data directory whose model container holds a tiny network under
// the stream of each quality profile, and helpers that put objects into the object list, move
// the engine clock and read the classifier proper and its events.
#ifndef ZU_TESTS_ENGINE_OBJCLASSIFICATION_CLASSIFIER_FIXTURE_H
#define ZU_TESTS_ENGINE_OBJCLASSIFICATION_CLASSIFIER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ObjClassification/zuClassifierCNNThreadPool.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjClassification/zuObjectClassifierHOG.h"
#include "ObjectDetection/zuObject.h"
#include "cnn_fixture.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuEventManager.h"
#include "zuengine/zuEngineManager.h"

namespace zutest {

// Five outputs (one per class of the pool) on a 3-channel 8 x 8 input, with a softmax.
inline TinyNet fiveClassNet() {
  TinyNet t;
  t.outputs = 5;
  t.softmax = true;
  return t;
}

class ClassifierEngine : public ::testing::Test {
 protected:
  // withModels: the data directory holds ZU_ENGINE_LIB.wdat with the four profile streams.
  void start(bool withModels) {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 2), 1);
    if (withModels) {
      saveInContainer(dir.file("ZU_ENGINE_LIB.wdat"),
                      {{"win32_l4_k8_e1_50", fiveClassNet()},
                       {"win64_l4_k8_e1_50", fiveClassNet()},
                       {"win64_l4_k12_e1_50", fiveClassNet()},
                       {"win64_l6_k12_e1_50", fiveClassNet()}});
    }
    setDataDirectory(dir.path);
  }
  void TearDown() override {
    if (engine != nullptr) EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  }
  void setDataDirectory(const std::string& path) {
    ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, path.c_str(),
                                                      int(path.size()) + 1),
              1);
  }
  int setInt(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setFloat(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  std::string lastError() {
    char buf[600] = {};
    int length = 0;
    zuEngineManager_GetLastError(engine, buf, sizeof buf, &length);
    return buf;
  }

  zuInputData* live() const { return engine->allData->inputData; }
  zuCommonData* common() const { return engine->allData->commonData; }
  zuObjectClassifier* module() const {
    return static_cast<zuObjectClassifier*>(engine->modules[ZU_SLOT_OBJECT_CLASSIFIER]);
  }
  zuObjectClassifierHOG* hog() const { return module()->classifier; }
  zuClassifierCNNThreadPool* pool() const { return hog()->pool; }

  // A confirmed object with the box, class 1 and the pixel count; its index in the list.
  int addObject(ZuRect box, int pixels = 100, uint32_t flags = kZuObjectConfirmed) {
    zuObject templ{};
    templ.flags = flags;
    templ.objClass = 1;
    templ.blob.box = box;
    templ.pixelCount = pixels;
    templ.validationPassed = 1;
    int index = -1;
    EXPECT_EQ(zuObjectList_AddNew(common()->objectList, &templ, &index, nullptr), 1);
    return index;
  }
  zuObject* object(int index) const {
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(common()->objectList, index, &o), 1);
    return o;
  }
  int objectCount() const {
    int n = 0;
    zuObjectList_GetCount(common()->objectList, &n);
    return n;
  }
  zuObjClassRecord* record(int index) {
    zuObjClassRecord* r = nullptr;
    EXPECT_EQ(zuObjectClassifierHOG_FindRecord(hog(), object(index)->id, &r), 1);
    return r;
  }
  // The engine clock steps by ms (the previous update becomes the current one).
  void tick(uint32_t ms) {
    zuEngineClock& c = common()->clock;
    c.initialised = 1;
    c.prevNowMs = c.nowMs;
    c.nowMs += ms;
  }
  // The type-33 events in the event list: {object id, class}.
  std::vector<std::pair<int, int>> classEvents() const {
    std::vector<std::pair<int, int>> out;
    zuDynArray* list = common()->eventList;
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(list, i, &p);
      const zuEvent* e = static_cast<const zuEvent*>(p);
      if (e->type == 33) out.emplace_back(e->id1, e->id3);
    }
    return out;
  }

  zuEngine* engine = nullptr;
  ScratchDir dir;
};

}  // namespace zutest

#endif  // ZU_TESTS_ENGINE_OBJCLASSIFICATION_CLASSIFIER_FIXTURE_H
