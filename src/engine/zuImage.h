// ZuImage: the engine's image, OpenCV's classic image header. Depths used: 8-bit unsigned (one
// or three channels), 8- and 16-bit signed and unsigned, 32-bit signed and 32-bit float. Rows
// are always addressed through the header's row step (widthStep).
#ifndef ZU_ENGINE_ZUIMAGE_H
#define ZU_ENGINE_ZUIMAGE_H

#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

typedef IplImage ZuImage;

#endif  // ZU_ENGINE_ZUIMAGE_H
