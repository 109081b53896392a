// zuPersonNetConvert: writes the weights the training script (train_person_net.py) saved into a
// model container, as the runtime's own layers under the stream key of the first quality
// profile, and reads the container back through the runtime to check it.
//
//   zuPersonNetConvert WEIGHTS.bin OUT.wdat [KEY]
//   zuPersonNetConvert --seed WEIGHTS.bin OUT
//
// KEY defaults to "win32_l4_k8_e1_50". The network is described in zuPersonNet.h. --seed writes
// the plain model stream behind a zero byte instead: a seed of the model-loading fuzz target
// (fuzz/corpus/fuzz_cnn_load_net/person_net).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "zuPersonNet.h"
#include "zu_core/zu_exception.h"

int main(int argc, char** argv) {
  const bool seed = argc == 4 && std::string(argv[1]) == "--seed";
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zuPersonNetConvert [--seed] WEIGHTS.bin OUT.wdat [KEY]\n");
    return 2;
  }
  const std::string key = argc == 4 && !seed ? argv[3] : zuPersonNet::kStreamKey;
  try {
    if (seed) {
      std::vector<uint8_t> bytes = zuPersonNet::modelStream(zuPersonNet::readWeights(argv[2]));
      bytes.insert(bytes.begin(), 0);  // the plain route of the fuzz target
      FILE* f = std::fopen(argv[3], "wb");
      const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      if (f) std::fclose(f);
      if (!ok) {
        std::fprintf(stderr, "zuPersonNetConvert: cannot write %s\n", argv[3]);
        return 1;
      }
      std::printf("%s: %zu bytes\n", argv[3], bytes.size());
      return 0;
    }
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
