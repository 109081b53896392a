/*
 * Runs the tracking stage of a processed frame and the events that follow it. Process first lets
 * the underground step change the live settings, then checks the tracking switch, runs the
 * selected tracker and, only if that succeeds, the object post-steps. ProcessEvents comes later
 * and compares each object's current flags and suspect mark with the previous ones, so both must
 * still be in the list at that point. The underground step shares that object list: it marks
 * objects finished in one frame and removes them at its next run, which leaves room for their
 * events in between. SetVideoFormat must bind the instance data before Process can track.
 */
#include "Trackers/zuTrackerManager.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectColor.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuSceneModel.h"
#include "Trackers/zuCorrespondenceTracker.h"
#include "Trackers/zuTrackerManagerUtil.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEngine.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

using zu_tracker::bound;
using zu_tracker::isImage;
using zu_tracker::objectAt;
using zu_tracker::objectCount;

// The pointer ends up null in every case, so releasing the same field again does nothing.
void releaseImage(ZuImage** image) {
  if (*image != nullptr) zuImageAlloc_Release(image);
  *image = nullptr;
}

// Works on a partly built set too, because each slot is checked on its own; the update step relies
// on this after a failed createHistory.
void releaseHistory(zuTrackerManager* m) {
  for (int i = 0; i < kZuTrackerHistory; ++i) {
    releaseImage(&m->grayHistory[i]);
    releaseImage(&m->gradientHistory[i]);
  }
  releaseImage(&m->changeMask);
  releaseImage(&m->gradientDiff);
}

// Three pointers are enough for the test: createHistory makes the rings first, then changeMask and
// finally gradientDiff, stopping at the first failure, so a non-null gradientDiff means everything
// before it was made.
bool hasHistory(const zuTrackerManager* m) {
  return m->grayHistory[0] != nullptr && m->changeMask != nullptr && m->gradientDiff != nullptr;
}

// The history rings and change images at the internal size; -4 at the first failure.
zuEngineResult createHistory(zuTrackerManager* m, int W, int H) {
  for (int i = 0; i < kZuTrackerHistory; ++i) {
    if (zuImageAlloc_Create(&m->grayHistory[i], W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
        zuImageAlloc_Create(&m->gradientHistory[i], W, H, IPL_DEPTH_16S, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  }
  if (zuImageAlloc_Create(&m->changeMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&m->gradientDiff, W, H, IPL_DEPTH_16S, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // An index of 0 puts the first frame into slot 1, since the update step advances before it
  // writes. That is harmless, because the ring is read only after all 15 slots have been written.
  m->historyIndex = 0;
  m->historyFrames = 0;
  return ZU_RESULT_OK;
}

// Returns null without a common storage, but data and its commonData must not be null.
zuEngine* engineOf(zuAllData* data) {
  zuCommonStorage* storage = data->commonData->storage;
  return storage != nullptr ? storage->engine : nullptr;
}

// Null when there is no engine or its slot is empty; callers pass the result on unchecked.
zuFGManager* fgManagerOf(zuAllData* data) {
  zuEngine* e = engineOf(data);
  return e != nullptr ? static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]) : nullptr;
}

// Clears imageSize bytes, so row padding is zeroed along with the pixels.
void zeroImage(ZuImage* image) {
  if (isImage(image)) std::memset(image->imageData, 0, static_cast<size_t>(image->imageSize));
}

// Finishes every object of the list so that the track events report their exit; the records
// are removed at the next underground step. The object label image is zeroed.
void dropObjects(zuAllData* data) {
  zuCommonData* c = data->commonData;
  int count = 0;
  if (c->objectList != nullptr && zuObjectList_GetCount(c->objectList, &count) == ZU_RESULT_OK) {
    for (int i = 0; i < count; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK) continue;
      // The old state has to be copied before flags is overwritten, because ProcessEvents finds an
      // exit by comparing the two. Assigning flags, rather than adding a bit, drops every other
      // mark, and removeFinished later looks for exactly this value.
      o->prevFlags = o->flags;
      o->prevSuspect = o->suspect;
      o->flags = kZuObjectFinished;
    }
  }
  zeroImage(c->objectLabels);
}

// Removes the records an earlier underground step finished.
void removeFinished(zuAllData* data) {
  zuObjectList* list = data->commonData->objectList;
  int count = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return;
  // Walks from the end so that a removal does not shift the entries still to be visited. The
  // comparison is for equality, so an object that carries further flag bits beside the finished
  // one stays in the list.
  for (int i = count - 1; i >= 0; --i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) == ZU_RESULT_OK && o->flags == kZuObjectFinished)
      zuObjectList_RemoveAt(list, i);
  }
}

// Back to normal: the host's switches return and background learning restarts.
void leaveUnderground(zuTrackerManager* m) {
  // Each group of switches goes back only if it was really saved: held is set on entering state 1,
  // foregroundHeld only on entering state 2. Without these checks, zeros from the cleared record
  // would overwrite the host's settings. Blob merging returns only while mergeBlobList exists and
  // is otherwise set to 0.
  zuInputData* s = m->allData->inputData;
  zuUndergroundSaved& saved = m->saved;
  if (saved.held != 0) {
    s->trackingEnabled = saved.trackingEnabled;
    s->prop456 = m->allData->commonData->mergeBlobList != nullptr ? saved.blobMerging : 0;
  }
  if (saved.foregroundHeld != 0) s->prop122 = saved.foregroundEnable;
  // Clearing the record resets both held marks, so the next overload saves the host's values
  // afresh.
  saved = zuUndergroundSaved{};
  m->undergroundState = 0;
  zuFGManager_RelearnBG(fgManagerOf(m->allData));
}

// Sends a one-shot event about a single object: the two other ids are -1 and isState is 0.
void raise(zuAllData* data, int type, int id) {
  zuEvent event{};
  event.type = type;
  event.id1 = id;
  event.id2 = -1;
  event.id3 = -1;
  event.isState = 0;
  zuEventManager_AddEvent(data, event);
}

bool confirmed(uint32_t flags) { return (flags & kZuObjectConfirmed) != 0; }

}  // namespace

// Builds everything in a local pointer and writes *slot only at the end, so a failure leaves the
// caller's slot as it was.
zuEngineResult zuTrackerManager_Create(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  auto* m = static_cast<zuTrackerManager*>(zuMemAlloc(sizeof(zuTrackerManager)));
  if (m == nullptr) return ZU_RESULT_NO_MEMORY;
  // The zeroed record lets Release run on a half-built module, since it tells by null pointers
  // what was never made.
  std::memset(m, 0, sizeof(zuTrackerManager));
  m->corrTable = static_cast<zuCorrespondenceTable*>(zuMemAlloc(sizeof(zuCorrespondenceTable)));
  m->flowImages = static_cast<zuTrackerFlowImages*>(zuMemAlloc(sizeof(zuTrackerFlowImages)));
  bool ok = m->corrTable != nullptr && m->flowImages != nullptr;
  // Zeroed even when the other allocation failed, because Release reads the pointers inside both
  // records.
  if (m->corrTable != nullptr) std::memset(m->corrTable, 0, sizeof(zuCorrespondenceTable));
  if (m->flowImages != nullptr) std::memset(m->flowImages, 0, sizeof(zuTrackerFlowImages));
  ok = ok && zuCorrespondenceTable_Init(m->corrTable) == ZU_RESULT_OK;
  ok = ok && zuDynArray_Create(&m->blobStates, sizeof(int32_t), 100, 2) == 1;
  ok = ok && zuDynArray_Create(&m->splitScratch, kZuSplitCandidateSize, 100, 2) == 1;
  ok = ok && zuDynArray_Create(&m->footprints, static_cast<int>(sizeof(ZuRect)), 100, 2) == 1;
  if (!ok) {
    zuTrackerManager_Release(&m);
    return ZU_RESULT_NO_MEMORY;
  }
  *slot = m;
  return ZU_RESULT_OK;
}

// The contents go before the record that points to them: work images, arrays, the table's cells
// and then the table, the flow images and then their record, and last the module itself.
zuEngineResult zuTrackerManager_Release(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  zuTrackerManager* m = *slot;
  if (m == nullptr) return ZU_RESULT_OK;
  zuTrackerManager_Clear(m);
  if (m->blobStates != nullptr) zuDynArray_Release(&m->blobStates);
  if (m->splitScratch != nullptr) zuDynArray_Release(&m->splitScratch);
  if (m->footprints != nullptr) zuDynArray_Release(&m->footprints);
  if (m->corrTable != nullptr) {
    zuCorrespondenceTable_FreeCells(m->corrTable);
    // zuMemFree takes the address of a void pointer, hence the untyped copy; the field itself
    // keeps its old value, which no longer matters as the module is freed below.
    void* table = m->corrTable;
    zuMemFree(&table);
  }
  if (m->flowImages != nullptr) {
    releaseImage(&m->flowImages->prevLuma);
    releaseImage(&m->flowImages->workMask);
    void* flow = m->flowImages;
    zuMemFree(&flow);
  }
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// Touches only the settings block, so it needs no module. Tracking starts switched on with the
// correspondence tracker, while the underground mode and the wait for the background start off.
zuEngineResult zuTrackerManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->trackingEnabled = 1;
  s->prop400 = 0.5f;
  s->objDoubtMsec = 150;
  s->fadeMaxMs = 2500.0f;
  s->confirmRampMs = 250.0f;
  s->prop504 = 0.5f;
  s->kalmanNoiseFactor1 = 1.0f;
  s->kalmanNoiseFactor2 = 1.0f;
  s->kalmanNoiseFactor3 = 1.0f;
  s->prop516 = 0;
  s->prop508 = 1;
  s->prop509 = 0;
  s->prop510 = 0;
  s->prop512 = 1;
  s->trackerType = kZuTrackerTypeCorrespondence;
  s->speedStateEventsEnabled = 0;
  s->undergroundMode = 0;
  s->waitForBackground = 0;
  s->trkEnteredExitedEnabled = 1;
  s->prop522 = 0;
  s->flowMaskMode = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_SetVideoFormat(zuTrackerManager* m, zuAllData* allData) {
  if (m == nullptr || allData == nullptr || allData->commonData == nullptr ||
      allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  // Images of the previous format are released before new ones are created in the same fields.
  zuTrackerManager_Clear(m);
  m->allData = allData;
  const int W = allData->commonData->internalWidth, H = allData->commonData->internalHeight;
  if (zuImageAlloc_Create(&m->reassignLabels, W, H, IPL_DEPTH_16U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  m->undergroundState = 0;
  m->saved = zuUndergroundSaved{};
  // Created zeroed: the validation's gradient-change test reads it also while the underground
  // mode is off.
  if (zuImageAlloc_Create(&m->gradientChangeMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  if (allData->inputData->undergroundMode != 0 && createHistory(m, W, H) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // Reset here as well because createHistory, which also sets them, is skipped while the
  // underground mode is off.
  m->historyIndex = 0;
  m->historyFrames = 0;
  m->fgFraction = 0.0f;
  m->changeArea = m->foregroundArea = 0.0;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Clear(zuTrackerManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  releaseImage(&m->reassignLabels);
  releaseHistory(m);
  releaseImage(&m->gradientChangeMask);
  m->changeArea = m->foregroundArea = 0.0;
  return ZU_RESULT_OK;
}

// Weighs each row by the expected object height so that far, small objects count as much as near,
// large ones. Example: 40 set pixels on a row with expected height 80 give 100 * 40 / 80 = 50. If
// the mask leaves 160 of 320 pixels, this is scaled to 50 * 320 / 160 = 100, and the final
// division by 100 turns it into 1.
zuEngineResult zuTrackerManager_UndergroundGetArea(const zuSceneModel* model, const ZuImage* area,
                                                   const ZuImage* mask, int* result) {
  if (model == nullptr || !isImage(area) || result == nullptr) return ZU_RESULT_NULL;
  if (area->depth != IPL_DEPTH_8U || area->nChannels != 1) return ZU_RESULT_BAD_ARG;
  if (mask != nullptr && (!isImage(mask) || mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 ||
                          mask->width != area->width || mask->height != area->height))
    return ZU_RESULT_BAD_ARG;
  const ZuImage* grid = model->gridTop;
  // Without a usable grid the height weighting is dropped, and with no mask the result is then the
  // plain count of set pixels.
  const bool gridOk = isImage(grid) && grid->depth == IPL_DEPTH_16U && grid->nChannels == 2 &&
                      grid->height > 0 && grid->width > 0;
  const int W = area->width;
  int64_t sum = 0;
  for (int y = 0; y < area->height; ++y) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(area->imageData + y * area->widthStep);
    const uint8_t* k =
        mask != nullptr ? reinterpret_cast<const uint8_t*>(mask->imageData + y * mask->widthStep)
                        : nullptr;
    // c counts the set pixels and u all pixels the mask leaves; both are 64-bit, so the products
    // below cannot overflow for real image sizes.
    int64_t c = 0, u = 0;
    for (int x = 0; x < W; ++x) {
      if (k != nullptr && k[x] != 0) continue;
      ++u;
      if (a[x] != 0) ++c;
    }
    if (c == 0) continue;
    int e = 0;
    if (gridOk) {
      // Rows below the end of the grid use its last row. The height is the second channel of the
      // first cell, so one value serves the whole row.
      const int row = std::min(y, grid->height - 1);
      e = reinterpret_cast<const uint16_t*>(grid->imageData + row * grid->widthStep)[1];
    }
    int64_t v = e > 0 ? 100 * c / e : 100 * c;
    if (k != nullptr) v = v * W / u;  // u > 0: a counted pixel is not excluded
    sum += v;
  }
  *result = static_cast<int>(std::min<int64_t>(sum / 100, INT32_MAX));
  return ZU_RESULT_OK;
}

// Advances the overload state by one frame. A missing scene model, unusable input images or a ring
// that is not yet full end the step early with success and leave the state unchanged, so tracking
// is not stopped by them.
zuEngineResult zuTrackerManager_UndergroundUpdate(zuTrackerManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  if (data == nullptr) return ZU_RESULT_OK;
  zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  // Must run before this step can finish further objects; those finished last time have had their
  // chance to be reported by ProcessEvents.
  if (m->undergroundState != 0) removeFinished(data);
  if (s->undergroundMode == 0) {
    // Switched off by the host: its history goes, and a mode still in force gives back the
    // host's switches.
    if (m->undergroundState != 0) leaveUnderground(m);
    // The second test also catches a partly built history, for which hasHistory is false.
    if (hasHistory(m) || m->grayHistory[0] != nullptr) releaseHistory(m);
    return ZU_RESULT_OK;
  }
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(data, &model) != ZU_RESULT_OK || model == nullptr)
    return ZU_RESULT_OK;
  const int W = c->internalWidth, H = c->internalHeight;
  if (!hasHistory(m)) {
    // Frees what a partial history may hold before building anew. If that fails too, the step
    // gives up for this frame and tries again at the next.
    releaseHistory(m);
    if (createHistory(m, W, H) != ZU_RESULT_OK) {
      releaseHistory(m);
      return ZU_RESULT_OK;
    }
  }
  ZuImage* gray = nullptr;
  ZuImage* grad = nullptr;
  zuCommonStorage_GetGrayImage(data, &gray);
  zuCommonStorage_GetGradientY16(data, &grad);
  // The copies below write into ring images that already have the internal size and, for
  // gradients, 16-bit signed depth, so input of another shape is refused first.
  if (!isImage(gray) || !isImage(grad) || gray->width != W || gray->height != H ||
      grad->width != W || grad->height != H || grad->depth != static_cast<int>(IPL_DEPTH_16S))
    return ZU_RESULT_OK;
  // Advances to the slot that holds the oldest frame, wrapping from 14 to 0, and overwrites it.
  m->historyIndex = m->historyIndex >= kZuTrackerHistory - 1 ? 0 : m->historyIndex + 1;
  const int n = m->historyIndex;
  cv::cvarrToMat(gray).copyTo(cv::cvarrToMat(m->grayHistory[n]));
  cv::cvarrToMat(grad).copyTo(cv::cvarrToMat(m->gradientHistory[n]));
  if (m->historyFrames < kZuTrackerHistory) ++m->historyFrames;
  // The ring is full once it holds 15 frames of this format (it may be made late, when the host
  // switches the mode on).
  if (c->processedFrames < static_cast<uint32_t>(kZuTrackerHistory) ||
      m->historyFrames < kZuTrackerHistory)
    return ZU_RESULT_OK;
  // In a full ring the slot after the newest holds the oldest frame, 14 frames back: with n = 3 it
  // is slot 4, with n = 14 it is slot 0.
  const int o = n + 1 >= kZuTrackerHistory ? 0 : n + 1;
  // This header shares the pixels of changeMask, so absdiff and threshold write straight into the
  // module's image; size and type already match and nothing is reallocated.
  cv::Mat change = cv::cvarrToMat(m->changeMask);
  cv::absdiff(cv::cvarrToMat(m->grayHistory[n]), cv::cvarrToMat(m->grayHistory[o]), change);
  cv::threshold(change, change, 30.0, 255.0, cv::THRESH_BINARY);
  cv::Mat diff = cv::cvarrToMat(m->gradientDiff);
  cv::absdiff(cv::cvarrToMat(m->gradientHistory[n]), cv::cvarrToMat(m->gradientHistory[o]), diff);
  cv::compare(diff, cv::Scalar(150.0), cv::cvarrToMat(m->gradientChangeMask), cv::CMP_GT);

  const ZuImage* mask = s->ignoreMaskEnabled != 0 && isImage(c->ignoreMask) ? c->ignoreMask : nullptr;
  int A = 0, B = 0;
  zuTrackerManager_UndergroundGetArea(model, m->changeMask, mask, &A);
  if (isImage(c->fgMask)) zuTrackerManager_UndergroundGetArea(model, c->fgMask, mask, &B);
  // Each frame contributes a fifth, so a short burst does not switch the state. With a steady
  // foreground area of 1000 starting from 0, the smoothed value runs 200, 360, 488, 590.4 and
  // passes the limit of 500 in the fourth frame.
  m->changeArea = 0.2 * A + 0.8 * m->changeArea;
  m->foregroundArea = 0.2 * B + 0.8 * m->foregroundArea;

  zuUndergroundSaved& saved = m->saved;
  // Entry depends on the foreground area, every later change on the change area. State 1 holds
  // between 10 and 100, inclusive, to avoid flicker; above 100 it moves to state 2, below 10 it
  // returns to normal. State 2 goes straight back to normal below 100, without passing through
  // state 1.
  switch (m->undergroundState) {
    case 0:
      if (m->foregroundArea > 500.0) {
        m->undergroundState = 1;
        dropObjects(data);
        // The host's values are saved before the lines below overwrite them; in the other order
        // the mode would later restore its own zeros.
        saved.held = 1;
        saved.trackingEnabled = s->trackingEnabled;
        saved.blobMerging = s->prop456;
        s->prop456 = 0;
        s->trackingEnabled = 0;
      }
      break;
    case 1:
      if (m->changeArea > 100.0) {
        m->undergroundState = 2;
        saved.foregroundHeld = 1;
        saved.foregroundEnable = s->prop122;
        s->prop122 = 0;
        // Empties the mask already present, so code that reads it later in this frame finds no
        // foreground.
        zeroImage(c->fgMask);
      } else if (m->changeArea < 10.0) {
        leaveUnderground(m);
      }
      break;
    case 2:
      if (m->changeArea < 100.0) leaveUnderground(m);
      break;
    default:
      m->undergroundState = 0;
      break;
  }
  return ZU_RESULT_OK;
}

// The result is not ZU_RESULT_OK, so process skips the post-steps for this type but still reports
// success.
zuEngineResult zuTrackerManager_TrackByOpticalFlow(zuTrackerManager* m, int, int, int) {
  if (m == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_NOT_SUPPORTED;
}

namespace {

zuEngineResult process(zuTrackerManager* m) {
  // Comes before the tracking switch is read because this step may turn the switch off or on; the
  // change then takes effect in the same frame.
  if (zuTrackerManager_UndergroundUpdate(m) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  zuAllData* data = m->allData;
  if (data == nullptr) return ZU_RESULT_NULL;
  zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  if (s->trackingEnabled == 0) return ZU_RESULT_OK;
  if (s->waitForBackground != 0) {
    int learned = 0;
    if (zuFGManager_IsBackgroundLearned(fgManagerOf(data), &learned) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    // While the background is still being learned the frame counts as handled, but no object is
    // created or updated by the tracker.
    if (learned == 0) return ZU_RESULT_OK;
  }
  // Multiplied in 64 bits, and the test for a positive size prevents a division by zero. With a
  // constant share of 0.5, fgFraction goes from 0 to 0.1, then 0.18, and approaches 0.5.
  const int64_t pixels = static_cast<int64_t>(c->internalWidth) * c->internalHeight;
  if (pixels > 0)
    m->fgFraction = 0.2f * static_cast<float>(static_cast<double>(c->fgPixelCount) /
                                              static_cast<double>(pixels)) +
                    0.8f * m->fgFraction;
  zuEngineResult tracked;
  if (s->trackerType == kZuTrackerTypeCorrespondence)
    tracked = zuTrackerManager_TrackByCorrespondence(m);
  else if (s->trackerType == kZuTrackerTypeOpticalFlow)
    tracked = zuTrackerManager_TrackByOpticalFlow(m, c->internalWidth,
                                                  static_cast<int>(pixels), s->trackerType);
  else
    return ZU_RESULT_OK;
  if (tracked != ZU_RESULT_OK) return ZU_RESULT_OK;

  // The post-steps work on the object list the tracker has just updated, so they are reached only
  // after it succeeded.
  zuObjectList_UpdateColorSignatures(data);
  zuObjectList_UpdateColorNames(data);
  zuObjectList_UpdatePaths(data);
  zuObjectList_UpdateVehicleSpeedStates(data);
  // The left/removed marks would follow here while either stationary-object word of the
  // foreground group is set; no property sets them and the marks are not built.
  if (s->bgLearnStationaryObjs != 0) {
    int learned = 0;
    if (zuFGManager_IsBackgroundLearned(fgManagerOf(data), &learned) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    // Region activity waits for a learned background, even when waitForBackground is off and
    // tracking itself does not.
    if (learned != 0) zuCommonStorage_CheckRegionActivity(data, 1);
  }
  zuTrackerManager_LinkObjects(data);
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuTrackerManager_Process(zuTrackerManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  zuDbgTrace_Enter("zuTrackerManager_Process", 2);
  // The work sits in a separate function so that its many early returns all pass the matching
  // trace call below.
  const zuEngineResult r = process(m);
  zuDbgTrace_Leave("zuTrackerManager_Process", 2, r);
  return r;
}

zuEngineResult zuTrackerManager_ProcessEvents(zuTrackerManager* m) {
  if (m == nullptr || m->allData == nullptr || m->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuDbgTrace_Enter("zuTrackerManager_ProcessEvents", 2);
  // While the underground mode holds tracking off, the objects it finished in this frame still
  // report their exit.
  if (data->inputData->trackingEnabled == 0 && m->undergroundState == 0) {
    zuDbgTrace_Leave("zuTrackerManager_ProcessEvents", 2, ZU_RESULT_OK);
    return ZU_RESULT_OK;
  }
  zuObjectList* list = data->commonData->objectList;
  int count = 0;
  // Without a list the count stays 0 and the loop is skipped.
  if (list != nullptr) zuObjectList_GetCount(list, &count);
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK) continue;
    // An object counts as present when it is confirmed and not suspect, and events mark changes of
    // that. Confirmed in both frames with suspect going from 1 to 0 gives an entry, from 0 to 1 an
    // exit. Losing the confirmation gives an exit only if the object was not suspect before, since
    // otherwise its exit was already due earlier.
    const bool c = confirmed(o->flags), cp = confirmed(o->prevFlags);
    const int s = o->suspect, sp = o->prevSuspect;
    int type = -1;
    if (c && !cp) {
      if (s == 0) type = kZuTrackEventEntered;
      else if (sp == 0) type = kZuTrackEventExited;
    } else if (c && cp) {
      if (s == 0 && sp != 0) type = kZuTrackEventEntered;
      else if (s != 0 && sp == 0) type = kZuTrackEventExited;
    } else if (!c && cp) {
      if (sp == 0) type = kZuTrackEventExited;
    }
    if (type >= 0) raise(data, type, o->id);
    // A group's member list can contain the group itself, which is skipped by id because the outer
    // code already handles it.
    if (o->isGroup != 0 && o->members != nullptr) {
      int members = 0;
      zuObjectList_GetCount(o->members, &members);
      for (int k = 0; k < members; ++k) {
        zuObject* member = nullptr;
        if (zuObjectList_GetAt(o->members, k, &member) != ZU_RESULT_OK || member->id == o->id)
          continue;
        // The end of the group ends the track of every other member, even of one that is not
        // marked finished itself.
        if ((o->flags & kZuObjectFinished) != 0 || (member->flags & kZuObjectFinished) != 0) {
          raise(data, kZuTrackEventFinished, member->id);
        } else if (member->groupJoinTime == now) {
          // Reached only for a member that joined at exactly the current clock time. It reports an
          // exit if it was present before and has now lost its confirmation or become suspect.
          const bool mc = confirmed(member->flags), mcp = confirmed(member->prevFlags);
          if ((mcp && !mc && member->prevSuspect == 0) ||
              (mc && member->suspect != 0 && member->prevSuspect == 0))
            raise(data, kZuTrackEventExited, member->id);
        }
      }
    }
    // Separate from the choice above, so one object can report its exit and then its end in the
    // same frame. An object whose confirmTime still equals its creationTime ends without this
    // event.
    if ((o->flags & kZuObjectFinished) != 0 && o->confirmTime != o->creationTime)
      raise(data, kZuTrackEventFinished, o->id);
  }
  zuDbgTrace_Leave("zuTrackerManager_ProcessEvents", 2, ZU_RESULT_OK);
  return ZU_RESULT_OK;
}
