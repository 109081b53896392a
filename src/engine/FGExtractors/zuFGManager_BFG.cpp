// The block background model's record and control flow.
#include "FGExtractors/zuFGManager_BFG.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuFGManager_BFG_Create(zuFGManager_BFG** slot) {
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_BFG));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuFGManager_BFG));
  *slot = static_cast<zuFGManager_BFG*>(p);
  return ZU_RESULT_OK;
}
