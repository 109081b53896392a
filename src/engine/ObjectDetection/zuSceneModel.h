// zuSceneModel: the perspective model of expected object sizes, owned by the per-frame storage
// and created at every video format. It keeps up to ten reference rectangles, a per-pixel size
// map at the internal resolution that the motion update reads, and whether a fit succeeded.
//
// This unit holds the record and its life cycle. The perspective fit comes with the blob and
// tracking subsystem: until then Fit refits nothing and the model is never valid.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H
#define ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum { kZuSceneModelRects = 10 };

struct zuSceneModel {
  zuAllData* data;
  int32_t fitted;               // 1 once a fit succeeded
  float rects[kZuSceneModelRects][4];  // reference rectangles as stored region records
  int32_t rectCount;
  ZuImage* sizeMap;             // 8U expected object size per pixel, internal size
};

// A zeroed model into *model. 1; -2 null address; -4 out of memory.
zuEngineResult zuSceneModel_Create(zuSceneModel** model);
// Images and record; *model = null. 1, also for a null address or model.
zuEngineResult zuSceneModel_Release(zuSceneModel** model);
// Binds the instance data and (re)creates the size map at the internal size. 1; -2; -4.
zuEngineResult zuSceneModel_SetVideoFormat(zuSceneModel* model, zuAllData* data);
// 1 when the model has been fitted, else 0 (also for null).
int zuSceneModel_IsValid(const zuSceneModel* model);
// Refits from the stored settings and rectangles; 1 on success. No fit exists yet: 0.
zuEngineResult zuSceneModel_Fit(zuSceneModel* model);
// Forgets the reference rectangles and the fit. 1; -2 null.
zuEngineResult zuSceneModel_Reset(zuSceneModel* model);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H
