// zuObjectColor: the colour quantiser shared by blobs and tracked objects (36 colour bins from
// the YCrCb frame, a palette variant for blob colour codes), the colour summary of a blob from
// its colour clusters, an object's running colour signature (a 36-bin histogram that keeps 85 %
// of its previous shape as pseudo-counts, with where in the object each bin lies) and the
// naming of an object's main and second colour from its signature, with hysteresis on the main
// colour. The blob manager calls the blob summary; the tracker updates signatures and names
// once per frame after tracking; the group code recomputes a group's signature.
//
// The per-object steps take the fields they work on by argument, so they serve any record that
// carries a signature pair and a colour summary; the list steps run them over the object list.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTCOLOR_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTCOLOR_H

#include <cstdint>

#include "ObjectDetection/zuBlob.h"
#include "zuEngineResult.h"

struct zuAllData;

enum { kZuColorPaletteSize = 48 };

// One colour of the bin table or the palette: R, G, B and its colour code.
struct zuColorEntry {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  int32_t code;
};

// Colour reported for each bin (index = bin).
extern const zuColorEntry zuColorBinTable[kZuColorBinCount];
// The colours blob colour codes are chosen from.
extern const zuColorEntry zuColorPalette[kZuColorPaletteSize];

// r, g, b in 0..255 -> hue in degrees [0, 360), saturation and value in 0..1. A grey gives hue 0.
void zuRgbToHsv(float r, float g, float b, float* h, float* s, float* v);
// Bin (0..35) of a pixel of the YCrCb frame (chroma centred on 128).
void zuColorBinFromYCrCb(float y, float cr, float cb, int* bin);
// Bin (0..35) of a colour by the palette's rules (for blob colour codes).
int zuColorBinFromHsv(float h, float s, float v);

// Colour summary of a blob from three colour clusters: primary = the largest cluster's mean,
// secondary = the second largest (later clusters win ties), colorCode = the code of the last
// palette entry whose palette bin is nearest to the primary colour's. 1; -2 null argument.
zuEngineResult zuColorInfo_FromClusters(const int means[3][3], const int counts[3],
                                        zuColorInfo* info);

// Updates an object's signature pair from its pixels: those of the box (clipped to the frame)
// whose value in the 16-bit object label image is labelValue, sampled every k-th row and
// column with k = ceil(sqrt(pixelCount / 250)). signature holds percentages per bin; enhanced
// is rewritten (zeroed first). Mode 1 is the only mode. 1; 0 when the frame's colour image or
// the object label image is unavailable (only the enhanced signature is zeroed); -2 null
// argument.
zuEngineResult zuObject_ComputeColorSignature(zuAllData* data, uint8_t signature[kZuColorBinCount],
                                              zuColorSigEntry enhanced[kZuColorBinCount],
                                              int labelValue, const zuBlob* box, int pixelCount,
                                              int mode);

// Names an object's colours from its signature: the main colour (primary, colorCode and
// *primaryBin, -1 for none) changes only when the largest bin is non-zero and, once a main
// colour is set, exceeds 1.2 x the share of the current main bin; the second colour follows
// the second largest bin whenever it differs from the largest. 1; -2 null argument.
zuEngineResult zuObject_UpdateColorName(const uint8_t signature[kZuColorBinCount],
                                        zuColorInfo* info, int32_t* primaryBin);

// Signature update of every object of the common data's object list that is not occluded, from
// its measured blob's box and pixel count (label id + 1). 1 (also without a list); -2 null.
zuEngineResult zuObjectList_UpdateColorSignatures(zuAllData* data);
// Colour names of every object of the list from its signature. 1 (also without a list); -2 null.
zuEngineResult zuObjectList_UpdateColorNames(zuAllData* data);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTCOLOR_H
