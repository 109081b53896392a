// zuPreProcessor, the pre-processor stage (module slot 0), run after the per-frame storage's
// frame start. Its only per-frame work is optional stabilisation: it finds the displacement of at
// most two internal pixels in each direction that best aligns the frame's luminance with the
// background luminance and shifts the frame by it, so that small camera shakes do not show up as
// foreground. Stabilisation runs when property 803 is non-zero, property 800 is 0 and property
// 801 is at least 1, and only while the foreground manager's block background model has learned
// its background and no ignore mask is set.
//
// Its set-defaults function also owns the defaults of the video scale mode, the ignore-mask path
// and property 10026. It has no property functions: its settings are plain settings-block fields.
#ifndef ZU_ENGINE_ZUPREPROCESSOR_H
#define ZU_ENGINE_ZUPREPROCESSOR_H

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

struct zuPreProcessor {
  zuAllData* allData;  // the instance data, bound at set-video-format; null after clear
};

// Allocates the record (binding null) into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuPreProcessor_Create(zuPreProcessor** slot);
// Zeroes and frees the record and nulls *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuPreProcessor_Release(zuPreProcessor** slot);
// 803 = 1, 800 = 0, 801 = 0, video scale mode (10008) = 1, ignore-mask path empty, 10026 = 0.
// -2 for null.
zuEngineResult zuPreProcessor_SetDefaults(zuInputData* settings);
// Stores the binding. -2 for a null argument.
zuEngineResult zuPreProcessor_SetVideoFormat(zuPreProcessor* module, zuAllData* allData);
// Zeroes the binding. -2 for a null module.
zuEngineResult zuPreProcessor_Clear(zuPreProcessor* module);
// The per-frame step: the guard's result when 803 is non-zero and 800 is 0, else 1. -2 for a
// null module.
zuEngineResult zuPreProcessor_Process(zuPreProcessor* module);

// Inner steps, offered for tests.
// 1 at once when 801 is below 1; else 1 when the stabilisation returns 1, 0 otherwise.
zuEngineResult zuPreProcessor_StabilizeIfEnabled(zuPreProcessor* module);
// 1 for success or nothing to do (an ignore mask is set; no block model, or one that has not
// learned its background); 0 when the luminance, the background luminance or the shift search
// fails; -2 for a null or unbound module.
zuEngineResult zuPreProcessor_Stabilize(zuPreProcessor* module);
// The shift (dx, dy), each in -2..2, that minimises the sum of absolute differences between the
// luminance window (2, 2, W - 4, H - 4) and the background window moved by (dx, dy); dx outer,
// dy inner, the first minimum wins. The common data's 8-bit work image is the scratch. 1; -2 for
// a null argument or no scratch image; -1 for images that are not 8-bit one-channel of one size
// of at least 5 x 5.
zuEngineResult zuPreProcessor_FindShift(zuPreProcessor* module, const ZuImage* luminance,
                                        const ZuImage* background, int* dx, int* dy);

#endif  // ZU_ENGINE_ZUPREPROCESSOR_H
