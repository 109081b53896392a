// zuTrackerCNN: the holder of the tracking network, stored under the key "tracker_cnn_dcpf1" in
// the model container "ZU_ENGINE_LIB.wdat". The per-frame storage creates one at every video
// format and destroys it when it is cleared. Nothing in the engine asks for the network, so the
// holder stays unloaded and the container is never opened on its behalf. Engine thread only.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H

#include <string>

#include "zuEngineResult.h"
#include "zu_cnn/zu_net.h"

struct zuInputData;

struct zuTrackerCNN {
  bool loaded;           // the network has been loaded
  std::string modelKey;  // its stream key in the container
  zu::Net net;           // empty until loaded

  zuTrackerCNN();
  explicit zuTrackerCNN(const std::string& key);

  // The network, loaded on the first call from the container in the settings' data directory
  // (never the working directory). A directory that is empty or has no terminator, and a
  // failed load, throw std::runtime_error; a failed load first writes its message to the
  // standard error stream. loaded becomes true only after a successful load.
  zu::Net& getNet(const zuInputData* settings);
};

// A new unloaded holder into *holder. 1; -2 null address; -4 out of memory.
zuEngineResult zuTrackerCNN_Create(zuTrackerCNN** holder);
// Destroys the holder with its network and key; *holder = null. 1, also for a null address or
// holder.
zuEngineResult zuTrackerCNN_Release(zuTrackerCNN** holder);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H
