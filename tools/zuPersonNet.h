// The person network of the first quality profile (stream "win32_l4_k8_e1_50" of the model
// container ZU_ENGINE_LIB.wdat): its fixed architecture, the weights file the training script
// writes, and the builder that turns weights into a zu::Net of the runtime's own layers.
//
// Architecture (NCHW, 32-bit floats; the engine feeds a 32 x 32 region as R, G, B planes with
// pixel values 0..255):
//   "data"   input 32 x 32 x 3
//   "conv1"  3x3 convolution, 8 kernels, pad 1, fused ReLU   -> 32 x 32 x 8
//   "pool1"  2x2 max pooling, stride 2                         -> 16 x 16 x 8
//   "conv2"  3x3 convolution, 8 kernels, pad 1, fused ReLU   -> 16 x 16 x 8
//   "pool2"  2x2 max pooling, stride 2                         ->  8 x  8 x 8
//   "conv3"  3x3 convolution, 8 kernels, pad 1, fused ReLU   ->  8 x  8 x 8
//   "pool3"  2x2 max pooling, stride 2                         ->  4 x  4 x 8
//   "fc"     fully connected, 128 -> 5 (a 4x4 convolution without pad over the pool3 map)
//   "prob"   softmax over the 5 outputs, in the classifier pool's class order
//            (2, 0x40000000, 16, 32, 4)
// Batch normalisation and the input scale of training are folded into the convolutions by the
// training script, so the weights file holds plain convolution and product weights.
//
// Weights file (little-endian): "ZUPN", u32 version 1, u32 tensor count 8, then per tensor
// u32 element count and that many f32: conv1 weights [8][3][3][3], conv1 bias [8], conv2
// weights [8][8][3][3], conv2 bias [8], conv3 weights [8][8][3][3], conv3 bias [8], fc weights
// [5][8][4][4] (output, then channel, row, column of pool3), fc bias [5].
#ifndef ZU_TOOLS_ZUPERSONNET_H
#define ZU_TOOLS_ZUPERSONNET_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_net.h"

namespace zuPersonNet {

constexpr const char* kStreamKey = "win32_l4_k8_e1_50";
constexpr const char* kContainerFile = "ZU_ENGINE_LIB.wdat";
constexpr int kWindow = 32;
constexpr int kChannels = 3;
constexpr int kKernels = 8;
constexpr int kOutputs = 5;

struct Weights {
  std::vector<std::vector<float>> tensors;  // the 8 tensors in file order
};

// The element count of each tensor, in file order.
std::vector<size_t> tensorSizes();
// Reads a weights file; throws std::runtime_error naming the file and the fault.
Weights readWeights(const std::string& path);
// Zero weights of the right sizes (a network of the right geometry for cutting regions).
Weights zeroWeights();
// Builds the network from weights; every layer but the input and the softmax goes through the
// runtime's own record loader.
void buildNet(zu::Net& net, const Weights& w);
// The plain (not enciphered) model stream of the network.
std::vector<uint8_t> modelStream(const Weights& w);
// Writes the network into a new model container file under key (the model stream enciphered
// as the runtime reads it).
void saveInContainer(const std::string& path, const std::string& key, const Weights& w);

}  // namespace zuPersonNet

#endif  // ZU_TOOLS_ZUPERSONNET_H
