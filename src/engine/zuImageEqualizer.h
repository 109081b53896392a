// zuImageEqualizer, the image equaliser stage: evens out the frame's luminance before the
// analysis stages. Its settings are the two equaliser words of the settings block. The engine
// instance creates it into its slot, binds it to the instance data at every video format and
// releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUIMAGEEQUALIZER_H
#define ZU_ENGINE_ZUIMAGEEQUALIZER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuImageEqualizer {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuImageEqualizer_Create(zuImageEqualizer** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuImageEqualizer_Release(zuImageEqualizer** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuImageEqualizer_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuImageEqualizer_SetVideoFormat(zuImageEqualizer* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuImageEqualizer_Clear(zuImageEqualizer* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuImageEqualizer_Process(zuImageEqualizer* module);

#endif  // ZU_ENGINE_ZUIMAGEEQUALIZER_H
