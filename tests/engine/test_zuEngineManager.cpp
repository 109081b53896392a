/*
 * Exercises the exported engine calls from creation to release: choosing a video format,
 * relearning, clearing, processing frames, reading properties and reading the last error. The
 * fixture supplies one engine per test, while the lifecycle tests create their own so they can
 * compare the memory pool's counters before and after. Some tests also reach into the engine's
 * modules and common data, because a return code alone does not show what was dropped or kept.
 * Frames need a format set first, and again after a clear.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineManager.h"
#include "zuengine/zuEngineManager.h"

namespace {

// A fresh instance per test, released at the end.
class EngineManager : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
  }
  // GoogleTest runs this even when SetUp fails its assertion; engine is then null, which Release
  // accepts with 1.
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  zuEngine* engine = nullptr;
};

TEST(EngineManagerLifecycle, InitReleaseReturnsEveryBlock) {
  // Counts are compared with this starting value rather than zero, so blocks held elsewhere in the
  // process do not matter.
  const uint32_t before = zuMemLiveBlocks();
  const size_t bytesBefore = zuMemLiveBytes();
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  EXPECT_GT(zuMemLiveBlocks(), before);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
  EXPECT_EQ(zuMemLiveBytes(), bytesBefore);
  // Release takes the variable's address but does not null it, so the pointer must not be used
  // afterwards.
  EXPECT_NE(engine, nullptr);  // the host's variable keeps its value
}

TEST(EngineManagerLifecycle, ReleaseOfNothingIsFine) {
  EXPECT_EQ(zuEngineManager_Release(nullptr), 1);
  zuEngine* none = nullptr;
  EXPECT_EQ(zuEngineManager_Release(&none), 1);
}

// Every export refuses a null handle with -2.
TEST(EngineManagerLifecycle, NullHandleIsRefusedEverywhere) {
  char buf[8];
  int length = -1;
  // The other arguments are valid or at least not null, so the -2 can be put down to the handle.
  iImage plane{};
  EXPECT_EQ(zuEngineManager_SetVideoFormat(nullptr, 1, 640, 480, 0), -2);
  EXPECT_EQ(zuEngineManager_Clear(nullptr), -2);
  EXPECT_EQ(zuEngineManager_RelearnBG(nullptr), -2);
  EXPECT_EQ(zuEngineManager_LearnBackground(nullptr, &plane, &plane, &plane), -2);
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(nullptr, &plane), -2);
  EXPECT_EQ(zuEngineManager_GetLastError(nullptr, buf, sizeof(buf), &length), -2);
  // The refusal left the caller's length untouched.
  EXPECT_EQ(length, -1);
}

// The expected codes are 1 for accepted, -1 for a bad size or a negative preset, and -6 for an
// unknown pixel format or a preset above 6.
struct FormatCase {
  int pixelFormat, width, height, preset, expected;
  const char* why;
};

TEST_F(EngineManager, SetVideoFormatChecksItsArguments) {
  // Evenness follows the chroma layout: 4:2:0 halves both sides, so both must be even, while 4:2:2
  // halves just the width. So 640x481 is refused for format 1 but accepted for format 2. Sides may
  // run up to 16384, which also rules out the plane sizes that overflow 32 bits.
  const FormatCase cases[] = {
      {1, 0, 480, 0, -1, "width 0"},
      {1, 640, 0, 0, -1, "height 0"},
      {1, -640, 480, 0, -1, "negative width"},
      {1, 640, -2, 0, -1, "negative height"},
      {1, 640, 480, -1, -1, "negative preset"},
      {1, 640, 480, -100, -1, "very negative preset"},
      {10, 640, 480, 0, -6, "pixel format above 9"},
      {-1, 640, 480, 0, -6, "negative pixel format"},
      {1, 641, 480, 0, -1, "4:2:0 planar, odd width"},
      {1, 640, 481, 0, -1, "4:2:0 planar, odd height"},
      {5, 641, 480, 0, -1, "4:2:0 semi-planar, odd width"},
      {5, 640, 481, 0, -1, "4:2:0 semi-planar, odd height"},
      {8, 640, 481, 0, -1, "4:2:0 semi-planar swapped, odd height"},
      {2, 641, 480, 0, -1, "4:2:2 planar, odd width"},
      {2, 640, 481, 0, 1, "4:2:2 planar, odd height is fine"},
      {3, 641, 480, 0, -1, "4:2:2 interleaved, odd width"},
      {4, 641, 480, 0, -1, "4:2:2 fields, odd width"},
      {6, 641, 480, 0, -1, "4:2:2 semi-planar, odd width"},
      {6, 640, 481, 0, 1, "4:2:2 semi-planar, odd height is fine"},
      {0, 641, 481, 0, 1, "BGR takes any size"},
      {7, 641, 481, 3, 1, "BGR with depth takes any size"},
      {9, 1, 1, 5, 1, "YCrCb 1x1"},
      {1, 640, 480, 7, -6, "unsupported preset, refused before anything is reset"},
      {1, 640, 480, 1000, -6, "far unsupported preset"},
      {1, 640, 480, 8, -6, "the first preset above the last one"},
      {1, 640, 480, 6, 1, "preset 6"},
      {8, 1920, 1080, 0, 1, "NV12 full HD"},
      {0, 100000, 100000, 5, -1, "sides above 16384"},
      {0, 65536, 65536, 0, -1, "a BGR plane beyond 32-bit sizes"},
      {7, 40000, 40000, 0, -1, "BGR and depth planes beyond 32-bit sizes"},
      {0, 16385, 2, 0, -1, "width one above the largest side"},
      {0, 2, 16385, 0, -1, "height one above the largest side"},
      {0, 16384, 2, 5, 1, "the largest side, unscaled"},
      {0, 2, 2, 5, 1, "the smallest real format"},
  };
  // All cases share one engine, so the accepted rows also show that earlier refusals do not block
  // a later good format.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, c.pixelFormat, c.width, c.height, c.preset),
              c.expected)
        << c.why;
  }
}

// A failed rebuild (a preset the set-up cannot scale by, past the export's check) leaves the
// instance refusing frames, but a later good format works again.
TEST_F(EngineManager, FailedRebuildIsReportedAndRecoverable) {
  // ApplyVideoFormat is called directly because SetVideoFormat would refuse preset 7 before the
  // rebuild starts.
  EXPECT_EQ(zuEngineManager_ApplyVideoFormat(engine, 1, 640, 480, 7), -6);
  EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 1, 640, 480, 0), 1);
  EXPECT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(zuEngineManager_Clear(engine), 1);  // twice frees nothing twice
  EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 5, 320, 240, 5), 1);
}

TEST_F(EngineManager, GetLastErrorChecksItsBuffer) {
  struct Case {
    bool withBuffer, withLength;
    int size, expected, expectedLength;
    const char* why;
  };
  // The value -7 is what length holds before the call, so expecting it means that nothing was
  // written. Sizes below 1 give -1 and null pointers give -2.
  const Case cases[] = {
      {true, true, 0, -1, -7, "size 0 is refused before anything is written"},
      {true, true, -5, -1, -7, "negative size"},
      {false, true, 16, -2, -7, "null buffer"},
      {true, false, 16, -2, -7, "null length"},
      {true, true, 1, 1, 0, "size 1: only the terminating zero"},
      {true, true, 16, 1, 0, "empty text after a format change"},
  };
  for (const Case& c : cases) {
    char buf[32];
    // The fill makes untouched bytes recognisable, both after a refusal and beyond the given size.
    std::memset(buf, 'x', sizeof(buf));
    int length = -7;
    const int r = zuEngineManager_GetLastError(engine, c.withBuffer ? buf : nullptr, c.size,
                                               c.withLength ? &length : nullptr);
    EXPECT_EQ(r, c.expected) << c.why;
    EXPECT_EQ(length, c.expectedLength) << c.why;
    if (r == 1) {
      // The whole given size must be zero, not just the first byte: for size 16, bytes 0 to 15 are
      // zero and byte 16 is still 'x'.
      for (int i = 0; i < c.size; ++i) EXPECT_EQ(buf[i], 0) << c.why << " byte " << i;
      EXPECT_EQ(buf[c.size], 'x') << c.why << ": nothing written past size";
    } else {
      EXPECT_EQ(buf[0], 'x') << c.why << ": nothing written";
    }
  }
}

// Relearning drops what the storage derived from the learnt background; clearing drops the
// frame data (frames are refused until the next format) and keeps the settings.
TEST_F(EngineManager, ClearAndRelearn) {
  // Relearning is accepted even before a format has been set.
  EXPECT_EQ(zuEngineManager_RelearnBG(engine), 1);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
  auto* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  ASSERT_NE(storage, nullptr);
  ASSERT_NE(storage->ext, nullptr);
  // The flags are raised by hand, so the zeros after RelearnBG can come from nothing but that
  // call.
  storage->ext->regionMaskValid = 1;
  storage->ext->regionCellMaskValid = 1;
  storage->ext->objectFootprintValid = 1;
  EXPECT_EQ(zuEngineManager_RelearnBG(engine), 1);
  EXPECT_EQ(storage->ext->regionMaskValid, 0);
  EXPECT_EQ(storage->ext->regionCellMaskValid, 0);
  EXPECT_EQ(storage->ext->objectFootprintValid, 0);

  // A flat BGR picture of 320 * 240 * 3 = 230400 bytes, with rows of 960 bytes. The vector must
  // outlive the plane, which points into it.
  std::vector<uint8_t> pixels(320 * 240 * 3, 90);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), 320, 240, 320 * 3};
  for (uint32_t t = 0; t < 3; ++t)
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t * 40), 1);
  // Kept in a local because the counter is compared again after the clear.
  const uint32_t processed = engine->allData->commonData->processedFrames;
  EXPECT_EQ(processed, 3u);
  const float fps = 7.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_PROCESSING_FPS, &fps), 1);
  EXPECT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(engine->allData->commonData->work8U1, nullptr);  // no frame data
  // A refused frame still returns 1, so the unchanged counter below is what reveals the refusal.
  EXPECT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, 120), 1);
  EXPECT_EQ(engine->allData->commonData->processedFrames, processed);  // refused
  float back = 0.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_PROCESSING_FPS, &back), 1);
  // The setting outlives the clear, unlike the frame data.
  EXPECT_EQ(back, fps);
  EXPECT_EQ(zuEngineManager_RelearnBG(engine), 1);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
  for (uint32_t t = 0; t < 4; ++t)
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t * 1000), 1);
  // The new format restarts the counter. Had the earlier 3 been kept and all four new frames
  // counted, it would stand at 7. The range leaves open how many of the four are processed.
  EXPECT_GE(engine->allData->commonData->processedFrames, 1u);  // counted anew
  EXPECT_LE(engine->allData->commonData->processedFrames, 4u);
}

// Instances come and go over many formats and sizes; every block goes back to the pool.
TEST(EngineManagerLifecycle, FormatLoopsReturnEveryBlock) {
  const uint32_t before = zuMemLiveBlocks();
  const size_t bytesBefore = zuMemLiveBytes();
  // The list mixes landscape and portrait with tiny sizes, so each change makes the engine replace
  // buffers of a different shape.
  const int sizes[][2] = {{1920, 1080}, {1080, 1920}, {704, 576}, {320, 240},
                          {2, 2},       {64, 2},      {2, 64},    {1, 1}};
  for (int round = 0; round < 2; ++round) {
    zuEngine* engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    for (int format = 0; format <= 9; ++format) {
      for (const auto& size : sizes) {
        // 1x1 is odd for the subsampled formats.
        const bool odd = size[0] == 1 && format != 0 && format != 7 && format != 9;
        // Each size is set three times in a row, so buffers are also replaced when just the preset
        // changes.
        for (int preset : {0, 2, 5}) {
          ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, format, size[0], size[1], preset),
                    odd ? -1 : 1)
              << format << " " << size[0] << "x" << size[1] << " preset " << preset;
        }
        // Clearing partway through makes the next size start from an engine without frame data.
        if (size[0] == 704) {
          ASSERT_EQ(zuEngineManager_Clear(engine), 1);
        }
      }
    }
    // Round 0 releases an engine that still holds the buffers of its last format, round 1 one that
    // was just cleared. Both ways must give back the same blocks.
    if (round == 1) {
      ASSERT_EQ(zuEngineManager_Clear(engine), 1);
    }
    ASSERT_EQ(zuEngineManager_Release(&engine), 1);
  }
  EXPECT_EQ(zuMemLiveBlocks(), before);
  EXPECT_EQ(zuMemLiveBytes(), bytesBefore);
}

TEST_F(EngineManager, SimdProperties) {
  int v = -1;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_AVAILABLE, &v), 1);
  // Availability follows the build: it is 1 when ZU_HAVE_NEON is set.
  EXPECT_EQ(v, ZU_HAVE_NEON ? 1 : 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_ENABLED, &v), 1);
  // The enabled setting starts at 1 even in a build where availability reads 0, so it does not
  // tell whether SIMD code can run.
  EXPECT_EQ(v, 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_ENABLED, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(nullptr, I_PROP_SIMD_ENABLED, &v), -2);
}

}  // namespace
