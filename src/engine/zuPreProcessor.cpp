/*
 * Aligns each frame with the learned block background before later stages use it. Process runs the
 * gated stabilisation and then finishes the storage's frame start. Stabilize fetches the frame's
 * gray image and the background's, lets FindShift compare them at 25 displacements, and has the
 * storage shift the frame by the best one. The module keeps nothing but a pointer to the instance
 * data, so SetVideoFormat must come before Process, and Clear undoes it.
 */
#include "zuPreProcessor.h"

#include <cstring>

#include <cfloat>

#include <opencv2/core.hpp>

#include "FGExtractors/zuFGManager.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuCommonStorageUtil.h"
#include "zuEngine.h"
#include "zu_core/zu_memory_pool.h"

using zu_storage::isImage;
using zu_storage::mat;
using zu_storage::sameSize;

namespace {

// Does not test m itself, so callers check the module for null first.
bool isBound(const zuPreProcessor* m) {
  return m->allData && m->allData->inputData && m->allData->commonData;
}

// The foreground manager's block model, when the instance has a set-up one.
zuFGManager_BFG* blockModelOf(zuAllData* data) {
  const zuCommonStorage* s = data->commonData->storage;
  if (!s || !s->engine) return nullptr;
  return zuFGManager_GetBlockModel(
      static_cast<const zuFGManager*>(s->engine->modules[ZU_SLOT_FG_MANAGER]));
}

}  // namespace

zuEngineResult zuPreProcessor_Create(zuPreProcessor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuPreProcessor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // The zeroed record has a null binding, so the frame steps refuse it until SetVideoFormat has
  // run.
  std::memset(record, 0, sizeof(zuPreProcessor));
  *slot = static_cast<zuPreProcessor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_Release(zuPreProcessor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuPreProcessor_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop803 = 1;
  s->prop800 = 0;
  s->prop801 = 0;
  s->prop10008 = 1;
  s->prop802[0] = '\0';
  s->prop10026 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_SetVideoFormat(zuPreProcessor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

// Only forgets the pointer; the instance data is not freed here.
zuEngineResult zuPreProcessor_Clear(zuPreProcessor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  module->allData = nullptr;
  return ZU_RESULT_OK;
}

namespace {

zuEngineResult preprocessFrame(zuPreProcessor* module);

}  // namespace

// The frame start is finished for a bound module even when stabilisation is off or has failed, and
// the code returned is still that of the stabilisation.
zuEngineResult zuPreProcessor_Process(zuPreProcessor* module) {
  zuDbgTrace_Enter("zuPreProcessor_Process", 1);
  const zuEngineResult result = preprocessFrame(module);
  // The history ring and the motion history take this frame as stabilisation left it.
  if (module != nullptr && isBound(module)) zuCommonStorage_FinishFrameStart(module->allData);
  zuDbgTrace_Leave("zuPreProcessor_Process", 1, result);
  return result;
}

namespace {

zuEngineResult preprocessFrame(zuPreProcessor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (!isBound(module)) return ZU_RESULT_NULL;
  const zuInputData* s = module->allData->inputData;
  if (s->prop803 != 0 && s->prop800 == 0) return zuPreProcessor_StabilizeIfEnabled(module);
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuPreProcessor_StabilizeIfEnabled(zuPreProcessor* module) {
  if (module == nullptr || !isBound(module)) return ZU_RESULT_NULL;
  if (module->allData->inputData->prop801 < 1) return ZU_RESULT_OK;
  // Folds each other code into FAIL, so a null scratch image and a wrong image size look alike to
  // the caller.
  return zuPreProcessor_Stabilize(module) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuPreProcessor_Stabilize(zuPreProcessor* module) {
  if (module == nullptr || !isBound(module)) return ZU_RESULT_NULL;
  zuAllData* data = module->allData;
  if (data->commonData->ignoreMask != nullptr) return ZU_RESULT_OK;
  // Without a learned block background there is nothing to align with.
  zuFGManager_BFG* model = blockModelOf(data);
  int learned = 0;
  if (model == nullptr || zuFGManager_BFG_IsBackgroundLearned(model, &learned) != ZU_RESULT_OK ||
      learned == 0)
    return ZU_RESULT_OK;
  ZuImage* gray = nullptr;
  ZuImage* background = nullptr;
  if (zuCommonStorage_GetGrayImage(data, &gray) != ZU_RESULT_OK || gray == nullptr)
    return ZU_RESULT_FAIL;
  if (zuCommonStorage_GetBackgroundGrayImage(data, &background) != ZU_RESULT_OK ||
      background == nullptr)
    return ZU_RESULT_FAIL;
  int dx = 0, dy = 0;
  if (zuPreProcessor_FindShift(module, gray, background, &dx, &dy) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  // Reached also for (0, 0), when the frame already lies best where it is.
  zuCommonStorage_ShiftFrame(data, dx, dy);
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_FindShift(zuPreProcessor* module, const ZuImage* luminance,
                                        const ZuImage* background, int* dx, int* dy) {
  if (!module || !luminance || !background || !dx || !dy || !isBound(module))
    return ZU_RESULT_NULL;
  ZuImage* scratch = module->allData->commonData->work8U1;
  if (scratch == nullptr) return ZU_RESULT_NULL;
  // The window loses 2 pixels on each side, so 5 x 5 is the smallest size that leaves one pixel to
  // compare.
  if (!isImage(luminance, IPL_DEPTH_8U, 1) || !isImage(background, IPL_DEPTH_8U, 1) ||
      !isImage(scratch, IPL_DEPTH_8U, 1) || !sameSize(luminance, background) ||
      !sameSize(luminance, scratch) || luminance->width < 5 || luminance->height < 5)
    return ZU_RESULT_BAD_ARG;
  // A 320 x 240 frame gives a 316 x 236 window; its left edge moves from 0 to 4 in the background,
  // so the right edge ends at 320 at most and no shift reads outside.
  const int w = luminance->width - 4, h = luminance->height - 4;
  const cv::Mat frame = mat(luminance)(cv::Rect(2, 2, w, h));
  const cv::Mat bg = mat(background);
  const cv::Mat work = mat(scratch);
  double best = DBL_MAX;
  int bestX = 0, bestY = 0;
  for (int x = -2; x <= 2; ++x) {
    for (int y = -2; y <= 2; ++y) {
      const cv::Rect window(2 + x, 2 + y, w, h);
      // A view into the scratch image, already of the right size and type, so absdiff writes there
      // without allocating. The earlier content of work8U1 is lost.
      cv::Mat diff = work(window);
      cv::absdiff(frame, bg(window), diff);
      const double s = cv::sum(diff)[0];
      // The strict comparison keeps the earlier of two equal sums: if (-1, 2) and (0, 0) tie, (-1,
      // 2) is returned.
      if (s < best) {
        best = s;
        bestX = x;
        bestY = y;
      }
    }
  }
  *dx = bestX;
  *dy = bestY;
  return ZU_RESULT_OK;
}
