// zuMotionDetection, motion detection: how much of the picture changes its texture between the
// newest frame and a frame at least 200 ms older, in the host's motion zones and over a grid.
//
// Every processed frame (while I_PROP_MOTION_ENABLED is set and the per-frame storage holds two
// history frames) it compares the 8-bit Sobel derivatives of both frames (zuTextureChange.h):
// the pixels whose texture changed strongly make the motion image (255, else 0), the pixels
// whose texture stayed the same are set to 255 in the shared scratch image. Each zone then gets
// its level (0..100, zuMotionDetection_LevelFromSum of its share of changed pixels) and raw
// level (that share in percent) and raises the motion state event (30, zone key in id2) while
// its level exceeds 100 - its sensitivity. A zone switched off (m_i_enableMotionDetector 0)
// reports 0 and raises nothing. The grid (1604) is read into the host's image: one cell per
// pixel, 255 where the cell's level exceeds 100 - the grid sensitivity.
//
// The engine instance creates it into its slot, binds it at every video format (zone states
// start again empty and are rebuilt when the engine sets the zones again), clears it at the
// engine's Clear, runs it after event statistics and releases it with the instance. Before the
// first video format every property, collection and process function answers -2. Clear empties
// the zone states and stops the step until the next video format, but keeps the settings
// reachable: the engine reads them through the property functions to carry them over to the
// next format, which sets the zones again.
#ifndef ZU_ENGINE_ZUMOTIONDETECTION_H
#define ZU_ENGINE_ZUMOTIONDETECTION_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneDetector.h"
#include "zuengine/zuEngineImage.h"

struct zuAllData;
struct zuInputData;
struct iMotionDetector;

// The working state of one zone.
struct zuMotionZoneState {
  ZuImage* mask;     // 8U at the internal size: 255 inside the zone, 0 outside
  int32_t level;     // last motion level, 0..100
  float rawLevel;    // last share of changed pixels, percent
};

struct zuMotionDetection {
  zuAllData* allData;  // the instance data, bound at the first set-video-format
  zuZoneStates zones;  // zuMotionZoneState under the host keys
  ZuImage* motion;     // 8U at the internal size, 255 where the texture changed; kept across frames
  int32_t formatSet;   // 1 from set-video-format to Clear: the step runs only then
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuMotionDetection_Create(zuMotionDetection** slot);
// Releases the zone states, the motion image and the record and clears *slot; an empty slot is
// fine. -2 for a null address.
zuEngineResult zuMotionDetection_Release(zuMotionDetection** slot);
// Enabled 0, grid sensitivity 85, smart motion 1. -2 for null.
zuEngineResult zuMotionDetection_SetDefaults(zuInputData* settings);
// Empties the zone states (the stored zones stay), binds the instance data and drops the motion
// image so that the next step makes it at the new size. -2 for a null argument; -4 out of memory.
zuEngineResult zuMotionDetection_SetVideoFormat(zuMotionDetection* module, zuAllData* allData);
// Empties the zone states and stops the step until the next set-video-format; the settings stay
// reachable and the motion image stays. -2 for null.
zuEngineResult zuMotionDetection_Clear(zuMotionDetection* module);
// The per-frame step (see the top). 1; -2 null, never bound, or cleared since the last video
// format; -4 when an image or the key array
// cannot be allocated (zones measured before keep their new values).
zuEngineResult zuMotionDetection_Process(zuMotionDetection* module);

// Motion level of a block: x = sum / area / 128 held to 0..1 (0 for an area of 0 or less), level
// = trunc(sqrt(x) x 100). For a 0/255 image sum / area is 255 x the changed share: 1 % gives 14,
// 25 % gives 70, about 50.2 % and more give 100. 64-bit sums so that no frame size overflows.
int zuMotionDetection_LevelFromSum(int64_t sum, int64_t area);

// A host image the grid can be written into: pixels, width and height of at least 1, a row step
// (the step, or size / height when the step is 0) of at least the width and of one byte per
// pixel (less than twice the width), and a size of at least step x (height - 1) + width.
bool zuMotionDetection_IsGridImage(const iImage* image);
// Writes the grid of the last motion image into the caller's image (already checked with
// zuMotionDetection_IsGridImage): cell (r, c) covers rows r x H / gh .. (r + 1) x H / gh - 1 and
// columns c x W / gw .. (c + 1) x W / gw - 1 of the motion image and reads 255 when its level
// exceeds 100 - sensitivity, else 0. Without a motion image nothing is written. 1; -2 null.
zuEngineResult zuMotionDetection_FillGrid(const zuMotionDetection* module, int sensitivity,
                                          iImage* grid);

// Scalar properties: 1600 (enabled) and 1605 (smart motion) int cells; 1602 a float cell over an
// integer field (-1 for a float that is not finite or does not fit, the field keeps its value);
// 1604 get fills the caller's iImage with the grid (-1 for an image that fails
// zuMotionDetection_IsGridImage, nothing written), set -6. Other ids -6; -2 for a null module
// or cell, or a module not bound to the instance data.
zuEngineResult zuMotionDetection_SetProperty(zuMotionDetection* module, int id, const void* cell);
zuEngineResult zuMotionDetection_GetProperty(zuMotionDetection* module, int id, void* cell);

// The settings collection's acceptance of a zone record: *ok = 1 when the mask is switched off or
// holds pixels. 1; -2 for null.
zuEngineResult zuMotionDetection_ZoneValidate(const iMotionDetector* record, int* ok);
// The working state of a stored zone: the mask at the internal size (the zone's mask resized by
// nearest neighbour, 255 where it is non-zero; 255 everywhere without a mask), levels 0. 1; -1 a
// mask that cannot be read or an internal size below 1; -4 out of memory; -2 null.
zuEngineResult zuMotionDetection_BuildZoneState(zuMotionDetection* module,
                                                const iMotionDetector* zone,
                                                zuMotionZoneState* state);
// Releases the mask of a zone state (the state collection's cleanup).
void zuMotionDetection_ReleaseZoneState(void* state);

// Collection properties 1607 (the zones) and 1608 (their last levels, read only). 1607 set
// validates the record (well-formed one-channel mask; a mask that is switched on must hold
// pixels: -1 otherwise, nothing stored), stores a copy and builds its zone state; 1607 get copies
// the stored zone out (its mask resized into the caller's mask; -1 for an absent key). 1608 get
// fills iMotionDetectorData from the zone state: 1, or 0 when the key has no zone state; 1608
// set, delete and clear -6. Keys and size are those of the stored zones.
zuEngineResult zuMotionDetection_CollectionProperty_GetElement(zuMotionDetection* module, int id,
                                                               int key, void* element);
zuEngineResult zuMotionDetection_CollectionProperty_SetElement(zuMotionDetection* module, int id,
                                                               int key, const void* element);
zuEngineResult zuMotionDetection_CollectionProperty_GetKeys(zuMotionDetection* module, int id,
                                                            int* keys, int capacity, int* count);
zuEngineResult zuMotionDetection_CollectionProperty_DeleteKey(zuMotionDetection* module, int id,
                                                              int key);
zuEngineResult zuMotionDetection_CollectionProperty_ClearKeys(zuMotionDetection* module, int id);
zuEngineResult zuMotionDetection_CollectionProperty_GetSize(zuMotionDetection* module, int id,
                                                            int* size);

// 1607: a zeroed iMotionDetector whose mask is a zeroed 8-bit image of the create-value size
// (0 when memory runs out); 1608: a zeroed iMotionDetectorData (-4 when memory runs out). -6
// other ids; -2 null or unbound.
zuEngineResult zuMotionDetection_CreatePropertyValue(zuMotionDetection* module, int id,
                                                     void** value);
// Frees a value made above (the mask pixels too) and clears *value. 1; 0 for a null address or
// value; -6 other ids.
zuEngineResult zuMotionDetection_ReleasePropertyValue(int id, void** value);

#endif  // ZU_ENGINE_ZUMOTIONDETECTION_H
