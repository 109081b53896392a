// Row functions of the texture foreground extractor's texture test (internal to
// zuFGManager_TextureFg). The plain row is the reference; the NEON row tests four pixels per
// step with the vector form of the pixel test.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_ROWS_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_ROWS_H

#include <cstddef>
#include <cstdint>

#include "zu_core/zu_simd.h"

// One row y of the test (1 <= y <= height - 2); pixels 1 .. width - 2 are tested.
struct zuTextureFgRow {
  // Column 0 of row y - 1 of the frame gradients and of the source gradients; all four images
  // share the row step.
  const int8_t* fdx;
  const int8_t* fdy;
  const int8_t* sdx;
  const int8_t* sdy;
  ptrdiff_t stride;
  int width;
  int divisor;          // weak-texture divisor of the pixel test
  int energyThreshold;  // the energy threshold
  uint32_t units;       // elapsed 10-ms units since the last test
  // Row y of the ignore mask, or null: the plain row skips pixels where it is non-zero.
  const uint8_t* ignore;
  // Row y of the outputs: changed mask (0/255) and change age (16U).
  uint8_t* changed;
  uint16_t* age;
  // Strong and same masks of row y (0/255), or both null outside modes 1 and 2.
  uint8_t* strong;
  uint8_t* same;
  // With the strong and same masks: the plain row takes the frame energy alone where the 3x3
  // neighbourhood spans two motion cells: the whole row when rowSpansCells, else the columns
  // whose byte in spanColumns is non-zero.
  int rowSpansCells;
  const uint8_t* spanColumns;
};

void zuTextureFgTestRow(const zuTextureFgRow& row);

#if ZU_HAVE_NEON
// NEON twin: the vector pixel test (its own root and quotient estimates), no ignore-mask skip,
// the larger of frame and source energy everywhere; column width - 1 of the strong and same
// masks is set to 0. Reads stay inside the rows.
void zuTextureFgTestRow_neon(const zuTextureFgRow& row);
#endif

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_ROWS_H
