/*
 * Checks run-length masks: OpenCV sequences of horizontal pixel runs with an extended header for
 * label, area, box and centroid. Images are encoded into runs, runs are grouped into 8-connected
 * components linked through h_next, and the components are measured, painted, matched, sorted or
 * traced into outlines. Small cases use hand-written pictures and run lists; random images are
 * compared with a plain scan and with OpenCV. Masks live in the CvMemStorage of a Scope, so
 * neither a mask nor a chain may be used after its Scope ends.
 */
#include "CommonClasses/zuRuns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

// A run with its 16-bit fields widened to int. Both first and last belong to the run, so its
// length is last - first + 1.
struct Span {
  int row, first, last, label;
  bool operator==(const Span& o) const {
    return row == o.row && first == o.first && last == o.last && label == o.label;
  }
};

// GoogleTest finds this operator when a comparison of run lists fails and prints readable runs
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Span& r) {
  return os << "{" << r.row << ", " << r.first << ".." << r.last << ", L" << r.label << "}";
}

std::vector<Span> runsOf(zuRunMask* mask) {
  std::vector<Span> out;
  // A missing mask reads as an empty list, so callers that must tell the two apart check the
  // pointer first.
  if (mask == nullptr) return out;
  CvSeqReader reader;
  // A CvSeq may be split over several memory blocks, so the runs are walked with a reader and not
  // by pointer arithmetic.
  cvStartReadSeq(zuRuns_Seq(mask), &reader, 0);
  for (int i = 0; i < mask->total; ++i) {
    zuRun r;
    CV_READ_SEQ_ELEM(r, reader);
    out.push_back({r.row, r.first, r.last, r.label});
  }
  return out;
}

std::vector<zuRunMask*> chainOf(zuRunMask* head) {
  std::vector<zuRunMask*> out;
  // Follows h_next only, so holes and other items on the vertical list are not included.
  for (zuRunMask* m = head; m != nullptr; m = zuRuns_Mask(m->h_next)) out.push_back(m);
  return out;
}

// Storage and images of one test, all released at the end.
struct Scope {
  CvMemStorage* storage = cvCreateMemStorage(0);
  std::vector<IplImage*> images;
  // Images are freed one by one, while masks, sequences and outlines go together with the storage
  // they were allocated from.
  ~Scope() {
    for (IplImage* img : images) cvReleaseImage(&img);
    cvReleaseMemStorage(&storage);
  }
  IplImage* image(int w, int h, int depth = IPL_DEPTH_8U) {
    IplImage* img = cvCreateImage(cvSize(w, h), depth, 1);
    // cvCreateImage leaves the pixels uninitialised, and the tests rely on a zero background.
    cvSetZero(img);
    images.push_back(img);
    return img;
  }
  // Rows of '.' (0) and any other character (its code, or 255 for '#').
  IplImage* picture(const std::vector<std::string>& rows) {
    // The width is taken from the first row. A shorter row leaves its tail at 0; a longer one
    // would write past the width.
    IplImage* img = image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) {
        const char c = rows[y][x];
        CV_IMAGE_ELEM(img, uint8_t, y, x) = c == '.' ? 0 : c == '#' ? 255 : static_cast<uint8_t>(c);
      }
    return img;
  }
  zuRunMask* mask(const std::vector<Span>& runs) {
    // cvCreateSeq clears the whole header of the size it is given, so a mask built here has area,
    // label and box 0 whatever runs it holds.
    zuRunMask* m = zuRuns_Mask(cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage));
    for (const Span& r : runs) {
      zuRun z = {static_cast<uint16_t>(r.row), static_cast<uint16_t>(r.first),
                 static_cast<uint16_t>(r.last), static_cast<uint16_t>(r.label)};
      cvSeqPush(zuRuns_Seq(m), &z);
    }
    return m;
  }
  zuRunMask* encode(IplImage* img) {
    zuRunMask* m = nullptr;
    // m starts as null, so a failed encoding returns null and also records a test failure.
    EXPECT_EQ(zuRuns_FromMask(img, &m, storage), 1);
    return m;
  }
};

// Runs by the plain definition: maximal stretches of non-zero pixels, row by row.
std::vector<Span> referenceRuns(const IplImage* img, bool onlyFull255 = false) {
  std::vector<Span> out;
  for (int y = 0; y < img->height; ++y) {
    int start = -1;
    // The loop goes one column past the image, so a run that reaches the last column is closed
    // like any other. In \"#..#\" the second run starts at 3 and is closed at x = 4 with last = 3.
    // The width test comes first and keeps that extra step from reading a pixel.
    for (int x = 0; x <= img->width; ++x) {
      const bool on = x < img->width && CV_IMAGE_ELEM(img, uint8_t, y, x) != 0;
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        out.push_back({y, start, x - 1, 0});
        start = -1;
      }
    }
  }
  return out;
}

void fillRandom(IplImage* img, double density, unsigned seed, uint8_t on = 255) {
  // The fixed seed makes a failing image come back on the next run with the same standard library.
  std::mt19937 rng(seed);
  std::bernoulli_distribution bit(density);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) CV_IMAGE_ELEM(img, uint8_t, y, x) = bit(rng) ? on : 0;
}

// ---- encoding --------------------------------------------------------------------------------

TEST(ZuRunsEncode, SmallMasks) {
  struct Case {
    std::vector<std::string> rows;
    std::vector<Span> runs;
  } cases[] = {
      {{"....", "...."}, {}},
      {{"#..#", "####"}, {{0, 0, 0, 0}, {0, 3, 3, 0}, {1, 0, 3, 0}}},
      {{".\x01\x02.\x80"}, {{0, 1, 2, 0}, {0, 4, 4, 0}}},  // any non-zero value is set
      {{"#"}, {{0, 0, 0, 0}}},
      {{".............#"}, {{0, 13, 13, 0}}},
  };
  for (const Case& c : cases) {
    Scope s;
    zuRunMask* m = s.encode(s.picture(c.rows));
    // An image with no set pixel still gives a mask, one with zero runs; null is not the answer
    // for empty.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(zuRuns_IsMask(m));
    EXPECT_EQ(runsOf(m), c.runs) << c.rows[0];
  }
}

TEST(ZuRunsEncode, RandomMasksAtManyWidthsMatchThePlainDefinition) {
  // Widths around the 8- and 64-pixel words, densities from sparse to nearly full, values
  // other than 255, and a row step wider than the row.
  for (int w : {1, 7, 8, 9, 63, 64, 65, 100, 129, 320}) {
    for (double density : {0.02, 0.5, 0.97}) {
      Scope s;
      IplImage* img = s.image(w, 9);
      // Set pixels are 7 and not 255, so the general encoder has to test for non-zero values.
      fillRandom(img, density, static_cast<unsigned>(w * 100 + density * 10), 7);
      SCOPED_TRACE(::testing::Message() << "width " << w << " density " << density);
      EXPECT_EQ(runsOf(s.encode(img)), referenceRuns(img));
      zuRunMask* words = nullptr;
      // The word encoder reads whole groups of 8 columns and expects 255 for set pixels. Other
      // widths would lose their last columns, and the 7s have to be turned into 255 first.
      if (w % 8 == 0) {
        cvCmpS(img, 0, img, CV_CMP_NE);  // 0 / 255
        ASSERT_EQ(zuRuns_FromMaskWords(img, &words, s.storage), 1);
        EXPECT_EQ(runsOf(words), referenceRuns(img));
      }
    }
  }
}

TEST(ZuRunsEncode, WordEncoderScansWholeWordsOnly) {
  Scope s;
  // 12 wide: only columns 0..7 are scanned; a run still open ends at column 7. Inside a run a
  // byte other than 255 ends it and is not looked at again.
  IplImage* img = s.picture({"....########", "##\x80##......", "#\x80#........."});
  zuRunMask* m = nullptr;
  ASSERT_EQ(zuRuns_FromMaskWords(img, &m, s.storage), 1);
  // In row 1 columns 0 and 1 are 255, the 0x80 at column 2 closes the run 0..1 and is skipped, and
  // a new run covers 3..4. In row 2 the same byte separates 0..0 from 2..2. In row 0 the run 4..11
  // is cut at column 7.
  const std::vector<Span> expected = {{0, 4, 7, 0}, {1, 0, 1, 0}, {1, 3, 4, 0}, {2, 0, 0, 0},
                                     {2, 2, 2, 0}};
  EXPECT_EQ(runsOf(m), expected);
}

TEST(ZuRunsEncode, Refusals) {
  Scope s;
  IplImage* good = s.image(8, 4);
  IplImage* deep = s.image(8, 4, IPL_DEPTH_16U);
  zuRunMask* m = nullptr;
  // Each bad header is a stack copy with one field changed. It shares its pixels with the good
  // image and is not in the Scope's list, so the pixels are freed only once.
  IplImage badSize = *good;
  badSize.nSize = 100;
  IplImage noData = *good;
  noData.imageData = nullptr;
  IplImage shortStep = *good;
  // A row step of 4 bytes is less than the 8 one-byte pixels of a row.
  shortStep.widthStep = 4;
  // Runs hold 16-bit columns: a row of 65537 pixels cannot be encoded.
  IplImage wide = *good;
  // Only the header claims this width, the buffer holds 8 x 4 pixels, so the refusal has to come
  // before any pixel is read.
  wide.width = 65537;
  wide.widthStep = 65544;
  // The signature is changed in a copy, since the real storage must stay valid for the other cases
  // and for its release.
  CvMemStorage fake = *s.storage;
  fake.signature = 0x12340000;
  struct Case {
    const IplImage* img;
    zuRunMask** out;
    CvMemStorage* storage;
    const char* why;
  } cases[] = {
      {nullptr, &m, s.storage, "null image"},  {&noData, &m, s.storage, "no data"},
      {&badSize, &m, s.storage, "header size"}, {deep, &m, s.storage, "16-bit image"},
      {good, nullptr, s.storage, "null address"}, {good, &m, nullptr, "null storage"},
      {good, &m, &fake, "invalid storage"},     {&shortStep, &m, s.storage, "row step"},
      {&wide, &m, s.storage, "width above 65536"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuRuns_FromMask(c.img, c.out, c.storage), 0) << c.why;
    EXPECT_EQ(zuRuns_FromMaskWords(c.img, c.out, c.storage), 0) << c.why;
  }
  // m was still null, so the refused calls wrote nothing through the output address.
  EXPECT_EQ(m, nullptr);
}

TEST(ZuRunsEncode, FromCompare) {
  Scope s;
  IplImage* f = s.image(6, 1, IPL_DEPTH_32F);
  const float values[6] = {0.5f, 2.0f, 2.0f, -1.0f, 3.0f, 2.0f};
  for (int x = 0; x < 6; ++x) CV_IMAGE_ELEM(f, float, 0, x) = values[x];
  // The pixel is the left operand: CV_CMP_GT keeps pixels above 2.0, which is column 4 alone, and
  // CV_CMP_EQ keeps columns 1, 2 and 5, which form the runs 1..2 and 5..5.
  struct Case {
    int cmp;
    std::vector<Span> runs;
  } cases[] = {
      {CV_CMP_EQ, {{0, 1, 2, 0}, {0, 5, 5, 0}}}, {CV_CMP_GT, {{0, 4, 4, 0}}},
      {CV_CMP_GE, {{0, 1, 2, 0}, {0, 4, 5, 0}}}, {CV_CMP_LT, {{0, 0, 0, 0}, {0, 3, 3, 0}}},
      {CV_CMP_LE, {{0, 0, 3, 0}, {0, 5, 5, 0}}}, {CV_CMP_NE, {{0, 0, 0, 0}, {0, 3, 4, 0}}},
  };
  for (const Case& c : cases) {
    zuRunMask* m = nullptr;
    ASSERT_EQ(zuRuns_FromCompare(f, 2.0f, &m, s.storage, c.cmp), 1);
    EXPECT_EQ(runsOf(m), c.runs) << "comparison " << c.cmp;
  }
  // 16-bit and 32-bit integer images compare as floats.
  IplImage* u = s.image(3, 1, IPL_DEPTH_16U);
  CV_IMAGE_ELEM(u, uint16_t, 0, 2) = 60000;
  zuRunMask* m = nullptr;
  // Read as a signed 16-bit value, 60000 would be negative and column 2 would not pass.
  ASSERT_EQ(zuRuns_FromCompare(u, 59999.5f, &m, s.storage, CV_CMP_GT), 1);
  EXPECT_EQ(runsOf(m), std::vector<Span>({{0, 2, 2, 0}}));
  // No run, an unknown comparison or an unsupported depth: 1, and the address keeps its value.
  zuRunMask* keep = s.mask({{0, 0, 0, 0}});
  m = keep;
  EXPECT_EQ(zuRuns_FromCompare(f, 100.0f, &m, s.storage, CV_CMP_GT), 1);
  EXPECT_EQ(zuRuns_FromCompare(f, 2.0f, &m, s.storage, 6), 1);
  EXPECT_EQ(zuRuns_FromCompare(s.image(3, 1, static_cast<int>(IPL_DEPTH_16S)), 0.0f, &m, s.storage,
                               CV_CMP_EQ), 1);
  EXPECT_EQ(m, keep);
  EXPECT_EQ(zuRuns_FromCompare(nullptr, 0.0f, &m, s.storage, CV_CMP_EQ), 0);
  EXPECT_EQ(zuRuns_FromCompare(f, 0.0f, nullptr, s.storage, CV_CMP_EQ), 0);
  EXPECT_EQ(zuRuns_FromCompare(f, 0.0f, &m, nullptr, CV_CMP_EQ), 0);
}

// ---- labelling -------------------------------------------------------------------------------

struct Component {
  // Expected header values of one component. The box size counts pixels, so a lone pixel has width
  // 1, and the centroid is rounded to the nearest pixel with halves going up.
  ZuRect rect;
  int area, cx, cy;
};

TEST(ZuRunsLabel, SmallMasks) {
  // For \"#...\" over \".#..\" both means are (0 + 1) / 2 = 0.5, which rounds up to 1. For
  // \"##.##\" over \".###.\" the row mean is 3 / 7, which rounds down to 0.
  struct Case {
    std::vector<std::string> rows;
    std::vector<Component> comps;
    const char* why;
  } cases[] = {
      {{"#...", ".#.."}, {{{0, 0, 2, 2}, 2, 1, 1}}, "diagonal contact joins"},
      {{"##.##", ".###."}, {{{0, 0, 5, 2}, 7, 2, 0}}, "split runs joined below"},
      {{"##.##", "....."}, {{{0, 0, 2, 1}, 2, 1, 0}, {{3, 0, 2, 1}, 2, 4, 0}},
       "split runs stay apart, left to right"},
      {{"#...#", "#...#", "#####"}, {{{0, 0, 5, 3}, 9, 2, 1}}, "U joined at the bottom"},
      {{"#.#", "...", "#.#"},
       {{{0, 0, 1, 1}, 1, 0, 0}, {{2, 0, 1, 1}, 1, 2, 0}, {{0, 2, 1, 1}, 1, 0, 2},
        {{2, 2, 1, 1}, 1, 2, 2}},
       "a row apart is apart"},
      {{"..#", ".#.", "#..", ".#.", "..#"}, {{{0, 0, 3, 5}, 5, 1, 2}}, "zig-zag"},
      {{"#..#", ".##.", "...."}, {{{0, 0, 4, 2}, 4, 2, 1}}, "two arms meet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scope s;
    zuRunMask* mask = s.encode(s.picture(c.rows));
    zuRunMask* chain = nullptr;
    uint16_t count = 99;
    ASSERT_EQ(zuRuns_Label(mask, &chain, &count, s.storage), 1);
    ASSERT_EQ(count, c.comps.size());
    const std::vector<zuRunMask*> comps = chainOf(chain);
    ASSERT_EQ(comps.size(), c.comps.size());
    for (size_t i = 0; i < comps.size(); ++i) {
      const Component& e = c.comps[i];
      EXPECT_TRUE(zuRuns_IsMask(comps[i]));
      // Labels count from 1 along the chain, which leaves 0 free for the background when labels
      // are painted.
      EXPECT_EQ(comps[i]->label, static_cast<int>(i + 1));
      EXPECT_EQ(comps[i]->rect.x, e.rect.x);
      EXPECT_EQ(comps[i]->rect.y, e.rect.y);
      EXPECT_EQ(comps[i]->rect.width, e.rect.width);
      EXPECT_EQ(comps[i]->rect.height, e.rect.height);
      EXPECT_EQ(comps[i]->area, e.area);
      EXPECT_EQ(comps[i]->centroidX, e.cx);
      EXPECT_EQ(comps[i]->centroidY, e.cy);
      // Components hold their own runs carrying the component's label; the runs of the input mask
      // must end with label 0.
      for (const Span& r : runsOf(comps[i])) EXPECT_EQ(r.label, static_cast<int>(i + 1));
    }
    for (const Span& r : runsOf(mask)) EXPECT_EQ(r.label, 0);
  }
}

TEST(ZuRunsLabel, EmptyMaskLeavesTheChainAlone) {
  Scope s;
  zuRunMask* mask = s.encode(s.image(16, 4));
  // A real mask serves as the old chain value, so any write to the chain pointer is noticed.
  zuRunMask* sentinel = s.mask({{0, 0, 0, 0}});
  zuRunMask* chain = sentinel;
  uint16_t count = 7;
  ASSERT_EQ(zuRuns_Label(mask, &chain, &count, s.storage), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(chain, sentinel);
}

TEST(ZuRunsLabel, InputLabelsAreIgnoredAndNewComponentsGoAfterAnExistingChain) {
  Scope s;
  // Stale labels (even far above the run count) do not steer the labelling.
  zuRunMask* mask = s.mask({{0, 0, 1, 300}, {0, 5, 6, 2}, {1, 1, 1, 9}});
  zuRunMask* existing = s.mask({{9, 0, 0, 1}});
  zuRunMask* chain = existing;
  uint16_t count = 0;
  ASSERT_EQ(zuRuns_Label(mask, &chain, &count, s.storage), 1);
  // The count covers only the components of this call, not the mask that was already on the chain.
  EXPECT_EQ(count, 2);
  const std::vector<zuRunMask*> comps = chainOf(chain);
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(comps[0], existing);
  // Runs 0..1 in row 0 and 1..1 in row 1 touch and give 2 + 1 = 3 pixels; run 5..6 stands alone
  // with 2.
  EXPECT_EQ(comps[1]->area, 3);
  EXPECT_EQ(comps[2]->area, 2);
  for (const Span& r : runsOf(mask)) EXPECT_EQ(r.label, 0);
}

TEST(ZuRunsLabel, Refusals) {
  Scope s;
  zuRunMask* mask = s.mask({{0, 0, 0, 0}});
  zuRunMask* chain = nullptr;
  uint16_t count = 0;
  // The element size is that of a run, but the header is a plain CvSeq without room for area, box
  // and label, so it must not be taken for a run mask.
  CvSeq* other = cvCreateSeq(0, sizeof(CvSeq), sizeof(zuRun), s.storage);
  EXPECT_EQ(zuRuns_Label(nullptr, &chain, &count, s.storage), 0);
  EXPECT_EQ(zuRuns_Label(zuRuns_Mask(other), &chain, &count, s.storage), 0);
  EXPECT_EQ(zuRuns_Label(mask, nullptr, &count, s.storage), 0);
  EXPECT_EQ(zuRuns_Label(mask, &chain, nullptr, s.storage), 0);
  EXPECT_EQ(zuRuns_Label(mask, &chain, &count, nullptr), 0);
  EXPECT_EQ(chain, nullptr);
}

TEST(ZuRunsLabel, CountsThatDoNotFitSixteenBitsAreRefused) {
  // Isolated pixels on every second row and column: 256 x 256 = 65536 components, one more than
  // a 16-bit count holds; without the last pixel the count is 65535.
  Scope s;
  IplImage* img = s.image(512, 512);
  for (int y = 0; y < 512; y += 2)
    for (int x = 0; x < 512; x += 2) CV_IMAGE_ELEM(img, uint8_t, y, x) = 255;
  zuRunMask* chain = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(zuRuns_Label(s.encode(img), &chain, &count, s.storage), 0);
  EXPECT_EQ(chain, nullptr);
  // Even coordinates go up to 510, so this clears the last of the 256 x 256 pixels.
  CV_IMAGE_ELEM(img, uint8_t, 510, 510) = 0;
  ASSERT_EQ(zuRuns_Label(s.encode(img), &chain, &count, s.storage), 1);
  EXPECT_EQ(count, 65535);
  // The last label is the largest value a 16-bit run label can hold; one more would wrap to 0, the
  // background.
  EXPECT_EQ(chainOf(chain).back()->label, 65535);
}

// Salt and pepper at 320 x 240 against OpenCV's 8-connected labelling: the painted label images
// must be the same partition, component for component, with equal areas, boxes and centroids.
TEST(ZuRunsLabel, SaltAndPepperMatchesOpenCv) {
  for (double density : {0.1, 0.3, 0.5}) {
    SCOPED_TRACE(::testing::Message() << "density " << density);
    Scope s;
    IplImage* img = s.image(320, 240);
    fillRandom(img, density, static_cast<unsigned>(density * 1000));
    zuRunMask* chain = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(zuRuns_Label(s.encode(img), &chain, &count, s.storage), 1);

    cv::Mat labels, stats, centroids;
    // OpenCV counts the background as component 0, hence the minus 1 in the comparison.
    const int cvCount = cv::connectedComponentsWithStats(cv::cvarrToMat(img), labels, stats,
                                                         centroids, 8, CV_32S);
    ASSERT_EQ(static_cast<int>(count), cvCount - 1);
    ASSERT_GT(count, 100);

    // A 32-bit image holds every label unchanged, while an 8-bit one would keep only the low byte.
    IplImage* ours = s.image(320, 240, static_cast<int>(IPL_DEPTH_32S));
    ASSERT_EQ(zuRuns_Paint(chain, ours, 0, 0), 1);
    // The two labellings may number the components differently, so the pairing is fixed at the
    // first shared pixel and must hold at every later one. Both directions are needed: toCv
    // catches one of our components covering two of OpenCV's, toOurs catches two of ours covering
    // one of OpenCV's.
    std::vector<int> toCv(count + 1, -1), toOurs(cvCount, -1);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const int a = CV_IMAGE_ELEM(ours, int32_t, y, x), b = labels.at<int>(y, x);
        ASSERT_EQ(a == 0, b == 0) << x << "," << y;
        if (a == 0) continue;
        if (toCv[a] < 0) toCv[a] = b;
        if (toOurs[b] < 0) toOurs[b] = a;
        ASSERT_EQ(toCv[a], b);
        ASSERT_EQ(toOurs[b], a);
      }
    for (zuRunMask* m : chainOf(chain)) {
      const int b = toCv[m->label];
      ASSERT_GT(b, 0);
      EXPECT_EQ(m->area, stats.at<int>(b, cv::CC_STAT_AREA));
      EXPECT_EQ(m->rect.x, stats.at<int>(b, cv::CC_STAT_LEFT));
      EXPECT_EQ(m->rect.y, stats.at<int>(b, cv::CC_STAT_TOP));
      EXPECT_EQ(m->rect.width, stats.at<int>(b, cv::CC_STAT_WIDTH));
      EXPECT_EQ(m->rect.height, stats.at<int>(b, cv::CC_STAT_HEIGHT));
      // OpenCV's means are fractional; adding 0.5 and truncating gives the same half-up rounding,
      // as the coordinates are not negative.
      EXPECT_EQ(m->centroidX, static_cast<int>(centroids.at<double>(b, 0) + 0.5));
      EXPECT_EQ(m->centroidY, static_cast<int>(centroids.at<double>(b, 1) + 0.5));
    }
  }
}

// ---- painting --------------------------------------------------------------------------------

TEST(ZuRunsPaint, LabelsIntoEveryDepthWithOffsets) {
  // The cast is needed because IPL_DEPTH_32S contains the unsigned sign bit constant, and a braced
  // list must have a single element type.
  for (int depth : {IPL_DEPTH_8U, IPL_DEPTH_16U, static_cast<int>(IPL_DEPTH_32S)}) {
    Scope s;
    zuRunMask* chain = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(zuRuns_Label(s.encode(s.picture({"##..#", "....#"})), &chain, &count, s.storage), 1);
    ASSERT_EQ(count, 2);
    IplImage* img = s.image(7, 4, depth);
    // The offset (2, 1) moves run 0..1 of row 0 to columns 2..3 of row 1, and the two pixels in
    // column 4 to column 6 of rows 1 and 2.
    ASSERT_EQ(zuRuns_Paint(chain, img, 2, 1), 1);
    cv::Mat expected = cv::Mat::zeros(4, 7, CV_64F);
    expected.at<double>(1, 2) = expected.at<double>(1, 3) = 1;
    expected.at<double>(1, 6) = expected.at<double>(2, 6) = 2;
    cv::Mat got;
    cv::cvarrToMat(img).convertTo(got, CV_64F);
    EXPECT_EQ(cv::countNonZero(got != expected), 0) << "depth " << depth << "\n" << got;
  }
}

TEST(ZuRunsPaint, ValuesLowBitsClippingAndRefusals) {
  Scope s;
  zuRunMask* m = s.mask({{0, 1, 2, 0}});
  IplImage* u8 = s.image(4, 2);
  // The value is cut to the pixel size: 8 bits keep 0x34 of 0x1234, and 16 bits keep 0x2345 of
  // 0x12345.
  ASSERT_EQ(zuRuns_PaintValue(m, u8, 0, 1, 0x1234), 1);
  EXPECT_EQ(CV_IMAGE_ELEM(u8, uint8_t, 1, 1), 0x34);
  EXPECT_EQ(CV_IMAGE_ELEM(u8, uint8_t, 1, 2), 0x34);
  IplImage* u16 = s.image(4, 2, IPL_DEPTH_16U);
  ASSERT_EQ(zuRuns_PaintValue(m, u16, 0, 0, 0x12345), 1);
  EXPECT_EQ(CV_IMAGE_ELEM(u16, uint16_t, 0, 1), 0x2345);

  // Runs reaching past the image are cut at its edges; rows outside are skipped. Labels are
  // placed modulo 65536, so a run shifted to the left of column 0 lies far to the right.
  zuRunMask* label = s.mask({{0, 0, 5, 3}, {1, 2, 3, 3}, {5, 0, 1, 3}});
  IplImage* small = s.image(4, 2);
  // Run 0..5 moves to 2..7 and is cut to 2..3; run 2..3 of row 1 moves to 4..5 and falls outside.
  ASSERT_EQ(zuRuns_PaintLabels(label, small, 2, 0), 1);
  // Row 1 moves to row 0 and its run 2..3 to -1..0. The start wraps to 65535, beyond the image, so
  // column 0 stays unpainted.
  ASSERT_EQ(zuRuns_PaintLabels(label, small, -3, -1), 1);
  const uint8_t expected[2][4] = {{0, 0, 3, 3}, {0, 0, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(CV_IMAGE_ELEM(small, uint8_t, y, x), expected[y][x]);
  IplImage* small2 = s.image(4, 2);
  // Painting a value clips a negative start instead: run 0..5 becomes -1..4 and fills columns
  // 0..3, and run 2..3 becomes 1..2.
  ASSERT_EQ(zuRuns_PaintValue(label, small2, -1, 0, 9), 1);
  const uint8_t expected2[2][4] = {{9, 9, 9, 9}, {0, 9, 9, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(CV_IMAGE_ELEM(small2, uint8_t, y, x), expected2[y][x]);

  // Other depths stay unpainted.
  IplImage* f = s.image(4, 2, IPL_DEPTH_32F);
  // An unsupported depth is reported as success, so the return value does not tell whether
  // anything was painted.
  EXPECT_EQ(zuRuns_Paint(label, f, 0, 0), 1);
  EXPECT_EQ(cvCountNonZero(f), 0);

  IplImage badSize = *u8;
  badSize.nSize = 0;
  IplImage noData = *u8;
  noData.imageData = nullptr;
  CvSeq* other = cvCreateSeq(0, sizeof(CvSeq), sizeof(zuRun), s.storage);
  EXPECT_EQ(zuRuns_Paint(nullptr, u8, 0, 0), 0);
  EXPECT_EQ(zuRuns_Paint(zuRuns_Mask(other), u8, 0, 0), 0);
  EXPECT_EQ(zuRuns_Paint(m, nullptr, 0, 0), 0);
  EXPECT_EQ(zuRuns_Paint(m, &badSize, 0, 0), 0);
  EXPECT_EQ(zuRuns_Paint(m, &noData, 0, 0), 0);
}

// ---- measures --------------------------------------------------------------------------------

TEST(ZuRunsMeasures, AreaCentroidAndBoundingRect) {
  Scope s;
  // The runs hold 3 + 1 + 4 = 8 pixels between columns 1 and 6 and rows 1 and 3.
  zuRunMask* m = s.mask({{1, 2, 4, 0}, {2, 1, 1, 0}, {3, 3, 6, 0}});
  int area = 0;
  ASSERT_EQ(zuRuns_Area(m, &area), 1);
  EXPECT_EQ(area, 8);
  ZuPoint c = {0, 0};
  ASSERT_EQ(zuRuns_Centroid(m, &c), 1);
  // x: (3 x 3 + 1 x 1 + 4.5 x 4) / 8 = 3.5 -> 4; y: (1 x 3 + 2 + 3 x 4) / 8 = 2.125 -> 2.
  EXPECT_EQ(c.x, 4);
  EXPECT_EQ(c.y, 2);
  ZuRect r = {0, 0, 0, 0};
  ASSERT_EQ(zuRuns_BoundingRect(m, &r), 1);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 1);
  // The size is the distance between the outermost pixels, 6 - 1 = 5 and 3 - 1 = 2, so a mask of
  // one row has height 0. Boxes made by zuRuns_Label count pixels and are one larger each way; the
  // two must not be mixed.
  EXPECT_EQ(r.width, 5);
  EXPECT_EQ(r.height, 2);
  ASSERT_EQ(zuRuns_BoundingRect(s.mask({{4, 3, 7, 0}}), &r), 1);
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 0);

  zuRunMask* empty = s.mask({});
  // On an empty mask the centroid succeeds with (-1, -1), but the bounding box fails after setting
  // its fields to -1.
  EXPECT_EQ(zuRuns_Centroid(empty, &c), 1);
  EXPECT_EQ(c.x, -1);
  EXPECT_EQ(c.y, -1);
  EXPECT_EQ(zuRuns_BoundingRect(empty, &r), 0);
  EXPECT_EQ(r.x, -1);
  EXPECT_EQ(r.height, -1);
  EXPECT_EQ(zuRuns_Area(empty, &area), 1);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(zuRuns_Area(m, nullptr), 0);
  EXPECT_EQ(zuRuns_Centroid(nullptr, &c), 0);
  EXPECT_EQ(zuRuns_BoundingRect(m, nullptr), 0);
}

TEST(ZuRunsMeasures, AreaInRect) {
  Scope s;
  // AreaInRect counts columns x to x + width and rows y to y + height, both ends included, which
  // fits the sizes given by zuRuns_BoundingRect. Rectangle {5, 2, 2, 0} therefore covers 5..7 of
  // row 2, and {0, 1, 100, 3} gets 10 pixels from row 2 and 2 from row 4.
  zuRunMask* m = s.mask({{0, 0, 9, 0}, {2, 0, 9, 0}, {4, 3, 4, 0}, {6, 0, 9, 0}});
  struct Case {
    ZuRect rect;
    int area;
    const char* why;
  } cases[] = {
      {{5, 2, 2, 0}, 3, "columns 5..7 of row 2"},
      {{5, 0, 2, 3}, 6, "both ends included: rows 0..3"},
      {{0, 1, 100, 3}, 12, "rows 1..4"},
      {{5, 3, 9, 2}, 0, "row 4 run left of the rectangle"},
      {{0, 7, 10, 5}, 0, "below every run"},
  };
  for (const Case& c : cases) {
    int area = -1;
    ASSERT_EQ(zuRuns_AreaInRect(m, c.rect, &area), 1);
    EXPECT_EQ(area, c.area) << c.why;
  }
  int area = 0;
  EXPECT_EQ(zuRuns_AreaInRect(nullptr, ZuRect{0, 0, 1, 1}, &area), 0);
}

TEST(ZuRunsMeasures, OverlapAndTranslate) {
  Scope s;
  zuRunMask* a = s.mask({{0, 3, 7, 0}});
  zuRunMask* b = s.mask({{0, 3, 7, 0}});
  zuRunMask* c = s.mask({{0, 0, 2, 0}, {1, 4, 9, 0}});
  // The offset is applied to the second mask. Moved by 2, run 3..7 becomes 5..9 and shares 5..7
  // with the first, 3 pixels. For c at (0, -1), row 1 comes up to row 0 and 4..9 shares 4..7, 4
  // pixels.
  struct Case {
    zuRunMask* b;
    int dx, dy, overlap;
  } cases[] = {{b, 0, 0, 5}, {b, 5, 0, 0}, {b, 2, 0, 3}, {b, -3, 0, 2}, {b, 0, 1, 0},
               {c, 0, -1, 4}, {c, 2, 0, 2}, {c, 0, 0, 0}};
  for (const Case& t : cases) {
    int o = -1;
    ASSERT_EQ(zuRuns_Overlap(a, t.b, &o, t.dx, t.dy), 1);
    EXPECT_EQ(o, t.overlap) << t.dx << "," << t.dy;
  }
  int o = 0;
  EXPECT_EQ(zuRuns_Overlap(a, nullptr, &o, 0, 0), 0);
  EXPECT_EQ(zuRuns_Overlap(a, b, nullptr, 0, 0), 0);

  // Changes the runs in place; c must not be used below as if it still had its first position.
  ASSERT_EQ(zuRuns_Translate(c, 3, 2), 1);
  EXPECT_EQ(runsOf(c), std::vector<Span>({{2, 3, 5, 0}, {3, 7, 12, 0}}));
  ASSERT_EQ(zuRuns_Translate(c, -4, 0), 1);  // 16-bit arithmetic
  // 3 - 4 = -1 is stored as 65535, so a shift to the left of column 0 is not reported as an error.
  EXPECT_EQ(runsOf(c)[0].first, 65535);
  EXPECT_EQ(zuRuns_Translate(nullptr, 1, 1), 0);
}

TEST(ZuRunsMeasures, Combine) {
  Scope s;
  // Operation 0 keeps the common part, 1 joins and 2 keeps the ends; dx and dy shift b, and output
  // runs get label 255. For the ends of 2..8 and 0..4 the runs go from the smaller first to the
  // larger first, 0..2, and from the smaller last to the larger last, 4..8, so columns 2 and 4 are
  // included. Touching runs give the common run 4..3, whose length is 0. Runs with a gap give
  // nothing, even when joined.
  struct Case {
    std::vector<Span> a, b;
    int op, dx, dy;
    std::vector<Span> out;
    const char* why;
  } cases[] = {
      {{{0, 0, 3, 0}}, {{0, 4, 6, 0}}, 1, 0, 0, {{0, 0, 6, 255}}, "union of touching runs"},
      {{{0, 2, 8, 0}}, {{0, 0, 4, 0}}, 0, 0, 0, {{0, 2, 4, 255}}, "common part"},
      {{{0, 0, 3, 0}}, {{0, 4, 6, 0}}, 0, 0, 0, {{0, 4, 3, 255}}, "touching: empty common run"},
      {{{0, 2, 8, 0}}, {{0, 0, 4, 0}}, 2, 0, 0, {{0, 0, 2, 255}, {0, 4, 8, 255}}, "ends"},
      {{{1, 2, 8, 0}}, {{0, 0, 4, 0}}, 0, 1, 1, {{1, 2, 5, 255}}, "B shifted"},
      {{{0, 0, 3, 0}}, {{0, 6, 9, 0}}, 1, 0, 0, {}, "apart"},
      {{{0, 0, 3, 0}}, {{0, 2, 6, 0}}, 7, 0, 0, {}, "unknown operation"},
  };
  for (const Case& c : cases) {
    zuRunMask* out = nullptr;
    // A pair that yields no run and an unknown operation both return 1 with an empty result.
    ASSERT_EQ(zuRuns_Combine(s.mask(c.a), s.mask(c.b), &out, c.op, s.storage, c.dx, c.dy), 1);
    EXPECT_EQ(runsOf(out), c.out) << c.why;
  }
  zuRunMask* out = nullptr;
  zuRunMask* a = s.mask({{0, 0, 1, 0}});
  EXPECT_EQ(zuRuns_Combine(a, nullptr, &out, 0, s.storage, 0, 0), 0);
  EXPECT_EQ(zuRuns_Combine(a, a, nullptr, 0, s.storage, 0, 0), 0);
  EXPECT_EQ(zuRuns_Combine(a, a, &out, 0, nullptr, 0, 0), 0);
}

// ---- chains: matching, sorting, appending ----------------------------------------------------

zuRunMask* labelled(Scope& s, const std::vector<std::string>& rows) {
  // Starting from null makes the first component the head of the chain. The masks belong to the
  // storage of the Scope passed in.
  zuRunMask* chain = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(zuRuns_Label(s.encode(s.picture(rows)), &chain, &count, s.storage), 1);
  return chain;
}

TEST(ZuRunsChains, FindMatchAndMatchChains) {
  Scope s;
  // Frame A: a 3 x 3 square and a 1 x 4 bar. Frame B: the square moved by one column, the bar
  // gone, a lone pixel near the square.
  zuRunMask* a = labelled(s, {"###......#", "###......#", "###......#", ".........#"});
  zuRunMask* b = labelled(s, {".###......", ".###......", ".###......", "......#..."});
  ASSERT_EQ(chainOf(a).size(), 2u);
  ASSERT_EQ(chainOf(b).size(), 2u);
  zuRunMask* best = nullptr;
  // The numbers are the smallest and largest distances in x and y, then the area tolerance. The
  // squares' centroids (1, 1) and (2, 1) are one column apart, within the limit of 5.
  ASSERT_EQ(zuRuns_FindMatch(a, b, &best, 0, 0, 5, 5, 0.5f), 1);
  EXPECT_EQ(best, b);  // the square
  zuRunMask* bar = zuRuns_Mask(a->h_next);
  // best still points to the square from the call before, so it is cleared to show that no match
  // is stored for the bar.
  best = nullptr;
  ASSERT_EQ(zuRuns_FindMatch(bar, b, &best, 0, 0, 20, 20, 0.5f), 1);
  EXPECT_EQ(best, nullptr);  // areas 4 against 9 and 1: no qualifying match
  // Too far, or inside the minimum distance on both axes.
  ASSERT_EQ(zuRuns_FindMatch(a, b, &best, 0, 0, 0, 0, 0.5f), 1);
  EXPECT_EQ(best, nullptr);
  // The distances are 1 and 0, both below the minimum of 2, so the square is rejected for having
  // moved too little.
  ASSERT_EQ(zuRuns_FindMatch(a, b, &best, 2, 2, 5, 5, 0.5f), 1);
  EXPECT_EQ(best, nullptr);

  zuRunMask* result = nullptr;
  ASSERT_EQ(zuRuns_MatchChains(a, b, &result, s.storage, 0, 0, 5, 5, 0.5f), 1);
  const std::vector<zuRunMask*> pairs = chainOf(result);
  ASSERT_EQ(pairs.size(), 1u);
  int area = 0;
  ASSERT_EQ(zuRuns_Area(pairs[0], &area), 1);
  EXPECT_EQ(area, 9);  // the square laid onto itself
  // B's square is shifted back by one column before the two are combined, so the run lies at A's
  // columns 0..2 and has the label 255 given to combined runs.
  EXPECT_EQ(runsOf(pairs[0])[0], (Span{0, 0, 2, 255}));

  zuRunMask* zero = s.mask({{0, 0, 0, 0}});  // header area 0
  // Matching takes the area from the header and not from the runs, so a hand-built mask is refused
  // although it has a pixel. Pass masks that zuRuns_Label has filled in.
  EXPECT_EQ(zuRuns_FindMatch(zero, b, &best, 0, 0, 5, 5, 0.5f), 0);
  EXPECT_EQ(zuRuns_MatchChains(nullptr, b, &result, s.storage, 0, 0, 5, 5, 0.5f), 0);
}

// A positive result puts b first, so larger areas come first. Areas are not negative, so the
// subtraction cannot overflow.
int byAreaDescending(const zuRunMask* a, const zuRunMask* b) { return b->area - a->area; }

TEST(ZuRunsChains, SortChainAndAppend) {
  Scope s;
  // Areas 1, 6, 3, 4 in label order; widths 1, 3, 3, 2; heights 1, 2, 1, 3.
  zuRunMask* chain = labelled(s, {"#.###.###.#", "..###.....#", ".........##"});
  ASSERT_EQ(chainOf(chain).size(), 4u);
  ASSERT_EQ(zuRuns_SortChain(&chain, 10, 0, 0, &byAreaDescending), 1);
  std::vector<int> areas;
  for (zuRunMask* m : chainOf(chain)) areas.push_back(m->area);
  EXPECT_EQ(areas, std::vector<int>({6, 4, 3, 1}));
  // Only masks wider than 2 or taller than 2, at most maxKeep + 1 of them.
  ASSERT_EQ(zuRuns_SortChain(&chain, 10, 2, 2, &byAreaDescending), 1);
  areas.clear();
  for (zuRunMask* m : chainOf(chain)) areas.push_back(m->area);
  EXPECT_EQ(areas, std::vector<int>({6, 4, 3}));
  // One mask remains although the limit is 0, since the limit is one less than the number kept.
  ASSERT_EQ(zuRuns_SortChain(&chain, 0, 0, 0, &byAreaDescending), 1);
  EXPECT_EQ(chainOf(chain).size(), 1u);
  EXPECT_EQ(zuRuns_SortChain(&chain, 10, 0, 0, nullptr), 0);
  EXPECT_EQ(zuRuns_SortChain(nullptr, 10, 0, 0, &byAreaDescending), 0);

  CvSeq* head = zuRuns_Seq(s.mask({}));
  CvSeq* one = zuRuns_Seq(s.mask({}));
  CvSeq* two = zuRuns_Seq(s.mask({}));
  CvSeq* hole = zuRuns_Seq(s.mask({}));
  ASSERT_EQ(zuRuns_ChainAppend(head, one, 0), 1);
  ASSERT_EQ(zuRuns_ChainAppend(head, two, 0), 1);
  // The last argument picks the list: 0 appends along h_next, 1 along v_next.
  ASSERT_EQ(zuRuns_ChainAppend(head, hole, 1), 1);
  EXPECT_EQ(head->h_next, one);
  EXPECT_EQ(one->h_next, two);
  EXPECT_EQ(two->h_prev, head);  // previous pointers lead to the head
  EXPECT_EQ(head->v_next, hole);
  EXPECT_EQ(hole->v_prev, head);
  EXPECT_EQ(zuRuns_ChainAppend(nullptr, one, 0), 0);
  EXPECT_EQ(zuRuns_ChainAppend(head, nullptr, 0), 0);
}

// ---- outlines --------------------------------------------------------------------------------

typedef std::vector<std::pair<int, int>> Points;

Points pointsOf(CvSeq* poly) {
  std::vector<CvPoint> pts(static_cast<size_t>(poly->total));
  // Copies the points out of the blocks of the sequence; an empty outline is skipped because the
  // vector then has no buffer to offer.
  if (!pts.empty()) cvCvtSeqToArray(poly, pts.data(), CV_WHOLE_SEQ);
  Points out;
  for (const CvPoint& p : pts) out.emplace_back(p.x, p.y);
  return out;
}

TEST(ZuRunsOutlines, SquareRingAndSeparateParts) {
  Scope s;
  CvSeq* outlines = nullptr;
  ASSERT_EQ(zuRuns_TraceOutlines(s.encode(s.picture({"..####"})), &outlines, nullptr, s.storage), 1);
  ASSERT_NE(outlines, nullptr);
  // A figure one row high shrinks to its two end pixels instead of a four-cornered outline.
  EXPECT_EQ(pointsOf(outlines), Points({{2, 0}, {5, 0}}));

  outlines = nullptr;
  ASSERT_EQ(zuRuns_TraceOutlines(s.encode(s.picture({"###", "###", "###"})), &outlines, nullptr,
                                 s.storage), 1);
  // The corners are pixel positions, listed clockwise on screen from the top left, with the points
  // along straight edges left out.
  EXPECT_EQ(pointsOf(outlines), Points({{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  // The outlines carry a CvContour header, which holds the box. Its size is 2 for a square three
  // pixels wide, the distance between the outermost points.
  const CvRect box = reinterpret_cast<CvContour*>(outlines)->rect;
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.width, 2);
  EXPECT_EQ(box.height, 2);
  EXPECT_TRUE(CV_IS_SEQ_POLYGON(outlines));

  // A ring: the outer outline on the head, its hole on the vertical list; one component of the
  // four runs, boxed without the + 1.
  outlines = nullptr;
  zuRunMask* comps = nullptr;
  zuRunMask* ring = s.encode(s.picture({"###", "#.#", "###", "...", ".#."}));
  ASSERT_EQ(zuRuns_TraceOutlines(ring, &outlines, &comps, s.storage), 1);
  EXPECT_EQ(pointsOf(outlines), Points({{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  ASSERT_NE(outlines->v_next, nullptr);
  // The hole is outlined by the ring pixels on either side of it, columns 0 and 2 of row 1, and
  // not by the empty pixel itself.
  EXPECT_EQ(pointsOf(outlines->v_next), Points({{0, 1}, {2, 1}}));
  ASSERT_NE(outlines->h_next, nullptr);  // the lone pixel below
  EXPECT_EQ(pointsOf(outlines->h_next), Points({{1, 4}}));
  const std::vector<zuRunMask*> parts = chainOf(comps);
  ASSERT_EQ(parts.size(), 2u);
  // The ring has 3 + 2 + 3 = 8 pixels in four runs; the hole is not counted.
  EXPECT_EQ(parts[0]->area, 8);
  EXPECT_EQ(parts[0]->label, 1);
  EXPECT_EQ(parts[0]->rect.width, 2);
  EXPECT_EQ(parts[0]->rect.height, 2);
  EXPECT_EQ(parts[0]->centroidX, 1);
  EXPECT_EQ(parts[0]->centroidY, 1);
  EXPECT_EQ(parts[1]->label, 2);
  EXPECT_EQ(runsOf(parts[1]), std::vector<Span>({{4, 1, 1, 2}}));
  for (const Span& r : runsOf(ring)) EXPECT_EQ(r.label, 0);

  CvSeq* none = nullptr;
  // Tracing a mask without runs fails with 0, unlike labelling one, which succeeds with a count of
  // 0.
  EXPECT_EQ(zuRuns_TraceOutlines(s.mask({}), &none, nullptr, s.storage), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zuRuns_TraceOutlines(ring, nullptr, nullptr, s.storage), 0);
}

// ---- other utilities -------------------------------------------------------------------------

TEST(ZuRunsUtilities, FixedBuffer) {
  // The fields must be valid before the first call, because Init releases the buffer it finds; a
  // stray pointer here would be released as well.
  zuFixedBuffer b = {0, 0, nullptr, 0};
  const uint32_t before = zuMemLiveBlocks();
  zuFixedBuffer_Init(&b, 10, 4);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.capacity, 10);
  EXPECT_EQ(b.elementSize, 4);
  EXPECT_EQ(b.used, 0);
  // 10 elements of 4 bytes make 40 bytes, which have to start as zero.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint8_t*>(b.data)[i], 0);
  zuFixedBuffer_Init(&b, 3, 2);  // re-init releases the first buffer
  // Still one block more than at the start: the second buffer replaced the first and did not add
  // to it.
  EXPECT_EQ(zuMemLiveBlocks(), before + 1);
  zuFixedBuffer_Init(&b, 0, 2);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0);
  // The limit is that of a signed 16-bit number, 32767; an unsigned one would still hold 40000.
  zuFixedBuffer_Init(&b, 40000, 1);  // does not fit the 16-bit capacity
  EXPECT_EQ(b.data, nullptr);
  zuFixedBuffer_Init(&b, 2, 8);
  zuFixedBuffer_Release(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.elementSize, 0);
  EXPECT_EQ(zuMemLiveBlocks(), before);
  zuFixedBuffer_Init(nullptr, 3, 3);
  zuFixedBuffer_Release(nullptr);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ZuRunsUtilities, DumpText) {
  Scope s;
  const std::string path = ::testing::TempDir() + "zuRuns_dump.txt";
  IplImage* img = s.picture({"\x01.\x02", "..\x01"});
  // The third argument starts the file anew when 1 and appends when 0, so the first call must pass
  // 1 in case an old file is there. The fourth prints 8-bit values as letters, 1 as A and 2 as B,
  // with a space for 0.
  ASSERT_EQ(zuImage_DumpText(img, path.c_str(), 1, 1), 1);
  EXPECT_EQ(readFile(path), "A B\n  A\n");
  ASSERT_EQ(zuImage_DumpText(img, path.c_str(), 0, 0), 1);  // appended
  // As numbers, each pixel takes three places and a tab, while a 0 leaves only its tab.
  EXPECT_EQ(readFile(path), "A B\n  A\n  1\t\t  2\t\n\t\t  1\t\n");
  IplImage* i32 = s.image(2, 1, static_cast<int>(IPL_DEPTH_32S));
  CV_IMAGE_ELEM(i32, int32_t, 0, 1) = -7;
  // Letters are asked for, but 32-bit pixels are printed as numbers of ten places anyway.
  ASSERT_EQ(zuImage_DumpText(i32, path.c_str(), 1, 1), 1);
  EXPECT_EQ(readFile(path), "         0\t        -7\t\n");
  IplImage* f32 = s.image(1, 1, IPL_DEPTH_32F);
  CV_IMAGE_ELEM(f32, float, 0, 0) = 1.5f;
  ASSERT_EQ(zuImage_DumpText(f32, path.c_str(), 1, 0), 1);
  EXPECT_EQ(readFile(path), "  1.500000\t\n");
  IplImage* u16 = s.image(2, 1, IPL_DEPTH_16U);
  CV_IMAGE_ELEM(u16, uint16_t, 0, 0) = 300;
  ASSERT_EQ(zuImage_DumpText(u16, path.c_str(), 1, 0), 1);
  EXPECT_EQ(readFile(path), "       300\t         0\t\n");
  std::remove(path.c_str());

  EXPECT_EQ(zuImage_DumpText(nullptr, path.c_str(), 1, 1), 0);
  EXPECT_EQ(zuImage_DumpText(img, nullptr, 1, 1), 0);
  EXPECT_EQ(zuImage_DumpText(img, "/nonexistent-dir/x.txt", 1, 1), 0);
}

TEST(ZuRunsUtilities, RemoveIsolated) {
  Scope s;
  // 10 wide: columns 8 and 9 lie beyond the scanned words and are never cleared.
  IplImage* img = s.picture({"#.........", "......##.#", "......##..", "#.......#."});
  int kept = -1;
  ASSERT_EQ(zuMask_RemoveIsolated(img, 1, 2, &kept), 1);
  // Only the scanned columns are counted: the pixels left in columns 8 and 9 are still set but are
  // not among the 4.
  EXPECT_EQ(kept, 4);  // the 2 x 2 block: each pixel sees 4 > 3
  const char* expected[4] = {"..........", "......##.#", "......##..", "........#."};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(CV_IMAGE_ELEM(img, uint8_t, y, x) != 0, expected[y][x] == '#') << x << "," << y;
  // Cleared pixels count no more for later ones: the middle of three would see 3 > 2, but its
  // left neighbour is gone by then.
  IplImage* three = s.picture({"###....."});
  // With a limit of 0 a pixel needs more than 1 set pixel in its 3 x 3 window, itself included.
  // The ends see 2 and the middle 3, so all stay.
  ASSERT_EQ(zuMask_RemoveIsolated(three, 1, 0, &kept), 1);
  EXPECT_EQ(kept, 3);
  // Now more than 2 are needed. The left end sees 2 and goes, the middle then sees 2 and goes, and
  // the right end is left with only itself.
  ASSERT_EQ(zuMask_RemoveIsolated(three, 1, 1, &kept), 1);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(cvCountNonZero(three), 0);
  EXPECT_EQ(zuMask_RemoveIsolated(nullptr, 1, 1, &kept), 0);
  EXPECT_EQ(zuMask_RemoveIsolated(img, 1, 1, nullptr), 0);
}

}  // namespace

namespace {

// Masks from random images, and masks whose runs are out of row order (which no encoder makes):
// labelling and tracing keep every pixel and finish; the traced outlines are closed polygons.
TEST(ZuRunsRobustness, RandomAndOutOfOrderMasks) {
  for (double density : {0.05, 0.4, 0.8}) {
    Scope s;
    IplImage* img = s.image(67, 41);
    fillRandom(img, density, static_cast<unsigned>(density * 77));
    const int pixels = cvCountNonZero(img);
    zuRunMask* mask = s.encode(img);
    CvSeq* outlines = nullptr;
    zuRunMask* comps = nullptr;
    ASSERT_EQ(zuRuns_TraceOutlines(mask, &outlines, &comps, s.storage), 1);
    int sum = 0;
    for (zuRunMask* m : chainOf(comps)) sum += m->area;
    // Equal sums mean that no pixel was lost and none was put into two components.
    EXPECT_EQ(sum, pixels);
    for (CvSeq* o = outlines; o != nullptr; o = o->h_next) EXPECT_TRUE(CV_IS_SEQ_POLYGON(o));
    // The outer outlines hang on h_next and the holes on the head's v_next, so both lists are
    // walked.
    for (CvSeq* o = outlines->v_next; o != nullptr; o = o->v_next) EXPECT_TRUE(CV_IS_SEQ_POLYGON(o));
  }
  Scope s;
  zuRunMask* shuffled = s.mask({{5, 0, 3, 0}, {1, 2, 6, 0}, {2, 1, 1, 0}, {0, 9, 9, 0},
                                {5, 1, 2, 0}, {2, 8, 12, 0}});
  zuRunMask* chain = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(zuRuns_Label(shuffled, &chain, &count, s.storage), 1);
  int sum = 0;
  for (zuRunMask* m : chainOf(chain)) sum += m->area;
  // Each run counts with its own length, so columns 1 and 2 of row 5, covered by two runs, count
  // twice and the sum is 18.
  EXPECT_EQ(sum, 4 + 5 + 1 + 1 + 2 + 5);
  CvSeq* outlines = nullptr;
  // Checks only that tracing runs in this order finishes and reports success; the shape of the
  // outlines is left open.
  EXPECT_EQ(zuRuns_TraceOutlines(shuffled, &outlines, &chain, s.storage), 1);
}

}  // namespace
