// Per-frame storage: life cycle, valid flags, frame images against references built here from
// the planes (hand sampling, OpenCV's C++ API), banded smoothing and gradients for every team
// size, background caching, input-resolution images, frame shift, frame end, and the mask,
// path and debug-slot properties.
#include "zuCommonStorage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "ObjClassification/zuTrackerCNN.h"
#include "iImage.h"
#include "storage_fixture.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuGradient.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

namespace {

// The full-size Y, Cr, Cb image of the test planes, by the chroma assignment of each format.
cv::Mat fullReference(int fmt, const std::vector<cv::Mat>& p, int w, int h) {
  // Built pixel by pixel with no call into the storage, so an error in its converters cannot also
  // slip into the expected values.
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t Y = 0, cr = 0, cb = 0;
      // Integer division makes neighbouring pixels share a chroma sample. In format 1 the pixel x
      // = 5, y = 3 reads chroma column 2, row 1; in format 2 chroma is halved across only, so the
      // same pixel reads column 2, row 3.
      switch (fmt) {
        case 1: Y = p[0].at<uint8_t>(y, x); cr = p[1].at<uint8_t>(y / 2, x / 2);
                cb = p[2].at<uint8_t>(y / 2, x / 2); break;
        case 2: Y = p[0].at<uint8_t>(y, x); cr = p[1].at<uint8_t>(y, x / 2);
                cb = p[2].at<uint8_t>(y, x / 2); break;
        case 3: {
          // Four bytes hold two pixels in the order Cr, Y, Cb, Y. For x = 5 the group starts at
          // byte 4 * 2 = 8, and the odd x takes its luma from byte 11, with Cr at 8 and Cb at 10.
          const uint8_t* g = p[0].ptr(y) + 4 * (x / 2);
          Y = g[x % 2 ? 3 : 1]; cr = g[0]; cb = g[2];
          break;
        }
        case 5: Y = p[0].at<uint8_t>(y, x); cr = p[1].ptr(y / 2)[2 * (x / 2)];
                cb = p[1].ptr(y / 2)[2 * (x / 2) + 1]; break;
        case 6: Y = p[0].at<uint8_t>(y, x); cr = p[1].ptr(y)[2 * (x / 2)];
                cb = p[1].ptr(y)[2 * (x / 2) + 1]; break;
        // The layout is that of format 5 with the two chroma bytes exchanged: Cb comes first here.
        // Swapping the offsets would still give a plausible picture with wrong colours.
        case 8: Y = p[0].at<uint8_t>(y, x); cb = p[1].ptr(y / 2)[2 * (x / 2)];
                cr = p[1].ptr(y / 2)[2 * (x / 2) + 1]; break;
        case 9: Y = p[0].ptr(y)[3 * x]; cr = p[0].ptr(y)[3 * x + 1]; cb = p[0].ptr(y)[3 * x + 2];
                break;
        default: ADD_FAILURE() << "format " << fmt;
      }
      out.at<cv::Vec3b>(y, x) = cv::Vec3b(Y, cr, cb);
    }
  return out;
}

// Decimation takes the top left pixel of each k x k cell and averages nothing. The caller must
// keep k * (ih - 1) and k * (iw - 1) inside the full image: 66 x 50 at k = 3 gives 22 x 16, whose
// last sample is column 63, row 45. The pixels must be three bytes wide.
cv::Mat sampled(const cv::Mat& full, int k, int iw, int ih) {
  cv::Mat out(ih, iw, full.type());
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x) out.at<cv::Vec3b>(y, x) = full.at<cv::Vec3b>(k * y, k * x);
  return out;
}

// With sigma 0 OpenCV derives it from the kernel size, which for 3 means weights 1/4, 1/2, 1/4 in
// both directions. The border mode is spelled out because the default of GaussianBlur mirrors the
// edge instead of repeating it.
cv::Mat gaussian(const cv::Mat& m) {
  cv::Mat out;
  cv::GaussianBlur(m, out, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  return out;
}

// The factor f must agree with the two sizes, as in 80 / 32 = 2.5. Whole factors are checked
// against sampling, while 2.5 cannot be sampled on a grid and needs a resize.
struct FormatCase {
  int fmt, w, h, iw, ih;
  float f;
  const char* why;
};

class StorageTest : public ::testing::Test {
 protected:
  StorageInstance inst;
  // Runs after a failed ASSERT as well, so an early return leaks nothing. Several tests have
  // already torn the instance down themselves, so tearDown has to accept a second call.
  void TearDown() override { inst.tearDown(); }
  zuAllData* data() { return inst.data; }
};

}  // namespace

TEST(ZuCommonStorageLifecycle, CyclesAtSeveralSizesReturnEveryBlock) {
  // The pool's count of live blocks is taken before the first instance and compared after the last
  // one, so a block lost at one of the sizes shows up in the final check.
  const uint32_t before = zuMemLiveBlocks();
  const int sizes[][4] = {{8, 6, 4, 3}, {66, 34, 33, 17}, {640, 480, 320, 240}};
  for (const auto& sz : sizes) {
    StorageInstance inst;
    inst.setUp(5, sz[0], sz[1], sz[2], sz[3], 2.0f, 3);
    inst.fillPlanesRandom(sz[0]);
    // The second round asks for the same images after a frame end and a new frame start. A getter
    // that allocated again without giving back its first image would raise the block count.
    for (int frame = 0; frame < 2; ++frame) {
      inst.startFrame();
      ZuImage *a = nullptr, *b = nullptr, *c = nullptr;
      EXPECT_EQ(zuCommonStorage_GetSmoothedColorImage(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetGradientY16(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetGradientY8(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetBackgroundGradientY8(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetBackgroundBgrImage(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetColorPlanes(inst.data, &a, &b, &c), 1);
      EXPECT_EQ(zuCommonStorage_GetInputBgrImage(inst.data, &a), 1);
      // A quarter image of a frame under 4 rows has no pixels and cannot be made.
      EXPECT_EQ(zuCommonStorage_GetQuarterImage2(inst.data, &a), sz[3] >= 4 ? 1 : -4);
      EXPECT_EQ(zuCommonStorage_GetReducedImage3(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_GetScratchMask(inst.data, &a), 1);
      EXPECT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
    }
    // Engine clear: every image slot is gone; a new format starts from an empty ring.
    ASSERT_EQ(zuCommonStorage_Clear(inst.storage), 1);
    EXPECT_EQ(inst.storage->gray, nullptr);
    EXPECT_EQ(inst.storage->gradX8, nullptr);
    EXPECT_EQ(inst.storage->trackerNet, nullptr);
    EXPECT_EQ(inst.storage->ext->scratchMask, nullptr);
    EXPECT_EQ(inst.storage->ext->sceneModel, nullptr);
    // Clear drops the images and models but keeps the engine link and the OpenCV memory storage.
    // That is why SetVideoFormat can follow directly, with no new Create.
    EXPECT_EQ(inst.storage->engine, &inst.engine);
    EXPECT_NE(inst.storage->memStorage, nullptr);
    ASSERT_EQ(zuCommonStorage_SetVideoFormat(inst.storage, &inst.engine), 1);
    EXPECT_EQ(inst.storage->historyCount, 0);
    EXPECT_EQ(inst.storage->updateCount, 0);
    // SetVideoFormat makes the tracker network again after Clear set it to null, so pointers to
    // the old one must not be kept across a format change.
    EXPECT_NE(inst.storage->trackerNet, nullptr);
    EXPECT_EQ(inst.storage->trackerNet->modelKey, "tracker_cnn_dcpf1");
    EXPECT_EQ(inst.storage->ext->correlationThreshold, 1.0f);
    // Clear followed by release frees nothing twice (AddressSanitizer watches).
    ASSERT_EQ(zuCommonStorage_Clear(inst.storage), 1);
    inst.tearDown();
  }
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

TEST(ZuCommonStorageLifecycle, NullArguments) {
  EXPECT_EQ(zuCommonStorage_Create(nullptr), -2);
  EXPECT_EQ(zuCommonStorage_Clear(nullptr), -2);
  // Releasing nothing counts as success, unlike the other calls on null here. The last line of
  // this test differs as well: GetSceneModelFor answers 0 and not -2.
  EXPECT_EQ(zuCommonStorage_Release(nullptr), 1);
  EXPECT_EQ(zuCommonStorage_FrameStart(nullptr), -2);
  EXPECT_EQ(zuCommonStorage_FrameEnd(nullptr), -2);
  ZuImage* img = nullptr;
  EXPECT_EQ(zuCommonStorage_GetGrayImage(nullptr, &img), -2);
  EXPECT_EQ(zuCommonStorage_GetQuarterImage1(nullptr, &img), -2);
  EXPECT_EQ(zuCommonStorage_GetGradientX8(nullptr, &img), -2);
  uint32_t t;
  EXPECT_EQ(zuCommonStorage_GetFrameTime(nullptr, &t), -2);
  EXPECT_EQ(zuCommonStorage_GetSceneModelFor(nullptr, 1, nullptr), 0);
}

TEST_F(StorageTest, SecondRequestReturnsSameImageUntilNextFrame) {
  inst.setUp(5, 64, 48, 32, 24, 2.0f);
  inst.fillPlanesRandom(1);
  inst.startFrame();
  ZuImage *g1 = nullptr, *g2 = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &g1), 1);
  // The clone is needed because view shares the image's pixels. Without it the later comparison
  // would hold an image against itself and could not fail.
  const cv::Mat first = view(g1).clone();
  inst.planes[0].setTo(7);  // a change of the host plane within the frame is not seen
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &g2), 1);
  EXPECT_EQ(g1, g2);
  EXPECT_EQ(maxDiff(view(g2), first), 0);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &g2), 1);
  // The plane is a flat 7 by now, so decimation by 2 must give 7 everywhere, whichever pixels are
  // sampled.
  EXPECT_EQ(maxDiff(view(g2), cv::Mat(24, 32, CV_8UC1, cv::Scalar(7))), 0) << "recomputed";
}

TEST_F(StorageTest, FrameImagesMatchReferences) {
  const FormatCase cases[] = {
      {1, 64, 48, 32, 24, 2.0f, "planar 4:2:0, decimated by 2"},
      {2, 64, 48, 32, 24, 2.0f, "planar 4:2:2, decimated by 2"},
      {5, 64, 48, 32, 24, 2.0f, "semi-planar 4:2:0, decimated by 2"},
      {8, 66, 50, 22, 16, 3.0f, "semi-planar swapped, decimated by 3"},
      {3, 64, 48, 16, 12, 4.0f, "packed 4:2:2, decimated by 4"},
      {9, 30, 20, 15, 10, 2.0f, "packed Y Cr Cb, decimated by 2"},
      {1, 40, 30, 40, 30, 1.0f, "planar at factor 1"},
      {5, 80, 60, 32, 24, 2.5f, "semi-planar, full size and bilinear resize"},
      {6, 50, 40, 20, 16, 2.5f, "semi-planar 4:2:2, full size and bilinear resize"},
      {3, 60, 40, 24, 16, 2.5f, "packed, full size and bilinear resize"},
  };
  zuSimd_Detect();  // NEON converters and splits where the build and processor have them
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.why);
    inst.setUp(c.fmt, c.w, c.h, c.iw, c.ih, c.f, 3);
    inst.fillPlanesRandom(c.fmt * 100 + c.w);
    inst.startFrame();
    // Each expected image below comes from this reference and not from an image the storage
    // returned, so a fault in one stage is not hidden by the next stage building on it.
    const cv::Mat full = fullReference(c.fmt, inst.planes, c.w, c.h);
    cv::Mat ref;
    // Comparing floats with == is sound here: 2.5 is exact in binary and comes from the same
    // literal in the table.
    if (c.f == 2.5f)
      cv::resize(full, ref, cv::Size(c.iw, c.ih), 0, 0, cv::INTER_LINEAR);
    else
      ref = sampled(full, static_cast<int>(c.f), c.iw, c.ih);
    ZuImage *color = nullptr, *gray = nullptr, *bgr = nullptr, *sg = nullptr, *sc = nullptr;
    ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
    EXPECT_EQ(maxDiff(view(color), ref), 0);
    ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &gray), 1);
    cv::Mat ch[3];
    // The channel order is Y, Cr, Cb, so channel 0 is the expected gray image. For these formats
    // the luma is taken as it stands, with no conversion through BGR.
    cv::split(ref, ch);
    EXPECT_EQ(maxDiff(view(gray), ch[0]), 0);
    ASSERT_EQ(zuCommonStorage_GetBgrImage(data(), &bgr), 1);
    cv::Mat refBgr;
    cv::cvtColor(ref, refBgr, cv::COLOR_YCrCb2BGR);
    EXPECT_EQ(maxDiff(view(bgr), refBgr), 0);
    ASSERT_EQ(zuCommonStorage_GetSmoothedGrayImage(data(), &sg), 1);
    EXPECT_EQ(maxDiff(view(sg), gaussian(ch[0])), 0);
    ASSERT_EQ(zuCommonStorage_GetSmoothedColorImage(data(), &sc), 1);
    EXPECT_EQ(maxDiff(view(sc), gaussian(ref)), 0);
    ZuImage *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    ASSERT_EQ(zuCommonStorage_GetColorPlanes(data(), &p1, &p2, &p3), 1);
    EXPECT_EQ(maxDiff(view(p1), ch[0]), 0);
    EXPECT_EQ(maxDiff(view(p2), ch[1]), 0);
    EXPECT_EQ(maxDiff(view(p3), ch[2]), 0);
    inst.tearDown();
  }
}

TEST_F(StorageTest, BgrFormatCopiesAtFactorOneAndResizesOtherwise) {
  const FormatCase cases[] = {{0, 40, 30, 40, 30, 1.0f, "copy"},
                              {0, 64, 48, 32, 24, 2.0f, "bilinear resize"},
                              {7, 64, 48, 32, 24, 2.0f, "with a depth plane"}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.why);
    inst.setUp(c.fmt, c.w, c.h, c.iw, c.ih, c.f, 2);
    inst.fillPlanesRandom(c.w);
    inst.startFrame();
    // The header reads the plane as three-byte pixels using the plane's own row step, whatever
    // matrix type the fixture gave it. In format 7 the colour pixels are in this first plane too.
    const cv::Mat plane(c.h, c.w, CV_8UC3, inst.planes[0].data, inst.planes[0].step);
    cv::Mat ref;
    // One reference serves both paths: at factor 1 source and target sizes are equal and the
    // resize is a plain copy.
    cv::resize(plane, ref, cv::Size(c.iw, c.ih), 0, 0, cv::INTER_LINEAR);
    ZuImage *bgr = nullptr, *color = nullptr, *gray = nullptr;
    ASSERT_EQ(zuCommonStorage_GetBgrImage(data(), &bgr), 1);
    EXPECT_EQ(maxDiff(view(bgr), ref), 0);
    ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
    cv::Mat refColor, refGray;
    // For BGR input the dependency runs the other way from the YCrCb formats: colour and gray are
    // both derived from the resized BGR image. Converting before resizing would round differently
    // and break the exact match.
    cv::cvtColor(ref, refColor, cv::COLOR_BGR2YCrCb);
    cv::cvtColor(ref, refGray, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(maxDiff(view(color), refColor), 0);
    ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &gray), 1);
    EXPECT_EQ(maxDiff(view(gray), refGray), 0);
    inst.tearDown();
  }
}

TEST_F(StorageTest, UnknownFormatAndMissingPlane) {
  inst.setUp(5, 16, 12, 8, 6, 2.0f);
  data()->inputData->pixelFormat = 12;
  ZuImage* img = nullptr;
  // An unknown format is -6 from the colour getters, and the output pointer stays null. The gray
  // getter reports the same situation as -2, so callers cannot rely on one code for it.
  EXPECT_EQ(zuCommonStorage_GetColorImage(data(), &img), -6);
  EXPECT_EQ(zuCommonStorage_GetInputColorImage(data(), &img), -6);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(zuCommonStorage_GetGrayImage(data(), &img), -2);
  data()->inputData->pixelFormat = 0;
  // The pointer is put back at the end, so that teardown finds the plane header as the fixture
  // built it. Between the two the BGR getter answers 0, which is neither success nor a negative
  // code, and the colour getter answers -2.
  char* saved = data()->inputData->inputPlanes[0]->imageData;
  data()->inputData->inputPlanes[0]->imageData = nullptr;
  EXPECT_EQ(zuCommonStorage_GetBgrImage(data(), &img), 0) << "plane 1 without pixel data";
  EXPECT_EQ(zuCommonStorage_GetColorImage(data(), &img), -2);
  data()->inputData->inputPlanes[0]->imageData = saved;
}

// A frame whose planes the converter refuses leaves the colour frame invalid: the getters and
// frame end report it instead of serving the previous frame's pixels, and the next good frame
// converts again.
TEST_F(StorageTest, ARefusedConversionIsReportedNotServedStale) {
  struct Case {
    const char* why;
    int fmt, w, h, iw, ih;
    float f;
    int plane;      // the plane whose header is spoilt
    bool narrowStep;  // a row step below the row's bytes, else a plane half its width
  };
  const Case cases[] = {
      {"semi-planar, decimated, chroma plane too narrow", 5, 64, 48, 32, 24, 2.0f, 1, false},
      {"planar, full size and resize, Cb plane too narrow", 1, 80, 60, 32, 24, 2.5f, 2, false},
      {"packed Y Cr Cb, decimated, row step too short", 9, 64, 48, 32, 24, 2.0f, 0, true},
      {"packed 4:2:2, factor 1, plane half as wide", 3, 32, 24, 32, 24, 1.0f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // On the first pass nothing has been set up yet, so tearDown must also cope with an empty
    // instance.
    inst.tearDown();
    inst.setUp(c.fmt, c.w, c.h, c.iw, c.ih, c.f);
    inst.fillPlanesRandom(3);
    inst.startFrame();
    ZuImage* color = nullptr;
    // One good frame is completed first. It provides the previous colour frame and the count of 1
    // that the refused frame must leave alone.
    ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
    ASSERT_EQ(zuCommonStorage_FrameEnd(data()), 1);
    ASSERT_EQ(data()->commonData->processedFrames, 1u);
    const cv::Mat before = view(data()->commonData->prevColorFrame).clone();

    ZuImage* p = data()->inputData->inputPlanes[c.plane];
    // A copy of the header alone is enough to undo the damage, because the pixel buffer is not
    // touched.
    const ZuImage saved = *p;
    // The header is made to claim too little while the buffer keeps its full size. A row of 64
    // three-byte pixels needs 192 bytes and gets a step of 191; in the other cases the width is
    // halved.
    if (c.narrowStep) p->widthStep = p->width * p->nChannels - 1;
    else p->width /= 2;
    inst.startFrame();
    ZuImage* out = nullptr;
    EXPECT_EQ(zuCommonStorage_GetColorImage(data(), &out), -1);
    EXPECT_EQ(inst.storage->colorValid, 0);
    // The images derived from the colour frame must not report success either. Their exact codes
    // are left open, so the test asks for anything but 1.
    EXPECT_NE(zuCommonStorage_GetBgrImage(data(), &out), 1);
    EXPECT_NE(zuCommonStorage_GetGrayImage(data(), &out), 1);
    ZuImage *a = nullptr, *b = nullptr, *d = nullptr;
    EXPECT_NE(zuCommonStorage_GetColorPlanes(data(), &a, &b, &d), 1);
    // Frame end itself returns 1 here, so its result does not tell whether a frame was kept. The
    // sign is the counter, which stays at 1, together with a previous colour frame that still
    // holds the last good picture.
    ASSERT_EQ(zuCommonStorage_FrameEnd(data()), 1);
    EXPECT_EQ(data()->commonData->processedFrames, 1u);
    EXPECT_EQ(maxDiff(view(data()->commonData->prevColorFrame), before), 0);

    *p = saved;
    // With the header restored the next frame start is enough to recover; the storage needs no
    // reset after a refusal.
    inst.startFrame();
    EXPECT_EQ(zuCommonStorage_GetColorImage(data(), &out), 1);
    EXPECT_EQ(zuCommonStorage_GetGrayImage(data(), &out), 1);
  }
}

TEST_F(StorageTest, SensorTypeOneEqualisesLumaPlanesOnly) {
  // Format 0: the BGR frame is gray (three equal channels), resized by nearest neighbour.
  inst.setUp(0, 64, 48, 32, 24, 2.0f);
  inst.fillPlanesRandom(3);
  data()->inputData->sensorType = 1;
  inst.startFrame();
  ZuImage* bgr = nullptr;
  ASSERT_EQ(zuCommonStorage_GetBgrImage(data(), &bgr), 1);
  cv::Mat ch[3];
  // Equal channels show that the equalised luma was written to all three; a colour cast would mean
  // the channels were equalised separately.
  cv::split(view(bgr), ch);
  EXPECT_EQ(maxDiff(ch[0], ch[1]), 0);
  EXPECT_EQ(maxDiff(ch[0], ch[2]), 0);
  cv::Mat ref;
  // The reference starts from the storage's own equalised image, so this checks the order,
  // equalise first and then scale, and the interpolation. It does not check the equalisation
  // values themselves.
  cv::resize(view(inst.storage->ext->equalizedBgr), ref, cv::Size(32, 24), 0, 0,
             cv::INTER_NEAREST);
  EXPECT_EQ(maxDiff(view(bgr), ref), 0);
  inst.tearDown();

  // Format 5: the luma plane is equalised before decimation.
  inst.setUp(5, 64, 48, 32, 24, 2.0f);
  inst.fillPlanesRandom(4);
  data()->inputData->sensorType = 1;
  inst.startFrame();
  ZuImage* gray = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &gray), 1);
  const cv::Mat eq = view(inst.storage->ext->equalizedPlane);
  // Row y of the result must be row 2 * y of the equalised plane. Equalising after decimation
  // would use the histogram of a quarter of the pixels and give other values.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(view(gray).at<uint8_t>(y, x), eq.at<uint8_t>(2 * y, 2 * x));
  inst.tearDown();

  // Packed format 3: no equalisation; the frame converts from the plane as given.
  inst.setUp(3, 64, 48, 32, 24, 2.0f);
  inst.fillPlanesRandom(5);
  data()->inputData->sensorType = 1;
  inst.startFrame();
  ZuImage* color = nullptr;
  ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
  EXPECT_EQ(maxDiff(view(color), sampled(fullReference(3, inst.planes, 64, 48), 2, 32, 24)), 0);
  // The buffer is not even allocated, which shows that the equalising step was skipped and not run
  // with its result ignored.
  EXPECT_EQ(inst.storage->ext->equalizedPlane, nullptr);
}

TEST(ZuCommonStorageSmooth, BandedEqualsWholeImageForEveryTeamSize) {
  // Small heights give more workers than rows, for example eight workers on one row, so some have
  // nothing to do. Larger ones put band borders inside the image, where a row needs its neighbour
  // from another band.
  const int heights[] = {1, 2, 3, 5, 17, 24};
  for (int n = 1; n <= 8; ++n) {
    zuWorkerTeam* team = nullptr;
    ASSERT_EQ(zuWorkerTeam_Create(&team, n), 1);
    for (int h : heights)
      for (int channels : {1, 3})
        for (bool inPlace : {false, true}) {
          ZuImage *src = nullptr, *dst = nullptr;
          ASSERT_EQ(zuImageAlloc_Create(&src, 29, h, IPL_DEPTH_8U, channels), 1);
          ASSERT_EQ(zuImageAlloc_Create(&dst, 29, h, IPL_DEPTH_8U, channels), 1);
          cv::randu(view(src), 0, 256);
          IplImage* ref = cvCreateImage(cvSize(29, h), IPL_DEPTH_8U, channels);
          // The reference must be taken before the call under test, because the in-place case
          // overwrites src. In place is also the harder case for bands: a worker still needs the
          // original row next to its band after a neighbour may have smoothed it.
          cvSmooth(src, ref, CV_GAUSSIAN, 3, 3, 0, 0);
          ZuImage* out = inPlace ? src : dst;
          ASSERT_EQ(zuCommonStorage_SmoothBanded(team, src, out), 1);
          EXPECT_EQ(maxDiff(view(out), cv::cvarrToMat(ref)), 0)
              << "team " << n << " height " << h << " channels " << channels << " in place "
              << inPlace;
          cvReleaseImage(&ref);
          zuImageAlloc_Release(&src);
          zuImageAlloc_Release(&dst);
        }
    zuWorkerTeam_Release(&team);
  }
}

// One band (a team of one) against OpenCV's Gaussian at widths that end the row blocks at
// every place, on random, saturated and alternating pixels.
TEST(ZuCommonStorageSmooth, OneBandEqualsOpenCvAtEveryWidthAndExtreme) {
  // The lengths sit on both sides of 512 and of 3 * 512 = 1536, which is also the byte length of a
  // row of 512 three-channel pixels.
  const int widths[] = {1, 2, 3, 16, 511, 512, 513, 600, 1535, 1536, 1537, 1700};
  for (int w : widths)
    for (int channels : {1, 3})
      for (int pattern = 0; pattern < 3; ++pattern) {
        cv::Mat src(4, w, CV_8UC(channels)), out(4, w, CV_8UC(channels)), ref;
        if (pattern == 0) cv::randu(src, 0, 256);
        // Saturated input checks the width of the sums: the 3 x 3 weights add up to 16, so the
        // total reaches 16 * 255 = 4080 before the division and must come back as 255.
        if (pattern == 1) src.setTo(cv::Scalar::all(255));
        // Alternating bytes check the rounding. Away from the border half of the weight falls on
        // 255, giving 8 * 255 / 16 = 127.5, an exact tie. With three channels the pattern still
        // alternates within a channel, since the next pixel is 3 bytes on and 3 is odd.
        if (pattern == 2)
          for (int y = 0; y < src.rows; ++y)
            for (int x = 0; x < w * channels; ++x) src.ptr<uint8_t>(y)[x] = (x + y) % 2 ? 255 : 0;
        cv::GaussianBlur(src, ref, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
        // The two headers share the pixels of the matrices, so the result appears in out without a
        // copy. A null team is accepted and the calling thread does the work.
        IplImage sh = cvIplImage(src), oh = cvIplImage(out);
        ASSERT_EQ(zuCommonStorage_SmoothBanded(nullptr, &sh, &oh), 1);
        ASSERT_EQ(maxDiff(out, ref), 0) << "width " << w << " channels " << channels
                                        << " pattern " << pattern;
      }
}

TEST(ZuCommonStorageSmooth, RefusesMismatchedImages) {
  ZuImage *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&a, 8, 8, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&b, 8, 8, IPL_DEPTH_8U, 3), 1);
  ASSERT_EQ(zuImageAlloc_Create(&c, 8, 8, IPL_DEPTH_16S, 1), 1);
  EXPECT_EQ(zuCommonStorage_SmoothBanded(nullptr, a, nullptr), -2);
  EXPECT_EQ(zuCommonStorage_SmoothBanded(nullptr, a, b), -1);
  // Source and target match here, yet the call is refused: equal formats are not enough, the depth
  // has to be 8 bits.
  EXPECT_EQ(zuCommonStorage_SmoothBanded(nullptr, c, c), -1);
  zuImageAlloc_Release(&a);
  zuImageAlloc_Release(&b);
  zuImageAlloc_Release(&c);
}

TEST_F(StorageTest, GradientsEqualWholeImageFormsForEveryTeamSize) {
  zuSimd_Detect();  // the NEON rows run where the build and the processor have them
  for (int n = 1; n <= 8; ++n) {
    // Odd team sizes run with the SIMD setting 3 and even ones with 0, so banding is checked with
    // both kinds of rows without doubling the runs.
    zuSimd_SetEnabled(n % 2 ? 3 : 0);
    inst.setUp(5, 78, 58, 39, 29, 2.0f, n);
    // The internal height of 29 is prime, so no team size from 2 to 8 divides it and the bands
    // cannot all be equal.
    inst.fillPlanesRandom(17);
    inst.startFrame();
    ZuImage *sg = nullptr, *x8 = nullptr, *y8 = nullptr, *x16 = nullptr, *y16 = nullptr;
    ASSERT_EQ(zuCommonStorage_GetSmoothedGrayImage(data(), &sg), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientY8(data(), &y8), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientX8(data(), &x8), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientY16(data(), &y16), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientX16(data(), &x16), 1);
    ZuImage *rx = nullptr, *ry = nullptr, *rx16 = nullptr, *ry16 = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&rx, 39, 29, IPL_DEPTH_8S, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&ry, 39, 29, IPL_DEPTH_8S, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&rx16, 39, 29, IPL_DEPTH_16S, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&ry16, 39, 29, IPL_DEPTH_16S, 1), 1);
    // Switching off here does not weaken the check, because the four storage gradients were
    // computed above under the setting of this round. Moving this line up would compare plain rows
    // with plain rows.
    zuSimd_SetEnabled(0);  // the reference: whole image, plain rows
    ASSERT_EQ(zuComputeGradient8(sg, rx, ry), 1);
    cv::Mat sx, sy;
    // The Sobel sum of 8-bit pixels reaches 4 * 255 = 1020 in either direction, so the reference
    // needs 16 bits. The input is the smoothed gray image and not the raw one, and the border is
    // repeated.
    cv::Sobel(view(sg), sx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(view(sg), sy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    EXPECT_EQ(maxDiff(view(x8), view(rx)), 0) << n;
    EXPECT_EQ(maxDiff(view(y8), view(ry)), 0) << n;
    EXPECT_EQ(maxDiff(view(x16), sx), 0) << n;
    EXPECT_EQ(maxDiff(view(y16), sy), 0) << n;
    for (ZuImage** i : {&rx, &ry, &rx16, &ry16}) zuImageAlloc_Release(i);
    inst.tearDown();
  }
  // The setting is global to the process, so it is switched back on for the tests that run after
  // this one.
  zuSimd_SetEnabled(3);
}

TEST_F(StorageTest, BackgroundImagesFollowTheChangeFlag) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  inst.fillPlanesRandom(8);
  // The block model's background is the newest colour entry of each pixel (entry 0: weight, Y,
  // Cr, Cb); the model reports a change: rebuilt at the frame start.
  zuFGManager_BFG* model = inst.fg->bfg;
  ASSERT_NE(zuFGManager_GetBlockModel(inst.fg), nullptr);
  // Writes straight into the model's memory, one pixel for every 32 bytes, so the model cannot
  // notice the change by itself.
  auto setBackground = [&](int y, int cr, int cb) {
    cv::Mat entries = view(model->histograms);
    for (int r = 0; r < entries.rows; ++r)
      for (int x = 0; x < entries.cols; x += 32) {
        entries.at<uint8_t>(r, x) = 255;
        entries.at<uint8_t>(r, x + 1) = static_cast<uint8_t>(y);
        entries.at<uint8_t>(r, x + 2) = static_cast<uint8_t>(cr);
        entries.at<uint8_t>(r, x + 3) = static_cast<uint8_t>(cb);
      }
    // This flag belongs to the model and makes it build its background from the entries again. It
    // is separate from backgroundChanged, which decides whether the storage drops its own copies;
    // the cached case below needs the first without the second.
    model->backgroundValid = 0;
  };
  setBackground(100, 20, 30);
  model->backgroundChanged = 1;
  inst.startFrame();
  ZuImage *bgGray = nullptr, *bgBgr = nullptr;
  ASSERT_EQ(zuCommonStorage_GetBackgroundGrayImage(data(), &bgGray), 1);
  EXPECT_EQ(view(bgGray).at<uint8_t>(3, 3), 100);
  ASSERT_EQ(zuCommonStorage_GetBackgroundBgrImage(data(), &bgBgr), 1);
  cv::Mat refBgr;
  // A flat background makes the expected values simple: the gray image and the mean must both be
  // the luma of 100, and the BGR image is one converted colour throughout.
  cv::cvtColor(cv::Mat(12, 16, CV_8UC3, cv::Scalar(100, 20, 30)), refBgr, cv::COLOR_YCrCb2BGR);
  EXPECT_EQ(maxDiff(view(bgBgr), refBgr), 0);
  int mean = 0;
  ASSERT_EQ(zuCommonStorage_GetBackgroundMean(data(), &mean), 1);
  EXPECT_EQ(mean, 100);
  setBackground(50, 20, 30);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetBackgroundGrayImage(data(), &bgGray), 1);
  EXPECT_EQ(view(bgGray).at<uint8_t>(3, 3), 50);

  // With a block model that reports no change the background group stays cached, while the
  // background 8-bit gradients are recomputed every frame.
  model->backgroundChanged = 1;
  inst.startFrame();
  ZuImage *x16 = nullptr, *x8 = nullptr;
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX16(data(), &x16), 1);
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(data(), &x8), 1);
  // The model now really has another background, luma 200, but reports no change. The gray image
  // must therefore stay at 50; a value of 200 would mean the storage ignored the flag.
  model->backgroundChanged = 0;
  setBackground(200, 20, 30);
  // The value 77 is a marker. The gradient of a flat background is 0, so a 77 found later means
  // the image was kept and a 0 means it was computed again.
  view(x16).setTo(77);
  view(x8).setTo(77);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetBackgroundGrayImage(data(), &bgGray), 1);
  EXPECT_EQ(view(bgGray).at<uint8_t>(3, 3), 50) << "kept from an earlier frame";
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX16(data(), &x16), 1);
  EXPECT_EQ(view(x16).at<int16_t>(5, 5), 77) << "not recomputed";
  ASSERT_EQ(zuCommonStorage_GetBackgroundGradientX8(data(), &x8), 1);
  EXPECT_EQ(view(x8).at<int8_t>(5, 5), 0) << "recomputed from a flat background";

  // Gray mode of an envelope model: the model's own luminance background, the mean of its two
  // gray envelopes.
  ASSERT_EQ(zuFGManager_BFG_AllocModel(model, 0), 1);
  model->modelKind = 0;
  model->backgroundChanged = 1;
  data()->inputData->prop219 = 3;
  view(model->lowGray).setTo(10);
  view(model->highGray).setTo(21);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetBackgroundGrayImage(data(), &bgGray), 1);
  // The mean of 10 and 21 is 15.5 and the result is cut to 15, not rounded to 16.
  EXPECT_EQ(view(bgGray).at<uint8_t>(2, 2), 15);
}

TEST_F(StorageTest, InputResolutionImages) {
  inst.setUp(7, 32, 24, 16, 12, 2.0f);
  // The pointer starts as a non-null dummy, so finding null after the call proves that the getter
  // clears its output when it refuses. The dummy must not be dereferenced.
  ZuImage* img = reinterpret_cast<ZuImage*>(1);
  EXPECT_EQ(zuCommonStorage_GetInputGrayImage(data(), &img), -6);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(zuCommonStorage_GetInputColorImage(data(), &img), -6);
  EXPECT_EQ(zuCommonStorage_GetInputBgrImage(data(), &img), -6);
  inst.tearDown();

  inst.setUp(3, 32, 24, 16, 12, 2.0f);
  inst.fillPlanesRandom(9);
  inst.startFrame();
  EXPECT_EQ(zuCommonStorage_GetInputColorImage(data(), &img), -6);
  ASSERT_EQ(zuCommonStorage_GetInputGrayImage(data(), &img), 1);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(view(img).at<uint8_t>(y, x), inst.planes[0].at<uint8_t>(y, 2 * x + 1));
  inst.tearDown();

  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  inst.fillPlanesRandom(10);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetInputGrayImage(data(), &img), 1);
  // No copy is made, so writing to this image changes the host's frame, and it stays usable only
  // as long as the host's plane does.
  EXPECT_EQ(img, data()->inputData->inputPlanes[0]) << "the luma plane itself";
  ZuImage *b1 = nullptr, *b2 = nullptr;
  ASSERT_EQ(zuCommonStorage_GetInputBgrImage(data(), &b1), 1);
  ASSERT_EQ(zuCommonStorage_GetInputBgrImage(data(), &b2), 1);
  ASSERT_NE(b1, nullptr);
  // The second request returns the cached conversion. Its colours repeat each chroma sample over 2
  // x 2 pixels, as the reference does, with no interpolation between samples.
  EXPECT_EQ(b1, b2);
  cv::Mat ref;
  cv::cvtColor(fullReference(5, inst.planes, 32, 24), ref, cv::COLOR_YCrCb2BGR);
  EXPECT_EQ(maxDiff(view(b1), ref), 0);
}

TEST_F(StorageTest, ShiftMovesTheFrameAndInvalidatesDerivedImages) {
  inst.setUp(9, 40, 30, 20, 15, 2.0f);
  inst.fillPlanesRandom(11);
  inst.startFrame();
  ZuImage *color = nullptr, *gray = nullptr;
  ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
  // The shift works on the image that color points to, so the original has to be cloned to remain
  // available as a reference.
  const cv::Mat before = view(color).clone();
  ASSERT_EQ(zuCommonStorage_ShiftFrame(data(), 0, 0), 1);
  EXPECT_EQ(maxDiff(view(color), before), 0);
  // Positive x moves the picture right and negative y moves it up. The pixel at x = 10, y = 5 then
  // comes from x = 7, y = 7; columns 0 to 2 and rows 13 and 14 have no source inside the frame.
  ASSERT_EQ(zuCommonStorage_ShiftFrame(data(), 3, -2), 1);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      const cv::Vec3b got = view(color).at<cv::Vec3b>(y, x);
      if (x < 3 || y >= 13)
        ASSERT_EQ(got, before.at<cv::Vec3b>(y, x)) << "uncovered strip keeps its content";
      else
        ASSERT_EQ(got, before.at<cv::Vec3b>(y + 2, x - 3));
    }
  // Gray is requested for the first time after the shift, so it is derived from the moved colour
  // frame and has to equal its first channel.
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &gray), 1);
  cv::Mat ch[3];
  cv::split(view(color), ch);
  EXPECT_EQ(maxDiff(view(gray), ch[0]), 0) << "the luminance follows the shifted frame";
}

TEST_F(StorageTest, FrameEndKeepsThePreviousFrames) {
  inst.setUp(0, 32, 24, 16, 12, 2.0f);
  inst.fillPlanesRandom(12);
  inst.startFrame();
  ZuImage *bgr = nullptr, *color = nullptr, *gray = nullptr;
  // The three images are requested before frame end so that this frame has a BGR, a colour and a
  // gray image to hand over as the previous ones.
  ASSERT_EQ(zuCommonStorage_GetBgrImage(data(), &bgr), 1);
  ASSERT_EQ(zuCommonStorage_GetColorImage(data(), &color), 1);
  ASSERT_EQ(zuCommonStorage_GetGrayImage(data(), &gray), 1);
  ASSERT_EQ(zuCommonStorage_FrameEnd(data()), 1);
  zuCommonData* c = data()->commonData;
  EXPECT_EQ(maxDiff(view(c->prevInputFrame), view(bgr)), 0);
  EXPECT_EQ(maxDiff(view(c->prevColorFrame), view(color)), 0);
  EXPECT_EQ(maxDiff(view(c->prevGrayFrame), view(gray)), 0);
  EXPECT_EQ(c->processedFrames, 1u);
  inst.startFrame();
  ZuImage *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
  // The planes of the previous frame are split from prevColorFrame and are available after the
  // next frame start, before the new frame has been converted. The three outputs are required
  // together: one null pointer gives -2.
  ASSERT_EQ(zuCommonStorage_GetPreviousColorPlanes(data(), &p1, &p2, &p3), 1);
  cv::Mat ch[3];
  cv::split(view(c->prevColorFrame), ch);
  EXPECT_EQ(maxDiff(view(p3), ch[2]), 0);
  EXPECT_EQ(zuCommonStorage_GetPreviousColorPlanes(data(), &p1, nullptr, &p3), -2);
}

TEST_F(StorageTest, ScratchAndSceneModelAccessors) {
  inst.setUp(5, 200, 160, 100, 80, 2.0f);
  ZuImage *q = nullptr, *r = nullptr, *m = nullptr, *m2 = nullptr;
  ASSERT_EQ(zuCommonStorage_GetQuarterImage1(data(), &q), 1);
  // A quarter image divides both internal sides by 4: 100 / 4 = 25 and 80 / 4 = 20. The reduced
  // image uses its own divisor, here 100 / 2 = 50.
  EXPECT_EQ(q->width, 25);
  EXPECT_EQ(q->height, 20);
  ASSERT_EQ(zuCommonStorage_GetReducedImage1(data(), &r), 1);
  EXPECT_EQ(r->width, 50) << "k = 2 below 160 x 120";
  ASSERT_EQ(zuCommonStorage_GetScratchMask(data(), &m), 1);
  EXPECT_EQ(cv::countNonZero(view(m)), 0);
  // The 9 has to survive the frame start. Whoever uses this mask therefore gets what the last user
  // left in it and must clear it first if zeros are needed.
  view(m).setTo(9);
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_GetScratchMask(data(), &m2), 1);
  EXPECT_EQ(m, m2);
  EXPECT_EQ(view(m2).at<uint8_t>(1, 1), 9) << "never reset by the storage";
  zuSceneModel* model = reinterpret_cast<zuSceneModel*>(1);
  ASSERT_EQ(zuCommonStorage_GetSceneModel(data(), &model), 1);
  EXPECT_EQ(model, inst.storage->ext->sceneModel) << "the default preset model is fitted";
  EXPECT_EQ(zuCommonStorage_IsSceneModelReady(data()), 1);
  data()->inputData->perspective3dEnabled = 0;
  // Both the fit and the getter return 1 although there is no usable model. Callers have to test
  // the pointer, or ask IsSceneModelReady, and not just the return code.
  ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
  model = reinterpret_cast<zuSceneModel*>(1);
  ASSERT_EQ(zuCommonStorage_GetSceneModel(data(), &model), 1);
  EXPECT_EQ(model, nullptr) << "not fitted";
  EXPECT_EQ(zuCommonStorage_IsSceneModelReady(data()), 0);
  data()->inputData->frameTime = 1700000000;
  uint32_t t = 0;
  ASSERT_EQ(zuCommonStorage_GetFrameTime(data(), &t), 1);
  EXPECT_EQ(t, 1700000000u);
}

// ---- properties ----

namespace {

// The image points into bytes, so a plain copy of this struct would still refer to the buffer of
// the original.
struct HostMask {
  std::vector<uint8_t> bytes;
  iImage img{};
  HostMask(uint32_t w, uint32_t h, uint32_t step, uint32_t size, uint8_t seed = 1) {
    // With size 0 one byte is still allocated, which keeps the data pointer valid. A refusal is
    // then due to the stated size and not to a null pointer.
    bytes.resize(size ? size : 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    img = iImage{bytes.data(), size, w, h, step};
  }
};

}  // namespace

TEST_F(StorageTest, IgnoreMaskSetAndGet) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  zuCommonData* c = data()->commonData;
  // A step of 20 for 16 pixels leaves 4 padding bytes in a row, and 20 * 12 = 240 gives the size.
  // The stored mask must skip them. A step of 0, used below, means rows without padding.
  HostMask same(16, 12, 20, 240);  // padded rows
  ASSERT_EQ(zuCommonStorage_SetIgnoreMask(data(), &same.img), 1);
  ASSERT_NE(c->ignoreMask, nullptr);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(view(c->ignoreMask).at<uint8_t>(y, x), same.bytes[y * 20 + x]);

  HostMask other(8, 6, 0, 48, 3);
  ASSERT_EQ(zuCommonStorage_SetIgnoreMask(data(), &other.img), 1);
  cv::Mat ref;
  // Nearest neighbour copies mask values as they are, while the bilinear resize on reading can
  // produce values that the host did not supply.
  cv::resize(cv::Mat(6, 8, CV_8UC1, other.bytes.data()), ref, cv::Size(16, 12), 0, 0,
             cv::INTER_NEAREST);
  EXPECT_EQ(maxDiff(view(c->ignoreMask), ref), 0) << "nearest-neighbour resize";

  iImage empty{};
  // An image without a buffer turns the call into a size query. It reports 8 x 6, the mask as the
  // host gave it, and not the 16 x 12 copy at internal size.
  ASSERT_EQ(zuCommonStorage_GetIgnoreMask(data(), &empty), 1);
  EXPECT_EQ(empty.width, 8u);
  EXPECT_EQ(empty.height, 6u);
  EXPECT_EQ(empty.size, 48u);
  EXPECT_EQ(empty.data, nullptr);

  HostMask out(8, 6, 0, 48, 0);
  ASSERT_EQ(zuCommonStorage_GetIgnoreMask(data(), &out.img), 1);
  // The bytes come back exactly because the original is kept next to the resized copy. Reading
  // from the 16 x 12 copy would have to shrink it again.
  EXPECT_EQ(out.bytes, other.bytes);
  HostMask bigger(16, 12, 0, 192, 0);
  ASSERT_EQ(zuCommonStorage_GetIgnoreMask(data(), &bigger.img), 1);
  cv::Mat refUp;
  cv::resize(cv::Mat(6, 8, CV_8UC1, other.bytes.data()), refUp, cv::Size(16, 12), 0, 0,
             cv::INTER_LINEAR);
  EXPECT_EQ(maxDiff(cv::Mat(12, 16, CV_8UC1, bigger.bytes.data()), refUp), 0) << "bilinear";
  HostMask three(4, 3, 0, 36, 0);
  EXPECT_EQ(zuCommonStorage_GetIgnoreMask(data(), &three.img), -1) << "not one byte per pixel";
  // Setting accepts padded rows but reading does not: 8 x 6 with a step of 10 is refused even
  // though its size, 60, is consistent.
  HostMask paddedSame(8, 6, 10, 60, 0);
  EXPECT_EQ(zuCommonStorage_GetIgnoreMask(data(), &paddedSame.img), -1) << "copies nothing";
  EXPECT_EQ(zuCommonStorage_GetIgnoreMask(data(), nullptr), -2);
}

TEST_F(StorageTest, IgnoreMaskRefusalsLeaveTheStoredMask) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  zuCommonData* c = data()->commonData;
  HostMask good(16, 12, 0, 192, 5);
  ASSERT_EQ(zuCommonStorage_SetIgnoreMask(data(), &good.img), 1);
  // The pointer is kept as well as the pixels, so the loop also notices a refusal that frees the
  // mask and builds an equal one.
  ZuImage* stored = c->ignoreMask;
  const cv::Mat before = view(stored).clone();
  struct Bad {
    HostMask mask;
    int expect;
    const char* why;
  } bad[] = {
      {HostMask(16, 12, 0, 0), -2, "empty (size 0)"},
      {HostMask(0, 12, 0, 192), -2, "empty (width 0)"},
      {HostMask(16, 12, 8, 96), -1, "step below width"},
      {HostMask(16, 12, 20, 200), -1, "size not step x height"},
      {HostMask(16, 12, 0, 576), -1, "three bytes per pixel"},
      {HostMask(16, 12, 48, 576), -1, "three bytes per pixel with a step"},
      {HostMask(16, 12, 0, 190), -1, "size not a whole number of rows"},
  };
  for (Bad& b : bad) {
    // The size must be step * height with a step of at least the width. A step of 20 needs 240
    // bytes, not 200; 576 is 3 * 192; and 190 does not divide by 12 rows.
    EXPECT_EQ(zuCommonStorage_SetIgnoreMask(data(), &b.mask.img), b.expect) << b.why;
    EXPECT_EQ(c->ignoreMask, stored) << b.why;
    EXPECT_EQ(maxDiff(view(c->ignoreMask), before), 0) << b.why;
    // The host's original is stored separately from the resized mask and must be left alone too,
    // or a later read would return data that no longer belongs to the mask in use.
    EXPECT_EQ(data()->inputData->ignoreMaskData.size, 192u) << b.why;
  }
  EXPECT_EQ(zuCommonStorage_SetIgnoreMask(data(), nullptr), -2);
  EXPECT_EQ(zuCommonStorage_SetIgnoreMask(nullptr, &good.img), -2);
}

TEST_F(StorageTest, AuxMaskCopyIsCreatedOnceAndReused) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  HostMask a(16, 12, 0, 192, 1), b(8, 6, 0, 48, 2);
  ASSERT_EQ(zuCommonStorage_SetAuxMask(data(), &a.img), 1);
  ZuImage* copy = inst.storage->ext->auxMask;
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(zuCommonStorage_SetAuxMask(data(), &b.img), 1);
  // The copy stays the same object although the second mask has another size, so pointers to it
  // remain valid while its content changes. The read below still returns the 8 x 6 bytes
  // unchanged.
  EXPECT_EQ(inst.storage->ext->auxMask, copy);
  HostMask out(8, 6, 0, 48, 0);
  ASSERT_EQ(zuCommonStorage_GetAuxMask(data(), &out.img), 1);
  EXPECT_EQ(out.bytes, b.bytes);
  EXPECT_EQ(zuCommonStorage_SetAuxMask(nullptr, &a.img), -2);
}

TEST_F(StorageTest, IgnoreMaskPath) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  char* field = data()->inputData->prop802;
  struct Case {
    std::string text;
    int expect;
    std::string stored;
  } cases[] = {
      {"C:\\masks\\m.bmp", 1, "C:\\masks\\m.bmp"},
      {"\\\\server\\m.bmp", 1, "\\\\server\\m.bmp"},
      {"/data/masks/m.bmp", 1, "/data/masks/m.bmp"},  // POSIX paths are stored as well
      {"x", 1, "x"},  // a shorter text leaves nothing of the longer one behind
      {"D:" + std::string(253, 'x'), 1, "D:" + std::string(253, 'x')},  // 255 characters
      {"E:" + std::string(254, 'x'), -1, "D:" + std::string(253, 'x')},  // 256: refused
  };
  // The cases depend on their order: the refused text of 256 characters is checked against the
  // path stored just before it, and the single letter follows longer texts to reveal leftovers.
  for (const Case& c : cases) {
    EXPECT_EQ(zuCommonStorage_SetIgnoreMaskPath(data(), c.text.c_str()), c.expect) << c.text;
    EXPECT_EQ(std::string(field), c.stored);
  }
  // A mask is loaded first so that the path call below has something to drop. Its effect goes
  // beyond the text field: the stored mask goes as well.
  HostMask m(16, 12, 0, 192);
  ASSERT_EQ(zuCommonStorage_SetIgnoreMask(data(), &m.img), 1);
  ASSERT_NE(data()->commonData->ignoreMask, nullptr);
  EXPECT_EQ(zuCommonStorage_SetIgnoreMaskPath(data(), ""), 1);
  EXPECT_EQ(data()->commonData->ignoreMask, nullptr);
  EXPECT_EQ(field[0], '\0');
  EXPECT_EQ(zuCommonStorage_SetIgnoreMaskPath(data(), nullptr), 1);
}

TEST_F(StorageTest, DebugSlots) {
  inst.setUp(5, 32, 24, 16, 12, 2.0f);
  EXPECT_EQ(zuCommonStorage_GetDebugImageCount(data()), 4);
  IplImage* gray = cvCreateImage(cvSize(10, 8), IPL_DEPTH_8U, 1);  // colour model "GRAY"
  IplImage* rgb = cvCreateImage(cvSize(10, 8), IPL_DEPTH_8U, 3);   // colour model "RGB"
  cv::randu(cv::cvarrToMat(gray), 0, 256);
  cv::randu(cv::cvarrToMat(rgb), 0, 256);
  IplImage* other = cvCloneImage(rgb);
  // The colour model is a field of four characters. This copy includes the terminating zero, while
  // GRAY further down fills all four and leaves no room for one.
  std::memcpy(other->colorModel, "YUV", 4);
  // With four slots the valid numbers are 0 to 3, so the test tries the first value past each end.
  EXPECT_EQ(zuCommonStorage_SetDebugImage(data(), 4, gray), -1);
  EXPECT_EQ(zuCommonStorage_SetDebugImage(data(), -1, gray), -1);
  ASSERT_EQ(zuCommonStorage_SetDebugImage(data(), 0, gray), 1);
  ASSERT_EQ(zuCommonStorage_SetDebugImage(data(), 1, rgb), 1);
  ASSERT_EQ(zuCommonStorage_SetDebugImage(data(), 2, other), 1);
  IplImage* wrong = cvCloneImage(rgb);
  std::memcpy(wrong->colorModel, "GRAY", 4);
  // The refusal leaves slot 3 unused, and the check of an empty slot further down relies on that.
  EXPECT_EQ(zuCommonStorage_SetDebugImage(data(), 3, wrong), -1) << "three channels as GRAY";

  ZuImage** slots = inst.storage->ext->debugImages;
  cv::Mat g3;
  cv::cvtColor(cv::cvarrToMat(gray), g3, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(maxDiff(view(slots[0]), g3), 0);
  EXPECT_EQ(maxDiff(view(slots[1]), cv::cvarrToMat(rgb)), 0);
  // The unknown colour model was accepted with 1 above, so a black slot is the only sign that its
  // pixels were not taken over.
  EXPECT_EQ(cv::countNonZero(view(slots[2]).reshape(1)), 0) << "unknown colour model: black";

  // At 20 x 16 three bytes per pixel make 960. The buffer starts with a non-zero pattern, so zeros
  // read later must have been written by the call.
  HostMask out(20, 16, 0, 960, 9);  // three bytes per pixel, another size
  ASSERT_EQ(zuCommonStorage_GetDebugImageById(data(), 1, &out.img), 1);
  cv::Mat ref;
  cv::resize(cv::cvarrToMat(rgb), ref, cv::Size(20, 16), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(maxDiff(cv::Mat(16, 20, CV_8UC3, out.bytes.data()), ref), 0);
  ASSERT_EQ(zuCommonStorage_GetDebugImageById(data(), 3, &out.img), 1);
  EXPECT_EQ(cv::countNonZero(cv::Mat(16, 60, CV_8UC1, out.bytes.data())), 0) << "empty slot";
  HostMask out1(20, 16, 0, 320, 9);
  EXPECT_EQ(zuCommonStorage_GetDebugImageById(data(), 1, &out1.img), -1) << "one channel";
  // Reading is more lenient than setting: number 9 has no slot, yet the call succeeds and blackens
  // the image. It even takes the one-channel image that was refused for the filled slot 1.
  ASSERT_EQ(zuCommonStorage_GetDebugImageById(data(), 9, &out1.img), 1);
  EXPECT_EQ(cv::countNonZero(cv::Mat(16, 20, CV_8UC1, out1.bytes.data())), 0);
  iImage empty{};
  // Unlike the mask getters, this one offers no size query: without a buffer it answers 0.
  EXPECT_EQ(zuCommonStorage_GetDebugImageById(data(), 1, &empty), 0) << "no wrap";
  for (IplImage* i : {gray, rgb, other, wrong}) cvReleaseImage(&i);
}
