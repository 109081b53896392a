// The engine side of the exported interface (include/zuengine/zuEngineManager.h): the steps
// the exports share, for the exports themselves and for the property setters that re-run them.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_H
#define ZU_ENGINE_ZUENGINEMANAGER_H

#include "zuEngine.h"
#include "zuEngineResult.h"
#include "zuengine/zuEngineImage.h"

// The body of zuEngineManager_SetVideoFormat once its arguments are accepted. The settings
// of a real previous format are copied first (-4, nothing changed, when the copy cannot be
// taken); then it stores the scale preset, takes the format words from the defaults block
// with the given pixel format, width and height, and rebuilds the instance
// (zuEngine_SetVideoFormat) keeping the scale mode of property 10008 once the instance has had
// a format. The copied settings are re-applied after the rebuild, also after a failed one, so
// the host's settings and collections stay; then the sensitivity threshold is re-derived from
// the new internal size. Returns the rebuild's result when it failed, else the re-apply's
// (0 when a carried setting was refused); -2 when the instance is not set up.
zuEngineResult zuEngineManager_ApplyVideoFormat(zuEngine* engine, int pixelFormat, int width,
                                                int height, int scalePreset);

// The largest frame side a video format may have; its planes then fit 32-bit sizes.
enum { kZuMaxFrameSide = 16384 };

// True for a scale preset the set-up can scale by: 0 to 6, or any non-negative one while a
// fixed scale factor (property 10019) replaces the preset.
bool zuEngineManager_IsScalePresetUsable(const zuEngine* engine, int scalePreset);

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
