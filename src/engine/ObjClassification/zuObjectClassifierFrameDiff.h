// zuObjectClassifierFrameDiff: the frame-difference evidence of the object classifier. The recent
// change inside a moving object's box becomes a small signed-difference patch (24 x 64, 128 = no
// change) on which one detector of the object detector library runs. The look-back reaches to the
// moment the object's box last differed from its current box by more than 5 %, shortened so that
// the expected displacement is about 5 %; the history frame comes from the per-frame storage.
//
// The classifier proper (zuObjectClassifierHOG) calls it on the engine thread for the class-table
// rows of the frame-difference group. Every image is made and released inside one call; nothing
// is kept between calls.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERFRAMEDIFF_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERFRAMEDIFF_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuObjDetectorLib/zuObjDetector.h"

struct zuAllData;
struct zuObject;

enum {
  kZuFrameDiffCanvasWidth = 24,
  kZuFrameDiffCanvasHeight = 64,
};
constexpr float kZuFrameDiffMotionThreshold = 0.05f;  // box change that marks the motion onset
constexpr float kZuFrameDiffMinStrength = 2.0f;       // mean change a patch needs

// Results of zuObjectClassifierFrameDiff_Classify.
enum {
  kZuFrameDiffNoPatch = 0,
  kZuFrameDiffNothingFound = 1,  // a patch, and the detector found nothing (or failed)
  kZuFrameDiffFound = 2,
};

// *result kZuFrameDiff*. 1; -2 for a null result (the other arguments may be null: no patch).
zuEngineResult zuObjectClassifierFrameDiff_Classify(zuAllData* data, zuObjDetectorHandle detector,
                                                    int detectorType, const zuObject* object,
                                                    int* result);
// *patch = the canvas of the object (a zuImageAlloc image the caller releases) or null. 1; -2
// null arguments; -4 an image cannot be created.
zuEngineResult zuObjectClassifierFrameDiff_BuildPatch(zuAllData* data, const zuObject* object,
                                                      ZuImage** patch);
// The look-back of the object: *found 1 when a path entry's box differs from the current box by
// more than the threshold, and *ageMs the milliseconds to look back (the time since the newest
// such entry, scaled by threshold / amount when the amount exceeds the threshold). 1; -2 null.
zuEngineResult zuObjectClassifierFrameDiff_LookBack(zuAllData* data, const zuObject* object,
                                                    int* found, uint32_t* ageMs);
// Relative change of each edge of a path box against the object's box (top and bottom over the
// height, left and right over the width): *moved 1 when one exceeds the threshold, *amount the
// largest that does (0 when none). An empty object box never moved. 1; -2 null.
zuEngineResult zuObjectClassifierFrameDiff_TestBoxMotion(const ZuRect* box, const ZuRect* pathBox,
                                                         float threshold, int* moved,
                                                         float* amount);
// The region cut for a box: 10 % margins, clipped to the width x height image; *region empty
// (width or height 0) when nothing of it lies in the image. 1; -2 null.
zuEngineResult zuObjectClassifierFrameDiff_CropRegion(int width, int height, const ZuRect* box,
                                                      ZuRect* region);
// Cuts the box's region from the difference image into the canvas, applies the dead zone
// 124..132 and keeps the canvas when its mean change is at least 2.0 (else *patch null). 1; -2;
// -4.
zuEngineResult zuObjectClassifierFrameDiff_CropPatch(zuAllData* data, const ZuImage* difference,
                                                     const ZuRect* box, ZuImage** patch);
// A 24 x 64 canvas of 128 with the region scaled in (bicubic): a wide region fills the width at
// the top, a tall one the height, centred. 1; -2; -4.
zuEngineResult zuObjectClassifierFrameDiff_FitCanvas(const ZuImage* region, ZuImage** canvas);
// Runs the detector type once on the canvas padded by one row and column of 128: *found 1 when
// it reports a result. 1; 0 the detector failed; -2 null; -4 no memory.
zuEngineResult zuObjectClassifierFrameDiff_Detect(zuAllData* data, zuObjDetectorHandle detector,
                                                  int detectorType, const ZuImage* canvas,
                                                  int* found);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERFRAMEDIFF_H
