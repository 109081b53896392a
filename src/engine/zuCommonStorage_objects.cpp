// The per-frame storage's images of the tracked objects: the object footprint, the half object
// mask, the object history and the moving-object boxes of the texture difference mask.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuObject.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngineClock.h"

using namespace zu_storage;

namespace {

// Widening y before the multiplication keeps the byte offset from overflowing int on large images;
// widthStep is used because rows may be padded.
uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
const uint16_t* row16(const ZuImage* img, int y) {
  return reinterpret_cast<const uint16_t*>(img->imageData +
                                           static_cast<ptrdiff_t>(y) * img->widthStep);
}

// The object label image when it has the internal size, else null.
const ZuImage* labelsOf(const zuAllData* data) {
  // Callers index labels with internal-size coordinates, so an image of another size or type is
  // refused here, not checked per pixel.
  const ZuImage* l = data->commonData->objectLabels;
  if (!isImage(l, IPL_DEPTH_16U, 1) || l->width != internalWidth(data) ||
      l->height != internalHeight(data))
    return nullptr;
  return l;
}

// A missing list or a failed query counts as zero objects, so loops over the count never reach
// objectAt with a null list.
int objectCount(const zuAllData* data) {
  int count = 0;
  const zuObjectList* list = data->commonData->objectList;
  if (!list || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return 0;
  return count;
}

const zuObject* objectAt(const zuAllData* data, int i) {
  zuObject* o = nullptr;
  return zuObjectList_GetAt(data->commonData->objectList, i, &o) == ZU_RESULT_OK ? o : nullptr;
}

// The object's box grown by one pixel on every side, clipped to W x H; [x0, x1) x [y0, y1).
struct Span {
  int x0, y0, x1, y1;
};
// Works in 64 bits so that x + w + 1 cannot overflow. The upper bounds are held at or above the
// lower ones, so a box outside the image gives an empty span: with x = -5 and w = 3, x0 and x1 are
// both 0.
Span grownBox(const zuObject* o, int W, int H) {
  const int64_t x = o->box.x, y = o->box.y, w = o->box.width, h = o->box.height;
  Span s;
  s.x0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(x - 1, 0), W));
  s.y0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(y - 1, 0), H));
  s.x1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(x + w + 1, W), s.x0));
  s.y1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(y + h + 1, H), s.y0));
  return s;
}

// Id 0 searches for label 1, so it never matches pixels holding 0. Only the low 16 bits are kept,
// to compare with the 16-bit label image.
uint16_t labelOf(const zuObject* o) { return static_cast<uint16_t>(o->id + 1); }

// Makes *slot an 8-bit image of w x h; a new image is zeroed (the image helper clears it).
// created tells whether it is new. 1 or -4.
zuEngineResult ensureKept(ZuImage** slot, int w, int h, bool* created) {
  *created = !(*slot && (*slot)->width == w && (*slot)->height == h &&
               (*slot)->depth == IPL_DEPTH_8U && (*slot)->nChannels == 1);
  // created has to be worked out before this call, since the slot may hold a different image
  // afterwards. A matching image keeps its pixels, which the fading in the callers builds on.
  const zuEngineResult r = ensureImage(slot, w, h, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK && *created) mat(*slot).setTo(0);
  return r;
}

// round(t v) as a shift that stays within +-limit (a velocity that is not finite moves nothing).
int shiftOf(double t, float v, int limit) {
  // Clamping happens while the value is still a double, so the cast to int is always in range. For
  // example, t = 40 and v = 0.13 give 5.2, hence a shift of 5.
  const double s = std::round(t * static_cast<double>(v));
  if (!std::isfinite(s)) return 0;
  return static_cast<int>(std::min<double>(std::max<double>(s, -limit), limit));
}

// Marks one footprint pixel as covered in this frame.
inline void markFootprint(uint8_t& p) { p = (p & 0x40) ? static_cast<uint8_t>(p | 0xC0) : 191; }

}  // namespace

zuEngineResult zuCommonStorage_GetObjectFootprintImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int W = internalWidth(data), H = internalHeight(data);
  // While the flag is set, repeated calls return the same image; without this exit each call would
  // age the pixels again.
  if (e->objectFootprintValid && e->objectFootprint && e->objectFootprint->width == W &&
      e->objectFootprint->height == H) {
    *image = e->objectFootprint;
    return ZU_RESULT_OK;
  }
  bool created = false;
  if (ensureKept(&e->objectFootprint, W, H, &created) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  ZuImage* fp = e->objectFootprint;
  for (int y = 0; y < H; ++y) {
    uint8_t* p = row8(fp, y);
    for (int x = 0; x < W; ++x) {
      // Moves bit 7 down to bit 6 and lowers the age, which stops at 1 so that 0 still means never
      // covered. A new pixel at 191 becomes 126; covered again it is 254, otherwise the next
      // refresh leaves 61 and the run is over.
      const int age = p[x] & 0x3F;
      p[x] = static_cast<uint8_t>(((p[x] & 0x80) ? 0x40 : 0) | (age >= 2 ? age - 1 : age));
    }
  }
  const ZuImage* labels = labelsOf(data);
  const int count = objectCount(data);
  if (labels && count > 0) {
    const zuEngineClock* clock = &data->commonData->clock;
    uint32_t now = 0, prev = 0;
    zuEngineClock_GetNow(clock, &now);
    zuEngineClock_GetPrevious(clock, &prev);
    const double step = static_cast<double>(zuEngineClock_Diff(prev, now));
    for (int i = 0; i < count; ++i) {
      const zuObject* o = objectAt(data, i);
      // Compares the whole flags value, so an object carrying any further flag is skipped too.
      if (!o || o->flags != kZuObjectConfirmed) continue;
      int sx = shiftOf(step, o->velocityX, W), sy = shiftOf(step, o->velocityY, H);
      // An unoccluded object at least 500 ms past both its creation and its last merge is
      // projected twice as far: a shift of 4 becomes 8, so a pixel at x = 10 marks 10 and 18.
      if (o->occlusionCount == 0 && zuEngineClock_Diff(o->creationMs, now) >= 500 &&
          zuEngineClock_Diff(o->lastMergedMs, now) >= 500) {
        sx *= 2;
        sy *= 2;
      }
      const uint16_t label = labelOf(o);
      const Span b = grownBox(o, W, H);
      for (int y = b.y0; y < b.y1; ++y) {
        const uint16_t* l = row16(labels, y);
        // The doubled shift can exceed the image size, so targets are clamped and those beyond the
        // edge land on the border row or column.
        const int ty = std::min(std::max(y + sy, 0), H - 1);
        for (int x = b.x0; x < b.x1; ++x) {
          if (l[x] != label) continue;
          markFootprint(row8(fp, y)[x]);
          const int tx = std::min(std::max(x + sx, 0), W - 1);
          markFootprint(row8(fp, ty)[tx]);
        }
      }
    }
  }
  // Set only once the image is complete; a failed allocation returns earlier and leaves the flag
  // as it was.
  e->objectFootprintValid = 1;
  *image = fp;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetHalfObjectMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int W = internalWidth(data), H = internalHeight(data);
  // At least one pixel per side, so the clamped indices below stay valid even for a one-pixel
  // image.
  const int hw = std::max(W / 2, 1), hh = std::max(H / 2, 1);
  if (e->halfObjectMaskValid && e->halfObjectMask && e->halfObjectMask->width == hw &&
      e->halfObjectMask->height == hh) {
    *image = e->halfObjectMask;
    return ZU_RESULT_OK;
  }
  bool created = false;
  if (ensureKept(&e->halfObjectMask, hw, hh, &created) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  ZuImage* half = e->halfObjectMask;
  // Each refresh takes one level off, so a nonzero pixel tells how long ago it was covered: 252
  // means three refreshes since the last 255.
  for (int y = 0; y < hh; ++y) {
    uint8_t* p = row8(half, y);
    for (int x = 0; x < hw; ++x)
      if (p[x]) --p[x];
  }
  const ZuImage* labels = labelsOf(data);
  const int count = labels ? objectCount(data) : 0;
  for (int i = 0; i < count; ++i) {
    const zuObject* o = objectAt(data, i);
    if (!o || o->flags != kZuObjectConfirmed) continue;
    const uint16_t label = labelOf(o);
    const Span b = grownBox(o, W, H);
    // Samples every second row and column from the box corner, so a label lying only on skipped
    // pixels leaves no mark. With an odd width of 321, hw is 160 and x = 320 would give index 160,
    // hence the clamp to 159.
    for (int y = b.y0; y < b.y1; y += 2) {
      const uint16_t* l = row16(labels, y);
      uint8_t* p = row8(half, std::min(y / 2, hh - 1));
      for (int x = b.x0; x < b.x1; x += 2)
        if (l[x] == label) p[std::min(x / 2, hw - 1)] = 255;
    }
  }
  e->halfObjectMaskValid = 1;
  *image = half;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetObjectHistoryImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  bool created = false;
  if (ensureKept(&e->objectHistory, internalWidth(data), internalHeight(data), &created) !=
      ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // A new image has no past to fade, so the next update must restart its decay time. This getter
  // itself neither fades nor draws.
  if (created) e->objectHistoryDecayKept = 0;
  *image = e->objectHistory;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_UpdateObjectHistory(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  ZuImage* history = nullptr;
  const zuEngineResult r = zuCommonStorage_GetObjectHistoryImage(data, &history);
  if (r != ZU_RESULT_OK) return r;
  const int W = internalWidth(data), H = internalHeight(data);
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  // The first update takes the current time as its base; steps is then 0 and nothing fades from an
  // unset time.
  if (!e->objectHistoryDecayKept) {
    e->lastObjectHistoryDecayMs = now;
    e->objectHistoryDecayKept = 1;
    mat(history).setTo(0);
  }
  // Pixels lose one level per 11 ms whatever the call rate, so a full 255 is gone after 2805 ms.
  const uint32_t steps = zuEngineClock_Diff(e->lastObjectHistoryDecayMs, now) / 11u;
  if (steps > 0) {
    // Capped before narrowing: 300 steps would otherwise wrap to a drop of 44.
    const uint8_t drop = static_cast<uint8_t>(std::min<uint32_t>(steps, 255));
    for (int y = 0; y < H; ++y) {
      uint8_t* __restrict p = row8(history, y);
      for (int x = 0; x < W; ++x) p[x] = p[x] > drop ? static_cast<uint8_t>(p[x] - drop) : 0;
    }
    // Advances by whole steps, not to now, so the remainder counts next time: 40 ms give 3 steps
    // and leave 7 ms, and another 40 ms then give 4.
    e->lastObjectHistoryDecayMs += 11u * steps;
  }
  const ZuImage* labels = labelsOf(data);
  const int count = labels ? objectCount(data) : 0;
  for (int i = 0; i < count; ++i) {
    const zuObject* o = objectAt(data, i);
    // Takes objects last lost before they were last seen, whatever their flags. Drawing after the
    // fade leaves their pixels at a full 255.
    if (!o || !zuEngineClock_IsBefore(o->lastLostMs, o->lastSeenMs)) continue;
    const uint16_t label = labelOf(o);
    const Span b = grownBox(o, W, H);
    for (int y = b.y0; y < b.y1; ++y) {
      const uint16_t* l = row16(labels, y);
      uint8_t* p = row8(history, y);
      for (int x = b.x0; x < b.x1; ++x)
        if (l[x] == label) p[x] = 255;
    }
  }
  return ZU_RESULT_OK;
}

// Adds boxes to the caller's mask and leaves its other pixels alone. k divides the image size for
// the smallest margin, so it must be at least 1.
zuEngineResult zuCommonStorage_DrawMovingObjectBoxes(zuAllData* data, ZuImage* mask, int k) {
  if (!storageOf(data) || !mask) return ZU_RESULT_NULL;
  const int W = internalWidth(data), H = internalHeight(data);
  if (k < 1 || !isImage(mask, IPL_DEPTH_8U, 1) || mask->width != W || mask->height != H)
    return ZU_RESULT_BAD_ARG;
  const int count = objectCount(data);
  cv::Mat m = mat(mask);
  for (int i = 0; i < count; ++i) {
    const zuObject* o = objectAt(data, i);
    // Tests only the confirmed bit, so objects with additional flags are accepted here, unlike in
    // the footprint and the half mask.
    if (!o || !(o->flags & kZuObjectConfirmed)) continue;
    // Bounds the index to the path array even if pathCount is larger.
    const int n = std::min<int>(o->pathCount, kZuObjectPathLength);
    if (n < 2) continue;
    const double dx = static_cast<double>(o->path[n - 1].point.x) - o->path[0].point.x;
    const double dy = static_cast<double>(o->path[n - 1].point.y) - o->path[0].point.y;
    // Measures the straight line between the first and last path points, so an object that
    // returned to its start does not count. After truncation 50.9 is still 50, so at least 51
    // pixels are needed.
    if (std::trunc(std::sqrt(dx * dx + dy * dy)) <= 50.0) continue;
    const int64_t x = o->box.x, y = o->box.y, w = o->box.width, h = o->box.height;
    // The margin is a tenth of the box side or of the image side over k, whichever is larger: with
    // W = 320 and k = 4, a width of 30 gets 8 and a width of 100 gets 10.
    const int64_t mx = std::max<int64_t>(W / k, w) / 10, my = std::max<int64_t>(H / k, h) / 10;
    // The filled box from (x - mx, y - my) to (x + w + mx, y + h + my), both corners included.
    const int64_t x0 = std::max<int64_t>(x - mx, 0), y0 = std::max<int64_t>(y - my, 0);
    const int64_t x1 = std::min<int64_t>(x + w + mx, W - 1);
    const int64_t y1 = std::min<int64_t>(y + h + my, H - 1);
    // A box wholly outside the image ends up with crossed corners; OpenCV would reject such a
    // rectangle.
    if (x0 > x1 || y0 > y1) continue;
    m(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
               static_cast<int>(y1 - y0 + 1)))
        .setTo(255);
  }
  return ZU_RESULT_OK;
}
