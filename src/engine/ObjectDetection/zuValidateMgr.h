// zuValidateMgr, the validation manager: decides which objects are valid by size, shape and
// class. It has no per-frame step of its own; its handle is published in the common data. The
// engine instance creates it into its slot, binds it to the instance data at every video format
// and releases it with the instance.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H
#define ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuValidateMgr {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuValidateMgr_Create(zuValidateMgr** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuValidateMgr_Release(zuValidateMgr** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuValidateMgr_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuValidateMgr_SetVideoFormat(zuValidateMgr* module, zuAllData* allData);
// The validation image path (property 446). A null or empty text clears the stored path and
// gives 1. Any other text that fits the 256-byte field (drive, share and POSIX paths alike) is
// stored and gives 1; no validation image is read from it yet. A longer text is refused with
// -1 and the stored path kept. -2 for a null module or one not bound to the instance data.
zuEngineResult zuValidateMgr_SetPathString(zuValidateMgr* module, const char* text);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuValidateMgr_Clear(zuValidateMgr* module);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H
