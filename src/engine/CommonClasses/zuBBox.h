// zuBBox: the compact box of blobs and objects, four signed 16-bit inclusive bounds. The field
// order (right column, left column, first row, last row) is the order of the box inside every
// record the host reads and of its keys in the JSON property document; do not reorder.
// bRow is the smaller row index and tRow the larger one. The height helper forgives swapped
// rows; the width helper does not forgive swapped columns (it gives 0).
//
// Pure helpers without state or failure codes; none checks its pointers.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUBBOX_H
#define ZU_ENGINE_COMMONCLASSES_ZUBBOX_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuengine/zuEngineRecords.h"

// zuBBox itself is a record of the host interface (zuengine/zuEngineRecords.h).
static_assert(sizeof(zuBBox) == 8, "zuBBox is four 16-bit fields");

// Argument order as named; each value truncated to 16 bits.
void zuBBox_Set(zuBBox* box, int tRow, int bRow, int lCol, int rCol);
// lCol = x, rCol = x + width - 1, bRow = y, tRow = y + height - 1.
void zuBBox_FromRect(zuBBox* box, const ZuRect* rect);
int zuBBox_Width(const zuBBox* box);   // rCol + 1 - lCol, 0 when negative
int zuBBox_Height(const zuBBox* box);  // |tRow - bRow| + 1
int zuBBox_CenterCol(const zuBBox* box);
int zuBBox_Area(const zuBBox* box);
void zuBBox_Union(const zuBBox* a, const zuBBox* b, zuBBox* out);
void zuBBox_Merge(zuBBox* a, const zuBBox* b);  // a becomes the bounding box of a and b
// out is zeroed first; 0 when the boxes are disjoint, else 1 with out = the common part.
// Boxes sharing a row or column intersect.
int zuBBox_Intersect(const zuBBox* a, const zuBBox* b, zuBBox* out);
// 1 when b reaches into a grown by colMargin on both column sides and rowMargin on both row
// sides; the grown left column and first row stop at 0.
int zuBBox_IsNear(const zuBBox* a, const zuBBox* b, int colMargin, int rowMargin);
// 1 when b lies inside a: shared edges allowed when inclusive is non-zero, otherwise b keeps at
// least one pixel of margin on every side.
int zuBBox_Contains(const zuBBox* a, const zuBBox* b, int inclusive);
// Weight falling from 1.0 near the frame centre (relative distance below 0.15) linearly to
// minWeight at 0.5 and beyond, by the distance of the box centre from the frame centre in
// units of the frame size. A frame without area gives minWeight.
float zuBBox_CenterWeight(int frameWidth, int frameHeight, const zuBBox* box, float minWeight);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUBBOX_H
