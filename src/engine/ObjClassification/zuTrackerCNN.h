// zuTrackerCNN: the holder of the tracking network. The per-frame storage creates one at every
// video format and destroys it at clear; nothing in the engine asks it to load yet, so the
// network stays absent until the CNN runtime provides it.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H

#include <string>

#include "zuEngineResult.h"

namespace zu {
class Net;
}

struct zuTrackerCNN {
  int loaded;
  std::string modelKey;
  zu::Net* net;  // null while the network is not loaded

  zuTrackerCNN() : loaded(0), modelKey("tracker_cnn_dcpf1"), net(nullptr) {}
};

// An unloaded holder from the memory pool into *holder. 1; -2 null address; -4 out of memory.
zuEngineResult zuTrackerCNN_Create(zuTrackerCNN** holder);
// Network, key string, then the holder; *holder = null. 1, also for a null address or holder.
zuEngineResult zuTrackerCNN_Release(zuTrackerCNN** holder);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUTRACKERCNN_H
