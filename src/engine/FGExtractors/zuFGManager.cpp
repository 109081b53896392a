// The foreground manager's entry points, defaults and properties; the extractors arrive with
// the foreground subsystem.
#include "FGExtractors/zuFGManager.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zuLightChange.h"
#include "zu_core/zu_memory_pool.h"

namespace {

enum zuCellKind { kIntFloatCell, kFloat, kRaw };

struct zuFGProperty {
  int id;
  size_t offset;
  zuCellKind kind;
  bool fixedBlock;  // served whatever extractor is in use
};

#define ZU_FG_FIELD(id, field, kind, fixed) {id, offsetof(zuInputData, field), kind, fixed}
const zuFGProperty kFGProperties[] = {
    ZU_FG_FIELD(114, prop114, kIntFloatCell, true),
    ZU_FG_FIELD(122, prop122, kIntFloatCell, false),
    ZU_FG_FIELD(155, prop155, kIntFloatCell, false),
    ZU_FG_FIELD(158, prop158, kIntFloatCell, false),
    ZU_FG_FIELD(160, prop160, kRaw, false),  // an int cell
    ZU_FG_FIELD(161, prop161, kIntFloatCell, false),
    ZU_FG_FIELD(162, prop162, kIntFloatCell, true),
    ZU_FG_FIELD(201, bgInitialLearnTimeBlock, kFloat, false),
    ZU_FG_FIELD(202, bgLearnEmptyScene, kRaw, false),
    ZU_FG_FIELD(203, bgContinuousLearning, kRaw, false),
    ZU_FG_FIELD(204, bgContinuousLearnTime, kFloat, false),
    ZU_FG_FIELD(205, bgContinuousLearnDelay, kFloat, false),
    ZU_FG_FIELD(206, prop206, kIntFloatCell, false),
    ZU_FG_FIELD(209, bgCheckForLightChanges, kRaw, false),
    ZU_FG_FIELD(211, bgCheckForCtd, kRaw, false),
    ZU_FG_FIELD(213, bgLearnStationaryObjs, kRaw, false),
    ZU_FG_FIELD(214, bgLearnStatObjsSpeed, kIntFloatCell, false),
    ZU_FG_FIELD(215, prop215, kIntFloatCell, false),
    ZU_FG_FIELD(217, prop217, kIntFloatCell, false),
    ZU_FG_FIELD(218, prop218, kRaw, false),
    ZU_FG_FIELD(219, prop219, kIntFloatCell, false),
    ZU_FG_FIELD(220, prop220, kIntFloatCell, false),
    ZU_FG_FIELD(221, prop221, kIntFloatCell, false),
    ZU_FG_FIELD(222, prop222, kIntFloatCell, false),
    ZU_FG_FIELD(223, bgGhostObjSuppressionEnabled, kRaw, false),
    ZU_FG_FIELD(224, bgGhostObjSuppressionTime, kIntFloatCell, false),
    ZU_FG_FIELD(225, prop225, kIntFloatCell, false),
    ZU_FG_FIELD(228, prop228, kIntFloatCell, true),
    ZU_FG_FIELD(229, prop229, kIntFloatCell, true),
    ZU_FG_FIELD(230, prop230, kIntFloatCell, true),
    ZU_FG_FIELD(231, prop231, kFloat, true),
    ZU_FG_FIELD(232, prop232, kIntFloatCell, false),
    ZU_FG_FIELD(233, prop233, kIntFloatCell, true),
    ZU_FG_FIELD(234, prop234, kIntFloatCell, true),
};
#undef ZU_FG_FIELD

const zuFGProperty* zuFindProperty(int id) {
  for (const zuFGProperty& p : kFGProperties)
    if (p.id == id) return &p;
  return nullptr;
}

void zuReleaseImage(ZuImage** img) {
  if (*img) zuImageAlloc_Release(img);
  *img = nullptr;
}

zuEngineResult zuEnsureImage(ZuImage** slot, int w, int h, int depth, int channels) {
  if (*slot && (*slot)->width == w && (*slot)->height == h && (*slot)->depth == depth &&
      (*slot)->nChannels == channels)
    return ZU_RESULT_OK;
  zuReleaseImage(slot);
  const zuEngineResult r = zuImageAlloc_Create(slot, w, h, depth, channels);
  return r == ZU_RESULT_OK ? r : ZU_RESULT_NO_MEMORY;
}

// The three storage flags the learn step and every relearn clear.
void zuClearStorageRegionFlags(zuAllData* data) {
  if (!data || !data->commonData || !data->commonData->storage) return;
  zuCommonStorageExt* ext = data->commonData->storage->ext;
  if (!ext) return;
  ext->regionMaskValid = 0;
  ext->regionCellMaskValid = 0;
  ext->objectFootprintValid = 0;
}

bool zuValid8U(const ZuImage* img, int channels) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->depth == IPL_DEPTH_8U && img->nChannels == channels;
}

}  // namespace

// --- block background model -------------------------------------------------------------------

zuEngineResult zuFGBlockModel_Create(zuFGBlockModel** model) {
  if (!model) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGBlockModel));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuFGBlockModel));
  *model = static_cast<zuFGBlockModel*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGBlockModel_Release(zuFGBlockModel** model) {
  if (!model || !*model) return ZU_RESULT_OK;
  zuFGBlockModel* m = *model;
  for (ZuImage** img : {&m->grayBackground[0], &m->grayBackground[1], &m->colorBackground[0],
                        &m->colorBackground[1], &m->gradX8, &m->gradY8})
    zuReleaseImage(img);
  void* p = m;
  zuMemFree(&p);
  *model = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGBlockModel_SetVideoFormat(zuFGBlockModel* model, zuAllData* data) {
  if (!model || !data || !data->commonData) return ZU_RESULT_NULL;
  const int w = data->commonData->internalWidth, h = data->commonData->internalHeight;
  zuEngineResult r = ZU_RESULT_OK;
  for (int i = 0; i < 2 && r == ZU_RESULT_OK; ++i) {
    r = zuEnsureImage(&model->grayBackground[i], w, h, IPL_DEPTH_8U, 1);
    if (r == ZU_RESULT_OK) r = zuEnsureImage(&model->colorBackground[i], w, h, IPL_DEPTH_8U, 3);
  }
  if (r == ZU_RESULT_OK) r = zuEnsureImage(&model->gradX8, w, h, IPL_DEPTH_8S, 1);
  if (r == ZU_RESULT_OK) r = zuEnsureImage(&model->gradY8, w, h, IPL_DEPTH_8S, 1);
  model->data = r == ZU_RESULT_OK ? data : nullptr;
  model->backgroundChanged = 0;
  model->backgroundLearned = 0;
  return r;
}

zuEngineResult zuFGManager_BFG_GetBackground(zuFGBlockModel* model, ZuImage* image) {
  if (!model || !image) return ZU_RESULT_NULL;
  if (!model->data || !model->data->inputData) return ZU_RESULT_NULL;
  const bool grayMode = model->data->inputData->prop219 == 3;
  ZuImage* const* src = grayMode ? model->grayBackground : model->colorBackground;
  const int channels = grayMode ? 1 : 3;
  if (!zuValid8U(src[0], channels) || !zuValid8U(src[1], channels)) return -3;
  if (!zuValid8U(image, 1) || image->width != src[0]->width ||
      image->height != src[0]->height || src[1]->width != src[0]->width ||
      src[1]->height != src[0]->height)
    return ZU_RESULT_BAD_ARG;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(src[0]->imageData) + y * src[0]->widthStep;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(src[1]->imageData) + y * src[1]->widthStep;
    uint8_t* d = reinterpret_cast<uint8_t*>(image->imageData) + y * image->widthStep;
    for (int x = 0; x < image->width; ++x)
      d[x] = static_cast<uint8_t>((a[x * channels] + b[x * channels]) >> 1);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_IsBackgroundLearned(zuFGBlockModel* model, int* learned) {
  if (!model || !learned) return ZU_RESULT_NULL;
  *learned = model->backgroundLearned;
  return ZU_RESULT_OK;
}

// --- manager ----------------------------------------------------------------------------------

zuEngineResult zuFGManager_Create(zuFGManager** manager) {
  if (!manager) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuFGManager));
  *manager = static_cast<zuFGManager*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_Clear(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  zuFGBlockModel_Release(&manager->blockModel);
  zuReleaseImage(&manager->background);
  manager->data = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_Release(zuFGManager** manager) {
  if (!manager || !*manager) return ZU_RESULT_OK;
  zuFGManager_Clear(*manager);
  void* p = *manager;
  zuMemFree(&p);
  *manager = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->prop122 = 1;
  s->prop114 = 0;
  s->prop10011 = 0;
  s->bgLearnStationaryObjs = 1;
  s->prop215 = 0;
  s->bgPresetValues[0] = 150;
  s->bgPresetValues[1] = 45;
  s->bgPresetValues[2] = 50;
  s->bgLearnStatObjsSpeed = 60;
  s->prop225 = 600;
  s->bgCheckForLightChanges = 1;
  s->bgCheckForCtd = 1;
  s->fgReserved[0] = s->fgReserved[1] = 0;
  s->prop226 = 0;
  s->prop159 = 0;
  s->fgWord1000 = 1000;
  s->bgGhostObjSuppressionEnabled = 0;
  s->bgGhostObjSuppressionTime = 5000;
  s->detectionThreadNum = 1;
  s->bgInitialLearnTimeAdaptive = 2000;
  const int32_t adaptive[7] = {30000, 80, 0, 2000, 8000, 15000, 5126};
  std::memcpy(s->adaptiveBlockWords, adaptive, sizeof(adaptive));
  s->prop228 = 0;
  s->prop229 = 10;
  s->prop230 = 3000;
  s->prop231 = 1.0f;
  s->prop233 = 1;
  s->prop234 = 500;
  s->prop162 = 2;
  s->prop206 = 2;
  s->prop219 = 1;
  s->bgInitialLearnTimeBlock = 2000.0f;
  s->sensitivity = 80;
  s->prop123 = 60;
  s->prop102 = 0;
  s->bgLearnEmptyScene = 0;
  s->blockWords[0] = 3;
  s->blockWords[1] = 10;
  s->blockWords[2] = 20;
  s->prop220 = 100;
  s->bgContinuousLearning = 1;
  s->bgContinuousLearnTime = 0.0f;
  s->bgContinuousLearnDelay = 2000.0f;
  s->prop217 = 0;
  s->prop218 = 0;
  s->prop155 = 0;
  s->prop221 = 0;
  s->prop222 = 0;
  s->prop158 = 1;
  s->prop232 = 3;
  s->prop160 = 0;
  s->prop161 = 4;
  s->sampleWords[0] = 2;
  s->sampleWords[1] = 16;
  zuLightChange_SetDefaults(s);  // the light-change detector has no default writer of its own
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_SetVideoFormat(zuFGManager* manager, zuAllData* data) {
  if (!manager || !data || !data->commonData) return ZU_RESULT_NULL;
  manager->data = data;
  manager->learnState = 0;
  const zuEngineResult r = zuEnsureImage(&manager->background, data->commonData->internalWidth,
                                         data->commonData->internalHeight, IPL_DEPTH_8U, 3);
  if (r == ZU_RESULT_OK) std::memset(manager->background->imageData, 0,
                                     static_cast<size_t>(manager->background->imageSize));
  if (manager->blockModel) zuFGBlockModel_SetVideoFormat(manager->blockModel, data);
  return r;
}

zuEngineResult zuFGManager_Process_int(zuFGManager* manager) {
  return manager ? ZU_RESULT_OK : ZU_RESULT_NULL;
}

zuEngineResult zuFGManager_Learn_int(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  zuClearStorageRegionFlags(manager->data);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_RelearnBG(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  zuClearStorageRegionFlags(manager->data);
  if (manager->blockModel) {
    manager->blockModel->backgroundLearned = 0;
    manager->blockModel->backgroundChanged = 1;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_LearnBackground(zuFGManager* manager, const ZuImage* colorFrame) {
  if (!manager || !colorFrame) return ZU_RESULT_NULL;
  return ZU_RESULT_NOT_SUPPORTED;  // no extractor learns yet
}

zuEngineResult zuFGManager_LearnBackGround_RGB24(zuFGManager* manager, const ZuImage* frame) {
  if (!manager || !frame) return ZU_RESULT_NULL;
  return ZU_RESULT_NOT_SUPPORTED;  // no extractor learns yet
}

zuEngineResult zuFGManager_GetLearnState(zuFGManager* manager, int* state) {
  if (!manager || !state) return ZU_RESULT_NULL;
  *state = manager->learnState;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_GetProperty(zuFGManager* manager, int id, void* cell, int) {
  if (!manager || !manager->data || !manager->data->inputData || !cell) return ZU_RESULT_NULL;
  if (id == 103) {
    std::memcpy(cell, &manager->userMode, 4);
    return ZU_RESULT_OK;
  }
  const zuFGProperty* p = zuFindProperty(id);
  if (!p) return ZU_RESULT_NOT_SUPPORTED;
  const zuInputData* s = manager->data->inputData;
  if (!p->fixedBlock) {
    if (s->prop114 == 1 || s->prop114 == 9) return ZU_RESULT_OK;
    if (s->prop114 != 0 && s->prop114 != 10) return ZU_RESULT_NOT_SUPPORTED;
  }
  const char* field = reinterpret_cast<const char*>(s) + p->offset;
  if (p->kind == kIntFloatCell) {
    int32_t v;
    std::memcpy(&v, field, 4);
    const float f = static_cast<float>(v);
    std::memcpy(cell, &f, 4);
  } else {
    std::memcpy(cell, field, 4);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_SetProperty(zuFGManager* manager, int id, const void* cell, void*) {
  if (!manager) return ZU_RESULT_NULL;
  if (!manager->data || !manager->data->inputData || !cell) return ZU_RESULT_NULL;
  if (id == 103) {
    int32_t mode;
    std::memcpy(&mode, cell, 4);
    if (mode < 0 || mode > 2) return ZU_RESULT_NOT_SUPPORTED;
    manager->userMode = mode;
    return ZU_RESULT_OK;
  }
  const zuFGProperty* p = zuFindProperty(id);
  if (!p) return ZU_RESULT_NOT_SUPPORTED;
  zuInputData* s = manager->data->inputData;
  if (!p->fixedBlock) {
    if (s->prop114 == 1 || s->prop114 == 9) return ZU_RESULT_OK;
    if (s->prop114 != 0 && s->prop114 != 10) return ZU_RESULT_NOT_SUPPORTED;
  }
  char* field = reinterpret_cast<char*>(s) + p->offset;
  if (p->kind == kIntFloatCell) {
    float f;
    std::memcpy(&f, cell, 4);
    if (!std::isfinite(f) || f >= 2147483648.0f || f < -2147483648.0f) return ZU_RESULT_BAD_ARG;
    const int32_t v = static_cast<int32_t>(f);
    if (id == 114 && v != 0 && v != 3 && v != 9 && v != 10) return ZU_RESULT_NOT_SUPPORTED;
    std::memcpy(field, &v, 4);
    if (id == 215) zuFGManager_UpdateParams(s);
  } else {
    float f;
    std::memcpy(&f, cell, 4);
    if (p->kind == kFloat && !std::isfinite(f)) return ZU_RESULT_BAD_ARG;
    std::memcpy(field, cell, 4);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_UpdateParams(zuInputData* settings) {
  return settings ? ZU_RESULT_OK : ZU_RESULT_NULL;  // derived timings come with the extractors
}

zuEngineResult zuFGManager_GetBackgroundImage(zuFGManager* manager, ZuImage** image) {
  if (!manager || !image) return ZU_RESULT_NULL;
  const int type = manager->data && manager->data->inputData ? manager->data->inputData->prop114
                                                             : 0;
  if (type == 9) return ZU_RESULT_FAIL;
  if (type != 0 && type != 10) return ZU_RESULT_NOT_SUPPORTED;
  if (!manager->background) return ZU_RESULT_FAIL;
  *image = manager->background;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_IsBackgroundChanged(zuFGManager* manager, int* changed) {
  if (!manager || !changed) return ZU_RESULT_NULL;
  const zuFGBlockModel* model = zuFGManager_GetBlockModel(manager);
  *changed = model ? model->backgroundChanged : -1;
  return ZU_RESULT_OK;
}

zuFGBlockModel* zuFGManager_GetBlockModel(const zuFGManager* manager) {
  if (!manager || !manager->blockModel || !manager->blockModel->data) return nullptr;
  return manager->blockModel;
}
