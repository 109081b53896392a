// Helpers shared by the test suites.
#ifndef ZU_TESTS_SUPPORT_ZU_TEST_EXCEPTION_H
#define ZU_TESTS_SUPPORT_ZU_TEST_EXCEPTION_H

#include <gtest/gtest.h>

#include "zu_core/zu_exception.h"

namespace zutest {

// Runs fn and returns the zu::Exception it throws; a call that throws none fails the test.
template <typename F>
zu::Exception thrown(F fn) {
  try {
    fn();
  } catch (const zu::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no zu::Exception thrown";
  return zu::Exception();
}

}  // namespace zutest

#endif  // ZU_TESTS_SUPPORT_ZU_TEST_EXCEPTION_H
