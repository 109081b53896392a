/*
 * Assigns classes to tracked objects by gathering evidence over many frames. Each object id has a
 * record with one vote per class; detector, shape, trajectory and network evidence scales those
 * votes, and the decision step turns a dominant vote into the object's class and an event. Process
 * is the per-frame entry: it refreshes the records, runs the cascades, serves objects in turn
 * within a time credit, collects finished pool results and then decides for all objects. Create
 * must come before Init and Init before Process; Clear stops the workers, and Release frees
 * everything.
 */
#include "ObjClassification/zuObjectClassifierHOG.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuClassifierCNNThreadPool.h"
#include "ObjClassification/zuObjectClassifierCNN.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_pool.h"

// Network configurations by quality profile. Pairs (a, b) per class in the order 2, 4, 16, 32,
// 0x40000000: a the rate at which the network names the class for an object of that class, b the
// rate at which it names it for an object of another class.
const zuClassifierNetConfig kZuClassifierNetConfigs[4] = {
    {0, "win32_l4_k8_e1_50", 32, {0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.04f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 8},
    {1, "win64_l4_k8_e1_50", 64, {0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 15},
    {2, "win64_l4_k12_e1_50", 64, {0.9f, 0.04f, 0.9f, 0.04f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.04f},
     200, 1, 15},
    {3, "win64_l6_k12_e1_50", 64, {0.9f, 0.01f, 0.9f, 0.02f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 15},
};

// Translates a class value to its position in a record's votes array. That order is independent of
// the two class tables below, so votes must be reached through this function and not by a table
// index. Values without a vote, class 1 among them, give -1.
int zuObjectClassifierHOG_VoteSlot(int classValue) {
  switch (classValue) {
    case 4: return kZuVoteClass4;
    case 2: return kZuVoteClass2;
    case 16: return kZuVoteClass16;
    case 32: return kZuVoteClass32;
    case 0x40000000: return kZuVoteClassOther;
    default: return -1;
  }
}

zuEngineResult zuObjectClassifierHOG_ScaleVote(zuObjectClassifierHOG* classifier,
                                               zuObjClassRecord* record, int classValue,
                                               float factor) {
  if (classifier == nullptr || record == nullptr) return ZU_RESULT_NULL;
  const int slot = zuObjectClassifierHOG_VoteSlot(classValue);
  if (slot < 0) return ZU_RESULT_BAD_ARG;
  // The result is held within 0.00001 and 1. Without the floor a vote could reach zero, and no
  // later factor could ever raise it again.
  float v = record->votes[slot] * factor;
  // NaN falls to the floor as well: a vote is never lost to an undefined product.
  if (!(v >= 0.00001f)) v = 0.00001f;
  if (v > 1.0f) v = 1.0f;
  record->votes[slot] = v;
  return ZU_RESULT_OK;
}

// The configuration pairs and an object's classConfidences follow this order. ApplyDiffVerdict
// also relies on 0x40000000 being last, because it treats the first four entries as a group.
const int kZuDecisionClasses[kZuClassVotes] = {2, 4, 16, 32, 0x40000000};
// The class order given to the pool, and therefore the order of the scores it returns. It differs
// from the decision order, so scores must be indexed through poolIndex.
const int kZuCnnPoolClasses[kZuClassVotes] = {2, 0x40000000, 16, 32, 4};

namespace {

// Marks a credit that has not started. It also starts sampleCounter, where the largest int makes
// the first frame pass the sampling test whatever the period is.
constexpr int32_t kNoCredit = 0x7FFFFFFF;
// This and the next constant are bits of prop1423; both may be set at once.
constexpr int kMethodCnn = 16;
constexpr int kMethodDiffCnn = 32;
constexpr uint32_t kDiffIntervalMs = 200;
constexpr uint32_t kDiffLookBackMs = 100;
constexpr int64_t kCreditCapMs = 1000;
const char* const kContainerFile = "ZU_ENGINE_LIB.wdat";

// Frame-difference model files by property 1426, and the classes of their outputs.
const char* diffModelFile(int select) {
  switch (select) {
    case 0: return "ZUFDCX8P64.wdat";
    case 1: return "ZUFDCX16P64.wdat";
    case 2: return "ZUFDCX8P32.wdat";
    case 3: return "ZUFDCX16P32.wdat";
    default: return "ZUFDC.wdat";
  }
}
// The difference network has an output for class 1 as well, which has no vote; ApplyDiffVerdict
// ignores a verdict for it.
const eObjectClass kDiffClasses[6] = {0x40000000, 1, 2, 4, 16, 32};
constexpr int kDiffClassCount = 6;

// Index of a class value in decision order (the order of the configuration pairs and of an
// object's confidences), -1 for another value.
int decisionIndex(int classValue) {
  for (int k = 0; k < kZuClassVotes; ++k)
    if (kZuDecisionClasses[k] == classValue) return k;
  return -1;
}

int poolIndex(int classValue) {
  for (int k = 0; k < kZuClassVotes; ++k)
    if (kZuCnnPoolClasses[k] == classValue) return k;
  return -1;
}

// The class must be one of the five with a vote, since any other gives index -1. Callers check
// decisionIndex first or take the value from a class table.
float voteOf(const zuObjClassRecord* record, int classValue) {
  return record->votes[zuObjectClassifierHOG_VoteSlot(classValue)];
}

// Text longer than the buffer is cut, and the copy is always terminated.
void keepError(zuObjectClassifierHOG* c, const char* text) {
  std::snprintf(c->lastError, sizeof c->lastError, "%s", text != nullptr ? text : "");
}

uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

// Precondition of the methods that read settings or engine state. It fails until Init has stored
// allData.
bool bound(const zuObjectClassifierHOG* c) {
  return c != nullptr && c->allData != nullptr && c->allData->inputData != nullptr &&
         c->allData->commonData != nullptr;
}

// A missing list counts as zero objects, which also keeps the loops from calling objectAt without
// a list.
int objectCount(const zuAllData* data) {
  int n = 0;
  if (data->commonData->objectList == nullptr) return 0;
  zuObjectList_GetCount(data->commonData->objectList, &n);
  return n;
}

zuObject* objectAt(const zuAllData* data, int index) {
  zuObject* o = nullptr;
  if (zuObjectList_GetAt(data->commonData->objectList, index, &o) != ZU_RESULT_OK) return nullptr;
  return o;
}

// The conditions shared by both CNN paths: the object is due (interval since its last verdict),
// still to be classified (or continuous classification), confirmed (or validated by class) and
// not held back by the colour test. The object record has no colour-test flag: it never holds.
bool cnnDue(const zuInputData* s, const zuObject* o, const zuObjClassRecord* r, uint32_t now,
            uint32_t intervalMs) {
  // A new record starts with lastCnnMs at its creation time, so an object waits one full interval
  // before its first network run.
  if (zuEngineClock_Diff(r->lastCnnMs, now) < intervalMs) return false;
  if (o->objClass != 1 && s->objClassContinuousEnabled == 0) return false;
  if ((o->flags & kZuObjectConfirmed) == 0 && s->objValidByObjClass == 0) return false;
  return true;
}

// fn(object, record) for every object of the list in list order, the record found or added.
template <typename Fn>
zuEngineResult eachObject(zuObjectClassifierHOG* c, Fn fn) {
  // The count is taken once, so fn must not add or remove objects. A record that cannot be had
  // ends the pass and leaves the later objects unvisited.
  const int n = objectCount(c->allData);
  for (int i = 0; i < n; ++i) {
    zuObject* o = objectAt(c->allData, i);
    if (o == nullptr) continue;
    zuObjClassRecord* r = nullptr;
    const zuEngineResult found = zuObjectClassifierHOG_FindRecord(c, o->id, &r);
    if (found != ZU_RESULT_OK) return found;
    fn(o, r);
  }
  return ZU_RESULT_OK;
}

// The pool set-up; whatever it throws becomes a result with its message kept.
zuEngineResult initPool(zuObjectClassifierHOG* c, const zuInputData* s) {
  eObjectClass classes[kZuClassVotes];
  for (int k = 0; k < kZuClassVotes; ++k) classes[k] = kZuCnnPoolClasses[k];
  try {
    // The pool is set up whether or not the CNN bit is selected; the bit only changes the argument
    // passed here.
    return zuClassifierCNNThreadPool_InitChecked(
        c->pool, s->prop1427, s->prop1428, (s->prop1423 & kMethodCnn) != 0 ? 0 : 1, c->allData,
        kContainerFile, c->config->stream, classes, kZuClassVotes);
  } catch (const zu::Exception& e) {
    keepError(c, e.message());
    if (e.code() == zu::ZU_STATUS_OUT_OF_MEMORY) return ZU_RESULT_NO_MEMORY;
    return e.code() == zu::ZU_STATUS_UNSUPPORTED ? ZU_RESULT_NOT_SUPPORTED : ZU_RESULT_BAD_ARG;
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, the base class of std::bad_alloc,
    // or running out of memory would be reported as a bad argument.
    keepError(c, "out of memory while starting the CNN workers");
    return ZU_RESULT_NO_MEMORY;
  } catch (const std::exception& e) {
    keepError(c, e.what());
    return ZU_RESULT_BAD_ARG;
  } catch (...) {
    keepError(c, "unknown failure while starting the CNN workers");
    return ZU_RESULT_BAD_ARG;
  }
}

}  // namespace

// The text lives inside the classifier, so the pointer is valid only until Release, and the next
// Init clears the text.
const char* zuObjectClassifierHOG_GetLastError(const zuObjectClassifierHOG* c) {
  return c != nullptr ? c->lastError : "";
}

zuEngineResult zuObjectClassifierHOG_Create(zuObjectClassifierHOG** out) {
  if (out == nullptr) return ZU_RESULT_NULL;
  *out = nullptr;
  void* memory = zuMemAlloc(sizeof(zuObjectClassifierHOG));
  if (memory == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroed members let Release work on a half-built classifier when one of the steps below fails.
  std::memset(memory, 0, sizeof(zuObjectClassifierHOG));
  auto* c = static_cast<zuObjectClassifierHOG*>(memory);
  c->sampleCounter = kNoCredit;
  c->creditMs = kNoCredit;
  // A valid default, so config is never null, even when Init later meets an unknown quality
  // profile.
  c->config = &kZuClassifierNetConfigs[0];
  std::memcpy(c->table, kZuClassTable, sizeof c->table);
  zuEngineResult r = zuIdList_Create(&c->records, static_cast<int>(sizeof(zuObjClassRecord)));
  // Each step runs only if those before it succeeded, so r holds the first failure.
  // zuDynArray_Create reports success as 1 and is translated to an engine result.
  if (r == ZU_RESULT_OK)
    r = zuDynArray_Create(&c->jobs, static_cast<int>(sizeof(zuCascadeJobEntry)), 100, 2) == 1
            ? ZU_RESULT_OK
            : ZU_RESULT_NO_MEMORY;
  if (r == ZU_RESULT_OK) r = zuClassifierCNNThreadPool_Create(&c->pool);
  if (r == ZU_RESULT_OK) r = zuObjectClassifierCNN_Create(&c->diffClassifier);
  if (r != ZU_RESULT_OK) {
    zuObjectClassifierHOG_Release(&c);
    // A failure that is not negative would not read as an error code, so it is returned as out of
    // memory.
    return r < 0 ? r : ZU_RESULT_NO_MEMORY;
  }
  *out = c;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_Init(zuObjectClassifierHOG* c, zuAllData* allData) {
  if (c == nullptr || allData == nullptr || allData->inputData == nullptr) return ZU_RESULT_NULL;
  c->lastError[0] = '\0';
  // Back to the start values, so that after a new Init the first frame is processed at once and no
  // old credit carries over.
  c->sampleCounter = kNoCredit;
  c->creditMs = kNoCredit;
  c->allData = allData;
  c->selectedRows = 0;
  // Restores the table from the constant one, dropping whatever an earlier run changed in this
  // copy.
  std::memcpy(c->table, kZuClassTable, sizeof c->table);
  const zuInputData* s = allData->inputData;
  if (s->objClassEnabled > 0) {
    const zuEngineResult r = zuObjectClassifierHOG_EnsurePatchBuffer(c);
    if (r != ZU_RESULT_OK) {
      keepError(c, "the cascade detectors could not be prepared");
      return r;
    }
  }
  c->cursor = 0;
  zuEngineResult result = ZU_RESULT_OK;
  // An unknown profile keeps the configuration already set and lets the start-up continue;
  // NOT_SUPPORTED is returned only at the end. A caller seeing that result therefore still has
  // running workers to stop.
  if (s->objClassQualityProfile >= 0 && s->objClassQualityProfile <= 3) {
    c->config = &kZuClassifierNetConfigs[s->objClassQualityProfile];
  } else {
    result = ZU_RESULT_NOT_SUPPORTED;
  }
  const zuEngineResult pool = initPool(c, s);
  if (pool != ZU_RESULT_OK) return pool;
  // Its result is not passed on: a difference network that cannot be loaded does not make Init
  // fail.
  zuObjectClassifierHOG_InitDiffClassifier(c);
  if (result != ZU_RESULT_OK)
    std::snprintf(c->lastError, sizeof c->lastError, "quality profile %d is not one of 0..3",
                  s->objClassQualityProfile);
  return result;
}

zuEngineResult zuObjectClassifierHOG_Clear(zuObjectClassifierHOG* c) {
  if (c == nullptr) return ZU_RESULT_NULL;
  // Only the workers stop here. Records, votes and the detector stay until Release.
  zuClassifierCNNThreadPool_Stop(c->pool);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_Release(zuObjectClassifierHOG** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  zuObjectClassifierHOG* c = *slot;
  if (c == nullptr) return ZU_RESULT_OK;
  // The jobs must go while the array that lists them still exists.
  if (c->jobs != nullptr) zuObjectClassifierHOG_ReleaseAllJobs(c);
  zuDynArray_Release(&c->jobs);
  zuIdList_Release(&c->records);
  if (c->detector != nullptr) zuObjDetector_Release(&c->detector);
  zuImageAlloc_Release(&c->patchBuffer);
  zuClassifierCNNThreadPool_Release(&c->pool);
  if (c->diffClassifier != nullptr) zuObjectClassifierCNN_Release(&c->diffClassifier);
  // zuMemFree takes the address of a void pointer, so the typed pointer is copied into one first.
  void* memory = c;
  zuMemFree(&memory);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_InitDiffClassifier(zuObjectClassifierHOG* c) {
  if (c == nullptr) return ZU_RESULT_NULL;
  if (c->diffClassifier == nullptr || !bound(c)) return ZU_RESULT_FAIL;
  // Clears the state of an earlier Init, so that this function can be called again with other
  // settings.
  zuObjectClassifierCNN_Reset(c->diffClassifier);
  const zuInputData* s = c->allData->inputData;
  const zuEngineResult r = zuObjectClassifierCNN_Init(
      c->diffClassifier, (s->prop1423 & kMethodDiffCnn) != 0 ? 0 : 1, c->allData,
      diffModelFile(s->prop1426), "", kDiffClasses, kDiffClassCount);
  return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// --- records -----------------------------------------------------------------------------------

zuEngineResult zuObjectClassifierHOG_FindRecord(zuObjectClassifierHOG* c, int objectId,
                                                zuObjClassRecord** record) {
  if (c == nullptr || record == nullptr || !bound(c)) return ZU_RESULT_NULL;
  const uint32_t now = nowOf(c->allData);
  // The start values of a new record: five votes of 0.2 sum to 1 and favour no class, and the
  // current time starts the network interval.
  zuObjClassRecord templ{};
  templ.lastCnnMs = now;
  templ.resetMs = now;
  for (float& v : templ.votes) v = 0.2f;
  void* found = nullptr;
  const int r = zuIdList_FindOrAdd(c->records, objectId, &templ, &found);
  *record = static_cast<zuObjClassRecord*>(found);
  // A result of 0 is turned into a null error, so callers see either OK or a proper failure.
  if (r != ZU_RESULT_OK) return r == 0 ? ZU_RESULT_NULL : r;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_GetBorderFlags(zuObjectClassifierHOG* c,
                                                    const zuObject* o, int* flags) {
  if (c == nullptr || o == nullptr || flags == nullptr || !bound(c)) return ZU_RESULT_NULL;
  // The bits are 1 left, 2 right, 4 bottom and 8 top, set when the box comes within two pixels of
  // that edge. In an image 320 wide, a box at x 300 with width 18 ends at 318 and sets bit 2.
  const ZuRect& b = o->blob.box;
  const int64_t w = c->allData->commonData->internalWidth;
  const int64_t h = c->allData->commonData->internalHeight;
  int f = 0;
  if (b.x < 2) f |= 1;
  if (b.y < 2) f |= 8;
  if (int64_t(b.x) + b.width >= w - 2) f |= 2;
  if (int64_t(b.y) + b.height >= h - 2) f |= 4;
  *flags = f;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_TestAreaChange(zuObjClassRecord* r, int area, int* changed) {
  if (r == nullptr || changed == nullptr) return ZU_RESULT_NULL;
  *changed = 0;
  const int64_t ref = r->referenceArea;
  // Zero means that no reference is stored; Decide stores one when it assigns a class while
  // prop1416 is on.
  if (ref <= 0) return ZU_RESULT_OK;
  // The tolerance is 70 % of the reference: for 100 pixels, areas from 30 to 170 count as
  // unchanged. For a reference of 1 the integer division gives 0, which the next line raises to 1.
  int64_t tolerance = 70 * ref / 100;
  if (70 * ref < 200) tolerance = 1;
  if (area < ref - tolerance || area > ref + tolerance) {
    // Dropping the reference makes one change report once; further tests stay silent until a new
    // decision stores an area.
    r->referenceArea = 0;
    *changed = 1;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ResetVotes(zuObjClassRecord* r, uint32_t nowMs) {
  if (r == nullptr) return ZU_RESULT_NULL;
  for (float& v : r->votes) v = 0.2f;
  // A timer already running is left alone, so repeated area changes cannot keep postponing its
  // expiry.
  if (r->resetTimerRunning == 0) {
    r->resetTimerRunning = 1;
    r->resetMs = nowMs;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_UpdateRecords(zuObjectClassifierHOG* c) {
  if (!bound(c)) return ZU_RESULT_NULL;
  zuIdList_Sweep(c->records);
  const zuInputData* s = c->allData->inputData;
  return eachObject(c, [&](zuObject* o, zuObjClassRecord* r) {
    zuObjectClassifierHOG_GetBorderFlags(c, o, &r->borderFlags);
    // Counts processed frames since the object last got a network run; SubmitCnnJob and
    // ClassifyDiff set it back to zero.
    ++r->framesUnserved;
    // Leaves the lambda for this object only; the border flags and counter above are maintained
    // even when the reset logic is off.
    if (s->prop1416 == 0) return;
    const uint32_t now = nowOf(c->allData);
    int changed = 0;
    zuObjectClassifierHOG_TestAreaChange(r, o->pixelCount, &changed);
    if (changed) zuObjectClassifierHOG_ResetVotes(r, now);
    // When prop1417 seconds pass after a reset without a new decision, the object goes back to
    // class 1. Decide stops the timer as soon as it assigns a class.
    if (r->resetTimerRunning != 0 &&
        static_cast<float>(zuEngineClock_Diff(r->resetMs, now)) > s->prop1417 * 1000.0f) {
      o->objClass = 1;
      r->resetTimerRunning = 0;
      r->resetMs = 0;
    }
  });
}

// --- CNN evidence ------------------------------------------------------------------------------

zuEngineResult zuObjectClassifierHOG_SubmitCnnJob(zuObjectClassifierHOG* c, const zuObject* o,
                                                  zuObjClassRecord* r, int* pushed) {
  if (!bound(c) || o == nullptr || r == nullptr || pushed == nullptr) return ZU_RESULT_NULL;
  *pushed = 0;
  const zuInputData* s = c->allData->inputData;
  const uint32_t now = nowOf(c->allData);
  // An object that is not due is no error; *pushed stays 0 and the caller goes on.
  if (!cnnDue(s, o, r, now, static_cast<uint32_t>(c->config->intervalMs))) return ZU_RESULT_OK;
  const zuEngineResult result = zuClassifierCNNThreadPool_Submit(c->pool, o->id, o, pushed,
                                                                 s->prop1429);
  if (result != ZU_RESULT_OK) return result;
  // The interval restarts only after the pool returned OK, so an object whose submission failed
  // remains due. The verdict itself arrives later through CollectResults.
  r->framesUnserved = 0;
  r->lastCnnMs = now;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ApplyCnnResult(zuObjectClassifierHOG* c,
                                                    zuObjClassRecord* r, int classValue,
                                                    const int region[2], float score,
                                                    const float scores[kZuClassVotes]) {
  if (!bound(c) || r == nullptr || region == nullptr || scores == nullptr) return ZU_RESULT_NULL;
  // Gives both the pair for this class and the test for whether it has a vote at all.
  const int k = decisionIndex(classValue);
  bool finite = std::isfinite(score);
  for (int j = 0; j < kZuClassVotes; ++j) finite = finite && std::isfinite(scores[j]);
  // A verdict the votes cannot use (a failed classification, a class without a vote, scores
  // that are no numbers) only renormalises them.
  const bool update = k >= 0 && finite &&
                      !(classValue == 16 && c->allData->inputData->cameraView == 1);
  if (update) {
    double a = c->config->pairs[2 * k];
    double b = c->config->pairs[2 * k + 1];
    // A box at the image border may show only part of the object, so its verdict counts less: a
    // pair of 0.9 and 0.01 becomes 0.72 and 0.02, lowering the ratio from 90 to 36.
    if (r->borderFlags != 0) {
      b = std::min(2.0 * b, double(0.99999f));
      a = 0.8 * a;
    }
    const double window = c->config->window;
    // Small regions give weaker evidence. The factor 1.0186573 is 1 / (1 - exp(-4)), so the curve
    // meets 1.0 exactly where the region fills the window. A 16 x 16 region for a window of 32
    // gets about 0.64.
    const double area = double(std::max(region[0], 0)) * double(std::max(region[1], 0));
    const double weight =
        area >= window * window ? 1.0 : 1.0186573 * (1.0 - std::exp(-4.0 * area / (window * window)));
    // Measures how clear the verdict is: 1 when two scores differ by 1, falling quickly below
    // that. A difference of 0.8 gives exp(-1.6), about 0.2.
    auto gain = [](double d) {
      const double e = std::fabs(d) - 1.0;
      return std::exp(-(e * e) / 0.025);
    };
    // Read before any vote is scaled, because the factors of the winner and of the others must all
    // use the same old value.
    const double vc = voteOf(r, classValue);
    double best = -std::numeric_limits<double>::infinity();
    for (int j = 0; j < kZuClassVotes; ++j)
      if (kZuCnnPoolClasses[j] != classValue) best = std::max(best, double(scores[j]));
    // At full weight and gain this is Bayes' rule, a / (a * vc + b * (1 - vc)). With a 0.9, b 0.01
    // and a vote of 0.2 the factor is about 4.79 and the vote rises to about 0.96. A weight or
    // gain near zero brings the factor to 1, leaving the vote as it was.
    const double winner = 1.0 / (1.0 + weight * (b / a - 1.0) * (1.0 - vc) * gain(score - best));
    zuObjectClassifierHOG_ScaleVote(c, r, classValue, static_cast<float>(winner));
    for (int j = 0; j < kZuClassVotes; ++j) {
      const int other = kZuDecisionClasses[j];
      if (other == classValue) continue;
      // The loop runs in decision order while the scores are in pool order, so the index is
      // translated. In the example above each other vote is scaled by about 0.053, from 0.2 to
      // about 0.011.
      const double sj = scores[poolIndex(other)];
      const double f = 1.0 / (1.0 + weight * (a / b - 1.0) * vc * gain(score - sj));
      zuObjectClassifierHOG_ScaleVote(c, r, other, static_cast<float>(f));
    }
  }
  // The factors differ by class and ScaleVote clamps, so the sum drifts from 1 and is restored
  // here. The test below guards the division.
  float sum = 0.0f;
  for (float v : r->votes) sum += v;
  if (sum > 0.0f)
    for (float& v : r->votes) v /= sum;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_CollectResults(zuObjectClassifierHOG* c) {
  if (!bound(c)) return ZU_RESULT_NULL;
  // Drains the pool's finished results without a limit per frame; the loop ends when none is left
  // or on an error.
  for (;;) {
    int more = 0, id = 0, classValue = 1;
    int region[2] = {0, 0};
    float score = 0.0f;
    float scores[kZuClassVotes] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const zuEngineResult r = zuClassifierCNNThreadPool_PopResult(c->pool, &more, &id, region,
                                                                 &classValue, &score, scores);
    if (r != ZU_RESULT_OK) return r;
    if (!more) return ZU_RESULT_OK;
    zuObject* o = nullptr;
    if (c->allData->commonData->objectList == nullptr ||
        zuObjectList_FindById(c->allData->commonData->objectList, id, &o) != ZU_RESULT_OK)
      continue;  // the object has gone
    zuObjClassRecord* record = nullptr;
    const zuEngineResult found = zuObjectClassifierHOG_FindRecord(c, id, &record);
    if (found != ZU_RESULT_OK) return found;
    // Its result is not checked, since an unusable verdict only renormalises the votes and must
    // not stop the remaining results.
    zuObjectClassifierHOG_ApplyCnnResult(c, record, classValue, region, score, scores);
  }
}

zuEngineResult zuObjectClassifierHOG_PrepareDiffPatch(zuObjectClassifierHOG* c, const ZuRect* box,
                                                      ZuImage* patch, int* counts) {
  if (!bound(c) || box == nullptr || patch == nullptr || counts == nullptr) return ZU_RESULT_NULL;
  *counts = 0;
  if (patch->depth != IPL_DEPTH_8U || patch->nChannels != 1 || patch->width < 1 ||
      patch->height < 1)
    return ZU_RESULT_BAD_ARG;
  // A header over the patch's own pixels, so everything drawn into out lands in the caller's
  // image. Zero is "no change" here, unlike the 128 of the signed patches.
  cv::Mat out = cv::cvarrToMat(patch);
  out.setTo(0);
  zuAllData* d = c->allData;
  const int which = d->inputData->prop10026 == 0 ? 0 : 1;
  ZuImage* newest = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  zuCommonStorage_GetHistoryImage(d, which, 0, &newest, &age);
  zuCommonStorage_GetHistoryImage(d, which, kDiffLookBackMs, &older, &age);
  // Early in a run there may be no pair of frames to compare. The patch then stays black and
  // *counts 0, which the caller treats as no evidence.
  if (newest == nullptr || older == nullptr || newest->width != older->width ||
      newest->height != older->height || newest->nChannels != 1 || older->nChannels != 1)
    return ZU_RESULT_OK;
  double x = box->x, y = box->y, w = box->width, h = box->height;
  const int iw = d->commonData->internalWidth, ih = d->commonData->internalHeight;
  // This history set can have another size than the internal image, so the box is scaled to it. At
  // half size, x 101 becomes 51 and a width of 33 becomes 17; rounding sizes up keeps a small box
  // from vanishing.
  if (which == 1 && iw > 0 && ih > 0) {
    const double sx = double(newest->width) / iw, sy = double(newest->height) / ih;
    x = std::floor(x * sx + 0.5);
    y = std::floor(y * sy + 0.5);
    w = std::ceil(w * sx);
    h = std::ceil(h * sy);
  }
  const double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
  const double x1 = std::min(x + w, double(newest->width));
  const double y1 = std::min(y + h, double(newest->height));
  // Tested after clipping, so a box entirely outside the image leaves here instead of making
  // OpenCV throw on an invalid rectangle.
  if (!(x1 > x0 && y1 > y0)) return ZU_RESULT_OK;
  const cv::Rect roi(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
  cv::Mat diff;
  cv::absdiff(cv::cvarrToMat(newest)(roi), cv::cvarrToMat(older)(roi), diff);
  // The largest centred rectangle of the patch with the region's aspect.
  const int pw = patch->width, ph = patch->height;
  int dw = pw, dh = ph;
  // Compares the aspects by cross multiplication, in 64 bits and without rounding. A 40 x 20
  // region in a 64 x 64 patch becomes 64 x 32 starting at row 16.
  if (int64_t(roi.width) * ph >= int64_t(roi.height) * pw)
    dh = std::max(1, int(int64_t(roi.height) * pw / roi.width));
  else
    dw = std::max(1, int(int64_t(roi.width) * ph / roi.height));
  cv::Mat target = out(cv::Rect((pw - dw) / 2, (ph - dh) / 2, dw, dh));
  // Scales in place, since the target already has the right size. The mean taken next includes the
  // black bars: a 64 x 64 patch needs a sum above 8192 to count.
  cv::resize(diff, target, target.size(), 0, 0, cv::INTER_CUBIC);
  *counts = cv::sum(out)[0] / (double(pw) * ph) > 2.0 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ApplyDiffVerdict(zuObjectClassifierHOG* c,
                                                      zuObjClassRecord* r, int classValue,
                                                      float score) {
  if (c == nullptr || r == nullptr) return ZU_RESULT_NULL;
  // Weaker verdicts, and those for class 1, leave the votes untouched. The bar is higher for
  // classes 4, 16 and 32 than for the other two.
  const bool strong =
      ((classValue == 2 || classValue == 0x40000000) && score >= 0.9f) ||
      ((classValue == 4 || classValue == 16 || classValue == 32) && score >= 0.95f);
  if (!strong) return ZU_RESULT_OK;
  // A confident verdict raises the vote of the class it names and lowers the others: each
  // factor is the ratio of the verdict's rate for the class to its rate against it.
  const float m = r->borderFlags != 0 ? 1.0f : 0.6f;
  // With m at 0.6 this is 0.49 / 0.75, about 0.65, while a named class among the first four gets
  // 0.51 / 0.25 = 2.04, taking a vote of 0.2 to 0.408. The votes are not renormalised here; the
  // limits in ScaleVote bound them.
  const float against = (1.0f - 0.85f * m) / 0.75f;
  if (classValue == 0x40000000) {
    zuObjectClassifierHOG_ScaleVote(c, r, 0x40000000, (0.9f * m) / 0.04f);
    for (int k = 0; k < 4; ++k) zuObjectClassifierHOG_ScaleVote(c, r, kZuDecisionClasses[k], against);
    return ZU_RESULT_OK;
  }
  for (int k = 0; k < 4; ++k) {
    const int other = kZuDecisionClasses[k];
    zuObjectClassifierHOG_ScaleVote(c, r, other,
                                    other == classValue ? (0.85f * m) / 0.25f : against);
  }
  zuObjectClassifierHOG_ScaleVote(c, r, 0x40000000, (1.0f - 0.9f * m) / 0.96f);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ClassifyDiff(zuObjectClassifierHOG* c, const zuObject* o,
                                                  zuObjClassRecord* r) {
  if (!bound(c) || o == nullptr || r == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = c->allData->inputData;
  const uint32_t now = nowOf(c->allData);
  // Shares lastCnnMs with the pool path, so a run by either one restarts the wait for both.
  if (!cnnDue(s, o, r, now, kDiffIntervalMs)) return ZU_RESULT_OK;
  if (s->cameraView != 0 && s->cameraView != 2) return ZU_RESULT_OK;
  int size[2] = {0, 0};
  // The patch is made in the size the loaded network expects, so another model file needs no
  // change here.
  zuEngineResult result = zuObjectClassifierCNN_GetInputSize(c->diffClassifier, size);
  if (result != ZU_RESULT_OK) return result;
  ZuImage* patch = nullptr;
  if (zuImageAlloc_Create(&patch, size[0], size[1], IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  int counts = 0;
  // Exceptions are turned into results here so that control always reaches the release of the
  // patch below.
  try {
    result = zuObjectClassifierHOG_PrepareDiffPatch(c, &o->blob.box, patch, &counts);
  } catch (const cv::Exception&) {
    result = ZU_RESULT_BAD_ARG;
  } catch (...) {
    result = ZU_RESULT_NO_MEMORY;
  }
  // A patch with too little change leaves lastCnnMs alone, so the object stays due and is tried
  // again when it is next served.
  if (result == ZU_RESULT_OK && counts) {
    int classValue = 1;
    float score = 0.0f;
    float scores[kDiffClassCount] = {};
    result = zuObjectClassifierCNN_Classify(c->diffClassifier, patch, &classValue, &score, scores,
                                            kDiffClassCount);
    if (result == ZU_RESULT_OK) {
      zuObjectClassifierHOG_ApplyDiffVerdict(c, r, classValue, score);
      r->framesUnserved = 0;
      r->lastCnnMs = now;
    }
  }
  zuImageAlloc_Release(&patch);
  return result;
}

// --- decision ----------------------------------------------------------------------------------

float zuObjectClassifierHOG_GetBestOtherVote(const zuObjClassRecord* r, int classValue) {
  // A null record gives 0, the same as having no rival. Otherwise the result is at least as large
  // as each of the other four votes.
  if (r == nullptr) return 0.0f;
  float best = 0.0f;
  for (int k = 0; k < kZuClassVotes; ++k)
    if (kZuDecisionClasses[k] != classValue) best = std::max(best, voteOf(r, kZuDecisionClasses[k]));
  return best;
}

zuEngineResult zuObjectClassifierHOG_Decide(zuObjectClassifierHOG* c, zuObject* o,
                                            zuObjClassRecord* r, int classValue) {
  if (!bound(c) || o == nullptr || r == nullptr) return ZU_RESULT_NULL;
  const int k = decisionIndex(classValue);
  if (k < 0) return ZU_RESULT_BAD_ARG;
  const zuInputData* s = c->allData->inputData;
  const float v = voteOf(r, classValue);
  const float other = zuObjectClassifierHOG_GetBestOtherVote(r, classValue);
  // The confidence is published whether or not a decision follows, so it also tracks classes that
  // never win.
  o->classConfidences[k] = v;
  // The class must be allowed by the mask, exceed the set confidence and beat its strongest rival
  // by the factor prop1418. With a factor of 2, a vote of 0.7 needs every other vote below 0.35.
  if ((s->objClassMask & classValue) != 0 && v > s->objClassDecisionConfidence &&
      other * s->prop1418 < v) {
    o->objClass = classValue;
    r->resetTimerRunning = 0;
    r->resetMs = 0;
    // Remembers the size at which the class was decided; TestAreaChange compares later frames with
    // it.
    if (s->prop1416 != 0) r->referenceArea = o->pixelCount;
    // Sent each time the conditions hold, also when the object already had this class, so
    // receivers must expect repeats.
    zuEvent event{};
    event.type = 33;
    event.id1 = o->id;
    event.id2 = 0;
    event.id3 = classValue;
    zuEventManager_AddEvent(c->allData, event);
  } else if (o->objClass == classValue && s->prop1424 != 0 && v < 0.01f && other < 0.501f) {
    // With prop1424 on, a class is withdrawn when its own vote has collapsed and no rival has
    // reached 0.501 to replace it.
    o->objClass = 1;
    r->resetTimerRunning = 1;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_DecideAll(zuObjectClassifierHOG* c) {
  if (!bound(c)) return ZU_RESULT_NULL;
  // The class loop is the outer one, so all objects are tested for class 2 before any is tested
  // for class 4. If several classes pass for one object, the last in decision order stands.
  for (int classValue : kZuDecisionClasses) {
    const zuEngineResult r = eachObject(c, [&](zuObject* o, zuObjClassRecord* record) {
      zuObjectClassifierHOG_Decide(c, o, record, classValue);
    });
    if (r != ZU_RESULT_OK) return r;
  }
  return ZU_RESULT_OK;
}

// --- the per-frame step ------------------------------------------------------------------------

zuEngineResult zuObjectClassifierHOG_Process(zuObjectClassifierHOG* c) {
  if (!bound(c)) return ZU_RESULT_NULL;
  zuAllData* d = c->allData;
  const zuInputData* s = d->inputData;
  zuCommonData* common = d->commonData;
  // Repeated every frame so that the detector follows a change of the internal image size.
  if (c->detector != nullptr)
    zuObjDetector_SetSizeLimits(c->detector, common->internalWidth, common->internalHeight);
  zuEngineResult r = zuObjectClassifierHOG_SelectRows(c);
  if (r != ZU_RESULT_OK) return r;
  const int methods = s->prop1423;
  // Without selected rows and without either network method there is no evidence to gather, so the
  // records are not touched either.
  if (c->selectedRows == 0 && (methods & (kMethodCnn | kMethodDiffCnn)) == 0) return ZU_RESULT_OK;
  // With a period of 3 the counter goes 1, 2, 3 and the work runs on every third frame. Skipped
  // frames do not collect results or decide.
  if (s->objClassSamplingPeriod > c->sampleCounter) {
    ++c->sampleCounter;
    return ZU_RESULT_OK;
  }
  c->sampleCounter = 1;

  // The credit grows with engine time and is capped at one pass over the objects (at least a
  // second), so a long empty scene neither overflows it nor buys an unbounded burst.
  const int64_t cost = 1000 / c->config->objectsPerSecond;
  const int n = objectCount(d);
  // The cost is the milliseconds of credit one object uses, 125 for a rate of 8 objects per
  // second. Starting with one cost lets the first pass serve an object immediately.
  if (c->creditMs == kNoCredit) c->creditMs = cost;
  uint32_t previous = 0, elapsed = 0;
  zuEngineClock_GetPrevious(&common->clock, &previous);
  zuEngineClock_GetElapsed(&common->clock, previous, &elapsed);
  c->creditMs += elapsed;
  // Twenty objects at a cost of 66 cap the credit at 1320 ms; three objects would give 198, so the
  // floor of 1000 applies.
  c->creditMs = std::min(c->creditMs, std::max(int64_t(n) * cost, kCreditCapMs));

  // Must precede the evidence steps: the border flags set here weaken later verdicts, and a
  // changed area resets the votes before new evidence is added.
  r = zuObjectClassifierHOG_UpdateRecords(c);
  if (r != ZU_RESULT_OK) return r;
  r = zuObjectClassifierHOG_RunCascades(c);
  if (r != ZU_RESULT_OK) return r;

  if (n == 0) {
    c->cursor = 0;
  } else {
    // The list may have shrunk since the last frame: a cursor of 7 with 5 objects becomes 2.
    // Adding n also brings a negative cursor into range.
    c->cursor = ((c->cursor % n) + n) % n;
    int submitted = 0, visited = 0;
    // A failing CNN path gives no evidence for the rest of this frame; the other evidence, the
    // results already classified and the decisions still run.
    bool cnn = (methods & kMethodCnn) != 0;
    bool diffCnn = (methods & kMethodDiffCnn) != 0;
    for (;;) {
      zuObject* o = objectAt(d, c->cursor);
      if (o == nullptr) break;
      zuObjClassRecord* record = nullptr;
      r = zuObjectClassifierHOG_FindRecord(c, o->id, &record);
      if (r != ZU_RESULT_OK) return r;
      // These rows run before the credit test, so the object at the cursor gets its shape,
      // trajectory and frame-difference evidence even when no credit is left for the networks.
      for (int row = 0; row < kZuClassTableRows; ++row) {
        r = zuObjectClassifierHOG_RunMaskShape(c, row, o, record);
        if (r == ZU_RESULT_OK) r = zuObjectClassifierHOG_RunTrajectory(c, row, o, record);
        if (r == ZU_RESULT_OK) r = zuObjectClassifierHOG_RunFrameDiff(c, row, o, record);
        if (r != ZU_RESULT_OK) return r;
      }
      // Leaves without moving the cursor, so the next pass begins at this position once enough
      // credit has built up.
      if (cost > c->creditMs) break;
      c->creditMs -= cost;
      if (cnn) {
        int pushed = 0;
        // A failure switches the path off for this frame only; the flag is derived again from
        // prop1423 on the next one.
        if (zuObjectClassifierHOG_SubmitCnnJob(c, o, record, &pushed) == ZU_RESULT_OK)
          submitted += pushed;
        else
          cnn = false;
      }
      // If the submission above has just stamped lastCnnMs, the object is no longer due and this
      // call returns at once, so one object does not normally get both networks in the same frame.
      if (diffCnn && zuObjectClassifierHOG_ClassifyDiff(c, o, record) != ZU_RESULT_OK)
        diffCnn = false;
      // The job limit also leaves the cursor in place. The object just submitted is visited first
      // next time, but its restarted interval keeps it from being queued again too soon.
      if (submitted >= c->config->jobsPerFrame) break;
      ++visited;
      c->cursor = (c->cursor + 1) % n;
      // One full round is the most a frame does, even with credit to spare.
      if (visited >= n) break;
    }
  }
  // Runs even when the list is empty or a submission failed, so verdicts from earlier frames are
  // taken out of the pool and count in the decisions that follow.
  if ((methods & kMethodCnn) != 0) zuObjectClassifierHOG_CollectResults(c);
  return zuObjectClassifierHOG_DecideAll(c);
}
