/* The binary records the engine hands to a host: objects, events and blobs, with their boxes,
 * points and dates. Field order and sizes are part of the interface; every field is 8, 16 or
 * 32 bits wide, so the layout is the same on every target (little-endian). Coordinates are in
 * pixels of the input frame: the engine scales them up from its internal resolution and
 * truncates them.
 */
#ifndef ZUENGINE_ZUENGINERECORDS_H
#define ZUENGINE_ZUENGINERECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A box of inclusive pixel bounds. Object records carry the bottom row (the larger index) in
 * bRow and the top row in tRow; blob records carry the two rows the other way round. */
typedef struct zuBBox {
  int16_t m_i_rCol; /* right column */
  int16_t m_i_lCol; /* left column */
  int16_t m_i_bRow;
  int16_t m_i_tRow;
} zuBBox;

typedef struct ZuPoint {
  int32_t x;
  int32_t y;
} ZuPoint;

typedef struct zuDateTime {
  int32_t m_i_year;
  int32_t m_i_month; /* 1 to 12 */
  int32_t m_i_day;
  int32_t m_i_hour;
  int32_t m_i_minute;
  int32_t m_i_second;
} zuDateTime;

enum { ZU_OBJECT_PATH_POINTS = 30, ZU_OBJECT_COLOR_SIG_SIZE = 36, ZU_OBJECT_CLASS_CONFIDENCES = 4 };

/* One enhanced colour-signature entry: 12 bytes copied from the object. */
typedef struct zuEnhancedColorSig {
  uint8_t bytes[12];
} zuEnhancedColorSig;

/* A tracked object as reported after a frame (1084 bytes). */
typedef struct zuObjectOutput {
  int32_t m_i_ID;           /* output id, stable for the object's life */
  int32_t m_e_state;        /* 2 new in this frame, 0 confirmed before and now, -1 not confirmed */
  float m_f_confidence;
  zuBBox m_u_bBox;
  int32_t m_e_color;        /* colour class */
  uint8_t m_u_primaryRGB[3];
  uint8_t m_u_secondaryRGB[3];
  uint8_t m_pu_colorSig[ZU_OBJECT_COLOR_SIG_SIZE];
  uint8_t m_u_reserved[2];  /* zero */
  zuEnhancedColorSig m_pu_enhancedColorSig[ZU_OBJECT_COLOR_SIG_SIZE];
  float m_f_recentSpeed;
  float m_f_averageSpeed;
  float m_f_recentDirection;  /* degrees in [0, 360) */
  float m_f_averageDirection; /* degrees in [0, 360) from the entry point, -1 near the entry */
  ZuPoint m_pu_lastPathPoints[ZU_OBJECT_PATH_POINTS];
  zuBBox m_pu_lastPathRects[ZU_OBJECT_PATH_POINTS];
  int32_t m_i_lastPathPointsNum;
  int32_t m_i_distance;
  ZuPoint m_u_entryPoint;
  ZuPoint m_u_massCentroid;
  int32_t m_i_objectArea;
  zuDateTime m_dt_entryTime;
  float m_f_lifeTime;       /* seconds since the entry time */
  int32_t m_e_objCategory;
  int32_t m_e_pose;
  int32_t m_e_class;
  float m_pf_classConfidences[ZU_OBJECT_CLASS_CONFIDENCES];
  int32_t m_e_vehicleSpeedState;
} zuObjectOutput;

/* An event as reported after a frame (44 bytes). */
typedef struct zuEventOutput {
  int32_t m_e_type;      /* event code */
  int32_t m_i_reserve1;  /* object (output id in the id-mapped mode), -1 for none */
  int32_t m_i_reserve2;  /* zone, line or region key, -1 for none */
  int32_t m_i_reserve3;  /* a value of the event (class, count ...), -1 for none */
  int32_t m_i_reserve4;  /* -1 */
  zuDateTime m_dt_time;  /* date and time of the frame that reported the event */
} zuEventOutput;

/* A foreground blob of the frame (20 bytes). The engine writes only the box; the twelve bytes
 * after it are zero. */
typedef struct zuBlobOutput {
  zuBBox m_u_bBox;
  uint8_t m_u_reserved[12];
} zuBlobOutput;

/* Event codes. */
enum zuEventType {
  ZU_EVENT_FALL = 0,
  ZU_EVENT_FALLEN = 1,
  ZU_EVENT_INTRUSION = 2,
  ZU_EVENT_TRACK_ENTERED = 3,
  ZU_EVENT_TRACK_EXITED = 4,
  ZU_EVENT_LEFT_OBJECT = 5,
  ZU_EVENT_REMOVED_OBJECT = 6,
  ZU_EVENT_LINE_CROSSED_IN = 7,
  ZU_EVENT_LINE_CROSSED_OUT = 8,
  ZU_EVENT_LIGHTS_OFF = 10,
  ZU_EVENT_LIGHTS_ON = 11,
  ZU_EVENT_CAMERA_TAMPER = 12,
  ZU_EVENT_ABNORMAL_MOTION = 14,
  ZU_EVENT_SLOW_OBJECT = 15,
  ZU_EVENT_STOPPED_OBJECT = 16,
  ZU_EVENT_RUNNING = 17,
  ZU_EVENT_CROWD = 18,
  ZU_EVENT_AD_VIEWER_COUNTED = 19,
  ZU_EVENT_AD_VIEWER_COUNTED_ON_LEAVING = 20,
  ZU_EVENT_LOITERING = 22,
  ZU_EVENT_QUEUE_JOINED = 23,
  ZU_EVENT_QUEUE_LEFT = 24,
  ZU_EVENT_QUEUE_SERVED = 25,
  ZU_EVENT_ZONE_ENTERED = 26,
  ZU_EVENT_ZONE_EXITED = 27,
  ZU_EVENT_TRACKER = 28,
  ZU_EVENT_WRONG_DIRECTION = 29,
  ZU_EVENT_MOTION_IN_ZONE = 30,
  ZU_EVENT_LINE_COUNT_CHANGED = 31,
  ZU_EVENT_SERVICE_DONE = 32,
  ZU_EVENT_OBJECT_CLASSIFIED = 33
};

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(zuBBox) == 8, "zuBBox is four 16-bit fields");
static_assert(sizeof(ZuPoint) == 8, "ZuPoint is two 32-bit fields");
static_assert(sizeof(zuDateTime) == 24, "zuDateTime is six 32-bit fields");
static_assert(sizeof(zuObjectOutput) == 1084, "zuObjectOutput is 1084 bytes");
static_assert(offsetof(zuObjectOutput, m_u_bBox) == 12, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_e_color) == 20, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_u_secondaryRGB) == 27, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_pu_colorSig) == 30, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_pu_enhancedColorSig) == 68, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_f_recentSpeed) == 500, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_pu_lastPathPoints) == 516, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_pu_lastPathRects) == 756, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_i_lastPathPointsNum) == 996, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_u_entryPoint) == 1004, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_u_massCentroid) == 1012, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_i_objectArea) == 1020, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_dt_entryTime) == 1024, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_f_lifeTime) == 1048, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_pf_classConfidences) == 1064, "zuObjectOutput layout");
static_assert(offsetof(zuObjectOutput, m_e_vehicleSpeedState) == 1080, "zuObjectOutput layout");
static_assert(sizeof(zuEventOutput) == 44, "zuEventOutput is eleven 32-bit fields");
static_assert(offsetof(zuEventOutput, m_dt_time) == 20, "zuEventOutput layout");
static_assert(sizeof(zuBlobOutput) == 20, "zuBlobOutput is 20 bytes");
#endif

#endif /* ZUENGINE_ZUENGINERECORDS_H */
