// The JSON property document: the accessor table, the export of every exportable property
// into one indented JSON text and the import of such a text, entry by entry.
#include "zuEngineManager_Json.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "CommonClasses/zuCollection.h"
#include "ObjectDetection/zuSceneModel.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuEngineGuard.h"
#include "zuPropertyJson.h"
#include "zuPropertyRegistry.h"
#include "zuPropertyValues.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

// kTextBuffer is the size told to the string getter. kKeyText has room for the longest 32-bit key,
// "-2147483648", which takes 11 characters and a terminator.
enum { kTextBuffer = 512, kKeyText = 20 };

// --- the export order ------------------------------------------------------------------------

// The name table less the heat-map result collection (never exported) and the advanced split
// switch (which the scalar functions refuse).
struct ExportOrder {
  // The first count entries are valid and keep the order of the name table, which is also the
  // order of the entries in the exported text.
  int ids[kZuJsonExportCount];
  int count;
  ExportOrder() : ids(), count(0) {
    for (int i = 0; i < kZuPropertyNameCount; ++i) {
      const int id = zuPropertyRegistry_NameTableId(i);
      if (id == I_PROP_HEATMAP_OUT_DATA_COLLECTION || id == I_PROP_TRACKER_ADVANCED_SPLIT_ENABLED)
        continue;
      // Ids beyond the capacity are dropped rather than written past the array.
      if (count < kZuJsonExportCount) ids[count++] = id;
    }
  }
};

// The list is built once, on the first call, and shared by the export loop,
// zuPropertyJson_ExportId and zuPropertyJson_IsExported.
const ExportOrder& exportOrder() {
  static const ExportOrder order;
  return order;
}

// --- values ------------------------------------------------------------------------------------

// A value made by zuEngineManager_CreatePropertyValue (or shaped like one), released on scope
// exit.
struct OwnedValue {
  // Kept because the release function picks the way to free the value by property id, so it must
  // be the id the value was made for.
  int id;
  void* value;
  explicit OwnedValue(int id_) : id(id_), value(nullptr) {}
  ~OwnedValue() {
    if (value != nullptr) zuEngineManager_ReleasePropertyValue(id, &value);
  }
  // A copy would release the same value a second time.
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
};

// Relies on the numbering of the value types: the mode types sit at the end of the list, from the
// intrusion detector mode upwards. A type added after them that is not a 4-byte mode would be
// exported and imported as an integer.
bool isEnumType(int type) { return type >= ZU_VALUE_TYPE_INTRUSION_DETECTOR_MODE; }

// The records listed here need a mask size before a value can be created for them. The list
// decides that for export and import alike, and a type added to it also needs the right name in
// maskMemberOf.
bool isMaskRecordType(int type) {
  switch (type) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
    case ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR:
    case ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR:
    case ZU_VALUE_TYPE_MOTION_DETECTOR:
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR:
    case ZU_VALUE_TYPE_AD_MONITOR:
    case ZU_VALUE_TYPE_SERVICE_MONITOR:
    case ZU_VALUE_TYPE_SPEED_DETECTOR:
    case ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA:
      return true;
    default:
      return false;
  }
}

// The name of the mask member of a mask-bearing record.
const char* maskMemberOf(int type) {
  // The default covers the left/removed, wrong direction, motion and activity detectors. It also
  // answers for types without a mask, so callers test isMaskRecordType first.
  switch (type) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
      return "m_u_intrusionMask";
    case ZU_VALUE_TYPE_AD_MONITOR:
      return "m_u_adZoneMask";
    case ZU_VALUE_TYPE_SERVICE_MONITOR:
      return "m_u_serviceZoneMask";
    case ZU_VALUE_TYPE_SPEED_DETECTOR:
      return "m_u_speedZoneMask";
    case ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA:
      return "m_u_crowdMask";
    default:
      return "m_u_zoneMask";
  }
}

// An image with a size but no pixel data counts as empty too, so its width and height are not used
// to size a value.
bool isEmptyImage(const iImage* img) {
  return img == nullptr || img->data == nullptr || img->width == 0 || img->height == 0;
}

// The stored image behind an image-bearing scalar, when the engine keeps one; null otherwise.
const iImage* storedImageOf(const zuEngine* e, int id) {
  // The set-up may be absent here; null makes the caller fall back to the configured create-value
  // size.
  if (e->allData == nullptr || e->allData->inputData == nullptr) return nullptr;
  const zuInputData* s = e->allData->inputData;
  if (id == I_PROP_IGNORE_MASK_DATA) return &s->ignoreMaskData;
  if (id == I_PROP_CROWD_DETECTOR_IN_DATA) return s->crowdDetectorInData;
  if (id == I_PROP_AUX_MASK_DATA) return &s->prop227;
  return nullptr;
}

// The settings collection that keeps the host records of a zone or line collection.
zuCollection* settingsCollectionOf(const zuEngine* e, int id) {
  // The pointer returned still belongs to the input data; callers only look elements up through
  // it.
  if (e->allData == nullptr || e->allData->inputData == nullptr) return nullptr;
  zuInputData* s = e->allData->inputData;
  switch (id) {
    case I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION:
      return s->wrongDirectionZones;
    case I_PROP_INTRUSION_DETECTOR_COLLECTION:
      return s->intrusionZones;
    case I_PROP_COUNTER_LINE_COLLECTION:
      return s->counterLines;
    case I_PROP_MOTION_DETECTOR_COLLECTION:
      return s->motionZones;
    case I_PROP_AD_MONITOR_COLLECTION:
      return s->adZones;
    case I_PROP_QUEUE_DETECTOR_COLLECTION:
      return s->queueZones;
    case I_PROP_ACTIVITY_DETECTOR_COLLECTION:
      return s->activityZones;
    case I_PROP_SPEED_DETECTOR_COLLECTION:
      return s->speedZones;
    case I_PROP_SERVICE_MONITOR_COLLECTION:
      return s->serviceZones;
    case I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION:
      return s->leftZones;
    case I_PROP_HEATMAP_IN_DATA_COLLECTION:
      return s->heatMapInputs;
    default:
      return nullptr;
  }
}

// The stored host record under key, or null.
const void* storedElementOf(const zuEngine* e, int id, int key) {
  // Null covers three cases alike: no input data, an id without a settings collection and an
  // unknown key. The key is looked up as unsigned, so -1 becomes 4294967295.
  const zuCollection* zones = settingsCollectionOf(e, id);
  void* element = nullptr;
  if (zones == nullptr ||
      zuCollection_GetElementPtr(zones, static_cast<uint32_t>(key), &element) != 1)
    return nullptr;
  return element;
}

// --- export ------------------------------------------------------------------------------------

void writeHead(zu::Builder& entry, int id, const char* typeName) {
  // Called once the value has been read, so the head goes in only when there is a value to follow
  // it. The import finds the property by this id, not by the entry's name or type text.
  entry.addInteger("id", static_cast<int64_t>(id));
  entry.addString("type", typeName, static_cast<uint32_t>(std::strlen(typeName)));
}

// Scalar cells are untyped 4-byte blocks; memcpy reads them without breaking the aliasing rules.
float cellFloat(const void* cell) {
  float v;
  std::memcpy(&v, cell, sizeof(v));
  return v;
}
int32_t cellInt(const void* cell) {
  int32_t v;
  std::memcpy(&v, cell, sizeof(v));
  return v;
}

// A value released by its type (also for the values made at a stored image's size).
struct TypedValue {
  // Unlike OwnedValue this needs no property id. It pairs with zuPropertyJson_CreateStoredValue,
  // whose choice between image, record and cell zuPropertyJson_ReleaseValue repeats from the same
  // type.
  int type;
  void* value = nullptr;
  explicit TypedValue(int type_) : type(type_) {}
  ~TypedValue() { zuPropertyJson_ReleaseValue(type, &value); }
  TypedValue(const TypedValue&) = delete;
  TypedValue& operator=(const TypedValue&) = delete;
};

// Creates a zeroed value of the right size, lets the getter fill it and writes it by type: float,
// int, mode, or a record for the rest. The value is released on every way out, including a throw.
zuEngineResult exportScalar(zuPropertyAccessors* t, zuEngine* e, zu::Builder& entry, int id,
                            int type, const char* typeName) {
  TypedValue v(type);
  if (zuPropertyJson_CreateStoredValue(e, id, type, &v.value) != ZU_RESULT_OK || v.value == nullptr)
    return ZU_RESULT_FAIL;
  // A read-only result the current build does not serve yet is written with its zeroed value.
  const int read = t->getScalar(e, id, v.value);
  // Only a read-only property may answer "not supported" and still be written; the same answer for
  // a writable one fails the export, as its zeroes would be set as real values by a later import.
  if (read != ZU_RESULT_OK) {
    const zuPropertyInfo* info = zuPropertyRegistry_Find(id);
    if (read != ZU_RESULT_NOT_SUPPORTED || info == nullptr || !info->readOnly)
      return ZU_RESULT_FAIL;
  }
  writeHead(entry, id, typeName);
  if (type == ZU_VALUE_TYPE_FLOAT) {
    const float f = cellFloat(v.value);
    // JSON has no notation for infinity or NaN, so such a value ends the export instead of
    // producing text that cannot be parsed.
    if (!std::isfinite(f))
      ZU_THROW(zu::ZU_STATUS_SERIALIZE_ERROR, "Property %d holds a number without a JSON form", id);
    entry.addFloating("value", static_cast<double>(f));
  } else if (type == ZU_VALUE_TYPE_INT) {
    entry.addInteger("value", static_cast<int64_t>(cellInt(v.value)));
  } else if (isEnumType(type)) {
    // Modes are written unsigned: a cell holding -1 appears as 4294967295, and importScalar turns
    // that back into the same 32 bits.
    entry.addInteger("value", static_cast<int64_t>(static_cast<uint32_t>(cellInt(v.value))));
  } else {
    zuPropertyJson_WriteRecord(entry, type, v.value, "value");
  }
  return ZU_RESULT_OK;
}

zuEngineResult exportString(zuPropertyAccessors* t, zuEngine* e, zu::Builder& entry, int id,
                            const char* typeName) {
  // One byte more than the getter is told about, and cleared beforehand, so the text stays
  // terminated even when the getter fills all 512 bytes.
  char text[kTextBuffer + 1];
  std::memset(text, 0, sizeof(text));
  int length = 0;
  if (t->getString(e, id, text, kTextBuffer, &length) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  writeHead(entry, id, typeName);
  entry.addString("value", text, kTextBuffer);
  return ZU_RESULT_OK;
}

// An element value whose masks take the geometry of the stored element, or, for an element
// the settings do not hold, the geometry the element's get reports: first read into empty
// masks, then, when the get named a size, into masks of that size.
zuEngineResult readElement(zuEngine* e, int id, int type, int key, const zuPropertyAccessors* t,
                           OwnedValue* v) {
  // Records without a mask need no geometry, so the ordinary create and get are enough.
  if (!isMaskRecordType(type))
    return zuEngineManager_CreatePropertyValue(e, id, &v->value) == ZU_RESULT_OK &&
                   t->getElement(e, id, key, v->value) == ZU_RESULT_OK
               ? ZU_RESULT_OK
               : ZU_RESULT_FAIL;
  // The settings hold this element, so its own mask gives the size and one get suffices.
  if (storedElementOf(e, id, key) != nullptr) {
    if (zuPropertyJson_CreateElementValue(e, id, type, key, &v->value) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    return t->getElement(e, id, key, v->value) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
  }
  // Start with a 0 x 0 mask. If the get reports 320 x 240 without pixels, a mask of that size is
  // allocated below and the element is read a second time.
  if (zuPropertyValues_Create(type, 0, 0, &v->value) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  if (t->getElement(e, id, key, v->value) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  // Points into the record, so the pixels allocated below become part of the value held by v.
  iImage* mask = zuPropertyValues_ZoneMask(type, v->value);
  // Either the mask already has pixels or the element has none to give; the first read is
  // complete.
  if (mask->data != nullptr || mask->width == 0 || mask->height == 0) return ZU_RESULT_OK;
  // The size comes from the getter, so it is bounded before memory is requested for it and before
  // it is narrowed to int.
  if (mask->width > kZuJsonMaxImageSide || mask->height > kZuJsonMaxImageSide)
    return ZU_RESULT_FAIL;
  if (iImage_Alloc(mask, cvSize(static_cast<int>(mask->width), static_cast<int>(mask->height)),
                   1) != 1 ||
      mask->data == nullptr)
    return ZU_RESULT_FAIL;
  // Clears the new pixels so that nothing uninitialised can reach the document if the second get
  // leaves some untouched.
  std::memset(mask->data, 0, mask->size);
  return t->getElement(e, id, key, v->value) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Reads in the order size, keys, elements, and writes only when all elements were read. Each
// element becomes a record named by its decimal key, which keyOf turns back into a number on
// import. An empty collection gives an empty object.
zuEngineResult exportCollection(zuPropertyAccessors* t, zuEngine* e, zu::Builder& entry, int id,
                                int type, const char* typeName) {
  int n = 0;
  if (t->getCollectionSize(e, id, &n) != ZU_RESULT_OK || n < 0) return ZU_RESULT_FAIL;
  std::vector<int> keys(static_cast<size_t>(n), 0);
  std::vector<OwnedValue*> values;
  // Deletes the elements on each return and on a throw. It is declared after the vector it refers
  // to and is therefore destroyed before it.
  struct Cleanup {
    std::vector<OwnedValue*>& v;
    ~Cleanup() {
      for (OwnedValue* p : v) delete p;
    }
  } cleanup{values};
  int m = 0;
  if (n > 0) {
    // keys has n slots, so a reported count above n is refused. A smaller m is accepted, and just
    // the first m keys are used.
    if (t->getKeys(e, id, keys.data(), n, &m) != ZU_RESULT_OK || m < 0 || m > n)
      return ZU_RESULT_FAIL;
  }
  // With the room reserved, push_back does not reallocate, so it cannot throw and lose the object
  // just created.
  values.reserve(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    values.push_back(new OwnedValue(id));
    if (readElement(e, id, type, keys[static_cast<size_t>(i)], t, values.back()) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  }
  writeHead(entry, id, typeName);
  zu::Builder object = entry.addObject("value");
  for (int i = 0; i < m; ++i) {
    char name[kKeyText];
    std::snprintf(name, sizeof(name), "%d", keys[static_cast<size_t>(i)]);
    zuPropertyJson_WriteRecord(object, type, values[static_cast<size_t>(i)]->value, name);
  }
  return ZU_RESULT_OK;
}

// Works like exportCollection, but the elements are read by index 0 to n - 1 and written without
// names, so their position in the JSON array is their only identity.
zuEngineResult exportArray(zuPropertyAccessors* t, zuEngine* e, zu::Builder& entry, int id,
                           int type, const char* typeName) {
  int n = 0;
  if (t->getArraySize(e, id, &n) != ZU_RESULT_OK || n < 0) return ZU_RESULT_FAIL;
  std::vector<OwnedValue*> values;
  struct Cleanup {
    std::vector<OwnedValue*>& v;
    ~Cleanup() {
      for (OwnedValue* p : v) delete p;
    }
  } cleanup{values};
  // Reserved for the same reason as in exportCollection: a new element must not be lost to a
  // failed regrowth.
  values.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    values.push_back(new OwnedValue(id));
    // A failure here leaves through the cleanup, which also releases the elements read so far.
    if (zuEngineManager_CreatePropertyValue(e, id, &values.back()->value) != ZU_RESULT_OK ||
        t->getArrayElement(e, id, i, values.back()->value) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  }
  writeHead(entry, id, typeName);
  zu::Builder array = entry.addArray("value");
  for (int i = 0; i < n; ++i)
    zuPropertyJson_WriteRecord(array, type, values[static_cast<size_t>(i)]->value, nullptr);
  return ZU_RESULT_OK;
}

// --- import ------------------------------------------------------------------------------------

int32_t lowBits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Throws instead of returning a code, so callers can use the number directly. The result is 64
// bits wide; each caller decides whether to check its range or to keep the low bits.
int64_t integerMember(const zu::Value& object, const char* name) {
  const zu::Value v = object.getValue(name);
  if (v.type() != zu::VALUE_INTEGER)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not an integer", name);
  return v.asInteger();
}

// The text in what completes the error message, as in "The member 'value' is not an array".
zu::Value typedMember(const zu::Value& object, const char* name, uint32_t type, const char* what) {
  const zu::Value v = object.getValue(name);
  if (v.type() != type)
    ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The member '%s' is not %s", name, what);
  return v;
}

// An element key the way atoi reads a member name: leading blanks and a sign, then digits up
// to the first other character; no digits give 0. Values beyond 32 bits keep their low bits.
int32_t keyOf(const char* name) {
  // A member without a name gets key 0, the same as a name without digits.
  if (name == nullptr) return 0;
  const char* p = name;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned arithmetic makes overflow wrap in a defined way: "4294967297" gives 1. "-12abc" gives
  // -12, through 0u - 12.
  uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

// Keeps the two create-value size properties and puts them back at scope exit when asked.
struct CreateSize {
  // The two sizes are properties of the engine and so are shared by all later value creations;
  // changing them for one import must not leak into the host's own calls.
  zuEngine* e;
  int32_t width = 0;
  int32_t height = 0;
  bool kept = false;
  // kept is true only if both reads succeeded. Without it width and height are not the host's
  // values, so callers give up before changing anything.
  explicit CreateSize(zuEngine* engine) : e(engine) {
    kept = zuEngineManager_ScalarProperty_GetValue(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &width) ==
               ZU_RESULT_OK &&
           zuEngineManager_ScalarProperty_GetValue(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &height) ==
               ZU_RESULT_OK;
  }
  bool set(int32_t w, int32_t h) const {
    return zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &w) ==
               ZU_RESULT_OK &&
           zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &h) ==
               ZU_RESULT_OK;
  }
  bool restore() const { return set(width, height); }
};

// The document's mask size of a mask-bearing element, checked before anything is allocated.
void maskSizeOf(const zu::Value& record, int type, int32_t* width, int32_t* height) {
  // The checks run on the 64-bit numbers, before narrowing: a width of 4294967296 would become 0
  // as a 32-bit value and slip through.
  const zu::Value mask = typedMember(record, maskMemberOf(type), zu::VALUE_OBJECT, "an object");
  zuPropertyJson_CheckImage(mask);
  const int64_t w = integerMember(mask, "width");
  const int64_t h = integerMember(mask, "height");
  if (w < 0 || h < 0 || w > kZuJsonMaxImageSide || h > kZuJsonMaxImageSide)
    ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The mask size %lld x %lld is out of range",
             static_cast<long long>(w), static_cast<long long>(h));
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
}

// A value for id whose image members have the size given (the create-value size is set for
// its creation and put back afterwards).
zuEngineResult createSized(zuEngine* e, int id, int32_t width, int32_t height, OwnedValue* v) {
  // The host's size is read before it is changed, and nothing is created when either step fails.
  CreateSize size(e);
  if (!size.kept || !size.set(width, height)) return ZU_RESULT_FAIL;
  const int created = zuEngineManager_CreatePropertyValue(e, id, &v->value);
  // restore stands first in the condition so that it runs even when the creation failed.
  if (!size.restore() || created != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  return ZU_RESULT_OK;
}

// Creates a value that fits the document, fills it by type and hands it to the ordinary scalar
// setter, so the setter's own checks apply here too. Malformed input is reported by a throw, a
// refused step by ZU_RESULT_FAIL.
zuEngineResult importScalar(zuEngine* e, int id, int type, const zu::Value& entry) {
  const zu::Value value = entry.getValue("value");
  OwnedValue v(id);
  // The document's size is used instead of the host's create-value size, because the pixels are
  // read into this value afterwards and must fit it.
  if (type == ZU_VALUE_TYPE_IMAGE || isMaskRecordType(type)) {
    // Images are created at the size the document gives them.
    const zu::Value image =
        type == ZU_VALUE_TYPE_IMAGE
            ? value
            : typedMember(value, maskMemberOf(type), zu::VALUE_OBJECT, "an object");
    if (image.type() != zu::VALUE_OBJECT)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The value of property %d is not an object", id);
    // Checked before anything of its size is allocated.
    zuPropertyJson_CheckImage(image);
    const int64_t w = integerMember(image, "width");
    const int64_t h = integerMember(image, "height");
    if (createSized(e, id, static_cast<int32_t>(w), static_cast<int32_t>(h), &v) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  } else if (zuEngineManager_CreatePropertyValue(e, id, &v.value) != ZU_RESULT_OK) {
    return ZU_RESULT_FAIL;
  }
  // A creation that reports success without a value is a failure too, as the branches below write
  // through the pointer.
  if (v.value == nullptr) return ZU_RESULT_FAIL;
  if (type == ZU_VALUE_TYPE_FLOAT) {
    // A whole number is accepted for a float property, so both 25 and 25.0 can be imported.
    if (value.type() != zu::VALUE_INTEGER && value.type() != zu::VALUE_FLOATING)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The value of property %d is not a number", id);
    const double d = value.asFloating();
    // The limit is the largest finite float. The comparison is negated so that NaN, for which it
    // is false, is refused as well.
    if (!(std::fabs(d) <= 3.4028234663852886e38))
      ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "The value of property %d is beyond the float range",
               id);
    const float f = static_cast<float>(d);
    std::memcpy(v.value, &f, sizeof(f));
  } else if (type == ZU_VALUE_TYPE_INT || isEnumType(type)) {
    if (value.type() != zu::VALUE_INTEGER)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The value of property %d is not an integer", id);
    // Keeps the low 32 bits, so both spellings of a cell work: 4294967295 and -1 store the same
    // bits.
    const int32_t cell = lowBits(value.asInteger());
    std::memcpy(v.value, &cell, sizeof(cell));
  } else {
    // What remains are images and records, whose members are read from the object itself.
    zuPropertyJson_ReadRecord(value, type, v.value);
  }
  // Any other answer from the setter becomes ZU_RESULT_FAIL, including "not supported"; importAll
  // therefore stops on it instead of passing over the entry.
  return zuEngineManager_ScalarProperty_SetValue(e, id, v.value) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                                 : ZU_RESULT_FAIL;
}

zuEngineResult importString(zuEngine* e, int id, const zu::Value& entry) {
  const zu::Value value = typedMember(entry, "value", zu::VALUE_STRING, "a text");
  const char* text = value.asString();
  if (text == nullptr) return ZU_RESULT_FAIL;
  const size_t n = std::strlen(text);
  // Keeps the length with its terminator, n + 1, within an int.
  if (n >= static_cast<size_t>(INT32_MAX)) return ZU_RESULT_FAIL;
  // The length handed over counts the terminator: "abc" is passed with 4.
  return zuEngineManager_StringProperty_SetValue(e, id, text, static_cast<int>(n) + 1) ==
                 ZU_RESULT_OK
             ? ZU_RESULT_OK
             : ZU_RESULT_FAIL;
}

// Sets the elements one by one in document order under the keys taken from the member names.
// Elements already in the collection whose keys the document does not mention are not removed
// here, and elements set before a failing one stay set.
zuEngineResult importCollection(zuEngine* e, int id, int type, const zu::Value& entry) {
  const zu::Value value = typedMember(entry, "value", zu::VALUE_OBJECT, "an object");
  CreateSize size(e);
  if (!size.kept) return ZU_RESULT_FAIL;
  const bool masked = isMaskRecordType(type);
  for (zu::Value member = value.firstValue(); member.isInitialized(); member = member.nextValue()) {
    OwnedValue v(id);
    if (masked) {
      int32_t w = 0, h = 0;
      // Each member may have a mask of another size, so the create-value size is set anew for each
      // of them before its value is created.
      maskSizeOf(member, type, &w, &h);
      if (!size.set(w, h)) return ZU_RESULT_FAIL;
    }
    if (zuEngineManager_CreatePropertyValue(e, id, &v.value) != ZU_RESULT_OK || v.value == nullptr)
      return ZU_RESULT_FAIL;
    zuPropertyJson_ReadRecord(member, type, v.value);
    if (zuEngineManager_CollectionProperty_SetElement(e, id, keyOf(member.name()), v.value) !=
        ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  }
  // The loop may have changed the size many times; the host's own one is put back once, and the
  // import counts as done only if that worked.
  return size.restore() ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Replaces the array in a single call, after all regions were read, so a malformed item leaves the
// engine's array as it was.
zuEngineResult importArray(zuEngine* e, int id, const zu::Value& entry) {
  const zu::Value value = typedMember(entry, "value", zu::VALUE_ARRAY, "an array");
  const uint32_t n = value.count();
  // Checked before the vector is sized from the document's count.
  if (n > kZuSceneModelRects)
    ZU_THROW(zu::ZU_STATUS_CAPACITY_EXCEEDED, "The array of property %d has %u items, at most %d",
             id, n, static_cast<int>(kZuSceneModelRects));
  std::vector<iRegion> regions(n);
  uint32_t i = 0;
  for (zu::Value item = value.firstValue(); item.isInitialized() && i < n;
       item = item.nextValue(), ++i)
    zuPropertyJson_ReadRegion(item, &regions[i]);
  // A null element pointer is refused by the setter; an empty array still needs one.
  iRegion none{};
  const void* elements = n > 0 ? static_cast<const void*>(regions.data()) : &none;
  return zuEngineManager_ArrayProperty_Set(e, id, elements, static_cast<int>(n)) == ZU_RESULT_OK
             ? ZU_RESULT_OK
             : ZU_RESULT_FAIL;
}

// --- boundary ----------------------------------------------------------------------------------

template <typename Body>
int traced(const char* name, const zuEngine* handle, Body body) {
  // The handle is traced before the body tests it, so calls with a null handle appear in the trace
  // as well, with their result.
  zuDbgTrace_EnterInstance(name, 1, handle);
  const int result = body();
  zuDbgTrace_LeaveInstance(name, 1, result, handle);
  return result;
}


// A property the export could not read: the failure, with a last-error text that names it
// unless the read left one of its own.
int exportFailed(zuEngine* e, int id, const char* name) {
  // exportAll clears the last error at its start, so a text found here was left by the failed read
  // and says more than the general one below.
  if (e->lastError[0] == '\0') {
    char message[160];
    std::snprintf(message, sizeof(message), "Property %d (%s) could not be read for the export",
                  id, name);
    zuEngine_SetLastError(e, message);
  }
  return ZU_RESULT_FAIL;
}

// Builds the whole document, turns it into text and copies that text only if it fits with its
// terminator. A single unreadable property ends the export, and the buffer stays untouched on
// failure.
int exportAll(zuPropertyAccessors* table, zuEngine* e, char* buffer, unsigned bufferSize,
              unsigned* length) {
  zuEngine_ClearLastError(e);
  std::string text;
  {
    // Lives in its own block so that its memory is released before the copy; by then the text
    // alone is needed.
    zu::Document document;
    {
      // The builders sit in an inner block so that they are gone before the writer walks the
      // document.
      zu::Builder root = document.build(zu::VALUE_OBJECT);
      const ExportOrder& order = exportOrder();
      for (int i = 0; i < order.count; ++i) {
        const int id = order.ids[i];
        const char* name = zuPropertyRegistry_Name(id);
        if (name == nullptr) return ZU_RESULT_FAIL;
        zu::Builder entry = root.addObject(name);
        // "Not supported" is a failure here too, because the ids come from the export list itself.
        if (zuPropertyJson_ExportProperty(table, e, entry, id) != ZU_RESULT_OK)
          return exportFailed(e, id, name);
      }
    }
    // The indented text is about as long as the arena (an image byte takes a 28-byte record
    // and about as many characters): room for it up front spares the string its regrowth.
    text.reserve(static_cast<size_t>(document.usedBytes()) + document.usedBytes() / 8);
    zu::JsonWriter writer;
    writer.write(document, text, zu::JSON_FORMAT_INDENTED);
  }
  const int64_t n = static_cast<int64_t>(text.size());
  // The comparison is strict to leave room for the terminator: a text of 100 characters needs a
  // buffer of at least 101 bytes. The size is taken as a signed 32-bit number, so one above
  // 2147483647 turns negative and is refused.
  if (n < static_cast<int64_t>(static_cast<int32_t>(bufferSize))) {
    *length = static_cast<unsigned>(n);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ZU_RESULT_OK;
  }
  *length = 0;
  char message[160];
  std::snprintf(message, sizeof(message),
                "Not enough memory in buffer for returning json. More than %u bytes should be "
                "allocated.",
                static_cast<unsigned>(n));
  // The message carries the text length without the terminator, hence its "more than": for 100
  // characters the caller must provide 101 bytes or more.
  zuEngine_SetLastError(e, message);
  return ZU_RESULT_NO_MEMORY;
}

// Parses the text and applies its entries in two passes over the root's children. There is no
// undo: when an entry fails, those applied before it keep their new values.
int importAll(zuEngine* e, const char* json, unsigned maxLength) {
  zuEngine_ClearLastError(e);
  // The document outlives the reader: a failed parse leaves builders on the reader's stack.
  zu::Document document;
  zu::JsonReader reader;
  reader.parse(json, maxLength, document);
  const zu::Value root = document.root();
  // Pass 1: the first entry of the video scale factor.
  for (zu::Value child = root.firstValue(); child.isInitialized(); child = child.nextValue()) {
    if (child.type() != zu::VALUE_OBJECT)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "A property entry is not an object");
    // The id decides, not the entry's name, so the scale factor is set ahead of the other
    // properties wherever it stands in the document.
    if (lowBits(integerMember(child, "id")) != I_PROP_VIDEO_SCALE_FACTOR) continue;
    if (zuPropertyJson_ImportProperty(e, I_PROP_VIDEO_SCALE_FACTOR, child) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    // Only the first such entry counts; pass 2 skips all of them, so a duplicate has no effect.
    break;
  }
  // Pass 2: every other entry in document order.
  for (zu::Value child = root.firstValue(); child.isInitialized(); child = child.nextValue()) {
    const int id = lowBits(integerMember(child, "id"));
    if (id == I_PROP_VIDEO_SCALE_FACTOR) continue;
    const int r = zuPropertyJson_ImportProperty(e, id, child);
    // Entries that are unknown, not exported or read-only come back as "not supported" and are
    // passed over. That lets a complete export, which contains read-only results, be imported
    // again.
    if (r != ZU_RESULT_OK && r != ZU_RESULT_NOT_SUPPORTED) return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

}  // namespace

// Makes an empty value for a scalar get. Images and mask records take the size of the stored image
// if there is one with pixels, otherwise the create-value size of the engine. The caller releases
// the value with zuPropertyJson_ReleaseValue and the same type; it stays null on failure.
zuEngineResult zuPropertyJson_CreateStoredValue(zuEngine* e, int id, int type, void** value) {
  if (e == nullptr || value == nullptr) return ZU_RESULT_NULL;
  *value = nullptr;
  const iImage* stored = storedImageOf(e, id);
  int32_t width = 0, height = 0;
  if (stored != nullptr && !isEmptyImage(stored)) {
    width = static_cast<int32_t>(stored->width);
    height = static_cast<int32_t>(stored->height);
  } else if (type == ZU_VALUE_TYPE_IMAGE || isMaskRecordType(type)) {
    // Types without an image skip this and keep 0 x 0, which the cell branch below ignores.
    if (zuEngineManager_ScalarProperty_GetValue(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &width) !=
            ZU_RESULT_OK ||
        zuEngineManager_ScalarProperty_GetValue(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &height) !=
            ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  }
  if (type == ZU_VALUE_TYPE_IMAGE) {
    iImage* img = nullptr;
    // The configured sizes are signed, so negative ones are refused before the allocation.
    if (width < 0 || height < 0 || iImage_Create(&img, cvSize(width, height), 1) != 1)
      return ZU_RESULT_FAIL;
    // The pixels are cleared because exportScalar may write the value although the getter did not
    // fill it.
    if (img->data != nullptr) std::memset(img->data, 0, img->size);
    *value = img;
    return ZU_RESULT_OK;
  }
  // A positive record size marks a structured type; the types left after this fit into 4 bytes.
  if (zuPropertyValues_RecordSize(type) > 0)
    return zuPropertyValues_Create(type, width, height, value) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                               : ZU_RESULT_FAIL;
  // A 4-byte cell.
  void* cell = zuMemAlloc(4);
  if (cell == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(cell, 0, 4);
  *value = cell;
  return ZU_RESULT_OK;
}

// Makes a value for one collection element with a mask as large as the stored one. Records without
// a mask and unknown keys get an ordinary value, sized by the create-value properties.
zuEngineResult zuPropertyJson_CreateElementValue(zuEngine* e, int id, int type, int key,
                                                 void** value) {
  if (e == nullptr || value == nullptr) return ZU_RESULT_NULL;
  *value = nullptr;
  const void* stored = storedElementOf(e, id, key);
  if (!isMaskRecordType(type) || stored == nullptr)
    return zuEngineManager_CreatePropertyValue(e, id, value) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                             : ZU_RESULT_FAIL;
  // The cast only satisfies the accessor's signature; the stored record is read, not changed.
  const iImage* mask = zuPropertyValues_ZoneMask(type, const_cast<void*>(stored));
  // An element stored without a mask gets a 0 x 0 one, whatever the create-value size is.
  const int width = isEmptyImage(mask) ? 0 : static_cast<int>(mask->width);
  const int height = isEmptyImage(mask) ? 0 : static_cast<int>(mask->height);
  return zuPropertyValues_Create(type, width, height, value) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                             : ZU_RESULT_FAIL;
}

// Tests image, record and cell in the order used by zuPropertyJson_CreateStoredValue, so each
// value goes back to the allocator it came from. An empty slot is accepted, which lets destructors
// call this without a check.
void zuPropertyJson_ReleaseValue(int type, void** value) {
  if (value == nullptr || *value == nullptr) return;
  if (type == ZU_VALUE_TYPE_IMAGE) {
    iImage* img = static_cast<iImage*>(*value);
    iImage_Destroy(&img);
  } else if (zuPropertyValues_RecordSize(type) > 0) {
    zuPropertyValues_Release(type, value);
  } else {
    zuMemFree(value);
  }
  *value = nullptr;
}

int zuPropertyJson_ExportId(int index) {
  const ExportOrder& order = exportOrder();
  // 0 marks an index outside the list, so a caller can count up from 0 until it appears.
  return index >= 0 && index < order.count ? order.ids[index] : 0;
}

// Import and export of a single property both use this as their first filter, so an id left out of
// the export list cannot be imported either.
int zuPropertyJson_IsExported(int id) {
  const ExportOrder& order = exportOrder();
  for (int i = 0; i < order.count; ++i)
    if (order.ids[i] == id) return 1;
  return 0;
}

// The new table is zeroed, so its functions are null until zuPropertyAccessors_Fill runs; the
// export tests each one it needs and fails rather than calling a null pointer.
zuEngineResult zuPropertyAccessors_Create(zuPropertyAccessors** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* table = zuMemAlloc(sizeof(zuPropertyAccessors));
  if (table == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(table, 0, sizeof(zuPropertyAccessors));
  *slot = static_cast<zuPropertyAccessors*>(table);
  return ZU_RESULT_OK;
}

// Points the table at the public getters. The export reads properties through these seven
// pointers, so a caller may substitute its own functions.
zuEngineResult zuPropertyAccessors_Fill(zuPropertyAccessors* table) {
  if (table == nullptr) return ZU_RESULT_NULL;
  table->getScalar = zuEngineManager_ScalarProperty_GetValue;
  table->getString = zuEngineManager_StringProperty_GetValue;
  table->getElement = zuEngineManager_CollectionProperty_GetElement;
  table->getKeys = zuEngineManager_CollectionProperty_GetKeys;
  table->getCollectionSize = zuEngineManager_CollectionProperty_GetSize;
  table->getArrayElement = zuEngineManager_ArrayProperty_GetById;
  table->getArraySize = zuEngineManager_ArrayProperty_GetSize;
  return ZU_RESULT_OK;
}

// Clears the slot after freeing, so a second call finds null and still reports success.
zuEngineResult zuPropertyAccessors_Destroy(zuPropertyAccessors** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot != nullptr) {
    void* table = *slot;
    // The free function takes the address of a void pointer, hence the local copy.
    zuMemFree(&table);
    *slot = nullptr;
  }
  return ZU_RESULT_OK;
}

// Answers "not supported" for ids outside the export list, for unregistered ones and for types
// without a name, then picks the writer by the property's kind. Each kind needs its own functions
// of the table, so a partly filled one still serves the others.
zuEngineResult zuPropertyJson_ExportProperty(zuPropertyAccessors* table, zuEngine* handle,
                                             zu::Builder& entry, int id) {
  if (table == nullptr || handle == nullptr) return ZU_RESULT_NULL;
  if (!zuPropertyJson_IsExported(id)) return ZU_RESULT_NOT_SUPPORTED;
  const zuPropertyInfo* info = zuPropertyRegistry_Find(id);
  if (info == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  const char* typeName = zuPropertyJson_TypeName(info->valueType);
  if (typeName == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  // A table filled with fewer than seven functions cannot read the property.
  switch (info->kind) {
    case ZU_PROPERTY_KIND_SCALAR:
      if (table->getScalar == nullptr) return ZU_RESULT_FAIL;
      return exportScalar(table, handle, entry, id, info->valueType, typeName);
    case ZU_PROPERTY_KIND_STRING:
      if (table->getString == nullptr) return ZU_RESULT_FAIL;
      return exportString(table, handle, entry, id, typeName);
    case ZU_PROPERTY_KIND_COLLECTION:
      if (table->getCollectionSize == nullptr || table->getKeys == nullptr ||
          table->getElement == nullptr)
        return ZU_RESULT_FAIL;
      return exportCollection(table, handle, entry, id, info->valueType, typeName);
    case ZU_PROPERTY_KIND_ARRAY:
      if (table->getArraySize == nullptr || table->getArrayElement == nullptr)
        return ZU_RESULT_FAIL;
      return exportArray(table, handle, entry, id, info->valueType, typeName);
    default:
      return ZU_RESULT_NOT_SUPPORTED;
  }
}

// Filters the id first, then runs the reader for its kind. Unknown and read-only properties are
// answered before the entry is looked at, so even a malformed entry for one of them is not an
// error.
zuEngineResult zuPropertyJson_ImportProperty(zuEngine* handle, int id, const zu::Value& entry) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  if (!zuPropertyJson_IsExported(id)) return ZU_RESULT_NOT_SUPPORTED;
  const zuPropertyInfo* info = zuPropertyRegistry_Find(id);
  if (info == nullptr || info->readOnly) return ZU_RESULT_NOT_SUPPORTED;
  // The readers report malformed input by ZU_THROW, so they run inside the guard, with
  // ZU_RESULT_FAIL as its fallback result.
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    if (entry.type() != zu::VALUE_OBJECT)
      ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "The entry of property %d is not an object", id);
    switch (info->kind) {
      case ZU_PROPERTY_KIND_SCALAR:
        return importScalar(handle, id, info->valueType, entry);
      case ZU_PROPERTY_KIND_STRING:
        return importString(handle, id, entry);
      case ZU_PROPERTY_KIND_COLLECTION:
        return importCollection(handle, id, info->valueType, entry);
      case ZU_PROPERTY_KIND_ARRAY:
        // importArray reads regions only, so arrays of another element type are declined.
        if (info->valueType != ZU_VALUE_TYPE_REGION) return ZU_RESULT_NOT_SUPPORTED;
        return importArray(handle, id, entry);
      default:
        return ZU_RESULT_NOT_SUPPORTED;
    }
  });
}

int zuPropertyJson_ExportAll(zuPropertyAccessors* table, zuEngine* handle, char* buffer,
                             unsigned bufferSize, unsigned* length) {
  // Checked outside the guard, which is itself given the handle.
  if (table == nullptr || handle == nullptr || buffer == nullptr || length == nullptr)
    return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                [&]() -> int { return exportAll(table, handle, buffer, bufferSize, length); });
}

extern "C" {

ZU_API int zuEngineManager_GetAllProperties(zuEngine* handle, char* buffer, unsigned bufferSize,
                                            unsigned* length) {
  return traced("zuEngineManager_GetAllProperties", handle, [&]() -> int {
    // Must come before the next statement, which reads the accessor table out of the handle.
    if (handle == nullptr) return ZU_RESULT_NULL;
    return zuPropertyJson_ExportAll(handle->propertyAccessors, handle, buffer, bufferSize,
                                    length);
  });
}

ZU_API int zuEngineManager_SetAllProperties_Dev(zuPropertyAccessors* table, zuEngine* handle,
                                                const char* json, unsigned maxLength) {
  (void)table;
  // The table plays no part in an import: values are written through the manager's setters, so
  // passing null for it is fine.
  if (handle == nullptr || json == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                          [&]() -> int { return importAll(handle, json, maxLength); });
}

ZU_API int zuEngineManager_SetAllProperties(zuEngine* handle, const char* json,
                                            unsigned maxLength) {
  return traced("zuEngineManager_SetAllProperties", handle, [&]() -> int {
    // Tested here because the accessor table is read from the handle to make the call below; a
    // null json is caught inside that call.
    if (handle == nullptr) return ZU_RESULT_NULL;
    return zuEngineManager_SetAllProperties_Dev(handle->propertyAccessors, handle, json, maxLength);
  });
}

}  // extern "C"
