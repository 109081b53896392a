// The motion-history candidate method on synthetic sequences over the sample video's scene: the
// per-pixel median of frames spread over vtest.avi (the street without its walkers) at 320 x 240,
// with camera noise, a walker crossing the top of the frame, and an object that is left on the road or
// taken away from the lawn. The foreground is what a background model would give: the walker,
// and the object's box from the change on (the model still holds the empty road, or the object).
//
// At 20 frames per second and 250 ms periods, a change becomes a settled region once it lies 24
// periods back (quiet for 24 periods, mask A from 23 periods back) while mask B still holds it
// (up to 25 periods back): the candidate appears 6.0 to 6.5 s after the change, plus up to one
// blob-check period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "CommonClasses/zuDynArray.h"
#include "left_motion_fixture.h"
#include "vtest_path.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kFrameMs = 50;
constexpr int kChangeFrame = 62;  // 4100 ms: inside a period, not at its close
constexpr uint32_t kChangeMs = 1000 + kChangeFrame * kFrameMs;

// The object left on the road (3 x 3 cells of 16 x 12) and the one taken from the lawn (2 x 4).
const ZuRect kLeftBox{224, 108, 48, 36};
const ZuRect kRemovedBox{64, 120, 32, 48};
// Their settled regions: the changed cells grown by one cell on every side, in pixels.
const ZuRect kLeftRegion{208, 96, 80, 60};
const ZuRect kRemovedRegion{48, 108, 64, 72};

cv::Rect rectOf(const ZuRect& r) { return cv::Rect(r.x, r.y, r.width, r.height); }

// The per-pixel median of every 16th frame of the video.
const cv::Mat& medianBackground() {
  static cv::Mat background;
  if (!background.empty() || videoPath().empty()) return background;
  cv::VideoCapture cap(videoPath());
  std::vector<cv::Mat> frames;
  cv::Mat f;
  for (int i = 0; cap.read(f); ++i) {
    if (i % 16 != 0) continue;
    cv::Mat small;
    cv::resize(f, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    frames.push_back(small);
  }
  if (frames.size() < 9) return background;
  background.create(kH, kW, CV_8UC3);
  std::vector<uint8_t> v(frames.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        for (size_t k = 0; k < frames.size(); ++k) v[k] = frames[k].at<cv::Vec3b>(y, x)[c];
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        background.at<cv::Vec3b>(y, x)[c] = v[v.size() / 2];
      }
  return background;
}

// A dark red bag with a checked weave.
cv::Mat bag(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(30 + (x * 2) % 20), uint8_t(40 + y),
                                        uint8_t(150 + ((x / 6 + y / 6) % 2) * 40));
  return m;
}

enum class Kind { kLeft, kRemoved };

class LeftMotionVtest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (medianBackground().empty()) GTEST_SKIP() << "vtest.avi not found";
    scene.setUp(kW, kH);
  }
  void TearDown() override {
    if (scene.method != nullptr) scene.tearDown();
  }

  const ZuRect& box() const { return kind == Kind::kLeft ? kLeftBox : kRemovedBox; }

  // Frame i of the sequence and its foreground.
  void make(int i, cv::Mat* frame, cv::Mat* fg) {
    cv::Mat base = medianBackground().clone();
    const bool objectShown = (kind == Kind::kLeft) == (i >= kChangeFrame);
    if (objectShown) bag(box().width, box().height).copyTo(base(rectOf(box())));
    const cv::Rect walker(10 + (i * 4) % 280, 14, 16, 30);
    base(walker).setTo(cv::Scalar(175, 168, 160));
    cv::Mat noise(kH, kW, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);
    cv::Mat wide;
    base.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(*frame, CV_8UC3);
    fg->create(kH, kW, CV_8UC1);
    fg->setTo(0);
    (*fg)(walker).setTo(255);
    if (i >= kChangeFrame) (*fg)(rectOf(box())).setTo(255);
  }

  // Runs frames [first, end); stops after the frame where a candidate first shows when asked.
  // Returns the index of the frame after the last one run.
  int run(int first, int end, bool stopAtCandidate = false) {
    for (int i = first; i < end; ++i) {
      cv::Mat frame, fg;
      make(i, &frame, &fg);
      const uint32_t t = scene.nowMs;
      EXPECT_EQ(scene.step(frame, fg, kFrameMs), 1) << "frame " << i;
      if (scene.candidateCount() > 0 && firstCandidateMs == 0) firstCandidateMs = t;
      if (stopAtCandidate && firstCandidateMs != 0) return i + 1;
    }
    return end;
  }

  // The label of mask image `labels` at the box centre, and its stored region.
  static ZuRect regionAtCentre(const ZuImage* labels, const zuLeftMotionRegions& regions,
                               const ZuRect& box) {
    const int l = view(labels).at<uint8_t>(box.y + box.height / 2, box.x + box.width / 2);
    if (l < 1 || l > regions.count) return ZuRect{0, 0, 0, 0};
    return regions.rect[l - 1];
  }

  void expectCandidateAfterTheSettleTime() {
    const int next = run(0, kChangeFrame + 160, true);
    ASSERT_NE(firstCandidateMs, 0u) << "no candidate within 8 s of the change";
    EXPECT_GE(firstCandidateMs, kChangeMs + 6000) << "too early";
    EXPECT_LE(firstCandidateMs, kChangeMs + 6750) << "too late";
    ASSERT_EQ(scene.candidateCount(), 1);
    const zuLeftCandidate c = scene.candidate(0);
    EXPECT_TRUE(sameRect(c.box, box())) << c.box.x << "," << c.box.y << " " << c.box.width
                                        << "x" << c.box.height;
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.life, 2);
    EXPECT_EQ(c.created, firstCandidateMs);

    // Labelling: the object's settled region in both masks is its changed cells grown by one.
    const ZuRect expected = kind == Kind::kLeft ? kLeftRegion : kRemovedRegion;
    const ZuRect a = regionAtCentre(scene.method->labelsA, scene.method->regionsA, box());
    const ZuRect b = regionAtCentre(scene.method->labelsB, scene.method->regionsB, box());
    EXPECT_TRUE(sameRect(a, expected)) << a.x << "," << a.y << " " << a.width << "x" << a.height;
    EXPECT_TRUE(sameRect(b, expected)) << b.x << "," << b.y << " " << b.width << "x" << b.height;
    // The walker's changes are labelled too (far from the object), but it never settles.
    EXPECT_GE(scene.method->regionsA.count, 2);

    // Region history: the selected box, recorded once, dropped 5 s after its creation.
    ASSERT_EQ(scene.regionCount(), 1);
    EXPECT_TRUE(sameRect(scene.region(0).box, box()));
    EXPECT_EQ(scene.region(0).created, firstCandidateMs);
    const int until = next + static_cast<int>(4750 / kFrameMs);
    run(next, until);
    EXPECT_EQ(scene.regionCount(), 1) << "4.75 s old";
    run(until, until + static_cast<int>(750 / kFrameMs));
    EXPECT_EQ(scene.regionCount(), 0) << "5.5 s old";
    // The candidate lives on: its box is foreground and matches its snapshot.
    ASSERT_EQ(scene.candidateCount(), 1);
    EXPECT_TRUE(sameRect(scene.candidate(0).box, box()));
    EXPECT_EQ(scene.candidate(0).lastSeen, scene.nowMs - kFrameMs);
  }

  MotionScene scene;
  Kind kind = Kind::kLeft;
  cv::RNG rng{47};
  uint32_t firstCandidateMs = 0;
};

TEST_F(LeftMotionVtest, ALeftObjectBecomesACandidateAtItsBox) {
  kind = Kind::kLeft;
  expectCandidateAfterTheSettleTime();
}

TEST_F(LeftMotionVtest, ARemovedObjectBecomesACandidateAtItsBox) {
  kind = Kind::kRemoved;
  expectCandidateAfterTheSettleTime();
}

TEST_F(LeftMotionVtest, NothingIsSelectedBeforeTheChangeSettles) {
  kind = Kind::kLeft;
  run(0, kChangeFrame + static_cast<int>(5750 / kFrameMs));
  EXPECT_EQ(firstCandidateMs, 0u);
  EXPECT_EQ(scene.regionCount(), 0);
  EXPECT_EQ(scene.candidateCount(), 0) << "the walker is never still";
  EXPECT_GT(scene.method->regionsA.count, 0) << "the walker's old changes are labelled";
}

// The detector marks what it reports: the region's next selection (one period later) is then
// refused, while without the mark the same blob is selected again and comes back as a candidate.
TEST_F(LeftMotionVtest, AReportedRegionIsNotSelectedAgain) {
  for (const bool report : {false, true}) {
    SCOPED_TRACE(report ? "reported" : "not reported");
    if (report) {
      scene.tearDown();
      scene = MotionScene();
      scene.setUp(kW, kH);
      rng = cv::RNG(47);
      firstCandidateMs = 0;
    }
    const int next = run(0, kChangeFrame + 160, true);
    ASSERT_NE(firstCandidateMs, 0u);
    if (report) {
      ASSERT_EQ(zuLeftDetectorByMotion_MarkReported(scene.method, &kLeftBox), 1);
    }
    // The detector took the candidate over.
    zuDynArray_SetCount(scene.method->candidates, 0);
    run(next, next + static_cast<int>(2000 / kFrameMs));
    if (report) {
      EXPECT_EQ(scene.candidateCount(), 0);
      ASSERT_EQ(scene.regionCount(), 1);
      EXPECT_EQ(scene.region(0).reported, 1);
    } else {
      ASSERT_EQ(scene.candidateCount(), 1);
      EXPECT_EQ(scene.candidate(0).created, firstCandidateMs + 250) << "the next blob check";
    }
  }
}

}  // namespace
