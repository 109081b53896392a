/*
 * Turns the box positions of tracked objects into in and out counts per line. Each frame
 * zuCounterManager_Process walks the line states and zuCounterManager_ProcessLine hands the
 * objects, or a group's members with the group's box, to processObject. That takes the zone from
 * zuCounterManager_LineZone, feeds it through applyZone into the object's history and sends a
 * finished crossing to addCount or to a waiting counter; checkSplit then looks for a crossing
 * hidden by a split. The steps share the line state and its record list, whose record pointers
 * hold only until the next findOrAdd. Create comes first, then SetVideoFormat, which installs the
 * callbacks that build line states.
 */
#include "zuCounterManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "CommonClasses/zuIdList.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuEventManager.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr const char* kTrace = "zuCounterManager_Process";

// Start values for a record that findOrAdd appends. Zone 0 makes processObject call initZone, and
// groupId -1 means there is no group to take zones from.
const zuCounterObject kObjectTemplate = {-1, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0};

// Adds in 64 bits and clamps to the int32_t range, so a count at 2147483647 stays there instead of
// wrapping to a negative number.
int32_t addSaturated(int32_t a, int32_t n) {
  const int64_t v = static_cast<int64_t>(a) + n;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

// Counts n crossings of object id in one direction, with their events while events are on.
void addCount(zuCounterLineState* line, int objectId, int n, bool in) {
  // The settle functions pass their waiting counters unchecked, so 0 has to end here without
  // touching the count or raising an event.
  if (n < 1) return;
  int32_t& count = in ? line->countIn : line->countOut;
  count = addSaturated(count, n);
  zuAllData* data = line->allData;
  // The count is already stored at this point: with events off it still grows, and only the two
  // raises below are skipped.
  if (data == nullptr || data->inputData == nullptr || data->inputData->prop1001 == 0) return;
  zuZoneDetector_RaiseEvent(data, in ? ZU_EVENT_LINE_CROSSED_IN : ZU_EVENT_LINE_CROSSED_OUT,
                            objectId, line->key, n, 0);
  zuZoneDetector_RaiseEvent(data, ZU_EVENT_LINE_COUNT_CHANGED, objectId, line->key, -1, 0);
}

// Waiting crossings of a record are counted, both directions, and cleared.
void settle(zuCounterLineState* line, zuCounterObject* r, int32_t* pendingIn, int32_t* pendingOut) {
  // Both counters are read and zeroed before anything is counted, so a second settle of the same
  // record adds nothing. Out is counted first, so its events come before those of in.
  const int out = *pendingOut, in = *pendingIn;
  *pendingIn = 0;
  *pendingOut = 0;
  addCount(line, r->id, out, false);
  addCount(line, r->id, in, true);
}

void settleAll(zuCounterLineState* line, zuCounterObject* r) {
  settle(line, r, &r->groupPendingIn, &r->groupPendingOut);
  settle(line, r, &r->unconfirmedPendingIn, &r->unconfirmedPendingOut);
}

// A record about to be swept: an object never seen confirmed and unsuspected is no object to
// count; one that was is counted in one direction only, out when it holds an out crossing.
void settleSwept(zuCounterLineState* line, zuCounterObject* r) {
  // Group and unconfirmed waits are merged per direction. With groupPendingIn 1 and
  // unconfirmedPendingOut 2, in is 1 and out is 2: two are counted as out and the single in
  // crossing is dropped.
  const int in = addSaturated(r->groupPendingIn, r->unconfirmedPendingIn);
  const int out = addSaturated(r->groupPendingOut, r->unconfirmedPendingOut);
  r->groupPendingIn = r->groupPendingOut = r->unconfirmedPendingIn = r->unconfirmedPendingOut = 0;
  if (r->qualified == 0) return;
  if (out >= 1)
    addCount(line, r->id, out, false);
  else
    addCount(line, r->id, in, true);
}

// Gives the distance from the endless line through the end points, divided by the segment's
// length; positive on the in side. The caller uses the sign alone.
float sideOf(const zuCounterLineState* line, float px, float py) {
  return line->side[0] * px + line->side[1] * py + line->side[2];
}

// Records a change of zone. A repeated zone leaves the history untouched, so an object standing
// still for many frames does not push out its older zones.
void applyZone(zuCounterObject* r, int z) {
  if (z == r->zone) return;
  // Moving between beside and across without leaving the line is one contact with it, kept as
  // across. Zones 2, 4, 3, 1 therefore give the history (2, 3, 1) and count, while 2, 4, 1 stays
  // (2, 4, 1) and does not.
  if ((r->zone == kZuLineZoneBeside && z == kZuLineZoneAcross) ||
      (r->zone == kZuLineZoneAcross && z == kZuLineZoneBeside)) {
    r->zone = kZuLineZoneAcross;
    return;
  }
  r->zone2Back = r->zone1Back;
  r->zone1Back = r->zone;
  r->zone = z;
}

bool historyHas(const zuCounterObject* r, int z) {
  return r->zone2Back == z || r->zone1Back == z || r->zone == z;
}

// A 0 in the pattern demands an empty place, which is how checkSplit picks out objects whose
// history is still short.
bool historyIs(const zuCounterObject* r, int a, int b, int c) {
  return r->zone2Back == a && r->zone1Back == b && r->zone == c;
}

// Holds for the current sighting and can be lost again; the record's qualified field remembers
// that it held once.
bool qualified(const zuObject* o) { return (o->flags & kZuObjectConfirmed) != 0 && o->suspect == 0; }

// Cosine of the angle between two vectors; 0 when either has no length.
float cosine(float ax, float ay, float bx, float by) {
  const float la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  // The negated comparisons also catch NaN. The 0 returned here makes the product in checkSplit 0,
  // which ends that check for an object that has not moved from its entry place.
  if (!(la > 0.0f) || !(lb > 0.0f)) return 0.0f;
  return (ax * bx + ay * by) / (la * lb);
}

float centreX(const zuBlob& b) { return static_cast<float>(b.box.x) + 0.5f * static_cast<float>(b.box.width); }
float centreY(const zuBlob& b) { return static_cast<float>(b.box.y) + 0.5f * static_cast<float>(b.box.height); }

// The pointer handed out goes into the list's own storage, and an append may move it. Code that
// needs two records copies the first one, then looks up the second.
int findOrAdd(zuCounterLineState* line, int id, zuCounterObject** r) {
  void* p = nullptr;
  const int res = zuIdList_FindOrAdd(line->objects, id, &kObjectTemplate, &p);
  *r = static_cast<zuCounterObject*>(p);
  return res;
}

// The first history of a record: a former group member young enough takes the group's zones;
// an older object replays its path.
int initZone(zuCounterLineState* line, const zuObject* o, zuCounterObject** rp) {
  zuCounterObject* r = *rp;
  // processObject sets firstSeen just before this call when an object is first seen alone, so a
  // former member arrives with an age near 0 and takes the group branch.
  const uint32_t age = zuEngineClock_Diff(r->firstSeen, nowOf(line->allData));
  if (age < kZuCounterInitAgeMs && r->groupId != -1) {
    const int groupId = r->groupId;
    zuCounterObject* g = nullptr;
    if (findOrAdd(line, groupId, &g) != 1) return ZU_RESULT_NO_MEMORY;
    // Copied by value because g may point to old storage after the next findOrAdd.
    const zuCounterObject copy = *g;
    if (findOrAdd(line, o->id, rp) != 1) return ZU_RESULT_NO_MEMORY;  // the append may move
    r = *rp;
    // A group record without history has nothing to give; the zones stay 0 and processObject then
    // starts the history with the current zone.
    if (copy.zone != 0) {
      r->zone2Back = copy.zone2Back;
      r->zone1Back = copy.zone1Back;
      r->zone = copy.zone;
    }
    // Used up after one try, so a later rebuild of the history does not take the same group's
    // zones again.
    r->groupId = -1;
  } else if (age >= kZuCounterInitAgeMs && o->pathCount >= 2) {
    // The replay only fills the history and counts nothing itself. If it ends in (2, 3, 1) and the
    // current zone is 1 too, processObject finds the crossing right after the return.
    const int n = std::min<int>(o->pathCount, kZuObjectPathLength);
    for (int i = 0; i < n; ++i) {
      const zuPathEntry& e = o->path[i];
      applyZone(r, zuCounterManager_LineZone(line, e.boxX, e.boxY, e.boxWidth, e.boxHeight));
    }
  }
  return ZU_RESULT_OK;
}

// A crossing made while the object was part of the object it split from.
int checkSplit(zuCounterLineState* line, const zuObject* o, int n) {
  // The check is limited to a measured, qualified single object with a linked partner, whose
  // confirm time still equals its first one. Every other case returns OK because having nothing to
  // check is no failure.
  if ((o->flags & kZuObjectNotMeasured) != 0 || o->pixelCount <= 0 || o->isGroup != 0 ||
      !qualified(o) || o->confirmTime != o->firstConfirmTime ||
      (o->splitState != 2 && o->splitState != 3) || o->linkedId == -1)
    return ZU_RESULT_OK;
  zuObject* p = nullptr;
  if (zuObjectList_FindById(line->allData->commonData->objectList, o->linkedId, &p) != 1 ||
      p == nullptr || (p->flags & kZuObjectConfirmed) == 0)
    return ZU_RESULT_OK;
  // The line normal, pointing to the in side (the gradient of the side function).
  const float bx = static_cast<float>(line->by - line->ay);
  // These two differences are side[0] and side[1] times the squared length of the segment; the
  // cosine removes the scale, so the integer end points serve here.
  const float by = static_cast<float>(line->ax - line->bx);
  const float ox = centreX(o->blob), oy = centreY(o->blob);
  // c1 compares the object's way since its entry with the normal, c2 its offset from the partner.
  // Only a product above 0 goes on: the object moved towards the side on which it now lies from
  // the partner. For example -0.6 and -0.5 give 0.3 and pass, while 0.6 and -0.5 do not.
  const float c1 = cosine(ox - centreX(o->entryBlob), oy - centreY(o->entryBlob), bx, by);
  const float c2 = cosine(ox - centreX(p->blob), oy - centreY(p->blob), bx, by);
  if (!(c1 * c2 > 0.0f)) return ZU_RESULT_OK;
  const int pid = p->id;
  zuCounterObject* pr = nullptr;
  // The partner is looked up first and copied, so that r, fetched last, is still valid when it is
  // written below.
  if (findOrAdd(line, pid, &pr) != 1) return ZU_RESULT_NO_MEMORY;
  const zuCounterObject pc = *pr;
  zuCounterObject* r = nullptr;
  if (findOrAdd(line, o->id, &r) != 1) return ZU_RESULT_NO_MEMORY;
  // Combines the object's short history with the partner's longer one. An object known only on the
  // in side, (0, 0, 1), whose partner holds (0, 2, 3), must have crossed while both were one, and
  // counts as in.
  const bool in = (historyIs(r, 0, kZuLineZoneIn, kZuLineZoneAcross) && historyHas(&pc, kZuLineZoneOut)) ||
                  (historyIs(r, 0, 0, kZuLineZoneIn) && historyHas(&pc, kZuLineZoneOut) &&
                   historyHas(&pc, kZuLineZoneAcross));
  // The mirror: o went out of the other while it crossed towards the out side.
  const bool out = (historyIs(r, 0, kZuLineZoneOut, kZuLineZoneAcross) && historyHas(&pc, kZuLineZoneIn)) ||
                   (historyIs(r, 0, 0, kZuLineZoneOut) && historyHas(&pc, kZuLineZoneIn) &&
                    historyHas(&pc, kZuLineZoneAcross));
  if ((!in && !out) || r->splitCounted != 0) return ZU_RESULT_OK;
  // The reset makes the next sighting rebuild the history; the mark keeps the same partner,
  // still across the line, from counting the object again.
  r->zone2Back = r->zone1Back = r->zone = 0;
  r->splitCounted = 1;
  addCount(line, o->id, n, in);
  return ZU_RESULT_OK;
}

// Handles one object on one line for one frame. g is the group the object belongs to, or null when
// it is seen alone; the group lends only its box and id, while confirmation and person count come
// from the object itself.
int processObject(zuCounterLineState* line, const zuObject* o, const zuObject* g) {
  const ZuRect& box = g != nullptr ? g->blob.box : o->blob.box;
  const int z = zuCounterManager_LineZone(line, box.x, box.y, box.width, box.height);
  zuCounterObject* r = nullptr;
  if (findOrAdd(line, o->id, &r) != 1) return ZU_RESULT_NO_MEMORY;
  const bool ok = qualified(o);
  if (g == nullptr) {
    // Waiting crossings are settled before this frame's zone is applied, so older crossings reach
    // the count ahead of a new one.
    if (ok) settleAll(line, r);
    r->inGroup = 0;
    if (r->firstSeen == 0) r->firstSeen = nowOf(line->allData);
  } else {
    r->inGroup = 1;
    r->groupId = g->id;
    // Restarts the age: the next sighting alone sets a new time, which lets initZone recognise a
    // fresh former member.
    r->firstSeen = 0;
  }
  r->confirmed = ok ? 1 : 0;
  if (ok) r->qualified = 1;
  // initZone may append to the list, so it gets the address of r and replaces the pointer when the
  // record has to be looked up again.
  if (r->zone == 0 && initZone(line, o, &r) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  applyZone(r, z);
  const bool in = historyIs(r, kZuLineZoneOut, kZuLineZoneAcross, kZuLineZoneIn);
  const bool out = historyIs(r, kZuLineZoneIn, kZuLineZoneAcross, kZuLineZoneOut);
  // Worked out before the crossing test because checkSplit needs the same number even when no
  // crossing was completed here.
  const int n = line->areaBased != 0 ? zuCounterManager_PersonCount(line, o) : 1;
  if (in || out) {
    // Membership is tested before confirmation, so an unconfirmed member's crossing waits in the
    // group counters. Both kinds of waiting counter are emptied together by settleAll or
    // settleSwept.
    if (r->inGroup != 0)
      (in ? r->groupPendingIn : r->groupPendingOut) += n;
    else if (r->confirmed == 0)
      (in ? r->unconfirmedPendingIn : r->unconfirmedPendingOut) += n;
    else
      addCount(line, o->id, n, in);
    // Only the present zone is kept. Otherwise (2, 3, 1) would match again on each following
    // frame; as (0, 0, 1) it can still grow into (1, 3, 2), an out crossing, when the object turns
    // back.
    r->zone2Back = 0;
    r->zone1Back = 0;
  }
  return checkSplit(line, o, n);
}

// Trapezoid membership: rises on (a, b), full on [b, c], falls on (c, d).
float trapezoid(float x, float a, float b, float c, float d) {
  // The full range is tested first, so equal bounds form a plain step without a division. With
  // bounds 2, 4, 6, 8 a value of 3 gives (3 - 2) / (4 - 2) = 0.5, and 7 gives 0.5 on the falling
  // edge.
  if (x >= b && x <= c) return 1.0f;
  if (x > a && x < b) return b > a ? (x - a) / (b - a) : 1.0f;
  if (x > c && x < d) return d > c ? (d - x) / (d - c) : 0.0f;
  return 0.0f;
}

// Null when the key has no line state; a caller that cannot rule this out has to test for it.
zuCounterLineState* stateOf(const zuCounterManager* m, int key) {
  return static_cast<zuCounterLineState*>(zuZoneStates_Find(&m->lines, static_cast<uint32_t>(key)));
}

// The build callback of the line states. It tests the record itself, since
// zuCounterManager_BuildLineState checks only for null arguments.
zuEngineResult buildFromStored(void* module, const void* stored, void* state) {
  const auto* line = static_cast<const iCounterLine*>(stored);
  if (!zuCounterManager_LineAcceptable(line)) return ZU_RESULT_FAIL;
  auto* st = static_cast<zuCounterLineState*>(state);
  // The callback is not told the host key, so the state starts with key 0;
  // zuCounterManager_CollectionProperty_SetElement writes the real one afterwards.
  const zuEngineResult r =
      zuCounterManager_BuildLineState(static_cast<zuCounterManager*>(module)->allData, 0, line, st);
  if (r != ZU_RESULT_OK) zuCounterManager_ReleaseLineState(st);
  return r;
}

// The collection handles line states as raw blocks and needs their size and both callbacks before
// it is bound.
void bindStates(zuCounterManager* m) {
  m->lines.stateSize = static_cast<int32_t>(sizeof(zuCounterLineState));
  m->lines.release = zuCounterManager_ReleaseLineState;
  m->lines.build = buildFromStored;
}

}  // namespace

// --- geometry ---------------------------------------------------------------------------------

int zuCounterManager_LineAcceptable(const iCounterLine* line) {
  if (line == nullptr) return 0;
  if (line->m_i_directionInX == 0 && line->m_i_directionInY == 0) return 0;
  // Has to come before the vertex loop, because it keeps the index inside the array. Counts of 1
  // and 2 pass and are treated as the end-point form.
  if (line->m_i_numVertices < 0 || line->m_i_numVertices > ZU_COUNTER_LINE_MAX_VERTICES) return 0;
  const bool polygon = line->m_i_numVertices >= 3;
  if (polygon) {
    // The unsigned cast tests both limits at once: -1 becomes 4294967295 and fails the comparison
    // with 100.
    for (int i = 0; i < line->m_i_numVertices; ++i)
      if (static_cast<uint32_t>(line->m_u_vertices[i].x) > 100u ||
          static_cast<uint32_t>(line->m_u_vertices[i].y) > 100u)
        return 0;
  } else if (static_cast<uint32_t>(line->m_i_x1) > 100u || static_cast<uint32_t>(line->m_i_y1) > 100u ||
             static_cast<uint32_t>(line->m_i_x2) > 100u || static_cast<uint32_t>(line->m_i_y2) > 100u) {
    return 0;
  }
  if (line->m_i_enableAreaBased != 0 && line->m_i_cameraHeight < 1) return 0;
  return 1;
}

// Lays a segment through the centre of the vertices' bounding box. At 640 x 480, x 40..60, y
// 30..70 and direction (1, 0) give w 134, h 196, half length 98 and centre (320, 240), hence the
// end points (50, 70) and (50, 29).
void zuCounterManager_PolygonToLine(iCounterLine* line, int width, int height) {
  if (line == nullptr || width < 1 || height < 1) return;
  const int n = std::min<int>(std::max(line->m_i_numVertices, 0), ZU_COUNTER_LINE_MAX_VERTICES);
  int minX = 100, maxX = 0, minY = 100, maxY = 0;
  for (int i = 0; i < n; ++i) {
    minX = std::min(minX, line->m_u_vertices[i].x);
    maxX = std::max(maxX, line->m_u_vertices[i].x);
    minY = std::min(minY, line->m_u_vertices[i].y);
    maxY = std::max(maxY, line->m_u_vertices[i].y);
  }
  const int w = ((maxX - minX + 1) * width) / 100;
  const int h = ((maxY - minY + 1) * height) / 100;
  const int big = std::max(w, h);
  // Half of the box's longer side, but at least 1, so a tiny polygon still gets a segment with
  // some length in pixels.
  const float L = static_cast<float>(big <= 3 ? 1 : big >> 1);
  const float cx = static_cast<float>(((maxX + minX) * width) / 200);
  const float cy = static_cast<float>(((maxY + minY) * height) / 200);
  // The direction is scaled to pixels before it is normalised, so that the segment is
  // perpendicular in the image and not merely in percent units.
  float ux = static_cast<float>(line->m_i_directionInX) * static_cast<float>(width);
  float uy = static_cast<float>(line->m_i_directionInY) * static_cast<float>(height);
  const float len = std::sqrt(ux * ux + uy * uy);
  if (len > 0.0f) {
    ux /= len;
    uy /= len;
  }
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  // (-uy, ux) is the direction turned by a right angle. The results are not clamped: a long box
  // near the image border can put an end point outside 0..100.
  line->m_i_x1 = static_cast<int32_t>((cx - L * uy) * 100.0f / W);
  line->m_i_y1 = static_cast<int32_t>((cy + L * ux) * 100.0f / H);
  line->m_i_x2 = static_cast<int32_t>((cx + L * uy) * 100.0f / W);
  line->m_i_y2 = static_cast<int32_t>((cy - L * ux) * 100.0f / H);
}

zuEngineResult zuCounterManager_BuildLineState(zuAllData* data, int key, const iCounterLine* record,
                                               zuCounterLineState* st) {
  if (data == nullptr || data->commonData == nullptr || record == nullptr || st == nullptr)
    return ZU_RESULT_NULL;
  const int W = data->commonData->internalWidth, H = data->commonData->internalHeight;
  iCounterLine line = *record;
  // Works on the local copy, so the host's record keeps its polygon and can be converted again at
  // another image size.
  if (line.m_i_numVertices >= 3) zuCounterManager_PolygonToLine(&line, W, H);
  // Clears the counts and the record list pointer, so a state whose build stops early can still go
  // through zuCounterManager_ReleaseLineState.
  std::memset(st, 0, sizeof(*st));
  st->key = key;
  st->allData = data;
  st->areaBased = line.m_i_enableAreaBased;
  st->cameraHeight = line.m_i_cameraHeight;
  st->enable = line.m_i_enable;
  st->sweepCountdown = kZuCounterSweepPeriod;
  // Geometry: the end points in float pixels, oriented so that the in direction points to the
  // positive side of s.
  const float sx = static_cast<float>(W) * 0.01f, sy = static_cast<float>(H) * 0.01f;
  const float p1x = static_cast<float>(line.m_i_x1) * sx, p1y = static_cast<float>(line.m_i_y1) * sy;
  const float p2x = static_cast<float>(line.m_i_x2) * sx, p2y = static_cast<float>(line.m_i_y2) * sy;
  // Equal end points are accepted by zuCounterManager_LineAcceptable; this mark is what makes
  // zuCounterManager_ProcessLine refuse the line.
  st->valid = (line.m_i_x1 == line.m_i_x2 && line.m_i_y1 == line.m_i_y2) ? 0 : 1;
  // The sign tells on which side of p1-p2 the in direction lies. At 640 x 480 the line (50, 70) to
  // (50, 29) with direction (1, 0) gives about +1260, so the ends are swapped and points right of
  // x = 320 get a positive s. A direction parallel to the line gives 0 and keeps the given order.
  const float cross = (p2x - p1x) * (static_cast<float>(line.m_i_directionInY) * sy) -
                      (p2y - p1y) * (static_cast<float>(line.m_i_directionInX) * sx);
  const bool keep = cross <= 0.0f;
  const float ax = keep ? p1x : p2x, ay = keep ? p1y : p2y;
  const float bx = keep ? p2x : p1x, by = keep ? p2y : p1y;
  const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  if (len2 > 0.0f) {
    const float nx = dx / len2, ny = dy / len2;
    st->side[0] = ny;
    st->side[1] = -nx;
    st->side[2] = ay * nx - ax * ny;
  } else {
    st->valid = 0;
  }
  st->ax = static_cast<int32_t>(ax);
  st->ay = static_cast<int32_t>(ay);
  st->bx = static_cast<int32_t>(bx);
  st->by = static_cast<int32_t>(by);
  // Person-count bounds.
  float* T = st->areaBounds + 1;
  // The product of width and height in percent is an area in percent of the image. A largest
  // person of 20 x 40 gives 8 and T0 = 2; a smallest of 10 x 20 gives 2 and T1 = 3.32. The rest
  // follow: T2 = 5, T3 = 6.31, T4 = 10, T5 = 10.72, T6 = 18.
  T[0] = (line.m_f_maxPersonWidPer / 100.0f) * (line.m_f_maxPersonHighPer / 100.0f) * 100.0f * 0.25f;
  T[1] = (line.m_f_minPersonWidPer / 100.0f) * (line.m_f_minPersonHighPer / 100.0f) * 100.0f * 1.66f;
  T[2] = T[0] * 2.5f;
  T[3] = T[1] * 1.9f;
  T[4] = T[2] * 2.0f;
  T[5] = T[3] * 1.7f;
  T[6] = T[4] * 1.8f;
  if (zuIdList_Create(&st->objects, static_cast<int>(sizeof(zuCounterObject))) != 1)
    return ZU_RESULT_NO_MEMORY;
  return ZU_RESULT_OK;
}

// Frees what the state owns, not the state block itself. The null test covers states whose list
// was never created.
void zuCounterManager_ReleaseLineState(void* p) {
  zuCounterLineState* st = static_cast<zuCounterLineState*>(p);
  if (st != nullptr && st->objects != nullptr) zuIdList_Release(&st->objects);
}

// Classifies by the signs of s at the four corners. A box wholly on one side is in or out wherever
// it lies along the line; the segment's ends matter only when corners lie on both sides.
int zuCounterManager_LineZone(const zuCounterLineState* line, int x, int y, int w, int h) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // The sum is formed in 64 bits so that a large x plus w cannot overflow.
  const float fx2 = static_cast<float>(static_cast<int64_t>(x) + w);
  const float fy2 = static_cast<float>(static_cast<int64_t>(y) + h);
  const float s[4] = {sideOf(line, fx, fy), sideOf(line, fx2, fy), sideOf(line, fx2, fy2),
                      sideOf(line, fx, fy2)};
  int positive = 0, negative = 0;
  for (float v : s) {
    positive += v > 0.0f;
    negative += v < 0.0f;
  }
  // A corner exactly on the line has no sign, so a box that merely touches the line keeps the zone
  // of its own side. If all corners give 0, this first test decides for out.
  if (positive == 0) return kZuLineZoneOut;
  if (negative == 0) return kZuLineZoneIn;
  auto overlaps = [](int64_t lo, int64_t hi, int64_t start, int64_t extent) {
    // True when the segment's range lies within the box's range or covers more than 40 percent of
    // it. For a box from 100 with width 50, a segment from 120 to 200 covers 60 percent and
    // passes; from 135 it covers 30 and fails.
    if (lo >= start && hi <= start + extent) return true;
    if (extent == 0) return false;
    return (std::min(start + extent, hi) - std::max(start, lo)) * 100 / extent > 40;
  };
  // Both axes have to pass. For a vertical line the x range is a single value inside the box, so y
  // decides whether the box meets the segment or just its extension.
  const bool xTest = overlaps(std::min(line->ax, line->bx), std::max(line->ax, line->bx), x, w);
  const bool yTest = overlaps(std::min(line->ay, line->by), std::max(line->ay, line->by), y, h);
  return xTest && yTest ? kZuLineZoneAcross : kZuLineZoneBeside;
}

// Lets each path entry vote for 1 to 4 persons, weighted by how long it lasted, so a short jump in
// the measured area does not decide the number.
int zuCounterManager_PersonCount(const zuCounterLineState* line, const zuObject* o) {
  const zuAllData* data = line->allData;
  const double area = static_cast<double>(data->commonData->internalWidth) *
                      static_cast<double>(data->commonData->internalHeight);
  if (!(area > 0.0) || line->cameraHeight < 1) return 1;
  const float* T = line->areaBounds + 1;
  float sums[4] = {0, 0, 0, 0};
  const int n = std::min<int>(o->pathCount, kZuObjectPathLength);
  // An entry's duration runs to the next entry, so the last one has no weight. With fewer than two
  // entries the sums stay 0 and the result is 1.
  for (int i = 0; i + 1 < n; ++i) {
    const zuPathEntry& e = o->path[i];
    if ((e.flags & kZuObjectConfirmed) == 0) continue;
    const float dt = static_cast<float>(zuEngineClock_AbsDiff(e.time, o->path[i + 1].time));
    // Area in percent of the image, scaled by camera height / 4.
    const float x = static_cast<float>(static_cast<double>(e.pixelCount) * 100.0 / area) *
                    static_cast<float>(line->cameraHeight) / 4.0f;
    // Neighbouring ranges overlap, so a value between two sizes splits its time. With T0 = 2 and
    // T1 = 3.32, x = 2.66 gives half to one person and half to two. The first range is open
    // downwards and the last one upwards.
    sums[0] += dt * (x <= T[0] ? 1.0f : trapezoid(x, T[0], T[0], T[0], T[1]));
    sums[1] += dt * trapezoid(x, T[0], T[1], T[2], T[3]);
    sums[2] += dt * trapezoid(x, T[2], T[3], T[4], T[5]);
    sums[3] += dt * (x > T[6] ? 1.0f : trapezoid(x, T[4], T[5], T[6], T[6]));
  }
  int best = 0;
  // The strict comparison lets the smaller number of persons win a tie.
  for (int b = 1; b < 4; ++b)
    if (sums[b] > sums[best]) best = b;
  return best + 1;
}

void zuCounterManager_AddCountIn(zuCounterLineState* line, const zuObject* o, int n) {
  if (line != nullptr && o != nullptr) addCount(line, o->id, n, true);
}

void zuCounterManager_AddCountOut(zuCounterLineState* line, const zuObject* o, int n) {
  if (line != nullptr && o != nullptr) addCount(line, o->id, n, false);
}

zuEngineResult zuCounterManager_ProcessLine(zuCounterLineState* line) {
  if (line == nullptr || line->allData == nullptr || line->objects == nullptr) return ZU_RESULT_NULL;
  // A disabled line leaves before the countdown: its counts and records stay as they are and no
  // sweep takes place.
  if (line->enable == 0) return ZU_RESULT_OK;
  if (line->valid == 0) return ZU_RESULT_FAIL;
  // Starting from 100, the counter reaches 0 on the 101st call, which sweeps and starts again. The
  // sweep runs before this frame's objects, so no record pointer is in use while the list changes.
  if (line->sweepCountdown-- < 1) {
    line->sweepCountdown = kZuCounterSweepPeriod;
    // A record about to go settles what it still holds.
    for (int i = 0; i < line->objects->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(line->objects, i, &p);
      zuCounterObject* r = static_cast<zuCounterObject*>(p);
      if (r->seen == 0) settleSwept(line, r);
    }
    zuIdList_Sweep(line->objects);
  }
  zuObjectList* list = line->allData->commonData->objectList;
  int count = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &count) != 1) return ZU_RESULT_OK;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) != 1 || o == nullptr) continue;
    if (o->isGroup == 0) {
      if (processObject(line, o, nullptr) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
      continue;
    }
    // The group itself gets no crossing of its own; only its members are processed, each with the
    // group's box.
    int members = 0;
    if (o->members == nullptr || zuObjectList_GetCount(o->members, &members) != 1) continue;
    for (int k = 0; k < members; ++k) {
      zuObject* m = nullptr;
      if (zuObjectList_GetAt(o->members, k, &m) != 1 || m == nullptr) continue;
      if (processObject(line, m, o) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
    }
  }
  return ZU_RESULT_OK;
}

// --- module -----------------------------------------------------------------------------------

zuEngineResult zuCounterManager_Create(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCounterManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCounterManager));
  *slot = static_cast<zuCounterManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Release(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The line states go first because their collection is part of the record freed below.
  zuZoneStates_Release(&(*slot)->lines);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->counterEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetVideoFormat(zuCounterManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Set before the states are bound, because buildFromStored reads allData from the module.
  module->allData = allData;
  bindStates(module);
  return zuZoneStates_Bind(&module->lines);
}

zuEngineResult zuCounterManager_Clear(zuCounterManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The instance data and the callbacks stay bound, so lines can be set again without a new
  // SetVideoFormat.
  return zuZoneStates_Clear(&module->lines);
}

zuEngineResult zuCounterManager_Process(zuCounterManager* module) {
  zuDbgTrace_Enter(kTrace, 1);
  zuEngineResult result = ZU_RESULT_OK;
  if (module == nullptr) {
    result = ZU_RESULT_NULL;
  } else if (module->allData != nullptr && module->allData->inputData != nullptr &&
             module->allData->inputData->counterEnabled != 0) {
    uint32_t* keys = nullptr;
    int n = 0;
    // The keys come as a separate array that this function has to free, and each state is looked
    // up again by its key.
    result = zuZoneStates_Keys(&module->lines, &keys, &n);
    for (int i = 0; i < n; ++i) {
      zuCounterLineState* st = stateOf(module, static_cast<int>(keys[i]));
      // The result is not passed on: a line that is invalid or out of memory does not stop the
      // lines after it.
      if (st != nullptr) zuCounterManager_ProcessLine(st);
    }
    if (keys != nullptr) {
      void* p = keys;
      zuMemFree(&p);
    }
  }
  // There is one way out, so the trace's Enter is matched by a Leave on the null path too.
  zuDbgTrace_Leave(kTrace, 1, result);
  return result;
}

namespace {

// Ties a property id to a settings field. Set and get both read this table and the count is
// derived from it, so a new row serves both.
const zuCellField kProperties[] = {
    {1332, kZuCellInt, offsetof(zuInputData, counterEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuCounterManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCounterManager_SetProperty(zuCounterManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is tested before the settings are used, so an unknown id is reported as unsupported
  // even on a module that is not bound.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCounterManager_GetProperty(zuCounterManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// The line family: the records are plain copies; the counts live in the line states.
const zuZoneFamily kLines = {1310, 1311, offsetof(zuInputData, counterLines), sizeof(iCounterLineData), nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuCounterManager_CollectionProperty_GetElement(zuCounterManager* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == 1311) {
    iCounterLineData* out = static_cast<iCounterLineData*>(element);
    const zuCounterLineState* st = stateOf(module, key);
    // Only the two counts are written, and they are zeroed even when the call fails, so the caller
    // does not read old numbers.
    out->m_i_countIn = st != nullptr ? st->countIn : 0;
    out->m_i_countOut = st != nullptr ? st->countOut : 0;
    return st != nullptr ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  return zuZoneProperty_GetElement(&kLines, module->allData, nullptr, id, key, element);
}

zuEngineResult zuCounterManager_CollectionProperty_SetElement(zuCounterManager* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == 1311) {
    zuCounterLineState* st = stateOf(module, key);
    if (st == nullptr) return ZU_RESULT_FAIL;
    const iCounterLineData* in = static_cast<const iCounterLineData*>(element);
    // Overwrites the totals without raising events. The object records stay, so a crossing already
    // under way is still added to the new value.
    st->countIn = in->m_i_countIn;
    st->countOut = in->m_i_countOut;
    return ZU_RESULT_OK;
  }
  if (id != 1310) return ZU_RESULT_NOT_SUPPORTED;
  // A refused line changes nothing: the record and its state are committed together.
  if (!zuCounterManager_LineAcceptable(static_cast<const iCounterLine*>(element)))
    return ZU_RESULT_FAIL;
  const zuEngineResult r =
      zuZoneDetector_SetElement(&kLines, &module->lines, module, module->allData, id, key, element);
  // Replaces the key 0 given by buildFromStored; the line's events carry this key to the host. It
  // relies on a successful set having left a state under the key.
  if (r == ZU_RESULT_OK) stateOf(module, key)->key = key;
  return r;
}

zuEngineResult zuCounterManager_CollectionProperty_GetKeys(zuCounterManager* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Answers from the stored lines, not from the line states, so the keys are still listed after
  // zuCounterManager_Clear.
  return zuZoneProperty_GetKeys(&kLines, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuCounterManager_CollectionProperty_DeleteKey(zuCounterManager* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Gets the states as well as the settings, since a deleted line must not leave a state behind
  // that goes on counting.
  return zuZoneDetector_DeleteKey(&kLines, &module->lines, module->allData, id, key);
}

zuEngineResult zuCounterManager_CollectionProperty_ClearKeys(zuCounterManager* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kLines, &module->lines, module->allData, id);
}

zuEngineResult zuCounterManager_CollectionProperty_GetSize(zuCounterManager* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kLines, module->allData, nullptr, id, size);
}
