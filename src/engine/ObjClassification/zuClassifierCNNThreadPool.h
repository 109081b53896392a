// zuClassifierCNNThreadPool: CNN object classification off the engine thread.
//
// The engine thread cuts an object's patch from the current frame and pushes it as a job;
// worker threads, each with its own zuObjectClassifierCNN, classify jobs and push results; the
// engine thread drains the results and matches them to objects by id. The job queue holds a
// capacity set at initialisation (a full queue drops the new job), the result queue 1000
// results (a full queue drops the oldest). Patches are prepared by an instance of the
// classifier of their own, used only on the engine thread, so preparation never touches a
// worker's classifier.
//
// A failed classification becomes a result with class 1 and score 0 and the job's signal is
// set: a worker never ends because of a job. A submitter that waits for its job waits at most
// the slowest classification so far plus a margin (1 s at most, and 1 s before any
// classification was measured), and not at all once no worker thread is left. It first yields
// the processor in turns for up to 2 ms, then sleeps on the job's signal.
//
// The first pool created in the process sets the task scheduler to one thread.
//
// Initialisation throws zu::Exception (its callers catch it); the other functions return
// engine result codes and throw nothing.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUCLASSIFIERCNNTHREADPOOL_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUCLASSIFIERCNNTHREADPOOL_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ObjClassification/zuObjectClassifierCNN.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zu_core/zu_event.h"
#include "zu_core/zu_mutex.h"
#include "zu_core/zu_queue.h"
#include "zu_core/zu_shared_ptr.h"
#include "zu_core/zu_thread.h"
#include "zuengine/zuEnginePropertyValues.h"

struct zuAllData;
struct zuObject;
struct zuClassifierCNNThreadPool;

// Set by the worker under its mutex once the job has been classified (or has failed).
struct zuCnnJobSignal {
  zu::Event event;
  zu::Mutex mutex;
  std::atomic<uint8_t> done{0};
};

// A job owns its patch: every copy clones it, a move hands it on.
struct zuCnnJob {
  int objectId = 0;
  ZuImage* patch = nullptr;  // 8-bit, network input size and channels
  int regionWidth = 0;       // the object's region in the resolution it was cut from
  int regionHeight = 0;
  zu::SharedPtr<zuCnnJobSignal> signal;  // null unless the submitter waits

  zuCnnJob() = default;
  zuCnnJob(const zuCnnJob& other);  // throws std::bad_alloc when the clone cannot be made
  zuCnnJob(zuCnnJob&& other) noexcept;
  zuCnnJob& operator=(const zuCnnJob& other);
  zuCnnJob& operator=(zuCnnJob&& other) noexcept;
  ~zuCnnJob();
};

struct zuCnnResult {
  int objectId;
  int classValue;  // eObjectClass; 1 when the classification failed
  int regionWidth;
  int regionHeight;
  float score;
  float scores[kZuCnnMaxClasses];  // in the pool's class order
};

class ThreadCNNWorker : public zu::IRunnable {
 public:
  ThreadCNNWorker(zuClassifierCNNThreadPool* pool, zuObjectClassifierCNN* classifier);
  // Until interrupted: take a job (waiting up to 50 ms), classify it, push the result, set the
  // job's signal. Never throws.
  void run(zu::IInterruptable& interruptable) override;
  ~ThreadCNNWorker() override;

  zuObjectClassifierCNN* classifier() const { return _classifier; }

 private:
  zuObjectClassifierCNN* _classifier;  // owned
  zuClassifierCNNThreadPool* _pool;
};

struct zuClassifierCNNThreadPool {
  zu::Queue<zuCnnJob> jobs;
  zu::Queue<zuCnnResult> results;
  std::vector<zu::SharedPtr<ThreadCNNWorker>> workers;
  std::vector<zu::SharedPtr<zu::Thread>> threads;  // thread i runs worker i
  zu::Mutex submitMutex;
  int lazy = 0;
  zuAllData* allData = nullptr;
  std::string containerFile;
  std::string streamKey;
  std::vector<eObjectClass> classes;
  zuObjectClassifierCNN* preparer = nullptr;  // the engine thread's instance for patches
  std::atomic<int> liveWorkers{0};            // worker threads still in their loop
  std::atomic<int> slowestClassifyMs{-1};     // -1 until a classification was timed
  std::atomic<uint32_t> classifiedJobs{0};    // jobs handled by a worker, failed ones too
  std::atomic<uint32_t> failedJobs{0};
};

enum {
  kZuCnnResultCapacity = 1000,
  kZuCnnPopWaitMs = 50,
  kZuCnnMaxWaitMs = 1000,
  kZuCnnWaitMarginMs = 200,
  kZuCnnYieldWaitUs = 2000,  // a waiting submitter yields this long before it sleeps
};

// Sets the task scheduler to one thread on the first call in the process. -2 null.
zuEngineResult zuClassifierCNNThreadPool_Create(zuClassifierCNNThreadPool** pool);
// Stops the pool, then sets it up: both queues, then `workers` workers (none below 1), each
// initialising its own classifier (a lazy one loads on first use), then their threads. -2 when
// the block, the container name or the classes are null; throws zu::Exception otherwise.
zuEngineResult zuClassifierCNNThreadPool_Init(zuClassifierCNNThreadPool* pool, int workers,
                                              int jobCapacity, int lazy, zuAllData* allData,
                                              const char* containerFile, const char* streamKey,
                                              const eObjectClass* classes, int count);
zuEngineResult zuClassifierCNNThreadPool_InitChecked(zuClassifierCNNThreadPool* pool, int workers,
                                                     int jobCapacity, int lazy,
                                                     zuAllData* allData, const char* containerFile,
                                                     const char* streamKey,
                                                     const eObjectClass* classes, int count);
// Initialises again with the stored settings and capacity and a new worker count.
zuEngineResult zuClassifierCNNThreadPool_SetWorkerCount(zuClassifierCNNThreadPool* pool,
                                                        int workers);
// Interrupts and joins every thread, drops the workers and every pending job and result. 1.
zuEngineResult zuClassifierCNNThreadPool_Stop(zuClassifierCNNThreadPool* pool);
// -2 null address; 1 for an empty pointer.
zuEngineResult zuClassifierCNNThreadPool_Release(zuClassifierCNNThreadPool** pool);
// Cuts the object's box and queues it; *pushed = 1 when it entered the queue. With wait, returns
// once a worker has handled the job, or the bounded wait ran out, or no worker is left.
zuEngineResult zuClassifierCNNThreadPool_Submit(zuClassifierCNNThreadPool* pool, int objectId,
                                                const zuObject* object, int* pushed, int wait);
// Never waits: *more = 0 for an empty queue, else 1 and the oldest result.
zuEngineResult zuClassifierCNNThreadPool_PopResult(zuClassifierCNNThreadPool* pool, int* more,
                                                   int* objectId, int region[2], int* classValue,
                                                   float* score, float scores[5]);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUCLASSIFIERCNNTHREADPOOL_H
