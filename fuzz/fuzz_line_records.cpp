// Random counting-line and wrong-direction records through the collection functions of the two
// detectors (sets of any field values and vertex lists, count sets, deletes, clears, gets), with
// frames of random objects in between. No input may crash, and after every step each stored
// line must be one the set accepts, each stored wrong-direction zone must pass its validation,
// and every working state must belong to a stored record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "iImage.h"
#include "zone_fuzz_util.h"
#include "zuAllData.h"
#include "zuCounterManager.h"
#include "zuPropertyValues.h"
#include "zuWrongDirection.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

using zufuzz::check;
using zufuzz::checkStates;
using zufuzz::checkStored;
using zufuzz::isOneChannel;
using zufuzz::Reader;

// The void pointers that checkStored hands over are cast to the record type of the map being
// walked, so each lambda must stay with its own collection.
void checkInvariants(zuCounterManager* counter, zuWrongDirection* wrong, zuAllData* data) {
  checkStored(data->inputData->counterLines, [](void* p) {
    return zuCounterManager_LineAcceptable(static_cast<iCounterLine*>(p)) == 1 &&
           zuPropertyValues_IsStorable(ZU_VALUE_TYPE_COUNTER_LINE, p);
  });
  checkStored(data->inputData->wrongDirectionZones, [](void* p) {
    const auto* z = static_cast<iWrongDirectionDetector*>(p);
    const iImage& m = z->m_u_zoneMask;
    // A mask counts as empty when the pixel pointer, the size or either dimension is zero. A
    // stored zone may have such a mask only while m_i_zoneMaskEnabled is 0.
    const bool empty = m.data == nullptr || m.size == 0 || m.width == 0 || m.height == 0;
    return (z->m_i_zoneMaskEnabled == 0 || !empty) && isOneChannel(m) &&
           zuPropertyValues_IsStorable(ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR, p);
  });
  checkStates(&counter->lines, data->inputData->counterLines);
  checkStates(&wrong->zones, data->inputData->wrongDirectionZones);
}

// Builds one line from the input and offers it to the collection under key. Refusal is a normal
// outcome here; what matters is that the result code is a known one and that the stored lines
// still pass checkInvariants afterwards.
void setLine(zuCounterManager* m, Reader& in, int key) {
  iCounterLine line{};
  line.m_i_enable = static_cast<int32_t>(in.byte() % 3);
  line.m_i_x1 = in.value();
  line.m_i_y1 = in.value();
  line.m_i_x2 = in.value();
  line.m_i_y2 = in.value();
  line.m_i_directionInX = in.value();
  line.m_i_directionInY = in.value();
  line.m_i_enableAreaBased = static_cast<int32_t>(in.byte() % 3);
  line.m_i_cameraHeight = in.value();
  // The loop writes four floats through this pointer, so it relies on the struct keeping four
  // float fields in a row from m_f_minPersonWidPer on.
  float* f = &line.m_f_minPersonWidPer;
  for (int i = 0; i < 4; ++i) {
    // A byte below 240 selects a whole number from 0 to 100; from 240 up, two words become the raw
    // bits of the float, which can give NaN, infinity or huge values. Raw bits of zero also end in
    // the whole-number branch.
    const uint32_t bits = in.byte() < 240 ? 0 : (in.word() | (in.word() << 16));
    if (bits != 0)
      std::memcpy(&f[i], &bits, sizeof(float));
    else
      f[i] = static_cast<float>(in.byte() % 101);
  }
  // The remainder keeps the sign of the value, so -15 gives -3: negative counts reach the set
  // function as well as counts up to 11. The vertices are filled whatever the count says.
  line.m_i_numVertices = in.value() % 12;
  for (ZuPoint& v : line.m_u_vertices) v = {in.value(), in.value()};
  const int r = zuCounterManager_CollectionProperty_SetElement(m, 1310, key, &line);
  check(r == 1 || r == 0 || r == -1 || r == -4);
}

void setZone(zuWrongDirection* m, Reader& in, int key) {
  iWrongDirectionDetector zone{};
  zone.m_i_eventEnabled = static_cast<int32_t>(in.byte() % 2);
  zone.m_i_directionX = in.value();
  zone.m_i_directionY = in.value();
  zone.m_i_acceptanceAngle = in.value();
  zone.m_i_sensitivity = in.value();
  zone.m_i_zoneMaskEnabled = static_cast<int32_t>(in.byte() % 3);
  iImage& mask = zone.m_u_zoneMask;
  // Width, height, step and size are drawn independently, so the header can contradict itself:
  // height 39 with step 100 spans about 3900 bytes while size may be 10.
  mask.width = in.byte() % 48;
  mask.height = in.byte() % 40;
  mask.step = in.byte() % 160;
  mask.size = in.word() % 4096;
  // The buffer holds exactly mask.size bytes, so a sanitizer can see a read past the stated size.
  // It is freed on return, so the mask pointer is good only during the set call.
  std::vector<uint8_t> pixels(mask.size);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(in.byte());
  mask.data = (in.byte() % 8 == 0 || pixels.empty()) ? nullptr : pixels.data();
  const int r = zuWrongDirection_CollectionProperty_SetElement(m, 535, key, &zone);
  check(r == 1 || r == 0 || r == -1 || r == -4);
}

// A frame of up to four objects with random boxes, flags and motion, one of them maybe a group.
void frame(zuCounterManager* counter, zuWrongDirection* wrong, zuAllData* data, Reader& in) {
  zuCommonData* c = data->commonData;
  // The clock moves before the objects are filled because their path times are counted back from
  // it.
  c->clock.nowMs += 40;
  zuObjectList_RemoveAll(c->objectList);
  const int n = static_cast<int>(in.byte() % 5);
  for (int i = 0; i < n; ++i) {
    zuObject o;
    std::memset(&o, 0, sizeof(o));
    o.id = static_cast<int32_t>(in.byte() % 8);
    o.flags = (in.byte() & 1) != 0 ? kZuObjectConfirmed : kZuObjectNew;
    o.suspect = static_cast<int32_t>(in.byte() % 4 == 0);
    // Gives -1 to 7 while ids run from 0 to 7, so a link may name the object itself or one that is
    // not in the frame.
    o.linkedId = static_cast<int32_t>(in.byte() % 9) - 1;
    o.splitState = static_cast<int32_t>(in.byte() % 4);
    o.blob.box = {in.value(), in.value(), static_cast<int32_t>(in.byte() % 40),
                  static_cast<int32_t>(in.byte() % 40)};
    o.entryBlob.box = {in.value(), in.value(), 4, 4};
    o.pixelCount = in.value();
    o.smoothDirection[0] = static_cast<float>(in.value()) / 100.0f;
    o.smoothDirection[1] = static_cast<float>(in.value()) / 100.0f;
    o.pathCount = static_cast<int32_t>(in.byte() % 32);
    for (int k = 0; k < kZuObjectPathLength; ++k) {
      // Path times are one frame step apart: k = 0 lies 1200 ms back, k = 29 lies 40 ms back and k
      // = 30 is the current time.
      o.path[k] = {0, 0, in.value(), in.value(), 10, 10, kZuObjectConfirmed, in.value(),
                   c->clock.nowMs - 40u * static_cast<uint32_t>(30 - k)};
    }
    if (in.byte() % 6 == 0 && zuObjectList_Create(&o.members) == 1) {
      o.isGroup = 1;
      // The member starts as a copy of the group, so its list pointer must be cleared, or it would
      // refer to the very list that holds it. Its id, 8 to 15, stays apart from the top-level ids.
      zuObject m = o;
      m.members = nullptr;
      m.isGroup = 0;
      m.id = static_cast<int32_t>(in.byte() % 8) + 8;
      zuObjectList_Add(o.members, &m);
    }
    // An object that was not added still owns its member list, which has to be released here.
    if (zuObjectList_Add(c->objectList, &o) != 1) zuObject_ReleaseOwned(&o);
  }
  zuDynArray_SetCount(c->eventList, 0);
  check(zuCounterManager_Process(counter) == 1);
  data->inputData->wrongDirectionMethod = static_cast<int32_t>(in.byte() % 3 == 0);
  zuWrongDirection_Process(wrong);
  ++c->processedFrames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  zuAllData* data = nullptr;
  if (zuAllData_Create(&data) != 1) std::abort();
  zuCommonData* c = data->commonData;
  c->internalWidth = 32;
  c->internalHeight = 24;
  if (c->objectList == nullptr && zuObjectList_Create(&c->objectList) != 1) std::abort();
  if (c->eventList == nullptr && zuDynArray_Create(&c->eventList, 64, 1, 2) != 1) std::abort();
  zuCounterManager* counter = nullptr;
  zuWrongDirection* wrong = nullptr;
  if (zuCounterManager_Create(&counter) != 1 || zuWrongDirection_Create(&wrong) != 1) std::abort();
  zuCounterManager_SetDefaults(data->inputData);
  zuWrongDirection_SetDefaults(data->inputData);
  zuCounterManager_SetVideoFormat(counter, data);
  zuWrongDirection_SetVideoFormat(wrong, data);
  // Switched on after the defaults are set, so that those cannot undo it.
  data->inputData->counterEnabled = 1;
  data->inputData->wrongDirectionEnabled = 1;
  data->inputData->prop1001 = 1;

  Reader in{bytes, size};
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    // Of the nine values, 0 and 1 set a line, 2 to 5 do one operation each, and 6 clears both
    // collections one time in four. The rest, 7, 8 and the other cases of 6, run a frame.
    const uint32_t op = in.byte() % 9;
    const int key = static_cast<int>(in.byte() % 12);
    if (op <= 1) {
      setLine(counter, in, key);
    } else if (op == 2) {
      setZone(wrong, in, key);
    } else if (op == 3) {
      iCounterLineData d{in.value(), in.value()};
      const int r = zuCounterManager_CollectionProperty_SetElement(counter, 1311, key, &d);
      check(r == 1 || r == 0);
      // The get must agree with the set: counts just stored under the key are found, and after a
      // refused set the key must yield nothing.
      check(zuCounterManager_CollectionProperty_GetElement(counter, 1311, key, &d) == r);
    } else if (op == 4) {
      zuCounterManager_CollectionProperty_DeleteKey(counter, 1310, key);
      zuWrongDirection_CollectionProperty_DeleteKey(wrong, 535, key);
    } else if (op == 5) {
      iCounterLine line{};
      zuCounterManager_CollectionProperty_GetElement(counter, 1310, key, &line);
    } else if (op == 6 && in.byte() % 4 == 0) {
      zuCounterManager_CollectionProperty_ClearKeys(counter, 1310);
      zuWrongDirection_CollectionProperty_ClearKeys(wrong, 535);
    } else {
      frame(counter, wrong, data, in);
    }
    checkInvariants(counter, wrong, data);
  }
  // The detectors were given data through SetVideoFormat, so they are released before it.
  zuCounterManager_Release(&counter);
  zuWrongDirection_Release(&wrong);
  zuAllData_Release(&data);
  return 0;
}
