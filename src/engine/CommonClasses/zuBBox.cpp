/*
 * Builds, measures, combines and compares boxes whose four edges are inclusive 16-bit pixel
 * indices. Edges computed in int are cut back to 16 bits without clamping, so callers must pass
 * coordinates that fit. The functions share no state and work only on the boxes passed in; the
 * area comes from the width and height helpers, and merging is a union written back into its first
 * operand.
 */
#include "CommonClasses/zuBBox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

inline int16_t to16(int v) { return static_cast<int16_t>(v); }

}  // namespace

void zuBBox_Set(zuBBox* box, int tRow, int bRow, int lCol, int rCol) {
  box->m_i_tRow = to16(tRow);
  box->m_i_bRow = to16(bRow);
  box->m_i_lCol = to16(lCol);
  box->m_i_rCol = to16(rCol);
}

void zuBBox_FromRect(zuBBox* box, const ZuRect* rect) {
  box->m_i_lCol = to16(rect->x);
  // The minus 1 turns a size into an inclusive edge: x = 10 with width 5 gives columns 10 to 14,
  // and zuBBox_Width adds the 1 back.
  box->m_i_rCol = to16(rect->x + rect->width - 1);
  box->m_i_bRow = to16(rect->y);
  box->m_i_tRow = to16(rect->y + rect->height - 1);
}

int zuBBox_Width(const zuBBox* box) {
  const int w = to16(box->m_i_rCol + 1 - box->m_i_lCol);
  return w < 0 ? 0 : w;
}

int zuBBox_Height(const zuBBox* box) {
  // abs accepts either row order: rows 10 and 14 give a height of 5 both ways.
  return to16(std::abs(box->m_i_tRow - box->m_i_bRow) + 1);
}

int zuBBox_CenterCol(const zuBBox* box) { return to16((box->m_i_lCol + box->m_i_rCol) / 2); }

int zuBBox_Area(const zuBBox* box) { return zuBBox_Width(box) * zuBBox_Height(box); }

void zuBBox_Union(const zuBBox* a, const zuBBox* b, zuBBox* out) {
  // The result is built in a local box because out may be a or b, as it is when zuBBox_Merge calls
  // this.
  zuBBox u;
  u.m_i_rCol = std::max(a->m_i_rCol, b->m_i_rCol);
  u.m_i_lCol = std::min(a->m_i_lCol, b->m_i_lCol);
  u.m_i_bRow = std::min(a->m_i_bRow, b->m_i_bRow);
  u.m_i_tRow = std::max(a->m_i_tRow, b->m_i_tRow);
  *out = u;
}

void zuBBox_Merge(zuBBox* a, const zuBBox* b) { zuBBox_Union(a, b, a); }

int zuBBox_Intersect(const zuBBox* a, const zuBBox* b, zuBBox* out) {
  const zuBBox sa = *a, sb = *b;  // out may be one of the operands
  *out = zuBBox{0, 0, 0, 0};
  // Strict comparisons keep boxes that share an edge column: columns 0 to 10 and 10 to 20 pass and
  // give the one-column result 10 to 10.
  if (sb.m_i_bRow > sa.m_i_tRow || sb.m_i_tRow < sa.m_i_bRow || sb.m_i_lCol > sa.m_i_rCol ||
      sb.m_i_rCol < sa.m_i_lCol)
    return 0;
  out->m_i_rCol = std::min(sa.m_i_rCol, sb.m_i_rCol);
  out->m_i_lCol = std::max(sa.m_i_lCol, sb.m_i_lCol);
  out->m_i_bRow = std::max(sa.m_i_bRow, sb.m_i_bRow);
  out->m_i_tRow = std::min(sa.m_i_tRow, sb.m_i_tRow);
  return 1;
}

int zuBBox_IsNear(const zuBBox* a, const zuBBox* b, int colMargin, int rowMargin) {
  const int16_t lCol = to16(std::max(a->m_i_lCol - colMargin, 0));
  const int16_t rCol = to16(a->m_i_rCol + colMargin);
  const int16_t bRow = to16(std::max(a->m_i_bRow - rowMargin, 0));
  const int16_t tRow = to16(a->m_i_tRow + rowMargin);
  if (b->m_i_lCol > rCol) return 0;
  if (b->m_i_rCol < lCol) return 0;
  if (b->m_i_bRow > tRow) return 0;
  if (b->m_i_tRow < bRow) return 0;
  return 1;
}

int zuBBox_Contains(const zuBBox* a, const zuBBox* b, int inclusive) {
  if (inclusive != 0) {
    return (b->m_i_lCol >= a->m_i_lCol && b->m_i_rCol <= a->m_i_rCol &&
            b->m_i_bRow >= a->m_i_bRow && b->m_i_tRow <= a->m_i_tRow)
               ? 1
               : 0;
  }
  return (b->m_i_lCol > a->m_i_lCol && b->m_i_rCol < a->m_i_rCol && b->m_i_bRow > a->m_i_bRow &&
          b->m_i_tRow < a->m_i_tRow)
             ? 1
             : 0;
}

float zuBBox_CenterWeight(int frameWidth, int frameHeight, const zuBBox* box, float minWeight) {
  // A frame without area has no centre; dividing by its size would give a weight that is not
  // a number.
  if (frameWidth <= 0 || frameHeight <= 0) return minWeight;
  const int centerCol = (box->m_i_lCol + box->m_i_rCol) / 2;
  const int centerRow = (box->m_i_bRow + box->m_i_tRow) / 2;
  const float dx = static_cast<float>(frameWidth / 2 - centerCol) / static_cast<float>(frameWidth);
  const float dy =
      static_cast<float>(frameHeight / 2 - centerRow) / static_cast<float>(frameHeight);
  const float d = static_cast<float>(
      std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  if (d < 0.15) return 1.0f;
  if (d > 0.5) return minWeight;
  // With minWeight 0.5 in a 320 by 240 frame, a box centred at column 56, row 120 has d = 104 /
  // 320 = 0.325, so the weight is 1 - 0.175 / 0.35 * 0.5 = 0.75.
  return static_cast<float>(1.0 - (d - 0.15) / 0.35 * (1.0 - minWeight));
}
