// The JSON forms of the property value records: one field table per record drives both the
// writer and the reader.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuBlob.h"
#include "zuPropertyJson.h"
#include "zu_core/zu_exception.h"
#include "zuengine/zuEngineProperties.h"

namespace {

// Each kind fixes how many bytes of the record a field covers and which JSON value stands for it.
// A new kind needs a case in both writeFields and readFields: neither switch has a default, so a
// kind missing from one of them would be skipped there without an error.
enum FieldKind {
  kI32,      // signed 32-bit
  kU32,      // unsigned 32-bit
  kI16,      // signed 16-bit
  kU16,      // unsigned 16-bit
  kU8,       // unsigned 8-bit
  kF32,      // float
  kImage,    // embedded iImage
  kBBox,     // embedded zuBBox
  kIds32,    // 32 signed ids
  kPoints8,  // 8 ZuPoint
  kNested,   // an embedded record of the sub-table
  kArray     // count items, stride bytes apart: records of the sub-table, or numbers of itemKind
};

// One row of a record's table: the JSON member name, how to convert it, and where its bytes lie.
// The first three members are set by each row; the defaults below let plain rows leave out the
// rest, which the nested and array kinds need.
struct Field {
  const char* name;
  FieldKind kind;
  // Bytes from the start of the record that the table describes. In a sub-table it counts from the
  // start of the embedded item, so one sub-table serves every place where that item occurs.
  size_t offset;
  // The rows of the embedded record, for kNested and for arrays of records. For kArray a null
  // pointer selects plain numbers of itemKind instead.
  const Field* sub = nullptr;
  size_t subCount = 0;
  FieldKind itemKind = kI32;
  // The fixed capacity of a kArray member. The writer emits exactly this many items; the reader
  // accepts this many or fewer.
  uint32_t count = 0;
  // Distance between neighbouring array items. It has to be the size of the real item in the
  // record, not the sum of the sub-table's fields, because the item may hold bytes that no row
  // names.
  size_t stride = 0;
};

// Takes the JSON name and the offset from the same member token, so they cannot drift apart.
// Renaming a record member therefore renames its JSON member as well. The kind is not checked
// against the member's type: a kind of the wrong width would read or write neighbouring bytes.
#define F(Record, member, kind) \
  { #member, kind, offsetof(Record, member) }

const Field kDateTime[] = {F(zuDateTime, m_i_year, kU32),   F(zuDateTime, m_i_month, kU32),
                           F(zuDateTime, m_i_day, kU32),    F(zuDateTime, m_i_hour, kU32),
                           F(zuDateTime, m_i_minute, kU32), F(zuDateTime, m_i_second, kU32)};
// Reached in three ways: by the kBBox kind, which names this table inside the writer and reader,
// by NESTED and RECORDS rows, and by the public BBox functions. A change here alters the JSON form
// of all of them.
const Field kBBoxFields[] = {F(zuBBox, m_i_rCol, kI16), F(zuBBox, m_i_lCol, kI16),
                             F(zuBBox, m_i_bRow, kI16), F(zuBBox, m_i_tRow, kI16)};
const Field kPoint[] = {F(ZuPoint, x, kI32), F(ZuPoint, y, kI32)};
const Field kRegion[] = {F(iRegion, right, kF32), F(iRegion, left, kF32), F(iRegion, bottom, kF32),
                         F(iRegion, top, kF32)};
// The ID is written whether or not m_b_hasID is set; the flag travels as its own number, and
// neither direction compares the two.
const Field kFace[] = {F(iFace, m_b_hasID, kU8), F(iFace, m_i_ID, kU32), F(iFace, m_u_bBox, kBBox),
                       F(iFace, m_i_confidence, kU32)};
const Field kIntrusion[] = {F(iIntrusionDetector, m_i_enable, kI32),
                            F(iIntrusionDetector, m_i_objClassBitMask, kI32),
                            F(iIntrusionDetector, m_u_intrusionMask, kImage),
                            F(iIntrusionDetector, m_i_enableDirection, kI32),
                            F(iIntrusionDetector, m_f_directionX, kF32),
                            F(iIntrusionDetector, m_f_directionY, kF32)};
// All id slots are written, not just the first m_i_numObjects. The count is an independent member,
// so a consumer has to use it to tell filled slots from the others.
const Field kIntrusionData[] = {F(iIntrusionDetectorData, m_i_intrusion, kI32),
                                F(iIntrusionDetectorData, m_i_numObjects, kI32),
                                F(iIntrusionDetectorData, m_pi_objectIds, kIds32)};
// As with the ids above, every vertex slot goes into the JSON regardless of m_i_numVertices, and
// the reader does not compare that number with the length of the vertex array.
const Field kCounterLine[] = {F(iCounterLine, m_i_enable, kI32),
                              F(iCounterLine, m_i_x1, kI32),
                              F(iCounterLine, m_i_y1, kI32),
                              F(iCounterLine, m_i_x2, kI32),
                              F(iCounterLine, m_i_y2, kI32),
                              F(iCounterLine, m_i_directionInX, kI32),
                              F(iCounterLine, m_i_directionInY, kI32),
                              F(iCounterLine, m_i_enableAreaBased, kI32),
                              F(iCounterLine, m_i_cameraHeight, kI32),
                              F(iCounterLine, m_f_minPersonWidPer, kF32),
                              F(iCounterLine, m_f_minPersonHighPer, kF32),
                              F(iCounterLine, m_f_maxPersonWidPer, kF32),
                              F(iCounterLine, m_f_maxPersonHighPer, kF32),
                              F(iCounterLine, m_i_numVertices, kI32),
                              F(iCounterLine, m_u_vertices, kPoints8)};
const Field kCounterLineData[] = {F(iCounterLineData, m_i_countIn, kI32),
                                  F(iCounterLineData, m_i_countOut, kI32)};
const Field kHeatMapIn[] = {F(iHeatMapInData, m_i_enable, kI32),
                            F(iHeatMapInData, m_i_updateIntervalMs, kI32)};
const Field kHeatMapOut[] = {F(iHeatMapOutData, m_p_timeData, kImage),
                             F(iHeatMapOutData, m_p_objData, kImage)};
const Field kLeftRemoved[] = {F(iLeftRemovedDetector, m_i_leftEventEnabled, kI32),
                              F(iLeftRemovedDetector, m_i_removedEventEnabled, kI32),
                              F(iLeftRemovedDetector, m_i_zoneMaskEnabled, kI32),
                              F(iLeftRemovedDetector, m_u_zoneMask, kImage)};
const Field kWrongDirection[] = {F(iWrongDirectionDetector, m_i_eventEnabled, kI32),
                                 F(iWrongDirectionDetector, m_i_directionX, kI32),
                                 F(iWrongDirectionDetector, m_i_directionY, kI32),
                                 F(iWrongDirectionDetector, m_i_acceptanceAngle, kI32),
                                 F(iWrongDirectionDetector, m_i_sensitivity, kI32),
                                 F(iWrongDirectionDetector, m_i_zoneMaskEnabled, kI32),
                                 F(iWrongDirectionDetector, m_u_zoneMask, kImage)};
const Field kMotion[] = {
    F(iMotionDetector, m_i_enableMotionDetector, kI32), F(iMotionDetector, m_i_sensitivity, kI32),
    F(iMotionDetector, m_i_zoneMaskEnabled, kI32), F(iMotionDetector, m_u_zoneMask, kImage)};
const Field kMotionData[] = {F(iMotionDetectorData, m_f_motionLevel, kF32),
                             F(iMotionDetectorData, m_f_motionLevelRaw, kF32)};
const Field kActivity[] = {F(iActivityDetector, m_i_enableActivityDetector, kI32),
                           F(iActivityDetector, m_i_zoneMaskEnabled, kI32),
                           F(iActivityDetector, m_u_zoneMask, kImage)};
// The status is carried as its 32-bit number; no name is written for it, and no check is made on
// reading that the number is a known status.
const Field kActivityData[] = {F(iActivityDetectorData, m_e_activityStatus, kU32)};
const Field kAdMonitor[] = {
    F(iAdMonitor, m_i_enableAdMonitor, kI32), F(iAdMonitor, m_i_minInsidePerc, kI32),
    F(iAdMonitor, m_f_minInsideSecs, kF32),   F(iAdMonitor, m_f_minInsideSecsLong, kF32),
    F(iAdMonitor, m_i_enableLoitering, kI32), F(iAdMonitor, m_f_minInsideSecsLoitering, kF32),
    F(iAdMonitor, m_u_adZoneMask, kImage),    F(iAdMonitor, m_i_enablePathCheck, kI32)};
const Field kAdMonitorData[] = {F(iAdMonitorData, m_i_objCounter, kI32),
                                F(iAdMonitorData, m_i_objCounterDwell, kI32),
                                F(iAdMonitorData, m_i_objCounterDwellLong, kI32),
                                F(iAdMonitorData, m_i_objCurrent, kI32),
                                F(iAdMonitorData, m_i_objCurrentDwell, kI32),
                                F(iAdMonitorData, m_i_objCurrentDwellLong, kI32),
                                F(iAdMonitorData, m_i_elapsedTime, kI32)};
const Field kServiceMonitor[] = {F(iServiceMonitor, m_i_enableServiceMonitor, kI32),
                                 F(iServiceMonitor, m_i_minZoneOccupationAreaPerc, kI32),
                                 F(iServiceMonitor, m_u_serviceZoneMask, kImage)};
const Field kServiceMonitorData[] = {F(iServiceMonitorData, m_i_isOccupied, kI32),
                                     F(iServiceMonitorData, m_i_serviceCounter, kI32),
                                     F(iServiceMonitorData, m_f_avgServiceTimeSecs, kF32)};
const Field kSpeed[] = {F(iSpeedDetector, m_i_enableSpeed, kI32),
                        F(iSpeedDetector, m_i_timeBeforAlarmSec, kI32),
                        F(iSpeedDetector, m_u_speedZoneMask, kImage)};
const Field kCrowdIn[] = {F(iCrowdDetectorInData, m_u_crowdMask, kImage)};
const Field kCrowdOut[] = {F(iCrowdDetectorOutData, m_i_crowdDetected, kI32)};

// The host's output records. The two zero bytes after the colour signature are not a field.
static_assert(sizeof(zuColorSigEntry) == sizeof(zuEnhancedColorSig), "12-byte entries");
// Names the three colour bytes so that offsetof can be used on them: r at 0, g at 1, b at 2. The
// table below is laid over the record's colour members, so these must keep that byte order.
struct zuRGB {
  uint8_t r, g, b;
};

const Field kRGB[] = {F(zuRGB, r, kU8), F(zuRGB, g, kU8), F(zuRGB, b, kU8)};
// The offsets come from zuColorSigEntry while the array row in kObjectOutput steps by
// zuEnhancedColorSig. The size assertion above ties the two: if the sizes differed, every entry
// after the first would be read from the wrong place.
const Field kColorSigEntry[] = {F(zuColorSigEntry, i_weight, kU32),
                                {"i_meanX", kU16, offsetof(zuColorSigEntry, i_meanX)},
                                {"i_meanY", kU16, offsetof(zuColorSigEntry, i_meanY)},
                                {"i_dispersionX", kU16, offsetof(zuColorSigEntry, i_dispersionX)},
                                {"i_dispersionY", kU16, offsetof(zuColorSigEntry, i_dispersionY)}};

// The row count is computed with sizeof, so the table argument must be a real array that is
// already defined, never a pointer. This also forces sub-tables to stand above the tables that use
// them, which rules out cycles in the recursion.
#define NESTED(Record, member, table) \
  { #member, kNested, offsetof(Record, member), table, sizeof(table) / sizeof(table[0]) }
// The kI32 here only fills the itemKind position so that n and the stride can follow; it is not
// used, since a non-null sub-table makes both directions treat the items as records.
#define RECORDS(Record, member, table, n, Item)                                                  \
  {                                                                                              \
#member, kArray, offsetof(Record, member), table, sizeof(table) / sizeof(table[0]), kI32, n, \
        sizeof(Item)                                                                             \
  }
// The null sub-table is what marks the items as plain numbers. Item must have the width that kind
// stands for: kU8 goes with uint8_t and kF32 with float.
#define NUMBERS(Record, member, kind, n, Item) \
  { #member, kArray, offsetof(Record, member), nullptr, 0, kind, n, sizeof(Item) }

// The order of the rows is the order in which members are written; the reader looks members up by
// name and does not depend on it. The path arrays are always written with ZU_OBJECT_PATH_POINTS
// items, while m_i_lastPathPointsNum is passed along as a separate number.
const Field kObjectOutput[] = {
    F(zuObjectOutput, m_i_ID, kU32),
    F(zuObjectOutput, m_e_state, kI32),
    F(zuObjectOutput, m_f_confidence, kF32),
    NESTED(zuObjectOutput, m_u_bBox, kBBoxFields),
    F(zuObjectOutput, m_e_color, kU32),
    NESTED(zuObjectOutput, m_u_primaryRGB, kRGB),
    NESTED(zuObjectOutput, m_u_secondaryRGB, kRGB),
    NUMBERS(zuObjectOutput, m_pu_colorSig, kU8, ZU_OBJECT_COLOR_SIG_SIZE, uint8_t),
    RECORDS(zuObjectOutput, m_pu_enhancedColorSig, kColorSigEntry, ZU_OBJECT_COLOR_SIG_SIZE,
            zuEnhancedColorSig),
    F(zuObjectOutput, m_f_recentSpeed, kF32),
    F(zuObjectOutput, m_f_averageSpeed, kF32),
    F(zuObjectOutput, m_f_recentDirection, kF32),
    F(zuObjectOutput, m_f_averageDirection, kF32),
    RECORDS(zuObjectOutput, m_pu_lastPathPoints, kPoint, ZU_OBJECT_PATH_POINTS, ZuPoint),
    RECORDS(zuObjectOutput, m_pu_lastPathRects, kBBoxFields, ZU_OBJECT_PATH_POINTS, zuBBox),
    F(zuObjectOutput, m_i_lastPathPointsNum, kI32),
    F(zuObjectOutput, m_i_distance, kI32),
    NESTED(zuObjectOutput, m_u_entryPoint, kPoint),
    NESTED(zuObjectOutput, m_u_massCentroid, kPoint),
    F(zuObjectOutput, m_i_objectArea, kI32),
    NESTED(zuObjectOutput, m_dt_entryTime, kDateTime),
    F(zuObjectOutput, m_f_lifeTime, kF32),
    F(zuObjectOutput, m_e_objCategory, kU32),
    F(zuObjectOutput, m_e_pose, kU32),
    F(zuObjectOutput, m_e_class, kU32),
    NUMBERS(zuObjectOutput, m_pf_classConfidences, kF32, ZU_OBJECT_CLASS_CONFIDENCES, float),
    F(zuObjectOutput, m_e_vehicleSpeedState, kU32)};
// The reserved members are real rows: they appear in the JSON and the reader fetches them too, so
// they keep their values through a write and a read.
const Field kEventOutput[] = {
    F(zuEventOutput, m_e_type, kU32),     F(zuEventOutput, m_i_reserve1, kI32),
    F(zuEventOutput, m_i_reserve2, kI32), F(zuEventOutput, m_i_reserve3, kI32),
    F(zuEventOutput, m_i_reserve4, kI32), NESTED(zuEventOutput, m_dt_time, kDateTime)};

#undef NUMBERS
#undef RECORDS
#undef NESTED
#undef F

// A non-owning view of a field array, cheap to pass by value. It points at the constant tables
// above, which live as long as the program.
struct Table {
  const Field* fields;
  size_t count;
};

// Deduces the row count from the array type, so a row added to a table is picked up without
// touching a number. A pointer to rows does not match this parameter and fails to compile.
template <size_t N>
Table table(const Field (&fields)[N]) {
  return {fields, N};
}

// The const and non-const forms keep the writer unable to change a record by accident: writing
// passes const records throughout, reading passes mutable ones.
const unsigned char* at(const void* record, size_t offset) {
  return static_cast<const unsigned char*>(record) + offset;
}
unsigned char* at(void* record, size_t offset) {
  return static_cast<unsigned char*>(record) + offset;
}

// Copying the bytes avoids both the alignment and the aliasing rules that a cast pointer would
// have to meet, so it works at any offset. T has to be as wide as the member at that offset.
template <typename T>
T load(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, at(record, offset), sizeof(T));
  return v;
}
template <typename T>
void store(void* record, size_t offset, T v) {
  std::memcpy(at(record, offset), &v, sizeof(T));
}

// --- writing -----------------------------------------------------------------------------------

void writeFields(zu::Builder& object, const Table& t, const void* record);

void writeFloat(zu::Builder& b, const char* name, float v) {
  if (!std::isfinite(v))
    ZU_THROW(zu::ZU_STATUS_SERIALIZE_ERROR, "The field '%s' holds a number without a JSON form",
             name != nullptr ? name : "(item)");
  b.addFloating(name, static_cast<double>(v));
}

// Each byte of the buffer becomes one integer item, row padding included: 4 rows with a step of 8
// give 32 items even when the width is 5. With a null buffer the array stays empty and the four
// numbers are still written.
void writeImage(zu::Builder& parent, const iImage* img, const char* name) {
  zu::Builder o = parent.addObject(name);
  {
    // The inner braces end the array builder's lifetime before the next members are added to the
    // enclosing object.
    zu::Builder data = o.addArray("data");
    if (img->data != nullptr)
      for (uint32_t i = 0; i < img->size; ++i) data.addInteger(nullptr, img->data[i]);
  }
  o.addInteger("size", static_cast<int64_t>(img->size));
  o.addInteger("width", static_cast<int64_t>(img->width));
  o.addInteger("height", static_cast<int64_t>(img->height));
  o.addInteger("step", static_cast<int64_t>(img->step));
}

// Calls writeFields, which calls back here for embedded records. The depth is bounded by how the
// tables refer to each other. A null name is passed when the object is an item of an array.
void writeTable(zu::Builder& parent, const Table& t, const void* record, const char* name) {
  zu::Builder o = parent.addObject(name);
  writeFields(o, t, record);
}

// One number of a numeric kind at p, under name (null for an array item).
void writeNumber(zu::Builder& o, FieldKind kind, const char* name, const void* p) {
  switch (kind) {
    // Widening through uint32_t keeps large values positive: the bits 0xFFFFFFFF are written as
    // 4294967295, where the default branch would write them as -1.
    case kU32:
      o.addInteger(name, static_cast<int64_t>(load<uint32_t>(p, 0)));
      break;
    case kI16:
      o.addInteger(name, load<int16_t>(p, 0));
      break;
    case kU16:
      o.addInteger(name, load<uint16_t>(p, 0));
      break;
    case kU8:
      o.addInteger(name, load<uint8_t>(p, 0));
      break;
    case kF32:
      writeFloat(o, name, load<float>(p, 0));
      break;
    // Covers kI32, and would treat a non-numeric kind as a 32-bit number as well, so callers must
    // pass numeric kinds only.
    default:
      o.addInteger(name, load<int32_t>(p, 0));
      break;
  }
}

// Walks the rows in order and adds one member per row to an object the caller has already opened.
// The record is only read. An exception from a float field leaves this loop at once, with the
// later rows unwritten.
void writeFields(zu::Builder& o, const Table& t, const void* record) {
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    switch (f.kind) {
      case kU16:
        writeNumber(o, kU16, f.name, at(record, f.offset));
        break;
      case kNested:
        writeTable(o, {f.sub, f.subCount}, at(record, f.offset), f.name);
        break;
      case kArray: {
        zu::Builder a = o.addArray(f.name);
        for (uint32_t k = 0; k < f.count; ++k) {
          // Item k starts k strides after the member's own offset: with 12-byte signature entries,
          // item 3 lies 36 bytes in. The item pointer then serves as the record base for the
          // sub-table's offsets.
          const unsigned char* item = at(record, f.offset + k * f.stride);
          if (f.sub != nullptr)
            writeTable(a, {f.sub, f.subCount}, item, nullptr);
          else
            writeNumber(a, f.itemKind, nullptr, item);
        }
        break;
      }
      case kI32:
        o.addInteger(f.name, load<int32_t>(record, f.offset));
        break;
      case kU32:
        o.addInteger(f.name, static_cast<int64_t>(load<uint32_t>(record, f.offset)));
        break;
      case kI16:
        o.addInteger(f.name, load<int16_t>(record, f.offset));
        break;
      case kU8:
        o.addInteger(f.name, load<uint8_t>(record, f.offset));
        break;
      case kF32:
        writeFloat(o, f.name, load<float>(record, f.offset));
        break;
      case kImage:
        // Unlike the numbers, the image is used in place and not copied, so the offset must be
        // that of a real, properly aligned iImage member.
        writeImage(o, reinterpret_cast<const iImage*>(at(record, f.offset)), f.name);
        break;
      case kBBox:
        writeTable(o, table(kBBoxFields), at(record, f.offset), f.name);
        break;
      // The slot count and item size are fixed here instead of in the row. The constant has to
      // match the record's array length, and the reader uses the same one as its capacity.
      case kIds32: {
        zu::Builder a = o.addArray(f.name);
        for (int k = 0; k < ZU_INTRUSION_MAX_OBJECT_IDS; ++k)
          a.addInteger(nullptr, load<int32_t>(record, f.offset + k * sizeof(int32_t)));
        break;
      }
      case kPoints8: {
        zu::Builder a = o.addArray(f.name);
        for (int k = 0; k < ZU_COUNTER_LINE_MAX_VERTICES; ++k)
          writeTable(a, table(kPoint), at(record, f.offset + k * sizeof(ZuPoint)), nullptr);
        break;
      }
    }
  }
}

// --- reading -----------------------------------------------------------------------------------

void readFields(const zu::Value& object, const Table& t, void* record);

void requireObject(const zu::Value& v, const char* what) {
  if (v.type() != zu::VALUE_OBJECT)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not an object", what);
}

// Strict on the type: a floating value is refused rather than truncated. The range is not checked
// here; callers either test it, as readSide does, or keep only the low bits of the result.
int64_t integerOf(const zu::Value& v, const char* what) {
  if (v.type() != zu::VALUE_INTEGER)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not an integer", what);
  return v.asInteger();
}

int64_t readInteger(const zu::Value& object, const char* name) {
  return integerOf(object.getValue(name), name);
}

// An integer is accepted as well as a floating number, so 1 and 1.0 both work for a float member.
float readFloat(const zu::Value& object, const char* name) {
  const zu::Value v = object.getValue(name);
  if (v.type() != zu::VALUE_INTEGER && v.type() != zu::VALUE_FLOATING)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not a number", name);
  const double d = v.asFloating();
  // The negated comparison also catches NaN, for which every ordered comparison is false. The test
  // comes before the cast because converting a double beyond the float range, such as 1e39, is
  // undefined.
  if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
    ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The member '%s' is beyond the float range", name);
  return static_cast<float>(d);
}

// A dimension of an image: 0 to the largest side the engine accepts.
uint32_t readSide(const zu::Value& object, const char* name) {
  const int64_t v = readInteger(object, name);
  // Tested on the 64-bit value before narrowing; otherwise 4294967297 would turn into 1 and pass
  // as a valid side.
  if (v < 0 || v > kZuJsonMaxImageSide)
    ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The image member '%s' is out of range: %lld", name,
             static_cast<long long>(v));
  return static_cast<uint32_t>(v);
}

// The checks of an image object that need no record: 1 when it describes a consistent mask,
// else throws. Gives the byte count.
uint64_t checkImage(const zu::Value& object) {
  requireObject(object, "image");
  const zu::Value data = object.getValue("data");
  if (data.type() != zu::VALUE_ARRAY)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The image member 'data' is not an array");
  const int64_t size = readInteger(object, "size");
  const uint32_t width = readSide(object, "width");
  const uint32_t height = readSide(object, "height");
  const int64_t step = readInteger(object, "step");
  // Negative values have to be refused before the casts to unsigned below, where they would become
  // huge numbers.
  if (size < 0 || step < 0 || step > static_cast<int64_t>(kZuJsonMaxImageSide))
    ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The image size or step is out of range");
  // One byte per pixel; step 0 stands for packed rows.
  const uint64_t rowStep = step == 0 ? width : static_cast<uint64_t>(step);
  if (rowStep < width || static_cast<uint64_t>(size) != rowStep * height)
    ZU_THROW(zu::ZU_STATUS_INVALID_ARGUMENT,
             "The image size %lld does not match width %u, height %u and step %lld",
             static_cast<long long>(size), width, height, static_cast<long long>(step));
  // readImage relies on this match: its loop then fills exactly size bytes, leaving no old pixels
  // in the part of the buffer that the new image covers.
  if (static_cast<int64_t>(data.count()) != size)
    ZU_THROW(zu::ZU_STATUS_INVALID_ARGUMENT, "The image has %u data items for a size of %lld",
             data.count(), static_cast<long long>(size));
  return static_cast<uint64_t>(size);
}

// Copies pixels into the buffer the image already has; it neither allocates nor frees. The checks
// all come before the first write, so an inconsistent or oversized image leaves the destination as
// it was.
void readImage(const zu::Value& object, iImage* img) {
  const uint64_t size = checkImage(object);
  const zu::Value data = object.getValue("data");
  // These casts need no range test of their own, because checkImage has just bounded the same
  // three members of the same object.
  const uint32_t width = static_cast<uint32_t>(object.getValue("width").asInteger());
  const uint32_t height = static_cast<uint32_t>(object.getValue("height").asInteger());
  const uint32_t step = static_cast<uint32_t>(object.getValue("step").asInteger());
  // The image's current size is taken as the room in its buffer, so the caller must set it before
  // reading. Without a buffer the room is 0 and only an image of size 0 can be read.
  const uint64_t capacity = img->data != nullptr ? img->size : 0;
  if (size > capacity)
    ZU_THROW(zu::ZU_STATUS_CAPACITY_EXCEEDED,
             "The image of %llu bytes does not fit the value's %llu bytes",
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(capacity));
  // Values are reduced to their low 8 bits: 256 is stored as 0 and -1 as 255. An item that is not
  // an integer throws in the middle of the copy, with the pixels before it already replaced.
  uint32_t i = 0;
  for (zu::Value item = data.firstValue(); item.isInitialized() && i < size;
       item = item.nextValue(), ++i)
    img->data[i] = static_cast<uint8_t>(integerOf(item, "data") & 0xFF);
  // The geometry is set only after all pixels are converted, so an exception in the loop leaves
  // the old size and sides in place. The narrowing is exact because size is not above the former
  // img->size. A step of 0 is stored as 0, not as the width.
  img->size = static_cast<uint32_t>(size);
  img->width = width;
  img->height = height;
  img->step = step;
}

// The counterpart of writeTable. The fixed text in the check means that an error about a wrong
// type names "record" and not the member that held it.
void readTable(const zu::Value& object, const Table& t, void* record) {
  requireObject(object, "record");
  readFields(object, t, record);
}

// One number of a numeric kind from a document value into p.
void readNumber(const zu::Value& v, FieldKind kind, const char* what, void* p) {
  // Floats are handled first because they accept two value types; the remaining kinds all demand
  // an integer. The tests are those of readFloat, applied to a value instead of a named member.
  if (kind == kF32) {
    if (v.type() != zu::VALUE_INTEGER && v.type() != zu::VALUE_FLOATING)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not a number", what);
    const double d = v.asFloating();
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
      ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The member '%s' is beyond the float range", what);
    store<float>(p, 0, static_cast<float>(d));
    return;
  }
  // Going through unsigned 64-bit makes the narrowing well defined, and it keeps the low bits: -5
  // becomes 0xFFFB in 16 bits, which load<int16_t> gives back as -5. A value too wide is not
  // refused, so 300 in an 8-bit field is stored as 44.
  const uint64_t bits = static_cast<uint64_t>(integerOf(v, what));
  if (kind == kI16 || kind == kU16)
    store<uint16_t>(p, 0, static_cast<uint16_t>(bits));
  else if (kind == kU8)
    store<uint8_t>(p, 0, static_cast<uint8_t>(bits));
  else
    store<uint32_t>(p, 0, static_cast<uint32_t>(bits));
}

// Asks the object for every row's member by name; members that no row names are never looked at.
// Fields are stored as they are read, so an exception leaves the earlier ones changed. A caller
// that needs all or nothing should read into a scratch record first.
void readFields(const zu::Value& object, const Table& t, void* record) {
  for (size_t i = 0; i < t.count; ++i) {
    const Field& f = t.fields[i];
    switch (f.kind) {
      case kU16:
        readNumber(object.getValue(f.name), kU16, f.name, at(record, f.offset));
        break;
      case kNested:
        readTable(object.getValue(f.name), {f.sub, f.subCount}, at(record, f.offset));
        break;
      case kArray: {
        const zu::Value a = object.getValue(f.name);
        if (a.type() != zu::VALUE_ARRAY)
          ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not an array", f.name);
        // Too many items is an error, fewer is not: the slots after the last item keep whatever
        // the record held before. Callers that want them zero must clear the record first.
        if (a.count() > f.count)
          ZU_THROW(zu::ZU_STATUS_CAPACITY_EXCEEDED, "The array '%s' has %u items, at most %u",
                   f.name, a.count(), f.count);
        uint32_t k = 0;
        for (zu::Value item = a.firstValue(); item.isInitialized() && k < f.count;
             item = item.nextValue(), ++k) {
          unsigned char* p = at(record, f.offset + k * f.stride);
          if (f.sub != nullptr)
            readTable(item, {f.sub, f.subCount}, p);
          else
            readNumber(item, f.itemKind, f.name, p);
        }
        break;
      }
      // Signed and unsigned share one store because only the low 32 bits matter: -1 and 4294967295
      // leave the same bytes, and the writer picks the sign again from the kind.
      case kI32:
      case kU32:
        store<uint32_t>(record, f.offset,
                        static_cast<uint32_t>(static_cast<uint64_t>(readInteger(object, f.name))));
        break;
      case kI16:
        store<uint16_t>(record, f.offset,
                        static_cast<uint16_t>(static_cast<uint64_t>(readInteger(object, f.name))));
        break;
      case kU8:
        store<uint8_t>(record, f.offset,
                       static_cast<uint8_t>(static_cast<uint64_t>(readInteger(object, f.name))));
        break;
      case kF32:
        store<float>(record, f.offset, readFloat(object, f.name));
        break;
      case kImage:
        readImage(object.getValue(f.name), reinterpret_cast<iImage*>(at(record, f.offset)));
        break;
      case kBBox:
        readTable(object.getValue(f.name), table(kBBoxFields), at(record, f.offset));
        break;
      case kIds32:
      case kPoints8: {
        const zu::Value a = object.getValue(f.name);
        if (a.type() != zu::VALUE_ARRAY)
          ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not an array", f.name);
        // Must agree with the slot counts used in writeFields. The loop below has no bound of its
        // own and relies on this check to stay inside the record.
        const uint32_t capacity =
            f.kind == kIds32 ? ZU_INTRUSION_MAX_OBJECT_IDS : ZU_COUNTER_LINE_MAX_VERTICES;
        if (a.count() > capacity)
          ZU_THROW(zu::ZU_STATUS_CAPACITY_EXCEEDED, "The array '%s' has %u items, at most %u",
                   f.name, a.count(), capacity);
        uint32_t k = 0;
        for (zu::Value item = a.firstValue(); item.isInitialized(); item = item.nextValue(), ++k) {
          if (f.kind == kIds32)
            store<uint32_t>(record, f.offset + k * sizeof(int32_t),
                            static_cast<uint32_t>(static_cast<uint64_t>(integerOf(item, f.name))));
          else
            readTable(item, table(kPoint), at(record, f.offset + k * sizeof(ZuPoint)));
        }
        break;
      }
    }
  }
}

// Links a value type to its table for both directions, so a type added here can be written and
// read at once. On false *t is left untouched. The image type has no case since both callers
// handle it before asking, and the queue detector types have none, so they end as unsupported.
bool tableOf(int valueType, Table* t) {
  switch (valueType) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
      *t = table(kIntrusion);
      return true;
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA:
      *t = table(kIntrusionData);
      return true;
    case ZU_VALUE_TYPE_COUNTER_LINE:
      *t = table(kCounterLine);
      return true;
    case ZU_VALUE_TYPE_COUNTER_LINE_DATA:
      *t = table(kCounterLineData);
      return true;
    case ZU_VALUE_TYPE_HEAT_MAP_IN_DATA:
      *t = table(kHeatMapIn);
      return true;
    case ZU_VALUE_TYPE_HEAT_MAP_OUT_DATA:
      *t = table(kHeatMapOut);
      return true;
    case ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR:
      *t = table(kLeftRemoved);
      return true;
    case ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR:
      *t = table(kWrongDirection);
      return true;
    case ZU_VALUE_TYPE_MOTION_DETECTOR:
      *t = table(kMotion);
      return true;
    case ZU_VALUE_TYPE_MOTION_DETECTOR_DATA:
      *t = table(kMotionData);
      return true;
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR:
      *t = table(kActivity);
      return true;
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA:
      *t = table(kActivityData);
      return true;
    case ZU_VALUE_TYPE_AD_MONITOR:
      *t = table(kAdMonitor);
      return true;
    case ZU_VALUE_TYPE_AD_MONITOR_DATA:
      *t = table(kAdMonitorData);
      return true;
    case ZU_VALUE_TYPE_SERVICE_MONITOR:
      *t = table(kServiceMonitor);
      return true;
    case ZU_VALUE_TYPE_SERVICE_MONITOR_DATA:
      *t = table(kServiceMonitorData);
      return true;
    case ZU_VALUE_TYPE_SPEED_DETECTOR:
      *t = table(kSpeed);
      return true;
    case ZU_VALUE_TYPE_REGION:
      *t = table(kRegion);
      return true;
    case ZU_VALUE_TYPE_FACE:
      *t = table(kFace);
      return true;
    case ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA:
      *t = table(kCrowdIn);
      return true;
    case ZU_VALUE_TYPE_CROWD_DETECTOR_OUT_DATA:
      *t = table(kCrowdOut);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The value type is the index into this list, so the order is part of the contract: 0 is "float",
// 3 is "iIntrusionDetector" and 42 the last name. An entry inserted in the middle would shift
// every name after it. The result points to static text and must not be freed.
const char* zuPropertyJson_TypeName(int valueType) {
  static const char* const kNames[] = {"float",
                                       "int",
                                       "char",
                                       "iIntrusionDetector",
                                       "iIntrusionDetectorData",
                                       "iCounterLine",
                                       "iCounterLineData",
                                       "iHeatMapInData",
                                       "iHeatMapOutData",
                                       "iLeftRemovedDetector",
                                       "iWrongDirectionDetector",
                                       "iMotionDetector",
                                       "iMotionDetectorData",
                                       "iActivityDetector",
                                       "iActivityDetectorData",
                                       "iAdMonitor",
                                       "iAdMonitorData",
                                       "iServiceMonitor",
                                       "iServiceMonitorData",
                                       "iQueueDetector",
                                       "iQueueDetectorData",
                                       "iSpeedDetector",
                                       "iRegion",
                                       "iFace",
                                       "iImage",
                                       "zuSeparatedInfo",
                                       "iCrowdDetectorInData",
                                       "iCrowdDetectorOutData",
                                       "eIntrusionDetectorMode",
                                       "eLRSensitivity",
                                       "eVideoScaleFactor",
                                       "eFGExtractorMode",
                                       "eTrackerType",
                                       "eCameraView",
                                       "eCameraFieldOfView",
                                       "eSceneType",
                                       "eSensorType",
                                       "eWorkMode",
                                       "eWdMethod",
                                       "eFaceDetectorMethod",
                                       "eFaceDetectorMode",
                                       "eObjectClass",
                                       "eObjectClassifierQualityProfile"};
  // The limit follows the list's length, so adding a name widens the accepted range. Negative
  // values and 43 or more give null, which callers have to expect.
  if (valueType < 0 || valueType >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
    return nullptr;
  return kNames[valueType];
}

// The untyped entry point: record must really point to the record that valueType stands for, since
// the table's offsets are applied to it unchecked. An image goes directly to writeImage because
// its pixels lie behind a pointer that no table row could describe.
void zuPropertyJson_WriteRecord(zu::Builder& parent, int valueType, const void* record,
                                const char* name) {
  ZU_ASSERT(record != nullptr);
  if (valueType == ZU_VALUE_TYPE_IMAGE) {
    writeImage(parent, static_cast<const iImage*>(record), name);
    return;
  }
  Table t{};
  // The type is resolved before anything is added to parent, so an unsupported type throws without
  // leaving a half-written member.
  if (!tableOf(valueType, &t))
    ZU_THROW(zu::ZU_STATUS_UNSUPPORTED, "Value type %d has no JSON form", valueType);
  writeTable(parent, t, record, name);
}

// Fills an existing record and creates none. For types with mask members, each mask must already
// have a buffer large enough for the incoming pixels, because readImage does not allocate.
void zuPropertyJson_ReadRecord(const zu::Value& object, int valueType, void* record) {
  ZU_ASSERT(record != nullptr);
  if (valueType == ZU_VALUE_TYPE_IMAGE) {
    readImage(object, static_cast<iImage*>(record));
    return;
  }
  Table t{};
  if (!tableOf(valueType, &t))
    ZU_THROW(zu::ZU_STATUS_UNSUPPORTED, "Value type %d has no JSON form", valueType);
  readTable(object, t, record);
}

// --- the named members -------------------------------------------------------------------------

void zuPropertyJson_WriteDateTime(zu::Builder& parent, const zuDateTime* r, const char* name) {
  writeTable(parent, table(kDateTime), r, name);
}
void zuPropertyJson_WriteImage(zu::Builder& parent, const iImage* r, const char* name) {
  writeImage(parent, r, name);
}
void zuPropertyJson_WriteBBox(zu::Builder& parent, const zuBBox* r, const char* name) {
  writeTable(parent, table(kBBoxFields), r, name);
}
void zuPropertyJson_WritePoint(zu::Builder& parent, const ZuPoint* r, const char* name) {
  writeTable(parent, table(kPoint), r, name);
}
void zuPropertyJson_WriteObjectOutput(zu::Builder& parent, const zuObjectOutput* r,
                                      const char* name) {
  writeTable(parent, table(kObjectOutput), r, name);
}
void zuPropertyJson_WriteEventOutput(zu::Builder& parent, const zuEventOutput* r,
                                     const char* name) {
  writeTable(parent, table(kEventOutput), r, name);
}
// The record holds only fixed-size members and no image, so reading needs no prepared buffers.
// Short arrays still leave their remaining slots as they were.
void zuPropertyJson_ReadObjectOutput(const zu::Value& object, zuObjectOutput* r) {
  readTable(object, table(kObjectOutput), r);
}
void zuPropertyJson_ReadEventOutput(const zu::Value& object, zuEventOutput* r) {
  readTable(object, table(kEventOutput), r);
}
void zuPropertyJson_ReadDateTime(const zu::Value& object, zuDateTime* r) {
  readTable(object, table(kDateTime), r);
}
void zuPropertyJson_ReadImage(const zu::Value& object, iImage* r) { readImage(object, r); }
// Drops the byte count: the outcome is simply whether it throws. It does not compare the size with
// any buffer, so an image that passes here can still be refused by readImage for lack of room.
void zuPropertyJson_CheckImage(const zu::Value& object) { checkImage(object); }
void zuPropertyJson_ReadBBox(const zu::Value& object, zuBBox* r) {
  readTable(object, table(kBBoxFields), r);
}
void zuPropertyJson_ReadPoint(const zu::Value& object, ZuPoint* r) {
  readTable(object, table(kPoint), r);
}

// Defines a typed Write and Read pair over the generic functions. The record pointer turns into
// void* on the way, so the compiler cannot notice a Type that belongs to another Record; the two
// arguments must be matched by hand.
#define ZU_JSON_MEMBERS(Name, Record, Type)                                                 \
  void zuPropertyJson_Write##Name(zu::Builder& parent, const Record* r, const char* name) { \
    zuPropertyJson_WriteRecord(parent, Type, r, name);                                      \
  }                                                                                         \
  void zuPropertyJson_Read##Name(const zu::Value& object, Record* r) {                      \
    zuPropertyJson_ReadRecord(object, Type, r);                                             \
  }

// Each Type used below needs a case in tableOf. A missing one still compiles, and the generated
// functions would then throw the unsupported error whenever they are called.
ZU_JSON_MEMBERS(Region, iRegion, ZU_VALUE_TYPE_REGION)
ZU_JSON_MEMBERS(Face, iFace, ZU_VALUE_TYPE_FACE)
ZU_JSON_MEMBERS(IntrusionDetector, iIntrusionDetector, ZU_VALUE_TYPE_INTRUSION_DETECTOR)
ZU_JSON_MEMBERS(IntrusionDetectorData, iIntrusionDetectorData,
                ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA)
ZU_JSON_MEMBERS(CounterLine, iCounterLine, ZU_VALUE_TYPE_COUNTER_LINE)
ZU_JSON_MEMBERS(CounterLineData, iCounterLineData, ZU_VALUE_TYPE_COUNTER_LINE_DATA)
ZU_JSON_MEMBERS(HeatMapInData, iHeatMapInData, ZU_VALUE_TYPE_HEAT_MAP_IN_DATA)
ZU_JSON_MEMBERS(HeatMapOutData, iHeatMapOutData, ZU_VALUE_TYPE_HEAT_MAP_OUT_DATA)
ZU_JSON_MEMBERS(LeftRemovedDetector, iLeftRemovedDetector, ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR)
ZU_JSON_MEMBERS(WrongDirectionDetector, iWrongDirectionDetector,
                ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR)
ZU_JSON_MEMBERS(MotionDetector, iMotionDetector, ZU_VALUE_TYPE_MOTION_DETECTOR)
ZU_JSON_MEMBERS(MotionDetectorData, iMotionDetectorData, ZU_VALUE_TYPE_MOTION_DETECTOR_DATA)
ZU_JSON_MEMBERS(ActivityDetector, iActivityDetector, ZU_VALUE_TYPE_ACTIVITY_DETECTOR)
ZU_JSON_MEMBERS(ActivityDetectorData, iActivityDetectorData, ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA)
ZU_JSON_MEMBERS(AdMonitor, iAdMonitor, ZU_VALUE_TYPE_AD_MONITOR)
ZU_JSON_MEMBERS(AdMonitorData, iAdMonitorData, ZU_VALUE_TYPE_AD_MONITOR_DATA)
ZU_JSON_MEMBERS(ServiceMonitor, iServiceMonitor, ZU_VALUE_TYPE_SERVICE_MONITOR)
ZU_JSON_MEMBERS(ServiceMonitorData, iServiceMonitorData, ZU_VALUE_TYPE_SERVICE_MONITOR_DATA)
ZU_JSON_MEMBERS(SpeedDetector, iSpeedDetector, ZU_VALUE_TYPE_SPEED_DETECTOR)
ZU_JSON_MEMBERS(CrowdDetectorInData, iCrowdDetectorInData, ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA)
ZU_JSON_MEMBERS(CrowdDetectorOutData, iCrowdDetectorOutData, ZU_VALUE_TYPE_CROWD_DETECTOR_OUT_DATA)

#undef ZU_JSON_MEMBERS
