// The tracking-network holder.
#include "ObjClassification/zuTrackerCNN.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "zuAllData.h"
#include "zu_core/zu_exception.h"

namespace {

// Loads the network lazily: getNet reads the container once, then hands back the same net on later
// calls. Create and Release report through result codes, while getNet reports failure by throwing.
const char kContainerFile[] = "ZU_ENGINE_LIB.wdat";

}  // namespace

zuTrackerCNN::zuTrackerCNN() : zuTrackerCNN("tracker_cnn_dcpf1") {}

zuTrackerCNN::zuTrackerCNN(const std::string& key) : loaded(false), modelKey(key) {}

zu::Net& zuTrackerCNN::getNet(const zuInputData* settings) {
  // Once loaded, the settings are not examined, so a null pointer or a changed directory has no
  // effect.
  if (loaded) return net;
  if (settings == nullptr) throw std::runtime_error("tracking network: no settings");
  const char* dir = settings->dataDirectoryString;
  // The scan stops at the array's end, so a length equal to the array size means no terminator was
  // found.
  const size_t n = strnlen(dir, sizeof settings->dataDirectoryString);
  if (n == 0 || n == sizeof settings->dataDirectoryString)
    throw std::runtime_error("tracking network: no data directory");
  std::string path(dir, n);
  // Both "/data" and "/data/" give "/data/ZU_ENGINE_LIB.wdat"; back() needs the non-empty string
  // ensured above.
  if (path.back() != '/') path += '/';
  path += kContainerFile;
  try {
    net.load(path, modelKey, 0);
  } catch (const zu::Exception& e) {
    std::fprintf(stderr, "Exception during zu::Net initialization: %s\n", e.message());
    throw std::runtime_error(std::string("zu::Exception: ") + e.message() + "\n Stacktrace: " +
                             e.fullText());
  }
  // Set last, so a load that throws leaves the flag false and the next call tries again.
  loaded = true;
  return net;
}

zuEngineResult zuTrackerCNN_Create(zuTrackerCNN** holder) {
  if (!holder) return ZU_RESULT_NULL;
  *holder = nullptr;
  try {
    *holder = new zuTrackerCNN();
  } catch (...) {
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerCNN_Release(zuTrackerCNN** holder) {
  if (!holder || !*holder) return ZU_RESULT_OK;
  delete *holder;
  *holder = nullptr;
  return ZU_RESULT_OK;
}
