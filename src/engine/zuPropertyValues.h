// zuPropertyValues: creation and release of the property value records (zuengine/
// zuEnginePropertyValues.h) by value type. A record comes zeroed from the memory pool; each of
// its mask members is a zeroed 8-bit one-channel image of the create-value size (properties 903
// and 904) with packed rows; the heat-map result's two images hold 4-byte cells. Release frees
// every member's pixels, then the record.
#ifndef ZU_ENGINE_ZUPROPERTYVALUES_H
#define ZU_ENGINE_ZUPROPERTYVALUES_H

#include <cstddef>

#include "zuEngineResult.h"
#include "zuengine/zuEnginePropertyValues.h"

// Bytes of the record of a value type (3 to 27), 0 for others (scalars, texts, unknown).
size_t zuPropertyValues_RecordSize(int valueType);
// A new record of valueType into *value; width and height are the mask size. 1; -2 null value;
// -1 a negative size; -6 a type without a record; -4 out of memory (nothing left allocated,
// *value null).
zuEngineResult zuPropertyValues_Create(int valueType, int width, int height, void** value);
// Frees the record's image members and the record; *value = null. 1, also for an empty
// pointer; -2 null address; -6 a type without a record (nothing freed).
zuEngineResult zuPropertyValues_Release(int valueType, void** value);

#endif  // ZU_ENGINE_ZUPROPERTYVALUES_H
