// The few property calls the frame path needs before the property dispatcher exists: the
// processing rate, the tune manager's words and the status text. The dispatcher takes these
// ids over when it comes.
#include <cmath>
#include <cstring>

#include "zuAllData.h"
#include "zuEngine.h"
#include "zuEngineTuneMgr.h"
#include "zuStatusCollector.h"
#include "zuengine/zuEngineManager.h"

namespace {

bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->commonData != nullptr && e->allData->outputData != nullptr;
}

}  // namespace

extern "C" {

ZU_API int zuEngineManager_ScalarProperty_SetValue(zuEngine* handle, int id, const void* value4) {
  if (!isSetUp(handle) || value4 == nullptr) return -2;
  try {
    zuInputData* s = handle->allData->inputData;
    float v;
    std::memcpy(&v, value4, sizeof(v));
    switch (id) {
      case I_PROP_PROCESSING_FPS:
        if (!std::isfinite(v) || v < 0.0f) return -1;
        s->processingFps = v;
        return 1;
      case 600:
      case 602:
      case 604:
        return zuEngineTuneMgr_SetProperty(
            s->tuneWords, static_cast<zuEngineTuneMgr*>(handle->modules[ZU_SLOT_TUNE_MGR]), id,
            value4);
      default:
        return -6;
    }
  } catch (...) {
    return 0;
  }
}

ZU_API int zuEngineManager_StringProperty_GetValue(zuEngine* handle, int id, char* buffer,
                                                   int bufferSize, int* length) {
  if (!isSetUp(handle) || buffer == nullptr || length == nullptr) return -2;
  if (id != I_PROP_STATUS_STRING) return -6;
  try {
    return zuStatusCollector_GetText(
        static_cast<zuStatusCollector*>(handle->modules[ZU_SLOT_STATUS_COLLECTOR]), buffer,
        bufferSize, length);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
