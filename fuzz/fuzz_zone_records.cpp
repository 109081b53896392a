// Random intrusion zone records through the collection functions of the detector: sets with
// masks of any geometry (malformed, several channels, padded rows, empty), replacements,
// deletes, clears and gets. No input may crash, and after every step each stored record must
// pass the set-time validation, every working zone must belong to a stored record, and there
// are never more than 32 working zones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iImage.h"
#include "zone_fuzz_util.h"
#include "zuAllData.h"
#include "zuIntrusionDetector.h"
#include "zuPropertyValues.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

using zufuzz::check;
using zufuzz::isOneChannel;
using zufuzz::Reader;

// Takes the stored records from data and the working zones from module, so a mismatch between the
// two sides aborts the run.
void checkInvariants(zuIntrusionDetector* module, zuAllData* data) {
  zuCollection* zones = data->inputData->intrusionZones;
  zufuzz::checkStored(zones, [](void* p) {
    return zuPropertyValues_IsStorable(ZU_VALUE_TYPE_INTRUSION_DETECTOR, p) &&
           isOneChannel(static_cast<iIntrusionDetector*>(p)->m_u_intrusionMask);
  });
  // checkStates itself aborts on a working zone whose key is not stored; the count it returns is
  // then held to the limit.
  check(zufuzz::checkStates(&module->zones, zones) <= kZuIntrusionMaxZones);
}

}  // namespace

// Each input builds its own data and module, so a failure depends on that input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  zuAllData* data = nullptr;
  if (zuAllData_Create(&data) != 1) std::abort();
  data->commonData->internalWidth = 32;
  data->commonData->internalHeight = 24;
  data->inputData->createValueImageWidth = 16;
  data->inputData->createValueImageHeight = 16;
  zuIntrusionDetector* module = nullptr;
  if (zuIntrusionDetector_Create(&module) != 1) std::abort();
  zuIntrusionDetector_SetDefaults(data->inputData);
  zuIntrusionDetector_SetVideoFormat(module, data);

  Reader in{bytes, size};
  // Reads past the end give 0, so a step that starts on the last bytes still completes with zeros.
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    const uint32_t op = in.byte() % 6;
    // Forty keys are more than the zone limit, so it can be reached, and repeated keys give
    // replacements.
    const int key = static_cast<int>(in.byte() % 40);
    if (op <= 2) {  // a set
      iIntrusionDetector zone{};
      zone.m_i_enable = static_cast<int32_t>(in.byte() % 3);
      zone.m_i_objClassBitMask = static_cast<int32_t>(in.byte());
      zone.m_i_enableDirection = static_cast<int32_t>(in.byte() & 1);
      // Raw bits make any float possible, NaN and infinities included, while directionY stays
      // between about -18.3 and 18.1.
      const uint32_t fx = in.word() | (in.word() << 16);
      std::memcpy(&zone.m_f_directionX, &fx, sizeof(float));
      zone.m_f_directionY = static_cast<float>(static_cast<int>(in.byte()) - 128) / 7.0f;
      iImage& m = zone.m_u_intrusionMask;
      m.width = in.byte() % 48;
      m.height = in.byte() % 40;
      // The step is drawn independently of the width: width 40 with step 20 gives rows too short
      // for their pixels.
      m.step = in.byte() % 160;
      m.size = in.word() % 4096;
      // Holds exactly m.size bytes, so a sanitizer can catch a read past the declared size. It is
      // freed when this branch ends, before checkInvariants looks at the stored record.
      std::vector<uint8_t> pixels(m.size);
      for (uint8_t& p : pixels) p = static_cast<uint8_t>(in.byte());
      m.data = (in.byte() % 8 == 0 || pixels.empty()) ? nullptr : pixels.data();
      const int r = zuIntrusionDetector_CollectionProperty_SetElement(module, 1201, key, &zone);
      check(r == 1 || r == 0 || r == -1 || r == -4);
    } else if (op == 3) {
      zuIntrusionDetector_CollectionProperty_DeleteKey(module, 1201, key);
    } else if (op == 4) {
      void* value = nullptr;
      if (zuIntrusionDetector_CreatePropertyValue(module, 1201, &value) == 1) {
        zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, key, value);
        zuIntrusionDetector_ReleasePropertyValue(1201, &value);
      }
      // Starts zeroed, so a get that writes nothing still passes the range check.
      iIntrusionDetectorData result{};
      zuIntrusionDetector_CollectionProperty_GetElement(module, 1202, key, &result);
      check(result.m_i_numObjects >= 0 && result.m_i_numObjects <= 32);
    } else if (in.byte() % 4 == 0) {
      // Clears only on a further one-in-four draw, which lets zones build up between clears.
      zuIntrusionDetector_CollectionProperty_ClearKeys(module, 1201);
    }
    checkInvariants(module, data);
  }
  zuIntrusionDetector_Release(&module);
  zuAllData_Release(&data);
  return 0;
}
