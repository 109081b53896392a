// Signal measures behind the fall features: the periodicity of a float ring over its last 1.5 s
// (correlation with 1.5 periods of a cosine at four phases, in Q15), the response of a ring over
// its last 3 s to the rising-step template, the distance of two image points in expected object
// sizes under a linear perspective, and the size lines read from the scene model's row grids.
//
// Rings are the 300-entry rings of a fall record: the newest entry sits at the record's ringIndex
// and the entry before it at (index + size - 1) % size; a ring time of 0 marks an empty entry.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLSIGNALS_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLSIGNALS_H

#include <cstdint>

#include "FallDetection/zuFallDetector.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum {
  kZuFallPeriodPhases = 4,
  kZuFallPeriodSamples = 37
};

// entry(p, k) = trunc(-32768 cos(2 pi 1.5 k / 37 - p pi / 6)), phases 0, 30, 60 and 90 degrees.
extern const int32_t kZuFallPeriodTable[kZuFallPeriodPhases][kZuFallPeriodSamples];

// Builds the detector's rising-step template for a processing frame rate (values below 1 count as
// the default 25, values above 1000 as 1000): lead trunc(0.25 f) samples of -1, a half-cosine
// rise of trunc(2.5 f) samples, a tail of trunc(0.25 f) samples of +1, replacing the one before
// (the detector's reset frees it). 1; -2 null; -4 out of memory.
zuEngineResult zuFallDetector_BuildStepKernel(zuFallDetector* detector, int fps);

// The newest entry at least minSecs older than the newest on a seconds ring, walking back; -1
// when an empty entry (0, or not finite) comes first, the walk returns to the newest, or the
// arguments are unusable.
int zuFallDetector_RingEntryAtAge(const float* secondsRing, int ringSize, int newest,
                                  float minSecs);

// Periodicity of ring (ringSize entries, newest at index newest) with its ms ring. 1 and *out
// when measured; 0 when there is no measurement (under 1.5 s of history, a flat signal, a value
// that is not finite, or unusable arguments).
int zuFallDetector_Periodicity(const float* ring, const uint32_t* msRing, int ringSize,
                               int newest, float* out);

// Rising-step response of ring over its last 3.0 s against the template. 1 and *out when
// measured; 0 when there is no measurement (under 3 s of history, a range below 0.15, a value
// that is not finite, no template or unusable arguments).
int zuFallDetector_StepResponse(const float* ring, const float* secondsRing,
                                const uint32_t* msRing, int ringSize, int newest,
                                const float* kernel, int kernelSize, float* out);

// Distance from (x1, y1) to (x2, y2) in units of the expected size S(y) = S0 + g y, the vertical
// displacement counting double; 0 for a null displacement or a degenerate scale. T is the time
// the displacement took, in seconds: it scales the slope test between the plain and the
// perspective form. Never returns a value that is not finite.
float zuFallDetector_NormalizedDistance(float x1, float y1, float x2, float y2, float T, float g,
                                        float S0);

// The size line of a 16U two-channel (width, height) row grid laid over a W x H frame: S0 = the
// expected height in the top row of the column at W / 2, g = (height in the last row - S0) /
// (H - 1). 1; 0 for a missing or malformed grid.
int zuFallDetector_SizeLine(const ZuImage* grid, int W, int H, float* S0, float* g);

// The (width, height) of a row grid at a frame point, coordinates clamped to the grid. 1; 0.
int zuFallDetector_GridValue(const ZuImage* grid, int W, int H, int x, int y, float* width,
                             float* height);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLSIGNALS_H
