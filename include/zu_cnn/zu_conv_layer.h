// The 2-D convolution layer: grouped convolution with an optional per-channel bias and a fused
// activation, computed per batch element as im2col followed by cblas_sgemm products, run as
// parallel scheduler tasks: one per group, or for one group over chunks of output pixels.
// A 1x1 kernel with stride 1 and no padding multiplies the input itself (it is its own column
// matrix). A depthwise convolution (one input channel per group) skips the products: a direct
// kernel (zu_depthwise_rows.h, plain or NEON by the NEON switch) computes each output plane
// from its input plane, then its bias and activation while it is in cache, in tasks of whole
// channels.
//
// Record body (little-endian): the version-0 header of the source layout, then C_out (u32),
// kernel_h, kernel_w, pad_h, pad_w, stride_h, stride_w, group (i32 each), the activation
// parameter (f32) and the flags (u32: bits 0-3 the activation code, bit 4 bias present), then
// the weights' raw data and, with bit 4, the bias' raw data. Weights are ordered [output
// channel][input channel of the group][kernel row][kernel column]. A pad of CNN_PADDING_SAME
// or CNN_PADDING_VALID selects that padding mode.
//
// forward() follows the spatial size of its input; the input must have the depth the weights
// were loaded for (ZU_STATUS_INVALID_ARGUMENT otherwise) and 32-bit float elements, as must the
// record (ZU_STATUS_UNSUPPORTED otherwise). The weights, the output and the column matrix are
// sized in 64 bits and bounded by kLayerMaxTensorBytes (ZU_STATUS_OUT_OF_RANGE), at load and
// for every input, before anything is allocated for them.
#ifndef ZU_CNN_ZU_CONV_LAYER_H
#define ZU_CNN_ZU_CONV_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

// Fused activations of the convolution layers.
constexpr uint32_t CNN_ACTIVATION_LEAKY_RELU = 1;  // slope = the parameter (0: plain ReLU)
constexpr uint32_t CNN_ACTIVATION_NONE = 2;
constexpr uint32_t CNN_ACTIVATION_ELU = 3;  // alpha = the parameter

// The parameters shared by the convolution and deconvolution records.
struct ConvParams {
  uint32_t outputChannels = 0;
  int32_t kernelH = 0, kernelW = 0;
  int32_t padH = 0, padW = 0;
  int32_t strideH = 0, strideW = 0;
  int32_t group = 0;
  bool bias = false;
  uint32_t activation = 0;  // 0 when the record names no known activation
  float activationParam = 0.0f;
};

// The parts both convolution layers share: the record block, the range checks of the
// parameters and the bias-and-activation step.
class ConvBaseLayer : public BaseLayer {
 public:
  const ConvParams& params() const { return _p; }
  Tensor& weights() { return _weights; }
  const Tensor& weights() const { return _weights; }
  Tensor& bias() { return _bias; }
  const Tensor& bias() const { return _bias; }

  void save(IBinaryStream& stream) const override;

 protected:
  ConvBaseLayer() = default;
  ConvBaseLayer(const TensorLayout& source, const ConvParams& params,
                std::vector<std::string> dstNames, std::vector<std::string> srcNames);
  // Reads the 56-byte block: the source layout (inside the load wrapping of file and line)
  // and the parameters.
  void readBlock(IBinaryStream& stream, const char* file, int line);
  // Shapes the weights (weightCount values, the 64-bit product of the record's sizes, laid out
  // as width shape[0], height shape[1], depth shape[2]) and the bias and reads their data (the
  // bias only with the flag), then rounds them to weightPrecision. The record's data type must
  // be 32-bit float; the stream must hold the data and the weights must be within the size
  // bound, both checked before anything is allocated.
  void readWeights(IBinaryStream& stream, uint64_t weightCount, const TensorSize& shape,
                   int weightPrecision);
  void allocateWeights(uint64_t weightCount, const TensorSize& shape);
  // Checks C_out, kernel, stride and group ranges (group at most maxGroup) and the pad range
  // [minPad, 128].
  void checkRanges(int32_t minPad, int32_t maxGroup) const;
  void checkChannelGroups() const;
  // The axis-range error of a layout with too few axes.
  [[noreturn]] static void throwAxisRange(uint32_t index, uint32_t count);
  void checkActivation() const;
  // The input of forward(): 4 axes, 32-bit float, the loaded depth.
  const Tensor& checkedInput(const TensorVector& src) const;
  // Bias per output channel, then the activation, over the whole destination.
  void activation(Tensor& dst) const;
  // The same for count values of one output channel, whose bias is `bias`.
  void finish(float* y, uint32_t count, float bias) const;

  ConvParams _p;
  bool _ready = false;  // the weights match the parameters and the source layout
  Tensor _weights;
  Tensor _bias;
};

class ConvolutionLayer : public ConvBaseLayer {
 public:
  ConvolutionLayer();
  // The weights and the bias start at zero; the owner fills them before the first forward.
  ConvolutionLayer(const TensorLayout& source, uint32_t outputChannels, int32_t kernelH,
                   int32_t kernelW, int32_t padH, int32_t padW, int32_t strideH, int32_t strideW,
                   int32_t group, bool bias, uint32_t activation, float activationParam,
                   std::vector<std::string> dstNames, std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  uint64_t typeId() const override;
  // (C_in * destination elements) * (kernel_h * kernel_w) / group.
  uint64_t operationCount() const override;

  void check_args() const;
  // The layouts for an input of this layout; an output smaller than 1 x 1 throws
  // ZU_STATUS_OUT_OF_RANGE and leaves the layouts unchanged.
  void updateLayout(const TensorLayout& src);
  // The number of product tasks (chunks of output pixels) per batch element of group 1 for the
  // current layouts: about one per 100000 operations, at most 5 below 10^10 operations,
  // whatever the thread count. A chunk is at least 512 pixels wide (but the last), so a
  // smaller output runs fewer products; the depthwise kernel splits its channels as many ways.
  uint32_t taskCount() const;

 private:
  // C_out x (C_in / group) x kernel_h x kernel_w, in 64 bits.
  uint64_t weightCount() const;
  // kernel_h, kernel_w, C_out x (C_in / group): the weights' layout.
  TensorSize weightsShape() const;
  // The destination layout for src; an output below 1 x 1 throws from `function`, and so does
  // an output or a column matrix past the size bound (ZU_STATUS_OUT_OF_RANGE).
  TensorLayout outputLayout(const TensorLayout& src, const char* function) const;
  // One input channel per group: each output plane straight from its input plane.
  bool isDepthwise() const;
  void forwardDepthwise(const Tensor& in, Tensor& out);

  Tensor* _work;
  Tensor _ownWork;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_CONV_LAYER_H
