// Whole-image and banded forms of the Sobel pairs.
#include "zuGradient.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_simd.h"

namespace {

// An image with a region of interest is refused because the row arithmetic and the matrices below
// address the full image and would ignore it.
bool zuIsImage(const ZuImage* img) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->width > 0 && img->height > 0 && img->roi == nullptr;
}

// 1 when src is an 8-bit one-channel image and dx, dy one-channel images of depth outDepth and
// src's size; else the result code.
zuEngineResult zuCheckPair(const ZuImage* src, const ZuImage* dx, const ZuImage* dy,
                           int outDepth) {
  if (!src || !dx || !dy) return ZU_RESULT_NULL;
  if (!zuIsImage(src) || !zuIsImage(dx) || !zuIsImage(dy)) return ZU_RESULT_BAD_ARG;
  if (src->depth != IPL_DEPTH_8U || src->nChannels != 1) return ZU_RESULT_BAD_ARG;
  for (const ZuImage* d : {dx, dy}) {
    if (d->depth != outDepth || d->nChannels != 1 || d->width != src->width ||
        d->height != src->height)
      return ZU_RESULT_BAD_ARG;
  }
  return ZU_RESULT_OK;
}

// The matrix only wraps the image's pixels, so the image must outlive it.
cv::Mat zuMatOf(const ZuImage* img, int type) {
  return cv::Mat(img->height, img->width, type, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

uint8_t* zuRow(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// Zeroes rows 0 and H - 1 of both outputs, and everything when the image is too small to have
// inner pixels. Returns 1 when inner rows remain to be computed.
int zuPrepareGradient8(const ZuImage* dx, const ZuImage* dy) {
  // Clearing w bytes per row is enough because zuCheckPair has admitted only 8-bit, one-channel
  // outputs. A 5 x 2 image has no inner row and is zeroed whole.
  const int w = dx->width, h = dx->height;
  if (w < 3 || h < 3) {
    for (int y = 0; y < h; ++y) {
      std::memset(zuRow(dx, y), 0, static_cast<size_t>(w));
      std::memset(zuRow(dy, y), 0, static_cast<size_t>(w));
    }
    return 0;
  }
  for (int y : {0, h - 1}) {
    std::memset(zuRow(dx, y), 0, static_cast<size_t>(w));
    std::memset(zuRow(dy, y), 0, static_cast<size_t>(w));
  }
  return 1;
}

// Needs at least three rows, which zuPrepareGradient8 has ensured, since the row pointers start at
// row 1. endRow is exclusive: for a height of 12 it is 11, and the last row computed is 10.
void zuFillJob(const ZuImage* src, ZuImage* dx, ZuImage* dy, zuGradientJob* job) {
  job->endRow = src->height - 1;
  job->lastColumn = src->width - 1;
  job->srcStep = src->widthStep;
  job->dxStep = dx->widthStep;
  job->dyStep = dy->widthStep;
  job->srcRow1 = zuRow(src, 1);
  job->dxRow1 = reinterpret_cast<int8_t*>(zuRow(dx, 1));
  job->dyRow1 = reinterpret_cast<int8_t*>(zuRow(dy, 1));
}

void zuRunGradientRows(const zuGradientJob* j, int firstRow, int endRow) {
  // A band can be empty when there are more bands than inner rows.
  if (firstRow >= endRow) return;
#if ZU_HAVE_NEON
  // The NEON form has to be both compiled in and active at run time; otherwise the plain form
  // below does the same range.
  if (zuSimd_IsActive()) {
    zuComputeGradient8Rows_neon(firstRow, endRow, j->lastColumn, j->srcStep, j->dxStep,
                                j->dyStep, j->srcRow1, j->dxRow1, j->dyRow1);
    return;
  }
#endif
  zuComputeGradient8Rows(firstRow, endRow, j->lastColumn, j->srcStep, j->dxStep, j->dyStep,
                         j->srcRow1, j->dxRow1, j->dyRow1);
}

}  // namespace

zuEngineResult zuComputeGradient16(const ZuImage* src, ZuImage* dx, ZuImage* dy) {
  const zuEngineResult r = zuCheckPair(src, dx, dy, IPL_DEPTH_16S);
  if (r != ZU_RESULT_OK) return r;
  try {
    const cv::Mat s = zuMatOf(src, CV_8UC1);
    cv::Mat mx = zuMatOf(dx, CV_16SC1), my = zuMatOf(dy, CV_16SC1);
    // mx and my already have the size and type Sobel asks for, so it writes straight into the
    // callers' images without allocating new ones.
    cv::Sobel(s, mx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(s, my, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuComputeGradient8(const ZuImage* src, ZuImage* dx, ZuImage* dy) {
  const zuEngineResult r = zuCheckPair(src, dx, dy, IPL_DEPTH_8S);
  if (r != ZU_RESULT_OK) return r;
  if (!zuPrepareGradient8(dx, dy)) return ZU_RESULT_OK;
  zuGradientJob job;
  zuFillJob(src, dx, dy, &job);
  zuRunGradientRows(&job, 1, job.endRow);
  return ZU_RESULT_OK;
}

// Computes one share of the inner rows, with index running from 0 to count - 1. Each band ends
// where the next begins, so no row is missed or done twice. For a height of 12 and 4 bands the
// ranges are 1-2, 3-5, 6-7 and 8-10.
int zuCommonStorage_GradientBand(void* arg, int index, int count) {
  const zuGradientJob* job = static_cast<const zuGradientJob*>(arg);
  if (!job || count < 1 || index < 0 || index >= count) return ZU_RESULT_BAD_ARG;
  // 64-bit, so that the product with index cannot overflow before the division.
  const int64_t inner = job->endRow - 1;  // H - 2 inner rows
  const int first = 1 + static_cast<int>(index * inner / count);
  const int end = 1 + static_cast<int>((index + 1) * inner / count);
  zuRunGradientRows(job, first, end);
  return ZU_RESULT_OK;
}

zuEngineResult zuComputeGradient8Banded(const ZuImage* src, ZuImage* dx, ZuImage* dy,
                                        zuAllData* data) {
  const zuEngineResult r = zuCheckPair(src, dx, dy, IPL_DEPTH_8S);
  if (r != ZU_RESULT_OK) return r;
  // The border rows are cleared here, before any band starts, so the bands have only inner rows to
  // write.
  if (!zuPrepareGradient8(dx, dy)) return ZU_RESULT_OK;
  // The job lives on this stack frame, so the bands must be finished with it before the function
  // returns.
  zuGradientJob job;
  zuFillJob(src, dx, dy, &job);
  zuWorkerTeam* team = data && data->commonData ? data->commonData->workerTeam : nullptr;
  // Without a team, or when its run fails, band 0 of 1 covers all inner rows on the calling
  // thread. After a failed run this computes them again from the source, whatever the team had
  // finished.
  if (!team || zuWorkerTeam_Run(team, zuCommonStorage_GradientBand, &job) != ZU_RESULT_OK)
    zuCommonStorage_GradientBand(&job, 0, 1);
  return ZU_RESULT_OK;
}
