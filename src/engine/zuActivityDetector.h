// zuActivityDetector, the activity detector: tells for every activity zone of the host whether
// there is activity in it in the current frame, as a status the host reads through the zone data
// collection (2114): 0 none, 1 a tracked object of another class than 2 covers the zone, 2 a
// tracked object of class 2, a region of texture change or an NPD detection covers it. It raises
// no events.
//
// Each processed frame with I_PROP_ACTIVITY_ENABLED set starts every zone at status 0; then each
// method of the method mask (2103) raises the statuses of the zones it covers (a maximum, so no
// method undoes another's result):
//   bit 0  the confirmed tracked objects, optionally filtered by shape rules (2101);
//   bit 3  the region of strong texture change between the newest frame and one at least
//          400 ms older (zuTextureChange.h on the frames reduced to about 160 x 120), scored by
//          its size, fill, position and aspect: a score above 2105 marks the zones;
//   bit 5  NPD detections (zuFaceDetectorNpd.h, the built-in activity model) inside the best
//          texture region, grouped (zuFaceDetectorLbp_GroupRectangles) with threshold 2106.
// Bits 1, 2, 4 and 6 name no method: the step returns -6 when it reaches them. A rectangle covers
// a zone when at least 0.1 % of its pixels are zone pixels. A zone switched off
// (m_i_enableActivityDetector 0) stays at 0. With the module disabled the statuses keep their
// last values.
//
// The engine instance creates it into its slot, binds it at every video format (which makes the
// NPD detector and the full-frame person detector holder, ObjClassification/zuFullFramePerson.h,
// and empties the zone states: the engine sets the zones again), clears it at the engine's Clear
// (which releases them and stops the step until the next video format, keeping the settings
// reachable so that the engine can carry them over), runs it after the tune manager and releases
// it with the instance. Before the first video format every property, collection and process
// function answers -2. Results: 1; 0 failure; -1 bad value; -2 null or unbound; -4 out of memory;
// -6 id or method not supported.
#ifndef ZU_ENGINE_ZUACTIVITYDETECTOR_H
#define ZU_ENGINE_ZUACTIVITYDETECTOR_H

#include <cstdint>
#include <vector>

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuFaceDetectorNpd;
struct zuFullFramePerson;
struct zuNpdModel;
struct iActivityDetector;

// The working state of one zone: its pixels at the internal size and its status.
struct zuActivityZoneState {
  zuZoneMask zone;  // non-zero inside; the whole frame when the zone has no mask switched on
  int32_t status;   // 0, 1 or 2
};

// A region of the texture method, internal pixels, with its score.
struct zuActivityRegion {
  ZuRect box;
  float score;
};

// The texture method's images at the reduced size, kept across frames.
struct zuActivityWork {
  ZuImage* frames[2];     // newest, older (8U)
  ZuImage* gradients[4];  // dx, dy of the newest, dx, dy of the older (8S)
  ZuImage* masks[2];      // strong change, same texture (8U)
};

struct zuActivityDetector {
  zuAllData* allData;          // the instance data, bound at the first set-video-format
  zuZoneStates zones;          // zuActivityZoneState under the host keys
  zuFaceDetectorNpd* npd;      // with the activity model; made at set-video-format, null after Clear
  zuFullFramePerson* person;   // the same
  int32_t formatSet;           // 1 from set-video-format to Clear: the step runs only then
  zuActivityWork work;
};

// The built-in activity model the NPD method starts with.
const zuNpdModel* zuActivityDetector_BuiltInModel();

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuActivityDetector_Create(zuActivityDetector** slot);
// Clears, frees the record and clears *slot; an empty slot is fine. 1; -2 for a null address.
zuEngineResult zuActivityDetector_Release(zuActivityDetector** slot);
// The defaults: disabled, no shape rules, method mask 1, 2104 0.005, 2105 0.12, 2106 and 2107 2,
// 2108 1200, 2109 1, 2110 0.9, 2111 0. -2 for null.
zuEngineResult zuActivityDetector_SetDefaults(zuInputData* settings);
// Clears the module, makes (or empties) the zone states, binds the instance data, makes the NPD
// detector with the built-in activity model and the full-frame person detector bound to the data.
// -2 for a null argument; -4 out of memory.
zuEngineResult zuActivityDetector_SetVideoFormat(zuActivityDetector* module, zuAllData* allData);
// Releases the NPD detector, the full-frame person detector, the texture images and the zone
// states and stops the step until the next set-video-format; the settings stay reachable. -2 null.
zuEngineResult zuActivityDetector_Clear(zuActivityDetector* module);
// The per-frame step (see the top). 1; -2 null or outside a format; -4 out of memory; -6 an
// unsupported method bit (after the lower bits ran).
zuEngineResult zuActivityDetector_Process(zuActivityDetector* module);

// Every zone state's status to 0.
void zuActivityDetector_ResetZoneStatus(zuActivityDetector* module);
// 1 when the rectangle covers the zone: zone pixels inside it x 100 / (w x h) >= minPercent; a
// rectangle of no width or height covers nothing.
int zuActivityDetector_CoverageTest(const zuZoneMask* zone, int x, int y, int w, int h,
                                    double minPercent);
// Raises to s the status of every switched-on zone the rectangle covers (0.1 %).
void zuActivityDetector_MarkZones(zuActivityDetector* module, const ZuRect& rect, int s);
// The object method: every confirmed, unsuspected object marks the zones its box covers with 2
// for class 2, else 1; with shape rules (2101 non-zero) only boxes that look like an object at
// their height. 1; -2 null; -4 out of memory.
zuEngineResult zuActivityDetector_ProcessObjects(zuActivityDetector* module);
// With the shape rules, whether a box {x, y, w, h} of a W x H frame marks zones.
bool zuActivityDetector_ShapeAccepts(const ZuRect& box, int W, int H);
// The texture method. regions null: marking mode (the region marks the zones when its score
// exceeds 2105); else region mode (the region list is emptied, then gets the region with its
// score). Nothing is found while fewer than two history frames are stored. 1; -2; -4.
zuEngineResult zuActivityDetector_ProcessTexture(zuActivityDetector* module,
                                                 std::vector<zuActivityRegion>* regions);
// The score of a region B = {x, y, w, h} of the reduced W' x H' frame holding c changed pixels.
float zuActivityDetector_RegionScore(const ZuRect& box, int changed, int width, int height);
// The region of a strong-change mask: the centroid of its pixels widened by twice the mean
// deviations each way, cut to the mask; *changed its pixels in it. false for an empty mask.
bool zuActivityDetector_ChangeRegion(const ZuImage* strong, ZuRect* box, int* changed);
// The NPD method: the detections in the widened best texture region mark the zones with 2. 1;
// -2; -4; -6 without an NPD detector.
zuEngineResult zuActivityDetector_ProcessNpd(zuActivityDetector* module);
// The box searched around a region {x, y, w, h}: widened by 0.2 w each side, 0.3 h' above, h' =
// min(h, 3 w / 2) tall from the region's top, cut to the W x H frame.
ZuRect zuActivityDetector_WidenRect(const ZuRect& region, int W, int H);
// x, y the larger of both; width min(a.x + a.w - 1, b.x + b.w - 1) - x + 1, height likewise; not
// clamped (may be empty or negative).
ZuRect zuActivityDetector_IntersectRect(const ZuRect& a, const ZuRect& b);

// Scalar properties: 2100, 2101 and 2103 int cells (read with the cell they are set with); 2104,
// 2105 and 2110 floats; 2106, 2107 and 2108 float cells over integer fields, clamped to the int
// range; 2109 and 2111 float cells over integer fields. A float that is not finite, or (2109,
// 2111) does not fit, is refused with -1 and the field keeps its value. 1; -6 another id (2102
// included); -2 for a null module or cell, or a module not bound to the instance data.
zuEngineResult zuActivityDetector_SetProperty(zuActivityDetector* module, int id, const void* cell);
zuEngineResult zuActivityDetector_GetProperty(zuActivityDetector* module, int id, void* cell);

// The settings collection's acceptance of a zone record: *ok = 1 when the mask is switched off or
// holds pixels. 1; -2 for null.
zuEngineResult zuActivityDetector_ZoneValidate(const iActivityDetector* record, int* ok);
// The working state of a stored zone (status 0). 1; -1 a mask that cannot be read; -4; -2.
zuEngineResult zuActivityDetector_BuildZoneState(zuActivityDetector* module,
                                                 const iActivityDetector* zone,
                                                 zuActivityZoneState* state);
// Releases what a zone state holds (the state collection's cleanup).
void zuActivityDetector_ReleaseZoneState(void* state);

// Collection properties 2112 (the zones) and 2114 (their statuses, read only). 2112 set
// validates the record (well-formed one-channel mask; a mask switched on must hold pixels: -1
// otherwise, nothing stored), stores a copy and builds its zone state with status 0; 2112 get
// copies the stored zone out (-1 for an absent key). 2114 get writes the zone's status: 1; 0
// when the zone has no state (outside a format); -1 for an absent key; 2114 set, delete and
// clear -6. Keys (0 for null arguments) and
// size are those of the stored zones.
zuEngineResult zuActivityDetector_CollectionProperty_GetElement(zuActivityDetector* module, int id,
                                                                int key, void* element);
zuEngineResult zuActivityDetector_CollectionProperty_SetElement(zuActivityDetector* module, int id,
                                                                int key, const void* element);
zuEngineResult zuActivityDetector_CollectionProperty_GetKeys(zuActivityDetector* module, int id,
                                                             int* keys, int capacity, int* count);
zuEngineResult zuActivityDetector_CollectionProperty_DeleteKey(zuActivityDetector* module, int id,
                                                               int key);
zuEngineResult zuActivityDetector_CollectionProperty_ClearKeys(zuActivityDetector* module, int id);
zuEngineResult zuActivityDetector_CollectionProperty_GetSize(zuActivityDetector* module, int id,
                                                             int* size);

// 2112: a zeroed iActivityDetector whose mask is a zeroed 8-bit image of the create-value size;
// 2114: a zeroed iActivityDetectorData; 0 when memory runs out. -6 other ids; -2 null or unbound.
zuEngineResult zuActivityDetector_CreatePropertyValue(zuActivityDetector* module, int id,
                                                      void** value);
// Frees a value made above (the mask pixels too) and clears *value. 1; 0 for a null address or
// value; -6 other ids.
zuEngineResult zuActivityDetector_ReleasePropertyValue(int id, void** value);

#endif  // ZU_ENGINE_ZUACTIVITYDETECTOR_H
