// zuLeftDetector, the left/removed-object detector: raises the left-object (5) and removed-object
// (6) events in the host's zones, once per object, and marks the object's category (1 left, 2
// removed) while the object keeps showing what was left or taken away.
//
// Two routes lead a still tracked object to confirmation. A still object that the tracker split
// off from another object becomes a candidate of the module's own list and is confirmed once it
// has kept matching the candidate long enough; and the selected candidate method (frame
// difference, zuLeftDetectorByFrameDiff.h; motion history, zuLeftDetectorByMotion.h) marks
// regions of stationary change that a still object covering them confirms directly. A confirmed
// object is typed by the edge test of the object module (zuObject_TestLeftOrRemoved) and must lie
// in a zone that admits that kind (at least 15 % of its box on zone pixels); it then becomes a
// confirmed record, which holds the background model off its box (the hold mask, work8U5) and
// reports its event once its minimum time has passed, optionally after a check by the validation
// network of the model container.
//
// The engine instance creates it into its slot, runs set-video-format at every video format and
// again after a data-directory change (the validation network is loaded there, eagerly; the
// working zone masks are rebuilt from the stored zones), the per-frame step in the event-detector
// stage and release with the instance. The engine's Clear does not reach it. Only the engine
// thread calls it.
#ifndef ZU_ENGINE_ZULEFTDETECTOR_H
#define ZU_ENGINE_ZULEFTDETECTOR_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuLeftCandidate.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuObject;
struct zuObjectClassifierCNN;
struct zuLeftDetectorByMotion;
struct zuLeftDetectorByFrameDiff;
struct iLeftRemovedDetector;

// The per-object history (a zuIdList record: id and seen flag first).
struct zuLeftObjectHistory {
  int32_t id;
  int32_t seen;
  int32_t anchorX, anchorY;   // centre when the object last moved more than 10 pixels
  uint32_t anchorTime;        // the object's last-update time then
  int32_t lastX, lastY;       // centre at the previous frame
  uint32_t jumpTime;          // last-update time of the last jump between two frames
  float secondsSinceAnchor;
  float secondsSinceJump;
};

// The working state of one zone: its mask at the internal size (255 everywhere for a zone
// without a mask) with the integral image for box counts.
struct zuLeftZoneState {
  zuZoneMask zone;
};

struct zuLeftDetector {
  zuAllData* allData;                  // bound by set-video-format
  zuDynArray* histories;               // zuLeftObjectHistory
  zuDynArray* candidates;              // zuLeftCandidate, a plain array
  zuDynArray* confirmed;               // zuLeftCandidate, a plain array
  zuZoneStates zones;                  // zuLeftZoneState under the host keys
  zuLeftDetectorByMotion* byMotion;
  ZuImage* candidateReference;         // 8U: smoothed luminance of each candidate's box
  ZuImage* confirmedReference;         // 8U: luminance of each confirmed record's box
  ZuImage* coverage;                   // 8U: 0 in live candidates' boxes; the edge test's work
  zuLeftDetectorByFrameDiff* byFrameDiff;
  zuObjectClassifierCNN* validator;    // the validation network
  float backgroundChange;              // mean recent change outside the foreground, 0..255
};

// The validation network: its container, stream key and class values.
#define ZU_LEFT_VALIDATION_CONTAINER "ZU_ENGINE_LIB.wdat"
#define ZU_LEFT_VALIDATION_KEY "win64_l4_k8_left_val"

// Allocates the zeroed record into *slot with its two methods and the validation classifier.
// -2 for a null address, -4 when out of memory.
zuEngineResult zuLeftDetector_Create(zuLeftDetector** slot);
// Clears, releases the lists, the zone states, the methods and the classifier, frees the record
// and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuLeftDetector_Release(zuLeftDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuLeftDetector_SetDefaults(zuInputData* settings);
// Clears, binds the block, creates the lists when missing, makes the three images (zeroed) at the
// internal size, rebuilds the zone states from the stored zones, binds both methods and loads
// the validation network now. 1; -2 a null argument; -4 out of memory (an image or the list).
zuEngineResult zuLeftDetector_SetVideoFormat(zuLeftDetector* module, zuAllData* allData);
// Unbinds; empties the histories, the candidates and the confirmed records (zeroing each record's
// box in the hold mask first); clears both methods and the zone states; releases the images.
// Called by release and set-video-format only. 1; -2 null.
zuEngineResult zuLeftDetector_Clear(zuLeftDetector* module);
// The per-frame step. 1; -2 for a null or unbound module, or without histories or object list.
zuEngineResult zuLeftDetector_Process(zuLeftDetector* module);

// Scalar properties 2514, 2515 and 2518 (float cells of seconds kept as integers), 2517, 2527,
// 2528, and 2529 and 2530 (int-typed cells that carry the 4 bytes of a float). 1; -6 for another
// id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a float
// cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuLeftDetector_SetProperty(zuLeftDetector* module, int id, const void* cell);
zuEngineResult zuLeftDetector_GetProperty(zuLeftDetector* module, int id, void* cell);

// Collection property 2523 (zuZoneDetector.h): set validates the host record (well-formed
// one-channel mask; a mask switched on must hold pixels: -1 otherwise, nothing stored), stores a
// copy and builds its zone state; get copies the stored zone out.
zuEngineResult zuLeftDetector_CollectionProperty_GetElement(zuLeftDetector* module, int id, int key, void* element);
zuEngineResult zuLeftDetector_CollectionProperty_SetElement(zuLeftDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuLeftDetector_CollectionProperty_GetKeys(zuLeftDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuLeftDetector_CollectionProperty_DeleteKey(zuLeftDetector* module, int id, int key);
zuEngineResult zuLeftDetector_CollectionProperty_ClearKeys(zuLeftDetector* module, int id);
zuEngineResult zuLeftDetector_CollectionProperty_GetSize(zuLeftDetector* module, int id, int* size);
// 2523: a zeroed iLeftRemovedDetector whose mask has the create-value size; 0 when memory runs
// out. -6 other ids; -2 null or unbound.
zuEngineResult zuLeftDetector_CreatePropertyValue(zuLeftDetector* module, int id, void** value);
// Frees a value made above. 1; 0 for a null address or value; -6 other ids.
zuEngineResult zuLeftDetector_ReleasePropertyValue(int id, void** value);

// The settings collection's acceptance of a zone: *ok = 1 when the mask is switched off or
// holds pixels. 1; -2 null.
zuEngineResult zuLeftDetector_ZoneValidate(const iLeftRemovedDetector* record, int* ok);
// The working state of a stored zone. 1; -1 a mask that cannot be read or an internal size
// below 1; -4; -2.
zuEngineResult zuLeftDetector_BuildZoneState(zuLeftDetector* module,
                                             const iLeftRemovedDetector* zone,
                                             zuLeftZoneState* state);
void zuLeftDetector_ReleaseZoneState(void* state);

// --- the steps' rules (the process step uses them; tests drive them directly) ---------------

// The intersection area of two rectangles (0 without one). 1; -2 null.
zuEngineResult zuLeftDetector_IntersectionArea(const ZuRect* a, const ZuRect* b, float* area);
// The match tolerance of an intersection side: 5 above 19 pixels, else side / 4 + 1.
int zuLeftDetector_Tolerance(int side);
// Objects of the list for which both gaps to the box are below min(internal width / 10,
// max(min(box width, o width), min(box height, o height))).
int zuLeftDetector_CountObjectsNear(const zuLeftDetector* module, const ZuRect* box);
// 1 unless a near object made with it or from it says the object is not on its own (see the
// source). 0 otherwise.
int zuLeftDetector_IsClearOfRelatedObjects(const zuLeftDetector* module, const zuObject* object);
// The share of non-zero zone pixels in the box (0 for an empty box or no zone state).
float zuLeftDetector_ZoneShare(const zuLeftZoneState* state, const ZuRect* box);
// The rectangle grown by the margin within a W x H frame (width' = min(W, (int)(w (1 + m))),
// x' = max(0, x - (int)(w m / 2)); the same for y).
ZuRect zuLeftDetector_GrowRect(const ZuRect* rect, float margin, int frameWidth, int frameHeight);
// The validation network's verdict on a rectangle of the current frame: *validated = 1 when the
// network says 0x40000000 or scores below the threshold. 1 when the network classified; the
// classifier's result otherwise (the verdict is then not written).
zuEngineResult zuLeftDetector_ValidateByCnn(zuLeftDetector* module, const ZuRect* rect,
                                            float threshold, float margin, int* validated);
// Mean of the recent-change mask of the age (seconds, in 10 ms units) over the foreground pixels
// of the box. 1; 0 without a mask (level 0).
zuEngineResult zuLeftDetector_GetRecentChangeLevel(zuAllData* data, const ZuRect* box,
                                                   float seconds, float* level);
// Confirms an object: refreshes a record it already shows, or types it and appends a record
// when a zone admits it. 1; -4 when the key array cannot be allocated; -2 null.
zuEngineResult zuLeftDetector_ConfirmObject(zuLeftDetector* module, zuObject* object);

#endif  // ZU_ENGINE_ZULEFTDETECTOR_H
