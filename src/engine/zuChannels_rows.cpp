// Plain row function of the three-channel split: the reference form.
#include "zuChannels.h"

void zuSplitChannels3Row(const uint8_t* src, uint8_t* d1, uint8_t* d2, uint8_t* d3, int width) {
  for (int x = 0; x < width; ++x) {
    d1[x] = src[3 * x];
    d2[x] = src[3 * x + 1];
    d3[x] = src[3 * x + 2];
  }
}
