#include "zuTextureChange.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zuImageAlloc.h"

namespace {

// The four gradient images (8-bit signed, internal) and the two masks of one size.
struct Gradients {
  ZuImage* img[4] = {};  // fdx, fdy, bdx, bdy
  ZuImage* strong = nullptr;
  ZuImage* same = nullptr;
  int w, h;
  Gradients(int w_, int h_) : w(w_), h(h_) {
    for (ZuImage*& i : img) EXPECT_EQ(zuImageAlloc_Create(&i, w, h, IPL_DEPTH_8S, 1), 1);
    EXPECT_EQ(zuImageAlloc_Create(&strong, w, h, IPL_DEPTH_8U, 1), 1);
    EXPECT_EQ(zuImageAlloc_Create(&same, w, h, IPL_DEPTH_8U, 1), 1);
  }
  ~Gradients() {
    for (ZuImage*& i : img) zuImageAlloc_Release(&i);
    zuImageAlloc_Release(&strong);
    zuImageAlloc_Release(&same);
  }
  int8_t& at(int k, int x, int y) { return reinterpret_cast<int8_t*>(img[k]->imageData)[y * img[k]->widthStep + x]; }
  uint8_t& strongAt(int x, int y) { return reinterpret_cast<uint8_t*>(strong->imageData)[y * strong->widthStep + x]; }
  uint8_t& sameAt(int x, int y) { return reinterpret_cast<uint8_t*>(same->imageData)[y * same->widthStep + x]; }
  void random(uint32_t seed, int lo = -100, int hi = 100) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> g(lo, hi);
    for (int k = 0; k < 4; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(k, x, y) = static_cast<int8_t>(g(rng));
  }
  void fillMasks(uint8_t v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) strongAt(x, y) = sameAt(x, y) = v;
  }
  zuEngineResult compute() {
    return zuTextureChange_Compute(img[0], img[1], img[2], img[3], strong, same);
  }
};

// A neighbourhood: (fdx, fdy, bdx, bdy) at the diagonal neighbours (x-1,y-1), (x+1,y-1),
// (x-1,y+1), (x+1,y+1).
struct Hood {
  int8_t v[4][4];  // [neighbour][fdx, fdy, bdx, bdy]
};
const int kDx[4] = {-1, 1, -1, 1};
const int kDy[4] = {-1, -1, 1, 1};

void place(Gradients& g, const Hood& hood, int x, int y) {
  for (int n = 0; n < 4; ++n)
    for (int k = 0; k < 4; ++k) g.at(k, x + kDx[n], y + kDy[n]) = hood.v[n][k];
}

// The test's own reading of the definition, in double precision.
struct Reference {
  long d, ef, eb;
  double q;       // 200 D / (Ef + Eb)
  int change;
  double root;    // sqrt(1100 E)
};
Reference reference(Gradients& g, int x, int y, bool frameEnergyOnly = false) {
  Reference r{0, 0, 0, 0.0, 100, 0.0};
  for (int n = 0; n < 4; ++n) {
    const long fx = g.at(0, x + kDx[n], y + kDy[n]), fy = g.at(1, x + kDx[n], y + kDy[n]);
    const long bx = g.at(2, x + kDx[n], y + kDy[n]), by = g.at(3, x + kDx[n], y + kDy[n]);
    r.d += fx * bx + fy * by;
    r.ef += fx * fx + fy * fy;
    r.eb += bx * bx + by * by;
  }
  if (r.d > 0) {
    r.q = 200.0 * static_cast<double>(r.d) / static_cast<double>(r.ef + r.eb);
    r.change = 100 - static_cast<int>(std::floor(r.q));
  }
  const long e = frameEnergyOnly ? r.ef : std::max(r.ef, r.eb);
  r.root = std::sqrt(1100.0 * static_cast<double>(e));
  return r;
}

class TextureChange : public ::testing::Test {
 protected:
  void SetUp() override { zuSimd_Detect(); }
  void TearDown() override { zuSimd_SetEnabled(3); }
};

// Hand-worked pixels of the plain test.
TEST_F(TextureChange, PixelTestTable) {
  zuSimd_SetEnabled(0);
  struct Case {
    const char* why;
    Hood hood;
    int divisor, threshold, frameEnergyOnly;
    int changed, strong, same;
  };
  // f = b = (60, 60) everywhere: D = Ef = Eb = 28800, change 0, v = trunc(sqrt(31680000)) = 5628.
  const Hood same60 = {{{60, 60, 60, 60}, {60, 60, 60, 60}, {60, 60, 60, 60}, {60, 60, 60, 60}}};
  const Hood opposite = {{{60, 60, -60, -60}, {60, 60, -60, -60}, {60, 60, -60, -60}, {60, 60, -60, -60}}};
  const Hood flatOverTexture = {{{0, 0, 60, 60}, {0, 0, 60, 60}, {0, 0, 60, 60}, {0, 0, 60, 60}}};
  // Orthogonal weak texture: D = 0, change 100, Ef = Eb = 400, v = trunc(sqrt(440000)) = 663.
  const Hood weak = {{{10, 0, 0, 10}, {10, 0, 0, 10}, {0, 10, 10, 0}, {0, 10, 10, 0}}};
  // f = (60, 0) twice against b = (30, 0) there: D = 3600, Ef = 7200, Eb = 1800:
  // q = 200 * 3600 / 9000 = 80, change 20 (same); E = 7200, v = trunc(sqrt(7920000)) = 2814.
  const Hood similar = {{{60, 0, 30, 0}, {60, 0, 30, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  // Only one of the two matches: D = 1800, Ef = 7200, Eb = 1800: q = 40, change 60: changed
  // (60 x 100 > 5000), neither strong nor same.
  const Hood middle = {{{60, 0, 30, 0}, {60, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 30}}};
  const Case cases[] = {
      {"identical texture", same60, 900, 2000, 0, 0, 0, 1},
      {"all zero: nothing energetic, factor 0", {}, 900, 2000, 0, 0, 0, 0},
      {"opposite gradients: D < 0, change 100", opposite, 900, 2000, 0, 1, 1, 0},
      {"flat frame over textured reference: E from the reference", flatOverTexture, 900, 2000, 0, 1, 1, 0},
      {"flat frame, frame energy only: not energetic", flatOverTexture, 900, 2000, 1, 0, 0, 0},
      {"weak texture: 663 / 900 = 0", weak, 900, 2000, 0, 0, 0, 0},
      {"weak texture: 100 x 663 / 10 > 5000", weak, 10, 2000, 0, 1, 0, 0},
      {"weak texture: 100 x 663 / 14 = 4700", weak, 14, 2000, 0, 0, 0, 0},
      {"weak texture above a low threshold", weak, 900, 662, 0, 1, 1, 0},
      {"weak texture at the threshold is not energetic", weak, 900, 663, 0, 0, 0, 0},
      {"similar texture: change 20", similar, 900, 2000, 0, 0, 0, 1},
      {"change 60: changed, neither strong nor same", middle, 900, 2000, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Gradients g(5, 4);
    place(g, c.hood, 2, 2);
    int changed = -1, strong = -1, same = -1;
    ASSERT_EQ(zuTextureChange_TestPixel(c.divisor, g.img[0], g.img[1], g.img[2], g.img[3], 2, 2,
                                        c.threshold, c.frameEnergyOnly, &changed, &strong, &same),
              1);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(strong, c.strong);
    EXPECT_EQ(same, c.same);
    // strong and same are optional.
    changed = -1;
    ASSERT_EQ(zuTextureChange_TestPixel(c.divisor, g.img[0], g.img[1], g.img[2], g.img[3], 2, 2,
                                        c.threshold, c.frameEnergyOnly, &changed, nullptr, nullptr),
              1);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST_F(TextureChange, PixelTestRefusesBadArguments) {
  Gradients g(5, 5);
  Gradients other(6, 5);
  ZuImage* u8 = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&u8, 5, 5, IPL_DEPTH_8U, 1), 1);
  ZuImage** i = g.img;
  int changed = 7;
  EXPECT_EQ(zuTextureChange_TestPixel(900, nullptr, i[1], i[2], i[3], 2, 2, 2000, 0, &changed, nullptr, nullptr), -2);
  EXPECT_EQ(zuTextureChange_TestPixel(900, i[0], i[1], i[2], i[3], 2, 2, 2000, 0, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(zuTextureChange_TestPixel(900, i[0], other.img[1], i[2], i[3], 2, 2, 2000, 0, &changed, nullptr, nullptr), -1);
  EXPECT_EQ(zuTextureChange_TestPixel(900, i[0], i[1], u8, i[3], 2, 2, 2000, 0, &changed, nullptr, nullptr), -1);
  EXPECT_EQ(zuTextureChange_TestPixel(0, i[0], i[1], i[2], i[3], 2, 2, 2000, 0, &changed, nullptr, nullptr), -1);
  // Pixels without their four diagonal neighbours.
  const int bad[][2] = {{0, 2}, {2, 0}, {4, 2}, {2, 4}, {-1, 2}, {2, 99}};
  for (const auto& p : bad)
    EXPECT_EQ(zuTextureChange_TestPixel(900, i[0], i[1], i[2], i[3], p[0], p[1], 2000, 0, &changed, nullptr, nullptr), -1);
  EXPECT_EQ(changed, 7);
  // Images that share a size but not a row step.
  ZuImage* wide = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wide, 40, 5, IPL_DEPTH_8S, 1), 1);
  ZuImage view = *wide;
  view.width = 5;
  view.imageSize = view.widthStep * 5;
  EXPECT_EQ(zuTextureChange_TestPixel(900, i[0], i[1], i[2], &view, 2, 2, 2000, 0, &changed, nullptr, nullptr), -1);
  zuImageAlloc_Release(&wide);
  zuImageAlloc_Release(&u8);
}

// The whole-image test equals the definition on every interior pixel and leaves the border and
// the unset mask pixels as they were.
TEST_F(TextureChange, ComputeMatchesTheDefinition) {
  zuSimd_SetEnabled(0);
  const int sizes[][2] = {{3, 3}, {4, 3}, {17, 9}, {38, 21}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    Gradients g(s[0], s[1]);
    g.random(static_cast<uint32_t>(s[0] * 100 + s[1]));
    g.fillMasks(7);
    ASSERT_EQ(g.compute(), 1);
    int strongSeen = 0, sameSeen = 0;
    for (int y = 0; y < g.h; ++y) {
      for (int x = 0; x < g.w; ++x) {
        uint8_t wantStrong = 7, wantSame = 7;
        if (x >= 1 && y >= 1 && x <= g.w - 2 && y <= g.h - 2) {
          const Reference r = reference(g, x, y);
          const bool energetic = std::floor(r.root) > 2000;
          if (energetic && r.change > 90) wantStrong = 255;
          if (energetic && r.change <= 30) wantSame = 255;
        }
        strongSeen += wantStrong == 255;
        sameSeen += wantSame == 255;
        EXPECT_EQ(g.strongAt(x, y), wantStrong) << x << ", " << y;
        EXPECT_EQ(g.sameAt(x, y), wantSame) << x << ", " << y;
      }
    }
    if (s[0] > 10) {
      EXPECT_GT(strongSeen, 0);
      EXPECT_GT(sameSeen + strongSeen, 0);
    }
  }
}

TEST_F(TextureChange, ComputeOnThreeByThreeTestsTheCentreOnly) {
  zuSimd_SetEnabled(0);
  Gradients g(3, 3);
  // Opposite texture at the four corners: the centre is strong.
  const Hood opposite = {{{60, 60, -60, -60}, {60, 60, -60, -60}, {60, 60, -60, -60}, {60, 60, -60, -60}}};
  place(g, opposite, 1, 1);
  ASSERT_EQ(g.compute(), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(g.strongAt(x, y), (x == 1 && y == 1) ? 255 : 0);
      EXPECT_EQ(g.sameAt(x, y), 0);
    }
}

TEST_F(TextureChange, ComputeChecksItsImages) {
  for (int neon = 0; neon <= 1; ++neon) {
    zuSimd_SetEnabled(neon ? 3 : 0);
    Gradients g(9, 6);
    Gradients small(9, 5);
    ZuImage** i = g.img;
    EXPECT_EQ(zuTextureChange_Compute(i[0], i[1], i[2], nullptr, g.strong, g.same), -2);
    EXPECT_EQ(zuTextureChange_Compute(i[0], i[1], i[2], i[3], nullptr, g.same), -2);
    EXPECT_EQ(zuTextureChange_Compute(i[0], i[1], i[2], i[3], g.strong, nullptr), -2);
    EXPECT_EQ(zuTextureChange_Compute(i[0], small.img[1], i[2], i[3], g.strong, g.same), -1);
    EXPECT_EQ(zuTextureChange_Compute(i[0], i[1], i[2], i[3], small.strong, g.same), -1);
    EXPECT_EQ(zuTextureChange_Compute(i[0], i[1], i[2], i[3], g.strong, i[0]), -1);  // 8S mask
    // Fewer than 3 rows: nothing to test.
    Gradients flat(9, 2);
    flat.random(5);
    flat.fillMasks(7);
    EXPECT_EQ(flat.compute(), 1);
    EXPECT_EQ(flat.strongAt(4, 1), 7);
    EXPECT_EQ(flat.sameAt(4, 0), 7);
  }
}

#if ZU_HAVE_NEON

// Tight host-style images whose last row ends at an inaccessible page, so a read past a row's
// end faults.
struct GuardedImage {
  void* map = nullptr;
  size_t mapSize = 0;
  IplImage header;
  GuardedImage(int w, int h) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(w) * h;
    const size_t pages = (bytes + page - 1) / page;
    mapSize = (pages + 1) * page;
    map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    mprotect(static_cast<char*>(map) + pages * page, page, PROT_NONE);
    char* data = static_cast<char*>(map) + pages * page - bytes;
    cvInitImageHeader(&header, cvSize(w, h), IPL_DEPTH_8S, 1);
    cvSetData(&header, data, w);
  }
  ~GuardedImage() { munmap(map, mapSize); }
};

// Away from the thresholds the NEON test gives the plain test's masks; it writes every interior
// pixel (0 or 255) and zeroes the last column, leaving column 0 and the first and last rows.
TEST_F(TextureChange, NeonMatchesPlainAwayFromThresholds) {
  ASSERT_TRUE(zuSimd_IsAvailable());
  const int sizes[][2] = {{3, 3}, {5, 4}, {7, 5}, {8, 3}, {11, 6}, {13, 9}, {19, 7}, {37, 12}, {70, 5}};
  int compared = 0, skipped = 0;
  for (const auto& s : sizes) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " seed " << seed);
      Gradients g(s[0], s[1]);
      g.random(seed * 977u + static_cast<uint32_t>(s[0]));
      zuSimd_SetEnabled(0);
      g.fillMasks(0);
      ASSERT_EQ(g.compute(), 1);
      std::vector<uint8_t> plainStrong, plainSame;
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
          plainStrong.push_back(g.strongAt(x, y));
          plainSame.push_back(g.sameAt(x, y));
        }
      zuSimd_SetEnabled(3);
      g.fillMasks(7);
      ASSERT_EQ(g.compute(), 1);
      for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
          const size_t k = static_cast<size_t>(y * g.w + x);
          if (y == 0 || y == g.h - 1 || x == 0) {
            EXPECT_EQ(g.strongAt(x, y), 7);
            EXPECT_EQ(g.sameAt(x, y), 7);
            continue;
          }
          if (x == g.w - 1) {
            EXPECT_EQ(g.strongAt(x, y), 0);
            EXPECT_EQ(g.sameAt(x, y), 0);
            continue;
          }
          const Reference r = reference(g, x, y);
          const bool nearEnergy = std::fabs(r.root - 2000.0) < 20.0;
          const bool nearQuotient = r.d > 0 && (std::fabs(r.q - 10.0) < 1e-3 || std::fabs(r.q - 70.0) < 1e-3);
          if (nearEnergy || nearQuotient) {
            ++skipped;
            EXPECT_TRUE(g.strongAt(x, y) == 0 || g.strongAt(x, y) == 255);
            EXPECT_TRUE(g.sameAt(x, y) == 0 || g.sameAt(x, y) == 255);
            continue;
          }
          ++compared;
          EXPECT_EQ(g.strongAt(x, y), plainStrong[k]) << x << ", " << y;
          EXPECT_EQ(g.sameAt(x, y), plainSame[k]) << x << ", " << y;
        }
      }
    }
  }
  EXPECT_GT(compared, 2000);
  EXPECT_LT(skipped, compared / 20);
}

// Host-style images without row padding: the NEON test stays inside every row.
TEST_F(TextureChange, NeonReadsStayInsideTightRows) {
  zuSimd_SetEnabled(3);
  for (int w : {3, 4, 7, 9, 10, 23}) {
    SCOPED_TRACE(w);
    const int h = 4;
    GuardedImage img[4] = {GuardedImage(w, h), GuardedImage(w, h), GuardedImage(w, h), GuardedImage(w, h)};
    for (GuardedImage& gi : img) std::memset(gi.header.imageData, 50, static_cast<size_t>(w) * h);
    std::memset(img[2].header.imageData, -50, static_cast<size_t>(w) * h);  // opposite bdx
    Gradients masks(w, h);
    ASSERT_EQ(zuTextureChange_ComputeNeon(&img[0].header, &img[1].header, &img[2].header,
                                          &img[3].header, masks.strong, masks.same),
              1);
    // fdx = fdy = 50, bdx = -50, bdy = 50: D = 0, change 100, E = 4 x 5000, energetic: strong.
    for (int y = 1; y <= h - 2; ++y)
      for (int x = 1; x <= w - 2; ++x) EXPECT_EQ(masks.strongAt(x, y), 255) << x << ", " << y;
  }
}

// Pixels near the thresholds, where the estimates decide. The NEON results were worked out from
// the architecture's definitions of VRSQRTE, VRECPE and VRECPS (8-bit estimate tables, two
// refinement steps) and recorded; the plain results come from the exact arithmetic.
TEST_F(TextureChange, NeonNearThresholdTable) {
  struct Case {
    const char* why;
    Hood hood;  // lane 0's neighbours
    int divisor;
    uint16_t changed;
    int32_t change;
    uint32_t energyBits;
    int plainChanged, plainStrong, plainSame;  // with this divisor and threshold 2000
  };
  const Case cases[] = {
      // D = 400, Ef = Eb = 4000: 200 D / (Ef + Eb) is exactly 10; the refined reciprocal comes
      // out a little below, so NEON gives change 91 (strong), the plain test 90 (not strong).
      {"quotient exactly 10", {{{20, 0, 20, 0}, {60, 0, 0, 0}, {0, 0, 0, 60}, {0, 0, 0, 0}}}, 900,
       0xFFFF, 91, 0x4502de32u, 1, 0, 0},
      // D = 2688, Ef = Eb = 3840: quotient exactly 70: NEON change 31 (not same), plain 30 (same).
      {"quotient exactly 70", {{{48, 0, 56, 0}, {32, 16, 0, 0}, {0, 0, 24, 8}, {16, 0, 0, 8}}}, 900,
       0, 31, 0x4500a78cu, 0, 0, 1},
      // E = 3652: sqrt(4017200) = 2004.3 is energetic; the estimate 1999.83 is not.
      {"energy just above the threshold", {{{60, 6, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 900,
       0, 100, 0x44f9fab4u, 1, 1, 0},
      // E = 2127 with divisor 30: plain 1529 / 30 = 50 (not changed), the estimate 1530.68 / 30
      // gives 51 (changed).
      {"weak factor 51 by the estimate", {{{46, 3, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 30,
       0xFFFF, 100, 0x44bf55c2u, 0, 0, 0},
      // E = 2130: plain 1530 / 30 = 51 (changed), the estimate 1528.37 / 30 gives 50.
      {"weak factor 50 by the estimate", {{{46, 3, 0, 0}, {2, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 30,
       0, 100, 0x44bf0bd6u, 1, 0, 0},
      // Far from every threshold both agree: identical texture and all zero (energy 0).
      {"identical texture", {{{60, 60, 60, 60}, {60, 60, 60, 60}, {60, 60, 60, 60}, {60, 60, 60, 60}}}, 900,
       0, 0, 0x45b014e8u, 0, 0, 1},
      {"all zero", {}, 900, 0, 100, 0x00000000u, 0, 0, 0},
  };
  zuSimd_SetEnabled(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Three rows of eight columns per image; lane 0 is pixel (1, 1).
    int8_t block[4][3][8];
    std::memset(block, 0, sizeof(block));
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < 4; ++k) block[k][1 + kDy[n]][1 + kDx[n]] = c.hood.v[n][k];
    uint16_t changed[4];
    int32_t change[4];
    float energy[4];
    ASSERT_EQ(zuTextureChange_TestPixelsNeon(c.divisor, block[0][0], block[1][0], block[2][0],
                                             block[3][0], 8, 2000, changed, change, energy),
              1);
    uint32_t bitsOut;
    std::memcpy(&bitsOut, &energy[0], 4);
    EXPECT_EQ(changed[0], c.changed);
    EXPECT_EQ(change[0], c.change);
    EXPECT_EQ(bitsOut, c.energyBits) << energy[0];

    // The plain test on the same pixel.
    Gradients g(3, 3);
    place(g, c.hood, 1, 1);
    int pc = -1, ps = -1, pm = -1;
    ASSERT_EQ(zuTextureChange_TestPixel(c.divisor, g.img[0], g.img[1], g.img[2], g.img[3], 1, 1,
                                        2000, 0, &pc, &ps, &pm),
              1);
    EXPECT_EQ(pc, c.plainChanged);
    EXPECT_EQ(ps, c.plainStrong);
    EXPECT_EQ(pm, c.plainSame);
  }
  uint16_t ch[4];
  int32_t cg[4];
  float en[4];
  int8_t z[24] = {};
  EXPECT_EQ(zuTextureChange_TestPixelsNeon(0, z, z, z, z, 8, 2000, ch, cg, en), -1);
  EXPECT_EQ(zuTextureChange_TestPixelsNeon(900, z, nullptr, z, z, 8, 2000, ch, cg, en), -2);
}

#endif  // ZU_HAVE_NEON

}  // namespace
