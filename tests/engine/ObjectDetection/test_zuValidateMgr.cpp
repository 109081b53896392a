#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"

namespace {

class ValidateMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    ASSERT_EQ(zuValidateMgr_Create(&manager), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(manager, data), 1);
  }
  void TearDown() override {
    zuValidateMgr_Release(&manager);
    zuAllData_Release(&data);
  }
  const char* path() const { return data->inputData->prop446; }
  zuAllData* data = nullptr;
  zuValidateMgr* manager = nullptr;
};

TEST_F(ValidateMgr, PathString) {
  const std::string tooLong = "C:" + std::string(254, 'x');  // 256 characters
  const std::string longest = "C:" + std::string(253, 'x');  // 255 characters fit
  const struct {
    const char* text;
    int expected;
    const char* stored;
    const char* why;
  } cases[] = {
      {"C:\\models\\valid.png", 1, "C:\\models\\valid.png", "a drive path is stored"},
      {"\\\\server\\share\\v.png", 1, "\\\\server\\share\\v.png", "a share path is stored"},
      {"/data/valid.png", 1, "/data/valid.png", "a POSIX path is stored"},
      {"x", 1, "x", "one character, nothing of the longer text left"},
      {tooLong.c_str(), -1, "x", "too long for the field: refused"},
      {longest.c_str(), 1, longest.c_str(), "255 characters fit"},
      {"", 1, "", "empty: cleared"},
      {"D:", 1, "D:", "a bare drive"},
      {nullptr, 1, "", "null: cleared"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zuValidateMgr_SetPathString(manager, c.text), c.expected) << c.why;
    EXPECT_STREQ(path(), c.stored) << c.why;
  }
  zuValidateMgr* unbound = nullptr;
  ASSERT_EQ(zuValidateMgr_Create(&unbound), 1);
  EXPECT_EQ(zuValidateMgr_SetPathString(unbound, "C:\\x"), -2);
  EXPECT_EQ(zuValidateMgr_SetPathString(nullptr, "C:\\x"), -2);
  zuValidateMgr_Release(&unbound);
}

}  // namespace
