// The posture state machine of the feature fall method: credibility (isolation, changed texture,
// the bottom band and its latch) and the band area test.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <opencv2/core.hpp>

#include "CommonClasses/zuIdList.h"
#include "FallDetection/zuFallPose.h"
#include "fall_fixture.h"

namespace {

class FallPoseTest : public FallFixture {
 protected:
  zuFallObjectState state = kZuFallNewRecord;

  void SetUp() override {
    FallFixture::SetUp();
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    // Gradients set directly into the storage: the texture changes where gx differs.
    settings()->prop206 = 0;
    inst.startFrame();
    zuCommonStorage* s = inst.storage;
    for (ZuImage** g : {&s->gradX8, &s->gradY8, &s->bgGradX8, &s->bgGradY8}) {
      if (*g) zuImageAlloc_Release(g);
      ASSERT_EQ(zuImageAlloc_Create(g, W, H, IPL_DEPTH_8S, 1), 1);
      view(*g).setTo(0);
    }
    s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
  }
  // The texture changes over rect (whole 32 x 24 cells of the 10 x 10 grid) and nowhere else.
  void textureChange(cv::Rect rect) {
    view(inst.storage->gradX8).setTo(0);
    view(inst.storage->gradX8)(rect & cv::Rect(0, 0, W, H)).setTo(50);
    inst.storage->ext->textureGridValid = 0;
  }
  int credible(int index) { return zuFallDetector_IsCredible(detector(), object(index), &state); }
  int band(int index) { return zuFallDetector_BandAreaChange(detector(), object(index), &state); }
};

TEST_F(FallPoseTest, IsolationAndTexture) {
  const ZuRect box{64, 48, 64, 96};  // whole cells: columns 2..3, rows 2..5
  textureChange(cv::Rect(64, 48, 64, 96));
  struct Case {
    std::vector<ZuRect> others;
    int expected;
    const char* why;
  } cases[] = {
      {{}, 1, "alone on changed texture"},
      {{{200, 48, 40, 90}}, 1, "another object apart"},
      {{{120, 48, 40, 90}}, 1, "one touching, little overlap"},
      {{{120, 48, 40, 90}, {20, 48, 46, 90}}, 0, "two touching"},
      {{{120, 48, 40, 90}, {200, 48, 40, 90}}, 1, "one touching, one apart"},
      // (overlap width - 1) (overlap height - 1) against 0.75 x 64 x 96 = 4608.
      {{{64, 48, 49, 97}}, 1, "48 x 95 = 4560: below"},
      {{{64, 48, 50, 97}}, 0, "49 x 95 = 4655: reaches"},
      {{{128, 48, 40, 96}}, 1, "edge to edge: no overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    const int me = addObject(1, box);
    int id = 2;
    for (const ZuRect& o : c.others) addObject(id++, o);
    state = kZuFallNewRecord;
    EXPECT_EQ(credible(me), c.expected);
  }

  // Box x 64..127, y 48..127: 5120 pixels, 30 % = 1536; a cell is 32 x 24 = 768 pixels.
  ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
  const int me = addObject(1, ZuRect{64, 48, 64, 80});
  struct Row {
    cv::Rect changed;
    int expected;
    const char* why;
  } rows[] = {
      {cv::Rect(64, 48, 32, 48), 0, "two whole cells: 1536 pixels, not more than 30 %"},
      {cv::Rect(64, 48, 32, 72), 1, "three whole cells: 2304 pixels"},
      {cv::Rect(64, 120, 64, 24), 0, "two cells of which 8 rows lie in the box: 512 pixels"},
      {cv::Rect(0, 0, 0, 0), 0, "no change"},
      {cv::Rect(192, 144, 64, 48), 0, "change elsewhere"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    textureChange(r.changed);
    state = kZuFallNewRecord;
    EXPECT_EQ(credible(me), r.expected);
  }
}

TEST_F(FallPoseTest, BottomBandLatch) {
  textureChange(cv::Rect(0, 0, W, H));
  // b = 100 (240 - (y + h)) / 240; the box keeps x 100 and width 40.
  const int me = addObject(1, ZuRect{100, 20, 40, 100});
  struct Frame {
    int y, h;
    int change, latchAfter, credible;
    const char* why;
  } frames[] = {
      {20, 100, 100000, 1, 1, "b = 50: above the band"},
      {100, 110, 100000, 1, 1, "b = 12: just above, area 4400 noted"},
      {100, 100, 100000, 1, 1, "b = 16: no longer just above, the largest area stays"},
      {126, 104, 100 - 440000 / 4160, 1, 1, "b = 4: in the band, a little smaller"},
      {130, 110, 0, 1, 1, "b = 0: the same area"},
      {120, 120, 100 * 4800 / 4400 - 100, 1, 1, "larger: a positive change"},
      {185, 55, -100, 1, 1, "exactly half: -100, not below"},
      {186, 54, 100 - 440000 / 2160, 0, 0, "less than half: the latch drops"},
      {130, 110, 0, 0, 0, "the full area again, still in the band: the latch holds"},
      {100, 110, 100000, 1, 1, "out of the band: the latch is set again"},
      {230, 20, 100 - 440000 / 800, 0, 0, "reaching below the frame: b < 0 is in the band"},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.why);
    object(me)->blob.box = ZuRect{100, f.y, 40, f.h};
    EXPECT_EQ(band(me), f.change);
    EXPECT_EQ(credible(me), f.credible);
    EXPECT_EQ(state.bottomLatch, f.latchAfter);
  }
  EXPECT_EQ(state.maxBandArea, 4400);

  // Nothing measured before the object was seen just above the band, nor for an empty box.
  zuFallObjectState fresh = kZuFallNewRecord;
  object(me)->blob.box = ZuRect{100, 200, 40, 40};
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), object(me), &fresh), 100000);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), object(me), &fresh), 1) << "latch starts at 1";
  object(me)->blob.box = ZuRect{100, 200, 0, 40};
  EXPECT_EQ(band(me), 100000);
  EXPECT_EQ(credible(me), 0) << "an empty box has no changed texture";
}

TEST_F(FallPoseTest, CredibilityHostileInput) {
  textureChange(cv::Rect(0, 0, W, H));
  const int me = addObject(1, ZuRect{100, 20, 40, 100});
  EXPECT_EQ(zuFallDetector_IsCredible(nullptr, object(me), &state), 0);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), nullptr, &state), 0);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), object(me), nullptr), 0);
  EXPECT_EQ(zuFallDetector_BandAreaChange(nullptr, object(me), &state), 100000);
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), nullptr, &state), 100000);
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), object(me), nullptr), 100000);
  const ZuRect boxes[] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          {-50, 200, 100000, 100000},
                          {10, 10, -5, -5},
                          {0, 239, 320, 1}};
  for (const ZuRect& b : boxes) {
    SCOPED_TRACE(b.x);
    object(me)->blob.box = b;
    state.maxBandArea = INT_MAX;
    const int v = band(me);
    EXPECT_TRUE(v == 100000 || (v > INT_MIN && v <= 100)) << v;
    const int c = credible(me);
    EXPECT_TRUE(c == 0 || c == 1);
  }
  // A texture grid that cannot be built: not credible.
  object(me)->blob.box = ZuRect{100, 20, 40, 100};
  ASSERT_EQ(credible(me), 1);
  settings()->prop206 = 7;  // an unsupported gradient source
  inst.storage->ext->textureGridValid = 0;
  EXPECT_EQ(credible(me), 0);
}

}  // namespace
