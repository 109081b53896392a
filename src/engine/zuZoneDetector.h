// zuZoneDetector: the skeleton the zone and line detectors share (intrusion, counting lines,
// wrong direction and the other detectors that watch host zones). A detector keeps the host's
// records in its settings collection (zuZoneProperty.h) and, under the same keys, its own
// working states in a second collection that it owns: a state is rebuilt from the host record
// at every set of its key and never edited by the host.
//
// Setting a zone validates the host record before anything is copied, stores a copy, builds the
// new working state from the stored copy and then commits both: when the build fails the stored
// record and the working state of the key are the ones from before (a new key stays absent).
// Deleting and clearing act on the working states first, so a state never outlives its record.
//
// Also here: zone masks brought to the internal size with their integral image (constant-time
// zone pixel counts), the zeroed value records a host draws its zones into, and the event record
// a detector fills for the event manager. Everything runs on the thread that drives the
// instance. Results: 1; 0 failure; -1 refused record or mask; -2 null; -4 out of memory; -6 an
// id the family does not handle.
#ifndef ZU_ENGINE_ZUZONEDETECTOR_H
#define ZU_ENGINE_ZUZONEDETECTOR_H

#include <cstdint>

#include "CommonClasses/zuCollection.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneProperty.h"
#include "zuengine/zuEngineImage.h"

struct zuAllData;

// A zone mask at the internal size: 8U, non-zero inside; its integral image, 32S of
// (width + 1) x (height + 1), row and column 0 zero, cell (y + 1, x + 1) the inside pixels of
// rows 0..y and columns 0..x; area = the cell (height, width); x0, y0 (inclusive) and x1, y1
// (exclusive) the smallest rectangle that holds every inside pixel (all 0 for an empty zone).
struct zuZoneMask {
  ZuImage* mask;
  ZuImage* integral;
  int32_t area;
  int32_t x0, y0, x1, y1;
};

// Makes both images at width x height from the host mask: copied when it has that size, else
// resized by nearest neighbour; a host mask without pixels gives an empty zone. -1 a host mask
// that cannot be wrapped or has more than one channel, or a size below 1; -4 out of memory;
// -2 null. On failure *out is left zeroed (nothing allocated).
zuEngineResult zuZoneMask_Build(const iImage* hostMask, int width, int height, zuZoneMask* out);
// The zone of a host record: with its mask switched on (maskEnabled non-zero) as
// zuZoneMask_Build, else the whole frame (every pixel inside). Results as zuZoneMask_Build.
zuEngineResult zuZoneMask_BuildZone(int maskEnabled, const iImage* hostMask, int width,
                                    int height, zuZoneMask* out);
// A host record's mask is usable: switched off, or holding pixels.
bool zuZoneMask_IsUsable(int maskEnabled, const iImage* hostMask);
// Releases both images and zeroes the record. Null-safe.
void zuZoneMask_Release(zuZoneMask* zone);
// The integral image of an 8U mask into a 32S image one larger each way (sizes checked by the
// caller); returns the mask's inside pixel count.
int32_t zuZoneMask_Integrate(const ZuImage* mask, ZuImage* integral);
// Inside pixels of columns x0..x1-1 and rows y0..y1-1 (clipped to the mask; empty ranges 0).
int32_t zuZoneMask_CountRect(const zuZoneMask* zone, int x0, int y0, int x1, int y1);

// Fills a zeroed working state from the stored host record of a key. On failure it releases
// whatever it made, so the state holds nothing.
typedef zuEngineResult (*zuZoneBuildFn)(void* module, const void* storedRecord, void* state);

// The working-state side of a detector.
struct zuZoneStates {
  zuCollection* states;  // created by zuZoneStates_Bind
  int32_t stateSize;
  zuCollectionCleanupFn release;  // releases what a state owns
  zuZoneBuildFn build;
};

// Creates the collection when missing, else clears it (every state released); the host records
// stay. 1; -2 null; -4 out of memory.
zuEngineResult zuZoneStates_Bind(zuZoneStates* z);
// Every state released; 1 (also when there is no collection).
zuEngineResult zuZoneStates_Clear(zuZoneStates* z);
// The collection and every state; 1.
zuEngineResult zuZoneStates_Release(zuZoneStates* z);
// The state of key, or null.
void* zuZoneStates_Find(const zuZoneStates* z, uint32_t key);
// Number of states (0 without a collection).
int zuZoneStates_Count(const zuZoneStates* z);
// A snapshot of the state keys in insertion order in a memory-pool block (*keys null when there
// are none; free it with zuMemFree). 1; -4 out of memory; -2 null.
zuEngineResult zuZoneStates_Keys(const zuZoneStates* z, uint32_t** keys, int* count);

// Builds the state of every stored host record of the family again (after a new video format,
// for instance): the first failure is the result, the other keys are built all the same. 1; -2
// null or no collections.
zuEngineResult zuZoneStates_Rebuild(const zuZoneFamily* family, zuZoneStates* z, void* module,
                                    zuAllData* data);

// A set of the family's zone id: validation (zuZoneProperty), copy, build, commit (see the
// top). module is handed to the build function. Result ids and the other family checks as
// zuZoneProperty.
zuEngineResult zuZoneDetector_SetElement(const zuZoneFamily* family, zuZoneStates* z,
                                         void* module, zuAllData* data, int id, int key,
                                         const void* record);
// A get of the family's zone id copies the stored record out (zuZoneProperty.h: a caller mask
// that has pixels must be one 8-bit channel, -1 otherwise, nothing copied). Other ids as
// zuZoneProperty_GetElement without stored results.
zuEngineResult zuZoneDetector_GetElement(const zuZoneFamily* family, zuAllData* data, int id,
                                         int key, void* record);
// Delete and clear of the family's zones: working states first, then the host records.
zuEngineResult zuZoneDetector_DeleteKey(const zuZoneFamily* family, zuZoneStates* z,
                                        zuAllData* data, int id, int key);
zuEngineResult zuZoneDetector_ClearKeys(const zuZoneFamily* family, zuZoneStates* z,
                                        zuAllData* data, int id);

// A zeroed value record of valueType whose mask members have the create-value size of the
// settings (properties 903, 904). 1; -2 null; -6 a type without a record; -4 out of memory.
zuEngineResult zuZoneDetector_CreateValue(const zuAllData* data, int valueType, void** value);
// Frees the record's mask pixels and the record; *value = null. 1; -2 null; -6.
zuEngineResult zuZoneDetector_ReleaseValue(int valueType, void** value);

// An event for the event manager: the 16 words zeroed, then type, id1 (object or -1), id2 (zone
// or line key or -1), id3 (a value or -1) and isState (1 a state event, 0 one-shot). The result
// of zuEventManager_AddEvent.
zuEngineResult zuZoneDetector_RaiseEvent(zuAllData* data, int type, int id1, int id2, int id3,
                                         int isState);

#endif  // ZU_ENGINE_ZUZONEDETECTOR_H
