// zuBlobManager, the blob manager: the engine's blob stage. Every processed frame it runs the
// contour blob detector on the foreground mask, then a validation pass that asks the
// validation manager about each blob, measures the accepted ones (centroid, pixel count,
// three-cluster colour) and removes the rejected ones from the blob array and the 8-bit blob
// label image, so that blob i keeps owning label i + 1 and every box left is inside the frame
// with width and height of at least 1. The number of rejected blobs goes to the tune manager.
// The engine instance creates it into its slot, binds it at every video format and releases it
// with the instance.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;
struct zuBlob;
struct zuBlobDetector_CT;

// Blob modes (setting 303); every value not listed means contour extraction.
enum {
  kZuBlobModeContours = 0,
  kZuBlobModeLabelling = 1,  // default
  kZuBlobModeValidateOnly = 3  // no detection: the pass runs on the blob array as it stands
};

// The validation pass refuses a colour frame holding fewer bytes than this.
enum { kZuBlobMinFrameBytes = 2048 };

struct zuDynArray;

struct zuBlobManager {
  zuAllData* allData;           // the instance data, bound at set-video-format
  zuBlobDetector_CT* detector;  // created with the module
  // Work of the merge passes (zuBlobMerge), per format.
  ZuImage* labelCopy;    // 8U W x H: the label image the density pass reads
  ZuImage* labelsA;      // 16U W x H: labels of the blob label image's regions
  ZuImage* labelsB;      // 16U W x H: labels of the second mask's regions
  ZuImage* paddedMask;   // 8U (W + 2) x (H + 2): a mask with a zero border for contour search
  zuDynArray* boxes;     // zuMergeBox per label of labelsA
  zuDynArray* parentsA;  // int32 links per label of labelsA
  zuDynArray* parentsB;  // int32 per label of labelsB (the group of each region)
  zuDynArray* links;     // int32 per label of labelsA (the groups of the combined pass)
  ZuImage* cellCounts;   // 8U (W / 5 + 2) x (H / 5 + 2): foreground pixels per cell
  ZuImage* splatKernel;  // 8U 9 x 9 spreading kernel
  ZuImage* cellDensity;  // 32S, the cells' spread counts
  ZuImage* scaleLabels[2];  // 16U (W / 2) x (H / 2): the halved labels, in turn
  ZuImage* scaleRegions;    // 16U (W / 2) x (H / 2): regions of the halved labels
  ZuImage* scaleMask;       // 8U (W / 2) x (H / 2)
};

// Allocates the zeroed record and its detector into *slot. -2 for a null address, -4 when out
// of memory (nothing kept).
zuEngineResult zuBlobManager_Create(zuBlobManager** slot);
// Clear, release of the detector and the record, *slot = null; an empty slot is fine. -2 for a
// null address.
zuEngineResult zuBlobManager_Release(zuBlobManager** slot);
// Writes settings 301 to 318 (and the detector's) into a settings block. -2 for null.
zuEngineResult zuBlobManager_SetDefaults(zuInputData* settings);
// Clear, bind, the detector's per-format resources and the merge passes' work. 1; -2 null
// argument; the detector's failure code; -4 out of memory.
zuEngineResult zuBlobManager_SetVideoFormat(zuBlobManager* module, zuAllData* allData);
// Releases the per-format resources (the detector's too), keeping the records. -2 for null.
zuEngineResult zuBlobManager_Clear(zuBlobManager* module);
// The per-frame stage: detection by the blob mode, the merge pass of modes 2, 4, 5 and 6
// (zuBlobMerge; a failed pass skips validation for the frame), the validation pass, the
// bright-blob filter.
// Blob detection switched off (318 = 0, or 302 other than 1 outside mode 3) empties the blob
// array and the label image. -2 for a null module, else 1 whatever happened inside.
zuEngineResult zuBlobManager_Process(zuBlobManager* module);
// The validation pass with the frame's colour image from the per-frame storage.
zuEngineResult zuBlobManager_ValidateBlobs(zuBlobManager* module);
// The validation pass over the common data's blob array and label image with the given 8-bit
// BGR frame of the internal size. Rejected slots are refilled from the end of the array; the
// label image is rewritten so that blob i owns label i + 1 and no other value is left. 1; 0 for an empty blob array (nothing changed, no count
// written); -4 for a frame of fewer than kZuBlobMinFrameBytes bytes; -1 for images of other
// sizes or types; -2 null argument; the validation manager's failure code (blobs marked so far
// keep width -1, nothing is compacted).
zuEngineResult zuBlobManager_ValidateBlobsWith(zuBlobManager* module, const ZuImage* bgr);
// Removes every blob whose box has a width or height below 1 (the bright-blob filter's drop
// mark), keeping the order of the others and relabelling them so that label = index + 1; the
// pixels of removed blobs are cleared. 1; -2 null module or missing array or label image.
zuEngineResult zuBlobManager_DropEmptyBlobs(zuBlobManager* module);

// Centroid, pixel count and colour of the blob from the pixels carrying label inside its box
// grown by one pixel (clipped to the frame). 1; -3 when no such pixel (or images of other sizes); -2 null argument.
zuEngineResult zuBlobManager_MeasureBlob(const ZuImage* labels, const ZuImage* bgr, zuBlob* blob,
                                         int label);
// Every pixel equal to from inside the box grown by one pixel (clipped) becomes to.
void zuBlobManager_ReplaceLabelInBox(ZuImage* labels, const ZuRect* box, int from, int to);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H
