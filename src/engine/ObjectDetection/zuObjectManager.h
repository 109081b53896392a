// zuObjectManager, the object manager: the stage between the blob manager and the tracker. It
// owns the object manager group of the settings block (merge switch and suppression, the size
// limits, the object-size pre-step switch, the centre mode) and one optional step: joining blobs
// that lie close to each other into one blob before tracking, so that an object the foreground
// mask broke into pieces is tracked as one. The step works on the common data's blob list and
// rewrites the frame's blob array and the 8-bit blob label image; it keeps no per-frame state.
// The engine instance creates the module into its slot, binds it to the instance data at every
// video format and releases it with the instance.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

// The merge step's record: the instance data and its object manager settings.
struct zuObjectMerge {
  zuAllData* allData;
  zuInputData* settings;  // the settings block holding the object manager group
};

struct zuObjectManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuObjectMerge* merge;
};

// Allocates the zeroed module and merge records into *slot. -2 for a null address, -4 when out
// of memory (nothing allocated).
zuEngineResult zuObjectManager_Create(zuObjectManager** slot);
// Frees both records and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuObjectManager_Release(zuObjectManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuObjectManager_SetDefaults(zuInputData* settings);
// Binds the module and its merge record to the instance data. -2 for a null argument.
zuEngineResult zuObjectManager_SetVideoFormat(zuObjectManager* module, zuAllData* allData);
// Nothing to release. -2 for a null module.
zuEngineResult zuObjectManager_Clear(zuObjectManager* module);
// The stage: 1 with merging off; otherwise the size limits are recomputed, then 0 while the merge
// is suppressed, else the merge step's result. -2 for a null or unbound module.
zuEngineResult zuObjectManager_Process(zuObjectManager* module);
// The merge step: loads the blobs into the blob list, drops the small ones, joins the near ones
// and rebuilds the blob array and the label image so that blob k carries label k + 1. A joined
// blob keeps the pixels of every part. With a blob detector type other than 1 or 2 the blobs are
// left as they are. 1; -2 for a null or unbound record or a missing blob array, label image or
// blob list; -1 for a label image that is not 8-bit single-channel.
zuEngineResult zuObjectManager_MergeBlobs(zuObjectMerge* merge);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H
