/*
 * Clips rectangles and draws, normalises, equalises and filters images, mostly through raw row
 * pointers. Filled contour drawing is the longest path: it walks the contour tree, draws the
 * boundary of each accepted contour as lines, gathers the non-horizontal segments as edges in one
 * temporary sequence, and then fills between pairs of edges row by row. Normalisation and
 * equalisation check their images first and write nothing when they do not fit. What must outlive
 * a call, such as the equalisation state, belongs to the caller, as do the scratch planes.
 */
#include "zuImageUtils.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <climits>
#include <cmath>
#include <cstring>

void zuClipRect(ZuRect* rect, int width, int height) {
  if (rect == nullptr) return;
  // A negative origin is cut off, not shifted, so the far edge stays where it was: x = -5 with
  // width 20 becomes x = 0 with width 15.
  if (rect->x < 0) {
    rect->width += rect->x;
    rect->x = 0;
  }
  if (rect->y < 0) {
    rect->height += rect->y;
    rect->y = 0;
  }
  // The test is >=, so a rectangle that just reaches the far side also loses its last column: in
  // an image 100 wide, x = 90 with width 10 becomes width 9. It has to follow the origin
  // correction, because it relies on the new x and width.
  if (rect->x + rect->width >= width) rect->width = width - rect->x - 1;
  if (rect->y + rect->height >= height) rect->height = height - rect->y - 1;
}

void zuDrawLine(CvMat* mat, int x1, int y1, int x2, int y2, uint8_t value) {
  if (mat == nullptr || mat->data.ptr == nullptr || CV_MAT_TYPE(mat->type) != CV_8UC1) return;
  // The pixel walk below has no bounds test of its own. It never leaves the box spanned by the two
  // end points, so having both of them inside keeps every write inside the matrix.
  if (x1 < 0 || x2 < 0 || y1 < 0 || y2 < 0 || x1 >= mat->cols || x2 >= mat->cols ||
      y1 >= mat->rows || y2 >= mat->rows)
    return;
  const int step = mat->step;
  if (y1 == y2) {
    const int left = x1 < x2 ? x1 : x2;
    // Both ends are drawn, hence the + 1: x from 3 to 7 sets 5 bytes, and a line from a point to
    // itself sets one pixel.
    const int count = (x1 < x2 ? x2 - x1 : x1 - x2) + 1;
    std::memset(mat->data.ptr + static_cast<ptrdiff_t>(y1) * step + left, value, count);
    return;
  }
  // Once the left end comes first, dx cannot be negative. Only the sign of dy is left to handle,
  // and yStep carries it as a step of one row down or up.
  if (x2 < x1) {
    int t = x1; x1 = x2; x2 = t;
    t = y1; y1 = y2; y2 = t;
  }
  int dx = x2 - x1;
  int dy = y2 - y1;
  const int yStep = dy < 0 ? -step : step;
  if (dy < 0) dy = -dy;
  // The major axis takes a step every pixel, the minor one when the error term is negative.
  int majorStep = 1, minorStep = yStep;
  // On a steep line the axes trade places, so dx is always the longer extent. The loop then sets
  // dx + 1 pixels, one per position on that axis, and leaves no gaps.
  if (dy > dx) {
    int t = dx; dx = dy; dy = t;
    majorStep = yStep;
    minorStep = 1;
  }
  // The minor step is taken when err is negative before the update. From (0, 0) to (4, 2), dx = 4
  // and dy = 2, so err starts at 0 and alternates 0, -4, 0, -4, which gives the pixels (0, 0), (1,
  // 0), (2, 1), (3, 1), (4, 2).
  int err = dx - (dy + dy);
  const int plus = dx + dx, minus = -(dy + dy);
  uint8_t* p = mat->data.ptr + static_cast<ptrdiff_t>(y1) * step + x1;
  for (int i = 0; i <= dx; ++i) {
    *p = value;
    const bool diagonal = err < 0;
    err += minus + (diagonal ? plus : 0);
    p += majorStep + (diagonal ? minorStep : 0);
  }
}

int zuPolyEdge_Compare(const void* a, const void* b, void* /*userData*/) {
  const zuPolyEdge* e1 = static_cast<const zuPolyEdge*>(a);
  const zuPolyEdge* e2 = static_cast<const zuPolyEdge*>(b);
  // Comparing instead of subtracting avoids integer overflow. fillEdges depends on this order: it
  // starts at the first edge's y0 and only ever looks at the next edge. For edges leaving one
  // point, the dx order is already their column order on the following row.
  if (e1->y0 != e2->y0) return e1->y0 < e2->y0 ? -1 : 1;
  if (e1->x != e2->x) return e1->x < e2->x ? -1 : 1;
  if (e1->dx != e2->dx) return e1->dx < e2->dx ? -1 : 1;
  return 0;
}

namespace {

bool isPointCurve(const CvSeq* seq) {
  // Both parts matter: a Freeman chain is a curve too, but its elements are direction codes, and
  // reading them as CvPoint would give nonsense coordinates.
  return CV_SEQ_KIND(seq) == CV_SEQ_KIND_CURVE && CV_SEQ_ELTYPE(seq) == CV_SEQ_ELTYPE_POINT;
}

// The whole contour is tested before anything is drawn, because zuDrawLine drops a line with an
// outside end point and the boundary would be left with a gap.
bool pointsInside(const CvSeq* seq, int cols, int rows) {
  CvSeqReader reader;
  cvStartReadSeq(seq, &reader, 0);
  for (int i = 0; i < seq->total; ++i) {
    CvPoint pt;
    CV_READ_SEQ_ELEM(pt, reader);
    if (pt.x < 0 || pt.y < 0 || pt.x >= cols || pt.y >= rows) return false;
  }
  return true;
}

// Outline of one contour: consecutive points joined, and last to first when closed.
void drawOutline(CvMat* mat, const CvSeq* seq, uint8_t value) {
  CvSeqReader reader;
  cvStartReadSeq(seq, &reader, 0);
  CvPoint first, prev;
  CV_READ_SEQ_ELEM(first, reader);
  prev = first;
  // The loop below starts at the second point, so a single-point contour needs its pixel set here.
  if (seq->total == 1) zuDrawLine(mat, first.x, first.y, first.x, first.y, value);
  for (int i = 1; i < seq->total; ++i) {
    CvPoint pt;
    CV_READ_SEQ_ELEM(pt, reader);
    zuDrawLine(mat, prev.x, prev.y, pt.x, pt.y, value);
    prev = pt;
  }
  if (CV_IS_SEQ_CLOSED(seq) && seq->total > 1)
    zuDrawLine(mat, prev.x, prev.y, first.x, first.y, value);
}

// Boundary of one contour, closed, and its non-horizontal segments as edges.
void collectEdges(CvMat* mat, const CvSeq* seq, uint8_t value, CvSeq* edges) {
  // The contour needs at least one point, since the last one is read before the loop; the caller
  // skips empty sequences. Unlike drawOutline, this closes the contour whatever its closed flag
  // says, because the fill needs the edges of a row to come in pairs.
  CvSeqReader reader;
  cvStartReadSeq(seq, &reader, 0);
  // Start from the last point, so the first segment is last -> first.
  CvPoint prev = *reinterpret_cast<const CvPoint*>(cvGetSeqElem(seq, seq->total - 1));
  for (int i = 0; i < seq->total; ++i) {
    CvPoint pt;
    CV_READ_SEQ_ELEM(pt, reader);
    zuDrawLine(mat, prev.x, prev.y, pt.x, pt.y, value);
    // A horizontal segment crosses no scan line and would upset the pairing of edges. Its pixels
    // are already set by zuDrawLine.
    if (pt.y != prev.y) {
      const CvPoint& upper = prev.y < pt.y ? prev : pt;
      const CvPoint& lower = prev.y < pt.y ? pt : prev;
      zuPolyEdge edge;
      edge.x = upper.x;
      edge.y0 = upper.y;
      edge.y1 = lower.y;
      // The column step is exact for vertical and 45-degree segments. From (3, 2) to (7, 6), rows
      // is 3 and the column difference 4 is larger, so dx is 1; a vertical segment has difference
      // 0 and gets 0.
      const int rows = edge.y1 - edge.y0 - 1;
      edge.dx = (lower.x - upper.x) > rows ? 1 : (upper.x - lower.x) > rows ? -1 : 0;
      edge.next = nullptr;
      cvSeqPush(edges, &edge);
    }
    prev = pt;
  }
}

// Scan conversion of the sorted edges, filling each span from the smaller x to the larger,
// the larger excluded (the outline supplies the boundary).
void fillEdges(CvMat* mat, CvSeq* edges, uint8_t value) {
  const int total = edges->total;
  if (total == 0) return;
  int yMax = INT_MIN;
  {
    CvSeqReader reader;
    cvStartReadSeq(edges, &reader, 0);
    for (int i = 0; i < total; ++i) {
      const zuPolyEdge* e = reinterpret_cast<const zuPolyEdge*>(reader.ptr);
      if (e->y1 > yMax) yMax = e->y1;
      CV_NEXT_SEQ_ELEM(sizeof(zuPolyEdge), reader);
    }
  }
  cvSeqSort(edges, zuPolyEdge_Compare, nullptr);
  zuPolyEdge sentinel;
  std::memset(&sentinel, 0, sizeof(sentinel));
  // A sequence reader is circular, so stepping past the last edge would land on the first one
  // again. The sentinel stands there instead, and its y0 lies beyond any row, so it is never taken
  // as starting.
  sentinel.y0 = INT_MAX;
  cvSeqPush(edges, &sentinel);  // no more pushes: element addresses stay fixed
  if (yMax > mat->rows) yMax = mat->rows;

  CvSeqReader reader;
  cvStartReadSeq(edges, &reader, 0);
  zuPolyEdge* e = reinterpret_cast<zuPolyEdge*>(reader.ptr);
  int i = 0;
  zuPolyEdge head;
  std::memset(&head, 0, sizeof(head));
  // Sorting put the smallest y0 first, so this is the topmost row of any edge. yMax is excluded
  // because an edge no longer counts on the row of its lower end.
  for (int y = e->y0; y < yMax; ++y) {
    zuPolyEdge* prelast = &head;
    zuPolyEdge* last = head.next;
    bool draw = false;
    // One pass merges the active list with the edges that start on this row, both in x order, and
    // removes the edges that end here. The draw flag flips at each surviving edge, so spans run
    // from the first to the second, the third to the fourth and so on.
    while (last != nullptr || e->y0 == y) {
      // Removing the ending edge before any new one is considered keeps the pairing right at a
      // vertex: where one edge ends and the next begins, only the new one counts.
      if (last != nullptr && last->y1 == y) {
        // The edge ends on this line.
        prelast->next = last->next;
        last = last->next;
        continue;
      }
      zuPolyEdge* keepPrelast = prelast;
      if (last != nullptr && (e->y0 > y || last->x < e->x)) {
        prelast = last;
        last = last->next;
      } else if (i < total) {
        // The next edge starts on this line: insert it before the active edge.
        prelast->next = e;
        e->next = last;
        prelast = e;
        CV_NEXT_SEQ_ELEM(sizeof(zuPolyEdge), reader);
        e = reinterpret_cast<zuPolyEdge*>(reader.ptr);
        ++i;
      } else {
        break;
      }
      if (draw) {
        // keepPrelast is the first edge of the pair and prelast the second. With columns 3 and 8
        // the bytes 3 to 7 are set, and column 8 comes from the boundary line.
        int x1 = keepPrelast->x, x2 = prelast->x;
        if (x1 > x2) { const int t = x1; x1 = x2; x2 = t; }
        if (x2 > mat->cols) x2 = mat->cols;
        if (x1 < 0) x1 = 0;
        if (x2 > x1 && y >= 0)
          std::memset(mat->data.ptr + static_cast<ptrdiff_t>(y) * mat->step + x1, value, x2 - x1);
        // Both edges advance only after their span is drawn, so an edge uses its upper end's
        // column on its first row: starting at (3, 2) with dx 1 it stands at 3 on row 2 and 4 on
        // row 3.
        keepPrelast->x += keepPrelast->dx;
        prelast->x += prelast->dx;
      }
      draw = !draw;
    }
    // Keep the active list in x order (bubble sort).
    zuPolyEdge* keep = nullptr;
    // Edges may cross as they advance, and the merge on the next row relies on x order. An empty
    // list ends at once, since last and keep are both null.
    do {
      prelast = &head;
      last = head.next;
      zuPolyEdge* lastExchange = nullptr;
      while (last != keep && last->next != nullptr) {
        zuPolyEdge* te = last->next;
        if (last->x > te->x) {
          prelast->next = te;
          last->next = te->next;
          te->next = last;
          prelast = te;
          // Everything behind the last exchange is already in order, so the next pass stops at
          // this edge.
          lastExchange = prelast;
        } else {
          prelast = last;
          last = te;
        }
      }
      if (lastExchange == nullptr) break;
      keep = lastExchange;
    } while (keep != head.next && keep != &head);
  }
}

}  // namespace

void zuDrawContoursFilled(ZuImage* image, CvSeq* contour, int value, int maxLevel, int fill) {
  if (image == nullptr || contour == nullptr || image->imageData == nullptr ||
      image->depth != IPL_DEPTH_8U || image->nChannels != 1)
    return;
  const uint8_t v = static_cast<uint8_t>(value & 0xFF);
  CvSeq* savedNext = nullptr;
  bool restore = false;
  CvMemStorage* storage = nullptr;
  try {
    CvMat header;
    CvMat* mat = cvGetMat(image, &header);
    // The tree iterator would follow h_next to the siblings, so the link is cut for the length of
    // the call and put back at the end, also after an exception. The contour tree must not be
    // walked elsewhere meanwhile. The level is raised by one to suit the iterator: -1 becomes 2,
    // which reaches the contour and its direct children.
    if (maxLevel < 0) {
      savedNext = contour->h_next;
      contour->h_next = nullptr;
      restore = true;
      maxLevel = 1 - maxLevel;
    }
    CvSeq* edges = nullptr;
    if (fill) {
      // A child storage borrows its blocks from the contour's storage and hands them back on
      // release, so the edges leave nothing behind there.
      storage = contour->storage != nullptr ? cvCreateChildMemStorage(contour->storage)
                                            : cvCreateMemStorage(3840);
      edges = cvCreateSeq(0, sizeof(CvSeq), sizeof(zuPolyEdge), storage);
    }
    CvTreeNodeIterator iterator;
    cvInitTreeNodeIterator(&iterator, contour, maxLevel);
    CvSeq* seq;
    // All contours share one edge list, so the fill is even-odd across them. With outer edges at
    // columns 2 and 20 and a hole's edges at 8 and 12, a row is filled from 2 to 7 and from 12 to
    // 19.
    while ((seq = static_cast<CvSeq*>(cvNextTreeNode(&iterator))) != nullptr) {
      if (!isPointCurve(seq) || seq->total < 1) continue;
      if (!pointsInside(seq, mat->cols, mat->rows)) continue;
      if (fill)
        collectEdges(mat, seq, v, edges);
      else
        drawOutline(mat, seq, v);
    }
    if (fill) fillEdges(mat, edges, v);
  } catch (...) {
    // Out of scratch memory: nothing more is drawn.
  }
  if (storage != nullptr) cvReleaseMemStorage(&storage);
  if (restore) contour->h_next = savedNext;
}

namespace {

// A region of interest is refused because cvSmooth would honour it, while the loops here run over
// the full width from imageData.
bool isFloatPlane(const ZuImage* img) {
  return img->depth == IPL_DEPTH_32F && img->nChannels == 1 && img->imageData != nullptr &&
         img->roi == nullptr;
}

}  // namespace

int zuLocalNormalize(const ZuImage* src, int window, ZuImage* dst, ZuImage* meanScratch,
                     ZuImage* varianceScratch) {
  if (src == nullptr || dst == nullptr || meanScratch == nullptr || varianceScratch == nullptr)
    return ZU_RESULT_NULL;
  const ZuImage* all[] = {src, dst, meanScratch, varianceScratch};
  for (const ZuImage* img : all) {
    if (!isFloatPlane(img) || img->width != src->width || img->height != src->height)
      return ZU_RESULT_BAD_ARG;
  }
  // The first loop needs the source, the mean and the destination at once, so the mean plane must
  // be separate. The destination may be the source: each value is read before its pixel is
  // written, and the source is not read after that loop.
  if (window < 1 || meanScratch == src || meanScratch == dst || varianceScratch == dst ||
      varianceScratch == meanScratch)
    return ZU_RESULT_BAD_ARG;
  try {
    cvSmooth(src, meanScratch, CV_BLUR, window, window);
    for (int y = 0; y < src->height; ++y) {
      const float* s = reinterpret_cast<const float*>(src->imageData + y * src->widthStep);
      float* m = reinterpret_cast<float*>(meanScratch->imageData + y * meanScratch->widthStep);
      float* d = reinterpret_cast<float*>(dst->imageData + y * dst->widthStep);
      for (int x = 0; x < src->width; ++x) {
        if (s[x] != 0.0f) {
          // The mean plane is reused to hold the signed difference, since squaring it into the
          // destination loses the sign. A source value of 10 with mean 14 gives 4 here and 16 in
          // the destination.
          const float diff = m[x] - s[x];
          d[x] = diff * diff;
          m[x] = diff;
        }
      }
    }
    cvSmooth(dst, varianceScratch, CV_BLUR, window, window);
  } catch (const cv::Exception&) {
    return ZU_RESULT_BAD_ARG;  // not reached: the images are checked above
  }
  for (int y = 0; y < src->height; ++y) {
    const float* m = reinterpret_cast<const float*>(meanScratch->imageData + y * meanScratch->widthStep);
    const float* var =
        reinterpret_cast<const float*>(varianceScratch->imageData + y * varianceScratch->widthStep);
    float* d = reinterpret_cast<float*>(dst->imageData + y * dst->widthStep);
    for (int x = 0; x < src->width; ++x) {
      // A zero means either a skipped source pixel or one equal to its mean, whose result would be
      // zero anyway.
      if (d[x] != 0.0f) {
        // fabs keeps rounding just below zero from giving a NaN, and the floor avoids dividing by
        // zero in flat areas. A difference of 4 with variance 4 gives 4 / 2 = 2.
        float s = std::sqrt(std::fabs(var[x]));
        if (s < 0.0001f) s = 0.0001f;
        d[x] = m[x] / s;
      }
    }
  }
  return 0;
}

int zuEqualizeLuma(const ZuImage* src, ZuImage* dst, float* state) {
  if (src == nullptr || dst == nullptr || src->nChannels > 1 || dst->nChannels > 1)
    return ZU_RESULT_NULL;
  if (src->depth != IPL_DEPTH_8U || dst->depth != IPL_DEPTH_8U || src->imageData == nullptr ||
      dst->imageData == nullptr || dst->width != src->width || dst->height != src->height ||
      src->width < 1 || src->height < 1)
    return ZU_RESULT_BAD_ARG;
  const int w = src->width, h = src->height;
  const float scale = 255.0f / static_cast<float>(w * h);
  float hist[256] = {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src->imageData) + y * src->widthStep;
    for (int x = 0; x < w; ++x) hist[s[x]] += 1.0f;
  }
  if (state != nullptr) {
    // The state holds pixel counts, not shares, so it suits only frames of one size. From an
    // all-zero state the first frame reaches 0.9 of its counts, the second 0.99 if the image does
    // not change.
    for (int i = 0; i < 256; ++i) {
      hist[i] = 0.1f * state[i] + 0.9f * hist[i];
      state[i] = hist[i];
    }
  }
  uint8_t table[256];
  float sum = 0.0f;
  for (int i = 0; i < 256; ++i) {
    sum += hist[i];
    // The table is the running share of pixels scaled to 255. With 100 pixels, 20 of value 10 and
    // 80 of value 200, entries 10 to 199 become 51 and those from 200 up become 255.
    const long t = std::lround(static_cast<double>(sum * scale));
    table[i] = static_cast<uint8_t>(t & 0xFF);
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src->imageData) + y * src->widthStep;
    uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + y * dst->widthStep;
    for (int x = 0; x < w; ++x) d[x] = table[s[x]];
  }
  return 0;
}

namespace {

template <class Op>
void repeatMorphology(ZuImage* image, int n, Op op) {
  if (image == nullptr || image->imageData == nullptr || n <= 0) return;
  try {
    // A null element means the 3x3 square, so n passes reach n pixels in each direction: three
    // passes act like one with a 7x7 square.
    for (int i = 0; i < n; ++i) op(image, image, nullptr, 1);
  } catch (const cv::Exception&) {
    // An image OpenCV refuses is left as it was after the last pass that ran.
  }
}

}  // namespace

void zuErodeRepeat(ZuImage* image, void* /*unused1*/, void* /*unused2*/, int n) {
  repeatMorphology(image, n, cvErode);
}

void zuDilateRepeat(ZuImage* image, void* /*unused1*/, void* /*unused2*/, int n) {
  repeatMorphology(image, n, cvDilate);
}
