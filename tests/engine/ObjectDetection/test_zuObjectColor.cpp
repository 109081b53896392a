// Colour bins of grey levels and saturated colours (pixels given through OpenCV's RGB to YCrCb
// conversion), the palette variant, the blob colour summary, the colour names with their
// hysteresis, and the running object signature over a frame painted by hand.
#include "ObjectDetection/zuObjectColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "../storage_fixture.h"
#include "ObjectDetection/zuObject.h"

namespace {

int pixelBinOfRgb(int r, int g, int b) {
  cv::Mat rgb(1, 1, CV_8UC3, cv::Scalar(r, g, b)), ycc;
  cv::cvtColor(rgb, ycc, cv::COLOR_RGB2YCrCb);
  const cv::Vec3b p = ycc.at<cv::Vec3b>(0, 0);
  int bin = -1;
  zuColorBinFromYCrCb(p[0], p[1], p[2], &bin);
  return bin;
}

TEST(ZuColorBins, GreyLevels) {
  // V = trunc(100 g / 255): at most 19 black; up to 79 grey (V - 20) / 10 + 1; from 80 white.
  const struct {
    int grey, bin;
  } cases[] = {{0, 0},   {50, 0},  {52, 1},  {76, 1},  {105, 3}, {128, 4},
               {178, 5}, {203, 6}, {205, 7}, {255, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grey);
    EXPECT_EQ(pixelBinOfRgb(c.grey, c.grey, c.grey), c.bin);
  }
}

TEST(ZuColorBins, SaturatedColours) {
  const struct {
    int r, g, b, bin;
    const char* why;
  } cases[] = {
      {255, 0, 0, 11, "red: class 0, high saturation and value"},
      {128, 0, 0, 10, "dark red: low value"},
      {255, 128, 0, 15, "orange: hue 30, class 2"},
      {255, 255, 0, 19, "yellow: hue 60, class 4"},
      {0, 255, 0, 23, "green: hue 120, class 6"},
      {0, 255, 255, 27, "cyan: hue 180, class 8"},
      {0, 0, 255, 31, "blue: hue 240, class 10"},
      {255, 0, 255, 35, "magenta: hue 300, class 12"},
      {255, 0, 60, 11, "hue 346 wraps to class 0"},
      {255, 140, 140, 9, "pink: saturation below 66"},
      {10, 10, 12, 0, "very dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(pixelBinOfRgb(c.r, c.g, c.b), c.bin);
  }
}

TEST(ZuColorBins, PaletteVariantDiffersInHueClassAndValue) {
  // Hue 72: class 4 for pixels, class 6 for the palette; the palette's high value needs S > 70.
  EXPECT_EQ(zuColorBinFromHsv(72.0f, 0.5f, 0.5f), 20);
  EXPECT_EQ(zuColorBinFromHsv(72.0f, 0.9f, 0.9f), 23);
  EXPECT_EQ(zuColorBinFromHsv(0.0f, 0.68f, 0.9f), 10);  // S 68: high saturation, low value
  EXPECT_EQ(pixelBinOfRgb(115, 128, 64), 16);            // hue 72, S 0.5, V 0.5
  EXPECT_EQ(pixelBinOfRgb(189, 230, 23), 19);            // hue 72, S 0.9, V 0.9
  float h, s, v;
  zuRgbToHsv(115, 128, 64, &h, &s, &v);
  EXPECT_NEAR(h, 72.2f, 0.1f);
  EXPECT_NEAR(s, 0.5f, 0.01f);
  EXPECT_NEAR(v, 128.0f / 255.0f, 1e-6f);
  zuRgbToHsv(0, 0, 0, &h, &s, &v);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(v, 0.0f);
}

TEST(ZuColorBins, HostileValuesGiveValidBins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float h, s, v;
    int bin;
  } hsv[] = {{nan, 1.0f, 1.0f, 11}, {0.0f, nan, 1.0f, 7}, {0.0f, 1.0f, nan, 0},
             {1e30f, 1.0f, 1.0f, 11}, {-1e30f, 0.0f, 0.5f, 4}, {120.0f, inf, inf, 23}};
  for (const auto& c : hsv) EXPECT_EQ(zuColorBinFromHsv(c.h, c.s, c.v), c.bin);
  const float ycc[][3] = {{nan, nan, nan}, {inf, 128, 128}, {-inf, 0, 0}, {1e30f, -1e30f, 1e30f}};
  for (const auto& c : ycc) {
    int bin = -1;
    zuColorBinFromYCrCb(c[0], c[1], c[2], &bin);
    EXPECT_GE(bin, 0);
    EXPECT_LT(bin, kZuColorBinCount);
  }
  zuColorBinFromYCrCb(0, 0, 0, nullptr);  // no out pointer: nothing written, no crash
}

TEST(ZuColorInfo, FromClustersPicksTheTwoLargestLaterWinningTies) {
  const int means[3][3] = {{255, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  const struct {
    int counts[3];
    int primary, secondary, code;
  } cases[] = {
      {{5, 5, 0}, 1, 0, 47},  // tie: cluster 1 first, cluster 0 second; white is code 47
      {{9, 1, 3}, 0, 2, 41},  // red shares palette bin 11 with (255, 128, 64), the later: 41
      {{2, 2, 2}, 2, 1, 1},   // black is code 1
      {{0, 0, 0}, 2, 1, 1},
  };
  for (const auto& c : cases) {
    zuColorInfo info;
    std::memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(zuColorInfo_FromClusters(means, c.counts, &info), 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(info.primary.val[k], means[c.primary][k]);
      EXPECT_EQ(info.secondary.val[k], means[c.secondary][k]);
    }
    EXPECT_EQ(info.primary.val[3], 0.0);
    EXPECT_EQ(info.colorCode, c.code);
  }
  zuColorInfo info;
  EXPECT_EQ(zuColorInfo_FromClusters(nullptr, cases[0].counts, &info), -2);
  EXPECT_EQ(zuColorInfo_FromClusters(means, nullptr, &info), -2);
  EXPECT_EQ(zuColorInfo_FromClusters(means, cases[0].counts, nullptr), -2);
}

// A sequence of signatures applied to one object: the main colour changes only when the largest
// bin beats 1.2 x the share of the current main bin; the second colour follows at once.
TEST(ZuColorNames, MainColourHysteresis) {
  struct Step {
    std::vector<std::pair<int, int>> bins;  // bin, percent
    int mainBin;                            // expected primaryColorBin afterwards
    int secondBin;                          // table colour expected as secondary (-1: unchanged)
    const char* why;
  };
  const Step steps[] = {
      {{}, -1, -1, "empty signature: nothing set"},
      {{{11, 30}, {4, 20}}, 11, 4, "first colour: red, grey second"},
      {{{11, 30}, {23, 35}}, 11, 11, "35 is not above 36: red stays, second follows"},
      {{{11, 30}, {23, 36}}, 11, 11, "36 is not above 36"},
      {{{11, 30}, {23, 37}}, 23, 11, "37 beats 1.2 x 30: green"},
      {{{23, 40}}, 23, 0, "single bin: the second place is bin 0"},
      {{}, 23, -1, "empty again: colours kept"},
  };
  zuColorInfo info{};
  int32_t primaryBin = -1;
  CvScalar lastSecond = info.secondary;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    uint8_t sig[kZuColorBinCount] = {};
    for (const auto& b : s.bins) sig[b.first] = static_cast<uint8_t>(b.second);
    ASSERT_EQ(zuObject_UpdateColorName(sig, &info, &primaryBin), 1);
    EXPECT_EQ(primaryBin, s.mainBin);
    if (s.mainBin >= 0) {
      const zuColorEntry& e = zuColorBinTable[s.mainBin];
      EXPECT_EQ(info.primary.val[0], e.r);
      EXPECT_EQ(info.primary.val[1], e.g);
      EXPECT_EQ(info.primary.val[2], e.b);
      EXPECT_EQ(info.colorCode, e.code);
    } else {
      EXPECT_EQ(info.colorCode, 0);
    }
    if (s.secondBin >= 0) {
      EXPECT_EQ(info.secondary.val[0], zuColorBinTable[s.secondBin].r);
      EXPECT_EQ(info.secondary.val[2], zuColorBinTable[s.secondBin].b);
    } else {
      EXPECT_EQ(std::memcmp(&info.secondary, &lastSecond, sizeof(CvScalar)), 0);
    }
    lastSecond = info.secondary;
  }
  uint8_t sig[kZuColorBinCount] = {};
  int32_t bad = 99;  // a bin number out of range counts as none
  sig[7] = 50;
  EXPECT_EQ(zuObject_UpdateColorName(sig, &info, &bad), 1);
  EXPECT_EQ(bad, 7);
  EXPECT_EQ(zuObject_UpdateColorName(nullptr, &info, &bad), -2);
  EXPECT_EQ(zuObject_UpdateColorName(sig, nullptr, &bad), -2);
  EXPECT_EQ(zuObject_UpdateColorName(sig, &info, nullptr), -2);
}

// Object signature over a frame painted by hand: a red left half and a white right half of
// the object, labelled 5 in the object label image, in a 32 x 24 frame with scale factor 2.
class ColorSignatureTest : public ::testing::Test {
 protected:
  static constexpr int W = 32, H = 24;
  void SetUp() override {
    inst.setUp(5, 64, 48, W, H, 2.0f);
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ZuImage* color = nullptr;
    ASSERT_EQ(zuCommonStorage_GetColorImage(inst.data, &color), 1);
    cv::Mat rgb(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
    rgb(cv::Rect(4, 4, 6, 10)).setTo(cv::Scalar(255, 0, 0));
    rgb(cv::Rect(10, 4, 6, 10)).setTo(cv::Scalar(255, 255, 255));
    cv::cvtColor(rgb, view(color), cv::COLOR_RGB2YCrCb);
    view(c->objectLabels)(cv::Rect(4, 4, 12, 10)).setTo(5);
    blob.box = {2, 2, 20, 14};
  }
  void TearDown() override { inst.tearDown(); }
  StorageInstance inst;
  zuBlob blob{};
};

TEST_F(ColorSignatureTest, CountsBinsWithPositionsAndPriorShare) {
  uint8_t sig[kZuColorBinCount] = {};
  zuColorSigEntry enh[kZuColorBinCount];
  std::memset(enh, 0x77, sizeof(enh));
  // 120 pixels: step 1. 60 red (bin 11) in columns 4..9, 60 white (bin 7) in columns 10..15.
  ASSERT_EQ(zuObject_ComputeColorSignature(inst.data, sig, enh, 5, &blob, 120, 1), 1);
  EXPECT_EQ(sig[11], 50);
  EXPECT_EQ(sig[7], 50);
  EXPECT_EQ(enh[11].i_weight, 500u);
  EXPECT_EQ(enh[11].i_meanX, 6 * 2);  // mean column 6 (integer), times the scale factor
  EXPECT_EQ(enh[11].i_meanY, 8 * 2);
  EXPECT_EQ(enh[7].i_meanX, 12 * 2);
  // Columns 4..9 around 6: deviations 2,1,0,1,2,3 -> 9 / 6 = 1; rows 4..13 around 8: 25 / 10 = 2.
  EXPECT_EQ(enh[11].i_dispersionX, 1 * 2);
  EXPECT_EQ(enh[11].i_dispersionY, 2 * 2);
  EXPECT_EQ(enh[0].i_weight, 0u);
  EXPECT_EQ(enh[0].i_meanX, 0);

  // The previous percentages weigh in as pseudo-counts: trunc(p x 0.85 / 0.15).
  uint8_t prior[kZuColorBinCount] = {};
  prior[23] = 60;
  const int pseudo = static_cast<int>(60 * 0.85 / 0.15);  // 340
  ASSERT_EQ(zuObject_ComputeColorSignature(inst.data, prior, enh, 5, &blob, 120, 1), 1);
  const int total = pseudo + 120;
  EXPECT_EQ(prior[23], pseudo * 100 / total);
  EXPECT_EQ(prior[11], 60 * 100 / total);
  EXPECT_EQ(enh[23].i_weight, static_cast<uint32_t>(pseudo * 1000 / total));
  EXPECT_EQ(enh[23].i_meanX, 0);  // no pixels of its own
}

TEST_F(ColorSignatureTest, SamplesLargeObjectsAndClipsTheBox) {
  uint8_t sig[kZuColorBinCount] = {};
  zuColorSigEntry enh[kZuColorBinCount];
  // pixelCount 1000: step ceil(sqrt(4)) = 2: columns 4, 6, 8 red, 10, 12, 14 white (box from 2).
  ASSERT_EQ(zuObject_ComputeColorSignature(inst.data, sig, enh, 5, &blob, 1000, 1), 1);
  EXPECT_EQ(sig[11], 50);
  EXPECT_EQ(enh[11].i_meanX, 6 * 2);
  // A box reaching past every edge is clipped; another label sees nothing.
  zuBlob wide{};
  wide.box = {-50, -50, 500, 500};
  uint8_t other[kZuColorBinCount] = {};
  ASSERT_EQ(zuObject_ComputeColorSignature(inst.data, other, enh, 6, &wide, 100, 1), 1);
  for (uint8_t v : other) EXPECT_EQ(v, 0);
  ASSERT_EQ(zuObject_ComputeColorSignature(inst.data, sig, enh, 5, &wide, 120, 1), 1);
  EXPECT_EQ(sig[11], 50);
}

TEST_F(ColorSignatureTest, MissingImagesLeaveTheSignature) {
  uint8_t sig[kZuColorBinCount] = {};
  sig[3] = 100;
  zuColorSigEntry enh[kZuColorBinCount];
  std::memset(enh, 0x77, sizeof(enh));
  zuImageAlloc_Release(&inst.data->commonData->objectLabels);
  EXPECT_EQ(zuObject_ComputeColorSignature(inst.data, sig, enh, 5, &blob, 120, 1), 0);
  EXPECT_EQ(sig[3], 100);
  EXPECT_EQ(enh[5].i_weight, 0u);  // the enhanced signature is zeroed
  EXPECT_EQ(zuObject_ComputeColorSignature(nullptr, sig, enh, 5, &blob, 120, 1), -2);
  EXPECT_EQ(zuObject_ComputeColorSignature(inst.data, nullptr, enh, 5, &blob, 120, 1), -2);
  EXPECT_EQ(zuObject_ComputeColorSignature(inst.data, sig, nullptr, 5, &blob, 120, 1), -2);
  EXPECT_EQ(zuObject_ComputeColorSignature(inst.data, sig, enh, 5, nullptr, 120, 1), -2);
}

// The list steps: every object that is not occluded gets a new signature from its measured
// blob, and every object gets its colour names.
TEST_F(ColorSignatureTest, ListStepsSkipOccludedObjects) {
  zuCommonData* c = inst.data->commonData;
  ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  for (int occluded : {0, 1}) {
    zuObject o;
    std::memset(&o, 0, sizeof(o));
    o.id = 4;  // label value 5
    o.measuredBlob = blob;
    o.pixelCount = 120;
    o.occluded = occluded;
    o.primaryColorBin = -1;
    o.colorSig[3] = 100;
    ASSERT_EQ(zuObjectList_Add(c->objectList, &o), 1);
  }
  ASSERT_EQ(zuObjectList_UpdateColorSignatures(inst.data), 1);
  ASSERT_EQ(zuObjectList_UpdateColorNames(inst.data), 1);
  zuObject* seen = nullptr;
  zuObject* hidden = nullptr;
  ASSERT_EQ(zuObjectList_GetAt(c->objectList, 0, &seen), 1);
  ASSERT_EQ(zuObjectList_GetAt(c->objectList, 1, &hidden), 1);
  // 566 pseudo-counts of bin 3 against 60 red and 60 white pixels.
  const int pseudo = static_cast<int>(100 * 0.85 / 0.15), total = pseudo + 120;
  EXPECT_EQ(seen->colorSig[3], pseudo * 100 / total);
  EXPECT_EQ(seen->colorSig[11], 60 * 100 / total);
  EXPECT_EQ(seen->primaryColorBin, 3);
  EXPECT_EQ(seen->colorInfo.colorCode, zuColorBinTable[3].code);
  EXPECT_EQ(seen->colorInfo.secondary.val[0], zuColorBinTable[7].r);  // white before red: lower bin
  EXPECT_EQ(hidden->colorSig[3], 100);
  EXPECT_EQ(hidden->colorSig[11], 0);
  EXPECT_EQ(hidden->primaryColorBin, 3);
  EXPECT_EQ(zuObjectList_UpdateColorSignatures(nullptr), -2);
  EXPECT_EQ(zuObjectList_UpdateColorNames(nullptr), -2);
}

}  // namespace
