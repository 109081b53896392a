#include "CommonClasses/zuIdList.h"

#include <cstddef>
#include <cstring>

namespace {

// Records may have any size of at least 8 bytes, so their words are not necessarily aligned:
// they are read and written byte-wise.
int32_t readWord(const uint8_t* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset, sizeof(v));
  return v;
}

void writeWord(uint8_t* record, size_t offset, int32_t v) {
  std::memcpy(record + offset, &v, sizeof(v));
}

constexpr size_t kIdOffset = offsetof(zuIdRecord, id);
constexpr size_t kSeenOffset = offsetof(zuIdRecord, seen);

bool usable(const zuDynArray* list) {
  return list != nullptr && list->elementSize >= static_cast<int32_t>(sizeof(zuIdRecord));
}

uint8_t* recordAt(const zuDynArray* list, int i) {
  return list->data + static_cast<size_t>(i) * static_cast<size_t>(list->elementSize);
}

int indexOf(const zuDynArray* list, int32_t id) {
  for (int i = 0; i < list->count; ++i)
    if (readWord(recordAt(list, i), kIdOffset) == id) return i;
  return -1;
}

}  // namespace

int zuIdList_Create(zuDynArray** out, int recordSize) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (recordSize < static_cast<int>(sizeof(zuIdRecord))) return -1;
  return zuDynArray_Create(out, recordSize, 100, 2) == 1 ? 1 : -4;
}

int zuIdList_Release(zuDynArray** pp) {
  if (pp != nullptr) {
    if (*pp != nullptr) zuDynArray_Release(pp);
    *pp = nullptr;
  }
  return 1;
}

int zuIdList_Clear(zuDynArray* list) {
  if (list == nullptr) return 0;
  for (int i = list->count - 1; i >= 0; --i) zuDynArray_Remove(list, i);
  return 1;
}

int zuIdList_Sweep(zuDynArray* list) {
  if (!usable(list)) return 0;
  for (int i = list->count - 1; i >= 0; --i) {
    uint8_t* r = recordAt(list, i);
    if (readWord(r, kSeenOffset) != 0) {
      writeWord(r, kSeenOffset, 0);
    } else {
      zuDynArray_Remove(list, i);
    }
  }
  return 1;
}

int zuIdList_FindOrAdd(zuDynArray* list, int32_t id, const void* templateRecord, void** record) {
  if (record != nullptr) *record = nullptr;
  if (!usable(list) || record == nullptr) return 0;
  int i = indexOf(list, id);
  if (i < 0) {
    if (zuDynArray_Append(list, templateRecord) != 1) return -4;
    i = list->count - 1;
    writeWord(recordAt(list, i), kIdOffset, id);
  }
  uint8_t* r = recordAt(list, i);
  writeWord(r, kSeenOffset, 1);
  *record = r;
  return 1;
}

int zuIdList_Find(const zuDynArray* list, int32_t id, void** record) {
  if (record != nullptr) *record = nullptr;
  if (!usable(list) || record == nullptr) return 0;
  const int i = indexOf(list, id);
  if (i >= 0) *record = recordAt(list, i);
  return 1;
}
