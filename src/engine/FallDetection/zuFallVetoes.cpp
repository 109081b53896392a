#include "FallDetection/zuFallVetoes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FallDetection/zuFallDetector_Internal.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"

namespace {

constexpr int kMaxOutlinePoints = 128;  // per side
constexpr int kOutlineRowStep = 4;
constexpr int kFix = 10;  // fraction bits of the bisector walk
constexpr int64_t kOne = int64_t{1} << kFix;

bool isImage(const ZuImage* img, int depth, int w, int h) {
  return img != nullptr && img->imageData != nullptr && img->depth == depth &&
         img->nChannels == 1 && img->width == w && img->height == h;
}

// The frame the detector is bound to, or null: a usable detector with instance data of a
// positive internal size.
const zuCommonData* boundFrame(const zuFallDetector* d, int* W, int* H) {
  if (d == nullptr || d->usable == 0 || d->data == nullptr || d->data->commonData == nullptr)
    return nullptr;
  const zuCommonData* c = d->data->commonData;
  if (c->internalWidth < 1 || c->internalHeight < 1) return nullptr;
  *W = c->internalWidth;
  *H = c->internalHeight;
  return c;
}

// The object's value in the 16-bit label image (id + 1), or 0 when its id cannot be painted.
// The label image when it is a 16-bit image of the frame size, else null.
const ZuImage* labelImage(const zuCommonData* c, int W, int H) {
  return isImage(c->objectLabels, IPL_DEPTH_16U, W, H) ? c->objectLabels : nullptr;
}

// What the label tests need: the bound frame, its label image and the object's label; false
// when any is missing.
struct LabelInputs {
  const zuCommonData* common;
  const ZuImage* labels;
  int W, H, label;
};
bool labelInputs(const zuFallDetector* d, const zuObject* o, LabelInputs* in) {
  in->common = boundFrame(d, &in->W, &in->H);
  in->label = zuFallLabelOf(o);
  if (in->common == nullptr || in->label == 0) return false;
  in->labels = labelImage(in->common, in->W, in->H);
  return in->labels != nullptr;
}

// A box clipped to the W x H frame as half-open bounds; false when nothing is left.
struct Span {
  int x0, y0, x1, y1;
};
bool clipBox(int64_t x, int64_t y, int64_t w, int64_t h, int W, int H, Span* s) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + w, W), y1 = std::min<int64_t>(y + h, H);
  if (w <= 0 || h <= 0 || x0 >= x1 || y0 >= y1) return false;
  *s = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
  return true;
}

int64_t countLabel(const ZuImage* labels, const Span& s, int label) {
  int64_t n = 0;
  for (int r = s.y0; r < s.y1; ++r) {
    const uint16_t* l = zuFallRow<const uint16_t>(labels, r);
    for (int col = s.x0; col < s.x1; ++col) n += l[col] == label;
  }
  return n;
}

// floor(v / 2^kFix) without shifting a negative value.
int64_t cellOf(int64_t v) { return v >= 0 ? v >> kFix : -((-v + kOne - 1) >> kFix); }

// round(n / d) for d > 0, halves away from zero.
int64_t roundDiv(int64_t n, int64_t d) {
  return n >= 0 ? (2 * n + d) / (2 * d) : -((2 * -n + d) / (2 * d));
}

int64_t isqrt(int64_t v) {
  if (v <= 0) return 0;
  int64_t r = 0;
  int64_t bit = int64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

struct Point {
  int x, y;
};

// Inclusive cell bounds of the vote region and the accumulator it lives in.
struct VoteGrid {
  int32_t* cells;
  int W, H;
  int64_t c0, c1, r0, r1;  // the region, inclusive
};

// Adds one vote to every cell of the rectangle between two accumulator cells. Cells of row 0,
// column 0 and outside the accumulator get none; nor do cells outside the vote region, which
// nothing reads.
void voteRect(VoteGrid& g, int64_t ca, int64_t ra, int64_t cb, int64_t rb) {
  const int64_t c0 = std::max({std::min(ca, cb), g.c0, int64_t{1}});
  const int64_t c1 = std::min({std::max(ca, cb), g.c1, int64_t{g.W - 1}});
  const int64_t r0 = std::max({std::min(ra, rb), g.r0, int64_t{1}});
  const int64_t r1 = std::min({std::max(ra, rb), g.r1, int64_t{g.H - 1}});
  for (int64_t r = r0; r <= r1; ++r) {
    int32_t* row = g.cells + r * g.W;
    for (int64_t c = c0; c <= c1; ++c) ++row[c];
  }
}

// The perpendicular bisector of two successive outline points, voted as a thin wedge walked
// from the midpoint both ways until it leaves the accumulator or the vote region.
void voteBisector(VoteGrid& g, Point p1, Point p2) {
  const int64_t dx = int64_t{p2.x} - p1.x, dy = int64_t{p2.y} - p1.y;
  if (dx == 0 && dy == 0) return;
  const int64_t startX = 512 * ((int64_t{p1.x} + p2.x) / 2) + 1536;
  const int64_t startY = 512 * ((int64_t{p1.y} + p2.y) / 2) + 1536;
  // Per-step moves of the two edge lines: one cell along the major axis, the rounded slopes of
  // both edges along the other.
  int64_t sx1, sx2, sy1, sy2;
  if (std::abs(dx) <= std::abs(dy)) {
    sx1 = sx2 = dy >= 1 ? -kOne : kOne;
    sy1 = roundDiv(kOne * (2 * dx - 1), 2 * std::abs(dy));
    sy2 = roundDiv(kOne * (2 * dx + 1), 2 * std::abs(dy));
  } else {
    sy1 = sy2 = dx >= 1 ? -kOne : kOne;
    sx1 = roundDiv(kOne * (2 * dy - 1), 2 * std::abs(dx));
    sx2 = roundDiv(kOne * (2 * dy + 1), 2 * std::abs(dx));
  }
  const int64_t W4 = g.W / 4, H4 = g.H / 4;
  // One cell per step along the major axis: it leaves the accumulator within its extent.
  const int64_t maxSteps = int64_t{std::max(g.W, g.H)} + 2;
  for (int64_t dir = 1; dir >= -1; dir -= 2) {
    int64_t x1 = startX, y1 = startY, x2 = startX, y2 = startY;
    for (int64_t step = 0; step <= maxSteps; ++step) {
      const int64_t ca = W4 + cellOf(x1), ra = H4 + cellOf(y1);
      const int64_t cb = W4 + cellOf(x2), rb = H4 + cellOf(y2);
      const bool outA = ca < 0 || ca >= g.W || ra < 0 || ra >= g.H;
      const bool outB = cb < 0 || cb >= g.W || rb < 0 || rb >= g.H;
      if (outA && outB) break;
      if (std::max(ca, cb) < g.c0 || std::min(ca, cb) > g.c1 || std::max(ra, rb) < g.r0 ||
          std::min(ra, rb) > g.r1)
        break;
      voteRect(g, ca, ra, cb, rb);
      x1 += dir * sx1;
      y1 += dir * sy1;
      x2 += dir * sx2;
      y2 += dir * sy2;
    }
  }
}

// Outline points of the label: per row 4, 8, ... the start of the last run (left side) and the
// column after it (right side), where they lie inside the frame.
void outlinePoints(const ZuImage* labels, int label, Point* left, int* nLeft, Point* right,
                   int* nRight) {
  *nLeft = 0;
  *nRight = 0;
  const int W = labels->width;
  for (int r = kOutlineRowStep; r < labels->height; r += kOutlineRowStep) {
    const uint16_t* l = zuFallRow<const uint16_t>(labels, r);
    int end = W - 1;
    while (end >= 0 && l[end] != label) --end;
    if (end < 0) continue;
    int begin = end;
    while (begin > 0 && l[begin - 1] == label) --begin;
    if (begin > 0 && *nLeft < kMaxOutlinePoints) left[(*nLeft)++] = {begin, r};
    if (end < W - 1 && *nRight < kMaxOutlinePoints) right[(*nRight)++] = {end + 1, r};
  }
}

}  // namespace

int zuFallDetector_OrientationGate(zuFallDetector* detector, const zuObject* object) {
  LabelInputs in{};
  if (!labelInputs(detector, object, &in)) return 0;
  const int W = in.W, H = in.H, label = in.label;
  const ZuImage* labels = in.labels;
  ZuImage *gxImg = nullptr, *gyImg = nullptr;
  if (zuCommonStorage_GetGradientX8(detector->data, &gxImg) != ZU_RESULT_OK ||
      zuCommonStorage_GetGradientY8(detector->data, &gyImg) != ZU_RESULT_OK ||
      !isImage(gxImg, static_cast<int>(IPL_DEPTH_8S), W, H) ||
      !isImage(gyImg, static_cast<int>(IPL_DEPTH_8S), W, H))
    return 0;
  const ZuRect& b = object->blob.box;
  Span s{};
  if (!clipBox(b.x, b.y, b.width, b.height, W, H, &s)) return 1;  // no pixels: no strong edges
  int64_t histA[32] = {}, histB[32] = {};
  int64_t diagonal = 0, total = 0;
  for (int r = s.y0; r < s.y1; ++r) {
    const uint16_t* l = zuFallRow<const uint16_t>(labels, r);
    const int8_t* gxr = zuFallRow<const int8_t>(gxImg, r);
    const int8_t* gyr = zuFallRow<const int8_t>(gyImg, r);
    for (int col = s.x0; col < s.x1; ++col) {
      if (l[col] != label) continue;
      const int gx = gxr[col], gy = gyr[col];
      if (gx * gx + gy * gy <= 1024) continue;
      ++total;
      const int ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
      // The larger component is the divisor, so it is never 0 here.
      if (ax < ay) {
        ++histA[std::clamp((64 * gx / gy + 128) >> 3, 0, 31)];
      } else if (ax > ay) {
        ++histB[std::clamp((64 * gy / gx + 128) >> 3, 0, 31)];
      } else {
        ++diagonal;
      }
    }
  }
  if (total == 0) return 1;
  int64_t strongest = 0;
  for (int round = 0; round < 3; ++round) {
    int64_t* best = &histB[0];
    for (int64_t* hist : {histB, histA})
      for (int i = 0; i < 32; ++i)
        if (hist[i] > *best) best = &hist[i];
    if (diagonal > *best) best = &diagonal;
    strongest += *best;
    *best = 0;
  }
  return 100 * strongest <= 80 * total ? 1 : 0;
}

int zuFallDetector_ObjectBelowVeto(zuFallDetector* detector, const zuObject* object) {
  int W = 0, H = 0;
  const zuCommonData* c = boundFrame(detector, &W, &H);
  if (c == nullptr || object == nullptr || c->objectList == nullptr) return 0;
  const ZuRect& b = object->blob.box;
  if (b.width <= 0 || b.height <= 0) return 0;
  const double shape = static_cast<double>(b.height) / b.width;
  if (!(shape > 0.6 && shape < 1.4)) return 0;
  int count = 0;
  if (zuObjectList_GetCount(c->objectList, &count) != ZU_RESULT_OK) return 0;
  const int64_t x = b.x, y = b.y, w = b.width, h = b.height;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || o == nullptr || o == object ||
        (object->id >= 0 && o->id == object->id))
      continue;
    const ZuRect& ob = o->blob.box;
    if (!(0.9 * o->blob.pixelCount >= object->blob.pixelCount)) continue;
    if (!(o->blob.centroidY >= object->blob.centroidY)) continue;
    const int64_t overlap =
        std::min(x + w, int64_t{ob.x} + ob.width) - 1 - std::max(x, int64_t{ob.x});
    if (!(static_cast<double>(overlap) > 0.7 * static_cast<double>(w))) continue;
    const int64_t top = std::max(y, int64_t{ob.y});
    const int64_t bottom = std::min(y + h, int64_t{ob.y} + ob.height) - 1;
    if (static_cast<double>(top) <= static_cast<double>(bottom) + 0.2 * static_cast<double>(h))
      return 1;
  }
  return 0;
}

int zuFallDetector_FitOutlineCircle(zuFallDetector* detector, const zuObject* object, int* cx,
                                    int* cy, int* radius) {
  LabelInputs in{};
  if (cx == nullptr || cy == nullptr || radius == nullptr || !labelInputs(detector, object, &in))
    return 0;
  const int W = in.W, H = in.H, label = in.label;
  const ZuImage* labels = in.labels;
  if (detector->accumulator == nullptr || detector->accumulatorSize < static_cast<int64_t>(W) * H)
    return 0;
  *cx = 0;
  *cy = 0;
  *radius = 0;
  Point left[kMaxOutlinePoints], right[kMaxOutlinePoints];
  int nLeft = 0, nRight = 0;
  outlinePoints(labels, label, left, &nLeft, right, &nRight);

  // The vote region, in cells of the accumulator laid over the frame at half resolution.
  const ZuRect& b = object->measuredBlob.box;
  const int64_t x = b.x, y = b.y, w = b.width, h = b.height;
  const int64_t W4 = W / 4, H4 = H / 4;
  VoteGrid g{detector->accumulator, W, H, 0, 0, 0, 0};
  g.c0 = std::max<int64_t>(0, W4 + x / 2 - 5);
  g.c1 = std::max<int64_t>(0, W4 + (x + w) / 2 + 5);
  g.r0 = std::max<int64_t>(0, H4 + y / 2 - h - 5);
  g.r1 = std::max<int64_t>(0, H4 + (y + h) / 2 + 5);
  // Only the region's cells are ever voted or read: zero those.
  const int64_t zc0 = std::min<int64_t>(g.c0, W), zc1 = std::min<int64_t>(g.c1 + 1, W);
  const int64_t zr0 = std::min<int64_t>(g.r0, H), zr1 = std::min<int64_t>(g.r1 + 1, H);
  for (int64_t r = zr0; r < zr1 && zc0 < zc1; ++r)
    std::memset(g.cells + r * W + zc0, 0, sizeof(int32_t) * static_cast<size_t>(zc1 - zc0));

  for (int i = 0; i + 1 < nLeft; ++i) voteBisector(g, left[i], left[i + 1]);
  for (int i = 0; i + 1 < nRight; ++i) voteBisector(g, right[i], right[i + 1]);

  // Centre: the mean cell of the largest count (the region's last column and row excluded).
  const int64_t mc1 = std::min<int64_t>(g.c1, W), mr1 = std::min<int64_t>(g.r1, H);
  int32_t m = 0;
  int64_t sumC = 0, sumR = 0, n = 0;
  for (int64_t r = g.r0; r < mr1; ++r) {
    const int32_t* row = g.cells + r * W;
    for (int64_t col = g.c0; col < mc1; ++col) {
      if (row[col] > m) {
        m = row[col];
        sumC = sumR = n = 0;
      }
      if (row[col] == m && m > 0) {
        sumC += col;
        sumR += r;
        ++n;
      }
    }
  }
  if (m == 0 || n == 0) return 1;
  const int64_t ccol = sumC / n, crow = sumR / n;
  *cx = static_cast<int>(2 * (ccol - W4));
  *cy = static_cast<int>(2 * (crow - H4));

  // Radius: the mean squared distance to the outline, then again over the points within 30 %.
  const int points = nLeft + nRight;
  if (points == 0) return 1;
  int64_t dist[2 * kMaxOutlinePoints];
  int64_t sum = 0;
  for (int i = 0; i < points; ++i) {
    const Point& p = i < nLeft ? left[i] : right[i - nLeft];
    const int64_t ddx = W4 + p.x / 2 - ccol, ddy = H4 + p.y / 2 - crow;
    dist[i] = ddx * ddx + ddy * ddy;
    sum += dist[i];
  }
  const int64_t d0 = sum / points;
  if (d0 == 0) return 1;
  int64_t kept = 0, keptSum = 0;
  for (int i = 0; i < points; ++i) {
    const int64_t diff = dist[i] > d0 ? dist[i] - d0 : d0 - dist[i];
    if (100 * diff / d0 < 30) {
      keptSum += dist[i];
      ++kept;
    }
  }
  const int64_t dm = kept > 0 ? keptSum / kept : d0;
  *radius = static_cast<int>(2 * isqrt(dm));
  return 1;
}

int zuFallDetector_HeadCircleVeto(zuFallDetector* detector, const zuObject* object) {
  LabelInputs in{};
  if (!labelInputs(detector, object, &in)) return 0;
  const int W = in.W, H = in.H, label = in.label;
  const ZuImage* labels = in.labels;
  const ZuRect& b = object->measuredBlob.box;
  if (int64_t{b.y} + b.height > H / 3) return 0;
  int X = 0, Y = 0, R = 0;
  if (zuFallDetector_FitOutlineCircle(detector, object, &X, &Y, &R) != 1 || R <= 0) return 0;
  if (R > H / 6) return 0;
  // Only the circle's bounding square can hold pixels within R of its centre.
  Span s{};
  if (!clipBox(int64_t{X} - R, int64_t{Y} - R, 2 * int64_t{R} + 1, 2 * int64_t{R} + 1, W, H, &s))
    return 0;
  const int64_t r2 = int64_t{R} * R;
  int64_t inside = 0, carried = 0;
  for (int py = s.y0; py < s.y1; ++py) {
    const uint16_t* l = zuFallRow<const uint16_t>(labels, py);
    const int64_t ddy = int64_t{py} - Y;
    for (int px = s.x0; px < s.x1; ++px) {
      const int64_t ddx = int64_t{px} - X;
      if (ddx * ddx + ddy * ddy > r2) continue;
      ++inside;
      carried += l[px] == label;
    }
  }
  return inside > 0 && 100 * carried / inside >= 39 ? 1 : 0;
}

int zuFallDetector_SilhouetteGridVeto(zuFallDetector* detector, const zuObject* object) {
  LabelInputs in{};
  if (!labelInputs(detector, object, &in)) return 0;
  const int W = in.W, H = in.H, label = in.label;
  const ZuImage* labels = in.labels;
  const ZuRect& b = object->blob.box;
  const int64_t x = b.x, y = b.y, w = b.width, h = b.height;
  if (w <= 0 || h <= 0) return 0;
  const int64_t shape = 100 * h / w;
  if (shape < 51 || shape > 99 || 100 * h / H > 39) return 0;
  const int64_t w1 = w / 3, w2 = 2 * w / 3, h1 = h / 3, h2 = 2 * h / 3;
  // A cell's density 255 n / area as the exact fraction (n, area); area 0 for an empty cell or
  // one starting at a negative coordinate.
  struct Density {
    int64_t n, area;
    bool above(int t) const { return area > 0 && 255 * n > t * area; }
  };
  auto density = [&](int64_t cx0, int64_t cy0, int64_t cx1, int64_t cy1) {
    Density d{0, 0};
    Span s{};
    if (cx0 < 0 || cy0 < 0 || !clipBox(cx0, cy0, cx1 - cx0, cy1 - cy0, W, H, &s)) return d;
    d.area = static_cast<int64_t>(s.x1 - s.x0) * (s.y1 - s.y0);
    d.n = countLabel(labels, s, label);
    return d;
  };
  const Density midLower = density(x + w1, y + h1, x + w2, y + h);
  const Density top = density(x, y, x + w, y + h1);
  const Density leftLower = density(x, y + h1, x + w1, y + h);
  const Density rightLower = density(x + w2, y + h1, x + w, y + h);
  const Density bottomMid = density(x + w1, y + h2, x + w2, y + h);
  const Density upperTwo = density(x, y, x + w, y + h2);
  const Density bottomLeft = density(x, y + h2, x + w1, y + h);
  const Density bottomRight = density(x + w2, y + h2, x + w, y + h);
  const bool sidesOver13 = leftLower.above(13) && rightLower.above(13);
  if (top.above(240)) return 1;
  if (top.above(201) && !(leftLower.above(58) && rightLower.above(58))) return 1;
  if (top.above(159) && !sidesOver13) return 1;
  if (midLower.above(185) && !sidesOver13) return 1;
  if (upperTwo.above(223)) return 1;
  if (upperTwo.above(127) && (!bottomLeft.above(16) || !bottomRight.above(16)) &&
      bottomMid.above(218))
    return 1;
  if (bottomMid.above(246) && !(bottomLeft.above(45) && bottomRight.above(45))) return 1;
  return 0;
}
