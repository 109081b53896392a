// zuObjectDescriptor, the object descriptors: every processed frame it refreshes, for every object
// not hidden in a shared blob, the object's curvature descriptor, a normalised 11 x 17 histogram
// of the mean and Gaussian curvature of the luminance surface inside the object's box, resampled
// to about 900 pixels and accumulated over frames with a 0.95 decay. The similarity functions
// compare two descriptors (and two backend embeddings). The descriptor backend slot's entry
// points do nothing: no backend exists, so embeddings stay zero.
//
// The engine instance creates it into its slot, binds it to the instance data at every video
// format, runs it as the last stage of a processed frame and releases it with the instance.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "ObjectDetection/zuObject.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

struct zuObjectDescriptor {
  zuAllData* allData;  // the instance data, bound at set-video-format
  uint32_t backend;    // handle of the descriptor backend; never set
};

enum { kZuUscfMeanBins = 11, kZuUscfGaussBins = 17 };
// The descriptor functions' answer to an image of the wrong type or size.
constexpr zuEngineResult kZuDescriptorMismatch = static_cast<zuEngineResult>(-3);

// Allocates the zeroed record into *slot, then the backend's create. -2 for a null address, -4
// when out of memory.
zuEngineResult zuObjectDescriptor_Create(zuObjectDescriptor** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuObjectDescriptor_Release(zuObjectDescriptor** slot);
// Writes the descriptor group's three words (0, 0, 1). -2 for null.
zuEngineResult zuObjectDescriptor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuObjectDescriptor_SetVideoFormat(zuObjectDescriptor* module, zuAllData* allData);
// Zeroes both words, the binding included. -2 for a null module.
zuEngineResult zuObjectDescriptor_Clear(zuObjectDescriptor* module);
// The per-frame step: while the update word is on, every object whose occluded count is 0 gets
// its descriptor refreshed from the frame's luminance inside its box (boxes under one pixel wide
// or high are skipped; a failing update leaves that histogram as it was). 1; -2 null module.
zuEngineResult zuObjectDescriptor_Process(zuObjectDescriptor* module);

// Accumulates the descriptor of the box into the histogram: the box (clipped to the image) is
// resized to about 900 pixels into a header over the 8-bit scratch (labels into one over the
// 16-bit scratch), its curvature histogram h taken, every bin = h + 0.95 x bin, normalised. -2
// null arguments; -3 type or size mismatch, an empty box or scratch too small.
zuEngineResult zuUSCFDescriptor_Update(float* histogram, const ZuImage* image, const ZuRect* box,
                                       const ZuImage* labels, int label, ZuImage* scratch8,
                                       ZuImage* scratch16);
// The normalised curvature histogram of the whole image, or (labels given, 16-bit, same size) of
// the pixels labelled label + 1. -2 null; -3 type or size mismatch.
zuEngineResult zuUSCFDescriptor_CurvatureHistogram(float* histogram, const ZuImage* image,
                                                   const ZuImage* labels, int label);
// Divides the bins by max(sum, 1). -2 null.
zuEngineResult zuUSCFDescriptor_NormalizeHistogram(float* histogram);
// Euclidean distance of two histograms. -2 null.
zuEngineResult zuUSCFDescriptor_Distance(float* distance, const float* a, const float* b);
// 1 / (1 + exp((distance - 0.03) x 500)). -2 null.
zuEngineResult zuUSCFDescriptor_Similarity(float* similarity, float distance);
// 0 when either embedding is all zero; else 1 / (1 + exp((d - 15) x 0.3)), d the sum of squared
// differences.
float zuObjectDescriptor_EmbeddingSimilarity(const float* a, const float* b);
// Bin of a mean curvature (0..10) and of a Gaussian curvature (0..16); -1 outside [-1000, 1000)
// or not finite.
int zuUSCFDescriptor_MeanBin(float h);
int zuUSCFDescriptor_GaussBin(float k);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTDESCRIPTOR_H
