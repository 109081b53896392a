// Random motion zone records (1607) and grid records (1604) through the engine's exported
// functions, with frames in between so that zones are measured and the grid has a motion image:
// masks and grids of any geometry (malformed, several bytes per pixel, padded rows, short last
// rows, empty), replacements, deletes, clears and gets. No input may crash, and after every step
// each stored zone must pass the set-time checks, every zone state must belong to a stored zone,
// the zone levels must lie in 0..100; a refused grid leaves the host's buffer untouched, an
// accepted one is written with 0 and 255 only inside its cells, never past its rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iImage.h"
#include "zone_fuzz_util.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuMotionDetection.h"
#include "zuPropertyValues.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

using zufuzz::check;
using zufuzz::isOneChannel;
using zufuzz::Reader;

constexpr int kW = 32, kH = 24;
constexpr uint8_t kCanary = 0xA5;

zuEngine* engine() {
  static zuEngine* e = [] {
    zuEngine* made = zuEngineManager_Init();
    if (made == nullptr || zuEngineManager_SetVideoFormat(made, 0, kW, kH, 5) != 1) std::abort();
    return made;
  }();
  return e;
}

void checkInvariants(zuEngine* e) {
  zuCollection* zones = e->allData->inputData->motionZones;
  zufuzz::checkStored(zones, [](void* p) {
    const auto* z = static_cast<const iMotionDetector*>(p);
    int ok = 0;
    zuMotionDetection_ZoneValidate(z, &ok);
    return ok == 1 && zuPropertyValues_IsStorable(ZU_VALUE_TYPE_MOTION_DETECTOR, p) &&
           isOneChannel(z->m_u_zoneMask);
  });
  auto* m = static_cast<zuMotionDetection*>(e->modules[ZU_SLOT_MOTION_DETECTION]);
  zufuzz::checkStates(&m->zones, zones);
}

// An iImage of the reader's geometry over a buffer of its declared size with a canary tail.
struct HostImage {
  iImage img{};
  std::vector<uint8_t> bytes;
  void read(Reader& in, bool wide) {
    img.width = wide && in.byte() % 16 == 0 ? in.word() | (in.word() << 16) : in.byte() % 48;
    img.height = wide && in.byte() % 16 == 0 ? in.word() | (in.word() << 16) : in.byte() % 40;
    img.step = in.byte() % 8 == 0 ? in.word() | (in.word() << 16) : in.byte() % 100;
    img.size = in.word() % 4096;
    bytes.assign(static_cast<size_t>(img.size) + 64, kCanary);
    for (size_t i = 0; i < img.size && in.n > 0 && i < 64; ++i) bytes[i] = static_cast<uint8_t>(in.byte());
    img.data = in.byte() % 8 == 0 ? nullptr : bytes.data();
  }
};

void fuzzGrid(zuEngine* e, Reader& in) {
  HostImage g;
  g.read(in, true);
  const std::vector<uint8_t> before = g.bytes;
  const int r = zuEngineManager_ScalarProperty_GetValue(e, I_PROP_MOTION_GRID, &g.img);
  check(r == 1 || r == -1);
  if (r != 1) {
    check(g.bytes == before);
    return;
  }
  check(zuMotionDetection_IsGridImage(&g.img));
  const uint64_t step = g.img.step != 0 ? g.img.step : g.img.size / g.img.height;
  for (uint64_t i = 0; i < g.bytes.size(); ++i) {
    const uint64_t row = i / step, col = i % step;
    const bool cell = row < g.img.height && col < g.img.width;
    if (!cell) check(g.bytes[i] == before[i]);
    else if (g.bytes[i] != before[i]) check(g.bytes[i] == 0 || g.bytes[i] == 255);
  }
}

void feedFrame(zuEngine* e, Reader& in, uint32_t* t) {
  static std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  const uint32_t seed = in.byte();
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> (seed % 24));
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  *t += 40 + in.byte() * 4;
  check(zuEngineManager_Process(e, &plane, nullptr, nullptr, nullptr, *t) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  zuEngine* e = engine();
  static uint32_t t = 0;
  zuEngineManager_CollectionProperty_ClearKeys(e, I_PROP_MOTION_DETECTOR_COLLECTION);
  const int32_t on = 1;
  check(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_MOTION_ENABLED, &on) == 1);
  Reader in{bytes, size};
  for (int step = 0; step < 48 && in.n > 0; ++step) {
    const uint32_t op = in.byte() % 7;
    const int key = static_cast<int>(in.byte() % 12);
    if (op <= 1) {  // a zone set
      iMotionDetector zone{};
      zone.m_i_enableMotionDetector = static_cast<int32_t>(in.byte() % 3);
      zone.m_i_sensitivity = in.value();
      zone.m_i_zoneMaskEnabled = static_cast<int32_t>(in.byte() % 3);
      HostImage mask;
      mask.read(in, false);
      zone.m_u_zoneMask = mask.img;
      const int r = zuEngineManager_CollectionProperty_SetElement(
          e, I_PROP_MOTION_DETECTOR_COLLECTION, key, &zone);
      check(r == 1 || r == 0 || r == -1 || r == -4);
    } else if (op == 2) {
      fuzzGrid(e, in);
    } else if (op == 3) {
      feedFrame(e, in, &t);
    } else if (op == 4) {
      zuEngineManager_CollectionProperty_DeleteKey(e, I_PROP_MOTION_DETECTOR_COLLECTION, key);
    } else if (op == 5) {
      void* value = nullptr;
      if (zuEngineManager_CreatePropertyValue(e, I_PROP_MOTION_DETECTOR_COLLECTION, &value) == 1) {
        zuEngineManager_CollectionProperty_GetElement(e, I_PROP_MOTION_DETECTOR_COLLECTION, key, value);
        check(zuEngineManager_ReleasePropertyValue(I_PROP_MOTION_DETECTOR_COLLECTION, &value) == 1);
      }
      iMotionDetectorData d{};
      const int r =
          zuEngineManager_CollectionProperty_GetElement(e, I_PROP_MOTION_DETECTOR_DATA_COLLECTION, key, &d);
      check(r == 1 || r == 0);
      if (r == 1)
        check(d.m_f_motionLevel >= 0.0f && d.m_f_motionLevel <= 100.0f &&
              d.m_f_motionLevelRaw >= 0.0f && d.m_f_motionLevelRaw <= 100.0f);
    } else {
      const float sensitivity = static_cast<float>(in.value());
      zuEngineManager_ScalarProperty_SetValue(e, I_PROP_MOTION_GRID_SENSITIVITY, &sensitivity);
    }
    checkInvariants(e);
  }
  return 0;
}
