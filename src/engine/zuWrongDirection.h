// zuWrongDirection, the wrong-direction detector: reports motion in a zone's forbidden direction
// (event 29). Each zone (iWrongDirectionDetector) carries a direction, an acceptance angle and
// an optional mask. Method 0 follows the tracked objects: a ring of the last 60 frame verdicts
// per object and zone (moving the zone's way, inside the zone); an object with at least 15
// agreeing verdicts raises event 29 naming the object and the zone, while the zone's event
// switch is on and the object is inside it and not suspect. Method 1 follows the image motion:
// corners of the foreground tracked into a frame about half a second old, on a work image of at
// most about 13000 pixels; a zone whose coherent agreeing vectors outnumber what its sensitivity
// asks for in three frames (net) raises event 29 naming the zone.
//
// The intrusion detector uses the object rings as its direction filter: it creates a module of
// its own per zone, binds it, and every frame calls zuWrongDirection_UpdateTracks with a settings
// group whose first zone gives the direction (its mask unused), then reads the verdict of an
// object with zuWrongDirection_IsMovingAlong. No events come from that use.
//
// The engine instance creates the detector into its slot, binds it at every video format (the
// zone states start again; the engine then sets every stored zone again) and releases it with
// the instance. It has no clear step. Everything runs on the thread that drives the instance.
#ifndef ZU_ENGINE_ZUWRONGDIRECTION_H
#define ZU_ENGINE_ZUWRONGDIRECTION_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuCollection;
struct zuObject;
struct iWrongDirectionDetector;

enum {
  kZuWrongDirectionRing = 60,        // verdicts an object track keeps
  kZuWrongDirectionMinAlong = 15,    // agreeing verdicts that make an object move along
  kZuWrongDirectionMaxFeatures = 200,
  kZuWrongDirectionWorkPixels = 13000,
  kZuWrongDirectionMaxAlarm = 6,
  kZuWrongDirectionAlarmAt = 3
};

// The detector's three settings in their order in the settings block (enable, method, zones);
// a user of the object rings (the intrusion detector) passes a group of its own.
struct zuWrongDirectionGroup {
  int32_t enable;
  int32_t method;  // 0 object tracks, 1 feature flow
  zuCollection* zones;  // iWrongDirectionDetector records by key
};

// One object's verdicts (a zuIdList record).
struct zuWrongDirectionTrack {
  int32_t id;
  int32_t seen;
  uint8_t along[kZuWrongDirectionRing];  // 1: moved the zone's way in that frame
  int32_t count;  // verdicts recorded, at most 60
  int32_t next;   // next ring slot
  int32_t movingAlong;  // 1 with at least 15 agreeing verdicts among those recorded
};

// The working state of one zone, rebuilt at every set of its key.
struct zuWrongDirectionZoneState {
  zuZoneMask zone;  // at the internal size, non-zero inside (all 255 without a zone mask)
  int32_t alarm;    // method 1: 0 .. 6
  zuDynArray* tracks;  // method 0: zuWrongDirectionTrack per object
};

struct zuWrongDirection {
  zuAllData* allData;      // the instance data, bound at set-video-format
  zuDynArray* tracks;      // zuWrongDirectionTrack per object (zuWrongDirection_UpdateTracks)
  zuZoneStates zones;      // zuWrongDirectionZoneState under the host keys
  int32_t maxFeatures;     // 200 from set-video-format on
  int32_t workWidth;       // method 1's work size; 0 until it ran
  int32_t workHeight;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuWrongDirection_Create(zuWrongDirection** slot);
// Releases the tracks and zone states, frees the record and clears *slot; an empty slot is
// fine. -2 for a null address.
zuEngineResult zuWrongDirection_Release(zuWrongDirection** slot);
// Detector off, method 0. -2 for null.
zuEngineResult zuWrongDirection_SetDefaults(zuInputData* settings);
// Binds the module to the instance data, empties the tracks and drops every zone state (the
// stored zones stay). -2 for a null argument; -4 out of memory.
zuEngineResult zuWrongDirection_SetVideoFormat(zuWrongDirection* module, zuAllData* allData);
// The per-frame step: 1 while off; method 0 or 1: 1; other methods 0. -2 for a null module.
zuEngineResult zuWrongDirection_Process(zuWrongDirection* module);

// Direction agreement of a motion vector with a zone direction: the angle between them is at
// most half the acceptance angle (degrees). A zero vector never agrees.
bool zuWrongDirection_DirectionAgrees(float mx, float my, float dx, float dy,
                                      float acceptanceDegrees);

// The object rings of the group's first zone (insertion order; its mask is not used): sweeps
// the tracks, then records one verdict per confirmed, unsuspected object (moving faster than
// 0.02 image widths per second in the zone's direction) and updates its moving-along flag.
// Nothing during the instance's first processed frame or while the group is off. 1; -2 without
// instance data, object list or tracks.
zuEngineResult zuWrongDirection_UpdateTracks(zuWrongDirection* module,
                                             const zuWrongDirectionGroup* group);
// The moving-along flag of the object's track from zuWrongDirection_UpdateTracks (0 when the
// object has none). 1; -2 null.
zuEngineResult zuWrongDirection_IsMovingAlong(const zuWrongDirection* module, int objectId,
                                               int* movingAlong);

// Method 0 with the detector's own zones: per zone, the rings of the objects (a verdict is 1
// only while the object's centre is inside the zone mask), then event 29 (id1 object, id2 zone
// key) for each unsuspected object inside that moves along, in zones whose event switch is on.
// 1; -2 without instance data.
zuEngineResult zuWrongDirection_RaiseEvents(zuWrongDirection* module);
// Method 1 for one frame: the frame images from the per-frame storage, then the flow step. 1
// (also before two history frames exist); 0 without a foreground mask or when a zone cannot be
// evaluated; -4 out of memory.
zuEngineResult zuWrongDirection_ProcessFlow(zuWrongDirection* module);
// The flow step on given 8-bit one-channel images of the internal size: the current and an
// older luminance frame and the foreground mask. Results as zuWrongDirection_ProcessFlow.
zuEngineResult zuWrongDirection_FlowStep(zuWrongDirection* module, const ZuImage* current,
                                         const ZuImage* older, const ZuImage* foreground);
// The corners of an 8-bit image whose minimum eigenvalue (block size 3) is at least
// minEigen, strongest first, at least minDistance apart, inside mask (may be null), at most
// maxCorners. The count found; -1 for bad arguments.
int zuGoodFeaturesToTrackEx(const ZuImage* image, const ZuImage* mask, float* xy, int maxCorners,
                            double minEigen, double minDistance);

// Scalar properties 530 and 534 (ints stored unchanged). 1; -6 another id; -2 null cell or
// module (0 for a null cell on set).
zuEngineResult zuWrongDirection_SetProperty(zuWrongDirection* module, int id, const void* cell);
zuEngineResult zuWrongDirection_GetProperty(zuWrongDirection* module, int id, void* cell);

// Collection property 535. A set validates the record (-1: a zone mask that is enabled but
// empty or malformed, or not one channel; nothing stored), stores it and rebuilds the key's zone
// state; delete and clear drop the zone states first.
zuEngineResult zuWrongDirection_CollectionProperty_GetElement(zuWrongDirection* module, int id, int key, void* element);
zuEngineResult zuWrongDirection_CollectionProperty_SetElement(zuWrongDirection* module, int id, int key,
                                                const void* element);
zuEngineResult zuWrongDirection_CollectionProperty_GetKeys(zuWrongDirection* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuWrongDirection_CollectionProperty_DeleteKey(zuWrongDirection* module, int id, int key);
zuEngineResult zuWrongDirection_CollectionProperty_ClearKeys(zuWrongDirection* module, int id);
zuEngineResult zuWrongDirection_CollectionProperty_GetSize(zuWrongDirection* module, int id, int* size);

// Builds the zone state of a stored record at the module's internal size into a zeroed state.
// 1; -1 a mask that cannot be used; -4 out of memory; -2 null or unbound.
zuEngineResult zuWrongDirection_BuildZoneState(zuWrongDirection* module,
                                               const iWrongDirectionDetector* record,
                                               zuWrongDirectionZoneState* state);
// Releases what a zone state owns (the zone-state collection's cleanup).
void zuWrongDirection_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUWRONGDIRECTION_H
