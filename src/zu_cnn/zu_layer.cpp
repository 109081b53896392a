#include "zu_cnn/zu_layer.h"

#include <utility>

namespace zu {

BaseLayer::BaseLayer(std::vector<std::string> srcNames, std::vector<std::string> dstNames) {
  _names.src = std::move(srcNames);
  _names.dst = std::move(dstNames);
}

}  // namespace zu
