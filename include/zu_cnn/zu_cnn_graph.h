// The execution graph of a network: the tbb::flow nodes that run its layers and the records
// that tie them to the layers.
//
// Every edge carries a zu::TensorVector, copied by handle. One source node per network emits
// an empty vector at every forward into the join ports nobody else feeds, so that the joins in
// front of layers with several inputs can fire. A layer with two to four inputs gets one join
// of four ports and a concat node that flattens the tuple back into one vector; five to sixteen
// inputs get a first level of such groups and a top join / concat over the groups. Output
// nodes, rebuilt at every forward, copy the requested tensors into the caller's result vector
// and record that they fired.
#ifndef ZU_CNN_ZU_CNN_GRAPH_H
#define ZU_CNN_ZU_CNN_GRAPH_H

#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <tbb/flow_graph.h>

#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_shared_ptr.h"

namespace zu {

constexpr int MAX_NUM_NODE_PORTS = 4;
constexpr int MAX_NUM_LAYER_INPUTS = 16;

using NodeTuple = std::tuple<TensorVector, TensorVector, TensorVector, TensorVector>;
using SourceNode = tbb::flow::function_node<bool, TensorVector, tbb::flow::queueing>;
using LayerNode = tbb::flow::function_node<TensorVector, TensorVector, tbb::flow::queueing>;
using JoinNode = tbb::flow::join_node<NodeTuple, tbb::flow::queueing>;
using ConcatNode = tbb::flow::function_node<NodeTuple, TensorVector, tbb::flow::queueing>;
using OutputNode =
    tbb::flow::function_node<TensorVector, tbb::flow::continue_msg, tbb::flow::queueing>;

// Emits an empty vector for every trigger.
struct SourceBody {
  TensorVector operator()(bool trigger);
  bool last = false;
};

// Runs one layer: its output vector starts with one tensor from the network's pool.
struct FunctionBody {
  FunctionBody(const SharedPtr<TensorPool>& pool, const SharedPtr<ILayer>& layer);
  TensorVector operator()(const TensorVector& src) const;

  SharedPtr<TensorPool> pool;
  SharedPtr<ILayer> layer;
};

// Flattens the first `ports` elements of a join's tuple into one vector.
struct ConcatBody {
  explicit ConcatBody(int ports);
  TensorVector operator()(const NodeTuple& in) const;

  int ports;
};

// The caller's side of one output node: the result tensors, in request order, and whether the
// node ran in the current forward.
struct OutputResult {
  TensorVector tensors;
  std::atomic<int> fired{0};
};

// Copies the produced tensors at the requested output ports into the result tensors.
struct OutputBody {
  OutputBody(std::vector<std::string> names, std::vector<int> ports,
             const SharedPtr<OutputResult>& result);
  tbb::flow::continue_msg operator()(const TensorVector& src) const;

  std::vector<std::string> names;
  std::vector<int> ports;
  SharedPtr<OutputResult> result;
};

// The joins and concat nodes in front of a layer with two or more inputs. The two lists are
// empty for at most four ports; then the top join / concat take the inputs themselves.
struct ConcatStructure {
  int ports = 0;
  std::unique_ptr<JoinNode> topJoin;
  std::unique_ptr<ConcatNode> topConcat;
  std::vector<std::unique_ptr<JoinNode>> joins;
  std::vector<std::unique_ptr<ConcatNode>> concats;

  // The join that receives input p and its port on it.
  JoinNode& joinOf(int input) const;
};

// The graph record of one layer.
struct LayerRecord {
  std::unique_ptr<LayerNode> node;
  std::unique_ptr<ConcatStructure> concat;
  std::unique_ptr<OutputNode> output;
  std::vector<bool> linked;  // per input name: a producer sends to it
};

std::unique_ptr<SourceNode> makeSourceNode(tbb::flow::graph& graph);
std::unique_ptr<LayerNode> makeLayerNode(tbb::flow::graph& graph,
                                         const SharedPtr<TensorPool>& pool,
                                         const SharedPtr<ILayer>& layer);
// The joins and concat nodes for `ports` inputs (1 to 16; more throw ZU_STATUS_OUT_OF_RANGE),
// their unused join ports fed from the source node.
std::unique_ptr<ConcatStructure> makeConcatNode(tbb::flow::graph& graph, SourceNode& source,
                                                int ports);
std::unique_ptr<OutputNode> makeOutputNode(tbb::flow::graph& graph, const OutputBody& body);
// Port 0 to 3 of a join.
tbb::flow::receiver<TensorVector>& getTupleElement(JoinNode& join, int index);
// Connects the producer's layer node to input `port` of the consumer.
void linkNodes(LayerRecord& producer, LayerRecord& consumer, int port);

}  // namespace zu

#endif  // ZU_CNN_ZU_CNN_GRAPH_H
