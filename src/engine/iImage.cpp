/*
 * Keeps iImage records, which pair a pixel buffer with its width, height, byte size and row step,
 * and moves pixels between them and OpenCV image headers. Code that reads a record's pixels first
 * has geometryOf turn its fields into a row step and bytes per pixel, or refuse it; validHeader
 * plays that part for headers passed in. Pixel buffers come from zuMemAlloc and go back through
 * iImage_Free, which iImage_Alloc runs before it sets up a new buffer, so a record has to be
 * zeroed or filled in before its first use. Success is 1; refusals and failures are 0 or negative.
 */
#include "iImage.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "zu_core/zu_memory_pool.h"

// The host's record: on the 32-bit target five 32-bit words.
#if defined(__arm__)
static_assert(sizeof(iImage) == 20, "iImage is five 32-bit words");
static_assert(offsetof(iImage, size) == 4 && offsetof(iImage, width) == 8 &&
                  offsetof(iImage, height) == 12 && offsetof(iImage, step) == 16,
              "iImage field order");
#endif

namespace {

// The resolved layout: rowStep holds the real bytes per row even where the record's own step is 0.
struct Geometry {
  uint32_t rowStep;
  int bpp;
};

bool isEmpty(const iImage* img) {
  return img == nullptr || img->width == 0 || img->height == 0 || img->size == 0 ||
         img->data == nullptr;
}

// The record's row step and bytes per pixel, when it is well-formed (see the header) with
// 1 to maxBpp bytes per pixel.
bool geometryOf(const iImage* img, int maxBpp, Geometry* g) {
  // Also rules out the zero width and height that the divisions below could not take.
  if (isEmpty(img)) return false;
  // Widened to 64 bits so that rowStep * h cannot wrap and match size by accident.
  const uint64_t w = img->width, h = img->height, size = img->size;
  uint64_t rowStep;
  // A step of 0 means rows without padding, so size must divide evenly by height and then by
  // width: 300 bytes at 10 x 10 give a row step of 30 and 3 bytes per pixel.
  if (img->step == 0) {
    if (size % h != 0) return false;
    rowStep = size / h;
    if (rowStep % w != 0) return false;
  } else {
    rowStep = img->step;
    if (rowStep * h != size) return false;
  }
  // The division drops row padding: width 10 with step 32 gives 3, leaving 2 spare bytes. This
  // holds only while the padding is shorter than the width.
  const uint64_t bpp = rowStep / w;
  if (bpp < 1 || bpp > static_cast<uint64_t>(maxBpp)) return false;
  g->rowStep = static_cast<uint32_t>(rowStep);
  g->bpp = static_cast<int>(bpp);
  return true;
}

// A header the helpers can read or write: the OpenCV image header of this build, pixels set,
// a positive size, 1 to 4 channels and a row step that holds a row.
bool validHeader(const ZuImage* im) {
  if (im == nullptr || im->nSize != static_cast<int>(sizeof(IplImage)) ||
      im->imageData == nullptr)
    return false;
  if (im->width < 1 || im->height < 1 || im->nChannels < 1 || im->nChannels > 4) return false;
  // The mask strips the sign flag from the IPL depth. A 1-bit depth comes to 0 bytes here and is
  // refused below.
  const int64_t rowBytes =
      static_cast<int64_t>(im->width) * im->nChannels * ((im->depth & 255) / 8);
  return rowBytes >= 1 && im->widthStep >= rowBytes;
}

bool is8Bit(const ZuImage* im) { return (im->depth & 255) == 8; }

// Copies rowBytes of each row, so the two steps may differ and padding in the destination stays as
// it was.
void copyRows(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, size_t rowBytes,
              size_t rows) {
  for (size_t y = 0; y < rows; ++y) std::memcpy(dst + y * dstStep, src + y * srcStep, rowBytes);
}

}  // namespace

// A null record counts as empty here, while iImage_IsEmpty refuses it with 0.
int iImage_CheckEmpty(const iImage* img, int* empty) {
  if (empty != nullptr) *empty = isEmpty(img) ? 1 : 0;
  return 1;
}

int iImage_IsEmpty(const iImage* img, int* empty) {
  if (img == nullptr || empty == nullptr) return 0;
  return iImage_CheckEmpty(img, empty);
}

int iImage_Free(iImage* img) {
  if (img == nullptr) return 1;
  void* p = img->data;
  zuMemFree(&p);
  img->data = nullptr;
  img->size = 0;
  img->width = 0;
  img->height = 0;
  img->step = 0;
  return 1;
}

// The pixels go first because their pointer lives in the record; the caller's pointer is then
// nulled, so a second call does nothing.
int iImage_Destroy(iImage** pImg) {
  if (pImg == nullptr) return 1;
  if (*pImg != nullptr) {
    iImage_Free(*pImg);
    void* p = *pImg;
    zuMemFree(&p);
  }
  *pImg = nullptr;
  return 1;
}

// Bad arguments are refused before the old pixels are released, so on -1 the record is unchanged.
// If the allocation fails, the result is 0 and the new sizes stay with null data, which isEmpty
// reports as empty.
int iImage_Alloc(iImage* img, CvSize size, int bytesPerPixel) {
  if (img == nullptr) return -2;
  if (size.width < 0 || size.height < 0 || bytesPerPixel < 1 || bytesPerPixel > 4) return -1;
  const uint64_t step = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(bytesPerPixel);
  const uint64_t bytes = step * static_cast<uint64_t>(size.height);
  if (bytes > UINT32_MAX) return -1;
  iImage_Free(img);
  img->width = static_cast<uint32_t>(size.width);
  img->height = static_cast<uint32_t>(size.height);
  img->size = static_cast<uint32_t>(bytes);
  img->step = static_cast<uint32_t>(step);
  if (bytes == 0) return 1;  // nothing to hold: the record stays empty
  img->data = static_cast<uint8_t*>(zuMemAlloc(static_cast<size_t>(bytes)));
  return img->data != nullptr ? 1 : 0;
}

int iImage_Create(iImage** out, CvSize size, int bytesPerPixel) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* img = static_cast<iImage*>(zuMemAlloc(sizeof(iImage)));
  if (img == nullptr) return -4;
  // iImage_Alloc frees whatever data points to, so the fresh record must start out null.
  std::memset(img, 0, sizeof(*img));
  const int r = iImage_Alloc(img, size, bytesPerPixel);
  if (r != 1) {
    iImage_Destroy(&img);
    return r;
  }
  *out = img;
  return 1;
}

// The clone is packed whatever the source's padding: width 10, 3 bytes per pixel and step 32
// become step 30. The caller owns the result.
int iImage_Clone(const iImage* src, iImage** out) {
  Geometry g;
  if (!geometryOf(src, 4, &g)) return 0;
  if (out == nullptr) return -2;
  if (src->width > INT_MAX || src->height > INT_MAX) return 0;
  const int r = iImage_Create(
      out, cvSize(static_cast<int>(src->width), static_cast<int>(src->height)), g.bpp);
  if (r != 1) return r;
  copyRows(src->data, g.rowStep, (*out)->data, (*out)->step,
           static_cast<size_t>(src->width) * static_cast<size_t>(g.bpp), src->height);
  return 1;
}

// Unlike iImage_Clone, this keeps the source's layout, padding and a step of 0 included, by
// copying the whole buffer.
int iImage_Copy(const iImage* src, iImage* dst) {
  Geometry g;
  if (!geometryOf(src, 4, &g)) return 0;
  if (dst == nullptr) return -1;
  if (dst == src) return 1;
  if (dst->data == src->data) dst->data = nullptr;  // a shared buffer stays with src
  iImage_Free(dst);
  dst->size = src->size;
  dst->width = src->width;
  dst->height = src->height;
  dst->step = src->step;
  dst->data = static_cast<uint8_t*>(zuMemAlloc(src->size));
  if (dst->data == nullptr) return 0;
  std::memcpy(dst->data, src->data, src->size);
  return 1;
}

int iImage_CopyData(const iImage* src, iImage* dst) {
  Geometry gs, gd;
  if (!geometryOf(src, 4, &gs) || !geometryOf(dst, 4, &gd)) return 0;
  if (src->width != dst->width || src->height != dst->height || src->size != dst->size)
    return 0;
  // Equal height and size mean equal row steps, even if one record stores 0, so one block copy
  // fits. memmove allows overlapping buffers.
  if (src->data != dst->data) std::memmove(dst->data, src->data, src->size);
  return 1;
}

int iImage_GetBytesPerPixel(const iImage* img, int* bpp) {
  Geometry g;
  if (bpp == nullptr || !geometryOf(img, 4, &g)) return 0;
  *bpp = g.bpp;
  return 1;
}

int iImage_Zero(iImage* img) {
  Geometry g;
  if (!geometryOf(img, 4, &g)) return 0;
  std::memset(img->data, 0, img->size);
  return 1;
}

// The header borrows the record's pixels without copying, so it is usable only while they stay
// allocated. Four bytes per pixel are refused.
int iImage_WrapAsZuImage(const iImage* img, ZuImage* header) {
  Geometry g;
  if (header == nullptr || !geometryOf(img, 3, &g)) return 0;
  if (img->width > INT_MAX || img->height > INT_MAX || img->size > INT_MAX) return 0;
  // cvInitImageHeader derives a 4-aligned row step of its own before cvSetData sets ours; its
  // image size must stay in the int range too.
  const uint64_t aligned = (static_cast<uint64_t>(img->width) * g.bpp + 3) & ~uint64_t(3);
  if (aligned * img->height > INT_MAX) return 0;
  try {
    cvInitImageHeader(header, cvSize(static_cast<int>(img->width), static_cast<int>(img->height)),
                      IPL_DEPTH_8U, g.bpp, IPL_ORIGIN_TL, 4);
    cvSetData(header, img->data, static_cast<int>(g.rowStep));
  } catch (const cv::Exception&) {
    // Leaves no half-set header that still points at the pixels.
    std::memset(header, 0, sizeof(*header));
    return 0;
  }
  return 1;
}

// Converts nothing: size and channel count must match, and the destination keeps its own row step.
int iImage_CopyToZuImage(const iImage* src, ZuImage* dst) {
  Geometry g;
  if (!validHeader(dst) || !is8Bit(dst) || !geometryOf(src, 3, &g)) return 0;
  if (static_cast<uint32_t>(dst->width) != src->width ||
      static_cast<uint32_t>(dst->height) != src->height || dst->nChannels != g.bpp)
    return 0;
  copyRows(src->data, g.rowStep, reinterpret_cast<uint8_t*>(dst->imageData),
           static_cast<size_t>(dst->widthStep),
           static_cast<size_t>(src->width) * static_cast<size_t>(g.bpp), src->height);
  return 1;
}

// Replaces dst's pixels with a packed copy, so dst->step is also the number of bytes to copy per
// row. The old pixels are released before the copy, so src must not point into them.
int iImage_FromZuImage(const ZuImage* src, iImage* dst) {
  if (!validHeader(src) || !is8Bit(src) || src->nChannels > 3 || dst == nullptr) return 0;
  if (iImage_Alloc(dst, cvSize(src->width, src->height), src->nChannels) != 1 ||
      dst->data == nullptr)
    return 0;
  copyRows(reinterpret_cast<const uint8_t*>(src->imageData), static_cast<size_t>(src->widthStep),
           dst->data, dst->step, static_cast<size_t>(dst->step), dst->height);
  return 1;
}

int iImage_CreateFromZuImage(const ZuImage* src, iImage** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (!validHeader(src)) return 0;
  if (!is8Bit(src)) return -1;
  auto* img = static_cast<iImage*>(zuMemAlloc(sizeof(iImage)));
  if (img == nullptr) return 0;
  std::memset(img, 0, sizeof(*img));
  if (iImage_FromZuImage(src, img) != 1) {
    iImage_Destroy(&img);
    return 0;
  }
  *out = img;
  return 1;
}

// Writes into the buffer dst already has, keeping its step, where iImage_FromZuImage allocates a
// new one.
int iImage_CopyFromZuImage(const ZuImage* src, iImage* dst) {
  Geometry g;
  if (!validHeader(src) || !is8Bit(src) || !geometryOf(dst, 3, &g)) return 0;
  if (static_cast<uint32_t>(src->width) != dst->width ||
      static_cast<uint32_t>(src->height) != dst->height || src->nChannels != g.bpp)
    return 0;
  copyRows(reinterpret_cast<const uint8_t*>(src->imageData), static_cast<size_t>(src->widthStep),
           dst->data, g.rowStep, static_cast<size_t>(dst->width) * static_cast<size_t>(g.bpp),
           dst->height);
  return 1;
}

int iImage_CopyResized(const iImage* src, iImage* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  IplImage srcHeader;
  std::memset(&srcHeader, 0, sizeof(srcHeader));
  const bool srcWrapped = iImage_WrapAsZuImage(src, &srcHeader) == 1;
  // An empty destination only receives the source's sizes, with the step made explicit; no pixels
  // are allocated or copied, yet the result is 1.
  if (isEmpty(dst)) {
    if (srcWrapped) {
      dst->width = src->width;
      dst->height = src->height;
      dst->size = src->size;
      dst->step = static_cast<uint32_t>(srcHeader.widthStep);
    }
    return 1;
  }
  // A source that cannot be wrapped blanks the destination and still counts as success.
  if (!srcWrapped) {
    iImage_Zero(dst);
    return 1;
  }
  IplImage dstHeader;
  if (iImage_WrapAsZuImage(dst, &dstHeader) != 1 || dstHeader.nChannels != 1) return -1;
  if (srcHeader.nChannels != 1) return -1;
  try {
    if (srcHeader.width == dstHeader.width && srcHeader.height == dstHeader.height) {
      cvCopy(&srcHeader, &dstHeader, nullptr);
    } else {
      // Nearest neighbour picks existing source values and never blends, so an image of only 0 and
      // 255 stays that way.
      cvResize(&srcHeader, &dstHeader, CV_INTER_NN);
    }
  } catch (const cv::Exception&) {
    return 0;
  }
  return 1;
}
