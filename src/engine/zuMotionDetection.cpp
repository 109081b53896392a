/*
 * Measures how much of the picture changed its texture between two history frames and reduces that
 * to a level for each zone and to a grid of cells. The step runs from zuMotionDetection_Process
 * through processBound, which fetches the frames, has measureTexture fill the motion image and
 * measureZones derive the zone levels and raise events. The motion image and the zone states
 * outlive the step: the grid is computed from the first only when a host asks for it, and the
 * level getter reads the second. Zone records live in the settings block, their working states in
 * the module under the same keys. Create comes first, then SetVideoFormat, since the step and the
 * property functions need the bound instance data.
 */
#include "zuMotionDetection.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuCollection.h"
#include "iImage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuGradient.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zuTextureChange.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventMotionInZone = 30;
constexpr uint32_t kReferenceAgeMs = 200;

// The validation's result code is not looked at: ok starts at 0 and stays 0 when validation stops
// early, so a null record is refused.
bool acceptZone(const zuCollection*, int, const void* record) {
  int ok = 0;
  zuMotionDetection_ZoneValidate(static_cast<const iMotionDetector*>(record), &ok);
  return ok != 0;
}

// Describes this module's zones to the shared zone helpers: the ids, where the collection sits
// inside the settings block, the size of a level record and the acceptance test.
const zuZoneFamily kZones = {1607, 1608, offsetof(zuInputData, motionZones),
                             sizeof(iMotionDetectorData), acceptZone, 1, nullptr};

// Null until SetVideoFormat has bound the module. Clear leaves allData in place, so the settings
// can still be reached afterwards.
zuInputData* settingsOf(const zuMotionDetection* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// The check to make before matOf, which trusts its input. Frames, masks and the motion image all
// go through it.
bool isMask8U(const ZuImage* img, int width, int height) {
  return img != nullptr && img->imageData != nullptr && img->depth == IPL_DEPTH_8U &&
         img->nChannels == 1 && img->width == width && img->height == height;
}

// Wraps the pixels without copying: writes through the Mat land in the image, and the Mat must not
// be used after the image is released. The image has to be 8-bit with one channel.
cv::Mat matOf(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC1, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// Adapts the typed builder to the untyped callback that the zone states hold.
zuEngineResult buildState(void* module, const void* stored, void* state) {
  return zuMotionDetection_BuildZoneState(static_cast<zuMotionDetection*>(module),
                                          static_cast<const iMotionDetector*>(stored),
                                          static_cast<zuMotionZoneState*>(state));
}

// Nulls the pointer as well, so a second release does nothing and the pointer can be handed to a
// new allocation.
void releaseImage(ZuImage** img) {
  if (*img != nullptr) zuImageAlloc_Release(img);
  *img = nullptr;
}

// The four derivative images of the step, released together.
struct Gradients {
  // Null from the start because creation can stop after any of the four; the destructor then frees
  // just those that exist.
  ZuImage* img[4] = {nullptr, nullptr, nullptr, nullptr};
  ~Gradients() {
    for (ZuImage*& p : img) releaseImage(&p);
  }
};

// The texture test of the newest frame against the older one into the motion image (cleared
// first) and the same-texture pixels into the scratch image. 1; -4 out of memory; -1 frames the
// kernels refuse.
zuEngineResult measureTexture(zuMotionDetection* m, const ZuImage* newest, const ZuImage* older) {
  // The newest frame sets the size of every buffer, so both frames must have equal dimensions;
  // processBound checks that before calling.
  const int W = newest->width, H = newest->height;
  Gradients g;
  for (ZuImage*& p : g.img)
    if (zuImageAlloc_Create(&p, W, H, IPL_DEPTH_8S, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  // Images 0 and 1 take the newest frame's derivatives, 2 and 3 the older frame's. The comparison
  // below expects the same order.
  if (zuComputeGradient8(newest, g.img[0], g.img[1]) != ZU_RESULT_OK ||
      zuComputeGradient8(older, g.img[2], g.img[3]) != ZU_RESULT_OK)
    return ZU_RESULT_BAD_ARG;
  // The motion image is kept from step to step and made again only when it is missing or has
  // another size.
  if (!isMask8U(m->motion, W, H)) {
    releaseImage(&m->motion);
    if (zuImageAlloc_Create(&m->motion, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  }
  matOf(m->motion).setTo(0);
  // The same-texture pixels go through a cleared image of their own: only they are set in the
  // scratch image, whatever form of the test runs.
  ZuImage* same = nullptr;
  if (zuImageAlloc_Create(&same, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = zuTextureChange_Compute(g.img[0], g.img[1], g.img[2], g.img[3], m->motion, same);
  ZuImage* scratch = m->allData->commonData->work8U1;
  // The maximum adds the new 255 marks and keeps what the scratch image already holds. Without a
  // scratch image of the right size the marks are dropped and the step goes on.
  if (r == ZU_RESULT_OK && isMask8U(scratch, W, H)) {
    cv::Mat s = matOf(scratch);
    cv::max(s, matOf(same), s);
  }
  // Reached after a failed comparison too, so the temporary image is freed on both outcomes.
  releaseImage(&same);
  return r;
}

// Changed pixels (sum, in units of the motion image's 255) and area of one zone.
void measureZone(const zuMotionDetection* m, const iMotionDetector* zone,
                 const zuMotionZoneState* state, int64_t* sum, int64_t* area) {
  // The caller must have checked that the motion image exists and, for a masked zone, that the
  // zone mask has the same size.
  const cv::Mat motion = matOf(m->motion);
  // A zone without a mask counts the whole picture, and the ignore mask is not applied to it.
  if (zone->m_i_zoneMaskEnabled == 0) {
    *sum = 255 * static_cast<int64_t>(cv::countNonZero(motion));
    *area = static_cast<int64_t>(motion.cols) * motion.rows;
    return;
  }
  const zuAllData* data = m->allData;
  const ZuImage* ignore = data->commonData->ignoreMask;
  cv::Mat inside = matOf(state->mask);
  cv::Mat counted;
  if (data->inputData->ignoreMaskEnabled != 0 && isMask8U(ignore, motion.cols, motion.rows)) {
    cv::Mat kept;
    // Pixels that are 0 in the ignore mask become 255 here, so the AND keeps the part of the zone
    // that is not ignored. Ignored pixels leave the area as well as the sum; a zone ignored
    // entirely has area 0 and therefore level 0.
    cv::compare(matOf(ignore), 0, kept, cv::CMP_EQ);
    cv::bitwise_and(inside, kept, counted);
  } else {
    counted = inside;
  }
  *area = cv::countNonZero(counted);
  cv::Mat changed;
  cv::bitwise_and(counted, motion, changed);
  *sum = 255 * static_cast<int64_t>(cv::countNonZero(changed));
}

// Runs after measureTexture has succeeded, which guarantees a motion image.
void measureZones(zuMotionDetection* m, const uint32_t* keys, int count) {
  zuAllData* data = m->allData;
  const zuCollection* zones = zuZoneProperty_Zones(&kZones, data);
  for (int i = 0; i < count; ++i) {
    auto* state = static_cast<zuMotionZoneState*>(zuZoneStates_Find(&m->zones, keys[i]));
    void* stored = nullptr;
    // A key needs both a working state and a stored record. With either one absent the zone is
    // passed over and nothing is written for it.
    if (state == nullptr || zones == nullptr ||
        zuCollection_GetElementPtr(zones, keys[i], &stored) != 1)
      continue;
    const auto* zone = static_cast<const iMotionDetector*>(stored);
    // Both levels are reset so that a zone switched off, or one whose mask does not fit the motion
    // image, does not go on reporting an earlier measurement.
    if (zone->m_i_enableMotionDetector == 0 || !isMask8U(state->mask, m->motion->width,
                                                         m->motion->height)) {
      state->level = 0;
      state->rawLevel = 0.0f;
      continue;
    }
    int64_t sum = 0, area = 0;
    measureZone(m, zone, state, &sum, &area);
    state->level = zuMotionDetection_LevelFromSum(sum, area);
    // The plain share in percent, without the square root of the level. With 50 of 200 pixels
    // changed, sum is 12750: the raw level is 25.0 and the level 70.
    state->rawLevel = area >= 1 ? static_cast<float>(sum) * 100.0f /
                                      (255.0f * static_cast<float>(area))
                                : 0.0f;
    // Sensitivity 85 puts the threshold at 15, so the event needs level 16, about 1.3 % of the
    // zone changed. At sensitivity 0 the threshold is 100, which no level exceeds. The 64-bit
    // subtraction cannot overflow for extreme sensitivities.
    if (static_cast<int64_t>(state->level) > 100 - static_cast<int64_t>(zone->m_i_sensitivity))
      zuZoneDetector_RaiseEvent(data, kEventMotionInZone, -1, static_cast<int>(keys[i]), -1, 1);
  }
}

// Expects allData, its settings and its common data to be non-null; zuMotionDetection_Process
// checks them.
zuEngineResult processBound(zuMotionDetection* m) {
  zuAllData* data = m->allData;
  // Switched off counts as success. Nothing is touched, so the last levels and the last motion
  // image can still be read.
  if (data->inputData->motionEnabled == 0) return ZU_RESULT_OK;
  // The results of the two fetches are not checked; a pointer that is still null afterwards means
  // there is no such frame.
  ZuImage* newest = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  zuCommonStorage_GetHistoryImage(data, 0, 0, &newest, &age);
  zuCommonStorage_GetHistoryImage(data, 0, kReferenceAgeMs, &older, &age);
  if (newest == nullptr || older == nullptr) return ZU_RESULT_OK;
  const zuCommonData* c = data->commonData;
  // Zone masks are built at the internal size, so frames of another size could not be compared
  // with them. Such a step ends with success and leaves the levels as they were.
  if (!isMask8U(newest, c->internalWidth, c->internalHeight) ||
      !isMask8U(older, c->internalWidth, c->internalHeight))
    return ZU_RESULT_OK;
  const zuEngineResult r = measureTexture(m, newest, older);
  if (r != ZU_RESULT_OK) return r;
  uint32_t* keys = nullptr;
  int count = 0;
  // By now the motion image is already new, so running out of memory here leaves a fresh grid
  // beside the zone levels of the previous step.
  if (zuZoneStates_Keys(&m->zones, &keys, &count) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  measureZones(m, keys, count);
  // The key array belongs to this function. zuMemFree takes the address of a void pointer, hence
  // the local copy.
  void* p = keys;
  zuMemFree(&p);
  return ZU_RESULT_OK;
}

}  // namespace

int zuMotionDetection_LevelFromSum(int64_t sum, int64_t area) {
  float x = 0.0f;
  if (area > 0) {
    // The factor is 1/128. For 50 of 200 changed pixels: 12750 / 200 = 63.75, times the factor
    // 0.498, square root 0.706, level 70.
    x = static_cast<float>(sum) / static_cast<float>(area) * 0.0078125f;
    // A fully changed block gives 255 / 128 = 1.99 and is held to 1. The lower bound keeps the
    // square root away from negative numbers.
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  }
  return static_cast<int>(std::sqrt(x) * 100.0f);
}

// Frees only the mask, not the state record itself. The builder also uses it to undo a failed
// mask.
void zuMotionDetection_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuMotionZoneState*>(state);
  if (z != nullptr) releaseImage(&z->mask);
}

zuEngineResult zuMotionDetection_ZoneValidate(const iMotionDetector* record, int* ok) {
  if (record == nullptr || ok == nullptr) return ZU_RESULT_NULL;
  // Starts as empty, so a check that does not write its answer makes a switched-on mask invalid.
  int empty = 1;
  iImage_CheckEmpty(&record->m_u_zoneMask, &empty);
  *ok = record->m_i_zoneMaskEnabled == 0 || empty == 0 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_BuildZoneState(zuMotionDetection* module,
                                                const iMotionDetector* zone,
                                                zuMotionZoneState* state) {
  if (module == nullptr || zone == nullptr || state == nullptr || module->allData == nullptr)
    return ZU_RESULT_NULL;
  // Cleared before the checks that can fail, so a failed build leaves a null mask that can be
  // released, and both levels start at 0.
  std::memset(state, 0, sizeof(*state));
  const zuCommonData* c = module->allData->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  if (W < 1 || H < 1) return ZU_RESULT_BAD_ARG;
  IplImage host;
  std::memset(&host, 0, sizeof(host));
  const bool masked = zone->m_i_zoneMaskEnabled != 0;
  // The host mask is checked before the allocation, so a refused mask leaves nothing to free.
  if (masked && (iImage_WrapAsZuImage(&zone->m_u_zoneMask, &host) != 1 || host.nChannels != 1))
    return ZU_RESULT_BAD_ARG;
  const zuEngineResult r = zuImageAlloc_Create(&state->mask, W, H, IPL_DEPTH_8U, 1);
  if (r != ZU_RESULT_OK) return r == ZU_RESULT_BAD_ARG ? r : ZU_RESULT_NO_MEMORY;
  cv::Mat mask = matOf(state->mask);
  if (!masked) {
    mask.setTo(255);
    return ZU_RESULT_OK;
  }
  try {
    const cv::Mat src(host.height, host.width, CV_8UC1, host.imageData,
                      static_cast<size_t>(host.widthStep));
    // The target already has the requested size and type, so OpenCV writes into the state's own
    // pixels instead of allocating new ones. Nearest neighbour keeps the mask's values unblended.
    cv::resize(src, mask, mask.size(), 0.0, 0.0, cv::INTER_NEAREST);
    // Any non-zero value becomes 255, so a host mask drawn with 1 works like one drawn with 255.
    cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
  } catch (const cv::Exception&) {
    // The OpenCV exception ends here as a result code, and the half-made mask is released with it.
    zuMotionDetection_ReleaseZoneState(state);
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Create(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuMotionDetection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuMotionDetection));
  auto* module = static_cast<zuMotionDetection*>(record);
  // The zone states need their record size and both callbacks before a zone is bound or stored;
  // zeroing alone would leave them null.
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuMotionZoneState));
  module->zones.release = zuMotionDetection_ReleaseZoneState;
  module->zones.build = buildState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Release(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The zone states go first: their release callback and the list itself are part of the record
  // freed below.
  zuZoneStates_Release(&(*slot)->zones);
  releaseImage(&(*slot)->motion);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->motionEnabled = 0;
  s->motionSmartMotion = 1;
  // This makes the grid threshold 100 - 85 = 15, so a cell lights up from level 16.
  s->motionGridSensitivity = 85;
  s->motionSourceMode = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetVideoFormat(zuMotionDetection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Done before anything else changes: if it fails, allData, formatSet and the motion image keep
  // their previous values.
  const zuEngineResult r = zuZoneStates_Bind(&module->zones);
  if (r != ZU_RESULT_OK) return r;
  module->allData = allData;
  module->formatSet = 1;
  // Until the next measured step there is no motion image, and a grid read succeeds without
  // writing to the host's pixels.
  releaseImage(&module->motion);
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Clear(zuMotionDetection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Only the step looks at this flag. The grid can still be read from the motion image that stays
  // behind.
  module->formatSet = 0;
  return zuZoneStates_Clear(&module->zones);
}

zuEngineResult zuMotionDetection_Process(zuMotionDetection* module) {
  zuDbgTrace_Enter("zuMotionDetection_Process", 1);
  // The answer for every unmet condition below. The order of the tests matters: settingsOf proves
  // allData non-null before commonData is read through it.
  zuEngineResult r = ZU_RESULT_NULL;
  if (module != nullptr && module->formatSet != 0 && settingsOf(module) != nullptr &&
      module->allData->commonData != nullptr)
    r = processBound(module);
  zuDbgTrace_Leave("zuMotionDetection_Process", 1, r);
  return r;
}

bool zuMotionDetection_IsGridImage(const iImage* g) {
  if (g == nullptr || g->data == nullptr || g->width < 1 || g->height < 1 || g->size < 1)
    return false;
  const uint64_t w = g->width, h = g->height;
  // The height is at least 1 here, so the division is defined. Width 10, height 4, size 40 and
  // step 0 give a step of 10, and the size needed is 10 x 3 + 10 = 40. The last row needs only its
  // pixels, not a full step.
  const uint64_t step = g->step != 0 ? g->step : g->size / h;
  return step >= w && step < 2 * w && static_cast<uint64_t>(g->size) >= step * (h - 1) + w;
}

zuEngineResult zuMotionDetection_FillGrid(const zuMotionDetection* module, int sensitivity,
                                          iImage* grid) {
  if (module == nullptr || grid == nullptr) return ZU_RESULT_NULL;
  // The image is compared with its own size, so only its format and pixels are tested; a null
  // image fails as well.
  if (!isMask8U(module->motion, module->motion != nullptr ? module->motion->width : 0,
                module->motion != nullptr ? module->motion->height : 0))
    return ZU_RESULT_OK;
  const cv::Mat motion = matOf(module->motion);
  const int64_t W = motion.cols, H = motion.rows;
  // Changed-pixel counts as an integral image: any block in four reads.
  cv::Mat changed = motion / 255;
  cv::Mat counts;
  // The table has one row and one column more than the image, so the block ends y1 = H and x1 = W
  // are valid indices.
  cv::integral(changed, counts, CV_32S);
  const auto at = [&counts](int64_t y, int64_t x) {
    return static_cast<int64_t>(counts.at<int32_t>(static_cast<int>(y), static_cast<int>(x)));
  };
  const uint64_t gw = grid->width, gh = grid->height;
  const uint64_t step = grid->step != 0 ? grid->step : grid->size / gh;
  const int64_t threshold = 100 - static_cast<int64_t>(sensitivity);
  for (uint64_t r = 0; r < gh; ++r) {
    // Each block ends where the next begins and the last ends at H, so no row is lost or counted
    // twice. 480 rows over 18 cells start at 0, 26, 53 and so on. A grid taller than the picture
    // gets some empty blocks, whose level is 0.
    const int64_t y0 = static_cast<int64_t>(r * H / gh), y1 = static_cast<int64_t>((r + 1) * H / gh);
    // Rows advance by the host's step; padding bytes behind the width are not written.
    uint8_t* row = grid->data + r * step;
    for (uint64_t c = 0; c < gw; ++c) {
      const int64_t x0 = static_cast<int64_t>(c * W / gw), x1 = static_cast<int64_t>((c + 1) * W / gw);
      const int64_t area = (y1 - y0) * (x1 - x0);
      const int64_t sum =
          area > 0 ? 255 * (at(y1, x1) - at(y0, x1) - at(y1, x0) + at(y0, x0)) : 0;
      // At sensitivity 85 a cell of 32 x 32 pixels needs 14 changed pixels: 13 give level 15,
      // which does not exceed 15, and 14 give level 16.
      row[c] = zuMotionDetection_LevelFromSum(sum, area) > threshold ? 255 : 0;
    }
  }
  return ZU_RESULT_OK;
}

namespace {

// Only properties stored as a field are listed. The grid is computed on request, so its id is
// absent and setting it is refused as not supported.
const zuCellField kProperties[] = {
    {1600, kZuCellInt, offsetof(zuInputData, motionEnabled)},
    {1602, kZuCellFloatToInt, offsetof(zuInputData, motionGridSensitivity)},
    {1605, kZuCellInt, offsetof(zuInputData, motionSmartMotion)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuMotionDetection_SetProperty(zuMotionDetection* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is looked up before the settings, so an unknown id gets the same answer on a module
  // that is not bound yet.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuMotionDetection_GetProperty(zuMotionDetection* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The grid is handled ahead of the table because the cell is a host image to be filled, not a
  // scalar.
  if (id == I_PROP_MOTION_GRID) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    auto* grid = static_cast<iImage*>(cell);
    if (!zuMotionDetection_IsGridImage(grid)) return ZU_RESULT_BAD_ARG;
    return zuMotionDetection_FillGrid(module, s->motionGridSensitivity, grid);
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuMotionDetection_CollectionProperty_GetElement(zuMotionDetection* module, int id,
                                                               int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // Stored zones come from the settings through the shared helper; only the levels are read from
  // the working states below.
  if (id != kZones.dataId) return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
  if (settingsOf(module) == nullptr) return ZU_RESULT_NULL;
  const auto* state = static_cast<const zuMotionZoneState*>(
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  // A stored zone can lack a working state, for example after Clear, which empties the states but
  // not the settings.
  if (state == nullptr) return ZU_RESULT_FAIL;
  auto* out = static_cast<iMotionDetectorData*>(element);
  out->m_f_motionLevel = static_cast<float>(state->level);
  out->m_f_motionLevelRaw = state->rawLevel;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_CollectionProperty_SetElement(zuMotionDetection* module, int id,
                                                               int key, const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  // Takes the zone states and the module along with the settings because storing a zone also
  // builds its working state.
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuMotionDetection_CollectionProperty_GetKeys(zuMotionDetection* module, int id,
                                                            int* keys, int capacity, int* count) {
  if (module == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
  // Works on the stored zones alone, so the keys can still be listed while the working states are
  // empty.
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuMotionDetection_CollectionProperty_DeleteKey(zuMotionDetection* module, int id,
                                                              int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Passes the zone states too, since the stored record and its working state share the key and
  // have to go together.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuMotionDetection_CollectionProperty_ClearKeys(zuMotionDetection* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuMotionDetection_CollectionProperty_GetSize(zuMotionDetection* module, int id,
                                                            int* size) {
  if (module == nullptr || size == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuMotionDetection_CreatePropertyValue(zuMotionDetection* module, int id,
                                                     void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId && id != kZones.dataId) return ZU_RESULT_NOT_SUPPORTED;
  if (settingsOf(module) == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId)
    return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_MOTION_DETECTOR_DATA, value);
  const zuEngineResult r =
      zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_MOTION_DETECTOR, value);
  // Running out of memory reads as a plain failure for a zone value, whereas the level value above
  // passes its code on unchanged.
  return r == ZU_RESULT_NO_MEMORY ? ZU_RESULT_FAIL : r;
}

zuEngineResult zuMotionDetection_ReleasePropertyValue(int id, void** value) {
  if (id != kZones.zoneId && id != kZones.dataId) return ZU_RESULT_NOT_SUPPORTED;
  if (value == nullptr || *value == nullptr) return ZU_RESULT_FAIL;
  // Needs no module. The id selects the value type, so it must be the one the value was created
  // with.
  return zuZoneDetector_ReleaseValue(
      id == kZones.zoneId ? ZU_VALUE_TYPE_MOTION_DETECTOR : ZU_VALUE_TYPE_MOTION_DETECTOR_DATA,
      value);
}
