// The foreground manager: extractor slots, the per-frame extraction and learn steps, host
// requests, queries, the foreground group's properties and the derived settings.
#include "FGExtractors/zuFGManager.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "FGExtractors/zuFGManager_NFD.h"
#include "FGExtractors/zuFGManager_ViBe.h"
#include "FGExtractors/zuFGManager_PreSteps.h"
#include "FGExtractors/zuFGManager_TextureFg.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuLightChange.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Each entry ties a property id to a byte offset inside zuInputData and a conversion kind, so the
// shared cell helpers can read or write the field without a case per id. A new entry needs a kind
// that matches both the cell's type and the field's.
#define ZU_FG_FIELD(id, field, kind) {id, kind, offsetof(zuInputData, field)}
// The ids the manager stores itself, whatever extractor is active (114 and 215 apart).
const zuCellField kManagerProperties[] = {
    ZU_FG_FIELD(122, prop122, kZuCellFloatToInt),
    ZU_FG_FIELD(214, bgLearnStatObjsSpeed, kZuCellFloatToInt),
    ZU_FG_FIELD(224, bgGhostObjSuppressionTime, kZuCellFloatToInt),
    ZU_FG_FIELD(225, prop225, kZuCellFloatToInt),
    ZU_FG_FIELD(209, bgCheckForLightChanges, kZuCellInt),
    ZU_FG_FIELD(211, bgCheckForCtd, kZuCellInt),
    ZU_FG_FIELD(213, bgLearnStationaryObjs, kZuCellInt),
    ZU_FG_FIELD(223, bgGhostObjSuppressionEnabled, kZuCellInt),
};
#undef ZU_FG_FIELD
constexpr int kManagerCount = static_cast<int>(sizeof(kManagerProperties) / sizeof(kManagerProperties[0]));

// A cell is an untyped four-byte slot, so the float is copied out rather than read through a cast
// pointer, which would break the aliasing and alignment rules.
float cellFloat(const void* cell) {
  float f;
  std::memcpy(&f, cell, 4);
  return f;
}

// Float cells of 114 and 215, stored as unsigned integers (a negative value gives 0).
zuEngineResult storeUnsigned(uint32_t* field, const void* cell) {
  const float f = cellFloat(cell);
  // Converting a float outside the target range is undefined in C++, so NaN, the infinities and
  // anything from 2^32 up are refused before the cast, and the field keeps its value. A cell of
  // 7.9 stores 7, and -3 stores 0.
  if (!std::isfinite(f) || f >= 4294967296.0f) return ZU_RESULT_BAD_ARG;
  *field = f <= 0.0f ? 0u : static_cast<uint32_t>(f);
  return ZU_RESULT_OK;
}

// The inverse of storeUnsigned: the signed field is read as its unsigned bit pattern, so a stored
// value above 2147483647 comes back positive. A float holds integers exactly only up to 2^24;
// larger ones are rounded.
void loadUnsigned(int32_t field, void* cell) {
  const float f = static_cast<float>(static_cast<uint32_t>(field));
  std::memcpy(cell, &f, 4);
}

// The extractors that are not built answer "not supported" to every call.
constexpr zuEngineResult kNotBuilt = ZU_RESULT_NOT_SUPPORTED;

zuEngineResult adaptiveSetProperty(zuInputData* s, int id, const void* cell) {
  return zuFGManager_ABFG_SetProperty(s, id, cell);
}

zuEngineResult adaptiveGetProperty(const zuInputData* s, int id, void* cell) {
  return zuFGManager_ABFG_GetProperty(s, id, cell);
}

// True for 162, 228 to 231, 233 and 234. These ids go to the adaptive model's settings whichever
// extractor is active, while 232 is left to the dispatch on prop114.
bool isAdaptiveOwnId(int id) { return id == 162 || id == 231 || (id >= 228 && id <= 234 && id != 232); }

// The guard for the public calls: once it holds, inputData and commonData may be dereferenced
// without further tests. Other members, such as the images and the storage, can still be null.
bool isBound(const zuFGManager* m) {
  return m && m->allData && m->allData->inputData && m->allData->commonData;
}

// The three storage flags the learn step and every relearn clear.
void clearStorageRegionFlags(zuAllData* data) {
  // A missing storage or extension is not an error here; there are simply no flags to clear.
  if (!data || !data->commonData || !data->commonData->storage) return;
  zuCommonStorageExt* ext = data->commonData->storage->ext;
  if (!ext) return;
  ext->regionMaskValid = 0;
  ext->regionCellMaskValid = 0;
  ext->objectFootprintValid = 0;
}

// Tests that a buffer exists, not its format, so callers that index pixels must still compare
// sizes.
bool hasPixels(const ZuImage* img) { return img && img->imageData && img->imageSize > 0; }

void zeroImage(ZuImage* img) {
  if (hasPixels(img)) std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
}

// Both foreground masks become 0 where the ignore mask is set (when it is enabled).
void clearUnderIgnoreMask(zuAllData* data) {
  // Works in place and treats all three images as one byte per pixel. A non-zero ignore pixel
  // clears the mask pixel, and every other pixel keeps its value.
  const zuCommonData* c = data->commonData;
  const ZuImage* ignore = c->ignoreMask;
  if (!data->inputData->ignoreMaskEnabled || !hasPixels(ignore)) return;
  for (ZuImage* mask : {c->fgMask, c->fgMask2}) {
    // A mask that is missing or differs in size is skipped on its own, so the other one is still
    // cleared. Equal sizes are what keep the shared x and y index inside both images.
    if (!hasPixels(mask) || mask->width != ignore->width || mask->height != ignore->height)
      continue;
    for (int y = 0; y < mask->height; ++y) {
      // Rows are addressed through each image's own widthStep, because rows may be padded and the
      // two strides need not be equal.
      const uint8_t* g = reinterpret_cast<const uint8_t*>(ignore->imageData) + y * ignore->widthStep;
      uint8_t* p = reinterpret_cast<uint8_t*>(mask->imageData) + y * mask->widthStep;
      for (int x = 0; x < mask->width; ++x)
        if (g[x]) p[x] = 0;
    }
  }
}

// Counts every non-zero byte once, whatever its value, so a row of 0, 1, 255 adds 2. The mask must
// have pixels; the caller checks that.
int countForeground(const ZuImage* mask) {
  int n = 0;
  for (int y = 0; y < mask->height; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(mask->imageData) + y * mask->widthStep;
    for (int x = 0; x < mask->width; ++x) n += p[x] != 0;
  }
  return n;
}

// The adaptive model learns Y Cr Cb: a BGR picture is converted first.
zuEngineResult adaptiveLearnBgr(zuFGManager_ABFG* model, const ZuImage* bgr) {
  if (!model || !model->allData) return ZU_RESULT_NULL;
  const int w = model->grid.width, h = model->grid.height;
  // The picture must match the model's grid exactly, since it is not resized. The size test
  // multiplies in 64 bits so that a large stride cannot overflow. For a 320 x 240 grid the stride
  // must be at least 960, and with that stride imageSize must be at least 230400.
  if (bgr->width != w || bgr->height != h || bgr->depth != static_cast<int>(IPL_DEPTH_8U) ||
      bgr->nChannels != 3 || bgr->widthStep < 3 * w ||
      static_cast<int64_t>(bgr->imageSize) < static_cast<int64_t>(bgr->widthStep) * h)
    return ZU_RESULT_BAD_ARG;
  ZuImage* ycc = nullptr;
  if (zuImageAlloc_Create(&ycc, w, h, IPL_DEPTH_8U, 3) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = ZU_RESULT_FAIL;
  // OpenCV reports errors by throwing. Catching here turns that into a result code and lets
  // control reach the release of the temporary image below.
  try {
    cvCvtColor(bgr, ycc, CV_BGR2YCrCb);
    r = zuFGManager_ABFG_LearnBackground(model, ycc);
  } catch (const cv::Exception&) {
    r = ZU_RESULT_FAIL;
  }
  zuImageAlloc_Release(&ycc);
  return r;
}

// Comparing nSize with the size of IplImage is the usual check that a pointer really addresses an
// image header. Dimensions and format are not checked here.
bool validImageHeader(const ZuImage* img) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData;
}

// Initialises one extractor for the current format.
zuEngineResult initExtractor(zuFGManager* m, int extractor) {
  // Starts an extractor but does not select it: prop114 is left to the callers, which write it
  // only after success. The binding in m->allData must already be set, because it is handed on to
  // the extractor.
  switch (extractor) {
    case kZuFGBlock: return zuFGManager_BFG_SetVideoFormat(m->bfg, m->allData);
    case kZuFGFrameDiff: return zuFGManager_NFD_SetVideoFormat(m->nfd, m->allData);
    case kZuFGSample: return zuFGManager_ViBe_SetVideoFormat(m->vibe, m->allData);
    case kZuFGAdaptive: return zuFGManager_ABFG_SetVideoFormat(m->abfg, m->allData);
    default: return kNotBuilt;
  }
}

}  // namespace

// ---- lifecycle ----

zuEngineResult zuFGManager_Create(zuFGManager** manager) {
  if (!manager) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager));
  if (!p) return ZU_RESULT_NO_MEMORY;
  // The zero fill is part of the setup: a null allData is what isBound reads as not bound, the
  // extractor slots start empty, and userMode starts at 0.
  std::memset(p, 0, sizeof(zuFGManager));
  zuFGManager* m = static_cast<zuFGManager*>(p);
  *manager = m;
  // The four create results are not passed on, so the manager can exist with an empty slot. That
  // is why code using a slot directly has to test it first.
  zuFGManager_ABFG_Create(&m->abfg);  // a failure leaves the slot empty
  zuFGManager_BFG_Create(&m->bfg);
  zuFGManager_NFD_Create(&m->nfd);
  zuFGManager_ViBe_Create(&m->vibe);
  return ZU_RESULT_OK;
}

// Releasing nothing counts as success, and the caller's pointer is nulled at the end, so a second
// call does nothing. The extractors go first because their pointers live in the record being
// freed.
zuEngineResult zuFGManager_Release(zuFGManager** manager) {
  if (!manager || !*manager) return ZU_RESULT_OK;
  zuFGManager_ABFG_Release(&(*manager)->abfg);
  zuFGManager_BFG_Release(&(*manager)->bfg);
  zuFGManager_NFD_Release(&(*manager)->nfd);
  zuFGManager_ViBe_Release(&(*manager)->vibe);
  void* p = *manager;
  zuMemFree(&p);
  *manager = nullptr;
  return ZU_RESULT_OK;
}

// Drops the per-format data but keeps the extractor objects and the binding, so an extractor can
// be initialised again without a new create.
zuEngineResult zuFGManager_Clear(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  if (manager->abfg) zuFGManager_ABFG_Clear(manager->abfg);
  if (manager->bfg) zuFGManager_BFG_Clear(manager->bfg);
  if (manager->nfd) zuFGManager_NFD_Clear(manager->nfd);
  if (manager->vibe) zuFGManager_ViBe_Clear(manager->vibe);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  // The foreground group.
  s->prop122 = 1;
  s->prop114 = 0;
  s->prop10011 = 0;
  s->bgLearnStationaryObjs = 1;
  s->prop215 = 0;
  // The same triple that zuFGManager_UpdateParams writes for every preset other than 8 and 9, so
  // it agrees with the prop215 of 0 set above.
  s->bgPresetValues[0] = 150;
  s->bgPresetValues[1] = 45;
  s->bgPresetValues[2] = 50;
  s->bgLearnStatObjsSpeed = 60;
  s->prop225 = 600;
  s->bgCheckForLightChanges = 1;
  s->bgCheckForCtd = 1;
  s->fgReserved[0] = s->fgReserved[1] = 0;
  s->prop226 = 0;
  s->prop159 = 0;
  s->fgWord1000 = 1000;
  s->bgGhostObjSuppressionEnabled = 0;
  s->bgGhostObjSuppressionTime = 5000;
  s->detectionThreadNum = 1;
  s->blockWords[0] = 3;
  zuFGManager_ABFG_SetDefaults(s);
  // The block model, the texture extractor, the light-change detector, the sample model.
  zuFGManager_BFG_SetDefaults(s);
  zuFGManager_TextureFg_SetDefaults(s);
  zuLightChange_SetDefaults(s);
  zuFGManager_NFD_SetDefaults(s);
  zuFGManager_ViBe_SetDefaults(s);
  // The minimum object sizes come with the validation defaults, written later: until then the
  // motion cell size keeps its default.
  const int32_t cellSize = s->blockWords[1];
  // Has to run after all the group defaults, because it derives values from prop215, prop232, the
  // sensitivity and the camera settings.
  zuFGManager_UpdateParams(s);
  // With minimum sizes of 0 the derivation would replace the cell size by one based on prop232
  // alone, so the saved value is put back. The condition is written as a negated "greater than" so
  // that a NaN size also counts as not set.
  if (!(s->objOtherWidthMin > 0.0f && s->objOtherHeightMin > 0.0f)) s->blockWords[1] = cellSize;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_SetVideoFormat(zuFGManager* manager, zuAllData* data) {
  if (!manager || !data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  // Cleared while the old binding is still in place, before allData is replaced.
  zuFGManager_Clear(manager);
  manager->allData = data;
  // The current extractor is passed as a float cell because that is how property 114 is read. The
  // extractor values 0, 3, 9 and 10 are exact in a float.
  const float current = static_cast<float>(static_cast<uint32_t>(data->inputData->prop114));
  // Setting 114 to its present value reuses the whole switch sequence: drop the cached background,
  // clear, initialise. The binding above must come first, since the setter refuses an unbound
  // manager.
  zuFGManager_SetProperty(manager, 114, &current, nullptr);  // its result is not the format's
  return ZU_RESULT_OK;
}

// ---- per frame ----

zuEngineResult zuFGManager_Process_int(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_OK;
  zuAllData* data = manager->allData;
  zuCommonData* c = data->commonData;
  const zuInputData* s = data->inputData;
  // With prop122 at 0 neither the pre-steps nor an extractor runs, and the foreground mask is
  // emptied so that the last frame's result does not linger.
  if (!s->prop122) {
    zeroImage(c->fgMask);
    return ZU_RESULT_OK;
  }
  // The optional pre-steps (their results are not the frame's).
  if (s->prop159) zuFGManager_CheckBrightening(manager);
  if (s->prop476) zuFGManager_EstimateObjectSize(manager);
  zuEngineResult r = ZU_RESULT_OK;
  // An extractor value without a case leaves r at OK, so the frame goes on to the ignore mask and
  // the count with whatever the masks hold.
  switch (s->prop114) {
    case kZuFGBlock: r = zuFGManager_BFG_Process(manager->bfg); break;
    case kZuFGFrameDiff: r = zuFGManager_NFD_Process(manager->nfd); break;
    case kZuFGSample: r = zuFGManager_ViBe_Process(manager->vibe); break;
    case kZuFGAdaptive: r = zuFGManager_ABFG_Process(manager->abfg); break;
    default: break;  // no extractor runs
  }
  if (r != ZU_RESULT_OK) {
    // A failed frame hands no stale mask on.
    zeroImage(c->fgMask);
    zeroImage(c->fgMask2);
    c->fgPixelCount = 0;
    return ZU_RESULT_OK;
  }
  // Must come before the count, otherwise ignored pixels would be included in fgPixelCount.
  clearUnderIgnoreMask(data);
  if (hasPixels(c->fgMask)) c->fgPixelCount = countForeground(c->fgMask);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_Learn_int(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_OK;
  // Done for every extractor, not just the block model, since the learn step is the point in the
  // frame where these flags are reset.
  clearStorageRegionFlags(manager->allData);
  if (manager->allData->inputData->prop114 == kZuFGBlock && manager->bfg)
    zuFGManager_BFG_ContinuousLearn(manager->bfg);
  // Placed after the learning so that anything written to the masks under the ignore area by then
  // is cleared as well.
  clearUnderIgnoreMask(manager->allData);
  return ZU_RESULT_OK;
}

// ---- host requests ----

zuEngineResult zuFGManager_RelearnBG(zuFGManager* manager) {
  if (!manager) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_NULL;
  const zuInputData* s = manager->allData->inputData;
  // While prop122 is 0 the request reports success without touching a model.
  if (!s->prop122) return ZU_RESULT_OK;
  switch (s->prop114) {
    case kZuFGBlock: return manager->bfg ? zuFGManager_BFG_Relearn(manager->bfg) : ZU_RESULT_NULL;
    case kZuFGSample: return zuFGManager_ViBe_Relearn(manager->vibe);
    case kZuFGAdaptive: return zuFGManager_ABFG_Relearn(manager->abfg);
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

// The picture arrives as BGR. The sample model takes it as it is, while the adaptive model needs
// it converted, hence the detour through adaptiveLearnBgr.
zuEngineResult zuFGManager_LearnBackGround_RGB24(zuFGManager* manager, const ZuImage* frame) {
  if (!manager || !validImageHeader(frame) || !isBound(manager)) return ZU_RESULT_NULL;
  switch (manager->allData->inputData->prop114) {
    case kZuFGBlock:
      return manager->bfg ? zuFGManager_BFG_LearnBackGround_RGB24(manager->bfg, frame)
                          : ZU_RESULT_NULL;
    case kZuFGSample: return zuFGManager_ViBe_FillFromBgr(manager->vibe, frame);
    case kZuFGAdaptive: return adaptiveLearnBgr(manager->abfg, frame);
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

// Unlike the RGB24 call, this one passes the frame to the adaptive model unconverted, so it must
// already be Y Cr Cb. The sample model is not served here.
zuEngineResult zuFGManager_LearnBackground(zuFGManager* manager, const ZuImage* colorFrame) {
  if (!manager || !validImageHeader(colorFrame) || !isBound(manager)) return ZU_RESULT_NULL;
  switch (manager->allData->inputData->prop114) {
    case kZuFGBlock:
      return manager->bfg ? zuFGManager_BFG_LearnBackground(manager->bfg, colorFrame)
                          : ZU_RESULT_NULL;
    case kZuFGAdaptive: return zuFGManager_ABFG_LearnBackground(manager->abfg, colorFrame);
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

// ---- queries ----

zuEngineResult zuFGManager_GetLearnState(zuFGManager* manager, int* state) {
  if (!manager || !state) return ZU_RESULT_NULL;
  *state = 0;
  if (!isBound(manager)) return ZU_RESULT_OK;
  const zuInputData* s = manager->allData->inputData;
  switch (s->prop114) {
    case kZuFGBlock: {
      const zuFGManager_BFG* model = zuFGManager_GetBlockModel(manager);
      // While initial learning is incomplete the state is 1 even if continuous learning is on.
      // Afterwards that setting alone chooses between 2 and 0.
      if (model) *state = !model->learned ? 1 : s->bgContinuousLearning ? 2 : 0;
      break;
    }
    case kZuFGAdaptive: {
      const zuFGManager_ABFG* model = manager->abfg;
      // A bound adaptive model reports 1 or 2, never 0, because it goes on adapting after its
      // learn time.
      if (model && model->allData) *state = model->learned ? 2 : 1;
      break;
    }
    case kZuFGSample: {
      // The refresh period runs from the first frame for the block model's learn time.
      const zuFGManager_ViBe* model = manager->vibe;
      if (!model || !model->allData || !model->samples) break;
      uint32_t now = 0;
      zuEngineClock_GetNow(&manager->allData->commonData->clock, &now);
      // The unsigned difference stays right when the millisecond clock wraps: a start of
      // 4294967000 and a present time of 200 give 496 elapsed. With a period of 500 that is still
      // state 1; at exactly 500 it becomes 2. A model that has not seen its first frame has no
      // start time yet, so started is tested first.
      const uint32_t period = zu_bfg::msFromFloat(s->bgInitialLearnTimeBlock);
      *state = !model->started || period > now - model->startMs ? 1 : 2;
      break;
    }
    default: break;  // the frame-difference extractor has no model to learn
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_IsBackgroundLearned(zuFGManager* manager, int* learned) {
  if (!manager || !learned) return ZU_RESULT_NULL;
  // Only the block model has an initial learning to wait for here, so any other active extractor
  // answers 1 at once. An unbound manager falls through to the block model's own answer.
  if (isBound(manager) && manager->allData->inputData->prop114 != kZuFGBlock) {
    *learned = 1;
    return ZU_RESULT_OK;
  }
  if (!manager->bfg) return ZU_RESULT_NULL;
  return zuFGManager_BFG_IsBackgroundLearned(manager->bfg, learned);
}

zuEngineResult zuFGManager_GetBackgroundImage(zuFGManager* manager, ZuImage** image) {
  if (!manager || !image) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_NULL;
  switch (manager->allData->inputData->prop114) {
    case kZuFGBlock:
      return manager->bfg ? zuFGManager_BFG_GetBackgroundImage(manager->bfg, image)
                          : ZU_RESULT_NULL;
    case kZuFGSample: return zuFGManager_ViBe_GetBackgroundImage(manager->vibe, image);
    case kZuFGAdaptive: return zuFGManager_ABFG_GetBackgroundImage(manager->abfg, image);
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

// The choice depends on whether the block model is bound, not on prop114. In the -1 branch a null
// changed pointer is accepted and still gives OK.
zuEngineResult zuFGManager_IsBackgroundChanged(zuFGManager* manager, int* changed) {
  if (!manager) return ZU_RESULT_NULL;
  zuFGManager_BFG* model = zuFGManager_GetBlockModel(manager);
  if (model) return zuFGManager_BFG_IsBackgroundChanged(model, changed);
  if (changed) *changed = -1;
  return ZU_RESULT_OK;
}

// Binding is judged by the model's own allData, not the manager's, so a model that was created but
// never initialised gives null.
zuFGManager_BFG* zuFGManager_GetBlockModel(const zuFGManager* manager) {
  if (!manager || !manager->bfg || !manager->bfg->allData) return nullptr;
  return manager->bfg;
}

// ---- properties ----

zuEngineResult zuFGManager_GetProperty(zuFGManager* manager, int id, void* cell, int) {
  if (!cell || !manager) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_NULL;
  const zuInputData* s = manager->allData->inputData;
  // The user mode is worked out from the present settings instead of being read back, so it stays
  // correct after a direct change of 114 or 160. With the block extractor active, prop160 above 0
  // gives mode 1, otherwise mode 0.
  if (id == 103) {
    // No user mode names the frame-difference and sample extractors: the one last set.
    int32_t mode;
    switch (s->prop114) {
      case kZuFGAdaptive: mode = 2; break;
      case kZuFGBlock: mode = s->prop160 > 0 ? 1 : 0; break;
      default: mode = manager->userMode; break;
    }
    std::memcpy(cell, &mode, 4);
    return ZU_RESULT_OK;
  }
  // These two use float cells with unsigned meaning, which the table's conversion kinds do not
  // cover, so they are handled before the table lookup.
  if (id == 114 || id == 215) {
    loadUnsigned(id == 114 ? s->prop114 : s->prop215, cell);
    return ZU_RESULT_OK;
  }
  if (id == 160 || id == 161) return zuFGManager_TextureFg_GetProperty(s, id, cell);
  if (zuPropertyCell_Find(kManagerProperties, kManagerCount, id))
    return zuPropertyCell_GetFrom(kManagerProperties, kManagerCount, s, id, cell);
  // The order of the tests matters: ids that belong to the manager, the texture extractor or the
  // adaptive model are settled before the dispatch on prop114, so they read the same in every
  // mode.
  if (isAdaptiveOwnId(id)) return adaptiveGetProperty(s, id, cell);
  // The block model's settings are stored while another extractor runs but are not that
  // extractor's: their get fails there. The sample model's refresh period is the block model's
  // learn time, so 201 is its own.
  switch (s->prop114) {
    case kZuFGBlock: return zuFGManager_BFG_GetProperty(s, id, cell);
    case kZuFGAdaptive: return adaptiveGetProperty(s, id, cell);
    case kZuFGSample:
      return id == 201 ? zuFGManager_BFG_GetProperty(s, id, cell) : ZU_RESULT_NOT_SUPPORTED;
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

zuEngineResult zuFGManager_SetProperty(zuFGManager* manager, int id, const void* cell, void*) {
  if (!manager || !cell) return ZU_RESULT_NULL;
  if (!isBound(manager)) return ZU_RESULT_NULL;
  zuInputData* s = manager->allData->inputData;
  if (id == 103) {
    int32_t mode;
    std::memcpy(&mode, cell, 4);
    // Mode 0 is the block model alone, 1 the block model with the texture extractor, 2 the
    // adaptive model. The cell holds an integer here, unlike the float cell of 114.
    if (mode < 0 || mode > 2) return ZU_RESULT_NOT_SUPPORTED;
    // Initialised before anything is stored, so a failure leaves prop114, the user mode and the
    // texture setting as they were.
    const zuEngineResult r = initExtractor(manager, mode == 2 ? kZuFGAdaptive : kZuFGBlock);
    if (r != ZU_RESULT_OK) return r;
    s->prop114 = mode == 2 ? kZuFGAdaptive : kZuFGBlock;
    manager->userMode = mode;
    // Modes 0 and 2 write 0, which switches the texture setting off again after mode 1. The getter
    // depends on this to tell mode 0 from mode 1.
    const int32_t texture = mode == 1 ? 1 : 0;
    zuFGManager_TextureFg_SetProperty(s, 160, &texture);
    return ZU_RESULT_OK;
  }
  if (id == 114) {
    const float f = cellFloat(cell);
    if (!std::isfinite(f)) return ZU_RESULT_BAD_ARG;
    // The range is tested first because casting an out-of-range float to int is undefined. Such
    // values become -1, which is no extractor and is refused below. The cast drops the fraction,
    // so 3.7 selects extractor 3.
    const int v = f >= -2147483648.0f && f < 2147483648.0f ? static_cast<int>(f) : -1;
    if (v != kZuFGBlock && v != kZuFGFrameDiff && v != kZuFGSample && v != kZuFGAdaptive)
      return ZU_RESULT_NOT_SUPPORTED;
    // The storage may cache the background image the clear releases.
    zu_bfg::dropStorageBackground(manager->allData);
    // Every extractor is cleared, not just the one being left, so after a switch only the newly
    // initialised one holds per-format data.
    if (zuFGManager_Clear(manager) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    const zuEngineResult r = initExtractor(manager, v);
    if (r == ZU_RESULT_OK) s->prop114 = v;
    return r;
  }
  if (id == 215) {
    uint32_t v = 0;
    // Converted into a local first, so a refused cell changes neither the preset nor the values
    // derived from it.
    const zuEngineResult r = storeUnsigned(&v, cell);
    if (r != ZU_RESULT_OK) return r;
    // The preset only takes effect through zuFGManager_UpdateParams, so the derived values must be
    // recomputed right after it is stored.
    s->prop215 = static_cast<int32_t>(v);
    zuFGManager_UpdateParams(s);
    return ZU_RESULT_OK;
  }
  if (id == 160 || id == 161) return zuFGManager_TextureFg_SetProperty(s, id, cell);
  if (zuPropertyCell_Find(kManagerProperties, kManagerCount, id))
    return zuPropertyCell_SetIn(kManagerProperties, kManagerCount, s, id, cell);
  if (isAdaptiveOwnId(id)) return adaptiveSetProperty(s, id, cell);
  switch (s->prop114) {
    case kZuFGBlock: return zuFGManager_BFG_SetProperty(s, id, cell);
    case kZuFGAdaptive: {
      // The adaptive model gets the first say because some ids, such as 201, mean its own setting
      // in this mode. Only "not supported" passes the id on; a rejected value is returned as an
      // error and does not reach the block model's settings.
      const zuEngineResult r = adaptiveSetProperty(s, id, cell);
      // The block model's own settings are kept for when it runs again.
      return r == ZU_RESULT_NOT_SUPPORTED ? zuFGManager_BFG_SetProperty(s, id, cell) : r;
    }
    // Both store into the block model's settings. The sample model uses one of them itself: the
    // learn time, as its refresh period.
    case kZuFGFrameDiff:
    case kZuFGSample: return zuFGManager_BFG_SetProperty(s, id, cell);
    default: return ZU_RESULT_NOT_SUPPORTED;
  }
}

// Skips the dispatch on prop114, so a caller can read a block model setting that
// zuFGManager_GetProperty refuses while another extractor runs.
zuEngineResult zuFGManager_GetBlockModelSetting(const zuFGManager* manager, int id, void* cell) {
  if (!cell || !isBound(manager)) return ZU_RESULT_NULL;
  return zuFGManager_BFG_GetProperty(manager->allData->inputData, id, cell);
}

zuEngineResult zuFGManager_UpdateParams(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  const bool wide = s->cameraFieldOfView == 2 && s->cameraView == 1;
  // The factor prop475 applies only to the wide view, and a non-finite one is replaced by 1.
  const double scale = wide && std::isfinite(s->prop475) ? s->prop475 : 1.0;
  int c = s->prop232;
  // Scales and truncates; there is no division by 100. The product is clamped to the int range
  // before the cast, which would otherwise be undefined, and a non-finite product gives 0. With a
  // scale of 1.5, a size of 5.0 gives 7.
  auto percent = [scale](float v) {
    const double p = scale * static_cast<double>(v);
    if (!std::isfinite(p)) return 0;
    return static_cast<int>(std::max(-2147483648.0, std::min(2147483647.0, p)));
  };
  const int a = percent(s->objOtherHeightMin), b = percent(s->objOtherWidthMin);
  // The smaller of the two minimum sizes raises the cell size above prop232, but to no more than
  // 11. With prop232 at 4, sizes 20 and 8 give 8, and sizes 20 and 30 give 11. If the smaller size
  // does not exceed prop232, prop232 stands, even above 11.
  if (std::min(a, b) > c) c = std::min({a, b, 11});
  const uint32_t preset = static_cast<uint32_t>(s->prop215);
  s->blockWords[2] = 10;
  if (preset == 8) {
    s->bgPresetValues[0] = 150, s->bgPresetValues[1] = 35, s->bgPresetValues[2] = 50;
  } else if (preset == 9) {
    s->bgPresetValues[0] = 5, s->bgPresetValues[1] = 15, s->bgPresetValues[2] = 20;
  } else {
    s->bgPresetValues[0] = 150, s->bgPresetValues[1] = 45, s->bgPresetValues[2] = 50;
  }
  // In the wide view the sensitivity replaces the middle value of whichever preset was chosen, so
  // this must follow the preset branches. The result is 120 minus the sensitivity, kept within 30
  // to 45: 50 gives 45, 80 gives 40 and 100 gives 30. The subtraction is done in 64 bits so that
  // no sensitivity can overflow it.
  if (wide)
    s->bgPresetValues[1] = static_cast<int32_t>(
        std::max<int64_t>(30, std::min<int64_t>(45, 120 - static_cast<int64_t>(s->sensitivity))));
  if (c != s->blockWords[1]) {
    const int W = s->internalWidth, H = s->internalHeight;
    if (W > 0 && H > 0) {
      // Each bound is the smallest whole number greater than 100 divided by the dimension, so
      // small pictures force larger cells: a width of 320 gives 1, 80 gives 2 and 50 gives 3. The
      // largest of both bounds and c is stored.
      const int fromW = static_cast<int>(100.0 / W + 1.0), fromH = static_cast<int>(100.0 / H + 1.0);
      s->blockWords[1] = std::max({c, fromW, fromH});
    } else {
      // Before a video format is known there are no dimensions to divide by, so the value is
      // stored without the lower bounds.
      s->blockWords[1] = c;
    }
  }
  return ZU_RESULT_OK;
}
