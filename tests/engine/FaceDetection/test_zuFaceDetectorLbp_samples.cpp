// The LBP face cascade on OpenCV's sample image (messi5.jpg) and video (Megamind.avi), beside
// cv::CascadeClassifier loaded from the same lbpcascade_frontalface.xml. The two scans differ
// (OpenCV rounds scaled sizes and boxes and keeps classes above the neighbour count, not at it),
// so the boxes agree loosely, not exactly. The face boxes below were read off the frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "FaceDetection/zuFaceDetectorLbp.h"
#include "engine/FaceDetection/lbp_reference.h"

namespace {

const std::string kSamples = ZU_OPENCV_SAMPLES_DIR;
// Messi's face in messi5.jpg (548 x 342): brows to chin, ear to ear.
const ZuRect kMessiFace{226, 96, 32, 36};

std::vector<ZuRect> detectOurs(zuFaceDetectorLbp* d, const cv::Mat& grey, double factor,
                               int neighbours, int minSide, int maxSide) {
  const ZuImage h = lbpHeaderOf(grey);
  std::vector<ZuRect> out;
  zuFaceDetectorLbp_Detect(d, &h, &out, factor, neighbours, minSide, minSide, maxSide, maxSide, 0);
  return out;
}

std::vector<ZuRect> detectOpenCv(cv::CascadeClassifier& cc, const cv::Mat& grey, double factor,
                                 int neighbours, int minSide, int maxSide) {
  std::vector<cv::Rect> boxes;
  cc.detectMultiScale(grey, boxes, factor, neighbours, 0, cv::Size(minSide, minSide),
                      cv::Size(maxSide, maxSide));
  std::vector<ZuRect> out;
  for (const cv::Rect& b : boxes) out.push_back({b.x, b.y, b.width, b.height});
  return out;
}

double bestOverlap(const ZuRect& r, const std::vector<ZuRect>& others) {
  double best = 0.0;
  for (const ZuRect& o : others) best = std::max(best, lbpOverlap(r, o));
  return best;
}

class LbpSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::setNumThreads(1);
    ASSERT_TRUE(cc.load(ZU_LBP_FRONTALFACE_XML));
    detector.reset(zuFaceDetectorLbp_Create());
    ASSERT_NE(detector, nullptr);
    messi = cv::imread(kSamples + "/messi5.jpg", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(messi.cols, 548);
    ASSERT_EQ(messi.rows, 342);
  }
  cv::CascadeClassifier cc;
  LbpDetectorPtr detector;
  cv::Mat messi;
};

TEST_F(LbpSamples, FindsMessisFaceWhereOpenCvDoes) {
  for (double factor : {1.05, 1.1}) {
    const std::vector<ZuRect> ours = detectOurs(detector.get(), messi, factor, 2, 24, 342);
    const std::vector<ZuRect> theirs = detectOpenCv(cc, messi, factor, 2, 24, 342);
    const std::string what = "factor " + std::to_string(factor) + ": ours " + lbpRectsText(ours) +
                             "OpenCV " + lbpRectsText(theirs);
    EXPECT_GE(ours.size(), 1u) << what;
    EXPECT_LE(ours.size(), 6u) << what;
    bool face = false;
    for (const ZuRect& r : ours) {
      if (lbpOverlap(r, kMessiFace) < 0.5) continue;
      face = true;
      EXPECT_GE(bestOverlap(r, theirs), 0.5) << what;
    }
    EXPECT_TRUE(face) << what;
    ASSERT_GE(bestOverlap(kMessiFace, theirs), 0.5) << "OpenCV finds the face too: " << what;
  }
}

// Megamind.avi (720 x 528): in frames 4..96 Roxanne faces the camera at the table with a man
// behind her on the right; in frames 200..268 a man with glasses fills the frame. A face counts as
// found when a box's centre and side lie in the ranges read off the frames.
TEST_F(LbpSamples, FindsTheFacesOfMegamindLikeOpenCv) {
  struct Face {
    const char* who;
    int first, last;  // frames
    int cx0, cx1, cy0, cy1, side0, side1;
    int minFrames;  // of the sampled frames (every fourth)
  };
  const Face faces[] = {
      {"Roxanne", 4, 96, 260, 380, 190, 310, 110, 230, 16},
      {"man behind", 4, 96, 440, 530, 190, 250, 60, 100, 18},
      {"man with glasses", 200, 268, 340, 450, 180, 280, 250, 380, 13},
  };
  auto holds = [](const Face& f, const ZuRect& r) {
    const int cx = r.x + r.width / 2;
    const int cy = r.y + r.height / 2;
    return cx >= f.cx0 && cx <= f.cx1 && cy >= f.cy0 && cy <= f.cy1 && r.width >= f.side0 &&
           r.width <= f.side1;
  };
  cv::VideoCapture cap(kSamples + "/Megamind.avi");
  ASSERT_TRUE(cap.isOpened());
  int found[3] = {0, 0, 0};
  int foundByOpenCv[3] = {0, 0, 0};
  int faceBoxes = 0;
  int faceBoxesAgreeing = 0;
  int boxes = 0;
  int boxesAgreeing = 0;
  cv::Mat frame;
  cv::Mat grey;
  for (int i = 0; i <= 268 && cap.read(frame); ++i) {
    if (i % 4 != 0 || (i > 96 && i < 200) || i == 0) continue;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    const std::vector<ZuRect> ours = detectOurs(detector.get(), grey, 1.2, 2, 24, 528);
    const std::vector<ZuRect> theirs = detectOpenCv(cc, grey, 1.2, 2, 24, 528);
    EXPECT_LE(ours.size(), 6u) << "frame " << i << ": " << lbpRectsText(ours);
    for (const ZuRect& r : ours) {
      ++boxes;
      boxesAgreeing += bestOverlap(r, theirs) >= 0.5;
    }
    for (int k = 0; k < 3; ++k) {
      const Face& f = faces[k];
      if (i < f.first || i > f.last) continue;
      bool hit = false;
      for (const ZuRect& r : ours) {
        if (!holds(f, r)) continue;
        hit = true;
        ++faceBoxes;
        faceBoxesAgreeing += bestOverlap(r, theirs) >= 0.5;
      }
      found[k] += hit;
      for (const ZuRect& r : theirs)
        if (holds(f, r)) {
          ++foundByOpenCv[k];
          break;
        }
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(found[k], faces[k].minFrames) << faces[k].who;
    // OpenCV's scan finds the same faces about as often.
    EXPECT_GE(foundByOpenCv[k], faces[k].minFrames - 4) << faces[k].who;
  }
  std::printf(
      "faces: %d %d %d of 24, 24, 18 frames (OpenCV %d %d %d); face boxes agreeing %d/%d, "
      "all boxes %d/%d\n",
      found[0], found[1], found[2], foundByOpenCv[0], foundByOpenCv[1], foundByOpenCv[2],
      faceBoxesAgreeing, faceBoxes, boxesAgreeing, boxes);
  EXPECT_GE(faceBoxesAgreeing * 4, faceBoxes * 3) << "three in four face boxes overlap OpenCV's";
  EXPECT_GE(boxesAgreeing * 5, boxes * 3) << "three in five of all boxes overlap OpenCV's";
}

// On real faces the scan and the stages match the second route exactly, hits included.
TEST_F(LbpSamples, ScanOfRealFacesMatchesTheReference) {
  cv::VideoCapture cap(kSamples + "/Megamind.avi");
  ASSERT_TRUE(cap.isOpened());
  cv::Mat frame;
  for (int i = 0; i <= 40; ++i) ASSERT_TRUE(cap.read(frame));
  cv::Mat grey;
  cv::Mat small;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, small, cv::Size(180, 132), 0, 0, cv::INTER_AREA);
  struct Case {
    const char* why;
    cv::Mat image;
    double factor;
    int step;
  };
  const Case cases[] = {
      {"Messi's head and shoulders", messi(cv::Rect(170, 40, 130, 120)), 1.1, 0},
      {"Messi, step 1", messi(cv::Rect(170, 40, 130, 120)), 1.2, 1},
      {"Megamind frame 40 at a quarter", small, 1.1, 0},
  };
  for (const Case& c : cases) {
    const LbpRefScan ref = lbpRefScan(c.image, c.factor, 24, 24, 200, 200, c.step);
    ASSERT_FALSE(ref.hits.empty()) << c.why;
    const ZuImage h = lbpHeaderOf(c.image);
    std::vector<ZuRect> raw;
    zuFaceDetectorLbp_Detect(detector.get(), &h, &raw, c.factor, 0, 24, 24, 200, 200, c.step);
    EXPECT_EQ(detector->windowCount, ref.windows) << c.why;
    EXPECT_TRUE(lbpSameRects(raw, ref.hits))
        << c.why << ": got " << lbpRectsText(raw) << " want " << lbpRectsText(ref.hits);
    // The raw hits grouped with eps 0.2 by corners are the detection at every threshold.
    for (int g : {1, 2, 3}) {
      std::vector<ZuRect> want = ref.hits;
      zuFaceDetectorLbp_GroupRectangles(&want, g, 0.2, nullptr, 0);
      std::vector<ZuRect> got;
      zuFaceDetectorLbp_Detect(detector.get(), &h, &got, c.factor, g, 24, 24, 200, 200, c.step);
      EXPECT_TRUE(lbpSameRects(got, want)) << c.why << " threshold " << g;
    }
  }
  // Stage by stage at scale 1 around Messi's face, where windows pass all stages.
  const cv::Mat head = messi(cv::Rect(200, 70, 80, 80));
  const ZuImage h = lbpHeaderOf(head);
  ASSERT_EQ(zuFaceDetectorLbp_SetImage(&detector->evaluator, &h, 24, 24), 1);
  int passing = 0;
  for (int y = 0; y + 24 < 79; ++y)
    for (int x = 0; x + 24 < 79; ++x) {
      const int want = lbpRefStages(head, x, y);
      ASSERT_EQ(zuFaceDetectorLbp_EvaluateWindow(detector.get(), x, y), want) << x << "," << y;
      passing += want == 1;
    }
  EXPECT_GT(passing, 0);
}

// A bright 4096 x 2160 frame (its integral passes 2^31) with messi5.jpg in its bottom-right
// corner: the face is found at its place there, as in the picture alone.
TEST_F(LbpSamples, FindsTheFaceInTheCornerOfABright4kFrame) {
  cv::Mat canvas(2160, 4096, CV_8UC1, cv::Scalar(255));
  const int ox = 4096 - messi.cols;
  const int oy = 2160 - messi.rows;
  messi.copyTo(canvas(cv::Rect(ox, oy, messi.cols, messi.rows)));
  // From scale 1, so the first integral image covers the whole frame.
  const std::vector<ZuRect> alone = detectOurs(detector.get(), messi, 1.1, 2, 24, 37);
  const std::vector<ZuRect> ours = detectOurs(detector.get(), canvas, 1.1, 2, 24, 37);
  const ZuRect face{kMessiFace.x + ox, kMessiFace.y + oy, kMessiFace.width, kMessiFace.height};
  EXPECT_GE(bestOverlap(kMessiFace, alone), 0.5) << lbpRectsText(alone);
  EXPECT_GE(bestOverlap(face, ours), 0.5) << lbpRectsText(ours);
}

}  // namespace
