/*
 * Raises SIGSEGV in a death-test child process and expects the installed handler to print its
 * message and exit with code 1.
 */
#include "zu_core/zu_crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(CrashHandlerDeathTest, SegfaultPrintsMessageAndExitsWithOne) {
  EXPECT_EXIT(
      {
        zuInstallSegvHandler();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "^Segmentation fault\n$");
}

}  // namespace
