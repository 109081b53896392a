// zuImageUtils: image routines shared by the engine's stages beside the OpenCV functions:
// clipping a rectangle to an image, an 8-connected line, outline and filled drawing of contours
// found by cvFindContours, local contrast normalisation, luminance equalisation with a histogram
// smoothed over frames, and repeated 3x3 erosion and dilation in place.
//
// The routines keep no state; the equalisation's temporal state is a 256-float buffer the
// caller owns (all zero before the first frame).
#ifndef ZU_ENGINE_ZUIMAGEUTILS_H
#define ZU_ENGINE_ZUIMAGEUTILS_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"

// One edge of the polygon filler: x is the edge's column on the current scan line (starting at
// its upper end point), dx its column step per line (-1, 0 or +1), y0 its first row, y1 the row
// at which it ends (exclusive); next links the active edges of the scan line.
struct zuPolyEdge {
  int32_t x;
  int32_t dx;
  int32_t y0;
  int32_t y1;
  zuPolyEdge* next;
};

// Clips a rectangle to a width x height image so that x + width <= image width - 1 and
// y + height <= image height - 1 (the far edge counts as an inclusive last column and row). A
// null rectangle does nothing.
void zuClipRect(ZuRect* rect, int width, int height);

// Sets the pixels of the 8-connected line from (x1, y1) to (x2, y2) in an 8-bit one-channel
// matrix: a horizontal line is one block fill, any other the Bresenham line walked from its
// left end. A line with an end point outside the matrix is not drawn.
void zuDrawLine(CvMat* mat, int x1, int y1, int x2, int y2, uint8_t value);

// Order of the filler's edges: by y0, then x, then dx. The user data is ignored.
int zuPolyEdge_Compare(const void* a, const void* b, void* userData);

// Draws contours into an 8-bit one-channel image with the low byte of value, outer contours and
// holes alike. maxLevel as cvDrawContours: 0 the given contour only, 1 also the contours after
// it on its level and so on; negative: the given contour and its children down to |maxLevel|
// levels. fill 0 draws outlines (a closed contour also joins its last point to its first); any
// other value fills every contour, boundary included. Only curves of 32-bit integer points are
// drawn; a contour with a point outside the image is skipped. When scratch memory runs out
// nothing more is drawn.
void zuDrawContoursFilled(ZuImage* image, CvSeq* contour, int value, int maxLevel, int fill);

// Local contrast normalisation of a 32-bit float one-channel source with a window x window box:
// destination = (local mean - value) / local standard deviation (at least 0.0001) for the
// non-zero pixels, untouched elsewhere (the caller zeroes the destination). meanScratch and
// varianceScratch are float images of the source's size. 0; -2 for a null image; -1 for images
// of other sizes or types or a window below 1 (nothing written).
int zuLocalNormalize(const ZuImage* src, int window, ZuImage* dst, ZuImage* meanScratch,
                     ZuImage* varianceScratch);

// Histogram equalisation of an 8-bit one-channel image; with a state, the histogram is smoothed
// over frames (0.1 old, 0.9 new) and the state updated. Source and destination may be the same
// image. 0; -2 for a null image or one of more than one channel (nothing written); -1 for a
// destination of another size or images that are not 8-bit (nothing written).
int zuEqualizeLuma(const ZuImage* src, ZuImage* dst, float* state);

// n 3x3 erosions (dilations) of the image in place; n <= 0 or a null image does nothing. The
// second and third arguments are ignored.
void zuErodeRepeat(ZuImage* image, void* unused1, void* unused2, int n);
void zuDilateRepeat(ZuImage* image, void* unused1, void* unused2, int n);

#endif  // ZU_ENGINE_ZUIMAGEUTILS_H
