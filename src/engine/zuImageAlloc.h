// zuImageAlloc: the engine's internal images. Every image a module keeps for itself (working
// images, per-frame images, scratch) is created and released here, in one memory-pool block that
// holds the header and the pixels.
//
// Rows are padded: each row's step holds the width rounded up to a whole number of 16-pixel
// blocks, and every row starts 16-byte aligned (the first 64-byte aligned), so a NEON routine
// may read or write whole 16-pixel blocks past the end of a row of an image made here. Host
// planes have no such padding. The pixels start zeroed. No region of interest, no mask.
#ifndef ZU_ENGINE_ZUIMAGEALLOC_H
#define ZU_ENGINE_ZUIMAGEALLOC_H

#include "zuEngineResult.h"
#include "zuImage.h"

// Pixels per NEON block that every row of an internal image can hold past its width.
enum { kZuImageRowBlock = 16 };

// Creates a width x height image of the given depth (IPL_DEPTH_8U, 8S, 16U, 16S, 32S or 32F) and
// channel count (1 to 4) into *image. 1; -1 bad size, depth or channels (or a size the pool
// cannot serve); -2 null address; -4 out of memory.
zuEngineResult zuImageAlloc_Create(ZuImage** image, int width, int height, int depth,
                                   int channels);

// Frees an image made by zuImageAlloc_Create and clears *image. 1; a null address or image does
// nothing and returns 1; -1 for an image this helper did not make (nothing is freed).
zuEngineResult zuImageAlloc_Release(ZuImage** image);

// The row step zuImageAlloc_Create gives an image of this width, depth and channels; 0 for bad
// arguments.
int zuImageAlloc_RowStep(int width, int depth, int channels);

#endif  // ZU_ENGINE_ZUIMAGEALLOC_H
