// zuBlobDetector_CT, the contour blob detector: builds the frame's blob array and 8-bit blob
// label image (blob i owns value i + 1) from the foreground mask, where a value above 65 (at
// least 65 when labelling) is foreground, so shadow pixels (64) never form blobs. The blob
// mode picks the method: 1 labels connected components and merges regions that are close for
// their size; 7 traces external contours and merges near ones greedily; every other mode traces
// external contours and labels each one, holes filled.
// The blob manager creates it with itself and runs it at the start of its stage.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOBDETECTOR_CT_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOBDETECTOR_CT_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;
struct zuRegion;
struct zuRegionLabeler;

enum {
  kZuContourBlobMax = 254,      // the contour method stops after this many blobs
  kZuContourSpeckLimit = 255,   // with more contours than this, specks of 2 x 2 or less are skipped
  kZuEllipseCircles = 5,
  kZuBlobModeContourMerge = 7,  // contour extraction with the greedy contour merge
  kZuContourMergeSteps = 999    // steps of the greedy contour merge at most
};

struct zuEllipseCircle {
  int32_t x, y, radius;
};

// A region described by an ellipse approximated with five circles: the two end circles, the
// centre circle and the two middle circles.
struct zuRegionEllipse {
  int32_t centerX, centerY;      // mean column and row, rounded
  int32_t majorAxis, minorAxis;  // twice the standard deviation along each axis, rounded
  zuEllipseCircle circles[kZuEllipseCircles];
  float angle;                   // direction of the major axis, radians in (-pi/2, pi/2]
};

struct zuBlobDetector_CT {
  zuAllData* allData;           // bound at set-video-format
  zuRegionLabeler* labelling;   // per format, internal resolution
  zuRegionEllipse* ellipses;    // per format, one per region the labeller can give
};

// Zero-filled record into *slot. 1; -2 null address; -4 out of memory.
zuEngineResult zuBlobDetector_CT_Create(zuBlobDetector_CT** slot);
// Clear, free, *slot = null. 1, also for an empty slot; -2 null address.
zuEngineResult zuBlobDetector_CT_Release(zuBlobDetector_CT** slot);
// blobMomentBoxes (301) = 0. 1; -2 null.
zuEngineResult zuBlobDetector_CT_SetDefaults(zuInputData* settings);
// Clear, bind, create the labelling work record and the ellipse buffer for the internal size.
// 1; -2 null argument; -4 out of memory; -1 no internal size.
zuEngineResult zuBlobDetector_CT_SetVideoFormat(zuBlobDetector_CT* detector, zuAllData* allData);
// Releases the per-format resources and unbinds. 1; -2 null.
zuEngineResult zuBlobDetector_CT_Clear(zuBlobDetector_CT* detector);
// The per-frame entry: the method of the blob mode (303). 1 when it succeeded, else 0 (no blob
// array, label image or mask of the internal size); -2 null detector.
zuEngineResult zuBlobDetector_CT_Process(zuBlobDetector_CT* detector);

// Contour method on an 8-bit mask into the blob label image and blob array: external contours
// in the order the contour search returns them, each filled (holes included) with its label,
// at most kZuContourBlobMax blobs; momentBoxes replaces each box by the box of four standard
// deviations around the blob's centre. 1; -2 null argument; -1 images of different sizes or
// types; the array's failure result when it cannot grow.
zuEngineResult zuBlobDetector_CT_ExtractBlobs(const ZuImage* mask, ZuImage* blobLabels,
                                              zuDynArray* blobs, int momentBoxes);
// Labelling method (mode 1) with the detector's work record: regions merged when close for
// their size (judged by the scene model when it is fitted and perspective feature bit 2 is
// set), joined by one-pixel lines in the label image, numbered by area, at most 255 blobs.
// 1; -2 null argument or no per-format resources; -1 images of other sizes or types.
zuEngineResult zuBlobDetector_CT_ExtractLabelledBlobs(zuBlobDetector_CT* detector,
                                                      const ZuImage* mask, ZuImage* blobLabels,
                                                      zuDynArray* blobs);

// Merged-contour method (mode 7): the external contours of the mask are merged greedily, the
// largest box first joining the other candidate with the best score (without a fitted scene
// model: the inverse squared distance of two contours closer than a threshold growing with the
// smaller one's size; with one: its merge ratio, after the merge scale from setting 304 is
// written into the common data), then each group's contours are joined by one-pixel lines and
// the external contours of the result become the blobs, at most 255, filled with holes.
// 1; -2 null argument; -1 images of other sizes or types; 0 when OpenCV refuses (no blobs).
zuEngineResult zuBlobDetector_CT_ExtractMergedContours(zuBlobDetector_CT* detector,
                                                       const ZuImage* mask, ZuImage* blobLabels,
                                                       zuDynArray* blobs);

// Fills one contour, holes included, with value.
void zuBlobDetector_CT_FillContour(cv::Mat& image, const std::vector<cv::Point>& contour,
                                   int value);

// The ellipse of a region from the pixels of its box carrying its label in a 16-bit image.
void zuRegionEllipse_Build(const ZuImage* labels16, const zuRegion* region, uint16_t label,
                           zuRegionEllipse* ellipse);
// Gap between two circle chains: distance of the closest pair of centres (rounded) minus both
// radii, at least 0 (0 also when two centres coincide).
int zuRegionEllipse_Gap(const zuRegionEllipse* a, const zuRegionEllipse* b);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOBDETECTOR_CT_H
