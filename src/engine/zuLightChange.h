// zuLightChange, the light-change detector: notices that the scene's lights were switched off or
// on. About eight times a second it keeps a quarter-size copy of the grey frame and the frame's
// mean grey level in a five-entry history and compares the newest entry with the newest one more
// than half a second old (a histogram of halved pixel differences, or the difference of the means
// for sensor type 1). A change sets the changed flag of the frame, which the background models
// read to relearn and the camera-tamper detector reads to hold back its events; when the host
// asks for it and the opposite event is more than 1500 ms old it raises event 10 (lights off) or
// 11 (lights on), and adds that event again every frame until the next completed comparison.
//
// Its settings (131, 132, 210, 212) live in the settings block; the foreground manager's
// set-defaults writes them. The engine instance creates the module into its slot, binds it at
// every video format, runs it after the camera-tamper detector and before foreground extraction,
// and releases it with the instance.
#ifndef ZU_ENGINE_ZULIGHTCHANGE_H
#define ZU_ENGINE_ZULIGHTCHANGE_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuEventManager.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

enum { kZuLightHistory = 5 };

// One test step of the history.
struct zuLightChangeEntry {
  uint32_t timeMs;  // engine time of the step
  float mean;       // mean grey level of the full grey frame
  ZuImage* image;   // the grey frame at a quarter of its width and height
};

struct zuLightChange {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuLightChangeEntry history[kZuLightHistory];  // newest first
  int32_t historyCount;  // valid entries, 0..5
  ZuImage* shifted;      // work images of the histogram test, made on first use
  ZuImage* halved;
  ZuImage* difference;
  uint32_t lastOnEventMs;   // engine time the last lights-on event was raised
  uint32_t lastOffEventMs;  // engine time the last lights-off event was raised
  int32_t pending;          // 1 while pendingEvent is added again every frame
  zuEvent pendingEvent;     // the last event raised
  int32_t changed;          // 1 when a light change was found in this frame
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuLightChange_Create(zuLightChange** slot);
// Clears, frees the record and nulls *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuLightChange_Release(zuLightChange** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuLightChange_SetDefaults(zuInputData* settings);
// Clears the module, empties the history and the event state and binds it to the instance data.
// -2 for a null argument.
zuEngineResult zuLightChange_SetVideoFormat(zuLightChange* module, zuAllData* allData);
// Releases the history and work images and zeroes the whole record, binding included. -2 for
// a null module.
zuEngineResult zuLightChange_Clear(zuLightChange* module);
// The per-frame step. 1; -2 for a null or unbound module; the storage's code when the grey frame
// is not available (the pending event is dropped); -4 when an image of the histogram test is
// missing.
zuEngineResult zuLightChange_Process(zuLightChange* module);
// *changed = 1 when the detector found a light change in this frame. 1; -2 for a null module;
// 0 for a null out.
zuEngineResult zuLightChange_IsChanged(zuLightChange* module, int* changed);

// Scalar properties 131, 132, 210 (a float cell over an integer field) and 212, read from and
// written to the light-change settings of a settings block. 1; -6 for another id; -2 for a null
// settings block or cell; -1 for a float cell that does not fit its integer field.
zuEngineResult zuLightChange_SetProperty(zuInputData* settings, int id, const void* cell,
                                         void* unused);
zuEngineResult zuLightChange_GetProperty(const zuInputData* settings, int id, void* cell, int zero);

#endif  // ZU_ENGINE_ZULIGHTCHANGE_H
