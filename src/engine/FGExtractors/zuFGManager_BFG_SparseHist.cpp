// Placeholder kernels of the sparse colour histogram model until they arrive; each answers
// "not supported".
#include "FGExtractors/zuFGManager_BFG.h"

zuEngineResult zuFGManager_BFG_AllocHistograms(int, int, ZuImage**) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_LearnHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_AddFrameToHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_BuildHistograms(zuFGManager_BFG*, const ZuImage*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_DecayHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_UpdateHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_UpdateChangeAge(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_ExtractHistograms(zuFGManager_BFG*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_IsGrayScene(const ZuImage*, int*) { return ZU_RESULT_NOT_SUPPORTED; }
zuEngineResult zuFGManager_BFG_HistogramBackground(const ZuImage*, ZuImage*) { return ZU_RESULT_NOT_SUPPORTED; }
