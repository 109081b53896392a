// zuObjectClassifier, the object classifier: classifies tracked objects and writes their class
// and class confidences (event 33 announces a decided class). The engine instance creates it
// into its slot, binds it to the instance data at every video format and releases it with the
// instance. The module is thin: it keeps its settings in the live zuInputData, serves their
// properties, and re-initialises the classifier proper (zuObjectClassifierHOG, which owns the
// CNN worker pool) at every video format, data directory and structural property change.
//
// Nothing throws out of these functions: a failure while the worker pool is set up becomes -1,
// -4 or -6 with its reason (the missing model file, for instance) in the last-error text.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuObjectClassifierHOG;

struct zuObjectClassifier {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuObjectClassifierHOG* classifier;  // the classifier proper, created with the module
};

// Allocates the zeroed record and its classifier proper into *slot. -2 for a null address, -4
// when out of memory.
zuEngineResult zuObjectClassifier_Create(zuObjectClassifier** slot);
// Stops the workers, releases the classifier proper, frees the record and clears *slot; an empty
// slot is fine. -2 for a null address.
zuEngineResult zuObjectClassifier_Release(zuObjectClassifier** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuObjectClassifier_SetDefaults(zuInputData* settings);
// Binds the module, stops the workers and initialises the classifier proper: 1; -6 for a quality
// profile outside 0..3 or a network that cannot be loaded; -4; -1. -2 for a null module or block.
zuEngineResult zuObjectClassifier_SetVideoFormat(zuObjectClassifier* module, zuAllData* allData);
// Set-video-format again with the bound block, for a changed setting or data directory. A
// network that cannot be loaded matters only while classification is on: with it off the
// result is 1 (the reason stays in the last-error text) and the network is loaded when
// classification is enabled. -2 for a null or unbound module.
zuEngineResult zuObjectClassifier_Reinitialise(zuObjectClassifier* module);
// Stops the workers (records, jobs and buffers stay). -2 for a null module.
zuEngineResult zuObjectClassifier_Clear(zuObjectClassifier* module);
// The per-frame step while classification is enabled; its result is not passed on. 1; -2 null.
zuEngineResult zuObjectClassifier_Process(zuObjectClassifier* module);
// The reason of the last failed re-initialisation ("" when none); never null.
const char* zuObjectClassifier_GetLastError(const zuObjectClassifier* module);

// Scalar properties 1401, 1406-1413, 1416-1420, 1423, 1424 and 1426-1429. 1; -6 for another id;
// -2 for a null module or cell, or a module not bound to the instance data; -1 for a float cell
// that does not fit its integer field, and for a worker count (1427) outside 0..8 or a job queue
// capacity (1428) outside 1..1000 (the field keeps its value). 1401, 1411 (a new value), 1427
// and 1428 re-initialise and return the result of zuObjectClassifier_Reinitialise; 1426
// re-initialises the frame-difference network only (1, or 0 when it failed).
zuEngineResult zuObjectClassifier_SetProperty(zuObjectClassifier* module, int id, const void* cell);
zuEngineResult zuObjectClassifier_GetProperty(zuObjectClassifier* module, int id, void* cell);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIER_H
