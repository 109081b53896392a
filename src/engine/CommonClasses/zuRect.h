// ZuRect and ZuPoint: 32-bit integer rectangles and points of the internal frame, laid out like
// OpenCV's CvRect and CvPoint. (x, y) is the top-left pixel; x + width and y + height are the
// first column and row outside. No helper keeps width or height non-negative; a rectangle of
// width or height 0 is empty.
//
// The helpers are pure functions without state or failure codes. Those that write into a blob
// record (zuRect_GetIntersection, zuRect_GetUnion, zuRect_FromBBox) set its box and clear its
// colour code, as the blob builders do. Only zuRect_UnionOpt accepts null operands.
#ifndef ZU_ENGINE_COMMONCLASSES_ZURECT_H
#define ZU_ENGINE_COMMONCLASSES_ZURECT_H

#include <cstdint>

#include "zuengine/zuEngineRecords.h"

// ZuPoint is a record of the host interface (zuengine/zuEngineRecords.h).

struct ZuRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct zuBlob;
struct zuBBox;

// By value.
ZuPoint zuRect_TopLeft(ZuRect rect);
ZuPoint zuRect_BottomRight(ZuRect rect);  // (x + width, y + height): first pixel outside
ZuRect zuRect_FromPoints(ZuPoint topLeft, ZuPoint bottomRight);
// Overlap of a and b; rectangles that only touch give width or height 0 at the shared line,
// separate ones give {0, 0, 0, 0}.
ZuRect zuRect_Intersect(ZuRect a, ZuRect b);
ZuRect zuRect_Union(ZuRect a, ZuRect b);  // bounding rectangle of both

// On pointers.
void zuRect_Copy(const ZuRect* src, ZuRect* dst);
void zuRect_GetTopLeft(ZuPoint* pointOut, const ZuRect* rect);
void zuRect_GetBottomRight(ZuPoint* pointOut, const ZuRect* rect);
// blobOut may hold a (a == &blobOut->box).
void zuRect_GetIntersection(const ZuRect* a, const ZuRect* b, zuBlob* blobOut);
void zuRect_GetUnion(const ZuRect* a, const ZuRect* b, zuBlob* blobOut);
// Box of blobOut = {lCol, bRow, zuBBox_Width, zuBBox_Height}.
void zuRect_FromBBox(zuBlob* blobOut, const zuBBox* box);
// 1 when the intersection is at least one pixel wide and high (touching is no overlap).
int zuRect_Overlaps(const ZuRect* a, const ZuRect* b);
// Grows by dw and dh, moving x and y by half of each (truncated toward zero), so an odd growth
// adds the extra pixel on the right or bottom. Negative values shrink.
void zuRect_Inflate(ZuRect* rect, int dw, int dh);
// x and width times sx, y and height times sy, each truncated toward zero.
void zuRect_Scale(ZuRect* rect, float sx, float sy);
// Bounding rectangle of the given operands: both given, their union; one given, a copy of it;
// none, the zero rectangle. Returns out.
ZuRect* zuRect_UnionOpt(ZuRect* out, const ZuRect* a, const ZuRect* b);

#endif  // ZU_ENGINE_COMMONCLASSES_ZURECT_H
