// The per-frame storage's frame images: colour and BGR frames at the internal resolution, the
// luminance, smoothed copies, colour planes, scratch images, input-resolution images, the
// background images, the frame shift and the banded 3x3 Gaussian.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "zuChannels.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngine.h"
#include "zuImageUtils.h"
#include "zuPixelConvert.h"
#include "zuWorkerTeam.h"

using namespace zu_storage;

namespace {

// Runs job on the team, or on the calling thread alone when there is none.
void zuRunOnTeam(zuWorkerTeam* team, zuWorkerTeamJob job, void* arg) {
  // A missing team and a run that does not return ZU_RESULT_OK end the same way: the caller's
  // thread does the job as member 0 of 1. With these numbers zuCommonStorage_ExtractChannelBand
  // takes the whole image as its one band.
  if (team && zuWorkerTeam_Run(team, job, arg) == ZU_RESULT_OK) return;
  job(arg, 0, 1);
}

// Null is an ordinary answer here: zuRunOnTeam and zuCommonStorage_SmoothBanded both take it to
// mean one thread.
zuWorkerTeam* zuTeamOf(zuAllData* data) {
  return data && data->commonData ? data->commonData->workerTeam : nullptr;
}

// A header over rows [first, first + count) of img (no pixels of its own).
IplImage zuBandHeader(const ZuImage* img, int first, int count) {
  // The copied header keeps widthStep, so row padding is still skipped correctly, while height and
  // imageSize shrink to the band. With a widthStep of 640, a band from row 120 starts 76800 bytes
  // into the pixels. The band borrows those pixels and must not outlive img.
  IplImage band = *img;
  band.roi = nullptr;
  band.height = count;
  band.imageData = img->imageData + static_cast<ptrdiff_t>(first) * img->widthStep;
  band.imageSize = count * img->widthStep;
  return band;
}

// The manager is looked up through the engine on each call and not kept in the storage. Without an
// engine the result is null.
zuFGManager* zuFGManagerOf(zuCommonStorage* s) {
  return s->engine ? static_cast<zuFGManager*>(s->engine->modules[ZU_SLOT_FG_MANAGER]) : nullptr;
}

// Does no checking of its own: storageOf must have succeeded first, which proves inputData is set,
// and the plane returned may still be null.
ZuImage* zuPlane(zuAllData* data, int i) { return data->inputData->inputPlanes[i]; }

// OpenCV colour conversion between two images whose geometry the caller checked.
zuEngineResult zuConvert(const ZuImage* src, ZuImage* dst, int code) {
  try {
    cv::Mat d = mat(dst);
    cv::cvtColor(mat(src), d, code);
    // cvtColor allocates a new buffer when the destination header does not have the size and type
    // it needs. The result would then sit in d and dst would stay unchanged, so a moved data
    // pointer counts as failure.
    if (d.data != reinterpret_cast<uchar*>(dst->imageData)) return ZU_RESULT_FAIL;
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// cv::resize takes its output type from the source. If depth or channels differed, it would
// allocate a new matrix and leave dst untouched, hence the check first. Sizes may differ freely.
zuEngineResult zuResize(const ZuImage* src, ZuImage* dst, int interpolation) {
  if (src->nChannels != dst->nChannels || src->depth != dst->depth) return ZU_RESULT_BAD_ARG;
  try {
    cv::Mat d = mat(dst);
    cv::resize(mat(src), d, d.size(), 0, 0, interpolation);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// Geometry must match exactly, because copyTo on a header of another size or type would allocate a
// new buffer and the pixels would never reach dst.
zuEngineResult zuCopy(const ZuImage* src, ZuImage* dst) {
  if (!sameSize(src, dst) || src->nChannels != dst->nChannels || src->depth != dst->depth)
    return ZU_RESULT_BAD_ARG;
  mat(src).copyTo(mat(dst));
  return ZU_RESULT_OK;
}

// ---- luminance extraction on the team ----
struct zuExtractJob {
  // One instance is shared by all members of the team and only read by them. It lives on the
  // caller's stack and borrows both images.
  const ZuImage* src;
  ZuImage* dst;
};

// ---- banded smoothing ----
struct zuSmoothJob {
  const ZuImage* src;
  ZuImage* dst;
  // Rows in each band except the last, which also takes the remainder of the division.
  int bandRows;
  // May be smaller than the number of team members; members with a higher index do nothing.
  int bands;
};

// One row of the 3x3 Gaussian (1 2 1 by 1 2 1, sixteenths, rounded) from three source rows,
// elements [x0, x1) of a row of n elements, cn interleaved channels, replicated at both ends.
void zuGaussian3Row(const uint8_t* __restrict r0, const uint8_t* __restrict r1,
                    const uint8_t* __restrict r2, uint8_t* __restrict out, int n, int cn) {
  // Column sums of a block, one pixel of margin on each side, then the row pass.
  constexpr int kBlock = 1536;  // a multiple of 1 and 3
  // A column sum is at most 4 * 255 = 1020, so 16 bits are plenty. The 6 extra elements hold one
  // pixel of margin on each side for up to three channels.
  uint16_t v[kBlock + 6];
  // Working in blocks keeps the buffer at a fixed size for rows of any width. Since kBlock is a
  // multiple of cn, a block always starts on a whole pixel, and the margins make the result
  // independent of where blocks meet.
  for (int x0 = 0; x0 < n; x0 += kBlock) {
    const int x1 = std::min(n, x0 + kBlock);
    // The margin is cut off at the ends of the row, where no neighbour exists; the first and last
    // pixel loops below make up for it.
    const int lo = std::max(x0 - cn, 0), hi = std::min(x1 + cn, n);
    uint16_t* __restrict col = v;
    for (int i = lo; i < hi; ++i)
      col[i - lo] = static_cast<uint16_t>(r0[i] + 2 * r1[i] + r2[i]);
    const uint16_t* c = v - lo;  // c[i] is the column sum of element i
    int i = x0;
    // Runs only in the first block. The pixel counts as its own left neighbour, so its weight
    // grows from 2 to 3, and in a row one pixel wide it is the right neighbour too. With all
    // sources at 100 the column sum is 400, and (3 * 400 + 400 + 8) >> 4 = 100.
    for (; i < x1 && i < cn; ++i)  // first pixel: its left neighbour is itself
      out[i] = static_cast<uint8_t>((3 * c[i] + (i + cn < n ? c[i + cn] : c[i]) + 8) >> 4);
    // Stops one pixel before the end of the row, since c[i + cn] does not exist for the last
    // pixel. In all blocks but those reaching the row's end, x1 is the limit.
    const int mid = std::min(x1, n - cn);
    for (; i < mid; ++i)
      out[i] = static_cast<uint8_t>((c[i - cn] + 2 * c[i] + c[i + cn] + 8) >> 4);
    for (; i < x1; ++i)  // last pixel: its right neighbour is itself
      out[i] = static_cast<uint8_t>((c[i - cn] + 3 * c[i] + 8) >> 4);
  }
}

// The 3x3 Gaussian of an 8-bit one- or three-channel image with replicated borders, as OpenCV's
// GaussianBlur (size 3, sigma 0) computes it: the kernel is exact in fixed point, so the result
// is the rounded sixteenth of the weighted sum. dst may be src.
void zuGaussian3(const cv::Mat& src, cv::Mat& dst) {
  const int cn = src.channels();
  // The row routine needs source and destination that do not overlap, because its pointers are
  // declared __restrict and writing row y in place would spoil the input of row y + 1. In-place
  // calls and other formats go to OpenCV, which handles them with the same border rule.
  if (src.depth() != CV_8U || (cn != 1 && cn != 3) || dst.size() != src.size() ||
      dst.type() != src.type() || src.data == dst.data) {
    cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    return;
  }
  // n counts elements, not pixels: 320 columns of three channels give 960. Clamping the row index
  // to 0 and h - 1 repeats the top and bottom rows.
  const int h = src.rows, n = src.cols * cn;
  for (int y = 0; y < h; ++y)
    zuGaussian3Row(src.ptr<uint8_t>(std::max(y - 1, 0)), src.ptr<uint8_t>(y),
                   src.ptr<uint8_t>(std::min(y + 1, h - 1)), dst.ptr<uint8_t>(y), n, cn);
}

}  // namespace

// Team job: copies channel 0 of its band of rows. With 10 rows and 4 members b is 2, so the bands
// start at rows 0, 2, 4 and 6 and the last has 4 rows. No row depends on another, so the bands
// need no treatment at their seams.
int zuCommonStorage_ExtractChannelBand(void* arg, int index, int count) {
  const zuExtractJob* job = static_cast<const zuExtractJob*>(arg);
  const int h = job->dst->height;
  const int b = h / count;
  const int first = index * b;
  const int rowsOf = index == count - 1 ? h - first : b;
  // With fewer rows than members b is 0: 3 rows on 4 members leave the first three idle and give
  // the last one all 3 rows.
  if (rowsOf <= 0) return ZU_RESULT_OK;
  IplImage s = zuBandHeader(job->src, first, rowsOf);
  IplImage d = zuBandHeader(job->dst, first, rowsOf);
  return zuExtractChannel(&s, &d, 0);
}

// Team job: smooths one band as if it were an image of its own. At an inner seam the band's edge
// row is repeated in place of the neighbour band's row, so the rows next to each seam come out
// inexact until zuCommonStorage_SmoothBanded overwrites them. The split comes from the job, not
// from the member count passed in.
int zuCommonStorage_SmoothBand(void* arg, int index, int) {
  const zuSmoothJob* job = static_cast<const zuSmoothJob*>(arg);
  if (index >= job->bands) return ZU_RESULT_OK;
  const int h = job->src->height;
  const int first = index * job->bandRows;
  const int end = index == job->bands - 1 ? h : first + job->bandRows;
  try {
    cv::Mat d = rows(job->dst, first, end);
    // Headers made by rows() know nothing of the surrounding image, so even the OpenCV path cannot
    // read past the band.
    zuGaussian3(rows(job->src, first, end), d);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// Smooths on the team with the result a single pass would give: each band is filtered alone, then
// the two rows at each seam are replaced by rows from a strip that saw both sides. With 10 rows
// and 4 members there are 4 bands of b = 2, seams at rows 2, 4 and 6, and the replaced rows are
// 1-2, 3-4 and 5-6. dst may share its pixels with src.
zuEngineResult zuCommonStorage_SmoothBanded(zuWorkerTeam* team, const ZuImage* src,
                                            ZuImage* dst) {
  if (!src || !dst) return ZU_RESULT_NULL;
  if (!isValid(src) || !isValid(dst) || src->depth != IPL_DEPTH_8U || dst->depth != IPL_DEPTH_8U ||
      (src->nChannels != 1 && src->nChannels != 3) || src->nChannels != dst->nChannels ||
      !sameSize(src, dst))
    return ZU_RESULT_BAD_ARG;
  const int h = src->height;
  const int members = team ? team->count : 1;
  // Every band keeps at least two rows so that each seam strip lies inside the image.
  const int bands = std::max(1, std::min(members, h / 2));
  try {
    // One band has no seams and needs no scratch images; zuGaussian3 deals with src and dst being
    // the same. Images under four rows always end up here, as h / 2 is then at most 1.
    if (bands == 1) {
      cv::Mat d = mat(dst);
      zuGaussian3(mat(src), d);
      return ZU_RESULT_OK;
    }
    // The bands read their own rows only; a shared source is copied first so that no band
    // reads rows another band has already written. The copy and the seam strips live in the
    // team's scratch images, kept from call to call.
    ZuImage** scratch = team->scratch + (src->nChannels == 3 ? 2 : 0);
    // Scratch slots 0 and 1 belong to one-channel images, 2 and 3 to three-channel ones, so
    // alternating luminance and colour calls do not keep re-creating each other's buffers.
    const ZuImage* source = src;
    if (src->imageData == dst->imageData) {
      if (ensureImage(&scratch[0], src->width, h, IPL_DEPTH_8U, src->nChannels) != 1)
        return ZU_RESULT_NO_MEMORY;
      mat(src).copyTo(mat(scratch[0]));
      source = scratch[0];
    }
    const int b = h / bands;
    // Seam strips: rows s*b - 2 .. s*b + 1 smoothed on their own; the middle two are exact.
    if (ensureImage(&scratch[1], src->width, 4 * (bands - 1), IPL_DEPTH_8U, src->nChannels) != 1)
      return ZU_RESULT_NO_MEMORY;
    ZuImage* strips = scratch[1];
    for (int s = 1; s < bands; ++s) {
      cv::Mat out = rows(strips, 4 * (s - 1), 4 * s);
      // The outer two rows of a strip lack a true neighbour and are dropped later. With b at least
      // 2, s * b - 2 is never negative and s * b + 2 never exceeds h.
      zuGaussian3(rows(source, s * b - 2, s * b + 2), out);
    }
    zuSmoothJob job{source, dst, b, bands};
    zuRunOnTeam(team, zuCommonStorage_SmoothBand, &job);
    // This must come after the bands have finished, because they write the same seam rows with
    // inexact values.
    for (int s = 1; s < bands; ++s)
      rows(strips, 4 * (s - 1) + 1, 4 * (s - 1) + 3).copyTo(rows(dst, s * b - 1, s * b + 1));
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// Null data is an error, but a missing team is not: the image is then smoothed as a single band.
zuEngineResult zuCommonStorage_SmoothImage(zuAllData* data, const ZuImage* src, ZuImage* dst) {
  if (!data) return ZU_RESULT_NULL;
  return zuCommonStorage_SmoothBanded(zuTeamOf(data), src, dst);
}

// ---- colour frame ----

zuEngineResult zuCommonStorage_GetColorImage(zuAllData* data, ZuImage** image) {
  // Serves the frame in YCrCb order at the internal resolution. BGR formats are converted from the
  // BGR frame, and zuCommonStorage_GetBgrImage in turn calls this method for all other formats.
  // Both decide with isBgrFormat on the same pixelFormat, which is what keeps the two from calling
  // each other endlessly. The image stays owned by the storage.
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->colorValid) {
    *image = s->color;
    return ZU_RESULT_OK;
  }
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&s->color, W, H, IPL_DEPTH_8U, 3) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  const int fmt = data->inputData->pixelFormat;
  if (isBgrFormat(fmt)) {
    ZuImage* bgr = nullptr;
    if (zuCommonStorage_GetBgrImage(data, &bgr) != ZU_RESULT_OK || !isValid(bgr))
      return ZU_RESULT_NULL;
    if (zuConvert(bgr, s->color, cv::COLOR_BGR2YCrCb) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    s->colorValid = 1;
    *image = s->color;
    return ZU_RESULT_OK;
  }
  if (fmt < 0 || fmt >= ZU_PIXEL_FORMAT_COUNT) return ZU_RESULT_NOT_SUPPORTED;
  ZuImage* p1 = zuPlane(data, 0);
  ZuImage* p2 = zuPlane(data, 1);
  ZuImage* p3 = zuPlane(data, 2);
  if (!isValid(p1)) return ZU_RESULT_NULL;
  // Sensor type 1: plane 1 is equalised first and takes its place. Only the formats whose
  // plane 1 is a luma plane of its own can be equalised; the packed formats convert as given.
  const bool packed = fmt == 3 || fmt == 4 || fmt == 9;
  // Equalising goes to a plane of the storage and only the local pointer p1 is switched, so the
  // caller's input is not modified. If zuEqualizeLuma returns anything but 0, the plane is used as
  // it came.
  if (data->inputData->sensorType == 1 && !packed) {
    zuCommonStorageExt* e = s->ext;
    if (ensureImage(&e->equalizedPlane, p1->width, p1->height, IPL_DEPTH_8U, 1) != 1 ||
        ensureImage(&e->equalizedBgr, p1->width, p1->height, IPL_DEPTH_8U, 3) != 1)
      return ZU_RESULT_NO_MEMORY;
    if (zuEqualizeLuma(p1, e->equalizedPlane, e->equalizerState) == 0) p1 = e->equalizedPlane;
  }
  const float f = data->commonData->scaleFactor;
  // The range test comes before lround, whose result is unspecified for NaN, infinity or values
  // too large for long.
  const bool inRange = std::isfinite(f) && f > 0.0f && f < 65536.0f;
  const long k = inRange ? std::lround(f) : 0;
  // Decimation needs a whole factor that is 1, 3 or even. A factor of 2.0 gives k = 2 and
  // decimates; 2.5 rounds to 3, which differs from f, and 5.0 is whole but odd, so both go through
  // the full-size image and a resize.
  const bool decimate = inRange && static_cast<float>(k) == f && k > 0 &&
                        (k == 1 || k == 3 || k % 2 == 0);
  // A frame the converter would refuse leaves the colour frame invalid: its pixels are those of
  // an earlier frame (or none) and are not served.
  if (fmt != 9 || decimate) {
    ZuImage* target = decimate ? s->color : nullptr;
    if (!decimate) {
      if (ensureImage(&s->inputColorWork, p1->width, p1->height, IPL_DEPTH_8U, 3) != 1)
        return ZU_RESULT_NO_MEMORY;
      target = s->inputColorWork;
    }
    if (!zuPixelConvert_Fits(fmt, p1, p2, p3, target, decimate)) return ZU_RESULT_BAD_ARG;
  }
  // The decimating converters write straight into the colour frame at the internal resolution,
  // with no intermediate image.
  if (decimate) {
    switch (fmt) {
      case 1: zuPlanar420ToPacked_Decimate(p1, p2, p3, s->color); break;
      case 2: zuPlanar422ToPacked_Decimate(p1, p2, p3, s->color); break;
      case 3: zuInterleaved422ToPacked_Decimate(p1, s->color); break;
      case 4: zuInterleaved422FieldsToPacked_Decimate(p1, s->color); break;
      case 5: zuSemiPlanar420ToPacked_Decimate(p1, p2, s->color); break;
      case 6: zuSemiPlanar422ToPacked_Decimate(p1, p2, s->color); break;
      case 8: zuSemiPlanar420ToPacked2_Decimate(p1, p2, s->color); break;
      case 9: zuYCrCbToPacked_Decimate(p1, s->color); break;
      default: return ZU_RESULT_NOT_SUPPORTED;
    }
  } else {
    // Other factors take two steps: convert at input size, then scale bilinearly. For formats
    // other than 9 the work image already has this geometry, so the call changes nothing.
    if (ensureImage(&s->inputColorWork, p1->width, p1->height, IPL_DEPTH_8U, 3) != 1)
      return ZU_RESULT_NO_MEMORY;
    ZuImage* work = s->inputColorWork;
    switch (fmt) {
      case 1: zuPlanar420ToPacked(p1, p2, p3, work); break;
      case 2: zuPlanar422ToPacked(p1, p2, p3, work); break;
      case 3: zuInterleaved422ToPacked(p1, work); break;
      case 4: zuInterleaved422FieldsToPacked(p1, work); break;
      case 5: zuSemiPlanar420ToPacked(p1, p2, work); break;
      case 6: zuSemiPlanar422ToPacked(p1, p2, work); break;
      case 8: zuSemiPlanar420ToPacked2(p1, p2, work); break;
      case 9:
        if (zuCopy(p1, work) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
        break;
      default: return ZU_RESULT_NOT_SUPPORTED;
    }
    if (zuResize(work, s->color, cv::INTER_LINEAR) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  }
  // Set only once the pixels are complete. The error returns above leave the flag at 0, so the
  // next request tries again.
  s->colorValid = 1;
  *image = s->color;
  return ZU_RESULT_OK;
}

// Counterpart of zuCommonStorage_GetColorImage: BGR formats are built from plane 1 here, other
// formats by converting the finished colour frame back. For those formats any equalising has
// already happened in the colour frame.
zuEngineResult zuCommonStorage_GetBgrImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->bgrValid) {
    *image = s->bgr;
    return ZU_RESULT_OK;
  }
  ZuImage* p1 = zuPlane(data, 0);
  if (!p1 || !p1->imageData) return ZU_RESULT_FAIL;
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&s->bgr, W, H, IPL_DEPTH_8U, 3) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  const int fmt = data->inputData->pixelFormat;
  zuEngineResult r;
  if (isBgrFormat(fmt)) {
    if (!isImage(p1, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
    // Both the factor and the actual size must agree before resampling is skipped, since zuCopy
    // refuses images of different sizes.
    const bool unscaled = data->commonData->scaleFactor == 1.0f && sameSize(p1, s->bgr);
    if (data->inputData->sensorType == 1) {
      zuCommonStorageExt* e = s->ext;
      if (ensureImage(&e->equalizedPlane, p1->width, p1->height, IPL_DEPTH_8U, 1) != 1 ||
          ensureImage(&e->equalizedBgr, p1->width, p1->height, IPL_DEPTH_8U, 3) != 1)
        return ZU_RESULT_NO_MEMORY;
      // For sensor type 1 the frame is reduced to luminance, equalised in place and spread back
      // over three channels, so B, G and R are equal in each pixel and the colour is gone.
      r = zuConvert(p1, e->equalizedPlane, cv::COLOR_BGR2GRAY);
      if (r == ZU_RESULT_OK) zuEqualizeLuma(e->equalizedPlane, e->equalizedPlane, e->equalizerState);
      if (r == ZU_RESULT_OK) r = zuConvert(e->equalizedPlane, e->equalizedBgr, cv::COLOR_GRAY2BGR);
      if (r == ZU_RESULT_OK)
        r = unscaled ? zuCopy(e->equalizedBgr, s->bgr)
                     : zuResize(e->equalizedBgr, s->bgr, cv::INTER_NEAREST);
    } else {
      r = unscaled ? zuCopy(p1, s->bgr) : zuResize(p1, s->bgr, cv::INTER_LINEAR);
    }
  } else {
    ZuImage* color = nullptr;
    r = zuCommonStorage_GetColorImage(data, &color);
    if (r != ZU_RESULT_OK) return r;
    r = zuConvert(color, s->bgr, cv::COLOR_YCrCb2BGR);
  }
  if (r != ZU_RESULT_OK) return r;
  s->bgrValid = 1;
  *image = s->bgr;
  return ZU_RESULT_OK;
}

// BGR formats get their luminance from a weighted BGR conversion; for the others it is already
// channel 0 of the colour frame and only has to be copied out.
zuEngineResult zuCommonStorage_GetGrayImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->grayValid) {
    *image = s->gray;
    return ZU_RESULT_OK;
  }
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&s->gray, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  ZuImage* src = nullptr;
  if (isBgrFormat(data->inputData->pixelFormat)) {
    if (zuCommonStorage_GetBgrImage(data, &src) != ZU_RESULT_OK || !isValid(src))
      return ZU_RESULT_NULL;
    if (zuConvert(src, s->gray, cv::COLOR_BGR2GRAY) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  } else {
    if (zuCommonStorage_GetColorImage(data, &src) != ZU_RESULT_OK || !isValid(src))
      return ZU_RESULT_NULL;
    // zuCommonStorage_ExtractChannelBand derives its bands from the destination height and applies
    // them to the source, so a shorter source would be read beyond its end.
    if (!sameSize(src, s->gray)) return ZU_RESULT_BAD_ARG;
    zuExtractJob job{src, s->gray};
    zuRunOnTeam(zuTeamOf(data), zuCommonStorage_ExtractChannelBand, &job);
  }
  s->grayValid = 1;
  *image = s->gray;
  return ZU_RESULT_OK;
}

namespace {

// Serves the frame's smoothed copy of what `source` gives, computed on first request and kept
// in `cache` until the next frame start.
zuEngineResult smoothedOf(zuAllData* data, zuEngineResult (*source)(zuAllData*, ZuImage**),
                          int channels, int& valid, ZuImage*& cache, ZuImage** image) {
  // valid and cache are references to fields of the storage, so setting them here is what makes
  // the result last. A failure leaves valid at 0.
  if (!valid) {
    ZuImage* src = nullptr;
    zuEngineResult r = source(data, &src);
    if (r != ZU_RESULT_OK) return r;
    // The size follows the source image, not the internal resolution. channels must match the
    // source too, or zuCommonStorage_SmoothImage answers ZU_RESULT_BAD_ARG.
    if (ensureImage(&cache, src->width, src->height, IPL_DEPTH_8U, channels) != 1)
      return ZU_RESULT_NO_MEMORY;
    r = zuCommonStorage_SmoothImage(data, src, cache);
    if (r != ZU_RESULT_OK) return r;
    valid = 1;
  }
  *image = cache;
  return ZU_RESULT_OK;
}

}  // namespace

// A first request may trigger the whole chain of input conversion, luminance and smoothing. Each
// stage is cached under its own flag, so later requests for any of them are cheap.
zuEngineResult zuCommonStorage_GetSmoothedGrayImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  return smoothedOf(data, zuCommonStorage_GetGrayImage, 1, s->smoothedGrayValid, s->smoothedGray, image);
}

zuEngineResult zuCommonStorage_GetSmoothedColorImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  return smoothedOf(data, zuCommonStorage_GetColorImage, 3, s->smoothedColorValid, s->smoothedColor, image);
}

namespace {

zuEngineResult zuSplitInto(const ZuImage* src, ZuImage** planes, int* valid, ZuImage** p1,
                           ZuImage** p2, ZuImage** p3) {
  // An unusable or null source yields whatever code zuSplitChannels3 returns for null arguments.
  // The output pointers and the valid flag stay untouched, as they do on the other failures.
  if (!isImage(src, IPL_DEPTH_8U, 3)) return zuSplitChannels3(nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i)
    if (ensureImage(&planes[i], src->width, src->height, IPL_DEPTH_8U, 1) != 1)
      return ZU_RESULT_NO_MEMORY;
  const zuEngineResult r = zuSplitChannels3(src, planes[0], planes[1], planes[2]);
  if (r != ZU_RESULT_OK) return r;
  *valid = 1;
  *p1 = planes[0];
  *p2 = planes[1];
  *p3 = planes[2];
  return r;
}

}  // namespace

zuEngineResult zuCommonStorage_GetColorPlanes(zuAllData* data, ZuImage** p1, ZuImage** p2,
                                              ZuImage** p3) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !p1 || !p2 || !p3) return ZU_RESULT_NULL;
  if (s->colorPlanesValid) {
    *p1 = s->colorPlanes[0], *p2 = s->colorPlanes[1], *p3 = s->colorPlanes[2];
    return ZU_RESULT_OK;
  }
  ZuImage* color = nullptr;
  // The code from zuCommonStorage_GetColorImage is not passed on; a null source makes zuSplitInto
  // choose the error.
  if (zuCommonStorage_GetColorImage(data, &color) != ZU_RESULT_OK) color = nullptr;
  return zuSplitInto(color, s->colorPlanes, &s->colorPlanesValid, p1, p2, p3);
}

zuEngineResult zuCommonStorage_GetPreviousColorPlanes(zuAllData* data, ZuImage** p1,
                                                      ZuImage** p2, ZuImage** p3) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !p1 || !p2 || !p3) return ZU_RESULT_NULL;
  if (s->prevColorPlanesValid) {
    *p1 = s->prevColorPlanes[0], *p2 = s->prevColorPlanes[1], *p3 = s->prevColorPlanes[2];
    return ZU_RESULT_OK;
  }
  // The source is the earlier frame held in the common data. zuCommonStorage_ShiftFrame moves only
  // the current frame and therefore leaves these planes valid.
  return zuSplitInto(data->commonData->prevColorFrame, s->prevColorPlanes,
                     &s->prevColorPlanesValid, p1, p2, p3);
}

// ---- scratch images ----
namespace {

// There is no valid flag because the contents mean nothing between uses: each call for a slot
// gives the same buffer with whatever the last user left in it. Sizes are rounded down, so 162
// columns over 4 give 40. A null image only makes sure the buffer exists.
zuEngineResult zuScratch(zuAllData* data, ZuImage** slot, int divisor, ZuImage** image) {
  if (!storageOf(data)) return ZU_RESULT_NULL;
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(slot, W / divisor, H / divisor, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  if (image) *image = *slot;
  return ZU_RESULT_OK;
}

// Small frames are reduced less: 128 x 96 is halved to 64 x 48, while 160 x 120 is quartered to 40
// x 30. One dimension below its limit is enough to choose 2.
int zuReducedDivisor(zuAllData* data) {
  return internalWidth(data) < 160 || internalHeight(data) < 120 ? 2 : 4;
}

}  // namespace

// divisorExpr is expanded inside the function and evaluated after the storage check. That order
// matters for zuReducedDivisor(data), which reads commonData without testing it.
#define ZU_SCRATCH_GETTER(name, field, divisorExpr)                               \
  zuEngineResult name(zuAllData* data, ZuImage** image) {                         \
    zuCommonStorage* s = storageOf(data);                                         \
    if (!s) return ZU_RESULT_NULL;                                                \
    return zuScratch(data, &s->field, divisorExpr, image);                        \
  }
// Each getter has a slot of its own, so one piece of work can hold several images at once. Quarter
// and reduced images are separate buffers even when their sizes agree.
ZU_SCRATCH_GETTER(zuCommonStorage_GetQuarterImage1, quarter[0], 4)
ZU_SCRATCH_GETTER(zuCommonStorage_GetQuarterImage2, quarter[1], 4)
ZU_SCRATCH_GETTER(zuCommonStorage_GetQuarterImage3, quarter[2], 4)
ZU_SCRATCH_GETTER(zuCommonStorage_GetReducedImage1, reduced[0], zuReducedDivisor(data))
ZU_SCRATCH_GETTER(zuCommonStorage_GetReducedImage2, reduced[1], zuReducedDivisor(data))
ZU_SCRATCH_GETTER(zuCommonStorage_GetReducedImage3, reduced[2], zuReducedDivisor(data))
#undef ZU_SCRATCH_GETTER

// ---- input-resolution images ----

zuEngineResult zuCommonStorage_GetInputColorImage(zuAllData* data, ZuImage** image) {
  // Cleared before any check, so a caller sees null after a failure. The getters at internal
  // resolution leave *image alone in that case.
  if (image) *image = nullptr;
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int fmt = data->inputData->pixelFormat;
  // Tested before the cache, so an unsupported format is refused even if an image of an earlier
  // format is still marked valid.
  if (fmt == 3 || fmt == 4 || fmt == 7 || fmt < 0 || fmt >= ZU_PIXEL_FORMAT_COUNT)
    return ZU_RESULT_NOT_SUPPORTED;
  if (e->inputColorValid && e->inputColor) {
    *image = e->inputColor;
    return ZU_RESULT_OK;
  }
  ZuImage* p1 = zuPlane(data, 0);
  ZuImage* p2 = zuPlane(data, 1);
  ZuImage* p3 = zuPlane(data, 2);
  if (!isValid(p1)) return ZU_RESULT_NULL;
  if (ensureImage(&e->inputColor, p1->width, p1->height, IPL_DEPTH_8U, 3) != 1)
    return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = ZU_RESULT_OK;
  switch (fmt) {
    case 0: r = isImage(p1, IPL_DEPTH_8U, 3) ? zuConvert(p1, e->inputColor, cv::COLOR_BGR2YCrCb)
                                             : ZU_RESULT_BAD_ARG;
            break;
    case 1:
    case 2:
    case 5:
    case 6:
    case 8:
      // The planar converters' results are not looked at below, so all geometry checks for them
      // must pass here first. Formats 0 and 9 report through r instead.
      if (!zuPixelConvert_Fits(fmt, p1, p2, p3, e->inputColor, false)) return ZU_RESULT_BAD_ARG;
      break;
    default: break;
  }
  switch (fmt) {
    case 0: break;  // converted above
    case 1: zuPlanar420ToPacked(p1, p2, p3, e->inputColor); break;
    case 2: zuPlanar422ToPacked(p1, p2, p3, e->inputColor); break;
    case 5: zuSemiPlanar420ToPacked(p1, p2, e->inputColor); break;
    case 6: zuSemiPlanar422ToPacked(p1, p2, e->inputColor); break;
    case 8: zuSemiPlanar420ToPacked2(p1, p2, e->inputColor); break;
    case 9: r = zuCopy(p1, e->inputColor); break;
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
  if (r != ZU_RESULT_OK) return r;
  e->inputColorValid = 1;
  *image = e->inputColor;
  return ZU_RESULT_OK;
}

// Five formats carry luminance in a plane of its own and are served without a copy, so the pointer
// then belongs to the input and lasts only as long as it does. Formats 0, 3, 4 and 9 are converted
// once and cached.
zuEngineResult zuCommonStorage_GetInputGrayImage(zuAllData* data, ZuImage** image) {
  if (image) *image = nullptr;
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int fmt = data->inputData->pixelFormat;
  if (fmt == 7 || fmt < 0 || fmt >= ZU_PIXEL_FORMAT_COUNT) return ZU_RESULT_NOT_SUPPORTED;
  ZuImage* p1 = zuPlane(data, 0);
  if (!isValid(p1)) return ZU_RESULT_NULL;
  if (fmt == 1 || fmt == 2 || fmt == 5 || fmt == 6 || fmt == 8) {
    *image = p1;  // the luma plane itself; callers must not write into it
    return ZU_RESULT_OK;
  }
  if (e->inputGrayValid && e->inputGray) {
    *image = e->inputGray;
    return ZU_RESULT_OK;
  }
  if (ensureImage(&e->inputGray, p1->width, p1->height, IPL_DEPTH_8U, 1) != 1)
    return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = ZU_RESULT_OK;
  switch (fmt) {
    case 0: r = isImage(p1, IPL_DEPTH_8U, 3) ? zuConvert(p1, e->inputGray, cv::COLOR_BGR2GRAY)
                                             : ZU_RESULT_BAD_ARG;
            break;
    case 3: zuInterleaved422ToGray(p1, e->inputGray); break;
    case 4: zuInterleaved422FieldsToGray(p1, e->inputGray); break;
    case 9: zuYCrCbToGray(p1, e->inputGray); break;
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
  if (r != ZU_RESULT_OK) return r;
  e->inputGrayValid = 1;
  *image = e->inputGray;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetInputBgrImage(zuAllData* data, ZuImage** image) {
  if (image) *image = nullptr;
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int fmt = data->inputData->pixelFormat;
  if (fmt == 3 || fmt == 4 || fmt == 7 || fmt < 0 || fmt >= ZU_PIXEL_FORMAT_COUNT)
    return ZU_RESULT_NOT_SUPPORTED;
  ZuImage* p1 = zuPlane(data, 0);
  if (!isValid(p1)) return ZU_RESULT_NULL;
  if (fmt == 0) {
    *image = p1;  // plane 1 is BGR already; callers must not write into it
    return ZU_RESULT_OK;
  }
  if (e->inputBgrValid && e->inputBgr) {
    *image = e->inputBgr;
    return ZU_RESULT_OK;
  }
  // Only formats 1, 2, 5, 6, 8 and 9 get this far, and zuCommonStorage_GetInputColorImage supports
  // all of them. The detour through YCrCb also leaves that image cached.
  ZuImage* color = nullptr;
  zuEngineResult r = zuCommonStorage_GetInputColorImage(data, &color);
  if (r != ZU_RESULT_OK) return r;
  if (ensureImage(&e->inputBgr, color->width, color->height, IPL_DEPTH_8U, 3) != 1)
    return ZU_RESULT_NO_MEMORY;
  r = zuConvert(color, e->inputBgr, cv::COLOR_YCrCb2BGR);
  if (r != ZU_RESULT_OK) return r;
  e->inputBgrValid = 1;
  *image = e->inputBgr;
  return ZU_RESULT_OK;
}

// ---- background images ----

zuEngineResult zuCommonStorage_GetBackgroundImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->backgroundValid && s->background) {
    *image = s->background;
    return ZU_RESULT_OK;
  }
  ZuImage* bg = nullptr;
  const zuEngineResult r = zuFGManager_GetBackgroundImage(zuFGManagerOf(s), &bg);
  if (r != ZU_RESULT_OK) return r;
  // Only the manager's pointer is kept, not a copy of the pixels. That is why this slot is not
  // passed to ensureImage, which could release an image the storage did not create.
  s->background = bg;
  s->backgroundValid = 1;
  *image = bg;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundGrayImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->bgGrayValid) {
    *image = s->bgGray;
    return ZU_RESULT_OK;
  }
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&s->bgGray, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuFGManager_BFG* model = zuFGManager_GetBlockModel(zuFGManagerOf(s));
  // In this mode the block model writes its luminance directly. Otherwise channel 0 of the
  // background image is taken, which is luminance because that image is in YCrCb order.
  if (model && data->inputData->prop219 == 3) {
    zuFGManager_BFG_GetBackground(model, s->bgGray);
  } else {
    ZuImage* bg = nullptr;
    zuEngineResult r = zuCommonStorage_GetBackgroundImage(data, &bg);
    if (r != ZU_RESULT_OK) return r;
    r = zuExtractChannel(bg, s->bgGray, 0);
    if (r != ZU_RESULT_OK) return r;
  }
  s->bgGrayValid = 1;
  *image = s->bgGray;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetSmoothedBackgroundGrayImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  return smoothedOf(data, zuCommonStorage_GetBackgroundGrayImage, 1, s->smoothedBgGrayValid, s->smoothedBgGray, image);
}

zuEngineResult zuCommonStorage_GetBackgroundBgrImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (s->bgBgrValid) {
    *image = s->bgBgr;
    return ZU_RESULT_OK;
  }
  ZuImage* bg = nullptr;
  // Any failure to get the image, and any image that is not 8-bit with three channels, gives the
  // same ZU_RESULT_FAIL.
  if (zuCommonStorage_GetBackgroundImage(data, &bg) != ZU_RESULT_OK ||
      !isImage(bg, IPL_DEPTH_8U, 3))
    return ZU_RESULT_FAIL;
  if (ensureImage(&s->bgBgr, bg->width, bg->height, IPL_DEPTH_8U, 3) != 1)
    return ZU_RESULT_NO_MEMORY;
  const zuEngineResult r = zuConvert(bg, s->bgBgr, cv::COLOR_YCrCb2BGR);
  if (r != ZU_RESULT_OK) return r;
  s->bgBgrValid = 1;
  *image = s->bgBgr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundMean(zuAllData* data, int* mean) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !mean) return ZU_RESULT_NULL;
  // -1 marks a mean not yet computed; it cannot clash with a real one, which lies between 0 and
  // 255. The cast drops the fraction, so 127.9 is stored as 127.
  if (s->ext->backgroundMean == -1) {
    ZuImage* bg = nullptr;
    const zuEngineResult r = zuCommonStorage_GetBackgroundGrayImage(data, &bg);
    if (r != ZU_RESULT_OK) return r;
    s->ext->backgroundMean = static_cast<int>(cv::mean(mat(bg))[0]);
  }
  *mean = s->ext->backgroundMean;
  return ZU_RESULT_OK;
}

// ---- frame shift ----

zuEngineResult zuCommonStorage_ShiftFrame(zuAllData* data, int dx, int dy) {
  // Moves the frame's content by dx to the right and dy down, negative values going left and up.
  // Strips that receive no new pixels keep their old ones.
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (dx == 0 && dy == 0) return ZU_RESULT_OK;
  const bool bgrFrame = isBgrFormat(data->inputData->pixelFormat);
  // The frame built directly from the input is the one to move, since the other is derived from
  // it. It is not requested here, so it must have been produced for this frame beforehand.
  ZuImage* frame = bgrFrame ? s->bgr : s->color;
  if (!isImage(frame, IPL_DEPTH_8U, 3)) return ZU_RESULT_NULL;
  const int W = frame->width, H = frame->height;
  // A shift by a full width or height leaves no overlap, so no pixel moves, but the flags below
  // are still cleared.
  if (dx > -W && dx < W && dy > -H && dy < H) {
    // The common data's three-channel scratch frame, or a temporary one of the frame's size.
    ZuImage* scratch = data->commonData->learnFrame;
    ZuImage* temp = nullptr;
    if (!isImage(scratch, IPL_DEPTH_8U, 3) || !sameSize(scratch, frame)) {
      if (zuImageAlloc_Create(&temp, W, H, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
        return ZU_RESULT_NO_MEMORY;
      scratch = temp;
    }
    // Source and target rectangles overlap within the frame, so the pixels are read from a copy.
    // This overwrites learnFrame when its geometry fits.
    mat(frame).copyTo(mat(scratch));
    // With a 320 x 240 frame, dx = 5 and dy = -3, the target is 315 x 237 at (5, 0) and the source
    // starts at (0, 3). Columns 0 to 4 and rows 237 to 239 keep their former content.
    const int x0 = std::max(0, dx), x1 = std::min(W, W + dx);
    const int y0 = std::max(0, dy), y1 = std::min(H, H + dy);
    const cv::Rect to(x0, y0, x1 - x0, y1 - y0);
    const cv::Rect from(x0 - dx, y0 - dy, x1 - x0, y1 - y0);
    mat(scratch)(from).copyTo(mat(frame)(to));
    // Frees only the temporary image; temp is still null when learnFrame was used.
    releaseImage(&temp);
  }
  // Images derived from the frame earlier in this frame are stale now: derive them again.
  if (bgrFrame) s->colorValid = 0;
  else s->bgrValid = 0;
  // The moved frame's own flag is left set, otherwise the next request would rebuild it from the
  // input and lose the shift. Background and input-resolution images do not come from this frame
  // and stay valid.
  s->grayValid = 0;
  s->smoothedGrayValid = 0;
  s->smoothedColorValid = 0;
  s->colorPlanesValid = 0;
  s->gradX16Valid = s->gradY16Valid = 0;
  s->gradX8Valid = s->gradY8Valid = 0;
  s->ext->edgeMaskValid = 0;
  s->ext->differenceMaskValid = 0;
  s->ext->textureGridValid = 0;
  return ZU_RESULT_OK;
}
