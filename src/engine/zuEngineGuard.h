// zuEngine_Guarded: the exception boundary of the exported functions. An export runs its body
// through it; whatever the body throws ends there as the given failure code, with its message
// kept as the instance's last-error text. The message is copied inside the handler, while the
// exception object still exists.
#ifndef ZU_ENGINE_ZUENGINEGUARD_H
#define ZU_ENGINE_ZUENGINEGUARD_H

#include <exception>

#include "zuEngine.h"
#include "zu_core/zu_exception.h"

// Keeps text as the last error of engine (nothing for a null engine); never throws.
inline void zuEngine_KeepError(zuEngine* engine, const char* text) noexcept {
  if (engine == nullptr) return;
  try {
    zuEngine_SetLastError(engine, text != nullptr ? text : "");
  } catch (...) {
  }
}

template <typename Body>
int zuEngine_Guarded(zuEngine* engine, int failure, Body body) noexcept {
  try {
    return body();
  } catch (const zu::Exception& e) {
    zuEngine_KeepError(engine, e.message());
  } catch (const std::exception& e) {
    zuEngine_KeepError(engine, e.what());
  } catch (...) {
    zuEngine_KeepError(engine, "unknown exception");
  }
  return failure;
}

#endif  // ZU_ENGINE_ZUENGINEGUARD_H
