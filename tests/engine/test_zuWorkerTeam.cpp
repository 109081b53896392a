#include "zuWorkerTeam.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <set>
#include <vector>

namespace {

// What every member saw in one job: its index, the count, its thread.
struct Probe {
  std::atomic<int> calls[kZuWorkerTeamMaxMembers];
  std::atomic<int> seenCount[kZuWorkerTeamMaxMembers];
  pthread_t thread[kZuWorkerTeamMaxMembers];
  std::atomic<int> badIndex{0};
  Probe() {
    for (int i = 0; i < kZuWorkerTeamMaxMembers; ++i) {
      calls[i] = 0;
      seenCount[i] = 0;
    }
  }
};

int probeJob(void* arg, int index, int count) {
  Probe* p = static_cast<Probe*>(arg);
  if (index < 0 || index >= count || count > kZuWorkerTeamMaxMembers) {
    p->badIndex.fetch_add(1);
    return 0;
  }
  p->calls[index].fetch_add(1);
  p->seenCount[index].store(count);
  p->thread[index] = pthread_self();
  return 1;
}

// A banded job: rows split by equal bands, remainder to the last member; each member writes
// its own index + 1 into its rows and adds the job number, so a skipped or doubled band shows.
struct Bands {
  std::vector<int> rows;
  int round = 0;
};

int bandJob(void* arg, int index, int count) {
  Bands* b = static_cast<Bands*>(arg);
  const int h = static_cast<int>(b->rows.size());
  const int band = h / count;
  const int first = index * band;
  const int last = index == count - 1 ? h : first + band;
  for (int r = first; r < last; ++r) b->rows[r] += 1000 * (index + 1) + b->round;
  return 1;
}

TEST(WorkerTeam, EveryMemberRunsEachJobOnceForEveryTeamSize) {
  for (int n = 1; n <= kZuWorkerTeamMaxMembers; ++n) {
    SCOPED_TRACE(n);
    zuWorkerTeam* team = nullptr;
    ASSERT_EQ(zuWorkerTeam_Create(&team, n), 1);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->count, n);
    constexpr int kJobs = 50;
    Probe probe;
    for (int j = 0; j < kJobs; ++j) EXPECT_EQ(zuWorkerTeam_Run(team, probeJob, &probe), 1);
    EXPECT_EQ(probe.badIndex.load(), 0);
    std::set<pthread_t> threads;
    for (int i = 0; i < kZuWorkerTeamMaxMembers; ++i) {
      EXPECT_EQ(probe.calls[i].load(), i < n ? kJobs : 0) << "member " << i;
      if (i < n) {
        EXPECT_EQ(probe.seenCount[i].load(), n);
        threads.insert(probe.thread[i]);
      }
    }
    // Member 0 is the caller; the others are n - 1 distinct threads of the team.
    EXPECT_TRUE(pthread_equal(probe.thread[0], pthread_self()));
    EXPECT_EQ(threads.size(), static_cast<size_t>(n));
    EXPECT_EQ(zuWorkerTeam_Release(&team), 1);
    EXPECT_EQ(team, nullptr);
  }
}

TEST(WorkerTeam, RowBandsCoverEveryRowOnce) {
  for (int n = 1; n <= kZuWorkerTeamMaxMembers; ++n) {
    for (int h : {1, 7, 8, 61}) {
      SCOPED_TRACE(testing::Message() << "members " << n << " rows " << h);
      zuWorkerTeam* team = nullptr;
      ASSERT_EQ(zuWorkerTeam_Create(&team, n), 1);
      Bands bands;
      bands.rows.assign(h, 0);
      bands.round = 3;
      ASSERT_EQ(zuWorkerTeam_Run(team, bandJob, &bands), 1);
      const int band = h / n;
      for (int r = 0; r < h; ++r) {
        const int owner = band == 0 ? n - 1 : (r / band < n ? r / band : n - 1);
        EXPECT_EQ(bands.rows[r], 1000 * (owner + 1) + 3) << "row " << r;
      }
      zuWorkerTeam_Release(&team);
    }
  }
}

TEST(WorkerTeam, CreateRefusesBadArguments) {
  struct Case { int count; bool nullAddress; int result; };
  const Case cases[] = {
      {0, false, -1}, {9, false, -1}, {-3, false, -1},
      {9, true, -1},   // the count is checked before the address
      {4, true, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " null " << c.nullAddress);
    zuWorkerTeam* team = nullptr;
    EXPECT_EQ(zuWorkerTeam_Create(c.nullAddress ? nullptr : &team, c.count), c.result);
    EXPECT_EQ(team, nullptr);
  }
}

TEST(WorkerTeam, NullJobRunsNothingAndKeepsTheTeamUsable) {
  zuWorkerTeam* team = nullptr;
  ASSERT_EQ(zuWorkerTeam_Create(&team, 4), 1);
  Probe probe;
  // Neither a null function with an argument nor a null function and argument stops the team.
  EXPECT_EQ(zuWorkerTeam_Run(team, nullptr, &probe), 1);
  EXPECT_EQ(zuWorkerTeam_Run(team, nullptr, nullptr), 1);
  EXPECT_EQ(zuWorkerTeam_Run(team, probeJob, &probe), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(probe.calls[i].load(), 1);
  EXPECT_EQ(zuWorkerTeam_Release(&team), 1);
}

TEST(WorkerTeam, RunAndReleaseOfNothing) {
  Probe probe;
  EXPECT_EQ(zuWorkerTeam_Run(nullptr, probeJob, &probe), -1);
  EXPECT_EQ(probe.calls[0].load(), 0);
  EXPECT_EQ(zuWorkerTeam_Release(nullptr), 1);
  zuWorkerTeam* none = nullptr;
  EXPECT_EQ(zuWorkerTeam_Release(&none), 1);
}

TEST(WorkerTeam, ReleaseRightAfterAJobAndAgain) {
  for (int n : {2, 8}) {
    zuWorkerTeam* team = nullptr;
    ASSERT_EQ(zuWorkerTeam_Create(&team, n), 1);
    Probe probe;
    ASSERT_EQ(zuWorkerTeam_Run(team, probeJob, &probe), 1);
    EXPECT_EQ(zuWorkerTeam_Release(&team), 1);
    EXPECT_EQ(team, nullptr);
    EXPECT_EQ(zuWorkerTeam_Release(&team), 1);
  }
}

// A new team replaces an old one the way the thread-count property does: the new one first.
TEST(WorkerTeam, ReplacingATeamKeepsBothWorking) {
  zuWorkerTeam* oldTeam = nullptr;
  ASSERT_EQ(zuWorkerTeam_Create(&oldTeam, 1), 1);
  zuWorkerTeam* newTeam = nullptr;
  ASSERT_EQ(zuWorkerTeam_Create(&newTeam, 4), 1);
  Probe probe;
  EXPECT_EQ(zuWorkerTeam_Run(oldTeam, probeJob, &probe), 1);
  EXPECT_EQ(zuWorkerTeam_Release(&oldTeam), 1);
  EXPECT_EQ(zuWorkerTeam_Run(newTeam, probeJob, &probe), 1);
  EXPECT_EQ(probe.calls[0].load(), 2);
  EXPECT_EQ(probe.seenCount[3].load(), 4);
  EXPECT_EQ(zuWorkerTeam_Release(&newTeam), 1);
}

}  // namespace
