// zuTrackerManager, the tracker manager: the engine's tracking stage. Every processed frame it
// turns the frame's blobs into tracked objects with the tracker type the settings select (type 1,
// the correspondence tracker, zuCorrespondenceTracker.h; type 6, the optical-flow tracker, is not
// built and tracks nothing), then runs the object post-steps the event detectors rely on (colours,
// paths, vehicle speed states, left marks, region activity, object links). The event manager's
// stage calls zuTrackerManager_ProcessEvents, which raises the one-shot track events 3 (entered),
// 4 (exited) and 28 (track finished).
//
// The module also carries the underground mode (off by default): while a crowded scene overloads
// the view it drops every object and writes the tracking switch, the object manager's blob
// merging and the foreground enable word in the live settings; when the scene calms down it puts
// back the host's values and restarts background learning. Its 15-frame luminance and gradient
// history exists only while the mode is on.
//
// The engine instance creates the module into its slot, writes its defaults, binds it to the
// instance data at every video format, runs it once per processed frame after the object manager,
// clears and releases it. The validation manager reads gradientChangeMask through the module slot.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H
#define ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;
struct zuSceneModel;
struct zuCorrespondenceTable;

enum {
  kZuTrackerHistory = 15,          // frames of the underground history ring
  kZuTrackerTypeCorrespondence = 1,
  kZuTrackerTypeOpticalFlow = 6,
  kZuTrackEventEntered = 3,
  kZuTrackEventExited = 4,
  kZuTrackEventFinished = 28
};

// The optical-flow tracker's two input-size images; both null until that tracker makes them.
struct zuTrackerFlowImages {
  ZuImage* prevLuma;  // previous input-resolution luminance
  ZuImage* workMask;  // input-size work mask
};

// Host values of the switches the underground mode writes, put back when it leaves.
struct zuUndergroundSaved {
  int32_t held;  // 1 while the values below are the host's, saved when the mode took over
  int32_t trackingEnabled;
  int32_t blobMerging;       // property 456
  int32_t foregroundEnable;  // property 122
  int32_t foregroundHeld;    // 1 once foregroundEnable holds the host's value
};

struct zuTrackerManager {
  zuAllData* allData;                   // the instance data, bound at set-video-format
  zuCorrespondenceTable* corrTable;     // object x blob overlap cache of tracker type 1
  zuTrackerFlowImages* flowImages;      // the optical-flow tracker's images
  double changeArea;                    // smoothed area of recent grey-level change
  double foregroundArea;                // smoothed foreground area
  float fgFraction;                     // smoothed share of foreground pixels, 0..1
  int32_t undergroundState;             // 0 normal, 1 overloaded, 2 also foreground off
  ZuImage* grayHistory[kZuTrackerHistory];      // 8U luminance ring (underground mode on)
  ZuImage* gradientHistory[kZuTrackerHistory];  // 16S vertical-gradient ring beside it
  int32_t historyIndex;                 // slot of the newest frame, 0..14
  int32_t historyFrames;                // frames the ring holds since it was made, up to 15
  ZuImage* changeMask;          // 8U: 255 where the luminance changed by more than 30
  ZuImage* gradientChangeMask;  // 8U: 255 where the vertical gradient changed by more than 150
  ZuImage* gradientDiff;        // 16S: absolute gradient difference behind gradientChangeMask
  zuDynArray* blobStates;       // int32 per blob of the frame (zuTrackerManager_Cycle.h)
  ZuImage* reassignLabels;      // 16U label image of the pixel split of shared blobs
  zuUndergroundSaved saved;     // host switches while the underground mode overrides them
  zuDynArray* splitScratch;     // the shared-blob pass's candidate records, kept across frames
  zuDynArray* footprints;       // ZuRect per label value from footprintBase: bounding box of the
                                // objects' pixels in the previous object label image
  int32_t footprintBase;        // label value of the first footprints entry
  int32_t footprintsValid;      // 1 while footprints describes the previous object label image
};

// Allocates the zeroed record, its correspondence table (10 x 10), the flow-image record and the
// blob states (capacity 100) into *slot. 1; -2 null address; -4 out of memory (nothing is left
// and *slot is untouched).
zuEngineResult zuTrackerManager_Create(zuTrackerManager** slot);
// Releases every image, the blob states, the table and the record; *slot = null. An empty slot
// is fine. 1; -2 null address.
zuEngineResult zuTrackerManager_Release(zuTrackerManager** slot);
// The tracker group's defaults (properties 500 to 526 and 1004) into a settings block. -2 null.
zuEngineResult zuTrackerManager_SetDefaults(zuInputData* settings);
// Clear, bind the instance data, create the internal-size work images (reassignment labels; with
// the underground mode on also the history rings and change masks; gradientChangeMask always,
// zeroed) and restart the underground state. 1; -2 null argument; -4 an image that cannot be made
// (images made before stay until the next clear).
zuEngineResult zuTrackerManager_SetVideoFormat(zuTrackerManager* module, zuAllData* allData);
// Releases the work images and zeroes the smoothed areas. 1; -2 null module.
zuEngineResult zuTrackerManager_Clear(zuTrackerManager* module);
// The per-frame stage: underground step, the tracking switch, waiting for the background, the
// smoothed foreground share, the tracker of the selected type and the post-steps. 1; -2 null
// module; 0 when the background query fails.
zuEngineResult zuTrackerManager_Process(zuTrackerManager* module);
// Track events of the frame through zuEventManager_AddEvent. 1 (also with tracking off); -2 for a
// module without instance data.
zuEngineResult zuTrackerManager_ProcessEvents(zuTrackerManager* module);
// The underground step run at the start of every Process. 1; -2 null module.
zuEngineResult zuTrackerManager_UndergroundUpdate(zuTrackerManager* module);
// Size-normalised area of the non-zero pixels of an 8-bit area image: per row the count of set
// pixels that the optional mask does not exclude, times 100 over the scene model's expected height
// for a box whose top lies on that row (times the row width over the unexcluded pixels with a
// mask), summed and divided by 100. 1; -2 null model, image or output; -1 images that do not
// match.
zuEngineResult zuTrackerManager_UndergroundGetArea(const zuSceneModel* model, const ZuImage* area,
                                                   const ZuImage* mask, int* result);
// Tracker type 6: not built; -6.
zuEngineResult zuTrackerManager_TrackByOpticalFlow(zuTrackerManager* module, int width,
                                                   int pixelCount, int trackerType);

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H
