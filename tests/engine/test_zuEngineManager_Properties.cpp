#include <gtest/gtest.h>

#include "zuengine/zuEngineManager.h"

namespace {

TEST(PropertyDispatch, Placeholder) { SUCCEED(); }

}  // namespace
