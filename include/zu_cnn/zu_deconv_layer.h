// The transposed 2-D convolution layer (learned upsampling). Its record body is the
// convolution layer's (zu_conv_layer.h); the weights hold C_in * C_out * kernel_h * kernel_w
// values, group j's block of C_in / group rows (input channels) by C_out / group * kernel_h *
// kernel_w columns starting at j * (element count / group).
//
// The output is kernel + (in - 1) * stride - 2 * pad in each direction (a pad of -1 widens it
// by 2; there are no padding modes). forward() computes per batch element and group the
// transposed product of the weights with the input into a column matrix, adds it into the
// output with col2im_add, then adds the bias per output channel and applies the activation.
// Inputs must be 32-bit float with the depth the weights were loaded for. The weights, the
// output and the column matrix (C_out * kernel_h * kernel_w rows of the input plane) are
// sized in 64 bits and bounded by kLayerMaxTensorBytes, at load and for every input.
#ifndef ZU_CNN_ZU_DECONV_LAYER_H
#define ZU_CNN_ZU_DECONV_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_conv_layer.h"

namespace zu {

class DeconvolutionLayer : public ConvBaseLayer {
 public:
  DeconvolutionLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  uint64_t typeId() const override;
  // kernel_w * kernel_h * destination elements * C_in / (stride_w * stride_h), at least 1.
  uint64_t operationCount() const override;

  void check_args() const;
  // The layouts for an input of this layout, after the checks of the input's size against the
  // kernel, the pads and the strides.
  void updateLayout(const TensorLayout& src);

 private:
  void checkSource(const TensorLayout& src) const;
  // The destination layout for src; an output or a column matrix past the size bound throws
  // ZU_STATUS_OUT_OF_RANGE.
  TensorLayout outputLayout(const TensorLayout& src) const;

  Tensor _work;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_DECONV_LAYER_H
