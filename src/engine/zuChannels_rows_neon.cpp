// NEON row function of the three-channel split: 16 pixels per de-interleaving load. Loads and
// stores stay inside the row; the tail runs the plain rule.
#include "zuChannels.h"

#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>

void zuSplitChannels3Row_neon(const uint8_t* src, uint8_t* d1, uint8_t* d2, uint8_t* d3,
                              int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t v = vld3q_u8(src + 3 * x);
    vst1q_u8(d1 + x, v.val[0]);
    vst1q_u8(d2 + x, v.val[1]);
    vst1q_u8(d3 + x, v.val[2]);
  }
  zuSplitChannels3Row(src + 3 * x, d1 + x, d2 + x, d3 + x, width - x);
}

#endif  // ZU_HAVE_NEON
