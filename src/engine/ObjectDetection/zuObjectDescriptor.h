// zuObjectDescriptor, the object descriptors: builds the appearance descriptors used to match
// objects. The engine instance creates it into its slot, binds it to the instance data at every
// video format and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuObjectDescriptor {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuObjectDescriptor_Create(zuObjectDescriptor** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuObjectDescriptor_Release(zuObjectDescriptor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuObjectDescriptor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuObjectDescriptor_SetVideoFormat(zuObjectDescriptor* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuObjectDescriptor_Clear(zuObjectDescriptor* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuObjectDescriptor_Process(zuObjectDescriptor* module);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H
