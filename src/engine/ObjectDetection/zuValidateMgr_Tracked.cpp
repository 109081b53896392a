// The validation manager's tests of tracked objects (see zuValidateMgr.h).
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuValidateMgr.h"

zuEngineResult zuValidateMgr_UpdateMotionScore(zuValidateMgr* module, zuObject* object) {
  if (module == nullptr || object == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_ValidateObject(zuValidateMgr* module, zuObject* object,
                                            int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_FAIL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestObjectClass(zuValidateMgr* module, const zuObject* object,
                                             int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_BAD_ARG;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestQuality(zuValidateMgr* module, const zuObject* object,
                                         int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestTrajectory(zuValidateMgr* module, const zuObject* object,
                                            int mode, int32_t* verdict) {
  (void)mode;
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestEntryDistance(zuValidateMgr* module, const zuObject* object,
                                               int mode, int32_t* verdict) {
  (void)mode;
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestReferenceMask(zuValidateMgr* module, const zuObject* object,
                                               int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_FAIL;
}

zuEngineResult zuValidateMgr_TestSpeed(zuValidateMgr* module, const zuObject* object,
                                       int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestConsistentMotion(zuValidateMgr* module, const zuObject* object,
                                                  int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_ClassifySuspect(zuValidateMgr* module, const ZuRect* box, int label,
                                             const ZuImage* labels, int32_t* suspect) {
  (void)label;
  (void)labels;
  if (module == nullptr || box == nullptr || suspect == nullptr) return ZU_RESULT_NULL;
  *suspect = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetFillAndContrast(zuValidateMgr* module, const ZuRect* box,
                                                int label, const ZuImage* labels, int32_t* fill,
                                                int32_t* contrast) {
  (void)label;
  (void)labels;
  if (module == nullptr || box == nullptr || fill == nullptr || contrast == nullptr)
    return ZU_RESULT_NULL;
  *fill = 0;
  *contrast = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetTravel(zuValidateMgr* module, zuObject* object, int32_t* travel) {
  if (module == nullptr || object == nullptr || travel == nullptr) return ZU_RESULT_NULL;
  *travel = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestDirection(zuValidateMgr* module, const zuObject* object,
                                           int32_t* verdict) {
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_TestGradientChange(zuValidateMgr* module, zuObject* object,
                                                const ZuImage* labels, int32_t* verdict) {
  (void)labels;
  if (module == nullptr || object == nullptr || verdict == nullptr) return ZU_RESULT_NULL;
  *verdict = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetSizeStability(const zuObject* object, float seconds, float rate,
                                              float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  if (!(seconds > 0.0f) || !(rate > 0.0f)) return ZU_RESULT_BAD_ARG;
  *score = 1.0f;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetDirectionCalmness(const zuObject* object, float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  *score = 1.0f;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetEntryDistanceScore(const zuObject* object, float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  *score = 1.0f;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_GetAgeScore(const zuObject* object, int sensitivity, float rate,
                                         float* score) {
  if (object == nullptr || score == nullptr) return ZU_RESULT_NULL;
  if (!(rate > 0.0f) || sensitivity < 0 || sensitivity > 100) return ZU_RESULT_BAD_ARG;
  *score = 1.0f;
  return ZU_RESULT_OK;
}
