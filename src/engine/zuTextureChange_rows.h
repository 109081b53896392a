// Row functions of the texture-change test, shared by the frame-level functions of
// zuTextureChange. Internal to zuTextureChange.
#ifndef ZU_ENGINE_ZUTEXTURECHANGE_ROWS_H
#define ZU_ENGINE_ZUTEXTURECHANGE_ROWS_H

#include <cstddef>
#include <cstdint>

// The three sums of one pixel. The pointers address (x - 1, y - 1) of each image.
struct zuTextureSums {
  int32_t d;   // sum of f . b
  int32_t ef;  // sum of |f|^2
  int32_t eb;  // sum of |b|^2
};

void zuTextureChange_PixelSums(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                               const int8_t* bdy, ptrdiff_t stride, zuTextureSums* sums);

// The plain verdict from the sums (divisor not 0). strong and same may be null.
void zuTextureChange_Judge(const zuTextureSums& sums, int divisor, int energyThreshold,
                           int frameEnergyOnly, int* changed, int* strong, int* same);

// One row y of the plain whole-image test (divisor 900, threshold 2000). The gradient pointers
// address column 0 of row y - 1; the mask pointers column 0 of row y. Pixels 1 .. width - 2 get
// 255 where strong / same, the others are left as they are.
void zuTextureChangeRow(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                        const int8_t* bdy, ptrdiff_t stride, int width, uint8_t* strong,
                        uint8_t* same);

// Divisor and energy threshold of the whole-image test.
enum { kZuTextureDivisor = 900, kZuTextureEnergyThreshold = 2000 };

#if ZU_HAVE_NEON
// NEON twin of zuTextureChangeRow with its own arithmetic: pixels 1 .. width - 2 get 255 or 0
// in both masks, pixel width - 1 gets 0. Reads stay inside the row (width >= 3).
void zuTextureChangeRow_neon(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                             const int8_t* bdy, ptrdiff_t stride, int width, uint8_t* strong,
                             uint8_t* same);
#endif

#endif  // ZU_ENGINE_ZUTEXTURECHANGE_ROWS_H
