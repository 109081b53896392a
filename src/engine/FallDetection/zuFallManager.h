// zuFallManager, the fall manager: the stage that judges the posture of tracked persons (the
// objects' pose: 1 upright, 2 fall, 3 fallen, 4 abnormal motion, 5 running) by one of three
// methods (setting 1101: 0 the box shape, 1 the object speed, 2 the image-based detector; any
// other value judges nothing) and turns the poses of the confirmed, confident, genuine objects
// into state events (0 fall, 1 fallen, 14 abnormal and 17 running when enabled). It owns the
// image-based detector and the speed detector. The engine instance creates it into its slot,
// binds it to the instance data at every video format and releases it with the instance; it
// runs after the speed stage and before the event manager.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuFallDetector;
struct zuFallSpeedDetector;

struct zuFallManager {
  zuFallDetector* imageDetector;
  zuFallSpeedDetector* speedDetector;
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record and its two detectors into *slot. -2 for a null address, -4 when
// out of memory (a detector that cannot be made is left out: its method then answers -2).
zuEngineResult zuFallManager_Create(zuFallManager** slot);
// Resets and frees the detectors and the record and clears *slot; an empty slot is fine. -2 for
// a null address.
zuEngineResult zuFallManager_Release(zuFallManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuFallManager_SetDefaults(zuInputData* settings);
// Resets both detectors and binds the module; when enabled, initialises the detector of the
// method and returns its result. -2 for a null argument.
zuEngineResult zuFallManager_SetVideoFormat(zuFallManager* module, zuAllData* allData);
// Resets both detectors (their buffers and fall records go; the settings stay). -2 for null.
zuEngineResult zuFallManager_Clear(zuFallManager* module);
// The per-frame step: nothing while disabled or before the scene model is fitted; then the
// method, then the events. A method result other than 1 is returned and raises no events. The
// box-shape and speed methods do nothing at all (not even events) while abnormal-motion
// detection is on and the camera is not a side view with a normal field of view. -2 for null.
zuEngineResult zuFallManager_Process(zuFallManager* module);
// The events from the objects' poses. 1; -2 for a null or unbound module.
zuEngineResult zuFallManager_ProcessEvents(zuFallManager* module);

// Scalar properties 1100-1104, 1114, 1115 and 1117; 1101, 1103 and 1104 are float cells over
// integer fields, truncated on set. Setting 1100 (any value) re-initialises the detectors, and so
// does 1101 while enabled. 1; 0 for a null cell; -6 for another id; -2 for a null module or one
// not bound to the instance data; -1 for a float cell that is not finite or does not fit its
// integer field, or a negative minimum duration (the field keeps its value).
zuEngineResult zuFallManager_SetProperty(zuFallManager* module, int id, const void* cell);
zuEngineResult zuFallManager_GetProperty(zuFallManager* module, int id, void* cell);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H
