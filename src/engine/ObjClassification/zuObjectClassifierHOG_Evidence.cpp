// The class table and the evidence of its rows: which rows run in a frame, the cascade patches and
// the resumable cascade jobs under the frame's work budget, and the foreground-shape, trajectory
// and frame-difference handlers. Every row's evidence raises the vote of its class when its test
// speaks for the class, and lowers it otherwise.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuObjectClassifierFrameDiff.h"
#include "ObjClassification/zuObjectClassifierHOG.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

// The class table: detector type, group, class, count threshold n, f0..f3, selected.
const zuClassDetectorEntry kZuClassTable[kZuClassTableRows] = {
    {0, 0, 2, 6, {0.557843f, 0.12f, 0.88f, 0.442157f}, 0},
    {1, 0, 2, 2, {0.55f, 0.3f, 0.7f, 0.45f}, 0},
    {5, 0, 2, 14, {0.553288f, 0.1261f, 0.8739f, 0.446712f}, 0},
    {8, 1, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {6, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {7, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {9, 3, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
    {2, 0, 4, 4, {0.653846f, 0.07f, 0.93f, 0.346154f}, 0},
    {3, 0, 4, 3, {0.572187f, 0.0202f, 0.9798f, 0.427813f}, 0},
    {4, 0, 4, 2, {0.736842f, 0.0249f, 0.9751f, 0.263158f}, 0},
    {10, 2, 2, 1, {1.0f, 0.0f, 1.0f, 0.0f}, 0},
};

namespace {

// Size of the result array that RunMaskShape keeps on the stack; the detector gets the same number
// as its limit, so the two must change together.
constexpr int kShapeMaxResults = 256;
constexpr uint32_t kTrajectoryWindowMs = 8000;
// Lower bound in pixels for the divisor in PathDistance. It keeps jitter of a tiny box from
// counting as long travel and rules out division by zero.
constexpr float kTrajectoryMinWidth = 15.0f;
constexpr float kTrajectoryMinTimeMs = 1000.0f;
// Travel and net displacement are measured in box widths, not pixels, because PathDistance divides
// by the mean width.
constexpr float kTrajectoryMinTravel = 2.5f;
constexpr float kTrajectoryMinNet = 1.0f;
constexpr float kFloatEpsilon = 1.1920929e-7f;
// Each of the five votes starts at 0.2, so they add up to 1 and a new record favours no class.
constexpr float kTemplateVote = 0.2f;
constexpr double kPi = 3.14159265358979323846;

// Method flags (property 1423).
constexpr int kFlagCascades = 1;
// The flags are single bits and combine: 5 switches on the cascades and the trajectory test.
constexpr int kFlagMaskShape = 2;
constexpr int kFlagTrajectory = 4;
constexpr int kFlagFrameDiff = 8;

// Returns null as soon as one link of the chain is missing. Code that has passed bound() may
// dereference the result without another test.
zuInputData* settingsOf(const zuObjectClassifierHOG* c) {
  return c != nullptr && c->allData != nullptr ? c->allData->inputData : nullptr;
}

// Precondition of nowOf and of the handlers that read commonData, since those follow the pointers
// unchecked.
bool bound(const zuObjectClassifierHOG* c) {
  return c != nullptr && c->allData != nullptr && c->allData->inputData != nullptr &&
         c->allData->commonData != nullptr;
}

uint32_t nowOf(const zuObjectClassifierHOG* c) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->allData->commonData->clock, &now);
  return now;
}

bool validRow(int row) { return row >= 0 && row < kZuClassTableRows; }

// The row of the handler's group, selected for this frame; null otherwise.
const zuClassDetectorEntry* handlerRow(const zuObjectClassifierHOG* c, int row, int group) {
  if (!validRow(row)) return nullptr;
  const zuClassDetectorEntry& e = c->table[row];
  return e.group == group && e.selected != 0 ? &e : nullptr;
}

// Creates the detector on first use. The shape and frame-difference handlers call this too,
// because they can run in a frame where no cascade patch has been cut.
zuEngineResult ensureDetector(zuObjectClassifierHOG* c) {
  if (c->detector != nullptr) return ZU_RESULT_OK;
  return zuObjDetector_Create(&c->detector, 1) == 0 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Makes the patch buffer at least width x height. 1; -4.
zuEngineResult growPatchBuffer(zuObjectClassifierHOG* c, int64_t width, int64_t height) {
  // The buffer only grows, each side on its own: a 100 x 40 buffer asked for 60 x 80 becomes 100 x
  // 80. Sides below 1 are raised to 1.
  width = std::max<int64_t>(width, 1);
  height = std::max<int64_t>(height, 1);
  ZuImage* old = c->patchBuffer;
  if (old != nullptr && old->width >= width && old->height >= height) return ZU_RESULT_OK;
  if (old != nullptr) {
    width = std::max<int64_t>(width, old->width);
    height = std::max<int64_t>(height, old->height);
  }
  // Both sides are bounded before they are multiplied, so the 64-bit product cannot overflow.
  if (width > INT_MAX / 2 || height > INT_MAX / 2 || width * height > int64_t{kZuMemMaxSize} / 2)
    return ZU_RESULT_NO_MEMORY;
  ZuImage* fresh = nullptr;
  if (zuImageAlloc_Create(&fresh, static_cast<int>(width), static_cast<int>(height), IPL_DEPTH_8U,
                          1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // The old buffer goes only after the new one exists, so a failed allocation leaves the
  // classifier with a usable buffer. Image headers made over the old pixels become invalid here.
  zuImageAlloc_Release(&c->patchBuffer);
  c->patchBuffer = fresh;
  return ZU_RESULT_OK;
}

// The record of an object id, made from the template when missing. Null when it cannot be made.
zuObjClassRecord* findOrAddRecord(zuObjectClassifierHOG* c, int id) {
  // The template is zeroed and then gets equal votes and the current time in both time stamps, so
  // a new record does not look as if its last CNN job or reset lay at engine time 0.
  zuObjClassRecord templ{};
  const uint32_t now = nowOf(c);
  for (float& v : templ.votes) v = kTemplateVote;
  templ.lastCnnMs = now;
  templ.resetMs = now;
  void* record = nullptr;
  if (zuIdList_FindOrAdd(c->records, id, &templ, &record) != 1) return nullptr;
  return static_cast<zuObjClassRecord*>(record);
}

zuCascadeJobEntry* entryAt(const zuObjectClassifierHOG* c, int index) {
  void* p = nullptr;
  if (zuDynArray_GetAt(c->jobs, index, &p) != 1) return nullptr;
  return static_cast<zuCascadeJobEntry*>(p);
}

int jobCount(const zuObjectClassifierHOG* c) {
  return c->jobs != nullptr ? c->jobs->count : 0;
}

// The library's job is released before the block that holds the pointer to it. The caller's
// pointer ends up null, so a second call does nothing.
void freeJob(zuObjectClassifierHOG* c, zuCascadeJob** job) {
  if (*job == nullptr) return;
  zuObjDetector_ReleaseJob(c->detector, &(*job)->job);
  void* block = *job;
  zuMemFree(&block);
  *job = nullptr;
}

// Factor of a finished cascade job: f0 / f1 for a hit (at least n detections), else
// (1 - (1 - f3)^e) / f2, at most 1.
float cascadeFactor(const zuClassDetectorEntry& row, int count, float exponent) {
  // With the first table row (n = 6), six detections give 0.557843 / 0.12 = 4.65, taking a vote of
  // 0.2 to 0.93. Fewer give 0.442157 / 0.88 = 0.50 at exponent 1, and 0.1 as the vote. Exponent 2
  // gives (1 - 0.557843^2) / 0.88 = 0.78, so an exponent above 1 softens a miss; a hit ignores it.
  const float* f = row.f;
  if (count >= row.threshold) return f[0] / f[1];
  const float hitRate = 1.0f - std::pow(1.0f - f[3], exponent);
  return std::min(1.0f, hitRate / f[2]);
}

// The border exponent of a job: 1419 for an object at the frame border whose job was scheduled
// within 1420 ms of engine time 0, else 1.
float borderExponent(const zuInputData* s, const zuObjClassRecord* record,
                     const zuCascadeJob* job) {
  if (record->borderFlags == 0) return 1.0f;
  const float since = static_cast<float>(zuEngineClock_AbsDiff(0, job->scheduledMs));
  // The negated comparison also catches a NaN in 1420, so a bad setting falls back to exponent 1
  // instead of reaching the vote through pow.
  if (!std::isfinite(s->prop1419) || !(since < s->prop1420)) return 1.0f;
  return s->prop1419;
}

}  // namespace

// Clears the previous selection before looking at the settings, so a classifier without settings
// ends with no row selected. A row needs its class in the class mask, its method flag set and, for
// class 2, a detector type that fits the camera view.
zuEngineResult zuObjectClassifierHOG_SelectRows(zuObjectClassifierHOG* classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  classifier->selectedRows = 0;
  for (auto& row : classifier->table) row.selected = 0;
  const zuInputData* s = settingsOf(classifier);
  if (s == nullptr) return ZU_RESULT_NULL;
  const int flags = s->prop1423;
  const int view = s->cameraView;
  for (auto& row : classifier->table) {
    if ((s->objClassMask & row.classValue) == 0) continue;
    const int t = row.detectorType;
    bool on = false;
    // Class 4 rows depend on the cascade flag alone; the camera view plays no part.
    if (row.classValue == 4) {
      on = (flags & kFlagCascades) != 0 && (t == 2 || t == 3 || t == 4);
    } else if (row.classValue == 2 && view == 1) {
      // In view 1, class 2 is judged by a single cascade type; the shape, trajectory and
      // frame-difference rows stay off there.
      on = (flags & kFlagCascades) != 0 && t == 1;
    } else if (row.classValue == 2 && (view == 0 || view == 2)) {
      on = ((t == 0 || t == 5) && (flags & kFlagCascades) != 0) ||
           (t == 8 && (flags & kFlagMaskShape) != 0) ||
           (t == 9 && (flags & kFlagTrajectory) != 0) || (t == 6 && (flags & kFlagFrameDiff) != 0);
    }
    if (on) {
      row.selected = 1;
      ++classifier->selectedRows;
    }
  }
  return ZU_RESULT_OK;
}

// Sizes the buffer from the largest window width and the largest window height over all cascade
// rows, selected or not, so a change of selection needs no new buffer. The two maxima may come
// from different rows. ExtractPatch can still enlarge the buffer for a wide or tall box.
zuEngineResult zuObjectClassifierHOG_EnsurePatchBuffer(zuObjectClassifierHOG* classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = settingsOf(classifier);
  if (s == nullptr) return ZU_RESULT_NULL;
  if (ensureDetector(classifier) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  int64_t wm = 0, hm = 0;
  for (const auto& row : classifier->table) {
    if (row.group != kZuClassGroupCascade) continue;
    int w = 0, h = 0;
    if (zuObjDetector_GetWindowSize(classifier->detector, row.detectorType, &w, &h) != 0)
      return ZU_RESULT_FAIL;
    wm = std::max<int64_t>(wm, w);
    hm = std::max<int64_t>(hm, h);
  }
  const int64_t p = s->objClassAreaExpansionPerc;
  const int64_t w2 = wm * p / 100, h2 = hm * p / 100;
  int64_t width = 0, height = 0;
  // Compares the two aspect ratios by cross multiplication, which avoids dividing by a zero side.
  // For a largest window of 64 x 128 and p = 150 the scaled size is 96 x 192, both products are
  // 12288, and the else branch yields 97 x 193.
  if (w2 * hm > h2 * wm) {
    width = w2 + 1;
    height = (wm != 0 ? w2 * hm / wm : 1) + 1;
  } else {
    width = (hm != 0 ? h2 * wm / hm : 1) + 1;
    height = h2 + 1;
  }
  return growPatchBuffer(classifier, width, height);
}

// The margin is added on both sides, so a percent of 150 doubles the box: 40 x 80 gives dx = 20
// and dy = 40, hence 80 x 160. Below 100 the margins turn negative and the box shrinks. The sums
// are made in 64 bits and clamped, so extreme boxes saturate instead of wrapping.
ZuRect zuObjectClassifierHOG_ExpandRect(ZuRect box, int percent) {
  const int64_t dx = (int64_t{percent} - 100) * box.width / 100;
  const int64_t dy = (int64_t{percent} - 100) * box.height / 100;
  auto fit = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return ZuRect{fit(box.x - dx), fit(box.y - dy), fit(box.width + 2 * dx),
                fit(box.height + 2 * dy)};
}

zuEngineResult zuObjectClassifierHOG_ExtractPatch(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object, ZuImage* patch) {
  // The header is cleared before any check, so every early return below leaves an empty patch and
  // never a stale pointer.
  if (patch != nullptr) std::memset(patch, 0, sizeof(*patch));
  if (!bound(classifier) || object == nullptr || patch == nullptr) return ZU_RESULT_NULL;
  if (!validRow(row)) return ZU_RESULT_BAD_ARG;
  zuEngineResult r = ZU_RESULT_OK;
  // Allows a call before EnsurePatchBuffer has run; the window size query below needs the
  // detector.
  if (classifier->detector == nullptr || classifier->patchBuffer == nullptr) {
    r = zuObjectClassifierHOG_EnsurePatchBuffer(classifier);
    if (r != ZU_RESULT_OK) return r;
  }
  ZuImage* gray = nullptr;
  if (zuCommonStorage_GetGrayImage(classifier->allData, &gray) != ZU_RESULT_OK ||
      gray == nullptr || gray->imageData == nullptr || gray->nChannels != 1)
    return ZU_RESULT_NULL;
  int winW = 0, winH = 0;
  if (zuObjDetector_GetWindowSize(classifier->detector, classifier->table[row].detectorType, &winW,
                                  &winH) != 0)
    return ZU_RESULT_FAIL;
  const int p = settingsOf(classifier)->objClassAreaExpansionPerc;
  const ZuRect grown = zuObjectClassifierHOG_ExpandRect(object->blob.box, p);
  // The grown box may reach over the image edge. It is clipped, not padded, so an object at the
  // border gets a patch of its visible part with that part's aspect.
  const int64_t x0 = std::max<int64_t>(grown.x, 0), y0 = std::max<int64_t>(grown.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{grown.x} + grown.width, gray->width);
  const int64_t y1 = std::min<int64_t>(int64_t{grown.y} + grown.height, gray->height);
  const int64_t w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return ZU_RESULT_OK;  // nothing of the box in the image: empty patch
  // The smallest patch the window may see, keeping the box's aspect.
  const int64_t mw = int64_t{winW} * (p - 50) * 2 / 100;
  // The factor (p - 50) * 2 / 100 is the same growth that ExpandRect applies: 2 for p = 150, 1 for
  // p = 100. A 64 x 128 window at p = 150 thus asks for at least 128 x 256, which leaves the
  // object itself about window size.
  const int64_t mh = int64_t{winH} * (p - 50) * 2 / 100;
  int64_t tw = 0, th = 0;
  // Picks the larger of the two scales, so neither side falls below its minimum. A 100 x 150 box
  // with the minimum 128 x 256 compares 19200 with 25600 and becomes 170 x 256. A 400 x 600 box
  // gives the same patch, so large objects are scaled down.
  if (mw * h <= mh * w) {
    tw = mh * w / h;
    th = mh;
  } else {
    tw = mw;
    th = mw * h / w;
  }
  // Happens when p is below 100, because the minimum is then smaller than the window. The window
  // could not be placed, so the patch stays empty and the result is still OK.
  if (tw < winW || th < winH) return ZU_RESULT_OK;
  r = growPatchBuffer(classifier, tw, th);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* buffer = classifier->patchBuffer;
  // The header borrows the buffer's pixels and row step, so it must be set up after the growth
  // above. The next extraction overwrites these pixels; the patch must not be released as an image
  // of its own.
  cvInitImageHeader(patch, cvSize(static_cast<int>(tw), static_cast<int>(th)), IPL_DEPTH_8U, 1);
  cvSetData(patch, buffer->imageData, buffer->widthStep);

  // A box smaller than the patch is cut from the input resolution when there is one.
  const ZuImage* source = gray;
  int64_t sx = x0, sy = y0, sw = w, sh = h;
  // One side short is enough, as the patch would then be enlarged from gray. Without a usable
  // input image the gray source chosen above stays in force.
  if (w < tw || h < th) {
    ZuImage* input = nullptr;
    if (zuCommonStorage_GetInputGrayImage(classifier->allData, &input) == ZU_RESULT_OK &&
        input != nullptr && input->imageData != nullptr && input->nChannels == 1 &&
        input->width > 0 && input->height > 0) {
      const double rx = double(input->width) / gray->width;
      const double ry = double(input->height) / gray->height;
      // Maps the clipped corners by the ratio of the image sizes: with an input 1920 wide and gray
      // 640 wide, x0 = 10 becomes 30. The corners are truncated and clamped so the source
      // rectangle cannot leave the input image.
      const int64_t ix0 = std::clamp<int64_t>(static_cast<int64_t>(x0 * rx), 0, input->width);
      const int64_t iy0 = std::clamp<int64_t>(static_cast<int64_t>(y0 * ry), 0, input->height);
      const int64_t ix1 = std::clamp<int64_t>(static_cast<int64_t>(x1 * rx), 0, input->width);
      const int64_t iy1 = std::clamp<int64_t>(static_cast<int64_t>(y1 * ry), 0, input->height);
      // Truncation can make the rectangle empty when the input is smaller than gray; the gray
      // rectangle is kept in that case.
      if (ix1 > ix0 && iy1 > iy0) {
        source = input;
        sx = ix0;
        sy = iy0;
        sw = ix1 - ix0;
        sh = iy1 - iy0;
      }
    }
  }
  try {
    // Wraps the source rectangle in place without copying, which is why the image's own row step
    // has to be passed.
    const cv::Mat from(static_cast<int>(sh), static_cast<int>(sw), CV_8UC1,
                       reinterpret_cast<uint8_t*>(source->imageData) + sy * source->widthStep + sx,
                       static_cast<size_t>(source->widthStep));
    cv::Mat to(static_cast<int>(th), static_cast<int>(tw), CV_8UC1, buffer->imageData,
               static_cast<size_t>(buffer->widthStep));
    // The destination already has the requested size and type, so OpenCV writes straight into the
    // patch buffer instead of allocating a new matrix.
    cv::resize(from, to, to.size(), 0.0, 0.0, cv::INTER_LINEAR);
  } catch (...) {
    // OpenCV reports errors by exception. The header is cleared again so that the caller does not
    // see a half-written patch.
    std::memset(patch, 0, sizeof(*patch));
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_ScheduleJob(zuObjectClassifierHOG* classifier, int row,
                                                 const zuObject* object) {
  if (!bound(classifier) || object == nullptr || classifier->jobs == nullptr)
    return ZU_RESULT_NULL;
  if (!validRow(row)) return ZU_RESULT_BAD_ARG;
  const zuClassDetectorEntry& e = classifier->table[row];
  // Tested before the patch is cut, so a class that is switched off costs no image work. The
  // caller gets OK although no job was added.
  if ((settingsOf(classifier)->objClassMask & e.classValue) == 0) return ZU_RESULT_OK;
  const uint32_t now = nowOf(classifier);
  ZuImage patch{};
  const zuEngineResult cut = zuObjectClassifierHOG_ExtractPatch(classifier, row, object, &patch);
  if (cut == ZU_RESULT_NO_MEMORY || cut == ZU_RESULT_NULL) return cut;
  if (cut != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  void* block = zuMemAlloc(sizeof(zuCascadeJob));
  if (block == nullptr) return ZU_RESULT_NO_MEMORY;
  // freeJob reads the inner job pointer, so it has to be null if the preparation below fails
  // before setting it.
  std::memset(block, 0, sizeof(zuCascadeJob));
  zuCascadeJob* job = static_cast<zuCascadeJob*>(block);
  // The job keeps the object's id, not its address, because it can run over several frames. RunJob
  // uses the id to find the record again.
  job->objectId = object->id;
  job->row = row;
  job->scheduledMs = now;
  job->pixelArea = object->pixelCount;
  job->boxBottom = static_cast<int32_t>(std::clamp<int64_t>(
      int64_t{object->blob.box.y} + object->blob.box.height, INT32_MIN, INT32_MAX));
  // An empty patch has no data: the preparation refuses it.
  if (zuObjDetector_PrepareJob(classifier->detector, &job->job, e.detectorType, 0,
                               reinterpret_cast<const uint8_t*>(patch.imageData), patch.width,
                               patch.height, patch.widthStep, 1) != 0) {
    freeJob(classifier, &job);
    return ZU_RESULT_FAIL;
  }
  const zuCascadeJobEntry entry{kZuCascadeJobNew, job};
  // From here on the job list owns the job, and ReleaseJob frees it. If the append fails nobody
  // else knows the job, so it is freed on the spot.
  if (zuDynArray_Append(classifier->jobs, &entry) != 1) {
    freeJob(classifier, &job);
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

// Hands out at most objClassDetectorsPerSample jobs per call. Each round gives one job to the
// object with the highest framesUnserved, using the cascade row it has had least often.
zuEngineResult zuObjectClassifierHOG_ScheduleJobs(zuObjectClassifierHOG* classifier) {
  if (!bound(classifier) || classifier->records == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = settingsOf(classifier);
  const int k = s->objClassDetectorsPerSample;
  if (k < 1) return ZU_RESULT_OK;
  const zuObjectList* list = classifier->allData->commonData->objectList;
  int n = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &n) != ZU_RESULT_OK) return ZU_RESULT_OK;
  for (int scheduled = 0; scheduled < k;) {
    // The object waiting longest for evidence.
    zuObject* best = nullptr;
    zuObjClassRecord* bestRecord = nullptr;
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK || o == nullptr) continue;
      void* p = nullptr;
      zuIdList_Find(classifier->records, o->id, &p);
      zuObjClassRecord* record = static_cast<zuObjClassRecord*>(p);
      // Records are only looked up here, not created; an object without one gets no job.
      if (record == nullptr || o->validationPassed == 0) continue;
      // An object whose class is no longer 1 competes only while continuous classification is on
      // or its reset timer runs.
      if (o->objClass != 1 && s->objClassContinuousEnabled == 0 && record->resetTimerRunning == 0)
        continue;
      // The strict comparison gives ties to the object earlier in the list. A count of 0 is not a
      // candidate, which together with the reset below keeps an object from being picked twice in
      // one call.
      if (record->framesUnserved > 0 &&
          (bestRecord == nullptr || record->framesUnserved > bestRecord->framesUnserved)) {
        best = o;
        bestRecord = record;
      }
    }
    if (best == nullptr) return ZU_RESULT_OK;
    // The selected cascade row this object has had the fewest jobs from.
    int row = -1;
    // Ties go to the lower row index, so the selected rows take turns: with rows 0 and 2 selected
    // and job counts 3 and 2, row 2 is next, and at 3 and 3 it is row 0 again.
    for (int r = 0; r < kZuClassTableRows; ++r) {
      const zuClassDetectorEntry& e = classifier->table[r];
      if (e.group != kZuClassGroupCascade || e.selected == 0) continue;
      if (row < 0 || bestRecord->rowJobs[r] < bestRecord->rowJobs[row]) row = r;
    }
    if (row < 0) return ZU_RESULT_OK;
    const zuEngineResult r = zuObjectClassifierHOG_ScheduleJob(classifier, row, best);
    if (r == ZU_RESULT_NO_MEMORY || r == ZU_RESULT_NULL) return r;
    // Also done when the job could not be prepared. Otherwise an object with an empty patch would
    // keep the highest waiting count and hold back the others.
    bestRecord->framesUnserved = 0;
    ++bestRecord->rowJobs[row];
    if (++scheduled == k) return r;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunJob(zuObjectClassifierHOG* classifier,
                                            zuCascadeJobEntry* entry, int32_t* budget) {
  if (!bound(classifier) || entry == nullptr || budget == nullptr || classifier->records == nullptr)
    return ZU_RESULT_NULL;
  zuCascadeJob* job = entry->job;
  // An entry without a runnable job is marked as ended, so the clean-up pass in RunJobs removes
  // it.
  if (job == nullptr || job->job == nullptr || !validRow(job->row)) {
    entry->status = kZuCascadeJobEnded;
    return ZU_RESULT_OK;
  }
  zuObjClassRecord* record = findOrAddRecord(classifier, job->objectId);
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  const zuClassDetectorEntry& row = classifier->table[job->row];
  const float e = borderExponent(settingsOf(classifier), record, job);
  // Only whether n detections were found matters for the vote, so no more than n are asked for.
  // The clamp keeps the number within the record's result array, which all jobs of the object
  // share and overwrite in turn.
  const int maxResults = std::clamp(row.threshold, 0, int{kZuClassCascadeResults});
  int count = 0;
  if (zuObjDetector_Run(classifier->detector, job->job, record->cascadeResults, maxResults, &count,
                        budget) != 0)
    return ZU_RESULT_FAIL;
  record->cascadeResultCount = count;
  // Only a finished search counts as evidence. A suspended job leaves the vote alone, since too
  // few detections so far do not yet mean a miss; its entry stays in the list and resumes with a
  // later budget.
  switch (job->job->status) {
    case kZuObjJobFinished:
      zuObjectClassifierHOG_ScaleVote(classifier, record, row.classValue,
                                      cascadeFactor(row, count, e));
      entry->status = kZuCascadeJobFinished;
      break;
    case kZuObjJobSuspended:
      entry->status = kZuCascadeJobRunning;
      break;
    default:
      entry->status = kZuCascadeJobEnded;
      break;
  }
  return ZU_RESULT_OK;
}

// Removal changes the indices of the list, so callers that release several entries walk from the
// end to the start.
zuEngineResult zuObjectClassifierHOG_ReleaseJob(zuObjectClassifierHOG* classifier, int index) {
  if (classifier == nullptr || classifier->jobs == nullptr) return ZU_RESULT_NULL;
  zuCascadeJobEntry* entry = entryAt(classifier, index);
  if (entry == nullptr) return ZU_RESULT_FAIL;
  freeJob(classifier, &entry->job);
  zuDynArray_Remove(classifier->jobs, index);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunJobs(zuObjectClassifierHOG* classifier, int32_t* budget) {
  if (!bound(classifier) || classifier->jobs == nullptr || budget == nullptr)
    return ZU_RESULT_NULL;
  zuEngineResult result = ZU_RESULT_OK;
  // Jobs run in list order, and new ones are appended at the end, so older jobs get the budget
  // first. The loop stops once the shared budget is used up.
  for (int i = 0; i < jobCount(classifier) && *budget > 0; ++i) {
    zuCascadeJobEntry* entry = entryAt(classifier, i);
    if (entry == nullptr) break;
    if (entry->status != kZuCascadeJobNew && entry->status != kZuCascadeJobRunning) continue;
    result = zuObjectClassifierHOG_RunJob(classifier, entry, budget);
    if (result != ZU_RESULT_OK) break;
  }
  // Runs even after an error above, so finished and ended jobs do not pile up. New and running
  // entries stay for a later call.
  for (int i = jobCount(classifier) - 1; i >= 0; --i) {
    const zuCascadeJobEntry* entry = entryAt(classifier, i);
    if (entry != nullptr &&
        (entry->status == kZuCascadeJobFinished || entry->status == kZuCascadeJobEnded))
      zuObjectClassifierHOG_ReleaseJob(classifier, i);
  }
  return result;
}

zuEngineResult zuObjectClassifierHOG_RunCascades(zuObjectClassifierHOG* classifier) {
  if (!bound(classifier)) return ZU_RESULT_NULL;
  // One budget covers the whole frame and is passed on by address, so the second RunJobs call gets
  // only what the first one left. With a quota that gives less than 1, nothing is run or
  // scheduled.
  int32_t budget = zuObjDetector_BudgetFromQuota(settingsOf(classifier)->objClassCpuQuota);
  if (budget < 1) return ZU_RESULT_OK;
  zuEngineResult r = zuObjectClassifierHOG_RunJobs(classifier, &budget);
  if (r != ZU_RESULT_OK || budget < 1) return r;
  // New jobs are created only when the waiting ones have left some budget, which limits the
  // backlog. They may get their first share of work in the same frame.
  r = zuObjectClassifierHOG_ScheduleJobs(classifier);
  if (r == ZU_RESULT_OK && budget > 0) r = zuObjectClassifierHOG_RunJobs(classifier, &budget);
  return r;
}

// Has to run while the detector still exists, because each job is released through it.
zuEngineResult zuObjectClassifierHOG_ReleaseAllJobs(zuObjectClassifierHOG* classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  if (classifier->jobs == nullptr) return ZU_RESULT_OK;
  for (int i = jobCount(classifier) - 1; i >= 0; --i) zuObjectClassifierHOG_ReleaseJob(classifier, i);
  zuDynArray_SetCount(classifier->jobs, 0);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunMaskShape(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object,
                                                  zuObjClassRecord* record) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  const zuClassDetectorEntry* e = handlerRow(classifier, row, kZuClassGroupMaskShape);
  // A row that is not selected counts as done, before the other arguments are checked. The caller
  // can offer every row to every handler.
  if (e == nullptr) return ZU_RESULT_OK;
  if (!bound(classifier) || object == nullptr || record == nullptr) return ZU_RESULT_NULL;
  const ZuImage* mask = classifier->allData->commonData->fgMask;
  // Without a usable foreground mask there is no evidence either way, so the vote is left as it
  // is.
  if (mask == nullptr || mask->imageData == nullptr || mask->nChannels != 1 ||
      mask->depth != IPL_DEPTH_8U)
    return ZU_RESULT_OK;
  const ZuRect b = object->blob.box;
  const int64_t x0 = std::max<int64_t>(b.x, 0), y0 = std::max<int64_t>(b.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{b.x} + b.width, mask->width);
  const int64_t y1 = std::min<int64_t>(int64_t{b.y} + b.height, mask->height);
  if (x1 <= x0 || y1 <= y0) return ZU_RESULT_OK;
  if (ensureDetector(classifier) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  ZuImage* part = nullptr;
  if (zuImageAlloc_Create(&part, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
                          IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // Copies row by row because the mask and the cut-out have different row steps. The clipping
  // above keeps every read inside the mask.
  for (int64_t y = y0; y < y1; ++y)
    std::memcpy(part->imageData + (y - y0) * part->widthStep,
                mask->imageData + y * mask->widthStep + x0, static_cast<size_t>(x1 - x0));
  zuObjDetectorResult results[kShapeMaxResults];
  int count = 0;
  const int failed = zuObjDetector_Detect(
      classifier->detector, e->detectorType, 0, reinterpret_cast<const uint8_t*>(part->imageData),
      part->width, part->height, part->widthStep, 1, results, kShapeMaxResults, &count);
  zuImageAlloc_Release(&part);
  if (failed != 0) return ZU_RESULT_OK;  // no judgement: the vote stays
  // With the table's threshold of 1, a single detection is a hit: a vote of 0.2 becomes 1.6 and is
  // clamped to 1. A miss takes it to 0.16.
  const float factor = count >= e->threshold ? kZuShapeHitFactor : kZuShapeMissFactor;
  return zuObjectClassifierHOG_ScaleVote(classifier, record, e->classValue, factor);
}

float zuObjectClassifierHOG_Uprightness(int width, int height) {
  if (height <= 0) return 0.0f;
  const float a = static_cast<float>(width) / static_cast<float>(height);
  // Falls from 1 to 0 as the box widens from half its height to a square: 40 x 100 gives 1, 75 x
  // 100 gives 0.5.
  if (a < 1.0f) return std::min(1.0f, 2.0f - 2.0f * a);
  // The wide side mirrors this with height over width and meets the other branch at 0 for a
  // square: 150 x 100 gives -0.67, 200 x 100 and wider give -1.
  const float lying = 2.0f - 2.0f / a;
  return lying > 1.0f ? -1.0f : -lying;
}

float zuObjectClassifierHOG_PathDistance(const zuPathEntry* older, const zuPathEntry* newer) {
  if (older == nullptr || newer == nullptr) return 0.0f;
  // Dividing by the box width makes near and far objects comparable. From (100, 200) with width 40
  // to (130, 240) with width 60 the distance is 50 pixels over a mean width of 50, so 1.
  const double dx = double(newer->x) - older->x, dy = double(newer->y) - older->y;
  const float meanWidth =
      std::max(kTrajectoryMinWidth,
               static_cast<float>((double(older->boxWidth) + newer->boxWidth) / 2.0));
  return static_cast<float>(std::sqrt(dx * dx + dy * dy) / meanWidth);
}

zuEngineResult zuObjectClassifierHOG_TestTrajectory(zuObjectClassifierHOG* classifier,
                                                    const zuObject* object, float* factor) {
  if (factor != nullptr) *factor = 1.0f;
  if (!bound(classifier) || object == nullptr || factor == nullptr) return ZU_RESULT_NULL;
  *factor = kZuTrajectoryFailFactor;
  // The stored count is clamped to the array length before it is used as an index; fewer than two
  // points give no movement to judge.
  const int n = std::clamp(object->pathCount, 0, static_cast<int>(kZuObjectPathLength));
  if (n < 2) return ZU_RESULT_OK;
  const uint32_t now = nowOf(classifier);
  const zuPathEntry* path = object->path;
  const int newest = n - 1;
  int oldest = newest;
  int pairs = 0;
  float U = 0.0f, T = 0.0f, D = 0.0f;
  // Walks from the newest pair back and stops at the first pair whose newer point is over 8000 ms
  // old. The older point of the last accepted pair may therefore lie just outside the window.
  for (int k = newest; k >= 1; --k) {
    const zuPathEntry& newer = path[k];
    const zuPathEntry& older = path[k - 1];
    if (zuEngineClock_Diff(newer.time, now) > kTrajectoryWindowMs) break;
    const float u = zuObjectClassifierHOG_Uprightness(newer.boxWidth, newer.boxHeight);
    // The subtraction is unsigned and then read as signed, so a clock that wraps between two
    // points still gives the short interval.
    const float dt = static_cast<float>(static_cast<int32_t>(newer.time - older.time));
    // Uprightness is weighted with the time it lasted, so a burst of closely spaced points does
    // not outweigh a long steady stretch.
    U += u * dt;
    T += dt;
    D += zuObjectClassifierHOG_PathDistance(&older, &newer);
    oldest = k - 1;
    ++pairs;
  }
  const float upright = T > kFloatEpsilon ? U / T : 0.0f;
  const float net = zuObjectClassifierHOG_PathDistance(&path[oldest], &path[newest]);
  const double dx = std::fabs(double(path[newest].x) - path[oldest].x);
  const double dy = std::fabs(double(path[newest].y) - path[oldest].y);
  // Scales the angle of the net movement to 0 for horizontal and 1 for vertical in the image.
  const float direction = static_cast<float>(std::atan2(dy, dx) / (kPi / 2.0));
  // The steeper the movement, the more upright the object must be. At 22.5 degrees direction is
  // 0.25, which asks for 0.6 in scene type 0 and 0.3 otherwise. As uprightness peaks at 1,
  // movement steeper than 45 degrees cannot pass in scene type 0, nor steeper than 75 degrees in
  // the others.
  const float threshold =
      settingsOf(classifier)->sceneType == 0 ? 0.2f + 1.6f * direction : 1.2f * direction;
  // Travel D adds up every step while net joins only the end points. Asking for both turns down an
  // object that jitters or sways on the spot: its D grows, but net stays small.
  if (pairs >= 1 && upright > threshold && T >= kTrajectoryMinTimeMs &&
      D >= kTrajectoryMinTravel && net >= kTrajectoryMinNet)
    *factor = kZuTrajectoryPassFactor;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierHOG_RunTrajectory(zuObjectClassifierHOG* classifier, int row,
                                                   const zuObject* object,
                                                   zuObjClassRecord* record) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  const zuClassDetectorEntry* e = handlerRow(classifier, row, kZuClassGroupTrajectory);
  if (e == nullptr) return ZU_RESULT_OK;
  if (record == nullptr) return ZU_RESULT_NULL;
  float f = 1.0f;
  // A pass returns 0.25, so a vote of 0.2 rises to 0.8; any other path lowers it only to about
  // 0.1998. A failed test returns before the vote is touched.
  const zuEngineResult r = zuObjectClassifierHOG_TestTrajectory(classifier, object, &f);
  if (r != ZU_RESULT_OK) return r;
  // The test's factor is small for a walker; the walker's class gains by its inverse.
  return zuObjectClassifierHOG_ScaleVote(classifier, record, 2, 1.0f / f);
}

zuEngineResult zuObjectClassifierHOG_RunFrameDiff(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object,
                                                  zuObjClassRecord* record) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  const zuClassDetectorEntry* e = handlerRow(classifier, row, kZuClassGroupFrameDiff);
  if (e == nullptr) return ZU_RESULT_OK;
  if (!bound(classifier) || object == nullptr || record == nullptr) return ZU_RESULT_NULL;
  if (ensureDetector(classifier) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  // Starts as "no patch" because the return value of the call below is not looked at. If the
  // classifier sets no result, neither branch applies and the vote stays.
  int result = kZuFrameDiffNoPatch;
  zuObjectClassifierFrameDiff_Classify(classifier->allData, classifier->detector, e->detectorType,
                                       object, &result);
  // A hit takes a vote of 0.2 to 2, clamped to 1; a miss takes it to 0.16.
  if (result == kZuFrameDiffFound)
    return zuObjectClassifierHOG_ScaleVote(classifier, record, e->classValue,
                                           kZuFrameDiffHitFactor);
  if (result == kZuFrameDiffNothingFound)
    return zuObjectClassifierHOG_ScaleVote(classifier, record, e->classValue,
                                           kZuFrameDiffMissFactor);
  return ZU_RESULT_OK;
}
