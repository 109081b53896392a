// zuLightChange, the light-change detector: raises the lights-off and lights-on events. Its
// defaults are written by the foreground manager's set-defaults. The engine instance creates it
// into its slot, binds it to the instance data at every video format and releases it with the
// instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZULIGHTCHANGE_H
#define ZU_ENGINE_ZULIGHTCHANGE_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuLightChange {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuLightChange_Create(zuLightChange** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuLightChange_Release(zuLightChange** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuLightChange_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuLightChange_SetVideoFormat(zuLightChange* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuLightChange_Clear(zuLightChange* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuLightChange_Process(zuLightChange* module);
// Whether the detector reported a light change in this frame (*changed, 0 while the detector does not run yet).
// 1; -2 for a null module or out.
zuEngineResult zuLightChange_IsChanged(zuLightChange* module, int* changed);


// Scalar properties 131, 132, 210 (a float cell over an integer field) and 212, read from and
// written to the light-change settings of a settings block. 1; -6 for another id; -2 for a null
// settings block or cell; -1 for a float cell that does not fit its integer field.
zuEngineResult zuLightChange_SetProperty(zuInputData* settings, int id, const void* cell,
                                         void* unused);
zuEngineResult zuLightChange_GetProperty(const zuInputData* settings, int id, void* cell, int zero);

#endif  // ZU_ENGINE_ZULIGHTCHANGE_H
