// zuFGManager: the foreground manager (module slot 2). It selects and runs the foreground
// extractor, fills the foreground masks of the common data, learns the background and serves
// the background image and the block background model's luminance background to the per-frame
// storage.
//
// This unit holds the module's entry points, settings, defaults and properties. The extractors
// themselves come with the foreground subsystem: until then the per-frame step and the learning
// steps do nothing, the background image is a zeroed internal image of the manager, and the
// block background model is present only when one is attached (see zuFGBlockModel).
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

// The block background model's state that the per-frame storage and the pre-processor read.
struct zuFGBlockModel {
  zuAllData* data;             // non-null once bound to the instance data (set up)
  int32_t backgroundChanged;   // set by the model's last step
  int32_t backgroundLearned;   // non-zero once the initial learning completed
  ZuImage* grayBackground[2];  // 8U, internal size (gray mode)
  ZuImage* colorBackground[2]; // 8U x3 Y, Cr, Cb, internal size
  ZuImage* gradX8;             // 8S background Sobel pair, internal size
  ZuImage* gradY8;
};

zuEngineResult zuFGBlockModel_Create(zuFGBlockModel** model);
zuEngineResult zuFGBlockModel_Release(zuFGBlockModel** model);
// Binds the model and (re)creates its images at the internal size. 1; -2; -4.
zuEngineResult zuFGBlockModel_SetVideoFormat(zuFGBlockModel* model, zuAllData* data);

struct zuFGManager {
  zuAllData* data;
  zuFGBlockModel* blockModel;  // owned; null while no block model exists
  ZuImage* background;         // 8U x3 Y, Cr, Cb at internal size, owned
  int32_t learnState;
  int32_t userMode;  // property 103: 0 block model, 1 with texture foreground, 2 adaptive
};

zuEngineResult zuFGManager_Create(zuFGManager** manager);
zuEngineResult zuFGManager_Release(zuFGManager** manager);
zuEngineResult zuFGManager_SetDefaults(zuInputData* settings);
zuEngineResult zuFGManager_SetVideoFormat(zuFGManager* manager, zuAllData* data);
zuEngineResult zuFGManager_Clear(zuFGManager* manager);
zuEngineResult zuFGManager_Process_int(zuFGManager* manager);
zuEngineResult zuFGManager_Learn_int(zuFGManager* manager);
zuEngineResult zuFGManager_RelearnBG(zuFGManager* manager);
zuEngineResult zuFGManager_LearnBackground(zuFGManager* manager, const ZuImage* colorFrame);
zuEngineResult zuFGManager_LearnBackGround_RGB24(zuFGManager* manager, const ZuImage* frame);
zuEngineResult zuFGManager_GetLearnState(zuFGManager* manager, int* state);
// Property cell access (4 bytes); -2 null; -6 ids the manager does not serve. 103 is the user
// mode kept by the manager (0, 1 or 2; other modes -6); a float that is not finite is refused
// with -1.
zuEngineResult zuFGManager_GetProperty(zuFGManager* manager, int id, void* cell, int zero);
zuEngineResult zuFGManager_SetProperty(zuFGManager* manager, int id, const void* cell,
                                       void* unused);
zuEngineResult zuFGManager_UpdateParams(zuInputData* settings);

// The active extractor's background image (owned by the manager). 1; 0 when the extractor has
// none (sample-based model, or no format yet); -6 another extractor; -2 null arguments.
zuEngineResult zuFGManager_GetBackgroundImage(zuFGManager* manager, ZuImage** image);
// With a set-up block model: its background-changed flag and 1; without one -1 and 1; -2 null.
zuEngineResult zuFGManager_IsBackgroundChanged(zuFGManager* manager, int* changed);
// The block model when the manager holds one that is set up, else null.
zuFGBlockModel* zuFGManager_GetBlockModel(const zuFGManager* manager);

// Luminance background of the block model into an 8U one-channel internal-size image: in gray
// mode (property 219 = 3) the mean (a + b) >> 1 of the two gray backgrounds, else of the first
// channels of the two colour backgrounds. 1; -3 images missing; -2 null; -1 a bad image.
zuEngineResult zuFGManager_BFG_GetBackground(zuFGBlockModel* model, ZuImage* image);
zuEngineResult zuFGManager_BFG_IsBackgroundLearned(zuFGBlockModel* model, int* learned);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H
