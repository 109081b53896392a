/*
 * Decides for each foreground pixel of a mask whether it is shadow or object, by comparing the
 * frame with a background image of the same size. zuShadow_Process works in place on the mask in
 * two passes: codeRow replaces each foreground pixel by a code, then zuShadow_VoteCodes turns the
 * codes into the shadow value or 255 by a 3 x 3 vote. Two limits stay in the module between frames
 * and follow the averages of the frames processed. zuShadow_Init must have succeeded for the image
 * size first; zuShadow_Clear drops the buffers and the limits.
 */
#include "zuShadow.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <cstdlib>
#include <cstring>

#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int32_t kTextureLimitStart = 4;
constexpr int32_t kChromaLimitStart = 16;
constexpr int32_t kLimitFloor = 4;
constexpr int64_t kMinExamined = 64;
// First-pass codes: shadow candidate (read as -1 in the vote), colour mismatch, texture.
constexpr uint8_t kCandidate = 255;
constexpr uint8_t kMismatch = 3;
constexpr uint8_t kTextured = 4;
// A vote below this makes a pixel shadow.
constexpr int kVoteLimit = 8;

// Goes through a void* copy because zuMemFree takes a void**; the caller's own pointer is then set
// to null here.
void freeBuffer(uint16_t** p) {
  void* raw = *p;
  zuMemFree(&raw);
  *p = nullptr;
}

void* zeroedBlock(size_t bytes) {
  void* p = zuMemAlloc(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

// An image with a region of interest is refused because the row helpers compute addresses from
// imageData and widthStep alone and would ignore it.
bool isImage(const ZuImage* image, int channels) {
  return image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
         image->nChannels == channels && image->roi == nullptr &&
         image->widthStep >= image->width * channels;
}

bool hasSize(const ZuImage* image, const zuShadowParams& p) {
  return image->width == p.width && image->height == p.height;
}

// Fails until zuShadow_Init has completed for the current size. Init also uses it to decide
// whether the existing buffers can be kept.
zuEngineResult bufferCheck(const zuShadow* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  if (m->frameRows == nullptr || m->backgroundRows == nullptr || m->voteRows == nullptr ||
      m->workMask == nullptr || m->contourStorage == nullptr || !hasSize(m->workMask, m->params))
    return ZU_RESULT_NOT_SUPPORTED_VALUE;
  return ZU_RESULT_OK;
}

// The horizontal 1-4-6-4-1 sums of one 3-channel row into out (3 per column, columns 2..W-3).
void binomialRow(const uint8_t* src, int width, uint16_t* out) {
  // The sum reaches two columns to each side, hence the margins. The weights add up to 16, so the
  // largest sum is 16 * 255 = 4080 and fits 16 bits.
  for (int x = 2; x < width - 2; ++x) {
    const uint8_t* p = src + 3 * x;
    for (int ch = 0; ch < 3; ++ch) {
      out[3 * x + ch] = static_cast<uint16_t>(p[ch - 6] + 4 * p[ch - 3] + 6 * p[ch] +
                                              4 * p[ch + 3] + p[ch + 6]);
    }
  }
}

// The smoothed value of channel ch at column x: the vertical 1-4-6-4-1 sum of the five ring rows
// (oldest first) divided by 256.
inline int smoothed(const uint16_t* const rows[5], int x, int ch) {
  const int i = 3 * x + ch;
  // Both directions together weigh 16 * 16 = 256: a flat area of 100 gives 1600 per row, 25600 in
  // total and 100 again after the shift.
  return (rows[0][i] + 4 * rows[1][i] + 6 * rows[2][i] + 4 * rows[3][i] + rows[4][i]) >> 8;
}

// Local mean of channel ch at column x: (8 neighbours + 8 x centre) / 16 over a 3 x 3 window.
inline int localMean(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x, int ch) {
  const int i = 3 * x + ch;
  const int ring = up[i - 3] + up[i] + up[i + 3] + mid[i - 3] + mid[i + 3] + down[i - 3] +
                   down[i] + down[i + 3];
  return (ring + 8 * mid[i]) >> 4;
}

// Sums over the examined pixels of one frame. One pixel can add up to 65536 to chroma, so 32 bits
// could overflow from 32768 pixels on.
struct PassStats {
  int64_t count = 0;
  int64_t texture = 0;
  int64_t chroma = 0;
};

// First pass over one mask row r: the code of every foreground pixel.
void codeRow(const zuShadow* m, const uint16_t* const fr[5], const uint16_t* const br[5],
             const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* maskRow,
             PassStats* stats) {
  const int W = m->params.width;
  for (int x = 2; x < W - 2; ++x) {
    if (maskRow[x] == 0) continue;
    const int ys = smoothed(fr, x, 0), crs = smoothed(fr, x, 1), cbs = smoothed(fr, x, 2);
    const int yb = smoothed(br, x, 0), crb = smoothed(br, x, 1), cbb = smoothed(br, x, 2);
    const int ly = localMean(up, mid, down, x, 0);
    const int lcr = localMean(up, mid, down, x, 1);
    const int lcb = localMean(up, mid, down, x, 2);
    // Fine detail in the frame: how far the narrow 3 x 3 mean departs from the wide 5 x 5
    // smoothing of the same frame, with the two colour channels counting double. A flat area gives
    // 0.
    const int t = std::abs(ly - ys) + 2 * std::abs(lcr - crs) + 2 * std::abs(lcb - cbs);
    const int64_t fCb = cbs - 128, fCr = crs - 128, bCb = cbb - 128, bCr = crb - 128;
    const int64_t ff = fCb * fCb + fCr * fCr;
    const int64_t bb = bCb * bCb + bCr * bCr;
    const int64_t dot = bCb * fCb + bCr * fCr;
    const int64_t cross = bCb * fCr - fCb * bCr;
    // The pixel may be no brighter than the background and no darker than about half of it: with
    // yb = 100, ly = 60 passes (100 <= 120) and ly = 40 fails (100 > 80). Its colour strength may
    // be at most twice the background's.
    const bool brightness = ly <= yb && yb <= 2 * ly && ff <= 2 * bb;
    // Compares the colour directions without a root or an angle: a positive dot product and a
    // squared sine of at most one half keep them within 45 degrees of each other.
    const bool chromaticity = dot >= 1 && cross * cross <= (bb * ff) / 2;
    uint8_t code;
    // Texture is tested first, so a detailed pixel is never a candidate. For a nearly grey pixel
    // the direction means little, and ff below chromaLimit replaces that test; with ff = 0 the dot
    // product is 0 and only this way is left.
    if (t >= m->textureLimit)
      code = kTextured;
    else if (brightness && (chromaticity || ff < m->chromaLimit))
      code = kCandidate;
    else
      code = kMismatch;
    maskRow[x] = code;
    // Every examined pixel counts, whatever its code, so textured and mismatched pixels move the
    // limits too.
    ++stats->count;
    stats->texture += t;
    stats->chroma += ff + bb;
  }
}

// Sets the two-pixel border of the mask to 0.
void clearBorder(ZuImage* mask) {
  const int W = mask->width, H = mask->height;
  for (int y = 0; y < H; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(mask->imageData) + y * mask->widthStep;
    if (y < 2 || y >= H - 2) {
      std::memset(row, 0, W);
    } else {
      row[0] = row[1] = row[W - 2] = row[W - 1] = 0;
    }
  }
}

// Horizontal three-pixel sums of one row of codes, as wrapping bytes (a code 255 counts -1).
void voteRow(const uint8_t* codes, int width, uint8_t* out) {
  for (int x = 2; x < width - 2; ++x)
    out[x] = static_cast<uint8_t>(codes[x - 1] + codes[x] + codes[x + 1]);
}

uint8_t* maskRowAt(ZuImage* mask, int y) {
  return reinterpret_cast<uint8_t*>(mask->imageData) + y * mask->widthStep;
}

const uint8_t* rowAt(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData) + y * image->widthStep;
}

// Each new limit is three parts old and one part measured. With textureLimit 4 and a mean texture
// of 20 it becomes (12 + 20) / 4 = 8; with chromaLimit 16 and a mean chroma of 400 it becomes (48
// + 100) / 4 = 37. Frames with under 64 examined pixels change nothing, which also rules out a
// division by zero.
void adaptLimits(zuShadow* m, const PassStats& stats) {
  if (stats.count < kMinExamined) return;
  const int64_t t1 = (3 * int64_t(m->textureLimit) + stats.texture / stats.count) / 4;
  const int64_t t2 = (3 * int64_t(m->chromaLimit) + (stats.chroma / stats.count) / 4) / 4;
  m->textureLimit = static_cast<int32_t>(t1 > kLimitFloor ? t1 : kLimitFloor);
  m->chromaLimit = static_cast<int32_t>(t2 > kLimitFloor ? t2 : kLimitFloor);
}

void shadowTest(zuShadow* m, const ZuImage* frame, const ZuImage* background, ZuImage* mask) {
  const int W = m->params.width, H = m->params.height;
  const size_t ringRow = size_t(3) * W;
  // Rows r-2..r+2 of the ring; row y lives in slot y % 5.
  for (int y = 0; y < 4; ++y) {
    binomialRow(rowAt(frame, y), W, m->frameRows + (y % 5) * ringRow);
    binomialRow(rowAt(background, y), W, m->backgroundRows + (y % 5) * ringRow);
  }
  PassStats stats;
  for (int y = 2; y < H - 2; ++y) {
    // Only the newest row is computed per step; it overwrites the one no longer needed. At y = 7,
    // row 9 goes into slot 4 over row 4, and rows 5 to 9 are then read from slots 0 to 4.
    binomialRow(rowAt(frame, y + 2), W, m->frameRows + ((y + 2) % 5) * ringRow);
    binomialRow(rowAt(background, y + 2), W, m->backgroundRows + ((y + 2) % 5) * ringRow);
    const uint16_t* fr[5];
    const uint16_t* br[5];
    for (int k = 0; k < 5; ++k) {
      fr[k] = m->frameRows + ((y - 2 + k) % 5) * ringRow;
      br[k] = m->backgroundRows + ((y - 2 + k) % 5) * ringRow;
    }
    codeRow(m, fr, br, rowAt(frame, y - 1), rowAt(frame, y), rowAt(frame, y + 1),
            maskRowAt(mask, y), &stats);
  }
  // Must come before the vote: codeRow leaves the border untouched, and the vote at the outermost
  // inner pixels would read its raw mask values as codes.
  clearBorder(mask);
  zuShadow_VoteCodes(mask, m->voteRows);
  // Runs last, so the whole frame is judged with the same limits and the new ones apply from the
  // next frame.
  adaptLimits(m, stats);
}

}  // namespace

// The horizontal sums of row y + 1 are taken before row y is rewritten, so every vote reads
// first-pass codes only.
void zuShadow_VoteCodes(ZuImage* codes, uint8_t* voteRows) {
  const int W = codes->width, H = codes->height;
  if (W < 5 || H < 5) return;
  uint8_t* sums[3] = {voteRows, voteRows + W, voteRows + 2 * W};
  voteRow(maskRowAt(codes, 1), W, sums[1]);
  voteRow(maskRowAt(codes, 2), W, sums[2]);
  for (int y = 2; y < H - 2; ++y) {
    const uint8_t* above = sums[(y - 1) % 3];
    const uint8_t* here = sums[y % 3];
    uint8_t* below = sums[(y + 1) % 3];
    voteRow(maskRowAt(codes, y + 1), W, below);
    uint8_t* row = maskRowAt(codes, y);
    for (int x = 2; x < W - 2; ++x) {
      if (row[x] == 0) continue;
      // Nine codes sum to between -9 and 36, so the wrapped byte read as signed is exact. Four
      // mismatches and five candidates give 12 - 5 = 7, shadow; five and four give 15 - 4 = 11,
      // object. A lone mismatch amid background gives 3 and becomes shadow as well.
      const int sum = static_cast<int8_t>(static_cast<uint8_t>(above[x] + here[x] + below[x]));
      row[x] = sum < kVoteLimit ? kZuShadowValue : 255;
    }
  }
}

zuEngineResult zuShadow_Create(zuShadow** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  // The record has to start zeroed, because zuShadow_Init compares its size and clears its
  // pointers before setting them.
  void* record = zeroedBlock(sizeof(zuShadow));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  *slot = static_cast<zuShadow*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Release(zuShadow** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuShadow_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_SetDefaults(zuShadowParams* params) {
  if (params == nullptr) return ZU_RESULT_NULL;
  // All zero means the test is switched off and the size is unset.
  std::memset(params, 0, sizeof(*params));
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Clear(zuShadow* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  freeBuffer(&module->frameRows);
  freeBuffer(&module->backgroundRows);
  void* votes = module->voteRows;
  zuMemFree(&votes);
  module->voteRows = nullptr;
  zuImageAlloc_Release(&module->workMask);
  if (module->contourStorage != nullptr) cvReleaseMemStorage(&module->contourStorage);
  module->contourStorage = nullptr;
  // The parameters are kept; only zuShadow_Init gives the limits their start values again.
  module->textureLimit = 0;
  module->chromaLimit = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Init(zuShadow* module, const zuShadowParams* params) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (params == nullptr) {
    zuShadow_Clear(module);
    return ZU_RESULT_NULL;
  }
  const zuShadowParams p = *params;
  if (p.width < 1 || p.height < 1) {
    zuShadow_Clear(module);
    module->params = p;
    return ZU_RESULT_NOT_SUPPORTED_VALUE;
  }
  // With the size unchanged and the buffers complete, only the parameters are replaced, so
  // switching the test on or off keeps the adapted limits.
  if (p.width == module->params.width && p.height == module->params.height &&
      bufferCheck(module) == ZU_RESULT_OK) {
    module->params = p;
    return ZU_RESULT_OK;
  }
  zuShadow_Clear(module);
  module->params = p;
  // The contour storage's block: 88 bytes per pixel of a quarter of the image, which must fit an
  // int; a size beyond that is treated as an allocation failure.
  const int64_t blockSize = int64_t(88) * (int64_t(p.width) * p.height / 4);
  const size_t ringBytes = size_t(5) * 3 * size_t(p.width) * sizeof(uint16_t);
  bool ok = blockSize <= 0x7fffffff;
  if (ok) {
    module->frameRows = static_cast<uint16_t*>(zeroedBlock(ringBytes));
    module->backgroundRows = static_cast<uint16_t*>(zeroedBlock(ringBytes));
    module->voteRows = static_cast<uint8_t*>(zeroedBlock(size_t(3) * p.width));
    ok = module->frameRows != nullptr && module->backgroundRows != nullptr &&
         module->voteRows != nullptr &&
         zuImageAlloc_Create(&module->workMask, p.width, p.height, IPL_DEPTH_8U, 1) ==
             ZU_RESULT_OK;
  }
  if (ok) {
    // OpenCV reports errors by throwing; a null pointer sends them through the common cleanup
    // below. An image of under four pixels gives block size 0, for which OpenCV takes its default.
    try {
      module->contourStorage = cvCreateMemStorage(blockSize > 0 ? int(blockSize) : 0);
    } catch (...) {
      module->contourStorage = nullptr;
    }
    ok = module->contourStorage != nullptr;
  }
  // Frees whatever part was allocated. The new size stays in params, but bufferCheck now fails, so
  // a later call with the same size allocates again.
  if (!ok) {
    zuShadow_Clear(module);
    return ZU_RESULT_NO_MEMORY;
  }
  module->textureLimit = kTextureLimitStart;
  module->chromaLimit = kChromaLimitStart;
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_Process(zuShadow* module, const ZuImage* colorFrame,
                                const ZuImage* background, ZuImage* fgMask) {
  if (module == nullptr || colorFrame == nullptr || background == nullptr || fgMask == nullptr)
    return ZU_RESULT_NULL;
  // Frame and background must have the mask's size too: the test reads them row by row.
  if (!isImage(colorFrame, 3) || !isImage(background, 3) || !isImage(fgMask, 1) ||
      !hasSize(fgMask, module->params) || !hasSize(colorFrame, module->params) ||
      !hasSize(background, module->params))
    return ZU_RESULT_BAD_ARG;
  const zuEngineResult buffers = bufferCheck(module);
  if (buffers != ZU_RESULT_OK) return buffers;
  // The images and buffers are checked even when the test is off. Below five pixels either way no
  // pixel has a full 5 x 5 window, and the mask stays as it is.
  if (module->params.enabled == 0 || module->params.width < 5 || module->params.height < 5)
    return ZU_RESULT_OK;
  shadowTest(module, colorFrame, background, fgMask);
  return ZU_RESULT_OK;
}

zuEngineResult zuShadow_AddMaskBlobs(zuShadow* module, const ZuImage* fgMask,
                                     const zuSceneModel* sceneModel, const zuDynArray* blobArray,
                                     const ZuImage* blobLabels) {
  if (module == nullptr || fgMask == nullptr || sceneModel == nullptr || blobArray == nullptr ||
      blobLabels == nullptr)
    return ZU_RESULT_NULL;
  if (module->params.enabled == 0) return ZU_RESULT_OK;
  if (!isImage(fgMask, 1) || !hasSize(fgMask, module->params) ||
      blobLabels->imageData == nullptr || !hasSize(blobLabels, module->params))
    return ZU_RESULT_BAD_ARG;
  const zuEngineResult buffers = bufferCheck(module);
  if (buffers != ZU_RESULT_OK) return buffers;
  ZuImage* work = module->workMask;
  // cvFindContours may overwrite its source image, so it gets a copy; copying row by row allows
  // for different row strides.
  for (int y = 0; y < work->height; ++y)
    std::memcpy(maskRowAt(work, y), rowAt(fgMask, y), size_t(work->width));
  try {
    CvSeq* contours = nullptr;
    cvFindContours(work, module->contourStorage, &contours, sizeof(CvContour), CV_RETR_EXTERNAL,
                   CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0));
  } catch (...) {
    cvClearMemStorage(module->contourStorage);
    return ZU_RESULT_FAIL;
  }
  cvClearMemStorage(module->contourStorage);
  return ZU_RESULT_OK;
}
