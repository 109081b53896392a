// The pooling layer: 2-D max or average pooling over every channel plane of an NCHW input,
// optionally global (the window grows to the whole input at every pass).
//
// Record body (44 bytes): the version-0 header of the source layout, i32 stride_h, stride_w,
// kernel_h, kernel_w, pad_h, pad_w (pads: an explicit count, CNN_PADDING_SAME or
// CNN_PADDING_VALID), u32 flags (bit 0 average pooling, bit 4 global pooling). The output size
// follows pool_output_size (an explicit pad rounds up). The work is split by channels into
// chunks of about 10000 operations (at least one channel each) that run in parallel on the
// scheduler and write disjoint channel ranges; the result does not depend on the thread count.
// Records and inputs must be 32-bit floats with the depth the record names; an output past
// kLayerMaxTensorBytes (pads grow the planes) is refused, at load and for every input. The
// input is only read (other layers may read it at the same time); one on another device is
// staged through a host copy.
#ifndef ZU_CNN_ZU_POOL_LAYER_H
#define ZU_CNN_ZU_POOL_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class PoolLayer : public BaseLayer {
 public:
  enum PoolType : uint32_t { POOL_MAX = 0, POOL_AVERAGE = 1 };

  PoolLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;
  // Global pooling: depth x height x width of the source layout; otherwise kernel_h x
  // kernel_w x the destination's height x width x depth (missing axes count as 1).
  uint64_t operationCount() const override;

  int32_t kernelH() const { return _kernelH; }
  int32_t kernelW() const { return _kernelW; }
  bool global() const { return _global; }
  uint32_t poolType() const { return _poolType; }
  // Channels per parallel chunk for the current layouts.
  uint32_t channelsPerChunk() const;

 private:
  void checkArgs() const;
  void updateLayout(const TensorLayout& src);
  void buildDstLayout();
  void runChunk(const float* src, float* dst, uint32_t channels) const;

  int32_t _strideH = 0, _strideW = 0, _kernelH = 0, _kernelW = 0, _padH = 0, _padW = 0;
  bool _global = false;
  uint32_t _poolType = POOL_MAX;
  uint32_t _recordDepth = 0;
  Tensor _srcCopy;  // the host copy of an input on another device
};

}  // namespace zu

#endif  // ZU_CNN_ZU_POOL_LAYER_H
