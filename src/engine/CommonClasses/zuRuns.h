// Run-length masks: the set pixels of a binary image as runs, one 8-byte record per maximal
// horizontal stretch, in row order and within a row in column order.
//
// A mask is an OpenCV sequence in a memory storage (zuRunMask: the standard sequence header
// followed by component fields). The blob manager encodes the thresholded foreground mask
// (zuRuns_FromMask), groups the runs into 8-connected components (zuRuns_Label: one mask per
// component, with label, bounding rectangle, area and centroid in its header, linked through
// h_next) and writes the labels into its label image (zuRuns_Paint). Nothing here is freed one by
// one: the caller clears the storage after use. The measures, combination, matching, sorting and
// outline tracing below are offered for other users; the module also holds a fixed-size buffer
// record, a text dump of images and an isolated-pixel filter.
//
// Every function returns 1 on success and 0 on a failed check or when the storage is exhausted;
// masks built before a failure stay in the storage.
#ifndef ZU_ENGINE_COMMONCLASSES_ZURUNS_H
#define ZU_ENGINE_COMMONCLASSES_ZURUNS_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuImage.h"

struct zuRun {
  uint16_t row;
  uint16_t first;  // first column
  uint16_t last;   // last column, inclusive
  uint16_t label;  // 0 = none
};

struct zuRunMask {
  CV_SEQUENCE_FIELDS()
  int32_t reserved0[2];
  ZuRect rect;        // x = smallest first column, y = smallest row
  int32_t centroidX;  // run centres weighted by run length, rounded
  int32_t centroidY;  // rows weighted by run length, rounded
  int32_t area;       // pixel count
  int32_t label;      // component label, 1 = first component
  int32_t reserved1;
  float reserved2[2];
  int32_t reserved3[4];
};

#if defined(__arm__)
static_assert(sizeof(zuRun) == 8, "run record layout");
static_assert(sizeof(zuRunMask) == 124, "run mask header layout");
static_assert(sizeof(CvContour) == 88, "contour header layout");
#endif

inline CvSeq* zuRuns_Seq(zuRunMask* mask) { return reinterpret_cast<CvSeq*>(mask); }
inline zuRunMask* zuRuns_Mask(CvSeq* seq) { return reinterpret_cast<zuRunMask*>(seq); }

// 1 when mask is a run-length sequence (magic, header and element size).
int zuRuns_IsMask(const zuRunMask* mask);

// Used by the engine.
int zuRuns_FromMask(const ZuImage* image, zuRunMask** mask, CvMemStorage* storage);
// Components in the order of their first run; the count and component labels are 16-bit, so a
// mask of more than 65535 components is refused (0). Every run of the input ends with label 0.
int zuRuns_Label(zuRunMask* mask, zuRunMask** chain, uint16_t* count, CvMemStorage* storage);
// Paints every run of every mask of the chain with its label at (column + dx, row + dy), into an
// 8-bit unsigned, 16-bit unsigned or 32-bit signed image. Pixels outside the image are skipped.
int zuRuns_Paint(zuRunMask* chain, ZuImage* image, int dx, int dy);

// Offered.
// As zuRuns_FromMask for masks of 0 and 255, eight pixels at a time over the first
// floor(width / 8) x 8 columns.
int zuRuns_FromMaskWords(const ZuImage* image, zuRunMask** mask, CvMemStorage* storage);
// Runs of the pixels for which (pixel cmp value) holds, cmp one of CV_CMP_EQ .. CV_CMP_NE; the
// mask is stored through the address only when it holds a run.
int zuRuns_FromCompare(const ZuImage* image, float value, zuRunMask** mask,
                       CvMemStorage* storage, int cmp);
int zuRuns_PaintValue(zuRunMask* mask, ZuImage* image, int dx, int dy, int value);
int zuRuns_PaintLabels(zuRunMask* mask, ZuImage* image, int dx, int dy);
int zuRuns_Area(zuRunMask* mask, int* area);
// Pixels inside columns x .. x + width and rows y .. y + height, both ends included.
int zuRuns_AreaInRect(zuRunMask* mask, ZuRect rect, int* area);
// Pixels A shares with B shifted by (dx, dy).
int zuRuns_Overlap(zuRunMask* a, zuRunMask* b, int* overlap, int dx, int dy);
// (-1, -1) for an empty mask.
int zuRuns_Centroid(zuRunMask* mask, ZuPoint* centroid);
// {first, row, last - first, lastRow - row}; 0 and all -1 for an empty mask.
int zuRuns_BoundingRect(zuRunMask* mask, ZuRect* rect);
int zuRuns_Translate(zuRunMask* mask, int dx, int dy);
// Operation 0: common part, 1: union, 2: the two ends where a touching pair differs.
int zuRuns_Combine(zuRunMask* a, zuRunMask* b, zuRunMask** result, int operation,
                   CvMemStorage* storage, int dx, int dy);
int zuRuns_FindMatch(zuRunMask* mask, zuRunMask* chain, zuRunMask** best, int minDx, int minDy,
                     int maxDx, int maxDy, float ratio);
int zuRuns_MatchChains(zuRunMask* chainA, zuRunMask* chainB, zuRunMask** result,
                       CvMemStorage* storage, int minDx, int minDy, int maxDx, int maxDy,
                       float ratio);
typedef int (*zuRunsCompare)(const zuRunMask* a, const zuRunMask* b);
int zuRuns_SortChain(zuRunMask** chain, int maxKeep, int minWidth, int minHeight,
                     zuRunsCompare compare);
// The cvSeqSort callback of zuRuns_SortChain: a and b address mask pointers, userdata is the
// zuRunsCompare.
int zuRuns_CompareSeqs(const void* a, const void* b, void* userdata);
// Puts seq after the last of the horizontal (vertical != 0: vertical) list that starts at head;
// its previous pointer is set to head.
int zuRuns_ChainAppend(CvSeq* head, CvSeq* seq, int vertical);
// Closed outline polygons (CvContour of CvPoint): outer outlines on the horizontal list of the
// head, holes on its vertical list; with components != null also one mask per traced component.
// 0 for an empty mask.
int zuRuns_TraceOutlines(zuRunMask* mask, CvSeq** outlines, zuRunMask** components,
                         CvMemStorage* storage);

// Fixed-size buffer from the memory pool.
struct zuFixedBuffer {
  int16_t used;  // kept 0
  int16_t capacity;
  void* data;
  int16_t elementSize;
};
// Releases what the record holds, then allocates capacity x elementSize zeroed bytes (null data
// on failure). A capacity below 1, or a size that does not fit the 16-bit fields, leaves the
// record released.
void zuFixedBuffer_Init(zuFixedBuffer* buffer, int capacity, int elementSize);
void zuFixedBuffer_Release(zuFixedBuffer* buffer);

// One text line per image row (path opened "w" when truncate is non-zero, else "a+").
int zuImage_DumpText(const ZuImage* image, const char* path, int truncate, int letters);
// Clears every set pixel of the first floor(width / 8) x 8 columns whose (2 radius + 1)^2 window
// holds at most maxNeighbours + 1 set pixels (itself included); *kept = pixels kept.
int zuMask_RemoveIsolated(ZuImage* image, int radius, int maxNeighbours, int* kept);

#endif  // ZU_ENGINE_COMMONCLASSES_ZURUNS_H
