// Placeholder kernels of the sparse colour histogram model until they arrive: the entry image and
// the background colours exist, every other kernel answers "not supported".
#include <cstring>

#include "FGExtractors/zuFGManager_BFG.h"
#include "zuImageAlloc.h"

zuEngineResult zuFGManager_BFG_AllocHistograms(int w, int h, ZuImage** slot) {
  if (!slot) return ZU_RESULT_NULL;
  if (*slot) zuImageAlloc_Release(slot);
  return zuImageAlloc_Create(slot, w * kZuBFGHistBytes, h, IPL_DEPTH_8U, 1) == ZU_RESULT_OK
             ? ZU_RESULT_OK
             : ZU_RESULT_NO_MEMORY;
}
zuEngineResult zuFGManager_BFG_LearnHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_AddFrameToHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_BuildHistograms(zuFGManager_BFG*, const ZuImage*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_DecayHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_UpdateHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_UpdateChangeAge(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_ExtractHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_IsGrayScene(const ZuImage*, int*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_HistogramBackground(const ZuImage* entries, ZuImage* image) {
  if (!entries || !image) return ZU_RESULT_NULL;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(entries->imageData) + y * entries->widthStep;
    uint8_t* d = reinterpret_cast<uint8_t*>(image->imageData) + y * image->widthStep;
    for (int x = 0; x < image->width; ++x) std::memcpy(d + 3 * x, e + kZuBFGHistBytes * x + 1, 3);
  }
  return ZU_RESULT_OK;
}
