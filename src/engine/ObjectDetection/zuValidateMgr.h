// zuValidateMgr, the validation manager: decides whether a blob or a tracked object's region is
// a plausible object by size, shape, colour against the background, motion and scene size. It
// has no per-frame step of its own; its handle is published in the common data, and the blob
// manager (blob test, bright-blob filter) and the tracker (new-object test, refusal sorting,
// frame-border query, the tests of tracked objects) consult it. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance.
//
// Verdicts are int32 values written through out pointers (1 pass, 0 fail) beside the result;
// callers preset them, and a test that is switched off leaves them as preset. Every box is
// clipped to the internal frame before any pixel is read; an empty clipped box reads nothing.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H
#define ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuBBox;
struct zuBlob;
struct zuInputData;
struct zuObject;

struct zuValidateMgr {
  int32_t referencePixelCount;  // set pixels of referenceMask; 0 while no mask is loaded
  ZuImage* referenceMask;       // 8U internal-size mask of the reference-mask test; null
  ZuImage* exclusionMask;       // 8U internal-size mask of the exclusion-mask test; null
  zuAllData* allData;           // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuValidateMgr_Create(zuValidateMgr** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuValidateMgr_Release(zuValidateMgr** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuValidateMgr_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuValidateMgr_SetVideoFormat(zuValidateMgr* module, zuAllData* allData);
// The validation image path (property 446). A null or empty text clears the stored path and
// gives 1. Any other text that fits the 256-byte field (drive, share and POSIX paths alike) is
// stored and gives 1; no validation image is read from it yet. A longer text is refused with
// -1 and the stored path kept. -2 for a null module or one not bound to the instance data.
zuEngineResult zuValidateMgr_SetPathString(zuValidateMgr* module, const char* text);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuValidateMgr_Clear(zuValidateMgr* module);

// --- Blob manager ---

// Blob test: *verdict = 1 when c * minSizeEpsilon * c <= (w * h) / (W * H), c the centre weight
// of the box (1 when it cannot be computed), W x H the internal frame; else 0. 1; -2 for a null
// argument or an unbound module; -1 for an internal frame without pixels.
zuEngineResult zuValidateMgr_ValidateBlob(zuValidateMgr* module, const ZuRect* box,
                                          int32_t* verdict);
// Bright-blob filter over the blob array of the common data: in a dark frame (mean luminance
// below 100) with more than 1 % of its pixels at 251 or above, every blob whose mean luminance
// over its clipped box exceeds 150 gets width and height 0 (the caller drops such blobs).
// 1 when the filter ran; 0 with nothing changed for an empty blob array or a missing luminance
// frame; -2 for a null or unbound module.
zuEngineResult zuValidateMgr_FilterBrightBlobs(zuValidateMgr* module);

// --- Tracker ---

// Frame-border query: *atBorder = 1 when x <= W / 100, x + w >= (99 * W) / 100, y <= H / 100 or
// y + h >= (99 * H) / 100 (integer divisions), else 0. 1; -2 for a null argument or an unbound
// module.
zuEngineResult zuValidateMgr_IsAtFrameBorder(zuValidateMgr* module, const ZuRect* box,
                                             int32_t* atBorder);
// Sorts a blob the new-object test refused: *kind = 0 too small, -1 too large, 1 otherwise
// (percent sizes against the width and height limits, scaled by the centre weight). 1; -2 for a
// null argument or an unbound module; -1 for a frame size without pixels.
zuEngineResult zuValidateMgr_ClassifyRefusal(zuValidateMgr* module, const ZuRect* box,
                                             int frameWidth, int frameHeight, int32_t* kind);
// New-object test: with validation off the blob passes; otherwise the region chain on the
// blob's box and its label (index + 1) in the blob label image. 0 for a null argument or a
// missing label image (verdict untouched by the null cases).
zuEngineResult zuValidateMgr_ValidateNewBlob(zuValidateMgr* module, const zuBlob* blob,
                                             int blobIndex, int32_t* verdict);

// --- Region validation chain ---

// Centre weight of a box: 1 unless the camera view is 1 with field of view 2; then the blob
// list's centre weight with the minimum objSizeScale (result 1), or 1 with result -1 when that
// setting lies outside 0.00001..1. -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_GetCenterWeight(zuValidateMgr* module, const zuBBox* box,
                                             float* weight);
// The chain over a region: the pixels of the box whose label-image value (8U or 16U) is
// label + 1. knownBefore is 1 for an object tracked before. scores, when given, are an object's
// two running scores (size, colour). *verdict is set to 0 first; 1 with verdict 1 when every
// test that is on passes, 1 with verdict 0 when one fails, 0 with verdict 0 when one cannot run.
zuEngineResult zuValidateMgr_ValidateRegion(zuValidateMgr* module, int knownBefore,
                                            const ZuRect* box, int label, const ZuImage* labels,
                                            int32_t* verdict, int32_t* scores);

// The chain's tests; each writes its output through the last pointer.
// Size: *p in 0..100 (100 fits; graded with soft scores).
zuEngineResult zuValidateMgr_TestSize(zuValidateMgr* module, int knownBefore, const ZuRect* box,
                                      int frameWidth, int frameHeight, int32_t* p);
// Colour of the region in the frame against the background: *p 100 differs; 0 same (graded
// with soft scores). 0 with *p = 1 when an image is missing.
zuEngineResult zuValidateMgr_TestBackgroundColor(zuValidateMgr* module, const ZuRect* box,
                                                 int label, const ZuImage* labels, int32_t* p);
// Luminance histogram against the background: *changed 1 or 0. 0 with *changed = 1 when an
// image or the foreground mask is missing.
zuEngineResult zuValidateMgr_TestLumaHistogram(zuValidateMgr* module, const ZuRect* box,
                                               int label, const ZuImage* labels,
                                               int32_t* changed);
// Recent motion under the region's foreground: *ok 1 when more than 3/4 of it moved recently.
zuEngineResult zuValidateMgr_TestRecentMotion(zuValidateMgr* module, const ZuRect* box,
                                              int32_t* ok);
// Edge orientation histograms per cell against the background: *differs 1 or 0. -4 out of
// memory.
zuEngineResult zuValidateMgr_TestEdgeOrientation(zuValidateMgr* module, const ZuRect* box,
                                                 int label, const ZuImage* labels,
                                                 int32_t* differs);
// Exclusion mask: *ok 0 for every region in mode 1; in modes 2 and 3, 1 when at most half of
// the box's foreground lies in the exclusion mask (no mask loaded: ok = 1).
zuEngineResult zuValidateMgr_TestExclusionMask(zuValidateMgr* module, const ZuRect* box,
                                               int32_t* ok);
// Box shape against the scene model's expected size: *ok 1 or 0 (0 without a scene model).
zuEngineResult zuValidateMgr_TestSceneSize(zuValidateMgr* module, const ZuRect* box, int32_t* ok);

// --- Tracked objects ---
//
// The tests the tracker asks of its objects. In each, the object's pixels in a box are the pixels
// of the box (clipped to the frame) whose value in the 16-bit object label image of the common
// data is id + 1. The tracker presets every verdict to 1; a test that is switched off leaves it.

// Motion score: grows with the share of the object's pixels under the recent-motion mask and
// the engine time since the previous frame, falls by 0.2 per frame without motion (not below 0),
// and freezes once above 10 or at -1. An object in its creation frame that lies for 60 % or more
// on the object history image gets -1 (valid at once). 1; 0 when the recent-motion mask cannot be
// had; the object history image's failure result; -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_UpdateMotionScore(zuValidateMgr* module, zuObject* object);
// Per-object validation: the region chain on the measured box (a second try on the previous box
// in the wide view for an object confirmed before), then the direction, gradient-change and
// motion-score checks, each when switched on, and finally the suspect classifier, which writes
// the object's suspect word (and, while genuine, its validation time) but not the verdict.
// 1 with validation off (verdict untouched); 0 for a null verdict or object, an unbound module or
// without the object label image (no verdict written); 0 when a test cannot run.
zuEngineResult zuValidateMgr_ValidateObject(zuValidateMgr* module, zuObject* object,
                                            int32_t* verdict);
// Object class: with the class test on, passes only the classes 2, 4, 16 and 32 whose bit is set
// in the classifier's class mask; with it off every object passes. 1; -1 for a null argument.
zuEngineResult zuValidateMgr_TestObjectClass(zuValidateMgr* module, const zuObject* object,
                                             int32_t* verdict);
// Quality: passes when the product of size stability over 2 s, direction calmness, entry
// distance and age scores exceeds the quality threshold (groups count as size-stable). 1; -2 for
// a null object or verdict or an unbound module; 0 when a score cannot be computed.
zuEngineResult zuValidateMgr_TestQuality(zuValidateMgr* module, const zuObject* object,
                                         int32_t* verdict);
// Trajectory (mode 0): passes when the distance between the first and last path points exceeds
// what the variance of the size changes along the path explains, then (with a positive entry
// distance factor) when the entry-distance check passes too. 1; -2 for a null argument, an
// unbound module, or a missing frame-change mask or object label image (with three or more path
// points); -1 for another mode.
zuEngineResult zuValidateMgr_TestTrajectory(zuValidateMgr* module, const zuObject* object,
                                            int mode, int32_t* verdict);
// Entry distance (mode 0): passes when the box centre moved from the entry box's centre by more
// than the factor times the boxes' sides and farther than the factor times the box's larger side
// (at most a quarter of the frame width). 1; -2 for a null argument or an unbound module; -1 for
// another mode.
zuEngineResult zuValidateMgr_TestEntryDistance(zuValidateMgr* module, const zuObject* object,
                                               int mode, int32_t* verdict);
// Reference mask: passes when more than half of the mask's pixels lie in the object's box. 0 with
// the verdict untouched while no mask is loaded; -2 for a null argument.
zuEngineResult zuValidateMgr_TestReferenceMask(zuValidateMgr* module, const zuObject* object,
                                               int32_t* verdict);
// Speed: passes when the recent speed (pixels per second) lies strictly between the lowest and
// highest speed, both percent of the box's larger side per second. 1; -2 for a null argument or
// an unbound module.
zuEngineResult zuValidateMgr_TestSpeed(zuValidateMgr* module, const zuObject* object,
                                       int32_t* verdict);
// Motion consistency: fails an object inside the frame (less a 5 % margin) whose box changed its
// size by more than a quarter, or has hardly moved (95 % overlap), against the last differing box
// of its seven before. 1; -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_TestConsistentMotion(zuValidateMgr* module, const zuObject* object,
                                                  int32_t* verdict);

// The suspect classifier: a naive Bayes decision between a false detection (suspect = 1) and a
// genuine object (0) from the fill of the box, the contrast against the background and the
// travel from the entry point of the object with the label's id. *suspect is read first: a
// suspect object needs stronger evidence to become genuine. 1; 0 (suspect 0) when the object is
// absent or a feature cannot be computed; -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_ClassifySuspect(zuValidateMgr* module, const ZuRect* box, int label,
                                             const ZuImage* labels, int32_t* suspect);
// The classifier's table of a feature (0 fill, 1 contrast, 2 travel) and class (0 suspect, 1
// genuine): the natural logarithms of the probabilities of the feature's 256 values. Null for
// another feature or class.
const double* zuValidateMgr_SuspectLogTable(int feature, int suspectClass);
// Fill (share of the clipped box carrying label + 1, 0..255) and contrast (standard deviation of
// frame minus background luminance over those pixels, truncated). 1; 0 (both 0) without the
// colour frame or background image; -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_GetFillAndContrast(zuValidateMgr* module, const ZuRect* box,
                                                int label, const ZuImage* labels, int32_t* fill,
                                                int32_t* contrast);
// Travel: grows the object's largest distances of the box centre from the entry box's centre and
// gives their length against the frame diagonal, 0..255. 1; -2 for a null argument or an unbound
// module.
zuEngineResult zuValidateMgr_GetTravel(zuValidateMgr* module, zuObject* object, int32_t* travel);
// Direction: objects slower than about 2 pixels per second pass; the others pass when their
// heading (degrees, atan2 of x over y) lies within the tolerance of the allowed direction. 1; -2
// for a null argument or an unbound module.
zuEngineResult zuValidateMgr_TestDirection(zuValidateMgr* module, const zuObject* object,
                                           int32_t* verdict);
// Gradient change: raises the object's highest share of pixels on the tracker manager's
// gradient-change mask and passes once it is above 5 %. 1; 0 (verdict 0) without the mask or a
// fitting label image; -2 for a null argument or an unbound module.
zuEngineResult zuValidateMgr_TestGradientChange(zuValidateMgr* module, zuObject* object,
                                                const ZuImage* labels, int32_t* verdict);

// The quality factors, each 0..1 in *score.
// Size stability of the boxes of the last min(age, 50, seconds x rate) frames. -1 for seconds or
// rate <= 0; -2 for a null argument.
zuEngineResult zuValidateMgr_GetSizeStability(const zuObject* object, float seconds, float rate,
                                              float* score);
// 1 for an object whose smoothed direction is still, falling with its components. -2 for null.
zuEngineResult zuValidateMgr_GetDirectionCalmness(const zuObject* object, float* score);
// Distance of the mass centre from the entry point against three box diagonals. -2 for null.
zuEngineResult zuValidateMgr_GetEntryDistanceScore(const zuObject* object, float* score);
// Age in seconds times a sensitivity factor, at most 1. -1 for rate <= 0 or a sensitivity
// outside 0..100; -2 for null.
zuEngineResult zuValidateMgr_GetAgeScore(const zuObject* object, int sensitivity, float rate,
                                         float* score);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGR_H
