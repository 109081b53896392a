// The engine side of the property exports (zuengine/zuEngineProperties.h): the scalar
// dispatcher behind the scalar get, set and default exports, and the work-mode presets.
//
// The dispatcher knows for each scalar id where its value lives: a field of the settings block
// the instance points to (the defaults block during a default read), a word of the common data,
// the scene model, or a module's own get and set. Setting some ids re-derives dependent state
// (video format, scene model, worker team, thresholds). Published ranges are not enforced; a
// float cell that is not finite, or that does not fit the integer field it is stored in, is
// refused with -1 and nothing changes.
#ifndef ZU_ENGINE_ZUENGINEPROPERTIES_H
#define ZU_ENGINE_ZUENGINEPROPERTIES_H

#include "zuEngine.h"
#include "zuEngineResult.h"

// One scalar in one direction: isSet non-zero stores the cell in, else the value goes to the
// cell out. fromDefaults is 1 only for the default read (the image views are refused then).
// 1; -6 an id not served in that direction; -2 an instance that is not set up; else the result
// of the module or service called.
zuEngineResult zuEngineManager_Property(zuEngine* engine, int id, int isSet, const void* in,
                                        void* out, int fromDefaults);

// Applies work mode `mode` (property 900) through the exported setters and stores the mode
// number: 1. 0 for a mode without a preset (nothing written, the stored mode kept).
zuEngineResult zuEngineManager_ApplyWorkMode(zuEngine* engine, int mode);

#endif  // ZU_ENGINE_ZUENGINEPROPERTIES_H
