#include "zu_cnn/zu_cnn_graph.h"

#include <utility>

#include "zu_core/zu_exception.h"

namespace zu {

TensorVector SourceBody::operator()(bool trigger) {
  last = trigger;
  return TensorVector();
}

FunctionBody::FunctionBody(const SharedPtr<TensorPool>& pool, const SharedPtr<ILayer>& layer)
    : pool(pool), layer(layer) {
  if (pool.isNull()) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_tensor_pool' is null.");
  if (layer.isNull()) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_layer' is null.");
}

TensorVector FunctionBody::operator()(const TensorVector& src) const {
  if (pool.isNull() || layer.isNull()) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Not initialized.");
  TensorVector dst;
  dst.pushBack(pool->take());
  layer->forward(src, dst);
  return dst;
}

ConcatBody::ConcatBody(int port_number) : ports(port_number) {
  ZU_ASSERT((port_number > 0) && (port_number <= MAX_NUM_NODE_PORTS));
}

namespace {

void appendInitialized(TensorVector& out, const TensorVector& in) {
  for (uint32_t i = 0; i < in.size(); ++i) {
    if (in[i].isNull() || !in[i]->isInitialized())
      ZU_THROW(ZU_STATUS_UNINITIALIZED, "Concat node receives uninitialized tensor.");
    out.pushBack(in[i]);
  }
}

}  // namespace

TensorVector ConcatBody::operator()(const NodeTuple& in) const {
  if (ports < 1) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Concat node is uninitialized.");
  TensorVector out;
  appendInitialized(out, std::get<0>(in));
  if (ports > 1) appendInitialized(out, std::get<1>(in));
  if (ports > 2) appendInitialized(out, std::get<2>(in));
  if (ports > 3) appendInitialized(out, std::get<3>(in));
  return out;
}

OutputBody::OutputBody(std::vector<std::string> names, std::vector<int> ports,
                       const SharedPtr<OutputResult>& result)
    : names(std::move(names)), ports(std::move(ports)), result(result) {
  if (this->names.empty())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Parameter 'dst_names' is empty.");
  if (this->ports.empty())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Parameter 'dst_ports' is empty.");
  if (result.isNull() || result->tensors.size() == 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Parameter 'tensor_vector' is empty.");
  if (this->names.size() != this->ports.size() || this->ports.size() != result->tensors.size())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid ouput size.");
}

tbb::flow::continue_msg OutputBody::operator()(const TensorVector& src) const {
  if (ports.empty() || result.isNull()) return tbb::flow::continue_msg();
  TensorVector& out = result->tensors;
  if (src.size() == 1) {
    for (uint32_t i = 0; i < out.size(); ++i) src[0]->copyTo(*out[i]);
  } else {
    // Result i is the tensor at the port of its name (not at position i: a request for a
    // layer's second output alone reads port 1).
    for (int port : ports)
      if (port < 0 || uint32_t(port) >= src.size())
        ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Output node 'src' ports %d != %d.",
                 int(src.size()), int(names.size()));
    for (uint32_t i = 0; i < out.size(); ++i) {
      const PoolPtr<Tensor>& produced = src[uint32_t(ports[i])];
      if (produced.isNull())
        ZU_THROW(ZU_STATUS_UNINITIALIZED, "Output \"%s\" is not initialized.",
                 names[i].c_str());
      produced->copyTo(*out[i]);
    }
  }
  result->fired.store(1);
  return tbb::flow::continue_msg();
}

JoinNode& ConcatStructure::joinOf(int input) const {
  if (joins.empty()) return *topJoin;
  return *joins[size_t(input / MAX_NUM_NODE_PORTS)];
}

std::unique_ptr<SourceNode> makeSourceNode(tbb::flow::graph& graph) {
  return std::unique_ptr<SourceNode>(new SourceNode(graph, tbb::flow::unlimited, SourceBody()));
}

std::unique_ptr<LayerNode> makeLayerNode(tbb::flow::graph& graph,
                                         const SharedPtr<TensorPool>& pool,
                                         const SharedPtr<ILayer>& layer) {
  return std::unique_ptr<LayerNode>(
      new LayerNode(graph, tbb::flow::unlimited, FunctionBody(pool, layer)));
}

tbb::flow::receiver<TensorVector>& getTupleElement(JoinNode& join, int index) {
  switch (index) {
    case 0: return tbb::flow::input_port<0>(join);
    case 1: return tbb::flow::input_port<1>(join);
    case 2: return tbb::flow::input_port<2>(join);
    case 3: return tbb::flow::input_port<3>(join);
    default: ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  }
}

namespace {

// One join of four ports and its concat node for `used` inputs; the other ports are fed from
// the source node.
void makeGroup(tbb::flow::graph& graph, SourceNode& source, int used,
               std::unique_ptr<JoinNode>& join, std::unique_ptr<ConcatNode>& concat) {
  const ConcatBody body(used);
  join.reset(new JoinNode(graph));
  concat.reset(new ConcatNode(graph, tbb::flow::serial, body));
  tbb::flow::make_edge(*join, *concat);
  for (int p = used; p < MAX_NUM_NODE_PORTS; ++p)
    tbb::flow::make_edge(source, getTupleElement(*join, p));
}

}  // namespace

std::unique_ptr<ConcatStructure> makeConcatNode(tbb::flow::graph& graph, SourceNode& source,
                                                int ports) {
  if (ports > MAX_NUM_LAYER_INPUTS)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'port_number': %d is exceed the limit: %d.",
             ports, MAX_NUM_LAYER_INPUTS);
  std::unique_ptr<ConcatStructure> s(new ConcatStructure());
  s->ports = ports;
  if (ports <= MAX_NUM_NODE_PORTS) {
    makeGroup(graph, source, ports, s->topJoin, s->topConcat);
    return s;
  }
  const int groups = (ports + MAX_NUM_NODE_PORTS - 1) / MAX_NUM_NODE_PORTS;
  s->joins.resize(size_t(groups));
  s->concats.resize(size_t(groups));
  for (int g = 0; g < groups; ++g) {
    const int used = g + 1 < groups ? MAX_NUM_NODE_PORTS : ports - MAX_NUM_NODE_PORTS * g;
    makeGroup(graph, source, used, s->joins[size_t(g)], s->concats[size_t(g)]);
  }
  makeGroup(graph, source, groups, s->topJoin, s->topConcat);
  for (int g = 0; g < groups; ++g)
    tbb::flow::make_edge(*s->concats[size_t(g)], getTupleElement(*s->topJoin, g));
  return s;
}

std::unique_ptr<OutputNode> makeOutputNode(tbb::flow::graph& graph, const OutputBody& body) {
  return std::unique_ptr<OutputNode>(new OutputNode(graph, tbb::flow::unlimited, body));
}

void linkNodes(LayerRecord& producer, LayerRecord& consumer, int port_index) {
  ZU_ASSERT((port_index >= 0) && (port_index < (int)TENSOR_VECTOR_CAPACITY));
  if (!producer.node) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  if (consumer.concat) {
    ZU_ASSERT(port_index < consumer.concat->ports);
    tbb::flow::make_edge(*producer.node,
                         getTupleElement(consumer.concat->joinOf(port_index),
                                         port_index % MAX_NUM_NODE_PORTS));
    return;
  }
  ZU_ASSERT(port_index == 0);
  if (!consumer.node) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  tbb::flow::make_edge(*producer.node, *consumer.node);
}

}  // namespace zu
