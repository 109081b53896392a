// zu::Net: a network of the CNN runtime, loaded from a model stream, a model file or one stream
// of a model container, and run on its input to produce the tensors named by the caller.
//
// A network holds its layers in model order, the map from output tensor names to the layer
// and output port that produce them (a later layer wins a name), the execution graph built from
// the layers (zu_cnn_graph.h: tbb::flow nodes in the network's own task arena, or a PlainGraph
// when the graph mode is GRAPH_PLAIN_THREADS at build time), and the tensor pool every tensor
// of the graph comes from. It is built by load() or by addLayer() calls and completeConstruction().
//
// Building links every output name to the first layer (in model order, the producer itself
// excepted) with a not yet linked input of that name. Every input of every layer but the first
// must be linked, and the links must not form a cycle; otherwise the build fails with
// ZU_STATUS_INVALID_ARGUMENT. The first layer receives the forward's input.
//
// The first load in the process gives the built-in layer classes their factories
// (registerCnnLayers(), zu_cnn_layers.h), keeping any factory a caller set before.
//
// Model files and container files go through the model-file cipher (zu::EncryptedStream with
// the process-wide zu::modelFileKey()); the cipher is obfuscation, not protection. A model in a
// container is enciphered twice: with the container file and as a stream of its own.
//
// Failures throw zu::Exception. A failed load leaves the network empty (forward then reports
// "Net is not initialized."); a failed forward leaves it built, its graph reset, and dst empty.
// One thread drives one network at a time; different networks run at once.
#ifndef ZU_CNN_ZU_NET_H
#define ZU_CNN_ZU_NET_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_device_ptr.h"
#include "zu_core/zu_shared_ptr.h"

namespace zu {

class Net {
 public:
  Net();
  // Waits for the graph to be idle, then destroys its nodes, the graph and the layers.
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Appends a layer and enters its non-empty output names in the output-name map.
  void addLayer(SharedPtr<ILayer> layer);
  // Builds the graph of the layers added so far.
  void completeConstruction();
  // The first layer's source layout.
  const TensorLayout& srcLayout() const;
  // Every output name of the network once, in order of first appearance.
  void getDstNames(std::vector<std::string>& names) const;
  // Only the CPU {0, 0} is accepted.
  void setDeviceIndex(const DeviceContext& context);

  // Runs the network on src (exactly one tensor, given to the first layer); dst receives one
  // tensor per name, in the order of names.
  void forward(const TensorVector& src, TensorVector& dst, const std::vector<std::string>& names);
  // src[i] is given to the layer that produces the tensor named srcNames[i].
  void forward(const TensorVector& src, const std::vector<std::string>& srcNames,
               TensorVector& dst, const std::vector<std::string>& names);

  void load(IBinaryStream& stream, int weightPrecision);
  void load(const std::string& path, int weightPrecision);
  void load(const std::string& containerPath, const std::string& streamKey, int weightPrecision);
  void save(IBinaryStream& stream) const;
  void save(const std::string& path) const;

  uint32_t layerCount() const;
  const SharedPtr<ILayer>& layer(uint32_t index) const;
  // The layer and output port that produce a name; false when no layer does.
  bool findOutput(const std::string& name, int& layerIndex, int& port) const;
  bool isBuilt() const;

 private:
  struct Impl;
  Impl* _impl;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_NET_H
