/* ZUEngine properties: the ids, kinds and value types of every setting, result and image a
 * host reads or writes, and the functions that read and write them.
 *
 * A scalar travels in a 4-byte cell: an IEEE float for value type 0 and for the untyped tuning
 * ids that take a float cell, a 32-bit int for value type 1 and every enumeration. A
 * record-typed scalar (an iImage, iRegion, crowd record) is exchanged as the record itself.
 * Published ranges describe the values; the setters do not clamp to them.
 */
#ifndef ZUENGINE_ZUENGINEPROPERTIES_H
#define ZUENGINE_ZUENGINEPROPERTIES_H

#include <stdint.h>

#include "zuengine/zuEngineImage.h"
#include "zuengine/zuEnginePropertyValues.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZU_API
#if defined(__GNUC__)
#define ZU_API __attribute__((visibility("default")))
#else
#define ZU_API
#endif
#endif

/* The instance; hosts hold it only through this handle. Declared here alone: C99 allows one
 * typedef of a name. */
typedef struct zuEngine zuEngine;

/* How a property's value is addressed. */
typedef enum zuPropertyKind {
  ZU_PROPERTY_KIND_SCALAR = 0,
  ZU_PROPERTY_KIND_COLLECTION = 1, /* elements under 32-bit integer keys */
  ZU_PROPERTY_KIND_ARRAY = 2,      /* elements under a zero-based index */
  ZU_PROPERTY_KIND_STRING = 3
} zuPropertyKind;

/* The value type reported by zuEngineManager_GetPropertyType. */
typedef enum zuPropertyValueType {
  ZU_VALUE_TYPE_FLOAT = 0,
  ZU_VALUE_TYPE_INT = 1,
  ZU_VALUE_TYPE_CHAR = 2,
  ZU_VALUE_TYPE_INTRUSION_DETECTOR = 3,
  ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA = 4,
  ZU_VALUE_TYPE_COUNTER_LINE = 5,
  ZU_VALUE_TYPE_COUNTER_LINE_DATA = 6,
  ZU_VALUE_TYPE_HEAT_MAP_IN_DATA = 7,
  ZU_VALUE_TYPE_HEAT_MAP_OUT_DATA = 8,
  ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR = 9,
  ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR = 10,
  ZU_VALUE_TYPE_MOTION_DETECTOR = 11,
  ZU_VALUE_TYPE_MOTION_DETECTOR_DATA = 12,
  ZU_VALUE_TYPE_ACTIVITY_DETECTOR = 13,
  ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA = 14,
  ZU_VALUE_TYPE_AD_MONITOR = 15,
  ZU_VALUE_TYPE_AD_MONITOR_DATA = 16,
  ZU_VALUE_TYPE_SERVICE_MONITOR = 17,
  ZU_VALUE_TYPE_SERVICE_MONITOR_DATA = 18,
  ZU_VALUE_TYPE_QUEUE_DETECTOR = 19,
  ZU_VALUE_TYPE_QUEUE_DETECTOR_DATA = 20,
  ZU_VALUE_TYPE_SPEED_DETECTOR = 21,
  ZU_VALUE_TYPE_REGION = 22,
  ZU_VALUE_TYPE_FACE = 23,
  ZU_VALUE_TYPE_IMAGE = 24,
  ZU_VALUE_TYPE_SEPARATED_INFO = 25,
  ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA = 26,
  ZU_VALUE_TYPE_CROWD_DETECTOR_OUT_DATA = 27,
  ZU_VALUE_TYPE_INTRUSION_DETECTOR_MODE = 28,
  ZU_VALUE_TYPE_LR_SENSITIVITY = 29,
  ZU_VALUE_TYPE_VIDEO_SCALE_FACTOR = 30,
  ZU_VALUE_TYPE_FG_EXTRACTOR_MODE = 31,
  ZU_VALUE_TYPE_TRACKER_TYPE = 32,
  ZU_VALUE_TYPE_CAMERA_VIEW = 33,
  ZU_VALUE_TYPE_CAMERA_FIELD_OF_VIEW = 34,
  ZU_VALUE_TYPE_SCENE_TYPE = 35,
  ZU_VALUE_TYPE_SENSOR_TYPE = 36,
  ZU_VALUE_TYPE_WORK_MODE = 37,
  ZU_VALUE_TYPE_WD_METHOD = 38,
  ZU_VALUE_TYPE_FACE_DETECTOR_METHOD = 39,
  ZU_VALUE_TYPE_FACE_DETECTOR_MODE = 40,
  ZU_VALUE_TYPE_OBJECT_CLASS = 41,
  ZU_VALUE_TYPE_OBJECT_CLASSIFIER_QUALITY_PROFILE = 42
} zuPropertyValueType;

/* Property ids. Names of the form I_PROP_<owner>_PARAM_<id> are tuning values of the owning
 * service. */
#define I_PROP_SENSITIVITY 101
#define I_PROP_FG_PARAM_102 102
#define I_PROP_FG_EXTRACTOR_MODE 103
#define I_PROP_SHADOW_PARAM_109 109
#define I_PROP_FG_EXTRACTOR_TYPE 114
#define I_PROP_SHADOW_PARAM_121 121
#define I_PROP_FG_EXTRACTION_ENABLED 122
#define I_PROP_FG_PARAM_123 123
#define I_PROP_CAMERA_CHECK_ENABLED 128
#define I_PROP_CAMERA_CHECK_SENSITIVITY 129
#define I_PROP_CAMERA_CHECK_PARAM_130 130
#define I_PROP_CAMERA_CHECK_LIGHTSOFF_REQ 131
#define I_PROP_CAMERA_CHECK_LIGHTSON_REQ 132
#define I_PROP_CAMERA_CHECK_PARAM_133 133
#define I_PROP_CAMERA_CHECK_SCENECHANGE_REQ 134
#define I_PROP_FG_PARAM_155 155
#define I_PROP_FG_PARAM_158 158
#define I_PROP_FG_PARAM_159 159
#define I_PROP_FG_TEXTURE_ENABLED 160
#define I_PROP_FG_PARAM_161 161
#define I_PROP_ABFG_PARAM_162 162
#define I_PROP_BG_INITIAL_LEARN_TIME 201
#define I_PROP_BG_LEARN_EMPTY_SCENE 202
#define I_PROP_BG_CONTINUOUS_LEARNING 203
#define I_PROP_BG_CONTINUOUS_LEARN_TIME 204
#define I_PROP_BG_CONTINUOUS_LEARN_DELAY 205
#define I_PROP_FG_PARAM_206 206
#define I_PROP_BG_CHECK_FOR_LIGHT_CHANGES 209
#define I_PROP_LIGHT_CHANGE_SENSITIVITY 210
#define I_PROP_BG_CHECK_FOR_CTD 211
#define I_PROP_LIGHT_CHANGE_DETECTOR_ENABLED 212
#define I_PROP_BG_LEARN_STATIONARY_OBJS 213
#define I_PROP_BG_LEARN_STAT_OBJS_SPEED 214
#define I_PROP_FG_SCENE_PRESET 215
#define I_PROP_DETECTION_THREAD_NUM 216
#define I_PROP_FG_PARAM_217 217
#define I_PROP_FG_PARAM_218 218
#define I_PROP_FG_PARAM_219 219
#define I_PROP_FG_PARAM_220 220
#define I_PROP_FG_PARAM_221 221
#define I_PROP_FG_PARAM_222 222
#define I_PROP_BG_GHOST_OBJ_SUPPRESSION_ENABLED 223
#define I_PROP_BG_GHOST_OBJ_SUPPRESSION_TIME 224
#define I_PROP_FG_PARAM_225 225
#define I_PROP_FG_PARAM_226 226
#define I_PROP_AUX_MASK_DATA 227
#define I_PROP_ABFG_PARAM_228 228
#define I_PROP_ABFG_PARAM_229 229
#define I_PROP_ABFG_PARAM_230 230
#define I_PROP_ABFG_PARAM_231 231
#define I_PROP_FG_PARAM_232 232
#define I_PROP_ABFG_PARAM_233 233
#define I_PROP_ABFG_PARAM_234 234
#define I_PROP_BLOB_PARAM_301 301
#define I_PROP_BLOB_PARAM_302 302
#define I_PROP_BLOB_PARAM_303 303
#define I_PROP_BLOB_PARAM_304 304
#define I_PROP_BLOB_PARAM_305 305
#define I_PROP_BLOB_PARAM_311 311
#define I_PROP_BLOB_PARAM_312 312
#define I_PROP_BLOB_PARAM_313 313
#define I_PROP_BLOB_PARAM_314 314
#define I_PROP_BLOB_PARAM_317 317
#define I_PROP_BLOB_PARAM_318 318
#define I_PROP_TRACKER_PARAM_400 400
#define I_PROP_OBJ_DOUBT_MSEC 401
#define I_PROP_OBJMGR_PARAM_402 402
#define I_PROP_VALID_PARAM_403 403
#define I_PROP_VALID_PARAM_404 404
#define I_PROP_VALID_PARAM_405 405
#define I_PROP_VALID_PARAM_406 406
#define I_PROP_VALID_PARAM_407 407
#define I_PROP_VALID_PARAM_408 408
#define I_PROP_OBJ_OTHER_WIDTH_MIN 421
#define I_PROP_OBJ_OTHER_WIDTH_MAX 422
#define I_PROP_OBJ_OTHER_HEIGHT_MIN 423
#define I_PROP_OBJ_OTHER_HEIGHT_MAX 424
#define I_PROP_VALID_PARAM_429 429
#define I_PROP_VALID_PARAM_430 430
#define I_PROP_VALID_PARAM_431 431
#define I_PROP_VALID_PARAM_432 432
#define I_PROP_VALID_PARAM_433 433
#define I_PROP_VALID_PARAM_434 434
#define I_PROP_VALID_PARAM_435 435
#define I_PROP_VALID_PARAM_436 436
#define I_PROP_VALID_PARAM_437 437
#define I_PROP_VALID_PARAM_438 438
#define I_PROP_VALID_PARAM_439 439
#define I_PROP_VALID_PARAM_440 440
#define I_PROP_VALID_PARAM_441 441
#define I_PROP_VALID_PARAM_442 442
#define I_PROP_VALID_PARAM_443 443
#define I_PROP_VALID_PARAM_444 444
#define I_PROP_VALID_PARAM_445 445
#define I_PROP_VALIDATE_PATH_STRING 446
#define I_PROP_VALID_PARAM_447 447
#define I_PROP_VALID_PARAM_448 448
#define I_PROP_VALID_PARAM_449 449
#define I_PROP_VALID_PARAM_450 450
#define I_PROP_VALID_PARAM_451 451
#define I_PROP_VALID_PARAM_452 452
#define I_PROP_VALID_PARAM_453 453
#define I_PROP_VALID_PARAM_454 454
#define I_PROP_VALID_PARAM_455 455
#define I_PROP_OBJ_BLOB_MERGE_ENABLED 456
#define I_PROP_VALID_PARAM_462 462
#define I_PROP_VALID_PARAM_463 463
#define I_PROP_VALID_PARAM_464 464
#define I_PROP_VALID_PARAM_465 465
#define I_PROP_OBJ_VALID_BY_OBJ_CLASS 467
#define I_PROP_NEXT_OUTPUT_ID 470
#define I_PROP_OUTPUT_ID_MAPPING_ENABLED 471
#define I_PROP_VALID_PARAM_475 475
#define I_PROP_OBJMGR_PARAM_476 476
#define I_PROP_VALID_PARAM_477 477
#define I_PROP_OBJMGR_PARAM_478 478
#define I_PROP_VALID_PARAM_479 479
#define I_PROP_VALID_PARAM_480 480
#define I_PROP_VALID_PARAM_481 481
#define I_PROP_VALID_PARAM_482 482
#define I_PROP_VALID_PARAM_483 483
#define I_PROP_VALID_PARAM_484 484
#define I_PROP_TRACKER_PARAM_500 500
#define I_PROP_TRACKER_PARAM_501 501
#define I_PROP_TRACKER_PARAM_502 502
#define I_PROP_TRACKER_PARAM_504 504
#define I_PROP_TRACKER_PARAM_506 506
#define I_PROP_TRACKER_TYPE 507
#define I_PROP_TRACKER_PARAM_508 508
#define I_PROP_TRACKER_PARAM_509 509
#define I_PROP_TRACKER_PARAM_510 510
#define I_PROP_TRACKER_PARAM_511 511
#define I_PROP_TRACKER_PARAM_512 512
#define I_PROP_TRACKER_PARAM_513 513
#define I_PROP_TRACKER_PARAM_516 516
#define I_PROP_TRACKER_PARAM_519 519
#define I_PROP_TRACKER_PARAM_520 520
#define I_PROP_TRACKER_PARAM_521 521
#define I_PROP_TRACKER_PARAM_522 522
#define I_PROP_OBJ_DESCRIPTOR_PARAM_525 525
#define I_PROP_TRACKER_PARAM_526 526
#define I_PROP_TRACKER_ADVANCED_SPLIT_ENABLED 527
#define I_PROP_WRONG_DIRECTION_ENABLED 530
#define I_PROP_WRONG_DIRECTION_METHOD 534
#define I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION 535
#define I_PROP_TUNE_HOLD 600
#define I_PROP_TUNE_LEVEL 602
#define I_PROP_TUNE_ENABLED 604
#define I_PROP_PREPROC_PARAM_800 800
#define I_PROP_PREPROC_PARAM_801 801
#define I_PROP_IGNORE_MASK_PATH_STRING 802
#define I_PROP_PREPROC_PARAM_803 803
#define I_PROP_WORK_MODE 900
#define I_PROP_DATA_DIRECTORY_STRING 901
#define I_PROP_CREATE_VALUE_IMAGE_WIDTH 903
#define I_PROP_CREATE_VALUE_IMAGE_HEIGHT 904
#define I_PROP_EVENT_MANAGER_MODE 1000
#define I_PROP_EVENTS_ENABLED 1001
#define I_PROP_MIN_TIME_BW_EVENTS 1002
#define I_PROP_SINGLE_EVENTS_ENABLED 1003
#define I_PROP_TRK_ENTERED_EXITED_ENABLED 1004
#define I_PROP_EVENT_KEEP_TIME 1005
#define I_PROP_FALL_DETECTOR_ENABLED 1100
#define I_PROP_FALL_DETECTOR_METHOD 1101
#define I_PROP_FALL_DETECTOR_MIN_DUR_TIME 1102
#define I_PROP_FALL_DETECTOR_PARAM_1103 1103
#define I_PROP_FALL_DETECTOR_PARAM_1104 1104
#define I_PROP_3D_PERSPECTIVE_ENABLED 1105
#define I_PROP_FALL_DETECTOR_ABNORMAL_ENABLED 1114
#define I_PROP_FALL_DETECTOR_RUNNING_ENABLED 1115
#define I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY 1116
#define I_PROP_FALL_DETECTOR_RUNNING_SPEED_THR 1117
#define I_PROP_3D_PERSPECTIVE_PARAM_1118 1118
#define I_PROP_3D_PERSPECTIVE_PARAM_1119 1119
#define I_PROP_3D_PERSPECTIVE_PARAM_1120 1120
#define I_PROP_INTRUSION_DETECTOR_COLLECTION 1201
#define I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION 1202
#define I_PROP_INTRUSION_DETECTOR_MIN_INSIDE_PERC 1203
#define I_PROP_INTRUSION_DETECTOR_ENABLED 1204
#define I_PROP_INTRUSION_DETECTOR_MODE 1205
#define I_PROP_COUNTER_LINE_COLLECTION 1310
#define I_PROP_COUNTER_LINE_DATA_COLLECTION 1311
#define I_PROP_COUNTER_ENABLED 1332
#define I_PROP_OBJ_CLASS_ENABLED 1401
#define I_PROP_OBJ_CLASS_MASK 1406
#define I_PROP_OBJ_CLASS_DETECTORS_PER_SAMPLE 1407
#define I_PROP_OBJ_CLASS_SAMPLING_PERIOD 1408
#define I_PROP_OBJ_CLASS_CONTINUOUS_ENABLED 1409
#define I_PROP_OBJ_CLASS_AREA_EXPANSION_PERC 1410
#define I_PROP_OBJ_CLASS_QUALITY_PROFILE 1411
#define I_PROP_OBJ_CLASS_CPU_QUOTA 1412
#define I_PROP_OBJ_CLASS_DECISION_CONFIDENCE 1413
#define I_PROP_OBJ_CLASS_PARAM_1416 1416
#define I_PROP_OBJ_CLASS_PARAM_1417 1417
#define I_PROP_OBJ_CLASS_PARAM_1418 1418
#define I_PROP_OBJ_CLASS_PARAM_1419 1419
#define I_PROP_OBJ_CLASS_PARAM_1420 1420
#define I_PROP_OBJ_CLASS_PARAM_1423 1423
#define I_PROP_OBJ_CLASS_PARAM_1424 1424
#define I_PROP_OBJ_CLASS_MODEL_SELECT 1426
#define I_PROP_OBJ_CLASS_WORKER_COUNT 1427
#define I_PROP_OBJ_CLASS_QUEUE_CAPACITY 1428
#define I_PROP_OBJ_CLASS_PARAM_1429 1429
#define I_PROP_CROWD_DETECTOR_TYPE 1500
#define I_PROP_CROWD_DETECTOR_IN_DATA 1501
#define I_PROP_CROWD_DETECTOR_OUT_DATA 1502
#define I_PROP_CROWD_DETECTOR_ENABLED 1503
#define I_PROP_CROWD_DETECTOR_DURATION 1504
#define I_PROP_CROWD_DETECTOR_MINAREA 1505
#define I_PROP_CROWD_DETECTOR_MINOBJS 1506
#define I_PROP_MOTION_ENABLED 1600
#define I_PROP_MOTION_GRID_SENSITIVITY 1602
#define I_PROP_MOTION_GRID 1604
#define I_PROP_MOTION_SMART_MOTION 1605
#define I_PROP_MOTION_DETECTOR_COLLECTION 1607
#define I_PROP_MOTION_DETECTOR_DATA_COLLECTION 1608
#define I_PROP_AD_MONITOR_ENABLED 1700
#define I_PROP_AD_MONITOR_COLLECTION 1701
#define I_PROP_AD_MONITOR_DATA_COLLECTION 1702
#define I_PROP_AD_MONITOR_TYPE 1706
#define I_PROP_QUEUE_DETECTOR_ENABLED 1801
#define I_PROP_QUEUE_DETECTOR_COLLECTION 1802
#define I_PROP_QUEUE_DETECTOR_DATA_COLLECTION 1803
#define I_PROP_EVENT_STATISTICS_ENABLED 1901
#define I_PROP_EVENT_STATISTICS_DATA 1902
#define I_PROP_IMAGE_EQUALIZER_ENABLED 2000
#define I_PROP_IMAGE_EQUALIZER_METHOD 2001
#define I_PROP_ACTIVITY_ENABLED 2100
#define I_PROP_ACTIVITY_PARAM_2101 2101
#define I_PROP_ACTIVITY_PARAM_2103 2103
#define I_PROP_ACTIVITY_PARAM_2104 2104
#define I_PROP_ACTIVITY_PARAM_2105 2105
#define I_PROP_ACTIVITY_PARAM_2106 2106
#define I_PROP_ACTIVITY_PARAM_2107 2107
#define I_PROP_ACTIVITY_PARAM_2108 2108
#define I_PROP_ACTIVITY_PARAM_2109 2109
#define I_PROP_ACTIVITY_PARAM_2110 2110
#define I_PROP_ACTIVITY_PARAM_2111 2111
#define I_PROP_ACTIVITY_DETECTOR_COLLECTION 2112
#define I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION 2114
#define I_PROP_SPEED_ENABLED 2200
#define I_PROP_SPEED_DETECTOR_COLLECTION 2201
#define I_PROP_FACE_DETECTOR_ENABLED 2300
#define I_PROP_FACE_DETECTOR_METHOD 2301
#define I_PROP_FACE_DETECTOR_FACES_ARRAY 2302
#define I_PROP_FACE_DETECTOR_MODE 2303
#define I_PROP_FACE_DETECTOR_REGION 2304
#define I_PROP_FACE_DETECTOR_BBOX_SCALE 2305
#define I_PROP_FACE_DETECTOR_MIN_SIZE 2306
#define I_PROP_FACE_DETECTOR_MAX_SIZE 2307
#define I_PROP_SEPARATED_INFO_ARRAY 2308
#define I_PROP_FACE_DETECTOR_PARAM_2310 2310
#define I_PROP_FACE_DETECTOR_MODEL_SELECT 2311
#define I_PROP_FACE_DETECTOR_PARAM_2312 2312
#define I_PROP_SERVICE_MONITOR_ENABLED 2400
#define I_PROP_SERVICE_MONITOR_COLLECTION 2401
#define I_PROP_SERVICE_MONITOR_DATA_COLLECTION 2402
#define I_PROP_ENABLE_OBJECT_LEFT_REMOVED 2514
#define I_PROP_MIN_TIME_FOR_LEFT_EVENT 2515
#define I_PROP_LEFT_REMOVED_SENSITIVITY 2517
#define I_PROP_MIN_TIME_FOR_REMOVED_EVENT 2518
#define I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION 2523
#define I_PROP_LEFT_REMOVED_ADVANCED_VALIDATION_ENABLED 2527
#define I_PROP_LEFT_REMOVED_PARAM_2528 2528
#define I_PROP_LEFT_REMOVED_PARAM_2529 2529
#define I_PROP_LEFT_REMOVED_PARAM_2530 2530
#define I_PROP_PROCESSING_FPS 10000
#define I_PROP_FG_MASK_IMAGE 10001
#define I_PROP_BACKGROUND_IMAGE 10002
#define I_PROP_INPUT_FRAME_RATE 10003
#define I_PROP_ENGINE_PARAM_10005 10005
#define I_PROP_VIDEO_SCALE_FACTOR 10006
#define I_PROP_BG_LEARN_STATE 10007
#define I_PROP_VIDEO_SCALE_MODE 10008
#define I_PROP_CAMERA_VIEW 10010
#define I_PROP_STATUS_INDICATOR_ENABLED 10011
#define I_PROP_IGNORE_MASK_DATA 10012
#define I_PROP_IGNORE_MASK_ENABLED 10013
#define I_PROP_SCENE_TYPE 10014
#define I_PROP_CAMERA_ANGLE 10015
#define I_PROP_ENGINE_PARAM_10016 10016
#define I_PROP_ENGINE_PARAM_10018 10018
#define I_PROP_VIDEO_SCALE_VALUE 10019
#define I_PROP_FRAME_BGR_IMAGE 10020
#define I_PROP_CAMERA_FIELD_OF_VIEW 10021
#define I_PROP_SENSOR_TYPE 10024
#define I_PROP_FRAME_DIFF_IMAGE 10025
#define I_PROP_PREPROC_PARAM_10026 10026
#define I_PROP_SIMD_ENABLED 10030
#define I_PROP_SIMD_AVAILABLE 10031
#define I_PROP_DEBUG_IMAGES_ARRAY 10100
#define I_PROP_MODEL_LOAD_LOG_ENABLED 10101
#define I_PROP_HEATMAP_ENABLED 10200
#define I_PROP_HEATMAP_IN_DATA_COLLECTION 10201
#define I_PROP_HEATMAP_OUT_DATA_COLLECTION 10202
#define I_PROP_INTERNAL_RESOLUTION_WIDTH 10300
#define I_PROP_INTERNAL_RESOLUTION_HEIGHT 10301
#define I_PROP_INPUT_RESOLUTION_WIDTH 10302
#define I_PROP_INPUT_RESOLUTION_HEIGHT 10303
#define I_PROP_STATUS_STRING 10304
#define I_PROP_TEXT_1_STRING 11000
#define I_PROP_RAW_FRAME_DUMP_PREFIX_STRING 11001
#define I_PROP_PROCESSED_FRAME_DUMP_PREFIX_STRING 11002
#define I_PROP_TEXT_2_STRING 11003

/* --- the vocabulary (no handle) -------------------------------------------------------------
 * Value type, kind and read-only flag: 1; -6 for an untyped id (all three outputs 0); -2 for a
 * null valueType (nothing written). */
ZU_API int zuEngineManager_GetPropertyType(int id, int* valueType, int* kind, int* readOnly);
/* The published range: 1; -8 for the text ids without a range; -6 for others; -2 null output. */
ZU_API int zuEngineManager_Property_GetValueMinMax(int id, float* min, float* max);
/* 256 for the texts kept in fixed 256-byte fields: 1; -7 for other ids; -2 null output. */
ZU_API int zuEngineManager_Property_GetValueMaxBufferSize(int id, int* size);
/* A scalar's default, in the cell of zuEngineManager_ScalarProperty_GetValue. Values a module
 * or the engine keeps in its own state are read live. -2 null handle or value. */
ZU_API int zuEngineManager_Property_GetValueByDefault(zuEngine* handle, int id, void* value);

/* --- scalars ----------------------------------------------------------------------------------
 * value4 is the 4-byte cell (or the record of a record-typed scalar). 1; -6 an id not served in
 * that direction; -2 null handle or (on get) value; -1 null value on set, a refused value, or a
 * float cell that is not finite or does not fit the stored integer. */
ZU_API int zuEngineManager_ScalarProperty_GetValue(zuEngine* handle, int id, void* value4);
ZU_API int zuEngineManager_ScalarProperty_SetValue(zuEngine* handle, int id, const void* value4);

/* --- texts ------------------------------------------------------------------------------------
 * Get: the data directory (901). At most min(bufferSize, 256) - 1 characters are copied into
 * the zeroed buffer and *length receives the number copied. Set: 901, 11000, 11001, 11002;
 * the text ends at its terminator or after maxLength bytes, and no byte past either is read;
 * a text of more than 255 characters is refused with -1, a null text with -2. A bufferSize or
 * maxLength below 1 gives 0. */
ZU_API int zuEngineManager_StringProperty_GetValue(zuEngine* handle, int id, char* buffer,
                                                   int bufferSize, int* length);
ZU_API int zuEngineManager_StringProperty_SetValue(zuEngine* handle, int id, const char* text,
                                                   int maxLength);

/* --- collections (elements under host-chosen 32-bit keys) ---------------------------------
 * A zone or line whose mask is malformed (pixels missing for its size, a row step below the
 * width, a size other than step x height) or whose floats are not finite is refused with -1
 * and nothing is stored. The computed results (1202, 1608, 1803, 2114) are read-only: set,
 * delete and clear give -6. */
ZU_API int zuEngineManager_CollectionProperty_GetElement(zuEngine* handle, int id, int key,
                                                         void* element);
ZU_API int zuEngineManager_CollectionProperty_SetElement(zuEngine* handle, int id, int key,
                                                         const void* element);
/* A capacity of 0 writes a count of 0 and gives 1; a negative capacity gives -1 and count 0. */
ZU_API int zuEngineManager_CollectionProperty_GetKeys(zuEngine* handle, int id, int* keys,
                                                      int capacity, int* count);
ZU_API int zuEngineManager_CollectionProperty_DeleteKey(zuEngine* handle, int id, int key);
ZU_API int zuEngineManager_CollectionProperty_ClearKeys(zuEngine* handle, int id);
/* 0 for an id that is not a collection. */
ZU_API int zuEngineManager_CollectionProperty_GetSize(zuEngine* handle, int id, int* size);

/* --- arrays (elements under a zero-based index) ------------------------------------------- */
ZU_API int zuEngineManager_ArrayProperty_Set(zuEngine* handle, int id, const void* elements,
                                             int count);
ZU_API int zuEngineManager_ArrayProperty_Get(zuEngine* handle, int id, void* elements,
                                             int capacity, int* count);
ZU_API int zuEngineManager_ArrayProperty_GetById(zuEngine* handle, int id, int index,
                                                 void* element);
ZU_API int zuEngineManager_ArrayProperty_GetSize(zuEngine* handle, int id, int* size);

/* --- values -----------------------------------------------------------------------------------
 * A zeroed value suited to id (a 4-byte cell, a record with its mask images of the create-value
 * size, properties 903 and 904, or an image); the host passes it back to
 * zuEngineManager_ReleasePropertyValue, which frees it with its pixels and nulls the pointer.
 * -6 for an id without a value (*value set to null; left as it was for the texts 901, 10304,
 * 11001 and 11002); -2 null handle or pointer; -4 or 0 out of memory. */
ZU_API int zuEngineManager_CreatePropertyValue(zuEngine* handle, int id, void** value);
ZU_API int zuEngineManager_ReleasePropertyValue(int id, void** value);

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEPROPERTIES_H */
