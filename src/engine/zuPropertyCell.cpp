/*
 * Maps a property id to a field inside a record and copies a 4-byte cell to or from it, converting
 * by the field's kind. GetFrom and SetIn look the id up and add the field's offset to the record,
 * then Get or Set does the conversion. Cells are untyped memory, so values move through memcpy,
 * which needs no alignment.
 */
#include "zuPropertyCell.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// A linear search; with a repeated id the first entry wins.
const zuCellField* zuPropertyCell_Find(const zuCellField* table, int count, int id) {
  if (table == nullptr) return nullptr;
  for (int i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

zuEngineResult zuPropertyCell_FloatToInt(float value, int32_t* out) {
  if (out == nullptr) return ZU_RESULT_NULL;
  // Every float in [-2^31, 2^31) truncates to a representable int32.
  if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f)
    return ZU_RESULT_BAD_ARG;
  *out = static_cast<int32_t>(value);
  return ZU_RESULT_OK;
}

zuEngineResult zuPropertyCell_Get(const void* field, zuCellKind kind, void* cell) {
  if (field == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  int32_t stored;
  float value;
  switch (kind) {
    case kZuCellInt:
    case kZuCellFloat:
      std::memcpy(cell, field, 4);
      return ZU_RESULT_OK;
    case kZuCellFloatToInt:
    case kZuCellFloatToIntClamped:
    case kZuCellRawSet:
      std::memcpy(&stored, field, 4);
      // A float holds integers exactly only up to 2^24, so a stored 16777217 reads back as
      // 16777216.
      value = static_cast<float>(stored);
      break;
    case kZuCellSecondsToMs:
      std::memcpy(&stored, field, 4);
      // A stored 2500 reads back as 2.5.
      value = static_cast<float>(stored) / 1000.0f;
      break;
    default:
      return ZU_RESULT_NOT_SUPPORTED;
  }
  std::memcpy(cell, &value, 4);
  return ZU_RESULT_OK;
}

zuEngineResult zuPropertyCell_Set(void* field, zuCellKind kind, const void* cell) {
  if (field == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  float value;
  int32_t stored;
  switch (kind) {
    case kZuCellFloat:
      std::memcpy(&value, cell, 4);
      if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
      std::memcpy(field, cell, 4);
      return ZU_RESULT_OK;
    case kZuCellInt:
    case kZuCellRawSet:
      std::memcpy(field, cell, 4);
      return ZU_RESULT_OK;
    case kZuCellFloatToInt:
      std::memcpy(&value, cell, 4);
      break;
    case kZuCellSecondsToMs:
      std::memcpy(&value, cell, 4);
      // 2.5 becomes 2500. A product that overflows to infinity, or a NaN, is refused by the shared
      // check below.
      value *= 1000.0f;
      break;
    case kZuCellFloatToIntClamped:
      std::memcpy(&value, cell, 4);
      // Clamping covers finite values only; infinity is refused, not stored as an end of the
      // range.
      if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
      if (value >= 2147483648.0f)
        stored = INT32_MAX;
      else if (value < -2147483648.0f)
        stored = INT32_MIN;
      else
        stored = static_cast<int32_t>(value);
      std::memcpy(field, &stored, 4);
      return ZU_RESULT_OK;
    default:
      return ZU_RESULT_NOT_SUPPORTED;
  }
  // The conversion goes to a local first, so a refused value leaves the field untouched.
  if (zuPropertyCell_FloatToInt(value, &stored) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
  std::memcpy(field, &stored, 4);
  return ZU_RESULT_OK;
}

zuEngineResult zuPropertyCell_GetFrom(const zuCellField* table, int count, const void* record,
                                      int id, void* cell) {
  const zuCellField* f = zuPropertyCell_Find(table, count, id);
  // The id is judged before the pointers, so an unknown id answers NOT_SUPPORTED even with a null
  // record or cell.
  if (f == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  if (record == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_Get(static_cast<const char*>(record) + f->offset, f->kind, cell);
}

zuEngineResult zuPropertyCell_SetIn(const zuCellField* table, int count, void* record, int id,
                                    const void* cell) {
  const zuCellField* f = zuPropertyCell_Find(table, count, id);
  if (f == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  if (record == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_Set(static_cast<char*>(record) + f->offset, f->kind, cell);
}
