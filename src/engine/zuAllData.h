// The records that hold one engine instance's data together, and their life cycle.
//
// zuAllData is the per-instance data block every module is bound to at set-video-format: the
// live settings (zuInputData), the working data shared by all modules within and across frames
// (zuCommonData) and the result lists the result functions copy to the host (zuOutputData).
// The field order of the three records is design; their byte layout is not. Fields that carry
// a property are named after it (I_PROP_CAMERA_VIEW -> cameraView) or, for the properties
// without a registry name, by its number (property 456 -> prop456). "float cell" marks a field
// whose property exchanges a float cell that the property functions convert to and from the
// stored integer (truncating toward zero on set); "raw set" marks a field that stores the
// cell's 4 bytes on set and returns its int32 as a float cell on get. The defaults are written
// by the owning module's set-defaults function (the owner heads each group); the engine's own
// group by zuAllData_SetDefaults. Every record comes from the memory pool, zero-filled.
#ifndef ZU_ENGINE_ZUALLDATA_H
#define ZU_ENGINE_ZUALLDATA_H

#include <cstdint>
#include <ctime>

#include "CommonClasses/zuBBox.h"
#include "CommonClasses/zuCollection.h"
#include "CommonClasses/zuDynArray.h"
#include "zuEngineClock.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuengine/zuEngineImage.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

struct zuCommonStorage;
struct zuValidateMgr;
struct zuEngineTuneMgr;
struct zuObjectList;
struct zuBlobList;
struct zuWorkerTeam;

// The settings block: every property that is stored rather than computed, plus the frame's
// format, planes and date. The live block of an instance and its defaults block share it.
struct zuInputData {

  // --- engine ---
  ZuImage* inputPlanes[3];  // one header per input plane, over the host pixels; default none
  int32_t width;  // input frame width; default 1 after the first placeholder format
  int32_t height;  // input frame height; default 1 after the first placeholder format
  int32_t prop10003;  // float cell; default 25
  int32_t pixelFormat;  // zuPixelFormat of the input planes; default 1 after the first placeholder format
  int32_t cameraView;  // I_PROP_CAMERA_VIEW; default 2
  int32_t prop10015;  // float cell; default 0
  int32_t cameraFieldOfView;  // I_PROP_CAMERA_FIELD_OF_VIEW; default 0
  int32_t sensorType;  // I_PROP_SENSOR_TYPE; default 0

  // --- zuPreProcessor ---
  int32_t prop803;  // float cell; default 1
  int32_t prop800;  // float cell; default 0
  int32_t prop801;  // float cell; default 0

  // --- engine ---
  int32_t videoScaleFactor;  // I_PROP_VIDEO_SCALE_FACTOR; default 0 in the defaults block; the live value is the one given to the last set-video-format
  float prop10019;  // default 0 (no fixed factor)

  // --- zuPreProcessor ---
  int32_t prop10008;  // float cell; default 1
  char prop802[256];  // text; default empty
  int32_t prop10026;  // float cell; default 0

  // --- zuImageEqualizer ---
  int32_t prop2000;  // float cell; default 0
  int32_t prop2001;  // float cell; default 0

  // --- zuBlobManager ---
  int32_t prop318;  // float cell; default 1
  int32_t prop302;  // float cell; default 1
  int32_t prop301;  // float cell; default 0
  int16_t prop311;  // float cell; default 0
  int16_t prop312;  // float cell; default 0
  int16_t prop313;  // float cell; default 0
  int32_t prop317;  // float cell; default 0
  int32_t prop314;  // float cell; default 0
  int32_t prop303;  // float cell; default 1
  int32_t prop304;  // float cell; default 50
  int32_t prop305;  // float cell; default 20

  // --- zuFGManager ---
  int32_t prop122;  // float cell; default 1
  int32_t prop114;  // float cell; default 0
  int32_t prop10011;  // float cell; default 0
  int32_t bgLearnStationaryObjs;  // I_PROP_BG_LEARN_STATIONARY_OBJS; default 1
  int32_t prop215;  // float cell; default 0
  int32_t bgPresetValues[3];  // derived from property 215; default 150, 45, 50
  int32_t bgLearnStatObjsSpeed;  // I_PROP_BG_LEARN_STAT_OBJS_SPEED; float cell; default 60
  int32_t prop225;  // float cell; default 600
  int32_t bgCheckForLightChanges;  // I_PROP_BG_CHECK_FOR_LIGHT_CHANGES; default 1
  int32_t bgCheckForCtd;  // I_PROP_BG_CHECK_FOR_CTD; default 1
  int32_t fgReserved[2];  // two int32 without property; default 0, 0
  int32_t prop226;  // float cell; default 0
  iImage prop227;  // auxiliary mask, a copy of the host image; default empty
  int32_t prop159;  // float cell; default 0
  int32_t fgWord1000;  // int32 without property; default 1000
  int32_t bgGhostObjSuppressionEnabled;  // I_PROP_BG_GHOST_OBJ_SUPPRESSION_ENABLED; default 0
  int32_t bgGhostObjSuppressionTime;  // I_PROP_BG_GHOST_OBJ_SUPPRESSION_TIME; float cell; default 5000
  int32_t detectionThreadNum;  // I_PROP_DETECTION_THREAD_NUM; default 1
  int32_t bgInitialLearnTimeAdaptive;  // I_PROP_BG_INITIAL_LEARN_TIME (adaptive block extractor); float cell; default 2000
  int32_t adaptiveBlockWords[7];  // seven int32 without property; default 30000, 80, 0, 2000, 8000, 15000, 5126
  int32_t prop228;  // float cell; default 0
  int32_t prop229;  // float cell; default 10
  int32_t prop230;  // float cell; default 3000
  float prop231;  // default 1
  int32_t prop233;  // float cell; default 1
  int32_t prop234;  // float cell; default 500
  int32_t prop162;  // float cell; default 2
  int32_t prop206;  // float cell; default 2
  int32_t prop219;  // float cell; default 1
  float bgInitialLearnTimeBlock;  // I_PROP_BG_INITIAL_LEARN_TIME (block extractor); default 2000
  int32_t sensitivity;  // I_PROP_SENSITIVITY; float cell; default 80
  int32_t prop123;  // float cell; default 60
  int32_t prop102;  // float cell; default 0
  int32_t bgLearnEmptyScene;  // I_PROP_BG_LEARN_EMPTY_SCENE; default 0
  int32_t blockWords[3];  // three int32 without property: block size and two values derived from property 215; default 3, 10, 20
  int32_t prop220;  // float cell; default 100
  int32_t bgContinuousLearning;  // I_PROP_BG_CONTINUOUS_LEARNING; default 1
  float bgContinuousLearnTime;  // I_PROP_BG_CONTINUOUS_LEARN_TIME; default 0
  float bgContinuousLearnDelay;  // I_PROP_BG_CONTINUOUS_LEARN_DELAY; default 2000

  // --- zuShadow ---
  int32_t prop109;  // float cell; default 0
  int32_t prop121;  // float cell; default 0

  // --- zuFGManager ---
  int32_t prop217;  // float cell; default 0
  uint32_t prop218;  // 32-bit cell stored unchanged; default 0
  int32_t prop155;  // float cell; default 0
  int32_t prop221;  // float cell; default 0
  int32_t prop222;  // float cell; default 0
  int32_t prop158;  // float cell; default 1
  int32_t prop232;  // float cell; default 3
  int32_t prop160;  // I_PROP_FG_TEXTURE_ENABLED; int cell; default 0
  int32_t prop161;  // float cell; default 4
  int32_t sampleWords[2];  // two int32 without property; default 2, 16

  // --- zuObjectManager ---
  int32_t prop456;  // float cell; default 0
  int32_t prop402;  // float cell; default 0
  int16_t mergeSizeLimits[4];  // min width, min height, max width, max height in internal
                               // pixels, recomputed by every object manager step; default zero
  int32_t prop476;  // float cell; default 0
  int32_t prop478;  // float cell; default 1

  // --- zuValidateMgr ---
  float objOtherWidthMin;  // I_PROP_OBJ_OTHER_WIDTH_MIN; default 10
  float objOtherWidthMax;  // I_PROP_OBJ_OTHER_WIDTH_MAX; default 100
  float objOtherHeightMin;  // I_PROP_OBJ_OTHER_HEIGHT_MIN; default 10
  float objOtherHeightMax;  // I_PROP_OBJ_OTHER_HEIGHT_MAX; default 100
  float prop475;  // default 0.1
  int32_t prop403;  // float cell; default 1
  int32_t prop429;  // float cell; default 1
  int32_t prop430;  // float cell; default 0
  int32_t prop431;  // float cell; default 30
  int32_t prop432;  // float cell; default 15
  int32_t prop479;  // default 1
  int32_t prop480;  // default 1
  int32_t prop481;  // default 1
  int32_t prop482;  // default 1
  float prop483;  // default 0.45
  float prop484;  // default 0.15
  int32_t prop433;  // float cell; default 0
  int32_t prop434;  // float cell; default 35
  int32_t prop435;  // float cell; default 20
  int32_t prop477;  // float cell; default 0
  int32_t prop436;  // float cell; default 0
  int32_t prop465;  // float cell; default 1
  int32_t prop439;  // float cell; default 0
  float prop440;  // default 0.1
  float prop441;  // default 10
  int32_t prop443;  // float cell; default 0
  int32_t prop444;  // float cell; default 0
  int32_t prop442;  // float cell; default 0
  float prop404;  // default 0.6
  int32_t prop405;  // float cell; default 1
  int32_t prop406;  // float cell; default 6
  int32_t prop407;  // float cell; default 13
  float prop408;  // default 0.2
  iImage validationImage1;  // released with the record; default empty
  iImage validationImage2;  // released with the record; default empty
  float minSizeEpsilon;  // no property; set by the width-min and height-min setters; default 0.001
  int32_t prop445;  // float cell; default 0
  float prop450;  // default 100
  char prop446[256];  // text; default empty
  int32_t prop447;  // float cell; default 0
  int32_t prop448;  // float cell; default 0
  int32_t prop449;  // float cell; default 90
  int32_t prop451;  // float cell; default 0
  float prop452;  // default 1
  float prop453;  // default 100
  int32_t prop454;  // float cell; default 0
  int32_t prop455;  // float cell; default 0
  int32_t prop462;  // float cell; default 0
  int32_t prop463;  // float cell; default 0
  int32_t prop464;  // float cell; default 0
  int32_t objValidByObjClass;  // I_PROP_OBJ_VALID_BY_OBJ_CLASS; default 0
  int32_t prop437;  // float cell; default 0
  float prop438;  // default 0.001
  int32_t prop470;  // next output object id; default 0
  int32_t prop471;  // float cell; default 1

  // --- zuTrackerManager ---
  int32_t trackingEnabled;  // property 511; float cell; default 1
  float prop400;  // default 0.5
  int32_t objDoubtMsec;  // I_PROP_OBJ_DOUBT_MSEC; float cell; default 150
  float fadeMaxMs;  // property 506; default 2500
  float confirmRampMs;  // property 513; default 250
  float prop504;  // default 0.5
  float kalmanNoiseFactor1;  // property 501; default 1
  float kalmanNoiseFactor2;  // property 502; default 1
  float kalmanNoiseFactor3;  // property 500; default 1
  int32_t prop516;  // float cell; default 0
  int32_t prop508;  // float cell; default 1
  int32_t prop509;  // float cell; default 0
  int32_t prop510;  // float cell; default 0
  int32_t prop512;  // float cell; default 1
  int32_t trackerType;  // I_PROP_TRACKER_TYPE; default 1
  int32_t speedStateEventsEnabled;  // property 519; float cell; default 0
  int32_t undergroundMode;  // property 520; float cell; default 0
  int32_t waitForBackground;  // property 521; float cell; default 0
  int32_t trkEnteredExitedEnabled;  // I_PROP_TRK_ENTERED_EXITED_ENABLED; default 1
  int32_t prop522;  // float cell; default 0
  int32_t flowMaskMode;  // property 526; float cell; default 0

  // --- zuLeftDetector ---
  int32_t enableObjectLeftRemoved;  // I_PROP_ENABLE_OBJECT_LEFT_REMOVED; default 0
  int32_t minTimeForLeftEvent;  // I_PROP_MIN_TIME_FOR_LEFT_EVENT; float cell; default 0
  int32_t minTimeForRemovedEvent;  // I_PROP_MIN_TIME_FOR_REMOVED_EVENT; float cell; default 0
  int32_t leftRemovedAdvancedValidationEnabled;  // I_PROP_LEFT_REMOVED_ADVANCED_VALIDATION_ENABLED; default 0
  int32_t prop2528;  // default 5000
  float prop2530;  // int-typed cell passed unconverted; default 0.99
  float prop2529;  // int-typed cell passed unconverted; default 0
  int32_t leftRemovedSensitivity;  // I_PROP_LEFT_REMOVED_SENSITIVITY; default 0
  zuCollection* leftZones;  // collection of iLeftRemovedDetector (I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION); default empty

  // --- zuWrongDirection ---
  int32_t wrongDirectionEnabled;  // I_PROP_WRONG_DIRECTION_ENABLED; default 0
  int32_t wrongDirectionMethod;  // I_PROP_WRONG_DIRECTION_METHOD; default 0
  zuCollection* wrongDirectionZones;  // collection of iWrongDirectionDetector (I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION); default empty

  // --- zuCounterManager ---
  int32_t counterEnabled;  // I_PROP_COUNTER_ENABLED; default 0
  zuCollection* counterLines;  // collection of iCounterLine (I_PROP_COUNTER_LINE_COLLECTION); default empty

  // --- zuFallManager ---
  int32_t fallDetectorEnabled;  // I_PROP_FALL_DETECTOR_ENABLED; default 0
  int32_t prop1101;  // float cell; default 2
  float fallDetectorMinDurTime;  // I_PROP_FALL_DETECTOR_MIN_DUR_TIME; default 5
  int32_t prop1103;  // float cell; default 0
  int32_t prop1104;  // float cell; default 1
  int32_t fallDetectorAbnormalEnabled;  // I_PROP_FALL_DETECTOR_ABNORMAL_ENABLED; default 0
  int32_t fallDetectorRunningEnabled;  // I_PROP_FALL_DETECTOR_RUNNING_ENABLED; default 0
  float fallDetectorRunningSpeedThr;  // I_PROP_FALL_DETECTOR_RUNNING_SPEED_THR; default 1.9

  // --- zuIntrusionDetector ---
  int32_t intrusionDetectorEnabled;  // I_PROP_INTRUSION_DETECTOR_ENABLED; default 0
  int32_t intrusionDetectorMinInsidePerc;  // I_PROP_INTRUSION_DETECTOR_MIN_INSIDE_PERC; float cell; default 10
  int32_t intrusionDetectorMode;  // I_PROP_INTRUSION_DETECTOR_MODE; default 0
  zuCollection* intrusionZones;  // collection of iIntrusionDetector (I_PROP_INTRUSION_DETECTOR_COLLECTION); default empty

  // --- zuAdMonitor ---
  int32_t adMonitorEnabled;  // I_PROP_AD_MONITOR_ENABLED; default 0
  int32_t adMonitorType;  // I_PROP_AD_MONITOR_TYPE; default 1
  zuCollection* adZones;  // collection of iAdMonitor (I_PROP_AD_MONITOR_COLLECTION); default empty

  // --- zuServiceMonitor ---
  int32_t serviceMonitorEnabled;  // I_PROP_SERVICE_MONITOR_ENABLED; default 0
  zuCollection* serviceZones;  // collection of iServiceMonitor (I_PROP_SERVICE_MONITOR_COLLECTION); default empty

  // --- zuEventStatistics ---
  int32_t prop1901;  // float cell; default 0

  // --- zuCTDManager ---
  int32_t cameraCheckEnabled;  // I_PROP_CAMERA_CHECK_ENABLED; default 0
  int32_t cameraCheckSensitivity;  // I_PROP_CAMERA_CHECK_SENSITIVITY; float cell; default 50
  int32_t prop130;  // float cell; default 1
  int32_t prop133;  // float cell; default 1
  int32_t cameraCheckScenechangeReq;  // I_PROP_CAMERA_CHECK_SCENECHANGE_REQ; default 1

  // --- zuLightChange ---
  int32_t lightChangeDetectorEnabled;  // I_PROP_LIGHT_CHANGE_DETECTOR_ENABLED; default 1
  int32_t lightChangeSensitivity;  // I_PROP_LIGHT_CHANGE_SENSITIVITY; float cell; default 60
  int32_t cameraCheckLightsoffReq;  // I_PROP_CAMERA_CHECK_LIGHTSOFF_REQ; default 1
  int32_t cameraCheckLightsonReq;  // I_PROP_CAMERA_CHECK_LIGHTSON_REQ; default 1

  // --- zuEventManager ---
  int32_t prop1001;  // float cell; default 1
  int32_t prop1000;  // float cell; default 0
  float minTimeBwEvents;  // I_PROP_MIN_TIME_BW_EVENTS; default 3
  float prop1005;  // default 3
  int32_t singleEventsEnabled;  // I_PROP_SINGLE_EVENTS_ENABLED; default 0

  // --- zuCrowdDetector ---
  int32_t crowdDetectorEnabled;  // I_PROP_CROWD_DETECTOR_ENABLED; default 0
  int32_t crowdDetectorDuration;  // I_PROP_CROWD_DETECTOR_DURATION; milliseconds; float cell in seconds; default 5000
  int32_t crowdDetectorMinobjs;  // I_PROP_CROWD_DETECTOR_MINOBJS; float cell; default 5
  int32_t crowdDetectorMinarea;  // I_PROP_CROWD_DETECTOR_MINAREA; float cell; default 50
  int32_t crowdDetectorType;  // I_PROP_CROWD_DETECTOR_TYPE; float cell; default 0
  iImage* crowdDetectorInData;  // I_PROP_CROWD_DETECTOR_IN_DATA; copy of the host crowd mask, owned; default null

  // --- zuQueueDetector ---
  int32_t queueBlock[20];  // words without properties; default all 0
  zuCollection* queueZones;  // collection of iQueueDetector (property 1802); default empty

  // --- zuObjectClassifier ---
  int32_t objClassEnabled;  // I_PROP_OBJ_CLASS_ENABLED; default 0
  int32_t objClassMask;  // I_PROP_OBJ_CLASS_MASK; default 0
  int32_t objClassDetectorsPerSample;  // I_PROP_OBJ_CLASS_DETECTORS_PER_SAMPLE; default 2
  int32_t objClassSamplingPeriod;  // I_PROP_OBJ_CLASS_SAMPLING_PERIOD; default 1
  int32_t objClassContinuousEnabled;  // I_PROP_OBJ_CLASS_CONTINUOUS_ENABLED; default 0
  int32_t objClassAreaExpansionPerc;  // I_PROP_OBJ_CLASS_AREA_EXPANSION_PERC; default 130
  int32_t objClassCpuQuota;  // I_PROP_OBJ_CLASS_CPU_QUOTA; float cell; default 2147483
  float objClassDecisionConfidence;  // I_PROP_OBJ_CLASS_DECISION_CONFIDENCE; default 0.9
  int32_t prop1416;  // float cell; default 0
  float prop1417;  // default 2
  float prop1418;  // default 1.2
  float prop1419;  // default 3
  float prop1420;  // default 2.5
  int32_t prop1423;  // float cell; default 16
  int32_t prop1424;  // float cell; default 0
  int32_t prop1426;  // float cell; default 3
  int32_t prop1429;  // float cell; default 1
  int32_t prop1427;  // default 1
  int32_t prop1428;  // float cell; default 50
  int32_t objClassQualityProfile;  // I_PROP_OBJ_CLASS_QUALITY_PROFILE; default 0

  // --- zuObjectDescriptor ---
  int32_t prop525;  // float cell; default 0
  int32_t descriptorWords[2];  // two int32 without property; default 0, 1

  // --- zuEngineTuneMgr ---
  int32_t tuneWords[3];  // three int32 carried by properties 604, 600, 602; default 1, 0, 0

  // --- engine ---
  int32_t frameDateTime[6];  // year, month (1-12), day, hour, minute, second; default zero until the first frame
  time_t frameTime;  // calendar time of the frame, seconds; default 0
  int32_t ignoreMaskEnabled;  // I_PROP_IGNORE_MASK_ENABLED; default 0
  int32_t sceneType;  // I_PROP_SCENE_TYPE; default 0
  int32_t prop10016;  // float cell; default 0
  iImage ignoreMaskData;  // I_PROP_IGNORE_MASK_DATA; a copy of the host ignore mask; default empty
  int32_t internalWidth;  // copy made at set-video-format; default 0
  int32_t internalHeight;  // copy made at set-video-format; default 0
  int32_t prop10018;  // float cell; default 0
  int32_t perspective3dEnabled;  // I_PROP_3D_PERSPECTIVE_ENABLED; default 2
  int32_t prop1118;  // default 255
  iRegion sceneReferences[10];  // the scene model's rectangles (1116), kept across formats
  int32_t sceneReferenceCount;  // default 0
  float sceneUserValueA;  // hidden property 1119, raw float; default 0
  float sceneUserValueB;  // hidden property 1120, raw float; default 0
  char prop11000[256];  // text; default empty
  char prop11003[256];  // text; default empty
  float processingFps;  // I_PROP_PROCESSING_FPS; default 0
  char dataDirectoryString[256];  // I_PROP_DATA_DIRECTORY_STRING; text; default empty
  int32_t createValueImageWidth;  // I_PROP_CREATE_VALUE_IMAGE_WIDTH; default 16
  int32_t createValueImageHeight;  // I_PROP_CREATE_VALUE_IMAGE_HEIGHT; default 16

  // --- zuHeatMapManager ---
  int32_t heatmapEnabled;  // I_PROP_HEATMAP_ENABLED; default 0
  zuCollection* heatMapInputs;  // collection of iHeatMapInData (I_PROP_HEATMAP_IN_DATA_COLLECTION); default empty

  // --- zuMotionDetection ---
  int32_t motionEnabled;  // I_PROP_MOTION_ENABLED; default 0
  int32_t motionSmartMotion;  // I_PROP_MOTION_SMART_MOTION; default 1
  int32_t motionGridSensitivity;  // I_PROP_MOTION_GRID_SENSITIVITY; float cell; default 85
  int32_t motionSourceMode;  // 1: motion measured on the texture-change image; default 1
  zuCollection* motionZones;  // collection of iMotionDetector (I_PROP_MOTION_DETECTOR_COLLECTION); default empty

  // --- zuActivityDetector ---
  int32_t activityEnabled;  // I_PROP_ACTIVITY_ENABLED; default 0
  int32_t prop2101;  // int cell; default 0
  int32_t prop2103;  // int cell; default 1
  float prop2104;  // default 0.005
  float prop2105;  // default 0.12
  int32_t prop2107;  // float cell; default 2
  int32_t prop2106;  // float cell; default 2
  int32_t prop2108;  // float cell; default 1200
  int32_t prop2109;  // float cell; default 1
  float prop2110;  // default 0.9
  int32_t prop2111;  // float cell; default 0
  zuCollection* activityZones;  // collection of iActivityDetector (I_PROP_ACTIVITY_DETECTOR_COLLECTION); default empty

  // --- zuSpeed ---
  int32_t speedEnabled;  // I_PROP_SPEED_ENABLED; default 0
  zuCollection* speedZones;  // collection of iSpeedDetector (I_PROP_SPEED_DETECTOR_COLLECTION); default empty

  // --- zuFaceDetector ---
  int32_t faceDetectorEnabled;  // I_PROP_FACE_DETECTOR_ENABLED; any non-zero value stored as 1; default 0
  int32_t faceDetectorMethod;  // I_PROP_FACE_DETECTOR_METHOD; default 0
  int32_t faceDetectorMode;  // I_PROP_FACE_DETECTOR_MODE; default 1
  float faceDetectorRegion[4];  // I_PROP_FACE_DETECTOR_REGION; an iRegion, four floats; default 100, 0, 100, 0
  int32_t prop2310;  // float cell; default 2
  int32_t prop2311;  // float cell; default 2
  int32_t prop2312;  // float cell; default 0
  float faceDetectorBboxScale;  // I_PROP_FACE_DETECTOR_BBOX_SCALE; default 200
  int32_t faceDetectorMinSize;  // I_PROP_FACE_DETECTOR_MIN_SIZE; float cell; default 1
  int32_t faceDetectorMaxSize;  // I_PROP_FACE_DETECTOR_MAX_SIZE; float cell; default 20
};

// The per-instance working data. Images are at the internal resolution unless stated; the
// per-format members exist between a successful set-video-format and the next set-video-format,
// engine clear or release.
// Still times per motion cell, kept by the object state mask across frames: a k x k image of
// three 32-bit words per cell (k = 100 / motionCellSize) holding {accumulated still ms, time of
// the cell's last update, unused}, read as unsigned.
struct zuMotionCellTimes {
  ZuImage* cells;               // 32S x 3; null until the state mask first needs it
  float cellWidth, cellHeight;  // pixels per cell
  int32_t cellSize;             // the motionCellSize it was made for
  uint32_t lastUpdateMs;
};

struct zuCommonData {
  ZuImage* prevInputFrame;  // 8U x3 previous input frame; only for pixel formats 0, 7 and 9
  ZuImage* prevColorFrame;  // 8U x3 previous colour frame (Y, Cr, Cb), copied at frame end
  ZuImage* prevGrayFrame;   // 8U previous luminance, copied at frame end
  zuCommonStorage* storage;
  zuValidateMgr* validateMgr;
  zuEngineTuneMgr* tuneMgr;
  zuDynArray* regionList;  // 120-byte region records; capacity (H x (W / 10)) / 10
  int32_t regionListCapacity;
  zuDynArray* blobList;  // zuBlob records, capacity 1, growth 2; filled by the blob manager
  zuObjectList* objectList;
  ZuImage* ignoreMask;  // 8U internal copy of the ignore mask; null until the property is set
  ZuImage* fgMask;      // 8U foreground mask: 0 background, 255 foreground, 64 shadow
  ZuImage* fgMask2;     // 8U second mask of the foreground stage
  int32_t fgPixelCount;
  ZuImage* blobLabels;  // 8U blob label image
  zuBlobList* mergeBlobList;
  float scaleFactor;  // input size divided by internal size
  int32_t internalWidth;
  int32_t internalHeight;
  ZuImage* work8U1;
  ZuImage* work16U1;
  ZuImage* learnFrame;  // 8U x3 frame the RGB24 background learning copies the host image into
  uint32_t processedFrames;  // frames that ran the pipeline, counted at frame end
  ZuImage* objectLabels;     // 16U object id + 1 per pixel, 0 none
  ZuImage* objectLabels2;    // 16U
  zuDynArray* eventList;     // zuEvent records, capacity 1, growth 2
  zuDynArray* list56;        // 56-byte records, capacity 1, growth 2
  ZuImage* work16U2;
  ZuImage* work8U2;
  ZuImage* work16U3;
  ZuImage* work8U4;
  ZuImage* work8U5;
  ZuImage* workImage;  // released with the frame data
  zuWorkerTeam* workerTeam;
  ZuImage* work8U6;
  zuEngineClock clock;
  uint32_t submittedFrames;  // calls of zuEngineManager_Process with a set-up instance
  int32_t maxObjectArea;     // percent of the frame (zuAllData_UpdateMaxObjectArea)
  float mergeScale;          // blob merging's scale for the scene model's merge ratio; 0 unset
  uint32_t frameRateCarry;   // milliseconds carried by the frame-rate gate
  int32_t workMode;          // last work mode applied (property 900)
  uint32_t property10101;    // 32-bit cell stored unchanged
  // The object-size estimation: the largest changing box of each frame with changes, in percent
  // of the reduced image, in slot count % 1000.
  uint8_t objSizeRing[1000];
  uint32_t objSizeCount;
  zuMotionCellTimes cellTimes;
  ZuImage* bgPresenceMask;   // 8U 255 where the adaptive block model has a background codeword
};

// The result lists. The first three live as long as the instance (capacity 30, growth 10);
// events is re-created at every set-video-format (capacity 1, growth 2).
struct zuOutputData {
  zuDynArray* idMap;  // pairs {int32 internalId, int32 outputId}
  zuDynArray* objects;
  zuDynArray* separatedInfo;  // 24-byte records
  zuDynArray* events;
};

struct zuAllData {
  zuInputData* inputData;
  zuCommonData* commonData;
  zuOutputData* outputData;
};

// Element record sizes of the lists: the host records of the result exports, the event
// manager's stored event (zuEvent, sixteen 32-bit words) and the engine's own pairs and records.
// The settings collections keep the host's property value records (zuEnginePropertyValues.h).
enum {
  kZuObjectOutputSize = static_cast<int>(sizeof(zuObjectOutput)),
  kZuEventOutputSize = static_cast<int>(sizeof(zuEventOutput)),
  kZuEventRecordSize = 64,
  kZuIdMapEntrySize = 8,
  kZuSeparatedInfoSize = 24,
  kZuRegionRecordSize = 120,
  kZuList56RecordSize = 56
};

// Element size and callbacks of one of the eleven settings collections.
struct zuSettingsCollectionSpec {
  size_t fieldOffset;  // offset of the zuCollection* field in zuInputData
  uint32_t elementSize;
  zuCollectionCleanupFn cleanup;
  zuCollectionValidateFn validate;
  zuCollectionCopyOutFn copyOut;
  zuCollectionCopyInFn copyIn;
  int valueType;  // of the host records (zuengine/zuEngineProperties.h)
};
// The eleven in creation order (adZones, serviceZones, heatMapInputs, intrusionZones,
// leftZones, wrongDirectionZones, motionZones, activityZones, queueZones, counterLines,
// speedZones).
enum { kZuSettingsCollectionCount = 11 };
extern const zuSettingsCollectionSpec kZuSettingsCollections[kZuSettingsCollectionCount];

// Allocates the three-pointer block, the live settings with their collections, the output
// block and a zero-filled common data. 1; -2 null address; -4 when the block, the settings, the
// output block or the common data cannot be made (nothing is left allocated).
zuEngineResult zuAllData_Create(zuAllData** data);
// Frame data, settings, output block, common data and the block; *data = null. 1; -2 null.
zuEngineResult zuAllData_Release(zuAllData** data);
// The engine's own defaults into a settings block. 1; -2 null.
zuEngineResult zuAllData_SetDefaults(zuInputData* settings);
// Releases every per-format member that exists and nulls its pointer. 1; -2 when the block or
// one of its records is missing.
zuEngineResult zuAllData_ReleaseFrameData(zuAllData* data);
// The per-format set-up for the live settings' pixel format, size and scale settings: releases
// the previous frame data, derives the scale factor and the internal size, creates the internal
// images, the input plane headers, the lists, the (empty) object list and the worker team (the
// calling thread alone), and resets the clock and the per-format counters. 1; -2 when the block
// or one of its records is missing; -6 an unsupported scale preset without a fixed factor; -4 an
// image or plane header that cannot be made; 0 a list, the object list or the worker team that
// cannot be made. On any failure
// the instance is left without frame data.
zuEngineResult zuAllData_SetVideoFormat(zuAllData* data);
// The scale factor of an input size: the fixed factor when above the float epsilon, else the
// preset's target size (its sides swapped for portrait input; preset 5: no scaling); in mode 1
// snapped to the nearest of 1, 2, 3, 4, 6, 8 (ties take the larger); raised to 1 unless the
// input is 1x1. 1; -2 null; -6 an unsupported preset (*scale = 1).
zuEngineResult zuAllData_ComputeScale(int width, int height, int preset, float fixedFactor,
                                      int mode, float* scale);
// The internal size for a scale factor: mode 0 rounds, mode 1 truncates, any other mode keeps
// the input size. Sizes beyond the int range saturate. 1; -2 null.
zuEngineResult zuAllData_ComputeInternalSize(int width, int height, float scale, int mode,
                                             int* internalWidth, int* internalHeight);
// maxObjectArea from the width-max and height-max settings. 1; -2 null.
zuEngineResult zuAllData_UpdateMaxObjectArea(const zuInputData* settings, zuAllData* data);

// The zero-filled settings block with its eleven collections. 1; -2 null; -4 out of memory;
// else the first collection failure (nothing is left allocated).
zuEngineResult zuInputData_Create(zuInputData** settings);
// A zero-filled settings block without collections (the defaults block). 1; -2; -4.
zuEngineResult zuInputData_CreateBare(zuInputData** settings);
// The input plane headers (no pixels) for the block's pixel format at its width and height:
// one, two or three pool-allocated headers that frame entry points at the host's planes.
// Earlier headers are freed first. 1; -2 null; -1 a size without planes or with a plane of
// more than INT32_MAX bytes; -6 unknown format;
// -4 out of memory (no header is left).
zuEngineResult zuInputData_CreatePlaneHeaders(zuInputData* settings);
// Crowd mask, collections, the three embedded images and the block; *settings = null. 1.
zuEngineResult zuInputData_Release(zuInputData** settings);
// The output block and its three long-lived lists. 1; -2 null; -4 out of memory; 0 when a
// list cannot be created.
zuEngineResult zuOutputData_Create(zuOutputData** output);
zuEngineResult zuOutputData_Release(zuOutputData** output);

#endif  // ZU_ENGINE_ZUALLDATA_H
