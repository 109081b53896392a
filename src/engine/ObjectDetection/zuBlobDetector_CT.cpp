// The contour blob detector. The contour method traces external contours with OpenCV's contour
// search and fills each one (its holes with it); the labelling method works on the region
// labeller's 16-bit output and reuses the labeller's table as a union-find forest over region
// labels (lower half) and as a scratch map of new labels (upper half).
#include "ObjectDetection/zuBlobDetector_CT.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuRegionLabeler.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr uint8_t kContourForegroundAbove = 65;
// Label k has its new number at entry 32768 + k, so label 3 uses entry 32771. The two halves stay
// apart only while labels are below 32768.
constexpr int kMapBase = 32768;  // upper half of the labeller's table: new label per root

bool isMask8(const ZuImage* img) {
  return img != nullptr && img->imageData != nullptr && img->depth == IPL_DEPTH_8U &&
         img->nChannels == 1 && img->width > 0 && img->height > 0;
}

bool sameSize(const ZuImage* a, const ZuImage* b) {
  return a->width == b->width && a->height == b->height;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }



// Gap of two boxes along one axis: 0 when they overlap.
int64_t axisGap(int a0, int aLen, int b0, int bLen) {
  // The gap runs from the nearer right edge to the later start: boxes 0..10 and 14..19 give 14 -
  // 10 = 4. Boxes that just touch also give 0. The sums are 64-bit so that start plus length
  // cannot overflow an int.
  const int64_t minRight = std::min<int64_t>(int64_t{a0} + aLen, int64_t{b0} + bLen);
  const int64_t g = (b0 < a0 ? a0 : b0) - minRight;
  return g > 0 ? g : 0;
}

// Moment box of the pixels of rect carrying label in the label image; false when none.
bool momentBox(const ZuImage* labels, const cv::Rect& rect, uint8_t label, ZuRect* box) {
  // Columns and rows are summed relative to rect, and rect's origin is added back when the box is
  // built.
  double n = 0, sc = 0, sr = 0, scc = 0, srr = 0;
  for (int r = 0; r < rect.height; ++r) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(labels->imageData) +
                         static_cast<ptrdiff_t>(rect.y + r) * labels->widthStep + rect.x;
    for (int c = 0; c < rect.width; ++c) {
      if (row[c] != label) continue;
      n += 1;
      sc += c;
      sr += r;
      scc += static_cast<double>(c) * c;
      srr += static_cast<double>(r) * r;
    }
  }
  // The box is left untouched here, so the caller keeps the bounding box it had put there.
  if (n <= 0) return false;
  const int mc = static_cast<int>(sc / n);
  const int mr = static_cast<int>(sr / n);
  // The spread is taken around the truncated mean. With columns 0 to 9 filled evenly, mc is 4, the
  // mean square is 28.5, and sqrt(28.5 - 16) truncates to 3, so the box starts at rect.x - 2 and
  // is 12 wide. It can thus reach outside rect, while a blob one column wide gets width 0.
  const int sx = static_cast<int>(std::sqrt(std::max(0.0, scc / n - double{1.0} * mc * mc)));
  const int sy = static_cast<int>(std::sqrt(std::max(0.0, srr / n - double{1.0} * mr * mr)));
  *box = ZuRect{rect.x + mc - 2 * sx, rect.y + mr - 2 * sy, 4 * sx, 4 * sy};
  return true;
}

// Root of a region label in the forest of table entries 1 .. n.
uint16_t findRoot(const uint16_t* table, uint16_t k) {
  while (table[k] != k) k = table[k];
  // The walk ends because uniteRoots hangs the larger root under the smaller one, so each step
  // goes to a smaller label until an entry names itself.
  return k;
}

// The smaller root wins: uniting 5 with 3 sets table[5] to 3. The single ascending sweep that
// flattens the forest later depends on this order, so it must not be replaced by a union by size.
void uniteRoots(uint16_t* table, uint16_t a, uint16_t b) {
  a = findRoot(table, a);
  b = findRoot(table, b);
  if (a == b) return;
  if (a < b)
    table[b] = a;
  else
    table[a] = b;
}

}  // namespace

void zuBlobDetector_CT_FillContour(cv::Mat& img, const std::vector<cv::Point>& contour,
                                   int value) {
  // The contour goes alone to OpenCV, whose cost per call grows with the contours it is handed.
  const std::vector<cv::Mat> one{cv::Mat(contour)};
  // The matrix above wraps the vector's points without copying them, so the contour must stay
  // alive during the call. No hierarchy is passed, hence the fill covers all that lies inside the
  // outline.
  cv::drawContours(img, one, 0, cv::Scalar(value), cv::FILLED, cv::LINE_8);
}

zuEngineResult zuBlobDetector_CT_Create(zuBlobDetector_CT** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuBlobDetector_CT));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Clear and Release test or hand on these pointers, so they must be null before the first
  // set-video-format call.
  std::memset(record, 0, sizeof(zuBlobDetector_CT));
  *slot = static_cast<zuBlobDetector_CT*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobDetector_CT_Release(zuBlobDetector_CT** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuBlobDetector_CT_Clear(*slot);
  // The free routine takes the address of a void pointer, hence the local copy. The slot itself is
  // nulled afterwards, which makes a second release a no-op.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobDetector_CT_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  // With 0 the plain contour method keeps the bounding boxes instead of computing moment boxes.
  s->prop301 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobDetector_CT_Clear(zuBlobDetector_CT* d) {
  if (d == nullptr) return ZU_RESULT_NULL;
  d->allData = nullptr;
  zuRegionLabeler_Release(&d->labelling);
  if (d->ellipses != nullptr) {
    void* p = d->ellipses;
    zuMemFree(&p);
    d->ellipses = nullptr;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobDetector_CT_SetVideoFormat(zuBlobDetector_CT* d, zuAllData* allData) {
  if (d == nullptr || allData == nullptr || allData->commonData == nullptr) return ZU_RESULT_NULL;
  // Clearing comes first so that the buffers of an earlier format are not leaked, and before the
  // binding because it also resets allData.
  zuBlobDetector_CT_Clear(d);
  d->allData = allData;
  const zuCommonData* c = allData->commonData;
  // From here on a failure leaves the detector bound. The contour methods need no per-format
  // buffers and can still run, while the labelling method refuses when one is null.
  if (c->internalWidth <= 0 || c->internalHeight <= 0) return ZU_RESULT_BAD_ARG;
  const zuEngineResult r = zuRegionLabeler_Create(&d->labelling, c->internalWidth,
                                                  c->internalHeight);
  if (r != ZU_RESULT_OK) return r;
  // The labelling method uses the region index as ellipse index, so the buffer has to hold as many
  // entries as there can be regions.
  d->ellipses = static_cast<zuRegionEllipse*>(
      zuMemAlloc(sizeof(zuRegionEllipse) * static_cast<size_t>(kZuRegionCapacity)));
  if (d->ellipses == nullptr) return ZU_RESULT_NO_MEMORY;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobDetector_CT_Process(zuBlobDetector_CT* d) {
  if (d == nullptr) return ZU_RESULT_NULL;
  zuAllData* all = d->allData;
  if (all == nullptr || all->commonData == nullptr || all->inputData == nullptr) return 0;
  zuCommonData* c = all->commonData;
  if (c->blobList == nullptr) return 0;
  zuEngineResult r;
  // The plain contour method, the fallback for other modes, is the one that takes no detector;
  // moment boxes apply to it alone.
  if (all->inputData->prop303 == 1)
    r = zuBlobDetector_CT_ExtractLabelledBlobs(d, c->fgMask, c->blobLabels, c->blobList);
  else if (all->inputData->prop303 == kZuBlobModeContourMerge)
    r = zuBlobDetector_CT_ExtractMergedContours(d, c->fgMask, c->blobLabels, c->blobList);
  else
    r = zuBlobDetector_CT_ExtractBlobs(c->fgMask, c->blobLabels, c->blobList,
                                       all->inputData->prop301);
  return r == ZU_RESULT_OK ? 1 : 0;
}

zuEngineResult zuBlobDetector_CT_ExtractBlobs(const ZuImage* mask, ZuImage* blobLabels,
                                              zuDynArray* blobs, int momentBoxes) {
  if (mask == nullptr || blobLabels == nullptr || blobs == nullptr) return ZU_RESULT_NULL;
  if (!isMask8(mask) || !isMask8(blobLabels) || !sameSize(mask, blobLabels))
    return ZU_RESULT_BAD_ARG;
  std::vector<std::vector<cv::Point>> contours;
  // This matrix must share the pixels of blobLabels: the fills go through labels and momentBox
  // reads them back through blobLabels. Until the contours are found it also holds the thresholded
  // mask.
  cv::Mat labels = zu_storage::mat(blobLabels);
  try {
    cv::threshold(zu_storage::mat(mask), labels, kContourForegroundAbove, 255,
                  cv::THRESH_BINARY);
    cv::findContours(labels, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  } catch (const cv::Exception&) {
    // A refused search counts as an empty frame: the label image and the array are emptied below
    // and the result is still OK.
    contours.clear();
  }
  // The contours are held in their own vectors by now, so the binary picture can go; left in
  // place, its 255s would mix with the blob labels.
  labels.setTo(0);
  zuBlobArray_Clear(blobs);
  // The count is taken before any filtering. With 300 contours a 2 x 2 speck is dropped but a 3 x
  // 1 one stays; with 255 both stay.
  const bool skipSpecks = contours.size() > static_cast<size_t>(kZuContourSpeckLimit);
  // The label counts accepted blobs, not contours, so skipped ones leave no gap and blob i of the
  // array matches label i + 1.
  int label = 1;
  for (size_t i = 0; i < contours.size() && label <= kZuContourBlobMax; ++i) {
    const cv::Rect rect = cv::boundingRect(contours[i]);
    if (rect.width <= 0 || rect.height <= 0) continue;
    if (skipSpecks && rect.width <= 2 && rect.height <= 2) continue;
    try {
      zuBlobDetector_CT_FillContour(labels, contours[i], label);
    } catch (const cv::Exception&) {
      // The label was not advanced, so the next contour takes it.
      continue;
    }
    ZuRect box{rect.x, rect.y, rect.width, rect.height};
    // This has to follow the fill, because the moments are read from the pixels carrying the new
    // label.
    if (momentBoxes != 0) momentBox(blobLabels, rect, static_cast<uint8_t>(label), &box);
    const zuEngineResult r = zuBlobArray_AppendBox(blobs, &box);
    if (r != ZU_RESULT_OK) return r;
    ++label;
  }
  return ZU_RESULT_OK;
}

void zuRegionEllipse_Build(const ZuImage* labels16, const zuRegion* g, uint16_t label,
                           zuRegionEllipse* e) {
  std::memset(e, 0, sizeof(*e));
  // Integer sums are exact, and taking coordinates relative to the region's box keeps the squares
  // small.
  int64_t n = 0, sc = 0, sr = 0, scc = 0, srr = 0, scr = 0;
  // The box is clipped to the image so that the scan cannot leave the pixel buffer.
  const int x0 = std::max(g->x, 0), y0 = std::max(g->y, 0);
  const int x1 = std::min(g->x + g->width, labels16->width);
  const int y1 = std::min(g->y + g->height, labels16->height);
  for (int y = y0; y < y1; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(
        labels16->imageData + static_cast<ptrdiff_t>(y) * labels16->widthStep);
    const int64_t r = y - g->y;
    for (int x = x0; x < x1; ++x) {
      if (row[x] != label) continue;
      const int64_t c = x - g->x;
      ++n;
      sc += c;
      sr += r;
      scc += c * c;
      srr += r * r;
      scr += c * r;
    }
  }
  // Without matching pixels all sums are 0; dividing by 1 then yields an ellipse of zero size at
  // the box's corner.
  if (n == 0) n = 1;
  const double dn = static_cast<double>(n);
  // a, b and cc are the column variance, row variance and covariance, each times n squared; the
  // division by n follows after the square root. Five pixels in a row give n = 5, sc = 10, scc =
  // 30, so a = 150 - 100 = 50 and the major axis is 2 * sqrt(50) / 5 = 2.83, stored as 3.
  const double a = dn * static_cast<double>(scc) - static_cast<double>(sc) * sc;
  const double b = dn * static_cast<double>(srr) - static_cast<double>(sr) * sr;
  const double cc = dn * static_cast<double>(scr) - static_cast<double>(sr) * sc;
  // big and small are the two eigenvalues of the matrix (a cc; cc b), that is the scaled variances
  // along the long and the short axis.
  const double s = std::sqrt(4.0 * cc * cc + (a - b) * (a - b));
  const double big = (a + b + s) * 0.5;
  double small = (a + b - s) * 0.5;
  // Rounding can push the smaller eigenvalue just below 0 for a straight line of pixels, and its
  // square root would then be NaN.
  if (!(small > 0)) small = 0;
  e->centerX = roundHalfAway(g->x + static_cast<double>(sc) / dn);
  e->centerY = roundHalfAway(g->y + static_cast<double>(sr) / dn);
  const double major = 2.0 * std::sqrt(std::max(big, 0.0)) / dn;
  const double minor = 2.0 * std::sqrt(small) / dn;
  e->majorAxis = roundHalfAway(major);
  e->minorAxis = roundHalfAway(minor);
  // (cc, big - a) is the eigenvector of the larger eigenvalue. A vertical line has cc = 0 and a =
  // 0, which gives pi / 2; a shape without a preferred direction gives 0.
  double angle = std::atan2(big - a, cc);
  // An axis has no sign, so opposite directions are folded together: 3 pi / 4 becomes -pi / 4.
  if (angle > M_PI / 2) angle -= M_PI;
  if (angle <= -M_PI / 2) angle += M_PI;
  e->angle = static_cast<float>(angle);
  int re = 0, rm = 0;
  if (major > 0) {
    // Example with major 10 and minor 5: 1.35 * 5 * 0.5 = 3.375 gives an end radius of 3, and (3 +
    // 5) * 0.5 gives a middle radius of 4. A major axis of 0 skips this, since it is the divisor.
    re = static_cast<int>((minor * 2.7 / major) * (major - minor) * 0.5);
    rm = static_cast<int>((re + e->minorAxis) * 0.5);
  }
  // The end centres are pulled in by their radius so that the end circles reach just to the tip of
  // the major axis: 10 - 3 = 7 in the example. The middle centres sit halfway.
  const double d = major - re;
  const double ca = std::cos(angle), sa = std::sin(angle);
  const int px = roundHalfAway(d * ca), py = roundHalfAway(d * sa);
  const int mx = roundHalfAway(d * 0.5 * ca), my = roundHalfAway(d * 0.5 * sa);
  e->circles[0] = {e->centerX + px, e->centerY + py, re};
  e->circles[1] = {e->centerX - px, e->centerY - py, re};
  e->circles[2] = {e->centerX, e->centerY, e->minorAxis};
  e->circles[3] = {e->centerX + mx, e->centerY + my, rm};
  e->circles[4] = {e->centerX - mx, e->centerY - my, rm};
}

int zuRegionEllipse_Gap(const zuRegionEllipse* a, const zuRegionEllipse* b) {
  int64_t best = -1;
  int bi = 0, bj = 0;
  for (int i = 0; i < kZuEllipseCircles; ++i)
    for (int j = 0; j < kZuEllipseCircles; ++j) {
      const int64_t dx = int64_t{a->circles[i].x} - b->circles[j].x;
      const int64_t dy = int64_t{a->circles[i].y} - b->circles[j].y;
      const int64_t d2 = dx * dx + dy * dy;
      // Squared centre distances decide, so the root is needed once. Radii play no part in the
      // choice, and on a tie the first pair stays.
      if (best < 0 || d2 < best) {
        best = d2;
        bi = i;
        bj = j;
      }
    }
  if (best == 0) return 0;
  const int g = roundHalfAway(std::sqrt(static_cast<double>(best))) - a->circles[bi].radius -
                b->circles[bj].radius;
  // Overlapping circles give a negative value, which counts as touching: centres 10 apart with
  // radii 3 and 4 leave 3, with radii 6 and 5 they leave 0.
  return g >= 1 ? g : 0;
}

zuEngineResult zuBlobDetector_CT_ExtractLabelledBlobs(zuBlobDetector_CT* d, const ZuImage* mask,
                                                      ZuImage* blobLabels, zuDynArray* blobs) {
  if (d == nullptr || mask == nullptr || blobLabels == nullptr || blobs == nullptr)
    return ZU_RESULT_NULL;
  zuRegionLabeler* lab = d->labelling;
  if (lab == nullptr || d->ellipses == nullptr || d->allData == nullptr) return ZU_RESULT_NULL;
  // The mask must also match the label image made at set-video-format, since the labeller writes
  // its result there.
  if (!isMask8(mask) || !isMask8(blobLabels) || !sameSize(mask, blobLabels) ||
      !sameSize(mask, lab->labels))
    return ZU_RESULT_BAD_ARG;
  zuAllData* all = d->allData;
  const zuInputData* in = all->inputData;
  const int D = std::max(mask->width, mask->height);
  // A longer side of 1920 gives step 128 and maxStep 256. Below 15 pixels step is 0, and the later
  // minimum of 2 takes over as threshold.
  const int64_t step = D / 15, maxStep = 2 * step;
  const double f = (in->cameraView == 1 && in->cameraFieldOfView == 2) ? 0.1 : 2.1;
  zuSceneModel* model = nullptr;
  // The model stays null unless this call supplies one, and a null model selects the tests by
  // distance alone further down.
  if (all->commonData != nullptr && all->commonData->storage != nullptr)
    zuCommonStorage_GetSceneModelFor(all, 2, &model);

  zuEngineResult r = zuRegionLabeler_Label(mask, lab);
  if (r != ZU_RESULT_OK) return r;
  const int n = lab->regionCount;
  uint16_t* table = lab->table;
  if (n == 0) {
    lab->usedBackground = kMapBase;
    zuBlobArray_Clear(blobs);
    zu_storage::mat(blobLabels).setTo(0);
    return ZU_RESULT_OK;
  }
  zuRegion* regions = lab->regions;
  // Each label starts as its own root. This overwrites what the labeller left in the lower half of
  // its table.
  for (int k = 1; k <= n; ++k) table[k] = static_cast<uint16_t>(k);
  // The ellipses must be built before the pair loop, which draws lines into the same label image;
  // line pixels would otherwise enter the moments.
  for (int k = 0; k < n; ++k)
    zuRegionEllipse_Build(lab->labels, &regions[k], regions[k].label, &d->ellipses[k]);

  // Pair test. A pair can pass only with gx^2 < 3 thr and thr <= max(2, maxStep), so with the
  // regions in column order each region needs only the ones starting within that reach of its
  // right edge. The pairs found are then tested and joined in label order.
  const int64_t reach = static_cast<int64_t>(std::ceil(std::sqrt(3.0 * std::max<int64_t>(2, maxStep))));
  // For a longer side of 1920 the reach is the root of 3 * 256 = 768, rounded up to 28.
  std::vector<int> order(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) order[static_cast<size_t>(k)] = k;
  std::sort(order.begin(), order.end(),
            [regions](int a, int b) { return regions[a].x < regions[b].x; });
  std::vector<std::pair<int, int>> pairs;
  for (size_t oa = 0; oa < order.size(); ++oa) {
    const zuRegion& A = regions[order[oa]];
    const int64_t right = int64_t{A.x} + A.width;
    for (size_t ob = oa + 1; ob < order.size(); ++ob) {
      const zuRegion& B = regions[order[ob]];
      // Later regions in this order start at the same column or further right, so none of them can
      // be near enough either.
      if (B.x - right >= reach) break;
      const int64_t gx = axisGap(A.x, A.width, B.x, B.width);
      const int64_t gy = axisGap(A.y, A.height, B.y, B.height);
      // This coarse test uses the highest threshold possible; the exact one for the pair's sizes
      // follows below.
      if (gx * gx + gy * gy >= 3 * std::max<int64_t>(2, maxStep)) continue;
      pairs.emplace_back(std::min(order[oa], order[ob]), std::max(order[oa], order[ob]));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  cv::Mat labels16 = zu_storage::mat(lab->labels);
  // Boxes and areas are still those of the single regions here, as groups are combined only after
  // this loop. Groups therefore grow by chaining: A with B and B with C puts all three together.
  for (const auto& pr : pairs) {
    const int ia = pr.first, ib = pr.second;
    const zuRegion& A = regions[ia];
    const zuRegion& B = regions[ib];
    {
      const int64_t gx = axisGap(A.x, A.width, B.x, B.width);
      const int64_t gy = axisGap(A.y, A.height, B.y, B.height);
      const int64_t d2 = gx * gx + gy * gy;
      const int64_t t = std::min<int64_t>(step * std::max(A.diagonal, B.diagonal), maxStep);
      const int64_t sum = int64_t{A.area} + B.area;
      // The threshold grows with the difference in size. With t = 256, areas 900 and 100 give 256
      // * 800 / 1000 = 204, while equal areas give 0, raised to 2. A small part thus joins a large
      // region from further away than two equals join.
      int64_t thr = sum > 0 ? t * std::llabs(int64_t{B.area} - A.area) / sum : 0;
      if (thr < 2) thr = 2;
      // Three times the threshold is the outer limit. Without a model the stricter limit below
      // applies; with one, the model must approve the pair.
      if (d2 >= 3 * thr) continue;
      if (model == nullptr) {
        if (d2 >= thr) continue;
      } else {
        const ZuRect ba{A.x, A.y, A.width, A.height}, bb{B.x, B.y, B.width, B.height};
        int flag = 0;
        if (zuSceneModel_CanMerge(model, &ba, &bb, &flag) != ZU_RESULT_OK || flag == 0) continue;
      }
      // With thr = 204 the limit is 428 for factor 2.1 and 20 for 0.1. With 0.1 a threshold below
      // 5 rounds to 0, and as a gap is at least 0 such a pair is not joined.
      int lim = roundHalfAway(static_cast<double>(thr) * f);
      if (model != nullptr) lim *= 3;
      if (zuRegionEllipse_Gap(&d->ellipses[ia], &d->ellipses[ib]) >= lim) continue;
      uniteRoots(table, A.label, B.label);
      try {
        // The line carries the smaller of the two labels. The final table sends every label of a
        // group to one number, so the line ends up in the same blob. If drawing throws, only the
        // line is lost and the regions stay united.
        cv::line(labels16, cv::Point(A.startX, A.startY), cv::Point(B.startX, B.startY),
                 cv::Scalar(std::min(A.label, B.label)), 1, cv::LINE_8);
      } catch (const cv::Exception&) {
      }
    }
  }
  lab->usedBackground = kMapBase;

  // Regions are stored in label order (label k at index k - 1); unite into the roots.
  int roots = 0;
  for (int k = 1; k <= n; ++k) {
    const uint16_t root = findRoot(table, static_cast<uint16_t>(k));
    if (root == k) {
      ++roots;
      continue;
    }
    // Finding a region by label - 1 works only until the sort below. The root's box grows to cover
    // both and its area becomes the sum.
    zuRegion& P = regions[root - 1];
    zuRegion& Q = regions[k - 1];
    const int x0 = std::min(P.x, Q.x), y0 = std::min(P.y, Q.y);
    const int x1 = std::max(P.x + P.width, Q.x + Q.width);
    const int y1 = std::max(P.y + P.height, Q.y + Q.height);
    P.x = x0;
    P.y = y0;
    P.width = x1 - x0;
    P.height = y1 - y0;
    P.area += Q.area;
    // Absorbed regions sort behind all roots this way, so the first entries after the sort are the
    // final groups.
    Q.area = -1;
  }
  // A parent is always a smaller label, so one ascending sweep points every label at its root.
  for (int k = 1; k <= n; ++k) table[k] = table[table[k]];
  std::sort(regions, regions + n,
            [](const zuRegion& a, const zuRegion& b) { return a.area > b.area; });
  const int m = std::min(roots, static_cast<int>(kZuBlobMaxLabels));
  // Roots beyond the label limit keep this 0 and so turn into background in the 8-bit image.
  for (int k = 1; k <= n; ++k) table[kMapBase + k] = 0;
  for (int i = 0; i < m; ++i) table[kMapBase + regions[i].label] = static_cast<uint16_t>(i + 1);
  table[0] = 0;
  // Two lookups in one: label to root, then root to new number. If region 3 (area 20) joined
  // region 1 (area 50) and region 2 has area 300, region 2 becomes 1, and labels 1 and 3 both
  // become 2.
  for (int k = 1; k <= n; ++k) table[k] = table[kMapBase + table[k]];

  zuBlobArray_Clear(blobs);
  // The boxes go in by the same order as the numbers given above, which keeps blob i on label i +
  // 1.
  for (int i = 0; i < m; ++i) {
    const ZuRect box{regions[i].x, regions[i].y, regions[i].width, regions[i].height};
    r = zuBlobArray_AppendBox(blobs, &box);
    if (r != ZU_RESULT_OK) return r;
  }
  return zuRegionLabeler_RemapTo8(lab->labels, blobLabels, table);
}

namespace {

// A candidate of the greedy contour merge: its box and its contours (the first is its own, the
// others were merged behind it), with the absolute area and the box of the first contour.
struct MergeCandidate {
  cv::Rect box;
  std::vector<int> group;
  // Merging does not update the area or the front box; both stay those of the first contour. The
  // area is at least 1, so the sum dividing in contourScore cannot be 0.
  int64_t area;
  cv::Rect frontBox;
};

// Closest points of two point contours through the storage's routine, looking only at pairs
// whose squared distance is below limit; false without such a pair.
bool closestPoints(const std::vector<cv::Point>& a, const std::vector<cv::Point>& b, int64_t limit,
                   cv::Point* pa, cv::Point* pb, int64_t* d2) {
  if (a.empty() || b.empty()) return false;
  // These headers on the stack describe the vectors' points in place, which works because
  // cv::Point and CvPoint are both two ints. The cast is needed as the C interface takes non-const
  // data.
  CvSeq sa, sb;
  CvSeqBlock ba, bb;
  cvMakeSeqHeaderForArray(CV_SEQ_ELTYPE_POINT, sizeof(CvSeq), sizeof(CvPoint),
                          const_cast<cv::Point*>(a.data()), static_cast<int>(a.size()), &sa, &ba);
  cvMakeSeqHeaderForArray(CV_SEQ_ELTYPE_POINT, sizeof(CvSeq), sizeof(CvPoint),
                          const_cast<cv::Point*>(b.data()), static_cast<int>(b.size()), &sb, &bb);
  CvPoint qa{0, 0}, qb{0, 0};
  int dist = 2147483647;
  if (zuContoursClosestPointsWithin(&sa, &sb, limit, &qa, &qb, &dist) != 1 || dist == 2147483647)
    return false;
  *pa = cv::Point(qa.x, qa.y);
  *pb = cv::Point(qb.x, qb.y);
  *d2 = dist;
  return true;
}

struct ScoreContext {
  // Candidates hold indices into this list, so it must not change while the merge runs.
  const std::vector<std::vector<cv::Point>>* contours;
  int width, height;
  const zuSceneModel* model;
};

// Contour score: the inverse squared distance of the two contours when their boxes and outlines
// are closer than a threshold that grows with B's size and the area difference; -1 otherwise.
double contourScore(const MergeCandidate& A, const MergeCandidate& B, const ScoreContext& ctx) {
  const int64_t step = std::max(ctx.width, ctx.height) / 15;
  const int64_t gx = axisGap(A.box.x, A.box.width, B.box.x, B.box.width);
  const int64_t gy = axisGap(A.box.y, A.box.height, B.box.y, B.box.height);
  const int64_t gap2 = gx * gx + gy * gy;
  if (gap2 >= std::max<int64_t>(2, 2 * step)) return -1.0;  // beyond any threshold below
  const int64_t t = std::min<int64_t>(std::max(B.box.width, B.box.height) * step, 2 * step);
  // The difference is signed, as A is chosen by box area and can have the smaller contour area;
  // the result is then raised to 2. With t = 256, areas 900 and 100 give 204.
  int64_t thr = t * (A.area - B.area) / (A.area + B.area);
  if (thr < 2) thr = 2;
  if (gap2 >= thr) return -1.0;
  cv::Point pa, pb;
  int64_t d2 = 0;
  // Pairs at thr or beyond score -1 whatever their distance, so the search stops at thr; no
  // pair of the two first contours lies closer than the gap of their boxes.
  const int64_t fx = axisGap(A.frontBox.x, A.frontBox.width, B.frontBox.x, B.frontBox.width);
  const int64_t fy = axisGap(A.frontBox.y, A.frontBox.height, B.frontBox.y, B.frontBox.height);
  if (fx * fx + fy * fy >= thr) return -1.0;
  if (!closestPoints((*ctx.contours)[static_cast<size_t>(A.group.front())],
                     (*ctx.contours)[static_cast<size_t>(B.group.front())], thr, &pa, &pb, &d2) ||
      d2 >= thr)
    return -1.0;
  // Touching contours beat every other score; otherwise a squared distance of 4 scores 0.25.
  return d2 == 0 ? std::numeric_limits<double>::infinity() : 1.0 / static_cast<double>(d2);
}

double sceneScore(const MergeCandidate& A, const MergeCandidate& B, const ScoreContext& ctx) {
  const ZuRect a{A.box.x, A.box.y, A.box.width, A.box.height};
  const ZuRect b{B.box.x, B.box.y, B.box.width, B.box.height};
  float ratio = -1.0f;
  // A failed query scores below 0, so the pair is not joined.
  if (zuSceneModel_MergeRatio(ctx.model, &a, &b, &ratio) != ZU_RESULT_OK) return -1.0;
  return ratio;
}

// The greedy merge: the largest candidate joins the best-scoring other one (score at least 0)
// or is final; at most kZuContourMergeSteps steps. Returns every group left.
std::vector<MergeCandidate> mergeGreedily(std::vector<MergeCandidate> seq, const ScoreContext& ctx,
                                          bool useScene) {
  // Removed candidates are flagged rather than erased; merged ones go to the end, so the
  // sequence order (and the first-one-wins ties) is that of the live entries.
  std::vector<char> live(seq.size(), 1);
  // Each step lowers this by exactly one, whether two candidates become one or one becomes final.
  size_t alive = seq.size();
  std::vector<MergeCandidate> done;
  for (int stepNo = 0; stepNo < kZuContourMergeSteps && alive >= 2; ++stepNo) {
    size_t ai = seq.size();
    int64_t bestArea = -1;
    for (size_t i = 0; i < seq.size(); ++i) {
      if (!live[i]) continue;
      const int64_t area = int64_t{seq[i].box.width} * seq[i].box.height;
      if (area > bestArea) {
        bestArea = area;
        ai = i;
      }
    }
    // Starting below -1 lets a rejected candidate be recorded as best, but the test for 0 or more
    // still keeps it from being joined.
    double best = -100.0;
    size_t bi = seq.size();
    for (size_t j = 0; j < seq.size(); ++j) {
      if (j == ai || !live[j]) continue;
      const double score = useScene ? sceneScore(seq[ai], seq[j], ctx)
                                    : contourScore(seq[ai], seq[j], ctx);
      if (score > best) {
        best = score;
        bi = j;
      }
    }
    live[ai] = 0;
    if (bi < seq.size() && best >= 0.0) {
      MergeCandidate merged = std::move(seq[ai]);
      merged.box = merged.box | seq[bi].box;
      // The larger candidate's contours stay in front, so later distance scores still measure from
      // its first contour.
      merged.group.insert(merged.group.end(), seq[bi].group.begin(), seq[bi].group.end());
      live[bi] = 0;
      seq.push_back(std::move(merged));
      live.push_back(1);
      --alive;
    } else {
      // A final group is out of the game: later, smaller candidates are not compared with it.
      done.push_back(std::move(seq[ai]));
      --alive;
    }
  }
  // This collects the last candidate, or more when the step limit struck: 1200 candidates leave
  // 201 here.
  for (size_t i = 0; i < seq.size(); ++i)
    if (live[i]) done.push_back(std::move(seq[i]));
  return done;
}

}  // namespace

zuEngineResult zuBlobDetector_CT_ExtractMergedContours(zuBlobDetector_CT* d, const ZuImage* mask,
                                                       ZuImage* blobLabels, zuDynArray* blobs) {
  if (d == nullptr || mask == nullptr || blobLabels == nullptr || blobs == nullptr)
    return ZU_RESULT_NULL;
  if (!isMask8(mask) || !isMask8(blobLabels) || !sameSize(mask, blobLabels))
    return ZU_RESULT_BAD_ARG;
  zuAllData* all = d->allData;
  zuSceneModel* model = nullptr;
  if (all != nullptr && all->commonData != nullptr && all->commonData->storage != nullptr)
    zuCommonStorage_GetSceneModel(all, &model);
  cv::Mat labels = zu_storage::mat(blobLabels);
  try {
    cv::Mat work;
    cv::threshold(zu_storage::mat(mask), work, kContourForegroundAbove, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    labels.setTo(0);
    const bool skipSpecks = contours.size() > static_cast<size_t>(kZuContourSpeckLimit);
    std::vector<MergeCandidate> candidates;
    for (size_t i = 0; i < contours.size(); ++i) {
      const cv::Rect rect = cv::boundingRect(contours[i]);
      if (rect.width <= 0 || rect.height <= 0) continue;
      if (skipSpecks && rect.width <= 2 && rect.height <= 2) continue;
      // Only accepted contours are painted, so skipped specks are gone from the picture that is
      // traced again below.
      zuBlobDetector_CT_FillContour(labels, contours[i], 255);
      const int64_t area = static_cast<int64_t>(std::fabs(cv::contourArea(contours[i])));
      candidates.push_back(
          MergeCandidate{rect, {static_cast<int>(i)}, std::max<int64_t>(area, 1), rect});
    }
    if (candidates.size() >= 2) {
      // Setting values 0, 50 and 100 give scales of 0.4, 1.2 and 2.0.
      if (model != nullptr && all->inputData != nullptr)
        all->commonData->mergeScale =
            static_cast<float>(all->inputData->prop304 * 0.8 / 50.0 + 0.4);
      const ScoreContext ctx{&contours, mask->width, mask->height, model};
      const std::vector<MergeCandidate> groups =
          mergeGreedily(std::move(candidates), ctx, model != nullptr);
      // Join the contours of every group by one-pixel lines between consecutive members.
      for (const MergeCandidate& g : groups)
        for (size_t k = 0; k + 1 < g.group.size(); ++k) {
          cv::Point pa, pb;
          int64_t d2 = 0;
          if (closestPoints(contours[static_cast<size_t>(g.group[k])],
                            contours[static_cast<size_t>(g.group[k + 1])],
                            std::numeric_limits<int64_t>::max(), &pa, &pb, &d2))
            cv::line(labels, pa, pb, cv::Scalar(255), 1, cv::LINE_8);
        }
    }
    // The groups index the old contours, so the list may be reused only now that the lines are
    // drawn. In the second trace, linked shapes come out as one contour.
    contours.clear();
    cv::findContours(labels.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    labels.setTo(0);
    zuBlobArray_Clear(blobs);
    for (size_t i = 0; i < contours.size() && i < static_cast<size_t>(kZuBlobMaxLabels); ++i) {
      const cv::Rect rect = cv::boundingRect(contours[i]);
      const ZuRect box{rect.x, rect.y, rect.width, rect.height};
      const zuEngineResult r = zuBlobArray_AppendBox(blobs, &box);
      if (r != ZU_RESULT_OK) return r;
      zuBlobDetector_CT_FillContour(labels, contours[i], static_cast<int>(i) + 1);
    }
  } catch (const cv::Exception&) {
    // Clearing both keeps the label image and the array in agreement after a failure halfway.
    labels.setTo(0);
    zuBlobArray_Clear(blobs);
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}
