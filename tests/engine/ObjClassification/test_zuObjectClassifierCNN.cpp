// The CNN object classifier on tiny networks saved by the runtime's own writer (a whole model
// file and a stream of a model container): eager and lazy loading, the reversed-channel planar
// input, the arg-max, the refusals of missing, unreadable and mis-sized models, rectangle
// clamping and the choice of the frame a region is cut from.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn_fixture.h"
#include "zu_cnn/zu_input_layer.h"
#include "ObjClassification/zuObjectClassifierCNN.h"
#include "engine/storage_fixture.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

using zutest::TinyNet;

// Output i of a network stands for kClasses[i], so a winning output 3 is reported as 32. The value
// 1, which the classifier reports when it cannot classify, is not in the table, so the tests can
// tell a refusal from a class.
const eObjectClass kClasses[4] = {2, 4, 16, 32};

using zutest::planeProbe;

// Constant outputs: the biases alone.
TinyNet constantNet(const std::vector<float>& bias, uint32_t channels = 3) {
  // The length of bias sets the number of scores: three values make a network that does not fit
  // the four entries of kClasses.
  TinyNet t;
  t.channels = channels;
  t.outputs = uint32_t(bias.size());
  t.bias = bias;
  return t;
}

// Each test starts with a classifier that is created but not initialised, bound to nothing, and
// with an empty scratch directory as the data directory. The test saves its model there first and
// then calls init.
class CnnClassifier : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first, because setDataDirectory writes through inst.data.
    inst.setUp(0, 64, 48, 32, 24, 2.0f);  // BGR input at twice the internal size
    setDataDirectory(dir.path);
    ASSERT_EQ(zuObjectClassifierCNN_Create(&c), 1);
  }
  void TearDown() override {
    // The pointer is still null if SetUp stopped early, and Release answers -2 for an empty slot.
    // The classifier goes before the storage instance it was initialised with.
    if (c != nullptr) {
      EXPECT_EQ(zuObjectClassifierCNN_Release(&c), 1);
    }
    inst.tearDown();
  }
  void setDataDirectory(const std::string& d) {
    char* f = inst.data->inputData->dataDirectoryString;
    // Zeroing the whole field supplies the terminator, since the copy below takes the characters
    // of d alone. The path must therefore be shorter than the field.
    std::memset(f, 0, sizeof inst.data->inputData->dataDirectoryString);
    std::memcpy(f, d.data(), d.size());
  }
  // A null or empty key means that file is a whole model; any other key names a stream inside a
  // container. With lazy set, the file is not read until the first use.
  int init(int lazy, const char* file, const char* key, int count = 4) {
    return zuObjectClassifierCNN_Init(c, lazy, inst.data, file, key, kClasses, count);
  }
  std::string error() const { return zuObjectClassifierCNN_GetLastError(c); }

  StorageInstance inst;
  zutest::ScratchDir dir;
  zuObjectClassifierCNN* c = nullptr;
};

// An 8-bit image (owned by the caller's cv::Mat) as an engine image header.
struct Patch {
  // The header only points into the pixels of m, so m is declared first and must live as long as
  // the header is used. The clone keeps the patch independent of the caller's matrix.
  cv::Mat m;
  IplImage header;
  explicit Patch(const cv::Mat& mat) : m(mat.clone()) { header = cvIplImage(m); }
  IplImage* get() { return &header; }
};

TEST_F(CnnClassifier, LoadsEagerlyAndLazilyAndFeedsReversedChannelPlanes) {
  zutest::saveWhole(dir.file("whole.wdat"), planeProbe());
  // The wanted stream is the second one, so a loader that ignored the key and took the first would
  // get two scores instead of four.
  zutest::saveInContainer(dir.file("lib.wdat"), {{"other", constantNet({1, 2})},
                                                  {"probe", planeProbe()}});
  // B 10, G 20, R 30 everywhere but R 200 at row 1, column 2.
  cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  // Index 2 of a BGR pixel is R. This single odd pixel makes the planes' layout visible, as
  // swapped rows and columns would miss it.
  bgr.at<cv::Vec3b>(1, 2)[2] = 200;
  Patch patch(bgr);
  // The mean over the 64 pixels is (63 x 30 + 200) / 64 = 32.65625.
  const float rMean = (63.0f * 30.0f + 200.0f) / 64.0f;
  const struct {
    const char* file;
    const char* key;
    int lazy;
  } cases[] = {
      {"whole.wdat", "", 0}, {"whole.wdat", "", 1}, {"lib.wdat", "probe", 0}, {"lib.wdat", "probe", 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.file) + (k.lazy ? " lazy" : " eager"));
    // The same classifier is initialised again in every round without a Reset between, so Init
    // must replace the model of the round before.
    ASSERT_EQ(init(k.lazy, k.file, k.key), 1) << error();
    // A lazy Init leaves the model unloaded even when the round before had loaded one; the
    // Classify call below then loads it.
    EXPECT_EQ(c->loaded, k.lazy ? 0 : 1);
    int cls = 0;
    float score = 0.0f, scores[4] = {-1, -1, -1, -1};
    ASSERT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), &cls, &score, scores, 4), 1)
        << error();
    EXPECT_EQ(c->loaded, 1);
    // Plane 0 holds R, plane 2 B; the probe of row 1, column 2 finds the R of that pixel.
    EXPECT_NEAR(scores[0], rMean, 1e-4);
    // G is in the middle in either channel order, so only outputs 0 and 2 show the reversal:
    // without it they would be 10 and 32.66.
    EXPECT_NEAR(scores[1], 20.0f, 1e-4);
    EXPECT_NEAR(scores[2], 10.0f, 1e-4);
    EXPECT_NEAR(scores[3], 200.0f, 1e-4);
    // The scores are about 32.66, 20, 10 and 200, so output 3 wins and kClasses[3] is 32.
    EXPECT_EQ(cls, 32);
    EXPECT_NEAR(score, 200.0f, 1e-4);
    int size[2] = {0, 0}, channels = 0;
    EXPECT_EQ(zuObjectClassifierCNN_GetInputSize(c, size), 1);
    EXPECT_EQ(zuObjectClassifierCNN_GetChannels(c, &channels), 1);
    EXPECT_EQ(size[0], 8);
    EXPECT_EQ(size[1], 8);
    EXPECT_EQ(channels, 3);
  }
}

TEST_F(CnnClassifier, ArgMaxTakesTheFirstOfEqualMaxima) {
  const struct {
    std::vector<float> scores;
    int cls;
  } cases[] = {
      {{1, 5, 5, 2}, 4},      // a tie of two: the earlier
      {{7, 7, 7, 7}, 2},      // all equal: the first
      {{-3, -1, -1, -2}, 4},  // all negative: the start lies below every score
      {{0, 0, 0, 9}, 32},     // the last alone
  };
  Patch patch(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.scores));
    // Every round overwrites the same file, so Init has to read it again; a model kept from the
    // round before would give the wrong class.
    zutest::saveWhole(dir.file("const.wdat"), constantNet(k.scores));
    ASSERT_EQ(init(0, "const.wdat", nullptr), 1) << error();
    int cls = 0;
    float score = 0.0f;
    // The score array may be null when its capacity is 0; the class and the top score are still
    // delivered.
    ASSERT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), &cls, &score, nullptr, 0), 1);
    EXPECT_EQ(cls, k.cls);
    float top = k.scores[0];
    for (float v : k.scores) top = std::max(top, v);
    EXPECT_FLOAT_EQ(score, top);
  }
}

TEST_F(CnnClassifier, ScoresAreWrittenUpToTheCallersCapacity) {
  zutest::saveWhole(dir.file("const.wdat"), constantNet({1, 2, 3, 4}));
  ASSERT_EQ(init(0, "const.wdat", ""), 1) << error();
  Patch patch(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
  for (int capacity : {0, 2, 4}) {
    SCOPED_TRACE(capacity);
    // The array is longer than the largest capacity and filled with -9, so a write past the
    // capacity shows. With capacity 2 it must read 1, 2, -9, -9, -9, -9.
    float scores[6] = {-9, -9, -9, -9, -9, -9};
    int cls = 0;
    ASSERT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), &cls, nullptr, scores, capacity), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(scores[i], i < capacity ? float(i + 1) : -9.0f) << i;
    // The arg-max runs over all four scores, not just those written out: output 3 wins even at
    // capacity 0.
    EXPECT_EQ(cls, 32);
  }
}

TEST_F(CnnClassifier, ModelsThatCannotServeAreRefusedAtEveryUse) {
  const std::string garbage = dir.file("garbage.wdat");
  std::ofstream(garbage, std::ios::binary) << "not a model at all";
  zutest::saveWhole(dir.file("three.wdat"), constantNet({1, 2, 3}));
  zutest::saveInContainer(dir.file("lib.wdat"), {{"probe", planeProbe()}});
  const struct {
    const char* what;
    const char* file;
    const char* key;
    std::vector<std::string> named;  // in the last-error text
  } cases[] = {
      {"a missing file", "absent.wdat", "", {"absent.wdat", dir.path}},
      {"a missing container", "absent.wdat", "probe", {"absent.wdat"}},
      {"a missing key", "lib.wdat", "nokey", {"lib.wdat", "nokey", "requested key"}},
      {"an unreadable file", "garbage.wdat", "", {"garbage.wdat"}},
      {"three scores for four classes", "three.wdat", "", {"three.wdat", "3 scores for 4"}},
  };
  Patch patch(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
  for (const auto& k : cases) {
    for (int lazy : {0, 1}) {
      SCOPED_TRACE(std::string(k.what) + (lazy ? " lazy" : " eager"));
      // A lazy Init does not touch the file and so succeeds; the same fault then appears as -6 at
      // the first use.
      EXPECT_EQ(init(lazy, k.file, k.key), lazy ? 1 : -6);
      // The non-zero start values prove that a failed call writes zeros instead of leaving the
      // caller's size alone.
      int size[2] = {5, 5};
      // Asking twice shows that a failed load is not remembered as done: the second call must fail
      // in the same way.
      for (int use = 0; use < 2; ++use) {
        EXPECT_EQ(zuObjectClassifierCNN_GetInputSize(c, size), -6) << use;
        EXPECT_EQ(size[0], 0);
        EXPECT_EQ(size[1], 0);
      }
      int cls = 7;
      EXPECT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), &cls, nullptr, nullptr, 0), -6);
      // A failed classification overwrites the caller's 7 with 1, so no stale class is left
      // behind.
      EXPECT_EQ(cls, 1);
      const int rect[4] = {0, 0, 4, 4};
      EXPECT_EQ(zuObjectClassifierCNN_ClassifyRect(c, rect, &cls, nullptr, nullptr, 0), -6);
      EXPECT_EQ(c->loaded, 0);
      // The text is read after the last failed use, so it must still name the file, and the key
      // where there is one.
      for (const std::string& n : k.named) EXPECT_NE(error().find(n), std::string::npos) << error();
    }
  }
}

TEST_F(CnnClassifier, AnInputOtherThanOneFloatImageIsRefused) {
  // Networks of an input layer alone, its four elements passed on as the scores.
  const struct {
    zu::TensorLayout layout;
    const char* why;
  } cases[] = {
      {zu::TensorLayout(zu::TENSOR_FIXED_8, 1, 1, 4, 1), "8-bit elements"},
      {zu::TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 4, 1), "accepted: four channels of 1 x 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    {
      // The network lives only in this block, so it is gone before the classifier reads the saved
      // file.
      zu::Net net;
      net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
          k.layout, std::vector<std::string>{"scores"}, std::vector<std::string>{}));
      net.completeConstruction();
      net.save(dir.file("input.wdat"));
    }
    // The expected result is taken from the start of the why text, so rewording a case can change
    // what the test demands.
    const bool accepted = std::string(k.why).rfind("accepted", 0) == 0;
    EXPECT_EQ(init(0, "input.wdat", ""), accepted ? 1 : -6) << error();
    if (!accepted) {
      EXPECT_NE(error().find("one float image"), std::string::npos) << error();
    }
  }
}

TEST_F(CnnClassifier, ADataDirectoryWithoutTerminatorIsRefused) {
  zutest::saveWhole(dir.file("whole.wdat"), planeProbe());
  // Every byte becomes 'a', which leaves no terminator within the field, so the reader has to stop
  // at the field's size.
  std::memset(inst.data->inputData->dataDirectoryString, 'a',
              sizeof inst.data->inputData->dataDirectoryString);
  EXPECT_EQ(init(0, "whole.wdat", ""), -6);
  // A file that is not found gives -6 as well, so only the text shows that the directory itself
  // was refused.
  EXPECT_NE(error().find("too long"), std::string::npos) << error();
}

TEST_F(CnnClassifier, InitialisationAndNullArguments) {
  int size[2], channels, cls;
  const int rect[4] = {0, 0, 4, 4};
  Patch patch(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
  // Not initialised: the load fails without a model to name.
  EXPECT_EQ(zuObjectClassifierCNN_LoadModel(c), 0);
  // Without a successful Init the answer is 0, not the -6 of a model that fails to load. These two
  // checks must stay ahead of any successful Init; the Init calls below are all refused.
  EXPECT_EQ(zuObjectClassifierCNN_GetInputSize(c, size), 0);
  EXPECT_EQ(zuObjectClassifierCNN_Create(nullptr), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Release(nullptr), -2);
  zuObjectClassifierCNN* none = nullptr;
  // An empty slot is an error here, which is why TearDown tests the pointer before releasing.
  EXPECT_EQ(zuObjectClassifierCNN_Release(&none), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Reset(nullptr), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Init(nullptr, 1, inst.data, "a", "", kClasses, 4), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Init(c, 1, nullptr, "a", "", kClasses, 4), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Init(c, 1, inst.data, "a", "", nullptr, 4), -2);
  EXPECT_EQ(zuObjectClassifierCNN_GetInputSize(nullptr, size), -2);
  EXPECT_EQ(zuObjectClassifierCNN_GetChannels(c, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierCNN_ClampRect(c, nullptr, 10, 10), -2);
  EXPECT_EQ(zuObjectClassifierCNN_PrepareRoi(c, nullptr, patch.get(), size), -2);
  EXPECT_EQ(zuObjectClassifierCNN_PrepareRoi(c, rect, nullptr, size), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Classify(c, nullptr, &cls, nullptr, nullptr, 0), -2);
  EXPECT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(zuObjectClassifierCNN_ClassifyRect(c, rect, nullptr, nullptr, nullptr, 0), -2);
  (void)channels;
}

TEST_F(CnnClassifier, APatchOfAnotherShapeIsRefused) {
  zutest::saveWhole(dir.file("whole.wdat"), planeProbe());
  ASSERT_EQ(init(0, "whole.wdat", ""), 1) << error();
  // Each matrix differs from the accepted 8 x 8, three-channel, 8-bit patch in one property only,
  // so each check of the shape is exercised alone.
  const cv::Mat cases[] = {
      cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)),     // one channel
      cv::Mat(8, 9, CV_8UC3, cv::Scalar(0)),     // one column more
      cv::Mat(7, 8, CV_8UC3, cv::Scalar(0)),     // one row fewer
      cv::Mat(8, 8, CV_16UC3, cv::Scalar(0)),    // 16-bit
  };
  for (const cv::Mat& m : cases) {
    Patch patch(m);
    int cls = 9;
    // The result is 0 and not -6, because the model is loaded and it is the patch that does not
    // fit.
    EXPECT_EQ(zuObjectClassifierCNN_Classify(c, patch.get(), &cls, nullptr, nullptr, 0), 0)
        << m.rows << "x" << m.cols << " type " << m.type();
    EXPECT_EQ(cls, 1);
  }
}

TEST(CnnClassifierClampRect, MovesTheRectangleInsideKeepingItsSize) {
  const struct {
    // Rectangles are x, y, width, height, clamped to an image of 40 x 30. In the second case 35 +
    // 15 = 50 lies 10 past the edge, so x becomes 25. For x = INT_MAX and width 1 the sum does not
    // fit an int, yet x must come out as 40 - 1 = 39.
    int in[4];
    int out[4];
    const char* why;
  } cases[] = {
      {{5, 6, 10, 8}, {5, 6, 10, 8}, "inside: unchanged"},
      {{35, 2, 15, 4}, {25, 2, 15, 4}, "10 past the right edge: 10 to the left"},
      {{-5, 2, 15, 4}, {0, 2, 15, 4}, "left of the image: to 0"},
      {{-5, 2, 50, 4}, {0, 2, 50, 4}, "from 0 it may reach past the right edge"},
      {{3, 25, 4, 10}, {3, 20, 4, 10}, "5 past the bottom: 5 up"},
      {{3, -2, 4, 60}, {3, 0, 4, 60}, "above: to 0, the bottom not examined"},
      {{0, 0, 40, 30}, {0, 0, 40, 30}, "as large as the image"},
      {{0, 0, INT_MAX, INT_MAX}, {40 - INT_MAX, 30 - INT_MAX, INT_MAX, INT_MAX}, "huge: no wrap"},
      {{INT_MAX, INT_MAX, 1, 1}, {39, 29, 1, 1}, "far right and down"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    int r[4] = {k.in[0], k.in[1], k.in[2], k.in[3]};
    // The classifier may be null: the result depends on the rectangle and the image size alone.
    ASSERT_EQ(zuObjectClassifierCNN_ClampRect(nullptr, r, 40, 30), 1);
    EXPECT_EQ(std::vector<int>(r, r + 4), std::vector<int>(k.out, k.out + 4));
  }
  // A negative width is refused with -1 instead of being moved.
  int negative[4] = {0, 0, -1, 4};
  EXPECT_EQ(zuObjectClassifierCNN_ClampRect(nullptr, negative, 40, 30), -1);
}

// The reference: the frame the region should come from, cut at the scaled box and resized
// bilinearly with OpenCV.
cv::Mat expectedPatch(const ZuImage* source, const int box[4], int internalW, int internalH,
                      int side) {
  const cv::Mat src = view(source);
  // Multiplying before dividing keeps the scale exact in integers: with a source 64 wide and an
  // internal width of 32, x = 25 becomes 25 x 64 / 32 = 50.
  const int x = box[0] * src.cols / internalW, y = box[1] * src.rows / internalH;
  const int w = box[2] * src.cols / internalW, h = box[3] * src.rows / internalH;
  // Clamping keeps the size, so a box larger than the image still overhangs; the intersection cuts
  // that part off, as src(cut) must lie inside the matrix.
  const cv::Rect cut = cv::Rect(x, y, w, h) & cv::Rect(0, 0, src.cols, src.rows);
  cv::Mat out;
  cv::resize(src(cut), out, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
  return out;
}

TEST_F(CnnClassifier, RegionsComeFromTheFrameNearestTheNetworkInput) {
  zutest::saveWhole(dir.file("bgr.wdat"), constantNet({1, 2, 3, 4}, 3));
  zutest::saveWhole(dir.file("gray.wdat"), constantNet({1, 2, 3, 4}, 1));
  // Random pixels make the input and the internal frame give different patches. They have to be in
  // place before startFrame and the image requests below.
  inst.fillPlanesRandom(7);
  inst.startFrame();
  ZuImage *inBgr = nullptr, *bgr = nullptr, *inGray = nullptr, *gray = nullptr;
  ASSERT_EQ(zuCommonStorage_GetInputBgrImage(inst.data, &inBgr), 1);
  ASSERT_EQ(zuCommonStorage_GetBgrImage(inst.data, &bgr), 1);
  ASSERT_EQ(zuCommonStorage_GetInputGrayImage(inst.data, &inGray), 1);
  ASSERT_EQ(zuCommonStorage_GetGrayImage(inst.data, &gray), 1);
  ASSERT_EQ(inBgr->width, 64);
  ASSERT_EQ(bgr->width, 32);
  const struct {
    const char* model;
    int box[4];
    bool fromInput;
    // The network input is 8 x 8 = 64 pixels, and only a smaller box is cut from the input frame.
    // A box of 7 x 9 = 63 is, so its region is doubled to 14 x 18; 16 x 4 = 64 is not, and keeps
    // its size.
    int region[2];
    const char* why;
  } cases[] = {
      {"bgr.wdat", {4, 6, 4, 4}, true, {8, 8}, "16 pixels below the input's 64: input frame"},
      {"bgr.wdat", {2, 3, 16, 12}, false, {16, 12}, "192 pixels: internal frame"},
      {"bgr.wdat", {10, 10, 16, 4}, false, {16, 4}, "as large as the input: internal frame"},
      {"bgr.wdat", {28, 2, 7, 9}, true, {14, 18}, "63 pixels, 3 past the right edge"},
      {"gray.wdat", {4, 6, 4, 4}, true, {8, 8}, "luminance, small: input frame"},
      {"gray.wdat", {2, 3, 16, 12}, false, {16, 12}, "luminance, large: internal frame"},
      {"gray.wdat", {10, 10, 16, 4}, false, {16, 4}, "luminance, as large: internal frame"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const bool color = std::string(k.model) == "bgr.wdat";
    // The lazy start makes PrepareRoi the first use after Init in every round.
    ASSERT_EQ(init(1, k.model, ""), 1);
    ZuImage* dst = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&dst, 8, 8, IPL_DEPTH_8U, color ? 3 : 1), 1);
    int region[2] = {0, 0};
    ASSERT_EQ(zuObjectClassifierCNN_PrepareRoi(c, k.box, dst, region), 1) << error();
    EXPECT_EQ(region[0], k.region[0]);
    EXPECT_EQ(region[1], k.region[1]);
    // PrepareRoi was given the unclamped box and must clamp it itself; the reference needs the
    // same step done by hand. For the box at x = 28 with width 7, 28 + 7 = 35 is 3 past 32, so x
    // becomes 25.
    int box[4] = {k.box[0], k.box[1], k.box[2], k.box[3]};
    ASSERT_EQ(zuObjectClassifierCNN_ClampRect(nullptr, box, 32, 24), 1);
    const ZuImage* want = color ? (k.fromInput ? inBgr : bgr) : (k.fromInput ? inGray : gray);
    const ZuImage* other = color ? (k.fromInput ? bgr : inBgr) : (k.fromInput ? gray : inGray);
    // The difference must be exactly 0, so the classifier's cut and resize have to match the
    // reference in every pixel, rounding included.
    EXPECT_EQ(maxDiff(view(dst), expectedPatch(want, box, 32, 24, 8)), 0.0);
    // The other frame gives another patch, so the comparison above tells the two apart.
    EXPECT_GT(maxDiff(view(dst), expectedPatch(other, box, 32, 24, 8)), 0.0);
    zuImageAlloc_Release(&dst);
  }
}

TEST_F(CnnClassifier, ClassifiesARegionOfTheFrame) {
  // A uniform frame (B 10, G 20, R 30): the probe's outputs are 30, 20, 10 and 30, and the
  // first of the two maxima wins.
  zutest::saveInContainer(dir.file("lib.wdat"), {{"probe", planeProbe()}});
  // The byte columns repeat 10, 20, 30, which is one BGR pixel: x % 3 = 0 gives B = 10 and x % 3 =
  // 2 gives R = 30.
  for (cv::Mat& p : inst.planes)
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) p.at<uint8_t>(y, x) = uint8_t(10 * (x % 3 + 1));
  inst.startFrame();
  ASSERT_EQ(init(1, "lib.wdat", "probe"), 1);
  // The first box has 4 pixels and comes from the input frame; the others, with 768 and 81, come
  // from the internal one. The last overhangs and is moved to x = 23, y = 15. On a uniform frame
  // all three must give the same scores.
  const int rects[][4] = {{3, 4, 2, 2}, {0, 0, 32, 24}, {30, 20, 9, 9}};
  for (const auto& r : rects) {
    int cls = 0;
    float score = 0.0f, scores[4];
    ASSERT_EQ(zuObjectClassifierCNN_ClassifyRect(c, r, &cls, &score, scores, 4), 1) << error();
    EXPECT_NEAR(scores[0], 30.0f, 1e-3);
    EXPECT_NEAR(scores[1], 20.0f, 1e-3);
    EXPECT_NEAR(scores[2], 10.0f, 1e-3);
    EXPECT_NEAR(scores[3], 30.0f, 1e-3);
    EXPECT_EQ(cls, 2);
  }
}

TEST_F(CnnClassifier, ReleaseLeavesNoPoolBlock) {
  zutest::saveWhole(dir.file("whole.wdat"), planeProbe());
  // The count is taken with the classifier already created, so the difference below is what Init
  // alone adds.
  const uint32_t before = zuMemLiveBlocks();
  ASSERT_EQ(init(0, "whole.wdat", ""), 1);
  EXPECT_GT(zuMemLiveBlocks(), before);  // the three images
  ASSERT_EQ(zuObjectClassifierCNN_Reset(c), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
  EXPECT_EQ(c->initialised, 0);
  // Reset also forgets the Init arguments, so loading answers 0 as on a new classifier. The record
  // itself remains and TearDown releases it.
  EXPECT_EQ(zuObjectClassifierCNN_LoadModel(c), 0);
}

}  // namespace

namespace {

TEST_F(CnnClassifier, TheLoaderTalksOnlyWhileTheVerboseWordIsSet) {
  zutest::saveWhole(dir.file("whole.wdat"), planeProbe());
  // The names are joined without a separator, so dir.path has to end in one.
  const std::string found = dir.path + "whole.wdat", absent = dir.path + "absent.wdat";
  const struct {
    float verbose;
    const char* file;
    std::vector<std::string> lines;
  } cases[] = {
      {1.0f, "whole.wdat",
       {"Info: trying to load CNN model: " + found + "\n", "Info: successfully loaded: " + found + "\n"}},
      {-2.5f, "absent.wdat",
       {"Info: trying to load CNN model: " + absent + "\n", "Error: CNN model not found: " + absent + "\n"}},
      {0.5f, "whole.wdat", {}},  // truncates to 0
      {0.0f, "absent.wdat", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.verbose);
    // The four bytes of the float are copied as they are, without a numeric conversion. The loader
    // truncates the value: -2.5 becomes -2, which is non-zero and turns the messages on.
    std::memcpy(&inst.data->commonData->property10101, &k.verbose, 4);
    ::testing::internal::CaptureStdout();
    // The eager start makes the loader run while the output is captured. The result is ignored,
    // because the absent file is meant to fail.
    init(0, k.file, "");
    std::string expected;
    for (const std::string& l : k.lines) expected += l;
    // The whole output is compared, so an extra line or a changed order fails, and the quiet cases
    // must print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  }
}

}  // namespace
