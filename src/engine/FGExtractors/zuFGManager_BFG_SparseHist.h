// The block background model's sparse colour histogram kind (model kind 2, the default): every
// pixel keeps up to eight weighted colour entries of the scene, so that one pixel may have
// several background appearances (a swaying branch, a flickering screen). A frame pixel is
// background when its colour lies close to one of its entries.
//
// The entry image is an 8-bit one-channel image of 32 W x H: the 32 bytes of pixel (x, y) start
// at column 32 x of row y and hold eight entries {weight, Y, Cr, Cb}, entry 0 first. A weight of
// 0 marks an empty entry; 255 is written when a colour is inserted or confirmed, and the decay
// lowers it by one (never below 1). Entry 0 holds the colour seen most recently, and the filled
// entries always come first.
//
// The block model (zuFGManager_BFG) owns the record, the settings and the control flow; this
// unit holds the kernels it calls. The row kernels take plain pointers and strides; the decay
// and the background colours have NEON twins with the plain results (except that the NEON decay
// also decays pixels under the ignore mask). The extraction row kernel runs on the instance's
// worker team, one row band per member; its parameter record belongs to one call.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_SPARSEHIST_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_SPARSEHIST_H

#include <cstdint>

#include "FGExtractors/zuFGManager_BFG.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum {
  kZuHistEntryBytes = 4,
  kZuHistWeightNew = 255,
  // A sample matches an entry when |dY| <= 10, |dCr| <= 8 and |dCb| <= 8.
  kZuHistMatchY = 10,
  kZuHistMatchC = 8
};

// The model-level kernels (entry image, learning, decay, update, change-age map, extraction,
// grey-scene test, background colours) are declared with the record in zuFGManager_BFG.h.

// --- thresholds --------------------------------------------------------------------------------
struct zuHistThresholdPair {
  int32_t y;  // luminance threshold Ty
  int32_t c;  // chroma threshold Tc
};

struct zuHistThresholds {
  zuHistThresholdPair plain;      // base 100
  zuHistThresholdPair texture;    // base 89: the pixel's texture-change cell is set
  zuHistThresholdPair footprint;  // base 91: bit 7 of the pixel's object footprint byte is set
};

// The pair of a base value b for sensitivity s: k = clamp(b - s, 0, 100), Ty = max(trunc(k f) + 8,
// 11) with f = 1.2 in a grey scene and 1.7 otherwise, Tc = max(trunc(0.6 k) + 6, 9).
zuHistThresholdPair zuSparseHist_ThresholdPair(int base, int sensitivity, int grayScene);
zuHistThresholds zuSparseHist_Thresholds(int sensitivity, int grayScene);

// --- pixel and row kernels ---------------------------------------------------------------------
// Inserts the sample (Y, Cr, Cb) into one pixel's 32 bytes: an empty entry takes a copy of entry
// 0; a matching entry moves to the front (keeping its colour) with weight 255; with all entries
// filled and none matching, the lightest entry (the first among equals) takes a copy of entry 0.
// In the first and last case entry 0 becomes (255, Y, Cr, Cb).
void zuSparseHist_Insert(uint8_t* entries, uint8_t y, uint8_t cr, uint8_t cb);
// Inserts width packed Y Cr Cb pixels; pixels whose ignore byte is non-zero are left alone
// (ignore may be null).
void zuSparseHist_InsertRow(uint8_t* entries, const uint8_t* color, const uint8_t* ignore,
                            int width);
// Decays width pixels: every entry with a weight above 1 loses 1; pixels whose ignore byte is
// non-zero are left alone (ignore may be null).
void zuSparseHist_DecayRow(uint8_t* entries, const uint8_t* ignore, int width);
// Entry 0 colour of width pixels into packed 3-byte pixels.
void zuSparseHist_BackgroundRow(const uint8_t* entries, uint8_t* color, int width);
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// The NEON decay decays every pixel (no ignore mask); whole rows (32 bytes per pixel).
void zuSparseHist_DecayRow_neon(uint8_t* entries, int width);
// Two pixels per step by a byte table lookup; the last pixels of the row run the plain rule.
void zuSparseHist_BackgroundRow_neon(const uint8_t* entries, uint8_t* color, int width);
#endif

// --- extraction row kernel ---------------------------------------------------------------------
// Everything one extraction call hands its row bands. Data pointers are the images' first rows;
// a null frame-change, ignore, texture or footprint pointer means "none" (treated as 0).
struct zuHistExtractParams {
  int32_t width;
  int32_t height;  // rows to split among the bands
  const uint8_t* entryData;
  int32_t entryStep;
  const uint8_t* colorData;  // Y Cr Cb
  int32_t colorStep;
  uint8_t* fgData;  // foreground mask, written
  int32_t fgStep;
  uint8_t* differenceData;  // written
  int32_t differenceStep;
  const uint8_t* frameChangeData;
  int32_t frameChangeStep;
  const uint8_t* ignoreData;
  int32_t ignoreStep;
  const uint8_t* textureData;  // texture-change cells
  int32_t textureStep;
  uint32_t textureStepX;  // (cells << 16) / W
  uint32_t textureStepY;  // (cells << 16) / H
  const uint8_t* footprintData;
  int32_t footprintStep;
  zuHistThresholds thresholds;
};

// The thresholds of the six pixel classes of one extraction call: class 0 plain, 1 texture, 2
// footprint, 3 to 5 the same where the frame changed. Where it changed both thresholds are
// quartered; elsewhere an entry brighter than 200 gets the wider luminance threshold tyBright
// and (boost 1) the chroma widening. dy is the pair's own luminance threshold, the one the
// difference of a foreground pixel is measured from.
struct zuHistClass {
  uint8_t ty, tc, tyBright, boost, dy;
};
void zuSparseHist_Classes(const zuHistThresholds* t, zuHistClass classes[6]);
// The class code of n pixels from their footprint (bit 7), texture-change and frame-change
// bytes: 2 with the footprint bit, else 1 where the texture changed, else 0; plus 3 where the
// frame changed.
void zuSparseHist_ClassCodes(const uint8_t* footprint, const uint8_t* texture,
                             const uint8_t* change, uint8_t* code, int n);

// The extraction runs in column chunks of this many pixels.
enum { kZuHistChunk = 256 };

// Entry 0 (4 bytes) of n consecutive pixels side by side into first (4 n bytes), the entry lines
// 32 pixels ahead fetched meanwhile.
void zuSparseHist_GatherFirstEntries(const uint8_t* entries, uint8_t* first, int n);
// Entry 0 of n <= kZuHistChunk consecutive pixels (32 bytes each) against their Y Cr Cb frame
// colours, with the class code (0..5) of each pixel: matched[i] is 1 where entry 0 is filled and
// matches, else 0.
void zuSparseHist_MatchFirstEntries(const uint8_t* entries, const uint8_t* color,
                                    const uint8_t* code, const zuHistClass* classes,
                                    uint8_t* matched, int n);
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// Eight pixels per step (the entries' first words deinterleaved by one table lookup per pixel
// pair, the colours by a three-way load); the last pixels run the plain rule.
void zuSparseHist_MatchFirstEntries_neon(const uint8_t* entries, const uint8_t* color,
                                         const uint8_t* code, const zuHistClass* classes,
                                         uint8_t* matched, int n);
#endif

// Rows [y0, y1) of the extraction.
void zuSparseHist_ExtractRows(const zuHistExtractParams* p, int y0, int y1);
// Worker-team job: band index of count covers rows index H / count up to (index + 1) H / count.
int zuSparseHist_ExtractBand(void* params, int index, int count);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_SPARSEHIST_H
