#include "ObjClassification/zuObjectClassifierHOG.h"

// The class table: detector type, group, class, count threshold n, f0..f3, selected.
const zuClassDetectorEntry kZuClassTable[kZuClassTableRows] = {
    {0, 0, 2, 6, {0.557843f, 0.12f, 0.88f, 0.442157f}, 0},
    {1, 0, 2, 2, {0.55f, 0.3f, 0.7f, 0.45f}, 0},
    {5, 0, 2, 14, {0.553288f, 0.1261f, 0.8739f, 0.446712f}, 0},
    {8, 1, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {6, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {7, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {9, 3, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {2, 0, 4, 4, {0.653846f, 0.07f, 0.93f, 0.346154f}, 0},
    {3, 0, 4, 3, {0.572187f, 0.0202f, 0.9798f, 0.427813f}, 0},
    {4, 0, 4, 2, {0.736842f, 0.0249f, 0.9751f, 0.263158f}, 0},
    {10, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
};

// Evidence handlers: not built yet; each leaves the votes alone.
zuEngineResult zuObjectClassifierHOG_SelectRows(zuObjectClassifierHOG* classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  for (auto& row : classifier->table) row.selected = 0;
  classifier->selectedRows = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_EnsurePatchBuffer(zuObjectClassifierHOG* classifier) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunCascades(zuObjectClassifierHOG* classifier) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunJobs(zuObjectClassifierHOG* classifier, int32_t*) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ScheduleJobs(zuObjectClassifierHOG* classifier) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ReleaseAllJobs(zuObjectClassifierHOG* classifier) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunMaskShape(zuObjectClassifierHOG* classifier, int,
                                                  const zuObject*, zuObjClassRecord*) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunTrajectory(zuObjectClassifierHOG* classifier, int,
                                                   const zuObject*, zuObjClassRecord*) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunFrameDiff(zuObjectClassifierHOG* classifier, int,
                                                  const zuObject*, zuObjClassRecord*) {
  return classifier == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}
