/*
 * Computes a transposed convolution: each source value, scaled by a kernel, is spread over a
 * window of the output, and overlapping windows add up. load reads and checks the parameters and
 * sizes the weights; forward derives both layouts again from the tensor it receives, so the source
 * shape may change between calls. For each batch element it multiplies the transposed weights by
 * the source into the column matrix _work, then folds that into the output. Since forward rewrites
 * the layouts and _work, calls on one object must not overlap.
 */
#include "zu_cnn/zu_deconv_layer.h"

#include <tbb/task_group.h>

#include <algorithm>

#include "zu_cnn/zu_layer_persistence.h"

namespace zu {

// Runs at load and again on each forward, before sizes are derived from src. Each axis count test
// stands ahead of the axis it protects: axis(2) needs 3 axes, axis(3) needs 4.
void DeconvolutionLayer::checkSource(const TensorLayout& src) const {
  if (src.axisCount() < 3)
    throwAxisRange(2, src.axisCount());
  const int32_t paddedH = int32_t(src.axis(2)) + 2 * _p.padH;
  if (_p.kernelH > paddedH)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Source tensor height with padding (%d) is less than kernel_h size (%d)", paddedH,
             _p.kernelH);
  if (src.axisCount() < 4)
    throwAxisRange(3, src.axisCount());
  const int32_t paddedW = int32_t(src.axis(3)) + 2 * _p.padW;
  if (_p.kernelW > paddedW)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Source tensor width with padding (%d) is less than kernel_w size (%d)", paddedW,
             _p.kernelW);
  if (_p.strideH > paddedH)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Source tensor height with padding (%d) is less than stride_h (%d)", paddedH,
             _p.strideH);
  if (_p.strideW > paddedW)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Source tensor width with padding (%d) is less than stride_w (%d)", paddedW,
             _p.strideW);
  // Every group reads C_in / group whole input channels.
  const uint32_t channels = src.axis(1);
  // A negative group becomes a huge unsigned number and fails the first comparison, which also
  // refuses 0 channels, where the remainder alone would pass.
  if (uint32_t(_p.group) > channels || channels % uint32_t(_p.group) != 0)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: group (%d) is out of range.", _p.group);
}

void DeconvolutionLayer::check_args() const {
  checkRanges(-1, 128);
  checkSource(_srcLayout);
  checkChannelGroups();
  checkActivation();
}

TensorLayout DeconvolutionLayer::outputLayout(const TensorLayout& src) const {
  // In 64 bits: a source side of 0x1FFFF with stride 128 passes 2^24.
  const int64_t width = src.axis(3), height = src.axis(2);
  // Width 4, stride 2, kernel 4 and padding 1 give 4 + 3 * 2 - 2 = 8: the last window starts at
  // column 6, and the padding trims one column from each side.
  const int64_t outW = _p.kernelW + (width - 1) * _p.strideW - 2 * int64_t(_p.padW);
  const int64_t outH = _p.kernelH + (height - 1) * _p.strideH - 2 * int64_t(_p.padH);
  const uint64_t bytes = Tensor::dataTypeToBytes(src.dataType());
  if (outW > 0 && outH > 0)  // (an empty output is refused by the layout below)
    requireBoundedSize(uint64_t(outW) * uint64_t(outH) * _p.outputChannels * src.axis(0) * bytes,
                       "output");
  // The column matrix of one batch element: C_out x kernel rows of the source plane.
  requireBoundedSize(uint64_t(_p.outputChannels) * uint64_t(_p.kernelH) * uint64_t(_p.kernelW) *
                         uint64_t(width * height) * bytes,
                     "column matrix");
  return TensorLayout(src.dataType(), uint32_t(outW), uint32_t(outH), _p.outputChannels,
                      src.axis(0));
}

void DeconvolutionLayer::updateLayout(const TensorLayout& src) {
  checkSource(src);
  // The steps that can throw come before the assignments, so a refused source leaves the previous
  // layouts in place.
  TensorLayout dst = outputLayout(src);
  _srcLayout = src;
  _dstLayout = dst;
}

void DeconvolutionLayer::load(IBinaryStream& stream, int weightPrecision) {
  readBlock(stream, __FILE__, __LINE__);
  check_args();
  _dstLayout = outputLayout(_srcLayout);
  // C_in x C_out x kernel_h x kernel_w weights, counted in 64 bits; the depth C_in x C_out
  // fits 32 bits once the count is within the bound.
  const uint64_t depth = uint64_t(_srcLayout.axis(1)) * _p.outputChannels;
  readWeights(stream, depth * uint64_t(_p.kernelH) * uint64_t(_p.kernelW),
              TensorSize{uint32_t(_p.kernelH), uint32_t(_p.kernelW), uint32_t(depth)},
              weightPrecision);
}

uint64_t DeconvolutionLayer::typeId() const { return kDeconvolutionLayerTypeId; }

uint64_t DeconvolutionLayer::operationCount() const {
  if (_srcLayout.axisCount() < 2 || _p.strideH < 1 || _p.strideW < 1) return 1;
  // Each output value gets about kernel area / stride area products per source channel: a 4 x 4
  // kernel, 64 outputs, 2 channels and stride 2 x 2 give 16 * 64 * 2 / 4 = 512.
  const uint64_t ops = uint64_t(uint32_t(_p.kernelW * _p.kernelH)) * _dstLayout.elementCount() *
                       _srcLayout.axis(1) / uint64_t(uint32_t(_p.strideW * _p.strideH));
  return std::max<uint64_t>(ops, 1);
}

void DeconvolutionLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& input = checkedInput(src);
  Tensor& output = outputTensor(dst, 0);
  updateLayout(input.layout());
  const Tensor& in = host_input(_srcCopy, *src[0]);
  output.reuse(_dstLayout, 0, kCpuContext);
  Tensor& out = host_output(_dstStage, output);
  out.reuse(_dstLayout, 0, kCpuContext);
  // The windows are added into the output, so it must start at zero.
  out.setZero();

  const uint32_t g = uint32_t(_p.group);
  const uint32_t cin = _srcLayout.axis(1), height = _srcLayout.axis(2),
                 width = _srcLayout.axis(3);
  const uint32_t kernel = uint32_t(_p.kernelH * _p.kernelW);
  // One group's product is (m x k) times (k x n). With 8 output channels, a 3 x 3 kernel, 2
  // groups, 4 source channels and a 5 x 5 source, m = 8 * 9 / 2 = 36, k = 2 and n = 25.
  const int32_t m = int32_t(_p.outputChannels * kernel / g);
  const int32_t k = int32_t(cin / g);
  const int32_t n = int32_t(height * width);
  _work.reuse(TensorLayout(_srcLayout.dataType(), width, height, _p.outputChannels * kernel, 1),
              0, kCpuContext);
  const float* w = _weights.constDataAs<float>();
  float* col = _work.dataAs<float>();
  const uint64_t wPart = _weights.layout().elementCount() / g;
  const uint64_t xPart = uint64_t(cin) * uint32_t(n) / g;
  const uint64_t colPart = _work.layout().elementCount() / g;
  for (uint32_t batch = 0; batch < _srcLayout.axis(0); ++batch) {
    const float* x = in.constDataAs<float>() + uint64_t(batch) * in.batchStride();
    auto multiply = [&](uint32_t j) {
      matrix_multiply_ta(m, n, k, w + j * wPart, m, x + j * xPart, n, col + j * colPart, n);
    };
    if (g == 1) {
      multiply(0);
    } else {
      tbb::task_group tasks;
      // Groups write separate parts of col, so they need no lock. j is captured by value because
      // the loop moves on, and the wait must finish before col is folded.
      for (uint32_t j = 0; j < g; ++j) tasks.run([&multiply, j] { multiply(j); });
      tasks.wait();
    }
    col2im_add(col, int32_t(_p.outputChannels), int32_t(_dstLayout.axis(2)),
               int32_t(_dstLayout.axis(3)), _p.kernelH, _p.kernelW, _p.padH, _p.padW,
               _p.strideH, _p.strideW, 1, 1,
               out.dataAs<float>() + uint64_t(batch) * out.batchStride());
  }
  // Applied after the loop, because a value is final only once its overlapping windows are summed.
  activation(out);
  flush_host_output(_dstStage);
}

}  // namespace zu
