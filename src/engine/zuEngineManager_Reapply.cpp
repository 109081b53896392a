// The saved copy of an instance's settings and their re-application after a format change,
// entirely through the exported property functions.
#include "zuEngineManager_Reapply.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "FGExtractors/zuFGManager.h"
#include "iImage.h"
#include "zuEngineManager_Json.h"
#include "zuPropertyRegistry.h"
#include "zuPropertyValues.h"
#include "zuengine/zuEngineManager.h"

namespace {

enum { kText = 256 };

enum SavedKind { kCell, kRecord, kText901, kTextScalar, kRects, kCollection };

// One saved setting. Records own their value (images included); texts and cells keep bytes.
struct Saved {
  int id = 0;
  SavedKind kind = kCell;
  int type = -1;  // value type of records and collection elements
  bool blockModel = false;  // a block-model setting, read from the block model's store
  std::vector<uint8_t> bytes;
  void* record = nullptr;
  std::vector<int> keys;        // collections, in their order
  std::vector<void*> elements;  // collections, one per key
};

void releaseSaved(Saved& s) {
  zuPropertyJson_ReleaseValue(s.type, &s.record);
  for (void*& e : s.elements) zuPropertyJson_ReleaseValue(s.type, &e);
  s.elements.clear();
}

bool isCarried(const zuPropertyInfo& info) {
  if (info.readOnly) return false;
  switch (info.id) {
    case I_PROP_VIDEO_SCALE_FACTOR:
    case 10008:
    case 10019:
    case I_PROP_WORK_MODE:
    case 10101:  // returns to 0 with every format
      return false;
    default:
      return true;
  }
}

// The value type of a record-valued scalar (the auxiliary mask has none of its own).
int recordTypeOf(const zuPropertyInfo& info) {
  if (info.id == I_PROP_AUX_MASK_DATA) return ZU_VALUE_TYPE_IMAGE;
  return info.valueType;
}

bool isZoneCollection(int type) {
  switch (type) {
    case ZU_VALUE_TYPE_INTRUSION_DETECTOR:
    case ZU_VALUE_TYPE_COUNTER_LINE:
    case ZU_VALUE_TYPE_HEAT_MAP_IN_DATA:
    case ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR:
    case ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR:
    case ZU_VALUE_TYPE_MOTION_DETECTOR:
    case ZU_VALUE_TYPE_ACTIVITY_DETECTOR:
    case ZU_VALUE_TYPE_AD_MONITOR:
    case ZU_VALUE_TYPE_SERVICE_MONITOR:
    case ZU_VALUE_TYPE_QUEUE_DETECTOR:
    case ZU_VALUE_TYPE_SPEED_DETECTOR:
      return true;
    default:
      return false;
  }
}

// The bytes of a record and of the pixels of its images, for comparison.
void imagesOf(int type, const void* record, std::vector<const iImage*>* out) {
  out->clear();
  if (type == ZU_VALUE_TYPE_IMAGE) {
    out->push_back(static_cast<const iImage*>(record));
    return;
  }
  const unsigned char* base = static_cast<const unsigned char*>(record);
  switch (type) {
    case ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA:
      out->push_back(reinterpret_cast<const iImage*>(base));
      break;
    default:
      break;
  }
}

bool sameRecord(int type, const void* a, const void* b) {
  std::vector<const iImage*> ia, ib;
  imagesOf(type, a, &ia);
  imagesOf(type, b, &ib);
  if (ia.empty()) return std::memcmp(a, b, zuPropertyValues_RecordSize(type)) == 0;
  for (size_t i = 0; i < ia.size(); ++i) {
    const iImage* x = ia[i];
    const iImage* y = ib[i];
    if (x->width != y->width || x->height != y->height || x->size != y->size) return false;
    if ((x->data == nullptr) != (y->data == nullptr)) return false;
    if (x->data != nullptr && std::memcmp(x->data, y->data, x->size) != 0) return false;
  }
  return true;
}

const zuFGManager* foreground(const zuEngine* e) {
  return static_cast<const zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]);
}

// The block model keeps its settings while another extractor runs, whose getter does not give
// them (or gives its own, as 201 in mode 10 does): they are read from the block model itself.
bool isBlockModelSetting(const zuEngine* e, int id) {
  uint8_t cell[4];
  return zuFGManager_GetBlockModelSetting(foreground(e), id, cell) == ZU_RESULT_OK;
}

// Reads a scalar as it stands now into a new value of the saved kind. 1 or the read's result.
int readScalar(zuEngine* e, const Saved& s, void** value, std::vector<uint8_t>* bytes) {
  if (s.blockModel) {
    bytes->assign(4, 0);
    return zuFGManager_GetBlockModelSetting(foreground(e), s.id, bytes->data());
  }
  if (s.kind == kRecord) {
    if (zuPropertyJson_CreateStoredValue(e, s.id, s.type, value) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    return zuEngineManager_ScalarProperty_GetValue(e, s.id, *value);
  }
  if (s.kind == kText901) {
    bytes->assign(kText, 0);
    int length = 0;
    return zuEngineManager_StringProperty_GetValue(e, s.id, reinterpret_cast<char*>(bytes->data()),
                                                   kText, &length);
  }
  bytes->assign(s.kind == kTextScalar ? kText : 4, 0);
  return zuEngineManager_ScalarProperty_GetValue(e, s.id, bytes->data());
}

// The cell a setter takes for a saved cell: ids read back as floats of a raw stored integer
// are set with the integer.
void cellForSet(const zuPropertyInfo* info, const uint8_t* saved, uint8_t* cell) {
  std::memcpy(cell, saved, 4);
  if (info != nullptr && info->cell == kZuRegCellRawSetFloatGet) {
    float f;
    std::memcpy(&f, saved, 4);
    const int32_t v = (f >= -2147483648.0f && f < 2147483648.0f) ? static_cast<int32_t>(f) : 0;
    std::memcpy(cell, &v, 4);
  }
}

int setAgain(zuEngine* e, const Saved& s) {
  void* now = nullptr;
  std::vector<uint8_t> nowBytes;
  const int read = readScalar(e, s, &now, &nowBytes);
  bool same = false;
  if (read == ZU_RESULT_OK) {
    if (s.kind == kRecord)
      same = sameRecord(s.type, s.record, now);
    else if (s.kind == kText901 || s.kind == kTextScalar)
      same = std::strncmp(reinterpret_cast<const char*>(s.bytes.data()),
                          reinterpret_cast<const char*>(nowBytes.data()), kText) == 0;
    else
      same = s.bytes == nowBytes;
  }
  zuPropertyJson_ReleaseValue(s.type, &now);
  if (same) return ZU_RESULT_OK;
  switch (s.kind) {
    case kRecord:
      return zuEngineManager_ScalarProperty_SetValue(e, s.id, s.record);
    case kText901:
      return zuEngineManager_StringProperty_SetValue(
          e, s.id, reinterpret_cast<const char*>(s.bytes.data()), kText);
    case kTextScalar:
      return zuEngineManager_ScalarProperty_SetValue(e, s.id, s.bytes.data());
    default: {
      uint8_t cell[4];
      cellForSet(zuPropertyRegistry_Find(s.id), s.bytes.data(), cell);
      return zuEngineManager_ScalarProperty_SetValue(e, s.id, cell);
    }
  }
}

int setRects(zuEngine* e, const Saved& s) {
  const size_t n = s.bytes.size() / sizeof(iRegion);
  std::vector<uint8_t> now(n * sizeof(iRegion) + sizeof(iRegion), 0);
  int size = -1;
  if (zuEngineManager_ArrayProperty_GetSize(e, s.id, &size) == ZU_RESULT_OK &&
      size == static_cast<int>(n)) {
    int count = 0;
    if (n == 0) return ZU_RESULT_OK;
    if (zuEngineManager_ArrayProperty_Get(e, s.id, now.data(), static_cast<int>(n), &count) ==
            ZU_RESULT_OK &&
        std::memcmp(now.data(), s.bytes.data(), s.bytes.size()) == 0)
      return ZU_RESULT_OK;
  }
  const iRegion none{};
  const void* elements = n > 0 ? static_cast<const void*>(s.bytes.data()) : &none;
  return zuEngineManager_ArrayProperty_Set(e, s.id, elements, static_cast<int>(n));
}

int setCollection(zuEngine* e, const Saved& s) {
  // The counting lines replace the live lines of their keys; every other collection starts
  // empty.
  if (s.type != ZU_VALUE_TYPE_COUNTER_LINE) {
    const int cleared = zuEngineManager_CollectionProperty_ClearKeys(e, s.id);
    if (cleared != ZU_RESULT_OK) return cleared;
  }
  int result = ZU_RESULT_OK;
  for (size_t i = 0; i < s.keys.size(); ++i) {
    const int r = zuEngineManager_CollectionProperty_SetElement(e, s.id, s.keys[i], s.elements[i]);
    if (r != ZU_RESULT_OK && result == ZU_RESULT_OK) result = r;
  }
  return result;
}

// Saves a collection with its elements; collections the build does not serve are left out.
bool saveCollection(zuEngine* e, const zuPropertyInfo& info, Saved* s) {
  int n = 0;
  if (zuEngineManager_CollectionProperty_GetSize(e, info.id, &n) != ZU_RESULT_OK || n < 0)
    return false;
  s->id = info.id;
  s->kind = kCollection;
  s->type = info.valueType;
  if (n == 0) return true;
  std::vector<int> keys(static_cast<size_t>(n), 0);
  int m = 0;
  if (zuEngineManager_CollectionProperty_GetKeys(e, info.id, keys.data(), n, &m) != ZU_RESULT_OK ||
      m < 0 || m > n)
    return false;
  for (int i = 0; i < m; ++i) {
    void* element = nullptr;
    if (zuPropertyJson_CreateElementValue(e, info.id, info.valueType, keys[static_cast<size_t>(i)],
                                          &element) != ZU_RESULT_OK)
      return false;
    s->keys.push_back(keys[static_cast<size_t>(i)]);
    s->elements.push_back(element);
    if (zuEngineManager_CollectionProperty_GetElement(e, info.id, keys[static_cast<size_t>(i)],
                                                      element) != ZU_RESULT_OK)
      return false;
  }
  return true;
}

bool saveOne(zuEngine* e, const zuPropertyInfo& info, Saved* s) {
  s->id = info.id;
  if (info.kind == ZU_PROPERTY_KIND_COLLECTION) {
    if (!isZoneCollection(info.valueType)) return false;
    return saveCollection(e, info, s);
  }
  if (info.kind == ZU_PROPERTY_KIND_ARRAY) {
    if (info.valueType != ZU_VALUE_TYPE_REGION) return false;
    int n = 0;
    if (zuEngineManager_ArrayProperty_GetSize(e, info.id, &n) != ZU_RESULT_OK || n < 0)
      return false;
    s->kind = kRects;
    s->bytes.assign(static_cast<size_t>(n) * sizeof(iRegion) + sizeof(iRegion), 0);
    int count = 0;
    if (n > 0 && (zuEngineManager_ArrayProperty_Get(e, info.id, s->bytes.data(), n, &count) !=
                      ZU_RESULT_OK ||
                  count != n))
      return false;
    s->bytes.resize(static_cast<size_t>(n) * sizeof(iRegion));
    return true;
  }
  if (info.kind == ZU_PROPERTY_KIND_STRING) {
    s->kind = info.id == I_PROP_DATA_DIRECTORY_STRING ? kText901 : kTextScalar;
  } else if (info.cell == kZuRegCellRecord) {
    s->kind = kRecord;
    s->type = recordTypeOf(info);
    if (s->type < 0) return false;
  } else if (info.cell != kZuRegCellNone) {
    s->kind = kCell;
    s->blockModel = isBlockModelSetting(e, info.id);
  } else {
    return false;
  }
  void* value = nullptr;
  const int read = readScalar(e, *s, &value, &s->bytes);
  s->record = value;
  return read == ZU_RESULT_OK;
}

bool isSceneId(int id) {
  return id == 10003 || id == I_PROP_CAMERA_VIEW || id == 10015 ||
         id == I_PROP_CAMERA_FIELD_OF_VIEW || id == I_PROP_SENSOR_TYPE;
}

}  // namespace

struct zuSavedSettings {
  std::vector<Saved> items;
};

zuEngineResult zuEngineManager_SaveSettings(zuEngine* e, zuSavedSettings** saved) {
  if (e == nullptr || saved == nullptr) return ZU_RESULT_NULL;
  *saved = nullptr;
  zuSavedSettings* copy = new (std::nothrow) zuSavedSettings();
  if (copy == nullptr) return ZU_RESULT_NO_MEMORY;
  try {
    for (int i = 0; i < kZuPropertyCount; ++i) {
      const zuPropertyInfo* info = zuPropertyRegistry_At(i);
      if (info == nullptr || !isCarried(*info)) continue;
      Saved s;
      if (saveOne(e, *info, &s))
        copy->items.push_back(std::move(s));
      else
        releaseSaved(s);
    }
  } catch (...) {
    zuEngineManager_ReleaseSavedSettings(&copy);
    return ZU_RESULT_NO_MEMORY;
  }
  // The reads above cleared the last-error text; the caller's format change clears it too.
  *saved = copy;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineManager_ReapplySettings(zuEngine* e, const zuSavedSettings* saved) {
  if (e == nullptr || saved == nullptr) return ZU_RESULT_NULL;
  bool refused = false;
  auto count = [&](int r) {
    if (r != ZU_RESULT_OK && r != ZU_RESULT_NOT_SUPPORTED) refused = true;
  };
  // The scene settings first, then the other numbers, records and texts, the model
  // rectangles and last the collections.
  for (const Saved& s : saved->items)
    if (isSceneId(s.id)) count(setAgain(e, s));
  for (const Saved& s : saved->items)
    if (!isSceneId(s.id) && s.kind != kRects && s.kind != kCollection) count(setAgain(e, s));
  for (const Saved& s : saved->items)
    if (s.kind == kRects) count(setRects(e, s));
  for (const Saved& s : saved->items)
    if (s.kind == kCollection) count(setCollection(e, s));
  return refused ? ZU_RESULT_FAIL : ZU_RESULT_OK;
}

zuEngineResult zuEngineManager_ReleaseSavedSettings(zuSavedSettings** saved) {
  if (saved == nullptr) return ZU_RESULT_NULL;
  if (*saved != nullptr) {
    for (Saved& s : (*saved)->items) releaseSaved(s);
    delete *saved;
    *saved = nullptr;
  }
  return ZU_RESULT_OK;
}
