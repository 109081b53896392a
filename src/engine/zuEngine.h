// zuEngine: one engine instance, the handle given to the host. A table of 31 module slots in
// slot order, the instance's data block, the defaults block, three growable arrays nothing
// reads, the JSON accessor table and the last-error text.
#ifndef ZU_ENGINE_ZUENGINE_H
#define ZU_ENGINE_ZUENGINE_H

#include "zuAllData.h"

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

struct zuPropertyAccessorTable;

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

#endif  // ZU_ENGINE_ZUENGINE_H
