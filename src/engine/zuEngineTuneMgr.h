// zuEngineTuneMgr, the tune manager (module slot 17): adjusts the foreground sensitivity by
// itself. At a tuning level the host chooses (property 602, 1 to 5) it looks every 3 x level
// processed frames at the blobs the validation rejected (fed by the blob manager through the
// common data's tuneMgr) and at fragmented objects, moves an offset within a range that the
// level sets, and writes base sensitivity minus offset into the sensitivity setting. Property
// 604 switches tuning on, 600 holds it. Set-video-format resets the module (no level).
#ifndef ZU_ENGINE_ZUENGINETUNEMGR_H
#define ZU_ENGINE_ZUENGINETUNEMGR_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

// The tune words of the settings block (zuInputData::tuneWords).
enum { kZuTuneOn = 0, kZuTuneHeld = 1, kZuTuneLevel = 2 };

struct zuEngineTuneMgr {
  int32_t rejectedBlobs;  // blobs the blob manager's validation removed in the last frame
  int32_t range;          // limit of the offset; -1 without a level
  int32_t offset;
  int32_t baseSensitivity;
  int32_t frameCount;  // processed frames since the last set-video-format
  zuAllData* allData;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEngineTuneMgr_Create(zuEngineTuneMgr** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEngineTuneMgr_Release(zuEngineTuneMgr** slot);
// Tuning on (604: 1), not held (600: 0), level 0 (602). -2 for null.
zuEngineResult zuEngineTuneMgr_SetDefaults(zuInputData* settings);
// No level (range -1), offset, base and frame count 0; binds the data. -2 for a null argument.
zuEngineResult zuEngineTuneMgr_SetVideoFormat(zuEngineTuneMgr* module, zuAllData* allData);
// Does nothing. 1; -2 for a null module.
zuEngineResult zuEngineTuneMgr_Clear(zuEngineTuneMgr* module);
// The tuning step while tuning is on and not held. 1; -2 for a null or unbound module.
zuEngineResult zuEngineTuneMgr_Process(zuEngineTuneMgr* module);
// Float cells of 600, 602 and 604 in the given tune words. 1; -1 a level that is not a number
// in [0, 5]; -2 null arguments; -6 another id.
zuEngineResult zuEngineTuneMgr_SetProperty(int32_t* tuneWords, zuEngineTuneMgr* module, int id,
                                           const void* cell);
zuEngineResult zuEngineTuneMgr_GetProperty(const int32_t* tuneWords, zuEngineTuneMgr* module,
                                           int id, void* cell);

#endif  // ZU_ENGINE_ZUENGINETUNEMGR_H
