// The tracking-network holder's life cycle.
#include "ObjClassification/zuTrackerCNN.h"

#include <new>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuTrackerCNN_Create(zuTrackerCNN** holder) {
  if (!holder) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuTrackerCNN));
  if (!p) return ZU_RESULT_NO_MEMORY;
  try {
    *holder = new (p) zuTrackerCNN();
  } catch (...) {
    zuMemFree(&p);
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerCNN_Release(zuTrackerCNN** holder) {
  if (!holder || !*holder) return ZU_RESULT_OK;
  zuTrackerCNN* h = *holder;
  // The network goes first once the runtime exists; the holder never owns one before that.
  h->net = nullptr;
  h->~zuTrackerCNN();
  void* p = h;
  zuMemFree(&p);
  *holder = nullptr;
  return ZU_RESULT_OK;
}
