// zuBlob: one record of the frame's blob array (the blobList of the common data), and the colour
// summary a blob and an object share. The blob manager empties the array and appends one
// zero-filled record per blob; blob i of the array owns the value i + 1 in the 8-bit blob label
// image of the common data (0 is background, so at most 255 blobs carry a label). The object
// manager's blob merging rebuilds the array; the tracker, the crowd detector and the shadow
// module's mask check read it. The box comes first, so the rectangle helpers can write a box
// into a blob record; every writer of the box alone also clears color.colorCode.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum {
  kZuColorBinCount = 36,  // colour bins of a signature: black, six greys, white, 28 chromatic
  kZuBlobMaxLabels = 255  // distinct blob labels an 8-bit label image can hold
};

// Colour summary of a blob or an object: primary and secondary colour hold R, G, B (integer
// values 0..255 as doubles) in val[0..2] and 0 in val[3]; colorCode is a colour code of the
// bin colour table or the palette.
struct zuColorInfo {
  CvScalar primary;
  CvScalar secondary;
  int32_t colorCode;
};

// One bin of an object's enhanced colour signature: the bin's share in per mille, and where in
// the object its pixels lie (mean and mean absolute deviation of columns and rows, at the input
// resolution).
struct zuColorSigEntry {
  uint32_t i_weight;
  uint16_t i_meanX;
  uint16_t i_meanY;
  uint16_t i_dispersionX;
  uint16_t i_dispersionY;
};

struct zuBlob {
  ZuRect box;         // internal pixels; x, y first column and row; width = last - first + 1
  float centroidX;    // mean column of the blob's pixels (0 until the final blob pass)
  float centroidY;    // mean row
  zuColorInfo color;  // colour summary (zero until the final blob pass)
  int32_t pixelCount; // pixels carrying the blob's label
  int32_t trackLink;  // the tracker's link within the frame; 0 from the blob stages
  int32_t matched;    // 0 when made; 1 once the tracker has used the blob
};

// A zero-filled blob with the given box.
inline zuBlob blobWithBox(const ZuRect& box) {
  zuBlob blob{};
  blob.box = box;
  return blob;
}

// Appends a zero-filled blob with the given box to the blob array. 1; -2 null array or box; the
// array's failure result when it cannot grow (nothing appended).
zuEngineResult zuBlobArray_AppendBox(zuDynArray* blobs, const ZuRect* box);
// Empties the blob array, keeping its storage (no allocation per frame). 1; -2 null.
zuEngineResult zuBlobArray_Clear(zuDynArray* blobs);

struct zuRegionLabeler;

// The blob array and the 8-bit blob label image from the labeller's last result: the first
// kZuBlobMaxLabels regions (the largest) become blobs 0 .. n - 1 with the regions' boxes, the
// rest of each record zero, and their pixels the values 1 .. n; the pixels of further regions
// are cleared. 1; -2 null argument; -1 a label image of another size or type; the array's
// failure result when it cannot grow.
zuEngineResult zuBlobArray_FromRegions(const zuRegionLabeler* labeler, zuDynArray* blobs,
                                       ZuImage* blobLabels);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H
