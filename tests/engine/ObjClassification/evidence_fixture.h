// A classifier proper built by hand for the evidence tests: a zeroed record with the class table,
// the vote-record and job lists, bound to a small per-frame storage instance (packed BGR host
// frames) with an object list, a foreground mask and an engine clock the test drives.
#ifndef ZU_TESTS_ENGINE_OBJCLASSIFICATION_EVIDENCE_FIXTURE_H
#define ZU_TESTS_ENGINE_OBJCLASSIFICATION_EVIDENCE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjClassification/zuObjectClassifierHOG.h"
#include "ObjectDetection/zuObject.h"
#include "engine/storage_fixture.h"
#include "engine/zuObjDetectorLib/cascade_fixture.h"
#include "zuImageAlloc.h"

struct EvidenceScene {
  StorageInstance inst;
  zuObjectClassifierHOG cls{};
  int W = 0, H = 0;  // internal size
  uint32_t nowMs = 1000;

  // Input size inW x inH, internal size iw x ih.
  void setUp(int inW, int inH, int iw, int ih) {
    W = iw;
    H = ih;
    inst.setUp(0, inW, inH, iw, ih, float(inW) / float(iw));
    zuInputData* s = settings();
    zuObjectClassifier_SetDefaults(s);
    s->objClassEnabled = 1;
    zuCommonData* c = common();
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, iw, ih, IPL_DEPTH_8U, 1), 1);
    c->clock.initialised = 1;
    c->clock.nowMs = c->clock.prevNowMs = nowMs;
    cls.allData = inst.data;
    std::memcpy(cls.table, kZuClassTable, sizeof(cls.table));
    ASSERT_EQ(zuIdList_Create(&cls.records, int(sizeof(zuObjClassRecord))), 1);
    ASSERT_EQ(zuDynArray_Create(&cls.jobs, int(sizeof(zuCascadeJobEntry)), 100, 2), 1);
  }

  void tearDown() {
    zuObjectClassifierHOG_ReleaseAllJobs(&cls);
    zuDynArray_Release(&cls.jobs);
    zuIdList_Release(&cls.records);
    zuObjDetector_Release(&cls.detector);
    zuImageAlloc_Release(&cls.patchBuffer);
    zuObjectList_Release(&common()->objectList);
    zuImageAlloc_Release(&common()->fgMask);
    inst.tearDown();
  }

  zuInputData* settings() const { return inst.data->inputData; }
  zuCommonData* common() const { return inst.data->commonData; }

  void setNow(uint32_t ms) {
    zuCommonData* c = common();
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs = nowMs = ms;
  }

  // Hands in a grey frame of the input size at engine time ms (the storage's luminance and its
  // history ring follow it).
  void loadFrame(const cv::Mat& gray, uint32_t ms) {
    setNow(ms);
    cv::Mat bgr;
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
    cv::Mat(bgr.rows, bgr.cols * 3, CV_8UC1, bgr.data, bgr.step).copyTo(inst.planes[0]);
    inst.startFrame();
  }

  // Appends an object and returns its index.
  zuObject* addObject(int id, ZuRect box, int validated = 1, int objClass = 1) {
    zuObject o{};
    o.id = id;
    o.flags = kZuObjectConfirmed;
    o.blob.box = box;
    o.validationPassed = validated;
    o.objClass = objClass;
    o.pixelCount = int(std::min<int64_t>(int64_t{box.width} * box.height, INT32_MAX));
    o.linkedId = -1;
    int index = -1;
    EXPECT_EQ(zuObjectList_Append(common()->objectList, &o, &index, nullptr), 1);
    return objectAt(index);
  }
  zuObject* objectAt(int index) const {
    zuObject* o = nullptr;
    zuObjectList_GetAt(common()->objectList, index, &o);
    return o;
  }

  // The vote record of an object id (made with votes 0.2 when missing).
  zuObjClassRecord* record(int id) {
    zuObjClassRecord templ{};
    for (float& v : templ.votes) v = 0.2f;
    void* p = nullptr;
    EXPECT_EQ(zuIdList_FindOrAdd(cls.records, id, &templ, &p), 1);
    return static_cast<zuObjClassRecord*>(p);
  }

  zuCascadeJobEntry* job(int index) const {
    void* p = nullptr;
    zuDynArray_GetAt(cls.jobs, index, &p);
    return static_cast<zuCascadeJobEntry*>(p);
  }
  int jobCount() const { return cls.jobs->count; }

  // Makes the detector handle (built-in cascades) when missing.
  zuObjDetectorHandle detector() {
    if (cls.detector == nullptr) {
      EXPECT_EQ(zuObjDetector_Create(&cls.detector, 1), 0);
    }
    return cls.detector;
  }
};

// A cascade of the window size whose single stage every window passes (passAll) or fails.
inline CascadeFixture constantCascade(int windowWidth, int windowHeight, bool passAll) {
  CascadeFixture c;
  c.windowWidth = windowWidth;
  c.windowHeight = windowHeight;
  const int f = c.addFeature(0, 0, 1, 1);
  c.addStage(passAll ? -1.0f : 1.0f);
  c.addWeak(f, {}, 0.0f, 0.0f);
  return c;
}

#endif  // ZU_TESTS_ENGINE_OBJCLASSIFICATION_EVIDENCE_FIXTURE_H
