// The box Kalman filter: its matrices, the pass-through of the first corrections against a filter
// set up here by hand, centre mode, the noise scaling and the size floor.
#include "ObjectDetection/zuKalmanTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/video/tracking.hpp>

namespace {

// Value-initialisation zeroes the fields not set here, so tests can compare whole records with
// memcmp. The pixel count is a plain int product: a 0 x -3 blob gets 0, and large sides must be
// chosen so that w * h still fits.
zuBlob blobAt(int x, int y, int w, int h, float cx = 0, float cy = 0) {
  zuBlob b{};
  b.box = ZuRect{x, y, w, h};
  b.centroidX = cx;
  b.centroidY = cy;
  b.pixelCount = w * h;
  return b;
}

// A reference filter built here from the model's matrices, independent of the module.
cv::KalmanFilter referenceFilter(const cv::Mat& start) {
  // Six states, four measurements, no control input. The state is x, y, width, height and then the
  // per-step change of x and y. The ones in columns 4 and 5 of the first two rows add that change
  // at a prediction, while width and height carry over unchanged.
  cv::KalmanFilter k(6, 4, 0, CV_32F);
  k.transitionMatrix = (cv::Mat_<float>(6, 6) << 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0,
                        0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1);
  k.measurementMatrix = cv::Mat::eye(4, 6, CV_32F);
  k.processNoiseCov = cv::Mat::eye(6, 6, CV_32F) * 0.1f;
  // A variance of 10 for width and height against 1 for x and y makes a correction follow a jump
  // in position more readily than a jump in size.
  k.measurementNoiseCov = cv::Mat::diag((cv::Mat_<float>(4, 1) << 1, 1, 10, 10));
  k.errorCovPost = cv::Mat::eye(6, 6, CV_32F);
  // OpenCV's predict() computes the next state from statePost, so the seed has to be there before
  // the first call.
  start.copyTo(k.statePost);
  return k;
}

class KalmanTrackTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early. Releasing a track without a filter does
  // nothing, so a test need not have got as far as a successful Create.
  void TearDown() override { zuKalmanTrack_Release(&track); }
  zuKalmanTrack track{};
};

TEST_F(KalmanTrackTest, CreateSetsTheModelMatrices) {
  ASSERT_EQ(zuKalmanTrack_Create(&track, 0), 1);
  ASSERT_NE(track.filter, nullptr);
  const cv::KalmanFilter& f = *track.filter;
  EXPECT_EQ(track.corrections, 0);
  EXPECT_EQ(track.centerMode, 0);
  const float transition[6][6] = {{1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1}, {0, 0, 1, 0, 0, 0},
                                  {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(f.transitionMatrix.at<float>(r, c), transition[r][c]) << r << "," << c;
      EXPECT_FLOAT_EQ(f.processNoiseCov.at<float>(r, c), r == c ? 0.1f : 0.0f);
      EXPECT_EQ(f.errorCovPost.at<float>(r, c), r == c ? 1.0f : 0.0f);
      // Reading six columns here means the filter is built with six control inputs, unlike the
      // reference filter, which has none. OpenCV ignores this matrix when predict() gets no
      // control vector.
      EXPECT_EQ(f.controlMatrix.at<float>(r, c), r == c && r < 4 ? 1.0f : 0.0f);
    }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f.measurementMatrix.at<float>(r, c), r == c ? 1.0f : 0.0f);
  const float noise[4] = {1, 1, 10, 10};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.measurementNoiseCov.at<float>(i, i), noise[i]);
  EXPECT_EQ(cv::countNonZero(f.statePost), 0);
}

// Module and reference get the same seed and the same measurements in lockstep. The module's
// filter goes on learning behind the three passed-through results, which is why its fourth result
// can match a reference corrected four times.
TEST_F(KalmanTrackTest, FirstThreeCorrectionsPassTheMeasurementThrough) {
  ASSERT_EQ(zuKalmanTrack_Create(&track, 0), 1);
  const zuBlob seed = blobAt(10, 20, 30, 40);
  ASSERT_EQ(zuKalmanTrack_SetState(&track, &seed), 1);
  cv::KalmanFilter ref = referenceFilter((cv::Mat_<float>(6, 1) << 10, 20, 30, 40, 0, 0));
  // Jumps the filter cannot follow exactly, so a filtered box differs from the measurement.
  const zuBlob measured[4] = {blobAt(14, 22, 31, 41), blobAt(19, 25, 33, 39),
                              blobAt(25, 27, 30, 44), blobAt(40, 20, 36, 38)};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    zuBlob p{}, out{};
    ASSERT_EQ(zuKalmanTrack_Predict(&p, &track, nullptr), &p);
    ref.predict();
    const cv::Mat z = (cv::Mat_<float>(4, 1) << measured[i].box.x, measured[i].box.y,
                       measured[i].box.width, measured[i].box.height);
    // For the first width, 30 seeded and 31 measured, the predicted variance is 1 + 0.1 = 1.1, the
    // gain 1.1 / 11.1 = 0.099 and the filtered width about 30.1. The module must still answer 31
    // at that step.
    const cv::Mat post = ref.correct(z);
    ASSERT_EQ(zuKalmanTrack_Correct(&out, &track, &measured[i]), &out);
    EXPECT_EQ(track.corrections, i + 1);
    if (i < 3) {
      EXPECT_EQ(std::memcmp(&out, &measured[i], sizeof(zuBlob)), 0);
      continue;
    }
    // The expected box is truncated, not rounded: a filtered 30.6 counts as 30.
    EXPECT_EQ(out.box.x, static_cast<int>(post.at<float>(0)));
    EXPECT_EQ(out.box.y, static_cast<int>(post.at<float>(1)));
    EXPECT_EQ(out.box.width, static_cast<int>(post.at<float>(2)));
    EXPECT_EQ(out.box.height, static_cast<int>(post.at<float>(3)));
    EXPECT_NE(out.box.x, measured[i].box.x) << "the fourth correction is filtered";
    EXPECT_EQ(std::memcmp(&track.lastBlob, &out, sizeof(zuBlob)), 0);
  }
  // From now on the prediction carries the predicted state.
  zuBlob p{};
  // With four corrections done, the prediction comes from the filter and no longer from lastBlob.
  ASSERT_EQ(zuKalmanTrack_Predict(&p, &track, nullptr), &p);
  const cv::Mat pre = ref.predict();
  EXPECT_EQ(p.box.x, static_cast<int>(pre.at<float>(0)));
  EXPECT_EQ(p.box.width, static_cast<int>(pre.at<float>(2)));
}

TEST_F(KalmanTrackTest, PredictionBeforeTheFourthCorrectionIsTheLastBlobPlusOffset) {
  ASSERT_EQ(zuKalmanTrack_Create(&track, 0), 1);
  const zuBlob seed = blobAt(10, 20, 30, 40);
  ASSERT_EQ(zuKalmanTrack_SetState(&track, &seed), 1);
  zuBlob p{};
  ASSERT_NE(zuKalmanTrack_Predict(&p, &track, nullptr), nullptr);
  EXPECT_EQ(std::memcmp(&p, &seed, sizeof(zuBlob)), 0);
  const float offset[4] = {2.0f, -3.0f, 1.0f, -50.0f};
  // The offset goes onto the seed's box: 10 + 2 = 12, 20 - 3 = 17 and 30 + 1 = 31. The height
  // would be 40 - 50 = -10 and is raised to 1.
  ASSERT_NE(zuKalmanTrack_Predict(&p, &track, offset), nullptr);
  EXPECT_EQ(p.box.x, 12);
  EXPECT_EQ(p.box.y, 17);
  EXPECT_EQ(p.box.width, 31);
  EXPECT_EQ(p.box.height, 1) << "a shrinking offset stops at a height of 1";
}

TEST_F(KalmanTrackTest, CentreModeTracksTheCentroidAndLeavesTheCornerZero) {
  ASSERT_EQ(zuKalmanTrack_Create(&track, 1), 1);
  EXPECT_EQ(track.centerMode, 1);
  zuBlob seed = blobAt(10, 20, 30, 40, 24.5f, 41.0f);
  seed.color.colorCode = 7;
  ASSERT_EQ(zuKalmanTrack_SetState(&track, &seed), 1);
  // The first two states hold the centroid here, not the box corner 10, 20.
  EXPECT_FLOAT_EQ(track.filter->statePost.at<float>(0), 24.5f);
  EXPECT_FLOAT_EQ(track.filter->statePost.at<float>(1), 41.0f);
  // Corrections straight after seeding (no prediction between) start from the seeded state.
  zuBlob out{};
  // The fourth round takes the result from the filter; a passed-through seed would still carry
  // colour 7. The measurement equals the state, so there is no error to correct and 24.5, 41, 30
  // and 40 stay as they are.
  for (int i = 0; i < 4; ++i) ASSERT_NE(zuKalmanTrack_Correct(&out, &track, &seed), nullptr);
  EXPECT_EQ(out.box.x, 0);
  EXPECT_EQ(out.box.y, 0);
  EXPECT_EQ(out.color.colorCode, 0) << "a zeroed record with only centroid and size";
  EXPECT_NEAR(out.centroidX, 24.5f, 1e-3);
  EXPECT_NEAR(out.centroidY, 41.0f, 1e-3);
  EXPECT_EQ(out.box.width, 30);
  EXPECT_EQ(out.box.height, 40);
}

TEST_F(KalmanTrackTest, NoiseScalingMultipliesTheDiagonalBySquares) {
  // The factor is squared before it multiplies the variance: 3 turns 0.1 into 0.9, 0.5 turns 10
  // into 2.5, and -2 turns 0.1 into 0.4 because the sign drops out.
  const struct {
    float p[6];
    float m[4];
    float process[6];
    float measurement[4];
  } cases[] = {
      {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {1, 1, 10, 10}},
      {{2, 2, 1, 1, 1, 1}, {1, 1, 1, 1}, {0.4f, 0.4f, 0.1f, 0.1f, 0.1f, 0.1f}, {1, 1, 10, 10}},
      {{1, 1, 3, 3, 0.5f, -2}, {2, 1, 0.5f, 3}, {0.1f, 0.1f, 0.9f, 0.9f, 0.025f, 0.4f},
       {4, 1, 2.5f, 90}},
  };
  for (const auto& c : cases) {
    // A new filter per case keeps the scaling of the previous case out of this one.
    ASSERT_EQ(zuKalmanTrack_Create(&track, 1), 1);
    ASSERT_EQ(zuKalmanTrack_ScaleProcessNoise(&track, c.p), 1);
    ASSERT_EQ(zuKalmanTrack_ScaleMeasurementNoise(&track, c.m[0], c.m[1], c.m[2], c.m[3]), 1);
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(track.filter->processNoiseCov.at<float>(r, k), r == k ? c.process[r] : 0);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(track.filter->measurementNoiseCov.at<float>(r, k),
                        r == k ? c.measurement[r] : 0);
  }
}

TEST_F(KalmanTrackTest, SizesStayAtLeastOne) {
  ASSERT_EQ(zuKalmanTrack_Create(&track, 0), 1);
  const zuBlob flat = blobAt(5, 5, 0, -3);
  ASSERT_EQ(zuKalmanTrack_SetState(&track, &flat), 1);
  zuBlob out{};
  ASSERT_NE(zuKalmanTrack_Predict(&out, &track, nullptr), nullptr);
  EXPECT_EQ(out.box.width, 1);
  EXPECT_EQ(out.box.height, 1);
  // Five rounds cover both kinds of result. The floor holds in the first three as well, so a
  // measured width of 0 is not passed through literally.
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(zuKalmanTrack_Correct(&out, &track, &flat), nullptr);
    EXPECT_GE(out.box.width, 1) << i;
    EXPECT_GE(out.box.height, 1) << i;
    ASSERT_NE(zuKalmanTrack_Predict(&out, &track, nullptr), nullptr);
    EXPECT_GE(out.box.width, 1) << i;
    EXPECT_GE(out.box.height, 1) << i;
  }
}

TEST_F(KalmanTrackTest, HostileArguments) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float ones[6] = {1, 1, 1, 1, 1, 1};
  const float bad[6] = {1, 1, nan, 1, 1, 1};
  zuBlob b = blobAt(1, 1, 4, 4), out{};
  zuKalmanTrack_Release(nullptr);
  zuKalmanTrack_Release(&track);  // no filter: nothing happens
  EXPECT_EQ(track.filter, nullptr);
  // A null pointer or a missing filter gives -2, or nullptr from the calls that return a blob; a
  // factor that is not a number gives -1.
  EXPECT_EQ(zuKalmanTrack_Create(nullptr, 0), -2);
  EXPECT_EQ(zuKalmanTrack_ScaleProcessNoise(&track, ones), -2) << "no filter";
  EXPECT_EQ(zuKalmanTrack_ScaleMeasurementNoise(&track, 1, 1, 1, 1), -2);
  EXPECT_EQ(zuKalmanTrack_SetState(&track, &b), -2);
  EXPECT_EQ(zuKalmanTrack_Predict(&out, &track, nullptr), nullptr);
  EXPECT_EQ(zuKalmanTrack_Correct(&out, &track, &b), nullptr);
  ASSERT_EQ(zuKalmanTrack_Create(&track, 0), 1);
  EXPECT_EQ(zuKalmanTrack_ScaleProcessNoise(&track, nullptr), -2);
  EXPECT_EQ(zuKalmanTrack_ScaleProcessNoise(&track, bad), -1);
  EXPECT_EQ(zuKalmanTrack_ScaleMeasurementNoise(&track, 1, nan, 1, 1), -1);
  EXPECT_FLOAT_EQ(track.filter->processNoiseCov.at<float>(0, 0), 0.1f) << "unchanged";
  EXPECT_EQ(zuKalmanTrack_SetState(&track, nullptr), -2);
  EXPECT_EQ(zuKalmanTrack_Predict(nullptr, &track, nullptr), nullptr);
  EXPECT_EQ(zuKalmanTrack_Correct(&out, &track, nullptr), nullptr);
  // A huge measurement keeps the box finite and the size positive.
  b = blobAt(2147483000, -2147483000, 2147483000, 1);
  // The height of 1 keeps w * h at 2147483000, within int, while x + width is far beyond it.
  ASSERT_EQ(zuKalmanTrack_SetState(&track, &b), 1);
  for (int i = 0; i < 5; ++i) ASSERT_NE(zuKalmanTrack_Correct(&out, &track, &b), nullptr);
  EXPECT_GE(out.box.width, 1);
  EXPECT_GE(out.box.height, 1);
  // Creating again replaces the filter without a leak.
  ASSERT_EQ(zuKalmanTrack_Create(&track, 1), 1);
  // The count decides when filtered results begin, so a replaced filter has to start its
  // pass-through anew.
  EXPECT_EQ(track.corrections, 0);
}

}  // namespace
