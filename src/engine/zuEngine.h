// zuEngine: one engine instance, the handle given to the host. A table of 31 module slots in
// slot order, the instance's data block, the defaults block, three growable arrays nothing
// reads, the JSON accessor table and the last-error text.
#ifndef ZU_ENGINE_ZUENGINE_H
#define ZU_ENGINE_ZUENGINE_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"

// The module slots of zuEngine, in slot order.
enum zuModuleSlot {
  ZU_SLOT_PRE_PROCESSOR = 0,
  ZU_SLOT_IMAGE_EQUALIZER = 1,
  ZU_SLOT_FG_MANAGER = 2,
  ZU_SLOT_BLOB_MANAGER = 3,
  ZU_SLOT_OBJECT_MANAGER = 4,
  ZU_SLOT_TRACKER_MANAGER = 5,
  ZU_SLOT_COUNTER_MANAGER = 6,
  ZU_SLOT_INTRUSION_DETECTOR = 7,
  ZU_SLOT_AD_MONITOR = 8,
  ZU_SLOT_SERVICE_MONITOR = 9,
  ZU_SLOT_EVENT_STATISTICS = 10,
  ZU_SLOT_FALL_MANAGER = 11,
  ZU_SLOT_CTD_MANAGER = 12,
  ZU_SLOT_LIGHT_CHANGE = 13,
  ZU_SLOT_EVENT_MANAGER = 14,
  ZU_SLOT_COMMON_STORAGE = 15,
  ZU_SLOT_VALIDATE_MGR = 16,
  ZU_SLOT_TUNE_MGR = 17,
  ZU_SLOT_CROWD_DETECTOR = 18,
  ZU_SLOT_QUEUE_DETECTOR = 19,
  ZU_SLOT_LEFT_DETECTOR = 20,
  ZU_SLOT_WRONG_DIRECTION = 21,
  ZU_SLOT_HEAT_MAP_MANAGER = 22,
  ZU_SLOT_SHADOW = 23,
  ZU_SLOT_MOTION_DETECTION = 24,
  ZU_SLOT_SPEED = 25,
  ZU_SLOT_ACTIVITY_DETECTOR = 26,
  ZU_SLOT_STATUS_COLLECTOR = 27,
  ZU_SLOT_OBJECT_CLASSIFIER = 28,
  ZU_SLOT_OBJECT_DESCRIPTOR = 29,
  ZU_SLOT_FACE_DETECTOR = 30,
  ZU_SLOT_COUNT = 31
};

struct zuPropertyAccessorTable;  // zuengine/zuEngineJson.h

enum { kZuLastErrorSize = 512 };

struct zuEngine {
  void* modules[ZU_SLOT_COUNT];  // each module's context record, null when absent
  zuAllData* allData;
  zuInputData* defaults;  // every module's default settings; no collections; only read
  zuDynArray* objectOutputArray;  // zuObjectOutput elements, capacity 10, growth 1
  zuDynArray* eventOutputArray;   // zuEventOutput elements, capacity 10, growth 1
  zuDynArray* recordArray20;      // 20-byte elements, capacity 10, growth 1
  zuPropertyAccessorTable* propertyAccessors;
  char lastError[kZuLastErrorSize];
};

// The eight format words of zuInputData, from width to I_PROP_SENSOR_TYPE, in field order.
struct zuInputFormat {
  int32_t width;
  int32_t height;
  int32_t prop10003;  // source frame rate
  int32_t pixelFormat;
  int32_t cameraView;
  int32_t prop10015;
  int32_t cameraFieldOfView;
  int32_t sensorType;
};

// --- instance life cycle ----------------------------------------------------------------------
// The zeroed instance, its defaults block (filled from every module's defaults, scale preset
// 0), the data block, every module in create order, the three arrays and the shadow module
// last. Module and data-block results are not looked at here: zuEngine_IsComplete tells. 1;
// -2 null address; -4 when the instance or the defaults block cannot be allocated (nothing is
// left allocated then).
zuEngineResult zuEngine_Create(zuEngine** handle);
// 1 when the data block with its three records, the defaults block and every module slot but
// the optional shadow module's are present, else 0.
int zuEngine_IsComplete(const zuEngine* engine);
// Every module's defaults, in the defaults order, into one settings block. 1; -2 null.
zuEngineResult zuEngine_SetDefaults(zuInputData* settings);
// Rebuilds the instance for the format in the live settings: defaults, the per-format set-up
// of the data block (its failure is returned, nothing else runs then), every module's
// set-video-format in the format order, an empty last-error text, and the shadow module's init
// (its result is returned) when it exists. With keptScaleMode the scale mode (property 10008)
// takes that value after the defaults, before the set-up reads it. 1; -2 null or incomplete
// instance.
zuEngineResult zuEngine_SetVideoFormat(zuEngine* engine, const int* keptScaleMode = nullptr);
// Every module's clear in the clear order (the crowd, queue, left-object and wrong-direction
// detectors have none), then the frame data, then the last-error text. 1; -2 null.
zuEngineResult zuEngine_Clear(zuEngine* engine);
// Every module in the release order, the data block, the arrays, the shadow module, the
// defaults block and the instance. The caller's handle variable keeps its value. 1; -2 null.
zuEngineResult zuEngine_Release(zuEngine** handle);
// Copies the eight format words into the live settings. 1; -2 null argument.
zuEngineResult zuEngine_SetInputFormat(zuEngine* engine, const zuInputFormat* format);
// The eight format words of a settings block. 1; -2 null argument.
zuEngineResult zuEngine_GetInputFormat(const zuInputData* settings, zuInputFormat* format);
// active = 1 when the live width and height are both at least 2, else 0. 1; -2 null.
zuEngineResult zuEngine_IsFormatActive(const zuEngine* engine, int* active);

// --- last-error text --------------------------------------------------------------------------
zuEngineResult zuEngine_ClearLastError(zuEngine* engine);  // 1; -2 null
// Keeps at most 511 characters of text. 1; -2 null argument.
zuEngineResult zuEngine_SetLastError(zuEngine* engine, const char* text);
// Zero-fills size bytes of buf and copies at most min(size, 512) - 1 characters; *length gets
// the number copied. 1; -2 a null argument; -1 a size below 1 (nothing written).
zuEngineResult zuEngine_GetLastError(const zuEngine* engine, char* buf, int size, int* length);

// Sets the four validation and pre-processing values of one of three built-in presets
// (ids 430, 431, 445 and 801, as their float cells convert); other presets change nothing.
// 1; -2 null or incomplete instance.
zuEngineResult zuEngine_ApplyPreset(zuEngine* engine, int preset);

#endif  // ZU_ENGINE_ZUENGINE_H
