// zuLeftDetectorByFrameDiff: the frame-difference candidate method of the left/removed-object
// detector. Every processed frame it looks inside the foreground blobs for regions that differ
// from the background but have stopped changing, and keeps a list of stationary candidate regions
// (zuLeftCandidate records) with a luminance snapshot of each. A candidate that keeps looking like
// its snapshot for a few seconds becomes stable (state 2) and is typed left or removed; the
// detector then matches still objects against the stable candidates and writes their ids in.
//
// Per pixel the method keeps a slowly adapting average of the luminance and of the blob-masked
// background difference (16-bit, the high byte the 8-bit quantity), adapting more slowly where
// the blobs moved recently (the motion memory). The four per-pixel passes have a plain and a NEON
// row form, chosen per call by the NEON switch (zuSimd_IsActive).
//
// The detector creates the method with itself, runs set-video-format at every video format (all
// images are made there, so a processed frame takes nothing from the memory pool), the process
// step once per processed frame while the method is selected, and release with itself. Images
// have the internal size of the common data. The method reads from the common data the blob
// array and the blob label image, the foreground mask, the background model's takeover mask
// (work8U2) and the engine clock, and zeroes the shared 8-bit scratch image (work8U1).
#ifndef ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_H
#define ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuLeftCandidate.h"

struct zuAllData;

// In this method's candidate records the life word holds the candidate state; the id is 0 until
// the detector writes the id of the object it matched.
enum : int32_t {
  ZU_FRAMEDIFF_STATE_REMOVING = 0,  // being removed
  ZU_FRAMEDIFF_STATE_PRESENT = 1,   // present, not stable
  ZU_FRAMEDIFF_STATE_STABLE = 2     // stable: it kept its snapshot
};

struct zuLeftDetectorByFrameDiff {
  zuAllData* allData;          // bound by set-video-format
  ZuImage* changeMask;         // 255 where the luminance differs from the history frame by > 5;
                               // later the contour image, then zeroed; the object test's work image
  ZuImage* blobChangeLevel;    // per blob: mean of the change mask over its labelled pixels
  ZuImage* diffAverage;        // 16U: slow average of the masked background difference (x 257)
  ZuImage* lumaAverage;        // 16U: slow average of the luminance (x 257)
  ZuImage* instability;        // how far the luminance is from its average
  ZuImage* reference;          // luminance of each candidate's box at creation or last check
  ZuImage* stationaryMask;     // 255 where the difference average exceeds instability + 15
  zuDynArray* candidates;      // zuLeftCandidate records (a zuIdList used as a plain array)
  ZuImage* motionMemory;       // decaying maximum of the blob change level
  ZuImage* maskedDifference;   // |background - luminance| on blob pixels, 0 elsewhere
};

// Allocates the zeroed record into *slot. 1; -2 null address; -4 out of memory.
zuEngineResult zuLeftDetectorByFrameDiff_Create(zuLeftDetectorByFrameDiff** slot);
// Clears the method, releases the candidate list, frees the record and clears *slot. 1 (also for
// an empty slot); -2 null address.
zuEngineResult zuLeftDetectorByFrameDiff_Release(zuLeftDetectorByFrameDiff** slot);
// Clears, binds the block and creates the zeroed images at the common data's internal size and
// the candidate list when missing. 1; -2 null argument; -4 when an image or the list cannot be
// made (the method then stays unbound until the next successful call).
zuEngineResult zuLeftDetectorByFrameDiff_SetVideoFormat(zuLeftDetectorByFrameDiff* method,
                                                        zuAllData* allData);
// Empties the candidate list (its capacity stays), releases every image, unbinds. 1; -2 null.
zuEngineResult zuLeftDetectorByFrameDiff_Clear(zuLeftDetectorByFrameDiff* method);
// The per-frame step. 1 (also when the frame's luminance, history frame or background is missing
// or of another size: nothing changes then); -2 null or unbound method.
zuEngineResult zuLeftDetectorByFrameDiff_Process(zuLeftDetectorByFrameDiff* method);
// The candidate list (null while unbound). 1; -2 null argument.
zuEngineResult zuLeftDetectorByFrameDiff_GetCandidates(zuLeftDetectorByFrameDiff* method,
                                                       zuDynArray** candidates);

// --- the per-pixel passes (whole image, row by row through each image's row step) ------------
// Each checks its images: 1; -2 null method, unbound method or null image; -1 an image of another
// kind (depth, channels) or size than the method's images, or a row step too small for a row.

// change mask = 255 where |luminance - history| > 5, else 0; masked background difference =
// |background - luminance| where the common data's blob label image is non-zero, else 0 (0
// everywhere without a label image of the internal size).
zuEngineResult zuLeftDetectorByFrameDiff_ComputeChange(zuLeftDetectorByFrameDiff* method,
                                                       const ZuImage* luminance,
                                                       const ZuImage* history,
                                                       const ZuImage* background);
// motion memory = max(0, max(motion memory, blob change level) - interval / 10). The luminance is
// checked only.
zuEngineResult zuLeftDetectorByFrameDiff_UpdateMotionMemory(zuLeftDetectorByFrameDiff* method,
                                                            const ZuImage* luminance,
                                                            uint32_t intervalMs);
// Running average of an 8-bit source into a 16-bit target: rate = interval x 0.0005 / (1 + 0.1 x
// motion memory) in single precision; target = min(65535, trunc(old (1 - rate)) +
// trunc(source x 257 x rate)), each term 0 when negative. The NEON form sums the two terms
// before one conversion (its first term also limited at 0) and may differ by one unit.
// Images: motion memory and source 8-bit, target 16-bit unsigned, one channel, one size.
zuEngineResult zuLeftDetectorByFrameDiff_UpdateAverage(const ZuImage* motionMemory,
                                                       uint32_t intervalMs, const ZuImage* source,
                                                       ZuImage* target);
// With a = luminance average >> 8, g = luminance, d = |a - g|: r = min(255, 200 d / (a + g + 1))
// (integer division), instability = max(r, d), stationary mask = 255 where instability + 15 <
// difference average >> 8, else 0. The NEON form divides 100 d by (a + g + 1) >> 1 instead, so
// its ratio is larger where a + g is even; everything else is identical.
zuEngineResult zuLeftDetectorByFrameDiff_ComputeStationary(zuLeftDetectorByFrameDiff* method,
                                                           const ZuImage* luminance);

// Grows a box by mx, my on each side and clips it to a W x H frame: x0 = x - mx, x1 = x0 + width
// + 2 mx (y alike), out = {max(x0, 0), max(y0, 0), min(x1, W) - out.x, min(y1, H) - out.y}
// (computed without overflow; a box outside the frame comes out with width or height <= 0).
// 1; -2 null out.
zuEngineResult zuLeftDetectorByFrameDiff_GrowRect(ZuRect* out, int x, int y, int width,
                                                  int height, int mx, int my, int frameWidth,
                                                  int frameHeight);

#endif  // ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_H
