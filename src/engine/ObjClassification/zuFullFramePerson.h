// zuFullFramePerson: the holder of the whole-frame person network (model file "SN11.2CZU.wdat"
// in the data directory). The activity detector owns one: it creates and initialises it at every
// video format and releases it at its Clear. Nothing in the engine runs the detection step, so
// the network stays unloaded in normal operation.
//
// The detection step, when called, loads the model on its first call (from the data directory
// only, never the working directory; a failed load is tried again at the next call), scales the
// frame to the 227 x 227 BGR input less the channel means, runs the network and decides from the
// first output's score maps whether a person is present: the two maps' means through a softmax,
// present when the activity detector's threshold (2110) is at most the second class's share. With
// the activity detector's gating setting (2111) on, the second map only counts where the frame
// moved within the last second.
//
// Engine thread only. Results: 1 success; 0 model not available or unsupported frame; -2 null;
// -4 out of memory.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUFULLFRAMEPERSON_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUFULLFRAMEPERSON_H

#include <string>
#include <vector>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_shared_ptr.h"

struct zuAllData;

// The model file, relative to the data directory.
extern const char kZuFullFramePersonModel[];
// The network input side.
enum { kZuFullFramePersonInputSide = 227 };

struct zuFullFramePerson {
  zuAllData* allData = nullptr;  // bound by Init, cleared by Unload
  zu::Net* net = nullptr;        // owned; null until loaded
  zu::TensorVector input;        // one tensor of the network's source layout
  zu::TensorVector output;       // filled by the forward pass
  zu::SharedPtr<zu::TensorPool> pool;
  std::vector<std::string> outputNames;  // the network's last output name
  int loaded = 0;
};

// The record, from the memory pool, into *detector. 1; -2 null slot; -4 out of memory.
zuEngineResult zuFullFramePerson_Create(zuFullFramePerson** detector);
// Unload, then binds the instance data; loaded = 0. 1; -2 null detector or data.
zuEngineResult zuFullFramePerson_Init(zuFullFramePerson* detector, zuAllData* allData);
// Deletes the network, the tensors and the output names and clears the record, the binding
// included. 1; -2 null.
zuEngineResult zuFullFramePerson_Unload(zuFullFramePerson* detector);
// Unload, frees the record, clears *detector. 1, also for a null or empty slot.
zuEngineResult zuFullFramePerson_Release(zuFullFramePerson** detector);

// Loads the model from the data directory of the bound settings: a new network and tensor pool,
// one input tensor shaped to the network's source layout (which must be one float image of three
// 227 x 227 planes), the network's last output name kept. 1; 0 not available (no binding, no data
// directory, no file, a file that does not load, another input); -4 out of memory.
zuEngineResult zuFullFramePerson_LoadModel(zuFullFramePerson* detector);
// The detection step on a frame at any size: three-channel YCrCb or one-channel luminance, 8-bit
// (other frames give 0). *present = 1 when a person is found, else 0 (also on failure).
zuEngineResult zuFullFramePerson_Process(zuFullFramePerson* detector, const ZuImage* frame,
                                         int* present);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUFULLFRAMEPERSON_H
