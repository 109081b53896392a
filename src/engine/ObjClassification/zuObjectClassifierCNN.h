// zuObjectClassifierCNN: classifies one image region with a network of the CNN runtime and
// reports the winning class with its score and the raw scores of every class (the network's
// last output, in class-list order, no softmax).
//
// The object knows a model file in the data directory and, optionally, the key of a stream in
// a model container; it loads the network at initialisation or on first use. Its input
// geometry (width, height, channels) is read once from the network's source layout when it
// loads and never changes until the next initialisation. A region is cut from the current
// frame (input or internal resolution, whichever is nearer the network input), scaled into the
// input size and fed as planes with the channels reversed (a BGR region arrives as R, G, B).
//
// A missing or unreadable model, a network whose last output does not hold one element per
// class, or a data directory without a terminator leaves the object without a network: the
// load returns -6 with the reason (naming the file) in the object's last-error text, and every
// later use returns -6 until the next initialisation. Nothing throws out of these functions:
// zu::Exception and std::exception become -6 (-4 for out of memory), cv::Exception -1, each
// with its message kept in the last-error text.
//
// Results: 1 success, 0 failure, -1 bad argument value, -2 null argument, -4 out of memory, -6
// model or image not available. An instance is not locked: one thread uses it at a time.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERCNN_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERCNN_H

#include <string>
#include <vector>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_shared_ptr.h"
#include "zuengine/zuEnginePropertyValues.h"

struct zuAllData;

struct zuObjectClassifierCNN {
  zuAllData* allData = nullptr;  // data directory, verbose flag and the frame images
  std::string modelFile;         // relative to the data directory
  std::string streamKey;         // empty: the model file holds one whole network
  std::vector<eObjectClass> classes;  // class value of each network output, in output order
  int loaded = 0;
  int initialised = 0;
  zu::SharedPtr<zu::Net> net;
  zu::TensorVector input;   // one tensor of the network's source layout
  zu::TensorVector output;  // filled by the forward pass
  zu::SharedPtr<zu::TensorPool> pool;
  std::vector<std::string> outputNames;  // the network's last output name
  ZuImage* meanImage = nullptr;   // 32F, input geometry, all zero
  ZuImage* inputImage = nullptr;  // 8U, input geometry: the region is scaled into it
  ZuImage* workImage = nullptr;   // 32F, input geometry
  // The input geometry as read at load (width and height 1 for fewer axes).
  int inputWidth = 0;
  int inputHeight = 0;
  int inputChannels = 0;
  int inputAxes = 0;
  int failure = 0;        // the result every use reports after a failed load; 0 none
  std::string lastError;  // the last failure's reason
};

// Elements of the pool's and the engine's class lists.
enum { kZuCnnMaxClasses = 5 };

zuEngineResult zuObjectClassifierCNN_Create(zuObjectClassifierCNN** classifier);
// -2 for a null or empty slot.
zuEngineResult zuObjectClassifierCNN_Release(zuObjectClassifierCNN** classifier);
// Back to the state after creation. -2 null.
zuEngineResult zuObjectClassifierCNN_Reset(zuObjectClassifierCNN* classifier);
void zuObjectClassifierCNN_ResetState(zuObjectClassifierCNN* classifier);
// Stores the block, the names and count classes (none when count < 1); lazy: 1, else the load's
// result. -2 for a null classifier or block, or null classes with count > 0.
zuEngineResult zuObjectClassifierCNN_Init(zuObjectClassifierCNN* classifier, int lazy,
                                          zuAllData* allData, const char* modelFile,
                                          const char* streamKey, const eObjectClass* classes,
                                          int count);
// 0 not initialised; 1 loaded (now or before); -6 (kept) or -4 otherwise.
zuEngineResult zuObjectClassifierCNN_LoadModel(zuObjectClassifierCNN* classifier);
// (width, height) of the input geometry, loading first; (0, 0) and the load's result when the
// model is not available.
zuEngineResult zuObjectClassifierCNN_GetInputSize(zuObjectClassifierCNN* classifier, int size[2]);
zuEngineResult zuObjectClassifierCNN_GetChannels(zuObjectClassifierCNN* classifier, int* channels);
// Moves {x, y, w, h} inside width x height keeping its size (x < 0 -> 0, else x reduced by the
// overshoot of the right edge; the same for y). -2 null rect; -1 a negative width or height.
zuEngineResult zuObjectClassifierCNN_ClampRect(zuObjectClassifierCNN* classifier, int rect[4],
                                               int width, int height);
// Scales the frame's region rect (internal pixels) into dst, an 8-bit image of the input
// geometry; region receives the region's size in the source it was cut from. The source is the
// input-resolution frame when the network input is larger than the region, else the internal
// frame; luminance for one-channel networks, BGR otherwise.
zuEngineResult zuObjectClassifierCNN_PrepareRoi(zuObjectClassifierCNN* classifier,
                                                const int rect[4], ZuImage* dst, int region[2]);
// Classifies src (8-bit, input size and channels; else 0). *classValue = 1 first; score and
// scores may be null; at most scoreCapacity scores are written.
zuEngineResult zuObjectClassifierCNN_Classify(zuObjectClassifierCNN* classifier,
                                              const ZuImage* src, int* classValue, float* score,
                                              float* scores, int scoreCapacity);
zuEngineResult zuObjectClassifierCNN_ClassifyRect(zuObjectClassifierCNN* classifier,
                                                  const int rect[4], int* classValue,
                                                  float* score, float* scores, int scoreCapacity);
// The reason of the last failure ("" when none); never null.
const char* zuObjectClassifierCNN_GetLastError(const zuObjectClassifierCNN* classifier);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERCNN_H
