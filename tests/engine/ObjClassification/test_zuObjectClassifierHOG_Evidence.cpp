// The class table's evidence: which rows run, the cascade patch and its buffer, cascade jobs
// under the work budget (scheduling, suspension and resumption, the vote each outcome gives), the
// foreground-shape and trajectory handlers. Evidence for a class raises that class's vote.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "evidence_fixture.h"
#include "zuCommonStorage.h"

namespace {

// Each test gets a fresh scene, so settings, records and jobs never carry over from one test to
// the next. Within a test they do persist, which is why the table loops below clear the object
// list, the records and the jobs before each case that counts them.
class Evidence : public ::testing::Test {
 protected:
  // Input frames are 320 x 240 and the internal frame is 160 x 120. Object boxes are in internal
  // pixels, so a rectangle cut from the input image has every coordinate doubled.
  void SetUp() override { scene.setUp(320, 240, 160, 120); }
  void TearDown() override { scene.tearDown(); }

  // Selects the rows of method flags, class mask and camera view.
  void select(int flags, int mask, int view) {
    // All three settings must be in place before SelectRows runs, because the row marks change
    // only when it is called. A test that alters a setting afterwards and wants other rows has to
    // select again.
    scene.settings()->prop1423 = flags;
    scene.settings()->objClassMask = mask;
    scene.settings()->cameraView = view;
    ASSERT_EQ(zuObjectClassifierHOG_SelectRows(&scene.cls), 1);
  }
  // Gives the detector of this type a cascade that passes either every window or none, so a job's
  // outcome depends on the flag and not on the noise in the patch. The window size is asked from
  // the detector first because the cascade is built for it. The detector calls answer 0 on
  // success, where the classifier's answer 1.
  void useCascade(int type, bool passAll) {
    int w = 0, h = 0;
    ASSERT_EQ(zuObjDetector_GetWindowSize(scene.detector(), type, &w, &h), 0);
    const CascadeFixture c = constantCascade(w, h, passAll);
    const zuObjCascadeDesc d = c.desc();
    ASSERT_EQ(zuObjDetector_UseCascade(scene.detector(), type, &d), 0);
  }
  // A frame of seeded noise at the input size.
  void loadNoise(uint32_t ms) {
    // Noise rather than a flat grey makes the pixel comparisons meaningful: a patch cut one pixel
    // off, or from the wrong source, would differ. The Mat constructor takes rows before columns,
    // and the upper bound 256 is exclusive, so the full byte range occurs.
    cv::Mat gray(240, 320, CV_8UC1);
    cv::randu(gray, 0, 256);
    scene.loadFrame(gray, ms);
  }

  EvidenceScene scene;
};

// Collects the marked rows in ascending order, so the expected lists in the tests must be
// ascending too.
std::vector<int> selectedRows(const zuObjectClassifierHOG& c) {
  std::vector<int> rows;
  for (int r = 0; r < kZuClassTableRows; ++r)
    if (c.table[r].selected != 0) rows.push_back(r);
  return rows;
}

// A row runs only when its method bit, its class and its view all agree. The class mask is a bit
// set: 6 asks for classes 2 and 4. With flags 15, mask 6 and view 3 the class-2 rows drop out
// because of the view, while the class-4 rows 7, 8 and 9 stay.
TEST_F(Evidence, RowSelectionFollowsFlagsClassMaskAndView) {
  const struct {
    int flags, mask, view;
    std::vector<int> rows;
    const char* why;
  } cases[] = {
      {1, 6, 1, {1, 7, 8, 9}, "view 1: of the class-2 rows only type 1"},
      {1, 6, 0, {0, 2, 7, 8, 9}, "view 0: types 0 and 5"},
      {1, 6, 2, {0, 2, 7, 8, 9}, "view 2 as view 0"},
      {16, 6, 0, {}, "the default: CNN only"},
      {15, 2, 0, {0, 2, 3, 4, 6}, "every class-2 source in view 0; rows 5 and 10 never"},
      {15, 2, 1, {1}, "view 1 has no shape, trajectory or difference row"},
      {2, 2, 0, {3}, "bit 2: the shape row"},
      {4, 2, 0, {6}, "bit 4: the trajectory row"},
      {8, 2, 0, {4}, "bit 8: the difference row"},
      {1, 4, 1, {7, 8, 9}, "class 4 in every view"},
      {1, 4, 3, {7, 8, 9}, "an unknown view still has the class-4 rows"},
      {15, 6, 3, {7, 8, 9}, "an unknown view has no class-2 row"},
      {1, 0, 0, {}, "an empty class mask selects nothing"},
      {-1, -1, 0, {0, 2, 3, 4, 6, 7, 8, 9}, "every bit set"},
      {32, 6, 0, {}, "bit 32 is no row"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    select(k.flags, k.mask, k.view);
    EXPECT_EQ(selectedRows(scene.cls), k.rows);
    // The stored count has to agree with the marks, since both are results of the same selection.
    EXPECT_EQ(scene.cls.selectedRows, int(k.rows.size()));
  }
  // A classifier without instance data cannot read the settings. Row 0 is marked beforehand to
  // show that the failing call still clears old marks, so no row of an earlier selection stays
  // active after the error.
  zuObjectClassifierHOG unbound{};
  std::memcpy(unbound.table, kZuClassTable, sizeof(unbound.table));
  unbound.table[0].selected = 1;
  EXPECT_EQ(zuObjectClassifierHOG_SelectRows(&unbound), -2);
  EXPECT_TRUE(selectedRows(unbound).empty());
  EXPECT_EQ(zuObjectClassifierHOG_SelectRows(nullptr), -2);
}

// The buffer must hold the largest patch with the largest window's proportions. Each side is
// scaled by the percentage and rounded down; the relatively larger side decides, the other follows
// from the 48 : 55 ratio, and one pixel is added to both. At 50 %: 24 x 55 = 1320 exceeds 27 x 48
// = 1296, so the width decides and the height is 24 x 55 / 48 = 27, giving 25 x 28.
TEST_F(Evidence, PatchBufferCoversTheLargestWindowGrownByTheExpansion) {
  // Largest cascade window over the group-0 rows: width 48 (type 4), height 55 (type 0).
  const struct {
    int percent, result, width, height;
  } cases[] = {
      {130, 1, 63, 72},  // W' 62, H' 71: 62 x 55 > 71 x 48, so (62 + 1) x (62 x 55 / 48 + 1)
      {100, 1, 49, 56},  // W' 48, H' 55 tie: (55 x 48 / 55 + 1) x (55 + 1)
      {50, 1, 25, 28},   // W' 24, H' 27
      {0, 1, 1, 1},
      {-50, 1, 1, 1},    // negative sizes give the smallest buffer
      {INT_MAX, -4, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.percent);
    // Without this release the buffer of the 130 % case would be kept for the smaller ones that
    // follow, because an existing buffer is never shrunk.
    zuImageAlloc_Release(&scene.cls.patchBuffer);
    scene.settings()->objClassAreaExpansionPerc = k.percent;
    EXPECT_EQ(zuObjectClassifierHOG_EnsurePatchBuffer(&scene.cls), k.result);
    // A size that overflows is reported as -4, and there are no dimensions to compare then.
    if (k.result != 1) continue;
    ASSERT_NE(scene.cls.patchBuffer, nullptr);
    EXPECT_EQ(scene.cls.patchBuffer->width, k.width);
    EXPECT_EQ(scene.cls.patchBuffer->height, k.height);
  }
  ASSERT_NE(scene.cls.detector, nullptr);  // made with the first buffer
  // The buffer only grows.
  zuImageAlloc_Release(&scene.cls.patchBuffer);
  // 200 % scales the window to 96 x 110, which is a tie (96 x 55 = 110 x 48), so the buffer
  // becomes 97 x 111. The later 50 % would need only 25 x 28 and must leave it untouched.
  scene.settings()->objClassAreaExpansionPerc = 200;
  ASSERT_EQ(zuObjectClassifierHOG_EnsurePatchBuffer(&scene.cls), 1);
  scene.settings()->objClassAreaExpansionPerc = 50;
  ASSERT_EQ(zuObjectClassifierHOG_EnsurePatchBuffer(&scene.cls), 1);
  EXPECT_EQ(scene.cls.patchBuffer->width, 97);
  EXPECT_EQ(scene.cls.patchBuffer->height, 111);
  EXPECT_EQ(zuObjectClassifierHOG_EnsurePatchBuffer(nullptr), -2);
}

// Every edge moves outward by (percent - 100) x size / 100, so the size changes by twice the
// excess. At 130 % a width of 20 gains 6 on each side and becomes 32, which is 160 % of the
// original. Below 100 % the edges move inward: at 60 % the width loses 8 on each side and 4
// remain.
TEST_F(Evidence, ExpandRectGrowsAboutTheCentre) {
  const struct {
    ZuRect box;
    int percent;
    ZuRect grown;
  } cases[] = {
      {{40, 20, 20, 50}, 130, {34, 5, 32, 80}},
      {{40, 20, 20, 50}, 100, {40, 20, 20, 50}},
      {{40, 20, 20, 50}, 60, {48, 40, 4, 10}},
      {{0, 0, 7, 7}, 150, {-3, -3, 13, 13}},  // 50 x 7 / 100 = 3, toward zero
      {{0, 0, INT_MAX, 10}, 300, {INT_MIN, -20, INT_MAX, 50}},  // clamped to the int range
  };
  for (const auto& k : cases) {
    const ZuRect g = zuObjectClassifierHOG_ExpandRect(k.box, k.percent);
    EXPECT_EQ(g.x, k.grown.x);
    EXPECT_EQ(g.y, k.grown.y);
    EXPECT_EQ(g.width, k.grown.width);
    EXPECT_EQ(g.height, k.grown.height);
  }
}

// The expected patch is rebuilt independently from the source rectangle. In the first case the box
// grows to 34,5 32 x 80; a minimum width of 38 gives 38 x 80 / 32 = 95 rows. As 38 exceeds the 32
// internal pixels, the cut comes from the input image at doubled coordinates: 68,10 64 x 160.
TEST_F(Evidence, PatchIsCutFromTheSourceThatResolvesIt) {
  loadNoise(1000);
  ZuImage* gray = nullptr;
  ZuImage* input = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGrayImage(scene.inst.data, &gray), 1);
  ASSERT_EQ(zuCommonStorage_GetInputGrayImage(scene.inst.data, &input), 1);
  // The references are deep copies, so nothing the extraction does to the engine's images could
  // change what the patches are compared with.
  const cv::Mat internalGray = view(gray).clone(), inputGray = view(input).clone();
  const struct {
    ZuRect box;
    int percent, row;
    // The target keeps the proportions of the clipped source. The corner case clips to 30 x 40
    // internal pixels, and 55 rows then give 55 x 30 / 40 = 41 columns, rounded down.
    int width, height;  // 0: empty patch
    int fromInput;
    cv::Rect source;
    const char* why;
  } cases[] = {
      {{40, 20, 20, 50}, 130, 0, 38, 95, 1, {68, 10, 64, 160},
       "grown to 32 x 80, minimum 38 x 88: the target 38 x 95 is wider, so the input is used"},
      {{20, 10, 100, 100}, 100, 0, 55, 55, 0, {20, 10, 100, 100}, "a large box is cut internally"},
      {{-10, -20, 40, 60}, 100, 0, 41, 55, 1, {0, 0, 60, 80}, "clipped at the corner first"},
      {{40, 40, 60, 30}, 130, 9, 76, 38, 0, {22, 31, 96, 48}, "the wide window of type 4"},
      {{0, 0, INT_MAX, INT_MAX}, 130, 0, 117, 88, 0, {0, 0, 160, 120}, "a huge box is the frame"},
      {{40, 20, 20, 50}, 60, 0, 0, 0, 0, {}, "60 %: the minimum patch is a fifth of the window"},
      {{200, 200, 20, 20}, 130, 0, 0, 0, 0, {}, "outside the frame"},
      {{50, 50, 0, 0}, 130, 0, 0, 0, 0, {}, "an empty box"},
      {{50, 50, -10, 20}, 130, 0, 0, 0, 0, {}, "a negative width"},
      {{INT_MAX - 5, 0, 100, 100}, 130, 0, 0, 0, 0, {}, "far outside"},
      {{40, 20, 20, 50}, -100, 0, 0, 0, 0, {}, "a negative expansion"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    scene.settings()->objClassAreaExpansionPerc = k.percent;
    zuObject o{};
    o.blob.box = k.box;
    ZuImage patch{};
    // An empty patch is a normal answer: the call still returns 1, and callers have to look at the
    // width or the data pointer to tell.
    ASSERT_EQ(zuObjectClassifierHOG_ExtractPatch(&scene.cls, k.row, &o, &patch), 1);
    EXPECT_EQ(patch.width, k.width);
    EXPECT_EQ(patch.height, k.height);
    if (k.width == 0) {
      EXPECT_EQ(patch.imageData, nullptr);
      continue;
    }
    ASSERT_NE(patch.imageData, nullptr);
    // The patch is viewed in place through its own row stride, because the stride may be larger
    // than the width.
    const cv::Mat got(patch.height, patch.width, CV_8UC1, patch.imageData, size_t(patch.widthStep));
    const cv::Mat& from = k.fromInput ? inputGray : internalGray;
    cv::Mat want;
    // The tolerance below is zero, so the extraction must use this same bilinear resize on exactly
    // this rectangle; another interpolation or rounding would fail here.
    cv::resize(from(k.source), want, got.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  }
  zuObject o{};
  ZuImage patch{};
  // The table's rows are 0 to 10. A row outside that range is answered with -1 and a null argument
  // with -2, which keeps the two kinds of misuse apart.
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(&scene.cls, 11, &o, &patch), -1);
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(&scene.cls, -1, &o, &patch), -1);
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(&scene.cls, 0, nullptr, &patch), -2);
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(&scene.cls, 0, &o, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(nullptr, 0, &o, &patch), -2);
}

// Two jobs are allowed and the waits are 3, 5 and 4, so object 11 goes first, then object 12, and
// object 10 keeps its count of 3 for a later pass. For object 12 the row counters 3 and 1 lead to
// row 2, whereas object 11 has equal counters and gets row 0.
TEST_F(Evidence, ScheduleServesTheLongestWaitingObjectsFromTheirLeastUsedRow) {
  loadNoise(1000);
  select(1, 2, 0);  // rows 0 and 2
  scene.settings()->objClassDetectorsPerSample = 2;
  const int waits[] = {3, 5, 4};
  for (int i = 0; i < 3; ++i) {
    scene.addObject(10 + i, ZuRect{20 + 40 * i, 30, 20, 50});
    scene.record(10 + i)->framesUnserved = waits[i];
  }
  scene.record(12)->rowJobs[0] = 3;  // object 12 has had row 0 more often than row 2
  scene.record(12)->rowJobs[2] = 1;
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  ASSERT_EQ(scene.jobCount(), 2);
  EXPECT_EQ(scene.job(0)->job->objectId, 11);
  EXPECT_EQ(scene.job(0)->job->row, 0);
  EXPECT_EQ(scene.job(1)->job->objectId, 12);
  EXPECT_EQ(scene.job(1)->job->row, 2);
  EXPECT_EQ(scene.job(0)->status, kZuCascadeJobNew);
  // The job keeps its own copy of the time, the area and the lower edge (30 + 50 = 80) from the
  // moment of scheduling, since it may run in a later frame when the object has moved.
  EXPECT_EQ(scene.job(0)->job->scheduledMs, 1000u);
  EXPECT_EQ(scene.job(0)->job->pixelArea, 20 * 50);
  EXPECT_EQ(scene.job(0)->job->boxBottom, 80);
  // Only an object that was served has its waiting count reset.
  EXPECT_EQ(scene.record(10)->framesUnserved, 3);
  EXPECT_EQ(scene.record(11)->framesUnserved, 0);
  EXPECT_EQ(scene.record(12)->framesUnserved, 0);
  EXPECT_EQ(scene.record(11)->rowJobs[0], 1);
  EXPECT_EQ(scene.record(12)->rowJobs[2], 2);

  // Equal counters: the first row wins; then the other row has the fewest.
  scene.record(10)->framesUnserved = 1;
  scene.settings()->objClassDetectorsPerSample = 1;
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  // The previous pass reset the count to 0, and an object with 0 is passed over, so it has to be
  // raised again. Row 0 then has one job and row 2 none, which sends this second job to row 2.
  scene.record(10)->framesUnserved = 1;
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  ASSERT_EQ(scene.jobCount(), 4);
  EXPECT_EQ(scene.job(2)->job->row, 0);
  EXPECT_EQ(scene.job(3)->job->row, 2);
  // Nobody waits any more: nothing is scheduled.
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  EXPECT_EQ(scene.jobCount(), 4);
}

// Objects 22 and 23 both wait 2 frames. The later one must not displace the earlier, so a
// candidate replaces the current best only with a strictly higher count.
TEST_F(Evidence, OfEquallyWaitingObjectsTheFirstInTheListIsServed) {
  loadNoise(1000);
  select(1, 2, 0);
  scene.settings()->objClassDetectorsPerSample = 1;
  for (int id : {21, 22, 23}) {
    scene.addObject(id, ZuRect{40, 20, 20, 50});
    scene.record(id)->framesUnserved = id == 21 ? 1 : 2;
  }
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  ASSERT_EQ(scene.jobCount(), 1);
  EXPECT_EQ(scene.job(0)->job->objectId, 22);
  EXPECT_EQ(scene.record(23)->framesUnserved, 2);
}

// An object is served when it is validated, has waited, owns a vote record and is still open. Open
// means unclassified (class 1), under continuous sampling, or with its reset timer running after
// the votes were reset.
TEST_F(Evidence, OnlyValidatedObjectsWithoutAClassOrStillOpenAreServed) {
  loadNoise(1000);
  select(1, 2, 0);
  scene.settings()->objClassDetectorsPerSample = 1;
  const struct {
    int validated, objClass, continuous, resetRunning, waiting, record;
    int jobs;
    const char* why;
  } cases[] = {
      {1, 1, 0, 0, 1, 1, 1, "validated, unclassified, waiting"},
      {0, 1, 0, 0, 1, 1, 0, "not validated"},
      {1, 4, 0, 0, 1, 1, 0, "already decided"},
      {1, 4, 1, 0, 1, 1, 1, "decided, continuous sampling"},
      {1, 4, 0, 1, 1, 1, 1, "decided, but its votes were reset"},
      {1, 1, 0, 0, 0, 1, 0, "served in this frame already"},
      {1, 1, 0, 0, 1, 0, 0, "no vote record yet"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // All three lists are emptied, as a leftover job or record of the previous case would distort
    // the job count or stand in for a record that this case leaves out.
    zuObjectList_RemoveAll(scene.common()->objectList);
    zuIdList_Clear(scene.cls.records);
    zuObjectClassifierHOG_ReleaseAllJobs(&scene.cls);
    scene.settings()->objClassContinuousEnabled = k.continuous;
    scene.addObject(7, ZuRect{40, 20, 20, 50}, k.validated, k.objClass);
    // scene.record creates the record on its first use. Skipping this block therefore leaves the
    // object without one, which is what the last case needs.
    if (k.record) {
      scene.record(7)->framesUnserved = k.waiting;
      scene.record(7)->resetTimerRunning = k.resetRunning;
    }
    EXPECT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
    EXPECT_EQ(scene.jobCount(), k.jobs);
  }
  // No jobs per sample, or a row whose class is not in the mask: nothing.
  scene.record(7)->framesUnserved = 1;
  scene.settings()->objClassDetectorsPerSample = 0;
  EXPECT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  EXPECT_EQ(scene.jobCount(), 0);
  // Row 7 belongs to class 4, which mask 2 leaves out. Calling the single-job function directly
  // shows that it checks the row mark itself and answers 1 without adding anything.
  EXPECT_EQ(zuObjectClassifierHOG_ScheduleJob(&scene.cls, 7, scene.objectAt(0)), 1);
  EXPECT_EQ(scene.jobCount(), 0);
}

// The pass returns the result of its last job, not a summary of all. With waits 4 and 5 object 2
// is served first and gets its job, then object 1 fails last: the result is 0 although one job was
// added.
TEST_F(Evidence, AnEmptyPatchAddsNoJobAndEndsThePassWhenItWasTheLast) {
  loadNoise(1000);
  select(1, 2, 0);
  const struct {
    int k, firstWait, secondWait;
    int result, jobs;
    const char* why;
  } cases[] = {
      {1, 5, 4, 0, 0, "the only job of the pass has an empty patch"},
      {2, 5, 4, 1, 1, "the first job failed, the second (last) one is added"},
      {2, 4, 5, 0, 1, "the last job of the pass failed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    zuObjectList_RemoveAll(scene.common()->objectList);
    zuIdList_Clear(scene.cls.records);
    zuObjectClassifierHOG_ReleaseAllJobs(&scene.cls);
    scene.settings()->objClassDetectorsPerSample = k.k;
    scene.addObject(1, ZuRect{500, 500, 20, 50});  // outside the frame: empty patch
    scene.addObject(2, ZuRect{40, 20, 20, 50});
    scene.record(1)->framesUnserved = k.firstWait;
    scene.record(2)->framesUnserved = k.secondWait;
    EXPECT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), k.result);
    EXPECT_EQ(scene.jobCount(), k.jobs);
    // Resetting the count even on failure keeps an object whose patch stays empty from taking the
    // first place in every pass. The row counter also advances, so another row is tried next time.
    EXPECT_EQ(scene.record(1)->framesUnserved, 0);  // served all the same
    EXPECT_EQ(scene.record(1)->rowJobs[0], 1);
  }
  // The cascade step reports the pass's failure.
  zuObjectList_RemoveAll(scene.common()->objectList);
  zuIdList_Clear(scene.cls.records);
  zuObjectClassifierHOG_ReleaseAllJobs(&scene.cls);
  scene.settings()->objClassDetectorsPerSample = 1;
  scene.addObject(1, ZuRect{500, 500, 20, 50});
  scene.record(1)->framesUnserved = 1;
  EXPECT_EQ(zuObjectClassifierHOG_RunCascades(&scene.cls), 0);
}

// With the cascades disabled the step is a success that touches nothing. The waiting count stays
// at 2 because the object was not served, and so it keeps its place for when the quota is raised.
TEST_F(Evidence, AQuotaBelowOneThousandthDisablesTheCascades) {
  loadNoise(1000);
  select(1, 2, 0);
  scene.addObject(3, ZuRect{40, 20, 20, 50});
  for (int quota : {0, -1, INT_MIN}) {
    SCOPED_TRACE(quota);
    scene.settings()->objClassCpuQuota = quota;
    scene.record(3)->framesUnserved = 2;
    EXPECT_EQ(zuObjectClassifierHOG_RunCascades(&scene.cls), 1);
    EXPECT_EQ(scene.jobCount(), 0);
    EXPECT_EQ(scene.record(3)->framesUnserved, 2);
  }
  // The default quota schedules and runs in the same step; the built-in cascades hold no stages,
  // so the job ends without a result, is released, and the vote stays.
  scene.settings()->objClassCpuQuota = 2147483;
  EXPECT_EQ(zuObjectClassifierHOG_RunCascades(&scene.cls), 1);
  EXPECT_EQ(scene.jobCount(), 0);
  EXPECT_EQ(scene.record(3)->framesUnserved, 0);
  EXPECT_FLOAT_EQ(scene.record(3)->votes[kZuVoteClass2], 0.2f);
}

// Row 0 finds its n = 6 detections with a cascade every window passes: the scan stops at the
// sixth candidate, so a budget of 3 suspends the job once and the next run finishes it.
TEST_F(Evidence, AJobSuspendsWhenTheBudgetRunsOutAndResumesOnTheNextRun) {
  loadNoise(1000);
  select(1, 2, 0);
  useCascade(0, true);
  scene.settings()->objClassDetectorsPerSample = 1;
  scene.addObject(5, ZuRect{40, 20, 20, 50});
  scene.record(5)->framesUnserved = 1;
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJobs(&scene.cls), 1);
  ASSERT_EQ(scene.jobCount(), 1);
  // The budget is both input and output: the run takes its work off it, and the remainder tells
  // how much is left for further jobs. Here 3 + 3 units cover the six candidates exactly.
  int32_t budget = 3;
  ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
  EXPECT_EQ(budget, 0);
  ASSERT_EQ(scene.jobCount(), 1);
  EXPECT_EQ(scene.job(0)->status, kZuCascadeJobRunning);
  EXPECT_FLOAT_EQ(scene.record(5)->votes[kZuVoteClass2], 0.2f);
  // Three windows have already passed at this point, yet nothing reaches the record: the count and
  // the vote are written only when the job ends.
  EXPECT_EQ(scene.record(5)->cascadeResultCount, 0);
  // No budget: nothing runs.
  ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
  EXPECT_EQ(scene.job(0)->status, kZuCascadeJobRunning);
  budget = 3;
  ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(scene.jobCount(), 0);  // finished and released
  EXPECT_EQ(scene.record(5)->cascadeResultCount, 6);
  // A hit raises the class-2 vote by f0 / f1.
  EXPECT_FLOAT_EQ(scene.record(5)->votes[kZuVoteClass2], 0.2f * (0.557843f / 0.12f));
  EXPECT_GT(scene.record(5)->votes[kZuVoteClass2], 0.2f);
  for (int slot : {kZuVoteClass4, kZuVoteClass16, kZuVoteClass32, kZuVoteClassOther})
    EXPECT_FLOAT_EQ(scene.record(5)->votes[slot], 0.2f);
}

// Every cascade row, with a cascade every window passes (a hit: at least n detections) and one
// no window passes (a miss), starting from a vote of 0.01 so no product reaches the clamp.
TEST_F(Evidence, ACascadeHitRaisesItsClassVoteAndAMissLowersIt) {
  loadNoise(1000);
  select(1, 6, 0);
  scene.settings()->objClassDetectorsPerSample = 1;
  const struct {
    int row, slot;
  } rows[] = {{0, kZuVoteClass2}, {2, kZuVoteClass2}, {7, kZuVoteClass4},
              {8, kZuVoteClass4}, {9, kZuVoteClass4}};
  for (const auto& r : rows) {
    for (bool hit : {true, false}) {
      SCOPED_TRACE(testing::Message() << "row " << r.row << (hit ? " hit" : " miss"));
      const zuClassDetectorEntry& e = kZuClassTable[r.row];
      // The cascade is swapped on every round, as the hit and miss rounds share one detector type
      // and would otherwise use the previous round's cascade.
      useCascade(e.detectorType, hit);
      zuObjectList_RemoveAll(scene.common()->objectList);
      zuIdList_Clear(scene.cls.records);
      zuObject* o = scene.addObject(4, ZuRect{40, 30, 40, 50});
      zuObjClassRecord* rec = scene.record(4);
      for (float& v : rec->votes) v = 0.01f;
      ASSERT_EQ(zuObjectClassifierHOG_ScheduleJob(&scene.cls, r.row, o), 1);
      ASSERT_EQ(scene.jobCount(), 1);
      // A budget this large lets the job finish in a single call, so suspension plays no part in
      // this test.
      int32_t budget = INT32_MAX;
      ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
      EXPECT_EQ(scene.jobCount(), 0);
      // The record is looked up again after the run instead of relying on the earlier pointer,
      // since a run may add to the record list.
      rec = scene.record(4);
      const float* f = e.f;
      const float want = hit ? 0.01f * (f[0] / f[1]) : 0.01f * (f[3] / f[2]);
      EXPECT_NEAR(rec->votes[r.slot], want, 1e-6f * want);
      if (hit) {
        // The count equals the threshold even though every window passes, because the scan stops
        // as soon as enough detections are found.
        EXPECT_EQ(rec->cascadeResultCount, e.threshold);
        EXPECT_GT(rec->votes[r.slot], 0.01f);
      } else {
        EXPECT_EQ(rec->cascadeResultCount, 0);
        EXPECT_LT(rec->votes[r.slot], 0.01f);
      }
    }
  }
}

// An object at the frame border whose job was scheduled within the border time of engine time 0
// takes the border exponent: a miss scales by (1 - (1 - f3)^3) / f2.
TEST_F(Evidence, TheBorderExponentSoftensAMissAtTheFrameBorder) {
  loadNoise(1000);
  select(1, 2, 0);
  useCascade(0, false);
  const float* f = kZuClassTable[0].f;
  const struct {
    uint32_t scheduledAt;
    int borderFlags;
    float factor;
  } cases[] = {
      {1, 1, (1.0f - std::pow(1.0f - f[3], 3.0f)) / f[2]},
      {1, 0, f[3] / f[2]},
      {1000, 4, f[3] / f[2]},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scheduledAt);
    zuObjectList_RemoveAll(scene.common()->objectList);
    zuIdList_Clear(scene.cls.records);
    // The clock is set before scheduling because the job stamps its time at that moment.
    scene.setNow(k.scheduledAt);
    zuObject* o = scene.addObject(9, ZuRect{40, 30, 40, 50});
    ASSERT_EQ(zuObjectClassifierHOG_ScheduleJob(&scene.cls, 0, o), 1);
    // The flags are set only after scheduling and still take effect, so they are read from the
    // record when the job is judged and not stored in the job.
    scene.record(9)->borderFlags = k.borderFlags;
    // Moving the clock on separates the run time from the schedule time, so the two cannot be
    // confused unnoticed.
    scene.setNow(k.scheduledAt + 500);
    int32_t budget = INT32_MAX;
    ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
    EXPECT_NEAR(scene.record(9)->votes[kZuVoteClass2], 0.2f * k.factor, 1e-6f);
  }
}

TEST_F(Evidence, JobsOfVanishedRecordsAndHostileEntriesNeverCrash) {
  loadNoise(1000);
  select(1, 2, 0);
  useCascade(0, true);
  zuObject* o = scene.addObject(6, ZuRect{40, 30, 40, 50});
  ASSERT_EQ(zuObjectClassifierHOG_ScheduleJob(&scene.cls, 0, o), 1);
  // The job refers to its object by id and holds no pointer to the record. The record made anew
  // starts from votes of 0.2, hence the expected product below.
  zuIdList_Clear(scene.cls.records);  // the record went away meanwhile: it is made again
  int32_t budget = INT32_MAX;
  ASSERT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, &budget), 1);
  EXPECT_FLOAT_EQ(scene.record(6)->votes[kZuVoteClass2], 0.2f * (0.557843f / 0.12f));

  // An entry without a job is marked ended and answered with 1, so a list run can release it and
  // go on with the rest.
  zuCascadeJobEntry empty{kZuCascadeJobNew, nullptr};
  EXPECT_EQ(zuObjectClassifierHOG_RunJob(&scene.cls, &empty, &budget), 1);
  EXPECT_EQ(empty.status, kZuCascadeJobEnded);
  EXPECT_EQ(zuObjectClassifierHOG_RunJob(&scene.cls, nullptr, &budget), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunJob(&scene.cls, &empty, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunJobs(&scene.cls, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunJobs(nullptr, &budget), -2);
  // The job list is empty here, so even index 0 is out of range; such an index gives 0, not a
  // negative error.
  EXPECT_EQ(zuObjectClassifierHOG_ReleaseJob(&scene.cls, 0), 0);
  EXPECT_EQ(zuObjectClassifierHOG_ReleaseJob(&scene.cls, -1), 0);
  EXPECT_EQ(zuObjectClassifierHOG_ScheduleJobs(nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunCascades(nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_ReleaseAllJobs(nullptr), -2);
  // Running needs instance data and fails with -2, but releasing must work on a classifier that
  // was never set up, so having no job list counts as nothing to release.
  zuObjectClassifierHOG unbound{};
  EXPECT_EQ(zuObjectClassifierHOG_RunCascades(&unbound), -2);
  EXPECT_EQ(zuObjectClassifierHOG_ReleaseAllJobs(&unbound), 1);
}

TEST_F(Evidence, ReleaseAllJobsEmptiesTheList) {
  loadNoise(1000);
  select(1, 6, 0);
  zuObject* o = scene.addObject(2, ZuRect{40, 30, 40, 50});
  // One object may hold several jobs at once, here one for each selected cascade row and for both
  // classes.
  for (int row : {0, 2, 7, 8, 9}) ASSERT_EQ(zuObjectClassifierHOG_ScheduleJob(&scene.cls, row, o), 1);
  ASSERT_EQ(scene.jobCount(), 5);
  EXPECT_EQ(zuObjectClassifierHOG_ReleaseAllJobs(&scene.cls), 1);
  EXPECT_EQ(scene.jobCount(), 0);
}

// ---- foreground shape ----

// The accepted upright mask: a head block, a body block and two leg blocks in 40 x 120.
void drawWalkerMask(cv::Mat mask, int x) {
  // The blocks join without a gap in height: 24 + 50 = 74 and 74 + 46 = 120. Between the legs,
  // columns x + 18 to x + 21 stay empty, which sets the figure apart from a solid block.
  mask(cv::Rect(x + 17, 0, 6, 24)).setTo(255);
  mask(cv::Rect(x + 3, 24, 34, 50)).setTo(255);
  mask(cv::Rect(x + 14, 74, 4, 46)).setTo(255);
  mask(cv::Rect(x + 22, 74, 4, 46)).setTo(255);
}

// The handler judges the mask inside the object's box and scales only the class-2 vote. A box that
// cannot be judged, or a row of another group, leaves the vote at 0.1 and still returns 1: no
// evidence is not an error.
TEST_F(Evidence, AnUprightForegroundShapeRaisesTheVote) {
  select(2, 2, 0);
  ASSERT_EQ(zuObjDetector_SetSizeLimits(scene.detector(), scene.W, scene.H), 0);
  // This is a header over the engine's own mask, not a copy, so whatever is drawn here is what the
  // handler reads.
  cv::Mat mask = view(scene.common()->fgMask);
  drawWalkerMask(mask, 10);
  mask(cv::Rect(100, 10, 40, 100)).setTo(255);  // a solid block
  const struct {
    ZuRect box;
    int row;
    float vote;
    const char* why;
  } cases[] = {
      {{10, 0, 40, 120}, 3, 0.1f * kZuShapeHitFactor, "the walker's shape"},
      {{100, 10, 40, 100}, 3, 0.1f * kZuShapeMissFactor, "a solid block is rejected"},
      {{10, 0, 10, 10}, 3, 0.1f, "below the size gate: no judgement"},
      {{300, 0, 40, 120}, 3, 0.1f, "outside the mask"},
      {{10, 0, 0, 120}, 3, 0.1f, "an empty box"},
      {{10, 0, 40, 120}, 0, 0.1f, "a cascade row is not this handler's"},
      {{10, 0, 40, 120}, 11, 0.1f, "no such row"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    zuObject o{};
    o.blob.box = k.box;
    zuObjClassRecord rec{};
    for (float& v : rec.votes) v = 0.1f;
    EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(&scene.cls, k.row, &o, &rec), 1);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], k.vote);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass4], 0.1f);
  }
  // The cases above compare with the constants themselves and would accept any value, so the
  // direction is checked separately: a hit has to raise the vote and a miss has to lower it.
  EXPECT_GT(kZuShapeHitFactor, 1.0f);
  EXPECT_LT(kZuShapeMissFactor, 1.0f);
  // Not selected: nothing.
  select(1, 2, 0);
  // The same box gave a hit above; the vote staying at 0.1 is therefore due to the unselected row
  // alone.
  zuObject o{};
  o.blob.box = ZuRect{10, 0, 40, 120};
  zuObjClassRecord rec{};
  rec.votes[kZuVoteClass2] = 0.1f;
  EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(&scene.cls, 3, &o, &rec), 1);
  EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], 0.1f);
  // The row is selected again so that the errors below come from the null arguments and not from a
  // skipped row.
  select(2, 2, 0);
  EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(&scene.cls, 3, nullptr, &rec), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(&scene.cls, 3, &o, nullptr), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(nullptr, 3, &o, &rec), -2);
}

// ---- trajectory ----

struct PathPoint {
  // x and y are the centre of the box; objectWithPath derives the upper left corner from them. A
  // point 40,100 of 20 x 50 gets the corner 30,75.
  int x, y, width, height;
  uint32_t time;
};

// Points go in oldest first. At most kZuObjectPathLength of them are stored, while pathCount takes
// the full list size, so lists have to stay within that length for the two to agree.
zuObject objectWithPath(const std::vector<PathPoint>& points) {
  zuObject o{};
  for (size_t i = 0; i < points.size() && i < kZuObjectPathLength; ++i) {
    const PathPoint& p = points[i];
    o.path[i] = zuPathEntry{p.x, p.y, p.x - p.width / 2, p.y - p.height / 2, p.width, p.height,
                            0, 0, p.time};
  }
  o.pathCount = int(points.size());
  return o;
}

// Five points 500 ms apart ending at 18000 ms, stepping (dx, dy), boxes width x height.
std::vector<PathPoint> walk(int dx, int dy, int width, int height) {
  // Times run 16000, 16500 up to 18000, a span of 2000 ms, and the total movement is four steps: a
  // dx of 20 ends 80 pixels to the right.
  std::vector<PathPoint> p;
  for (int i = 0; i < 5; ++i)
    p.push_back(PathPoint{40 + dx * i, 100 + dy * i, width, height, 16000u + 500u * i});
  return p;
}

// An object passes when its uprightness is strictly above a threshold that rises from sideways
// movement (0.2, or 0 in scene type 1) to movement towards the camera (1.8 or 1.2). Uprightness
// never exceeds 1, so movement straight towards the camera cannot pass in either scene type.
// Diagonally the thresholds are 1.0 and 0.6, so an uprightness of 1 passes only in scene type 1.
TEST_F(Evidence, TrajectoryTestPassesUprightObjectsMovingAlongTheGround) {
  // The vote is later divided by this factor, so 0.25 multiplies it by 4 and 1.001 lowers it very
  // slightly.
  const float pass = 0.25f, fail = 1.001f;
  const struct {
    std::vector<PathPoint> path;
    int sceneType;
    float factor;
    const char* why;
  } cases[] = {
      {walk(20, 0, 20, 50), 0, pass, "upright walker, sideways"},
      {walk(60, 0, 50, 20), 0, fail, "a lying box (uprightness -1)"},
      {walk(0, 20, 20, 50), 0, fail, "straight towards the camera: threshold 1.8"},
      {walk(0, 20, 20, 50), 1, fail, "scene type 1: threshold 1.2"},
      {walk(20, 20, 20, 50), 0, fail, "diagonal: threshold 1.0 is not exceeded"},
      {walk(20, 20, 20, 50), 1, pass, "diagonal, scene type 1: threshold 0.6"},
      {walk(40, 0, 40, 50), 0, pass, "aspect 0.8: uprightness 0.4 above 0.2"},
      {walk(40, 0, 38, 40), 0, fail, "aspect 0.95: uprightness 0.1 below 0.2"},
      {walk(40, 0, 38, 40), 1, pass, "scene type 1, sideways: threshold 0"},
      {walk(0, 0, 20, 50), 0, fail, "standing still"},
      {walk(20, 0, 20, 0), 0, fail, "boxes of height 0"},
      {{{40, 100, 20, 50, 17000}, {100, 100, 20, 50, 17900}}, 0, fail, "900 ms: too short"},
      {{{40, 100, 20, 50, 17000}, {100, 100, 20, 50, 18000}}, 0, pass, "1000 ms is enough"},
      {{{40, 100, 20, 50, 17000}, {100, 100, 20, 50, 18000}, {40, 100, 20, 50, 19000}},
       0, fail, "there and back: no net displacement"},
      {{{40, 100, 20, 50, 11000}, {100, 100, 20, 50, 12000}, {100, 100, 20, 50, 13000}},
       0, pass, "the move ends exactly 8000 ms ago: still counted"},
      {{{40, 100, 20, 50, 10999}, {100, 100, 20, 50, 11999}, {100, 100, 20, 50, 12999}},
       0, fail, "the move ends 8001 ms ago: cut off"},
      {{{40, 100, 20, 50, 18000}}, 0, fail, "a single entry"},
      {{}, 0, fail, "no path"},
  };
  // With the clock at 20000 ms, path entries older than 12000 ms fall outside the 8000 ms window.
  // A move that ends at 12000 still counts, and one that ends at 11999 does not.
  scene.setNow(20000);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    scene.settings()->sceneType = k.sceneType;
    const zuObject o = objectWithPath(k.path);
    float f = 0.0f;
    ASSERT_EQ(zuObjectClassifierHOG_TestTrajectory(&scene.cls, &o, &f), 1);
    EXPECT_FLOAT_EQ(f, k.factor);
  }
  zuObject hostile = objectWithPath(walk(20, 0, 20, 50));
  // Only five entries are filled, so these counts are negative or claim far more than there are.
  // Which of the two factors comes out is left open; the call just has to bound the count and
  // return one of them.
  for (int count : {-5, 31, INT_MAX}) {
    hostile.pathCount = count;
    float f = 0.0f;
    EXPECT_EQ(zuObjectClassifierHOG_TestTrajectory(&scene.cls, &hostile, &f), 1);
    EXPECT_TRUE(f == pass || f == fail);
  }
  float f = 0.0f;
  EXPECT_EQ(zuObjectClassifierHOG_TestTrajectory(&scene.cls, nullptr, &f), -2);
  EXPECT_EQ(zuObjectClassifierHOG_TestTrajectory(&scene.cls, &hostile, nullptr), -2);
}

// An upright box gives 2 x (1 - width / height) and a lying one 2 x (height / width - 1), limited
// to the range -1 to 1. So 40 x 50 gives 2 x 0.2 = 0.4 and 80 x 50 gives 2 x (0.625 - 1) = -0.75.
// A height of 0 or less gives 0, which avoids the division.
TEST_F(Evidence, UprightnessAndPathDistance) {
  const struct {
    int w, h;
    float u;
  } boxes[] = {{20, 50, 1.0f}, {25, 50, 1.0f}, {40, 50, 0.4f}, {50, 50, 0.0f}, {100, 50, -1.0f},
               {150, 50, -1.0f}, {80, 50, -0.75f}, {0, 50, 1.0f}, {20, 0, 0.0f}, {20, -5, 0.0f}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(testing::Message() << b.w << " x " << b.h);
    EXPECT_NEAR(zuObjectClassifierHOG_Uprightness(b.w, b.h), b.u, 1e-6f);
  }
  const zuPathEntry a{0, 0, 0, 0, 10, 10, 0, 0, 0}, b{30, 40, 0, 0, 10, 10, 0, 0, 0};
  const zuPathEntry wide{30, 40, 0, 0, 90, 10, 0, 0, 0};
  EXPECT_FLOAT_EQ(zuObjectClassifierHOG_PathDistance(&a, &b), 50.0f / 15.0f);  // widths under 15
  // The distance of 50 is divided by the mean width, (10 + 90) / 2 = 50. The minimum of 15 applies
  // to that mean and not to each width, since raising 10 to 15 first would give 52.5.
  EXPECT_FLOAT_EQ(zuObjectClassifierHOG_PathDistance(&a, &wide), 50.0f / 50.0f);
  EXPECT_FLOAT_EQ(zuObjectClassifierHOG_PathDistance(nullptr, &b), 0.0f);
}

// The pass case turns 0.2 into 0.2 / 0.25 = 0.8, while an object standing still loses only a
// thousandth. Lack of movement is thus hardly counted against the class.
TEST_F(Evidence, APassedTrajectoryRaisesTheWalkerVote) {
  scene.setNow(20000);
  select(4, 2, 0);
  const struct {
    std::vector<PathPoint> path;
    float vote;
  } cases[] = {
      {walk(20, 0, 20, 50), 0.2f * 4.0f},
      {walk(0, 0, 20, 50), 0.2f / 1.001f},
  };
  for (const auto& k : cases) {
    const zuObject o = objectWithPath(k.path);
    zuObjClassRecord rec{};
    for (float& v : rec.votes) v = 0.2f;
    EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&scene.cls, 6, &o, &rec), 1);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], k.vote);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass4], 0.2f);
  }
  const zuObject o = objectWithPath(walk(20, 0, 20, 50));
  zuObjClassRecord rec{};
  rec.votes[kZuVoteClass2] = 0.2f;
  // The path would pass, so an unchanged vote shows that the handler declines rows outside its own
  // group before it judges anything.
  for (int row : {3, 4, 0, -1, 11}) {  // other groups, no row
    EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&scene.cls, row, &o, &rec), 1);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], 0.2f);
  }
  EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&scene.cls, 6, nullptr, &rec), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&scene.cls, 6, &o, nullptr), -2);
  select(1, 2, 0);  // not selected
  EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&scene.cls, 6, &o, &rec), 1);
  EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], 0.2f);
}

// A classifier bound to instance data without per-frame storage or foreground mask: the steps
// answer, none crashes.
TEST(EvidenceHostile, AnInstanceWithoutImagesNeverCrashes) {
  // This test has no scene fixture: it creates just the parts the steps need and leaves out the
  // images, so it must also release everything itself at the end.
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  // The defaults go in first, as they would overwrite the settings below if they came later.
  zuObjectClassifier_SetDefaults(data->inputData);
  data->inputData->prop1423 = 15;
  data->inputData->objClassMask = -1;
  data->inputData->cameraView = 0;
  ASSERT_EQ(zuObjectList_Create(&data->commonData->objectList), 1);
  zuObjectClassifierHOG cls{};
  cls.allData = data;
  std::memcpy(cls.table, kZuClassTable, sizeof(cls.table));
  ASSERT_EQ(zuIdList_Create(&cls.records, int(sizeof(zuObjClassRecord))), 1);
  ASSERT_EQ(zuDynArray_Create(&cls.jobs, int(sizeof(zuCascadeJobEntry)), 100, 2), 1);
  ASSERT_EQ(zuObjectClassifierHOG_SelectRows(&cls), 1);
  zuObject o{};
  // The object meets every condition for being served: validated, unclassified and, through the
  // record template below, waiting one frame. Scheduling therefore gets as far as cutting the
  // patch and fails there instead of skipping the object.
  o.id = 3;
  o.flags = kZuObjectConfirmed;
  o.validationPassed = 1;
  o.objClass = 1;
  o.blob.box = ZuRect{10, 10, 20, 40};
  ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &o), 1);
  zuObjClassRecord templ{};
  templ.framesUnserved = 1;
  void* rec = nullptr;
  ASSERT_EQ(zuIdList_FindOrAdd(cls.records, 3, &templ, &rec), 1);
  ZuImage patch{};
  EXPECT_EQ(zuObjectClassifierHOG_ExtractPatch(&cls, 0, &o, &patch), -2);
  // Absent images are an error, -2, and this is passed up through the cascade step, unlike an
  // empty patch, which gives 0. No half-made job may stay in the list.
  EXPECT_EQ(zuObjectClassifierHOG_RunCascades(&cls), -2);
  EXPECT_EQ(cls.jobs->count, 0);
  zuObjClassRecord* r = static_cast<zuObjClassRecord*>(rec);
  // The three direct handlers treat an absent image as no evidence and return 1, so one
  // unavailable source does not stop the others.
  EXPECT_EQ(zuObjectClassifierHOG_RunMaskShape(&cls, 3, &o, r), 1);     // no mask
  EXPECT_EQ(zuObjectClassifierHOG_RunTrajectory(&cls, 6, &o, r), 1);
  EXPECT_EQ(zuObjectClassifierHOG_RunFrameDiff(&cls, 4, &o, r), 1);      // no luminance
  // The jobs are released while their array still exists. The object list is reached through the
  // instance data, so the data itself goes last.
  zuObjectClassifierHOG_ReleaseAllJobs(&cls);
  zuDynArray_Release(&cls.jobs);
  zuIdList_Release(&cls.records);
  zuObjDetector_Release(&cls.detector);
  zuImageAlloc_Release(&cls.patchBuffer);
  zuObjectList_Release(&data->commonData->objectList);
  zuAllData_Release(&data);
}

}  // namespace
