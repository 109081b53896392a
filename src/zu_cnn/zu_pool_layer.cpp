/*
 * Slides a maximum or average window over the planes of a float tensor whose four axes are batch,
 * channel, height and width. Both load and updateLayout settle the source layout, then let
 * checkArgs validate the window and buildDstLayout derive the output shape. At run time forward
 * takes the shapes from the actual input, cuts the channels into chunks of similar cost and runs
 * them in parallel through runChunk, which covers its channels for the whole batch. The chunks
 * only read the shared layouts and settings and write disjoint channels, so they need no locking.
 */
#include "zu_cnn/zu_pool_layer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

namespace {

// Target cost of one parallel task, in the units of operationCount; a smaller value gives more and
// shorter tasks.
constexpr uint64_t kOperationsPerChunk = 10000;
constexpr float kLowest = -3.4028235e38f;

uint64_t axisOr1(const TensorLayout& l, uint32_t i) { return i < l.axisCount() ? l.axis(i) : 1; }

}  // namespace

// The axis count is tested first because axes 2 and 3 are read further down. The output sizes come
// last, once kernels and strides are known to lie in 1 to 128.
void PoolLayer::checkArgs() const {
  if (_srcLayout.axisCount() != 4)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 3,
             int(_srcLayout.axisCount()));
  if (_kernelH < 1 || _kernelH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: kernel_h (%d) is out of range.",
             _kernelH);
  if (_kernelW < 1 || _kernelW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: kernel_w (%d) is out of range.",
             _kernelW);
  if (_strideH < 1 || _strideH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: stride_h (%d) is out of range.", _strideH);
  if (_strideW < 1 || _strideW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: stride_w (%d) is out of range.", _strideW);
  if (_padH < -2 || _padH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: pad_h (%d) is out of range.", _padH);
  if (_padW < -2 || _padW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: pad_w (%d) is out of range.", _padW);
  const int32_t h = int32_t(_srcLayout.axis(2)), w = int32_t(_srcLayout.axis(3));
  // pool_output_size can change the pad passed to it; runChunk calls it for that effect alone.
  // Working on local copies keeps the recorded pads intact for save and for the next input size.
  int32_t padH = _padH, padW = _padW;
  if (pool_output_size(h, padH, 1, uint32_t(_kernelH), _strideH) < 1)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid: output height out of range (src_size:%d, kernel:%d, pad:%d, stride:%d).", h,
             _kernelH, _padH, _strideH);
  if (pool_output_size(w, padW, 1, uint32_t(_kernelW), _strideW) < 1)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid: output width out of range (src_size:%d, kernel:%d, pad:%d, stride:%d).", w,
             _kernelW, _padW, _strideW);
}

void PoolLayer::buildDstLayout() {
  int32_t padH = _padH, padW = _padW;
  const int32_t outH =
      pool_output_size(int32_t(_srcLayout.axis(2)), padH, 1, uint32_t(_kernelH), _strideH);
  const int32_t outW =
      pool_output_size(int32_t(_srcLayout.axis(3)), padW, 1, uint32_t(_kernelW), _strideW);
  // Padding grows the planes: the output is bounded before its layout is built.
  requireBoundedSize(uint64_t(outW) * uint64_t(outH) * _srcLayout.axis(1) * _srcLayout.axis(0) *
                         Tensor::dataTypeToBytes(_srcLayout.dataType()),
                     "output");
  // The constructor takes the extents innermost first (width, height, channels, batch), whereas
  // axis(0) of a layout is the batch.
  _dstLayout = TensorLayout(_srcLayout.dataType(), uint32_t(outW), uint32_t(outH),
                            _srcLayout.axis(1), _srcLayout.axis(0));
}

void PoolLayer::updateLayout(const TensorLayout& src) {
  _srcLayout = src;
  // A global pool stretches its window over the full plane of each new input. checkArgs still
  // applies afterwards, so a plane side above 128 is refused.
  if (_global && src.axisCount() == 4) {
    _kernelH = int32_t(std::min<uint32_t>(src.axis(2), 0x7fffffff));
    _kernelW = int32_t(std::min<uint32_t>(src.axis(3), 0x7fffffff));
  }
  checkArgs();
  buildDstLayout();
}

// Estimates the cost for one image, leaving the batch out. A global window is costed as one read
// per source element. Clamping negative kernels to 0 keeps them from becoming huge unsigned
// factors.
uint64_t PoolLayer::operationCount() const {
  if (_global)
    return axisOr1(_srcLayout, 1) * axisOr1(_srcLayout, 2) * axisOr1(_srcLayout, 3);
  return uint64_t(std::max(_kernelH, 0)) * uint64_t(std::max(_kernelW, 0)) *
         axisOr1(_dstLayout, 2) * axisOr1(_dstLayout, 3) * axisOr1(_dstLayout, 1);
}

// Picks enough channels to reach kOperationsPerChunk. With a 2x2 kernel, a 10x10 output and 64
// channels, one channel costs 400, so a chunk takes 25 channels and forward makes chunks of 25, 25
// and 14. The lower bounds of 1 keep both divisions away from zero.
uint32_t PoolLayer::channelsPerChunk() const {
  const uint64_t depth = std::max<uint64_t>(axisOr1(_dstLayout, 1), 1);
  const uint64_t perChannel = std::max<uint64_t>(operationCount() / depth, 1);
  return uint32_t(std::min(depth, div_ceil(kOperationsPerChunk, perChannel)));
}

// src and dst already point at the first channel of the chunk, so c counts from there, while the
// step between images uses the full depth.
void PoolLayer::runChunk(const float* src, float* dst, uint32_t channels) const {
  const int32_t h = int32_t(_srcLayout.axis(2)), w = int32_t(_srcLayout.axis(3));
  const int32_t oh = int32_t(_dstLayout.axis(2)), ow = int32_t(_dstLayout.axis(3));
  const uint32_t depth = _srcLayout.axis(1), batch = _srcLayout.axis(0);
  int32_t padH = _padH, padW = _padW;
  // Called for the resolved pads only; the sizes it returns are already held in _dstLayout.
  pool_output_size(h, padH, 1, uint32_t(_kernelH), _strideH);
  pool_output_size(w, padW, 1, uint32_t(_kernelW), _strideW);
  const uint64_t inPlane = uint64_t(h) * w, outPlane = uint64_t(oh) * ow;
  for (uint32_t b = 0; b < batch; ++b)
    for (uint32_t c = 0; c < channels; ++c) {
      const float* in = src + (uint64_t(b) * depth + c) * inPlane;
      float* out = dst + (uint64_t(b) * depth + c) * outPlane;
      for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
          int32_t hs = y * _strideH - padH, ws = x * _strideW - padW;
          float& o = out[y * ow + x];
          if (_poolType == POOL_MAX) {
            const int32_t he = std::min(std::min(hs + _kernelH, h + padH), h);
            const int32_t we = std::min(std::min(ws + _kernelW, w + padW), w);
            hs = std::max(hs, 0);
            ws = std::max(ws, 0);
            // The comparison below is false for NaN, so NaN elements are passed over. A window
            // with no element above kLowest yields kLowest.
            float m = kLowest;
            for (int32_t i = hs; i < he; ++i)
              for (int32_t j = ws; j < we; ++j)
                if (in[i * w + j] > m) m = in[i * w + j];
            o = m;
          } else {
            int32_t he = std::min(hs + _kernelH, h + padH);
            int32_t we = std::min(ws + _kernelW, w + padW);
            // The divisor is taken before the window is clipped to the image, so padded cells
            // count as zeros. For a 4x4 plane with kernel 3, stride 2 and pad 1, the first window
            // spans -1 to 2 on both axes: four elements are summed and divided by 9.
            const int32_t divisor = (he - hs) * (we - ws);
            hs = std::max(hs, 0);
            ws = std::max(ws, 0);
            he = std::min(he, h);
            we = std::min(we, w);
            float sum = 0.0f;
            for (int32_t i = hs; i < he; ++i)
              for (int32_t j = ws; j < we; ++j) sum += in[i * w + j];
            o = sum / float(divisor);
          }
        }
    }
}

void PoolLayer::forward(const TensorVector& src, TensorVector& dst) {
  const TensorLayout& l = inputTensor(src, 0).layout();
  Tensor& out = outputTensor(dst, 0);
  requireFloatElements(l);
  // _recordDepth keeps the channel count of the loaded record, because updateLayout overwrites
  // _srcLayout with the layout of each input.
  if (l.axisCount() >= 2) requireInputExtent(l.axis(1), _recordDepth);
  updateLayout(l);
  // The input may be read by other layers at the same time (the consumers of a split): it is
  // only read, never moved or re-cached; an input on another device is copied to the host.
  const Tensor& in = host_input(_srcCopy, *src[0]);
  out.reuse(_dstLayout, 0, kCpuContext);
  out.setZero();
  const float* x = in.constDataAs<float>();
  float* y = out.dataAs<float>();
  const uint32_t depth = _dstLayout.axis(1);
  const uint32_t n = channelsPerChunk();
  const uint32_t chunks = uint32_t(div_ceil(depth, n));
  const uint64_t inPlane = _srcLayout.planeSize(), outPlane = _dstLayout.planeSize();
  // With a grain of 1, simple_partitioner splits down to single chunks, so channelsPerChunk alone
  // decides the task size.
  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(0, chunks, 1),
      [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t k = r.begin(); k != r.end(); ++k) {
          const uint32_t c0 = k * n;
          runChunk(x + c0 * inPlane, y + c0 * outPlane, std::min(n, depth - c0));
        }
      },
      tbb::simple_partitioner());
}

// Reads the fields in the order save writes them. Flag bit 0 selects averaging and bit 4 a global
// pool, so a global average pool is stored as 17. The recorded kernel must pass checkArgs even for
// a global pool, since it is replaced only in updateLayout.
void PoolLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  requireFloatElements(_srcLayout);
  _strideH = readValue<int32_t>(stream);
  _strideW = readValue<int32_t>(stream);
  _kernelH = readValue<int32_t>(stream);
  _kernelW = readValue<int32_t>(stream);
  _padH = readValue<int32_t>(stream);
  _padW = readValue<int32_t>(stream);
  const uint32_t flags = readValue<uint32_t>(stream);
  _poolType = (flags & 1u) != 0 ? POOL_AVERAGE : POOL_MAX;
  _global = (flags & 16u) != 0;
  checkArgs();
  _recordDepth = _srcLayout.axis(1);
  buildDstLayout();
}

void PoolLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<int32_t>(stream, _strideH);
  writeValue<int32_t>(stream, _strideW);
  writeValue<int32_t>(stream, _kernelH);
  writeValue<int32_t>(stream, _kernelW);
  writeValue<int32_t>(stream, _padH);
  writeValue<int32_t>(stream, _padW);
  writeValue<uint32_t>(stream, (_global ? 16u : 0u) + (_poolType == POOL_AVERAGE ? 1u : 0u));
}

uint64_t PoolLayer::typeId() const { return kPoolLayerTypeId; }

}  // namespace zu
