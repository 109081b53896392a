// Where the sample video lies: the build sets ZU_VTEST_PATH for the video suite when it found
// vtest.avi; empty otherwise (the tests then skip).
#ifndef ZU_TESTS_ENGINE_VTEST_PATH_H
#define ZU_TESTS_ENGINE_VTEST_PATH_H

#include <string>

inline std::string videoPath() {
#ifdef ZU_VTEST_PATH
  return ZU_VTEST_PATH;
#else
  return std::string();
#endif
}

#endif  // ZU_TESTS_ENGINE_VTEST_PATH_H
