/*
 * Checks that zuEngine_Guarded runs a body, passes its result through, and turns a thrown
 * exception into the caller's failure value. The exception's text is then read back through the
 * engine's last error.
 */
#include "zuEngineGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zuengine/zuEngineManager.h"

namespace {

std::string lastError(zuEngine* engine) {
  char text[512];
  int length = 0;
  zuEngineManager_GetLastError(engine, text, sizeof(text), &length);
  return std::string(text, static_cast<size_t>(length));
}

// The message is read while the exception still exists (AddressSanitizer reports any read of
// it after its handler has ended).
TEST(EngineGuard, EveryExceptionEndsAsTheFailureWithItsMessage) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  struct Case {
    const char* why;
    // Lambdas without captures convert to this plain function pointer.
    int (*body)();
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"engine exception",
       []() -> int { ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "Bad value at %d.", 7); }, 0,
       "Bad value at 7."},
      {"standard exception", []() -> int { throw std::runtime_error("no room"); }, 0,
       "no room"},
      {"anything else", []() -> int { throw 42; }, 0, "unknown exception"},
      {"no exception", []() -> int { return 1; }, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clearing first keeps one case's message from satisfying the next.
    zuEngine_ClearLastError(engine);
    EXPECT_EQ(zuEngine_Guarded(engine, 0, c.body), c.result);
    EXPECT_EQ(lastError(engine), c.message);
  }
  // With no engine to hold a message, the exception is still caught and the given failure value
  // returned.
  EXPECT_EQ(zuEngine_Guarded(nullptr, -6, []() -> int { throw 1; }), -6);
  zuEngineManager_Release(&engine);
}

}  // namespace
