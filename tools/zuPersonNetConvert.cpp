// zuPersonNetConvert: writes the weights the training script (train_person_net.py) saved into a
// model container, as the runtime's own layers under the stream key of the first quality
// profile, and reads the container back through the runtime to check it.
//
//   zuPersonNetConvert WEIGHTS.bin OUT.wdat [KEY]
//
// KEY defaults to "win32_l4_k8_e1_50". The network is described in zuPersonNet.h.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "zuPersonNet.h"
#include "zu_core/zu_exception.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zuPersonNetConvert WEIGHTS.bin OUT.wdat [KEY]\n");
    return 2;
  }
  const std::string key = argc == 4 ? argv[3] : zuPersonNet::kStreamKey;
  try {
    const zuPersonNet::Weights w = zuPersonNet::readWeights(argv[1]);
    zuPersonNet::saveInContainer(argv[2], key, w);
    zu::Net net;
    net.load(argv[2], key, 0);
    std::vector<std::string> names;
    net.getDstNames(names);
    std::printf("%s: stream %s, %zu outputs, last \"%s\"\n", argv[2], key.c_str(), names.size(),
                names.empty() ? "" : names.back().c_str());
  } catch (const zu::Exception& e) {
    std::fprintf(stderr, "zuPersonNetConvert: %s\n", e.fullText());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zuPersonNetConvert: %s\n", e.what());
    return 1;
  }
  return 0;
}
