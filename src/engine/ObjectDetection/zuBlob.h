// zuBlob: one entry of the frame's blob array, filled by the blob manager. The box comes first,
// so the rectangle helpers can write a box into a blob record; every writer of the box also
// clears boxFlag. The blob manager adds its further fields after these two.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H

#include <cstdint>

#include "CommonClasses/zuRect.h"

struct zuBlob {
  ZuRect box;        // internal pixels; a box of zero width or height is skipped by region checks
  uint32_t boxFlag;  // 0 whenever the box is (re)set
};

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOB_H
