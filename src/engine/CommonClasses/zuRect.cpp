#include "CommonClasses/zuRect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CommonClasses/zuBBox.h"
#include "ObjectDetection/zuBlob.h"

namespace {

ZuRect intersectRects(const ZuRect& a, const ZuRect& b) {
  const int32_t x1 = std::max(a.x, b.x);
  const int32_t y1 = std::max(a.y, b.y);
  const int32_t x2 = std::min(a.x + a.width, b.x + b.width);
  const int32_t y2 = std::min(a.y + a.height, b.y + b.height);
  if (y1 > y2 || x1 > x2) return ZuRect{0, 0, 0, 0};
  return ZuRect{x1, y1, x2 - x1, y2 - y1};
}

ZuRect unionRects(const ZuRect& a, const ZuRect& b) {
  const int32_t x = std::min(a.x, b.x);
  const int32_t y = std::min(a.y, b.y);
  const int32_t r = std::max(a.x + a.width, b.x + b.width);
  const int32_t btm = std::max(a.y + a.height, b.y + b.height);
  return ZuRect{x, y, r - x, btm - y};
}

// Truncation toward zero. A product that is not a number gives 0 and one beyond the int range
// stops at the range's end, where a plain conversion would be undefined.
int32_t truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

ZuPoint zuRect_TopLeft(ZuRect rect) { return ZuPoint{rect.x, rect.y}; }

ZuPoint zuRect_BottomRight(ZuRect rect) {
  return ZuPoint{rect.x + rect.width, rect.y + rect.height};
}

ZuRect zuRect_FromPoints(ZuPoint topLeft, ZuPoint bottomRight) {
  return ZuRect{topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
}

ZuRect zuRect_Intersect(ZuRect a, ZuRect b) { return intersectRects(a, b); }

ZuRect zuRect_Union(ZuRect a, ZuRect b) { return unionRects(a, b); }

void zuRect_Copy(const ZuRect* src, ZuRect* dst) { *dst = *src; }

void zuRect_GetTopLeft(ZuPoint* pointOut, const ZuRect* rect) {
  *pointOut = zuRect_TopLeft(*rect);
}

void zuRect_GetBottomRight(ZuPoint* pointOut, const ZuRect* rect) {
  *pointOut = zuRect_BottomRight(*rect);
}

void zuRect_GetIntersection(const ZuRect* a, const ZuRect* b, zuBlob* blobOut) {
  const ZuRect r = intersectRects(*a, *b);  // computed first: a may be blobOut's own box
  blobOut->box = r;
  blobOut->color.colorCode = 0;
}

void zuRect_GetUnion(const ZuRect* a, const ZuRect* b, zuBlob* blobOut) {
  const ZuRect r = unionRects(*a, *b);
  blobOut->box = r;
  blobOut->color.colorCode = 0;
}

void zuRect_FromBBox(zuBlob* blobOut, const zuBBox* box) {
  blobOut->box = ZuRect{box->m_i_lCol, box->m_i_bRow, zuBBox_Width(box), zuBBox_Height(box)};
  blobOut->color.colorCode = 0;
}

int zuRect_Overlaps(const ZuRect* a, const ZuRect* b) {
  const ZuRect r = intersectRects(*a, *b);
  return (r.width >= 1 && r.height >= 1) ? 1 : 0;
}

void zuRect_Inflate(ZuRect* rect, int dw, int dh) {
  rect->x -= dw / 2;
  rect->width += dw;
  rect->y -= dh / 2;
  rect->height += dh;
}

void zuRect_Scale(ZuRect* rect, float sx, float sy) {
  rect->x = truncToInt(static_cast<double>(rect->x * sx));
  rect->width = truncToInt(static_cast<double>(rect->width * sx));
  rect->y = truncToInt(static_cast<double>(rect->y * sy));
  rect->height = truncToInt(static_cast<double>(rect->height * sy));
}

ZuRect* zuRect_UnionOpt(ZuRect* out, const ZuRect* a, const ZuRect* b) {
  if (out == nullptr) return nullptr;
  if (a != nullptr && b != nullptr) {
    *out = unionRects(*a, *b);
  } else if (a != nullptr) {
    *out = *a;
  } else if (b != nullptr) {
    *out = *b;
  } else {
    *out = ZuRect{0, 0, 0, 0};
  }
  return out;
}
