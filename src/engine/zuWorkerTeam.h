// zuWorkerTeam: a fixed team of 1 to 8 members that runs one job at a time on all of them at
// once, the calling thread being member 0. Image work is cut into horizontal row bands, one per
// member; a job is a plain function that finds its band from the member index and the team size.
//
// The team owns count - 1 threads that live as long as it does; a job costs two barrier passes
// (start and done) and takes no lock. A one-member team starts no thread: the caller runs the
// job alone. The engine instance keeps one team in its common data; only the thread that drives
// the instance calls Run and Release, never from inside a job.
#ifndef ZU_ENGINE_ZUWORKERTEAM_H
#define ZU_ENGINE_ZUWORKERTEAM_H

#include <pthread.h>

#include <atomic>

#include "zuEngineResult.h"

// A job: (job argument, member index 0..count-1, member count). The result is ignored.
typedef int (*zuWorkerTeamJob)(void* argument, int index, int count);

enum { kZuWorkerTeamMaxMembers = 8 };

struct zuWorkerTeam;

// One record per started thread: the team and the member index (1 to 7).
struct zuWorkerRecord {
  zuWorkerTeam* team;
  int index;
};

struct zuWorkerTeam {
  int count;
  zuWorkerRecord workers[kZuWorkerTeamMaxMembers - 1];
  std::atomic<zuWorkerTeamJob> jobFunction;
  std::atomic<void*> jobArgument;
  pthread_barrier_t startBarrier;
  pthread_barrier_t doneBarrier;
  pthread_t threads[kZuWorkerTeamMaxMembers - 1];
  // Set by Release alone: the threads end after the job the start barrier released.
  std::atomic<int> stop;
  // Creation gate: the started threads wait here until every thread of the team exists, then
  // read launched (1: join the team; 0: creation failed, end without touching the barriers).
  pthread_mutex_t launchLock;
  pthread_cond_t launchCond;
  int launchDone;
  std::atomic<int> launched;
  // Scratch images of the banded image work (a copy of a shared source and the seam strips, for
  // one and for three channels), made on first use and kept with the team; touched only by the
  // driving thread, outside any job.
  struct _IplImage* scratch[4];
};

// Creates a team of count members (1 to 8) into *team. 1; -1 bad count (checked first); -2 null
// address; -4 out of memory; 0 when a barrier or a thread could not be set up (nothing is left
// allocated and no thread is left running).
zuEngineResult zuWorkerTeam_Create(zuWorkerTeam** team, int count);

// Runs job(argument, i, count) on every member i and returns 1 once all have finished; -1 for a
// null team. A null job function runs nothing and returns 1 (the team stays usable).
zuEngineResult zuWorkerTeam_Run(zuWorkerTeam* team, zuWorkerTeamJob job, void* argument);

// Ends and joins every thread, frees the team and clears *team. Always 1; a null address or a
// null team does nothing.
zuEngineResult zuWorkerTeam_Release(zuWorkerTeam** team);

// The body of every started thread (argument: its zuWorkerRecord).
void* zuWorkerTeam_ThreadMain(void* record);

#endif  // ZU_ENGINE_ZUWORKERTEAM_H
