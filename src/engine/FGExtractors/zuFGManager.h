// zuFGManager: the foreground manager (module slot 2). It owns the foreground extractors of one
// instance and decides which of them writes the foreground mask: the block background model
// (internal extractor 0, the default), the frame-difference extractor (3), the sample-based
// model (9) and the adaptive block model (10). Per frame it runs the active extractor right after
// the scene checks, clears the masks under the ignore mask and counts the foreground pixels; at
// the end of the frame its learn step lets the block model learn continuously. It also serves
// the background image and the learn state to the per-frame storage and the host requests.
//
// The block model runs the texture foreground extractor (user mode 1) at the end of its
// extraction; the optional pre-steps (zuFGManager_PreSteps) run before the active extractor.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H

#include <cstdint>

#include "FGExtractors/zuFGManager_BFG.h"
#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuFGManager_ABFG;  // adaptive block model (zuFGManager_ABFG.h)
struct zuFGManager_NFD;   // frame-difference extractor
struct zuFGManager_ViBe;  // sample-based extractor

// Internal extractor values of setting 114.
enum { kZuFGBlock = 0, kZuFGFrameDiff = 3, kZuFGSample = 9, kZuFGAdaptive = 10 };

struct zuFGManager {
  zuFGManager_ABFG* abfg;
  zuFGManager_BFG* bfg;
  zuFGManager_NFD* nfd;
  zuFGManager_ViBe* vibe;
  zuAllData* allData;  // binding set by set-video-format
  int32_t userMode;    // the user mode (103) last set, 0 until one is; reported while an
                       // extractor that no user mode names runs
};

// Lifecycle. Create makes the record, the adaptive and the block model, the frame-difference and
// the sample extractors.
zuEngineResult zuFGManager_Create(zuFGManager** manager);
zuEngineResult zuFGManager_Release(zuFGManager** manager);
// The foreground group's defaults, then the block model's, the texture extractor's and the
// light-change detector's, then the derived settings.
zuEngineResult zuFGManager_SetDefaults(zuInputData* settings);
// Clears, binds and initialises the active extractor for the new internal size; 1; -2.
zuEngineResult zuFGManager_SetVideoFormat(zuFGManager* manager, zuAllData* data);
// Releases the per-format data of every extractor; 1; -2.
zuEngineResult zuFGManager_Clear(zuFGManager* manager);

// Per frame. The extraction step: 1 whatever happened inside (-2 null). A frame whose
// extraction fails leaves both foreground masks and the count zeroed.
zuEngineResult zuFGManager_Process_int(zuFGManager* manager);
// The learn step at the end of the frame; 1 (-2 null).
zuEngineResult zuFGManager_Learn_int(zuFGManager* manager);

// Host requests. The image of the learn calls is 8U x3 of the internal size (BGR for RGB24,
// YCrCb for the other); -2 null or an image header without pixels; -6 another extractor.
zuEngineResult zuFGManager_RelearnBG(zuFGManager* manager);
zuEngineResult zuFGManager_LearnBackground(zuFGManager* manager, const ZuImage* colorFrame);
zuEngineResult zuFGManager_LearnBackGround_RGB24(zuFGManager* manager, const ZuImage* frame);

// Queries. Learn state of the active extractor: 1 while it learns, 2 learned and still adapting,
// 0 learned without further learning, missing, not bound or without a model. The block model
// learns until its initial learning completes and adapts while continuous learning is on; the
// adaptive model learns until its learn time has passed and then adapts; the sample model
// refreshes its samples for the block model's learn time after its first frame and then
// adapts; the frame-difference extractor has no model (0).
zuEngineResult zuFGManager_GetLearnState(zuFGManager* manager, int* state);
zuEngineResult zuFGManager_IsBackgroundLearned(zuFGManager* manager, int* learned);
// The active extractor's background image (owned by it): 1; out = null and 1 with the sample
// model; -6 another extractor; -2 null.
zuEngineResult zuFGManager_GetBackgroundImage(zuFGManager* manager, ZuImage** image);
// With a bound block model its background-changed flag, else -1; 1; -2 null manager.
zuEngineResult zuFGManager_IsBackgroundChanged(zuFGManager* manager, int* changed);
// The block model when it is bound, else null.
zuFGManager_BFG* zuFGManager_GetBlockModel(const zuFGManager* manager);

// Property cells (4 bytes) of the foreground group; -2 null; -6 ids or values not supported; -1
// a non-finite cell or one out of the integer range. The block model's settings are stored
// whatever extractor runs; while another one runs their get gives -6 and writes nothing, but for
// 201, which reads the adaptive model's fixed learning period in mode 10 and the learn time in
// mode 9 (the sample model's refresh period).
zuEngineResult zuFGManager_GetProperty(zuFGManager* manager, int id, void* cell, int zero);
zuEngineResult zuFGManager_SetProperty(zuFGManager* manager, int id, const void* cell,
                                       void* unused);
// The block model's stored setting of id whatever extractor runs (what its getter gives in mode
// 0): 1; -6 for an id that is not the block model's; -2 null or unbound.
zuEngineResult zuFGManager_GetBlockModelSetting(const zuFGManager* manager, int id, void* cell);
// Derived settings: motion cell size and count threshold, texture-change parameters.
zuEngineResult zuFGManager_UpdateParams(zuInputData* settings);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_H
