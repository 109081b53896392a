// The engine side of the exported interface (include/zuengine/zuEngineManager.h): the steps
// the exports share, for the exports themselves and for the property setters that re-run them.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_H
#define ZU_ENGINE_ZUENGINEMANAGER_H

#include "zuEngine.h"
#include "zuEngineResult.h"
#include "zuengine/zuEngineImage.h"

// The body of zuEngineManager_SetVideoFormat once its arguments are accepted: stores the scale
// preset, takes the format words from the defaults block with the given pixel format, width and
// height, and rebuilds the instance (zuEngine_SetVideoFormat), whose result it returns; then
// re-derives the sensitivity threshold. -2 when the instance is not set up.
zuEngineResult zuEngineManager_ApplyVideoFormat(zuEngine* engine, int pixelFormat, int width,
                                                int height, int scalePreset);

// The validation threshold of property 483 from the internal frame area and the sensitivity:
// 0.45, lowered for sensitivities above 80 on frames smaller than 128000 pixels, never below
// 0.1. 1; -2 when the instance, its data block or its settings or common data is missing.
zuEngineResult zuEngineManager_UpdateSensitivity(zuEngine* engine);

// Checks the host planes against the live pixel format and points the input plane headers at
// them. 1; -1 planes that do not fit the format; 0 a plane that cannot be wrapped (also every
// plane while the instance has no plane headers); -2 when the instance is not set up.
zuEngineResult zuEngineManager_CheckPlanes(zuEngine* engine, const iImage* plane1,
                                           const iImage* plane2, const iImage* plane3);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_H
