/*
 * Follows corner features inside drawn queue zones, gathers them into person-sized groups, and
 * reports when someone joins a queue, leaves it or is served. Process drives each frame: it
 * refreshes the motion history and then, for each zone, runs tracking, grouping, member matching
 * and event raising in that order, each step reading what the one before left in the zone state.
 * Only afterwards are the grey image and dilated mask saved as the previous frame, because
 * tracking still needs the old ones. SetVideoFormat must have supplied allData and created the
 * working images before Process can do anything. Zone states are built from stored records through
 * callbacks that Create registers.
 */
#include "zuQueueDetector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "CommonClasses/zuCollection.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// The joined event carries the value 0; the left and served events carry the milliseconds since
// the member joined.
constexpr int kEventJoined = 23, kEventLeft = 24, kEventServed = 25;
// Ids are advanced modulo this value, so they run from 0 to 2147483646 and the addition before the
// modulo stays inside int32_t.
constexpr int32_t kIdWrap = 2147483647;

// Looks only at the descriptor, not at the pixels. A mask that is present but entirely blank
// passes here, and buildZoneState turns it down if the combined zone has no pixel.
bool maskHasPixels(const iImage& m) {
  return m.data != nullptr && m.size != 0 && m.width != 0 && m.height != 0;
}

// Both areas drawn and a capacity of at least 0.
bool acceptQueueZone(const zuCollection*, int, const void* record) {
  const auto* r = static_cast<const iQueueDetector*>(record);
  return maskHasPixels(r->m_u_zoneMask1) && maskHasPixels(r->m_u_zoneMask2) &&
         r->m_i_capacity >= 0;
}

// The collection property functions at the end all work through this one description, so ids,
// offset, record size and acceptance test are kept in a single place.
const zuZoneFamily kZones = {1802, 1803, offsetof(zuInputData, queueZones),
                             sizeof(iQueueDetectorData), acceptQueueZone, 1, nullptr};

// Only a header over the image's own pixels: nothing is copied, writes go straight to the image,
// and the image must outlive the Mat. An OpenCV output that already has the right size and type is
// filled in place, which is how results reach the ZuImage.
cv::Mat matOf(const ZuImage* im) {
  return cv::Mat(im->height, im->width, CV_8U, im->imageData, static_cast<size_t>(im->widthStep));
}

// A null image or a position outside it reads as 0, so callers treat a point that has left the
// frame like one that is off the mask or without motion.
inline uint8_t pixelAt(const ZuImage* im, int x, int y) {
  if (im == nullptr || x < 0 || y < 0 || x >= im->width || y >= im->height) return 0;
  return reinterpret_cast<const uint8_t*>(im->imageData)[static_cast<size_t>(y) * im->widthStep + x];
}

// Squared on purpose: the limits it is compared with are squared as well, such as r * r, which
// saves a square root for each pair.
inline float dist2(float ax, float ay, float bx, float by) {
  const float dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

inline float dist2(const zuQueuePoint& a, const zuQueuePoint& b) { return dist2(a.x, a.y, b.x, b.y); }

// Half away from zero, kept as a float.
inline float roundHalf(float v) {
  // The half is added in double because in float the sum itself can round up: 0.49999997f + 0.5f
  // gives 1.0f, while in double it stays below 1 and truncates to 0.
  const double d = static_cast<double>(v);
  return static_cast<float>(std::trunc(d + (d < 0.0 ? -0.5 : 0.5)));
}

inline int roundInt(float v) {
  // Clamped before the cast, since converting a float that does not fit into an int is undefined.
  const float r = roundHalf(v);
  return r > 1e9f ? 1000000000 : (r < -1e9f ? -1000000000 : static_cast<int>(r));
}

inline int truncInt(float v) {
  return v > 1e9f ? 1000000000 : (v < -1e9f ? -1000000000 : static_cast<int>(v));
}

// a not before b on the clock's circle.
inline bool notBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

void releaseImage(ZuImage** im) {
  if (*im != nullptr) zuImageAlloc_Release(im);
}

void releaseImages(zuQueueDetector* m) {
  releaseImage(&m->prevGrayImage);
  releaseImage(&m->dilatedMask);
  releaseImage(&m->prevDilatedMask);
  releaseImage(&m->historyImage);
  releaseImage(&m->scratch);
}

// Extent of the non-zero pixels; x = y = INT32_MAX and width = height = -INT32_MAX when none.
zuQueueBox maskBox(const ZuImage* mask) {
  const cv::Mat m = matOf(mask);
  const cv::Rect r = cv::boundingRect(m);
  // boundingRect returns an empty rectangle for a blank mask. The negative size given here is what
  // buildZoneState and clipped test for with width <= 0.
  if (r.width == 0 || r.height == 0) return {INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX};
  return {r.x, r.y, r.width, r.height};
}

// The box clipped to the image; empty when nothing is left.
cv::Rect clipped(const zuQueueBox& b, int W, int H) {
  if (b.width <= 0 || b.height <= 0) return {};
  // Worked out in 64 bits so that position plus size cannot overflow before it is cut to the
  // image.
  const int64_t x0 = std::max<int64_t>(0, b.x), y0 = std::max<int64_t>(0, b.y);
  const int64_t x1 = std::min<int64_t>(W, static_cast<int64_t>(b.x) + b.width);
  const int64_t y1 = std::min<int64_t>(H, static_cast<int64_t>(b.y) + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Brings a host mask to the internal frame size. Nearest-neighbour scaling only picks existing
// pixel values, so no in-between grey levels appear along the mask's edge. Masks with more than
// one channel are refused.
zuEngineResult toInternal(const iImage* host, ZuImage* out) {
  IplImage header;
  std::memset(&header, 0, sizeof(header));
  if (iImage_WrapAsZuImage(host, &header) != 1 || header.nChannels != 1) return ZU_RESULT_BAD_ARG;
  const cv::Mat src = cv::cvarrToMat(&header);
  cv::Mat dst = matOf(out);
  if (src.cols == dst.cols && src.rows == dst.rows)
    src.copyTo(dst);
  else
    cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_NEAREST);
  return ZU_RESULT_OK;
}

// Fills a zone state from its stored record. The image pointers in out must be null or owned by
// the zone on entry, because every failure path releases whatever they hold. The steps build on
// each other: the two masks are joined first, then the box is taken from the joined mask, and the
// box sets how far the mask is grown.
zuEngineResult buildZoneState(void* mod, const void* storedRecord, void* out) {
  auto* module = static_cast<zuQueueDetector*>(mod);
  const auto* rec = static_cast<const iQueueDetector*>(storedRecord);
  auto* z = static_cast<zuQueueZone*>(out);
  const int W = module->allData->commonData->internalWidth;
  const int H = module->allData->commonData->internalHeight;
  // A life of -1 marks a free slot. Left at 0, the slots would look like members that were lost in
  // this frame.
  for (zuQueueMember& m : z->members) m.life = -1;
  zuEngineResult r = ZU_RESULT_OK;
  for (ZuImage** im : {&z->zoneMask, &z->serviceMask, &z->grownMask})
    if (r == ZU_RESULT_OK) r = zuImageAlloc_Create(im, W, H, IPL_DEPTH_8U, 1);
  if (r != ZU_RESULT_OK) {
    zuQueueDetector_ReleaseZoneState(z);
    // Apart from a bad argument, any failure to create the images is reported as lack of memory.
    return r == ZU_RESULT_BAD_ARG ? ZU_RESULT_BAD_ARG : ZU_RESULT_NO_MEMORY;
  }
  try {
    r = toInternal(&rec->m_u_zoneMask1, z->zoneMask);
    if (r == ZU_RESULT_OK) r = toInternal(&rec->m_u_zoneMask2, z->serviceMask);
    if (r == ZU_RESULT_OK) {
      cv::Mat zone = matOf(z->zoneMask);
      // From here on zoneMask covers the service area too, so code that needs to tell the two
      // apart has to test serviceMask first, as ClassifyMember does.
      cv::bitwise_or(zone, matOf(z->serviceMask), zone);
      z->zoneBox = maskBox(z->zoneMask);
      // A zone without a pixel at the internal size watches nothing.
      if (z->zoneBox.width <= 0) r = ZU_RESULT_BAD_ARG;
    }
    if (r == ZU_RESULT_OK) {
      const int side = std::min(z->zoneBox.width, z->zoneBox.height);
      // The zone grows by about a fifth of its shorter side, one pixel for each pass. A box of 100
      // x 60 gives 60 / 5 = 12 passes; sides up to 9 get a single pass, so that even a tiny zone
      // grows.
      const int k = side > 9 ? side / 5 : 1;
      cv::dilate(matOf(z->zoneMask), matOf(z->grownMask), cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), k);
      z->grownBox = maskBox(z->grownMask);
      z->capacity = rec->m_i_capacity;
      // Average pixels for one person at full capacity: 12000 zone pixels and a capacity of 10
      // give 1200. The grouping limits are derived from it. Capacity 0 yields 0, which avoids the
      // division and leaves GroupTracks without any distance below its merge limit.
      z->personArea = z->capacity > 0 ? cv::countNonZero(matOf(z->zoneMask)) / z->capacity : 0;
    }
  } catch (const cv::Exception&) {
    r = ZU_RESULT_FAIL;
  }
  if (r != ZU_RESULT_OK) zuQueueDetector_ReleaseZoneState(z);
  return r;
}

zuQueueZone* zoneOf(zuQueueDetector* module, int key) {
  auto* z = static_cast<zuQueueZone*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  // The key is stored on each lookup because the events raised later take it from the zone state.
  if (z != nullptr) z->key = key;
  return z;
}

// One miss costs one life, and the slot becomes free at 0. activeTrackCount must equal the number
// of tracks with life above 0, as TrackFeatures derives the free slots from it, so each change of
// life to or from 0 has to adjust it.
void failTrack(zuQueueZone* z, zuQueueTrack* t) {
  if (t->life <= 0) return;
  if (--t->life == 0) --z->activeTrackCount;
}

void freeTrack(zuQueueZone* z, zuQueueTrack* t) {
  // The test keeps a second call on the same track from lowering the count twice.
  if (t->life > 0) --z->activeTrackCount;
  t->life = 0;
}

void raise(zuQueueDetector* module, int type, int key, int value) {
  zuZoneDetector_RaiseEvent(module->allData, type, -1, key, value, 0);
}

int msSince(uint32_t from, uint32_t now) {
  const uint32_t d = zuEngineClock_AbsDiff(now, from);
  // The event value is a signed int, so longer spans are held at INT32_MAX instead of turning
  // negative.
  return d > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(d);
}

}  // namespace

// --- module life cycle ---------------------------------------------------------------------------

void zuQueueDetector_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuQueueZone*>(state);
  if (z == nullptr) return;
  // A build that failed part way can leave some of these null, and releaseImage skips those.
  releaseImage(&z->zoneMask);
  releaseImage(&z->serviceMask);
  releaseImage(&z->grownMask);
}

zuEngineResult zuQueueDetector_Create(zuQueueDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuQueueDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zero bytes give null image pointers and enabled = 0, so a new module's Process returns at once
  // until property 1801 is switched on.
  std::memset(record, 0, sizeof(zuQueueDetector));
  auto* module = static_cast<zuQueueDetector*>(record);
  // The zone store handles states as raw blocks, so it is told their size here and reaches their
  // contents through these two callbacks.
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuQueueZone));
  module->zones.release = zuQueueDetector_ReleaseZoneState;
  module->zones.build = buildZoneState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_Release(zuQueueDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  releaseImages(*slot);
  zuZoneStates_Release(&(*slot)->zones);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  std::memset(s->queueBlock, 0, sizeof(s->queueBlock));
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_SetVideoFormat(zuQueueDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr || allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  // Stored before any zone can be built, because buildZoneState reads the internal frame size
  // through it.
  module->allData = allData;
  releaseImages(module);
  const zuEngineResult bound = zuZoneStates_Bind(&module->zones);
  if (bound != ZU_RESULT_OK) return bound;
  const int W = allData->commonData->internalWidth, H = allData->commonData->internalHeight;
  // Without a usable frame size no images are made and this still counts as success. Process
  // answers ZU_RESULT_NULL as long as dilatedMask is null.
  if (W < 1 || H < 1) return ZU_RESULT_OK;
  // Zeroed: the first processed frame reads the previous-frame images before writing them.
  for (ZuImage** im : {&module->prevGrayImage, &module->dilatedMask, &module->prevDilatedMask,
                       &module->historyImage, &module->scratch}) {
    if (zuImageAlloc_Create(im, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) {
      releaseImages(module);
      return ZU_RESULT_NO_MEMORY;
    }
    std::memset((*im)->imageData, 0, static_cast<size_t>((*im)->imageSize));
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_Clear(zuQueueDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The images are created only in SetVideoFormat, so that has to be called again before further
  // frames can be processed.
  releaseImages(module);
  return zuZoneStates_Clear(&module->zones);
}

// --- paths ---------------------------------------------------------------------------------------

zuEngineResult zuQueueDetector_AddPathPoint(zuQueuePoint* path, int32_t* pathCount, float x,
                                            float y, uint32_t timeMs, float minDist2) {
  // Keeps a path of limited length, oldest point first. Points are appended while there is room;
  // after that, the least informative inner point makes way for the new one. Points that are
  // skipped as too soon or too near still return ZU_RESULT_OK.
  if (path == nullptr || pathCount == nullptr) return ZU_RESULT_NULL;
  int n = *pathCount;
  // A count outside the array restarts the path instead of indexing past its end.
  if (n < 0 || n > kZuQueuePathPoints) n = *pathCount = 0;
  const zuQueuePoint p{x, y, timeMs};
  if (n == 0) {
    path[0] = p;
    *pathCount = 1;
    return ZU_RESULT_OK;
  }
  // Stored points are more than 200 ms apart, so the newest one may lag behind the track's current
  // position.
  if (zuEngineClock_AbsDiff(timeMs, path[n - 1].timeMs) <= 200) return ZU_RESULT_OK;
  if (n < kZuQueuePathPoints) {
    path[n] = p;
    *pathCount = n + 1;
    return ZU_RESULT_OK;
  }
  // Once the path is full, the new point must also have moved far enough. Callers pass 4.0f, which
  // means more than 2 pixels.
  if (dist2(p, path[n - 1]) <= minDist2) return ZU_RESULT_OK;
  int drop = 1;
  float best = FLT_MAX;
  // Drops the inner point whose two neighbours lie closest together, since removing it changes the
  // path's shape least. Neighbours at (10,0) and (11,0) score 1 and lose their middle point before
  // a pair 5 pixels apart, which scores 25. The first point is never a candidate, so the path
  // keeps its beginning.
  for (int i = 1; i <= kZuQueuePathPoints - 2; ++i) {
    const float d = dist2(path[i - 1], path[i + 1]);
    if (d < best) {
      best = d;
      drop = i;
    }
  }
  std::memmove(path + drop, path + drop + 1,
               static_cast<size_t>(kZuQueuePathPoints - 1 - drop) * sizeof(zuQueuePoint));
  path[kZuQueuePathPoints - 1] = p;
  return ZU_RESULT_OK;
}

// --- feature tracks ------------------------------------------------------------------------------

namespace {

// A corner of the previous grey image in full-frame coordinates. The score is the sum of its
// squared distances to the live tracks, and available turns false once a track has taken it.
struct Candidate {
  float x, y;
  double score;
  bool available;
};

struct Scale {
  float r;  // a tenth of the radius of a disc with the area of the zone's recent motion
  int m;    // margin
};

// Besides returning the scale, this leaves the previous motion inside the grown zone in
// module->scratch. TrackFeatures uses that as the mask for its corner search, so scratch must not
// be overwritten in between.
Scale zoneScale(zuQueueDetector* module, const zuQueueZone* z) {
  const cv::Mat both = matOf(module->scratch);
  cv::bitwise_and(matOf(module->prevDilatedMask), matOf(z->grownMask), both);
  const int n = cv::countNonZero(both);
  // The constant is 100 times pi. With 31416 moving pixels the result is r = 10 and a margin of
  // 10; with few or no pixels r is held at 1 and the margin at 2, so the distance limits never
  // fall to zero.
  float r = static_cast<float>(std::sqrt(static_cast<double>(n) / 314.15927));
  if (r < 1.0f) r = 1.0f;
  return {r, r > 2.0f ? static_cast<int>(r) : 2};
}

// Frees tracks that crowd within r of another one that has travelled at least as far from its
// start. On equal distances the lower slot wins, because it is visited first. Distances are
// measured once, before any track is changed.
void thinTracks(zuQueueZone* z, float r) {
  float D[kZuQueueMaxTracks];
  for (int i = 0; i < kZuQueueMaxTracks; ++i) D[i] = dist2(z->tracks[i].start, z->tracks[i].current);
  for (int i = 0; i < kZuQueueMaxTracks; ++i) {
    zuQueueTrack& a = z->tracks[i];
    if (a.life <= 0) continue;
    for (int j = 0; j < kZuQueueMaxTracks; ++j) {
      zuQueueTrack& b = z->tracks[j];
      if (j == i || b.life <= 0 || D[j] > D[i]) continue;
      if (dist2(a.current, b.current) < r * r) {
        // The survivor keeps its start and life, but takes the position of the track that was
        // followed more reliably.
        if (b.life > a.life) a.current = b.current;
        freeTrack(z, &b);
      }
    }
  }
}

// Folds a track into a neighbour that started no later, so the longer history survives. Tracks
// whose start and current times are equal have not been moved by the flow yet and cannot absorb
// others.
void mergeTracks(zuQueueZone* z, float r, const ZuImage* history) {
  for (int i = 0; i < kZuQueueMaxTracks; ++i) {
    zuQueueTrack& a = z->tracks[i];
    if (a.life <= 0 || a.start.timeMs == a.current.timeMs) continue;
    for (int j = 0; j < kZuQueueMaxTracks; ++j) {
      zuQueueTrack& b = z->tracks[j];
      if (j == i || b.life <= 0 || !notBefore(b.start.timeMs, a.start.timeMs)) continue;
      if (dist2(a.current, b.current) > r * r) continue;
      // The neighbour is a fresh corner without any history, so only its position is worth
      // keeping.
      if (b.start.timeMs == b.current.timeMs) {
        a.current.x = b.current.x;
        a.current.y = b.current.y;
        freeTrack(z, &b);
      } else {
        const float sum = a.maxSpeed + b.maxSpeed;
        // Both must have similar peak speeds. 30 and 35 give 5 / 65 = 0.08 and merge; 30 and 40
        // give 10 / 70 = 0.14 and stay apart. The lower bound of 1 prevents a division by zero
        // when neither has moved.
        if (std::fabs(a.maxSpeed - b.maxSpeed) / std::max(1.0f, sum) < 0.1f) {
          // The position is taken over only where there was recent motion; the neighbour is freed
          // in either case.
          const bool moving = pixelAt(history, roundInt(b.current.x), roundInt(b.current.y)) != 0;
          if (moving) {
            a.current.x = b.current.x;
            a.current.y = b.current.y;
          }
          freeTrack(z, &b);
        }
      }
    }
  }
}

// Rescues a track that is down to its last one or two lives. It takes over the life and position
// of a nearby track that started no earlier, is at least as strong and has covered less than half
// its distance, so the long history goes on under the old id.
void absorbTracks(zuQueueZone* z, float r) {
  for (int i = 0; i < kZuQueueMaxTracks; ++i) {
    zuQueueTrack& a = z->tracks[i];
    if (a.life < 1 || a.life > 2 || a.start.timeMs == a.current.timeMs) continue;
    float Di = dist2(a.start, a.current);
    for (int j = 0; j < kZuQueueMaxTracks; ++j) {
      zuQueueTrack& b = z->tracks[j];
      if (j == i || b.life < a.life || !notBefore(b.start.timeMs, a.start.timeMs)) continue;
      if (dist2(a.current, b.current) <= 2.0f * r * r && 4.0f * dist2(b.start, b.current) < Di) {
        a.life = b.life;
        a.current = b.current;
        b.life = 0;
        --z->activeTrackCount;
        // The current position has just changed, so the distance used for the next neighbour must
        // be measured again.
        Di = dist2(a.start, a.current);
      }
    }
  }
}

}  // namespace

// New tracks are seeded on the previous frame and then carried to this one by the same optical
// flow as the old ones, so prevGrayImage and prevDilatedMask must still hold the previous frame.
// After that, tracks lose or regain life, and weak ones are given a corner or a neighbour's
// position.
zuEngineResult zuQueueDetector_TrackFeatures(zuQueueDetector* module, int key) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  zuQueueZone* z = zoneOf(module, key);
  // The zone masks are combined pixel by pixel with the module's images, so their sizes have to
  // agree.
  if (z == nullptr || module->scratch == nullptr || z->grownMask->width != module->scratch->width ||
      z->grownMask->height != module->scratch->height)
    return ZU_RESULT_FAIL;
  zuAllData* data = module->allData;
  const zuEngineClock* clock = &data->commonData->clock;
  uint32_t now = 0, previous = 0;
  zuEngineClock_GetNow(clock, &now);
  zuEngineClock_GetPrevious(clock, &previous);
  const int W = z->grownMask->width, H = z->grownMask->height;
  const Scale s = zoneScale(module, z);
  const float r = s.r;
  const int m = s.m;
  if (z->activeTrackCount > 33) thinTracks(z, r);

  // Corners of the previous frame where its motion meets the grown zone.
  std::vector<Candidate> candidates;
  const int f = kZuQueueMaxTracks - z->activeTrackCount;
  const cv::Rect roi = clipped(z->grownBox, W, H);
  if (f > 0 && roi.area() > 0) {
    std::vector<cv::Point2f> corners;
    // Searches only the grown zone's box and only where scratch is set. Corners come back relative
    // to that box, hence the offset added below.
    cv::goodFeaturesToTrack(matOf(module->prevGrayImage)(roi), corners, kZuQueueMaxTracks, 0.1, 5,
                            matOf(module->scratch)(roi), 3, false, 0.04);
    for (const cv::Point2f& c : corners) {
      Candidate cand{c.x + static_cast<float>(roi.x), c.y + static_cast<float>(roi.y), 0.0, true};
      for (const zuQueueTrack& t : z->tracks)
        if (t.life > 0) cand.score += dist2(cand.x, cand.y, t.current.x, t.current.y);
      candidates.push_back(cand);
    }
    // Corners far from the existing tracks come first, so the few free slots go to parts of the
    // zone not yet covered. With no live track all scores are 0, and the stable sort keeps
    // OpenCV's order, strongest corner first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const int give = std::min<int>(f, static_cast<int>(candidates.size()));
    int given = 0;
    for (zuQueueTrack& t : z->tracks) {
      if (given >= give) break;
      if (t.life > 0) continue;
      Candidate& c = candidates[static_cast<size_t>(given++)];
      // Stamped with the previous time because the corner was found in the previous image. The
      // equal start and current times also mark the track as new for mergeTracks.
      t.start = t.current = {c.x, c.y, previous};
      t.path[0] = t.start;
      t.pathCount = 1;
      t.maxSpeed = 0.0f;
      // 10 is the highest life a track can have.
      t.life = 10;
      t.id = z->nextTrackId;
      z->nextTrackId = (z->nextTrackId + 1) % kIdWrap;
      c.available = false;
      ++z->activeTrackCount;
    }
  }

  // Speeds.
  for (zuQueueTrack& t : z->tracks) {
    if (t.life <= 0) continue;
    // Average speed in a straight line from the start, in pixels per second: 60 pixels in 2000 ms
    // give 30. The unsigned subtraction stays right when the clock wraps, and a new track has dt =
    // 0 and counts as speed 0.
    const double dt = static_cast<double>(t.current.timeMs - t.start.timeMs) / 1000.0;
    const float speed =
        dt > 0.0 ? static_cast<float>(std::sqrt(static_cast<double>(dist2(t.start, t.current))) / dt) : 0.0f;
    if (speed > t.maxSpeed) t.maxSpeed = speed;
  }
  mergeTracks(z, r, module->historyImage);

  // Flow from the previous grey frame to this one.
  ZuImage* gray = nullptr;
  // A missing or unsuitable grey image is treated as a failed flow, which costs each live track
  // one life.
  if (zuCommonStorage_GetGrayImage(data, &gray) != ZU_RESULT_OK || gray == nullptr ||
      gray->width != W || gray->height != H || gray->depth != IPL_DEPTH_8U || gray->nChannels != 1)
    gray = nullptr;
  // The flow gets only live tracks, packed together; slots leads from a packed index back to the
  // track's slot.
  int slots[kZuQueueMaxTracks];
  int n = 0;
  for (int i = 0; i < kZuQueueMaxTracks; ++i)
    if (z->tracks[i].life > 0) {
      module->prevPoints[n][0] = z->tracks[i].current.x;
      module->prevPoints[n][1] = z->tracks[i].current.y;
      slots[n++] = i;
    }
  if (n > 0 && gray != nullptr) {
    std::vector<cv::Point2f> prevPts(static_cast<size_t>(n)), pts;
    for (int k = 0; k < n; ++k) prevPts[static_cast<size_t>(k)] = {module->prevPoints[k][0], module->prevPoints[k][1]};
    std::vector<uint8_t> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(matOf(module->prevGrayImage), matOf(gray), prevPts, pts, status, err,
                             cv::Size(12, 12), 5,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1));
    const float lowX = static_cast<float>(z->grownBox.x + m), lowY = static_cast<float>(z->grownBox.y + m);
    const float highX = static_cast<float>(static_cast<int64_t>(z->grownBox.x) + z->grownBox.width - m);
    const float highY = static_cast<float>(static_cast<int64_t>(z->grownBox.y) + z->grownBox.height - m);
    for (int k = 0; k < n; ++k) {
      zuQueueTrack& t = z->tracks[slots[k]];
      const cv::Point2f p = pts[static_cast<size_t>(k)];
      module->points[k][0] = p.x;
      module->points[k][1] = p.y;
      // Rejects a lost point, a non-finite result or a jump of 4r or more, which is 40 pixels for
      // r = 10. The track keeps its old position and time, and the old time also stops it from
      // regaining a life in the next step.
      if (status[static_cast<size_t>(k)] == 0 || !std::isfinite(p.x) || !std::isfinite(p.y) ||
          dist2(p.x, p.y, module->prevPoints[k][0], module->prevPoints[k][1]) >= 16.0f * r * r) {
        failTrack(z, &t);
        continue;
      }
      t.current = {roundHalf(p.x), roundHalf(p.y), now};
      zuQueueDetector_AddPathPoint(t.path, &t.pathCount, t.current.x, t.current.y, now, 4.0f);
      // Near the border of the grown box the new position is kept but a life is lost.
      if (!(lowX < p.x && p.x < highX && lowY < p.y && p.y < highY)) failTrack(z, &t);
    }
  } else {
    for (int k = 0; k < n; ++k) failTrack(z, &z->tracks[slots[k]]);
  }

  // Tracks must stay on the grown zone and on recent motion.
  for (zuQueueTrack& t : z->tracks) {
    if (t.life <= 0) continue;
    // A track may already have lost a life at the border; here it loses another if it is off the
    // grown zone or on a place without recent motion. Otherwise it regains one when the flow
    // succeeded in this frame.
    const int x = truncInt(t.current.x), y = truncInt(t.current.y);
    if (pixelAt(z->grownMask, x, y) == 0 || pixelAt(module->historyImage, x, y) == 0)
      failTrack(z, &t);
    else if (t.current.timeMs == now && t.life < 10)
      ++t.life;
  }

  // Weak tracks take a near corner of this frame.
  const float highX = static_cast<float>(static_cast<int64_t>(z->grownBox.x) + z->grownBox.width - m);
  const float highY = static_cast<float>(static_cast<int64_t>(z->grownBox.y) + z->grownBox.height - m);
  for (zuQueueTrack& t : z->tracks) {
    // Tracks with a life of 9 or 10 are doing well and leave the corners to weaker ones.
    if (t.life < 1 || t.life > 8) continue;
    int best = -1;
    float bestD = FLT_MAX;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const Candidate& cand = candidates[c];
      if (!cand.available) continue;
      const float rx = roundHalf(cand.x), ry = roundHalf(cand.y);
      if (!(m < rx && rx < highX && m < ry && ry < highY)) continue;
      const float d = dist2(cand.x, cand.y, t.current.x, t.current.y);
      if (d < bestD) {
        bestD = d;
        best = static_cast<int>(c);
      }
    }
    if (best < 0) continue;
    // A track on a spot without recent motion may reach further for a corner. For r = 10 the
    // squared limit is 50 normally, about 7 pixels, and 200 here, about 14 pixels.
    const bool still = pixelAt(module->historyImage, roundInt(t.current.x), roundInt(t.current.y)) == 0;
    if (bestD < r * r / 2.0f || (still && bestD < 2.0f * r * r)) {
      Candidate& cand = candidates[static_cast<size_t>(best)];
      t.current = {cand.x, cand.y, now};
      zuQueueDetector_AddPathPoint(t.path, &t.pathCount, cand.x, cand.y, now, 4.0f);
      // Taken out of the pool so that two tracks cannot settle on the same corner.
      cand.available = false;
      t.life = 10;
    }
  }
  // Runs last, because it is meant for tracks whose life is still 1 or 2 after everything above.
  absorbTracks(z, r);
  return ZU_RESULT_OK;
}

// --- grouping ------------------------------------------------------------------------------------

namespace {

// Starts as one live track. Merged clusters stay in the vector with valid = false and share a
// label, so that indexes keep matching slotOf and groups can be collected by label afterwards. The
// weight is the number of tracks joined.
struct Cluster {
  zuQueuePoint start, current;
  zuQueuePoint path[kZuQueuePathPoints];
  int32_t pathCount;
  int32_t weight;
  int32_t label;
  bool valid;
};

// Position of a cluster at time t, false when it has none.
bool positionAt(const Cluster& c, uint32_t t, float* x, float* y) {
  // The time must lie inside both the cluster's lifetime and its stored path, so a position is
  // never extrapolated.
  if (c.pathCount <= 0 || !notBefore(t, c.start.timeMs) || !notBefore(c.current.timeMs, t) ||
      !notBefore(t, c.path[0].timeMs) || !notBefore(c.path[c.pathCount - 1].timeMs, t))
    return false;
  int k = 0;
  uint32_t best = UINT32_MAX;
  for (int i = 0; i < c.pathCount; ++i) {
    const uint32_t d = zuEngineClock_AbsDiff(t, c.path[i].timeMs);
    if (d < best) {
      best = d;
      k = i;
    }
  }
  const zuQueuePoint& p = c.path[k];
  if (p.timeMs == t) {
    *x = p.x;
    *y = p.y;
    return true;
  }
  // Interpolates between the stored points on either side of t. With (0,0) at 1000 ms and (10,0)
  // at 1400 ms, t = 1100 gives part / span = 100 / 400 and so x = 2.5.
  int a = k, b = k + 1;
  if (!notBefore(t, p.timeMs)) {  // t earlier than the nearest point
    a = k - 1;
    b = k;
  }
  if (a < 0 || b >= c.pathCount || c.path[a].timeMs == c.path[b].timeMs) return false;
  const float span = static_cast<float>(zuEngineClock_AbsDiff(c.path[b].timeMs, c.path[a].timeMs));
  const float part = static_cast<float>(zuEngineClock_AbsDiff(t, c.path[a].timeMs));
  *x = c.path[a].x + (c.path[b].x - c.path[a].x) * part / span;
  *y = c.path[a].y + (c.path[b].y - c.path[a].y) * part / span;
  return true;
}

// The largest squared gap over the common span, made up to 20 percent smaller for pairs that
// have been together for 20 s; negative when rejected against the best so far.
double pairDistance(const Cluster& a, const Cluster& b, double best) {
  // The common span runs from the later start to the earlier end. Clusters that never existed at
  // the same time are rejected.
  const uint32_t from = notBefore(a.start.timeMs, b.start.timeMs) ? a.start.timeMs : b.start.timeMs;
  const uint32_t to = notBefore(a.current.timeMs, b.current.timeMs) ? b.current.timeMs : a.current.timeMs;
  if (!notBefore(to, from)) return -1.0;
  const double o = static_cast<double>(to - from);
  // The allowance grows with the shared time, 0.1 after 10 s for example. With a best of 100 the
  // limit is then 110, and a gap of 108 is returned as 108 * 0.9 = 97.2 and wins. This is why the
  // limit has to lie above the best value.
  const double g = o < 20000.0 ? 0.2 * o / 20000.0 : 0.2;
  const double limit = best * (1.0 + g);
  double d2 = dist2(a.current, b.current);
  if (d2 > limit || a.pathCount == 0 || b.pathCount == 0) return -1.0;
  // The path that begins later supplies the sample times, as the other one is more likely to cover
  // them. Samples at which the other has no position are skipped.
  const bool sampleA = notBefore(a.path[0].timeMs, b.path[0].timeMs);
  const Cluster& s = sampleA ? a : b;
  const Cluster& other = sampleA ? b : a;
  for (int i = 0; i < s.pathCount; ++i) {
    float x = 0.0f, y = 0.0f;
    if (!positionAt(other, s.path[i].timeMs, &x, &y)) continue;
    const double e2 = dist2(s.path[i].x, s.path[i].y, x, y);
    if (e2 > limit) return -1.0;
    d2 = std::max(d2, e2);
  }
  return d2 * (1.0 - g);
}

void mergeClusters(std::vector<Cluster>& cl, int a, int b, bool movingPass) {
  const bool aFirst = notBefore(cl[static_cast<size_t>(b)].start.timeMs, cl[static_cast<size_t>(a)].start.timeMs);
  // Copies, because the loop below overwrites the entries in cl. The cluster that started first
  // supplies the start and the times.
  const Cluster O = cl[static_cast<size_t>(aFirst ? a : b)];
  const Cluster N = cl[static_cast<size_t>(aFirst ? b : a)];
  const float w = static_cast<float>(O.weight + N.weight);
  // Positions are averaged by number of tracks: weights 3 and 1 with x at 10 and 20 give 12.5.
  const float wo = static_cast<float>(O.weight) / w, wn = static_cast<float>(N.weight) / w;
  Cluster merged = O;
  merged.current.x = O.current.x * wo + N.current.x * wn;
  merged.current.y = O.current.y * wo + N.current.y * wn;
  for (int i = 0; i < O.pathCount; ++i) {
    float x = 0.0f, y = 0.0f;
    if (positionAt(N, O.path[i].timeMs, &x, &y)) {
      merged.path[i].x = O.path[i].x * wo + x * wn;
      merged.path[i].y = O.path[i].y * wo + y * wn;
    }
  }
  const int32_t la = cl[static_cast<size_t>(a)].label, lb = cl[static_cast<size_t>(b)].label;
  const int32_t label = std::min(la, lb);
  bool first = true;
  // The first entry with either label carries the merged cluster on; the rest only keep the label.
  // In the second pass just the weight changes, and position and path stay as they were.
  for (Cluster& c : cl) {
    if (c.label != la && c.label != lb) continue;
    c.label = label;
    if (first) {
      first = false;
      c.weight = O.weight + N.weight;
      if (movingPass) {
        c.current = {merged.current.x, merged.current.y, O.current.timeMs};
        std::memcpy(c.path, merged.path, sizeof(c.path));
        c.pathCount = O.pathCount;
        c.start = O.start;
      }
    } else {
      c.valid = false;
    }
  }
}

}  // namespace

// Repeatedly merges the closest pair of clusters while their distance is below the person area,
// then turns the labels into groups for MatchMembers.
zuEngineResult zuQueueDetector_GroupTracks(zuQueueDetector* module, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuQueueZone* z = zoneOf(module, key);
  if (z == nullptr) return ZU_RESULT_FAIL;
  std::vector<Cluster> cl;
  std::vector<int> slotOf;
  for (int i = 0; i < kZuQueueMaxTracks; ++i) {
    const zuQueueTrack& t = z->tracks[i];
    if (t.life <= 0) continue;
    Cluster c{};
    c.start = t.start;
    c.current = t.current;
    std::memcpy(c.path, t.path, sizeof(c.path));
    c.pathCount = std::min<int32_t>(std::max<int32_t>(t.pathCount, 0), kZuQueuePathPoints);
    c.weight = 1;
    c.label = static_cast<int32_t>(cl.size());
    c.valid = true;
    cl.push_back(c);
    slotOf.push_back(i);
  }
  if (cl.empty()) return ZU_RESULT_FAIL;
  const int64_t A = z->personArea;
  // Moved means more than a quarter of the side of a square with the person area. For an area of
  // 1600 the limit is 100, or 10 pixels against a side of 40.
  const auto moved = [A](const Cluster& c) { return static_cast<double>(dist2(c.start, c.current)) > static_cast<double>(A / 16); };
  const int n = static_cast<int>(cl.size());
  // The first pass joins clusters that have both moved; the second joins a moving one with one
  // that has not. Two clusters at rest are never joined directly, since closeness alone does not
  // show that they belong together.
  for (int pass = 0; pass < 2; ++pass) {
    const bool movingPass = pass == 0;
    for (;;) {
      double best = DBL_MAX;
      int ba = -1, bb = -1;
      for (int a = 0; a < n; ++a) {
        if (!cl[static_cast<size_t>(a)].valid) continue;
        const bool ma = moved(cl[static_cast<size_t>(a)]);
        for (int b = a + 1; b < n; ++b) {
          if (!cl[static_cast<size_t>(b)].valid) continue;
          const bool mb = moved(cl[static_cast<size_t>(b)]);
          if (movingPass ? !(ma && mb) : (ma == mb)) continue;
          const double d = pairDistance(cl[static_cast<size_t>(a)], cl[static_cast<size_t>(b)], best);
          if (d >= 0.0 && d < best) {
            best = d;
            ba = a;
            bb = b;
          }
        }
      }
      // Each merge leaves at least one valid cluster fewer, so the loop comes to an end.
      if (ba < 0 || !(best < static_cast<double>(A))) break;
      mergeClusters(cl, ba, bb, movingPass);
    }
  }

  // Groups of the tracks whose clusters share a label.
  z->groupCount = 0;
  std::vector<bool> assigned(static_cast<size_t>(n), false);
  for (int k = 0; k < n; ++k) {
    if (assigned[static_cast<size_t>(k)]) continue;
    zuQueueGroup g{};
    g.label = cl[static_cast<size_t>(k)].label;
    int minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    double sx = 0.0, sy = 0.0;
    for (int j = k; j < n; ++j) {
      if (assigned[static_cast<size_t>(j)] || cl[static_cast<size_t>(j)].label != g.label) continue;
      assigned[static_cast<size_t>(j)] = true;
      const zuQueueTrack& t = z->tracks[slotOf[static_cast<size_t>(j)]];
      // Groups hold slot numbers, which are good for this frame only; members keep track ids
      // instead.
      g.tracks[g.trackCount++] = slotOf[static_cast<size_t>(j)];
      const int x = roundInt(t.current.x), y = roundInt(t.current.y);
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
      sx += t.current.x;
      sy += t.current.y;
    }
    g.box = {minX, minY, maxX - minX, maxY - minY};
    g.centre = {static_cast<float>(sx / g.trackCount), static_cast<float>(sy / g.trackCount),
                z->tracks[slotOf[static_cast<size_t>(k)]].current.timeMs};
    // Drops groups whose box covers less than an eighth of the person area. For an area of 1600 a
    // box of 20 x 9 is dropped and one of 20 x 10 is kept.
    if (static_cast<int64_t>(g.box.width) * g.box.height < A / 8) continue;
    if (z->groupCount < kZuQueueMaxGroups) {
      z->groups[z->groupCount++] = g;
      continue;
    }
    // Full: the stored group with the fewest tracks gives way to a larger one.
    int fewest = 0;
    for (int i = 1; i < kZuQueueMaxGroups; ++i)
      if (z->groups[i].trackCount < z->groups[fewest].trackCount) fewest = i;
    if (g.trackCount > z->groups[fewest].trackCount) z->groups[fewest] = g;
  }
  return ZU_RESULT_OK;
}

// --- members -------------------------------------------------------------------------------------

namespace {

// Copies a matched group into a member. An age of 0 means that the slot is starting a new member,
// so identity, state and times are reset first; MatchMembers sets the age to 0 for that purpose.
void updateMember(zuQueueZone* z, zuQueueMember* mb, const zuQueueGroup& g) {
  if (mb->age == 0) {
    mb->start = g.centre;
    mb->id = z->nextMemberId;
    z->nextMemberId = (z->nextMemberId + 1) % kIdWrap;
    mb->state = mb->prevState = mb->pendingState = 0;
    mb->pendingSinceMs = mb->joinMs = mb->serviceMs = mb->leaveMs = 0;
    mb->pathCount = 0;
    mb->confirmed = 0;
    mb->serviceFlag = -1;
  }
  ++mb->age;
  mb->box = g.box;
  mb->current = g.centre;
  mb->trackIdCount = g.trackCount;
  // Ids and not slots, because a freed slot is soon given to a different track.
  for (int i = 0; i < g.trackCount; ++i) mb->trackIds[i] = z->tracks[g.tracks[i]].id;
  mb->matched = 1;
  // A matched member holds exactly one life, so a single frame without a match takes it to 0, and
  // RaiseEvents then treats it as lost.
  mb->life = 1;
  zuQueueDetector_AddPathPoint(mb->path, &mb->pathCount, mb->current.x, mb->current.y,
                               mb->current.timeMs, 4.0f);
  // Confirmed once it has moved far enough from its start and at least 250 ms have passed, and it
  // stays so for the member's lifetime. Unconfirmed members raise no events.
  if (mb->confirmed == 0 &&
      static_cast<double>(dist2(mb->start, mb->current)) > static_cast<double>(z->personArea / 16) &&
      zuEngineClock_AbsDiff(mb->current.timeMs, mb->start.timeMs) > 249)
    mb->confirmed = 1;
}

bool hasTrackId(const zuQueueMember& mb, int32_t id) {
  for (int i = 0; i < mb.trackIdCount; ++i)
    if (mb.trackIds[i] == id) return true;
  return false;
}

// A member leaving the queue: the count drops, 24 or 25 is raised.
void leave(zuQueueDetector* module, zuQueueZone* z, zuQueueMember* mb, int type, uint32_t now) {
  mb->leaveMs = now;
  --z->queueCount;
  raise(module, type, z->key, msSince(mb->joinMs, now));
}

}  // namespace

zuEngineResult zuQueueDetector_MatchMembers(zuQueueDetector* module, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuQueueZone* z = zoneOf(module, key);
  if (z == nullptr) return ZU_RESULT_FAIL;
  uint32_t now = 0;
  zuEngineClock_GetNow(&module->allData->commonData->clock, &now);
  // Groups are handed out greedily below, so the order decides who chooses first: live members
  // come before the others, and among equal lives the earlier start goes first. Slots that are not
  // live compare as equal, which keeps the ordering consistent for the sort.
  std::stable_sort(std::begin(z->members), std::end(z->members),
                   [](const zuQueueMember& a, const zuQueueMember& b) {
                     if ((a.life > 0) != (b.life > 0)) return a.life > 0;
                     if (a.life <= 0) return false;
                     if (a.life != b.life) return a.life > b.life;
                     return a.start.timeMs < b.start.timeMs;
                   });
  for (zuQueueMember& mb : z->members) {
    mb.matched = 0;
    if (mb.life < 0) continue;
    mb.liveTrackCount = 0;
    for (int i = 0; i < mb.trackIdCount; ++i)
      for (const zuQueueTrack& t : z->tracks)
        if (t.life > 0 && t.id == mb.trackIds[i]) {
          ++mb.liveTrackCount;
          break;
        }
  }
  bool taken[kZuQueueMaxGroups] = {};
  int groupBest[kZuQueueMaxGroups] = {};
  for (zuQueueMember& mb : z->members) {
    // A member at 0 has already been treated as lost and cannot be matched again.
    if (mb.life <= 0 || z->groupCount == 0) continue;
    int bestGroup = -1, bestCount = -1;
    for (int g = 0; g < z->groupCount; ++g) {
      if (taken[g]) continue;
      const zuQueueGroup& gr = z->groups[g];
      const int64_t dx = (static_cast<int64_t>(mb.box.x) + mb.box.width / 2) - (static_cast<int64_t>(gr.box.x) + gr.box.width / 2);
      const int64_t dy = (static_cast<int64_t>(mb.box.y) + mb.box.height / 2) - (static_cast<int64_t>(gr.box.y) + gr.box.height / 2);
      // The centres may be apart by the root of an eighth of the summed squared sides. Two boxes
      // of 40 x 40 give 6400 / 8 = 800, about 28 pixels.
      const int64_t reach = (static_cast<int64_t>(mb.box.width) * mb.box.width +
                             static_cast<int64_t>(mb.box.height) * mb.box.height +
                             static_cast<int64_t>(gr.box.width) * gr.box.width +
                             static_cast<int64_t>(gr.box.height) * gr.box.height) / 8;
      if (dx * dx + dy * dy > reach) continue;
      int count = 0;
      for (int i = 0; i < gr.trackCount; ++i)
        if (hasTrackId(mb, z->tracks[gr.tracks[i]].id)) ++count;
      // Noted even if the member ends up with another group, so that a group sharing tracks with a
      // known member does not found a new one below.
      groupBest[g] = std::max(groupBest[g], count);
      if (count > bestCount) {
        bestCount = count;
        bestGroup = g;
      }
    }
    // More than a quarter of the member's live tracks must be in the group: 8 live tracks need 3
    // shared ones, while up to 3 live tracks need just one.
    if (bestGroup >= 0 && bestCount > mb.liveTrackCount / 4) {
      updateMember(z, &mb, z->groups[bestGroup]);
      taken[bestGroup] = true;
    }
  }
  // An unmatched member drops to 0 and gets one pass through RaiseEvents, where it can still leave
  // the queue. Its slot becomes free only on the next frame.
  for (zuQueueMember& mb : z->members) {
    if (mb.life == 0)
      mb.life = -1;
    else if (mb.life > 0 && mb.matched == 0)
      --mb.life;
  }
  for (int g = 0; g < z->groupCount; ++g) {
    const zuQueueGroup& gr = z->groups[g];
    // A new member needs at least two tracks and a group that no member has taken or shares tracks
    // with.
    if (taken[g] || gr.trackCount < 2 || groupBest[g] != 0) continue;
    zuQueueMember* slot = nullptr;
    for (zuQueueMember& mb : z->members)
      if (mb.life < 0) {
        slot = &mb;
        break;
      }
    if (slot == nullptr) {
      for (zuQueueMember& mb : z->members)
        if (mb.life != 0 && (slot == nullptr || mb.trackIdCount < slot->trackIdCount)) slot = &mb;
      if (slot == nullptr || gr.trackCount <= slot->trackIdCount) continue;
      // A member that loses its slot while in the queue leaves it.
      if (slot->confirmed != 0 && (slot->state == 1 || slot->state == 2))
        leave(module, z, slot, kEventLeft, now);
    }
    slot->age = 0;
    updateMember(z, slot, gr);
  }
  return ZU_RESULT_OK;
}

// Each live track of the member votes with its position. The result is 0 for outside, 1 for
// queueing, 2 for at service and 3 for undecided.
int zuQueueDetector_ClassifyMember(const zuQueueZone* z, zuQueueMember* mb) {
  if (z == nullptr || mb == nullptr || mb->trackIdCount <= 0) return 0;
  int service = 0, queueing = 0, outside = 0;
  for (const zuQueueTrack& t : z->tracks) {
    if (t.life == 0) continue;
    for (int i = 0; i < mb->trackIdCount; ++i) {
      if (mb->trackIds[i] != t.id) continue;
      const int x = truncInt(t.current.x), y = truncInt(t.current.y);
      if (pixelAt(z->serviceMask, x, y) != 0)
        ++service;
      else if (pixelAt(z->zoneMask, x, y) != 0)
        ++queueing;
      else
        ++outside;
    }
  }
  // With 5 outside and 2 inside, 5 > 4 gives 0. With 3 outside and 4 inside neither side dominates
  // and the result is 3, as it is with no votes at all. With 1 outside and 4 inside, 3 queueing
  // against 1 at service gives 1, and 2 against 2 gives 2.
  const int inside = service + queueing;
  int result;
  if (outside > 2 * inside)
    result = 0;
  else if (inside <= 2 * outside)
    result = 3;
  else
    result = queueing >= 2 * service ? 1 : 2;
  // serviceFlag is -1 until the member is first seen at service, then 0, and 1 once a good part of
  // its tracks has gone outside after that. RaiseEvents needs it to judge members that vanish.
  if (result == 2 && mb->serviceFlag == -1) mb->serviceFlag = 0;
  if (mb->serviceFlag == 0 && outside > inside / 2) mb->serviceFlag = 1;
  return result;
}

zuEngineResult zuQueueDetector_RaiseEvents(zuQueueDetector* module, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuQueueZone* z = zoneOf(module, key);
  if (z == nullptr) return ZU_RESULT_FAIL;
  uint32_t now = 0;
  zuEngineClock_GetNow(&module->allData->commonData->clock, &now);
  for (zuQueueMember& mb : z->members) {
    if (mb.life < 0 || mb.confirmed == 0) continue;
    int s = zuQueueDetector_ClassifyMember(z, &mb);
    // An undecided vote keeps the current state.
    if (s == 3) s = mb.state;
    if (mb.life == 0) {
      s = 0;  // lost: outside at once
    } else if (s == mb.state) {
      continue;
    } else if (s != mb.pendingState) {
      // A different state is first noted with its time; it takes effect only when it is seen again
      // more than 100 ms later, which filters out brief flicker between areas.
      mb.pendingState = s;
      mb.pendingSinceMs = now;
      continue;
    } else if (zuEngineClock_AbsDiff(now, mb.pendingSinceMs) <= 100) {
      continue;
    }
    if (s == mb.state) continue;
    // States 1 and 2 both count as being in the queue. Going back from 2 to 1 therefore matches no
    // branch: the state changes, but there is no event and no change of the count.
    const int from = mb.state;
    if (from == 0) {
      mb.joinMs = now;
      if (s == 2) mb.serviceMs = now;
      ++z->queueCount;
      raise(module, kEventJoined, z->key, 0);
    } else if (from == 1 && s == 2) {
      mb.serviceMs = now;
    } else if (from == 1 && s == 0) {
      leave(module, z, &mb, kEventLeft, now);
    } else if (from == 2 && s == 0) {
      // Someone seen walking out from the service area was served. Someone who vanished there
      // counts as served only if the tracks had already begun to move outside.
      const bool served = mb.life != 0 || mb.serviceFlag > 0;
      leave(module, z, &mb, served ? kEventServed : kEventLeft, now);
      // Without this the tracks of the served person would live on and could end up in another
      // group.
      if (served)
        for (zuQueueTrack& t : z->tracks)
          if (t.life > 0 && hasTrackId(mb, t.id)) freeTrack(z, &t);
    }
    mb.prevState = mb.state;
    mb.state = s;
    mb.pendingState = s;
  }
  return ZU_RESULT_OK;
}

// --- the frame -----------------------------------------------------------------------------------

zuEngineResult zuQueueDetector_Process(zuQueueDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (module->enabled == 0) return ZU_RESULT_OK;
  zuAllData* data = module->allData;
  if (data == nullptr || data->commonData == nullptr || module->dilatedMask == nullptr)
    return ZU_RESULT_NULL;
  const zuCommonData* c = data->commonData;
  const ZuImage* fg = c->fgMask;
  ZuImage* gray = nullptr;
  zuCommonStorage_GetGrayImage(data, &gray);
  const int W = module->dilatedMask->width, H = module->dilatedMask->height;
  const auto fits = [W, H](const ZuImage* im) {
    return im != nullptr && im->width == W && im->height == H && im->depth == IPL_DEPTH_8U &&
           im->nChannels == 1;
  };
  // This also covers a failed grey image request, because gray then stays null or does not fit.
  if (!fits(fg) || !fits(gray)) return ZU_RESULT_NULL;
  uint32_t* keys = nullptr;
  int nKeys = 0;
  try {
    cv::dilate(matOf(fg), matOf(module->dilatedMask), cv::Mat::ones(3, 3, CV_8U));
    cv::Mat history = matOf(module->historyImage);
    // On the first frame there is no previous image to track from, so the history is cleared and
    // the images are only stored.
    if (c->processedFrames == 0) {
      history.setTo(0);
    } else {
      if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
      // Fading comes before marking, so a pixel with motion in this frame holds the full 200.
      // Without further motion it loses 10 per frame and reaches 0 after 20 frames; the 8-bit
      // subtraction stops at 0.
      cv::subtract(history, cv::Scalar(10), history);
      history.setTo(200, matOf(module->dilatedMask));
      // The results are not checked, so an error in one step does not stop the steps after it or
      // the other zones.
      for (int k = 0; k < nKeys; ++k) {
        const int key = static_cast<int>(keys[k]);
        zuQueueDetector_TrackFeatures(module, key);
        zuQueueDetector_GroupTracks(module, key);
        zuQueueDetector_MatchMembers(module, key);
        zuQueueDetector_RaiseEvents(module, key);
      }
    }
    matOf(gray).copyTo(matOf(module->prevGrayImage));
    matOf(module->dilatedMask).copyTo(matOf(module->prevDilatedMask));
  } catch (const cv::Exception&) {
    // The key list belongs to this function and is released on the error path as well as on the
    // normal one.
    void* p = keys;
    zuMemFree(&p);
    return ZU_RESULT_FAIL;
  }
  void* p = keys;
  zuMemFree(&p);
  return ZU_RESULT_OK;
}

// --- properties ----------------------------------------------------------------------------------

namespace {

// Links a property id to a module field. A further property only needs a row here, as the count
// follows from the array size.
const zuCellField kProperties[] = {
    {1801, kZuCellInt, offsetof(zuQueueDetector, enabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuQueueDetector_SetProperty(zuQueueDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, module, id, cell);
}

zuEngineResult zuQueueDetector_GetProperty(zuQueueDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, module, id, cell);
}

zuEngineResult zuQueueDetector_CollectionProperty_GetElement(zuQueueDetector* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // The person count is read from the live zone state rather than from stored data, so a key
  // without a built zone is a bad argument.
  if (id == kZones.dataId) {
    const zuQueueZone* z = zoneOf(module, key);
    if (z == nullptr) return ZU_RESULT_BAD_ARG;
    static_cast<iQueueDetectorData*>(element)->m_i_personCount = z->queueCount;
    return ZU_RESULT_OK;
  }
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuQueueDetector_CollectionProperty_SetElement(zuQueueDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId) return ZU_RESULT_NOT_SUPPORTED;  // read only
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

// Keys and size are asked for with the stored input data alone, whereas deleting and clearing are
// handed the zone states as well.
zuEngineResult zuQueueDetector_CollectionProperty_GetKeys(zuQueueDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuQueueDetector_CollectionProperty_DeleteKey(zuQueueDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuQueueDetector_CollectionProperty_ClearKeys(zuQueueDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuQueueDetector_CollectionProperty_GetSize(zuQueueDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
