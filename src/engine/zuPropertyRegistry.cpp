/*
 * Holds the constant description of the properties and answers questions about it: name, type,
 * range and text buffer size. Queries by id all go through zuPropertyRegistry_Find, a binary
 * search over the rows of kRegistry, and then read one row; two further functions walk the rows
 * and the separate name table by index. Nothing here reads or changes a property's current value.
 * The tables are constant, so there is no set-up call and no order of calls to keep, and the
 * pointers handed out stay valid for the life of the program.
 */
#include "zuPropertyRegistry.h"

#include <algorithm>
#include <cfloat>

namespace {

// Ascending by id: {id, name, kind, value type, cell, read-only, has range, min, max, buffer,
// has default}.
// Integer bounds are floats: 2147483647 and 4294967295 round to 2^31 and 2^32.
const zuPropertyInfo kRegistry[kZuPropertyCount] = {
    {101, "I_PROP_SENSITIVITY", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {102, "I_PROP_FG_PARAM_102", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {103, "I_PROP_FG_EXTRACTOR_MODE", 0, 31, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {109, "I_PROP_SHADOW_PARAM_109", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {114, "I_PROP_FG_EXTRACTOR_TYPE", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 8.0f, 0, 1},
    {121, "I_PROP_SHADOW_PARAM_121", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {122, "I_PROP_FG_EXTRACTION_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {123, "I_PROP_FG_PARAM_123", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {128, "I_PROP_CAMERA_CHECK_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {129, "I_PROP_CAMERA_CHECK_SENSITIVITY", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {130, "I_PROP_CAMERA_CHECK_PARAM_130", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {131, "I_PROP_CAMERA_CHECK_LIGHTSOFF_REQ", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {132, "I_PROP_CAMERA_CHECK_LIGHTSON_REQ", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {133, "I_PROP_CAMERA_CHECK_PARAM_133", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {134, "I_PROP_CAMERA_CHECK_SCENECHANGE_REQ", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {155, "I_PROP_FG_PARAM_155", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {158, "I_PROP_FG_PARAM_158", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {159, "I_PROP_FG_PARAM_159", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {160, "I_PROP_FG_TEXTURE_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {161, "I_PROP_FG_PARAM_161", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {162, "I_PROP_ABFG_PARAM_162", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2.0f, 0, 1},
    {201, "I_PROP_BG_INITIAL_LEARN_TIME", 0, 0, kZuRegCellFloat, 0, 1, 500.0f, 3600000.0f, 0, 1},
    {202, "I_PROP_BG_LEARN_EMPTY_SCENE", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {203, "I_PROP_BG_CONTINUOUS_LEARNING", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {204, "I_PROP_BG_CONTINUOUS_LEARN_TIME", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 3600000.0f, 0, 1},
    {205, "I_PROP_BG_CONTINUOUS_LEARN_DELAY", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 5000.0f, 0, 1},
    {206, "I_PROP_FG_PARAM_206", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2.0f, 0, 1},
    {209, "I_PROP_BG_CHECK_FOR_LIGHT_CHANGES", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {210, "I_PROP_LIGHT_CHANGE_SENSITIVITY", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {211, "I_PROP_BG_CHECK_FOR_CTD", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {212, "I_PROP_LIGHT_CHANGE_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {213, "I_PROP_BG_LEARN_STATIONARY_OBJS", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {214, "I_PROP_BG_LEARN_STAT_OBJS_SPEED", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 3600.0f, 0, 1},
    {215, "I_PROP_FG_SCENE_PRESET", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 7.0f, 0, 1},
    {216, "I_PROP_DETECTION_THREAD_NUM", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {217, "I_PROP_FG_PARAM_217", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {218, "I_PROP_FG_PARAM_218", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3600000.0f, 0, 1},
    {219, "I_PROP_FG_PARAM_219", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3.0f, 0, 1},
    {220, "I_PROP_FG_PARAM_220", 0, -1, kZuRegCellFloat, 0, 1, 10.0f, 100.0f, 0, 1},
    {221, "I_PROP_FG_PARAM_221", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {222, "I_PROP_FG_PARAM_222", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {223, "I_PROP_BG_GHOST_OBJ_SUPPRESSION_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {224, "I_PROP_BG_GHOST_OBJ_SUPPRESSION_TIME", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 3600000.0f, 0, 1},
    {225, "I_PROP_FG_PARAM_225", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3600.0f, 0, 1},
    {226, "I_PROP_FG_PARAM_226", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {227, "I_PROP_AUX_MASK_DATA", 0, -1, kZuRegCellRecord, 0, 0, 0.0f, 0.0f, 0, 1},
    {228, "I_PROP_ABFG_PARAM_228", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {229, "I_PROP_ABFG_PARAM_229", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {230, "I_PROP_ABFG_PARAM_230", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2147483648.0f, 0, 1},
    {231, "I_PROP_ABFG_PARAM_231", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, FLT_MAX, 0, 1},
    {232, "I_PROP_FG_PARAM_232", 0, -1, kZuRegCellFloat, 0, 1, 3.0f, 11.0f, 0, 1},
    {233, "I_PROP_ABFG_PARAM_233", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {234, "I_PROP_ABFG_PARAM_234", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2147483648.0f, 0, 1},
    {301, "I_PROP_BLOB_PARAM_301", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {302, "I_PROP_BLOB_PARAM_302", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 4.0f, 0, 1},
    {303, "I_PROP_BLOB_PARAM_303", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3.0f, 0, 1},
    {304, "I_PROP_BLOB_PARAM_304", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {305, "I_PROP_BLOB_PARAM_305", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {311, "I_PROP_BLOB_PARAM_311", 0, -1, kZuRegCellFloat, 0, 1, 2.0f, 20.0f, 0, 1},
    {312, "I_PROP_BLOB_PARAM_312", 0, -1, kZuRegCellFloat, 0, 1, 2.0f, 20.0f, 0, 1},
    {313, "I_PROP_BLOB_PARAM_313", 0, -1, kZuRegCellFloat, 0, 1, 2.0f, 20.0f, 0, 1},
    {314, "I_PROP_BLOB_PARAM_314", 0, -1, kZuRegCellFloat, 0, 1, 2.0f, 20.0f, 0, 1},
    {317, "I_PROP_BLOB_PARAM_317", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {318, "I_PROP_BLOB_PARAM_318", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {400, "I_PROP_TRACKER_PARAM_400", 0, -1, kZuRegCellFloat, 0, 1, 0.1f, 0.9f, 0, 1},
    {401, "I_PROP_OBJ_DOUBT_MSEC", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 60000.0f, 0, 1},
    {402, "I_PROP_OBJMGR_PARAM_402", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {403, "I_PROP_VALID_PARAM_403", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {404, "I_PROP_VALID_PARAM_404", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 10.0f, 0, 1},
    {405, "I_PROP_VALID_PARAM_405", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {406, "I_PROP_VALID_PARAM_406", 0, -1, kZuRegCellFloat, 0, 1, 4.0f, 32.0f, 0, 1},
    {407, "I_PROP_VALID_PARAM_407", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, 120.0f, 0, 1},
    {408, "I_PROP_VALID_PARAM_408", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {421, "I_PROP_OBJ_OTHER_WIDTH_MIN", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {422, "I_PROP_OBJ_OTHER_WIDTH_MAX", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {423, "I_PROP_OBJ_OTHER_HEIGHT_MIN", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {424, "I_PROP_OBJ_OTHER_HEIGHT_MAX", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 100.0f, 0, 1},
    {429, "I_PROP_VALID_PARAM_429", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {430, "I_PROP_VALID_PARAM_430", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {431, "I_PROP_VALID_PARAM_431", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 60.0f, 0, 1},
    {432, "I_PROP_VALID_PARAM_432", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {433, "I_PROP_VALID_PARAM_433", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {434, "I_PROP_VALID_PARAM_434", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 50.0f, 0, 1},
    {435, "I_PROP_VALID_PARAM_435", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {436, "I_PROP_VALID_PARAM_436", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {437, "I_PROP_VALID_PARAM_437", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {438, "I_PROP_VALID_PARAM_438", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {439, "I_PROP_VALID_PARAM_439", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {440, "I_PROP_VALID_PARAM_440", 0, -1, kZuRegCellFloat, 0, 1, 0.01f, 100.0f, 0, 1},
    {441, "I_PROP_VALID_PARAM_441", 0, -1, kZuRegCellFloat, 0, 1, 0.01f, 100.0f, 0, 1},
    {442, "I_PROP_VALID_PARAM_442", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {443, "I_PROP_VALID_PARAM_443", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3.0f, 0, 1},
    {444, "I_PROP_VALID_PARAM_444", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 3.0f, 0, 1},
    {445, "I_PROP_VALID_PARAM_445", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {446, "I_PROP_VALIDATE_PATH_STRING", 3, -1, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 256, 1},
    {447, "I_PROP_VALID_PARAM_447", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {448, "I_PROP_VALID_PARAM_448", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 360.0f, 0, 1},
    {449, "I_PROP_VALID_PARAM_449", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 180.0f, 0, 1},
    {450, "I_PROP_VALID_PARAM_450", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {451, "I_PROP_VALID_PARAM_451", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {452, "I_PROP_VALID_PARAM_452", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {453, "I_PROP_VALID_PARAM_453", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {454, "I_PROP_VALID_PARAM_454", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {455, "I_PROP_VALID_PARAM_455", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {456, "I_PROP_OBJ_BLOB_MERGE_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {462, "I_PROP_VALID_PARAM_462", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {463, "I_PROP_VALID_PARAM_463", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {464, "I_PROP_VALID_PARAM_464", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {465, "I_PROP_VALID_PARAM_465", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {467, "I_PROP_OBJ_VALID_BY_OBJ_CLASS", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {470, "I_PROP_NEXT_OUTPUT_ID", 0, -1, kZuRegCellInt, 0, 1, 0.0f, 4294967296.0f, 0, 1},
    {471, "I_PROP_OUTPUT_ID_MAPPING_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {475, "I_PROP_VALID_PARAM_475", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {476, "I_PROP_OBJMGR_PARAM_476", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {477, "I_PROP_VALID_PARAM_477", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {478, "I_PROP_OBJMGR_PARAM_478", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {479, "I_PROP_VALID_PARAM_479", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {480, "I_PROP_VALID_PARAM_480", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {481, "I_PROP_VALID_PARAM_481", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {482, "I_PROP_VALID_PARAM_482", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {483, "I_PROP_VALID_PARAM_483", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {484, "I_PROP_VALID_PARAM_484", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {500, "I_PROP_TRACKER_PARAM_500", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 10.0f, 0, 1},
    {501, "I_PROP_TRACKER_PARAM_501", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 10.0f, 0, 1},
    {502, "I_PROP_TRACKER_PARAM_502", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 10.0f, 0, 1},
    {504, "I_PROP_TRACKER_PARAM_504", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {506, "I_PROP_TRACKER_PARAM_506", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {507, "I_PROP_TRACKER_TYPE", 0, 32, kZuRegCellInt, 0, 1, 0.0f, 5.0f, 0, 1},
    {508, "I_PROP_TRACKER_PARAM_508", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {509, "I_PROP_TRACKER_PARAM_509", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {510, "I_PROP_TRACKER_PARAM_510", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {511, "I_PROP_TRACKER_PARAM_511", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {512, "I_PROP_TRACKER_PARAM_512", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {513, "I_PROP_TRACKER_PARAM_513", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1000.0f, 0, 1},
    {516, "I_PROP_TRACKER_PARAM_516", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {519, "I_PROP_TRACKER_PARAM_519", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {520, "I_PROP_TRACKER_PARAM_520", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {521, "I_PROP_TRACKER_PARAM_521", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {522, "I_PROP_TRACKER_PARAM_522", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {525, "I_PROP_OBJ_DESCRIPTOR_PARAM_525", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {526, "I_PROP_TRACKER_PARAM_526", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {527, "I_PROP_TRACKER_ADVANCED_SPLIT_ENABLED", 0, 28, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 0},
    {530, "I_PROP_WRONG_DIRECTION_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {534, "I_PROP_WRONG_DIRECTION_METHOD", 0, 38, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {535, "I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION", 1, 10, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {600, "I_PROP_TUNE_HOLD", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {602, "I_PROP_TUNE_LEVEL", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 5.0f, 0, 1},
    {604, "I_PROP_TUNE_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {800, "I_PROP_PREPROC_PARAM_800", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 0.0f, 0, 1},
    {801, "I_PROP_PREPROC_PARAM_801", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 5.0f, 0, 1},
    {802, "I_PROP_IGNORE_MASK_PATH_STRING", 3, -1, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 256, 1},
    {803, "I_PROP_PREPROC_PARAM_803", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {900, "I_PROP_WORK_MODE", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {901, "I_PROP_DATA_DIRECTORY_STRING", 3, 2, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 256, 1},
    {903, "I_PROP_CREATE_VALUE_IMAGE_WIDTH", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 360.0f, 0, 1},
    {904, "I_PROP_CREATE_VALUE_IMAGE_HEIGHT", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 360.0f, 0, 1},
    {1000, "I_PROP_EVENT_MANAGER_MODE", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 0.0f, 0, 1},
    {1001, "I_PROP_EVENTS_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {1002, "I_PROP_MIN_TIME_BW_EVENTS", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 60.0f, 0, 1},
    {1003, "I_PROP_SINGLE_EVENTS_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1004, "I_PROP_TRK_ENTERED_EXITED_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1005, "I_PROP_EVENT_KEEP_TIME", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1100, "I_PROP_FALL_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1101, "I_PROP_FALL_DETECTOR_METHOD", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2.0f, 0, 1},
    {1102, "I_PROP_FALL_DETECTOR_MIN_DUR_TIME", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 60.0f, 0, 1},
    {1103, "I_PROP_FALL_DETECTOR_PARAM_1103", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 2.0f, 0, 1},
    {1104, "I_PROP_FALL_DETECTOR_PARAM_1104", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {1105, "I_PROP_3D_PERSPECTIVE_ENABLED", 0, 37, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1114, "I_PROP_FALL_DETECTOR_ABNORMAL_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1115, "I_PROP_FALL_DETECTOR_RUNNING_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1116, "I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY", 2, 22, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 0},
    {1117, "I_PROP_FALL_DETECTOR_RUNNING_SPEED_THR", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1118, "I_PROP_3D_PERSPECTIVE_PARAM_1118", 0, -1, kZuRegCellInt, 0, 1, 0.0f, 255.0f, 0, 1},
    {1119, "I_PROP_3D_PERSPECTIVE_PARAM_1119", 0, -1, kZuRegCellFloat, 0, 1, 0.1f, 1000.0f, 0, 1},
    {1120, "I_PROP_3D_PERSPECTIVE_PARAM_1120", 0, -1, kZuRegCellFloat, 0, 1, 0.1f, 1000.0f, 0, 1},
    {1201, "I_PROP_INTRUSION_DETECTOR_COLLECTION", 1, 3, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1202, "I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION", 1, 4, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {1203, "I_PROP_INTRUSION_DETECTOR_MIN_INSIDE_PERC", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 100.0f, 0, 1},
    {1204, "I_PROP_INTRUSION_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1205, "I_PROP_INTRUSION_DETECTOR_MODE", 0, 28, kZuRegCellInt, 0, 1, 0.0f, 2.0f, 0, 1},
    {1310, "I_PROP_COUNTER_LINE_COLLECTION", 1, 5, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1311, "I_PROP_COUNTER_LINE_DATA_COLLECTION", 1, 6, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1332, "I_PROP_COUNTER_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1401, "I_PROP_OBJ_CLASS_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1406, "I_PROP_OBJ_CLASS_MASK", 0, 41, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1407, "I_PROP_OBJ_CLASS_DETECTORS_PER_SAMPLE", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 2147483648.0f, 0, 1},
    {1408, "I_PROP_OBJ_CLASS_SAMPLING_PERIOD", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 2147483648.0f, 0, 1},
    {1409, "I_PROP_OBJ_CLASS_CONTINUOUS_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1410, "I_PROP_OBJ_CLASS_AREA_EXPANSION_PERC", 0, 1, kZuRegCellInt, 0, 1, 50.0f, 200.0f, 0, 1},
    {1411, "I_PROP_OBJ_CLASS_QUALITY_PROFILE", 0, 42, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1412, "I_PROP_OBJ_CLASS_CPU_QUOTA", 0, 0, kZuRegCellFloat, 0, 1, 1.0f, 2147483648.0f, 0, 1},
    {1413, "I_PROP_OBJ_CLASS_DECISION_CONFIDENCE", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, FLT_MAX, 0, 1},
    {1416, "I_PROP_OBJ_CLASS_PARAM_1416", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1417, "I_PROP_OBJ_CLASS_PARAM_1417", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, FLT_MAX, 0, 1},
    {1418, "I_PROP_OBJ_CLASS_PARAM_1418", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, FLT_MAX, 0, 1},
    {1419, "I_PROP_OBJ_CLASS_PARAM_1419", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, FLT_MAX, 0, 1},
    {1420, "I_PROP_OBJ_CLASS_PARAM_1420", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, FLT_MAX, 0, 1},
    {1423, "I_PROP_OBJ_CLASS_PARAM_1423", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1424, "I_PROP_OBJ_CLASS_PARAM_1424", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1426, "I_PROP_OBJ_CLASS_MODEL_SELECT", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1427, "I_PROP_OBJ_CLASS_WORKER_COUNT", 0, 30, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1428, "I_PROP_OBJ_CLASS_QUEUE_CAPACITY", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1429, "I_PROP_OBJ_CLASS_PARAM_1429", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1500, "I_PROP_CROWD_DETECTOR_TYPE", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1501, "I_PROP_CROWD_DETECTOR_IN_DATA", 0, 26, kZuRegCellRecord, 0, 0, 0.0f, 0.0f, 0, 1},
    {1502, "I_PROP_CROWD_DETECTOR_OUT_DATA", 0, 27, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {1503, "I_PROP_CROWD_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1504, "I_PROP_CROWD_DETECTOR_DURATION", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1505, "I_PROP_CROWD_DETECTOR_MINAREA", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1506, "I_PROP_CROWD_DETECTOR_MINOBJS", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1600, "I_PROP_MOTION_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1602, "I_PROP_MOTION_GRID_SENSITIVITY", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1604, "I_PROP_MOTION_GRID", 0, 24, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {1605, "I_PROP_MOTION_SMART_MOTION", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1607, "I_PROP_MOTION_DETECTOR_COLLECTION", 1, 11, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1608, "I_PROP_MOTION_DETECTOR_DATA_COLLECTION", 1, 12, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {1700, "I_PROP_AD_MONITOR_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {1701, "I_PROP_AD_MONITOR_COLLECTION", 1, 15, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1702, "I_PROP_AD_MONITOR_DATA_COLLECTION", 1, 16, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1706, "I_PROP_AD_MONITOR_TYPE", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1801, "I_PROP_QUEUE_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {1802, "I_PROP_QUEUE_DETECTOR_COLLECTION", 1, 19, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {1803, "I_PROP_QUEUE_DETECTOR_DATA_COLLECTION", 1, 20, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {1901, "I_PROP_EVENT_STATISTICS_ENABLED", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {1902, "I_PROP_EVENT_STATISTICS_DATA", 0, -1, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {2000, "I_PROP_IMAGE_EQUALIZER_ENABLED", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2001, "I_PROP_IMAGE_EQUALIZER_METHOD", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2100, "I_PROP_ACTIVITY_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2101, "I_PROP_ACTIVITY_PARAM_2101", 0, -1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2103, "I_PROP_ACTIVITY_PARAM_2103", 0, -1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2104, "I_PROP_ACTIVITY_PARAM_2104", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2105, "I_PROP_ACTIVITY_PARAM_2105", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2106, "I_PROP_ACTIVITY_PARAM_2106", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2107, "I_PROP_ACTIVITY_PARAM_2107", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2108, "I_PROP_ACTIVITY_PARAM_2108", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2109, "I_PROP_ACTIVITY_PARAM_2109", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2110, "I_PROP_ACTIVITY_PARAM_2110", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2111, "I_PROP_ACTIVITY_PARAM_2111", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2112, "I_PROP_ACTIVITY_DETECTOR_COLLECTION", 1, 13, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {2114, "I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION", 1, 14, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {2200, "I_PROP_SPEED_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {2201, "I_PROP_SPEED_DETECTOR_COLLECTION", 1, 21, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {2300, "I_PROP_FACE_DETECTOR_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2301, "I_PROP_FACE_DETECTOR_METHOD", 0, 39, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2302, "I_PROP_FACE_DETECTOR_FACES_ARRAY", 2, 23, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {2303, "I_PROP_FACE_DETECTOR_MODE", 0, 40, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2304, "I_PROP_FACE_DETECTOR_REGION", 0, 22, kZuRegCellRecord, 0, 0, 0.0f, 0.0f, 0, 1},
    {2305, "I_PROP_FACE_DETECTOR_BBOX_SCALE", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2306, "I_PROP_FACE_DETECTOR_MIN_SIZE", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2307, "I_PROP_FACE_DETECTOR_MAX_SIZE", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2308, "I_PROP_SEPARATED_INFO_ARRAY", 2, 25, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {2310, "I_PROP_FACE_DETECTOR_PARAM_2310", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2311, "I_PROP_FACE_DETECTOR_MODEL_SELECT", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2312, "I_PROP_FACE_DETECTOR_PARAM_2312", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2400, "I_PROP_SERVICE_MONITOR_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {2401, "I_PROP_SERVICE_MONITOR_COLLECTION", 1, 17, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {2402, "I_PROP_SERVICE_MONITOR_DATA_COLLECTION", 1, 18, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {2514, "I_PROP_ENABLE_OBJECT_LEFT_REMOVED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {2515, "I_PROP_MIN_TIME_FOR_LEFT_EVENT", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2517, "I_PROP_LEFT_REMOVED_SENSITIVITY", 0, 29, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {2518, "I_PROP_MIN_TIME_FOR_REMOVED_EVENT", 0, 0, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {2523, "I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION", 1, 9, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {2527, "I_PROP_LEFT_REMOVED_ADVANCED_VALIDATION_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {2528, "I_PROP_LEFT_REMOVED_PARAM_2528", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {2529, "I_PROP_LEFT_REMOVED_PARAM_2529", 0, 1, kZuRegCellAsStored, 0, 1, 0.0f, 1.0f, 0, 1},
    {2530, "I_PROP_LEFT_REMOVED_PARAM_2530", 0, 1, kZuRegCellAsStored, 0, 1, 0.0f, 1.0f, 0, 1},
    {10000, "I_PROP_PROCESSING_FPS", 0, 0, kZuRegCellFloat, 0, 1, 0.0f, 30.0f, 0, 1},
    {10001, "I_PROP_FG_MASK_IMAGE", 0, -1, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {10002, "I_PROP_BACKGROUND_IMAGE", 0, -1, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {10003, "I_PROP_INPUT_FRAME_RATE", 0, -1, kZuRegCellFloat, 0, 1, 1.0f, 30.0f, 0, 1},
    {10005, "I_PROP_ENGINE_PARAM_10005", 0, -1, kZuRegCellNone, 0, 1, 0.0f, 0.0f, 0, 0},
    {10006, "I_PROP_VIDEO_SCALE_FACTOR", 0, 30, kZuRegCellInt, 0, 1, 0.0f, 6.0f, 0, 1},
    {10007, "I_PROP_BG_LEARN_STATE", 0, -1, kZuRegCellFloat, 1, 1, 0.0f, 2.0f, 0, 0},
    {10008, "I_PROP_VIDEO_SCALE_MODE", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {10010, "I_PROP_CAMERA_VIEW", 0, 33, kZuRegCellInt, 0, 1, 0.0f, 2.0f, 0, 1},
    {10011, "I_PROP_STATUS_INDICATOR_ENABLED", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {10012, "I_PROP_IGNORE_MASK_DATA", 0, 24, kZuRegCellRecord, 0, 0, 0.0f, 0.0f, 0, 1},
    {10013, "I_PROP_IGNORE_MASK_ENABLED", 0, 1, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {10014, "I_PROP_SCENE_TYPE", 0, 35, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {10015, "I_PROP_CAMERA_ANGLE", 0, -1, kZuRegCellFloat, 0, 1, -90.0f, 90.0f, 0, 1},
    {10016, "I_PROP_ENGINE_PARAM_10016", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {10018, "I_PROP_ENGINE_PARAM_10018", 0, -1, kZuRegCellFloat, 0, 1, 0.0f, 1.0f, 0, 1},
    {10019, "I_PROP_VIDEO_SCALE_VALUE", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {10020, "I_PROP_FRAME_BGR_IMAGE", 0, -1, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {10021, "I_PROP_CAMERA_FIELD_OF_VIEW", 0, 34, kZuRegCellInt, 0, 1, 0.0f, 2.0f, 0, 1},
    {10024, "I_PROP_SENSOR_TYPE", 0, 36, kZuRegCellInt, 0, 1, 0.0f, 1.0f, 0, 1},
    {10025, "I_PROP_FRAME_DIFF_IMAGE", 0, -1, kZuRegCellRecord, 1, 0, 0.0f, 0.0f, 0, 0},
    {10026, "I_PROP_PREPROC_PARAM_10026", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {10030, "I_PROP_SIMD_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {10031, "I_PROP_SIMD_AVAILABLE", 0, 1, kZuRegCellInt, 1, 0, 0.0f, 0.0f, 0, 0},
    {10100, "I_PROP_DEBUG_IMAGES_ARRAY", 2, 24, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {10101, "I_PROP_MODEL_LOAD_LOG_ENABLED", 0, -1, kZuRegCellFloat, 0, 0, 0.0f, 0.0f, 0, 1},
    {10200, "I_PROP_HEATMAP_ENABLED", 0, 1, kZuRegCellInt, 0, 0, 0.0f, 0.0f, 0, 1},
    {10201, "I_PROP_HEATMAP_IN_DATA_COLLECTION", 1, 7, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 1},
    {10202, "I_PROP_HEATMAP_OUT_DATA_COLLECTION", 1, 8, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {10300, "I_PROP_INTERNAL_RESOLUTION_WIDTH", 0, 1, kZuRegCellInt, 1, 0, 0.0f, 0.0f, 0, 0},
    {10301, "I_PROP_INTERNAL_RESOLUTION_HEIGHT", 0, 1, kZuRegCellInt, 1, 0, 0.0f, 0.0f, 0, 0},
    {10302, "I_PROP_INPUT_RESOLUTION_WIDTH", 0, 1, kZuRegCellInt, 1, 0, 0.0f, 0.0f, 0, 0},
    {10303, "I_PROP_INPUT_RESOLUTION_HEIGHT", 0, 1, kZuRegCellInt, 1, 0, 0.0f, 0.0f, 0, 0},
    {10304, "I_PROP_STATUS_STRING", 3, 2, kZuRegCellNone, 1, 0, 0.0f, 0.0f, 0, 0},
    {11000, "I_PROP_TEXT_1_STRING", 3, 2, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 256, 1},
    {11001, "I_PROP_RAW_FRAME_DUMP_PREFIX_STRING", 3, 2, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 0},
    {11002, "I_PROP_PROCESSED_FRAME_DUMP_PREFIX_STRING", 3, 2, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 0, 0},
    {11003, "I_PROP_TEXT_2_STRING", 3, -1, kZuRegCellNone, 0, 0, 0.0f, 0.0f, 256, 1},
};

// The name table in its fixed order (the JSON export's member order).
const int32_t kNameTable[kZuPropertyNameCount] = {
    10006, 10300, 10301, 10302, 10303, 10304, 10000, 101, 103, 213, 214, 202,
    203, 201, 204, 205, 211, 209, 216, 401, 467, 507, 527, 223,
    224, 10010, 10021, 10014, 10024, 421, 422, 423, 424, 1105, 1116, 1004,
    1002, 1003, 903, 904, 1201, 1202, 1203, 1204, 1205, 1310, 1311, 1332,
    10200, 10201, 10202, 128, 129, 134, 212, 210, 131, 132, 10012, 10013,
    1401, 1406, 1407, 1408, 1409, 1410, 1411, 1412, 1413, 2514, 2517, 2515,
    2518, 2523, 2527, 530, 534, 535, 1500, 1501, 1502, 1503, 1504, 1505,
    1506, 1700, 1701, 1702, 1706, 2400, 2401, 2402, 1100, 1102, 1114, 1115,
    1117, 1600, 1602, 1604, 1605, 1607, 1608, 2200, 2201, 901, 10030, 10031,
    2100, 2112, 2114, 2300, 2301, 2302, 2303, 2304, 2305, 2306, 2307,
};

// The texts without a range (the range query answers -8 for them).
bool isTextWithoutRange(int id) {
  // Lists ids, not kinds. The ids named here are rows of kind 3 with no range, but kind 3 alone
  // does not put a row on the list: 10304 has that kind too, is not listed, and so gets
  // NOT_SUPPORTED from the range query instead of NO_RANGE. A new text property gets the NO_RANGE
  // answer only when its id is added here; setting its row's has-range field to 0 is not enough.
  return id == 446 || id == 802 || id == 901 || id == 11000 || id == 11001 || id == 11002 ||
         id == 11003;
}

}  // namespace

// Finds a row by binary search, which works only while kRegistry stays in ascending order of id. A
// row put in the wrong place can make itself or its neighbours impossible to find, with no error
// at build time. kZuPropertyCount must grow with the table: with a count too small the table does
// not compile, and with one too large the spare rows at the end are filled with zeros, and their
// id 0 after 11003 breaks the order. The row returned belongs to the table and must not be freed.
const zuPropertyInfo* zuPropertyRegistry_Find(int id) {
  // One past the last row. It bounds the search and is also what the search returns when id is
  // greater than the last id, so it must never be read as a row.
  const zuPropertyInfo* end = kRegistry + kZuPropertyCount;
  // lower_bound gives the first row whose id is not less than the one asked for, which need not be
  // a match. Asked for 109 it stops at the row of 109; asked for 104 it also stops at 109, since
  // 103 is smaller and no row lies between them. The lambda compares a row with a plain int, so no
  // dummy row has to be built for the key.
  const zuPropertyInfo* it = std::lower_bound(
      kRegistry, end, id, [](const zuPropertyInfo& e, int key) { return e.id < key; });
  // The end test has to come first, because for 11004 the search runs past the last row, 11003,
  // and there is no id to read. The equality test then turns a near miss into null: 104 lands on
  // 109 and is refused, and so is 0 or a negative id, which lands on the first row, 101.
  return (it != end && it->id == id) ? it : nullptr;
}

// Gives the rows by position, in ascending order of id, so a caller can visit them all by counting
// up from 0 until it gets null. Index 0 is the row of 101 and index 1 that of 102. The position is
// not a lasting key: a row inserted in the middle moves those after it, so code that has to
// remember a property should keep its id.
const zuPropertyInfo* zuPropertyRegistry_At(int index) {
  // Both ends are checked since the index is signed; -1 would otherwise address memory before the
  // table.
  if (index < 0 || index >= kZuPropertyCount) return nullptr;
  // The address of the row in the table, not a copy. Two calls with the same index give the same
  // pointer, and zuPropertyRegistry_Find gives that pointer too for the row's id.
  return &kRegistry[index];
}

// Walks the name table, whose order differs from that of the rows: index 0 gives 10006 and index 7
// gives 101. The table is a selection, so 102 and 479 have rows but no place in it. Each id in it
// has a row with a value type of 0 or more, so GetType succeeds for it; a new entry should keep to
// that. Moving an entry changes the member order of the JSON export.
int zuPropertyRegistry_NameTableId(int index) {
  // 0 serves as the end mark. It cannot be taken for a property, because the smallest id in the
  // tables is 101, and a lookup of 0 finds no row.
  if (index < 0 || index >= kZuPropertyNameCount) return 0;
  // Only the id is given; the caller gets the name or type by passing it on to the by-id
  // functions. If kZuPropertyNameCount were larger than the list, the spare places would hold 0
  // and look like the end mark.
  return kNameTable[index];
}

// Names are found for each id with a row, including those GetType does not support: 102 has the
// value type -1 there, yet its name "I_PROP_FG_PARAM_102" is returned. A name is therefore no
// proof that the type query will succeed. The text is a string literal, so it stays valid without
// copying and must be neither changed nor freed.
const char* zuPropertyRegistry_Name(int id) {
  const zuPropertyInfo* e = zuPropertyRegistry_Find(id);
  // Null stands for an unknown id, so the result has to be tested before it is printed or
  // compared.
  return e != nullptr ? e->name : nullptr;
}

// Reports the value type, the kind and the read-only flag from the row. For 1202 these are 4, 1
// and 1; for 101 they are 0, 0 and 0. As the second case shows, three zeros can be a true answer,
// so only the return code tells a known property from a refused one. The value type says what one
// value or element is, while the kind separates, for example, the collection 1201 (kind 1) from
// the single record 2304 (kind 0).
zuEngineResult zuPropertyRegistry_GetType(int id, int* valueType, int* kind, int* readOnly) {
  // All three addresses are required, even if the caller wants just one of the values. The check
  // comes before any write, so with one null address the other two targets keep what they held.
  if (valueType == nullptr || kind == nullptr || readOnly == nullptr) return ZU_RESULT_NULL;
  const zuPropertyInfo* e = zuPropertyRegistry_Find(id);
  // A row with a negative value type is treated like an id without a row. So 102, which has a name
  // and a range of 0 to 1, is refused here although zuPropertyRegistry_GetMinMax answers for it.
  // The null test must stay on the left, since the right side reads the row. The outputs are set
  // to zero, so a caller that ignores the code sees fixed values and not leftovers.
  if (e == nullptr || e->valueType < 0) {
    *valueType = 0;
    *kind = 0;
    *readOnly = 0;
    // The same code covers an unknown id and a row with no public type; a caller that needs to
    // tell them apart can ask zuPropertyRegistry_Find, which returns null only for the first.
    return ZU_RESULT_NOT_SUPPORTED;
  }
  *valueType = e->valueType;
  *kind = e->kind;
  *readOnly = e->readOnly;
  // The read-only flag is merely reported. No function here refuses a write because of it, so
  // whoever sets properties has to act on it.
  return ZU_RESULT_OK;
}

// Gives the two bounds of a row that has a range: 0 and 100 for 101, -90 and 90 for 10015. It does
// not check or clamp a value. Bounds are floats even where the cell is an integer: the upper bound
// of 1407 reads as 2147483648, one more than an int32 can hold, and zuPropertyCell_FloatToInt
// refuses that number. A caller that turns bounds into integers must handle this end itself.
zuEngineResult zuPropertyRegistry_GetMinMax(int id, float* min, float* max) {
  // Both addresses are required. On this and each other failure the outputs are left as they were,
  // unlike in zuPropertyRegistry_GetType, which zeroes them when it refuses an id.
  if (min == nullptr || max == nullptr) return ZU_RESULT_NULL;
  // Must stay ahead of the row lookup. The rows of these texts have no range, so the test further
  // down would answer NOT_SUPPORTED for them, and the caller could no longer tell a known text
  // from an unknown id. For 901 the answer is NO_RANGE; for 900, a number without a range, it is
  // NOT_SUPPORTED.
  if (isTextWithoutRange(id)) return ZU_RESULT_NO_RANGE;
  const zuPropertyInfo* e = zuPropertyRegistry_Find(id);
  // The flag decides, not the bounds, because 0 and 0 can be a real range. 800 has the flag set
  // with both bounds 0, and the query succeeds with 0 and 0; 103 has the same two numbers without
  // the flag and is refused. When a range is added to a row, the flag has to be set along with the
  // numbers, or they are never reported.
  if (e == nullptr || !e->hasRange) return ZU_RESULT_NOT_SUPPORTED;
  *min = e->min;
  *max = e->max;
  // Success says nothing about the value type: 102 and 10005 reach this point although GetType
  // refuses both.
  return ZU_RESULT_OK;
}

// Reports the buffer size recorded for a property, which is 256 for 446, 802, 901, 11000 and 11003
// and 0 in the other rows. Being a text is not enough to have one: 10304, 11001 and 11002 are of
// the same kind and hold 0, so the query refuses them. A caller that allocates by this size
// therefore needs another way to handle those three.
zuEngineResult zuPropertyRegistry_GetMaxBufferSize(int id, int* size) {
  if (size == nullptr) return ZU_RESULT_NULL;
  const zuPropertyInfo* e = zuPropertyRegistry_Find(id);
  // 0 in a row means that no size is recorded, so it is never handed out as a size. An unknown id
  // gets the same code as a known property without a size, unlike in the range query, and *size
  // keeps its old value in both cases. A caller must not use the variable unless the result is OK.
  if (e == nullptr || e->bufferSize == 0) return ZU_RESULT_NO_BUFFER_SIZE;
  *size = e->bufferSize;
  // Here *size is above zero.
  return ZU_RESULT_OK;
}
