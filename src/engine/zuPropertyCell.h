// zuPropertyCell: moving a scalar property's 4-byte cell in and out of the field that stores it.
// A module that serves scalar properties describes each of its ids by the field and the way the
// cell maps onto it, and lets these helpers do the copying and the checked conversions.
//
// Kinds (cell on the left, field on the right):
//   kZuCellInt         int32 cell, int32 field, copied as is
//   kZuCellFloat       float cell, float field, copied as is (also a typed-int cell kept as the
//                      4 bytes of a float)
//   kZuCellFloatToInt  float cell, int32 field: set truncates toward zero, get converts back
//   kZuCellRawSet      set stores the cell's 4 bytes; get writes the stored int32 as a float
//   kZuCellSecondsToMs float cell in seconds, int32 field in milliseconds
//   kZuCellFloatToIntClamped  as kZuCellFloatToInt, a value beyond the int32 range stored as the
//                      nearest end of the range
// A float cell that is not finite (every float kind), or whose value does not fit the int32
// field (but for the clamped kind), is refused with -1 and the field keeps its value.
#ifndef ZU_ENGINE_ZUPROPERTYCELL_H
#define ZU_ENGINE_ZUPROPERTYCELL_H

#include <cstddef>
#include <cstdint>

#include "zuEngineResult.h"

enum zuCellKind {
  kZuCellInt,
  kZuCellFloat,
  kZuCellFloatToInt,
  kZuCellRawSet,
  kZuCellSecondsToMs,
  kZuCellFloatToIntClamped,
};

// One scalar property of a module: its id, the cell kind and the field's offset in the record
// that holds it (the settings block for most modules).
struct zuCellField {
  int id;
  zuCellKind kind;
  size_t offset;
};

// The field of id in a table of count entries, or null.
const zuCellField* zuPropertyCell_Find(const zuCellField* table, int count, int id);
// field -> cell. 1; -2 null argument.
zuEngineResult zuPropertyCell_Get(const void* field, zuCellKind kind, void* cell);
// cell -> field. 1; -1 a float cell that cannot be stored in the int32 field; -2 null argument.
zuEngineResult zuPropertyCell_Set(void* field, zuCellKind kind, const void* cell);
// A float as an int32, truncated toward zero: 1, or -1 when it is not finite or out of range.
zuEngineResult zuPropertyCell_FloatToInt(float value, int32_t* out);

// Get and set of an id of a table whose fields live in record. -6 for an id not in the table.
zuEngineResult zuPropertyCell_GetFrom(const zuCellField* table, int count, const void* record,
                                      int id, void* cell);
zuEngineResult zuPropertyCell_SetIn(const zuCellField* table, int count, void* record, int id,
                                    const void* cell);

#endif  // ZU_ENGINE_ZUPROPERTYCELL_H
