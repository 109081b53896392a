// The crash handler: a segmentation fault prints "Segmentation fault" on standard error and
// ends the process with exit status 1. Installed at library load unless the build leaves it
// out (sanitizer and debugger builds, which have handlers of their own).
#ifndef ZU_CORE_ZU_CRASH_HANDLER_H
#define ZU_CORE_ZU_CRASH_HANDLER_H

// Installs the SIGSEGV handler; returns 0, or -1 when sigaction failed.
int zuInstallSegvHandler();

#endif  // ZU_CORE_ZU_CRASH_HANDLER_H
