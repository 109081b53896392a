// The block background model's record, settings, per-frame control, relearn, learning from a
// given image and the background images.
#include "FGExtractors/zuFGManager_BFG.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/imgproc/imgproc_c.h>

#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "FGExtractors/zuFGManager_TextureFg.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuLightChange.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

using namespace zu_bfg;

// ---- helpers shared by the block model's units ----

namespace zu_bfg {

// Emptying the slot makes a second release harmless. The slot pointer itself must not be null.
void releaseImage(ZuImage** img) {
  if (*img) zuImageAlloc_Release(img);
  *img = nullptr;
}

zuEngineResult makeZeroed(ZuImage** slot, int w, int h, int depth, int channels) {
  // The old image is given up before the new one is made, so a failed call loses it too.
  releaseImage(slot);
  const zuEngineResult r = zuImageAlloc_Create(slot, w, h, depth, channels);
  // Whatever error the allocator reports, callers see the single code ZU_RESULT_NO_MEMORY.
  return r == ZU_RESULT_OK ? r : ZU_RESULT_NO_MEMORY;
}

bool isImage(const ZuImage* img, int w, int h, int depth, int channels) {
  if (!img || !img->imageData || img->width != w || img->height != h || img->depth != depth ||
      img->nChannels != channels)
    return false;
  // The rows must fit the buffer the header describes.
  const int64_t row = static_cast<int64_t>(w) * channels * ((depth & 255) / 8);
  // Masking the depth with 255 drops the sign flag of IPL_DEPTH_8S, leaving 8 bits or one byte. A
  // 320 pixel wide image with 3 channels thus needs a widthStep of at least 960. The sizes are
  // compared in 64 bits, so the products cannot overflow.
  return img->widthStep >= row &&
         static_cast<int64_t>(img->imageSize) >= static_cast<int64_t>(img->widthStep) * h;
}

// Precondition of the functions that read settings or the internal size. The storage is not part
// of the check: it may still be null and is tested where it is used.
bool isBound(const zuFGManager_BFG* m) {
  return m && m->allData && m->allData->inputData && m->allData->commonData;
}

// Needs a bound model. The time is an unsigned 32-bit value that wraps, so two times are to be
// compared by their difference.
uint32_t now(const zuFGManager_BFG* m) {
  uint32_t t = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &t);
  return t;
}

uint32_t msFromFloat(float v) {
  if (!std::isfinite(v) || v <= 0.0f) return 0;
  if (v >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Marks the storage's background and the images derived from it as stale without releasing them.
// It has to follow each replacement of the model, or the storage would go on presenting the old
// scene as valid.
void dropStorageBackground(zuAllData* data) {
  zuCommonStorage* s = data && data->commonData ? data->commonData->storage : nullptr;
  if (!s) return;
  s->backgroundValid = 0;
  s->bgGrayValid = 0;
  s->smoothedBgGrayValid = 0;
  s->bgBgrValid = 0;
  s->bgGradX16Valid = s->bgGradY16Valid = 0;
}

// Answers null when a link on the way to the module is missing. The slot is not range-checked, and
// the caller casts the result, so slot and type must match.
void* engineModule(zuAllData* data, int slot) {
  zuCommonStorage* s = data && data->commonData ? data->commonData->storage : nullptr;
  return s && s->engine ? s->engine->modules[slot] : nullptr;
}

}  // namespace zu_bfg

namespace {

// One row ties a property id to a field's offset and cell kind. Set and get both walk this table,
// so a new setting needs one row here and no other code in this unit.
#define ZU_BFG_FIELD(id, field, kind) {id, kind, offsetof(zuInputData, field)}
// 202 and 203 are on for any non-zero cell: stored as given.
const zuCellField kBfgSettings[] = {
    ZU_BFG_FIELD(155, prop155, kZuCellFloatToInt),
    ZU_BFG_FIELD(158, prop158, kZuCellFloatToInt),
    ZU_BFG_FIELD(201, bgInitialLearnTimeBlock, kZuCellFloat),
    ZU_BFG_FIELD(202, bgLearnEmptyScene, kZuCellInt),
    ZU_BFG_FIELD(203, bgContinuousLearning, kZuCellInt),
    ZU_BFG_FIELD(204, bgContinuousLearnTime, kZuCellFloat),
    ZU_BFG_FIELD(205, bgContinuousLearnDelay, kZuCellFloat),
    ZU_BFG_FIELD(206, prop206, kZuCellFloatToInt),
    ZU_BFG_FIELD(217, prop217, kZuCellFloatToInt),
    ZU_BFG_FIELD(218, prop218, kZuCellFloat),
    ZU_BFG_FIELD(219, prop219, kZuCellFloatToInt),
    ZU_BFG_FIELD(220, prop220, kZuCellFloatToInt),
    ZU_BFG_FIELD(221, prop221, kZuCellFloatToInt),
    ZU_BFG_FIELD(222, prop222, kZuCellFloatToInt),
    ZU_BFG_FIELD(232, prop232, kZuCellFloatToInt),
};
#undef ZU_BFG_FIELD
constexpr int kBfgSettingCount = static_cast<int>(sizeof(kBfgSettings) / sizeof(kBfgSettings[0]));

// Releases the images of one model kind (kinds outside 0..2 own none).
void releaseKind(zuFGManager_BFG* m, int kind) {
  // Kind 1 falls into two groups: it shares the envelopes with kind 0 and the gradient means with
  // kind 2. The learn masks are not released here; makeZeroed replaces them.
  if (kind == 0 || kind == 1) {
    releaseImage(&m->lowColour);
    releaseImage(&m->highColour);
    releaseImage(&m->lowGray);
    releaseImage(&m->highGray);
  }
  if (kind == 1 || kind == 2) {
    releaseImage(&m->gradMeanX);
    releaseImage(&m->gradMeanY);
  }
  if (kind == 2) {
    releaseImage(&m->histograms);
    if (m->texture) zuFGManager_TextureFg_Clear(m->texture);  // images released, unbound
  }
}

}  // namespace

zuEngineResult zuFGManager_BFG_Create(zuFGManager_BFG** slot) {
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_BFG));
  if (!p) return ZU_RESULT_NO_MEMORY;
  // Clear and Release treat non-null pointers as owned, so the record must start out zeroed. It
  // also starts unbound, and functions that need a binding refuse to run until SetVideoFormat.
  std::memset(p, 0, sizeof(zuFGManager_BFG));
  *slot = static_cast<zuFGManager_BFG*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_Release(zuFGManager_BFG** slot) {
  if (!slot || !*slot) return ZU_RESULT_OK;
  // The images and the texture instance are reachable through the record alone, so they have to go
  // before its memory does.
  zuFGManager_BFG_Clear(*slot);
  void* p = *slot;
  zuMemFree(&p);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_Clear(zuFGManager_BFG* m) {
  if (!m) return ZU_RESULT_NULL;
  // The memset below wipes these pointers, so an image field added to the record must be added to
  // this list or its image leaks.
  for (ZuImage** img : {&m->lowColour, &m->highColour, &m->lowGray, &m->highGray, &m->background,
                        &m->gradMeanX, &m->gradMeanY, &m->learnCount, &m->learnCountSaved,
                        &m->candidateMask, &m->difference, &m->histograms, &m->changeAge,
                        &m->repairMask, &m->postRows, &m->postSums})
    releaseImage(img);
  zuFGManager_TextureFg_Release(&m->texture);
  // This wipes allData as well, so a cleared model needs SetVideoFormat before it can work again.
  std::memset(m, 0, sizeof(*m));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->prop206 = 2;
  s->prop219 = 1;
  s->bgInitialLearnTimeBlock = 2000.0f;
  s->sensitivity = 80;
  s->prop123 = 60;
  s->prop102 = 0;
  s->bgLearnEmptyScene = 0;
  s->blockWords[1] = 10;  // motion cell size
  s->blockWords[2] = 10;  // motion cell count threshold
  s->prop220 = 100;
  s->bgContinuousLearning = 1;
  s->bgContinuousLearnTime = 0.0f;
  s->bgContinuousLearnDelay = 2000.0f;
  s->prop109 = 0;
  s->prop121 = 0;
  s->prop217 = 0;
  const float period = 0.0f;
  // prop218 carries the bits of a float, hence the byte copy here and in Process. A period of 0
  // switches the periodic relearn off.
  std::memcpy(&s->prop218, &period, 4);
  s->prop155 = 0;
  s->prop221 = 0;
  s->prop222 = 0;
  s->prop158 = 1;
  s->prop232 = 3;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_AllocModel(zuFGManager_BFG* m, int kind) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // The release goes by the old modelKind, so callers must update modelKind after this call.
  // Changing it first would release the wrong set and leave the old images allocated.
  releaseKind(m, m->modelKind);
  // An unknown kind counts as success but leaves the model without images for it.
  if (kind < 0 || kind > 2) return ZU_RESULT_OK;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  zuEngineResult r = ZU_RESULT_OK;
  auto make = [&](ZuImage** slot, int depth, int channels) {
    // After the first failure the remaining calls do nothing, so r keeps the first error.
    if (r == ZU_RESULT_OK) r = makeZeroed(slot, w, h, depth, channels);
  };
  if (kind == 0 || kind == 1) {
    make(&m->lowColour, IPL_DEPTH_8U, 3);
    make(&m->highColour, IPL_DEPTH_8U, 3);
    make(&m->lowGray, IPL_DEPTH_8U, 1);
    make(&m->highGray, IPL_DEPTH_8U, 1);
  }
  if (kind == 1 || kind == 2) {
    make(&m->gradMeanX, IPL_DEPTH_8S, 1);
    make(&m->gradMeanY, IPL_DEPTH_8S, 1);
  }
  if (kind == 2 && r == ZU_RESULT_OK)
    r = zuFGManager_BFG_AllocHistograms(w, h, &m->histograms) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                            : ZU_RESULT_NO_MEMORY;
  // A fresh counter image is all zeros, which means that no pixel is learned yet. Both images are
  // needed by each of the three kinds.
  make(&m->learnCount, IPL_DEPTH_8U, 1);
  make(&m->repairMask, IPL_DEPTH_8U, 1);
  // The texture extractor was cleared with the kind-2 images: set it up again at once, so that
  // its refinement (user mode 1) goes on after a relearn.
  if (kind == 2 && m->texture) {
    const zuEngineResult t = zuFGManager_TextureFg_SetVideoFormat(m->texture, m->allData);
    // A texture error is reported if the model images themselves were made, otherwise their error
    // stands.
    if (r == ZU_RESULT_OK && t != ZU_RESULT_OK) r = t;
  }
  return r;
}

zuEngineResult zuFGManager_BFG_AllocLearnMasks(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const zuInputData* s = m->allData->inputData;
  releaseImage(&m->learnCount);
  releaseImage(&m->repairMask);
  // The settings are noted before the allocation, so Process remakes the masks once per change and
  // not in each frame.
  m->emptySceneSeen = s->bgLearnEmptyScene;
  m->contLearningSeen = s->bgContinuousLearning;
  // The masks are left out in one case: continuous learning off and learn-empty-scene on. Both
  // slots then stay null, and users of the masks have to cope with that.
  if (!m->contLearningSeen && m->emptySceneSeen) return ZU_RESULT_OK;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  zuEngineResult r = makeZeroed(&m->learnCount, w, h, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK) r = makeZeroed(&m->repairMask, w, h, IPL_DEPTH_8U, 1);
  return r;
}

zuEngineResult zuFGManager_BFG_SetVideoFormat(zuFGManager_BFG* m, zuAllData* data) {
  if (!m || !data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  // Clear also wipes the binding, so allData must be set after it.
  zuFGManager_BFG_Clear(m);
  m->allData = data;
  const int w = data->commonData->internalWidth, h = data->commonData->internalHeight;
  zuEngineResult r = makeZeroed(&m->candidateMask, w, h, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK) r = makeZeroed(&m->difference, w, h, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK) r = makeZeroed(&m->postRows, w, 2, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK) r = makeZeroed(&m->postSums, w, 1, IPL_DEPTH_16U, 1);
  if (r != ZU_RESULT_OK) return r;
  m->emptySceneSeen = data->inputData->bgLearnEmptyScene;
  // The model images are made for the requested kind; modelKind names the images that exist.
  m->modelKind = -1;
  // At -1 AllocModel finds nothing to release, whereas the 0 left by Clear would name a real kind.
  const int kind = data->inputData->prop206;
  zuFGManager_BFG_AllocModel(m, kind);  // a failure leaves the model answering -3
  m->modelKind = kind;
  // This replaces the two masks AllocModel has just made, or drops them if the settings do not
  // need them. Its result is what the function returns.
  r = zuFGManager_BFG_AllocLearnMasks(m);
  m->backgroundChanged = 1;
  m->backgroundValid = 0;
  // The texture extractor instance (a failure leaves its slot empty or its images missing: its
  // step then answers -2 or -3 and refines nothing).
  if (m->texture || zuFGManager_TextureFg_Create(&m->texture) == ZU_RESULT_OK)
    zuFGManager_TextureFg_SetVideoFormat(m->texture, data);
  dropStorageBackground(data);
  return r == ZU_RESULT_OK ? ZU_RESULT_OK : r;
}

zuEngineResult zuFGManager_BFG_SetProperty(zuInputData* s, int id, const void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  // Only the settings block changes here. A running model notices new values of 202, 203 and 206
  // at its next Process, which compares them with the values its buffers were made for.
  return zuPropertyCell_SetIn(kBfgSettings, kBfgSettingCount, s, id, cell);
}

zuEngineResult zuFGManager_BFG_GetProperty(const zuInputData* s, int id, void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  return zuPropertyCell_GetFrom(kBfgSettings, kBfgSettingCount, s, id, cell);
}

zuEngineResult zuFGManager_BFG_Relearn(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // This flag is what makes the next Process enter initial learning again. rejectedInARow is left
  // alone on purpose of the count: rejections must add up across relearns for their limit to work.
  m->learned = 0;
  m->learnStartMs = 0;
  m->learnStartSet = 0;
  m->learnFrames = 0;
  m->coverage = 0;
  zuCommonStorage* s = m->allData->commonData->storage;
  if (s && s->ext) {
    s->ext->regionMaskValid = 0;
    s->ext->regionCellMaskValid = 0;
    s->ext->objectFootprintValid = 0;
  }
  if (s) {
    // A failed reset returns before the model images are remade, so learning then restarts on the
    // old images.
    const zuEngineResult r = zuCommonStorage_ResetMotionHistory(m->allData);
    if (r != ZU_RESULT_OK) return r;
  }
  // Allocating the same kind again is how the learned content is erased: the images are replaced
  // by zeroed ones.
  return zuFGManager_BFG_AllocModel(m, m->modelKind);
}

zuEngineResult zuFGManager_BFG_Process(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  zuInputData* s = m->allData->inputData;
  // Both settings decide whether the learn masks exist, so a change to either remakes them before
  // learning or extraction runs.
  if (s->bgContinuousLearning != m->contLearningSeen || s->bgLearnEmptyScene != m->emptySceneSeen)
    zuFGManager_BFG_AllocLearnMasks(m);
  if (s->prop206 != m->modelKind) {
    const zuEngineResult r = zuFGManager_BFG_AllocModel(m, s->prop206);
    // Set after AllocModel, which needs the old kind to release its images, and before Relearn,
    // which allocates for the kind named here.
    m->modelKind = s->prop206;
    if (r == ZU_RESULT_OK) zuFGManager_BFG_Relearn(m);
  }
  int globalChange = 0;
  if (s->prop222) {
    const zuEngineResult r = zuFGManager_BFG_CheckGlobalChange(m, &globalChange);
    if (r != ZU_RESULT_OK) return r;
  }
  // The flag lasts one frame. A value set from outside between two frames is cleared here, while
  // backgroundValid keeps its state until the image is rebuilt.
  m->backgroundChanged = 0;
  if (!m->learned) {
    // The model changes with each learning frame, so the cached background image is stale for as
    // long as learning lasts.
    m->backgroundValid = 0;
    m->backgroundChanged = 1;
    const zuEngineResult r = zuFGManager_BFG_Learn(m);
    if (r != ZU_RESULT_OK) return r;
  }
  // The scene checks are asked only when the instance has them (a bare model in a test has not).
  auto* ctd = static_cast<zuCTDManager*>(engineModule(m->allData, ZU_SLOT_CTD_MANAGER));
  if (s->bgCheckForCtd && ctd) {
    int tampered = 0;
    zuCTDManager_IsTampered(ctd, &tampered);
    // The relearn empties the model at once, but learning starts with the next frame. The
    // extraction below still runs in this frame, on the fresh images.
    if (tampered) zuFGManager_BFG_Relearn(m);
  }
  auto* light = static_cast<zuLightChange*>(engineModule(m->allData, ZU_SLOT_LIGHT_CHANGE));
  if (s->bgCheckForLightChanges && light) {
    int changed = 0;
    const zuEngineResult r = zuLightChange_IsChanged(light, &changed);
    // Any positive result counts as success here, unlike the other checks, which insist on
    // ZU_RESULT_OK. An error ends the step before extraction.
    if (r <= 0) return r;
    if (changed) zuFGManager_BFG_Relearn(m);
  }
  zuEngineResult r = zuFGManager_BFG_Extract(m);
  if (r != ZU_RESULT_OK) return r;
  // learned is read after the scene checks, so a relearn they asked for in this frame brings in
  // the repair too when prop221 is set. A global change does so even for a learned model.
  if ((s->prop221 && !m->learned) || globalChange) {
    r = zuFGManager_BFG_RepairByFrameDiff(m);
    if (r != ZU_RESULT_OK) return r;
  }
  float periodF;
  std::memcpy(&periodF, &s->prop218, 4);
  if (periodF > 0.0f && m->learned) {
    const uint32_t period = msFromFloat(periodF);
    // Unsigned subtraction stays right when the clock wraps: learnedMs = 4294967000 and now = 704
    // give 1000 ms.
    if (now(m) - m->learnedMs >= period) {
      // Raised after the extraction, so callers see it until the next Process, which raises it
      // again because the model is no longer learned.
      m->backgroundChanged = 1;
      m->backgroundValid = 0;
      zuFGManager_BFG_Relearn(m);
    }
  }
  return ZU_RESULT_OK;
}

namespace {

// Gradient means of kinds 1 and 2 from the storage's background gradients.
void copyBackgroundGradients(zuFGManager_BFG* m) {
  ZuImage* gx = nullptr;
  ZuImage* gy = nullptr;
  // A best-effort step: if a gradient is unavailable or an image does not match, the means keep
  // their content and the caller gets no error.
  if (zuCommonStorage_GetBackgroundGradientX8(m->allData, &gx) != ZU_RESULT_OK ||
      zuCommonStorage_GetBackgroundGradientY8(m->allData, &gy) != ZU_RESULT_OK)
    return;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  if (!isImage(gx, w, h, IPL_DEPTH_8S, 1) || !isImage(gy, w, h, IPL_DEPTH_8S, 1) ||
      !isImage(m->gradMeanX, w, h, IPL_DEPTH_8S, 1) || !isImage(m->gradMeanY, w, h, IPL_DEPTH_8S, 1))
    return;
  for (int y = 0; y < h; ++y) {
    // Copied row by row because the two images may have different row strides. One 8S channel
    // makes w bytes per row.
    std::memcpy(m->gradMeanX->imageData + y * m->gradMeanX->widthStep,
                gx->imageData + y * gx->widthStep, static_cast<size_t>(w));
    std::memcpy(m->gradMeanY->imageData + y * m->gradMeanY->widthStep,
                gy->imageData + y * gy->widthStep, static_cast<size_t>(w));
  }
}

void copyImage(const ZuImage* src, ZuImage* dst) {
  // The row length counts one byte per channel, so this is for 8-bit images. The target must have
  // the same size and channels; the callers check that first.
  const size_t row = static_cast<size_t>(src->width) * static_cast<size_t>(src->nChannels);
  for (int y = 0; y < src->height; ++y)
    std::memcpy(dst->imageData + y * dst->widthStep, src->imageData + y * src->widthStep, row);
}

// Shared by both learn-from-image entries; bgr says the image is BGR (else YCrCb).
zuEngineResult learnFromImage(zuFGManager_BFG* m, const ZuImage* image, bool bgr) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  if (!image || !isImage(image, w, h, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
  // Set before the model is touched, so a failure further down still forces the background image
  // to be rebuilt.
  m->backgroundChanged = 1;
  m->backgroundValid = 0;
  const bool gray = m->allData->inputData->prop219 == 3;
  const int kind = m->modelKind;
  try {
    if (kind == 0 || kind == 1) {
      if (gray) {
        if (!isImage(m->highGray, w, h, IPL_DEPTH_8U, 1) ||
            !isImage(m->lowGray, w, h, IPL_DEPTH_8U, 1))
          return -3;
        if (bgr) {
          cvCvtColor(image, m->highGray, CV_BGR2GRAY);
          // Equal lower and upper bounds give an envelope of zero width around the given image;
          // the colour branch does the same.
          copyImage(m->highGray, m->lowGray);
        }
      } else {
        if (!isImage(m->highColour, w, h, IPL_DEPTH_8U, 3) ||
            !isImage(m->lowColour, w, h, IPL_DEPTH_8U, 3))
          return -3;
        if (bgr)
          cvCvtColor(image, m->highColour, CV_BGR2YCrCb);
        else
          copyImage(image, m->highColour);
        copyImage(m->highColour, m->lowColour);
      }
    } else if (kind == 2) {
      const ZuImage* ycc = image;
      if (bgr) {
        // The background image doubles as the buffer for the converted frame. backgroundValid is
        // already 0, so this content is not handed out as the model's background.
        ZuImage* work = m->background;  // rebuilt from the model on the next query anyway
        if (!isImage(work, w, h, IPL_DEPTH_8U, 3) &&
            makeZeroed(&m->background, w, h, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
          return ZU_RESULT_NO_MEMORY;
        // Written through the record and not through work, which is out of date once makeZeroed
        // has replaced the image.
        cvCvtColor(image, m->background, CV_BGR2YCrCb);
        ycc = m->background;
      }
      const zuEngineResult r = zuFGManager_BFG_BuildHistograms(m, ycc);
      if (r != ZU_RESULT_OK) return r;
    }
  } catch (const cv::Exception&) {
    // OpenCV reports its errors as exceptions; they are turned into a result code here.
    return ZU_RESULT_FAIL;
  }
  // Must come before the gradients are fetched, as the storage could otherwise deliver those of
  // the previous background.
  dropStorageBackground(m->allData);
  if (kind == 1 || kind == 2) copyBackgroundGradients(m);
  m->learnStartMs = 0;
  m->learnStartSet = 0;
  // The given image counts as a finished initial learning: Process stops calling Learn, the
  // relearn period starts from now, and earlier rejections are forgotten.
  m->learned = 1;
  m->learnedMs = now(m);
  m->rejectedInARow = 0;
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuFGManager_BFG_LearnBackGround_RGB24(zuFGManager_BFG* m, const ZuImage* image) {
  return learnFromImage(m, image, true);
}

zuEngineResult zuFGManager_BFG_LearnBackground(zuFGManager_BFG* m, const ZuImage* image) {
  return learnFromImage(m, image, false);
}

zuEngineResult zuFGManager_BFG_GetBackgroundImage(zuFGManager_BFG* m, ZuImage** out) {
  if (!out || !m) return ZU_RESULT_NULL;
  if (!isBound(m)) return ZU_RESULT_NULL;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  // The cached image is handed out while it matches the model. It stays owned by the model, so a
  // caller must not release it or hold it across a format change.
  if (m->backgroundValid && isImage(m->background, w, h, IPL_DEPTH_8U, 3)) {
    *out = m->background;
    return ZU_RESULT_OK;
  }
  const bool gray = m->allData->inputData->prop219 == 3;
  const int kind = m->modelKind;
  // Check the sources before touching the image.
  if (gray) {
    if (!isImage(m->lowGray, w, h, IPL_DEPTH_8U, 1) || !isImage(m->highGray, w, h, IPL_DEPTH_8U, 1))
      return -3;
  } else if (kind == 0 || kind == 1) {
    if (!isImage(m->lowColour, w, h, IPL_DEPTH_8U, 3) ||
        !isImage(m->highColour, w, h, IPL_DEPTH_8U, 3))
      return -3;
  } else if (kind == 2) {
    // The entry image is 32 bytes per pixel wide: w = 320 needs a row of 10240 single-channel
    // pixels.
    if (!isImage(m->histograms, w * kZuBFGHistBytes, h, IPL_DEPTH_8U, 1)) return -3;
  } else {
    return -3;
  }
  if (!isImage(m->background, w, h, IPL_DEPTH_8U, 3) &&
      makeZeroed(&m->background, w, h, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  ZuImage* bg = m->background;
  if (gray) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(m->lowGray->imageData) + y * m->lowGray->widthStep;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(m->highGray->imageData) + y * m->highGray->widthStep;
      uint8_t* d = reinterpret_cast<uint8_t*>(bg->imageData) + y * bg->widthStep;
      for (int x = 0; x < w; ++x) {
        // Midpoint of the envelope, computed as int so that the sum cannot overflow: 200 and 101
        // give 301 >> 1 = 150.
        d[3 * x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
        // The result is a YCrCb image, in which 128 is the neutral value of both colour channels,
        // so the pixel stays grey.
        d[3 * x + 1] = 128;
        d[3 * x + 2] = 128;
      }
    }
  } else if (kind == 2) {
    const zuEngineResult r = zuFGManager_BFG_HistogramBackground(m->histograms, bg);
    if (r != ZU_RESULT_OK) return r;
  } else {
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(m->lowColour->imageData) + y * m->lowColour->widthStep;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(m->highColour->imageData) + y * m->highColour->widthStep;
      uint8_t* d = reinterpret_cast<uint8_t*>(bg->imageData) + y * bg->widthStep;
      // The three channels are averaged alike, so the loop runs over 3 w bytes instead of pixels.
      for (int x = 0; x < 3 * w; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
    }
  }
  // Set at the very end, so a failed histogram pass leaves the image marked for a rebuild at the
  // next query.
  m->backgroundValid = 1;
  *out = bg;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_GetBackground(zuFGManager_BFG* m, ZuImage* image) {
  if (!m || !image) return ZU_RESULT_NULL;
  if (!isBound(m)) return ZU_RESULT_NULL;
  const bool gray = m->allData->inputData->prop219 == 3;
  // Both formats share the loop below: the first channel of a YCrCb envelope is the luminance, so
  // stepping by the channel count picks Y from colour and the value itself from grey.
  const ZuImage* a = gray ? m->lowGray : m->lowColour;
  const ZuImage* b = gray ? m->highGray : m->highColour;
  const int channels = gray ? 1 : 3;
  const int w = m->allData->commonData->internalWidth, h = m->allData->commonData->internalHeight;
  if (!isImage(a, w, h, IPL_DEPTH_8U, channels) || !isImage(b, w, h, IPL_DEPTH_8U, channels))
    return -3;
  // The target comes from the caller, so its header size is checked along with its dimensions
  // before anything is written.
  if (!isImage(image, w, h, IPL_DEPTH_8U, 1) || image->nSize != static_cast<int>(sizeof(IplImage)))
    return ZU_RESULT_BAD_ARG;
  for (int y = 0; y < h; ++y) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a->imageData) + y * a->widthStep;
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b->imageData) + y * b->widthStep;
    uint8_t* d = reinterpret_cast<uint8_t*>(image->imageData) + y * image->widthStep;
    for (int x = 0; x < w; ++x)
      d[x] = static_cast<uint8_t>((pa[x * channels] + pb[x * channels]) >> 1);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_IsBackgroundLearned(zuFGManager_BFG* m, int* out) {
  if (!m || !out) return ZU_RESULT_NULL;
  *out = m->learned;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_IsBackgroundChanged(zuFGManager_BFG* m, int* out) {
  if (!m) return ZU_RESULT_NULL;
  // A null out is accepted here, while IsBackgroundLearned rejects it.
  if (out) *out = m->backgroundChanged;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_SetBackgroundChanged(zuFGManager_BFG* m, int flag) {
  if (!m) return ZU_RESULT_NULL;
  m->backgroundChanged = flag != 0;
  // Raising the flag also discards the cached background image. Lowering it leaves the cache state
  // alone, since that says nothing about whether the image matches the model.
  if (flag) m->backgroundValid = 0;
  return ZU_RESULT_OK;
}
