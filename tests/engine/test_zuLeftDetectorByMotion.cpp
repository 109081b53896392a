// The motion-history candidate method on scripted inputs: the history shift and the old-change
// masks bit by bit, the change and noise estimate, the cell mask, the settled-region labelling,
// the blob score, the region history and the candidate upkeep, the per-frame timing and the
// images made once at set-video-format.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "CommonClasses/zuGrid.h"
#include "CommonClasses/zuIdList.h"
#include "left_motion_fixture.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Base fixture for tests that need a bound method. It has no SetUp of its own because frame sizes
// differ, so a test calls make() before touching m() or common(), which both read through
// scene.method.
class LeftMotion : public ::testing::Test {
 protected:
  // Binds the method to a w x h scene and makes a matching three-channel frame. A failed ASSERT
  // here ends only this helper, not the calling test, which would then run on with a null frame.
  void make(int w, int h) {
    scene.setUp(w, h);
    ASSERT_EQ(zuImageAlloc_Create(&frame, w, h, IPL_DEPTH_8U, 3), 1);
  }
  // The null check lets a test that never got as far as make() tear down without reaching into an
  // unbound scene.
  void TearDown() override {
    zuImageAlloc_Release(&frame);
    if (scene.method != nullptr) scene.tearDown();
  }
  zuLeftDetectorByMotion* m() { return scene.method; }
  zuCommonData* common() { return scene.common(); }
  // Reads a history word as unsigned, so that a change 31 periods old compares as 0x80000000 and
  // not as a negative number. widthStep counts bytes, so the row offset is added before the cast
  // to 32-bit words.
  uint32_t historyAt(int x, int y) {
    return reinterpret_cast<const uint32_t*>(m()->history->imageData +
                                             y * m()->history->widthStep)[x];
  }
  // Takes x before y, whereas cv::Mat::at takes the row first. Direct at<>() calls in the tests
  // below therefore show the two coordinates the other way round.
  static uint8_t at(const ZuImage* img, int x, int y) { return view(img).at<uint8_t>(y, x); }

  MotionScene scene;
  ZuImage* frame = nullptr;  // a colour frame of the internal size
};

// --- life cycle and hostile input -------------------------------------------------------------

TEST_F(LeftMotion, SetVideoFormatMakesEveryImageOnce) {
  make(320, 240);
  ZuImage* const images[] = {m()->history,    m()->changedCells, m()->labelsA,
                             m()->labelsB,    m()->oldChangeA,   m()->oldChangeB,
                             m()->stableMask, m()->fineChange,   m()->periodChange,
                             m()->candidateReference};
  // The settled snapshot is left out of this list because it has three channels; it gets its own
  // checks after the loop.
  for (const ZuImage* img : images) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 320);
    EXPECT_EQ(img->height, 240);
    // countNonZero accepts a single channel, hence the reshape.
    EXPECT_EQ(cv::countNonZero(view(img).reshape(1)), 0) << "made zeroed";
  }
  EXPECT_EQ(m()->history->depth, static_cast<int>(IPL_DEPTH_32S));
  ASSERT_NE(m()->settledSnapshot, nullptr);
  EXPECT_EQ(m()->settledSnapshot->nChannels, 3);
  ASSERT_NE(m()->grid, nullptr);
  EXPECT_EQ(m()->grid->cellWidth, 16) << "ceil(320 / 20)";
  EXPECT_EQ(m()->grid->cellHeight, 12) << "ceil(240 / 20)";
  ASSERT_NE(m()->cellMask, nullptr);
  EXPECT_EQ(m()->cellMask->width, 20);
  EXPECT_EQ(m()->cellMask->height, 20);
  ASSERT_NE(m()->regionHistory, nullptr);
  EXPECT_EQ(m()->regionHistory->capacity, 64);
  ASSERT_NE(m()->candidates, nullptr);
  EXPECT_EQ(m()->noise, 0.0f);
  // -1 stands for no average yet. The first labelling that finds regions then takes their mean as
  // it is instead of blending it with a start value; the labelling test below relies on this.
  EXPECT_EQ(m()->averageArea, -1);

  // Odd sizes: the cells round up and are at least one pixel.
  common()->internalWidth = 7;
  common()->internalHeight = 45;
  // Binds the already bound method a second time, so the images and grid of the first size have to
  // give way to the new ones.
  ASSERT_EQ(zuLeftDetectorByMotion_SetVideoFormat(m(), scene.inst.data), 1);
  // ceil(7 / 20) is 1, so the 7 pixels make 7 cells across; ceil(45 / 20) is 3, so the 45 rows
  // make 45 / 3 = 15 cells down. The mask therefore has fewer than 20 cells on a side when the
  // frame is small.
  EXPECT_EQ(m()->grid->cellWidth, 1);
  EXPECT_EQ(m()->grid->cellHeight, 3);
  EXPECT_EQ(m()->cellMask->width, 7);
  EXPECT_EQ(m()->cellMask->height, 15);
  // Puts back the size the scene was set up with before the fixture tears it down.
  common()->internalWidth = 320;
  common()->internalHeight = 240;
}

// Three kinds of refusal are told apart: -2 for a null argument or an unbound method, -1 for an
// image or size of the wrong kind, and -4 for a size too large to serve.
TEST_F(LeftMotion, HostileArgumentsAreRefused) {
  make(64, 48);
  EXPECT_EQ(zuLeftDetectorByMotion_Create(nullptr), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_Release(nullptr), -2);
  zuLeftDetectorByMotion* empty = nullptr;
  // A pointer that is already null is a valid thing to release and gives 1; only a null address of
  // the pointer is refused.
  EXPECT_EQ(zuLeftDetectorByMotion_Release(&empty), 1);
  EXPECT_EQ(zuLeftDetectorByMotion_SetVideoFormat(nullptr, scene.inst.data), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_SetVideoFormat(m(), nullptr), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_Clear(nullptr), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_Process(nullptr), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_MarkReported(nullptr, nullptr), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_MarkReported(m(), nullptr), -2);
  // These two helpers have no error code to return: the ratio falls back to 0, and the union
  // merely has to come back without touching either pointer.
  EXPECT_EQ(zuLeftDetectorByMotion_OverlapRatio(nullptr, nullptr), 0.0f);
  zuLeftDetectorByMotion_UnionRect(nullptr, nullptr);
  float v = 0;
  ZuRect box{0, 0, 4, 4};
  EXPECT_EQ(zuLeftDetectorByMotion_ColourConsistency(m(), frame, nullptr, &box, &v), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_ScoreBlob(m(), frame, nullptr, 0, &box, &v), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_UpdateCandidates(m(), nullptr, 0), -2);
  EXPECT_EQ(zuLeftDetectorByMotion_ClosePeriod(m(), nullptr, 0), -2);

  // Images of another kind or size.
  ZuImage* small = nullptr;
  // Each bad image breaks one property: this one has the right channel count but half the width,
  // the next one the right size but a single channel.
  ASSERT_EQ(zuImageAlloc_Create(&small, 32, 48, IPL_DEPTH_8U, 3), 1);
  ZuImage* gray = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&gray, 64, 48, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuLeftDetectorByMotion_ShiftHistory(m(), small), -1);
  EXPECT_EQ(zuLeftDetectorByMotion_ShiftHistory(m(), gray), -1);
  EXPECT_EQ(zuLeftDetectorByMotion_ColourConsistency(m(), small, frame, &box, &v), -1);
  // The candidate upkeep works on luminance, so here the three-channel frame is the wrong kind
  // although its size is right.
  EXPECT_EQ(zuLeftDetectorByMotion_UpdateCandidates(m(), frame, 0), -1);
  EXPECT_EQ(zuLeftDetectorByMotion_ScoreBlob(m(), frame, small, 0, &box, &v), -1);
  // The first two planes are valid, so the refusal shows that the third one is checked as well.
  ZuImage* planes[3] = {gray, gray, small};
  EXPECT_EQ(zuLeftDetectorByMotion_ComputeChange(m(), planes, planes), -1);
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&gray);

  // Internal sizes that cannot be served leave the method unbound.
  struct Case {
    int w, h, result;
  };
  // 100000 x 100000 is 10^10 pixels, beyond a 32-bit int. The size is positive, so it passes as a
  // kind but fails as an amount, which gives -4 instead of -1.
  const Case cases[] = {{0, 48, -1}, {64, 0, -1}, {-5, -5, -1}, {100000, 100000, -4}};
  for (const Case& c : cases) {
    common()->internalWidth = c.w;
    common()->internalHeight = c.h;
    EXPECT_EQ(zuLeftDetectorByMotion_SetVideoFormat(m(), scene.inst.data), c.result) << c.w;
    // The method was bound at 64 x 48 before the loop. A refused size must drop those images too;
    // otherwise Process would go on with buffers that no longer match the internal size.
    EXPECT_EQ(m()->history, nullptr);
    EXPECT_EQ(zuLeftDetectorByMotion_Process(m()), -2) << "unbound";
  }
  common()->internalWidth = 64;
  common()->internalHeight = 48;
}

// Tiny and odd frames: every OpenCV call gets a non-empty image and a region inside it.
TEST(LeftMotionSizes, TinyFramesRunThroughEveryStep) {
  // 21 and 41 lie just above a multiple of 20, so the cells become 2 and 3 pixels wide and do not
  // divide the width evenly, which leaves a partial cell at the edge. The other sizes are smaller
  // than the 20-cell grid.
  const cv::Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {5, 4}, {21, 3}, {41, 23}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    MotionScene scene;
    scene.setUp(size.width, size.height);
    cv::Mat a(size, CV_8UC3, cv::Scalar(20, 40, 60)), b(size, CV_8UC3, cv::Scalar(200, 40, 60));
    cv::Mat fg(size, CV_8UC1, cv::Scalar(255));
    // A step advances the clock by 50 ms, so 300 frames last 15 s, or about 60 periods of 250 ms.
    // The picture flips every 50 frames, that is every ten periods, so changes reach the old end
    // of the 32-period history.
    for (int i = 0; i < 300; ++i) {
      // A change now and then, foreground everywhere: regions settle and blobs are scored.
      ASSERT_EQ(scene.step(i % 100 < 50 ? a : b, fg), 1) << i;
    }
    EXPECT_EQ(scene.method->frameCount, 300);
    scene.tearDown();
  }
}

TEST_F(LeftMotion, ClearReleasesWhatSetVideoFormatMade) {
  make(64, 48);
  // Counted after binding, so the drop below is what Clear gives back: 11 images + 2 for the grid
  // + 1 cell mask + 2 for the region history = 16 blocks.
  const uint32_t bound = zuMemLiveBlocks();
  ASSERT_EQ(zuLeftDetectorByMotion_Clear(m()), 1);
  // Eleven images, the grid (record and image), the cell mask, the region history (record and
  // storage); the candidate list stays.
  EXPECT_EQ(zuMemLiveBlocks(), bound - 16);
  EXPECT_EQ(m()->allData, nullptr);
  EXPECT_NE(m()->candidates, nullptr);
  EXPECT_EQ(zuLeftDetectorByMotion_Clear(m()), 1) << "twice is fine";
  // Binding again after Clear must arrive at the same block count: a higher one would mean
  // something was left behind, a lower one that something was not remade.
  ASSERT_EQ(zuLeftDetectorByMotion_SetVideoFormat(m(), scene.inst.data), 1);
  EXPECT_EQ(zuMemLiveBlocks(), bound);
}

// --- history shift and old-change masks, bit by bit -------------------------------------------

// At 40 x 40 the cells are 2 x 2 pixels. Cell (5, 5) changes fully in periods 0, 7 and 9; cell
// (12, 5) changes on one of its four pixels in period 3 (a mean of 63: not changed) and on two in
// period 5 (changed). The dilation spreads each changed cell to its eight neighbours.
TEST_F(LeftMotion, HistoryShiftAndMasksFollowTheScriptedChangesBitForBit) {
  make(40, 40);
  // Changes 0 and 7 age separately, so pixels of this cell still have bits in the masks after the
  // first change has been shifted out at period 32.
  const std::vector<int> cellA = {0, 7, 9};  // periods in which cell (5, 5) changes
  const std::vector<int> cellB = {5};        // periods in which cell (12, 5) changes
  // Rebuilds the expected history after period k: bit n is set when the cell changed n periods
  // ago. For changes 0, 7 and 9 at k = 9 that is bits 9, 2 and 0, or 0x205. The limit of 32 drops
  // bits that have left the word and keeps the shift defined; for k = -1 the word is 0.
  auto word = [](const std::vector<int>& changes, int k) {
    uint32_t h = 0;
    for (int j : changes)
      if (j <= k && k - j < 32) h |= 1u << (k - j);
    return h;
  };
  struct Pixel {
    int x, y;
    const std::vector<int>* changes;  // the cell changes the pixel sees, null: none
  };
  // With 2-pixel cells, (13, 11) lies in cell (6, 5) and (22, 10) in cell (11, 5), both next to a
  // changed cell, so the dilation reaches them. (15, 10) lies in cell (7, 5), two cells away, and
  // must stay untouched.
  const Pixel pixels[] = {{10, 10, &cellA}, {13, 11, &cellA}, {15, 10, nullptr},
                          {24, 11, &cellB}, {22, 10, &cellB}, {39, 39, nullptr}};
  const std::vector<int> none;

  // Hand-computed words of pixel (10, 10) (and its neighbour cell's (13, 11)): history, A, B,
  // stable after the close of period k.
  struct Expect {
    int k;
    uint32_t history;
    int a, b, stable;
  };
  // At period 16 the changes are 16, 9 and 7 periods old: 0x10000 + 0x200 + 0x80 = 0x10280, and
  // bit 16 sets mask B. At 33 the first change has dropped out and bits 26 and 24 remain, so the
  // low 24 bits are empty and the pixel becomes stable. At 41 the last bit is gone.
  const Expect hand[] = {
      {0, 0x1u, 0, 0, 0},        {9, 0x205u, 0, 0, 0},       {16, 0x10280u, 0, 1, 0},
      {23, 0x814000u, 1, 1, 0},  {24, 0x1028000u, 1, 1, 0},  {33, 0x5000000u, 1, 1, 1},
      {34, 0xA000000u, 1, 1, 1}, {35, 0x14000000u, 1, 0, 1}, {40, 0x80000000u, 1, 0, 1},
      {41, 0x0u, 0, 0, 1}};
  // And of pixel (24, 11): changed in period 5 only.
  const Expect handB[] = {{5, 0x1u, 0, 0, 0},         {21, 0x10000u, 0, 1, 0},
                          {28, 0x800000u, 1, 1, 0},   {29, 0x1000000u, 1, 1, 1},
                          {31, 0x4000000u, 1, 0, 1},  {36, 0x80000000u, 1, 0, 1},
                          {37, 0x0u, 0, 0, 1}};

  cv::Mat period = view(m()->periodChange);
  // Runs to period 41 because the last change, in period 9, needs 32 further shifts to leave the
  // word.
  for (int k = 0; k <= 41; ++k) {
    period.setTo(0);
    for (int j : cellA)
      if (j == k) period(cv::Rect(10, 10, 2, 2)).setTo(255);
    if (k == 3) period.at<uint8_t>(10, 24) = 255;
    // Covers the upper two of the cell's four pixels, a mean of about 127, which counts as
    // changed, unlike the single pixel in period 3.
    if (k == 5) period(cv::Rect(24, 10, 2, 1)).setTo(255);
    // Stamps the period number into the first channel, so that the snapshot checks at the end can
    // tell from which close a pixel was copied.
    view(frame).setTo(cv::Scalar(k + 1, 100, 200));
    // The cell mask has to come first: it condenses the period's pixel changes into cells, and the
    // shift then takes its new bit 0 from them. Neither call clears the period mask, so the loop
    // does so itself.
    ASSERT_EQ(zuLeftDetectorByMotion_UpdateCellMask(m()), 1);
    ASSERT_EQ(zuLeftDetectorByMotion_ShiftHistory(m(), frame), 1);

    for (const Pixel& p : pixels) {
      const std::vector<int>& ch = p.changes ? *p.changes : none;
      // Two words are needed because the masks look at different moments: mask A is taken from the
      // history before this period's shift, mask B and the stable mask from the history after it.
      const uint32_t h = word(ch, k), before = word(ch, k - 1);
      bool changedNow = false;
      for (int j : ch) changedNow = changedNow || j == k;
      SCOPED_TRACE(::testing::Message() << "period " << k << " pixel " << p.x << "," << p.y);
      ASSERT_EQ(historyAt(p.x, p.y), h);
      // Mask A covers bits 22 to 30 of the old word. At period 40 the change of period 9 was at
      // bit 30 before the shift, so the mask is still set; at 41 it was at bit 31, outside the
      // range.
      EXPECT_EQ(at(m()->oldChangeA, p.x, p.y), (before & (0x1FFu << 22)) ? 255 : 0);
      // Mask B covers bits 16 to 25 of the new word, so it is set from the 16th to the 25th period
      // after a change.
      EXPECT_EQ(at(m()->oldChangeB, p.x, p.y), (h & (0x3FFu << 16)) ? 255 : 0);
      // Stable means that none of the latest 24 periods, the present one included, saw a change.
      EXPECT_EQ(at(m()->stableMask, p.x, p.y), ((h & 0xFFFFFFu) == 0 && !changedNow) ? 255 : 0);
      EXPECT_EQ(at(m()->changedCells, p.x, p.y), changedNow ? 255 : 0);
    }
    for (const Expect& e : hand) {
      if (e.k != k) continue;
      for (int x : {10, 13}) {
        const int y = x == 10 ? 10 : 11;
        EXPECT_EQ(historyAt(x, y), e.history) << "period " << k;
        EXPECT_EQ(at(m()->oldChangeA, x, y), e.a * 255) << "period " << k;
        EXPECT_EQ(at(m()->oldChangeB, x, y), e.b * 255) << "period " << k;
        EXPECT_EQ(at(m()->stableMask, x, y), e.stable * 255) << "period " << k;
      }
    }
    for (const Expect& e : handB) {
      if (e.k != k) continue;
      EXPECT_EQ(historyAt(24, 11), e.history) << "period " << k;
      EXPECT_EQ(at(m()->oldChangeA, 24, 11), e.a * 255) << "period " << k;
      EXPECT_EQ(at(m()->oldChangeB, 24, 11), e.b * 255) << "period " << k;
      EXPECT_EQ(at(m()->stableMask, 24, 11), e.stable * 255) << "period " << k;
    }
  }
  // The snapshot holds the frame of the last close at which the pixel was stable with mask A
  // set: period 40 for cell (5, 5), period 36 for cell (12, 5); never for a quiet pixel.
  const cv::Mat snap = view(m()->settledSnapshot);
  // Cell (5, 5) is stable with mask A set from period 33 to 40, and each such close overwrites the
  // snapshot. The last one carries the stamp 40 + 1 = 41.
  EXPECT_EQ(snap.at<cv::Vec3b>(10, 10), cv::Vec3b(41, 100, 200));
  EXPECT_EQ(snap.at<cv::Vec3b>(11, 24), cv::Vec3b(37, 100, 200));
  EXPECT_EQ(snap.at<cv::Vec3b>(10, 15), cv::Vec3b(0, 0, 0));
}

TEST_F(LeftMotion, ClosePeriodClearsTheStableMaskDuringTheFirst24Frames) {
  make(64, 48);
  scene.load(view(frame), cv::Mat());
  view(m()->periodChange).setTo(255);
  // The frame count is set by hand, because ClosePeriod is called directly here and not through
  // the per-frame step that advances it.
  m()->frameCount = 23;
  ASSERT_EQ(zuLeftDetectorByMotion_ClosePeriod(m(), frame, 5000), 1);
  EXPECT_EQ(m()->periodStartMs, 5000u);
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 0) << "cleared at every close";
  EXPECT_EQ(historyAt(30, 20), 1u) << "the whole frame changed";
  // These 24 closes move the change from bit 0 to bit 24, out of the 24 bits that the stable test
  // reads. By history alone the whole frame would now be stable, so an empty mask can come only
  // from the frame count.
  for (int k = 0; k < 24; ++k) ASSERT_EQ(zuLeftDetectorByMotion_ClosePeriod(m(), frame, 5000), 1);
  EXPECT_EQ(cv::countNonZero(view(m()->stableMask)), 0) << "frame 23: still warming up";
  // One frame more ends the warm-up, and the next close lets the same quiet history through.
  m()->frameCount = 24;
  ASSERT_EQ(zuLeftDetectorByMotion_ClosePeriod(m(), frame, 5250), 1);
  EXPECT_EQ(cv::countNonZero(view(m()->stableMask)), 64 * 48) << "25 quiet periods";
}

// --- change, threshold, noise ----------------------------------------------------------------

TEST(LeftMotionThreshold, FollowsTheNoiseWithAFloorOf16) {
  struct Case {
    float noise;
    int threshold;
  };
  // The threshold is noise x 384, rounded, within 16 to 65536. 0.05 gives 19.2 and so 19, while
  // 0.05078125 gives exactly 19.5 and so 20. Negative and NaN noise fall to the floor, infinite
  // noise stops at the cap instead of overflowing the int.
  const Case cases[] = {{0.0f, 16},         {0.0416f, 16},       {0.0417f, 16},
                        {0.05f, 19},        {0.05078125f, 20},   {0.1f, 38},
                        {-1.0f, 16},        {NAN, 16},           {INFINITY, 65536}};
  for (const Case& c : cases)
    EXPECT_EQ(zuLeftDetectorByMotion_Threshold(c.noise), c.threshold) << c.noise;
}

TEST_F(LeftMotion, ComputeChangeMarksFineAndPeriodChangesAndEstimatesTheNoise) {
  make(40, 40);
  ZuImage* cur[3] = {};
  ZuImage* prev[3] = {};
  // Current and previous planes start out equal at 100, so whatever the masks show comes from the
  // few pixels altered below.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(zuImageAlloc_Create(&cur[k], 40, 40, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&prev[k], 40, 40, IPL_DEPTH_8U, 1), 1);
    view(cur[k]).setTo(100);
    view(prev[k]).setTo(100);
  }
  // (x, plane, difference): isolated pixels on row 5, and an adjacent pair on row 20.
  struct Change {
    int x, y, plane, d;
    uint8_t fine, period;
  };
  // The values sit on both sides of the two limits: 6 is not a fine change but 7 is, and 16 is not
  // a period change but 17 is, the threshold being 16 at zero noise. One plane is enough to mark a
  // pixel, and -30 shows that the sign does not matter.
  const Change changes[] = {{5, 5, 0, 6, 0, 0},      {10, 5, 1, 7, 255, 0},
                            {15, 5, 2, 16, 255, 0},  {20, 5, 0, 17, 255, 255},
                            {25, 5, 1, -30, 255, 255}, {30, 20, 2, 7, 255, 0},
                            {31, 20, 0, 7, 255, 0}};
  for (const Change& c : changes) view(cur[c.plane]).at<uint8_t>(c.y, c.x) = uint8_t(100 + c.d);
  ASSERT_EQ(zuLeftDetectorByMotion_ComputeChange(m(), cur, prev), 1);
  for (const Change& c : changes) {
    EXPECT_EQ(at(m()->fineChange, c.x, c.y), c.fine) << c.x;
    EXPECT_EQ(at(m()->periodChange, c.x, c.y), c.period) << c.x;
  }
  EXPECT_EQ(cv::countNonZero(view(m()->fineChange)), 6);
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 2);
  // Four isolated pixels with 9 neighbourhood pixels each, the pair with a 4 x 3 block of sums
  // 1 and 2: 48 of 1600 pixels.
  EXPECT_FLOAT_EQ(m()->noise, 48.0f / 1600.0f);

  // No change at all: the fine mask clears, the period mask keeps what it had, the noise decays.
  for (int k = 0; k < 3; ++k) view(cur[k]).setTo(100);
  // The period mask collects changes over several frames until the period closes, so a quiet frame
  // must not wipe it. The fine mask belongs to a single frame pair.
  ASSERT_EQ(zuLeftDetectorByMotion_ComputeChange(m(), cur, prev), 1);
  EXPECT_EQ(cv::countNonZero(view(m()->fineChange)), 0);
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 2);
  EXPECT_FLOAT_EQ(m()->noise, 0.95f * 0.03f);

  // A higher noise raises the threshold: 0.05 x 384 = 19.2 -> 19.
  m()->noise = 0.05f;
  view(m()->periodChange).setTo(0);
  // A difference has to exceed the threshold: 19 is left out and 20 is marked. Both pixels lie on
  // row 30, in columns 5 and 10.
  view(cur[0]).at<uint8_t>(30, 5) = 119;
  view(cur[0]).at<uint8_t>(30, 10) = 120;
  ASSERT_EQ(zuLeftDetectorByMotion_ComputeChange(m(), cur, prev), 1);
  EXPECT_EQ(at(m()->periodChange, 5, 30), 0);
  EXPECT_EQ(at(m()->periodChange, 10, 30), 255);
  for (int k = 0; k < 3; ++k) {
    zuImageAlloc_Release(&cur[k]);
    zuImageAlloc_Release(&prev[k]);
  }
}

// --- settled-region labelling ----------------------------------------------------------------

TEST_F(LeftMotion, LabellingKeepsRegionsFromAThousandthOfTheFrame) {
  // A thousandth of 320 x 240 is 76.8, cut to 76. Contour area is measured through the centres of
  // the boundary pixels, so a 10 x 10 square counts as 9 x 9.
  make(320, 240);
  scene.load(view(frame), cv::Mat());  // a frame start gives the memory storage
  cv::Mat a = view(m()->oldChangeA), b = view(m()->oldChangeB);
  a(cv::Rect(20, 20, 10, 10)).setTo(255);  // contour area 9 x 9 = 81 >= 76
  a(cv::Rect(60, 20, 9, 9)).setTo(255);    // 8 x 8 = 64 < 76
  b(cv::Rect(100, 100, 20, 5)).setTo(255);  // 19 x 4 = 76, just enough
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  ASSERT_EQ(m()->regionsA.count, 1);
  EXPECT_TRUE(sameRect(m()->regionsA.rect[0], ZuRect{20, 20, 10, 10}));
  EXPECT_EQ(m()->regionsA.area[0], 81);
  ASSERT_EQ(m()->regionsB.count, 1);
  EXPECT_TRUE(sameRect(m()->regionsB.rect[0], ZuRect{100, 100, 20, 5}));
  EXPECT_EQ(m()->regionsB.area[0], 76);
  const cv::Mat la = view(m()->labelsA), lb = view(m()->labelsB);
  // The label image covers all 100 pixels of the square although its recorded area is 81; pixel
  // counts and region areas are not interchangeable.
  EXPECT_EQ(cv::countNonZero(la == 1), 100) << "filled, boundary included";
  EXPECT_EQ(cv::countNonZero(la), 100) << "the small square is not labelled";
  EXPECT_EQ(cv::countNonZero(lb == 1), 100);
  // One running average serves both masks: (81 + 76) / 2 = 78 in integer arithmetic.
  EXPECT_EQ(m()->averageArea, (81 + 76) / 2);
  EXPECT_EQ(cv::countNonZero(a), 100 + 81) << "the mask itself is left alone";

  // The average follows with a weight of 1/64, truncated.
  a.setTo(0);
  b.setTo(0);
  a(cv::Rect(200, 100, 30, 30)).setTo(255);  // 29 x 29 = 841
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  // (63 x 78 + 841) / 64 = 5755 / 64, which is 89 after truncation.
  EXPECT_EQ(m()->averageArea, (63 * 78 + 841) / 64);
  // No region: the labels clear, the average stays.
  a.setTo(0);
  // Labels of the previous call must not survive an empty mask, or the blob score would look up
  // regions that are no longer in the list.
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  EXPECT_EQ(m()->regionsA.count, 0);
  EXPECT_EQ(cv::countNonZero(view(m()->labelsA)), 0);
  EXPECT_EQ(m()->averageArea, 89);
}

TEST_F(LeftMotion, LabellingStopsAt255RegionsPerMask) {
  make(320, 240);
  scene.load(view(frame), cv::Mat());
  cv::Mat a = view(m()->oldChangeA), b = view(m()->oldChangeB);
  int squares = 0;
  // The pitch of 12 leaves two clear pixels between the 10 x 10 squares, so they stay separate
  // regions, and with an area of 81 each one is large enough. 26 squares fit in a row, so 300 of
  // them take 12 rows.
  for (int y = 1; y + 10 < 240 && squares < 300; y += 12)
    for (int x = 1; x + 10 < 320 && squares < 300; x += 12, ++squares)
      a(cv::Rect(x, y, 10, 10)).setTo(255);
  ASSERT_EQ(squares, 300);
  a.copyTo(b);
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  // Labels are stored in 8-bit images with 0 as background, which leaves 1 to 255 for regions; a
  // 256th would wrap to 0.
  EXPECT_EQ(m()->regionsA.count, 255);
  EXPECT_EQ(m()->regionsB.count, 255) << "B counts its own labels";
  const cv::Mat la = view(m()->labelsA);
  EXPECT_EQ(cv::countNonZero(la), 255 * 100);
  double lo = 0, hi = 0;
  // The mask leaves out the background, since otherwise the minimum would be 0 whatever the labels
  // are.
  cv::minMaxLoc(la, &lo, &hi, nullptr, nullptr, la != 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 255);
}

TEST_F(LeftMotion, LabellingWithoutScratchOrStorageLabelsNothing) {
  make(64, 48);
  scene.load(view(frame), cv::Mat());
  view(m()->oldChangeA)(cv::Rect(10, 10, 20, 20)).setTo(255);
  ZuImage* scratch = common()->work8U1;
  common()->work8U1 = nullptr;
  // A lack of scratch image is not an error: the call gives 1 but finds no regions, even though
  // the 20 x 20 square is large enough.
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  EXPECT_EQ(m()->regionsA.count, 0);
  // The saved pointer goes back before the next call, which shows that the same mask is labelled
  // once the scratch image is there.
  common()->work8U1 = scratch;
  ASSERT_EQ(zuLeftDetectorByMotion_LabelSettled(m()), 1);
  EXPECT_EQ(m()->regionsA.count, 1);
}

// --- geometry --------------------------------------------------------------------------------

TEST(LeftMotionGeometry, OverlapRatioIsIntersectionOverEnclosingArea) {
  struct Case {
    ZuRect a, b;
    double ratio;
    const char* why;
  };
  // Half shifted: the boxes share 5 x 10 = 50 pixels and the rectangle around both is 15 x 10 =
  // 150. In the huge case x + width still fits an int, but the area does not, so the products need
  // a wider type.
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0, "same box"},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.0 / 150.0, "half shifted"},
      {{0, 0, 10, 10}, {2, 2, 4, 4}, 16.0 / 100.0, "contained"},
      {{0, 0, 10, 10}, {0, 0, 20, 10}, 0.5, "exactly half"},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0, "touching"},
      {{0, 0, 10, 10}, {50, 50, 10, 10}, 0.0, "apart"},
      {{0, 0, 0, 10}, {0, 0, 10, 10}, 0.0, "zero width"},
      {{0, 0, -10, 10}, {-5, 0, 10, 10}, 0.0, "negative width"},
      {{INT_MIN / 2, 0, INT_MAX, 10}, {0, 0, 10, 10}, 100.0 / (double(INT_MAX) * 10.0),
       "huge, no overflow"},
  };
  for (const Case& c : cases) {
    // The tolerance scales with the ratio because the huge case expects about 4.7e-9; a fixed
    // tolerance of 1e-6 would accept 0 there.
    EXPECT_NEAR(zuLeftDetectorByMotion_OverlapRatio(&c.a, &c.b), c.ratio, 1e-6 * c.ratio + 1e-12)
        << c.why;
    // The order of the boxes must not matter, so every case is run both ways.
    EXPECT_NEAR(zuLeftDetectorByMotion_OverlapRatio(&c.b, &c.a), c.ratio, 1e-6 * c.ratio + 1e-12)
        << c.why << " (swapped)";
  }
}

TEST(LeftMotionGeometry, UnionRectStartsFromAnEmptyRectangle) {
  struct Case {
    ZuRect in, out, expected;
  };
  // The output rectangle is an accumulator. With zero height, as in the second case, it counts as
  // empty and its position is ignored; otherwise the result would stretch out to (40, 40).
  const Case cases[] = {
      {{5, 5, 10, 10}, {0, 0, 0, 0}, {5, 5, 10, 10}},
      {{5, 5, 10, 10}, {40, 40, 7, 0}, {5, 5, 10, 10}},
      {{20, 5, 5, 5}, {0, 0, 10, 10}, {0, 0, 25, 10}},
      {{2, 2, 3, 3}, {0, 0, 10, 10}, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    ZuRect out = c.out;
    zuLeftDetectorByMotion_UnionRect(&c.in, &out);
    EXPECT_TRUE(sameRect(out, c.expected)) << out.x << "," << out.y << " " << out.width << "x"
                                           << out.height;
  }
}

TEST_F(LeftMotion, MarkReportedFlagsRegionsMoreThanHalfCovered) {
  make(64, 48);
  // The fields are the box, the time of creation and the reported flag. The third box gives
  // exactly one half, which must not be flagged: the ratio has to be above 0.5.
  const zuLeftMotionRegion entries[] = {
      {{0, 0, 10, 10}, 100, 0}, {{5, 0, 10, 10}, 100, 0}, {{0, 0, 20, 10}, 100, 0},
      {{1, 0, 10, 10}, 100, 0}, {{30, 30, 5, 5}, 100, 0}};
  for (const zuLeftMotionRegion& e : entries) zuDynArray_Append(m()->regionHistory, &e);
  const ZuRect box{0, 0, 10, 10};
  ASSERT_EQ(zuLeftDetectorByMotion_MarkReported(m(), &box), 1);
  const int reported[] = {1, 0, 0, 1, 0};  // ratios 1, 1/3, 0.5, 90/110, 0
  for (int i = 0; i < 5; ++i) EXPECT_EQ(scene.region(i).reported, reported[i]) << i;
}

// --- colour consistency and blob score -------------------------------------------------------

TEST_F(LeftMotion, ColourConsistencyCountsChangedPixelsOfTheBox) {
  make(40, 40);
  ZuImage* snap = m()->settledSnapshot;
  struct Case {
    ZuRect box;
    int changed;       // pixels of the box changed (row-major from the box's top-left)
    int sum;           // sum of the three channel differences of each changed pixel
    bool blackSnap;    // the changed pixels are black in the snapshot
    float expected;
  };
  // The result is 1 - 4 x the changed share, not below 0: 10 of 100 give 0.6 and 25 give 0. A
  // pixel counts when its channel differences add up to more than 16. Pixels that are black in the
  // snapshot are passed over. The share is taken of the whole box, even where it leaves the frame:
  // in the last case 4 of 100 pixels give 0.84, although just 4 are inside.
  const Case cases[] = {
      {{0, 0, 10, 10}, 0, 0, false, 1.0f},     {{0, 0, 10, 10}, 10, 17, false, 0.6f},
      {{0, 0, 10, 10}, 24, 17, false, 0.04f},  {{0, 0, 10, 10}, 25, 17, false, 0.0f},
      {{0, 0, 10, 10}, 50, 16, false, 1.0f},   {{0, 0, 10, 10}, 50, 40, true, 1.0f},
      {{-5, -5, 10, 10}, 25, 30, false, 0.0f}, {{0, 0, 0, 10}, 0, 0, false, 1.0f},
      {{38, 38, 10, 10}, 4, 30, false, 1.0f - 4.0f * 0.04f},
  };
  for (const Case& c : cases) {
    view(frame).setTo(cv::Scalar(100, 100, 100));
    view(snap).setTo(cv::Scalar(100, 100, 100));
    // Clips the box to the frame so that the test paints inside the image. The box of zero width
    // comes with zero changed pixels, so the division by in.width below is not reached.
    const ZuRect in{std::max(0, c.box.x), std::max(0, c.box.y),
                    std::min(40, c.box.x + c.box.width) - std::max(0, c.box.x),
                    std::min(40, c.box.y + c.box.height) - std::max(0, c.box.y)};
    for (int i = 0; i < c.changed; ++i) {
      const int x = in.x + i % in.width, y = in.y + i / in.width;
      // Splits the sum over two channels, 17 into 9 and 8, so that no channel passes 16 by itself
      // and the method has to add them up.
      view(frame).at<cv::Vec3b>(y, x) =
          cv::Vec3b(uint8_t(100 + c.sum - c.sum / 2), uint8_t(100 + c.sum / 2), 100);
      if (c.blackSnap) view(snap).at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
    }
    // Starts at a value the method cannot produce, so an output that was not written shows up in
    // the comparison.
    float v = -1;
    ASSERT_EQ(zuLeftDetectorByMotion_ColourConsistency(m(), frame, snap, &c.box, &v), 1);
    EXPECT_NEAR(v, c.expected, 1e-5) << c.changed << " changed by " << c.sum;
  }
}

// Blob 0 fills the box (100, 100, 20 x 20) of a 320 x 240 frame (margins 3 and 2 pixels; the
// scan runs over x 97..125 and y 98..123); one settled region of each mask is set up by hand.
class LeftMotionScore : public LeftMotion {
 protected:
  void SetUp() override {
    make(320, 240);
    view(frame).setTo(cv::Scalar(60, 90, 120));
    view(m()->settledSnapshot).setTo(cv::Scalar(60, 90, 120));
    // Blob number n carries label n + 1 in the label image, so blob 0 is painted with 1 and 0
    // stays background.
    view(common()->blobLabels)(cv::Rect(100, 100, 20, 20)).setTo(1);
  }
  // Adds a region the way the labelling would leave it: the label is the count after the
  // increment, and its entry sits at label - 1. The area is passed in and need not match the
  // painted rectangle, so a case can describe a sparse region.
  void region(zuLeftMotionRegions* regions, ZuImage* labels, ZuRect rect, int area) {
    const int label = ++regions->count;
    regions->rect[label - 1] = rect;
    regions->area[label - 1] = area;
    view(labels)(cv::Rect(rect.x, rect.y, rect.width, rect.height)).setTo(label);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the -1 keeps a
  // failed call from looking like a real score.
  float score() {
    float s = -1;
    EXPECT_EQ(zuLeftDetectorByMotion_ScoreBlob(m(), frame, common()->blobLabels, 0, &box, &s), 1);
    return s;
  }
  ZuRect box{100, 100, 20, 20};
};

TEST_F(LeftMotionScore, EachFactorOfTheScore) {
  struct Case {
    const char* why;
    ZuRect rectA;
    int areaA;  // 0: no region A
    int areaB;  // region B over the rectangle (90, 90, 40 x 40), 0: none
    int stable;  // stable pixels of the blob, from its top-left, row-major
    int averageArea;
    int snapshotChanged;  // box pixels whose snapshot differs
    float expected;
  };
  // The score is a product, fS x fR x fA x fB x fC x fZ x (gA + gB) / 2, so a single zero factor
  // rejects the blob.
  const ZuRect around{90, 90, 40, 40};
  // fA and fB compare the region's area with the blob's 400 pixels: 200 gives 0.5. gA and gB are
  // twice the region's area over its rectangle, up to 1: 400 in 40 x 40 gives 0.5, and the mean
  // with gB = 1 is 0.75. fS is twice the stable share. For the margin cases, a 20-wide region at x
  // = 78 ends at 97, the first scanned column; at x = 77 it ends one column short.
  const Case cases[] = {
      {"all factors 1", around, 1600, 1600, 400, -1, 0, 1.0f},
      {"a quarter stable: fS = 0.5", around, 1600, 1600, 100, -1, 0, 0.5f},
      {"no region B: fB = 0", around, 1600, 0, 400, -1, 0, 0.0f},
      {"no region A: fA = 0", around, 0, 1600, 400, -1, 0, 0.0f},
      {"small regions: fA = fB = 0.5, gB = 0.25", {105, 105, 10, 20}, 200, 200, 400, -1, 0,
       0.25f * 0.625f},
      {"sparse region A: gA = 0.5", around, 400, 1600, 400, -1, 0, 0.75f},
      {"large average area: fZ = 0.5", around, 1600, 1600, 400, 12800, 0, 0.5f},
      {"average area below 1: fZ = 1", around, 1600, 1600, 400, 0, 0, 1.0f},
      {"4 stable: fS = 0.02, fR = 0.25", around, 1600, 1600, 4, -1, 0, 0.02f * 0.25f},
      {"40 snapshot changes: fC = 0.6", around, 1600, 1600, 400, -1, 40, 0.6f},
      {"region A in the left margin", {78, 100, 20, 20}, 400, 1600, 400, -1, 0, 1.0f},
      {"region A left of the margin", {77, 100, 20, 20}, 400, 1600, 400, -1, 0, 0.0f},
      {"region A in the right margin", {125, 100, 20, 20}, 400, 1600, 400, -1, 0, 1.0f},
      {"region A right of the margin", {126, 100, 20, 20}, 400, 1600, 400, -1, 0, 0.0f},
  };
  // Everything a case touches is reset first, since regions, masks and the average all carry over
  // within the one method.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    m()->regionsA.count = m()->regionsB.count = 0;
    view(m()->labelsA).setTo(0);
    view(m()->labelsB).setTo(0);
    view(m()->stableMask).setTo(0);
    view(m()->settledSnapshot).setTo(cv::Scalar(60, 90, 120));
    if (c.areaA > 0) region(&m()->regionsA, m()->labelsA, c.rectA, c.areaA);
    if (c.areaB > 0) region(&m()->regionsB, m()->labelsB, around, c.areaB);
    for (int i = 0; i < c.stable; ++i)
      view(m()->stableMask).at<uint8_t>(100 + i / 20, 100 + i % 20) = 255;
    // Raises one channel from 60 to 90, a difference of 30, above the limit of 16; 40 such pixels
    // out of 400 give 1 - 4 x 0.1 = 0.6.
    for (int i = 0; i < c.snapshotChanged; ++i)
      view(m()->settledSnapshot).at<cv::Vec3b>(100 + i / 20, 100 + i % 20) = cv::Vec3b(90, 90, 120);
    m()->averageArea = c.averageArea;
    EXPECT_NEAR(score(), c.expected, 1e-5);
  }
}

TEST_F(LeftMotionScore, BlobPixelsCountOnlyWithTheirOwnLabel) {
  region(&m()->regionsA, m()->labelsA, ZuRect{90, 90, 40, 40}, 1600);
  region(&m()->regionsB, m()->labelsB, ZuRect{90, 90, 40, 40}, 1600);
  view(m()->stableMask).setTo(255);
  EXPECT_NEAR(score(), 1.0f, 1e-6);
  // Same box, regions and stable mask as before, but blob index 1 looks for label 2, which is
  // nowhere in the image.
  float s = -1;
  EXPECT_EQ(zuLeftDetectorByMotion_ScoreBlob(m(), frame, common()->blobLabels, 1, &box, &s), 1);
  EXPECT_EQ(s, 0.0f) << "no pixel carries label 2";
  // Hostile boxes: nothing scanned outside the frame, no overflow.
  const ZuRect hostile[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX, 1},
                            {-50, -50, 10, 10}, {1000, 1000, 10, 10}, {110, 110, -20, -20},
                            {100, 100, 0, 0}};
  // The far corner of several of these boxes does not fit an int, and others are empty or lie
  // outside the frame. They are valid arguments with a low score, so the call gives 1 and not an
  // error.
  for (const ZuRect& b : hostile) {
    s = -1;
    EXPECT_EQ(zuLeftDetectorByMotion_ScoreBlob(m(), frame, common()->blobLabels, 0, &b, &s), 1);
    EXPECT_TRUE(std::isfinite(s) && s >= 0.0f && s <= 1.0f) << b.x << "," << b.width;
  }
}

// --- blob check and region history -----------------------------------------------------------

TEST_F(LeftMotionScore, RegionHistoryRecordsSelectionsAndBlocksReportedRegions) {
  region(&m()->regionsA, m()->labelsA, ZuRect{90, 90, 40, 40}, 1600);
  region(&m()->regionsB, m()->labelsB, ZuRect{90, 90, 40, 40}, 1600);
  view(m()->stableMask).setTo(255);
  zuBlobArray_AppendBox(common()->blobList, &box);
  // The selected list is emptied by the candidate upkeep, which is not run here, so the helper
  // empties it and the return value counts this check alone.
  auto check = [&](uint32_t now) {
    m()->selectedCount = 0;
    EXPECT_EQ(zuLeftDetectorByMotion_CheckBlobs(m(), frame, now), 1);
    EXPECT_EQ(m()->blobCheckMs, now);
    return m()->selectedCount;
  };
  ASSERT_EQ(check(10000), 1);
  EXPECT_EQ(m()->selected[0], 0);
  ASSERT_EQ(scene.regionCount(), 1);
  EXPECT_TRUE(sameRect(scene.region(0).box, box));
  EXPECT_EQ(scene.region(0).created, 10000u);
  EXPECT_EQ(scene.region(0).reported, 0);

  EXPECT_EQ(check(10250), 1) << "selected again";
  EXPECT_EQ(scene.regionCount(), 1) << "the same region is not recorded twice";
  // The creation time stays that of the first selection, so a region selected again and again
  // still runs out 5000 ms after it was first recorded.
  EXPECT_EQ(scene.region(0).created, 10000u);

  ASSERT_EQ(zuLeftDetectorByMotion_MarkReported(m(), &box), 1);
  EXPECT_EQ(check(10500), 0) << "blocked while the reported region lives";
  EXPECT_EQ(check(15000), 0) << "5000 ms old: still kept";
  EXPECT_EQ(scene.regionCount(), 1);
  // Old entries are removed at the end of a check, after the blobs have been compared with them.
  // The entry is 5001 ms old here and blocks its blob one last time.
  EXPECT_EQ(check(15001), 0) << "still there during the check";
  EXPECT_EQ(scene.regionCount(), 0) << "dropped after it";
  EXPECT_EQ(check(15251), 1) << "selectable again";
  ASSERT_EQ(scene.regionCount(), 1);
  // The new entry starts unreported, which is why the block ends together with the old entry.
  EXPECT_EQ(scene.region(0).created, 15251u);

  // A blob with a lower score (0.6) is not selected.
  for (int i = 0; i < 40; ++i)
    view(m()->settledSnapshot).at<cv::Vec3b>(100 + i / 20, 100 + i % 20) = cv::Vec3b(90, 90, 120);
  // The entry recorded at 15251 is not reported and so does not block the blob; the refusal comes
  // from the score alone.
  EXPECT_EQ(check(15500), 0);
}

TEST_F(LeftMotionScore, BlobCheckNeedsTheBlobArrayAndLabelImage) {
  zuBlobArray_AppendBox(common()->blobList, &box);
  // Each pointer is saved and put back after use, because the storage still owns what it points to
  // and needs it at teardown.
  ZuImage* labels = common()->blobLabels;
  common()->blobLabels = nullptr;
  EXPECT_EQ(zuLeftDetectorByMotion_CheckBlobs(m(), frame, 1000), 0);
  ZuImage* other = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&other, 160, 120, IPL_DEPTH_8U, 1), 1);
  common()->blobLabels = other;
  EXPECT_EQ(zuLeftDetectorByMotion_CheckBlobs(m(), frame, 1000), 0) << "another size";
  common()->blobLabels = labels;
  zuImageAlloc_Release(&other);
  zuDynArray* blobs = common()->blobList;
  common()->blobList = nullptr;
  EXPECT_EQ(zuLeftDetectorByMotion_CheckBlobs(m(), frame, 1000), 0);
  common()->blobList = blobs;
  // With the inputs back in place the check runs and gives 1, although without settled regions the
  // blob scores 0; the result tells that the check took place, not that something was selected.
  EXPECT_EQ(zuLeftDetectorByMotion_CheckBlobs(m(), frame, 1000), 1);
}

// --- candidates ------------------------------------------------------------------------------

class LeftMotionCandidates : public LeftMotion {
 protected:
  void SetUp() override {
    make(320, 240);
    ASSERT_EQ(zuImageAlloc_Create(&gray, 320, 240, IPL_DEPTH_8U, 1), 1);
    // A slanted gradient instead of a flat grey: a reference snapshot copied from the wrong place
    // would not match it.
    cv::Mat g = view(gray);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) g.at<uint8_t>(y, x) = uint8_t((x * 7 + y * 3) & 255);
  }
  void TearDown() override {
    zuImageAlloc_Release(&gray);
    LeftMotion::TearDown();
  }
  // Selects one blob with this box and runs the upkeep.
  void select(ZuRect b, uint32_t now) {
    // Stands in for the blob check: the list holds one blob and the selection names it by index,
    // so the upkeep sees the same state as after a real selection.
    zuBlobArray_Clear(common()->blobList);
    zuBlobArray_AppendBox(common()->blobList, &b);
    m()->selected[0] = 0;
    m()->selectedCount = 1;
    ASSERT_EQ(zuLeftDetectorByMotion_UpdateCandidates(m(), gray, now), 1);
    // The upkeep uses up the selection; left in place, it would feed the same blob in again on the
    // next frame.
    EXPECT_EQ(m()->selectedCount, 0);
  }
  // Runs with nothing selected, so only the refreshing and dropping of existing candidates takes
  // place.
  int upkeep(uint32_t now) {
    EXPECT_EQ(zuLeftDetectorByMotion_UpdateCandidates(m(), gray, now), 1);
    return scene.candidateCount();
  }
  ZuImage* gray = nullptr;
};

TEST_F(LeftMotionCandidates, SelectedBlobsMakeAndGrowCandidates) {
  // Full foreground and an unchanged image keep the earlier candidates alive, so the counts below
  // depend on the merging alone.
  view(common()->fgMask).setTo(255);
  select({10, 10, 20, 20}, 2000);
  ASSERT_EQ(scene.candidateCount(), 1);
  zuLeftCandidate c = scene.candidate(0);
  EXPECT_EQ(c.id, -1);
  EXPECT_EQ(c.life, 2);
  EXPECT_TRUE(sameRect(c.box, ZuRect{10, 10, 20, 20}));
  EXPECT_EQ(c.timeout, 5000u);
  EXPECT_EQ(c.created, 2000u);
  EXPECT_EQ(c.lastSeen, 2000u);
  const cv::Mat ref = view(m()->candidateReference);
  EXPECT_EQ(maxDiff(ref(cv::Rect(10, 10, 20, 20)), view(gray)(cv::Rect(10, 10, 20, 20))), 0);
  // Equal counts show that nothing was written outside the box; counting the source as well is
  // needed because the gradient itself contains zeros.
  EXPECT_EQ(cv::countNonZero(ref), cv::countNonZero(view(gray)(cv::Rect(10, 10, 20, 20))));

  select({25, 10, 20, 20}, 2100);  // overlaps: the candidate grows
  ASSERT_EQ(scene.candidateCount(), 1);
  c = scene.candidate(0);
  // The union runs from x = 10 to 25 + 20 = 45, hence a width of 35. The last-seen time moves on
  // while the creation time stays.
  EXPECT_TRUE(sameRect(c.box, ZuRect{10, 10, 35, 20}));
  EXPECT_EQ(c.lastSeen, 2100u);
  EXPECT_EQ(c.created, 2000u);
  // The reference snapshot has to follow the box as it grows; a part left at zero would later look
  // like a change and speak against the candidate.
  EXPECT_EQ(maxDiff(ref(cv::Rect(10, 10, 35, 20)), view(gray)(cv::Rect(10, 10, 35, 20))), 0);

  // The first candidate ends at x = 45, where this box begins, so they share no pixel and must not
  // merge.
  select({45, 10, 10, 10}, 2200);  // only touches: a new candidate
  EXPECT_EQ(scene.candidateCount(), 2);
  select({-100, -100, 50, 50}, 2300);  // outside the frame: nothing
  EXPECT_EQ(scene.candidateCount(), 2);
  select({300, 230, 100, 100}, 2300);  // partly outside: clipped
  ASSERT_EQ(scene.candidateCount(), 3);
  EXPECT_TRUE(sameRect(scene.candidate(2).box, ZuRect{300, 230, 20, 10}));
}

TEST_F(LeftMotionCandidates, UpkeepKeepsCandidatesThatStillMatchOverForeground) {
  struct Case {
    const char* why;
    int foreground;  // pixels of the 20 x 20 box set in the foreground mask
    int change;      // added to every luminance pixel of the box after the snapshot
    uint32_t kept;   // the latest elapsed time at which the candidate is still there
  };
  // A candidate is refreshed when more than 10 % of its box is foreground and its difference r is
  // below 0.5. Without a refresh it lasts 200 ms per percent of foreground, at most until its
  // timeout: 10 % gives 2000 ms, while 100 % would give 20000 ms and is cut to 5000.
  const Case cases[] = {
      {"no foreground: gone once last seen lies in the past", 0, 0, 0},
      {"10 % foreground: not refreshed, kept 200 x 10 ms", 40, 0, 2000},
      {"11 % foreground, unchanged: refreshed", 44, 0, 1000000},
      {"full foreground, r = 0.45: refreshed", 400, 9, 1000000},
      {"full foreground, r = 0.5: kept up to the timeout", 400, 10, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The refreshed cases leave a live candidate behind, which the new selection would otherwise
    // join instead of making its own.
    zuIdList_Clear(m()->candidates);
    view(common()->fgMask).setTo(0);
    select({40, 40, 20, 20}, 1000);
    ASSERT_EQ(scene.candidateCount(), 1);
    for (int i = 0; i < c.foreground; ++i)
      view(common()->fgMask).at<uint8_t>(40 + i / 20, 40 + i % 20) = 255;
    cv::Mat box = view(gray)(cv::Rect(40, 40, 20, 20));
    const cv::Mat saved = box.clone();
    // Dark pixels go up and bright ones down, so that no value wraps around in 8 bits and turns a
    // small step into a large difference.
    for (int y = 0; y < 20; ++y)  // every pixel moves by exactly `change`
      for (int x = 0; x < 20; ++x)
        box.at<uint8_t>(y, x) = uint8_t(saved.at<uint8_t>(y, x) < 128
                                            ? saved.at<uint8_t>(y, x) + c.change
                                            : saved.at<uint8_t>(y, x) - c.change);
    if (c.kept >= 1000000) {
      // Runs to 29 s after the selection, far past the 5000 ms timeout, which a candidate survives
      // only if its last-seen time is renewed on the way.
      for (uint32_t t = 1000; t <= 30000; t += 1000) ASSERT_EQ(upkeep(t), 1) << t;
      EXPECT_EQ(scene.candidate(0).lastSeen, 30000u);
    } else {
      // At the exact limit the candidate is still there with its old last-seen time, and one
      // millisecond later it is gone, so the comparison includes the limit.
      EXPECT_EQ(upkeep(1000 + c.kept), 1);
      EXPECT_EQ(scene.candidate(0).lastSeen, 1000u);
      EXPECT_EQ(upkeep(1000 + c.kept + 1), 0);
      EXPECT_EQ(cv::countNonZero(view(m()->candidateReference)), 0) << "its snapshot is zeroed";
    }
    // box is a view into the shared luminance image, so this restores the pattern for the next
    // case; saved is a copy of its own.
    saved.copyTo(box);
  }
}

// --- the per-frame step ----------------------------------------------------------------------

TEST_F(LeftMotion, ProcessStartsTheClockAndClosesAPeriodAfter250Ms) {
  make(64, 48);
  cv::Mat first(48, 64, CV_8UC3);
  // Values stay below 128, so that adding 100 later does not saturate and all channels change by
  // the full 100.
  cv::randu(first, 0, 128);
  EXPECT_EQ(scene.step(first, cv::Mat()), 1);  // t = 1000
  EXPECT_EQ(m()->periodStartMs, 1000u);
  EXPECT_EQ(m()->blobCheckMs, 1000u);
  EXPECT_EQ(m()->frameCount, 1);
  // There is no earlier frame to compare with yet; any change reported here would come from
  // uninitialised data.
  EXPECT_EQ(cv::countNonZero(view(m()->fineChange)), 0) << "the first frame computes no change";
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 0);
  const cv::Mat changed = first + cv::Scalar(100, 100, 100);
  for (uint32_t t = 1050; t <= 1200; t += 50) {  // a change at 1050, then quiet
    EXPECT_EQ(scene.step(changed, cv::Mat()), 1);
    EXPECT_EQ(m()->periodStartMs, 1000u) << t;
    // Changes gather in the period mask and do not reach the history before the period closes.
    EXPECT_EQ(historyAt(30, 20), 0u) << t;
  }
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 64 * 48) << "kept over the period";
  // 1250 - 1000 reaches the 250 ms, so this frame closes the period. The change seen once at 1050
  // arrives in the history as bit 0, even though the frames after it were quiet.
  EXPECT_EQ(scene.step(changed, cv::Mat()), 1);  // t = 1250
  EXPECT_EQ(m()->periodStartMs, 1250u);
  EXPECT_EQ(m()->blobCheckMs, 1250u);
  EXPECT_EQ(cv::countNonZero(view(m()->periodChange)), 0);
  EXPECT_EQ(historyAt(30, 20), 1u);
  EXPECT_EQ(historyAt(0, 0), 1u);
  EXPECT_EQ(m()->frameCount, 6);
}

TEST_F(LeftMotion, ProcessWithoutBlobsReturns0AndLeavesTheCandidates) {
  make(64, 48);
  const cv::Mat still(48, 64, CV_8UC3, cv::Scalar(50, 80, 110));
  zuLeftCandidate c{};
  c.box = ZuRect{10, 10, 8, 8};
  c.timeout = 5000;
  // Last seen at 0 means the candidate is already 1000 ms old at the first frame, and without
  // foreground it is allowed no age at all.
  c.lastSeen = 0;
  zuDynArray_Append(m()->candidates, &c);
  zuDynArray* blobs = common()->blobList;
  common()->blobList = nullptr;
  EXPECT_EQ(scene.step(still, cv::Mat()), 1) << "t = 1000: no blob check yet";
  EXPECT_EQ(scene.candidateCount(), 0) << "no foreground: dropped by the upkeep";
  // Moves the clock on to 1200, one frame short of the next blob check.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scene.step(still, cv::Mat()), 1);
  // Added again only now, because the upkeep of any of the frames before would have dropped it.
  zuDynArray_Append(m()->candidates, &c);
  // The failed blob check ends the frame early, so the candidate survives a frame in which the
  // upkeep would have removed it.
  EXPECT_EQ(scene.step(still, cv::Mat()), 0) << "t = 1250: the blob check finds no blob array";
  EXPECT_EQ(scene.candidateCount(), 1) << "no upkeep in that frame";
  common()->blobList = blobs;
}

// --- images made once: the steady-state frame takes nothing from the pool ---------------------

TEST_F(LeftMotion, SteadyStateFramesTakeNothingFromThePool) {
  make(160, 120);
  cv::Mat scene0(120, 160, CV_8UC3);
  cv::randu(scene0, 40, 200);
  cv::Mat fg(120, 160, CV_8UC1, cv::Scalar(0));
  ZuImage* const before[] = {m()->history,      m()->changedCells, m()->labelsA,
                             m()->labelsB,      m()->oldChangeA,   m()->oldChangeB,
                             m()->stableMask,   m()->fineChange,   m()->periodChange,
                             m()->candidateReference, m()->settledSnapshot, m()->cellMask};
  const zuGrid* grid = m()->grid;
  // The storage's own images and its ring of ten history frames (at least 56 ms apart) fill first.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(scene.step(scene0, fg), 1);
  // With the pool's free lists given back to the system, a block taken and returned within a
  // frame would have to come from the system and would stay on the pool's books.
  zuMemClear();
  size_t allocated = 0;
  // This total is the second line of defence: the live counts cannot see a block that is taken and
  // returned within one frame, but with empty free lists such a block raises the total.
  get_memory_totals(nullptr, nullptr, &allocated);
  const uint32_t blocks = zuMemLiveBlocks();
  const size_t bytes = zuMemLiveBytes();
  // A box pasted at frame 40 stays: its region settles, is labelled, selected and kept.
  cv::Mat withBox = scene0.clone();
  withBox(cv::Rect(64, 48, 24, 24)).setTo(cv::Scalar(250, 10, 10));
  int maxCandidates = 0, maxRegions = 0;
  // The paste at frame 40 is at 3000 ms. Stability takes 24 quiet periods, or 6 s, so the box can
  // be selected from about frame 160 on, and the run has to go well beyond that to cover the
  // scoring and the candidate upkeep.
  for (int i = 30; i < 280; ++i) {
    const bool pasted = i >= 40;
    fg.setTo(0);
    if (pasted) fg(cv::Rect(64, 48, 24, 24)).setTo(255);
    ASSERT_EQ(scene.step(pasted ? withBox : scene0, fg), 1) << i;
    ASSERT_EQ(zuMemLiveBlocks(), blocks) << "frame " << i;
    ASSERT_EQ(zuMemLiveBytes(), bytes) << "frame " << i;
    size_t now = 0;
    get_memory_totals(nullptr, nullptr, &now);
    ASSERT_EQ(now, allocated) << "frame " << i << ": a block was taken and given back";
    maxCandidates = std::max(maxCandidates, scene.candidateCount());
    maxRegions = std::max(maxRegions, scene.regionCount());
  }
  // Without these two checks the memory assertions could pass on a run in which the labelling,
  // scoring and candidate code had nothing to do.
  EXPECT_EQ(maxCandidates, 1) << "the run went through a candidate";
  EXPECT_EQ(maxRegions, 1);
  const ZuImage* const after[] = {m()->history,      m()->changedCells, m()->labelsA,
                                  m()->labelsB,      m()->oldChangeA,   m()->oldChangeB,
                                  m()->stableMask,   m()->fineChange,   m()->periodChange,
                                  m()->candidateReference, m()->settledSnapshot, m()->cellMask};
  // Equal addresses show that the images were kept, not freed and made again at the same size,
  // which the block counts alone would not reveal.
  for (size_t i = 0; i < sizeof(before) / sizeof(before[0]); ++i) EXPECT_EQ(before[i], after[i]);
  EXPECT_EQ(m()->grid, grid);
}

}  // namespace
