/*
 * Follows objects from frame to frame with feature points. Each object owns a fixed set of point
 * slots that are filled in the previous gray frame and carried into the current one by optical
 * flow. The surviving points give the object its velocity, a flow box and counts of strong and
 * clear points. The matching steps then use these to give blobs to objects, to split a blob that
 * several objects share and to merge or detach pieces. The steps communicate through the object
 * records, blobStates and the scratch image reassignLabels, which each user clears first. The flow
 * step has to run before BeginFrame, because it reads the object labels that BeginFrame moves
 * away.
 */
#include "Trackers/zuTrackerOF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "ObjectDetection/zuKalmanTrack.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectGroup.h"
#include "Trackers/zuCorrespondenceTracker.h"
#include "Trackers/zuTrackerManagerUtil.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngineClock.h"

namespace {

using zu_tracker::blobAt;
using zu_tracker::bound;
using zu_tracker::isImage;
using zu_tracker::objectAt;
using zu_tracker::objectCount;
using zu_tracker::row16;
using zu_tracker::row8;
using zu_tracker::stateOf;

constexpr int kSlots = kZuObjectFeatures;

uint32_t nowOf(zuTrackerManager* m) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &now);
  return now;
}

uint32_t previousOf(zuTrackerManager* m) {
  uint32_t prev = 0;
  zuEngineClock_GetPrevious(&m->allData->commonData->clock, &prev);
  return prev;
}

float elapsedSince(zuTrackerManager* m, uint32_t since) {
  return static_cast<float>(zuEngineClock_AbsDiff(since, nowOf(m)));
}

// Truncated product of a time and a velocity, kept within the image coordinate range.
int shiftOf(float t, float v) {
  // The product is cut toward zero, so 40 ms at 0.06 pixels per ms shifts by 2, not 2.4. A
  // velocity that is not finite shifts by 0, and the clamp keeps the conversion to int defined.
  const double s = static_cast<double>(t) * v;
  if (!std::isfinite(s)) return 0;
  return static_cast<int>(std::clamp(s, -1.0e6, 1.0e6));
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. A value that is not finite gives 0, and
// the clamp keeps the result within an int.
int roundHalfAway(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::round(static_cast<double>(v)), -1.0e9, 1.0e9));
}

// Stored positions keep one decimal, so 12.34 becomes 12.3. A point that drifts less than half a
// tenth stays exactly where it was, and meanFlow then counts it as standing still.
float roundTenth(float v) { return static_cast<float>(std::round(static_cast<double>(v) * 10.0) / 10.0); }

// A negative side counts as 0, and the product is formed in 64 bits so that large boxes cannot
// overflow.
int64_t boxArea(const ZuRect& r) { return int64_t{std::max(r.width, 0)} * std::max(r.height, 0); }

float overlapArea(const ZuRect& a, const ZuRect& b) {
  float v = 0.0f;
  zuTrackerManager_OverlapArea(&a, &b, &v);
  return v;
}

// Hands blob b as a whole to an object. Setting the state to assigned is what keeps later matching
// and CreateObjectsFromBlobs from using the blob again; the object itself may receive further
// blobs.
void give(zuTrackerManager* m, zuObject* o, int b) {
  zuBlob* blob = blobAt(m->allData->commonData->blobList, b);
  if (blob == nullptr) return;
  const ZuRect box = blob->box;
  zuObject_UpdateFromBlob(o, &box, b, m->allData, nullptr);
  zuObject_AddBlob(m->allData, o, b);
  if (int32_t* s = stateOf(m, b)) *s = kZuBlobAssigned;
}

// --- per-object steps of the feature update --------------------------------------------------

void seedObject(zuTrackerManager* m, zuObject* o, const ZuImage* prevImage, const ZuImage* labels,
                cv::Mat& mask, std::vector<float>& corners, uint32_t tp) {
  // The count of active points left by the last frame tells how many new ones to prepare. It is
  // reset here and written again by updateObject, which therefore has to follow even when no place
  // is free.
  const int used = o->featureState[kZuFeatActive];
  o->featureState[kZuFeatActive] = 0;
  const int free = kSlots - std::clamp(used, 0, kSlots);
  if (free < 1) return;
  const ZuRect P = o->blob.box;  // the object's box in the frame the points start from
  if (P.width < 1 || P.height < 1) return;
  const int W = mask.cols, H = mask.rows;
  const int x0 = std::clamp(P.x, 0, W), y0 = std::clamp(P.y, 0, H);
  const int x1 = static_cast<int>(std::clamp<int64_t>(int64_t{P.x} + P.width, 0, W));
  const int y1 = static_cast<int>(std::clamp<int64_t>(int64_t{P.y} + P.height, 0, H));
  if (x1 <= x0 || y1 <= y0) return;
  // The object's own pixels of that frame, inside its box (nothing outside is ever read).
  const uint16_t want = static_cast<uint16_t>(o->id + 1);
  // One mask serves all objects in turn and only this box is rewritten, so the area around it may
  // still hold marks of earlier objects. Both the corner search and the grid below therefore stay
  // inside the box.
  for (int r = y0; r < y1; ++r) {
    uint8_t* out = mask.ptr<uint8_t>(r);
    const uint16_t* l = row16(labels, r);
    for (int c = x0; c < x1; ++c) out[c] = l[c] == want ? 255 : 0;
  }
  int found = free;
  corners.resize(static_cast<size_t>(2 * free));
  // This header describes the mask's own memory without copying it, so it is valid only as long as
  // the mask lives and keeps its size. Its width and height equal the whole frame because
  // FindFeatures demands a mask as large as the image.
  ZuImage header{};
  std::memset(&header, 0, sizeof(header));
  header.nChannels = 1;
  header.depth = IPL_DEPTH_8U;
  header.width = W;
  header.height = H;
  header.widthStep = static_cast<int>(mask.step);
  header.imageData = reinterpret_cast<char*>(mask.data);
  header.imageSize = static_cast<int>(mask.step * H);
  if (zuTrackerOF_FindFeatures(m, prevImage, x0, y0, x1 - x0, y1 - y0, &header, corners.data(),
                               &found) != ZU_RESULT_OK)
    found = 0;
  std::vector<float>& pts = corners;
  int have = found;
  const int rest = free - found;
  // The grid fills the places the corners left (none left: no grid).
  if (rest > 0) {
    // The grid spacing follows the number of open places. With 16 places left and a box 40 wide
    // and 80 high, the root is 4, which gives columns 10 apart and rows 20 apart. Positions off
    // the object's pixels are skipped, so fewer points may result. The minimum step of 1 keeps the
    // loops moving in tiny boxes.
    const double root = std::sqrt(static_cast<double>(rest));
    const int rowStep = std::max(static_cast<int>(P.height / root), 1);
    const int colStep = std::max(static_cast<int>(P.width / root), 1);
    pts.resize(static_cast<size_t>(2 * free));
    for (int r = P.y; r < P.y + P.height && have < free; r += rowStep) {
      if (r < 0 || r >= H) continue;
      const uint8_t* mr = mask.ptr<uint8_t>(r);
      for (int c = P.x; c < P.x + P.width && have < free; c += colStep) {
        if (c < 0 || c >= W || mr[c] == 0) continue;
        pts[2 * have] = static_cast<float>(c);
        pts[2 * have + 1] = static_cast<float>(r);
        ++have;
      }
    }
  }
  // Each slot's own strength decides whether it is free, so a living point is not overwritten,
  // whatever number of points was prepared. Points without a slot are dropped.
  int next = 0;
  for (zuFeatureSlot& s : o->features) {
    if (next >= have) break;
    if (s.strength > 0) continue;
    const float x = pts[2 * next], y = pts[2 * next + 1];
    std::memset(&s, 0, sizeof(s));
    s.x = s.prevX = s.seedX = x;
    s.y = s.prevY = s.seedY = y;
    // A new point starts at 1 and gains 1 for each good frame, so it needs four good frames to
    // pass the limit of 4 that marks a strong point. One miss of 2 removes it at once.
    s.strength = 1;
    // The distances to the four box sides let the point later vote for the box. In a box from x
    // 100 with width 40, a point at 110 stores 10 to the left and 30 to the right.
    s.edgeLeft = x - P.x;
    s.edgeRight = static_cast<float>(P.x + P.width) - x;
    s.edgeTop = y - P.y;
    s.edgeBottom = static_cast<float>(P.y + P.height) - y;
    s.stepDirection = -1;
    // Corners come first in the array, so an index below found is a corner. Grid points start with
    // 0 and get 1 in updateObject once they land on foreground as good points.
    s.onForeground = next < found ? 1 : 0;
    // A point seeded while objects overlap may lie on the other object. The mark keeps it out of
    // the box vote and the clear counts until the occlusion ends or handOverOccludedSeeds decides
    // its owner.
    s.occludedSeed = o->occluded > 0 ? 1 : 0;
    s.seedTime = tp;
    ++next;
  }
}

float sq(float v) { return v * v; }

// Takes the mean, the slowest and the fastest velocity of the strong points, in pixels per
// millisecond, with speed ranked by the sum of both absolute components. Without a time step
// nothing changes, which also avoids a division by zero.
void velocityStatistics(zuObject* o, float dt) {
  if (dt <= 0.0f) return;
  float sx = 0, sy = 0, minV = 0, maxV = 0, lo[2] = {0, 0}, hi[2] = {0, 0};
  int n = 0;
  for (const zuFeatureSlot& s : o->features) {
    if (s.strength <= 4) continue;
    const float vx = (s.x - s.prevX) / dt, vy = (s.y - s.prevY) / dt;
    if (!(std::fabs(vx) > 0.001f)) continue;
    sx += vx, sy += vy;
    const float a = std::fabs(vx) + std::fabs(vy);
    if (n == 0 || a < minV) minV = a, lo[0] = vx, lo[1] = vy;
    if (n == 0 || a > maxV) maxV = a, hi[0] = vx, hi[1] = vy;
    ++n;
  }
  // At least five usable points are required. With fewer, the direction set by the caller and the
  // smoothed values stay as they are.
  if (n <= 4) return;
  const float mean[2] = {sx / n, sy / n};
  o->direction[0] = mean[0];
  o->direction[1] = mean[1];
  const float fresh[6] = {mean[0], mean[1], lo[0], lo[1], hi[0], hi[1]};
  float* words[6] = {&o->smoothDirection[0], &o->smoothDirection[1], &o->flowState[0],
                     &o->flowState[1], &o->flowState[2], &o->flowState[3]};
  // The smoothed values take 0.2 of the new and 0.8 of the old: an old 0.05 and a new 0.10 give
  // 0.06. An object younger than two frames has no history worth keeping and takes the new values
  // directly. The slowest and fastest pairs later span the search area of MatchNearestByFlow.
  const float g = 1.0f - 0.8f;
  for (int i = 0; i < 6; ++i) *words[i] = o->ageFrames < 2 ? fresh[i] : g * fresh[i] + 0.8f * *words[i];
}

// Of two points less than one pixel apart, the one that has travelled less from its seed position
// is removed. The test depends on which point comes first, so both orders of each pair are tried.
// The active count is kept in step with each removal.
void removeNearDuplicates(zuObject* o) {
  for (int i = 0; i < kSlots; ++i) {
    for (int j = 0; j < kSlots; ++j) {
      zuFeatureSlot& a = o->features[i];
      zuFeatureSlot& b = o->features[j];
      if (i == j || a.strength <= 0 || b.strength <= 0) continue;
      const float di = sq(a.x - a.seedX) + sq(a.y - a.seedY);
      const float dj = sq(b.x - b.seedX) + sq(b.y - b.seedY);
      if (dj > di || sq(a.x - b.x) + sq(a.y - b.y) >= 1.0f) continue;
      // When the removed point was the stronger one, its position is the more reliable and is
      // taken over, while the survivor keeps its own history and strength.
      if (a.strength < b.strength) a.x = b.x, a.y = b.y;
      b.strength = 0;
      --o->featureState[kZuFeatActive];
    }
  }
}

// Thins points less than two pixels apart so that the slots spread over the object. A point marked
// as on foreground wins over one that is not.
void removeClosePairs(zuObject* o) {
  for (int i = 0; i < kSlots; ++i)
    for (int j = i + 1; j < kSlots; ++j) {
      zuFeatureSlot& a = o->features[i];
      zuFeatureSlot& b = o->features[j];
      if (a.strength <= 0 || b.strength <= 0) continue;
      if (sq(a.x - b.x) + sq(a.y - b.y) >= 4.0f) continue;
      if (b.onForeground > a.onForeground) {
        a.strength = 0;
      } else if (b.onForeground < a.onForeground) {
        b.strength = 0;
      } else if (b.age < a.age) {
        // With equal foreground marks the older point survives with its history but moves to the
        // place of the younger one. On equal age the second of the pair survives.
        a.x = b.x, a.y = b.y;
        b.strength = 0;
      } else {
        b.x = a.x, b.y = a.y;
        a.strength = 0;
      }
    }
}

// The mean step in whole pixels over the points that moved. Standing points are left out because
// they would pull the mean down: steps of 3 and 4 give 3.5 and so 4, while a third point at rest
// would make it 2. Without moving points the result is 0.
void meanFlow(zuObject* o) {
  float sx = 0, sy = 0;
  int n = 0;
  for (const zuFeatureSlot& s : o->features) {
    if (s.strength <= 0 || s.age < 1 || (s.x == s.prevX && s.y == s.prevY)) continue;
    sx += s.x - s.prevX, sy += s.y - s.prevY;
    ++n;
  }
  o->featureState[kZuFeatMeanFlow] = n > 0 ? roundHalfAway(sx / n) : 0;
  o->featureState[kZuFeatMeanFlow + 1] = n > 0 ? roundHalfAway(sy / n) : 0;
}

// Leads from a position in the joint flow arrays back to the object and slot of the point. Entries
// are added in list order, so the points of one object form one unbroken run.
struct Gathered {
  int object;
  int slot;
};

// The per-point update of one object after the flow step; k walks the gathered results.
void updateObject(zuObject* o, int index, const std::vector<Gathered>& who,
                  const std::vector<cv::Point2f>& next, const std::vector<uint8_t>& status,
                  size_t& k, const ZuImage* fg, int W, int H, float dt) {
  const bool occ = o->occluded > 0;
  if (!occ) o->direction[0] = o->direction[1] = 0.0f;
  // The largest believable step is a twentieth of the shorter image side but at least 4 pixels: 24
  // for a frame of 640 by 480.
  const int rmax = std::max(std::min(W, H) / 20, 4);
  const ZuRect P = o->blob.box;
  // This is still the flow box of the previous frame. It is read before the loop because the end
  // of this method overwrites it.
  const int fbx = o->featureState[kZuFeatFlowBox], fby = o->featureState[kZuFeatFlowBox + 1];
  const int fbw = o->featureState[kZuFeatFlowBox + 2], fbh = o->featureState[kZuFeatFlowBox + 3];
  int64_t sumL = 0, sumT = 0, sumR = 0, sumB = 0;
  int boxSamples = 0, dirSamples = 0, active = 0, seededClear = 0, strong = 0;
  float dirSum[2] = {0, 0};
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool anyStrong = false;
  const float f = 1.0f - 0.9f;
  // The shared index k stops at the first point of another object, where the next call goes on.
  // The calls therefore have to follow the list order used for gathering, with no object removed
  // in between.
  for (; k < who.size() && who[k].object == index; ++k) {
    zuFeatureSlot& s = o->features[who[k].slot];
    const float nx = next[k].x, ny = next[k].y;
    const float fdx = nx - s.x, fdy = ny - s.y;
    const float d = std::sqrt(fdx * fdx + fdy * fdy);
    s.prevX = s.x, s.prevY = s.y;
    // A point that flow lost or that jumped too far frees its slot. The negated comparison also
    // catches a distance that is not a number.
    if (status[k] == 0 || !(d < static_cast<float>(rmax))) {
      s.strength = 0;
      continue;
    }
    s.x = roundTenth(nx), s.y = roundTenth(ny);
    ++s.age;
    const float sx = s.x - s.prevX, sy = s.y - s.prevY;
    // The first step is taken as it is, since there is nothing to average yet. Later ones blend in
    // with 0.3: a smoothed step of 2 followed by a step of 4 gives 2.6.
    if (s.age == 1)
      s.stepX = sx, s.stepY = sy;
    else
      s.stepX = 0.3f * sx + 0.7f * s.stepX, s.stepY = 0.3f * sy + 0.7f * s.stepY;
    // Once the object stands free again, the point counts as its own.
    if (!occ) s.occludedSeed = 0;
    if (d <= 1.0f) {
      s.stepDirection = -1;
    } else {
      // Image rows grow downward, so 90 degrees points down and a step straight up gives -90,
      // stored as 270. Steps of at most one pixel have no reliable angle and keep -1.
      int deg = static_cast<int>(std::atan2(fdy, fdx) * 180.0 / 3.1415);
      if (deg < 0) deg += 360;
      s.stepDirection = deg;
    }
    const int px = std::clamp(roundHalfAway(s.x), 0, W - 1);
    const int py = std::clamp(roundHalfAway(s.y), 0, H - 1);
    const bool onFg = row8(fg, py)[px] != 0;
    // The old flow box is widened by an eighth on each side, 5 pixels for a width of 40, before a
    // point counts as outside. An empty flow box, as after a frame without votes, switches the
    // test off.
    const float gx = static_cast<float>(fbw / 8), gy = static_cast<float>(fbh / 8);
    const bool outsideFlowBox =
        fbw > 0 && fbh > 0 &&
        (s.prevX < fbx - gx || s.prevX > fbx + fbw + gx || s.prevY < fby - gy ||
         s.prevY > fby + fbh + gy);
    // Leaving the flow box costs 2 on foreground and 4 off it, and being off foreground inside the
    // box costs 2. In an occluded object only points seeded during the occlusion are tested
    // against the box, because its own earlier points may rightly leave a box that is distorted by
    // the overlap.
    if ((!occ || s.occludedSeed != 0) && outsideFlowBox) {
      s.strength -= onFg ? 2 : 4;
    } else if (!onFg) {
      s.strength -= 2;
    } else {
      // The distances follow slowly, with 0.1 of the new and 0.9 of the old value: 10 stored and
      // 20 measured give 11. A single bad box therefore hardly moves the vote that follows.
      s.edgeLeft = f * (s.x - P.x) + 0.9f * s.edgeLeft;
      s.edgeRight = f * (static_cast<float>(P.x + P.width) - s.x) + 0.9f * s.edgeRight;
      s.edgeTop = f * (s.y - P.y) + 0.9f * s.edgeTop;
      s.edgeBottom = f * (static_cast<float>(P.y + P.height) - s.y) + 0.9f * s.edgeBottom;
      s.onForeground = 1;
      s.strength = std::min(s.strength + 1, static_cast<int32_t>(kZuFlowMaxStrength));
      if (s.occludedSeed == 0) {
        // Each good point names the four sides it expects, and the means of these become the flow
        // box. A point at 112 with 10 to the left and 30 to the right votes for 102 and 142.
        sumL += roundHalfAway(s.x - s.edgeLeft);
        sumT += roundHalfAway(s.y - s.edgeTop);
        sumR += roundHalfAway(s.x + s.edgeRight);
        sumB += roundHalfAway(s.y + s.edgeBottom);
        ++boxSamples;
      }
      if (!occ && s.strength == kZuFlowMaxStrength) {
        ++dirSamples;
        dirSum[0] += s.stepX, dirSum[1] += s.stepY;
      }
    }
    // From here on the counts narrow step by step: active points, those not seeded under
    // occlusion, and of these the ones stronger than 4, which also span the strong bounds.
    if (s.strength <= 0) continue;
    ++active;
    if (s.occludedSeed != 0) continue;
    ++seededClear;
    if (s.strength <= 4) continue;
    ++strong;
    const float tx = std::trunc(s.x), ty = std::trunc(s.y);
    if (!anyStrong) minX = maxX = tx, minY = maxY = ty;
    minX = std::min(minX, tx), maxX = std::max(maxX, tx);
    minY = std::min(minY, ty), maxY = std::max(maxY, ty);
    anyStrong = true;
  }
  int box[4] = {0, 0, 0, 0}, bounds[4] = {0, 0, 0, 0};
  // Without a vote the flow box and the strong bounds become 0, which other code treats as no box.
  // The sides are means of the votes, cut to the image.
  if (boxSamples > 0) {
    const int L = std::max(static_cast<int>(sumL / boxSamples), 0);
    const int T = std::max(static_cast<int>(sumT / boxSamples), 0);
    const int R = std::min(static_cast<int>(sumR / boxSamples), W - 1);
    const int B = std::min(static_cast<int>(sumB / boxSamples), H - 1);
    box[0] = L, box[1] = T, box[2] = R - L, box[3] = B - T;
    if (anyStrong)
      bounds[0] = static_cast<int>(minX), bounds[1] = static_cast<int>(minY),
      bounds[2] = static_cast<int>(maxX - minX), bounds[3] = static_cast<int>(maxY - minY);
    if (!occ) {
      // Pixels per millisecond: the sampled step displacements over samples x time step.
      const float div = static_cast<float>(dirSamples) * dt;
      o->direction[0] = div > 0.0f ? dirSum[0] / div : 0.0f;
      o->direction[1] = div > 0.0f ? dirSum[1] / div : 0.0f;
    } else if (dt > 0.0f) {
      // Points of overlapping objects can mislead, so the velocity of an occluded object comes
      // from the path of its blob's centre. Without a time step the old direction stays.
      o->direction[0] = (o->blob.centroidX - o->prevBlob.centroidX) / dt;
      o->direction[1] = (o->blob.centroidY - o->prevBlob.centroidY) / dt;
    }
  }
  o->featureState[kZuFeatActive] = active;
  o->featureState[kZuFeatSeededClear] = seededClear;
  for (int i = 0; i < 4; ++i) {
    o->featureState[kZuFeatFlowBox + i] = box[i];
    o->featureState[kZuFeatStrongBounds + i] = bounds[i];
  }
  // The strong count and the clear bounds freeze while the object is occluded. They are the
  // reference from before the overlap, against which MatchByFlow measures how many points the
  // object has lost since.
  if (!occ) {
    o->featureState[kZuFeatStrong] = strong;
    for (int i = 0; i < 4; ++i) o->featureState[kZuFeatClearBounds + i] = bounds[i];
  }
  // This has to come after the direction was set, because it replaces that value when enough
  // strong points move. It also has to see the points before near duplicates are removed.
  velocityStatistics(o, dt);
  removeNearDuplicates(o);
  meanFlow(o);
}

// Mean smoothed step of an object's clear strong points; false without any.
bool clearStrongStep(const zuObject* o, float* mx, float* my) {
  float sx = 0, sy = 0;
  int n = 0;
  for (const zuFeatureSlot& f : o->features)
    if (f.occludedSeed == 0 && f.strength >= kZuFlowMaxStrength) sx += f.stepX, sy += f.stepY, ++n;
  if (n == 0) return false;
  *mx = sx / n, *my = sy / n;
  return true;
}

// Points seeded while their object was occluded go to the object whose clear points lie closest
// and move alike, once that choice is clear.
void handOverOccludedSeeds(zuObjectList* list, int index) {
  zuObject* o = objectAt(list, index);
  const int n = objectCount(list);
  for (int si = 0; si < kSlots; ++si) {
    zuFeatureSlot& s = o->features[si];
    if (s.occludedSeed == 0 || s.strength <= 4) continue;
    // Up to 16 objects compete whose earlier boxes touch this object's. The object itself takes
    // part, so keeping the point is one of the possible outcomes.
    int cand[16], k = 0;
    for (int j = 0; j < n && k < 16; ++j) {
      const zuObject* other = objectAt(list, j);
      if (other != nullptr && overlapArea(other->prevBlob.box, o->prevBlob.box) > 0.0f)
        cand[k++] = j;
    }
    int best = -1;
    float bestScore = 0.0f, second = 0.0f;
    for (int c = 0; c < k; ++c) {
      const zuObject* other = objectAt(list, cand[c]);
      float mx = 0, my = 0, close = 0.0f, score = 0.0f;
      if (clearStrongStep(other, &mx, &my)) {
        for (const zuFeatureSlot& f : other->features) {
          if (f.occludedSeed != 0 || f.strength < kZuFlowMaxStrength) continue;
          const float d = std::sqrt(sq(f.x - s.x) + sq(f.y - s.y));
          close = std::max(close, d > 0.0f ? std::min(1.0f, 1.0f / d) : 1.0f);
        }
        const float agree = std::max(mx * s.stepX + my * s.stepY, 0.0f);
        // Nearness counts 1 up to one pixel and then falls as one over the distance. The agreement
        // of motion only scales it between 0.5 and 1: a nearest point 4 pixels away with no
        // agreement gives 0.25 times 0.5, or 0.125. Steps in opposite directions count as no
        // agreement.
        score = close * (1.0f / (1.0f + std::exp(-0.1f * agree)));
      }
      if (best < 0 || score > bestScore) {
        // The former leader becomes a rival for second place when a better candidate replaces it.
        // Without this the clearness test below would miss it.
        if (best >= 0) second = std::max(second, bestScore);
        best = cand[c], bestScore = score;
      } else {
        second = std::max(second, score);
      }
    }
    // The choice has to be clear: the runner-up may reach at most a quarter of the best score.
    // With 0.4 for the best, 0.09 passes and 0.12 does not. The point otherwise keeps its mark and
    // is judged again in the next frame. The minimum of 0.01 also rules out points more than 100
    // pixels away.
    if (best < 0 || bestScore < 0.01f || second > 0.25f * bestScore) continue;
    if (best == index) {
      s.occludedSeed = 0;
      continue;
    }
    zuObject* to = objectAt(list, best);
    zuFeatureSlot* place = nullptr;
    for (zuFeatureSlot& f : to->features)
      if (f.strength == 0) {
        place = &f;
        break;
      }
    // With no empty slot in the new owner, one of its own undecided points gives way if it is
    // weaker. If there is none either, the point stays where it is.
    if (place == nullptr)
      for (zuFeatureSlot& f : to->features)
        if (f.occludedSeed != 0 && f.strength < s.strength) {
          place = &f;
          break;
        }
    if (place == nullptr) continue;
    *place = s;
    place->occludedSeed = 0;
    // The whole slot was copied, so the old one is freed to leave the point with a single owner.
    s.strength = 0;
  }
}

// x, y, right, bottom of a box.
struct Edges {
  // The sides are kept in 64 bits so that adding a width to a position cannot overflow.
  int64_t l, t, r, b;
};
Edges edgesOf(const ZuRect& r) { return Edges{r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height}; }
Edges unite(const Edges& a, const Edges& b) {
  return Edges{std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b)};
}
// Gaps between two boxes along x and y (0 where their ranges overlap).
void gaps(const Edges& a, const Edges& b, double* gx, double* gy) {
  *gx = static_cast<double>(std::max<int64_t>({b.l - a.r, a.l - b.r, 0}));
  *gy = static_cast<double>(std::max<int64_t>({b.t - a.b, a.t - b.b, 0}));
}

bool measured(const zuObject* o) { return (o->flags & kZuObjectNotMeasured) == 0; }

}  // namespace

zuEngineResult zuTrackerOF_FindFeatures(zuTrackerManager* m, const ZuImage* image, int x, int y,
                                        int w, int h, const ZuImage* mask, float* corners,
                                        int* count) {
  if (m == nullptr || image == nullptr || corners == nullptr || count == nullptr ||
      image->imageData == nullptr)
    return ZU_RESULT_NULL;
  // The count is read as the wanted number and becomes the found number. It is set to 0 before the
  // further checks, so a rejected call reports no corners; after a null argument it stays as
  // given.
  const int want = *count;
  *count = 0;
  if (image->depth != IPL_DEPTH_8U || image->nChannels != 1 || w < 1 || h < 1 || x < 0 || y < 0 ||
      int64_t{x} + w > image->width || int64_t{y} + h > image->height)
    return ZU_RESULT_BAD_ARG;
  // The mask has to cover the whole image, not just the search rectangle, because the same
  // rectangle is cut out of both.
  if (mask != nullptr && (!isImage(mask) || mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 ||
                          mask->width != image->width || mask->height != image->height))
    return ZU_RESULT_BAD_ARG;
  if (want < 1) return ZU_RESULT_OK;
  try {
    const cv::Rect roi(x, y, w, h);
    std::vector<cv::Point2f> found;
    cv::Mat roiMask;
    if (mask != nullptr) roiMask = zu_storage::mat(mask)(roi);
    // Corners need at least a tenth of the quality of the best one and keep 10 pixels between each
    // other, which leaves room for the grid in seedObject. An empty mask means no restriction.
    cv::goodFeaturesToTrack(zu_storage::mat(image)(roi), found, want, 0.1, 10.0, roiMask, 3,
                            false);
    const int n = std::min(static_cast<int>(found.size()), want);
    for (int i = 0; i < n; ++i) {
      // The search ran inside the rectangle, so its origin is added to get image coordinates.
      corners[2 * i] = found[static_cast<size_t>(i)].x + x;
      corners[2 * i + 1] = found[static_cast<size_t>(i)].y + y;
    }
    *count = n;
  } catch (const cv::Exception&) {
    return ZU_RESULT_BAD_ARG;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerOF_CalcFlow(zuTrackerManager* m, const ZuImage* prev, const ZuImage* curr,
                                    const float* points, float* newPoints, int count, int window,
                                    uint8_t* status, float* errors) {
  if (m == nullptr || !isImage(prev) || !isImage(curr) || points == nullptr ||
      newPoints == nullptr || status == nullptr || errors == nullptr)
    return ZU_RESULT_NULL;
  if (prev->depth != IPL_DEPTH_8U || curr->depth != IPL_DEPTH_8U || prev->nChannels != 1 ||
      curr->nChannels != 1 || prev->width != curr->width || prev->height != curr->height ||
      count < 0 || window < 3)
    return ZU_RESULT_BAD_ARG;
  if (count == 0) return ZU_RESULT_OK;
  try {
    // These matrices lie directly over the caller's arrays, with x and y of each point next to
    // each other. Size and type match what OpenCV asks for, so it writes the results there without
    // allocating. The arrays have to hold count entries, two floats each for the points.
    const cv::Mat in(count, 1, CV_32FC2, const_cast<float*>(points));
    cv::Mat out(count, 1, CV_32FC2, newPoints);
    cv::Mat st(count, 1, CV_8UC1, status);
    cv::Mat err(count, 1, CV_32FC1, errors);
    // Five pyramid levels above the full image allow steps larger than the window. The search for
    // each point ends after 10 rounds or when it moves less than 0.01. With flags of 0 the content
    // of newPoints is not used as a first guess.
    cv::calcOpticalFlowPyrLK(zu_storage::mat(prev), zu_storage::mat(curr), in, out, st, err,
                             cv::Size(window, window), 5,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10,
                                              0.01),
                             0);
  } catch (const cv::Exception&) {
    return ZU_RESULT_BAD_ARG;
  }
  return ZU_RESULT_OK;
}

// Fills, moves and evaluates the points of all objects. A missing or unsuitable image is no error:
// the call returns 1 and leaves points and counts as they are.
zuEngineResult zuTrackerOF_TrackFeatures(zuTrackerManager* m) {
  if (!bound(m)) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  zuObjectList* list = c->objectList;
  const int n = objectCount(list);
  ZuImage* curr = nullptr;
  const ZuImage* prev = c->prevGrayFrame;
  const ZuImage* labels = c->objectLabels;
  const ZuImage* fg = c->fgMask;
  if (n == 0 || zuCommonStorage_GetGrayImage(data, &curr) != ZU_RESULT_OK || !isImage(curr) ||
      !isImage(prev) || !isImage(labels) || !isImage(fg))
    return ZU_RESULT_OK;
  const int W = curr->width, H = curr->height;
  if (prev->width != W || prev->height != H || labels->width != W || labels->height != H ||
      fg->width != W || fg->height != H || labels->depth != IPL_DEPTH_16U)
    return ZU_RESULT_OK;
  const uint32_t tp = previousOf(m);
  const float dt = static_cast<float>(zuEngineClock_AbsDiff(tp, nowOf(m)));
  try {
    cv::Mat mask(H, W, CV_8UC1);
    std::vector<float> corners;
    std::vector<cv::Point2f> points, next;
    std::vector<uint8_t> status;
    std::vector<float> errors;
    std::vector<Gathered> who;
    points.reserve(static_cast<size_t>(n) * kSlots);
    who.reserve(static_cast<size_t>(n) * kSlots);
    // The points of all objects go through a single flow call, so the image pyramids are built
    // once per frame and not once per object.
    for (int i = 0; i < n; ++i) {
      zuObject* o = objectAt(list, i);
      if (o == nullptr) continue;
      seedObject(m, o, prev, labels, mask, corners, tp);
      for (int s = 0; s < kSlots; ++s)
        if (o->features[s].strength > 0) {
          points.emplace_back(o->features[s].x, o->features[s].y);
          who.push_back(Gathered{i, s});
        }
    }
    next.resize(points.size());
    status.assign(points.size(), 0);
    errors.assign(points.size(), 0.0f);
    // When the flow fails, all points are reported as lost. updateObject then frees their slots,
    // and seedObject fills them afresh in the next frame. The test for an empty list also protects
    // the access to element 0.
    if (!points.empty() &&
        zuTrackerOF_CalcFlow(m, prev, curr, &points[0].x, &next[0].x,
                             static_cast<int>(points.size()), kZuFlowWindow, status.data(),
                             errors.data()) != ZU_RESULT_OK)
      std::fill(status.begin(), status.end(), 0);
    size_t k = 0;
    // Objects without points are updated too, because their counts and boxes have to fall to 0.
    for (int i = 0; i < n; ++i) {
      zuObject* o = objectAt(list, i);
      if (o == nullptr) continue;
      updateObject(o, i, who, next, status, k, fg, W, H, dt);
    }
    for (int i = 0; i < n; ++i) {
      zuObject* o = objectAt(list, i);
      if (o != nullptr && o->splitState == 0) removeClosePairs(o);
    }
    // The hand-over compares points across objects, so it waits until the points of every object
    // have been moved and thinned.
    for (int i = 0; i < n; ++i)
      if (objectAt(list, i) != nullptr) handOverOccludedSeeds(list, i);
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  } catch (const cv::Exception&) {
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerOF_SplitBlobByFeatures(zuTrackerManager* m, const zuBlob* blob, int b,
                                               const int32_t* cand, int k) {
  if (!bound(m) || blob == nullptr || cand == nullptr) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  ZuImage* re = m->reassignLabels;
  const ZuImage* labels = c->blobLabels;
  if (!isImage(re) || !isImage(labels) || k < 1) return ZU_RESULT_OK;
  const int W = std::min(re->width, labels->width), H = std::min(re->height, labels->height);
  const ZuRect& bx = blob->box;
  constexpr int G = kZuFlowSplitCells;
  // Rounding up makes the cells cover the whole box, and the minimum of 1 keeps the divisions
  // below valid.
  const int cw = std::max(static_cast<int>(std::ceil(bx.width / static_cast<float>(G))), 1);
  const int ch = std::max(static_cast<int>(std::ceil(bx.height / static_cast<float>(G))), 1);
  const int x0 = std::max(bx.x, 0), y0 = std::max(bx.y, 0);
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t{bx.x} + bx.width, W - 1));
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t{bx.y} + bx.height, H - 1));
  std::vector<int32_t> votes, owner(G * G, 0), grown;
  try {
    votes.assign(static_cast<size_t>(G) * G * k, 0);
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
  zuObjectList* list = c->objectList;
  for (int i = 0; i < k; ++i) {
    zuObject* o = cand[i] >= 0 ? objectAt(list, cand[i]) : nullptr;
    if (o == nullptr) continue;
    const float t = elapsedSince(m, o->lastSeenTime);
    const int sx = shiftOf(t, o->smoothDirection[0]), sy = shiftOf(t, o->smoothDirection[1]);
    for (const zuFeatureSlot& s : o->features) {
      if (s.strength <= 0) continue;
      // A point beyond the box votes in the nearest border cell, so it still speaks for its side
      // of the blob.
      const int col = std::clamp((static_cast<int>(s.x) + sx - x0) / cw, 0, G - 1);
      const int row = std::clamp((static_cast<int>(s.y) + sy - y0) / ch, 0, G - 1);
      // The votes are stored cell by cell with k counters each. The candidate's place in cand, not
      // the object's index, picks the counter.
      ++votes[(static_cast<size_t>(row) * G + col) * k + i];
    }
  }
  // Seeding: each cell goes to the candidate with the most votes around it.
  int assigned = 0;
  for (int r = 0; r < G; ++r)
    for (int q = 0; q < G; ++q) {
      // Owners are numbered from 1, and 0 means that no votes lie in the cell or its neighbours. A
      // tie goes to the candidate that comes first. Entries of -1 were excluded by the caller but
      // keep their place, so the numbers of the others hold.
      int best = 0, bestSum = 0;
      for (int i = 0; i < k; ++i) {
        if (cand[i] < 0) continue;
        int sum = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dq = -1; dq <= 1; ++dq) {
            const int rr = r + dr, qq = q + dq;
            if (rr >= 0 && rr < G && qq >= 0 && qq < G)
              sum += votes[(static_cast<size_t>(rr) * G + qq) * k + i];
          }
        if (sum > bestSum) bestSum = sum, best = i + 1;
      }
      owner[r * G + q] = best;
      assigned += best != 0;
    }
  // Growth: free cells join the candidate owning most of their neighbours.
  while (assigned > 0 && assigned < G * G) {
    // Writing to a copy lets a round see only the owners of the round before, so all areas grow by
    // one ring at a time, whatever the scan order. While some cells are owned and others free, a
    // free one touches an owned one, so each round makes progress and the loop ends. With no votes
    // at all it does not start.
    grown = owner;
    for (int r = 0; r < G; ++r)
      for (int q = 0; q < G; ++q) {
        if (owner[r * G + q] != 0) continue;
        int best = 0, bestCount = 0;
        for (int i = 1; i <= k; ++i) {
          if (cand[i - 1] < 0) continue;
          int count = 0;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dq = -1; dq <= 1; ++dq) {
              const int rr = r + dr, qq = q + dq;
              if ((dr != 0 || dq != 0) && rr >= 0 && rr < G && qq >= 0 && qq < G)
                count += owner[rr * G + qq] == i;
            }
          if (count > bestCount) bestCount = count, best = i;
        }
        if (best != 0) grown[r * G + q] = best, ++assigned;
      }
    owner.swap(grown);
  }
  std::memset(re->imageData, 0, static_cast<size_t>(re->imageSize));
  const uint8_t want = static_cast<uint8_t>(b + 1);
  for (int r = y0; r <= y1; ++r) {
    const uint8_t* l = row8(labels, r);
    uint16_t* out = row16(re, r);
    for (int q = x0; q <= x1; ++q)
      if (l[q] == want)
        out[q] = static_cast<uint16_t>(
            owner[std::min((r - y0) / ch, G - 1) * G + std::min((q - x0) / cw, G - 1)]);
  }
  for (int i = 1; i <= k; ++i) {
    zuObject* o = cand[i - 1] >= 0 ? objectAt(list, cand[i - 1]) : nullptr;
    if (o == nullptr) continue;
    // The share's box comes from the pixels that really carry the candidate's number, since a cell
    // may hold few or no pixels of the blob.
    int minC = W, minR = H, maxC = -1, maxR = -1;
    for (int r = y0; r < y1; ++r) {
      const uint16_t* row = row16(re, r);
      for (int q = x0; q < x1; ++q)
        if (row[q] == i) minC = std::min(minC, q), maxC = std::max(maxC, q),
                         minR = std::min(minR, r), maxR = std::max(maxR, r);
    }
    // A candidate that gets no pixels, or already holds ten blobs, does not share this blob after
    // all, so the count raised in MatchByFlow is taken back.
    if (maxC < 0 || o->blobCount > 9) {
      --o->occluded;
      continue;
    }
    const ZuRect share{minC, minR, maxC - minC + 1, maxR - minR + 1};
    // The number passed is one less than the label in the image, as with blobs, whose label is
    // their index plus 1. Here the label is the candidate number i.
    zuObject_UpdateFromBlob(o, &share, i - 1, data, re);
    zuObject_AddBlob(data, o, b);
    if (zuBlob* shared = blobAt(c->blobList, b)) shared->matched = 1;
  }
  return ZU_RESULT_OK;
}

// Matches each free blob with the objects whose predicted position covers it, splits the blob when
// there are several, and then merges occluded objects that have lost their points. It needs
// blobStates from BeginFrame and the counts from TrackFeatures.
zuEngineResult zuTrackerOF_MatchByFlow(zuTrackerManager* m) {
  if (!bound(m) || m->blobStates == nullptr) return ZU_RESULT_NULL;
  zuCommonData* c = m->allData->commonData;
  if (isImage(m->reassignLabels))
    std::memset(m->reassignLabels->imageData, 0, static_cast<size_t>(m->reassignLabels->imageSize));
  zuObjectList* list = c->objectList;
  const int n = objectCount(list);
  std::vector<int32_t> cand;
  try {
    cand.reserve(static_cast<size_t>(std::max(n, 1)));
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  }
  const int nb = c->blobList != nullptr ? c->blobList->count : 0;
  for (int b = 0; b < nb; ++b) {
    const int32_t* state = stateOf(m, b);
    zuBlob* blob = blobAt(c->blobList, b);
    if (state == nullptr || *state != kZuBlobFree || blob == nullptr) continue;
    cand.clear();
    for (int i = 0; i < n; ++i) {
      zuObject* o = objectAt(list, i);
      if (o == nullptr) continue;
      const float t = elapsedSince(m, o->lastSeenTime);
      const int dx = shiftOf(t, o->smoothDirection[0]), dy = shiftOf(t, o->smoothDirection[1]);
      ZuRect predicted = o->prevBlob.box;
      predicted.x += dx, predicted.y += dy;
      // The cheap box test comes first, so the pixel comparison is done only for pairs that can
      // overlap.
      if (overlapArea(predicted, blob->box) <= 0.0f) continue;
      // The blob against the previous footprint shifted back by that motion: a blob pixel at c
      // was the object's at c - (dx, dy).
      const int overlap = zuTrackerManager_CountOverlap(m, o, c->objectLabels2, o->id + 1, blob,
                                                        c->blobLabels, b + 1, -dx, -dy);
      if (overlap <= 0) continue;
      // More than a fifth of the object's former pixels or more than half of the blob's is enough.
      // For an object of 1000 pixels and a blob of 300, an overlap of 201 passes by the first test
      // and 151 by the second. The products use 64 bits.
      if (!(int64_t{o->prevPixelCount} < 5 * int64_t{overlap} ||
            int64_t{blob->pixelCount} < 2 * int64_t{overlap}))
        continue;
      cand.push_back(i);
      // Counts the blobs the object shares with others. It is raised for each candidate before the
      // number of candidates is known, and a sole candidate gets it back below.
      ++o->occluded;
    }
    if (cand.empty()) continue;
    if (cand.size() == 1) {
      zuObject* o = objectAt(list, cand[0]);
      --o->occluded;
      give(m, o, b);
      continue;
    }
    const zuInputData* settings = m->allData->inputData;
    if (settings->cameraView == 1 && settings->cameraFieldOfView == 2)
      zuTrackerOF_AdjustOverheadCandidates(m, cand.data(), static_cast<int>(cand.size()));
    // The split works on a copy of the blob, because it updates objects and marks the listed blob
    // while it still needs the original box.
    const zuBlob shared = *blob;
    zuTrackerOF_SplitBlobByFeatures(m, &shared, b, cand.data(), static_cast<int>(cand.size()));
    // The blob counts as taken even if no candidate received a share, so it does not start a new
    // object in the middle of an overlap.
    if (int32_t* s = stateOf(m, b)) *s = kZuBlobAssigned;
  }
  // An occluded object that lost most of its clear points merges into the object it hides
  // behind, when that one still holds its own.
  auto strongArea = [](const zuObject* o) {
    return int64_t{o->featureState[kZuFeatStrongBounds + 2]} * o->featureState[kZuFeatStrongBounds + 3];
  };
  auto clearArea = [](const zuObject* o) {
    return int64_t{o->featureState[kZuFeatClearBounds + 2]} * o->featureState[kZuFeatClearBounds + 3];
  };
  for (int i = 0; i < objectCount(list); ++i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr || o->occluded <= 0) continue;
    // Both the number of clear points and the area they span have to fall below a quarter of the
    // values from before the overlap. With 20 strong points then, at most 4 may be left now.
    if (!(o->featureState[kZuFeatSeededClear] < o->featureState[kZuFeatStrong] / 4 &&
          strongArea(o) < clearArea(o) / 4))
      continue;
    int t = -1;
    if (zuTrackerManager_FindMergeTarget(m, i, 0, &t) != ZU_RESULT_OK || t < 0 || t == i) continue;
    zuObject* target = objectAt(list, t);
    if (target == nullptr || o->confirmTime == o->creationTime ||
        !(strongArea(target) > clearArea(target) / 2) ||
        !(target->featureState[kZuFeatSeededClear] > target->featureState[kZuFeatStrong] / 2))
      continue;
    // An object whose first confirmation time equals its creation time passes nothing on to the
    // target. It is marked finished and stays in the list until BeginFrame removes it.
    if (o->firstConfirmTime == o->creationTime) {
      o->flags = kZuObjectFinished;
      continue;
    }
    zuObject_MergeInto(m->allData, target, o);
    // The record is removed only after its data went to the target, and o must not be used from
    // here on. Stepping back lets the loop visit the object that moved into this place.
    zuObjectList_RemoveAt(list, i);
    --i;
  }
  // Two occluded objects whose flow boxes coincide: the one that kept its clear points absorbs
  // the one that lost them.
  for (int i = 0; i + 1 < objectCount(list); ++i) {
    for (int j = 0; j < objectCount(list); ++j) {
      zuObject* a = objectAt(list, i);
      zuObject* b = objectAt(list, j);
      if (a == nullptr || b == nullptr || i == j || a->occluded <= 0 || b->occluded <= 0) continue;
      const ZuRect fa{a->featureState[kZuFeatFlowBox], a->featureState[kZuFeatFlowBox + 1],
                      a->featureState[kZuFeatFlowBox + 2], a->featureState[kZuFeatFlowBox + 3]};
      const ZuRect fb{b->featureState[kZuFeatFlowBox], b->featureState[kZuFeatFlowBox + 1],
                      b->featureState[kZuFeatFlowBox + 2], b->featureState[kZuFeatFlowBox + 3]};
      const int64_t aa = boxArea(fa), ab = boxArea(fb);
      // Only the larger box may absorb the smaller one, and an empty flow box takes part on
      // neither side. This also keeps the division below from meeting a zero area.
      if (aa < ab || std::min(aa, ab) <= 0) continue;
      if (!(a->featureState[kZuFeatSeededClear] >= a->featureState[kZuFeatStrong] / 2 &&
            b->featureState[kZuFeatSeededClear] < b->featureState[kZuFeatStrong] / 2))
        continue;
      // At least three quarters of the smaller flow box have to lie inside the larger one.
      if (overlapArea(fa, fb) / static_cast<double>(std::min(aa, ab)) < 0.75) continue;
      zuObject_MergeInto(m->allData, a, b);
      zuObjectList_RemoveAt(list, j);
      // Removing an entry before the absorbing object moves that object down by one, so i follows
      // it. The step back of j makes the loop look at the entry that moved up.
      if (j < i) --i;
      --j;
    }
  }
  return ZU_RESULT_OK;
}

// Thins the candidates of a shared blob before it is split. Dropped entries become -1 and are not
// removed, because the split uses the position in the array as the candidate's number.
zuEngineResult zuTrackerOF_AdjustOverheadCandidates(zuTrackerManager* m, int32_t* cand, int k) {
  if (!bound(m) || cand == nullptr) return ZU_RESULT_NULL;
  zuObjectList* list = m->allData->commonData->objectList;
  auto objectOf = [&](int i) { return cand[i] >= 0 ? objectAt(list, cand[i]) : nullptr; };
  bool anyValid = false;
  for (int i = 0; i < k; ++i)
    if (const zuObject* o = objectOf(i)) anyValid = anyValid || o->validationPassed != 0;
  if (!anyValid) return ZU_RESULT_OK;
  // As soon as one candidate has passed validation, those that have not are dropped. If none has
  // passed, the list stays untouched.
  for (int i = 0; i < k; ++i)
    if (const zuObject* o = objectOf(i); o != nullptr && o->validationPassed == 0) cand[i] = -1;
  int n = 0;
  float sx = 0, sy = 0, amax = 0;
  for (int i = 0; i < k; ++i) {
    const zuObject* o = objectOf(i);
    if (o == nullptr) continue;
    for (const zuFeatureSlot& f : o->features)
      if (f.strength > 0) ++n, sx += f.stepX, sy += f.stepY;
    amax = std::max(amax, static_cast<float>(boxArea(o->blob.box)));
  }
  // Nothing further is dropped unless the candidates really mix: one of them needs more than a
  // third of its active points inside the widened flow boxes of the others.
  bool intrudes = false;
  for (int i = 0; i < k && !intrudes; ++i) {
    const zuObject* c = objectOf(i);
    if (c == nullptr) continue;
    int p = 0;
    for (int j = 0; j < k; ++j) {
      const zuObject* d = objectOf(j);
      if (d == nullptr || j == i) continue;
      const int* fb = &d->featureState[kZuFeatFlowBox];
      const float gx = static_cast<float>(fb[2] / 8), gy = static_cast<float>(fb[3] / 8);
      for (const zuFeatureSlot& f : c->features)
        if (f.strength > 0 && f.x >= fb[0] - gx && f.x <= fb[0] + fb[2] + gx && f.y >= fb[1] - gy &&
            f.y <= fb[1] + fb[3] + gy)
          ++p;
    }
    // With 12 active points, 5 hits are enough and 4 are not. A point that lies in the boxes of
    // two others counts twice.
    intrudes = 3 * p > c->featureState[kZuFeatActive];
  }
  if (!intrudes || n == 0) return ZU_RESULT_OK;
  const float mx = sx / n, my = sy / n;
  int worst = -1;
  float worstScore = 0.0f;
  for (int i = 0; i < k; ++i) {
    const zuObject* o = objectOf(i);
    if (o == nullptr) continue;
    const float area = static_cast<float>(boxArea(o->blob.box));
    // The score grows with the distance from the mean motion and with smallness: a box a quarter
    // the size of the largest has its deviation counted four times. On a tie the later candidate
    // is taken.
    const float score = (area > 0.0f ? amax / area : 0.0f) *
                        (sq(o->smoothDirection[0] - mx) + sq(o->smoothDirection[1] - my));
    if (worst < 0 || score >= worstScore) worst = i, worstScore = score;
  }
  if (worst >= 0) cand[worst] = -1;
  return ZU_RESULT_OK;
}

// Takes a small, distant blob away from a growing object that holds several, at most one per
// object in a call. It relies on the blob lists that the matching of this frame has filled.
zuEngineResult zuTrackerOF_DetachStrayBlobs(zuTrackerManager* m) {
  if (!bound(m) || m->blobStates == nullptr || m->allData->commonData->blobList == nullptr ||
      m->allData->commonData->objectList == nullptr)
    return ZU_RESULT_NULL;
  zuCommonData* c = m->allData->commonData;
  zuObjectList* list = c->objectList;
  const uint32_t now = nowOf(m);
  for (int i = 0; i < objectCount(list); ++i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr) continue;
    const int nb = std::clamp(o->blobCount, 0, static_cast<int>(kZuObjectMaxBlobs));
    // An object with a single blob restarts its timer in each frame. linkTime thus measures how
    // long the object has held several blobs, or how long ago it last gave one up.
    if (nb < 2) {
      o->linkTime = now;
      continue;
    }
    ZuRect boxes[kZuObjectMaxBlobs], feat[kZuObjectMaxBlobs];
    bool listed[kZuObjectMaxBlobs] = {};
    int main = -1;
    int64_t mainScore = 0;
    for (int e = 0; e < nb; ++e) {
      const int b = o->blobIndices[e];
      const int32_t* st = stateOf(m, b);
      const zuBlob* blob = blobAt(c->blobList, b);
      if (st == nullptr || *st == 0 || blob == nullptr) continue;
      listed[e] = true;
      boxes[e] = blob->box;
      const ZuRect& bx = blob->box;
      int count = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      for (const zuFeatureSlot& f : o->features) {
        if (f.strength <= 0 || f.x < bx.x || f.x >= bx.x + bx.width || f.y < bx.y ||
            f.y >= bx.y + bx.height)
          continue;
        const int px = roundHalfAway(f.x), py = roundHalfAway(f.y);
        if (count == 0) x0 = x1 = px, y0 = y1 = py;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        ++count;
      }
      // Two points or more give the span they cover; with fewer the blob's box stands in. Such a
      // blob scores 0 and so cannot become the main one.
      feat[e] = count >= 2 ? ZuRect{x0, y0, x1 - x0, y1 - y0} : bx;
      const int64_t score = count >= 2 ? int64_t{count} * feat[e].width * feat[e].height : 0;
      if (score > mainScore) mainScore = score, main = e;
    }
    // The main blob, with many points spread widely, is the body that must not be detached. If no
    // blob qualifies, the object is left alone.
    if (main < 0) continue;
    int growing = 0;
    if (zuTrackerManager_IsGrowing(m, o, &growing) != ZU_RESULT_OK || growing == 0) continue;
    int pick = -1;
    int64_t pickArea = 0;
    for (int e = 0; e < nb; ++e) {
      const zuBlob* blob = listed[e] ? blobAt(c->blobList, o->blobIndices[e]) : nullptr;
      if (blob == nullptr || e == main || feat[e].width == 0 || feat[e].height == 0 ||
          blob->pixelCount >= o->pixelCount)
        continue;
      bool anyRest = false;
      // rest is the box around the object's other blobs, and all is the box including this one.
      // Comparing them shows how much the candidate stretches the object.
      Edges rest{0, 0, 0, 0}, all = edgesOf(boxes[e]);
      for (int q = 0; q < nb; ++q) {
        if (!listed[q]) continue;
        all = unite(all, edgesOf(boxes[q]));
        if (q == e) continue;
        rest = anyRest ? unite(rest, edgesOf(boxes[q])) : edgesOf(boxes[q]);
        anyRest = true;
      }
      if (!anyRest) continue;
      const Edges be = edgesOf(boxes[e]);
      double gx = 0, gy = 0;
      gaps(be, rest, &gx, &gy);
      const double bw = boxes[e].width, bh = boxes[e].height;
      const double rw = static_cast<double>(rest.r - rest.l), rh = static_cast<double>(rest.b - rest.t);
      const double dW = static_cast<double>(all.r - all.l) - rw, dH = static_cast<double>(all.b - all.t) - rh;
      // The squared gap is held against the sum of the four side lengths. For a blob of 10 by 20
      // beside a rest of 40 by 80 the sum is 150, so a gap of 13 pixels is far enough and 12 is
      // not.
      if (!(gx * gx + gy * gy >= bw + bh + rw + rh)) continue;
      // Distance alone is not enough. The blob also has to widen or heighten the object by more
      // than a quarter of the rest, or by more than four times its own side.
      if (!(dW > std::trunc(rw / 4) || dW > 4 * bw || dH > std::trunc(rh / 4) || dH > 4 * bh))
        continue;
      const int64_t a = boxArea(boxes[e]);
      if (a > 0 && (pick < 0 || a < pickArea)) pick = e, pickArea = a;
    }
    // The smallest far blob goes, but not before more than 260 ms have passed on the timer, so a
    // blob that is apart only for a moment stays with its object.
    if (pick < 0 || zuEngineClock_AbsDiff(o->linkTime, now) <= 260) continue;
    const int b = o->blobIndices[pick];
    o->linkTime = now;
    zuObject_DetachBlob(m->allData, o, b);
    bool held = false;
    for (int j = 0; j < objectCount(list) && !held; ++j) {
      const zuObject* other = objectAt(list, j);
      for (int e = 0; other != nullptr && e < std::clamp(other->blobCount, 0, 10); ++e)
        held = held || other->blobIndices[e] == b;
    }
    // A blob that no object holds any more is barred from starting one, as it would otherwise
    // appear as a new object in this frame.
    if (!held)
      if (int32_t* st = stateOf(m, b)) *st = kZuBlobNoStart;
    // The object's box changes abruptly with the loss of the blob, so the old filter state is
    // dropped.
    zuKalmanTrack_Release(&o->kalman);
  }
  return ZU_RESULT_OK;
}

// Joins parts of one physical object when together they fit the scene model's expected size better
// than either does alone. Without a model there is nothing to compare with, and the call ends with
// 1.
zuEngineResult zuTrackerManager_MergeSplitObjects(zuTrackerManager* m) {
  if (!bound(m)) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModelFor(data, 4, &model) != ZU_RESULT_OK || model == nullptr)
    return ZU_RESULT_OK;
  zuObjectList* list = c->objectList;
  const uint32_t now = nowOf(m);
  // The mean deviation of both ratios from the ideal 1: ratios of 0.5 and 0.8 give 0.35.
  auto dev = [](float rw, float rh) { return (std::fabs(rw - 1.0f) + std::fabs(rh - 1.0f)) / 2.0f; };
  auto live = [](const zuObject* o) {
    return o->pixelCount > 0 && measured(o) && o->flags != kZuObjectFinished;
  };
  // Each round merges just the best pair and then searches again, because the merge changes the
  // box and with it all comparisons. The absorbed object drops out through its finished flag, and
  // the guard limits the rounds in any case.
  for (int guard = 0; guard < kZuObjectListMax; ++guard) {
    const int n = objectCount(list);
    int pa = -1, pb = -1;
    float bestGain = 0.0f;
    for (int i = 0; i < n; ++i) {
      zuObject* a = objectAt(list, i);
      if (a == nullptr || a->firstConfirmTime != a->creationTime || !live(a)) continue;
      for (int j = 0; j < n; ++j) {
        zuObject* b = objectAt(list, j);
        if (b == nullptr || j == i || !live(b)) continue;
        double gx = 0, gy = 0;
        gaps(edgesOf(a->blob.box), edgesOf(b->blob.box), &gx, &gy);
        // The allowed gap grows with the boxes. For boxes of 40 by 80 and 40 by 20 the sides add
        // up to 180, so 13 pixels apart still counts as near and 14 does not.
        if (!(gx * gx + gy * gy < static_cast<double>(a->blob.box.width) + a->blob.box.height +
                                      b->blob.box.width + b->blob.box.height))
          continue;
        float r[6] = {-1, -1, -1, -1, -1, -1};
        zuTrackerManager_SizeRatio(m, &a->blob, nullptr, &r[0], &r[1]);
        zuTrackerManager_SizeRatio(m, &b->blob, nullptr, &r[2], &r[3]);
        zuTrackerManager_SizeRatio(m, &a->blob, &b->blob, &r[4], &r[5]);
        // A ratio of -1 means that no expected size is known there, so the pair is left out.
        if (!std::all_of(r, r + 6, [](float v) { return v > 0.0f; })) continue;
        // The union has to beat the better of the two parts. Two halves with full width and half
        // height deviate by 0.25 each and their union by 0, which is a gain of 0.25.
        const float d = std::min(dev(r[0], r[1]), dev(r[2], r[3])), du = dev(r[4], r[5]);
        if (!(du < d)) continue;
        if (pa < 0 || d - du < bestGain) pa = i, pb = j, bestGain = d - du;
      }
    }
    if (pa < 0) break;
    zuObject* absorbed = objectAt(list, pa);
    zuObject* absorbing = objectAt(list, pb);
    // When the partner is confirmed but younger, the roles are exchanged, so the record with the
    // longer history survives.
    if ((absorbing->flags & kZuObjectConfirmed) != 0 &&
        zuEngineClock_AbsDiff(absorbing->creationTime, now) <
            zuEngineClock_AbsDiff(absorbed->creationTime, now))
      std::swap(absorbed, absorbing);
    ZuImage* re = m->reassignLabels;
    const ZuImage* labels = c->objectLabels;
    if (!isImage(re) || !isImage(labels)) break;
    // The scratch image receives only the absorbed object's pixels, under its own label. The
    // update thus works on exactly these pixels and not on those of neighbours inside the same
    // box.
    std::memset(re->imageData, 0, static_cast<size_t>(re->imageSize));
    const int W = std::min(re->width, labels->width), H = std::min(re->height, labels->height);
    const ZuRect& bx = absorbed->blob.box;
    const uint16_t want = static_cast<uint16_t>(absorbed->id + 1);
    for (int r = std::max(bx.y, 0); r < std::min<int64_t>(int64_t{bx.y} + bx.height, H); ++r) {
      const uint16_t* l = row16(labels, r);
      uint16_t* out = row16(re, r);
      for (int q = std::max(bx.x, 0); q < std::min<int64_t>(int64_t{bx.x} + bx.width, W); ++q)
        if (l[q] == want) out[q] = want;
    }
    zuObject_UpdateFromBlob(absorbing, &bx, absorbed->id, data, re);
    zuObject_AddBlobsOf(data, absorbing, absorbed);
    // This assignment replaces all flags, which is what the live test above compares against.
    absorbed->flags = kZuObjectFinished;
  }
  return ZU_RESULT_OK;
}

// Last attempt for confirmed objects that found no blob in this frame: it takes free blobs from
// the area the object can have reached.
zuEngineResult zuTrackerOF_MatchNearestByFlow(zuTrackerManager* m) {
  if (!bound(m) || m->blobStates == nullptr) return ZU_RESULT_NULL;
  zuCommonData* c = m->allData->commonData;
  zuObjectList* list = c->objectList;
  const int n = objectCount(list);
  const int nb = c->blobList != nullptr ? c->blobList->count : 0;
  for (int i = 0; i < n; ++i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr) continue;
    const uint32_t want = kZuObjectConfirmed | kZuObjectNotMeasured;
    if ((o->flags & want) != want) continue;
    const float t = elapsedSince(m, o->lastSeenTime);
    const ZuRect P = o->prevBlob.box;
    // One box is moved by the slowest and one by the fastest point velocity, the latter with a
    // fifth added. After 200 ms at 0.05 and 0.1 pixels per ms they lie 10 and 24 pixels on, and
    // the search area spans both.
    const ZuRect A{P.x + shiftOf(t, o->flowState[0]), P.y + shiftOf(t, o->flowState[1]), P.width,
                   P.height};
    const ZuRect B{P.x + shiftOf(t, 1.2f * o->flowState[2]),
                   P.y + shiftOf(t, 1.2f * o->flowState[3]), P.width, P.height};
    const int left = std::min(A.x, B.x), top = std::min(A.y, B.y);
    const ZuRect search{left, top, std::max(A.x + A.width, B.x + B.width) - left,
                        std::max(A.y + A.height, B.y + B.height) - top};
    for (int b = 0; b < nb; ++b) {
      const int32_t* state = stateOf(m, b);
      const zuBlob* blob = blobAt(c->blobList, b);
      if (state == nullptr || *state != kZuBlobFree || blob == nullptr) continue;
      const double inter = 16.0 * overlapArea(search, blob->box);
      // More than a sixteenth of the blob's box or of the object's box is enough: a blob box of
      // 1600 needs an overlap above 100. All free blobs that pass go to the object, so one that
      // broke apart is collected whole.
      if (inter > static_cast<double>(boxArea(blob->box)) ||
          inter > static_cast<double>(boxArea(P)))
        give(m, o, b);
    }
  }
  return ZU_RESULT_OK;
}

// Runs one frame. The results of the single steps are not passed on, so the caller gets 1 even if
// a step fails, and 0 or a step's error code does not reach it. The three integers are not used.
zuEngineResult zuTrackerManager_TrackByOpticalFlow(zuTrackerManager* m, int, int, int) {
  if (!bound(m)) return ZU_RESULT_NULL;
  zuTrackerOF_TrackFeatures(m);
  // Without its frame state the matching cannot run, so the frame ends here.
  if (zuTrackerManager_BeginFrame(m) != ZU_RESULT_OK) return ZU_RESULT_OK;
  zuTrackerOF_MatchByFlow(m);
  zuTrackerOF_DetachStrayBlobs(m);
  zuTrackerManager_MergeSplitObjects(m);
  // The remaining free blobs are offered to unmatched objects first. In the reverse order
  // CreateObjectsFromBlobs would start new objects from blobs that belong to known ones.
  zuTrackerOF_MatchNearestByFlow(m);
  zuTrackerManager_CreateObjectsFromBlobs(m);
  zuTrackerManager_UpdateObjects(m);
  zuTrackerManager_MergeFragments(m);
  return ZU_RESULT_OK;
}
