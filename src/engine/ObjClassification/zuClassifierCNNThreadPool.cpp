/*
 * Classifies object patches on worker threads so that the submitting thread need not run the
 * network itself. Submit cuts a patch with the pool's own preparer and queues it as a job; each
 * worker pops jobs, classifies them with its own classifier and queues results, which PopResult
 * hands back without waiting. A submitter that asked to wait shares a signal object with its job,
 * and the live-worker count and slowest classification time bound that wait. Init must run before
 * jobs are accepted, and it begins with Stop, which joins the threads before it frees anything
 * they use.
 */
#include "ObjClassification/zuClassifierCNNThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

#include "ObjectDetection/zuObject.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_lock_guard.h"

namespace {

// Marks that the first pool of the process has set the task scheduler up.
std::atomic<uint32_t> g_firstPoolCreated{0};

using Clock = std::chrono::steady_clock;

// A null patch clones to null, so default-constructed jobs can be copied. A failed allocation is
// thrown because the copy constructor and assignment have no result code to return.
ZuImage* clonePatch(const ZuImage* patch) {
  if (patch == nullptr) return nullptr;
  ZuImage* copy = nullptr;
  if (zuImageAlloc_Create(&copy, patch->width, patch->height, patch->depth, patch->nChannels) !=
      ZU_RESULT_OK)
    throw std::bad_alloc();
  // The destination already has the source's size and type, so copyTo writes into its buffer
  // instead of allocating another one.
  cv::cvarrToMat(patch).copyTo(cv::cvarrToMat(copy));
  return copy;
}

// Wakes the submitter of a job, if one waits: done is set and the event signalled under the
// signal's mutex, so the waiter cannot miss it.
void setDone(zuCnnJobSignal* signal) {
  if (signal == nullptr) return;
  zu::LockGuard<zu::Mutex> guard(signal->mutex);
  signal->done.store(1);
  signal->event.signal();
}

// How long a submitter waits for its job: the slowest classification so far with a margin.
int waitBoundMs(const zuClassifierCNNThreadPool* pool) {
  // With a slowest time of 30 ms the bound is 60 + 50 + 200 = 310 ms; from 375 ms upwards the
  // formula reaches the 1000 ms cap. A negative value means nothing has been timed yet, so the cap
  // itself applies.
  const int slowest = pool->slowestClassifyMs.load();
  if (slowest < 0) return kZuCnnMaxWaitMs;
  return std::min<int>(kZuCnnMaxWaitMs, 2 * slowest + kZuCnnPopWaitMs + kZuCnnWaitMarginMs);
}

void waitFor(zuClassifierCNNThreadPool* pool, zuCnnJobSignal* signal) {
  // The deadline is fixed before the yielding phase, so time spent there counts towards the bound.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitBoundMs(pool));
  // A small network answers within a few hundred microseconds: giving the processor away
  // in turns until then saves the wake-up of a sleeping thread, which costs about as much.
  const Clock::time_point spinEnd = Clock::now() + std::chrono::microseconds(kZuCnnYieldWaitUs);
  while (signal->done.load() == 0 && pool->liveWorkers.load() > 0 && Clock::now() < spinEnd)
    std::this_thread::yield();
  // The flag is tested again under the mutex: the worker may have finished between the last yield
  // and this lock, and its event would then already have been signalled.
  zu::LockGuard<zu::Mutex> guard(signal->mutex);
  while (signal->done.load() == 0) {
    if (pool->liveWorkers.load() <= 0) return;  // nobody will classify it
    // The cast truncates to whole milliseconds, so a remainder below 1 ms ends the wait rather
    // than causing a zero-length one.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    // In slices, so that a worker that ends meanwhile is noticed.
    guard.unlockWaitAndLock(signal->event, static_cast<int32_t>(std::min<long long>(left, 20)));
  }
}

// Runs body; a failure becomes a result code.
template <typename Body>
zuEngineResult guarded(Body body) noexcept {
  // The function is noexcept, so an exception that escaped these handlers would terminate the
  // process; the final catch-all prevents that.
  try {
    return body();
  } catch (const zu::Exception& e) {
    return e.code() == zu::ZU_STATUS_OUT_OF_MEMORY ? ZU_RESULT_NO_MEMORY
                                                   : ZU_RESULT_NOT_SUPPORTED;
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  } catch (const cv::Exception&) {
    return ZU_RESULT_BAD_ARG;
  } catch (...) {
    return ZU_RESULT_NOT_SUPPORTED;
  }
}

// A new classifier initialised for the pool; throws as the initialisation requires.
zuObjectClassifierCNN* makeClassifier(zuClassifierCNNThreadPool* pool) {
  zuObjectClassifierCNN* c = nullptr;
  if (zuObjectClassifierCNN_Create(&c) != ZU_RESULT_OK)
    ZU_THROW(zu::ZU_STATUS_OUT_OF_MEMORY, "Error while constructing zuObjectClassifierCNN");
  const zuEngineResult r = zuObjectClassifierCNN_Init(
      c, pool->lazy, pool->allData, pool->containerFile.c_str(), pool->streamKey.c_str(),
      pool->classes.data(), static_cast<int>(pool->classes.size()));
  if (r == ZU_RESULT_OK) return c;
  // The text is copied while the classifier still exists, because the next line releases it and
  // the throws below still need the message.
  const std::string why = zuObjectClassifierCNN_GetLastError(c);
  zuObjectClassifierCNN_Release(&c);
  if (r == ZU_RESULT_NOT_SUPPORTED)
    ZU_THROW(zu::ZU_STATUS_UNSUPPORTED, "Unsupported mode for zuObjectClassifierCNN: %s",
             why.c_str());
  if (r == ZU_RESULT_NO_MEMORY)
    ZU_THROW(zu::ZU_STATUS_OUT_OF_MEMORY, "Error while initializing zuObjectClassifierCNN: %s",
             why.c_str());
  ZU_THROW(zu::ZU_STATUS_UNKNOWN, "Error while initializing zuObjectClassifierCNN");
}

}  // namespace

// --- jobs --------------------------------------------------------------------------------------

zuCnnJob::zuCnnJob(const zuCnnJob& o)
    : objectId(o.objectId),
      patch(clonePatch(o.patch)),
      regionWidth(o.regionWidth),
      regionHeight(o.regionHeight),
      signal(o.signal) {}

zuCnnJob::zuCnnJob(zuCnnJob&& o) noexcept
    : objectId(o.objectId),
      patch(o.patch),
      regionWidth(o.regionWidth),
      regionHeight(o.regionHeight),
      signal(std::move(o.signal)) {
  // Ownership has moved: without this reset both destructors would release the same image.
  o.patch = nullptr;
}

zuCnnJob& zuCnnJob::operator=(const zuCnnJob& o) {
  if (this != &o) {
    // The clone is made before anything is changed, so if it throws, this job keeps its old patch
    // and fields.
    ZuImage* copy = clonePatch(o.patch);
    zuImageAlloc_Release(&patch);
    patch = copy;
    objectId = o.objectId;
    regionWidth = o.regionWidth;
    regionHeight = o.regionHeight;
    signal = o.signal;
  }
  return *this;
}

zuCnnJob& zuCnnJob::operator=(zuCnnJob&& o) noexcept {
  if (this != &o) {
    // The old patch is released before the new one is taken over, which is why self-assignment has
    // to be excluded above.
    zuImageAlloc_Release(&patch);
    patch = o.patch;
    o.patch = nullptr;
    objectId = o.objectId;
    regionWidth = o.regionWidth;
    regionHeight = o.regionHeight;
    signal = std::move(o.signal);
  }
  return *this;
}

zuCnnJob::~zuCnnJob() { zuImageAlloc_Release(&patch); }

// --- worker ------------------------------------------------------------------------------------

ThreadCNNWorker::ThreadCNNWorker(zuClassifierCNNThreadPool* pool,
                                 zuObjectClassifierCNN* classifier)
    : _classifier(classifier), _pool(pool) {}

ThreadCNNWorker::~ThreadCNNWorker() {
  if (_classifier != nullptr) zuObjectClassifierCNN_Release(&_classifier);
}

void ThreadCNNWorker::run(zu::IInterruptable& interruptable) {
  // The destructor lowers the live count on whichever path run is left, pairing with the increment
  // Init makes before starting the thread. Waiting submitters rely on it to notice that no worker
  // remains.
  struct Live {
    std::atomic<int>& count;
    ~Live() { count.fetch_sub(1); }
  } live{_pool->liveWorkers};
  while (!interruptable.isInterrupted()) {
    // A fresh job for each pass, so its patch and its share of the signal are dropped before the
    // next pop.
    zuCnnJob job;
    try {
      // A timeout only leads back to the interruption test, so an idle worker notices a stop
      // request after about 50 ms at the latest.
      if (!_pool->jobs.tryPop(job, kZuCnnPopWaitMs)) continue;
    } catch (...) {
      return;  // the queue is gone: the pool is being torn down
    }
    // These values stand if the classification fails: class 1, with the score and all class scores
    // zero. The id and region are filled in either way, so the receiver can still match the
    // result.
    zuCnnResult result{};
    result.objectId = job.objectId;
    result.classValue = 1;
    result.regionWidth = job.regionWidth;
    result.regionHeight = job.regionHeight;
    // The classifier writes into locals, so anything it left behind before failing does not reach
    // the result.
    int classValue = 1;
    float score = -1.0f;
    float scores[kZuCnnMaxClasses] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const Clock::time_point start = Clock::now();
    const zuEngineResult r = zuObjectClassifierCNN_Classify(_classifier, job.patch, &classValue,
                                                            &score, scores, kZuCnnMaxClasses);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // Raises the shared maximum without a lock. If this job took 55 ms, the stored value was 40
    // and another worker stores 60 first, the exchange fails and reloads 60; 55 is not larger, so
    // the loop ends and 60 stands.
    int slowest = _pool->slowestClassifyMs.load();
    while (ms > slowest && !_pool->slowestClassifyMs.compare_exchange_weak(slowest, ms)) {
    }
    if (r == ZU_RESULT_OK) {
      result.classValue = classValue;
      result.score = score;
      std::memcpy(result.scores, scores, sizeof scores);
    } else {
      _pool->failedJobs.fetch_add(1);
    }
    // The result is queued before the signal is set, so a submitter woken by the signal can pop it
    // straight away.
    try {
      _pool->results.pushDroppingOldest(result);
    } catch (...) {
      _pool->failedJobs.fetch_add(1);
    }
    _pool->classifiedJobs.fetch_add(1);
    // A failure to signal must not end the worker; the submitter's wait is bounded in any case.
    try {
      setDone(job.signal.get());
    } catch (...) {
    }
  }
}

// --- pool --------------------------------------------------------------------------------------

zuEngineResult zuClassifierCNNThreadPool_Create(zuClassifierCNNThreadPool** pool) {
  if (pool == nullptr) return ZU_RESULT_NULL;
  *pool = nullptr;
  try {
    // fetch_or returns the previous value, so even if pools are created concurrently just one
    // caller sees 0 and sets the scheduler up.
    if (g_firstPoolCreated.fetch_or(1u) == 0) zu::setThreadCount(0);  // 0: one thread
    *pool = new zuClassifierCNNThreadPool();
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  } catch (...) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuClassifierCNNThreadPool_Stop(zuClassifierCNNThreadPool* pool) {
  if (pool == nullptr) return ZU_RESULT_OK;
  pool->lazy = 0;
  pool->allData = nullptr;
  pool->containerFile.clear();
  pool->classes.clear();
  // All threads are interrupted before the first join, so their idle waits run out side by side:
  // four idle workers end in about 50 ms instead of up to 200 ms one after another.
  for (zu::SharedPtr<zu::Thread>& t : pool->threads) t->interrupt();
  for (zu::SharedPtr<zu::Thread>& t : pool->threads) {
    try {
      t->joinAndCloseThread();
    } catch (...) {
    }
  }
  // Threads run on raw worker pointers and workers use the queues, so threads go first, then
  // workers, and the queues are emptied last.
  pool->threads.clear();
  pool->workers.clear();
  if (pool->preparer != nullptr) zuObjectClassifierCNN_Release(&pool->preparer);
  pool->results.clear();
  pool->jobs.clear();
  pool->liveWorkers.store(0);
  // Back to unmeasured, so the first waits after a new Init use the full 1000 ms bound.
  pool->slowestClassifyMs.store(-1);
  return ZU_RESULT_OK;
}

zuEngineResult zuClassifierCNNThreadPool_Init(zuClassifierCNNThreadPool* pool, int workers,
                                              int jobCapacity, int lazy, zuAllData* allData,
                                              const char* containerFile, const char* streamKey,
                                              const eObjectClass* classes, int count) {
  if (allData == nullptr || containerFile == nullptr || classes == nullptr) return ZU_RESULT_NULL;
  // Stop clears the stored container name and classes, so the arguments must not point into this
  // pool's own members.
  zuClassifierCNNThreadPool_Stop(pool);
  try {
    pool->lazy = lazy;
    pool->allData = allData;
    pool->containerFile = containerFile;
    pool->streamKey = streamKey != nullptr ? streamKey : "";
    if (count > 0) pool->classes.assign(classes, classes + count);
    pool->jobs.init(static_cast<uint32_t>(jobCapacity));
    pool->results.init(kZuCnnResultCapacity);
    // A worker count of 0 or less builds neither workers nor a preparer; the pool is then valid
    // but idle, and Submit reports success with nothing pushed.
    for (int i = 0; i < workers; ++i) {
      zuObjectClassifierCNN* c = makeClassifier(pool);
      try {
        pool->workers.push_back(zu::SharedPtr<ThreadCNNWorker>::create(pool, c));
      } catch (...) {
        zuObjectClassifierCNN_Release(&c);
        throw;
      }
    }
    if (workers > 0) pool->preparer = makeClassifier(pool);
    // Every thread object exists before the first one starts, so an allocation failure here
    // happens while nothing is running yet.
    for (size_t i = 0; i < pool->workers.size(); ++i)
      pool->threads.push_back(zu::SharedPtr<zu::Thread>::create());
    for (size_t i = 0; i < pool->workers.size(); ++i) {
      // Counted before the start, because a thread that ended at once would otherwise lower the
      // count before it was raised. A failed start never reaches run, so the handler takes the
      // count back.
      pool->liveWorkers.fetch_add(1);
      try {
        pool->threads[i]->start(pool->workers[i].get());
      } catch (...) {
        pool->liveWorkers.fetch_sub(1);
        throw;
      }
    }
  } catch (...) {
    // Keep the settings for a later worker-count change; drop what was built.
    const int keptLazy = pool->lazy;
    // Stop wipes these settings, hence the copies. The stream key needs none because Stop leaves
    // it alone.
    zuAllData* keptData = pool->allData;
    const std::string keptFile = pool->containerFile;
    const std::vector<eObjectClass> keptClasses = pool->classes;
    zuClassifierCNNThreadPool_Stop(pool);
    pool->lazy = keptLazy;
    pool->allData = keptData;
    pool->containerFile = keptFile;
    pool->classes = keptClasses;
    throw;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuClassifierCNNThreadPool_InitChecked(zuClassifierCNNThreadPool* pool, int workers,
                                                     int jobCapacity, int lazy,
                                                     zuAllData* allData, const char* containerFile,
                                                     const char* streamKey,
                                                     const eObjectClass* classes, int count) {
  // Init uses the pool without testing it, so this entry adds the test. Exceptions from Init still
  // pass through to the caller.
  if (pool == nullptr) return ZU_RESULT_NULL;
  return zuClassifierCNNThreadPool_Init(pool, workers, jobCapacity, lazy, allData, containerFile,
                                        streamKey, classes, count);
}

zuEngineResult zuClassifierCNNThreadPool_SetWorkerCount(zuClassifierCNNThreadPool* pool,
                                                        int workers) {
  if (pool == nullptr) return ZU_RESULT_NULL;
  // Copies are needed because Init stops the pool, clearing the stored strings and classes, before
  // it reads its arguments. If no settings are stored, the null instance data makes Init return
  // ZU_RESULT_NULL before it stops anything.
  const std::vector<eObjectClass> classes = pool->classes;
  const std::string file = pool->containerFile, key = pool->streamKey;
  return zuClassifierCNNThreadPool_Init(pool, workers, static_cast<int>(pool->jobs.capacity()),
                                        pool->lazy, pool->allData, file.c_str(), key.c_str(),
                                        classes.data(), static_cast<int>(classes.size()));
}

zuEngineResult zuClassifierCNNThreadPool_Release(zuClassifierCNNThreadPool** pool) {
  if (pool == nullptr) return ZU_RESULT_NULL;
  if (*pool == nullptr) return ZU_RESULT_OK;
  // The workers hold a plain pointer to the pool, so they must be joined before it is deleted.
  zuClassifierCNNThreadPool_Stop(*pool);
  delete *pool;
  *pool = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuClassifierCNNThreadPool_Submit(zuClassifierCNNThreadPool* pool, int objectId,
                                                const zuObject* object, int* pushed, int wait) {
  if (pool == nullptr || object == nullptr || pushed == nullptr) return ZU_RESULT_NULL;
  *pushed = 0;
  return guarded([&]() -> zuEngineResult {
    // Held until the function returns, including the wait, so submitters take turns with the
    // preparer and a waiting one holds up the next.
    zu::LockGuard<zu::Mutex> guard(pool->submitMutex);
    if (pool->workers.empty() || pool->preparer == nullptr) return ZU_RESULT_OK;
    int size[2] = {0, 0};
    int channels = 0;
    zuEngineResult r = zuObjectClassifierCNN_GetInputSize(pool->preparer, size);
    if (r != ZU_RESULT_OK) return r;
    r = zuObjectClassifierCNN_GetChannels(pool->preparer, &channels);
    if (r != ZU_RESULT_OK) return r;
    zuCnnJob job;
    job.objectId = objectId;
    // The job owns the patch from here on, so every early return below frees it through the job's
    // destructor.
    if (zuImageAlloc_Create(&job.patch, size[0], size[1], IPL_DEPTH_8U, channels) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    const ZuRect& b = object->blob.box;
    const int rect[4] = {b.x, b.y, b.width, b.height};
    int region[2] = {0, 0};
    r = zuObjectClassifierCNN_PrepareRoi(pool->preparer, rect, job.patch, region);
    if (r != ZU_RESULT_OK) return r;
    job.regionWidth = region[0];
    job.regionHeight = region[1];
    // The signal has to be in place before the push, since a worker may take the job immediately.
    if (wait) job.signal = zu::SharedPtr<zuCnnJobSignal>::create();
    if (!pool->jobs.tryPush(job)) return ZU_RESULT_OK;  // full: the job is dropped
    *pushed = 1;
    // A wait that runs out is not reported: the job stays pushed and its result can still arrive
    // later.
    if (wait) waitFor(pool, job.signal.get());
    return ZU_RESULT_OK;
  });
}

zuEngineResult zuClassifierCNNThreadPool_PopResult(zuClassifierCNNThreadPool* pool, int* more,
                                                   int* objectId, int region[2], int* classValue,
                                                   float* score, float scores[5]) {
  if (pool == nullptr || more == nullptr || objectId == nullptr || region == nullptr ||
      classValue == nullptr || score == nullptr || scores == nullptr)
    return ZU_RESULT_NULL;
  *more = 0;
  return guarded([&] {
    // Capacity 0 is taken as a queue that was never initialised, which counts as having no
    // results.
    if (pool->results.capacity() == 0) return ZU_RESULT_OK;
    zuCnnResult r;
    if (!pool->results.tryPop(r, 0)) return ZU_RESULT_OK;
    *more = 1;
    *objectId = r.objectId;
    region[0] = r.regionWidth;
    region[1] = r.regionHeight;
    *classValue = r.classValue;
    *score = r.score;
    std::memcpy(scores, r.scores, sizeof r.scores);
    return ZU_RESULT_OK;
  });
}
