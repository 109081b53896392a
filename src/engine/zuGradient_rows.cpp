// Plain row kernel of the 8-bit Sobel pair: the reference form.
#include "zuGradient.h"

namespace {

inline int8_t zuClampHalf(int v) {
  v >>= 1;  // arithmetic: rounds towards minus infinity
  // Halved sums run from -510 to 510, too wide for int8_t, so the clamp must come before the cast:
  // 300 halves to 150 and is stored as 100, while -3 becomes -2.
  return static_cast<int8_t>(v < -100 ? -100 : (v > 100 ? 100 : v));
}

// Reads columns x - 1 and x + 1 of the rows, so x must stay within 1 .. W - 2.
inline void zuGradientPixel(const uint8_t* a, const uint8_t* m, const uint8_t* b, int x,
                            int8_t* dx, int8_t* dy) {
  const int sx = (a[x + 1] - a[x - 1]) + 2 * (m[x + 1] - m[x - 1]) + (b[x + 1] - b[x - 1]);
  const int sy = (b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
  dx[x] = zuClampHalf(sx);
  dy[x] = zuClampHalf(sy);
}

}  // namespace

void zuComputeGradient8RowTail(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                               int firstColumn, int lastColumn, int8_t* dx, int8_t* dy) {
  for (int x = firstColumn; x < lastColumn; ++x) zuGradientPixel(above, row, below, x, dx, dy);
}

void zuComputeGradient8Rows(int firstRow, int endRow, int lastColumn, int srcStep, int dxStep,
                            int dyStep, const uint8_t* srcRow1, int8_t* dxRow1, int8_t* dyRow1) {
  for (int r = firstRow; r < endRow; ++r) {
    // The pointers address image row 1, hence r - 1; widening before the multiplication keeps a
    // large offset from overflowing int.
    const uint8_t* m = srcRow1 + static_cast<ptrdiff_t>(r - 1) * srcStep;
    const uint8_t* a = m - srcStep;
    const uint8_t* b = m + srcStep;
    int8_t* dx = dxRow1 + static_cast<ptrdiff_t>(r - 1) * dxStep;
    int8_t* dy = dyRow1 + static_cast<ptrdiff_t>(r - 1) * dyStep;
    dx[0] = dy[0] = 0;
    // One plain loop over the row, which the compiler vectorises.
    zuComputeGradient8RowTail(a, m, b, 1, lastColumn, dx, dy);
    // In a one-column image column 0 is already written.
    if (lastColumn > 0) dx[lastColumn] = dy[lastColumn] = 0;
  }
}
