#include "zuStatusCollector.h"

#include <cstdio>
#include <cstring>

#include "zuAllData.h"
#include "zuEngineClock.h"
#include "zu_core/zu_memory_pool.h"

namespace {

uint32_t listCount(const zuDynArray* list) {
  return list != nullptr && list->count > 0 ? static_cast<uint32_t>(list->count) : 0u;
}

bool hasData(const zuStatusCollector* m) {
  return m != nullptr && m->allData != nullptr && m->allData->inputData != nullptr &&
         m->allData->commonData != nullptr && m->allData->outputData != nullptr;
}

// The instance has frame data (a set-video-format succeeded and no clear came since): the
// first input plane header exists.
bool hasFrameData(const zuStatusCollector* m) {
  return hasData(m) && m->allData->inputData->inputPlanes[0] != nullptr;
}

}  // namespace

zuEngineResult zuStatusCollector_Create(zuStatusCollector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuStatusCollector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuStatusCollector));
  *slot = static_cast<zuStatusCollector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Release(zuStatusCollector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  std::memset(*slot, 0, sizeof(zuStatusCollector));
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_SetVideoFormat(zuStatusCollector* m, zuAllData* allData) {
  if (m == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  std::memset(m, 0, sizeof(*m));
  m->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Clear(zuStatusCollector* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  std::memset(m, 0, sizeof(*m));
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Process(zuStatusCollector* m) {
  if (!hasData(m)) return ZU_RESULT_NULL;
  const zuCommonData* c = m->allData->commonData;
  const zuOutputData* o = m->allData->outputData;
  m->fgPixels += c->fgPixelCount > 0 ? static_cast<uint32_t>(c->fgPixelCount) : 0u;
  m->blobs += listCount(c->blobList);
  m->objects += listCount(o->objects);
  m->events += listCount(o->events);
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_GetText(zuStatusCollector* m, char* buf, int size, int* length) {
  if (buf == nullptr || length == nullptr || !hasFrameData(m)) return ZU_RESULT_NULL;
  if (size < 1) return ZU_RESULT_BAD_ARG;
  const zuCommonData* c = m->allData->commonData;
  const zuInputData* s = m->allData->inputData;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  const ZuImage* plane = s->inputPlanes[0];
  const unsigned pw = plane != nullptr ? static_cast<unsigned>(plane->width) : 0u;
  const unsigned ph = plane != nullptr ? static_cast<unsigned>(plane->height) : 0u;
  std::memset(buf, 0, static_cast<size_t>(size));
  const int n = std::snprintf(buf, static_cast<size_t>(size),
                              "ZUEDBG N=%5u T=%8u W=%ux%u I=%ux%u FG=%8u Bl=%5u Ob=%5u Ev=%5u",
                              c->processedFrames, now, static_cast<unsigned>(c->internalWidth),
                              static_cast<unsigned>(c->internalHeight), pw, ph, m->fgPixels,
                              m->blobs, m->objects, m->events);
  *length = n < 0 ? 0 : static_cast<int>(strnlen(buf, static_cast<size_t>(size)));
  return ZU_RESULT_OK;
}
