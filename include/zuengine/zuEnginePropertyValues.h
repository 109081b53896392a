/* The records in which property values that are more than one number cross the interface:
 * elements of the collection properties (zones, lines and their results), elements of the
 * array properties (model rectangles, faces, separated information) and the record-valued
 * scalars (a region, an image, the crowd mask and result). Field names are part of the
 * interface (the JSON property document uses them): m_, a type letter and the field name.
 *
 * A "mask" member is an iImage holding an 8-bit one-channel image; the modules copy it in and
 * scale it to the internal resolution when the element is stored. Values made by
 * zuEngineManager_CreatePropertyValue own their mask pixels and are freed, pixels included, by
 * zuEngineManager_ReleasePropertyValue.
 */
#ifndef ZUENGINE_ZUENGINEPROPERTYVALUES_H
#define ZUENGINE_ZUENGINEPROPERTYVALUES_H

#include <stdint.h>

#include "zuengine/zuEngineImage.h"
#include "zuengine/zuEngineRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZU_INTRUSION_MAX_OBJECT_IDS = 32,
  ZU_COUNTER_LINE_MAX_VERTICES = 8
};

/* 3: I_PROP_INTRUSION_DETECTOR_COLLECTION */
typedef struct iIntrusionDetector {
  int32_t m_i_enable;
  int32_t m_i_objClassBitMask; /* eObjectClass bit flags */
  iImage m_u_intrusionMask;    /* mask */
  int32_t m_i_enableDirection;
  float m_f_directionX;
  float m_f_directionY;
} iIntrusionDetector;

/* 4: I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION */
typedef struct iIntrusionDetectorData {
  int32_t m_i_intrusion;
  int32_t m_i_numObjects;
  int32_t m_pi_objectIds[ZU_INTRUSION_MAX_OBJECT_IDS]; /* output ids of the objects inside */
} iIntrusionDetectorData;

/* 5: I_PROP_COUNTER_LINE_COLLECTION. End points in percent of the frame; with 3 to 8 vertices
 * the counting line is derived from the polygon. (m_i_directionInX, m_i_directionInY), in the
 * same percent units, points to the line's in side: an object that goes from the other side
 * across the line to that side is counted in (event 7), the way back out (event 8); (1, 0)
 * counts a walk from left to right as in. A line is refused (0) when both direction fields are
 * 0, when m_i_numVertices lies outside 0..8, when an end point (or, in the polygon form, a
 * vertex) lies outside 0..100, or when m_i_enableAreaBased is set with m_i_cameraHeight below
 * 1. */
typedef struct iCounterLine {
  int32_t m_i_enable;
  int32_t m_i_x1;
  int32_t m_i_y1;
  int32_t m_i_x2;
  int32_t m_i_y2;
  int32_t m_i_directionInX;
  int32_t m_i_directionInY;
  int32_t m_i_enableAreaBased;
  int32_t m_i_cameraHeight;
  float m_f_minPersonWidPer;
  float m_f_minPersonHighPer;
  float m_f_maxPersonWidPer;
  float m_f_maxPersonHighPer;
  int32_t m_i_numVertices;
  ZuPoint m_u_vertices[ZU_COUNTER_LINE_MAX_VERTICES];
} iCounterLine;

/* 6: I_PROP_COUNTER_LINE_DATA_COLLECTION */
typedef struct iCounterLineData {
  int32_t m_i_countIn;
  int32_t m_i_countOut;
} iCounterLineData;

/* 7: I_PROP_HEATMAP_IN_DATA_COLLECTION */
typedef struct iHeatMapInData {
  int32_t m_i_enable;
  int32_t m_i_updateIntervalMs;
} iHeatMapInData;

/* 8: I_PROP_HEATMAP_OUT_DATA_COLLECTION; both images hold 32-bit cells, 4 bytes per pixel. */
typedef struct iHeatMapOutData {
  iImage m_p_timeData;
  iImage m_p_objData;
} iHeatMapOutData;

/* 9: I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION */
typedef struct iLeftRemovedDetector {
  int32_t m_i_leftEventEnabled;
  int32_t m_i_removedEventEnabled;
  int32_t m_i_zoneMaskEnabled;
  iImage m_u_zoneMask; /* mask */
} iLeftRemovedDetector;

/* 10: I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION */
typedef struct iWrongDirectionDetector {
  int32_t m_i_eventEnabled;
  int32_t m_i_directionX;
  int32_t m_i_directionY;
  int32_t m_i_acceptanceAngle;
  int32_t m_i_sensitivity;
  int32_t m_i_zoneMaskEnabled;
  iImage m_u_zoneMask; /* mask */
} iWrongDirectionDetector;

/* 11: I_PROP_MOTION_DETECTOR_COLLECTION */
typedef struct iMotionDetector {
  int32_t m_i_enableMotionDetector;
  int32_t m_i_sensitivity;
  int32_t m_i_zoneMaskEnabled;
  iImage m_u_zoneMask; /* mask */
} iMotionDetector;

/* 12: I_PROP_MOTION_DETECTOR_DATA_COLLECTION */
typedef struct iMotionDetectorData {
  float m_f_motionLevel;
  float m_f_motionLevelRaw;
} iMotionDetectorData;

/* 13: I_PROP_ACTIVITY_DETECTOR_COLLECTION */
typedef struct iActivityDetector {
  int32_t m_i_enableActivityDetector;
  int32_t m_i_zoneMaskEnabled;
  iImage m_u_zoneMask; /* mask */
} iActivityDetector;

/* 14: I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION; status 0, 1 or 2. */
typedef struct iActivityDetectorData {
  uint32_t m_e_activityStatus;
} iActivityDetectorData;

/* 15: I_PROP_AD_MONITOR_COLLECTION */
typedef struct iAdMonitor {
  int32_t m_i_enableAdMonitor;
  int32_t m_i_minInsidePerc;
  float m_f_minInsideSecs;
  float m_f_minInsideSecsLong;
  int32_t m_i_enableLoitering;
  float m_f_minInsideSecsLoitering;
  iImage m_u_adZoneMask; /* mask */
  int32_t m_i_enablePathCheck;
} iAdMonitor;

/* 16: I_PROP_AD_MONITOR_DATA_COLLECTION */
typedef struct iAdMonitorData {
  int32_t m_i_objCounter;
  int32_t m_i_objCounterDwell;
  int32_t m_i_objCounterDwellLong;
  int32_t m_i_objCurrent;
  int32_t m_i_objCurrentDwell;
  int32_t m_i_objCurrentDwellLong;
  int32_t m_i_elapsedTime;
} iAdMonitorData;

/* I_PROP_EVENT_STATISTICS_DATA (1902, read only): the value is this 244-byte record of 61
 * int32 words; zuEngineManager_CreatePropertyValue makes one of that size. Words not listed are 0.
 *   0, 1, 2    current viewers, current long viewers, current passers-by
 *   3, 4, 5    minimum, maximum, average of viewers
 *   6, 7, 8    minimum, maximum, average of passers-by
 *   9, 10, 11  minimum, maximum, average of long viewers
 *   12, 13, 14 total viewers, total long viewers, total passers-by
 *   15..20     start date and time (year, month, day, hour, minute, second), again in 28..33
 *              and in 55..60
 * The counts are those of the first advertising zone; minimum, maximum and average run over
 * the frames since the statistics started. */
#define ZU_EVENT_STATISTICS_WORDS 61
typedef struct zuEventStatisticsData {
  int32_t m_i_words[ZU_EVENT_STATISTICS_WORDS];
} zuEventStatisticsData;

/* 17: I_PROP_SERVICE_MONITOR_COLLECTION */
typedef struct iServiceMonitor {
  int32_t m_i_enableServiceMonitor;
  int32_t m_i_minZoneOccupationAreaPerc;
  iImage m_u_serviceZoneMask; /* mask */
} iServiceMonitor;

/* 18: I_PROP_SERVICE_MONITOR_DATA_COLLECTION */
typedef struct iServiceMonitorData {
  int32_t m_i_isOccupied;
  int32_t m_i_serviceCounter;
  float m_f_avgServiceTimeSecs;
} iServiceMonitorData;

/* 19: I_PROP_QUEUE_DETECTOR_COLLECTION. A queue zone: the queue area where persons wait, the
 * service area where they are served (their union is the zone), and the zone's capacity, the
 * number of persons it holds: the zone's pixel count divided by the capacity is the area of one
 * person (0: no person area). */
typedef struct iQueueDetector {
  iImage m_u_zoneMask1; /* mask: the queue area */
  iImage m_u_zoneMask2; /* mask: the service area */
  int32_t m_i_capacity; /* persons the zone holds, at least 0 */
} iQueueDetector;

/* 20: I_PROP_QUEUE_DETECTOR_DATA_COLLECTION */
typedef struct iQueueDetectorData {
  int32_t m_i_personCount; /* persons in the queue now */
} iQueueDetectorData;

/* 21: I_PROP_SPEED_DETECTOR_COLLECTION */
typedef struct iSpeedDetector {
  int32_t m_i_enableSpeed;
  int32_t m_i_timeBeforAlarmSec;
  iImage m_u_speedZoneMask; /* mask */
} iSpeedDetector;

/* 22: a rectangle in percent of the frame (I_PROP_FACE_DETECTOR_REGION, the elements of
 * I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY). */
typedef struct iRegion {
  float right;
  float left;
  float bottom;
  float top;
} iRegion;

/* 23: I_PROP_FACE_DETECTOR_FACES_ARRAY */
typedef struct iFace {
  uint8_t m_b_hasID;
  uint32_t m_i_ID;
  zuBBox m_u_bBox;
  uint32_t m_i_confidence;
} iFace;

/* 25: I_PROP_SEPARATED_INFO_ARRAY (read only; no JSON form). */
typedef struct zuSeparatedInfo {
  int32_t linkedId;       /* the linked internal id */
  int32_t outputId;       /* the object's output id */
  int32_t linkedOutputId; /* the linked object's output id */
  uint32_t timeDiffMs;    /* time difference in milliseconds */
} zuSeparatedInfo;

/* 26: I_PROP_CROWD_DETECTOR_IN_DATA */
typedef struct iCrowdDetectorInData {
  iImage m_u_crowdMask; /* mask */
} iCrowdDetectorInData;

/* 27: I_PROP_CROWD_DETECTOR_OUT_DATA */
typedef struct iCrowdDetectorOutData {
  int32_t m_i_crowdDetected;
} iCrowdDetectorOutData;

/* Enumerations (value types 28 to 42): 32-bit integer cells. */
typedef int32_t eIntrusionDetectorMode;
typedef int32_t eLRSensitivity;
typedef int32_t eFGExtractorMode;
typedef int32_t eTrackerType;
typedef int32_t eCameraView;
typedef int32_t eCameraFieldOfView;
typedef int32_t eSceneType;
typedef int32_t eSensorType;
typedef int32_t eWorkMode;
typedef int32_t eWdMethod;
typedef int32_t eFaceDetectorMethod;
typedef int32_t eFaceDetectorMode;
typedef int32_t eObjectClass; /* bit flags */
typedef int32_t eObjectClassifierQualityProfile;

/* The internal resolution preset. */
typedef int32_t eVideoScaleFactor;
enum {
  ZU_VIDEO_SCALE_320X240 = 0,
  ZU_VIDEO_SCALE_240X180 = 1,
  ZU_VIDEO_SCALE_160X120 = 2,
  ZU_VIDEO_SCALE_640X480 = 3,
  ZU_VIDEO_SCALE_80X60 = 4,
  ZU_VIDEO_SCALE_NONE = 5,
  ZU_VIDEO_SCALE_120X90 = 6
};

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEPROPERTYVALUES_H */
