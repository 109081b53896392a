// zuFGManager_ABFG: the adaptive block background model, foreground extractor 10 (user mode 2).
// Every pixel of the internal image keeps a codebook of up to 16 codewords (a colour with a
// tolerance, a 16-bit texture code, usage times and counters). Each processed frame is matched
// against the codebooks; codewords become background once seen long enough or when their area
// stays calm, and the foreground mask is composed from the codebook state, a novelty measure and
// a per-pixel instability estimate. The codebooks of 16 consecutive pixels of a row live in one
// group record, every field stored as 16 lanes, so a group's per-pixel work is one vector pass.
//
// Units: this one (record, settings, learn state, the per-frame order of steps, relearn and
// learning from an image), zuFGManager_ABFG_Codebook (texture codes, codeword update, re-index,
// maintenance, pruning, background colour image) and zuFGManager_ABFG_Stats (noise map, scene
// statistics, absorption, instability, stationary objects, composition, finishing); the per-group
// kernels sit in the *_rows.cpp files with their NEON twins in *_rows_neon.cpp. The foreground
// manager owns the instance and is the only caller. Results: 1; -1 images of the wrong kind; -2
// null or unbound; -4 out of memory; -6 an id the model does not know.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_H

#include <cstdint>

#include "CommonClasses/zuGrid.h"
#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum { kZuABFGLanes = 16, kZuABFGSlots = 16 };

// One codeword slot of a group: every field holds the 16 pixels of the group. Times are in
// 8-ms units.
struct zuABFGCodeword {
  uint16_t code[kZuABFGLanes];         // texture code when the codeword was made
  uint8_t c0[kZuABFGLanes];            // luminance
  uint8_t c1[kZuABFGLanes];            // colour differences
  uint8_t c2[kZuABFGLanes];
  uint16_t matchedTime[kZuABFGLanes];  // time matched, saturating
  uint16_t idleTime[kZuABFGLanes];     // time since last matched, saturating
  uint16_t hits[kZuABFGLanes];         // re-matches after idle periods, 0..254
  int16_t tolerance[kZuABFGLanes];     // colour tolerance
  uint8_t flags[kZuABFGLanes];         // bit 0 background, bit 1 transition mark
};

// The codebooks of 16 consecutive pixels of one row.
struct zuABFGGroup {
  zuABFGCodeword slots[kZuABFGSlots];  // slots 0 .. count-1 in use
  zuABFGCodeword currentCopy;          // working copy of each pixel's current codeword
  zuABFGCodeword previousCopy;         // each pixel's codeword of the previous frame
  uint16_t stability[kZuABFGLanes];
  uint16_t maxMatchedTime[kZuABFGLanes];
  uint16_t maxHits[kZuABFGLanes];
  int8_t dominant[kZuABFGLanes];        // codeword with the largest matched time, -1 none
  int8_t current[kZuABFGLanes];         // matched or created in this frame, -1 none
  int8_t previous[kZuABFGLanes];        // current at the start of the frame's update
  int8_t lastBackground[kZuABFGLanes];  // most recently matched plain background codeword
  int8_t count[kZuABFGLanes];           // codewords in use, 0..16
  uint8_t hasBackground[kZuABFGLanes];  // 1 when a plain background codeword exists
  uint8_t modelChanged[kZuABFGLanes];   // re-matched after idle or no match; cleared each second
};

// The group records of a model: record of pixel (x, y) = (y * stride) / 16 + x / 16.
struct zuABFGRecordGrid {
  zuABFGGroup* records;
  int32_t width;
  int32_t height;
  int32_t stride;  // width rounded down to a multiple of 16, plus 16
};

// The per-pixel sample of a group, laid out like a codeword's colour and code.
struct zuABFGSample {
  uint16_t code[kZuABFGLanes];
  uint8_t c0[kZuABFGLanes];
  uint8_t c1[kZuABFGLanes];
  uint8_t c2[kZuABFGLanes];
};

struct zuFGManager_ABFG {
  zuAllData* allData;        // binding set by set-video-format
  uint32_t frameIntervalMs;  // engine time between the previous and the current frame
  uint32_t learnStartMs;     // 0xFFFFFFFF while the learn timer is stopped
  uint32_t toleranceTimerMs;
  uint32_t decayTimerMs;
  uint32_t absorbTimerMs;
  uint32_t globalChangeMs;  // last global change, 0 none
  uint32_t stabilityTimerMs;
  uint32_t instabilityTimerMs;
  uint32_t pruneTimerMs;
  uint32_t maintainTimerMs;
  uint32_t backgroundTimerMs;
  int32_t learned;
  int32_t justLearned;
  int32_t maskAperture;  // odd Gaussian aperture of the mask finishing, at least 3
  zuABFGRecordGrid grid;
  ZuImage* modelForegroundMask;
  ZuImage* presenceMask;
  ZuImage* noveltyMask;
  ZuImage* instabilityMask;
  ZuImage* previousMask;
  ZuImage* backgroundImage;  // 8U x3
  ZuImage* stationaryMap;
  ZuImage* textureCodes;  // 16U
  ZuImage* stableMask;
  ZuImage* unstableMask;
  zuGrid* stableGrid;    // sums, 16U
  zuGrid* unstableGrid;  // sums, 16U
  ZuImage* classMap;
  ZuImage* persistenceMap;
  ZuImage* persistentMask;
  ZuImage* globalChangeMap;
  zuGrid* isolatedGrid;         // sums, 32S
  zuGrid* isolatedAverageGrid;  // 32S; its image holds the running average
  ZuImage* noiseDensity;        // cell image
  zuGrid* deviationGrid;        // means of the instability values, 16U
  ZuImage* deviationCells;
  ZuImage* recentForegroundMap;
  zuGrid* recentForegroundGrid;  // means, 16U
  ZuImage* recentForegroundCells;
  int32_t changedAverage;
  zuGrid* referenceActivityGrid;  // sums, 16U (only its image is used)
  zuGrid* activityGrid;           // sums, 16U
  uint32_t saturationMs;          // last frame whose activity level saturated, 0 none
  int32_t holdCount;
  int32_t previousChanged;
  int32_t foregroundAreaAverage;
  int32_t changedPeak;
  int32_t cellSize;
  ZuImage* instabilityValues;  // per-pixel instability values before the cell means (8U)
};

// The size constants of an internal size.
int zuFGManager_ABFG_CellSize(int width, int height);
int zuFGManager_ABFG_MaskAperture(int width, int height);
int zuFGManager_ABFG_Stride(int width);
int zuFGManager_ABFG_TextureThreshold(int width, int height);

// The hidden settings kept in the settings block.
uint32_t zuFGManager_ABFG_LearnTime(const zuInputData* s);
uint32_t zuFGManager_ABFG_EarlyPhase(const zuInputData* s);
uint32_t zuFGManager_ABFG_TransitionTime(const zuInputData* s);
uint32_t zuFGManager_ABFG_GlobalChangeHold(const zuInputData* s);
int zuFGManager_ABFG_MinTolerance(const zuInputData* s);
int zuFGManager_ABFG_MaxTolerance(const zuInputData* s);

// ---- record, settings, control (zuFGManager_ABFG) ----

zuEngineResult zuFGManager_ABFG_Create(zuFGManager_ABFG** slot);
zuEngineResult zuFGManager_ABFG_Release(zuFGManager_ABFG** slot);
// Frees the records, images and grids and zeroes the whole context, binding included.
zuEngineResult zuFGManager_ABFG_Clear(zuFGManager_ABFG* m);
zuEngineResult zuFGManager_ABFG_SetDefaults(zuInputData* s);
zuEngineResult zuFGManager_ABFG_SetVideoFormat(zuFGManager_ABFG* m, zuAllData* data);
zuEngineResult zuFGManager_ABFG_Process(zuFGManager_ABFG* m);
zuEngineResult zuFGManager_ABFG_Relearn(zuFGManager_ABFG* m);
// image: 8U x3 of the internal size in the colour frame's channel order (Y Cr Cb); -1 another.
zuEngineResult zuFGManager_ABFG_LearnBackground(zuFGManager_ABFG* m, const ZuImage* image);
zuEngineResult zuFGManager_ABFG_GetBackgroundImage(zuFGManager_ABFG* m, ZuImage** out);
// Ids 162, 228 to 231, 233, 234 (4-byte float cells), and 201 for the getter only (the fixed
// learning period: a set gives -6); -6 others; -1 non-finite cells.
zuEngineResult zuFGManager_ABFG_SetProperty(zuInputData* s, int id, const void* cell);
zuEngineResult zuFGManager_ABFG_GetProperty(const zuInputData* s, int id, void* cell);
// Learn timer: starts it when stopped (elapsed 0).
uint32_t zuFGManager_ABFG_GetLearnElapsed(zuFGManager_ABFG* m);
void zuFGManager_ABFG_UpdateLearnState(zuFGManager_ABFG* m);
// Bytes one instance holds for an internal size (context, records, images, grids).
size_t zuFGManager_ABFG_MemoryBytes(int width, int height);

// ---- codebook (zuFGManager_ABFG_Codebook) ----

zuEngineResult zuFGManager_ABFG_ComputeTextureCodes(zuFGManager_ABFG* m, ZuImage* codes);
// The same from a given 8U x3 image (smoothed first as the frame's colour image is).
zuEngineResult zuFGManager_ABFG_TextureCodesFrom(const ZuImage* smoothed, ZuImage* codes);
zuEngineResult zuFGManager_ABFG_UpdateModel(zuFGManager_ABFG* m, const ZuImage* colour,
                                            const ZuImage* codes, zuABFGRecordGrid* grid,
                                            int learning);
zuEngineResult zuFGManager_ABFG_UpdateGroup(const zuFGManager_ABFG* m, uint32_t intervalMs,
                                            const zuABFGSample* sample, zuABFGGroup* g,
                                            int shrink, int decay, uint8_t* classes, int learning);
void zuFGManager_ABFG_ReindexRecord(const zuFGManager_ABFG* m, zuABFGGroup* g);
zuEngineResult zuFGManager_ABFG_MaintainModel(zuFGManager_ABFG* m, zuABFGRecordGrid* grid);
zuEngineResult zuFGManager_ABFG_PruneModel(zuFGManager_ABFG* m, zuABFGRecordGrid* grid);
void zuFGManager_ABFG_PruneRecord(const zuFGManager_ABFG* m, zuABFGGroup* g, int mode);
zuEngineResult zuFGManager_ABFG_UpdateBackgroundImage(zuFGManager_ABFG* m,
                                                      zuABFGRecordGrid* grid, ZuImage* image);
int zuFGManager_ABFG_PopCount16(uint16_t v);
// Deletes codeword k of lane l (the last one moves into k).
void zuFGManager_ABFG_DeleteCodeword(zuABFGGroup* g, int lane, int k);

// Row kernels (zuFGManager_ABFG_Codebook_rows*). One colour plane's bits of the texture codes
// of a middle row (its five rows around it), columns x0 .. w-3, ORed into out; the NEON form
// does a whole plane, every middle row.
void zuFGManager_ABFG_TextureCodesRow(const uint8_t* const rows[5], int x0, int w, int t,
                                      uint16_t* out);
void zuFGManager_ABFG_TextureCodesNeon(const ZuImage* plane, ZuImage* codes, int t);
void zuFGManager_ABFG_LoadGroup(zuABFGSample* sample, const uint8_t* colour,
                                const uint16_t* codes, int lanes);
void zuFGManager_ABFG_LoadGroupNeon(zuABFGSample* sample, const uint8_t* colour,
                                    const uint16_t* codes);
// The group update on 16 lanes at once (not in learning mode): the same class codes and the same
// state of every codeword in use as the plain update; unused slots may differ.
void zuFGManager_ABFG_UpdateGroupNeon(const zuFGManager_ABFG* m, uint32_t intervalMs,
                                      const zuABFGSample* sample, zuABFGGroup* g, int shrink,
                                      int decay, uint8_t* classes);

// ---- scene statistics and the mask (zuFGManager_ABFG_Stats) ----

zuEngineResult zuFGManager_ABFG_UpdateNoiseMap(zuFGManager_ABFG* m);
zuEngineResult zuFGManager_ABFG_UpdateSceneStats(zuFGManager_ABFG* m, zuABFGRecordGrid* grid);
zuEngineResult zuFGManager_ABFG_AbsorbStationary(zuFGManager_ABFG* m, zuABFGRecordGrid* grid,
                                                 ZuImage* classMap);
zuEngineResult zuFGManager_ABFG_UpdateInstabilityMask(zuFGManager_ABFG* m,
                                                      zuABFGRecordGrid* grid,
                                                      ZuImage* stationary, ZuImage* instability);
zuEngineResult zuFGManager_ABFG_MarkStationaryObjects(zuFGManager_ABFG* m, float minAgeMs);
zuEngineResult zuFGManager_ABFG_ComposeForeground(zuFGManager_ABFG* m, zuABFGRecordGrid* grid,
                                                  ZuImage* fg, const ZuImage* background,
                                                  ZuImage* model, ZuImage* presence,
                                                  ZuImage* novelty, const ZuImage* instability);
zuEngineResult zuFGManager_ABFG_FinishMask(zuFGManager_ABFG* m);
zuEngineResult zuFGManager_ABFG_WriteBackgroundPresence(zuFGManager_ABFG* m,
                                                        zuABFGRecordGrid* grid);

// Row kernels (zuFGManager_ABFG_Stats_rows*): one group's composition (outputs may be null;
// instability null reads as 0) and one group's recent-foreground update.
void zuFGManager_ABFG_ComposeGroup(const zuABFGGroup* g, uint32_t el, uint32_t learnTime,
                                   uint8_t* fg, uint8_t* model, uint8_t* presence,
                                   uint8_t* novelty, const uint8_t* instability);
void zuFGManager_ABFG_ComposeGroupNeon(const zuABFGGroup* g, uint32_t el, uint32_t learnTime,
                                       uint8_t* fg, uint8_t* model, uint8_t* presence,
                                       uint8_t* novelty, const uint8_t* instability);
void zuFGManager_ABFG_RecentForegroundGroup(const zuABFGGroup* g, const uint8_t* classes,
                                            uint8_t* map);
void zuFGManager_ABFG_RecentForegroundGroupNeon(const zuABFGGroup* g, const uint8_t* classes,
                                                uint8_t* map);
// The scene statistics' pixel passes over n pixels of a row: the class counts (counts 0..3: class
// 1, class 2, class 4, class 4 outside persistent foreground, added to) with the changed-pixel
// row (1 for classes 1 and 4, else 0), and the persistence update at activity levels L and Lmax.
void zuFGManager_ABFG_ClassCountsRow(const uint8_t* classes, const uint8_t* persistent,
                                     uint8_t* changed, int n, int32_t counts[4]);
void zuFGManager_ABFG_ClassCountsRowNeon(const uint8_t* classes, const uint8_t* persistent,
                                         uint8_t* changed, int n, int32_t counts[4]);
void zuFGManager_ABFG_PersistenceRow(const uint8_t* changed, const uint8_t* classes,
                                     const uint8_t* persistent, uint8_t* persistence, int n,
                                     int level, int levelMax);
void zuFGManager_ABFG_PersistenceRowNeon(const uint8_t* changed, const uint8_t* classes,
                                         const uint8_t* persistent, uint8_t* persistence, int n,
                                         int level, int levelMax);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_H
