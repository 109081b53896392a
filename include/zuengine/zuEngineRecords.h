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

/* A tracked object as reported after a frame (1084 bytes). Positions, sizes and speeds are in
 * pixels of the input frame.
 *
 * m_e_color, the colour code of the main colour m_u_primaryRGB; 0 until the object has one.
 * An object's colours are those of 36 colour bins; the codes and the bins' R, G, B:
 *   1 black (0, 0, 0)                 30 grey (51 .. 153)          36 light grey (178)
 *   47 white (255, 255, 255)          37 red (255, 0, 0)           22 dark red (114, 11, 18)
 *   27 dull red (114, 63, 66)         42 pink (229, 186, 133)      49 beige (229, 186, 126)
 *   26 brown (114, 76, 22)            29 olive brown (127, 103, 70 and 114, 114, 63)
 *   40 orange (255, 148, 0)           45 yellow (255, 255, 0)      46 pale yellow (204, 204, 112)
 *   28 dark yellow (114, 114, 11)     14 green (0, 255, 0)         9 dark green (28, 114, 11)
 *   50 dull green (71, 114, 63)       34 light green (143, 229, 116 and 126, 229, 112)
 *   17 cyan (0, 255, 255)             11 dark cyan (11, 114, 97)   21 dull cyan (63, 114, 106)
 *   5 blue (0, 0, 255)                3 dark blue (10, 25, 102)    8 dull blue (61, 67, 102)
 *   32 light blue (137, 152, 229)     39 magenta (255, 0, 255)     24 dark magenta (114, 11, 114)
 *   51 dull magenta (114, 63, 114)    44 light magenta (229, 126, 229)
 * m_e_class, an eObjectClass value: 1 not classified; the classifier decides among the classes
 * 2, 4, 16, 32 and 0x40000000 (m_pf_classConfidences holds the confidences of the first four,
 * in that order). The engine gives the classes no names. */
typedef struct zuObjectOutput {
  int32_t m_i_ID;           /* output id, stable for the object's life, never reused */
  int32_t m_e_state;        /* 2 new (confirmed in this frame, not in the previous one),
                               0 confirmed before and now, -1 not confirmed */
  float m_f_confidence;     /* confidence of the track, 0 to 1 */
  zuBBox m_u_bBox;          /* the box (bRow is the bottom row) */
  int32_t m_e_color;        /* colour code of the main colour (above) */
  uint8_t m_u_primaryRGB[3];   /* main colour: R, G, B of its bin */
  uint8_t m_u_secondaryRGB[3]; /* second colour: R, G, B of its bin */
  uint8_t m_pu_colorSig[ZU_OBJECT_COLOR_SIG_SIZE]; /* percent of the object in each colour bin */
  uint8_t m_u_reserved[2];  /* zero */
  zuEnhancedColorSig m_pu_enhancedColorSig[ZU_OBJECT_COLOR_SIG_SIZE]; /* per bin: weight, and
                               where in the object the bin's pixels lie */
  float m_f_recentSpeed;    /* pixels per second, smoothed over the last frames */
  float m_f_averageSpeed;   /* pixels per second, the mean over the object's frames */
  float m_f_recentDirection;  /* heading in degrees [0, 360): 0 down the image, 90 right,
                                 180 up, 270 left */
  float m_f_averageDirection; /* degrees [0, 360) of the way from the entry point to the box
                                 centre: 0 right, 90 down, 180 left, 270 up; -1 while it is
                                 shorter than half the box in both axes */
  ZuPoint m_pu_lastPathPoints[ZU_OBJECT_PATH_POINTS]; /* path, oldest first */
  zuBBox m_pu_lastPathRects[ZU_OBJECT_PATH_POINTS];   /* the box at each path point */
  int32_t m_i_lastPathPointsNum; /* path entries filled, at most ZU_OBJECT_PATH_POINTS */
  int32_t m_i_distance;     /* pixels from the entry point to the box centre */
  ZuPoint m_u_entryPoint;   /* centre of the box the object entered with */
  ZuPoint m_u_massCentroid; /* centroid of the object's pixels */
  int32_t m_i_objectArea;   /* the object's pixels (its box area when unknown) */
  zuDateTime m_dt_entryTime;
  float m_f_lifeTime;       /* seconds since the entry time */
  int32_t m_e_objCategory;  /* 0 none, 1 left object, 2 removed object */
  int32_t m_e_pose;         /* 0 not judged, 1 upright, 2 fall, 3 fallen, 4 abnormal,
                               5 running (set by fall detection) */
  int32_t m_e_class;        /* eObjectClass (above) */
  float m_pf_classConfidences[ZU_OBJECT_CLASS_CONFIDENCES];
  int32_t m_e_vehicleSpeedState; /* 2 moving, 3 slow, 4 stopped */
} zuObjectOutput;

/* An event as reported after a frame (44 bytes). Which of m_i_reserve1 to m_i_reserve3 an event
 * fills depends on its type (zuEventType below); a field an event does not use holds -1.
 *   m_i_reserve1  the object's output id (m_i_ID) for the events about an object (falls, tracks,
 *                 lines, zones, left or removed objects, services ...); -1 for the scene events
 *                 10, 11, 12, the crowd 18, the queue events 23 to 25, motion in a zone 30 and
 *                 the wrong direction 29 of the flow method
 *   m_i_reserve2  the key the host gave the zone or line in its collection: the counting line
 *                 for 7, 8 and 31 (I_PROP_COUNTER_LINE_COLLECTION); the zone for 2, 26, 27
 *                 (intrusion zones), 5, 6 (left/removed zones), 23 to 25 (queue zones), 29
 *                 (wrong-direction zones), 30 (motion zones), 32 (service zones)
 *   m_i_reserve3  a value: the persons counted for 7 and 8; milliseconds for 24 and 25 (since
 *                 the person joined the queue) and for 32 (the length of the service); 0 for
 *                 23 */
typedef struct zuEventOutput {
  int32_t m_e_type;      /* event code (zuEventType) */
  int32_t m_i_reserve1;  /* object (output id), -1 for none */
  int32_t m_i_reserve2;  /* zone or line key, -1 for none */
  int32_t m_i_reserve3;  /* a value of the event, -1 for none */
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
