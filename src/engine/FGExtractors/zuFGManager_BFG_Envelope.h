// The envelope kinds of the block background model (model kinds 0 and 1): every pixel of the
// empty scene is a lower and an upper value per channel (three Y Cr Cb channels, or one grey
// channel in the grey format), learned as the minimum and maximum of calm frames and pulled
// towards the frames of the learning phases afterwards. A pixel is foreground when the frame
// leaves its envelope by more than a margin from the sensitivity. Kind 1 adds running means of
// the frame's horizontal and vertical gradients, so that a change of texture inside an unchanged
// brightness range counts too, and marks shadow candidates, filled by their contours.
//
// The block model (zuFGManager_BFG) owns the record and the control flow and declares the
// model-level kernels; this header holds the row kernels they run, with plain pointers. The
// extraction rows have NEON twins (whole blocks of 16 or 8 pixels, the tail in plain code) with
// the plain results.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_ENVELOPE_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_ENVELOPE_H

#include <cstdint>

// The magnitude table M(i, j) = trunc(sqrt(i^2 + j^2)) for i, j in 0..255, row i, column j.
const uint16_t* zuEnvelope_MagnitudeTable();

// Margins from the sensitivity S: s = 100 - S clamped to 0..100 (kind 0 and the kind-1 colour
// test); the kind-1 grey margin is 100 for S <= 5, 105 - S for 6..104 and 0 above.
int zuEnvelope_Margin(int sensitivity);
int zuEnvelope_GrayMargin(int sensitivity);
// The strong-change threshold P s / 100 (0 for a non-positive P).
int zuEnvelope_StrongThreshold(int margin, int divisor);
// The chroma term of the kind-1 colour test for the chroma excesses (0 when both are 0).
int zuEnvelope_ChromaTerm(int excessCr, int excessCb);

// --- extraction rows ---------------------------------------------------------------------------
// Kind 0: fg = 255 where a channel lies below low - s or above high + s, else 0.
void zuEnvelope_ExtractGray0Row(const uint8_t* frame, const uint8_t* low, const uint8_t* high,
                                uint8_t* fg, int width, int s);
void zuEnvelope_ExtractColour0Row(const uint8_t* frame, const uint8_t* low, const uint8_t* high,
                                  uint8_t* fg, int width, int s);

// One row of the kind-1 tests: frame, envelopes (one or three channels), the frame's 8-bit
// gradients and their means; the masks and the difference are written for every pixel.
struct zuEnvelopeRow1 {
  const uint8_t* frame;
  const uint8_t* low;
  const uint8_t* high;
  const int8_t* gx;
  const int8_t* gy;
  const int8_t* meanX;
  const int8_t* meanY;
  uint8_t* fg;
  uint8_t* fg2;
  uint8_t* candidate;  // colour test only
  uint8_t* difference;
};
// Kind 1 grey: v = (texture term + 134 x excess) >> 7; fg2 where v > strong, fg where also v > s.
void zuEnvelope_ExtractGray1Row(const zuEnvelopeRow1* row, int width, int s, int strong);
// Kind 1 colour, with the shadow band e (setting 109) for the candidate mask.
void zuEnvelope_ExtractColour1Row(const zuEnvelopeRow1* row, int width, int s, int strong,
                                  int e);

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
void zuEnvelope_ExtractGray0Row_neon(const uint8_t* frame, const uint8_t* low,
                                     const uint8_t* high, uint8_t* fg, int width, int s);
void zuEnvelope_ExtractColour0Row_neon(const uint8_t* frame, const uint8_t* low,
                                       const uint8_t* high, uint8_t* fg, int width, int s);
void zuEnvelope_ExtractGray1Row_neon(const zuEnvelopeRow1* row, int width, int s, int strong);
void zuEnvelope_ExtractColour1Row_neon(const zuEnvelopeRow1* row, int width, int s, int strong,
                                       int e);
#endif

// --- continuous-update pixels ------------------------------------------------------------------
// Kind 0: one channel pulled towards f with the extension tolerance tol (9 luminance, 4 chroma).
void zuEnvelope_PullKind0(uint8_t* low, uint8_t* high, int f, int tol);
// Kind 1: one colour channel pulled towards f; nearCentre says the pixel lies near its envelope
// centre over the three channels. Returns the channel's score (0, 1 or 10).
int zuEnvelope_PullKind1(uint8_t* low, uint8_t* high, int f, bool nearCentre);
// Kind 1 grey: returns 1 when the bounds moved inwards (the gradient means are then kept).
int zuEnvelope_PullKind1Gray(uint8_t* low, uint8_t* high, int f);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_ENVELOPE_H
