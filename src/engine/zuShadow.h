// zuShadow, the shadow module: marks the shadow pixels of the foreground mask and, after the blob
// manager, adds blobs from the mask to the blob list. It is optional: the engine tests its slot
// before every step. Instead of the usual set-video-format it is set up by an init call with its
// two settings and the internal size, at every video format and before every shadow step. Its
// two per-frame steps do nothing yet.
#ifndef ZU_ENGINE_ZUSHADOW_H
#define ZU_ENGINE_ZUSHADOW_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuSceneModel;
struct zuDynArray;

// The two settings the shadow module owns, in this order: the words of properties 121 and 109.
struct zuShadowDefaults {
  int32_t mode;      // property 121
  int32_t strength;  // property 109
};

// What the engine hands to zuShadow_Init: the two settings and the internal frame size.
struct zuShadowParams {
  int32_t mode;      // property 121; the shadow step runs only while it is non-zero
  int32_t strength;  // property 109
  int32_t width;
  int32_t height;
};

struct zuShadow {
  zuShadowParams params;  // as given to the last init
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuShadow_Create(zuShadow** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuShadow_Release(zuShadow** slot);
// Fills the two-word record with the defaults. -2 for null.
zuEngineResult zuShadow_SetDefaults(zuShadowDefaults* defaults);
// Takes the settings and the internal size. -2 for a null argument.
zuEngineResult zuShadow_Init(zuShadow* module, zuShadowParams* params);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuShadow_Clear(zuShadow* module);
// Marks the shadow pixels of fgMask (value 64). -2 for a null argument.
zuEngineResult zuShadow_Process(zuShadow* module, ZuImage* colorFrame, ZuImage* background,
                                ZuImage* fgMask);
// Adds blobs from the mask to the blob list. -2 for a null argument.
zuEngineResult zuShadow_AddMaskBlobs(zuShadow* module, ZuImage* fgMask, zuSceneModel* sceneModel,
                                     zuDynArray* blobList, ZuImage* blobLabels);

#endif  // ZU_ENGINE_ZUSHADOW_H
