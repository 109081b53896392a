// The scene model: record, life cycle, fits and the rectangle array property.
#include "ObjectDetection/zuSceneModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"

namespace {

// Percent values beyond this are refused by the fits: their pixel positions would leave the
// integer range long before they could mean anything.
constexpr double kMaxPercent = 1.0e6;

// Gate for the 16-bit helpers: row16 and at index without checks of their own, so a grid has to
// pass here first. The header size test rejects an image whose nSize is not that of an IplImage. A
// null image gives false, so callers need no separate null test.
bool isGrid(const ZuImage* img, int channels) {
  return img != nullptr && img->nSize == static_cast<int>(sizeof(IplImage)) &&
         img->depth == IPL_DEPTH_16U && img->nChannels == channels && img->imageData != nullptr &&
         img->width > 0 && img->height > 0;
}

// widthStep is in bytes, so the offset is applied to the byte pointer before the cast. The row is
// not range-checked; callers loop inside the height or clamp first.
uint16_t* row16(ZuImage* img, int y) {
  return reinterpret_cast<uint16_t*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
}

// Clears imageSize bytes, row padding included. A null image is accepted, so the fits and the
// reset can call it before any grid has been created.
void zeroImage(ZuImage* img) {
  if (img != nullptr && img->imageData != nullptr)
    std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
}

// An image whose header size does not match is not handed to the release call. The pointer becomes
// null in either case, so a second call does nothing.
void releaseImage(ZuImage** img) {
  if (*img == nullptr) return;
  if ((*img)->nSize == static_cast<int>(sizeof(IplImage))) zuImageAlloc_Release(img);
  *img = nullptr;
}

void releaseImages(zuSceneModel* m) {
  releaseImage(&m->gridTop);
  releaseImage(&m->gridBottom);
  releaseImage(&m->gridWidth);
  releaseImage(&m->gridHeight);
  releaseImage(&m->sizeMap);
}

// Clamps before narrowing, because a plain cast would wrap: 70000 becomes 65535 and not 4464, and
// -3 becomes 0.
uint16_t sat16(long long v) {
  return static_cast<uint16_t>(std::min<long long>(std::max<long long>(v, 0), 65535));
}

// Nearest integer, halves away from zero.
long long roundHalfAway(double v) { return static_cast<long long>(std::round(v)); }

// The result stays unrounded (12.5 percent of 100 pixels is 12.5), so each caller decides whether
// to round the edges or the difference between them.
double px(float percent, int size) { return static_cast<double>(percent) * size / 100.0; }

// The finite test comes with the size limit because the callers cast the pixel positions to
// int32_t. At the limit, 1.0e6 percent of a 1920-pixel width is 19200000, which still fits.
bool usable(const iRegion& r) {
  const float v[4] = {r.right, r.left, r.bottom, r.top};
  for (float f : v)
    if (!std::isfinite(f) || std::fabs(static_cast<double>(f)) > kMaxPercent) return false;
  return true;
}

// x, y from the rounded left/top, width and height from the rounded right/bottom, inclusive.
zuSceneModelRect inclusivePixels(const iRegion& r, int W, int H) {
  // Both end pixels count: with W = 100, left 10 and right 20 give x = 10 and width 21 - 10 = 11.
  // The radial and constant fits use this form; the row fit measures the plain difference and gets
  // 10 for the same rectangle.
  zuSceneModelRect p;
  p.x = static_cast<int32_t>(roundHalfAway(px(r.left, W)));
  p.y = static_cast<int32_t>(roundHalfAway(px(r.top, H)));
  p.width = static_cast<int32_t>(roundHalfAway(px(r.right, W)) - p.x + 1);
  p.height = static_cast<int32_t>(roundHalfAway(px(r.bottom, H)) - p.y + 1);
  return p;
}

// Looks at the first fittedCount entries, the ones the fits read. With a count of 0 it returns
// true, so each fit tests the count separately.
bool allUsable(const zuSceneModel* m) {
  for (int i = 0; i < m->fittedCount; ++i)
    if (!usable(m->fitted[i])) return false;
  return true;
}

// A reference rectangle the host may give: finite, 0 <= left < right <= 100 and
// 0 <= top < bottom <= 100 (percent of the frame).
bool inFrame(const iRegion& r) {
  const float v[4] = {r.right, r.left, r.bottom, r.top};
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return r.left >= 0.0f && r.left < r.right && r.right <= 100.0f && r.top >= 0.0f &&
         r.top < r.bottom && r.bottom <= 100.0f;
}

// Mirrors the references into the settings, where the next video format finds them.
void storeReferences(const zuSceneModel* m) {
  // Does nothing until zuSceneModel_SetVideoFormat has set allData. The length copied is that of
  // the settings' array, unused slots included, so callers zero the tail of references first and
  // the model's array must be at least as long.
  if (m->allData == nullptr || m->allData->inputData == nullptr) return;
  zuInputData* s = m->allData->inputData;
  std::memcpy(s->sceneReferences, m->references, sizeof(s->sceneReferences));
  s->sceneReferenceCount = m->referenceCount;
}

}  // namespace

// Row fit: rectangles sorted by height, consecutive pairs interpolated linearly along rows.
zuEngineResult zuSceneModel_FitRows(zuSceneModel* m) {
  // Needs two rectangles, since one gives no slope. The grids are not cleared here, and a failure
  // in a later pair leaves the rows of earlier pairs written; the caller then sets valid to 0,
  // which keeps the queries that test fitted() away from them.
  if (m->fittedCount < 2) return ZU_RESULT_FAIL;
  if (!isGrid(m->gridTop, 2) || !isGrid(m->gridBottom, 2) ||
      m->gridTop->width != m->gridBottom->width || m->gridTop->height != m->gridBottom->height ||
      !allUsable(m))
    return ZU_RESULT_FAIL;
  const int W = m->gridTop->width, H = m->gridTop->height, n = m->fittedCount;
  // Sorts m->fitted in place, tallest first, and fittedPixels follows that order. The host's order
  // survives in references, because fitModel passes a copy. Rectangles of equal height keep their
  // given order, so the same input gives the same pairs.
  std::stable_sort(m->fitted, m->fitted + n, [](const iRegion& a, const iRegion& b) {
    return (a.bottom - a.top) > (b.bottom - b.top);
  });
  // Smallest and largest reference sizes over the whole set. They bound the interpolation below,
  // so rows outside the rectangles never get a size beyond what the references show.
  long long wMin = 0, wMax = 0, hMin = 0, hMax = 0;
  for (int i = 0; i < n; ++i) {
    const iRegion& r = m->fitted[i];
    zuSceneModelRect& p = m->fittedPixels[i];
    p.x = static_cast<int32_t>(roundHalfAway(px(r.left, W)));
    p.y = static_cast<int32_t>(roundHalfAway(px(r.top, H)));
    // Rounds the difference of the unrounded edges: edges at 10.4 and 20.6 pixels give 10, whereas
    // inclusivePixels would give 21 - 10 + 1 = 12.
    p.width = static_cast<int32_t>(roundHalfAway(px(r.right, W) - px(r.left, W)));
    p.height = static_cast<int32_t>(roundHalfAway(px(r.bottom, H) - px(r.top, H)));
    if (i == 0 || p.width < wMin) wMin = p.width;
    if (i == 0 || p.width > wMax) wMax = p.width;
    if (i == 0 || p.height < hMin) hMin = p.height;
    if (i == 0 || p.height > hMax) hMax = p.height;
  }
  // Rounds halves up, turns negative values into 0 and then clamps to lo..hi. A width extrapolated
  // to -5 with a smallest reference of 40 becomes 40.
  auto level = [](double v, long long lo, long long hi) {
    const long long r = v > 0 ? static_cast<long long>(v + 0.5) : 0;
    return std::min(std::max(r, lo), hi);
  };
  for (int i = 0; i + 1 < n; ++i) {
    const zuSceneModelRect& a = m->fittedPixels[i];
    const zuSceneModelRect& b = m->fittedPixels[i + 1];
    // bi and bj are the rows just below the rectangles (top plus height). The top grid is
    // interpolated over yi..yj and the bottom grid over bi..bj, so the two grids can hold
    // different sizes for the same row.
    const long long yi = a.y, yj = b.y, bi = yi + a.height, bj = yj + b.height;
    const long long wi = a.width, wj = b.width, hi = a.height, hj = b.height;
    // With both edges on the same rows there is nothing to interpolate along, and the whole fit
    // fails. When just one edge is shared, that edge's grid takes the pair's average size, which
    // avoids a division by zero.
    if (yj == yi && bj == bi) return ZU_RESULT_FAIL;
    const bool hasTop = yj != yi, hasBottom = bj != bi;
    const long long avgW = (wi + wj) / 2, avgH = (hi + hj) / 2;
    // The first pair also covers the rows from 0 and the last pair those down to H - 1. Pairs may
    // overlap, and the later one overwrites: in 100 rows, tops 50, 30, 20 with bottoms 90, 50, 30
    // make pair 0 write rows 0..49 and pair 1 rows 30..99.
    const long long first = i == 0 ? 0 : yi;
    const long long last = i + 2 == n ? H - 1 : bj - 1;
    // Rows past the frame all land on its last row, the final one winning; rows above the
    // frame are skipped.
    for (long long r = std::max<long long>(first, 0); r <= last; ++r) {
      // Jumps straight to the last row, so a rectangle reaching far below the frame does not cost
      // one pass per row outside it.
      if (r >= H - 1) r = last;
      const double t = static_cast<double>(r);
      uint16_t top[2], bottom[2];
      if (hasTop) {
        // Tops at rows 60 and 20 with widths 100 and 40: row 40 gives k = 0.5 and width 70. Row 0
        // gives k = 1.5 and width 10, which level raises to the smallest reference width, 40.
        const double k = (t - yi) / static_cast<double>(yj - yi);
        top[0] = sat16(level(wi + k * (wj - wi), wMin, wMax));
        top[1] = sat16(level(hi + k * (hj - hi), hMin, hMax));
      } else {
        top[0] = sat16(avgW);
        top[1] = sat16(avgH);
      }
      if (hasBottom) {
        const double k = (t - bi) / static_cast<double>(bj - bi);
        bottom[0] = sat16(level(wi + k * (wj - wi), wMin, wMax));
        bottom[1] = sat16(level(hi + k * (hj - hi), hMin, hMax));
      } else {
        bottom[0] = sat16(avgW);
        bottom[1] = sat16(avgH);
      }
      const int row = static_cast<int>(std::min<long long>(r, H - 1));
      uint16_t* pt = row16(m->gridTop, row);
      uint16_t* pb = row16(m->gridBottom, row);
      // Channel 0 is the width and channel 1 the height. All columns of a row get the same pair,
      // so in the row model the expected size depends on the row alone.
      for (int x = 0; x < W; ++x) {
        pt[2 * x] = top[0];
        pt[2 * x + 1] = top[1];
        pb[2 * x] = bottom[0];
        pb[2 * x + 1] = bottom[1];
      }
    }
  }
  return ZU_RESULT_OK;
}

// The bounding box, in the rotated frame, of 16 points on the ellipse inscribed in the rectangle.
zuSceneModelRect zuSceneModel_TurnedSize(const zuSceneModelRect& r, double s, double c) {
  // The steps of 22.5 degrees include the four axis ends, so an unturned rectangle keeps its size.
  // An 11 x 5 rectangle at the origin gives 11 x 5 for s = 0, c = 1 and 5 x 11 for s = 1, c = 0.
  // The rotation is about the image origin, so x and y of the result move as well;
  // zuSceneModel_FitRing uses just the width and height.
  const double kPi = 3.14159265358979323846;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int k = 0; k < 16; ++k) {
    const double a = 22.5 * k * kPi / 180.0;
    const double x = r.x + r.width / 2 + std::cos(a) * (r.width - 1) / 2.0;
    const double y = r.y + (r.height - 1) / 2.0 + std::sin(a) * (r.height - 1) / 2.0;
    const double xr = x * c - y * s, yr = x * s + y * c;
    if (k == 0 || xr < minX) minX = xr;
    if (k == 0 || xr > maxX) maxX = xr;
    if (k == 0 || yr < minY) minY = yr;
    if (k == 0 || yr > maxY) maxY = yr;
  }
  const double fx = std::floor(minX), fy = std::floor(minY);
  zuSceneModelRect out;
  out.x = static_cast<int32_t>(fx);
  out.y = static_cast<int32_t>(fy);
  out.width = static_cast<int32_t>(std::floor(maxX) - fx + 1);
  out.height = static_cast<int32_t>(std::floor(maxY) - fy + 1);
  return out;
}

// One ring of the radial model: pixels between the two rectangles' centre distances (and inside
// the first / beyond the last) take the blend of the two rectangles.
zuEngineResult zuSceneModel_FitRing(ZuImage* gridW, ZuImage* gridH, int cx, int cy,
                                    const zuSceneModelRect& a, const zuSceneModelRect& b,
                                    bool first, bool last) {
  if (!isGrid(gridW, 1) || !isGrid(gridH, 1) || gridW->width != gridH->width ||
      gridW->height != gridH->height)
    return ZU_RESULT_FAIL;
  auto dist = [&](double x, double y) { return std::hypot(x - cx, y - cy); };
  // The halves are integer divisions, as in the centre that zuSceneModel_FitRadial computes. The
  // first rectangle therefore lies at a distance of exactly 0 from the centre.
  const double r1 = dist(a.x + a.width / 2, a.y + a.height / 2);
  const double r2 = dist(b.x + b.width / 2, b.y + b.height / 2);
  // A ring at most one pixel thick is skipped as a success, since the division by r2 - r1 below
  // would be zero or blow up. Its pixels keep what they had: the zeros of the radial fit or the
  // values of another ring.
  if (std::fabs(r2 - r1) <= 1.0) return ZU_RESULT_OK;
  for (int y = 0; y < gridW->height; ++y) {
    uint16_t* gw = row16(gridW, y);
    uint16_t* gh = row16(gridH, y);
    for (int x = 0; x < gridW->width; ++x) {
      const double d = dist(x, y);
      // t is 0 at the first rectangle's distance and 1 at the second's. Pixels beyond the last
      // ring extrapolate without a limit: widths 20 and 40 give 60 at t = 2. Where rings overlap,
      // the later call overwrites.
      const double t = (d - r1) / (r2 - r1);
      if (!((t >= 0 && t <= 1) || (t < 0 && first) || (t > 1 && last))) continue;
      auto blend = [t](int32_t u, int32_t v) {
        return static_cast<int32_t>(roundHalfAway((1 - t) * u + t * v));
      };
      const zuSceneModelRect m = {blend(a.x, b.x), blend(a.y, b.y), blend(a.width, b.width),
                                  blend(a.height, b.height)};
      // Extrapolating a shrinking size can pass below one pixel. The 0 written here means "no
      // size": putSize refuses it and boxSize reports a failure.
      if (m.width < 1 || m.height < 1) {
        gw[x] = 0;
        gh[x] = 0;
      } else if (d > 1) {
        const zuSceneModelRect turned = zuSceneModel_TurnedSize(m, (y - cy) / d, (x - cx) / d);
        gw[x] = sat16(turned.width);
        gh[x] = sat16(turned.height);
      } else {
        gw[x] = sat16(m.width);
        gh[x] = sat16(m.height);
      }
    }
  }
  return ZU_RESULT_OK;
}

// Radial fit: rings between consecutive rectangles around the first one's centre.
zuEngineResult zuSceneModel_FitRadial(zuSceneModel* m) {
  // Clearing comes before the checks, so a refused fit leaves zeros and no sizes from an earlier
  // model. The thin rings that zuSceneModel_FitRing skips also rely on it.
  zeroImage(m->gridWidth);
  zeroImage(m->gridHeight);
  if (m->fittedCount < 2) return ZU_RESULT_FAIL;
  if (!isGrid(m->gridWidth, 1) || !allUsable(m)) return ZU_RESULT_FAIL;
  const int W = m->gridWidth->width, H = m->gridWidth->height, n = m->fittedCount;
  // The rectangles are not sorted here: the host's order decides which one gives the centre and
  // which ones form a ring.
  for (int i = 0; i < n; ++i) m->fittedPixels[i] = inclusivePixels(m->fitted[i], W, H);
  const zuSceneModelRect& r0 = m->fittedPixels[0];
  const int cx = r0.x + r0.width / 2, cy = r0.y + r0.height / 2;
  for (int i = 0; i + 1 < n; ++i) {
    const zuEngineResult r = zuSceneModel_FitRing(m->gridWidth, m->gridHeight, cx, cy,
                                                  m->fittedPixels[i], m->fittedPixels[i + 1],
                                                  i == 0, i + 2 == n);
    if (r != ZU_RESULT_OK) return r;
  }
  return ZU_RESULT_OK;
}

// Constant fit: one rectangle's size everywhere.
zuEngineResult zuSceneModel_FitConstant(zuSceneModel* m) {
  // All four grids are cleared before the count is tested, so a refused fit leaves no old sizes.
  // The caller must have checked allData and inputData, which are read below without a test;
  // fitModel does so.
  zeroImage(m->gridTop);
  zeroImage(m->gridBottom);
  zeroImage(m->gridWidth);
  zeroImage(m->gridHeight);
  if (m->fittedCount != 1) return ZU_RESULT_NOT_SUPPORTED_VALUE;
  // Camera view 1 stores the size in gridWidth and gridHeight, any other view in gridTop and
  // gridBottom. boxSize chooses its grids by the same views, so a change here has to be made there
  // too.
  const int view = m->allData->inputData->cameraView;
  ZuImage* ref = view == 1 ? m->gridWidth : m->gridTop;
  if (!isGrid(ref, view == 1 ? 1 : 2) || !allUsable(m)) return ZU_RESULT_FAIL;
  const zuSceneModelRect p = inclusivePixels(m->fitted[0], ref->width, ref->height);
  m->fittedPixels[0] = p;
  const uint16_t w = sat16(p.width), h = sat16(p.height);
  if (view == 1) {
    if (!isGrid(m->gridHeight, 1) || m->gridHeight->width != ref->width ||
        m->gridHeight->height != ref->height)
      return ZU_RESULT_FAIL;
    for (int y = 0; y < ref->height; ++y) {
      std::fill(row16(m->gridWidth, y), row16(m->gridWidth, y) + ref->width, w);
      std::fill(row16(m->gridHeight, y), row16(m->gridHeight, y) + ref->width, h);
    }
  } else {
    if (!isGrid(m->gridBottom, 2) || m->gridBottom->width != ref->width ||
        m->gridBottom->height != ref->height)
      return ZU_RESULT_FAIL;
    for (int y = 0; y < ref->height; ++y) {
      uint16_t* pt = row16(m->gridTop, y);
      uint16_t* pb = row16(m->gridBottom, y);
      for (int x = 0; x < ref->width; ++x) {
        pt[2 * x] = pb[2 * x] = w;
        pt[2 * x + 1] = pb[2 * x + 1] = h;
      }
    }
  }
  return ZU_RESULT_OK;
}

// The zeroed record has null images, no references and valid = 0, so releasing it or setting its
// properties is possible straight away. A fit cannot succeed before zuSceneModel_SetVideoFormat
// has supplied allData. On failure *model is not written.
zuEngineResult zuSceneModel_Create(zuSceneModel** model) {
  if (!model) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuSceneModel));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuSceneModel));
  *model = static_cast<zuSceneModel*>(p);
  return ZU_RESULT_OK;
}

// Accepts a null address or an empty pointer, and clears the caller's pointer so that a second
// call does nothing. allData is left alone: the model borrows it and does not own it.
zuEngineResult zuSceneModel_Release(zuSceneModel** model) {
  if (!model || !*model) return ZU_RESULT_OK;
  releaseImages(*model);
  void* p = *model;
  zuMemFree(&p);
  *model = nullptr;
  return ZU_RESULT_OK;
}

// Rebuilds the model for a new internal size. The data pointer is kept and read by later fits and
// queries, so it must outlive the model or be replaced by another call. If an image cannot be
// made, the ones already made stay in the record until the next call or the release.
zuEngineResult zuSceneModel_SetVideoFormat(zuSceneModel* model, zuAllData* data) {
  if (!model || !data || !data->commonData || !data->inputData) return ZU_RESULT_NULL;
  releaseImages(model);
  model->allData = data;
  const int W = data->commonData->internalWidth, H = data->commonData->internalHeight;
  const bool made =
      zuImageAlloc_Create(&model->gridTop, W, H, IPL_DEPTH_16U, 2) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->gridBottom, W, H, IPL_DEPTH_16U, 2) == ZU_RESULT_OK;
  std::memset(model->fitted, 0, sizeof(model->fitted));
  std::memset(model->fittedPixels, 0, sizeof(model->fittedPixels));
  model->fittedCount = 0;
  // The rectangles and the user values live on in the settings across formats.
  const zuInputData* s = data->inputData;
  std::memset(model->references, 0, sizeof(model->references));
  // The stored count is clamped to the array's capacity before it sets the length of the copy
  // below.
  model->referenceCount = std::clamp<int>(s->sceneReferenceCount, 0, kZuSceneModelRects);
  std::memcpy(model->references, s->sceneReferences,
              static_cast<size_t>(model->referenceCount) * sizeof(iRegion));
  const bool madeCentred =
      made && zuImageAlloc_Create(&model->gridWidth, W, H, IPL_DEPTH_16U, 1) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->gridHeight, W, H, IPL_DEPTH_16U, 1) == ZU_RESULT_OK &&
      zuImageAlloc_Create(&model->sizeMap, W, H, IPL_DEPTH_8U, 1) == ZU_RESULT_OK;
  model->userValueA = s->sceneUserValueA;
  model->userValueB = s->sceneUserValueB;
  // valid is cleared before the early return, so a model whose images could not be made is not
  // taken as fitted.
  model->valid = 0;
  if (!madeCentred) return ZU_RESULT_NO_MEMORY;
  // The fit comes last because it needs the new grids, the restored references and allData.
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// This, and not the result of zuSceneModel_Fit, tells whether sizes are available: a fit that is
// switched off or has no references returns ZU_RESULT_OK with valid = 0.
int zuSceneModel_IsValid(const zuSceneModel* model) { return model && model->valid ? 1 : 0; }

namespace {
// Declared ahead because zuSceneModel_Fit calls both, while fillSizeMap depends on query helpers
// defined further down.
zuEngineResult fitModel(zuSceneModel* model);
void fillSizeMap(zuSceneModel* model);
}  // namespace

// The size map is rebuilt after each fit, failed ones too. It must come second, because
// fillSizeMap reads the valid flag fitModel has just set and leaves the map zero when the fit
// failed.
zuEngineResult zuSceneModel_Fit(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  const zuEngineResult r = fitModel(model);
  fillSizeMap(model);
  return r;
}

namespace {
zuEngineResult fitModel(zuSceneModel* model) {
  if (!model->allData || !model->allData->inputData) {
    model->valid = 0;
    return ZU_RESULT_NULL;
  }
  const zuInputData* s = model->allData->inputData;
  const int mode = s->perspective3dEnabled, v = s->cameraView, f = s->cameraFieldOfView;
  // The three cases exclude one another. View 2 with a field of view up to 1 takes the row fit,
  // view 1 with 2 the radial fit, and the other settings with a view up to 1 the constant fit. A
  // combination such as view 2 with field of view 2 matches none and ends with valid = 0 and
  // ZU_RESULT_OK.
  const bool rowCase = v == 2 && f <= 1;
  const bool radialCase = v == 1 && f == 2;
  const bool constantCase = v <= 1 && !radialCase;
  if (mode == 1) {
    std::memset(model->fitted, 0, sizeof(model->fitted));
    model->fittedCount = 0;
    model->valid = 0;
    // Having no references is a normal state and not an error.
    if (model->referenceCount <= 0) return ZU_RESULT_OK;
    const int n = std::min<int>(model->referenceCount, kZuSceneModelRects);
    // The fits work on a copy, because the row fit reorders its rectangles while the host must get
    // its own order back from the array property.
    std::memcpy(model->fitted, model->references, static_cast<size_t>(n) * sizeof(iRegion));
    model->fittedCount = n;
    zuEngineResult r;
    if (rowCase)
      r = zuSceneModel_FitRows(model);
    else if (radialCase)
      r = zuSceneModel_FitRadial(model);
    else if (constantCase)
      r = zuSceneModel_FitConstant(model);
    else
      return ZU_RESULT_OK;
    model->valid = r == ZU_RESULT_OK ? 1 : 0;
    return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  // Mode 2 uses two built-in percent rectangles and leaves the host's references untouched. It
  // applies to the row case alone; other cameras fall through to "not valid".
  if (mode == 2 && rowCase) {
    std::memset(model->fitted, 0, sizeof(model->fitted));
    // The braces fill iRegion in its member order, so reordering that struct would silently change
    // these rectangles.
    model->fitted[0] = iRegion{30.0f, 20.0f, 95.0f, 60.0f};
    model->fitted[1] = iRegion{23.0f, 20.0f, 32.0f, 20.0f};
    model->fittedCount = 2;
    const zuEngineResult r = zuSceneModel_FitRows(model);
    model->valid = r == ZU_RESULT_OK ? 1 : 0;
    return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  model->valid = 0;
  return ZU_RESULT_OK;
}
}  // namespace

zuEngineResult zuSceneModel_Reset(zuSceneModel* model) {
  if (!model) return ZU_RESULT_NULL;
  // The empty set is written to the settings too; otherwise the next zuSceneModel_SetVideoFormat
  // would bring the old rectangles back. The two user values are kept.
  std::memset(model->references, 0, sizeof(model->references));
  model->referenceCount = 0;
  storeReferences(model);
  std::memset(model->fitted, 0, sizeof(model->fitted));
  model->fittedCount = 0;
  zeroImage(model->gridTop);
  zeroImage(model->gridBottom);
  zeroImage(model->gridWidth);
  zeroImage(model->gridHeight);
  model->valid = 0;
  zeroImage(model->sizeMap);
  return ZU_RESULT_OK;
}

// ---- array property 1116 -------------------------------------------------------------------

zuEngineResult zuSceneModel_ArrayProperty_Set(zuSceneModel* model, const iRegion* elements,
                                              int count) {
  if (!model || !elements) return ZU_RESULT_NULL;
  if (count < 0) return ZU_RESULT_BAD_ARG;
  // Elements beyond the capacity are dropped without an error and are not checked. A count of 0
  // removes all references, though elements must still be non-null.
  const int n = std::min<int>(count, kZuSceneModelRects);
  // The elements are checked before anything is written, so one bad rectangle leaves the previous
  // set in force.
  for (int i = 0; i < n; ++i)
    if (!inFrame(elements[i])) return ZU_RESULT_BAD_ARG;
  model->referenceCount = n;
  // Zeroing first clears the slots beyond n, which storeReferences copies along. It also means
  // that elements must not point into the model's own references.
  std::memset(model->references, 0, sizeof(model->references));
  std::memcpy(model->references, elements, static_cast<size_t>(n) * sizeof(iRegion));
  storeReferences(model);
  // A failure here does not undo the change: the new rectangles stay in the model and the
  // settings, and the model is just not valid.
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuSceneModel_ArrayProperty_Get(const zuSceneModel* model, iRegion* buffer,
                                              int capacity, int* count) {
  if (!model || !buffer || !count) return ZU_RESULT_NULL;
  if (capacity < 1) return ZU_RESULT_BAD_ARG;
  // Returns the host's rectangles in the order given, not the sorted copy. A buffer that is too
  // small is filled and reported as a success; zuSceneModel_ArrayProperty_GetSize tells the full
  // number.
  const int n = std::min<int>(capacity, model->referenceCount);
  std::memcpy(buffer, model->references, static_cast<size_t>(n) * sizeof(iRegion));
  *count = n;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ArrayProperty_GetById(const zuSceneModel* model, int index,
                                                  iRegion* element) {
  if (!model || !element) return ZU_RESULT_NULL;
  if (index < 0 || index >= model->referenceCount) return ZU_RESULT_BAD_ARG;
  *element = model->references[index];
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ArrayProperty_GetSize(const zuSceneModel* model, int* size) {
  if (!model || !size) return ZU_RESULT_NULL;
  *size = model->referenceCount;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_CreatePropertyValue(const zuSceneModel* model, int id, void** value) {
  // Allocates room for one rectangle and does not fill it in. The caller owns it and returns it
  // through zuSceneModel_ReleasePropertyValue with the same id.
  if (!model || !value) return ZU_RESULT_NULL;
  if (id != I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  void* p = zuMemAlloc(sizeof(iRegion));
  if (!p) return ZU_RESULT_FAIL;
  *value = p;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ReleasePropertyValue(int id, void** value) {
  if (!value) return ZU_RESULT_NULL;
  if (id != I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  zuMemFree(value);
  *value = nullptr;
  return ZU_RESULT_OK;
}

// ---- hidden properties 1119 and 1120 -------------------------------------------------------

zuEngineResult zuSceneModel_SetUserValue(zuSceneModel* model, int id, float value) {
  if (!model) return ZU_RESULT_NULL;
  if (id != I_PROP_3D_PERSPECTIVE_PARAM_1119 && id != I_PROP_3D_PERSPECTIVE_PARAM_1120)
    return ZU_RESULT_NOT_SUPPORTED;
  // A value that is not finite is refused before the model or the settings change.
  if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
  const bool first = id == I_PROP_3D_PERSPECTIVE_PARAM_1119;
  (first ? model->userValueA : model->userValueB) = value;
  // Mirrored into the settings because zuSceneModel_SetVideoFormat reloads the user values from
  // there.
  if (model->allData != nullptr && model->allData->inputData != nullptr)
    (first ? model->allData->inputData->sceneUserValueA
           : model->allData->inputData->sceneUserValueB) = value;
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuSceneModel_GetUserValue(const zuSceneModel* model, int id, float* value) {
  if (!model || !value) return ZU_RESULT_NULL;
  if (id == I_PROP_3D_PERSPECTIVE_PARAM_1119)
    *value = model->userValueA;
  else if (id == I_PROP_3D_PERSPECTIVE_PARAM_1120)
    *value = model->userValueB;
  else
    return ZU_RESULT_NOT_SUPPORTED;
  return ZU_RESULT_OK;
}

// ---- queries -------------------------------------------------------------------------------

namespace {

// Which grids the fitted model fills, from the camera view and field of view.
struct Layout {
  bool rows;    // gridTop / gridBottom: the row model, or camera view 0's constant model
  bool radial;  // the radial model (gridWidth / gridHeight)
  int view;
  int fov;
};

Layout layoutOf(const zuSceneModel* m) {
  // The layout comes from the current settings and not from those the grids were fitted with.
  // After a change of camera view or field of view, zuSceneModel_Fit has to run before the
  // queries, or they read grids the last fit did not fill.
  const zuInputData* s = m->allData != nullptr ? m->allData->inputData : nullptr;
  // Without settings the view and field of view are -1, which matches none of the cases.
  Layout l{false, false, -1, -1};
  if (s == nullptr) return l;
  l.view = s->cameraView;
  l.fov = s->cameraFieldOfView;
  l.radial = l.view == 1 && l.fov == 2;
  l.rows = (l.view == 2 && l.fov <= 1) || l.view == 0;
  return l;
}

// Requires all four grids whichever layout is in use, along with the settings. The queries that
// pass this test can therefore read any grid and dereference inputData without further checks.
bool fitted(const zuSceneModel* m) {
  return m->valid != 0 && isGrid(m->gridTop, 2) && isGrid(m->gridBottom, 2) &&
         isGrid(m->gridWidth, 1) && isGrid(m->gridHeight, 1) && m->allData != nullptr &&
         m->allData->inputData != nullptr;
}

// Grid value at a point clamped into the grid.
double at(const ZuImage* g, int64_t x, int64_t y, int channel) {
  // Boxes may reach outside the frame, for example with a bottom row equal to the height. Clamping
  // gives them the nearest edge pixel's size: x = -5 reads column 0.
  const int cx = static_cast<int>(std::clamp<int64_t>(x, 0, g->width - 1));
  const int cy = static_cast<int>(std::clamp<int64_t>(y, 0, g->height - 1));
  return row16(const_cast<ZuImage*>(g), cy)[cx * g->nChannels + channel];
}

// 64-bit copy of a rectangle, so that edges and unions of extreme coordinates do not overflow. x +
// w is one past the last column, and centres round down for positive sizes: x = 10, w = 5 gives
// 12.
struct Box {
  int64_t x, y, w, h;
  int64_t cx() const { return x + w / 2; }
  int64_t cy() const { return y + h / 2; }
};

Box boxOf(const ZuRect& r) { return Box{r.x, r.y, r.width, r.height}; }

// The smallest box covering both: (0, 0, 10, 10) and (20, 5, 10, 10) give (0, 0, 30, 15).
Box unionOf(const Box& a, const Box& b) {
  const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int64_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return Box{x0, y0, x1 - x0, y1 - y0};
}

// Row-grid expected size for a top row y and a bottom row yb at column x.
void rowSize(const zuSceneModel* m, int64_t x, int64_t y, int64_t yb, double* w, double* h) {
  // A box starting in the top two rows is judged by its bottom edge alone, one starting on the
  // last row or lower by its top edge alone, and the rest by the mean. With H = 100, a top width
  // of 20 and a bottom width of 30, y = 1 gives 30, y = 50 gives 25 and y = 99 gives 20.
  const int H = m->gridTop->height;
  const double tw = at(m->gridTop, x, y, 0), th = at(m->gridTop, x, y, 1);
  const double bw = at(m->gridBottom, x, yb, 0), bh = at(m->gridBottom, x, yb, 1);
  if (y < 2) {
    *w = bw, *h = bh;
  } else if (y < H - 1) {
    *w = (tw + bw) / 2.0, *h = (th + bh) / 2.0;
  } else {
    *w = tw, *h = th;
  }
}

// Writes a size when both sides are positive: 1; else 0 with the outputs untouched.
zuEngineResult putSize(double w, double h, float* width, float* height) {
  // The negated comparisons also refuse NaN, which a test for "<= 0" would let through.
  if (!(w > 0.0) || !(h > 0.0)) return ZU_RESULT_FAIL;
  *width = static_cast<float>(w);
  *height = static_cast<float>(h);
  return ZU_RESULT_OK;
}

// Expected size of a box, without the output conventions: 1 with a positive size, else 0.
zuEngineResult boxSize(const zuSceneModel* m, const Box& b, double* w, double* h) {
  // The second case tests the view alone, so it serves the constant model of view 1 as well as the
  // radial one. The sizes are written even when the result is a failure.
  const Layout l = layoutOf(m);
  if (l.rows) {
    rowSize(m, b.cx(), b.y, b.y + b.h, w, h);
  } else if (l.view == 1) {
    *w = at(m->gridWidth, b.cx(), b.cy(), 0);
    *h = at(m->gridHeight, b.cx(), b.cy(), 0);
  } else {
    *w = *h = 1.0;
  }
  return *w > 0.0 && *h > 0.0 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

double mismatchOf(const zuSceneModel* m, const Box& b) {
  // Scores how far a box is from the expected size at its bottom row: 0 for a perfect match,
  // rising towards 1. The area term and the aspect term each reach at most 0.5, and their sum is
  // squared.
  const int64_t yb = b.y + b.h;
  const double ew = (at(m->gridBottom, b.cx(), yb, 0) + at(m->gridTop, b.cx(), yb, 0)) / 2.0;
  const double eh = (at(m->gridBottom, b.cx(), yb, 1) + at(m->gridTop, b.cx(), yb, 1)) / 2.0;
  const double ehc = std::max(eh, 1.0);
  // With 10 x 20 expected, a 20 x 20 box has area 400 against 200, so the area term is 200 / 600 /
  // 2 = 0.167. Its aspect is twice the expected one, which adds 0.25, and the score is about
  // 0.174.
  const double area = static_cast<double>(b.w) * static_cast<double>(b.h), expected = ew * eh;
  const double a = area + expected > 0.0 ? std::fabs(area - expected) / (area + expected) / 2.0 : 0.0;
  double aspect = 0.0;
  // Without an expected width the aspect term stays 0. Otherwise it treats too wide and too narrow
  // alike: a ratio of 2 and a ratio of 0.5 both give 0.25.
  if (ew / ehc > 0.0) {
    const double r = (static_cast<double>(b.w) / std::max<double>(static_cast<double>(b.h), 1.0)) /
                     (ew / ehc);
    aspect = r > 1.0 ? (1.0 - 1.0 / r) / 2.0 : (1.0 - r) / 2.0;
  }
  return (a + aspect) * (a + aspect);
}

double centreDistance(const Box& a, const Box& b) {
  return std::hypot(static_cast<double>(b.cx() - a.cx()), static_cast<double>(b.cy() - a.cy()));
}

// |PQ| times the mean inverse width, the width changing linearly with the row through (r0, w0)
// and (r1, w1). 1; 0 for equal rows or a width at most 0.
zuEngineResult scaledDistance(double w0, double r0, double w1, double r1, double px, double py,
                              double qx, double qy, double* d) {
  // The result counts object widths, not pixels. Widths 20 at row 40 and 40 at row 80, with points
  // on those rows 40 pixels apart, give 40 x (1/20 + 1/40) / 2 = 1.5.
  if (r1 == r0) return ZU_RESULT_FAIL;
  const double k = (w1 - w0) / (r1 - r0), c = w0 - k * r0;
  const double wp = c + k * py, wq = c + k * qy;
  if (!(wp > 0.0) || !(wq > 0.0)) return ZU_RESULT_FAIL;
  *d = std::fabs(std::hypot(qx - px, qy - py) * (1.0 / wp + 1.0 / wq) / 2.0);
  return ZU_RESULT_OK;
}

zuEngineResult widthScaledDistance(const zuSceneModel* m, const Box& a, const Box& b, double* d) {
  // With more than two references the width does not follow a single line over the rows, so the
  // widths are read from the grids. With two, the line is taken straight from the fitted
  // rectangles, free of the grids' rounding and clamping. The code below reads fitted[0] and
  // fitted[1], so the caller must ensure that two exist.
  if (m->fittedCount > 2) {
    const double wtA = at(m->gridTop, a.cx(), a.y, 0), wtB = at(m->gridTop, b.cx(), b.y, 0);
    const double wbA = at(m->gridBottom, a.cx(), a.y + a.h, 0);
    const double wbB = at(m->gridBottom, b.cx(), b.y + b.h, 0);
    if (!(wtA > 0) || !(wtB > 0) || !(wbA > 0) || !(wbB > 0)) return ZU_RESULT_FAIL;
    // The distance is measured between the top edges and again between the bottom edges, each with
    // its own widths, and the larger one counts.
    const double d1 = std::hypot(static_cast<double>(b.cx() - a.cx()), static_cast<double>(b.y - a.y)) *
                      (1.0 / wtA + 1.0 / wtB) / 2.0;
    const double d2 = std::hypot(static_cast<double>(b.cx() - a.cx()),
                                 static_cast<double>((b.y + b.h) - (a.y + a.h))) *
                      (1.0 / wbA + 1.0 / wbB) / 2.0;
    *d = std::max(d1, d2);
    return ZU_RESULT_OK;
  }
  const int W = m->gridTop->width, H = m->gridTop->height;
  const iRegion& f0 = m->fitted[0];
  const iRegion& f1 = m->fitted[1];
  const double w0 = px(f0.right, W) - px(f0.left, W), w1 = px(f1.right, W) - px(f1.left, W);
  const double ax = static_cast<double>(a.cx()), bx = static_cast<double>(b.cx());
  double d1 = 0, d2 = 0;
  // If the two references share their top row or their bottom row, scaledDistance refuses that
  // edge and no distance is given at all.
  if (scaledDistance(w0, px(f0.bottom, H), w1, px(f1.bottom, H), ax,
                     static_cast<double>(a.y + a.h), bx, static_cast<double>(b.y + b.h),
                     &d1) != ZU_RESULT_OK ||
      scaledDistance(w0, px(f0.top, H), w1, px(f1.top, H), ax, static_cast<double>(a.y), bx,
                     static_cast<double>(b.y), &d2) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  *d = std::max(d1, d2);
  return ZU_RESULT_OK;
}

// One axis of the normalised distance: d over a scale changing linearly from sA to sB.
double scaledAxis(double d, double sA, double sB) {
  // This is the integral of 1 / scale along the way: d = 30 from scale 10 to 20 gives 30 x ln 2 /
  // 10, about 2.08. Equal scales need their own branch, as the formula would become 0 / 0. Both
  // scales must be positive, which the caller's boxSize checks ensure. The sign of d is kept.
  if (d == 0.0) return 0.0;
  if (sB == sA) return d / sA;
  return d * std::log(sB / sA) / (sB - sA);
}

zuEngineResult normalizedDistance(const zuSceneModel* m, const Box& a, const Box& b, double* out) {
  double ewA = 0, ehA = 0, ewB = 0, ehB = 0;
  if (boxSize(m, a, &ewA, &ehA) != ZU_RESULT_OK || boxSize(m, b, &ewB, &ehB) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  // The larger expected side serves as the length unit at each box.
  const double sA = std::max(ewA, ehA), sB = std::max(ewB, ehB);
  double pA = static_cast<double>(a.cy()), pB = static_cast<double>(b.cy());
  // Of the centre, top and bottom shifts, the smallest counts. A box at y = 0 with height 100
  // against one at y = 60 with height 40 has shifts of 30, 60 and 0, so it has not moved: a box
  // that shrinks against a fixed edge adds no distance. The horizontal axis works the same way.
  if (std::fabs(pB - pA) > std::fabs(static_cast<double>(b.y - a.y)))
    pA = static_cast<double>(a.y), pB = static_cast<double>(b.y);
  if (std::fabs(pB - pA) > std::fabs(static_cast<double>((b.y + b.h) - (a.y + a.h))))
    pA = static_cast<double>(a.y + a.h), pB = static_cast<double>(b.y + b.h);
  const double dy = scaledAxis(pB - pA, sA, sB);
  pA = static_cast<double>(a.x) + static_cast<double>(a.w) / 2.0;
  pB = static_cast<double>(b.x) + static_cast<double>(b.w) / 2.0;
  if (std::fabs(pB - pA) > std::fabs(static_cast<double>(b.x - a.x)))
    pA = static_cast<double>(a.x), pB = static_cast<double>(b.x);
  if (std::fabs(pB - pA) > std::fabs(static_cast<double>((b.x + b.w) - (a.x + a.w))))
    pA = static_cast<double>(a.x + a.w), pB = static_cast<double>(b.x + b.w);
  const double dx = scaledAxis(pB - pA, sA, sB);
  *out = std::sqrt(dx * dx + dy * dy);
  return ZU_RESULT_OK;
}

// Expected size at a point, without the output conventions.
void pointSize(const zuSceneModel* m, int64_t x, int64_t y, double* w, double* h) {
  // A point counts as a box of no height, so the row model reads both grids at the same row. The
  // radial model reads its grids directly, and other layouts give 1 x 1.
  const Layout l = layoutOf(m);
  if (l.rows) {
    rowSize(m, x, y, y, w, h);
  } else if (l.radial) {
    *w = at(m->gridWidth, x, y, 0);
    *h = at(m->gridHeight, x, y, 0);
  } else {
    *w = *h = 1.0;
  }
}

// Stores the larger expected side per pixel, saturated to a byte, so 300 becomes 255. Clearing
// first means that a model that is not valid shows zeros and not the previous fit.
void fillSizeMap(zuSceneModel* m) {
  ZuImage* map = m->sizeMap;
  if (map == nullptr || map->imageData == nullptr || map->depth != IPL_DEPTH_8U) return;
  zeroImage(map);
  if (!fitted(m)) return;
  for (int y = 0; y < map->height; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(map->imageData + static_cast<size_t>(y) * map->widthStep);
    for (int x = 0; x < map->width; ++x) {
      double w = 0, h = 0;
      pointSize(m, x, y, &w, &h);
      row[x] = static_cast<uint8_t>(std::clamp<long long>(roundHalfAway(std::max(w, h)), 0, 255));
    }
  }
}

}  // namespace

zuEngineResult zuSceneModel_GetGridValues(const zuSceneModel* model, int x, int y, float* bottomW,
                                          float* bottomH, float* topW, float* topH) {
  if (!model) return ZU_RESULT_NULL;
  // Each output is optional. Coordinates outside the frame are clamped, and the values come from
  // the row grids whatever the layout; the radial fit does not write those.
  if (!fitted(model)) return ZU_RESULT_FAIL;
  if (bottomW) *bottomW = static_cast<float>(at(model->gridBottom, x, y, 0));
  if (bottomH) *bottomH = static_cast<float>(at(model->gridBottom, x, y, 1));
  if (topW) *topW = static_cast<float>(at(model->gridTop, x, y, 0));
  if (topH) *topH = static_cast<float>(at(model->gridTop, x, y, 1));
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_GetExpectedSizeAtPoint(const zuSceneModel* model, int x, int y,
                                                   float* width, float* height) {
  if (!model || !width || !height) return ZU_RESULT_NULL;
  // Without a fitted model the outputs become 1 x 1 along with the failure. If the model is fitted
  // but has no positive size at the point, putSize fails and leaves them untouched.
  if (!fitted(model)) {
    *width = *height = 1.0f;
    return ZU_RESULT_FAIL;
  }
  double w = 0, h = 0;
  pointSize(model, x, y, &w, &h);
  return putSize(w, h, width, height);
}

zuEngineResult zuSceneModel_GetExpectedSize(const zuSceneModel* model, const ZuRect* box,
                                            float* width, float* height) {
  if (!model || !box || !width || !height) return ZU_RESULT_NULL;
  if (!fitted(model)) {
    *width = *height = 1.0f;
    return ZU_RESULT_FAIL;
  }
  double w = 0, h = 0;
  // The result can be ignored here because putSize repeats the test for positive sizes.
  boxSize(model, boxOf(*box), &w, &h);
  return putSize(w, h, width, height);
}

zuEngineResult zuSceneModel_GetAverageExpectedSize(const zuSceneModel* model, const ZuImage* mask,
                                                   float* width, float* height) {
  if (!model || !mask || !width || !height) return ZU_RESULT_NULL;
  if (!fitted(model)) {
    *width = *height = 1.0f;
    return ZU_RESULT_FAIL;
  }
  if (mask->imageData == nullptr || mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 ||
      mask->width != model->gridTop->width || mask->height != model->gridTop->height)
    return ZU_RESULT_BAD_ARG;
  // Layouts that are neither row nor radial report 1 x 1 without looking at the mask's pixels.
  const Layout l = layoutOf(model);
  if (!l.rows && !l.radial) {
    *width = *height = 1.0f;
    return ZU_RESULT_OK;
  }
  // Masked sums of the grids the layout fills.
  double sum[4] = {0, 0, 0, 0};
  int64_t n = 0;
  for (int y = 0; y < mask->height; ++y) {
    const uint8_t* mk =
        reinterpret_cast<const uint8_t*>(mask->imageData + static_cast<size_t>(y) * mask->widthStep);
    for (int x = 0; x < mask->width; ++x) {
      if (mk[x] == 0) continue;
      ++n;
      if (l.rows) {
        sum[0] += at(model->gridTop, x, y, 0), sum[1] += at(model->gridTop, x, y, 1);
        sum[2] += at(model->gridBottom, x, y, 0), sum[3] += at(model->gridBottom, x, y, 1);
      } else {
        sum[0] += at(model->gridWidth, x, y, 0), sum[1] += at(model->gridHeight, x, y, 0);
      }
    }
  }
  // An empty mask has no average; it fails with the outputs untouched.
  if (n == 0) return ZU_RESULT_FAIL;
  const double k = 1.0 / static_cast<double>(n);
  // The row model averages its two grids as well as the pixels: sums of 200 and 400 over 10 pixels
  // give 600 / 10 / 2 = 30.
  const double w = l.rows ? (sum[0] + sum[2]) * k / 2.0 : sum[0] * k;
  const double h = l.rows ? (sum[1] + sum[3]) * k / 2.0 : sum[1] * k;
  return putSize(w, h, width, height);
}

zuEngineResult zuSceneModel_ShapeMismatch(const zuSceneModel* model, const ZuRect* box,
                                          float* mismatch) {
  if (!model || !box) return ZU_RESULT_NULL;
  // Needs the row grids but not a valid model. On zeroed grids a box with a positive area scores
  // 0.5 squared, 0.25. A null mismatch gives a failure here and not ZU_RESULT_NULL.
  if (!mismatch || !isGrid(model->gridTop, 2) || !isGrid(model->gridBottom, 2))
    return ZU_RESULT_FAIL;
  *mismatch = static_cast<float>(mismatchOf(model, boxOf(*box)));
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_MergeScore(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                       float* score) {
  if (!model || !a || !b || !score) return ZU_RESULT_NULL;
  if (!fitted(model)) return ZU_RESULT_FAIL;
  const Layout l = layoutOf(model);
  const Box A = boxOf(*a), B = boxOf(*b), U = unionOf(A, B);
  // Negative means that the union looks more like one object than the better of the two parts
  // does: 0.02 for the union against 0.10 and 0.30 gives -0.08.
  if (l.rows) {
    *score = static_cast<float>(mismatchOf(model, U) -
                                std::min(mismatchOf(model, A), mismatchOf(model, B)));
    return ZU_RESULT_OK;
  }
  if (!l.radial) {
    *score = 0.0f;
    return ZU_RESULT_FAIL;
  }
  // The radial score works in whole percent. A width of 30 with 20 expected gives 100 x 10 / 50 =
  // 20. Both parts' terms are subtracted from the union's, unlike the row case, which subtracts
  // the smaller one.
  int64_t widthTerm[3], heightTerm[3];
  const Box* boxes[3] = {&U, &A, &B};
  for (int i = 0; i < 3; ++i) {
    const Box& x = *boxes[i];
    const int64_t ew = static_cast<int64_t>(at(model->gridWidth, x.cx(), x.cy(), 0));
    const int64_t eh = static_cast<int64_t>(at(model->gridHeight, x.cx(), x.cy(), 0));
    // Keeps the divisors below positive. The score is not written when this fails.
    if (ew <= 0 || eh <= 0 || x.w + ew <= 0 || x.h + eh <= 0) return ZU_RESULT_FAIL;
    widthTerm[i] = 100 * std::llabs(x.w - ew) / (x.w + ew);
    heightTerm[i] = 100 * std::llabs(x.h - eh) / (x.h + eh);
  }
  *score = static_cast<float>(
      static_cast<double>((widthTerm[0] - widthTerm[1] - widthTerm[2]) +
                          (heightTerm[0] - heightTerm[1] - heightTerm[2])) *
      0.01);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_CanMerge(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                     int* flag) {
  if (!model || !a || !b || !flag) return ZU_RESULT_NULL;
  *flag = 0;
  float score = 0.0f;
  const zuEngineResult r = zuSceneModel_MergeScore(model, a, b, &score);
  // The flag was cleared first, so it stays 0 when no score can be made. A score of exactly 0 does
  // not allow a merge.
  if (r == ZU_RESULT_OK) *flag = score < 0.0f ? 1 : 0;
  return r;
}

zuEngineResult zuSceneModel_MergeRatio(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                       float* ratio) {
  if (!model || !a || !b || !ratio) return ZU_RESULT_NULL;
  if (!fitted(model)) return ZU_RESULT_FAIL;
  // Without common data the scale is 0, so any union with positive sides is too large and the
  // ratio becomes -1.
  const double k = model->allData->commonData != nullptr ? model->allData->commonData->mergeScale : 0.0;
  const Box A = boxOf(*a), B = boxOf(*b), U = unionOf(A, B);
  double ew = 0, eh = 0;
  if (boxSize(model, U, &ew, &eh) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  const double wU = static_cast<double>(U.w), hU = static_cast<double>(U.h);
  if (!(wU > 0.0) || !(hU > 0.0)) {
    *ratio = -1.0f;
    return ZU_RESULT_OK;
  }
  // The share is that of the first box alone, so swapping a and b changes the result. Boxes of 10
  // x 10 with a 30 x 15 union give (10/30 + 10/15) / 2 = 0.5.
  const double share = (static_cast<double>(A.w) / wU + static_cast<double>(A.h) / hU) / 2.0;
  // An overlap is counted twice, so fill can exceed 1. The two 10 x 10 boxes in a 30 x 15 union
  // give 200 / 450 = 0.44, above the 0.15 needed. A refused pair returns ZU_RESULT_OK with ratio
  // -1, so callers must test the ratio as well.
  const double fill = (static_cast<double>(A.w) * static_cast<double>(A.h) +
                       static_cast<double>(B.w) * static_cast<double>(B.h)) /
                      (wU * hU);
  *ratio = wU <= k * ew && hU <= k * eh && fill >= 0.15 ? static_cast<float>(share) : -1.0f;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_GetBoxDistance(const zuSceneModel* model, const ZuRect* a,
                                           const ZuRect* b, float* distance) {
  if (!model || !a || !b || !distance) return ZU_RESULT_NULL;
  if (!fitted(model)) return ZU_RESULT_FAIL;
  const Layout l = layoutOf(model);
  const Box A = boxOf(*a), B = boxOf(*b);
  double d = 0;
  // The unit depends on the layout: object widths here, plain pixels in the next case, and
  // multiples of the expected smaller side for view 1. Distances from different layouts cannot be
  // held against one threshold.
  if (l.fov < 2 && (l.view == 2 || (l.view == 0 && model->fittedCount >= 2))) {
    if (widthScaledDistance(model, A, B, &d) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  } else if (l.view != 1) {
    d = centreDistance(A, B);
  } else {
    double ewA = 0, ehA = 0, ewB = 0, ehB = 0;
    if (boxSize(model, A, &ewA, &ehA) != ZU_RESULT_OK ||
        boxSize(model, B, &ewB, &ehB) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    // Expected sizes of 20 x 40 and 30 x 60 give a scale of (20 + 30) / 2 = 25, so centres 50
    // pixels apart have distance 2.
    const double s = (std::min(ewA, ehA) + std::min(ewB, ehB)) / 2.0;
    if (!(s > 0.0)) return ZU_RESULT_FAIL;
    d = centreDistance(A, B) / s;
  }
  *distance = static_cast<float>(d);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_GetNormalizedDistance(const zuSceneModel* model, const ZuRect* a,
                                                  const ZuRect* b, float* distance) {
  if (!model || !a || !b || !distance) return ZU_RESULT_NULL;
  if (!fitted(model)) return ZU_RESULT_FAIL;
  double d = 0;
  if (normalizedDistance(model, boxOf(*a), boxOf(*b), &d) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  *distance = static_cast<float>(d);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_GetNormalizedSpeed(const zuSceneModel* model, const zuObject* object,
                                               float* speed) {
  if (!model || !object || !speed) return ZU_RESULT_NULL;
  if (!fitted(model) || model->allData->commonData == nullptr) return ZU_RESULT_FAIL;
  // The count is clamped to the array before it is used as an index. An object without a path has
  // speed 0, which is a success.
  const int n = std::clamp<int>(object->pathCount, 0, kZuObjectPathLength);
  if (n == 0) {
    *speed = 0.0f;
    return ZU_RESULT_OK;
  }
  uint32_t now = 0;
  zuEngineClock_GetNow(&model->allData->commonData->clock, &now);
  const Box current = boxOf(object->blob.box);
  // Searches from the highest index down and takes the first entry more than 1000 clock units old,
  // so a jitter between neighbouring frames does not dominate. The order test skips entries not
  // before the current time, whatever difference the clock reports for them.
  for (int i = n - 1; i >= 0; --i) {
    const zuPathEntry& p = object->path[i];
    const uint32_t elapsed = zuEngineClock_Diff(p.time, now);
    if (!(elapsed > 1000 && zuEngineClock_IsBefore(p.time, now))) continue;
    double d = 0;
    if (normalizedDistance(model, current, Box{p.boxX, p.boxY, p.boxWidth, p.boxHeight}, &d) !=
        ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    *speed = static_cast<float>(d * 1000.0 / elapsed);
    return ZU_RESULT_OK;
  }
  // No path entry is old enough, so the way from the entry box over the object's age is used. An
  // age of 0 gives speed 0 and avoids the division.
  double d = 0;
  if (normalizedDistance(model, current, boxOf(object->entryBlob.box), &d) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  const uint32_t age = zuEngineClock_Diff(object->creationTime, now);
  *speed = age != 0 ? static_cast<float>(d * 1000.0 / age) : 0.0f;
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_GetRelativeSize(const zuSceneModel* model, const zuBlob* a,
                                            const zuBlob* b, float* widthRatio,
                                            float* heightRatio) {
  if (!model || !widthRatio || !heightRatio) return ZU_RESULT_NULL;
  if (!fitted(model)) return ZU_RESULT_FAIL;
  const Layout l = layoutOf(model);
  // One blob may be null, and the other is then measured alone. Without either, or in a layout
  // without row or radial grids, the ratios are -1 and the call fails.
  if ((a == nullptr && b == nullptr) || (!l.rows && !l.radial)) {
    *widthRatio = *heightRatio = -1.0f;
    return ZU_RESULT_FAIL;
  }
  // A centroid that is not finite is replaced by the centre column of the blob's box.
  auto column = [](const zuBlob& x) {
    return std::isfinite(x.centroidX) ? static_cast<double>(x.centroidX)
                                      : static_cast<double>(boxOf(x.box).cx());
  };
  Box box{};
  double centre = 0;
  if (a != nullptr && b != nullptr) {
    box = unionOf(boxOf(a->box), boxOf(b->box));
    // The common column is weighted by pixels: 100 pixels at column 10 and 300 at column 50 give
    // 40. Negative counts are taken as 0, and when both are 0 the plain mean is used, which avoids
    // dividing by zero.
    const double na = std::max(a->pixelCount, 0), nb = std::max(b->pixelCount, 0);
    centre = na + nb > 0 ? (column(*a) * na + column(*b) * nb) / (na + nb)
                         : (column(*a) + column(*b)) / 2.0;
  } else {
    const zuBlob& one = a != nullptr ? *a : *b;
    box = boxOf(one.box);
    centre = column(one);
  }
  double ew = 0, eh = 0;
  if (l.radial) {
    ew = at(model->gridWidth, box.cx(), box.cy(), 0);
    eh = at(model->gridHeight, box.cx(), box.cy(), 0);
  } else {
    // Converting a double outside the integer range is undefined, so the column is limited before
    // the cast; at clamps it into the grid afterwards.
    const int64_t x = static_cast<int64_t>(std::clamp(centre, -1.0e9, 1.0e9));
    // The mean of the two grids is an integer division: 21 and 24 give 22, not 22.5.
    ew = static_cast<double>((static_cast<int64_t>(at(model->gridTop, x, box.y, 0)) +
                              static_cast<int64_t>(at(model->gridBottom, x, box.y + box.h, 0))) /
                             2);
    eh = static_cast<double>((static_cast<int64_t>(at(model->gridTop, x, box.y, 1)) +
                              static_cast<int64_t>(at(model->gridBottom, x, box.y + box.h, 1))) /
                             2);
  }
  if (!(ew > 0.0) || !(eh > 0.0)) return ZU_RESULT_FAIL;
  *widthRatio = static_cast<float>(static_cast<double>(box.w) / ew);
  *heightRatio = static_cast<float>(static_cast<double>(box.h) / eh);
  return ZU_RESULT_OK;
}

zuEngineResult zuSceneModel_ImageToGround(ZuPoint* ground, const zuSceneModel* model, int x, int y,
                                          int flag) {
  (void)model, (void)x, (void)y, (void)flag;
  if (!ground) return ZU_RESULT_NULL;
  *ground = ZuPoint{0, 0};
  return ZU_RESULT_OK;
}
