/*
 * Reduces a single-channel image to a smaller one in which each cell holds the mean, sum, maximum,
 * minimum or non-zero count of one block of source pixels. Creation turns the mode and the two
 * depths into a pointer to one template instance of gridKernel, and refuses combinations that the
 * kModes table does not list. Each accepted Process call resets the grid's own image and refills
 * it, so results describe the latest source only. GetImage and GetValue hand out addresses inside
 * that image, which stay usable until the grid is released.
 */
#include "CommonClasses/zuGrid.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>

#include <opencv2/core.hpp>

#include "zu_core/zu_memory_pool.h"
#include "zuImageAlloc.h"

namespace {

// Depth indices in the order of the combination table: 8U, 16U, 8S, 16S, 32S, 32F.
enum { kD8U = 0, kD16U, kD8S, kD16S, kD32S, kD32F, kDepthCount };

int depthIndex(int depth) {
  switch (depth) {
    case IPL_DEPTH_8U: return kD8U;
    case IPL_DEPTH_16U: return kD16U;
    // The signed IPL depths carry the flag 0x80000000 and are unsigned constants, so they need the
    // cast to serve as labels in a switch on int.
    case static_cast<int>(IPL_DEPTH_8S): return kD8S;
    case static_cast<int>(IPL_DEPTH_16S): return kD16S;
    case static_cast<int>(IPL_DEPTH_32S): return kD32S;
    case IPL_DEPTH_32F: return kD32F;
    default: return -1;
  }
}

template <int I> struct DepthType;
template <> struct DepthType<kD8U> { typedef uint8_t T; };
template <> struct DepthType<kD16U> { typedef uint16_t T; };
template <> struct DepthType<kD8S> { typedef int8_t T; };
template <> struct DepthType<kD16S> { typedef int16_t T; };
template <> struct DepthType<kD32S> { typedef int32_t T; };
template <> struct DepthType<kD32F> { typedef float T; };

// Modes served per (source, destination) pair, one bit per zuGridMode.
constexpr int kMean = 1 << ZU_GRID_MEAN, kSum = 1 << ZU_GRID_SUM, kMax = 1 << ZU_GRID_MAX,
              kMin = 1 << ZU_GRID_MIN, kCount = 1 << ZU_GRID_COUNT;
constexpr int kAll = kMean | kSum | kMax | kMin | kCount;
constexpr int kMmc = kMax | kMin | kCount;
constexpr int kReal = kMean | kSum | kMax | kMin;
// Read at compile time by kernelIfServed. Adding a bit here is enough to instantiate and offer
// that kernel, but the value helpers must support the pair: a float source into an integer type
// can only be counted. Mean is not offered for 8-bit destinations, and Create's divisor limit
// relies on that.
constexpr int kModes[kDepthCount][kDepthCount] = {
    // destination: 8U    16U     8S      16S     32S     32F
    {kMmc, kAll, kMmc, kAll, kAll, kReal},                // source 8U
    {kCount, kMmc, kCount, kMmc, kAll, kReal},            // 16U
    {kCount, kCount, kMmc, kAll, kAll, kReal},            // 8S
    {kCount, kCount, kCount, kMmc, kAll, kReal},          // 16S
    {kCount, kCount, kCount, kCount, kAll, kReal},        // 32S
    {kCount, kCount, kCount, kCount, kCount, kReal},      // 32F
};

template <typename D>
double initialValue(int mode) {
  if (mode == ZU_GRID_MAX) {
    // numeric_limits<float>::min() is the smallest positive normal value, not the lowest one, so
    // float needs its own start value for a maximum.
    if (std::is_floating_point<D>::value) return -static_cast<double>(FLT_MAX);
    return static_cast<double>(std::numeric_limits<D>::min());
  }
  if (mode == ZU_GRID_MIN) {
    if (std::is_floating_point<D>::value) return static_cast<double>(FLT_MAX);
    return static_cast<double>(std::numeric_limits<D>::max());
  }
  return 0.0;
}

// Source value in the destination's type: integers wrap (two's complement), integers into
// float round to nearest.
template <typename D, typename S>
inline D convert(S s) {
  if constexpr (std::is_floating_point<D>::value) {
    return static_cast<D>(s);
  } else {
    static_assert(std::is_integral<S>::value, "only counts take float sources into integers");
    // Going through the unsigned type keeps values that fit and wraps the rest: int8 -1 becomes
    // 65535 and then int16 -1, while uint8 200 becomes int8 -56.
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(s));
  }
}

template <typename D>
inline D add(D a, D b) {
  if constexpr (std::is_floating_point<D>::value) {
    return a + b;
  } else {
    typedef std::make_unsigned_t<D> U;
    // Signed overflow would be undefined, so the sum is taken on unsigned values and cut back to
    // the type's width: for int16, 32767 + 1 gives -32768.
    return static_cast<D>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  }
}

template <typename D>
inline D divide(D value, int divisor) {
  if constexpr (std::is_floating_point<D>::value) {
    return value / static_cast<float>(divisor);
  } else {
    // Integer means are cut toward zero, so a sum of -7 over 2 pixels gives -3. The divisor is
    // narrowed to D, which holds only because Create limits the cell area.
    return static_cast<D>(value / static_cast<D>(divisor));
  }
}

template <int M, int SI, int DI>
int gridKernel(ZuImage* grid, const ZuImage* src, int cw, int ch) {
  typedef typename DepthType<SI>::T S;
  typedef typename DepthType<DI>::T D;
  // Cells accumulate across source rows, so the previous result must be overwritten before the
  // first row is read.
  cvSet(grid, cvScalarAll(initialValue<D>(M)), nullptr);

  const int w = src->width, h = src->height, gw = grid->width;
  for (int y = 0; y < h; ++y) {
    const S* s = reinterpret_cast<const S*>(src->imageData + static_cast<size_t>(y) * src->widthStep);
    // Source rows y with the same y / ch share one grid row. Each pass picks up the cell's running
    // value in c and writes it back after its stretch of pixels.
    D* g = reinterpret_cast<D*>(grid->imageData + static_cast<size_t>(y / ch) * grid->widthStep);
    for (int gx = 0, x0 = 0; gx < gw; ++gx, x0 += cw) {
      // With w = 10 and cw = 4 the stretches are 0-3, 4-7 and 8-9: at x0 = 8 only 2 pixels remain,
      // so x1 becomes 10. Comparing the remaining width means x0 + cw is computed only when it
      // lies within the row.
      const int x1 = (w - x0 < cw) ? w : x0 + cw;
      D c = g[gx];
      for (int x = x0; x < x1; ++x) {
        if constexpr (M == ZU_GRID_COUNT) {
          if (s[x] != 0) c = add<D>(c, D(1));
        } else {
          const D v = convert<D>(s[x]);
          if constexpr (M == ZU_GRID_SUM || M == ZU_GRID_MEAN) {
            c = add<D>(c, v);
          } else if constexpr (M == ZU_GRID_MAX) {
            if (c < v) c = v;
          } else {
            if (c > v) c = v;
          }
        }
      }
      g[gx] = c;
    }
  }

  if constexpr (M == ZU_GRID_MEAN) {
    // Divisor of each cell: the pixel count of its block (last column and row may be partial).
    const int gh = grid->height;
    const int remW = w - cw * (w / cw), remH = h - ch * (h / ch);
    // A remainder of 0 means the last block is full. For a 10 x 6 source with 4 x 3 cells, remW is
    // 2 and remH is 0, so cells in the last column divide by 2 * 3 = 6 and the others by 4 * 3 =
    // 12.
    const int effW = remW > 0 ? remW : cw, effH = remH > 0 ? remH : ch;
    for (int gy = 0; gy < gh; ++gy) {
      D* g = reinterpret_cast<D*>(grid->imageData + static_cast<size_t>(gy) * grid->widthStep);
      const int rowsIn = (gy == gh - 1) ? effH : ch;
      for (int gx = 0; gx < gw; ++gx) {
        const int colsIn = (gx == gw - 1) ? effW : cw;
        g[gx] = divide<D>(g[gx], colsIn * rowsIn);
      }
    }
  }
  return 1;
}

template <int M, int SI, int DI>
zuGridKernel kernelIfServed() {
  // The discarded branch is not instantiated inside a template, so gridKernel is never compiled
  // for an unserved combination, which could trip the static_assert in convert.
  if constexpr ((kModes[SI][DI] & (1 << M)) != 0) {
    return &gridKernel<M, SI, DI>;
  } else {
    return nullptr;
  }
}

template <int M, int SI>
zuGridKernel selectForSource(int di) {
  switch (di) {
    case kD8U: return kernelIfServed<M, SI, kD8U>();
    case kD16U: return kernelIfServed<M, SI, kD16U>();
    case kD8S: return kernelIfServed<M, SI, kD8S>();
    case kD16S: return kernelIfServed<M, SI, kD16S>();
    case kD32S: return kernelIfServed<M, SI, kD32S>();
    case kD32F: return kernelIfServed<M, SI, kD32F>();
    default: return nullptr;
  }
}

template <int M>
zuGridKernel selectForMode(int si, int di) {
  switch (si) {
    case kD8U: return selectForSource<M, kD8U>(di);
    case kD16U: return selectForSource<M, kD16U>(di);
    case kD8S: return selectForSource<M, kD8S>(di);
    case kD16S: return selectForSource<M, kD16S>(di);
    case kD32S: return selectForSource<M, kD32S>(di);
    case kD32F: return selectForSource<M, kD32F>(di);
    default: return nullptr;
  }
}

// Together with selectForMode and selectForSource, turns three run-time values into template
// arguments, one per level. A null result means that the combination is not served.
zuGridKernel selectKernel(int mode, int si, int di) {
  switch (mode) {
    case ZU_GRID_MEAN: return selectForMode<ZU_GRID_MEAN>(si, di);
    case ZU_GRID_SUM: return selectForMode<ZU_GRID_SUM>(si, di);
    case ZU_GRID_MAX: return selectForMode<ZU_GRID_MAX>(si, di);
    case ZU_GRID_MIN: return selectForMode<ZU_GRID_MIN>(si, di);
    case ZU_GRID_COUNT: return selectForMode<ZU_GRID_COUNT>(si, di);
    default: return nullptr;
  }
}

template <int Bytes>
void* cellAt(ZuImage* image, int row, int column) {
  // The offsets are widened before multiplying, so a large row index does not overflow int.
  return image->imageData + static_cast<ptrdiff_t>(row) * image->widthStep +
         static_cast<ptrdiff_t>(column) * Bytes;
}

// The mask drops the sign flag of the signed depths: 16S leaves 16, hence 2 bytes.
int elementBytes(int depth) { return (depth & 0xff) / 8; }

}  // namespace

zuGrid* zuGrid_Create(int srcWidth, int srcHeight, int srcDepth, int cellWidth, int cellHeight,
                      int mode, int dstDepth) {
  if (srcWidth < 1 || srcHeight < 1 || cellWidth < 1 || cellHeight < 1) return nullptr;
  const int si = depthIndex(srcDepth), di = depthIndex(dstDepth);
  if (mode < ZU_GRID_MEAN || mode > ZU_GRID_COUNT || si < 0 || di < 0) return nullptr;
  const zuGridKernel kernel = selectKernel(mode, si, di);
  if (kernel == nullptr) return nullptr;

  // A mean divides by up to a whole cell's pixel count in the destination's type: that count
  // must be a positive value of the type, or the division would use a wrapped (even zero)
  // divisor.
  if (mode == ZU_GRID_MEAN) {
    // The full cell size is tested even if the image is smaller than one cell. For a 16U mean, 255
    // x 257 = 65535 passes and 256 x 256 = 65536 is refused.
    const int64_t area = static_cast<int64_t>(cellWidth) * cellHeight;
    const int64_t limit = di == kD16U ? 65535 : di == kD16S ? 32767 : di == kD32S ? INT32_MAX
                                                                                 : INT64_MAX;
    if (area > limit) return nullptr;
  }

  // Rounds up so that a partial block gets its own cell: 10 / 4 is 2 with a remainder, giving 3.
  // Adding the remainder test avoids the overflow that srcWidth + cellWidth - 1 could cause.
  const int gridWidth = srcWidth / cellWidth + (srcWidth % cellWidth != 0 ? 1 : 0);
  const int gridHeight = srcHeight / cellHeight + (srcHeight % cellHeight != 0 ? 1 : 0);
  // OpenCV computes the row step and image size in int.
  const int64_t step = (static_cast<int64_t>(gridWidth) * elementBytes(dstDepth) + 7) & ~int64_t(7);
  if (step * gridHeight > INT32_MAX / 2) return nullptr;

  zuGrid* grid = static_cast<zuGrid*>(zuMemAlloc(sizeof(zuGrid)));
  if (grid == nullptr) return nullptr;
  std::memset(grid, 0, sizeof(zuGrid));
  grid->srcWidth = srcWidth;
  grid->srcHeight = srcHeight;
  grid->srcDepth = srcDepth;
  grid->cellWidth = cellWidth;
  grid->cellHeight = cellHeight;
  grid->mode = mode;
  grid->kernel = kernel;
  switch (elementBytes(dstDepth)) {
    case 1: grid->accessor = &cellAt<1>; break;
    case 2: grid->accessor = &cellAt<2>; break;
    default: grid->accessor = &cellAt<4>; break;
  }
  // The cells start zeroed.
  if (zuImageAlloc_Create(&grid->image, gridWidth, gridHeight, dstDepth, 1) != ZU_RESULT_OK) {
    grid->image = nullptr;
    // Frees the half-built grid and also sets the local pointer to null, so the return below
    // reports the failure.
    zuGrid_Release(&grid);
  }
  return grid;
}

zuEngineResult zuGrid_Process(zuGrid* grid, const ZuImage* source) {
  if (grid == nullptr || source == nullptr || source->imageData == nullptr) return ZU_RESULT_NULL;
  if (source->nChannels != 1) return ZU_RESULT_NOT_SUPPORTED;
  // The kernel was chosen for this source depth and the image sized for these dimensions; a taller
  // source would make y / ch run past the last grid row.
  if (source->depth != grid->srcDepth || source->width != grid->srcWidth ||
      source->height != grid->srcHeight)
    return ZU_RESULT_BAD_ARG;
  // Rows are read through the header's step: it must hold a whole row.
  if (source->widthStep < static_cast<int64_t>(source->width) * elementBytes(source->depth))
    return ZU_RESULT_BAD_ARG;
  return grid->kernel(grid->image, source, grid->cellWidth, grid->cellHeight);
}

// Hands out the grid's own image, not a copy: the next Process overwrites it and Release frees it,
// so the caller must not release it.
zuEngineResult zuGrid_GetImage(zuGrid* grid, ZuImage** out) {
  if (grid == nullptr || out == nullptr) return ZU_RESULT_NULL;
  *out = grid->image;
  return ZU_RESULT_OK;
}

// x and y are source pixel coordinates, not cell indices: with 4-pixel-wide cells, x = 9 leads to
// column 2. The address points to a value of the destination depth, so the caller must read it as
// that type.
zuEngineResult zuGrid_GetValue(zuGrid* grid, int x, int y, void** out) {
  if (grid == nullptr || out == nullptr) return ZU_RESULT_NULL;
  if (x < 0 || x >= grid->srcWidth || y < 0 || y >= grid->srcHeight) return ZU_RESULT_BAD_ARG;
  *out = grid->accessor(grid->image, y / grid->cellHeight, x / grid->cellWidth);
  return ZU_RESULT_OK;
}

zuEngineResult zuGrid_GetCellSize(zuGrid* grid, CvSize* size) {
  if (grid == nullptr) return ZU_RESULT_NULL;
  // A null size is accepted and still reports success.
  if (size != nullptr) *size = cvSize(grid->cellWidth, grid->cellHeight);
  return ZU_RESULT_OK;
}

void zuGrid_Release(zuGrid** pp) {
  if (pp == nullptr || *pp == nullptr) return;
  zuGrid* grid = *pp;
  // The image pointer is held in the record, so the image is released before the record is freed.
  zuImageAlloc_Release(&grid->image);
  void* record = grid;
  zuMemFree(&record);
  *pp = nullptr;
}
