// Helpers on iImage, the image record of the host interface: create, free, copy and test
// records, and move pixels between them and the engine's ZuImage. iImage_WrapAsZuImage is
// the way host pixels enter the engine: it describes the record's own pixels as a ZuImage
// header without copying.
//
// Geometry: a record is accepted when it is not empty (record, width, height, size and data
// all present), its size is the row step times the height (row step = step, or size / height
// when step is 0) and the row step holds width times the bytes per pixel. The bytes per
// pixel are row step / width for a given step and size / (width * height), exactly, for
// packed rows; 1 to 3 where a record is read as an 8-bit image (wrap and the ZuImage copies),
// 1 to 4 elsewhere (the heat-map results hold 4-byte cells). Records the engine allocates have
// packed rows, step = width * bytes per pixel. Every copy goes row by row, each side with its
// own row step, width * bytes per pixel bytes a row.
//
// Results: 1, 0 failure, -1 bad argument, -2 null argument, -4 out of memory.
#ifndef ZU_ENGINE_IIMAGE_H
#define ZU_ENGINE_IIMAGE_H

#include "zuImage.h"
#include "zuengine/zuEngineImage.h"

// empty = 1 when img is empty (null counts as empty), else 0; always 1.
int iImage_CheckEmpty(const iImage* img, int* empty);
// 0 when img or empty is null, else as iImage_CheckEmpty.
int iImage_IsEmpty(const iImage* img, int* empty);
// Pixels back to the memory pool, every field zeroed; the record stays. 1, also for null.
int iImage_Free(iImage* img);
// iImage_Free, then the record itself; *pImg = null. 1, also for null.
int iImage_Destroy(iImage** pImg);
// Frees the old pixels and allocates width * height * bytesPerPixel bytes (not cleared), packed
// rows. 0 when the allocation fails (geometry kept, data null); a zero area allocates nothing.
// -1 for a negative size or bytesPerPixel outside 1..4 (record untouched).
int iImage_Alloc(iImage* img, CvSize size, int bytesPerPixel);
// A zeroed record from the pool with iImage_Alloc run on it. *out is null on any failure
// (-4 record, 0 pixels, -1 bad argument, -2 null out).
int iImage_Create(iImage** out, CvSize size, int bytesPerPixel);
// A packed copy of src (0 for a null, empty or malformed src); result of iImage_Create.
int iImage_Clone(const iImage* src, iImage** out);
// dst takes src's geometry (its step included) and a copy of its bytes. 0 for a null, empty
// or malformed src (dst untouched) or a failed allocation (dst keeps the geometry, data null);
// -1 for a null dst.
int iImage_Copy(const iImage* src, iImage* dst);
// size bytes into dst's own buffer when both are well-formed with equal width, height and
// size; else 0, nothing copied.
int iImage_CopyData(const iImage* src, iImage* dst);
int iImage_GetBytesPerPixel(const iImage* img, int* bpp);
int iImage_Zero(iImage* img);  // all size bytes; 0 for a null, empty or malformed record
// header describes img's pixels (8-bit, 1 to 3 channels, top-left origin); it lives only as
// long as img's buffer and is never released as an image. 0 when img cannot be wrapped.
int iImage_WrapAsZuImage(const iImage* img, ZuImage* header);
// Into an existing 8-bit engine image of the same width, height and channel count.
int iImage_CopyToZuImage(const iImage* src, ZuImage* dst);
// dst allocated at src's size and channel count (8-bit, 1 to 3 channels) and filled.
int iImage_FromZuImage(const ZuImage* src, iImage* dst);
// A new record filled by iImage_FromZuImage; -1 when src is not 8-bit, 0 for other failures
// (*out null).
int iImage_CreateFromZuImage(const ZuImage* src, iImage** out);
// Into an existing record of src's width, height and channel count.
int iImage_CopyFromZuImage(const ZuImage* src, iImage* dst);
// Hands a stored one-channel image to a caller's record: an empty dst learns src's width,
// height, size and row step (no pixels); a dst beside a src that cannot be wrapped is zeroed;
// otherwise src is copied, or resized by nearest neighbour when the sizes differ. -1 when dst
// (or src) is not a one-channel image; 0 when either pointer is null.
int iImage_CopyResized(const iImage* src, iImage* dst);

#endif  // ZU_ENGINE_IIMAGE_H
