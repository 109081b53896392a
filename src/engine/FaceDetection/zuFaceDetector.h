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

#endif  // ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H
