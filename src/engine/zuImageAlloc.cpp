#include "zuImageAlloc.h"

#include <cstdint>
#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

// The pixels follow the header at this offset, keeping the pool's 64-byte alignment.
constexpr size_t kPixelOffset = (sizeof(IplImage) + 63) & ~size_t(63);
// Marks headers made here (kept in the header's ID field, which OpenCV ignores).
constexpr int kImageSignature = 0x5A55494D;

int bytesPerChannel(int depth) {
  switch (static_cast<unsigned>(depth)) {
    case IPL_DEPTH_8U:
    case IPL_DEPTH_8S: return 1;
    case IPL_DEPTH_16U:
    case IPL_DEPTH_16S: return 2;
    case IPL_DEPTH_32S:
    case IPL_DEPTH_32F: return 4;
    default: return 0;
  }
}

}  // namespace

int zuImageAlloc_RowStep(int width, int depth, int channels) {
  const int bytes = bytesPerChannel(depth);
  if (bytes == 0 || channels < 1 || channels > 4 || width < 1) return 0;
  const int64_t blocks = (int64_t(width) + kZuImageRowBlock - 1) / kZuImageRowBlock;
  const int64_t step = blocks * kZuImageRowBlock * bytes * channels;  // a multiple of 16
  if (step > INT32_MAX) return 0;
  return static_cast<int>(step);
}

zuEngineResult zuImageAlloc_Create(ZuImage** image, int width, int height, int depth,
                                   int channels) {
  if (image == nullptr) return ZU_RESULT_NULL;
  const int step = zuImageAlloc_RowStep(width, depth, channels);
  if (step == 0 || height < 1) return ZU_RESULT_BAD_ARG;
  const uint64_t pixels = uint64_t(step) * uint64_t(height);
  if (pixels > INT32_MAX || kPixelOffset + pixels > kZuMemMaxSize) return ZU_RESULT_BAD_ARG;

  char* block = static_cast<char*>(zuMemAlloc(kPixelOffset + size_t(pixels)));
  if (block == nullptr) return ZU_RESULT_NO_MEMORY;
  IplImage* header = reinterpret_cast<IplImage*>(block);
  std::memset(block, 0, kPixelOffset + size_t(pixels));
  // Filled by hand: cvInitImageHeader throws on arguments it dislikes and the ones here are
  // already checked.
  header->nSize = sizeof(IplImage);
  header->ID = kImageSignature;
  header->nChannels = channels;
  header->depth = depth;
  header->dataOrder = IPL_DATA_ORDER_PIXEL;
  header->origin = IPL_ORIGIN_TL;
  header->align = IPL_ALIGN_16BYTES;
  header->width = width;
  header->height = height;
  header->imageSize = static_cast<int>(pixels);
  header->widthStep = step;
  header->imageData = block + kPixelOffset;
  header->imageDataOrigin = header->imageData;
  // The colour model and channel order OpenCV gives a header of this channel count.
  static const char* const kModel[4][2] = {
      {"GRAY", "GRAY"}, {"", ""}, {"RGB", "BGR"}, {"RGB", "BGRA"}};
  // Four characters each, unterminated when all four are used, as in OpenCV's own headers.
  std::memset(header->colorModel, 0, sizeof(header->colorModel));
  std::memset(header->channelSeq, 0, sizeof(header->channelSeq));
  std::memcpy(header->colorModel, kModel[channels - 1][0], std::strlen(kModel[channels - 1][0]));
  std::memcpy(header->channelSeq, kModel[channels - 1][1], std::strlen(kModel[channels - 1][1]));
  *image = header;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageAlloc_Release(ZuImage** image) {
  if (image == nullptr || *image == nullptr) return ZU_RESULT_OK;
  IplImage* header = *image;
  if (header->ID != kImageSignature ||
      header->imageDataOrigin != reinterpret_cast<char*>(header) + kPixelOffset)
    return ZU_RESULT_BAD_ARG;
  header->ID = 0;
  void* p = header;
  zuMemFree(&p);
  *image = nullptr;
  return ZU_RESULT_OK;
}
