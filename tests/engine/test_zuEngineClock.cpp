/*
 * Checks a millisecond clock that turns host timestamps into engine time, together with its
 * wrap-safe comparison helpers. The sequence test replays host times through zuEngineClock_Update
 * and compares the getters and the raw fields after each step. Other tests write the fields
 * directly to reach the 32-bit wrap, or reset a clock that has already run. Reset comes before the
 * other calls, since the clocks are declared without an initialiser.
 */
#include "zuEngineClock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

struct Step {
  uint32_t hostMs;
  uint32_t now;  // engine time after the update
  int jumped;
};

struct Sequence {
  const char* why;
  std::vector<Step> steps;
};

// Engine times by hand: a step of 1..10000 ms is taken as is, anything else counts 30 ms.
const Sequence kSequences[] = {
    {"repeat, backwards and long gap",
     {{1000, 0, 0}, {1040, 40, 0}, {1040, 70, 1}, {900, 100, 1}, {20000, 130, 1}}},
    {"host time wraps", {{4294967290u, 0, 0}, {10, 16, 0}, {50, 56, 0}}},
    {"limit", {{0, 0, 0}, {10000, 10000, 0}, {20001, 10030, 1}, {20002, 10031, 0}}},
    {"first update at zero", {{0, 0, 0}, {0, 30, 1}, {1, 31, 0}}},
};

// The first update only sets the starting point, so engine time stays 0 whatever the host time is.
// In the "limit" sequence a gap of 10000 is added whole, while the next gap of 10001 counts as 30
// and gives 10030 with jumped set.
TEST(EngineClock, UpdateSequences) {
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.why);
    zuEngineClock clock;
    ASSERT_EQ(zuEngineClock_Reset(&clock), 1);
    uint32_t prev = 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Starting at -1 shows that Update writes the flag even when the answer is 0.
      int jumped = -1;
      ASSERT_EQ(zuEngineClock_Update(&clock, s.steps[i].hostMs, &jumped), 1);
      uint32_t now = 1, previous = 1;
      ASSERT_EQ(zuEngineClock_GetNow(&clock, &now), 1);
      ASSERT_EQ(zuEngineClock_GetPrevious(&clock, &previous), 1);
      EXPECT_EQ(now, s.steps[i].now);
      EXPECT_EQ(previous, i == 0 ? 0u : prev);
      EXPECT_EQ(jumped, s.steps[i].jumped);
      EXPECT_EQ(clock.hostMs, s.steps[i].hostMs);
      // The first update stores its host time as both current and previous, so step 0 is compared
      // with itself.
      EXPECT_EQ(clock.prevHostMs, s.steps[i == 0 ? 0 : i - 1].hostMs);
      prev = now;
    }
  }
}

TEST(EngineClock, EngineTimeWrapsAndElapsedFollows) {
  zuEngineClock clock;
  zuEngineClock_Reset(&clock);
  // With the flag set by hand the next update is an ordinary step of 125 - 100 = 25 ms, not a
  // starting point.
  clock.initialised = 1;
  clock.hostMs = 100;
  clock.nowMs = 4294967295u - 9;  // ten ms before the wrap
  ASSERT_EQ(zuEngineClock_Update(&clock, 125, nullptr), 1);  // null jumped is fine
  // 4294967286 + 25 passes 2^32 and leaves 15.
  EXPECT_EQ(clock.nowMs, 15u);
  uint32_t elapsed = 0;
  ASSERT_EQ(zuEngineClock_GetElapsed(&clock, 4294967290u, &elapsed), 1);
  // Unsigned subtraction carries the interval across the wrap: 6 ms up to zero plus 15 after it.
  EXPECT_EQ(elapsed, 21u);
}

TEST(EngineClock, FirstUntilUpdatedAndResetStartsAgain) {
  zuEngineClock clock;
  zuEngineClock_Reset(&clock);
  int first = -1;
  ASSERT_EQ(zuEngineClock_IsFirst(&clock, &first), 1);
  EXPECT_EQ(first, 1);
  zuEngineClock_Update(&clock, 500, nullptr);
  zuEngineClock_Update(&clock, 540, nullptr);
  ASSERT_EQ(zuEngineClock_IsFirst(&clock, &first), 1);
  EXPECT_EQ(first, 0);
  // Unlike the time getters, this call accepts a null output.
  EXPECT_EQ(zuEngineClock_IsFirst(&clock, nullptr), 1);
  ASSERT_EQ(zuEngineClock_Reset(&clock), 1);
  EXPECT_EQ(clock.initialised, 0);
  EXPECT_EQ(clock.nowMs, 0u);
  EXPECT_EQ(clock.prevNowMs, 0u);
  EXPECT_EQ(clock.hostMs, 0u);
  zuEngineClock_Update(&clock, 9000, nullptr);
  // Without the reset, the gap of 8460 ms from host time 540 would have been added to engine time.
  EXPECT_EQ(clock.nowMs, 0u);
}

TEST(EngineClock, NullArguments) {
  zuEngineClock clock;
  zuEngineClock_Reset(&clock);
  uint32_t v = 0;
  int i = 0;
  EXPECT_EQ(zuEngineClock_Reset(nullptr), -2);
  EXPECT_EQ(zuEngineClock_Update(nullptr, 1, &i), -2);
  EXPECT_EQ(zuEngineClock_GetNow(nullptr, &v), -2);
  EXPECT_EQ(zuEngineClock_GetNow(&clock, nullptr), -2);
  EXPECT_EQ(zuEngineClock_GetPrevious(nullptr, &v), -2);
  EXPECT_EQ(zuEngineClock_GetPrevious(&clock, nullptr), -2);
  EXPECT_EQ(zuEngineClock_GetElapsed(nullptr, 0, &v), -2);
  EXPECT_EQ(zuEngineClock_GetElapsed(&clock, 0, nullptr), -2);
  EXPECT_EQ(zuEngineClock_IsFirst(nullptr, &i), -2);
}

// Diff is b - a modulo 2^32, and AbsDiff is the shorter way round. A time counts as before another
// up to a distance of 0x7ffffffe; at 0x7fffffff neither order holds in either direction.
TEST(EngineClockCompare, WrapSafeComparisons) {
  struct Case {
    uint32_t a, b;
    uint32_t diff, absDiff;
    int notAfter, before;
  } cases[] = {
      {5, 5, 0, 0, 1, 0},
      {5, 8, 3, 3, 1, 1},
      {8, 5, 4294967293u, 3, 0, 0},
      {4294967290u, 10, 16, 16, 1, 1},
      {10, 4294967290u, 4294967280u, 16, 0, 0},
      {0, 0x7ffffffeu, 0x7ffffffeu, 0x7ffffffeu, 1, 1},
      {0, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0, 0},
      {0, 0x80000000u, 0x80000000u, 0x80000000u, 0, 0},
      {0, 0x80000001u, 0x80000001u, 0x7fffffffu, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(zuEngineClock_Diff(c.a, c.b), c.diff);
    EXPECT_EQ(zuEngineClock_AbsDiff(c.a, c.b), c.absDiff);
    EXPECT_EQ(zuEngineClock_AbsDiff(c.b, c.a), c.absDiff);
    EXPECT_EQ(zuEngineClock_IsNotAfter(c.a, c.b), c.notAfter);
    EXPECT_EQ(zuEngineClock_IsBefore(c.a, c.b), c.before);
  }
}

TEST(EngineClockLayout, FiveWordsInOrder) {
  EXPECT_EQ(sizeof(zuEngineClock), 20u);
  EXPECT_EQ(offsetof(zuEngineClock, initialised), 0u);
  EXPECT_EQ(offsetof(zuEngineClock, hostMs), 4u);
  EXPECT_EQ(offsetof(zuEngineClock, prevHostMs), 8u);
  EXPECT_EQ(offsetof(zuEngineClock, nowMs), 12u);
  EXPECT_EQ(offsetof(zuEngineClock, prevNowMs), 16u);
}

}  // namespace
