// zuCrowdDetector, the crowd detector: raises the crowd state event (18) while too many persons
// gather in the host's crowd area for longer than a set duration. The area is one mask image
// (1501), brought to the internal size. Type 0 counts persons from the frame's blobs: each blob
// at least a quarter inside the area adds its pixel count over the expected area of one person
// at its place (scene model); type 1 measures the share of the area covered by tracked objects
// (the object label image). 1502 reads 1 from the first frame of a crowd, the event follows
// once the crowd has lasted the duration (1504).
//
// The engine instance creates it into its slot, binds it at every video format (which drops the
// crowd and builds the internal mask again from the stored area of 1501 at the new internal
// size) and releases it with the instance; the engine's clear leaves it as it is.
#ifndef ZU_ENGINE_ZUCROWDDETECTOR_H
#define ZU_ENGINE_ZUCROWDDETECTOR_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuengine/zuEngineImage.h"

struct zuAllData;
struct zuInputData;

struct zuCrowdState {
  ZuImage* crowdMask;      // 8U internal size, non-zero inside the area; null without an area
  int32_t crowdActive;     // 1 from the first frame of a crowd until the estimate says none
  int32_t maskPixelCount;  // non-zero pixels of crowdMask
};

struct zuCrowdDetector {
  zuAllData* allData;        // the instance data, bound at set-video-format
  zuCrowdState* crowdState;  // owned; made at set-video-format
  uint32_t crowdStartMs;     // engine time the current crowd began
  int32_t crowdNow;          // this frame's estimate
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCrowdDetector_Create(zuCrowdDetector** slot);
// Releases the state and its mask, frees the record and clears *slot; an empty slot is fine. -2
// for a null address.
zuEngineResult zuCrowdDetector_Release(zuCrowdDetector** slot);
// Writes the module's default settings into a settings block (the host's mask stays). -2 null.
zuEngineResult zuCrowdDetector_SetDefaults(zuInputData* settings);
// Binds the module, replaces the state by a new one, forgets the crowd and builds the mask from
// the stored area when there is one (none without a frame size). -2 null; -4 out of memory.
zuEngineResult zuCrowdDetector_SetVideoFormat(zuCrowdDetector* module, zuAllData* allData);
// The per-frame step: -2 for a null module; 1 while off; 0 while there is no mask; else the
// estimate of the type and the duration step; 1.
zuEngineResult zuCrowdDetector_Process(zuCrowdDetector* module);
// The internal mask from a host image: created when missing (-4), copied at the internal size
// or resized by nearest neighbour. -1 a header that is malformed or not one channel (the mask
// and count stay); -2 null; 1.
zuEngineResult zuCrowdDetector_SetMask(zuCrowdDetector* module, const iImage* mask);
// The two estimates (they set crowdNow) and the duration step.
zuEngineResult zuCrowdDetector_EstimateByBlobs(zuCrowdDetector* module);
zuEngineResult zuCrowdDetector_EstimateByArea(zuCrowdDetector* module);
zuEngineResult zuCrowdDetector_RaiseEvents(zuCrowdDetector* module);

// Scalar properties: 1503 (int); float cells 1500 (truncated, negative gives 0), 1504 (seconds,
// kept as 1000 x the whole seconds), 1505 and 1506 (truncated); conversions saturate at the int
// range, a cell that is not finite is refused with -1 (the field keeps its value). 1501 and 1502
// exchange records: a set of 1501 checks the mask before anything is copied (-1 for a malformed
// mask, nothing changes), keeps a copy of it and builds the internal mask (an empty image removes
// both); a get copies the stored mask into the caller's own (resized by nearest neighbour;
// zeroed without a stored mask). 1502 reads the crowd state and refuses a set (-6). 1; -6 for
// another id; -2 for a null module or value, or a module not bound to the instance data.
zuEngineResult zuCrowdDetector_SetProperty(zuCrowdDetector* module, int id, const void* cell);
zuEngineResult zuCrowdDetector_GetProperty(zuCrowdDetector* module, int id, void* cell);

#endif  // ZU_ENGINE_ZUCROWDDETECTOR_H
