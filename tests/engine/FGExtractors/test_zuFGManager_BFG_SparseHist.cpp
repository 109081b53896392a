// The sparse colour histogram model: insertion and decay of one pixel's entries, the
// sensitivity thresholds, the extraction row kernel (per pixel and over worker bands), the grey
// scene test and the background colours, the NEON twins against the plain kernels, and the
// model-level kernels on a small instance.
#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "ObjectDetection/zuObject.h"
#include "engine/storage_fixture.h"
#include "zuPixelConvert.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_simd.h"

namespace {

using Entry = std::array<int, 4>;  // weight, Y, Cr, Cb
using Pixel = std::array<uint8_t, kZuBFGHistBytes>;

// Bytes are widened to int so that a failed comparison prints numbers instead of characters. Entry
// i takes bytes 4i to 4i + 3, so entry 3 is read from bytes 12 to 15.
Entry entryAt(const Pixel& p, int i) {
  return {p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]};
}

// Writes the four bytes directly, without zuSparseHist_Insert, so a test can build weights and
// orders that a run of insertions would not give. The cast keeps the low eight bits, so the values
// passed in must lie in 0..255.
void setEntry(Pixel& p, int i, const Entry& e) {
  for (int b = 0; b < 4; ++b) p[4 * i + b] = static_cast<uint8_t>(e[b]);
}

// A null ignore mask means that no pixel is skipped, so this one pixel loses one step of weight on
// each call.
void decayPixel(Pixel& p) { zuSparseHist_DecayRow(p.data(), nullptr, 1); }

}  // namespace

// ---- insertion and decay -----------------------------------------------------------------------

TEST(ZuSparseHist, SameColourKeepsOneEntry) {
  // The zero fill matters: weight 0 marks an entry as empty, so the first insertion starts from a
  // pixel without any colour.
  Pixel p{};
  // Five rounds show that the weight is set back to 255 on a repeat and does not accumulate: 254
  // from the previous round becomes 255, then 254 again. A repeat that opened a second entry would
  // leave a non-zero weight in entry 1.
  for (int frame = 0; frame < 5; ++frame) {
    zuSparseHist_Insert(p.data(), 90, 120, 140);
    EXPECT_EQ(entryAt(p, 0), (Entry{255, 90, 120, 140})) << frame;
    decayPixel(p);
    EXPECT_EQ(entryAt(p, 0), (Entry{254, 90, 120, 140})) << frame;
    for (int i = 1; i < kZuBFGHistEntries; ++i) EXPECT_EQ(entryAt(p, i)[0], 0) << frame << " " << i;
  }
}

TEST(ZuSparseHist, NinthColourReplacesTheLightestEntry) {
  // Colours 20 grey levels apart never match each other. Each insertion puts the new colour in
  // front and the previous front colour into the first empty entry, so after c0..c7 with a decay
  // after each the order is c7, c0, c1, ..., c6 with weights 254, 247, 248, ..., 253.
  Pixel p{};
  // The weights come out of the number of decays each colour has lived through. c0 is inserted
  // first and passes eight of them, 255 - 8 = 247; c6 passes two and stands at 253; c7 passes one
  // and stands at 254.
  for (int j = 0; j < 8; ++j) {
    zuSparseHist_Insert(p.data(), static_cast<uint8_t>(20 * j), 128, 128);
    decayPixel(p);
  }
  EXPECT_EQ(entryAt(p, 0), (Entry{254, 140, 128, 128}));
  // Entry i holds c(i-1), which has seen 9 - i decays, hence 255 - (9 - i) = 246 + i. Entry 1 is
  // therefore the lightest and the one the next new colour has to push out.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(entryAt(p, i), (Entry{246 + i, 20 * (i - 1), 128, 128}));
  // c8: the lightest entry (c0, entry 1) takes a copy of entry 0, c8 becomes entry 0.
  zuSparseHist_Insert(p.data(), 200, 128, 128);
  // No decay follows this insertion, so the new front still has the full 255 and the copy of c7 in
  // entry 1 keeps its 254.
  EXPECT_EQ(entryAt(p, 0), (Entry{255, 200, 128, 128}));
  EXPECT_EQ(entryAt(p, 1), (Entry{254, 140, 128, 128}));
  // Starts at 2 because entry 1 has just been overwritten. The other six must keep both weight and
  // place: an insertion moves at most the old front and does not shift the list.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(entryAt(p, i), (Entry{246 + i, 20 * (i - 1), 128, 128}));
}

TEST(ZuSparseHist, LightestEntryRules) {
  // All eight weights are non-zero in every case, so there is no empty entry to take the old front
  // and the insertion has to choose a victim by weight.
  struct Case {
    std::array<int, 8> weights;
    int replaced;  // entry that takes a copy of entry 0 (0: its content is lost)
    const char* why;
  } cases[] = {
      {{200, 9, 5, 5, 7, 8, 100, 5}, 2, "first of equal smallest weights"},
      {{1, 9, 5, 5, 7, 8, 100, 5}, 0, "entry 0 lightest: old front lost"},
      {{3, 3, 3, 3, 3, 3, 3, 3}, 0, "all equal: entry 0"},
      {{255, 255, 255, 255, 255, 255, 255, 1}, 7, "last entry"},
  };
  for (const Case& c : cases) {
    Pixel p{};
    // Luminance 30 i gives each entry its own colour, 0 to 210, so a wrongly moved entry is
    // recognised. Cr and Cb of 100 are 100 and 50 away from the sample inserted below, which rules
    // out a match with any of them.
    for (int i = 0; i < 8; ++i) setEntry(p, i, {c.weights[i], 30 * i, 100, 100});
    const Pixel before = p;
    zuSparseHist_Insert(p.data(), 250, 200, 50);
    EXPECT_EQ(entryAt(p, 0), (Entry{255, 250, 200, 50})) << c.why;
    // With replaced == 0 the condition holds for no i in this loop, so entries 1 to 7 must all be
    // unchanged and the old front is found nowhere. Otherwise exactly one entry holds the old
    // front, with its old weight.
    for (int i = 1; i < 8; ++i) {
      const Entry want = i == c.replaced ? entryAt(before, 0) : entryAt(before, i);
      EXPECT_EQ(entryAt(p, i), want) << c.why << " entry " << i;
    }
  }
}

TEST(ZuSparseHist, NearColourMovesToTheFront) {
  // The tolerance for "same colour" at insertion is 10 in Y and 8 in Cr and Cb, both inclusive,
  // measured against the stored entry 3, (100, 50, 80). The first two cases sit on the limit in
  // all three channels; each of the others exceeds it by one in a single channel.
  struct Case {
    Entry sample;  // Y, Cr, Cb in [1..3]
    bool matches3;
    const char* why;
  } cases[] = {
      {{0, 110, 58, 72}, true, "dY +10, dCr +8, dCb -8"},
      {{0, 90, 42, 88}, true, "dY -10, dCr -8, dCb +8"},
      {{0, 111, 50, 80}, false, "dY 11"},
      {{0, 100, 59, 80}, false, "dCr 9"},
      {{0, 100, 50, 71}, false, "dCb -9"},
  };
  // Entries 0 to 2 have chroma 128 and so lie far from every sample; entry 3 alone can match.
  // Entry 4 is left empty as the place where the old front goes on a miss.
  for (const Case& c : cases) {
    Pixel p{};
    setEntry(p, 0, {240, 10, 128, 128});
    setEntry(p, 1, {230, 40, 128, 128});
    setEntry(p, 2, {220, 160, 128, 128});
    setEntry(p, 3, {100, 100, 50, 80});
    const Pixel before = p;
    zuSparseHist_Insert(p.data(), static_cast<uint8_t>(c.sample[1]),
                        static_cast<uint8_t>(c.sample[2]), static_cast<uint8_t>(c.sample[3]));
    // On a match the entry and the front trade places: entry 3 goes to the front with its weight
    // raised from 100 to 255, and the old front fills the slot it left. Nothing goes into entry 4,
    // so the number of filled entries stays at four.
    if (c.matches3) {
      EXPECT_EQ(entryAt(p, 0), (Entry{255, 100, 50, 80})) << c.why;  // stored colour kept
      EXPECT_EQ(entryAt(p, 3), entryAt(before, 0)) << c.why;
      EXPECT_EQ(entryAt(p, 4)[0], 0) << c.why;
    } else {
      // On a miss the sample itself becomes the front, entry 3 keeps its weight of 100, and the
      // old front goes to entry 4, the first empty one. No colour is lost while an empty entry
      // remains.
      EXPECT_EQ(entryAt(p, 0), (Entry{255, c.sample[1], c.sample[2], c.sample[3]})) << c.why;
      EXPECT_EQ(entryAt(p, 3), entryAt(before, 3)) << c.why;
      EXPECT_EQ(entryAt(p, 4), entryAt(before, 0)) << c.why;
    }
    // Entries that neither match nor serve as the destination of the old front must come through
    // untouched in both outcomes.
    EXPECT_EQ(entryAt(p, 1), entryAt(before, 1)) << c.why;
    EXPECT_EQ(entryAt(p, 2), entryAt(before, 2)) << c.why;
  }
}

TEST(ZuSparseHist, DecayStopsAtOneAndSkipsEmptyAndIgnoredPixels) {
  // Two pixels with equal weights lie side by side, so the ignored one serves as the reference for
  // the decayed one.
  std::vector<uint8_t> row(2 * kZuBFGHistBytes, 0);
  const int weights[8] = {255, 2, 1, 0, 0, 0, 0, 0};
  for (int x = 0; x < 2; ++x)
    for (int i = 0; i < 8; ++i) row[x * kZuBFGHistBytes + 4 * i] = static_cast<uint8_t>(weights[i]);
  row[1] = 77;  // a colour byte stays as it is
  const uint8_t ignore[2] = {0, 255};
  zuSparseHist_DecayRow(row.data(), ignore, 2);
  // 2 falls to 1, but 1 stays at 1: decay alone cannot empty an entry, because 0 would mean "no
  // colour here". An empty entry stays at 0 and must not wrap round to 255.
  const int want[8] = {254, 1, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(row[4 * i], want[i]) << i;
    EXPECT_EQ(row[kZuBFGHistBytes + 4 * i], weights[i]) << "ignored pixel, entry " << i;
  }
  EXPECT_EQ(row[1], 77);
}

TEST(ZuSparseHist, InsertRowSkipsIgnoredPixels) {
  // Colours are packed three bytes to a pixel in the order Y, Cr, Cb. The first pixel's 10, 20, 30
  // must land in bytes 1 to 3 of its entry, behind the weight in byte 0.
  const uint8_t color[6] = {10, 20, 30, 40, 50, 60};
  const uint8_t ignore[2] = {0, 1};
  std::vector<uint8_t> row(2 * kZuBFGHistBytes, 0);
  zuSparseHist_InsertRow(row.data(), color, ignore, 2);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[1], 10);
  EXPECT_EQ(row[3], 30);
  // All 32 bytes are checked and not just the weights, so a colour written under a zero weight
  // would be noticed too.
  for (int b = 0; b < kZuBFGHistBytes; ++b) EXPECT_EQ(row[kZuBFGHistBytes + b], 0) << b;
}

// ---- thresholds --------------------------------------------------------------------------------

TEST(ZuSparseHist, SensitivityThresholdTable) {
  // Hand-computed: k = clamp(b - S, 0, 100), Ty = max(trunc(k f) + 8, 11), Tc = max(trunc(0.6 k)
  // + 6, 9), f = 1.7 (colour) or 1.2 (grey); bases 100, 89, 91.
  struct Case {
    // Sensitivity 80 in colour, traced: plain has k = 100 - 80 = 20, so Ty = 34 + 8 = 42 and Tc =
    // 12 + 6 = 18. Texture has k = 9, so Ty = trunc(15.3) + 8 = 23 and Tc = trunc(5.4) + 6 = 11.
    // Footprint has k = 11, giving 26 and 12. The bases go with the pairs in that order.
    int s, gray;
    zuHistThresholdPair plain, texture, footprint;
  } cases[] = {
      {80, 0, {42, 18}, {23, 11}, {26, 12}},
      {0, 0, {178, 66}, {159, 59}, {162, 60}},
      {100, 0, {11, 9}, {11, 9}, {11, 9}},
      {100, 1, {11, 9}, {11, 9}, {11, 9}},
      {150, 0, {11, 9}, {11, 9}, {11, 9}},
      {80, 1, {32, 18}, {18, 11}, {21, 12}},
      {0, 1, {128, 66}, {114, 59}, {117, 60}},
      {-5, 0, {178, 66}, {167, 62}, {171, 63}},
      {-9, 0, {178, 66}, {174, 64}, {178, 66}},
      {-11, 0, {178, 66}, {178, 66}, {178, 66}},
      {-2147483647 - 1, 0, {178, 66}, {178, 66}, {178, 66}},
  };
  for (const Case& c : cases) {
    // The table also leaves the range 0..100 on purpose. At -9 the texture pair is still below its
    // ceiling, since 89 + 9 = 98, while the footprint pair has reached k = 100. In the last row b
    // - S does not fit in an int, so the result has to saturate and must not wrap to the lower
    // limit.
    const zuHistThresholds t = zuSparseHist_Thresholds(c.s, c.gray);
    EXPECT_EQ(t.plain.y, c.plain.y) << c.s << " " << c.gray;
    EXPECT_EQ(t.plain.c, c.plain.c) << c.s << " " << c.gray;
    EXPECT_EQ(t.texture.y, c.texture.y) << c.s << " " << c.gray;
    EXPECT_EQ(t.texture.c, c.texture.c) << c.s << " " << c.gray;
    EXPECT_EQ(t.footprint.y, c.footprint.y) << c.s << " " << c.gray;
    EXPECT_EQ(t.footprint.c, c.footprint.c) << c.s << " " << c.gray;
  }
}

// ---- extraction row kernel ---------------------------------------------------------------------

namespace {

// One pixel's extraction: its entries, frame colour, frame-change, footprint, texture and ignore
// bytes, at sensitivity 80 in a colour scene (pairs (42, 18), (23, 11), (26, 12)).
struct OnePixel {
  // Zero-filled, so a new OnePixel has no filled entry until a case sets one.
  Pixel entries{};
  uint8_t color[3] = {0, 0, 0};
  uint8_t change = 0, footprint = 0, texture = 0, ignore = 0;
  // 77 is none of the values the cases expect, so an output byte the kernel fails to write makes
  // the test fail.
  uint8_t fg = 77, diff = 77;

  // The parameters point straight at this object's members, so set the inputs before calling and
  // read fg and diff afterwards. With withMasks false the four mask pointers stay null, which
  // takes the kernel through its path without masks.
  void run(bool withMasks = true) {
    zuHistExtractParams p{};
    p.width = 1;
    p.height = 1;
    p.entryData = entries.data();
    // Steps are in bytes per row. With one row they do not move any pointer, but they are filled
    // in as a caller with an image would do it.
    p.entryStep = kZuBFGHistBytes;
    p.colorData = color;
    p.colorStep = 3;
    p.fgData = &fg;
    p.fgStep = 1;
    p.differenceData = &diff;
    p.differenceStep = 1;
    if (withMasks) {
      p.frameChangeData = &change;
      p.frameChangeStep = 1;
      p.ignoreData = &ignore;
      p.ignoreStep = 1;
      p.footprintData = &footprint;
      p.footprintStep = 1;
      p.textureData = &texture;
      p.textureStep = 1;
      // The texture steps are 16.16 fixed point, in cells per pixel, so 1 << 16 is exactly one
      // cell for each pixel and pixel 0 reads cell 0.
      p.textureStepX = 1u << 16;  // one cell over a one-pixel frame
      p.textureStepY = 1u << 16;
    }
    p.thresholds = zuSparseHist_Thresholds(80, 0);
    // The row range is half open: from 0 up to but not including 1.
    zuSparseHist_ExtractRows(&p, 0, 1);
  }
};

}  // namespace

TEST(ZuSparseHist, ExtractionThresholdsPerPixel) {
  // Pairs of cases sit on both sides of each limit. Frame change divides the pair by four and
  // drops the rest, (42, 18) to (10, 4). Bright entries widen it: Ty = 42 + trunc(213 / 4) = 95.
  // For Tc the quotient 10 Y / 255 is cut to a whole number first, so Y 250 gives 9 and Tc = 18 +
  // 2 = 20, and Y 201 gives 7 and Tc = 18 + 6 = 24.
  struct Case {
    Entry entry;
    int y, cr, cb;
    uint8_t change, footprint, texture;
    int fg;
    const char* why;
  } cases[] = {
      {{255, 100, 128, 128}, 142, 128, 128, 0, 0, 0, 0, "plain Ty 42"},
      {{255, 100, 128, 128}, 143, 128, 128, 0, 0, 0, 255, "plain Ty 42 + 1"},
      {{255, 100, 128, 128}, 100, 146, 110, 0, 0, 0, 0, "plain Tc 18"},
      {{255, 100, 128, 128}, 100, 147, 128, 0, 0, 0, 255, "plain Tc 18 + 1 (Cr)"},
      {{255, 100, 128, 128}, 100, 128, 109, 0, 0, 0, 255, "plain Tc 18 + 1 (Cb)"},
      {{255, 100, 128, 128}, 110, 132, 124, 9, 0, 0, 0, "frame change: (10, 4)"},
      {{255, 100, 128, 128}, 111, 128, 128, 1, 0, 0, 255, "frame change: dY 11"},
      {{255, 100, 128, 128}, 100, 133, 128, 255, 0, 0, 255, "frame change: dCr 5"},
      {{255, 250, 128, 128}, 250, 128, 128, 255, 0, 0, 0, "frame change, Y 250, same colour"},
      {{255, 250, 128, 128}, 239, 128, 128, 255, 0, 0, 255, "frame change wins over Y 250"},
      {{255, 100, 128, 128}, 123, 139, 117, 0, 0, 1, 0, "texture pair (23, 11)"},
      {{255, 100, 128, 128}, 124, 128, 128, 0, 0, 1, 255, "texture pair dY 24"},
      {{255, 100, 128, 128}, 100, 140, 128, 0, 0, 1, 255, "texture pair dCr 12"},
      {{255, 100, 128, 128}, 126, 140, 116, 0, 0x80, 0, 0, "footprint pair (26, 12)"},
      {{255, 100, 128, 128}, 126, 128, 128, 0, 0xff, 1, 0, "footprint pair wins over texture"},
      {{255, 100, 128, 128}, 127, 128, 128, 0, 0xff, 1, 255, "footprint pair, dY 27"},
      {{255, 100, 128, 128}, 126, 128, 128, 0, 0x7f, 1, 255, "bit 7 clear: texture pair"},
      {{255, 100, 128, 128}, 100, 128, 128, 0, 0x80, 0, 0, "footprint, same colour"},
      // Y 201..254: Ty + (255 - Ty) / 4 = 95, Tc + 2 (10 - 10 Y / 255); Y 250 -> 20, Y 201 -> 24.
      {{255, 250, 128, 128}, 155, 148, 108, 0, 0, 0, 0, "Y 250: (95, 20)"},
      {{255, 250, 128, 128}, 154, 128, 128, 0, 0, 0, 255, "Y 250: dY 96"},
      {{255, 250, 128, 128}, 250, 149, 128, 0, 0, 0, 255, "Y 250: dCr 21"},
      {{255, 201, 128, 128}, 201, 152, 104, 0, 0, 0, 0, "Y 201: Tc 24"},
      {{255, 201, 128, 128}, 201, 153, 128, 0, 0, 0, 255, "Y 201: dCr 25"},
      {{255, 200, 128, 128}, 158, 128, 128, 0, 0, 0, 0, "Y 200: plain (42, 18)"},
      {{255, 200, 128, 128}, 157, 128, 128, 0, 0, 0, 255, "Y 200: dY 43"},
      // Y 255: (95, 18).
      {{255, 255, 128, 128}, 160, 146, 110, 0, 0, 0, 0, "Y 255: (95, 18)"},
      {{255, 255, 128, 128}, 159, 128, 128, 0, 0, 0, 255, "Y 255: dY 96"},
      {{255, 255, 128, 128}, 255, 147, 128, 0, 0, 0, 255, "Y 255: dCr 19"},
      // An entry of any non-zero weight counts.
      {{1, 100, 128, 128}, 100, 128, 128, 0, 0, 0, 0, "weight 1 entry matches"},
  };
  for (const Case& c : cases) {
    OnePixel px;
    // One entry is filled and the other seven stay empty, so the verdict depends on this entry and
    // the chosen pair alone.
    setEntry(px.entries, 0, c.entry);
    px.color[0] = static_cast<uint8_t>(c.y);
    px.color[1] = static_cast<uint8_t>(c.cr);
    px.color[2] = static_cast<uint8_t>(c.cb);
    px.change = c.change;
    px.footprint = c.footprint;
    px.texture = c.texture;
    px.run();
    EXPECT_EQ(px.fg, c.fg) << c.why;
    // A match has to leave difference 0. For foreground the value depends on the luminance
    // distance, which the next test works out.
    if (c.fg == 0) {
      EXPECT_EQ(px.diff, 0) << c.why;
    }
  }
}

TEST(ZuSparseHist, ExtractionDifferenceAndSpecialPixels) {
  {
    // No entry matches: D = min over entries of | |dY| - Ty |, Ty = 42: entry Y 100 against
    // frame Y 200 gives 58, entry Y 180 (chroma off) gives |20 - 42| = 22.
    OnePixel px;
    // The second entry passes on luminance and fails on chroma, |20 - 128| = 108. It still takes
    // part in the minimum, so the difference measures how far luminance is from the threshold on
    // either side, not how far it lies beyond it.
    setEntry(px.entries, 0, {255, 100, 128, 128});
    setEntry(px.entries, 1, {200, 180, 20, 128});
    px.color[0] = 200;
    px.color[1] = 128;
    px.color[2] = 128;
    px.run();
    EXPECT_EQ(px.fg, 255);
    EXPECT_EQ(px.diff, 22);
  }
  {
    // Far beyond every threshold: D caps at 255 - 42.
    OnePixel px;
    setEntry(px.entries, 0, {255, 0, 128, 128});
    px.color[0] = 255;
    px.color[1] = 128;
    px.color[2] = 128;
    // Run without masks, which also shows that null mask pointers are accepted. The luminance
    // distance is 255, the largest there is, so 255 - 42 = 213 is the greatest difference this
    // pair can give.
    px.run(false);
    EXPECT_EQ(px.fg, 255);
    EXPECT_EQ(px.diff, 213);
  }
  {
    OnePixel px;  // every entry empty: background, difference 255
    px.color[0] = 100;
    // A pixel that has learned nothing cannot be called foreground, whatever the frame shows. The
    // 255 sets it apart from a matched pixel, which has 0 under the same mask value.
    px.run();
    EXPECT_EQ(px.fg, 0);
    EXPECT_EQ(px.diff, 255);
  }
  {
    OnePixel px;  // under the ignore mask: background, difference 1
    // The entry is filled and 255 grey levels off, so without the ignore byte this pixel would be
    // foreground. The 1 proves that the mask was tested before any entry.
    setEntry(px.entries, 0, {255, 0, 0, 0});
    px.color[0] = 255;
    px.ignore = 1;
    px.run();
    EXPECT_EQ(px.fg, 0);
    EXPECT_EQ(px.diff, 1);
  }
}

namespace {

// A random scene: entries of 1 to 8 filled entries per pixel and a frame that matches about
// half of them; random frame-change, footprint, texture and ignore bytes.
struct Scene {
  // The texture grid is 5 x 5 cells whatever the frame size, so frames narrower or lower than five
  // pixels skip cells and larger ones share them.
  int w, h, cells;
  std::vector<uint8_t> entries, color, change, footprint, texture, ignore;
  Scene(int width, int height, unsigned seed) : w(width), h(height), cells(5) {
    std::mt19937 rng(seed);
    entries.assign(static_cast<size_t>(w) * h * kZuBFGHistBytes, 0);
    color.resize(static_cast<size_t>(w) * h * 3);
    change.resize(static_cast<size_t>(w) * h);
    footprint.resize(change.size());
    ignore.resize(change.size());
    texture.resize(static_cast<size_t>(cells) * cells);
    for (size_t i = 0; i < change.size(); ++i) {
      // n runs from 0 to 8. At 0 the pixel stays empty, and random colours that lie close together
      // merge on insertion, so the filled entries can be fewer than n.
      const int n = static_cast<int>(rng() % 9);
      for (int k = 0; k < n; ++k)
        zuSparseHist_Insert(&entries[i * kZuBFGHistBytes], static_cast<uint8_t>(rng()),
                            static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
      // The front entry is the last colour inserted, or the stored colour it merged with. The
      // frame colour is built around it, each channel off by -3 to +3, which is inside every
      // threshold in use unless the byte wraps, as 1 - 3 does to 254.
      const uint8_t* e0 = &entries[i * kZuBFGHistBytes];
      const bool near = n > 0 && rng() % 2;
      for (int ch = 0; ch < 3; ++ch)
        color[3 * i + ch] = near ? static_cast<uint8_t>(e0[1 + ch] + rng() % 7 - 3)
                                 : static_cast<uint8_t>(rng());
      change[i] = rng() % 5 == 0 ? 255 : 0;
      // Footprint bytes are fully random, so bit 7 is set in about half of the pixels and the low
      // bits vary without meaning to the extraction.
      footprint[i] = static_cast<uint8_t>(rng());
      ignore[i] = rng() % 11 == 0 ? 1 : 0;
    }
    for (uint8_t& t : texture) t = rng() % 3 == 0 ? 255 : 0;
  }
  // Fills the parameters for this scene and the caller's output buffers, each w x h bytes and
  // packed. The pointers go into this object's vectors, so the scene must outlive the run, and
  // later edits to the vectors' contents are seen by it. Tests replace the thresholds or the mask
  // pointers afterwards where they need others.
  zuHistExtractParams params(uint8_t* fg, uint8_t* diff) const {
    zuHistExtractParams p{};
    p.width = w;
    p.height = h;
    p.entryData = entries.data();
    p.entryStep = w * kZuBFGHistBytes;
    p.colorData = color.data();
    p.colorStep = 3 * w;
    p.fgData = fg;
    p.fgStep = w;
    p.differenceData = diff;
    p.differenceStep = w;
    p.frameChangeData = change.data();
    p.frameChangeStep = w;
    p.ignoreData = ignore.data();
    p.ignoreStep = w;
    p.footprintData = footprint.data();
    p.footprintStep = w;
    p.textureData = texture.data();
    p.textureStep = cells;
    // Cells per pixel in 16.16 fixed point, rounded down. For w = 23 the step is 327680 / 23 =
    // 14246, and the last pixel, 22, gives 313412 >> 16 = 4. Rounding down is what keeps the index
    // below the five cells at the right and lower edges.
    p.textureStepX = (static_cast<uint32_t>(cells) << 16) / static_cast<uint32_t>(w);
    p.textureStepY = (static_cast<uint32_t>(cells) << 16) / static_cast<uint32_t>(h);
    p.thresholds = zuSparseHist_Thresholds(80, 0);
    return p;
  }
};

}  // namespace

TEST(ZuSparseHist, ExtractionBandsGiveTheSameMaskOnOneAndFourWorkers) {
  // Heights 1 and 3 are smaller than the four workers, and 7 and 37 do not divide evenly by four,
  // so uneven shares of the rows are covered as well.
  for (const int h : {1, 3, 7, 37}) {
    const Scene scene(23, h, 99 + h);
    // The two runs start from different fill values. A row that both runs skipped would otherwise
    // compare equal; here it shows up as 7 against 9.
    std::vector<uint8_t> fg1(23 * h, 7), d1(23 * h, 7), fg4(23 * h, 9), d4(23 * h, 9);
    zuWorkerTeam *one = nullptr, *four = nullptr;
    ASSERT_EQ(zuWorkerTeam_Create(&one, 1), 1);
    ASSERT_EQ(zuWorkerTeam_Create(&four, 4), 1);
    // Both parameter sets read the same scene and differ only in where they write, so any
    // difference in the masks comes from the split into bands.
    zuHistExtractParams p1 = scene.params(fg1.data(), d1.data());
    zuHistExtractParams p4 = scene.params(fg4.data(), d4.data());
    EXPECT_EQ(zuWorkerTeam_Run(one, zuSparseHist_ExtractBand, &p1), 1);
    EXPECT_EQ(zuWorkerTeam_Run(four, zuSparseHist_ExtractBand, &p4), 1);
    zuWorkerTeam_Release(&one);
    zuWorkerTeam_Release(&four);
    EXPECT_EQ(fg1, fg4) << h;
    EXPECT_EQ(d1, d4) << h;
    int fgCount = 0;
    for (uint8_t v : fg1) {
      EXPECT_TRUE(v == 0 || v == 255);
      fgCount += v == 255;
    }
    // Both outcomes are demanded only of the largest scene, 23 x 37 = 851 pixels, because a scene
    // of a few rows is too small to insist on it.
    if (h == 37) {
      EXPECT_GT(fgCount, 0);                        // both outcomes occur in the scene
      EXPECT_LT(fgCount, static_cast<int>(fg1.size()));
    }
  }
}

namespace {

// The extraction rule pixel by pixel, written out as it reads: the pair by footprint bit 7, then
// the texture cell; the entries in order up to the first empty one, each with its own
// thresholds; (0, 0) on a match, (0, 255) without entries, else (255, D).
void extractByRule(const zuHistExtractParams& p, std::vector<uint8_t>& fg, std::vector<uint8_t>& diff) {
  // The reference writes to packed output: index y * width + x, without the steps for fg and diff
  // in the parameters. Both vectors must already hold width x height bytes.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width + x;
      // The ignore test comes first and ends the pixel, so entries, colour and the other masks
      // have no influence on it. Each mask may be null, which counts as "not set" everywhere.
      if (p.ignoreData && p.ignoreData[y * p.ignoreStep + x]) {
        fg[i] = 0;
        diff[i] = 1;
        continue;
      }
      zuHistThresholdPair pair = p.thresholds.plain;
      // The product is formed in 64 bits so that a wide frame times the 16.16 step cannot overflow
      // before the shift drops the fraction.
      const int tx = static_cast<int>((static_cast<uint64_t>(x) * p.textureStepX) >> 16);
      const int ty = static_cast<int>((static_cast<uint64_t>(y) * p.textureStepY) >> 16);
      // A value of 128 or more is bit 7 set. The order decides: a pixel with both a footprint and
      // a set texture cell takes the footprint pair.
      if (p.footprintData && p.footprintData[y * p.footprintStep + x] >= 128)
        pair = p.thresholds.footprint;
      else if (p.textureData && p.textureData[ty * p.textureStep + tx])
        pair = p.thresholds.texture;
      const bool changed = p.frameChangeData && p.frameChangeData[y * p.frameChangeStep + x];
      const uint8_t* e = p.entryData + y * p.entryStep + x * kZuBFGHistBytes;
      const uint8_t* c = p.colorData + y * p.colorStep + 3 * x;
      int filled = 0;
      bool match = false;
      // Stops at the first weight of 0, so filled entries behind a gap are not looked at, and
      // stops on a match. Without a match, filled ends up as the length of the whole run before
      // the gap, which the difference below relies on.
      while (filled < 8 && e[4 * filled] != 0 && !match) {
        const uint8_t* en = e + 4 * filled;
        // Fresh thresholds for each entry, since the bright widening depends on that entry.
        // Doubles with floor are used to give the same whole numbers as integer division, 42 / 4 =
        // 10.5 to 10, without sharing the kernel's arithmetic.
        double tY = pair.y, tC = pair.c;
        if (changed) {
          tY = std::floor(tY / 4);
          tC = std::floor(tC / 4);
        } else if (en[1] > 200) {
          tY += std::floor((255 - tY) / 4);
          if (en[1] < 255) tC += 2 * (10 - std::floor(10.0 * en[1] / 255));
        }
        match = std::abs(en[1] - c[0]) <= tY && std::abs(en[2] - c[1]) <= tC &&
                std::abs(en[3] - c[2]) <= tC;
        ++filled;
      }
      // These two share mask value 0 and are told apart by the difference: 0 says the colour is
      // known, 255 says that nothing has been learned yet.
      if (match || filled == 0) {
        fg[i] = 0;
        diff[i] = match ? 0 : 255;
        continue;
      }
      // The difference uses the pair as chosen, before narrowing or widening. Ty lies in 11..178
      // and the luminance distance in 0..255, so the result is at most 244: it fits the byte and
      // cannot be mistaken for the 255 of an empty pixel.
      int D = 255;
      for (int k = 0; k < filled; ++k) D = std::min(D, std::abs(std::abs(e[4 * k + 1] - c[0]) - pair.y));
      fg[i] = 255;
      diff[i] = static_cast<uint8_t>(D);
    }
}

// Entries near the frame colour at any position, bright entries and gaps in the entry list (an
// empty entry before filled ones), on top of a random scene.
void roughen(Scene& scene, unsigned seed) {
  // Only the entries are edited. The frame colours and the masks stay as the scene drew them, and
  // about half of the pixels keep their entries as well, since three of the six draws fall to the
  // default.
  std::mt19937 rng(seed);
  for (size_t i = 0; i < scene.change.size(); ++i) {
    uint8_t* e = &scene.entries[i * kZuBFGHistBytes];
    const uint8_t* c = &scene.color[3 * i];
    const int k = static_cast<int>(rng() % 8);
    switch (rng() % 6) {
      case 0:  // a near colour in entry k, at the edge of the thresholds
        // The weight is at least 1, so the entry counts as filled. When k lies behind an empty
        // entry this also produces a gap, and the near colour there must not be found.
        e[4 * k] = static_cast<uint8_t>(1 + rng() % 255);
        // Offsets run from -30 to +30, which straddles the plain chroma limit of 18 and the
        // texture and footprint pairs (23, 11) and (26, 12) at sensitivity 80. Clamping keeps an
        // offset from wrapping to the far end of the range.
        for (int ch = 0; ch < 3; ++ch)
          e[4 * k + 1 + ch] = static_cast<uint8_t>(std::clamp<int>(c[ch] + static_cast<int>(rng() % 61) - 30, 0, 255));
        break;
      case 1:  // a bright entry
        e[4 * k] = 200;
        // 195 to 255 covers both sides of 200, where the widening starts, and reaches 255, where
        // its chroma part ends.
        e[4 * k + 1] = static_cast<uint8_t>(195 + rng() % 61);
        break;
      case 2:  // a gap
        // Just the weight is cleared. The old colour bytes stay behind, so a kernel that compared
        // colours without looking at the weight would give a different result here. With k = 0 the
        // pixel counts as empty even if entries follow.
        e[4 * k] = 0;
        break;
      default: break;
    }
  }
}

}  // namespace

TEST(ZuSparseHist, ExtractionFollowsTheRuleAtEveryBrightThresholdEdge) {
  // One pixel per entry luminance 190..255, chroma distance 0..40 and frame change off / on,
  // the frame's luminance at the entry's: every step of the bright widening is met on both sides.
  const int w = 66 * 41 * 2;
  Scene scene(w, 1, 5);
  // Everything random is cleared first, so that one entry per pixel and the plain pair are all
  // that is left to decide the result.
  std::fill(scene.entries.begin(), scene.entries.end(), 0);
  std::fill(scene.footprint.begin(), scene.footprint.end(), 0);
  std::fill(scene.ignore.begin(), scene.ignore.end(), 0);
  std::fill(scene.texture.begin(), scene.texture.end(), 0);
  for (int i = 0; i < w; ++i) {
    // The index is unpacked into 66 luminances and 41 distances. At sensitivity 80, pixel 1380 has
    // luminance 250 and distance 20 and still matches; pixel 1446 has the same luminance and
    // distance 21 and does not.
    const int ey = 190 + i % 66, d = (i / 66) % 41;
    uint8_t* e = &scene.entries[static_cast<size_t>(i) * kZuBFGHistBytes];
    e[0] = 255;
    e[1] = static_cast<uint8_t>(ey);
    e[2] = 100;
    e[3] = 128;
    scene.color[3 * i] = static_cast<uint8_t>(ey);
    scene.color[3 * i + 1] = static_cast<uint8_t>(100 + d);
    scene.color[3 * i + 2] = 128;
    // The second half repeats the same 2706 combinations with the frame change set, where the
    // limit is a quarter of the plain one and brightness must make no difference.
    scene.change[i] = i >= w / 2 ? 255 : 0;
  }
  // At 80 the plain Tc is 18 and its widened values all lie below 40, so each edge is crossed. At
  // 20 it is 80 x 0.6 + 6 = 54, beyond every distance here, and the edge is met in the changed
  // half, between 13 and 14.
  for (int s : {80, 20}) {
    std::vector<uint8_t> fg(w, 7), diff(w, 7), fgRef(fg), diffRef(diff);
    zuHistExtractParams p = scene.params(fg.data(), diff.data());
    p.thresholds = zuSparseHist_Thresholds(s, 0);
    zuSparseHist_ExtractRows(&p, 0, 1);
    extractByRule(p, fgRef, diffRef);
    EXPECT_EQ(fg, fgRef) << s;
    EXPECT_EQ(diff, diffRef) << s;
  }
}

TEST(ZuSparseHist, ExtractionFollowsTheRuleOnRandomScenes) {
  struct Case {
    int w, h, sensitivity, gray;
    bool masks;
  } cases[] = {{23, 7, 80, 0, true}, {301, 3, 80, 0, true}, {17, 9, 40, 1, true},
               {260, 2, 95, 0, false}, {5, 5, 0, 1, true},    {513, 2, 70, 0, true}};
  for (const Case& c : cases) {
    Scene scene(c.w, c.h, 7 + c.w);
    roughen(scene, 11 + c.w);
    // Every third pixel gets a frame luminance of 201 to 255. This comes after roughen, so colours
    // that were placed near an entry may be far from it now.
    for (size_t i = 0; i < scene.change.size(); i += 3) scene.color[3 * i] = static_cast<uint8_t>(201 + i % 55);
    std::vector<uint8_t> fg(c.w * c.h, 7), diff(c.w * c.h, 7), fgRef(fg), diffRef(diff);
    zuHistExtractParams p = scene.params(fg.data(), diff.data());
    p.thresholds = zuSparseHist_Thresholds(c.sensitivity, c.gray);
    // Only the pointers are cleared; the steps keep their values. A kernel that went by the steps
    // to tell whether a mask exists would be caught here.
    if (!c.masks) {
      p.frameChangeData = p.ignoreData = p.footprintData = p.textureData = nullptr;
    }
    zuSparseHist_ExtractRows(&p, 0, c.h);
    extractByRule(p, fgRef, diffRef);
    EXPECT_EQ(fg, fgRef) << c.w << "x" << c.h;
    EXPECT_EQ(diff, diffRef) << c.w << "x" << c.h;
    // The outcome is read back from the reference: foreground first, then difference 0, 255 or 1.
    // Matches and foreground are the two demanded below, since the case without masks has no
    // ignored pixels and a 5 x 5 frame may lack one kind or the other.
    int outcomes[4] = {0, 0, 0, 0};  // match, no entry, foreground, ignored
    for (size_t i = 0; i < fg.size(); ++i)
      ++outcomes[fgRef[i] ? 2 : diffRef[i] == 0 ? 0 : diffRef[i] == 255 ? 1 : 3];
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[2], 0);
  }
}

// ---- grey scene and background colours --------------------------------------------------------

namespace {

// An IplImage header laid over memory owned by the matrix, so the matrix must live as long as the
// header is used. The matrix has one channel and w x channels columns, so channel ch of pixel x is
// column channels * x + ch.
struct HeaderImage {
  cv::Mat mat;
  IplImage hdr;
  HeaderImage(int w, int h, int channels) {
    mat = cv::Mat(h, w * channels, CV_8UC1, cv::Scalar(0));
    cvInitImageHeader(&hdr, cvSize(w, h), IPL_DEPTH_8U, channels);
    // The matrix's own step is passed because its rows are packed: 17 pixels of 3 bytes take 51
    // bytes, while a header set up on its own would assume rows padded to a multiple of four.
    cvSetData(&hdr, mat.data, static_cast<int>(mat.step));
  }
};

}  // namespace

TEST(ZuSparseHist, GrayScene) {
  // 17 x 17 samples 9 (x, y in 0, 8, 16): over 0.9 x 9 = 8.1 must be grey, so 9 of 9.
  struct Case {
    // One coloured sample leaves 8 grey ones, which is not over 8.1, so a single one tips the
    // result. The chroma cases show the tolerance: 127 and 129 still count as grey, 126 and 130 do
    // not.
    int coloured;  // sampled pixels made colourful
    uint8_t chroma;
    int want;
  } cases[] = {{0, 128, 1}, {1, 128, 0}, {0, 127, 1}, {0, 129, 1}, {0, 130, 0}, {0, 126, 0}};
  for (const Case& c : cases) {
    HeaderImage img(17, 17, 3);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 17; ++x) {
        img.mat.at<uint8_t>(y, 3 * x) = 50;
        // Pixels off the sampling grid are strongly coloured, so a scan that read any of them
        // would lose the grey verdict.
        img.mat.at<uint8_t>(y, 3 * x + 1) = (x % 8 == 0 && y % 8 == 0) ? c.chroma : 200;
        img.mat.at<uint8_t>(y, 3 * x + 2) = (x % 8 == 0 && y % 8 == 0) ? c.chroma : 30;
      }
    // The count is 0 or 1: the loop writes to the centre sample (8, 8), and Cb 160 alone is enough
    // to make it coloured.
    for (int k = 0; k < c.coloured; ++k) img.mat.at<uint8_t>(8, 3 * 8 + 2) = 160;
    // Starts at -1, which is neither answer, so a call that succeeded without storing a result
    // would fail the comparison.
    int gray = -1;
    ASSERT_EQ(zuFGManager_BFG_IsGrayScene(&img.hdr, &gray), 1);
    EXPECT_EQ(gray, c.want) << c.coloured << " " << int(c.chroma);
  }
  // Null arguments give -2 and an image with the wrong number of channels gives -1; the two codes
  // are kept apart in the kernels below as well.
  int gray = 0;
  HeaderImage one(4, 4, 1);
  EXPECT_EQ(zuFGManager_BFG_IsGrayScene(nullptr, &gray), -2);
  EXPECT_EQ(zuFGManager_BFG_IsGrayScene(&one.hdr, &gray), -1);
  HeaderImage three(4, 4, 3);
  EXPECT_EQ(zuFGManager_BFG_IsGrayScene(&three.hdr, nullptr), -2);
}

// Two insertions per pixel put the first colour into entry 1 and the second in front, so reading
// any entry but the first would give chroma 60, 70 where y, 3 is expected. The fifth pixel of each
// row is left empty.
TEST(ZuSparseHist, BackgroundColoursAreEntryZero) {
  HeaderImage entries(5 * kZuBFGHistBytes, 2, 1);
  HeaderImage out(5, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* e = entries.mat.ptr(y) + x * kZuBFGHistBytes;
      zuSparseHist_Insert(e, static_cast<uint8_t>(10 * x + y), 60, 70);
      zuSparseHist_Insert(e, static_cast<uint8_t>(100 + x), static_cast<uint8_t>(y), 3);
    }
  // The 99 fill shows that the empty pixel is actually written as zeros and not just skipped.
  out.mat.setTo(99);
  ASSERT_EQ(zuFGManager_BFG_HistogramBackground(&entries.hdr, &out.hdr), 1);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(out.mat.at<uint8_t>(y, 3 * x), 100 + x);
      EXPECT_EQ(out.mat.at<uint8_t>(y, 3 * x + 1), y);
      EXPECT_EQ(out.mat.at<uint8_t>(y, 3 * x + 2), 3);
    }
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.mat.at<uint8_t>(y, 12 + ch), 0);  // empty pixel
  }
  // Four pixels against the five that 160 entry bytes make: the widths must agree after dividing
  // by the 32 bytes per pixel.
  HeaderImage wrong(4, 2, 3);
  EXPECT_EQ(zuFGManager_BFG_HistogramBackground(&entries.hdr, &wrong.hdr), -1);
  EXPECT_EQ(zuFGManager_BFG_HistogramBackground(nullptr, &out.hdr), -2);
  EXPECT_EQ(zuFGManager_BFG_HistogramBackground(&entries.hdr, nullptr), -2);
}

// ---- NEON twins --------------------------------------------------------------------------------

#if ZU_HAVE_NEON
namespace {

// Each fourth byte is a weight drawn from a short list around the special values: 0 must stay, 1
// must stay, 2 falls to 1, and 254 and 255 sit at the top. Colour bytes are fully random, so a
// decay that touched them would show.
std::vector<uint8_t> randomEntries(int width, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(width) * kZuBFGHistBytes);
  const uint8_t weights[] = {0, 1, 2, 3, 128, 254, 255};
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = i % 4 == 0 ? weights[rng() % 7] : static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(ZuSparseHist, NeonDecayEqualsPlainWithoutIgnoreMask) {
  // The NEON decay takes no ignore mask, so the plain one is given a null mask to make the two
  // comparable.
  for (int w : {1, 2, 3, 16, 17, 41}) {
    std::vector<uint8_t> plain = randomEntries(w, 5 + w), neon = plain;
    zuSparseHist_DecayRow(plain.data(), nullptr, w);
    zuSparseHist_DecayRow_neon(neon.data(), w);
    EXPECT_EQ(plain, neon) << w;
  }
}

TEST(ZuSparseHist, NeonFirstEntryTestEqualsPlain) {
  // Random first entries (empty ones, bright ones at every step of the chroma widening) and
  // colours near them, every class code, at several sensitivities; chunk lengths with and
  // without a plain tail.
  for (int s : {0, 40, 80, 95}) {
    // The second argument is the grey flag; comparing s with 40 turns it on for that one
    // sensitivity, so both luminance factors are exercised.
    zuHistThresholds t = zuSparseHist_Thresholds(s, s == 40);
    // The class table is derived from the three pairs once, and each pixel then picks its row by a
    // code. Codes index this array, so they must stay below 6, as the random ones here do.
    zuHistClass classes[6];
    zuSparseHist_Classes(&t, classes);
    for (int n : {1, 7, 8, 9, 63, 256}) {
      std::mt19937 rng(static_cast<unsigned>(s * 1000 + n));
      std::vector<uint8_t> entries(static_cast<size_t>(n) * kZuBFGHistBytes), color(3 * n), code(n);
      for (int i = 0; i < n; ++i) {
        uint8_t* e = &entries[static_cast<size_t>(i) * kZuBFGHistBytes];
        // All eight entries are filled with random bytes although the test concerns the first one;
        // a kernel that strayed into entry 1 would disagree with its twin.
        for (int b = 0; b < kZuBFGHistBytes; ++b) e[b] = static_cast<uint8_t>(rng());
        // About a fifth of the first entries are empty. Their colour bytes remain, and the frame
        // colour is drawn near them, so an empty entry has to be rejected by its weight.
        e[0] = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng());
        if (rng() % 2) e[1] = static_cast<uint8_t>(195 + rng() % 61);
        for (int ch = 0; ch < 3; ++ch)
          color[3 * i + ch] = static_cast<uint8_t>(
              std::clamp<int>(e[1 + ch] + static_cast<int>(rng() % 81) - 40, 0, 255));
        code[i] = static_cast<uint8_t>(rng() % 6);
      }
      std::vector<uint8_t> plain(n, 7), neon(n, 9);
      zuSparseHist_MatchFirstEntries(entries.data(), color.data(), code.data(), classes,
                                     plain.data(), n);
      zuSparseHist_MatchFirstEntries_neon(entries.data(), color.data(), code.data(), classes,
                                          neon.data(), n);
      EXPECT_EQ(plain, neon) << s << " " << n;
      // The flags are summed as a count, which relies on a match being stored as 1 and a miss as
      // 0.
      int hits = 0;
      for (uint8_t v : plain) hits += v;
      if (n == 256) {
        EXPECT_GT(hits, 0);  // both outcomes occur
        EXPECT_LT(hits, n);
      }
    }
  }
}

TEST(ZuSparseHist, NeonExtractionEqualsPlain) {
  // The whole row kernel with the NEON switch off and on.
  zuSimd_Detect();
  for (int w : {5, 23, 260, 301}) {
    Scene scene(w, 4, 3 + w);
    roughen(scene, 5 + w);
    std::vector<uint8_t> fgPlain(w * 4), dPlain(w * 4), fgNeon(w * 4), dNeon(w * 4);
    // The switch is global to the process, so the setting found here is put back after the two
    // runs for the tests that follow.
    const int saved = zuSimd_GetEnabled();
    zuHistExtractParams p = scene.params(fgPlain.data(), dPlain.data());
    zuSimd_SetEnabled(0);
    zuSparseHist_ExtractRows(&p, 0, 4);
    zuSimd_SetEnabled(3);
    // Without this check both runs could take the plain path and the comparison would prove
    // nothing.
    ASSERT_TRUE(zuSimd_IsActive());
    p = scene.params(fgNeon.data(), dNeon.data());
    zuSparseHist_ExtractRows(&p, 0, 4);
    zuSimd_SetEnabled(saved);
    EXPECT_EQ(fgPlain, fgNeon) << w;
    EXPECT_EQ(dPlain, dNeon) << w;
  }
}

TEST(ZuSparseHist, NeonBackgroundColoursEqualPlain) {
  for (int w = 1; w <= 40; ++w) {
    // Every width from 1 to 40 is tried, so whatever number of pixels the vector loop takes at a
    // time, each length of remainder occurs.
    const std::vector<uint8_t> entries = randomEntries(w, 17 + w);
    // Sixteen guard bytes follow the row in both buffers, with the same fill, and the whole
    // buffers are compared.
    std::vector<uint8_t> plain(3 * w + 16, 0xaa), neon(3 * w + 16, 0xaa);
    zuSparseHist_BackgroundRow(entries.data(), plain.data(), w);
    zuSparseHist_BackgroundRow_neon(entries.data(), neon.data(), w);
    EXPECT_EQ(plain, neon) << w;  // nothing written past the row either
  }
}
#endif

// ---- model-level kernels on a small instance --------------------------------------------------

namespace {

// A bound kind-2 record over a small instance fed with packed Y Cr Cb frames (format 9).
class SparseHistModel : public ::testing::Test {
 protected:
  StorageInstance inst;
  zuFGManager_BFG model{};
  int W = 40, H = 30;

  // Brings up the storage first, because the common data that takes the masks and work images
  // belongs to it, and then builds the model's images. Tests call it themselves and not through
  // SetUp, since some want several workers or several instances in one test.
  void start(int team = 1) {
    inst.setUp(ZU_PIXEL_FORMAT_YCRCB, W, H, W, H, 1.0f, team);
    // The texture grid takes the storage's own background gradients (this fixture's manager
    // holds no block model).
    inst.data->inputData->prop206 = 0;
    zuCommonData* c = inst.data->commonData;
    for (ZuImage** img : {&c->fgMask, &c->fgMask2, &c->work8U1, &c->work8U2, &c->work8U4,
                          &c->work8U5, &c->work8U6})
      ASSERT_EQ(zuImageAlloc_Create(img, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->work16U2, W, H, IPL_DEPTH_16U, 1), 1);
    // The storage may already have a list; creating another one over it would lose the first.
    if (!c->objectList) {
      ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    }
    // This is what binds the model. A record without it is refused with -2 by the kernels.
    model.allData = inst.data;
    ASSERT_EQ(zuFGManager_BFG_AllocHistograms(W, H, &model.histograms), 1);
    ASSERT_EQ(zuImageAlloc_Create(&model.gradMeanX, W, H, IPL_DEPTH_8S, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&model.gradMeanY, W, H, IPL_DEPTH_8S, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&model.learnCount, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&model.difference, W, H, IPL_DEPTH_8U, 1), 1);
  }
  void SetUp() override { zuSimd_Detect(); }
  // changeAge is released here although start does not create it; zuFGManager_BFG_UpdateChangeAge
  // makes it on first use. Tests that run several instances leave a blank model and storage
  // behind, so the slots may be null at this point. NEON is switched on again because one test
  // turns it off.
  void TearDown() override {
    for (ZuImage** img : {&model.histograms, &model.gradMeanX, &model.gradMeanY,
                          &model.learnCount, &model.difference, &model.changeAge})
      zuImageAlloc_Release(img);
    inst.tearDown();
    zuSimd_SetEnabled(3);
  }
  // A frame of one colour with an optional rectangle of another.
  cv::Mat scene(cv::Vec3b bg, cv::Rect box = {}, cv::Vec3b fg = {}) {
    // Colours are in Y, Cr, Cb order, the format the storage is set up with. An empty box, the
    // default, gives a frame of one colour.
    cv::Mat m(H, W, CV_8UC3, cv::Scalar(bg[0], bg[1], bg[2]));
    if (box.area() > 0) m(box).setTo(cv::Scalar(fg[0], fg[1], fg[2]));
    return m;
  }
  // Time is set before the frame starts, so that everything computed for the frame sees the new
  // clock. The matrix is a view over the storage's input plane: copyTo writes into that memory
  // because size and type already agree, and would silently allocate a buffer of its own if they
  // did not.
  void frame(uint32_t now, const cv::Mat& ycc) {
    inst.data->commonData->clock.nowMs = now;
    cv::Mat plane(H, W, CV_8UC3, inst.planes[0].data, inst.planes[0].step);
    ycc.copyTo(plane);
    inst.startFrame();
  }
  // What the engine does at the end of a frame: the storage's frame end, the previous frames
  // and the processed-frame counter.
  void end() {
    // Call this between two frames. Without the copies below, the next frame would have no true
    // previous frame to compare with and motion would be measured against stale pixels.
    ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
    zuCommonData* c = inst.data->commonData;
    ZuImage *gray = nullptr, *color = nullptr;
    ASSERT_EQ(zuCommonStorage_GetGrayImage(inst.data, &gray), 1);
    ASSERT_EQ(zuCommonStorage_GetColorImage(inst.data, &color), 1);
    if (c->prevGrayFrame) view(gray).copyTo(view(c->prevGrayFrame));
    if (c->prevColorFrame) view(color).copyTo(view(c->prevColorFrame));
    ++c->processedFrames;
  }
  cv::Mat fg() { return view(inst.data->commonData->fgMask); }
  // Returns a copy, so the result stays valid when the next frame overwrites the cached image.
  cv::Mat colorFrame() {
    ZuImage* c = nullptr;
    EXPECT_EQ(zuCommonStorage_GetColorImage(inst.data, &c), 1);
    return view(c).clone();
  }
  // The matrix is cloned before the image is released, since the view shares its memory.
  cv::Mat background() {
    ZuImage* out = nullptr;
    EXPECT_EQ(zuImageAlloc_Create(&out, W, H, IPL_DEPTH_8U, 3), 1);
    EXPECT_EQ(zuFGManager_BFG_HistogramBackground(model.histograms, out), 1);
    cv::Mat m = view(out).clone();
    zuImageAlloc_Release(&out);
    return m;
  }
  // Both steps are needed, the mask and the flag that turns it on. Call it after start, which sets
  // up the common data. Pixels outside the rectangle are expected to be zero from the creation of
  // the image.
  void setIgnore(cv::Rect r) {
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->ignoreMask, W, H, IPL_DEPTH_8U, 1), 1);
    view(c->ignoreMask)(r).setTo(255);
    inst.data->inputData->ignoreMaskEnabled = 1;
  }
  // Points into the live image, not at a snapshot, so the bytes change with the next learning or
  // decay call. Arguments are x then y, the reverse of the at(row, column) calls used on the masks
  // beside it.
  const uint8_t* entries(int x, int y) {
    return reinterpret_cast<const uint8_t*>(model.histograms->imageData) +
           y * model.histograms->widthStep + x * kZuBFGHistBytes;
  }
};

// Red and blue differ from the grey by only 10 and 30 in Y, less than the plain luminance limit of
// 42 at sensitivity 80. It is chroma that separates them, by 72 in Cr for red and 62 in Cb for
// blue.
const cv::Vec3b kGrey(90, 128, 128), kRed(80, 200, 100), kBlue(60, 100, 190);

}  // namespace

TEST_F(SparseHistModel, AllocHistogramsMakesAZeroedEntryImage) {
  start();
  EXPECT_EQ(model.histograms->width, 32 * W);
  EXPECT_EQ(model.histograms->height, H);
  EXPECT_EQ(cv::countNonZero(view(model.histograms)), 0);
  ZuImage* slot = nullptr;
  EXPECT_EQ(zuFGManager_BFG_AllocHistograms(0, 5, &slot), -1);
  EXPECT_EQ(zuFGManager_BFG_AllocHistograms(5, -1, &slot), -1);
  // A width that is valid in itself but overflows an int once multiplied by 32 bytes per pixel
  // must be refused before anything is allocated; the slot is still null after all three failures.
  EXPECT_EQ(zuFGManager_BFG_AllocHistograms(0x7fffffff, 1, &slot), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(zuFGManager_BFG_AllocHistograms(4, 4, nullptr), -2);
  ASSERT_EQ(zuFGManager_BFG_AllocHistograms(4, 4, &slot), 1);
  ASSERT_EQ(zuFGManager_BFG_AllocHistograms(2, 3, &slot), 1);  // replaces (no leak)
  EXPECT_EQ(slot->width, 64);
  zuImageAlloc_Release(&slot);
}

TEST_F(SparseHistModel, UnboundOrIncompleteModelsAreRefused) {
  start();
  zuFGManager_BFG empty{};
  for (auto fn : {zuFGManager_BFG_LearnHistograms, zuFGManager_BFG_AddFrameToHistograms,
                  zuFGManager_BFG_DecayHistograms, zuFGManager_BFG_UpdateHistograms,
                  zuFGManager_BFG_UpdateChangeAge, zuFGManager_BFG_ExtractHistograms}) {
    // A null model and a model without its storage give the same code, so a caller sees -2 for
    // "not bound" and -3 for "bound, but an image is missing".
    EXPECT_EQ(fn(nullptr), -2);
    EXPECT_EQ(fn(&empty), -2);
  }
  EXPECT_EQ(zuFGManager_BFG_BuildHistograms(&empty, nullptr), -2);
  frame(0, scene(kGrey));
  // The pointer is parked and put back afterwards, so that the missing image can be tested and the
  // real one is still released at the end.
  ZuImage* entriesKept = model.histograms;
  model.histograms = nullptr;
  EXPECT_EQ(zuFGManager_BFG_LearnHistograms(&model), -3);
  EXPECT_EQ(zuFGManager_BFG_ExtractHistograms(&model), -3);
  EXPECT_EQ(zuFGManager_BFG_DecayHistograms(&model), -3);
  model.histograms = entriesKept;
  ZuImage* small = nullptr;
  // One column too narrow: the frame to learn from must have exactly the model's size.
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 3), 1);
  EXPECT_EQ(zuFGManager_BFG_BuildHistograms(&model, small), -1);
  zuImageAlloc_Release(&small);
}

TEST_F(SparseHistModel, LearningOneFrameGivesTheFrameAsBackground) {
  start();
  const cv::Mat f = scene(kGrey, cv::Rect(5, 5, 20, 20), kRed);
  frame(0, f);
  ASSERT_EQ(zuFGManager_BFG_LearnHistograms(&model), 1);
  EXPECT_EQ(model.coverage, 0);  // first frames: everything inserted, nothing counted
  // The front entry is the colour just learned, so one frame is enough for the background to equal
  // it, red box included.
  EXPECT_EQ(maxDiff(background(), colorFrame()), 0);
  EXPECT_EQ(entries(0, 0)[0], 254);  // inserted, then decayed once
  // The same frame again: nothing is foreground.
  model.learnFrames = 1;
  ASSERT_EQ(zuFGManager_BFG_ExtractHistograms(&model), 1);
  EXPECT_EQ(cv::countNonZero(fg()), 0);
  EXPECT_EQ(cv::countNonZero(view(model.difference)), 0);
  // The samples lie at x = 0, 8, .., 32 and y = 0, 8, 16, 24. That leaves 11 grey ones, and more
  // than 0.9 x 20 = 18 would be needed.
  EXPECT_EQ(model.grayScene, 0);  // 9 of the 20 samples (every 8th pixel and row) are red
}

TEST_F(SparseHistModel, ExtractionMarksAChangedRegionAndCopiesTheSecondMask) {
  for (int team : {1, 4}) {
    SCOPED_TRACE(team);
    start(team);
    frame(0, scene(kGrey));
    // This adds the frame without a learning pass around it, which is enough to give every pixel
    // one entry to be compared with.
    ASSERT_EQ(zuFGManager_BFG_AddFrameToHistograms(&model), 1);
    end();
    const cv::Rect box(10, 7, 12, 9);
    frame(40, scene(kGrey, box, kBlue));
    model.learnFrames = 2;
    ASSERT_EQ(zuFGManager_BFG_ExtractHistograms(&model), 1);
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    // The expected mask is the exact rectangle: the extraction must neither grow nor erode its
    // edges, with one worker or with four.
    want(box).setTo(255);
    EXPECT_EQ(maxDiff(fg(), want), 0);
    EXPECT_EQ(maxDiff(view(inst.data->commonData->fgMask2), want), 0);
    // start runs again in the next round, so the instance is taken down by hand. Resetting both
    // objects leaves TearDown nothing to release twice.
    inst.tearDown();
    for (ZuImage** img : {&model.histograms, &model.gradMeanX, &model.gradMeanY,
                          &model.learnCount, &model.difference})
      zuImageAlloc_Release(img);
    inst = StorageInstance();
    model = zuFGManager_BFG{};
  }
}

TEST_F(SparseHistModel, IgnoreMaskPixelsAreNeitherLearnedNorForeground) {
  start();
  const cv::Rect ignored(0, 0, 8, 6);
  setIgnore(ignored);
  frame(0, scene(kGrey));
  ASSERT_EQ(zuFGManager_BFG_BuildHistograms(&model, inst.storage->color), 1);
  EXPECT_EQ(entries(2, 2)[0], 0);       // not learned
  EXPECT_EQ(entries(20, 20)[0], 254);   // learned and decayed
  end();
  // Every pixel turns red, including the ignored ones, so the hole in the mask can come from the
  // ignore mask alone.
  frame(40, scene(kRed));  // every pixel changes
  ASSERT_EQ(zuFGManager_BFG_ExtractHistograms(&model), 1);
  cv::Mat want(H, W, CV_8U, cv::Scalar(255));
  want(ignored).setTo(0);
  EXPECT_EQ(maxDiff(fg(), want), 0);
  EXPECT_EQ(maxDiff(view(inst.data->commonData->fgMask2), want), 0);
  EXPECT_EQ(view(model.difference).at<uint8_t>(3, 3), 1);
  // The plain decay skips ignored pixels.
  zuSimd_SetEnabled(0);
  // Pixel (2, 0) lies inside the ignored rectangle. It learned nothing, so its weight is set to
  // 200 by hand: an empty entry would stay at 0 with or without the mask and prove nothing.
  uint8_t* e = reinterpret_cast<uint8_t*>(model.histograms->imageData) + 2 * kZuBFGHistBytes;
  e[0] = 200;
  ASSERT_EQ(zuFGManager_BFG_DecayHistograms(&model), 1);
  EXPECT_EQ(e[0], 200);
  // The control pixel outside the rectangle goes from 254 to 253, which shows that the decay did
  // run.
  EXPECT_EQ(entries(20, 20)[0], 253);
}

TEST_F(SparseHistModel, ChangeAgeGrowsWithTextureChangeAndClearsUnderConfirmedObjects) {
  start();
  frame(100, scene(kGrey));
  ASSERT_EQ(zuFGManager_BFG_UpdateChangeAge(&model), 1);
  ASSERT_NE(model.changeAge, nullptr);
  // The first call just creates the grid and takes the time stamp; no interval exists yet, so no
  // cell ages.
  EXPECT_EQ(model.changeAgeSet, 1);
  EXPECT_EQ(model.changeAgeMs, 100u);
  ZuImage* change = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &change), 1);
  EXPECT_EQ(model.changeAge->width, change->width);
  EXPECT_EQ(cv::countNonZero(view(model.changeAge)), 0);
  // Every cell aged by hand; 100 ms later: n = floor(100 / 15) = 6 steps, the stamp moves 90 ms.
  // A cell without texture change loses 6, one with a change gains 6, up to 255.
  view(model.changeAge).setTo(200);
  // 250 + 6 = 256 would wrap to 0 in a byte, which makes this the cell that tests the upper limit.
  view(model.changeAge).at<uint8_t>(6, 7) = 250;
  end();
  frame(200, scene(kGrey));
  ZuImage* changed = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureChangeMask(inst.data, &changed), 1);
  ASSERT_EQ(cv::countNonZero(view(changed)), 0) << "a flat scene changes no texture";
  view(changed).at<uint8_t>(5, 5) = 255;  // this frame's texture changes, as the grid holds them
  view(changed).at<uint8_t>(6, 7) = 255;
  ASSERT_EQ(zuFGManager_BFG_UpdateChangeAge(&model), 1);
  // The stamp moves by whole steps, 6 x 15 = 90 ms, and not to the current time. The 10 ms left
  // over count towards the next step, so ageing does not run slow when frames come at odd
  // intervals.
  EXPECT_EQ(model.changeAgeMs, 190u);
  EXPECT_EQ(view(model.changeAge).at<uint8_t>(0, 0), 194);
  EXPECT_EQ(view(model.changeAge).at<uint8_t>(5, 5), 206);
  EXPECT_EQ(view(model.changeAge).at<uint8_t>(6, 7), 255) << "saturates";
  // An object confirmed after its last rejection zeroes its cells; one rejected after its
  // confirmation does not.
  zuObject o{};
  o.confirmTime = 150;
  o.rejectTime = 100;
  o.blob.box = ZuRect{0, 0, 3, 3};
  ASSERT_EQ(zuObjectList_Add(inst.data->commonData->objectList, &o), 1);
  zuObject p{};
  p.confirmTime = 100;
  p.rejectTime = 150;
  // The second object sits in the opposite corner, so cells wrongly cleared for it cannot hide
  // among those cleared for the first.
  p.blob.box = ZuRect{W - 4, H - 4, 3, 3};
  ASSERT_EQ(zuObjectList_Add(inst.data->commonData->objectList, &p), 1);
  end();
  // 204 - 190 = 14 ms is less than one step, so ages must not move. The clearing under confirmed
  // objects has to happen all the same.
  frame(204, scene(kGrey));  // 14 ms after the stamp of 190: no ageing step
  ASSERT_EQ(zuFGManager_BFG_UpdateChangeAge(&model), 1);
  EXPECT_EQ(model.changeAgeMs, 190u);
  const cv::Mat age = view(model.changeAge);
  const int cols = age.cols, rows = age.rows;
  // Box (0, 0)-(4, 4) widened: cells 0 .. ceil(cols x 4 / W).
  const int cx1 = std::min((cols * 4 + W - 1) / W, cols - 1);
  // Adding H - 1 before the division rounds up: ten rows over 30 pixels would give (40 + 29) / 30
  // = 2. The minimum keeps the index inside a coarse grid.
  const int cy1 = std::min((rows * 4 + H - 1) / H, rows - 1);
  // Makes sure that the cells marked by hand at (5, 5) and (7, 6) lie outside the cleared corner,
  // since the expected ages below depend on it.
  ASSERT_LT(cx1, 5);
  ASSERT_LT(cy1, 5);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int aged = y == 5 && x == 5 ? 206 : y == 6 && x == 7 ? 255 : 194;
      EXPECT_EQ(age.at<uint8_t>(y, x), (x <= cx1 && y <= cy1) ? 0 : aged) << x << "," << y;
    }
}

TEST_F(SparseHistModel, ContinuousUpdateFollowsTheAbsorbMasks) {
  start();
  frame(0, scene(kGrey));
  ASSERT_EQ(zuFGManager_BFG_AddFrameToHistograms(&model), 1);
  end();
  zuCommonData* c = inst.data->commonData;
  // A red patch appears. Allowed pixels absorb it, blocked ones (even when allowed) do not.
  const cv::Rect patch(4, 4, 16, 10);
  frame(40, scene(kGrey, patch, kRed));
  // Along row 5 the patch has three parts: columns 4 to 7 are allowed, 8 to 11 are allowed and
  // blocked, and 12 to 19 are neither.
  view(c->work8U4)(cv::Rect(4, 4, 8, 10)).setTo(1);  // allow
  view(c->work8U5)(cv::Rect(8, 4, 4, 10)).setTo(1);  // block
  view(c->work16U2).setTo(500);
  ASSERT_EQ(zuFGManager_BFG_UpdateHistograms(&model), 1);
  const uint8_t* absorbedPx = entries(5, 5);
  // Red was inserted as the new front at 255 and the update decayed it once. An absorbed pixel is
  // also marked 255 in work8U2 and its counter in work16U2 goes from 500 to 0.
  EXPECT_EQ(absorbedPx[0], 254);
  EXPECT_EQ(absorbedPx[1], kRed[0]);
  EXPECT_EQ(view(c->work8U2).at<uint8_t>(5, 5), 255);
  EXPECT_EQ(view(c->work16U2).at<uint16_t>(5, 5), 0);
  EXPECT_EQ(entries(9, 5)[1], kGrey[0]);  // blocked
  // The indices are row 5, column 9, the same pixel as entries(9, 5). A blocked pixel keeps its
  // old colour and its counter.
  EXPECT_EQ(view(c->work8U2).at<uint8_t>(5, 9), 0);
  EXPECT_EQ(view(c->work16U2).at<uint16_t>(5, 9), 500);
}

TEST_F(SparseHistModel, LearningCountsCalmPixelsOnceMotionExclusionStarts) {
  start();
  const cv::Rect ignored(0, 0, 4, 30);  // 10 % of the frame
  setIgnore(ignored);
  uint32_t t = 0;
  // These four frames run with learnFrames 0 to 3 at 0 to 300 ms, short of both conditions, so
  // learning takes place without any count.
  for (int f = 0; f < 4; ++f, t += 100) {
    frame(t, scene(kGrey));
    model.learnFrames = f;
    ASSERT_EQ(zuFGManager_BFG_LearnHistograms(&model), 1);
    EXPECT_EQ(model.coverage, 0) << f;  // before motion exclusion nothing is counted
    EXPECT_EQ(cv::countNonZero(view(model.learnCount)), 0);
    end();
  }
  // Motion exclusion from learnFrames 4 and more than 10 x 100 ms after the start: the calm
  // scene has no moving cell, so every pixel outside the ignore mask counts and its count rises.
  for (int k = 1; k <= 3; ++k) {
    // Times 1100, 1200 and 1300 ms go with learnFrames 4, 5 and 6, so both conditions hold from
    // the first round on.
    t = 1000 + 100 * k;
    frame(t, scene(kGrey));
    model.learnFrames = 3 + k;
    ASSERT_EQ(zuFGManager_BFG_LearnHistograms(&model), 1);
    // Four of the 40 columns are ignored, so 1080 of the 1200 pixels count, which is 90 percent.
    EXPECT_EQ(model.coverage, 90) << k;
    EXPECT_EQ(view(model.learnCount).at<uint8_t>(10, 20), k);
    EXPECT_EQ(view(model.learnCount).at<uint8_t>(10, 2), 0);
    end();
  }
  // Counts stop at 127.
  view(model.learnCount).setTo(127);
  // One more calm frame on counts already at 127: another increment would give 128, so the limit
  // has to hold in the addition itself.
  frame(t + 100, scene(kGrey));
  ASSERT_EQ(zuFGManager_BFG_LearnHistograms(&model), 1);
  EXPECT_EQ(view(model.learnCount).at<uint8_t>(10, 20), 127);
  // Motion mode needs the previous colour frame.
  end();
  frame(t + 200, scene(kGrey));
  // Released after the frame has started, so the missing previous image is the one thing that can
  // make this call fail.
  zuImageAlloc_Release(&inst.data->commonData->prevColorFrame);
  EXPECT_EQ(zuFGManager_BFG_LearnHistograms(&model), -3);
}

TEST_F(SparseHistModel, ContinuousUpdateAbsorptionRules) {
  // Motion everywhere (every motion cell set), so only the persistent-change counter, the allow
  // mask and still objects make a pixel absorbable. One pixel per case along row 5.
  struct Case {
    // persistent, region and footprint are the bytes written into the activity level, the motion
    // region mask and the footprint image. stationaryOn is a setting and not a pixel value, so it
    // selects the pass in which the case runs.
    int persistent, allow, block, region, footprint, stationaryOn;
    bool absorbed;
    const char* why;
  } cases[] = {
      {0, 0, 0, 0, 0, 1, false, "moving cell, nothing else"},
      {255, 0, 0, 0, 0, 1, true, "persistent change 255"},
      {254, 0, 0, 0, 0, 1, false, "persistent change 254"},
      {0, 1, 0, 0, 0, 1, true, "allow mask"},
      {0, 1, 0, 0, 58, 1, true, "allow mask, footprint age 58"},
      {0, 1, 0, 0, 59, 1, false, "allow mask, footprint age 59"},
      {0, 1, 0, 0, 0x80 | 10, 1, true, "footprint: only the low six bits count"},
      {0, 1, 1, 0, 0, 1, false, "block mask wins"},
      {0, 0, 0, 4, 63, 1, true, "still object (4), stationary learning on"},
      {0, 0, 0, 5, 63, 1, true, "still object (5), stationary learning on"},
      {0, 0, 0, 4, 0, 0, false, "still object, stationary learning off"},
      {0, 1, 0, 4, 0, 0, true, "stationary learning off, allow mask"},
      {0, 0, 1, 5, 0, 1, false, "still object, blocked"},
  };
  // The setting holds for a whole instance, so each value gets a fresh one, and each case is
  // checked in the pass that matches it.
  for (int stationaryOn : {1, 0}) {
    SCOPED_TRACE(stationaryOn);
    start();
    zuInputData* s = inst.data->inputData;
    zuCommonData* c = inst.data->commonData;
    s->bgLearnStationaryObjs = stationaryOn;
    frame(0, scene(kGrey));
    ASSERT_EQ(zuFGManager_BFG_AddFrameToHistograms(&model), 1);
    end();
    // The whole frame turns red, so an absorbed pixel shows red in its front entry and a refused
    // one keeps its grey.
    frame(40, scene(kRed));
    // Fetch this frame's cached images and overwrite them with the cases.
    ZuImage *cells = nullptr, *region = nullptr, *footprint = nullptr, *grid = nullptr;
    // The images are fetched before they are overwritten: the getters fill them for this frame and
    // keep them, so the update then finds the values written here and does not compute its own.
    ASSERT_EQ(zuCommonStorage_GetMotionCellMask(inst.data, &cells), 1);
    ASSERT_EQ(zuCommonStorage_UpdateTextureGrid(inst.data, &grid), 1);
    ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, &region,
                                                  1000 * s->bgLearnStatObjsSpeed, 1), 1);
    ASSERT_EQ(zuCommonStorage_GetObjectFootprintImage(inst.data, &footprint), 1);
    ASSERT_NE(inst.storage->activityLevel, nullptr);
    view(cells).setTo(1);
    view(region).setTo(0);
    view(inst.storage->activityLevel).setTo(0);
    int x = 0;
    for (const Case& k : cases) {
      // Both loops skip the same cases, and x advances only for those that run, so column x stands
      // for the same case when the results are read.
      if (k.stationaryOn != stationaryOn) continue;
      view(inst.storage->activityLevel).at<uint8_t>(5, x) = static_cast<uint8_t>(k.persistent);
      view(c->work8U4).at<uint8_t>(5, x) = static_cast<uint8_t>(k.allow);
      view(c->work8U5).at<uint8_t>(5, x) = static_cast<uint8_t>(k.block);
      view(region).at<uint8_t>(5, x) = static_cast<uint8_t>(k.region);
      view(footprint).at<uint8_t>(5, x) = static_cast<uint8_t>(k.footprint);
      ++x;
    }
    ASSERT_EQ(zuFGManager_BFG_UpdateHistograms(&model), 1);
    x = 0;
    for (const Case& k : cases) {
      if (k.stationaryOn != stationaryOn) continue;
      const bool want = k.absorbed;
      EXPECT_EQ(entries(x, 5)[1], want ? kRed[0] : kGrey[0]) << k.why;
      EXPECT_EQ(view(c->work8U2).at<uint8_t>(5, x), want ? 255 : 0) << k.why;
      // Absorbing a pixel also clears its footprint age; otherwise the byte must stay exactly as
      // written, bit 7 included.
      EXPECT_EQ(view(footprint).at<uint8_t>(5, x), want ? 0 : k.footprint) << k.why;
      const int p = view(inst.storage->activityLevel).at<uint8_t>(5, x);
      // A counter that reached 255 is set back to 252, so it has to climb again before it can
      // trigger the next absorption. Every lower value is left alone.
      EXPECT_EQ(p, k.persistent == 255 ? 252 : k.persistent) << k.why;
      ++x;
    }
    EXPECT_EQ(entries(30, 20)[1], kGrey[0]);  // moving cell, calm elsewhere
    inst.tearDown();
    for (ZuImage** img : {&model.histograms, &model.gradMeanX, &model.gradMeanY,
                          &model.learnCount, &model.difference, &model.changeAge})
      zuImageAlloc_Release(img);
    inst = StorageInstance();
    model = zuFGManager_BFG{};
  }
}

TEST_F(SparseHistModel, WideCeilingViewKeepsMovingPartsOfObjectBoxes) {
  // The two rounds differ in cameraView alone, 2 and then 1, with the field of view at 2 in both,
  // so a difference in the mask is due to that setting.
  for (int wide : {0, 1}) {
    SCOPED_TRACE(wide);
    start();
    zuInputData* s = inst.data->inputData;
    s->cameraView = wide ? 1 : 2;
    s->cameraFieldOfView = 2;
    frame(0, scene(kGrey));
    end();
    frame(10, scene(kGrey));  // the motion history's first update only starts its clock
    end();
    // A long-running instance: the running mean difference follows a new change slowly.
    inst.data->commonData->processedFrames = 200;
    // A patch changes; the model learns the new frame at once, so only the motion can make the
    // patch foreground: the part of it inside the object's box.
    const cv::Rect patch(8, 6, 20, 14);
    frame(40, scene(kGrey, patch, kBlue));
    // After this the patch's colour is in the front entry, and the histogram comparison by itself
    // would return an empty mask.
    ASSERT_EQ(zuFGManager_BFG_BuildHistograms(&model, inst.storage->color), 1);
    zuObject o{};
    o.blob.box = ZuRect{4, 4, 14, 14};  // covers the patch's left part: columns 4..18, rows 4..18
    ASSERT_EQ(zuObjectList_Add(inst.data->commonData->objectList, &o), 1);
    ASSERT_EQ(zuFGManager_BFG_ExtractHistograms(&model), 1);
    const cv::Mat m = fg();
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(19, 0, W - 19, H))), 0);  // right of the box
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 19, W, H - 19))), 0);  // below the box
    const cv::Rect core(10, 8, 7, 9);  // inside both the box and the patch, away from edges
    // With the wide ceiling view all 7 x 9 = 63 pixels of the core must be foreground; with the
    // other view none may be, which shows that the patch was learned.
    EXPECT_EQ(cv::countNonZero(m(core)), wide ? core.area() : 0);
    EXPECT_EQ(maxDiff(view(inst.data->commonData->fgMask2), m), 0);
    inst.tearDown();
    for (ZuImage** img : {&model.histograms, &model.gradMeanX, &model.gradMeanY,
                          &model.learnCount, &model.difference, &model.changeAge})
      zuImageAlloc_Release(img);
    inst = StorageInstance();
    model = zuFGManager_BFG{};
  }
}
