/*
 * Starts a set of threads once and has them run one published job after another together with the
 * calling thread. Creation holds the new threads at a mutex and condition gate until all of them
 * exist, then lets them into their loop or sends them home if a step failed. Run publishes the job
 * in the shared record and crosses the start barrier, does member 0's part itself and meets the
 * others at the done barrier. Release sends the threads through the same two barriers with the
 * stop flag set, joins them and frees the record.
 */
#include "zuWorkerTeam.h"

#include <cstring>
#include <new>

#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The verdict is stored before launchDone is set under the lock, so a thread that sees the gate
// open also sees the right value of launched, although that store is relaxed.
void openGate(zuWorkerTeam* team, int launched) {
  team->launched.store(launched, std::memory_order_relaxed);
  pthread_mutex_lock(&team->launchLock);
  team->launchDone = 1;
  pthread_cond_broadcast(&team->launchCond);
  pthread_mutex_unlock(&team->launchLock);
}

// Destroys the synchronisation objects and frees the record; its threads have ended.
void freeTeam(zuWorkerTeam* team, bool barriers) {
  // The flag is false when Create failed before both barriers existed; destroying a barrier that
  // was not initialised is undefined.
  if (barriers) {
    pthread_barrier_destroy(&team->startBarrier);
    pthread_barrier_destroy(&team->doneBarrier);
  }
  pthread_cond_destroy(&team->launchCond);
  pthread_mutex_destroy(&team->launchLock);
  for (struct _IplImage*& image : team->scratch)
    if (image) zuImageAlloc_Release(&image);
  // Counterpart of the placement new in Create: the destructor runs by hand, then the raw block
  // goes back to the pool.
  team->~zuWorkerTeam();
  void* p = team;
  zuMemFree(&p);
}

// Tears down what Create built up to the point of failure: ends the started threads through
// the creation gate, then frees the record.
void destroyTeam(zuWorkerTeam* team, int started, bool barriers) {
  openGate(team, 0);
  // Threads fill the array from slot 0 without gaps, so the number started is also the range to
  // join.
  for (int i = 0; i < started; ++i) pthread_join(team->threads[i], nullptr);
  freeTeam(team, barriers);
}

}  // namespace

void* zuWorkerTeam_ThreadMain(void* arg) {
  zuWorkerRecord* record = static_cast<zuWorkerRecord*>(arg);
  zuWorkerTeam* team = record->team;
  pthread_mutex_lock(&team->launchLock);
  while (!team->launchDone) pthread_cond_wait(&team->launchCond, &team->launchLock);
  pthread_mutex_unlock(&team->launchLock);
  if (!team->launched.load(std::memory_order_relaxed)) return nullptr;

  for (;;) {
    // Barrier waits synchronise memory between the members, which is why the relaxed loads below
    // see what Run or Release stored before its own wait.
    pthread_barrier_wait(&team->startBarrier);
    // Everything below is what the start barrier released; a job published after the done
    // barrier cannot change this member's decision.
    const zuWorkerTeamJob job = team->jobFunction.load(std::memory_order_relaxed);
    void* const argument = team->jobArgument.load(std::memory_order_relaxed);
    const bool stop = team->stop.load(std::memory_order_relaxed) != 0;
    if (!stop && job != nullptr) job(argument, record->index, team->count);
    // A stopping thread passes this barrier too: it opens only when count members arrive, and
    // Release waits at it as well.
    pthread_barrier_wait(&team->doneBarrier);
    if (stop) return nullptr;
  }
}

zuEngineResult zuWorkerTeam_Create(zuWorkerTeam** out, int count) {
  if (count < 1 || count > kZuWorkerTeamMaxMembers) return ZU_RESULT_BAD_ARG;
  if (out == nullptr) return ZU_RESULT_NULL;
  void* block = zuMemAlloc(sizeof(zuWorkerTeam));
  if (block == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(block, 0, sizeof(zuWorkerTeam));
  zuWorkerTeam* team = new (block) zuWorkerTeam;
  team->count = count;
  team->jobFunction.store(nullptr, std::memory_order_relaxed);
  team->jobArgument.store(nullptr, std::memory_order_relaxed);
  team->stop.store(0, std::memory_order_relaxed);
  team->launched.store(0, std::memory_order_relaxed);
  team->launchDone = 0;
  pthread_mutex_init(&team->launchLock, nullptr);
  pthread_cond_init(&team->launchCond, nullptr);

  if (pthread_barrier_init(&team->startBarrier, nullptr, static_cast<unsigned>(count)) != 0) {
    destroyTeam(team, 0, false);
    return ZU_RESULT_FAIL;
  }
  if (pthread_barrier_init(&team->doneBarrier, nullptr, static_cast<unsigned>(count)) != 0) {
    pthread_barrier_destroy(&team->startBarrier);
    destroyTeam(team, 0, false);
    return ZU_RESULT_FAIL;
  }
  // The records are complete before the first thread starts, as a thread reads its record at once.
  for (int i = 1; i < count; ++i) {
    team->workers[i - 1].team = team;
    team->workers[i - 1].index = i;
  }
  for (int i = 1; i < count; ++i) {
    if (pthread_create(&team->threads[i - 1], nullptr, zuWorkerTeam_ThreadMain,
                       &team->workers[i - 1]) != 0) {
      // The barriers count on every member: a team short of a thread is never handed out.
      destroyTeam(team, i - 1, true);
      return ZU_RESULT_FAIL;
    }
  }
  openGate(team, 1);
  *out = team;
  return ZU_RESULT_OK;
}

zuEngineResult zuWorkerTeam_Run(zuWorkerTeam* team, zuWorkerTeamJob job, void* argument) {
  if (team == nullptr) return ZU_RESULT_BAD_ARG;
  if (job == nullptr) return ZU_RESULT_OK;
  // Nobody else would read a published job here, so the barriers are skipped.
  if (team->count == 1) {
    job(argument, 0, 1);
    return ZU_RESULT_OK;
  }
  team->jobFunction.store(job, std::memory_order_relaxed);
  team->jobArgument.store(argument, std::memory_order_relaxed);
  pthread_barrier_wait(&team->startBarrier);
  job(argument, 0, team->count);
  pthread_barrier_wait(&team->doneBarrier);
  return ZU_RESULT_OK;
}

zuEngineResult zuWorkerTeam_Release(zuWorkerTeam** handle) {
  if (handle == nullptr || *handle == nullptr) return ZU_RESULT_OK;
  zuWorkerTeam* team = *handle;
  if (team->count > 1) {
    team->jobFunction.store(nullptr, std::memory_order_relaxed);
    team->jobArgument.store(nullptr, std::memory_order_relaxed);
    team->stop.store(1, std::memory_order_relaxed);
    // The threads are parked at the start barrier between jobs; passing it is what wakes them to
    // read the stop flag.
    pthread_barrier_wait(&team->startBarrier);
    pthread_barrier_wait(&team->doneBarrier);
    for (int i = 0; i < team->count - 1; ++i) pthread_join(team->threads[i], nullptr);
  }
  freeTeam(team, true);
  *handle = nullptr;
  return ZU_RESULT_OK;
}
