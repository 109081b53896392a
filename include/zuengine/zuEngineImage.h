/* iImage: the image record of the host interface. Input planes and every image-valued
 * property (zone and line masks, the ignore mask, the crowd mask, the motion grid, heat-map
 * results, diagnostic images) travel as one.
 *
 * data points to size bytes: height rows, step bytes apart (step 0: rows packed, step =
 * size / height), each row width pixels of 1 to 3 bytes (4 only for heat-map results).
 * The engine accepts a record only when size equals the row step times height and the row
 * step holds width times the bytes per pixel; it reads the bytes per pixel as
 * row step / width. Records the engine fills itself have packed rows.
 */
#ifndef ZUENGINE_ZUENGINEIMAGE_H
#define ZUENGINE_ZUENGINEIMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct iImage {
  uint8_t* data;   /* pixels; owned by the record when the engine allocated them */
  uint32_t size;   /* bytes in data */
  uint32_t width;  /* pixels per row */
  uint32_t height; /* rows */
  uint32_t step;   /* bytes from one row to the next; 0: packed rows */
} iImage;

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEIMAGE_H */
