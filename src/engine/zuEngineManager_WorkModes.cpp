// The work-mode presets of property 900: fixed lists of property values for kinds of
// installation, written in order through the exported setters. A setter's refusal is skipped
// and the preset goes on.
#include <cstdint>
#include <cstring>

#include "zuEngine.h"
#include "zuEngineProperties.h"
#include "zuengine/zuEngineManager.h"

namespace {

// The kind fixes both the setter and the type of the cell in apply. The first two kinds write the
// number in the table; the other three ignore it, and apply builds their record itself.
enum StepKind { kInt, kFloat, kActivityZone, kFaceRegion, kModelRects };

struct Step {
  StepKind kind;
  int id;
  // One float serves both number kinds. The integers in the tables go no higher than 32, far below
  // 2^24, so they come back from the float unchanged; an integer above that limit could be
  // rounded.
  float value;  // the cell's value, as an int or a float by kind
};

constexpr Step I(int id, int v) { return {kInt, id, static_cast<float>(v)}; }
constexpr Step F(int id, float v) { return {kFloat, id, v}; }
constexpr Step kZone = {kActivityZone, I_PROP_ACTIVITY_DETECTOR_COLLECTION, 0};
constexpr Step kRegion = {kFaceRegion, I_PROP_FACE_DETECTOR_REGION, 0};
constexpr Step kRects = {kModelRects, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, 0};

// 2101 and 2103 take and give int cells: the presets write them as ints (1, not 1.0f).
const Step kMode1[] = {I(10006, 6), F(10000, 10), I(1401, 1), I(1406, 2)};
const Step kMode2[] = {F(232, 20), I(10014, 0), I(10010, 0), I(10006, 2), F(10000, 10),
                       I(2100, 1), I(2101, 1),  I(160, 1),   F(161, 2),   F(421, 10),
                       F(423, 10), I(128, 0),   I(212, 0),   I(201, 0),   F(214, 60),
                       I(479, 0),  I(1401, 1),  F(1412, 60), F(1423, 14), I(1406, 2),
                       F(522, 1),  F(1424, 1)};
// The list of mode 1 with 1412 added before the last step.
const Step kMode3[] = {I(10006, 6), F(10000, 10), I(1401, 1), F(1412, 100), I(1406, 2)};
const Step kMode4[] = {I(10006, 2),  I(103, 0),  I(10014, 0), I(10010, 0), F(10000, 10), I(2100, 1),
                       kZone,        I(2101, 1), F(421, 3),   F(423, 10),  I(128, 0),    F(210, 80),
                       F(201, 5000), I(480, 0),  I(1401, 1),  I(1406, 2),  F(522, 1)};
const Step kMode5[] = {I(10014, 0), I(10010, 2),   I(10006, 6), F(10000, 10), I(2100, 1),
                       kZone,       F(421, 3),     F(423, 5),   I(128, 0),    I(212, 1),
                       F(210, 60),  F(201, 10000), I(1401, 1),  I(1406, 2)};
// A preset does not start from the defaults: an id that it leaves out is not written. Going from
// mode 5 to this one sets 1423 and leaves the values of mode 5 in place.
const Step kMode6[] = {F(1423, 11)};
const Step kMode7[] = {I(10014, 0),  I(10010, 2), I(10006, 1), F(10000, 10), F(421, 2),
                       F(423, 3),    I(128, 1),   I(212, 1),   I(211, 0),    I(209, 0),
                       F(201, 5000), I(1004, 0),  I(1003, 1)};
const Step kMode8[] = {I(10014, 0), I(10010, 0), I(10006, 2), F(10000, 10), I(212, 0),
                       I(122, 0),   I(2100, 1),  kZone,       I(2103, 8)};
// Differs from mode 8 in 10006 (0, not 2), 10000 (5, not 10) and 2103 (32, not 8), and also clears
// 128.
const Step kMode9[] = {I(10014, 0), I(10010, 0), I(10006, 0), F(10000, 5), I(212, 0),
                       I(128, 0),   I(122, 0),   I(2100, 1),  kZone,       I(2103, 32)};
const Step kMode10[] = {F(421, 6),  F(423, 6), I(1401, 1), I(1406, 2), I(2300, 1), I(2301, 0),
                        I(2303, 1), kRegion,   I(1105, 1), kRects,     I(1004, 0)};
// The same steps as mode 4 except for the first two values: 10006 is 6 instead of 2, and 103 is 2
// instead of 0. A change to the shared steps has to be made in both lists.
const Step kMode14[] = {I(10006, 6), I(103, 2),  I(10014, 0),  I(10010, 0), F(10000, 10),
                        I(2100, 1),  kZone,      I(2101, 1),   F(421, 3),   F(423, 10),
                        I(128, 0),   F(210, 80), F(201, 5000), I(480, 0),   I(1401, 1),
                        I(1406, 2),  F(522, 1)};
const Step kMode18[] = {I(10024, 1),   F(421, 1), F(423, 1),  I(128, 1), I(212, 1), I(211, 0),
                        F(475, 0.01f), I(479, 0), F(101, 85), I(465, 0), F(215, 8), F(304, 60)};
// Follows mode 18 but leaves out 10024, adds 205, and has higher values for 101, 215 and 304.
const Step kMode19[] = {F(421, 1), F(423, 1),   I(128, 1), I(212, 1), I(211, 0),    F(475, 0.01f),
                        I(479, 0), F(101, 100), I(465, 0), F(215, 9), F(205, 5000), F(304, 100)};
const Step kMode20[] = {I(1427, 3), I(1429, 0), I(1411, 2)};
const Step kMode22[] = {I(10024, 1), I(211, 0), I(465, 0), I(158, 0),
                        I(162, 0),   I(481, 0), I(480, 0)};
const Step kMode23[] = {I(103, 1), F(161, 2), I(481, 0)};

struct Preset {
  const Step* steps;
  int count;
};

// N is deduced from the array, so the count follows the table when steps are added or removed. The
// pointer stays valid because the tables have static storage.
template <int N>
constexpr Preset preset(const Step (&steps)[N]) {
  return {steps, N};
}

// The preset of a mode; false for a number without one.
bool presetOf(int mode, Preset* out) {
  // A new table takes effect only once it has a case here. The numbers 11 to 13, 15 to 17 and 21
  // have none and end in the default branch, which leaves *out untouched.
  switch (mode) {
    // Mode 0 is valid but empty: the loop in zuEngineManager_ApplyWorkMode runs zero times, so
    // only the mode number is stored and nothing an earlier preset wrote is undone.
    case 0:
      *out = {nullptr, 0};
      return true;
    case 1:
      *out = preset(kMode1);
      return true;
    case 2:
      *out = preset(kMode2);
      return true;
    case 3:
      *out = preset(kMode3);
      return true;
    case 4:
      *out = preset(kMode4);
      return true;
    case 5:
      *out = preset(kMode5);
      return true;
    case 6:
      *out = preset(kMode6);
      return true;
    case 7:
      *out = preset(kMode7);
      return true;
    case 8:
      *out = preset(kMode8);
      return true;
    case 9:
      *out = preset(kMode9);
      return true;
    case 10:
      *out = preset(kMode10);
      return true;
    case 14:
      *out = preset(kMode14);
      return true;
    case 18:
      *out = preset(kMode18);
      return true;
    case 19:
      *out = preset(kMode19);
      return true;
    case 20:
      *out = preset(kMode20);
      return true;
    case 22:
      *out = preset(kMode22);
      return true;
    case 23:
      *out = preset(kMode23);
      return true;
    default:
      return false;
  }
}

void apply(zuEngine* e, const Step& step) {
  switch (step.kind) {
    case kInt: {
      // The setter is given the address of a real int32_t; the address of step.value would hand it
      // float bits.
      const int32_t v = static_cast<int32_t>(step.value);
      zuEngineManager_ScalarProperty_SetValue(e, step.id, &v);
      break;
    }
    case kFloat:
      zuEngineManager_ScalarProperty_SetValue(e, step.id, &step.value);
      break;
    case kActivityZone: {
      // Zeroing the whole record first leaves each field but the enable flag at zero, the mask
      // pointer included. Only element 0 of the collection is written.
      iActivityDetector zone;
      std::memset(&zone, 0, sizeof(zone));
      zone.m_i_enableActivityDetector = 1;  // no zone mask: the whole frame
      zuEngineManager_CollectionProperty_SetElement(e, step.id, 0, &zone);
      break;
    }
    case kFaceRegion: {
      // The values are matched to the fields of iRegion by position, so reordering that struct
      // would change the region without a compile error.
      const iRegion upperHalf = {100.0f, 0.0f, 50.0f, 0.0f};
      zuEngineManager_ScalarProperty_SetValue(e, step.id, &upperHalf);
      break;
    }
    case kModelRects: {
      // The count passed below has to match the number of rectangles here.
      const iRegion rects[2] = {{52.0f, 48.0f, 53.0f, 45.0f}, {70.0f, 30.0f, 100.0f, 1.0f}};
      zuEngineManager_ArrayProperty_Set(e, step.id, rects, 2);
      break;
    }
  }
}

}  // namespace

zuEngineResult zuEngineManager_ApplyWorkMode(zuEngine* e, int mode) {
  if (e == nullptr || e->allData == nullptr || e->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  Preset p{};
  // The lookup comes before the first write, so an unknown mode leaves the settings and the stored
  // mode as they were.
  if (!presetOf(mode, &p)) return ZU_RESULT_FAIL;
  for (int i = 0; i < p.count; ++i) apply(e, p.steps[i]);
  // Stored after the last value: a preset that re-ran the video format still reads back.
  e->allData->commonData->workMode = mode;
  // Reports that the preset was run, not that each value was accepted, since apply drops the
  // setters' results.
  return ZU_RESULT_OK;
}
