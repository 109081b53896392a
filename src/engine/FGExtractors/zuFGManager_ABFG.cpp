// The adaptive block model's record, settings, size constants, learn state, the per-frame order
// of steps, relearn and learning from an image.
#include "FGExtractors/zuFGManager_ABFG.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager_ABFG_Internal.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuLightChange.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

using namespace zu_abfg;

// ---- helpers shared by the adaptive model's units ----

namespace zu_abfg {

// The entry points test this once, and the code below them then follows these pointers unchecked.
// The records pointer is part of the test because Clear zeroes it, so a cleared or new context
// counts as unbound.
bool isBound(const zuFGManager_ABFG* m) {
  return m && m->allData && m->allData->inputData && m->allData->commonData &&
         m->grid.records;
}

// Time comes from the engine's clock, not the system's. The binding is not tested here, so callers
// must hold a bound model.
uint32_t now(const zuFGManager_ABFG* m) {
  uint32_t t = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &t);
  return t;
}

// The unsigned difference stays right when the clock wraps: start 0xFFFFFFF0 and now 0x10 give 32
// ms.
uint32_t since(const zuFGManager_ABFG* m, uint32_t start) { return now(m) - start; }

// Besides size and format, this proves that h whole rows fit in the buffer, so row loops and mat()
// can rely on it.
bool isImage(const ZuImage* img, int w, int h, int depth, int channels) {
  if (!img || !img->imageData || img->width != w || img->height != h ||
      img->depth != depth || img->nChannels != channels)
    return false;
  // The computed step is a minimum: an image with wider row padding is accepted. The byte count is
  // compared in 64 bits so that widthStep * h cannot overflow.
  const int step = zuImageAlloc_RowStep(w, depth, channels);
  return step > 0 && img->widthStep >= step &&
         static_cast<int64_t>(img->imageSize) >= static_cast<int64_t>(img->widthStep) * h;
}

// Wraps the image's own pixels without copying: writing to the result changes the image, and the
// image must outlive it. A depth not listed is taken as 8-bit unsigned.
cv::Mat mat(const ZuImage* img) {
  int depth = CV_8U;
  // The signed IPL depths carry the top bit, so the labels are compared as unsigned values.
  switch (static_cast<unsigned>(img->depth)) {
    case IPL_DEPTH_16U: depth = CV_16U; break;
    case IPL_DEPTH_16S: depth = CV_16S; break;
    case IPL_DEPTH_32S: depth = CV_32S; break;
    case IPL_DEPTH_32F: depth = CV_32F; break;
    default: break;
  }
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

ZuImage* gridImage(zuGrid* g) {
  ZuImage* img = nullptr;
  if (g) zuGrid_GetImage(g, &img);
  return img;
}

}  // namespace zu_abfg

// ---- size constants and settings ----

int zuFGManager_ABFG_CellSize(int w, int h) {
  // The result is the largest power of two not above a twentieth of the longer side, and at least
  // 1. 640 x 480 gives max(32, 24) = 32; 1920 x 1080 gives 96, hence 64.
  const double m = std::max(w / 20.0, h / 20.0);
  int c = 1;
  while (c * 2 <= m) c *= 2;
  return c;
}

int zuFGManager_ABFG_MaskAperture(int w, int h) {
  // Twice an integer plus one is always odd, as a Gaussian aperture must be. 640 x 480: the root
  // is about 554, divided by 60 and cut to 9, giving 19. Small frames would give 1 and are raised
  // to 3.
  const int a = 2 * static_cast<int>(std::sqrt(static_cast<double>(w) * h) / 60.0) + 1;
  return std::max(a, 3);
}

// The result always exceeds the width, so each row ends with at least one lane beyond the picture:
// 640 and 650 both give 656, that is 41 groups per row.
int zuFGManager_ABFG_Stride(int w) { return (w & ~15) + 16; }

int zuFGManager_ABFG_TextureThreshold(int w, int h) {
  // The size term stops at 800 (640 x 480): beyond it the formula would rise again and reach a
  // zero divisor.
  float d = static_cast<float>(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h));
  // 640 x 480 has d = 800, a divisor of about 11087 and t near 5.9, so 5. 320 x 240 has d = 400
  // and t near 8.6, so 8.
  d = std::min(d, 800.0f);
  const float t = 65164.0f / (26.55f * d - 680.5f - 0.0148f * d * d);
  // The negated comparison also catches a NaN and the negative quotient that a diagonal below
  // about 26 produces.
  if (!(t > 4.0f)) return 4;
  if (t < 16.0f) return static_cast<int>(t);
  return 16;
}

// The hidden words: 0 early phase, 4 transition time, 5 global-change hold, 6 the tolerance
// bounds (minimum in bits 0..7, maximum in bits 8..15).
uint32_t zuFGManager_ABFG_LearnTime(const zuInputData* s) {
  // Negative settings are raised to 0 before the cast; as unsigned values they would become waits
  // of many days. The three getters below do the same.
  return static_cast<uint32_t>(std::max(0, s->bgInitialLearnTimeAdaptive));
}
uint32_t zuFGManager_ABFG_EarlyPhase(const zuInputData* s) {
  return static_cast<uint32_t>(std::max(0, s->adaptiveBlockWords[0]));
}
uint32_t zuFGManager_ABFG_TransitionTime(const zuInputData* s) {
  return static_cast<uint32_t>(std::max(0, s->adaptiveBlockWords[4]));
}
uint32_t zuFGManager_ABFG_GlobalChangeHold(const zuInputData* s) {
  return static_cast<uint32_t>(std::max(0, s->adaptiveBlockWords[5]));
}
// With the default word 6 | (20 << 8) = 5126, the low byte gives 6 and the next byte 20.
int zuFGManager_ABFG_MinTolerance(const zuInputData* s) { return s->adaptiveBlockWords[6] & 255; }
int zuFGManager_ABFG_MaxTolerance(const zuInputData* s) {
  return (s->adaptiveBlockWords[6] >> 8) & 255;
}

namespace {

#define ZU_ABFG_FIELD(id, field, kind) {id, kind, offsetof(zuInputData, field)}
// Each entry ties an id to a byte offset in the settings block, so the generic cell functions can
// read and write it. Ids 201, 228 and 233 are absent because the setter and getter treat them
// specially.
const zuCellField kAbfgSettings[] = {
    ZU_ABFG_FIELD(162, prop162, kZuCellFloatToInt),
    ZU_ABFG_FIELD(229, prop229, kZuCellFloatToInt),
    ZU_ABFG_FIELD(230, prop230, kZuCellFloatToInt),
    ZU_ABFG_FIELD(231, prop231, kZuCellFloat),
    ZU_ABFG_FIELD(234, prop234, kZuCellFloatToInt),
};
#undef ZU_ABFG_FIELD
constexpr int kAbfgSettingCount = static_cast<int>(sizeof(kAbfgSettings) / sizeof(kAbfgSettings[0]));

// The images of the context in the order of its fields, with depth and channels.
struct ImageSlot {
  // A pointer to member lets one table serve every context.
  ZuImage* zuFGManager_ABFG::*field;
  unsigned depth;
  int channels;
};
// Allocation, release and the memory count all walk this table, so an image listed here is handled
// by all three. The three cell-sized images are handled separately because their size comes from a
// grid.
const ImageSlot kImages[] = {
    {&zuFGManager_ABFG::modelForegroundMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::presenceMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::noveltyMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::instabilityMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::previousMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::backgroundImage, IPL_DEPTH_8U, 3},
    {&zuFGManager_ABFG::stationaryMap, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::textureCodes, IPL_DEPTH_16U, 1},
    {&zuFGManager_ABFG::stableMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::unstableMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::classMap, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::persistenceMap, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::persistentMask, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::globalChangeMap, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::recentForegroundMap, IPL_DEPTH_8U, 1},
    {&zuFGManager_ABFG::instabilityValues, IPL_DEPTH_8U, 1},
};

struct GridSlot {
  zuGrid* zuFGManager_ABFG::*field;
  int mode;
  unsigned depth;
};
// Mode and depth set how a grid gathers its cells and how wide the results are; the source is
// 8-bit for all of them.
const GridSlot kGrids[] = {
    {&zuFGManager_ABFG::stableGrid, ZU_GRID_SUM, IPL_DEPTH_16U},
    {&zuFGManager_ABFG::unstableGrid, ZU_GRID_SUM, IPL_DEPTH_16U},
    {&zuFGManager_ABFG::isolatedGrid, ZU_GRID_SUM, IPL_DEPTH_32S},
    {&zuFGManager_ABFG::isolatedAverageGrid, ZU_GRID_SUM, IPL_DEPTH_32S},
    {&zuFGManager_ABFG::deviationGrid, ZU_GRID_MEAN, IPL_DEPTH_16U},
    {&zuFGManager_ABFG::recentForegroundGrid, ZU_GRID_MEAN, IPL_DEPTH_16U},
    {&zuFGManager_ABFG::referenceActivityGrid, ZU_GRID_SUM, IPL_DEPTH_16U},
    {&zuFGManager_ABFG::activityGrid, ZU_GRID_SUM, IPL_DEPTH_16U},
};

void releaseImage(ZuImage** img) {
  // Only an image whose header size matches IplImage goes to the allocator. The pointer is cleared
  // in either case, so a second call does nothing.
  if (*img && (*img)->nSize == static_cast<int>(sizeof(IplImage))) zuImageAlloc_Release(img);
  *img = nullptr;
}

// Relearn without the checks (the scene checks call it with the binding in place).
void restartLearning(zuFGManager_ABFG* m) {
  // The marker makes the next GetLearnElapsed call start the timer afresh, so the learning period
  // counts from the next processed frame and not from this call.
  m->learnStartMs = 0xFFFFFFFFu;
  m->learned = 0;
  m->justLearned = 0;
}

}  // namespace

// ---- lifecycle ----

zuEngineResult zuFGManager_ABFG_Create(zuFGManager_ABFG** slot) {
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_ABFG));
  if (!p) return ZU_RESULT_NO_MEMORY;
  // All zero is the valid unbound state: isBound fails and Clear finds nothing to free. The old
  // value of *slot is overwritten, not released.
  std::memset(p, 0, sizeof(zuFGManager_ABFG));
  *slot = static_cast<zuFGManager_ABFG*>(p);
  return ZU_RESULT_OK;
}

// A null or already empty slot is a success, so release can be repeated.
zuEngineResult zuFGManager_ABFG_Release(zuFGManager_ABFG** slot) {
  if (!slot || !*slot) return ZU_RESULT_OK;
  zuFGManager_ABFG_Clear(*slot);
  void* p = *slot;
  zuMemFree(&p);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

// Usable in any state, including after a SetVideoFormat that stopped halfway, because members not
// yet made are null.
zuEngineResult zuFGManager_ABFG_Clear(zuFGManager_ABFG* m) {
  if (!m) return ZU_RESULT_NULL;
  if (m->grid.records) {
    void* p = m->grid.records;
    zuMemFree(&p);
  }
  for (const ImageSlot& s : kImages) releaseImage(&(m->*s.field));
  releaseImage(&m->noiseDensity);
  releaseImage(&m->deviationCells);
  releaseImage(&m->recentForegroundCells);
  for (const GridSlot& g : kGrids) zuGrid_Release(&(m->*g.field));
  // Zeroing comes last, since the pointers are needed until then; afterwards no stale pointer is
  // left and the model is unbound.
  std::memset(m, 0, sizeof(*m));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ABFG_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->bgInitialLearnTimeAdaptive = 2000;
  // By the getters above, word 0 is an early phase of 30 s, word 4 a transition time of 8 s, word
  // 5 a hold of 15 s and word 6 the tolerances 6 and 20.
  const int32_t words[7] = {30000, 80, 0, 2000, 8000, 15000, 6 | (20 << 8)};
  std::memcpy(s->adaptiveBlockWords, words, sizeof(words));
  s->prop228 = 0;
  s->prop229 = 10;
  s->prop230 = 3000;
  s->prop231 = 1.0f;
  s->prop233 = 1;
  s->prop234 = 500;
  s->prop162 = 2;
  return ZU_RESULT_OK;
}

// Builds the whole model for the internal size. Any earlier model is discarded, with its
// codebooks.
zuEngineResult zuFGManager_ABFG_SetVideoFormat(zuFGManager_ABFG* m, zuAllData* data) {
  if (!m) return ZU_RESULT_NULL;
  if (!data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  const int w = data->commonData->internalWidth, h = data->commonData->internalHeight;
  if (w < 1 || h < 1) return ZU_RESULT_BAD_ARG;
  const int cell = zuFGManager_ABFG_CellSize(w, h);
  const int aperture = zuFGManager_ABFG_MaskAperture(w, h);
  // Arguments are checked before this point, so a refused call leaves the old model intact. The
  // binding and sizes must be stored after it because Clear zeroes them.
  zuFGManager_ABFG_Clear(m);
  m->allData = data;
  m->learned = m->justLearned = 0;
  m->maskAperture = aperture;
  m->cellSize = cell;
  m->grid.width = w;
  m->grid.height = h;
  m->grid.stride = zuFGManager_ABFG_Stride(w);
  // 640 x 480 needs 656 / 16 = 41 records per row, 19680 in all.
  const size_t records = static_cast<size_t>(m->grid.stride / kZuABFGLanes) * h;
  const size_t bytes = records * sizeof(zuABFGGroup);
  void* p = bytes < kZuMemMaxSize ? zuMemAlloc(bytes) : nullptr;
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, bytes);
  m->grid.records = static_cast<zuABFGGroup*>(p);
  // A zeroed record has index fields of 0, which would name slot 0, while -1 stands for no
  // codeword. Reindexing brings them in line with the empty codebook.
  for (size_t i = 0; i < records; ++i) zuFGManager_ABFG_ReindexRecord(m, &m->grid.records[i]);
  for (const ImageSlot& s : kImages)
    if (zuImageAlloc_Create(&(m->*s.field), w, h, s.depth, s.channels) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  for (const GridSlot& g : kGrids) {
    // On failure here or in the image loops, what was already made stays in the context, where the
    // next Clear frees it.
    m->*g.field = zuGrid_Create(w, h, IPL_DEPTH_8U, cell, cell, g.mode, g.depth);
    if (!(m->*g.field)) return ZU_RESULT_NO_MEMORY;
  }
  // The cell images take their size from a grid's own image, so they match the grids cell for
  // cell.
  const ZuImage* cells = gridImage(m->activityGrid);
  for (ZuImage** img : {&m->noiseDensity, &m->deviationCells, &m->recentForegroundCells})
    if (zuImageAlloc_Create(img, cells->width, cells->height, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  // Clear left 0 here, which would count as a real start time; the marker is needed for a stopped
  // timer.
  m->learnStartMs = 0xFFFFFFFFu;
  return ZU_RESULT_OK;
}

size_t zuFGManager_ABFG_MemoryBytes(int w, int h) {
  if (w < 1 || h < 1) return 0;
  const int cell = zuFGManager_ABFG_CellSize(w, h);
  // Rounded up so that a partial cell at the edge counts: width 650 with cell 32 gives 21 columns.
  const int gw = (w + cell - 1) / cell, gh = (h + cell - 1) / cell;
  size_t n = sizeof(zuFGManager_ABFG);
  // Follows the allocations of SetVideoFormat term by term, so a change there belongs here too. Of
  // each grid only the image is counted.
  n += static_cast<size_t>(zuFGManager_ABFG_Stride(w) / kZuABFGLanes) * h * sizeof(zuABFGGroup);
  for (const ImageSlot& s : kImages)
    n += static_cast<size_t>(zuImageAlloc_RowStep(w, s.depth, s.channels)) * h;
  for (const GridSlot& g : kGrids)
    n += static_cast<size_t>(zuImageAlloc_RowStep(gw, g.depth, 1)) * gh;
  n += 3 * static_cast<size_t>(zuImageAlloc_RowStep(gw, IPL_DEPTH_8U, 1)) * gh;
  return n;
}

// ---- settings ----

zuEngineResult zuFGManager_ABFG_SetProperty(zuInputData* s, int id, const void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  if (id == 201) return ZU_RESULT_NOT_SUPPORTED;  // the learning period is fixed: read only
  // These two are switches: any value that converts to a nonzero integer is stored as 1. A value
  // that cannot be converted leaves the setting unchanged.
  if (id == 228 || id == 233) {
    float f;
    // Copied bytewise because the cell is an untyped pointer with no promised alignment.
    std::memcpy(&f, cell, 4);
    int32_t v = 0;
    if (zuPropertyCell_FloatToInt(f, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
    (id == 228 ? s->prop228 : s->prop233) = v != 0 ? 1 : 0;
    return ZU_RESULT_OK;
  }
  return zuPropertyCell_SetIn(kAbfgSettings, kAbfgSettingCount, s, id, cell);
}

zuEngineResult zuFGManager_ABFG_GetProperty(const zuInputData* s, int id, void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  if (id == 201 || id == 228 || id == 233) {
    // The integers are handed out as floats, the cell format of the setter.
    const int32_t v = id == 201 ? s->bgInitialLearnTimeAdaptive : id == 228 ? s->prop228 : s->prop233;
    const float f = static_cast<float>(v);
    std::memcpy(cell, &f, 4);
    return ZU_RESULT_OK;
  }
  return zuPropertyCell_GetFrom(kAbfgSettings, kAbfgSettingCount, s, id, cell);
}

// ---- learn state ----

uint32_t zuFGManager_ABFG_GetLearnElapsed(zuFGManager_ABFG* m) {
  // This getter changes state: the first call after a restart stores the current time as the
  // start. With a start of 1000, a call at 3500 returns 2500.
  const uint32_t t = now(m);
  if (m->learnStartMs == 0xFFFFFFFFu) {
    m->learnStartMs = t;
    return 0;
  }
  return t - m->learnStartMs;
}

void zuFGManager_ABFG_UpdateLearnState(zuFGManager_ABFG* m) {
  const uint32_t el = zuFGManager_ABFG_GetLearnElapsed(m);
  // The comparison is strict: with the default of 2000 ms, learning ends on the first frame with
  // more than 2000 ms elapsed. justLearned is 1 for that frame alone, as the next call clears it,
  // so this must run once per processed frame.
  if (el > zuFGManager_ABFG_LearnTime(m->allData->inputData) && !m->learned) {
    m->learned = 1;
    m->justLearned = 1;
  } else {
    m->justLearned = 0;
  }
}

zuEngineResult zuFGManager_ABFG_Relearn(zuFGManager_ABFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  restartLearning(m);
  return ZU_RESULT_OK;
}

// ---- per frame ----

namespace {

zuEngineResult processFrame(zuFGManager_ABFG* m) {
  zuAllData* data = m->allData;
  const zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  const int w = m->grid.width, h = m->grid.height;
  // Seconds become milliseconds in 64 bits and are capped: 3000000 would give 3000000000, beyond
  // an int. The result does not stop the frame; it is only returned at the end when both scene
  // checks are off.
  const zuEngineResult provisional = zuCommonStorage_GetMotionRegionMask(
      data, nullptr, static_cast<int>(std::min<int64_t>(INT32_MAX, 1000LL * std::max(0, s->bgLearnStatObjsSpeed))), 1);
  uint32_t prev = 0, interval = 0;
  zuEngineClock_GetPrevious(&c->clock, &prev);
  zuEngineClock_GetElapsed(&c->clock, prev, &interval);
  m->frameIntervalMs = interval;
  ZuImage* colour = nullptr;
  zuEngineResult r = zuCommonStorage_GetColorImage(data, &colour);
  if (r != ZU_RESULT_OK) return r;
  ZuImage* fg = c->fgMask;
  // Checked before any model state moves, so a frame with unsuitable images leaves timers and
  // codebooks alone.
  if (!isImage(colour, w, h, IPL_DEPTH_8U, 3) || !isImage(fg, w, h, IPL_DEPTH_8U, 1))
    return ZU_RESULT_BAD_ARG;
  zuFGManager_ABFG_UpdateLearnState(m);
  // From here the order carries the data: the codes feed the model update, and the class map,
  // instability mask and background image are each brought up to date before the steps that read
  // them.
  r = zuFGManager_ABFG_ComputeTextureCodes(m, m->textureCodes);
  if (r != ZU_RESULT_OK) return r;
  zuFGManager_ABFG_MarkStationaryObjects(m, 5000.0f);
  zuFGManager_ABFG_UpdateModel(m, colour, m->textureCodes, &m->grid, 0);
  zuFGManager_ABFG_UpdateNoiseMap(m);
  zuFGManager_ABFG_UpdateSceneStats(m, &m->grid);
  zuFGManager_ABFG_MaintainModel(m, &m->grid);
  zuFGManager_ABFG_AbsorbStationary(m, &m->grid, m->classMap);
  zuFGManager_ABFG_UpdateInstabilityMask(m, &m->grid, m->stationaryMap, m->instabilityMask);
  zuFGManager_ABFG_UpdateBackgroundImage(m, &m->grid, m->backgroundImage);
  // The foreground mask is composed in place in the shared frame mask. The model's own masks are
  // passed along with it, and pruning waits until the codebooks have been read for this frame.
  zuFGManager_ABFG_ComposeForeground(m, &m->grid, fg, m->backgroundImage, m->modelForegroundMask,
                                     m->presenceMask, m->noveltyMask, m->instabilityMask);
  zuFGManager_ABFG_PruneModel(m, &m->grid);
  zuFGManager_ABFG_FinishMask(m);
  zuFGManager_ABFG_WriteBackgroundPresence(m, &m->grid);
  // The second mask of the stage carries a copy of the finished mask.
  if (isImage(c->fgMask2, w, h, IPL_DEPTH_8U, 1)) mat(fg).copyTo(mat(c->fgMask2));

  // Scene checks: a tamper or light-change flag restarts learning (the codebooks stay).
  const bool checkCtd = s->bgCheckForCtd != 0, checkLight = s->bgCheckForLightChanges != 0;
  if (checkCtd) {
    int flag = 0;
    auto* ctd = static_cast<zuCTDManager*>(engineModule(data, ZU_SLOT_CTD_MANAGER));
    // A failed query ends the frame with success, since the mask is already finished; the
    // light-change check is then skipped as well.
    if (zuCTDManager_IsTampered(ctd, &flag) != ZU_RESULT_OK) return ZU_RESULT_OK;
    if (flag) restartLearning(m);
  }
  if (checkLight) {
    int flag = 0;
    auto* light = static_cast<zuLightChange*>(engineModule(data, ZU_SLOT_LIGHT_CHANGE));
    if (zuLightChange_IsChanged(light, &flag) != ZU_RESULT_OK) return ZU_RESULT_OK;
    if (flag) restartLearning(m);
  }
  // With either scene check on, the motion region result is dropped and the frame reports success.
  return checkCtd || checkLight ? ZU_RESULT_OK : provisional;
}

}  // namespace

namespace zu_abfg {

// Returns null when a link in the chain is missing. The slot is not range-checked, and the caller
// must cast to the type that belongs to it.
void* engineModule(zuAllData* data, int slot) {
  zuCommonStorage* s = data && data->commonData ? data->commonData->storage : nullptr;
  return s && s->engine ? s->engine->modules[slot] : nullptr;
}

}  // namespace zu_abfg

zuEngineResult zuFGManager_ABFG_Process(zuFGManager_ABFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // With the setting at 0 the frame is skipped as a success: masks, timers and codebooks stay as
  // they are.
  if (!m->allData->inputData->prop122) return ZU_RESULT_OK;
  zuDbgTrace_Enter("zuFGManager_ABFG_Process", 3);
  // The frame work has many early returns; keeping it in its own function guarantees that each
  // trace entry gets its matching leave with the result.
  const zuEngineResult r = processFrame(m);
  zuDbgTrace_Leave("zuFGManager_ABFG_Process", 3, r);
  return r;
}

// Replaces all codebooks with ones made from a single picture and declares the model learned, with
// no learning period.
zuEngineResult zuFGManager_ABFG_LearnBackground(zuFGManager_ABFG* m, const ZuImage* image) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const int w = m->grid.width, h = m->grid.height;
  if (!isImage(image, w, h, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
  // The texture codes come from the learned image itself, smoothed like the frame's.
  ZuImage* smoothed = nullptr;
  if (zuImageAlloc_Create(&smoothed, w, h, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  cv::GaussianBlur(mat(image), mat(smoothed), cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  const zuEngineResult r = zuFGManager_ABFG_TextureCodesFrom(smoothed, m->textureCodes);
  zuImageAlloc_Release(&smoothed);
  if (r != ZU_RESULT_OK) return r;
  const size_t records = static_cast<size_t>(m->grid.stride / kZuABFGLanes) * h;
  // Everything that can return an error has been done by now, so a failed call leaves the old
  // codebooks in place.
  std::memset(m->grid.records, 0, records * sizeof(zuABFGGroup));
  zuFGManager_ABFG_UpdateModel(m, image, m->textureCodes, &m->grid, 1);
  // The index fields are derived from the codewords, so they are rebuilt once the update has
  // filled them.
  for (size_t i = 0; i < records; ++i) zuFGManager_ABFG_ReindexRecord(m, &m->grid.records[i]);
  // The next frame restarts the timer, but since learned is already 1, UpdateLearnState will not
  // raise justLearned.
  m->learnStartMs = 0xFFFFFFFFu;
  m->learned = 1;
  m->justLearned = 0;
  // The background image shows the learned picture at once.
  m->backgroundTimerMs = now(m) - 8001u;
  zuFGManager_ABFG_UpdateBackgroundImage(m, &m->grid, m->backgroundImage);
  return ZU_RESULT_OK;
}

// Hands out the model's own image, not a copy: the caller must not free it, and it is gone after
// Clear or SetVideoFormat. Before a format is set the result is null with a success code.
zuEngineResult zuFGManager_ABFG_GetBackgroundImage(zuFGManager_ABFG* m, ZuImage** out) {
  if (!m || !out) return ZU_RESULT_NULL;
  *out = m->backgroundImage;
  return ZU_RESULT_OK;
}
