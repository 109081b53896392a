// zuPreProcessor, the pre-processor stage: prepares the frame before the analysis stages. Its
// settings are the scale mode, the source-rate and crop words and the pre-processing path of the
// settings block. The engine instance creates it into its slot, binds it to the instance data at
// every video format and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUPREPROCESSOR_H
#define ZU_ENGINE_ZUPREPROCESSOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuPreProcessor {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuPreProcessor_Create(zuPreProcessor** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuPreProcessor_Release(zuPreProcessor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuPreProcessor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuPreProcessor_SetVideoFormat(zuPreProcessor* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuPreProcessor_Clear(zuPreProcessor* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuPreProcessor_Process(zuPreProcessor* module);

#endif  // ZU_ENGINE_ZUPREPROCESSOR_H
