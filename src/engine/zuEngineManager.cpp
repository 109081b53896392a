// The exported interface. Every export catches every exception at its boundary and keeps its
// message in the instance's last-error text: a host never sees one.
#include "zuengine/zuEngineManager.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <exception>

#include "FGExtractors/zuFGManager.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineGuard.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Reapply.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_simd.h"

namespace {

bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->outputData != nullptr;
}

zuFGManager* fgManagerOf(const zuEngine* e) {
  return static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]);
}

bool isValidImage(const ZuImage* img) {
  return img != nullptr && img->imageData != nullptr && img->width > 0 && img->height > 0;
}

// 4:2:2 formats halve the width, 4:2:0 formats the width and the height.
bool subsamplesWidth(int fmt) {
  return fmt == 1 || fmt == 2 || fmt == 3 || fmt == 4 || fmt == 5 || fmt == 6 || fmt == 8;
}
bool subsamplesHeight(int fmt) { return fmt == 1 || fmt == 5 || fmt == 8; }

}  // namespace

zuEngineResult zuEngineManager_UpdateSensitivity(zuEngine* e) {
  if (e == nullptr || e->allData == nullptr || e->allData->inputData == nullptr ||
      e->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  const zuCommonData* c = e->allData->commonData;
  const float area = static_cast<float>(c->internalWidth) * static_cast<float>(c->internalHeight);
  float k = (area - 128000.0f) * -1.7857143e-7f;
  k = k < 0.0f ? 0.0f : (k > 0.2f ? 0.2f : k);
  float threshold = 0.45f;
  if (s->sensitivity >= 80) {
    const int sensitivity = s->sensitivity < 100 ? s->sensitivity : 100;
    threshold = 0.45f - k * static_cast<float>(sensitivity - 80);
  }
  if (threshold <= 0.1f) threshold = 0.1f;
  s->prop483 = threshold;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineManager_ApplyVideoFormat(zuEngine* e, int pixelFormat, int width, int height,
                                                int scalePreset) {
  if (!isSetUp(e) || e->defaults == nullptr) return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  // Settings made under a real format are carried over to the new one; without their copy
  // nothing is changed.
  zuSavedSettings* saved = nullptr;
  if (s->width > 1 && s->height >= 2 && zuEngineManager_SaveSettings(e, &saved) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  struct Release {
    zuSavedSettings** saved;
    ~Release() { zuEngineManager_ReleaseSavedSettings(saved); }
  } release{&saved};
  // The scale mode survives the defaults, like the fixed scale factor, once there was a format.
  const int scaleMode = s->prop10008;
  const bool keepMode = s->width >= 1;
  s->videoScaleFactor = scalePreset;
  // The camera view, field of view, sensor type and source rate return to their defaults with
  // the new size and pixel format.
  zuInputFormat format{};
  zuEngine_GetInputFormat(e->defaults, &format);
  format.width = width;
  format.height = height;
  format.pixelFormat = pixelFormat;
  zuEngine_SetInputFormat(e, &format);
  const zuEngineResult r = zuEngine_SetVideoFormat(e, keepMode ? &scaleMode : nullptr);
  // The threshold follows the new internal size and the sensitivity the host had, so it is
  // derived after the re-apply (which would otherwise restore the old size's value).
  const zuEngineResult reapplied =
      saved != nullptr ? zuEngineManager_ReapplySettings(e, saved) : ZU_RESULT_OK;
  zuEngineManager_UpdateSensitivity(e);
  return r != ZU_RESULT_OK ? r : reapplied;
}

// A scale preset the set-up can scale by: 0 to 6, or any when a fixed factor replaces it.
bool zuEngineManager_IsScalePresetUsable(const zuEngine* e, int scalePreset) {
  if (scalePreset >= 0 && scalePreset <= 6) return true;
  return scalePreset >= 0 && isSetUp(e) && e->allData->inputData->prop10019 > FLT_EPSILON;
}

extern "C" {

ZU_API zuEngine* zuEngineManager_Init(void) {
  zuEngine* engine = nullptr;
  try {
    zuSimd_Detect();
    if (zuEngine_Create(&engine) != ZU_RESULT_OK) return nullptr;
    // Every module but the optional shadow module must exist; the placeholder format (pixel
    // format 1, 1x1, preset 2) must apply.
    if (!zuEngine_IsComplete(engine) ||
        zuEngineManager_ApplyVideoFormat(engine, 1, 1, 1, 2) != ZU_RESULT_OK) {
      zuEngine_Release(&engine);
      return nullptr;
    }
    return engine;
  } catch (...) {
    try {
      if (engine != nullptr) zuEngine_Release(&engine);
    } catch (...) {
    }
    return nullptr;
  }
}

ZU_API int zuEngineManager_SetVideoFormat(zuEngine* handle, int pixelFormat, int width, int height,
                                          int scalePreset) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    if (!isSetUp(handle)) {
      zuEngineManager_UpdateSensitivity(handle);
      return ZU_RESULT_NULL;
    }
    zuEngineResult refused = ZU_RESULT_OK;
    if (width < 1 || height < 1 || width > kZuMaxFrameSide || height > kZuMaxFrameSide ||
        scalePreset < 0)
      refused = ZU_RESULT_BAD_ARG;
    else if (pixelFormat < 0 || pixelFormat > 9 ||
             !zuEngineManager_IsScalePresetUsable(handle, scalePreset))
      refused = ZU_RESULT_NOT_SUPPORTED;
    else if ((subsamplesWidth(pixelFormat) && width % 2 != 0) ||
             (subsamplesHeight(pixelFormat) && height % 2 != 0))
      refused = ZU_RESULT_BAD_ARG;
    if (refused != ZU_RESULT_OK) {
      zuEngineManager_UpdateSensitivity(handle);
      return refused;
    }
    return zuEngineManager_ApplyVideoFormat(handle, pixelFormat, width, height, scalePreset);
  });
}

ZU_API int zuEngineManager_Clear(zuEngine* handle) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    zuEngine_Clear(handle);
    return ZU_RESULT_OK;
  });
}

ZU_API int zuEngineManager_RelearnBG(zuEngine* handle) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    zuFGManager_RelearnBG(fgManagerOf(handle));
    return ZU_RESULT_OK;
  });
}

ZU_API int zuEngineManager_LearnBackground(zuEngine* handle, iImage* plane1, iImage* plane2,
                                           iImage* plane3) {
  if (!isSetUp(handle)) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    const zuEngineResult checked = zuEngineManager_CheckPlanes(handle, plane1, plane2, plane3);
    if (checked != ZU_RESULT_OK) return checked;
    zuCommonStorage* storage =
        static_cast<zuCommonStorage*>(handle->modules[ZU_SLOT_COMMON_STORAGE]);
    if (storage == nullptr) return ZU_RESULT_NULL;
    // The planes are new: the colour conversions cached for the last frame are stale.
    storage->colorValid = 0;
    storage->bgrValid = 0;
    ZuImage* color = nullptr;
    const zuEngineResult got = zuCommonStorage_GetColorImage(handle->allData, &color);
    if (got != ZU_RESULT_OK) return got;
    if (!isValidImage(color)) return ZU_RESULT_NULL;
    return zuFGManager_LearnBackground(fgManagerOf(handle), color);
  });
}

ZU_API int zuEngineManager_LearnBackGround_RGB24(zuEngine* handle, iImage* rgb) {
  if (!isSetUp(handle) || handle->allData->commonData == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
    ZuImage* learn = handle->allData->commonData->learnFrame;
    if (!isValidImage(learn) || learn->nChannels != 3 || learn->depth != IPL_DEPTH_8U)
      return ZU_RESULT_NULL;
    ZuImage header;
    const int wrapped = iImage_WrapAsZuImage(rgb, &header);
    if (wrapped != 1) return wrapped;
    if (header.nChannels != 3) return ZU_RESULT_BAD_ARG;
    if (header.width == learn->width && header.height == learn->height)
      cvCopy(&header, learn);
    else
      cvResize(&header, learn, CV_INTER_NN);
    return zuFGManager_LearnBackGround_RGB24(fgManagerOf(handle), learn);
  });
}

ZU_API int zuEngineManager_GetLastError(zuEngine* handle, char* buf, int size, int* length) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                 [&]() -> int { return zuEngine_GetLastError(handle, buf, size, length); });
}

ZU_API int zuEngineManager_Release(zuEngine** handle) {
  if (handle == nullptr || *handle == nullptr) return ZU_RESULT_OK;
  zuEngine* engine = *handle;
  if (!isSetUp(engine)) return ZU_RESULT_NULL;
  try {
    // The host's handle variable keeps its value; the host discards it itself.
    zuEngine_Release(&engine);
    return ZU_RESULT_OK;
  } catch (...) {
    return ZU_RESULT_FAIL;
  }
}

}  // extern "C"
