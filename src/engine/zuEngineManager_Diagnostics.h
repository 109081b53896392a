// The diagnostic images behind the read-only properties 10002 (learned background), 10020
// (current frame) and 10025 (frame difference): internal images of the per-frame storage
// resized into the caller's iImage at the moment of the call.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_DIAGNOSTICS_H
#define ZU_ENGINE_ZUENGINEMANAGER_DIAGNOSTICS_H

#include "zuEngine.h"
#include "zuEngineResult.h"
#include "zuengine/zuEngineImage.h"

// Background in BGR into a three-channel dst (bilinear). 1; -1 dst without three channels;
// 0 no background; the wrap's result for a dst that does not wrap; -2 an instance without
// frame data (after a clear or a failed set-up).
zuEngineResult zuEngineManager_GetBackgroundImage(zuEngine* engine, iImage* dst);
// The frame in BGR, likewise.
zuEngineResult zuEngineManager_GetFrameImage(zuEngine* engine, iImage* dst);
// Absolute difference of the newest input-size luminance frame of the history and the newest
// one at least 50 to 119 ms older, into a one-channel dst (bicubic); zero without the pair.
// 1; -1 dst without one channel; -4 out of memory; the wrap's result; -2 not set up.
zuEngineResult zuEngineManager_GetDifferenceImage(zuEngine* engine, iImage* dst);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_DIAGNOSTICS_H
