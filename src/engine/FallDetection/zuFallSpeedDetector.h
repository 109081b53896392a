// zuFallSpeedDetector, the object-speed fall method: counts the fast, long motion tracks of the
// common data's motion-track list (the region list) that belong to each confirmed genuine object;
// an object with more than ten of them and a flat box is fallen (3), one with ten or fewer is not
// judged (0). Nothing in the engine fills the motion-track list yet, so the method sets pose 0.
// The fall manager creates, binds and releases it.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLSPEEDDETECTOR_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLSPEEDDETECTOR_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

// The leading words of a motion-track record; the rest of the record is not read.
struct zuFallMotionTrack {
  int32_t objectId;
  int32_t lengthMs;  // engine ms the track has lasted
  float dx, dy;      // displacement of the last step, pixels
  int32_t active;    // positive while the track is live
};

struct zuFallSpeedDetector {
  zuAllData* data;
};

zuEngineResult zuFallSpeedDetector_Create(zuFallSpeedDetector** detector);   // -2; -4
zuEngineResult zuFallSpeedDetector_Release(zuFallSpeedDetector** detector);  // 1, also null
zuEngineResult zuFallSpeedDetector_Init(zuFallSpeedDetector* detector, zuAllData* data);
zuEngineResult zuFallSpeedDetector_Reset(zuFallSpeedDetector* detector);
zuEngineResult zuFallSpeedDetector_SetDefaults(zuInputData* settings);  // nothing to set
// The method for one frame. 1; -2 null or unbound.
zuEngineResult zuFallSpeedDetector_Process(zuFallSpeedDetector* detector);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLSPEEDDETECTOR_H
