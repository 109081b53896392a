#include "zuShadow.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuShadow_Create(zuShadow** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuShadow));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuShadow));
  *slot = static_cast<zuShadow*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Release(zuShadow** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuShadow_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_SetDefaults(zuShadowDefaults* defaults) {
  if (defaults == nullptr) return ZU_RESULT_NULL;
  defaults->mode = 0;
  defaults->strength = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Init(zuShadow* module, zuShadowParams* params) {
  if (module == nullptr || params == nullptr) return ZU_RESULT_NULL;
  module->params = *params;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Clear(zuShadow* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Process(zuShadow* module, ZuImage* colorFrame, ZuImage* background,
                                ZuImage* fgMask) {
  if (module == nullptr || colorFrame == nullptr || background == nullptr || fgMask == nullptr)
    return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_AddMaskBlobs(zuShadow* module, ZuImage* fgMask, zuSceneModel* sceneModel,
                                     zuDynArray* blobList, ZuImage* blobLabels) {
  if (module == nullptr || fgMask == nullptr || sceneModel == nullptr || blobList == nullptr ||
      blobLabels == nullptr)
    return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
