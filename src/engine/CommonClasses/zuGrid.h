// zuGrid: reduces a one-channel image block by block into a small grid image.
//
// The source is cut into cells of cellWidth x cellHeight pixels (the last column and row may
// cover partial blocks); each cell of the grid image receives the mean, sum, maximum, minimum
// or non-zero count of its block. A grid is made once for a fixed source size and depth, cell
// size, mode and destination depth, then run on every frame; its owner reads the grid image
// directly (zuGrid_GetImage). The record comes from the memory pool and belongs to the module
// that created it. Arithmetic is the destination's: integers wrap, nothing saturates.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUGRID_H
#define ZU_ENGINE_COMMONCLASSES_ZUGRID_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

typedef int32_t zuGridMode;
enum {
  ZU_GRID_MEAN = 0,
  ZU_GRID_SUM = 1,
  ZU_GRID_MAX = 2,
  ZU_GRID_MIN = 3,
  ZU_GRID_COUNT = 4,  // count of non-zero source pixels
};

typedef int (*zuGridKernel)(ZuImage* gridImage, const ZuImage* source, int cellWidth,
                            int cellHeight);
typedef void* (*zuGridAccessor)(ZuImage* gridImage, int row, int column);

struct zuGrid {
  ZuImage* image;  // gridWidth x gridHeight, 1 channel, destination depth
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcDepth;
  int32_t cellWidth;
  int32_t cellHeight;
  int32_t mode;
  zuGridKernel kernel;      // chosen at creation for (mode, source depth, destination depth)
  zuGridAccessor accessor;  // chosen by destination depth
};

// Null when out of memory, for a size below 1, an unknown mode or depth, a combination that has
// no kernel, or a mean grid whose cell area does not fit the destination's positive range.
zuGrid* zuGrid_Create(int srcWidth, int srcHeight, int srcDepth, int cellWidth, int cellHeight,
                      int mode, int dstDepth);
// -2 null grid or source (or source data), -6 not one channel, -1 depth, width, height or row
// step that does not fit the grid; else the kernel's result (1).
zuEngineResult zuGrid_Process(zuGrid* grid, const ZuImage* source);
zuEngineResult zuGrid_GetImage(zuGrid* grid, ZuImage** out);
// *out = address of the element of the cell that holds source pixel (x, y).
zuEngineResult zuGrid_GetValue(zuGrid* grid, int x, int y, void** out);
// size may be null.
zuEngineResult zuGrid_GetCellSize(zuGrid* grid, CvSize* size);
void zuGrid_Release(zuGrid** pp);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUGRID_H
