// The layer interface of the CNN runtime and the base every layer class derives from.
//
// A network knows its layers only through zu::ILayer: their input and output tensor names wire
// the execution graph, forward() runs in the graph's tasks, load() and save() read and write
// the layer's record body behind its 64-bit type id (zu_layer_persistence.h). Layers are held
// by zu::SharedPtr<zu::ILayer> and destroyed through the interface.
//
// zu::BaseLayer keeps what every layer has: its source and destination layouts (uninitialized
// until load() fills them; forward() adapts them to the actual input) and its names record (the
// input and output tensor names, filled by the model reader). forward() of one layer object
// runs in one task at a time; different layers of a network may run at once, so a layer touches
// only its own members and the tensors it is given.
#ifndef ZU_CNN_ZU_LAYER_H
#define ZU_CNN_ZU_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_device_ptr.h"
#include "zu_core/zu_exception.h"

namespace zu {

// The largest tensor a layer makes: its output, a working tensor or its weights. A camera's
// networks need far less; the bound keeps a hostile record or input from taking the memory of
// the device (and every size below it fits 32 bits many times over).
constexpr uint64_t kLayerMaxTensorBytes = uint64_t(64) << 20;

class ILayer {
 public:
  // src holds the inputs in the order of srcNames(); dst arrives with one tensor taken from
  // the network's pool, which the layer reuses with its output layout and fills.
  virtual void forward(const TensorVector& src, TensorVector& dst) = 0;
  virtual void setDevice(const DeviceContext& context, uint32_t value) = 0;
  virtual const TensorLayout& srcLayout() const = 0;
  virtual const TensorLayout& dstLayout() const = 0;
  virtual std::vector<std::string>& srcNames() = 0;
  virtual std::vector<std::string>& dstNames() = 0;
  virtual const std::vector<std::string>& srcNames() const = 0;
  virtual const std::vector<std::string>& dstNames() const = 0;
  // The layer's record body: what follows the type id, up to the name counts. weightPrecision
  // is passed to the weight rounding (0: weights unchanged).
  virtual void load(IBinaryStream& stream, int weightPrecision) = 0;
  // Writes exactly what load() reads.
  virtual void save(IBinaryStream& stream) const = 0;
  virtual uint64_t typeId() const = 0;
  virtual ~ILayer() = default;
};

// The input and output tensor names of a layer.
struct LayerNames {
  std::vector<std::string> src;
  std::vector<std::string> dst;
};

class BaseLayer : public ILayer {
 public:
  BaseLayer() = default;
  BaseLayer(std::vector<std::string> srcNames, std::vector<std::string> dstNames);
  // Both layouts set to source (the constructors with values of most layer classes).
  BaseLayer(const TensorLayout& source, std::vector<std::string> dstNames,
            std::vector<std::string> srcNames);

  // Does nothing: the CPU is the only device.
  void setDevice(const DeviceContext& context, uint32_t value) override {}
  const TensorLayout& srcLayout() const override { return _srcLayout; }
  const TensorLayout& dstLayout() const override { return _dstLayout; }
  std::vector<std::string>& srcNames() override { return _names.src; }
  std::vector<std::string>& dstNames() override { return _names.dst; }
  const std::vector<std::string>& srcNames() const override { return _names.src; }
  const std::vector<std::string>& dstNames() const override { return _names.dst; }

  // Estimated multiply-accumulate operations of one forward, from which layers that split
  // their work into scheduler tasks choose the task count; 0 for layers that do not split.
  virtual uint64_t operationCount() const { return 0; }

 protected:
  // The geometry per-channel work runs over: batch (axis 0), channels (axis 1) and the plane of
  // one channel. A layout of two axes or more gives its extents and plane size; one axis is a
  // single plane of all elements; no axes, nothing. batch x channels x plane is always the
  // element count.
  struct ChannelPlanes {
    uint32_t batch;
    uint32_t channels;
    uint32_t plane;
  };
  static ChannelPlanes channelPlanes(const TensorLayout& layout);
  // The layout of one value per channel of a source layout: its data type, [1, C, 1, 1] with C
  // its axis 1. Fewer than two axes throw ZU_STATUS_OUT_OF_RANGE.
  static TensorLayout perChannelLayout(const TensorLayout& source);
  // Shapes weights to a per-channel layout, reads their bytes from the stream and rounds
  // 32-bit weights to weightPrecision.
  static void readChannelWeights(IBinaryStream& stream, Tensor& weights, const TensorLayout& layout,
                                 int weightPrecision);
  // True when the weights hold `channels` (at least one) 32-bit values.
  static bool holdsChannelWeights(const Tensor& weights, uint32_t channels);

  // The tensor on input port `port`: a missing port, a null handle or an uninitialized layout
  // throws ZU_STATUS_INVALID_ARGUMENT.
  static const Tensor& inputTensor(const TensorVector& src, uint32_t port);
  // The tensor on output port `port`: a missing port or a null handle throws
  // ZU_STATUS_INVALID_ARGUMENT.
  static Tensor& outputTensor(TensorVector& dst, uint32_t port);
  // Layers that compute in 32-bit floats refuse layouts of other element sizes
  // (ZU_STATUS_UNSUPPORTED), so they never read or write past a tensor's storage.
  static void requireFourByteElements(const TensorLayout& layout);
  // Layers whose records and inputs must be 32-bit floats refuse any other element type
  // (ZU_STATUS_UNSUPPORTED).
  static void requireFloatElements(const TensorLayout& layout);
  // Refuses a tensor of `bytes` (a 64-bit size, computed before anything is allocated) above
  // kLayerMaxTensorBytes: ZU_STATUS_OUT_OF_RANGE naming `what`.
  static void requireBoundedSize(uint64_t bytes, const char* what);
  // The same for a layout (its byte size).
  static void requireBoundedLayout(const TensorLayout& layout, const char* what);
  // Layers whose weights were shaped for `expected` values along axis `axis` of their input
  // (or for an input row of `expected` values) refuse an input with `actual` there
  // (ZU_STATUS_INVALID_ARGUMENT "Invalid Layouts of input tensors."), so a forward never reads
  // past its weights.
  static void requireInputExtent(uint64_t actual, uint64_t expected);

  // The frame of the layers that map input port 0 to output port 0 of the same layout in
  // 32-bit floats: checks both ports, the element size and the size bound, adopts the input's
  // layout as both layouts and returns the output reused with it on the CPU.
  Tensor& adoptInputLayout(const TensorVector& src, TensorVector& dst);
  // The same frame through host staging: source becomes the input, or its host copy in
  // srcCopy; the returned tensor is the output, or its host stand-in in stage, which the layer
  // flushes (flush_host_output) once it has written it.
  Tensor& adoptInputLayoutStaged(const TensorVector& src, TensorVector& dst, Tensor& srcCopy,
                                 HostOutput& stage, const Tensor*& source);

  // The record bodies that begin with the version-0 header of the source layout: the header
  // is read inside the load wrapping (file and line of the layer's load), the layout must be
  // within the size bound, and the destination layout becomes a copy of it.
  void loadSourceLayout(IBinaryStream& stream, const char* file, int line);
  void saveSourceLayout(IBinaryStream& stream) const;

  // Runs the part of load() that parses the record's tensor headers and builds the stored
  // layouts: a zu::Exception raised there is raised again from "load" with the layer's own
  // source file (pass __FILE__ and __LINE__), the same code and message, the inner one
  // chained. Exceptions after that region pass unchanged.
  template <typename F>
  static void loadWrapped(const char* file, int line, F&& parse) {
    try {
      parse();
    } catch (const Exception& e) {
      throw Exception(&e, e.code(), "load", file, line, "%s", e.message());
    }
  }

  TensorLayout _srcLayout;
  TensorLayout _dstLayout;
  LayerNames _names;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_LAYER_H
