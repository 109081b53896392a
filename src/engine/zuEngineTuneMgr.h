// zuEngineTuneMgr, the tune manager: tunes the detection settings from the frame's statistics;
// its handle is published in the common data. The engine instance creates it into its slot,
// binds it to the instance data at every video format and releases it with the instance. Its
// per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUENGINETUNEMGR_H
#define ZU_ENGINE_ZUENGINETUNEMGR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuEngineTuneMgr {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEngineTuneMgr_Create(zuEngineTuneMgr** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEngineTuneMgr_Release(zuEngineTuneMgr** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuEngineTuneMgr_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuEngineTuneMgr_SetVideoFormat(zuEngineTuneMgr* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuEngineTuneMgr_Clear(zuEngineTuneMgr* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuEngineTuneMgr_Process(zuEngineTuneMgr* module);

#endif  // ZU_ENGINE_ZUENGINETUNEMGR_H
