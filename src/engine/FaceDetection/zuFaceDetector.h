// zuFaceDetector, the face detector: finds faces in the frame and keeps the face list. The
// engine instance creates it into its slot, binds it to the instance data at every video format
// and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H
#define ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuFaceDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuFaceDetector_Create(zuFaceDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuFaceDetector_Release(zuFaceDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuFaceDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuFaceDetector_SetVideoFormat(zuFaceDetector* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuFaceDetector_Clear(zuFaceDetector* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuFaceDetector_Process(zuFaceDetector* module);

// Scalar properties 2300 (any non-zero value stored as 1), 2301, 2303, 2304 (a whole region record
// of four floats), 2305, and 2306, 2307 and 2310-2312 (float cells over integer fields). 1; -6 for
// another id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a
// float cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuFaceDetector_SetProperty(zuFaceDetector* module, int id, const void* cell);
zuEngineResult zuFaceDetector_GetProperty(zuFaceDetector* module, int id, void* cell);

// The faces of the last processed frame (array property 2302, read only), as iFace records:
// their number; the first min(capacity, number) of them; the one at index. No face detection
// runs yet, so the list is empty. 1; 0 an index outside the list; -1 a negative capacity
// (count 0); -2 a null argument.
zuEngineResult zuFaceDetector_GetFaceCount(zuFaceDetector* module, int* count);
zuEngineResult zuFaceDetector_GetFaces(zuFaceDetector* module, void* faces, int capacity,
                                       int* count);
zuEngineResult zuFaceDetector_GetFaceById(zuFaceDetector* module, int index, void* face);

#endif  // ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H
