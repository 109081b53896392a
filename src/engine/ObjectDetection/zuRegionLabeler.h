// zuRegionLabeler: connected-component labelling of an 8-bit foreground mask into a 16-bit label
// image and a list of region records. Two raster passes over a 16-bit label table used as a
// union-find forest; foreground and background are both 8-connected, background components that
// do not reach the image border are holes and take the label of the enclosing foreground
// component, and the final labels number the regions by area, largest first (1 .. n, 0 for
// background). The contour blob detector owns one work record per video format; the labelling
// blob extraction calls zuRegionLabeler_Label once per frame.
//
// During labelling, foreground labels count up from 1 and background labels count down from
// 65534; 65535 is the background connected to the border. The two ranges must never meet, so a
// frame needing more than kZuRegionMaxLabels provisional labels on either side is refused as a
// whole: no regions, a zero label image, overflow = 1.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUREGIONLABELER_H
#define ZU_ENGINE_OBJECTDETECTION_ZUREGIONLABELER_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

enum {
  kZuRegionTableSize = 65536,
  kZuRegionCapacity = 32768,
  kZuRegionMaxLabels = 32767,   // provisional labels per side and frame
  kZuRegionBorderLabel = 65535  // background reaching the image border, during labelling
};

// Mask pixels at or above this value are foreground.
constexpr uint8_t kZuRegionForegroundMin = 65;

struct zuRegion {
  int32_t x;        // first column
  int32_t y;        // first row
  int32_t width;    // last - first + 1
  int32_t height;
  int32_t area;     // pixels, filled holes included
  int32_t diagonal; // sqrt(width^2 + height^2), truncated
  uint16_t label;   // final label, 1-based
  int32_t startX;   // topmost pixel of the region's leftmost column
  int32_t startY;
};

// Per provisional foreground label, while measuring.
struct zuRegionWork {
  int32_t minX, minY, maxX, maxY;
  int32_t count;
  uint16_t label;
  int32_t startX, startY;
};

struct zuRegionLabeler {
  ZuImage* labels;        // 16U, W x H: the output label image
  uint16_t* table;        // [tableSize]: parents while labelling, final numbers afterwards
  int32_t tableSize;      // 65536
  zuRegionWork* work;     // [capacity]
  zuRegion* regions;      // [capacity]: the output, regionCount of them
  uint16_t regionCount;
  int32_t capacity;       // 32768
  uint16_t usedForeground;  // foreground labels handed out by the last call
  uint16_t usedBackground;  // background labels handed out by the last call
  int32_t overflow;         // 1 when the last call ran out of provisional labels
};

// A work record for width x height masks. The table is reset in full once. 1; -1 bad size;
// -2 null address; -4 out of memory (nothing created).
zuEngineResult zuRegionLabeler_Create(zuRegionLabeler** labeler, int width, int height);
// Frees the record and its buffers; *labeler = null. 1, also for an empty address.
zuEngineResult zuRegionLabeler_Release(zuRegionLabeler** labeler);

// Labels the mask (8U, one channel, the record's size) into labels, regions and regionCount.
// An empty mask, or one needing too many provisional labels, gives regionCount 0 and a zero
// label image. 1; -2 null argument; -1 a mask of another size or type.
zuEngineResult zuRegionLabeler_Label(const ZuImage* mask, zuRegionLabeler* labeler);

// 8-bit label image from a 16-bit one through a table: pixel = table[label]; values above 255
// become 0, so a label beyond the 8-bit range is never folded onto another blob's value.
// 1; -2 null argument; -1 images of different sizes or types.
zuEngineResult zuRegionLabeler_RemapTo8(const ZuImage* labels16, ZuImage* labels8,
                                        const uint16_t* table);

// Root of a foreground label: follows entries to a self-parented label.
uint16_t zuRegionLabeler_Find(const uint16_t* table, uint16_t label);
// Unites two foreground labels: the larger root's entry becomes the smaller root.
void zuRegionLabeler_UniteForeground(uint16_t a, uint16_t b, uint16_t* table);
// Unites two background labels: roots are found by following entries while they are background
// labels other than the label itself; the smaller root gets the larger as its entry.
void zuRegionLabeler_UniteBackground(uint16_t a, uint16_t b, uint16_t* table);
// Sort order of work records: larger pixel count first.
bool zuRegionLabeler_CompareArea(const zuRegionWork& a, const zuRegionWork& b);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUREGIONLABELER_H
