// A bare engine instance around the per-frame storage, for the benchmarks of the storage and of
// the modules that read it: the data block with its defaults for a pixel format (1 unless
// given) at w x h (the internal size equal), a worker team of one, the foreground manager and the storage in their
// slots. The caller makes the common data's extra images between begin() and finish().
#ifndef ZU_BENCH_ZU_BENCH_STORAGE_H
#define ZU_BENCH_ZU_BENCH_STORAGE_H

#include "FGExtractors/zuFGManager.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuWorkerTeam.h"

struct zuBenchStorage {
  zuEngine engine{};
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  zuFGManager* fg = nullptr;

  void begin(int w, int h, int pixelFormat = 1) {
    zuAllData_Create(&data);
    engine.allData = data;
    zuInputData* s = data->inputData;
    zuAllData_SetDefaults(s);
    zuFGManager_SetDefaults(s);
    s->pixelFormat = pixelFormat;
    s->width = w;
    s->height = h;
    zuCommonData* c = data->commonData;
    c->internalWidth = w;
    c->internalHeight = h;
    c->scaleFactor = 1.0f;
  }
  void finish() {
    zuWorkerTeam_Create(&data->commonData->workerTeam, 1);
    zuFGManager_Create(&fg);
    engine.modules[ZU_SLOT_FG_MANAGER] = fg;
    zuFGManager_SetVideoFormat(fg, data);
    zuCommonStorage_Create(&storage);
    engine.modules[ZU_SLOT_COMMON_STORAGE] = storage;
    zuCommonStorage_SetVideoFormat(storage, &engine);
  }
  ~zuBenchStorage() {
    zuCommonStorage_Release(&storage);
    zuFGManager_Release(&fg);
    zuAllData_Release(&data);
  }
};

#endif  // ZU_BENCH_ZU_BENCH_STORAGE_H
