// zuPropertyRegistry: the engine's fixed vocabulary of property ids. For each id its name, kind,
// value type, the representation of its scalar cell, whether it is read-only, its published
// range and its fixed text buffer. The type, range and buffer-size exports answer from here;
// the dispatcher serves the values. Lookups answer per query: an id may be known to the range
// query and not typed (value type -1), or typed and not served by the dispatcher.
//
// The table is constant data shared by all instances; nothing here allocates.
#ifndef ZU_ENGINE_ZUPROPERTYREGISTRY_H
#define ZU_ENGINE_ZUPROPERTYREGISTRY_H

#include <cstdint>

#include "zuEngineResult.h"

// The representation of a scalar's 4-byte cell.
enum zuRegistryCell : int8_t {
  kZuRegCellNone = 0,            // not a scalar, or no cell (refused by every operation)
  kZuRegCellFloat = 1,           // IEEE single
  kZuRegCellInt = 2,             // 32-bit signed integer
  kZuRegCellRecord = 3,          // the record itself (iImage, iRegion, crowd records, statistics)
  kZuRegCellRawSetFloatGet = 4,  // set stores the 4 bytes; get returns the stored int as a float
  kZuRegCellAsStored = 5,        // typed int, holds the 4 bytes of a float, copied as they are
};

struct zuPropertyInfo {
  int32_t id;
  const char* name;  // the I_PROP_ name
  int8_t kind;       // zuPropertyKind
  int8_t valueType;  // zuPropertyValueType, -1 when the id is not typed
  zuRegistryCell cell;
  int8_t readOnly;
  int8_t hasRange;
  float min;
  float max;
  int32_t bufferSize;  // 256 for the texts kept in fixed fields, else 0
  int8_t hasDefault;   // 0 for computed and read-only values without a default
};

enum { kZuPropertyCount = 304, kZuPropertyNameCount = 119 };

// The entry of id, or null for an id the engine does not know.
const zuPropertyInfo* zuPropertyRegistry_Find(int id);
// Entry i of the table in ascending id order, 0 <= i < kZuPropertyCount; null outside.
const zuPropertyInfo* zuPropertyRegistry_At(int index);
// The name table in its fixed order: the id of entry i, 0 <= i < kZuPropertyNameCount; 0
// outside.
int zuPropertyRegistry_NameTableId(int index);
// The I_PROP_ name of id, or null.
const char* zuPropertyRegistry_Name(int id);

// The three lookups behind the exports (same results, no trace or handle).
zuEngineResult zuPropertyRegistry_GetType(int id, int* valueType, int* kind, int* readOnly);
zuEngineResult zuPropertyRegistry_GetMinMax(int id, float* min, float* max);
zuEngineResult zuPropertyRegistry_GetMaxBufferSize(int id, int* size);

#endif  // ZU_ENGINE_ZUPROPERTYREGISTRY_H
