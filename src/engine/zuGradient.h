// Sobel derivative pairs of 8-bit one-channel images.
//
// Two forms: a 16-bit signed pair that keeps the full response (-1020 .. 1020, border
// replicated), and an 8-bit signed pair halved and clamped to -100 .. 100 whose border rows
// and columns are 0, which the edge, texture and left-object tests compare pixel by pixel.
// The 8-bit pair has a row kernel with a NEON twin and a banded form for the instance's worker
// team. The per-frame storage serves both pairs for the frame and the background; the motion
// and activity detectors call the whole-image 8-bit form on their own images.
#ifndef ZU_ENGINE_ZUGRADIENT_H
#define ZU_ENGINE_ZUGRADIENT_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;

// 16-bit pair of a whole 8-bit one-channel image into two 16-bit signed one-channel images of
// its size. 1; -2 for a null image; -1 for images of another depth, channel count or size.
zuEngineResult zuComputeGradient16(const ZuImage* src, ZuImage* dx, ZuImage* dy);

// 8-bit pair of a whole image on the calling thread into two 8-bit signed images of its size.
// 1; -2 / -1 as above.
zuEngineResult zuComputeGradient8(const ZuImage* src, ZuImage* dx, ZuImage* dy);

// The same pair computed in row bands on the worker team of the instance data (the calling
// thread alone when the data has no team). 1; -2 / -1 as above.
zuEngineResult zuComputeGradient8Banded(const ZuImage* src, ZuImage* dx, ZuImage* dy,
                                        zuAllData* data);

// Row kernel: image rows firstRow .. endRow - 1 (all inner rows: 1 <= firstRow, endRow <= H - 1)
// of the 8-bit pair. lastColumn is W - 1; the row pointers address image row 1 of each image,
// so image row r lies (r - 1) row steps after them. Writes columns 0 .. W - 1 of each row
// (0 at both ends). The rows above and below each processed row must exist.
void zuComputeGradient8Rows(int firstRow, int endRow, int lastColumn, int srcStep, int dxStep,
                            int dyStep, const uint8_t* srcRow1, int8_t* dxRow1, int8_t* dyRow1);
// NEON twin with identical results: 14 pixels per step, reading only inside each row; the tail
// of every row goes through the plain rule. Only built with NEON (ZU_HAVE_NEON).
void zuComputeGradient8Rows_neon(int firstRow, int endRow, int lastColumn, int srcStep,
                                 int dxStep, int dyStep, const uint8_t* srcRow1, int8_t* dxRow1,
                                 int8_t* dyRow1);

// The plain rule over columns firstColumn .. lastColumn - 1 of one row (the NEON twin's tail).
void zuComputeGradient8RowTail(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                               int firstColumn, int lastColumn, int8_t* dx, int8_t* dy);

// Job record of the banded form and its worker-team job (index, count: member and team size).
struct zuGradientJob {
  int endRow;      // H - 1
  int lastColumn;  // W - 1
  int srcStep, dxStep, dyStep;
  const uint8_t* srcRow1;
  int8_t* dxRow1;
  int8_t* dyRow1;
};
int zuCommonStorage_GradientBand(void* job, int index, int count);

#endif  // ZU_ENGINE_ZUGRADIENT_H
