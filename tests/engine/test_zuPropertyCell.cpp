/*
 * Checks the conversion of four-byte cells into typed fields and back, from the float-to-int guard
 * alone, through the conversion kinds on a bare field, to tables that pick a field of a record by
 * id and byte offset. The tests share no state, and each one reads both the return code and the
 * destination. Success is 1, a value that doesn't fit is -1, a null pointer is -2 and an id absent
 * from the table is -6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "zuPropertyCell.h"

namespace {

float asFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

TEST(PropertyCell, FloatToIntIsCheckedBeforeTruncation) {
  // Floats just below 2^31 are 128 apart, so 2147483520 is followed by 2^31 itself, which is
  // refused. Below -2^31 the step is 256, so -2147483904 is the first refused value on that side.
  const struct {
    float value;
    int expected;
    int32_t out;
  } cases[] = {{2.9f, 1, 2},
               {-2.9f, 1, -2},
               {0.0f, 1, 0},
               {2147483520.0f, 1, 2147483520},  // the largest float below 2^31
               {-2147483648.0f, 1, INT32_MIN},
               {2147483648.0f, -1, 7},
               {-2147483904.0f, -1, 7},
               {std::numeric_limits<float>::infinity(), -1, 7},
               {-std::numeric_limits<float>::infinity(), -1, 7},
               {std::numeric_limits<float>::quiet_NaN(), -1, 7}};
  for (const auto& c : cases) {
    // The 7 must survive every refused row, which shows that a failed conversion writes nothing.
    int32_t out = 7;
    EXPECT_EQ(zuPropertyCell_FloatToInt(c.value, &out), c.expected) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
  EXPECT_EQ(zuPropertyCell_FloatToInt(1.0f, nullptr), -2);
}

TEST(PropertyCell, EveryKindBothWays) {
  // Reading back gives a float for these three kinds: 12.75 is stored as 12 and returns 12.0,
  // while 2.5 seconds is stored as 2500 and returns 2.5.
  const struct {
    zuCellKind kind;
    float cellIn;    // the cell written (as float bits for float kinds)
    bool cellIsInt;  // the cell carries an int32 instead
    int32_t intIn;
    int32_t storedBits;  // what the field holds afterwards
    float readBack;      // the cell read back, as a float
  } cases[] = {
      {kZuCellFloatToInt, 12.75f, false, 0, 12, 12.0f},
      {kZuCellSecondsToMs, 2.5f, false, 0, 2500, 2.5f},
      {kZuCellRawSet, 0, true, 5, 5, 5.0f},
  };
  for (const auto& c : cases) {
    int32_t field = -1;
    int32_t cell;
    if (c.cellIsInt)
      cell = c.intIn;
    else
      std::memcpy(&cell, &c.cellIn, 4);
    ASSERT_EQ(zuPropertyCell_Set(&field, c.kind, &cell), 1);
    EXPECT_EQ(field, c.storedBits);
    float back = 0;
    ASSERT_EQ(zuPropertyCell_Get(&field, c.kind, &back), 1);
    EXPECT_EQ(back, c.readBack);
  }
  // Copied kinds keep the 4 bytes.
  for (zuCellKind kind : {kZuCellInt, kZuCellFloat}) {
    const int32_t in = 0x3F000000;  // 0.5f
    int32_t field = 0, out = 0;
    ASSERT_EQ(zuPropertyCell_Set(&field, kind, &in), 1);
    ASSERT_EQ(zuPropertyCell_Get(&field, kind, &out), 1);
    EXPECT_EQ(field, in);
    EXPECT_EQ(out, in);
    EXPECT_EQ(asFloat(out), 0.5f);
  }
  // A refused float leaves the field alone.
  int32_t field = 42;
  const float huge = 3e9f, nan = std::nanf("");
  EXPECT_EQ(zuPropertyCell_Set(&field, kZuCellFloatToInt, &huge), -1);
  EXPECT_EQ(zuPropertyCell_Set(&field, kZuCellFloatToInt, &nan), -1);
  // 3e6 itself fits an int32, so the limit has to apply after the multiplication by 1000.
  const float longTime = 3e6f;  // seconds: 3e9 ms does not fit
  EXPECT_EQ(zuPropertyCell_Set(&field, kZuCellSecondsToMs, &longTime), -1);
  EXPECT_EQ(field, 42);
  EXPECT_EQ(zuPropertyCell_Set(nullptr, kZuCellInt, &field), -2);
  EXPECT_EQ(zuPropertyCell_Get(&field, kZuCellInt, nullptr), -2);
}

TEST(PropertyCell, Tables) {
  struct Record {
    int32_t a;
    float b;
  } record{1, 2.0f};
  // Each row gives an id, a kind and a byte offset, so the lookup needs no knowledge of Record.
  const zuCellField table[] = {{10, kZuCellInt, offsetof(Record, a)},
                               {11, kZuCellFloat, offsetof(Record, b)}};
  int32_t cell = 9;
  EXPECT_EQ(zuPropertyCell_SetIn(table, 2, &record, 10, &cell), 1);
  EXPECT_EQ(record.a, 9);
  float f = 0;
  EXPECT_EQ(zuPropertyCell_GetFrom(table, 2, &record, 11, &f), 1);
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(zuPropertyCell_SetIn(table, 2, &record, 12, &cell), -6);
  EXPECT_EQ(zuPropertyCell_GetFrom(table, 2, &record, 12, &f), -6);
  EXPECT_EQ(zuPropertyCell_GetFrom(table, 2, nullptr, 11, &f), -2);
  EXPECT_EQ(zuPropertyCell_SetIn(table, 2, &record, 10, nullptr), -2);
  EXPECT_EQ(zuPropertyCell_Find(nullptr, 2, 10), nullptr);
}

}  // namespace
