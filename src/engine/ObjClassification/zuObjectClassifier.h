// zuObjectClassifier, the object classifier: classifies tracked objects and writes their class
// and class confidences. The engine instance creates it into its slot, binds it to the instance
// data at every video format and releases it with the instance. Its per-frame step does nothing
// yet.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuObjectClassifier {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuObjectClassifier_Create(zuObjectClassifier** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuObjectClassifier_Release(zuObjectClassifier** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuObjectClassifier_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuObjectClassifier_SetVideoFormat(zuObjectClassifier* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuObjectClassifier_Clear(zuObjectClassifier* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuObjectClassifier_Process(zuObjectClassifier* module);

// Scalar properties 1401, 1406-1413, 1416-1420, 1423, 1424 (read only) and 1426-1429. 1; -6 for
// another id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a
// float cell that does not fit its integer field, and for a worker count (1427) outside 0..8 or
// a job queue capacity (1428) outside 1..1000 (the field keeps its value).
zuEngineResult zuObjectClassifier_SetProperty(zuObjectClassifier* module, int id, const void* cell);
zuEngineResult zuObjectClassifier_GetProperty(zuObjectClassifier* module, int id, void* cell);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H
