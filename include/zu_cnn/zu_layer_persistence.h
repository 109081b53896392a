// Layer records of the CNN model stream: the table of the 22 layer types, the registration of
// their factories, and saveLayer / loadLayer.
//
// Layer record (integers little-endian):
//   u64 layer type id (table below)
//   the layer's body (its save() / load())
//   u32 number of input names, u32 number of output names
//   the input names, then the output names, each a u32 byte length and the bytes
// loadLayer creates a layer through the factory registered for its type id: the built-in
// classes are registered by registerCnnLayers() (zu_cnn_layers.h), which zu::Net runs before
// it reads its first model; a caller may set factories of its own (registerLayerFactory). The
// table of ids is fixed; an id outside it is refused after reading only the id.
#ifndef ZU_CNN_ZU_LAYER_PERSISTENCE_H
#define ZU_CNN_ZU_LAYER_PERSISTENCE_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"
#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_shared_ptr.h"

namespace zu {

constexpr uint64_t kInputLayerTypeId = 0xb2dcfad0f947c5deull;
constexpr uint64_t kConcatLayerTypeId = 0x90e24192016421b0ull;
constexpr uint64_t kSplitLayerTypeId = 0x5351f4da4e103be8ull;
constexpr uint64_t kReshapeLayerTypeId = 0xd69ebf657ac583dbull;
constexpr uint64_t kAddLayerTypeId = 0x8eb6960c6cdaad60ull;
constexpr uint64_t kConvolutionLayerTypeId = 0xb891b81b60522d9eull;
constexpr uint64_t kDeconvolutionLayerTypeId = 0xfd28d6c010ae644dull;
constexpr uint64_t kPoolLayerTypeId = 0xad86733814fea591ull;
constexpr uint64_t kFullyConnectedLayerTypeId = 0x40e55b73deb60d52ull;
constexpr uint64_t kBatchnormLayerTypeId = 0x236bd319c2bb19b5ull;
constexpr uint64_t kBoundedReluLayerTypeId = 0xdca8839e831af6f2ull;
constexpr uint64_t kLRNLayerTypeId = 0x54fc8313fbee8337ull;
constexpr uint64_t kPadLayerTypeId = 0xa300bd780b90300full;
constexpr uint64_t kPowerLayerTypeId = 0x5090cfdec6cf8240ull;
constexpr uint64_t kPReLULayerTypeId = 0xfb2c6c06749b276eull;
constexpr uint64_t kReluLayerTypeId = 0xc950b0cb0f6f452cull;
constexpr uint64_t kScaleLayerTypeId = 0xbf59f03da8efa342ull;
constexpr uint64_t kSigmoidLayerTypeId = 0x8b628d5f9034a5ccull;
constexpr uint64_t kSoftMaxLayerTypeId = 0x162c1ed53ce03d4aull;
constexpr uint64_t kTanHLayerTypeId = 0xa8a3eec8ab199f0aull;
constexpr uint64_t kSsdLayerTypeId = 0xcf62d49f8fa3fbb7ull;
constexpr uint64_t kDetectionLightHeadRcnnLayerTypeId = 0x136699259c157174ull;

constexpr uint32_t kLayerTypeCount = 22;
// Limits of a record's name lists.
constexpr uint32_t kLayerMaxNames = 16;
constexpr uint32_t kLayerMaxNameLength = 4096;

struct LayerType {
  uint64_t id;
  const char* displayName;  // used in loadLayer's messages
};

// The 22 layer types, in table order.
const LayerType* layerTypes();
// The entry of an id, null when the id is not in the table.
const LayerType* findLayerType(uint64_t id);

// Makes a new default-constructed layer of one class.
using LayerFactory = SharedPtr<ILayer> (*)();

template <typename L>
SharedPtr<ILayer> makeLayer() {
  return SharedPtr<ILayer>::createAs<L>();
}

// Sets the factory of a type id (null unregisters) and returns the one it replaces. An id not
// in the table throws ZU_STATUS_INVALID_ARGUMENT. Safe from any thread.
LayerFactory registerLayerFactory(uint64_t id, LayerFactory factory);
// The factory registered for an id, null when none is.
LayerFactory layerFactory(uint64_t id);

// Writes one layer record.
void saveLayer(const ILayer& layer, IBinaryStream& stream);
// Reads one layer record and returns the new layer. An id not in the table throws
// ZU_STATUS_PARSE_ERROR "Not available type of layer."; an id without a registered factory
// ZU_STATUS_UNSUPPORTED. Failures while the body and names are read release the layer and
// are re-thrown from "loadLayer" with their code (non-zu exceptions as ZU_STATUS_READ_ERROR
// naming the layer type); the stream is left where the failure happened.
SharedPtr<ILayer> loadLayer(IBinaryStream& stream, int weightPrecision);

}  // namespace zu

#endif  // ZU_CNN_ZU_LAYER_PERSISTENCE_H
