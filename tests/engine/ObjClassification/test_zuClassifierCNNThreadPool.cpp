// The CNN classification worker pool on a tiny network in a model container: its workers,
// both queues and what each does when full, the waiting submitter and its bound, a failing
// job, stopping with jobs pending, and the process-wide one-thread scheduler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cnn_fixture.h"
#include "ObjClassification/zuClassifierCNNThreadPool.h"
#include "ObjectDetection/zuObject.h"
#include "engine/storage_fixture.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The class of each output of the planeProbe network, by index. 1 is left out, so the class 1 that
// a failed job reports can't be mistaken for a classification.
const eObjectClass kClasses[4] = {2, 4, 16, 32};

using zutest::planeProbe;

// The steady clock keeps these durations unaffected by changes of the system time. The cast
// truncates, so 899.9 ms counts as 899.
long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One call of PopResult, with defaults that differ from a real result: more stays 0 and id stays
// -1 unless the pool writes them.
struct Popped {
  int more = 0, id = -1, region[2] = {0, 0}, cls = 0;
  float score = 0.0f, scores[5] = {0, 0, 0, 0, 0};
};

// SetUp only creates the pool; each test calls init with the worker count and queue capacity it
// needs. Every submission uses the same object and frame, so jobs differ by their id alone and a
// classified one gives class 2.
class CnnPool : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.setUp(0, 64, 48, 32, 24, 2.0f);
    const std::string& d = dir.path;
    std::memcpy(inst.data->inputData->dataDirectoryString, d.data(), d.size());
    // The file name and the key "probe" must match what init passes to the pool, or the model
    // isn't found.
    zutest::saveInContainer(dir.file("lib.wdat"), {{"probe", planeProbe()}});
    // A uniform frame, B 10, G 20, R 30: scores 30, 20, 10, 30, class 2 (the first maximum).
    for (cv::Mat& p : inst.planes)
      for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x) p.at<uint8_t>(y, x) = uint8_t(10 * (x % 3 + 1));
    // Has to follow the filling of the planes, since it hands their contents to the per-frame
    // storage from which the patches are cut.
    inst.startFrame();
    object.blob.box = ZuRect{4, 5, 6, 7};
    ASSERT_EQ(zuClassifierCNNThreadPool_Create(&pool), 1);
  }
  void TearDown() override {
    // The pool goes before the storage, because init gave it inst.data and its workers may still
    // be running here.
    EXPECT_EQ(zuClassifierCNNThreadPool_Release(&pool), 1);
    EXPECT_EQ(pool, nullptr);
    inst.tearDown();
  }
  // The return value is dropped: a capacity of 0 or a missing model shows up as a zu::Exception,
  // which the tests catch. With lazy set, the model is loaded at first use instead of here.
  void init(int workers, int capacity, int lazy = 0, const char* file = "lib.wdat") {
    zuClassifierCNNThreadPool_Init(pool, workers, capacity, lazy, inst.data, file, "probe",
                                   kClasses, 4);
  }
  int submit(int id, int wait, int* pushed) {
    return zuClassifierCNNThreadPool_Submit(pool, id, &object, pushed, wait);
  }
  Popped pop() {
    Popped p;
    EXPECT_EQ(zuClassifierCNNThreadPool_PopResult(pool, &p.more, &p.id, p.region, &p.cls,
                                                  &p.score, p.scores),
              1);
    return p;
  }
  // The workers end their loops; the pool still has them, so it takes jobs nobody classifies.
  void haltWorkers() {
    // All threads are interrupted before the first join, so they wind down together instead of one
    // after another.
    for (auto& t : pool->threads) t->interrupt();
    for (auto& t : pool->threads) t->joinAndCloseThread();
    ASSERT_EQ(pool->liveWorkers.load(), 0);
  }

  StorageInstance inst;
  zutest::ScratchDir dir;
  zuObject object{};
  zuClassifierCNNThreadPool* pool = nullptr;
};

TEST_F(CnnPool, TheFirstPoolSetsTheSchedulerToOneThreadOnce) {
  // SetUp created a pool already: one scheduler thread from then on.
  EXPECT_EQ(zu::getThreadCount(), 1);
  // The expected count depends on the machine: the 2 requested takes effect only where the default
  // is at least 2. There, a second Create that set the scheduler again would show as 1.
  const int defaults = zu::getDefaultThreadCount();
  zu::setThreadCount(2);
  zuClassifierCNNThreadPool* second = nullptr;
  ASSERT_EQ(zuClassifierCNNThreadPool_Create(&second), 1);
  EXPECT_EQ(zu::getThreadCount(), defaults >= 2 ? 2 : 1);  // not set again
  EXPECT_EQ(zuClassifierCNNThreadPool_Release(&second), 1);
  // The setting is process-wide, so the test puts it back to one thread for the tests that run
  // after it.
  zu::setThreadCount(0);
  EXPECT_EQ(zu::getThreadCount(), 1);
}

TEST_F(CnnPool, WorkersClassifyAndAWaitingSubmitterFindsItsResult) {
  init(3, 50);
  ASSERT_EQ(pool->threads.size(), 3u);
  EXPECT_EQ(pool->liveWorkers.load(), 3);
  for (auto& t : pool->threads) EXPECT_EQ(t->state(), uint32_t(zu::Thread::STATE_STARTED));
  int pushed = 0;
  ASSERT_EQ(submit(7, 1, &pushed), 1);
  EXPECT_EQ(pushed, 1);
  Popped p = pop();  // there already: the submitter waited for it
  ASSERT_EQ(p.more, 1);
  EXPECT_EQ(p.id, 7);
  EXPECT_EQ(p.cls, 2);
  // Output 0 is the mean of input plane 0: 64 weights of 1/64 times 30. The frame stores B, G, R,
  // so a 30 here and a 10 for output 2 show that the network receives red first.
  EXPECT_NEAR(p.score, 30.0f, 1e-3);
  EXPECT_NEAR(p.scores[0], 30.0f, 1e-3);
  EXPECT_NEAR(p.scores[2], 10.0f, 1e-3);
  EXPECT_EQ(p.scores[4], 0.0f);  // four classes: the fifth stays 0
  // The box 6 x 7 is smaller than the 8 x 8 input: cut from the input frame, twice the size.
  EXPECT_EQ(p.region[0], 12);
  EXPECT_EQ(p.region[1], 14);
  EXPECT_EQ(pop().more, 0);

  // Without waiting: the results arrive later, each job once.
  for (int id = 100; id < 130; ++id) {
    // Thirty jobs fit the capacity of 50 even if no worker has taken one yet, so none may be
    // refused.
    ASSERT_EQ(submit(id, 0, &pushed), 1);
    EXPECT_EQ(pushed, 1);
  }
  // A multiset keeps duplicates: a job delivered twice would fill the 30 places early, and the
  // counts per id below would fail.
  std::multiset<int> ids;
  const Clock::time_point start = Clock::now();
  // The time limit turns a lost result into a failed check instead of an endless loop.
  while (ids.size() < 30 && msSince(start) < 20000) {
    Popped q = pop();
    if (q.more == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    EXPECT_EQ(q.cls, 2);
    ids.insert(q.id);
  }
  ASSERT_EQ(ids.size(), 30u);
  for (int id = 100; id < 130; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
  EXPECT_EQ(pool->failedJobs.load(), 0u);
}

TEST_F(CnnPool, NoWorkersPushNothing) {
  init(0, 50);
  // Starts at 5 so that the 0 below proves Submit wrote it. The wait flag is set too, yet the call
  // must return with nobody to answer.
  int pushed = 5;
  EXPECT_EQ(submit(1, 1, &pushed), 1);
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(pop().more, 0);
}

TEST_F(CnnPool, AJobCapacityOfZeroIsOutOfRange) {
  // Caught by hand because both code and message are checked. FAIL returns from the test, so it
  // can't end up in the handler.
  try {
    init(1, 0);
    FAIL() << "no exception";
  } catch (const zu::Exception& e) {
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_OUT_OF_RANGE));
    EXPECT_STREQ(e.message(), "Invalid capacity value: 0");
  }
  EXPECT_TRUE(pool->threads.empty());
}

TEST_F(CnnPool, AMissingModelFailsEagerlyAtInitAndLazilyAtSubmission) {
  try {
    init(2, 50, 0, "absent.wdat");
    FAIL() << "no exception";
  } catch (const zu::Exception& e) {
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_UNSUPPORTED));
    EXPECT_NE(std::string(e.message()).find("absent.wdat"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(pool->threads.empty());
  // The same pool is initialised again after the failed attempt. Now init passes, and the error
  // comes as a return code from Submit, which needs the model to prepare the patch.
  init(2, 50, 1, "absent.wdat");
  int pushed = 5;
  EXPECT_EQ(submit(1, 1, &pushed), -6);
  EXPECT_EQ(pushed, 0);
}

TEST_F(CnnPool, PatchesArePreparedWithoutTheWorkersClassifiers) {
  init(1, 50, 1);
  // With no worker left to take the job, the worker's own classifier stays unloaded, and the check
  // on it can't race.
  haltWorkers();
  int pushed = 0;
  ASSERT_EQ(submit(1, 0, &pushed), 1);
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(pool->preparer->loaded, 1);
  EXPECT_EQ(pool->workers[0]->classifier()->loaded, 0);
}

TEST_F(CnnPool, AFullJobQueueDropsTheNewJob) {
  init(1, 2);
  haltWorkers();
  int pushed = 0;
  for (int id = 0; id < 2; ++id) {
    ASSERT_EQ(submit(id, 0, &pushed), 1);
    EXPECT_EQ(pushed, 1);
  }
  ASSERT_EQ(submit(2, 1, &pushed), 1);  // refused, so not waited for
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(pool->jobs.size(), 2u);
  // The head of the queue is still job 0, so the refused job was the newest one, unlike the result
  // queue, which gives up its oldest entry.
  zuCnnJob first;
  ASSERT_TRUE(pool->jobs.tryPop(first, 0));
  EXPECT_EQ(first.objectId, 0);
}

TEST_F(CnnPool, ASubmitterWaitsWithABoundAndNotAtAllWithoutWorkers) {
  init(1, 10);
  haltWorkers();
  int pushed = 0;
  Clock::time_point start = Clock::now();
  ASSERT_EQ(submit(1, 1, &pushed), 1);
  EXPECT_EQ(pushed, 1);
  EXPECT_LT(msSince(start), 500) << "waited although no worker is left";
  // A worker that counts as alive but never answers: the wait ends at the bound (1 s before
  // any classification was timed).
  pool->liveWorkers.store(1);
  start = Clock::now();
  ASSERT_EQ(submit(2, 1, &pushed), 1);
  EXPECT_EQ(pushed, 1);
  const long long waited = msSince(start);
  // The lower limit is a little under the bound of 1 s to allow for timer granularity; the upper
  // one leaves room for a loaded machine.
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 5000);
  // Makes the count match the threads again, which have all ended, before TearDown releases the
  // pool.
  pool->liveWorkers.store(0);
}

TEST_F(CnnPool, AFailedJobGivesClassOneScoreZeroAndTheWorkerGoesOn) {
  init(1, 10);
  zuCnnJob bad;
  // Built by hand and pushed straight into the queue, because Submit would prepare a patch of the
  // network's input size and the job wouldn't fail.
  bad.objectId = 42;
  ASSERT_EQ(zuImageAlloc_Create(&bad.patch, 1, 1, IPL_DEPTH_8U, 3), 1);  // not the input size
  bad.signal = zu::SharedPtr<zuCnnJobSignal>::create();
  // A reference of the test's own, so done can be polled whatever the worker does with the job.
  const zu::SharedPtr<zuCnnJobSignal> signal = bad.signal;
  ASSERT_TRUE(pool->jobs.tryPush(bad));
  const Clock::time_point start = Clock::now();
  while (signal->done.load() == 0 && msSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(signal->done.load(), 1);
  // A single pop is enough because the worker must queue the result before it sets done. A waiting
  // submitter relies on the same order, for failed jobs as well.
  Popped p = pop();
  ASSERT_EQ(p.more, 1);
  EXPECT_EQ(p.id, 42);
  EXPECT_EQ(p.cls, 1);
  EXPECT_EQ(p.score, 0.0f);
  EXPECT_EQ(pool->failedJobs.load(), 1u);
  EXPECT_EQ(pool->liveWorkers.load(), 1);
  int pushed = 0;
  ASSERT_EQ(submit(43, 1, &pushed), 1);
  Popped q = pop();
  ASSERT_EQ(q.more, 1);
  EXPECT_EQ(q.id, 43);
  EXPECT_EQ(q.cls, 2);
}

TEST_F(CnnPool, AFullResultQueueDropsTheOldest) {
  // One worker, so results are queued in the order of submission, which the check of the ids below
  // needs.
  init(1, 10);
  int pushed = 0;
  // Each submitter waits, so the queue of ten never refuses a job.
  for (int id = 0; id <= kZuCnnResultCapacity; ++id) {
    ASSERT_EQ(submit(id, 1, &pushed), 1);
    ASSERT_EQ(pushed, 1) << id;
  }
  const Clock::time_point start = Clock::now();
  // A submitter's wait is bounded and may end before its job is classified, so the count is
  // awaited before the queue is examined.
  while (pool->classifiedJobs.load() < uint32_t(kZuCnnResultCapacity + 1) && msSince(start) < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool->results.size(), uint32_t(kZuCnnResultCapacity));
  // One job more than the queue holds was classified: id 0 is gone, and the rest come out in order
  // from 1.
  for (int id = 1; id <= kZuCnnResultCapacity; ++id) {
    Popped p = pop();
    ASSERT_EQ(p.more, 1);
    ASSERT_EQ(p.id, id);
  }
  EXPECT_EQ(pop().more, 0);
}

TEST_F(CnnPool, StoppingWithJobsPendingReleasesThem) {
  // Taken after SetUp and before init, so it covers the fixture's own blocks, and an equal count
  // after Stop means that whatever init and the jobs allocated was returned.
  const uint32_t before = zuMemLiveBlocks();
  init(1, 10);
  haltWorkers();
  int pushed = 0;
  for (int id = 0; id < 3; ++id) ASSERT_EQ(submit(id, 0, &pushed), 1);
  EXPECT_EQ(pool->jobs.size(), 3u);
  EXPECT_EQ(zuClassifierCNNThreadPool_Stop(pool), 1);
  EXPECT_EQ(pool->jobs.size(), 0u);
  EXPECT_TRUE(pool->workers.empty());
  EXPECT_EQ(pop().more, 0);
  EXPECT_EQ(zuMemLiveBlocks(), before);  // patches, images of every classifier

  // Live workers with a queue full of jobs: the stop joins them and drops the rest.
  init(2, 200);
  // Submit returns 1 for a refused job too, so the capacity of 200 is what guarantees that each
  // one is queued, however slow the workers are.
  for (int id = 0; id < 200; ++id) ASSERT_EQ(submit(id, 0, &pushed), 1);
  EXPECT_EQ(zuClassifierCNNThreadPool_Stop(pool), 1);
  EXPECT_TRUE(pool->threads.empty());
  EXPECT_EQ(pool->jobs.size(), 0u);
  EXPECT_EQ(pool->results.size(), 0u);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

TEST_F(CnnPool, TheWorkerCountCanChange) {
  init(1, 10);
  ASSERT_EQ(zuClassifierCNNThreadPool_SetWorkerCount(pool, 3), 1);
  EXPECT_EQ(pool->threads.size(), 3u);
  // Changing the number of workers keeps the rest of the setup: the capacity is still 10, and the
  // job below is classified with the same model.
  EXPECT_EQ(pool->jobs.capacity(), 10u);
  int pushed = 0;
  ASSERT_EQ(submit(5, 1, &pushed), 1);
  EXPECT_EQ(pop().id, 5);
}

TEST_F(CnnPool, NullArgumentsAndAnIdlePool) {
  // Only more has a value beforehand; the other outputs aren't read when it comes back as 0.
  int more = 7, id, region[2], cls;
  float score, scores[5];
  // Never initialised: no result, no failure.
  EXPECT_EQ(zuClassifierCNNThreadPool_PopResult(pool, &more, &id, region, &cls, &score, scores),
            1);
  EXPECT_EQ(more, 0);
  int pushed = 3;
  EXPECT_EQ(submit(1, 1, &pushed), 1);
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(zuClassifierCNNThreadPool_Create(nullptr), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Release(nullptr), -2);
  zuClassifierCNNThreadPool* none = nullptr;
  // Null is refused with -2 as the address of the handle, but a handle that is already null counts
  // as released. Stop likewise accepts a null pool.
  EXPECT_EQ(zuClassifierCNNThreadPool_Release(&none), 1);
  EXPECT_EQ(zuClassifierCNNThreadPool_Stop(nullptr), 1);
  EXPECT_EQ(zuClassifierCNNThreadPool_SetWorkerCount(nullptr, 1), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_InitChecked(nullptr, 1, 1, 0, inst.data, "a", "", kClasses,
                                                  4),
            -2);
  // Each call has a single null argument. The check must come before any loading, since the absent
  // model "a" would otherwise raise an exception instead of giving -2.
  EXPECT_EQ(zuClassifierCNNThreadPool_Init(pool, 1, 1, 0, nullptr, "a", "", kClasses, 4), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Init(pool, 1, 1, 0, inst.data, nullptr, "", kClasses, 4),
            -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Init(pool, 1, 1, 0, inst.data, "a", "", nullptr, 4), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Submit(nullptr, 1, &object, &pushed, 0), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Submit(pool, 1, nullptr, &pushed, 0), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_Submit(pool, 1, &object, nullptr, 0), -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_PopResult(nullptr, &more, &id, region, &cls, &score, scores),
            -2);
  EXPECT_EQ(zuClassifierCNNThreadPool_PopResult(pool, &more, &id, region, &cls, &score, nullptr),
            -2);
}

}  // namespace
