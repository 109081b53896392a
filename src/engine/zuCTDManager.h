// zuCTDManager, the camera-tamper detector: notices that the camera was covered, blinded or
// turned away. At most about ten times a second it shrinks the grey frame to a 32-pixel-wide
// miniature, takes its horizontal and vertical gradients and compares them with the miniatures
// of earlier test steps: a sudden blackout, a run of completely dark steps after a darkening, and
// a loss of the scene's edge structure. A positive test becomes a candidate; a candidate that has
// stood for more than 500 ms raises event 12 and sets the tampered flag of the frame, unless the
// light-change detector reported a change in the last 1000 ms (a lights-off change also darkens
// the whole view). The background models read the flag to relearn.
//
// The engine instance creates the module into its slot, binds it (and, while switched on, makes
// its images) at every video format, runs it first among the scene checks and releases it with
// the instance. Without its images (they could not be made) it runs no test step.
#ifndef ZU_ENGINE_ZUCTDMANAGER_H
#define ZU_ENGINE_ZUCTDMANAGER_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

enum { kZuCtdRing = 3, kZuCtdMeanHistory = 16, kZuCtdWorkWidth = 32 };

struct zuCTDManager {
  int32_t firstStep;   // 1: the next test step seeds the rings from its own images
  int32_t wasEnabled;  // the on/off setting seen by the previous per-frame step
  int32_t workWidth;   // miniature size: 32 x (32 * height / width); 0 x 0 while off
  int32_t workHeight;
  zuAllData* allData;  // the instance data, bound at set-video-format
  // Three rings, each ordered current, previous step, two steps back.
  ZuImage* mini[kZuCtdRing];      // the miniature grey frame
  ZuImage* gradX[kZuCtdRing];     // its horizontal gradient
  ZuImage* gradY[kZuCtdRing];     // its vertical gradient
  int32_t meanHistory[kZuCtdMeanHistory];  // miniature means of the last steps, newest first
  int32_t tampered;        // 1 in a frame in which event 12 was raised
  uint32_t lightChangeMs;  // engine time of the last light change seen
  uint32_t candidateMs;    // engine time the waiting candidate was taken
  int32_t candidate;       // 1 while a candidate waits
  uint32_t lastTestMs;     // engine time of the last test step
  int32_t darkRun;         // dark-run counter, -1 when idle
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCTDManager_Create(zuCTDManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuCTDManager_Release(zuCTDManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuCTDManager_SetDefaults(zuInputData* settings);
// Releases the images, binds the module and resets its state; while the detector is on, makes
// the nine miniature images. 1; -2 for a null argument; -4 when an image cannot be made (those
// made so far stay).
zuEngineResult zuCTDManager_SetVideoFormat(zuCTDManager* module, zuAllData* allData);
// Releases the images; binding and state stay. -2 for a null module.
zuEngineResult zuCTDManager_Clear(zuCTDManager* module);
// The per-frame step. 1; -2 for a null module.
zuEngineResult zuCTDManager_Process(zuCTDManager* module);
// *tampered = 1 when the detector raised the tamper event in this frame. 1; -2 for a null module
// or out.
zuEngineResult zuCTDManager_IsTampered(zuCTDManager* module, int* tampered);

// One test step on the grey frame at internal resolution: *positive = 1 when a check fired (0
// when no step was due or the images are missing). 1; -2 for a null argument.
zuEngineResult zuCTDManager_TestFrame(zuCTDManager* module, const ZuImage* gray, int* positive);
// Horizontal and vertical gradient images (|Sobel| / 4, border 0) of an 8-bit miniature; all
// three images of one size. 1; -1 for images that do not match; -2 for null.
zuEngineResult zuCTDManager_ComputeGradients(const ZuImage* mini, ZuImage* gradX, ZuImage* gradY);

// Scalar properties 128, 129, 130 and 133 (float cells over integer fields for the last three) and
// 134. 128 stores 0 or 1 (any non-zero value is 1): switching on makes the images and resets the
// state, switching off releases them, and setting the value it has changes nothing. 1; -6 for
// another id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a
// float cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuCTDManager_SetProperty(zuCTDManager* module, int id, const void* cell,
                                        void* unused);
zuEngineResult zuCTDManager_GetProperty(zuCTDManager* module, int id, void* cell, int zero);

#endif  // ZU_ENGINE_ZUCTDMANAGER_H
