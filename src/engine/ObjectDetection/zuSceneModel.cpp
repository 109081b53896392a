// The scene model's record and life cycle.
#include "ObjectDetection/zuSceneModel.h"

#include <cstring>

#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuSceneModel_Create(zuSceneModel** model) {
  if (!model) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuSceneModel));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuSceneModel));
  *model = static_cast<zuSceneModel*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_Release(zuSceneModel** model) {
  if (!model || !*model) return ZU_RESULT_OK;
  if ((*model)->sizeMap) zuImageAlloc_Release(&(*model)->sizeMap);
  void* p = *model;
  zuMemFree(&p);
  *model = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_SetVideoFormat(zuSceneModel* model, zuAllData* data) {
  if (!model || !data || !data->commonData) return ZU_RESULT_NULL;
  model->data = data;
  if (model->sizeMap) zuImageAlloc_Release(&model->sizeMap);
  const zuEngineResult r =
      zuImageAlloc_Create(&model->sizeMap, data->commonData->internalWidth,
                          data->commonData->internalHeight, IPL_DEPTH_8U, 1);
  return r == ZU_RESULT_OK ? r : ZU_RESULT_NO_MEMORY;
}

int zuSceneModel_IsValid(const zuSceneModel* model) { return model && model->fitted ? 1 : 0; }

zuEngineResult zuSceneModel_Fit(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  model->fitted = 0;
  return ZU_RESULT_FAIL;
}

zuEngineResult zuSceneModel_Reset(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  std::memset(model->rects, 0, sizeof(model->rects));
  model->rectCount = 0;
  model->fitted = 0;
  return ZU_RESULT_OK;
}
