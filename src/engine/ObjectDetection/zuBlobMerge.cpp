// The merge passes. Regions are labelled by their external contours into 16-bit images; merges
// are recorded as links between labels (each label points at the label it joins), and the
// rebuild numbers the linked groups in label order, so a group's blob number is that of its
// lowest label and its box spans every member.
#include "ObjectDetection/zuBlobMerge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuBlobManager.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

// The cell grid has W / 5 + 2 by H / 5 + 2 cells: a 320 x 240 frame gives 66 x 50, where the
// outermost ring is a border that receives counts from no pixel.
constexpr int kCellSide = 5;       // pixels per density cell
constexpr int kKernelSide = 9;     // spreading kernel
constexpr double kKernelSpread = 3.2;  // twice the spread parameter 1.6

// A view of w x h pixels of an image's buffer (rows step bytes apart).
struct Plane {
  // Borrowed from the image, so a Plane must not outlive it; step is in bytes and may exceed w
  // times the pixel size.
  uint8_t* data;
  ptrdiff_t step;
  int w, h;
  template <typename T>
  T* row(int y) const {
    return reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(y) * step);
  }
  // The Mat is only a header over the same buffer: setTo or copyTo through it writes into the
  // image itself.
  cv::Mat mat(int type) const { return cv::Mat(h, w, type, data, static_cast<size_t>(step)); }
};

// With w and h below the image's own size this views its top-left corner at the full row step.
// That is how the half-size work images and the padded mask serve every smaller scale; w and h
// must not exceed the image.
Plane planeOf(const ZuImage* img, int w, int h) {
  return Plane{reinterpret_cast<uint8_t*>(img->imageData), img->widthStep, w, h};
}
Plane planeOf(const ZuImage* img) { return planeOf(img, img->width, img->height); }

bool isImage(const ZuImage* img, int depth, int w, int h) {
  return img != nullptr && img->imageData != nullptr && img->depth == depth &&
         img->nChannels == 1 && img->width == w && img->height == h;
}

// Valid only for arrays created with int32_t elements (parentsA, parentsB, links); neither the
// element size nor the count is checked here.
int32_t* ints(zuDynArray* a) { return reinterpret_cast<int32_t*>(a->data); }
zuMergeBox* boxesOf(zuDynArray* a) { return reinterpret_cast<zuMergeBox*>(a->data); }

// Count n of an array, its storage zeroed; false when it cannot grow.
bool sizeArray(zuDynArray* a, int n) {
  if (zuDynArray_SetCount(a, n) != 1) return false;
  // Zeroing removes the values of the previous frame, since the arrays are reused; a count of 0
  // leaves the storage untouched.
  if (n > 0) std::memset(a->data, 0, static_cast<size_t>(n) * static_cast<size_t>(a->elementSize));
  return true;
}

// Labels the external contours of mask 1, 2, ... (after 65535 again from 1) into labels, each
// filled with its holes; boxes and links (optional) get one entry per contour. -4 when a table
// cannot grow.
zuEngineResult labelByContours(const Plane& mask, const Plane& labels, zuDynArray* boxes,
                               zuDynArray* links, const ZuImage* padded, int* count) {
  cv::Mat pad = planeOf(padded, mask.w + 2, mask.h + 2).mat(CV_8U);
  // The padded image is shared by every mask size, so remains of an earlier search must be wiped
  // before this mask is copied in at (1, 1).
  pad.setTo(0);
  mask.mat(CV_8U).copyTo(pad(cv::Rect(1, 1, mask.w, mask.h)));
  std::vector<std::vector<cv::Point>> contours;
  // Any nonzero pixel counts as foreground, whatever its value, so blobs that touch come out as
  // one region. Only outer contours are returned: an island inside a hole gets no entry of its
  // own. The (-1, -1) offset undoes the border, giving contour points in mask coordinates.
  cv::findContours(pad, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(-1, -1));
  cv::Mat out = labels.mat(CV_16U);
  out.setTo(0);
  const int n = static_cast<int>(std::min<size_t>(contours.size(), 0x7fffffff));
  if ((boxes && !sizeArray(boxes, n)) || (links && !sizeArray(links, n)))
    return ZU_RESULT_NO_MEMORY;
  for (int i = 0; i < n; ++i) {
    // Labels must fit 16 bits with 0 kept for background: contour 65534 gets label 65535 and
    // contour 65535 gets label 1 again.
    const int label = i % 65535 + 1;
    zuBlobDetector_CT_FillContour(out, contours[static_cast<size_t>(i)], label);
    // A link is a 0-based index while label values are 1-based; an entry that points at itself is
    // not joined to anything.
    if (links) ints(links)[i] = i;
    if (boxes) {
      const cv::Rect r = cv::boundingRect(contours[static_cast<size_t>(i)]);
      // The far corner is inclusive: x = 10 with width 4 is stored as x2 = 13, and rebuildBlobs
      // adds the 1 back.
      boxesOf(boxes)[i] = zuMergeBox{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1, 0};
    }
  }
  *count = n;
  return ZU_RESULT_OK;
}

// Links the labels of A that overlap one region of B to the first label of A seen there
// (raster order, one level); group gets per region of B that first label.
void linkOverlaps(const Plane& a, const Plane& b, int32_t* group, int nB, zuMergeBox* boxes,
                  int32_t* link, int nA) {
  std::fill(group, group + nB, 0);
  for (int y = 0; y < a.h; ++y) {
    const uint16_t* ra = a.row<uint16_t>(y);
    const uint16_t* rb = b.row<uint16_t>(y);
    for (int x = 0; x < a.w; ++x) {
      const int la = ra[x], lb = rb[x];
      // Pixels that are background in either image say nothing about overlap; the upper bounds
      // keep the labels inside the link and group tables.
      if (la == 0 || lb == 0 || la > nA || lb > nB) continue;
      int32_t& g = group[lb - 1];
      if (g <= 0) {
        g = la;
        link[la - 1] = la - 1;
      } else if (la != g && link[la - 1] != g - 1) {
        link[la - 1] = g - 1;
        // Without boxes the pass only sorts labels into groups and leaves their extents alone, as
        // the combined pass needs.
        if (boxes) zuBlobManager_UniteBoxes(&boxes[g - 1], &boxes[la - 1]);
      }
    }
  }
}

// Labels L that share a region of R (and a group) point at the first label seen there, whose
// value their pixels take; pixels outside every region are cleared.
void linkByRegions(const Plane& l, const Plane& r, const int32_t* group, zuMergeBox* boxes,
                   int32_t* link, uint16_t* pairs, int n) {
  // The table has one slot per (region, group) and holds the first label seen there. It starts
  // empty at every scale because region numbers are assigned anew each time.
  std::fill(pairs, pairs + static_cast<size_t>(n) * static_cast<size_t>(n), 0);
  for (int y = 0; y < l.h; ++y) {
    uint16_t* rl = l.row<uint16_t>(y);
    const uint16_t* rr = r.row<uint16_t>(y);
    for (int x = 0; x < l.w; ++x) {
      const int region = rr[x];
      if (region == 0) {
        rl[x] = 0;
        continue;
      }
      const int a = rl[x];
      // Zero pixels occur inside a region because its contour is filled over holes. Region numbers
      // above n have no slot in the table, so those pixels keep their label.
      if (a == 0 || a > n || region > n) continue;
      // With no group table all labels share group 0, so sharing a region is enough to join. With
      // one, labels of different groups use different slots and stay apart even inside the same
      // region.
      const int g = group ? group[a - 1] : 0;
      if (g < 0 || g >= n) continue;
      // With n = 3, region 2 and group 1 give index 1 + 3 * 1 = 4.
      uint16_t& slot = pairs[static_cast<size_t>(region - 1) + static_cast<size_t>(n) * g];
      if (slot == 0) {
        slot = static_cast<uint16_t>(a);
        continue;
      }
      const int b = slot;
      if (a != b && link[a - 1] != b - 1) {
        link[a - 1] = b - 1;
        // The union also resets the cached size of b, so the next scale judges the joined label by
        // its larger box.
        zuBlobManager_UniteBoxes(&boxes[b - 1], &boxes[a - 1]);
      }
      // Carrying b onward in the pixels lets the next, coarser scale treat both parts as one
      // label.
      rl[x] = static_cast<uint16_t>(b);
    }
  }
}

void remapLabels(const Plane& l, const uint16_t* map, int n) {
  for (int y = 0; y < l.h; ++y) {
    uint16_t* row = l.row<uint16_t>(y);
    // The map needs n + 1 entries, with entry 0 mapping background to 0; values above n are
    // cleared instead of read past its end.
    for (int x = 0; x < l.w; ++x) row[x] = row[x] <= n ? map[row[x]] : 0;
  }
}

void labelsToMask(const Plane& l, const Plane& m) {
  for (int y = 0; y < l.h; ++y) {
    const uint16_t* src = l.row<uint16_t>(y);
    uint8_t* dst = m.row<uint8_t>(y);
    for (int x = 0; x < l.w; ++x) dst[x] = src[x] != 0 ? 255 : 0;
  }
}

// The multi-scale merge over the labels of A (n = boxes). -4 above kZuMergeScaleMaxLabels
// labels or when the tables cannot be made.
zuEngineResult mergeScales(zuBlobManager* m, const Plane& a, const int32_t* group,
                           zuDynArray* boxArray, int32_t* link, int sensitivity, int minSize) {
  const int n = boxArray->count;
  // The pair table grows with the square of the label count, so the limit bounds memory and the
  // time spent clearing it at each scale.
  if (n > kZuMergeScaleMaxLabels) return ZU_RESULT_NO_MEMORY;
  std::vector<uint16_t> map, pairs;
  try {
    map.resize(static_cast<size_t>(n) + 1);
    pairs.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
  zuMergeBox* boxes = boxesOf(boxArray);
  for (int i = 0; i <= n; ++i) map[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
  for (int i = 0; i < n; ++i) {
    link[i] = i;
    // A size of -1 means not computed yet; it is worked out from the box on first use and again
    // after every union.
    boxes[i].size = -1;
  }
  // The largest object size worth joining, as a percentage of the frame width: 20 percent of 320
  // gives 64. A limit below 1 leaves every label linked to itself, so nothing is joined.
  const int64_t limit = int64_t{minSize} * a.w / 100;
  if (limit < 1) return ZU_RESULT_OK;
  int64_t t = 1;
  int level = 1, turn = 0;
  Plane cur = a;
  do {
    const int w = cur.w / 2, h = cur.h / 2;
    if (w < 1 || h < 1) break;
    // The two label buffers alternate, so the halving reads the previous scale from one while
    // writing the next into the other.
    const Plane l = planeOf(m->scaleLabels[turn], w, h);
    const Plane region = planeOf(m->scaleRegions, w, h);
    const Plane mask = planeOf(m->scaleMask, w, h);
    turn ^= 1;
    zuBlobManager_HalveLabels(cur.row<uint16_t>(0), cur.step, cur.w, cur.h, l.row<uint16_t>(0),
                              l.step);
    bool removed = false;
    for (int i = 0; i < n; ++i) {
      // A label that joined another is judged through the one it points at, and a label already
      // dropped needs no second look.
      if (link[i] != i || map[static_cast<size_t>(i) + 1] == 0) continue;
      zuMergeBox& b = boxes[i];
      // The size is the mean of box width and height, scaled by the sensitivity percentage: a 20 x
      // 10 box at 50 gives (19 + 9 + 2) / 2 = 15, then 7.
      if (b.size < 0)
        b.size = static_cast<int32_t>(((int64_t{b.x2} - b.x1) + (int64_t{b.y2} - b.y1) + 2) / 2 *
                                      sensitivity / 100);
      // Dropping a label only takes its pixels out of the coarser scales, so small objects cannot
      // bridge wide gaps. Its link and box stay, and rebuildBlobs still makes a blob of it. The
      // size 7 above passes at t = 4 and is dropped at t = 10.
      if (b.size < t) {
        map[static_cast<size_t>(i) + 1] = 0;
        removed = true;
      }
    }
    if (removed) remapLabels(l, map.data(), n);
    labelsToMask(l, mask);
    int regions = 0;
    const zuEngineResult r = labelByContours(mask, region, nullptr, nullptr, m->paddedMask, &regions);
    if (r != ZU_RESULT_OK) return r;
    ++level;
    linkByRegions(l, region, group, boxes, link, pairs.data(), n);
    cur = l;
    // Thresholds run 1, 4, 10, 22, 46, 94; with a limit of 64 the loop does five halvings and
    // stops at 94. Capping the shift at 40 keeps the expression within 64 bits.
    t = ((int64_t{1} << std::min(level, 40)) - 1) * 3 / 2;
  } while (t <= limit);
  return ZU_RESULT_OK;
}

// Each step points a node at its grandparent, which shortens later walks. The walk ends because
// rebuildBlobs hangs the larger root under the smaller one, so parents form no cycle.
int findRoot(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

// The blob array and blob label image from the labels of A and their links: every linked group
// is one blob, numbered in the order of its lowest label, with the union of its members' boxes;
// groups beyond the 255th are cleared.
zuEngineResult rebuildBlobs(const Plane& a, zuDynArray* boxArray, const int32_t* link,
                            ZuImage* blobLabels, zuDynArray* blobs) {
  // Links can point at a higher label, form chains or point at each other, since they go to the
  // first label seen in raster order. They are therefore resolved by union-find instead of being
  // followed directly. Links 0, 2, 2, 0 give groups {0, 3} and {1, 2}, so labels 1 to 4 map to
  // blobs 1, 2, 2, 1.
  const int n = boxArray->count;
  const zuMergeBox* boxes = boxesOf(boxArray);
  std::vector<int> parent, number;
  std::vector<zuMergeBox> spans;
  std::vector<uint8_t> map;
  try {
    parent.resize(static_cast<size_t>(n));
    number.assign(static_cast<size_t>(n), 0);
    spans.resize(static_cast<size_t>(n));
    map.assign(static_cast<size_t>(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
  for (int i = 0; i < n; ++i) parent[static_cast<size_t>(i)] = i;
  for (int i = 0; i < n; ++i) {
    const int j = link[i];
    if (j < 0 || j >= n || j == i) continue;
    const int ri = findRoot(parent, i), rj = findRoot(parent, j);
    // Keeping the smaller index as root means the loop below reaches a root before its members, so
    // its number and span exist when they are needed.
    if (ri != rj) parent[static_cast<size_t>(std::max(ri, rj))] = std::min(ri, rj);
  }
  int groups = 0;
  for (int i = 0; i < n; ++i) {
    const int root = findRoot(parent, i);
    const zuMergeBox& b = boxes[i];
    if (root == i) {
      ++groups;
      number[static_cast<size_t>(i)] = groups;
      spans[static_cast<size_t>(i)] = b;
    } else {
      zuBlobManager_UniteBoxes(&spans[static_cast<size_t>(root)], &b);
    }
    const int k = number[static_cast<size_t>(root)];
    map[static_cast<size_t>(i) + 1] = k <= kZuBlobMaxLabels ? static_cast<uint8_t>(k) : 0;
  }
  const int kept = std::min(groups, static_cast<int>(kZuBlobMaxLabels));
  // The old blobs are discarded only after the tables above were allocated, so running out of
  // memory there leaves array and label image as they were.
  zuBlobArray_Clear(blobs);
  for (int i = 0; i < n; ++i) {
    const int k = number[static_cast<size_t>(i)];
    // Only roots carry a number, and those numbers rise with i, so group k is appended as element
    // k - 1 and matches label k in the image.
    if (k == 0 || k > kept) continue;
    const zuMergeBox& s = spans[static_cast<size_t>(i)];
    const ZuRect box{s.x1, s.y1, s.x2 - s.x1 + 1, s.y2 - s.y1 + 1};
    const zuEngineResult r = zuBlobArray_AppendBox(blobs, &box);
    if (r != ZU_RESULT_OK) return r;
    zuBlob* blob = nullptr;
    void* p = nullptr;
    zuDynArray_GetAt(blobs, blobs->count - 1, &p);
    blob = static_cast<zuBlob*>(p);
    // The box centre stands in for the centroid until the validation pass measures the blob from
    // its pixels.
    blob->centroidX = static_cast<float>(box.x + box.width / 2);
    blob->centroidY = static_cast<float>(box.y + box.height / 2);
  }
  for (int y = 0; y < a.h; ++y) {
    const uint16_t* src = a.row<uint16_t>(y);
    uint8_t* dst = reinterpret_cast<uint8_t*>(blobLabels->imageData) +
                   static_cast<ptrdiff_t>(y) * blobLabels->widthStep;
    for (int x = 0; x < a.w; ++x) dst[x] = src[x] <= n ? map[src[x]] : 0;
  }
  return ZU_RESULT_OK;
}

// The common data's blob label image and array when the manager's work fits them.
bool frameOf(zuBlobManager* m, ZuImage** labels, zuDynArray** blobs) {
  // The passes read their settings from inputData and write into labelsA and boxes, so a manager
  // whose work has not been created is refused here.
  if (m == nullptr || m->allData == nullptr || m->allData->commonData == nullptr ||
      m->allData->inputData == nullptr || m->labelsA == nullptr || m->boxes == nullptr)
    return false;
  zuCommonData* c = m->allData->commonData;
  *labels = c->blobLabels;
  *blobs = c->blobList;
  return *blobs != nullptr && *labels != nullptr;
}

// The work images have the size set with the video format. The passes walk them and the label
// image with the same coordinates, so a different size would run past a buffer.
zuEngineResult checkLabels(const zuBlobManager* m, const ZuImage* labels) {
  return isImage(labels, IPL_DEPTH_8U, m->labelsA->width, m->labelsA->height) ? ZU_RESULT_OK
                                                                               : ZU_RESULT_BAD_ARG;
}

// Labels of the blob label image into labelsA with boxes and parentsA; with withMask, the second
// foreground mask (when it matches; else nothing) into labelsB with parentsB.
zuEngineResult labelBoth(zuBlobManager* m, const ZuImage* blobLabels, bool withMask, int* nA,
                         int* nB) {
  const Plane a = planeOf(m->labelsA);
  zuEngineResult r =
      labelByContours(planeOf(blobLabels), a, m->boxes, m->parentsA, m->paddedMask, nA);
  // Without the mask nB is not written; the callers start it at 0.
  if (r != ZU_RESULT_OK || !withMask) return r;
  const ZuImage* second = m->allData->commonData->fgMask2;
  const Plane b = planeOf(m->labelsB);
  if (isImage(second, IPL_DEPTH_8U, a.w, a.h))
    return labelByContours(planeOf(second), b, nullptr, m->parentsB, m->paddedMask, nB);
  // An empty labelsB makes linkOverlaps skip every pixel, so no label is joined on account of a
  // missing or mismatched mask.
  b.mat(CV_16U).setTo(0);
  *nB = 0;
  return sizeArray(m->parentsB, 0) ? ZU_RESULT_OK : ZU_RESULT_NO_MEMORY;
}

// Common entry of the four passes: it checks the manager and label image, then turns OpenCV and
// allocation exceptions into result codes, so those two kinds do not reach zuBlobManager_Process.
// That caller skips validation for the frame on any code other than ZU_RESULT_OK.
template <typename Pass>
zuEngineResult guarded(zuBlobManager* m, Pass pass) {
  ZuImage* labels = nullptr;
  zuDynArray* blobs = nullptr;
  if (!frameOf(m, &labels, &blobs)) return ZU_RESULT_NULL;
  const zuEngineResult ok = checkLabels(m, labels);
  if (ok != ZU_RESULT_OK) return ok;
  try {
    return pass(labels, blobs);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
}

}  // namespace

void zuBlobManager_UniteBoxes(zuMergeBox* p, const zuMergeBox* q) {
  p->x1 = std::min(p->x1, q->x1);
  p->y1 = std::min(p->y1, q->y1);
  p->x2 = std::max(p->x2, q->x2);
  p->y2 = std::max(p->y2, q->y2);
  // The box has changed, so the cached size no longer holds; mergeScales computes it again when it
  // sees a negative value.
  p->size = -1;
}

// Each output pixel takes the first nonzero label of its 2 x 2 block, in the order top left, top
// right, bottom left, bottom right. Labels are names and cannot be averaged, and taking any
// nonzero one keeps thin regions alive and closes narrow gaps. Both steps are in bytes.
void zuBlobManager_HalveLabels(const uint16_t* src, ptrdiff_t srcStep, int w, int h,
                               uint16_t* dst, ptrdiff_t dstStep) {
  const int w2 = w / 2, h2 = h / 2;
  const auto at = [src, srcStep](int x, int y) {
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(src) +
                                             static_cast<ptrdiff_t>(y) * srcStep)[x];
  };
  const auto first = [](uint16_t a, uint16_t b) { return a != 0 ? a : b; };
  for (int y = 0; y < h2; ++y) {
    uint16_t* out =
        reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(y) * dstStep);
    for (int x = 0; x < w2; ++x)
      out[x] = first(first(at(2 * x, 2 * y), at(2 * x + 1, 2 * y)),
                     first(at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1)));
    // An odd width leaves one column outside the blocks. It counts only where the last output
    // pixel is still empty: with w = 5, out[1] covers columns 2 and 3 and falls back on column 4.
    if ((w & 1) && w2 > 0 && out[w2 - 1] == 0) out[w2 - 1] = first(at(w - 1, 2 * y), at(w - 1, 2 * y + 1));
  }
  if ((h & 1) && h2 > 0) {
    uint16_t* out = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) +
                                                static_cast<ptrdiff_t>(h2 - 1) * dstStep);
    for (int x = 0; x < w2; ++x)
      if (out[x] == 0) out[x] = first(at(2 * x, h - 1), at(2 * x + 1, h - 1));
    // With both sides odd, the corner pixel belongs to no block and to neither fallback above, so
    // it gets its own.
    if ((w & 1) && w2 > 0 && out[w2 - 1] == 0) out[w2 - 1] = at(w - 1, h - 1);
  }
}

// Runs before each new format and from zuBlobManager_Clear. A work image or array added to the
// manager must be listed here too, or it leaks at the next format change.
zuEngineResult zuBlobMerge_Clear(zuBlobManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  for (ZuImage** img : {&m->labelCopy, &m->labelsA, &m->labelsB, &m->paddedMask, &m->cellCounts,
                        &m->splatKernel, &m->cellDensity, &m->scaleLabels[0], &m->scaleLabels[1],
                        &m->scaleRegions, &m->scaleMask})
    if (*img) zuImageAlloc_Release(img);
  for (zuDynArray** a : {&m->boxes, &m->parentsA, &m->parentsB, &m->links})
    if (*a) zuDynArray_Release(a);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobMerge_SetVideoFormat(zuBlobManager* m) {
  if (m == nullptr || m->allData == nullptr || m->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuBlobMerge_Clear(m);
  const int W = m->allData->commonData->internalWidth, H = m->allData->commonData->internalHeight;
  if (W <= 0 || H <= 0) return ZU_RESULT_BAD_ARG;
  const int cw = W / kCellSide + 2, ch = H / kCellSide + 2;
  // At least one pixel per side, so a frame one pixel wide or high still gets its images;
  // mergeScales stops before using a scale without pixels.
  const int W2 = std::max(W / 2, 1), H2 = std::max(H / 2, 1);
  const struct {
    ZuImage** slot;
    int w, h;
    unsigned depth;
  } images[] = {{&m->labelCopy, W, H, IPL_DEPTH_8U},      {&m->labelsA, W, H, IPL_DEPTH_16U},
                {&m->labelsB, W, H, IPL_DEPTH_16U},       {&m->paddedMask, W + 2, H + 2, IPL_DEPTH_8U},
                {&m->cellDensity, cw, ch, IPL_DEPTH_32S}, {&m->cellCounts, cw, ch, IPL_DEPTH_8U},
                {&m->splatKernel, kKernelSide, kKernelSide, IPL_DEPTH_8U},
                {&m->scaleLabels[0], W2, H2, IPL_DEPTH_16U},
                {&m->scaleLabels[1], W2, H2, IPL_DEPTH_16U},
                {&m->scaleRegions, W2, H2, IPL_DEPTH_16U}, {&m->scaleMask, W2, H2, IPL_DEPTH_8U}};
  for (const auto& img : images)
    if (zuImageAlloc_Create(img.slot, img.w, img.h, static_cast<int>(img.depth), 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  if (zuDynArray_Create(&m->boxes, sizeof(zuMergeBox), 1, 2) != 1 ||
      zuDynArray_Create(&m->parentsA, sizeof(int32_t), 1, 2) != 1 ||
      zuDynArray_Create(&m->parentsB, sizeof(int32_t), 1, 2) != 1 ||
      zuDynArray_Create(&m->links, sizeof(int32_t), 1, 2) != 1)
    return ZU_RESULT_NO_MEMORY;
  const Plane k = planeOf(m->splatKernel);
  for (int i = 0; i < kKernelSide; ++i)
    for (int j = 0; j < kKernelSide; ++j) {
      const double d2 = static_cast<double>((4 - i) * (4 - i) + (4 - j) * (4 - j));
      // The weight is 255 at the centre, 186 one cell away and 1 at a squared distance of 17. From
      // 18 on it truncates to 0, so the kernel is round and its corners add nothing.
      k.row<uint8_t>(i)[j] = static_cast<uint8_t>(255.0 * std::exp(-d2 / kKernelSpread));
    }
  return ZU_RESULT_OK;
}

// Regroups foreground by how densely it fills the cell grid: count pixels per cell, spread the
// counts, keep cells above a threshold, and make each connected patch of cells one blob. The
// incoming label values only tell foreground from background, and pixels outside the dense patches
// belong to no blob afterwards.
zuEngineResult zuBlobManager_MergeByDensity(zuBlobManager* m) {
  return guarded(m, [m](ZuImage* labels, zuDynArray* blobs) -> zuEngineResult {
    const zuInputData* s = m->allData->inputData;
    const int W = labels->width, H = labels->height;
    const Plane counts = planeOf(m->cellCounts), density = planeOf(m->cellDensity);
    const Plane kernel = planeOf(m->splatKernel), copy = planeOf(m->labelCopy);
    // A higher setting lowers the threshold and joins more. At 50 it is 5000: a lone cell needs 20
    // pixels (20 * 255 = 5100), and a full cell of 25 lifts an empty neighbour only to 25 * 186 =
    // 4650.
    const int64_t thr = static_cast<int64_t>((1.0 - s->prop304 * 0.01) * 10000.0);
    const float kx = static_cast<float>(counts.w - 2) / static_cast<float>(W);
    const float ky = static_cast<float>(counts.h - 2) / static_cast<float>(H);
    // Cell factors in 1/256 steps, truncated, so the largest column or row still falls inside the
    // border: at W = 320, fx is 51 and x = 319 gives 63, plus 1 for the border.
    const int fx = static_cast<int>(256.0f * kx), fy = static_cast<int>(256.0f * ky);
    // The label image is cleared and rewritten below, so the foreground has to be read from a
    // copy.
    planeOf(labels).mat(CV_8U).copyTo(copy.mat(CV_8U));
    zuBlobArray_Clear(blobs);
    counts.mat(CV_8U).setTo(0);
    density.mat(CV_32S).setTo(0);
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = copy.row<uint8_t>(y);
      uint8_t* crow = counts.row<uint8_t>(1 + ((y * fy) >> 8));
      for (int x = 0; x < W; ++x)
        if (row[x] != 0) {
          uint8_t& c = crow[1 + ((x * fx) >> 8)];
          // Saturates instead of wrapping to 0, which would turn a crowded cell into an empty one.
          if (c < 255) ++c;
        }
    }
    // Spread every counted cell over its 9 x 9 neighbourhood.
    for (int cy = 0; cy < counts.h; ++cy)
      for (int cx = 0; cx < counts.w; ++cx) {
        const int c = counts.row<uint8_t>(cy)[cx];
        if (c == 0) continue;
        for (int i = 0; i < kKernelSide; ++i) {
          const int ty = cy + i - 4;
          if (ty < 0 || ty >= counts.h) continue;
          int32_t* drow = density.row<int32_t>(ty);
          const uint8_t* krow = kernel.row<uint8_t>(i);
          for (int j = 0; j < kKernelSide; ++j) {
            const int tx = cx + j - 4;
            if (krow[j] != 0 && tx >= 0 && tx < counts.w) drow[tx] += c * krow[j];
          }
        }
      }
    for (int cy = 0; cy < counts.h; ++cy) {
      uint8_t* crow = counts.row<uint8_t>(cy);
      const int32_t* drow = density.row<int32_t>(cy);
      for (int cx = 0; cx < counts.w; ++cx) {
        const bool inner = cy > 0 && cy < counts.h - 1 && cx > 0 && cx < counts.w - 1;
        // The count image is reused as the mask of dense cells. Border cells can receive spread
        // density but are forced to 0, which keeps patches off the image edge. A frame narrower
        // than 5 pixels has no inner cell and so yields no blobs.
        crow[cx] = inner && drow[cx] > thr ? 1 : 0;
      }
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(counts.mat(CV_8U).clone(), contours, hierarchy, cv::RETR_CCOMP,
                     cv::CHAIN_APPROX_SIMPLE);
    planeOf(labels).mat(CV_8U).setTo(0);
    int label = 1;
    for (size_t i = 0; i < contours.size() && label <= kZuBlobMaxLabels; ++i) {
      // A parent index marks a hole. Unlike the external search in labelByContours, this mode
      // lists a patch lying inside a hole as a contour of its own.
      if (hierarchy[i][3] >= 0) continue;  // a hole
      const cv::Rect r = cv::boundingRect(contours[i]);
      if (r.width <= 0 || r.height <= 0) continue;
      // The cell rectangle without the border, one cell larger on each side, in pixels.
      const int x0 = std::max(static_cast<int>((r.x - 2) / kx), 0);
      const int y0 = std::max(static_cast<int>((r.y - 2) / ky), 0);
      const int x1 = std::min(static_cast<int>((r.x + r.width) / kx), W - 1);
      const int y1 = std::min(static_cast<int>((r.y + r.height) / ky), H - 1);
      // The grid is redrawn with this contour alone, so the test for 1 below accepts cells of this
      // patch and not those of another.
      counts.mat(CV_8U).setTo(0);
      cv::Mat cells = counts.mat(CV_8U);
      zuBlobDetector_CT_FillContour(cells, contours[i], 1);
      int64_t n = 0, sx = 0, sy = 0;
      int minX = W, minY = H, maxX = -1, maxY = -1;
      for (int y = y0; y <= y1; ++y) {
        const uint8_t* src = copy.row<uint8_t>(y);
        const uint8_t* crow = counts.row<uint8_t>(std::min(1 + static_cast<int>(y * ky), counts.h - 1));
        uint8_t* dst = planeOf(labels).row<uint8_t>(y);
        for (int x = x0; x <= x1; ++x) {
          if (src[x] == 0 || crow[std::min(1 + static_cast<int>(x * kx), counts.w - 1)] != 1)
            continue;
          dst[x] = static_cast<uint8_t>(label);
          ++n;
          sx += x;
          sy += y;
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
      // Spread density can lift cells that hold no foreground themselves. Skipping such a patch
      // without advancing label keeps label equal to the blob's index plus one.
      if (n == 0) continue;
      const ZuRect box{minX, minY, maxX - minX + 1, maxY - minY + 1};
      const zuEngineResult a = zuBlobArray_AppendBox(blobs, &box);
      if (a != ZU_RESULT_OK) return a;
      void* p = nullptr;
      zuDynArray_GetAt(blobs, blobs->count - 1, &p);
      zuBlob* blob = static_cast<zuBlob*>(p);
      blob->centroidX = static_cast<float>(static_cast<double>(sx) / n);
      blob->centroidY = static_cast<float>(static_cast<double>(sy) / n);
      blob->pixelCount = static_cast<int32_t>(n);
      ++label;
    }
    return ZU_RESULT_OK;
  });
}

zuEngineResult zuBlobManager_MergeAcrossScales(zuBlobManager* m) {
  return guarded(m, [m](ZuImage* labels, zuDynArray* blobs) -> zuEngineResult {
    const zuInputData* s = m->allData->inputData;
    int nA = 0, nB = 0;
    zuEngineResult r = labelBoth(m, labels, false, &nA, &nB);
    if (r != ZU_RESULT_OK) return r;
    const Plane a = planeOf(m->labelsA);
    // Setting 304 is the size percentage that decides how many scales a label survives, and
    // setting 305 the largest size as a percentage of the frame width.
    r = mergeScales(m, a, nullptr, m->boxes, ints(m->parentsA), s->prop304, s->prop305);
    if (r != ZU_RESULT_OK) return r;
    return rebuildBlobs(a, m->boxes, ints(m->parentsA), labels, blobs);
  });
}

zuEngineResult zuBlobManager_MergeByMask(zuBlobManager* m) {
  return guarded(m, [m](ZuImage* labels, zuDynArray* blobs) -> zuEngineResult {
    int nA = 0, nB = 0;
    zuEngineResult r = labelBoth(m, labels, true, &nA, &nB);
    if (r != ZU_RESULT_OK) return r;
    const Plane a = planeOf(m->labelsA);
    // Here an overlap with the same region of the second mask is enough to join, so boxes are
    // passed and the links go straight to rebuildBlobs.
    linkOverlaps(a, planeOf(m->labelsB), ints(m->parentsB), nB, boxesOf(m->boxes),
                 ints(m->parentsA), nA);
    return rebuildBlobs(a, m->boxes, ints(m->parentsA), labels, blobs);
  });
}

zuEngineResult zuBlobManager_MergeAcrossScalesWithMask(zuBlobManager* m) {
  return guarded(m, [m](ZuImage* labels, zuDynArray* blobs) -> zuEngineResult {
    const zuInputData* s = m->allData->inputData;
    int nA = 0, nB = 0;
    zuEngineResult r = labelBoth(m, labels, true, &nA, &nB);
    if (r != ZU_RESULT_OK) return r;
    if (!sizeArray(m->links, nA)) return ZU_RESULT_NO_MEMORY;
    // Every label starts in its own group; the overlap linking puts the labels that share a
    // region of the second mask into the group of the first of them.
    int32_t* groups = ints(m->links);
    for (int i = 0; i < nA; ++i) groups[i] = i;
    const Plane a = planeOf(m->labelsA);
    // Null boxes: sharing a mask region only permits a join here. Two labels become one blob when
    // they are in the same group and also meet in a region at some scale.
    linkOverlaps(a, planeOf(m->labelsB), ints(m->parentsB), nB, nullptr, groups, nA);
    r = mergeScales(m, a, groups, m->boxes, ints(m->parentsA), s->prop304, s->prop305);
    if (r != ZU_RESULT_OK) return r;
    return rebuildBlobs(a, m->boxes, ints(m->parentsA), labels, blobs);
  });
}

zuEngineResult zuBlobManager_RunMergePass(zuBlobManager* m, int mode) {
  switch (mode) {
    case kZuBlobModeDensity: return zuBlobManager_MergeByDensity(m);
    case kZuBlobModeScales: return zuBlobManager_MergeAcrossScales(m);
    case kZuBlobModeMask: return zuBlobManager_MergeByMask(m);
    case kZuBlobModeScalesWithMask: return zuBlobManager_MergeAcrossScalesWithMask(m);
    // Modes without a merge pass succeed without touching anything, so the detector's blobs go on
    // to validation as they are.
    default: return m == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
  }
}
