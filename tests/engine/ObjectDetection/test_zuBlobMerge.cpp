// The blob merge passes (modes 2, 4, 5, 6) and the greedy contour merge (mode 7): a person cut in
// two by a one-row gap is joined, a far blob stays apart, the second mask decides modes 5 and 6,
// masks of more than 255 regions give at most 255 labels in every mode, the label halving and
// the spreading kernel against hand-made values.
#include "ObjectDetection/zuBlobMerge.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../storage_fixture.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuSceneModel.h"
#include "engine/ObjectDetection/blob_fixture.h"

namespace {

constexpr int W = 320, H = 240;
// The person: a torso of 20 x 40 over legs of 20 x 30, one empty row between them; far away a
// square of 20.
const cv::Rect kTorso(100, 41, 20, 40), kLegs(100, 82, 20, 30), kFar(250, 150, 20, 20);

class BlobMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.setUp(W, H);
    ASSERT_EQ(zuImageAlloc_Create(&inst.common()->fgMask2, W, H, IPL_DEPTH_8U, 1), 1);
    second().setTo(0);
    inst.mask().setTo(0);
  }
  void TearDown() override { inst.tearDown(); }
  cv::Mat second() const { return BlobInstance::wrap(inst.common()->fgMask2, CV_8UC1); }
  void person() {
    inst.mask()(kTorso).setTo(255);
    inst.mask()(kLegs).setTo(255);
    inst.mask()(kFar).setTo(255);
  }
  // Detection, the mode's merge pass and the validation pass, as the stage runs them.
  void stage(int mode, bool validate = true) {
    inst.data->inputData->prop303 = mode;
    ASSERT_EQ(zuBlobDetector_CT_Process(inst.manager->detector), 1);
    ASSERT_EQ(zuBlobManager_RunMergePass(inst.manager, mode), 1);
    inst.expectLabelsInBoxes();
    if (validate) {
      // 0: nothing to validate.
      ASSERT_EQ(zuBlobManager_ValidateBlobsWith(inst.manager, inst.bgr), inst.count() > 0 ? 1 : 0);
      inst.expectLabelsInBoxes();
    }
  }
  // The blob whose box holds the point, or -1.
  int blobAt(int x, int y) const {
    for (int i = 0; i < inst.count(); ++i) {
      const ZuRect& b = inst.blob(i).box;
      if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return i;
    }
    return -1;
  }
  BlobInstance inst;
};

TEST_F(BlobMerge, ThePersonCutInTwoBecomesOneBlob) {
  const struct {
    const char* name;
    int mode;
    bool secondOverPerson;
  } cases[] = {
      {"density cells", 2, false},
      {"across scales", 4, false},
      {"second mask joins the halves", 5, true},
      {"across scales inside the second mask's region", 6, true},
      {"greedy contour merge", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inst.mask().setTo(0);
    second().setTo(0);
    person();
    if (c.secondOverPerson) second()(cv::Rect(98, 39, 24, 75)).setTo(255);
    stage(c.mode);
    ASSERT_EQ(inst.count(), 2);
    const int p = blobAt(110, 60), f = blobAt(260, 160);
    ASSERT_GE(p, 0);
    ASSERT_GE(f, 0);
    ASSERT_NE(p, f);
    const ZuRect& box = inst.blob(p).box;
    EXPECT_EQ(box.x, 100);
    EXPECT_EQ(box.y, 41);
    EXPECT_EQ(box.width, 20);
    EXPECT_EQ(box.height, 71);
    // Every pixel of both halves carries the person's label (mode 7 adds its joining line).
    cv::Mat mine = inst.labels() == p + 1;
    EXPECT_EQ(cv::countNonZero(mine(kTorso)), 800);
    EXPECT_EQ(cv::countNonZero(mine(kLegs)), 600);
    if (c.mode == 7) {
      EXPECT_GT(inst.blob(p).pixelCount, 1400);
      EXPECT_LE(inst.blob(p).pixelCount, 1420);
    } else {
      EXPECT_EQ(inst.blob(p).pixelCount, 1400);
    }
    EXPECT_EQ(inst.blob(f).pixelCount, 400);
  }
}

TEST_F(BlobMerge, TheSecondMaskKeepsHalvesApart) {
  const struct {
    const char* name;
    int mode;
    cv::Rect secondRegion;  // empty: none
    int blobs;
  } cases[] = {
      {"mode 5, empty second mask: all separate", 5, cv::Rect(), 3},
      {"mode 5, a region over the torso only", 5, cv::Rect(100, 41, 20, 40), 3},
      {"mode 6, torso and legs in different groups", 6, cv::Rect(100, 41, 20, 40), 3},
      {"mode 6, empty second mask: every blob its own group", 6, cv::Rect(), 3},
      {"mode 6, one region over both halves", 6, cv::Rect(100, 41, 20, 71), 2},
      {"mode 4, largest scale 0 %: as found", 4, cv::Rect(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inst.mask().setTo(0);
    second().setTo(0);
    person();
    if (!c.secondRegion.empty()) second()(c.secondRegion).setTo(255);
    inst.data->inputData->prop305 = c.mode == 4 ? 0 : 20;
    stage(c.mode);
    EXPECT_EQ(inst.count(), c.blobs);
  }
}

TEST_F(BlobMerge, DensityCellsDropSpecksAndHoldFullFrames) {
  // One pixel: its cell's density 255 is below the threshold 5000 of sensitivity 50.
  inst.mask().at<uint8_t>(120, 160) = 255;
  stage(2);
  EXPECT_EQ(inst.count(), 0);
  EXPECT_EQ(cv::countNonZero(inst.labels()), 0);
  // A full frame: cell densities far above 65535 must not wrap below the threshold.
  inst.mask().setTo(255);
  stage(2);
  ASSERT_EQ(inst.count(), 1);
  EXPECT_EQ(inst.blob(0).pixelCount, W * H);
  EXPECT_EQ(inst.blob(0).box.width, W);
  EXPECT_EQ(inst.blob(0).box.height, H);
}

// Many separate regions through every mode (before validation, which would drop specks): at
// most 255 blobs, no label without its blob.
TEST_F(BlobMerge, MoreThan255RegionsInEveryMode) {
  for (int y = 2; y + 3 <= H; y += 6)
    for (int x = 2; x + 3 <= W; x += 6) inst.mask()(cv::Rect(x, y, 3, 3)).setTo(255);
  inst.mask().copyTo(second());
  for (int mode : {0, 1, 2, 4, 5, 6, 7}) {
    SCOPED_TRACE(mode);
    stage(mode, false);
    EXPECT_GE(inst.count(), 1);
    EXPECT_LE(inst.count(), 255);
  }
}

TEST(BlobMergeLabels, PassesCalledOnMoreThan255Labels) {
  // 475 squares of 6 x 6 on a 25-pixel pitch at 640 x 480, painted straight into the label
  // image (values repeating): each is its own contour region and its own density region.
  BlobInstance inst;
  inst.setUp(640, 480);
  ASSERT_EQ(zuImageAlloc_Create(&inst.common()->fgMask2, 640, 480, IPL_DEPTH_8U, 1), 1);
  BlobInstance::wrap(inst.common()->fgMask2, CV_8UC1).setTo(0);
  auto paint = [&inst]() {
    zuBlobArray_Clear(inst.common()->blobList);
    inst.labels().setTo(0);
    int k = 0;
    for (int y = 10; y + 6 <= 480; y += 25)
      for (int x = 10; x + 6 <= 640; x += 25)
        inst.labels()(cv::Rect(x, y, 6, 6)).setTo(1 + k++ % 255);
    return k;
  };
  ASSERT_EQ(paint(), 475);
  // The multi-scale passes refuse more than 255 labels and leave the frame as it was.
  for (int mode : {4, 6}) {
    SCOPED_TRACE(mode);
    paint();
    const cv::Mat before = inst.labels().clone();
    EXPECT_EQ(zuBlobManager_RunMergePass(inst.manager, mode), -4);
    EXPECT_EQ(inst.count(), 0);
    EXPECT_EQ(cv::norm(inst.labels(), before, cv::NORM_INF), 0);
  }
  // The others stop at 255 blobs and clear the pixels of every further region.
  for (int mode : {2, 5}) {
    SCOPED_TRACE(mode);
    paint();
    ASSERT_EQ(zuBlobManager_RunMergePass(inst.manager, mode), 1);
    EXPECT_EQ(inst.count(), 255);
    inst.expectLabelsInBoxes();
    // Each label names one square (the density pass may leave out a square's pixels whose cell,
    // found by the float cell size, is not the one the fixed-point count put them in).
    int pixels = 0;
    for (int v = 1; v <= 255; ++v) {
      const int n = cv::countNonZero(inst.labels() == v);
      EXPECT_GE(n, mode == 5 ? 36 : 1) << v;
      EXPECT_LE(n, 36) << v;
      EXPECT_LE(inst.blob(v - 1).box.width, 6) << v;
      pixels += n;
    }
    EXPECT_EQ(cv::countNonZero(inst.labels()), pixels);
  }
  inst.tearDown();
}

// A fuzz unit that took seconds: 200 x 200 pixels, 38 % of them set at random, just below the
// density at which they join into one region, so large ragged regions lie side by side all over
// the frame (the costliest case of the contour-distance search). The greedy merge still gives a
// sane frame: every region it kept is labelled, each label is one connected region inside its
// box, and the merge left fewer blobs than there were regions.
TEST(BlobMergeNoise, GreedyContourMergeOfAMaskAtTheJoiningDensity) {
  constexpr int w = 200, h = 200;
  BlobInstance inst;
  inst.setUp(w, h);
  ASSERT_EQ(zuImageAlloc_Create(&inst.common()->fgMask2, w, h, IPL_DEPTH_8U, 1), 1);
  cv::Mat m = inst.mask();
  std::mt19937 rng(2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = rng() % 1000 < 380 ? 255 : 0;
  m.copyTo(BlobInstance::wrap(inst.common()->fgMask2, CV_8UC1));
  inst.data->inputData->prop303 = 7;
  ASSERT_EQ(zuBlobDetector_CT_Process(inst.manager->detector), 1);
  ASSERT_EQ(zuBlobManager_RunMergePass(inst.manager, 7), 1);
  inst.expectLabelsInBoxes();
  // The regions the merge starts from: external contours, specks left out above 255 of them.
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(m.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat kept(h, w, CV_8UC1, cv::Scalar(0));
  int regions = 0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const cv::Rect r = cv::boundingRect(contours[i]);
    if (contours.size() > 255 && r.width <= 2 && r.height <= 2) continue;
    cv::drawContours(kept, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
    ++regions;
  }
  ASSERT_GT(regions, 300);  // the case needs a frame of many regions
  const int n = inst.count();
  EXPECT_GE(n, 1);
  EXPECT_LT(n, regions / 4);
  const cv::Mat unlabelled = (m & kept) & (inst.labels() == 0);
  EXPECT_EQ(cv::countNonZero(unlabelled), 0);
  for (int k = 1; k <= n; ++k) {
    cv::Mat cc;
    EXPECT_EQ(cv::connectedComponents(inst.labels() == k, cc, 8), 2) << "label " << k;
  }
  inst.tearDown();
}

TEST(BlobMergeParts, HalvingTakesTheFirstNonZeroOfEachBlock) {
  const struct {
    const char* name;
    int w, h;
    std::vector<uint16_t> src, want;
  } cases[] = {
      {"even: top-left, top-right, bottom-left, bottom-right in turn", 4, 4,
       {1, 2, 0, 0,  //
        3, 4, 0, 5,  //
        0, 0, 0, 0,  //
        6, 7, 0, 0},
       {1, 5,  //
        6, 0}},
      {"odd width and height: the leftover column, row and corner", 5, 5,
       {0, 0, 0, 0, 8,  //
        0, 0, 0, 0, 9,  //
        0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0,  //
        0, 3, 0, 0, 2},
       {0, 8,  //
        3, 2}},
      {"odd height: the leftover row comes before the corner", 5, 5,
       {0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0,  //
        0, 0, 0, 4, 2},
       {0, 0,  //
        0, 4}},
      {"a 1-pixel-wide source gives nothing", 1, 4, {1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> out(c.want.size() + 1, 77);
    zuBlobManager_HalveLabels(c.src.data(), c.w * 2, c.w, c.h, out.data(), (c.w / 2) * 2);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end() - 1), c.want);
    EXPECT_EQ(out.back(), 77);  // nothing written past the destination
  }
  zuMergeBox p{5, 5, 10, 10, 7};
  const zuMergeBox q{2, 8, 6, 20, 3};
  zuBlobManager_UniteBoxes(&p, &q);
  EXPECT_EQ(p.x1, 2);
  EXPECT_EQ(p.y1, 5);
  EXPECT_EQ(p.x2, 10);
  EXPECT_EQ(p.y2, 20);
  EXPECT_EQ(p.size, -1);
}

TEST_F(BlobMerge, SpreadingKernelAndRefusals) {
  const ZuImage* k = inst.manager->splatKernel;
  ASSERT_NE(k, nullptr);
  const uint8_t centre[9] = {1, 15, 73, 186, 255, 186, 73, 15, 1};
  for (int j = 0; j < 9; ++j) {
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(k->imageData + 4 * k->widthStep)[j], centre[j]);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(k->imageData + j * k->widthStep)[4], centre[j]);
  }
  for (int mode : {2, 4, 5, 6}) EXPECT_EQ(zuBlobManager_RunMergePass(nullptr, mode), -2);
  EXPECT_EQ(zuBlobManager_RunMergePass(inst.manager, 3), 1);
  EXPECT_EQ(zuBlobDetector_CT_ExtractMergedContours(nullptr, inst.common()->fgMask,
                                                    inst.common()->blobLabels,
                                                    inst.common()->blobList),
            -2);
  // A label image of another size is refused.
  ZuImage* own = inst.common()->blobLabels;
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  inst.common()->blobLabels = small;
  for (int mode : {2, 4, 5, 6}) EXPECT_EQ(zuBlobManager_RunMergePass(inst.manager, mode), -1);
  EXPECT_EQ(zuBlobDetector_CT_ExtractMergedContours(inst.manager->detector, inst.common()->fgMask,
                                                    small, inst.common()->blobList),
            -1);
  inst.common()->blobLabels = own;
  zuImageAlloc_Release(&small);
  // Without a second mask, modes 5 and 6 merge nothing.
  zuImageAlloc_Release(&inst.common()->fgMask2);
  person();
  stage(5);
  EXPECT_EQ(inst.count(), 3);
  stage(6);
  EXPECT_EQ(inst.count(), 3);
}

// Mode 7 under a fitted scene model: the merge scale is written and candidates merge by the
// model's merge ratio (the pair whose ratio is not negative joins, the others stay apart).
TEST(BlobMergeScene, ContourMergeByTheSceneModel) {
  constexpr int w = 160, h = 120;
  StorageInstance inst;
  inst.setUp(5, w, h, w, h, 1.0f);
  zuInputData* s = inst.data->inputData;
  zuBlobManager_SetDefaults(s);
  s->perspective3dEnabled = 2;  // the preset row model
  s->cameraView = 2;
  s->cameraFieldOfView = 0;
  ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  zuCommonData* c = inst.data->commonData;
  ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, w, h, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, w, h, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2), 1);
  zuBlobDetector_CT* d = nullptr;
  ASSERT_EQ(zuBlobDetector_CT_Create(&d), 1);
  ASSERT_EQ(zuBlobDetector_CT_SetVideoFormat(d, inst.data), 1);
  // A person standing on row 110 cut by a gap of two rows, of the first size (from small to
  // large) that the model would join.
  const zuSceneModel* model = inst.storage->ext->sceneModel;
  ZuRect torso{}, legs{};
  float joined = -1.0f;
  c->mergeScale = 1.2f;  // the scale mode 7 writes at sensitivity 50
  for (int ph = 12; ph <= 100 && joined < 0.0f; ++ph)
    for (int pw = 4; pw <= 40 && joined < 0.0f; ++pw) {
      const int top = 111 - ph, torsoH = ph / 2;
      torso = ZuRect{70, top, pw, torsoH};
      legs = ZuRect{70, top + torsoH + 2, pw, ph - torsoH - 2};
      ASSERT_EQ(zuSceneModel_MergeRatio(model, &torso, &legs, &joined), 1);
    }
  ASSERT_GE(joined, 0.0f);
  const ZuRect farA{5, 5, 6, 6}, farB{145, 100, 6, 6};
  cv::Mat mask = view(c->fgMask);
  mask.setTo(0);
  for (const ZuRect& r : {torso, legs, farA, farB})
    mask(cv::Rect(r.x, r.y, r.width, r.height)).setTo(255);
  s->prop303 = 7;
  c->mergeScale = 0.0f;
  ASSERT_EQ(zuBlobDetector_CT_Process(d), 1);
  EXPECT_FLOAT_EQ(c->mergeScale, 50 * 0.8f / 50 + 0.4f);
  float apart = 0;
  ASSERT_EQ(zuSceneModel_MergeRatio(model, &farA, &farB, &apart), 1);
  ASSERT_LT(apart, 0.0f);  // the case needs a pair the model keeps apart
  ASSERT_EQ(c->blobList->count, 3);
  bool found = false;
  for (int i = 0; i < 3; ++i) {
    void* p = nullptr;
    ASSERT_EQ(zuDynArray_GetAt(c->blobList, i, &p), 1);
    const ZuRect& b = static_cast<zuBlob*>(p)->box;
    if (b.x == torso.x && b.y == torso.y) {
      found = true;
      EXPECT_EQ(b.width, torso.width);
      EXPECT_EQ(b.height, legs.y + legs.height - torso.y);
    }
  }
  EXPECT_TRUE(found);
  zuBlobDetector_CT_Release(&d);
  inst.tearDown();
}

}  // namespace
