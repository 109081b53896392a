// Loading libzuengine.so is all a host does before its first call: in a build with the crash
// handler, the load alone installs it (the test never calls an installer), and a segmentation
// fault then ends the process with the handler's message and status 1. Builds without it
// (sanitizer builds) leave the process's SIGSEGV handling as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

struct sigaction segvAction() {
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  return now;
}

TEST(LibraryLoadDeathTest, CrashHandlerIsInstalledByTheLoad) {
  const struct sigaction before = segvAction();
  // Kept loaded: the handler it installs lives in the library's code.
  void* library = dlopen(ZU_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const struct sigaction after = segvAction();
#if defined(ZU_WITH_CRASH_HANDLER)
  EXPECT_EQ(before.sa_handler, SIG_DFL);
  EXPECT_NE(after.sa_handler, SIG_DFL);
  EXPECT_NE(after.sa_handler, SIG_IGN);
  EXPECT_EXIT(std::raise(SIGSEGV), ::testing::ExitedWithCode(1), "^Segmentation fault\n$");
#else
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags, before.sa_flags);
#endif
}

}  // namespace
