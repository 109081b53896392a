// The execution graph of a network: the tbb::flow nodes that run its layers and the records
// that tie them to the layers, and the same graph run on plain threads (PlainGraph, below).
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
#include <utility>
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
  // The two halves of a run: the output vector (one tensor from the pool), then the layer's
  // forward into it.
  TensorVector outputVector() const;
  void forward(const TensorVector& src, TensorVector& dst) const;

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
// A layer may have at most MAX_NUM_LAYER_INPUTS inputs: more throw ZU_STATUS_OUT_OF_RANGE.
void checkInputCount(int ports);

// How networks run their execution graph: GRAPH_TBB_FLOW on the flow graph above, the default;
// GRAPH_PLAIN_THREADS on PlainGraph, the default of plain-threads builds (ZU_PLAIN_THREADS, made
// for ThreadSanitizer). The mode is process-wide; a network takes it when it builds its graph
// and keeps it until it builds again.
enum GraphExecution : int { GRAPH_TBB_FLOW = 0, GRAPH_PLAIN_THREADS = 1 };
void setGraphExecution(GraphExecution mode);
GraphExecution getGraphExecution();

// The execution graph run on std::threads, without the task scheduler. It has the flow graph's
// wiring and message rules: a layer runs once for every vector it receives; a layer with two or
// more inputs receives them through joins of four ports laid out as makeConcatNode lays them
// out, each port queueing first in, first out, the ports nobody feeds filled with one empty
// vector per forward, and each join's ports flattened by its ConcatBody; an output body runs on
// the vector of its layer.
//
// Threads: the thread that finishes a layer hands its output on; of the layers this makes
// ready, it runs the first itself and starts a std::thread for each other one, at most
// getThreadCount() threads running layers at once (further ready layers queue until a thread is
// free; with a count of 1 the caller runs every layer, in the order they become ready). A ready
// layer's output tensor is taken from the pool when the layer is made ready, so a started thread
// goes straight into the layer's forward: layers that run side by side are ordered by nothing,
// and every hand-over between layers goes through one mutex and the thread starts. A failure
// (the first exception of a layer, a concat or an output body) stops further layers from
// starting; run() throws it when every started layer has returned.
class PlainGraph {
 public:
  void clear();
  // Appends the record of the next layer (index = number of layers added before).
  void addLayer(const SharedPtr<TensorPool>& pool, const SharedPtr<ILayer>& layer, int inputs);
  // The producer's output vector goes to input `port` of the consumer.
  void link(int producer, int consumer, int port);
  // One forward: each feed is a vector for its layer; outputs[k] (null for none) receives
  // layer k's output vectors. Returns when no layer runs any more; all threads are joined.
  void run(const std::vector<std::pair<int, TensorVector>>& feeds,
           const std::vector<const OutputBody*>& outputs) const;

 private:
  struct Join {
    ConcatBody body;  // its used ports
    int layer;        // the layer it feeds (a top join), or -1
    int parent;       // else: the top join it feeds, at port parentPort
    int parentPort;
  };
  struct Node {
    FunctionBody body;
    int inputs;
    std::vector<int> joins;  // the joins of input p: joins[p / 4] (the top join for <= 4 inputs)
    std::vector<std::pair<int, int>> successors;  // (consumer, port)
  };
  struct Run;
  std::vector<Node> _nodes;
  std::vector<Join> _joins;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_CNN_GRAPH_H
