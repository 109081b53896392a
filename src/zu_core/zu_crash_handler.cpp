/*
 * Turns a segmentation fault into a short message on stderr and exit status 1. The handler is
 * installed by an explicit call, or by a static object at load when ZU_WITH_CRASH_HANDLER is
 * defined.
 */
#include "zu_core/zu_crash_handler.h"

#include <signal.h>
#include <unistd.h>

namespace {

// Only async-signal-safe calls here: one write and _exit.
extern "C" void zuSegvHandler(int) {
  static const char kText[] = "Segmentation fault\n";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof(kText) - 1);
  (void)ignored;
  _exit(1);
}

#if defined(ZU_WITH_CRASH_HANDLER)
struct InstallAtLoad {
  InstallAtLoad() { zuInstallSegvHandler(); }
} g_installAtLoad;
#endif

}  // namespace

int zuInstallSegvHandler() {
  struct sigaction sa {};
  sa.sa_handler = zuSegvHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  return sigaction(SIGSEGV, &sa, nullptr) == 0 ? 0 : -1;
}
