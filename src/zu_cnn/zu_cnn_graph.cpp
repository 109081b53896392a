/*
 * Runs a network of layers as a graph, either with TBB flow nodes or with PlainGraph's own
 * threads. Both use the same bodies: FunctionBody runs a layer on a pooled output, ConcatBody
 * gathers several inputs into one vector, and OutputBody copies results out. A layer with more
 * inputs than one join has ports gets a two-level tree of joins. A PlainGraph is filled by
 * addLayer, then link by layer index, then run; each run keeps its state in a Run guarded by one
 * mutex. The execution mode is a process-wide setting.
 */
#include "zu_cnn/zu_cnn_graph.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "zu_core/zu_exception.h"
#include "zu_core/zu_thread.h"

namespace zu {

// The empty vector is the useful output: it fills join ports that have no producer.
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
  TensorVector dst = outputVector();
  layer->forward(src, dst);
  return dst;
}

// Kept apart from forward so that PlainGraph can take the output while holding its lock and run
// the layer after releasing it.
TensorVector FunctionBody::outputVector() const {
  if (pool.isNull() || layer.isNull()) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Not initialized.");
  TensorVector dst;
  dst.pushBack(pool->take());
  return dst;
}

void FunctionBody::forward(const TensorVector& src, TensorVector& dst) const {
  if (pool.isNull() || layer.isNull()) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Not initialized.");
  layer->forward(src, dst);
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

// Port order becomes input order, and a port may carry several tensors: groups of 4 and 2 joined
// at the top give six in their original order. Ports from the count upward hold filler vectors and
// are not read.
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
  // Names, ports and result tensors are parallel arrays; the call operator indexes all three with
  // the same i.
  if (this->names.size() != this->ports.size() || this->ports.size() != result->tensors.size())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid ouput size.");
}

tbb::flow::continue_msg OutputBody::operator()(const TensorVector& src) const {
  if (ports.empty() || result.isNull()) return tbb::flow::continue_msg();
  TensorVector& out = result->tensors;
  if (src.size() == 1) {
    // A lone tensor is copied to each result, so several names for it all get their own data.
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
  // Set after the copies, so whoever reads 1 finds the tensors filled; a throw above leaves the
  // flag as it was.
  result->fired.store(1);
  return tbb::flow::continue_msg();
}

// Without first-level joins the top join takes the inputs itself. Otherwise input 6 belongs to
// join 6 / 4 = 1, and the caller works out the port as 6 % 4 = 2.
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

// TBB selects a port by template argument, so an index known only at run time needs this switch.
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
  // Built first, so a count out of range is caught before any node exists.
  const ConcatBody body(used);
  join.reset(new JoinNode(graph));
  concat.reset(new ConcatNode(graph, tbb::flow::serial, body));
  tbb::flow::make_edge(*join, *concat);
  // A join passes on a tuple when all its ports have a message; a port left unconnected would hold
  // the concat node back for good.
  for (int p = used; p < MAX_NUM_NODE_PORTS; ++p)
    tbb::flow::make_edge(source, getTupleElement(*join, p));
}

}  // namespace

void checkInputCount(int ports) {
  if (ports > MAX_NUM_LAYER_INPUTS)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'port_number': %d is exceed the limit: %d.",
             ports, MAX_NUM_LAYER_INPUTS);
}

// Ten inputs give (10 + 3) / 4 = 3 groups using 4, 4 and 2 ports, and a top join using 3. The top
// join's own four ports limit such a tree to 16 inputs.
std::unique_ptr<ConcatStructure> makeConcatNode(tbb::flow::graph& graph, SourceNode& source,
                                                int ports) {
  checkInputCount(ports);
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
  // Group g feeds top port g, which keeps the inputs in order through both levels.
  for (int g = 0; g < groups; ++g)
    tbb::flow::make_edge(*s->concats[size_t(g)], getTupleElement(*s->topJoin, g));
  return s;
}

std::unique_ptr<OutputNode> makeOutputNode(tbb::flow::graph& graph, const OutputBody& body) {
  return std::unique_ptr<OutputNode>(new OutputNode(graph, tbb::flow::unlimited, body));
}

// A consumer with a concat structure receives the edge at one of its joins, and the edge from the
// concat node to the layer is not made here. A consumer without one has a single input, port 0.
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

namespace {

std::atomic<int> g_graphExecution{
#if defined(ZU_PLAIN_THREADS)
    GRAPH_PLAIN_THREADS
#else
    GRAPH_TBB_FLOW
#endif
};

}  // namespace

void setGraphExecution(GraphExecution mode) {
  // Any value other than GRAPH_PLAIN_THREADS is stored as GRAPH_TBB_FLOW, so readers meet just
  // these two.
  g_graphExecution.store(mode == GRAPH_PLAIN_THREADS ? GRAPH_PLAIN_THREADS : GRAPH_TBB_FLOW);
}

GraphExecution getGraphExecution() { return GraphExecution(g_graphExecution.load()); }

// Both lists go together because nodes and joins refer to each other by index.
void PlainGraph::clear() {
  _nodes.clear();
  _joins.clear();
}

// A layer's index is its place in the order of addition, and link and run use that number. Layers
// with fewer than two inputs get no join and receive vectors directly.
void PlainGraph::addLayer(const SharedPtr<TensorPool>& pool, const SharedPtr<ILayer>& layer,
                          int inputs) {
  Node node{FunctionBody(pool, layer), inputs, {}, {}};
  const int index = int(_nodes.size());
  if (inputs >= 2) {
    checkInputCount(inputs);
    if (inputs <= MAX_NUM_NODE_PORTS) {
      node.joins.push_back(int(_joins.size()));
      // The fields after the body are the layer fed, the parent join and the parent's port. A join
      // that feeds a layer has parent -1, and one that feeds a parent has layer -1.
      _joins.push_back(Join{ConcatBody(inputs), index, -1, 0});
    } else {
      const int groups = (inputs + MAX_NUM_NODE_PORTS - 1) / MAX_NUM_NODE_PORTS;
      // The top join's index is worked out before it exists, since the group joins point to it.
      // With 5 joins present and 10 inputs, the groups take 5, 6 and 7 and the top becomes 8.
      const int top = int(_joins.size()) + groups;
      for (int g = 0; g < groups; ++g) {
        const int used = g + 1 < groups ? MAX_NUM_NODE_PORTS : inputs - MAX_NUM_NODE_PORTS * g;
        // Only the group joins are listed in the node, so port / MAX_NUM_NODE_PORTS finds the
        // right one when vectors are delivered.
        node.joins.push_back(int(_joins.size()));
        _joins.push_back(Join{ConcatBody(used), -1, top, g});
      }
      _joins.push_back(Join{ConcatBody(groups), index, -1, 0});
    }
  }
  _nodes.push_back(std::move(node));
}

void PlainGraph::link(int producer, int consumer, int port) {
  ZU_ASSERT((port >= 0) && (port < (int)TENSOR_VECTOR_CAPACITY));
  if (producer < 0 || size_t(producer) >= _nodes.size() || consumer < 0 ||
      size_t(consumer) >= _nodes.size())
    ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  if (_nodes[size_t(consumer)].inputs >= 2) {
    ZU_ASSERT(port < _nodes[size_t(consumer)].inputs);
  } else {
    ZU_ASSERT(port == 0);
  }
  // Recorded on the producer's side because delivery starts from a finished layer; vectors are
  // handed on in the order the links were made.
  _nodes[size_t(producer)].successors.push_back({consumer, port});
}

// The state of one forward. Every member but the thread bodies' locals is guarded by mutex.
struct PlainGraph::Run {
  // One layer run ready to execute, with its inputs and its output vector; layer -1 marks an empty
  // task.
  struct Task {
    int layer = -1;
    TensorVector src, dst;
  };

  Run(const PlainGraph& graph, const std::vector<const OutputBody*>& outputs)
      : graph(graph), outputs(outputs), ports(graph._joins.size()),
        limit(std::max(1, getThreadCount())) {}

  // Keeps the first exception alone, which run rethrows; later ones are dropped.
  void fail(std::exception_ptr e) {
    if (!failure) failure = e;
  }

  // A vector for a layer makes it ready, with its output vector taken now.
  void toLayer(int layer, const TensorVector& v, std::vector<Task>& ready) {
    // After a failure nothing new becomes ready, so the run winds down as the active layers
    // finish.
    if (failure) return;
    try {
      Task t;
      t.layer = layer;
      t.src = v;
      t.dst = graph._nodes[size_t(layer)].body.outputVector();
      ready.push_back(std::move(t));
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // A vector for a join port; a join whose four ports hold a vector each fires.
  void toPort(int join, int port, const TensorVector& v, std::vector<Task>& ready) {
    if (failure) return;
    std::array<std::deque<TensorVector>, MAX_NUM_NODE_PORTS>& q = ports[size_t(join)];
    // Each port has a queue, so an early vector waits for its partners and the first of one port
    // is paired with the first of the others. A join with unused ports fires once per run, as run
    // gives those ports one filler each.
    q[size_t(port)].push_back(v);
    for (const std::deque<TensorVector>& one : q)
      if (one.empty()) return;
    const NodeTuple tuple(q[0].front(), q[1].front(), q[2].front(), q[3].front());
    // The tuple is copied and the fronts popped before the body runs, so an exception from it
    // leaves the queues in step.
    for (std::deque<TensorVector>& one : q) one.pop_front();
    const Join& j = graph._joins[size_t(join)];
    TensorVector out;
    try {
      out = j.body(tuple);
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    // A join that feeds a layer makes it ready; a group join passes its vector up to its port in
    // the top join.
    if (j.layer >= 0)
      toLayer(j.layer, out, ready);
    else
      toPort(j.parent, j.parentPort, out, ready);
  }

  void toSuccessors(int layer, const TensorVector& out, std::vector<Task>& ready) {
    for (const std::pair<int, int>& s : graph._nodes[size_t(layer)].successors) {
      const Node& consumer = graph._nodes[size_t(s.first)];
      if (consumer.inputs >= 2)
        toPort(consumer.joins[size_t(s.second / MAX_NUM_NODE_PORTS)],
               s.second % MAX_NUM_NODE_PORTS, out, ready);
      else
        toLayer(s.first, out, ready);
    }
  }

  // Hands out the ready layers but the first, which the calling thread keeps (or, with none
  // ready, the first queued one); false when there is nothing for it.
  bool keepFirst(std::vector<Task>& ready, Task& next) {
    // A failure drops all waiting work, so the caller gets false and stops.
    if (failure) {
      ready.clear();
      queue.clear();
    }
    if (ready.empty()) {
      if (queue.empty()) return false;
      next = std::move(queue.front());
      queue.pop_front();
      return true;
    }
    // Keeping one layer on the current thread lets a plain chain of layers run through without
    // starting a thread.
    next = std::move(ready[0]);
    for (size_t i = 1; i < ready.size(); ++i) {
      // With the limit reached, the layer goes to the queue for the next thread that runs out of
      // work.
      if (active < limit) {
        try {
          std::shared_ptr<Task> t = std::make_shared<Task>(std::move(ready[i]));
          threads.emplace_back([this, t] { helper(std::move(*t)); });
          // Counting after the start is sound because the mutex is held here: the new thread needs
          // it before it can reach its own decrement.
          ++active;
          continue;
        } catch (...) {
          // No thread to be had: the layer queues.
        }
      }
      queue.push_back(std::move(ready[i]));
      changed.notify_all();
    }
    return true;
  }

  // Runs task, then every layer it makes ready or finds queued, until there is none. Called
  // with the lock not held; returns with it held.
  void work(Task task, std::unique_lock<std::mutex>& lock) {
    for (;;) {
      std::exception_ptr error;
      // The layer and the copy of its results run without the lock, which is what lets layers
      // overlap. Exceptions are caught because one leaving a helper thread would end the process.
      try {
        const Node& node = graph._nodes[size_t(task.layer)];
        node.body.forward(task.src, task.dst);
        if (const OutputBody* o = outputs[size_t(task.layer)]) (*o)(task.dst);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      bool more = false;
      try {
        std::vector<Task> ready;
        // A layer that finishes after another has failed does not pass its output on.
        if (error)
          fail(error);
        else if (!failure)
          toSuccessors(task.layer, task.dst, ready);
        // Drops this task's vectors as soon as the successors have theirs, before the next layer
        // is chosen.
        task = Task();
        more = keepFirst(ready, task);
      } catch (...) {
        fail(std::current_exception());
        queue.clear();
      }
      // Leaves with the lock held, so the caller can update the active count before another thread
      // sees the state.
      if (!more) return;
      lock.unlock();
    }
  }

  void helper(Task task) {
    // Starts unlocked, as work expects, and owns the lock once work returns.
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    work(std::move(task), lock);
    --active;
    // Wakes run, which may be waiting for the last helper to finish.
    changed.notify_all();
  }

  const PlainGraph& graph;
  // Indexed by layer; a null entry means that no results are copied out after that layer.
  const std::vector<const OutputBody*>& outputs;
  std::mutex mutex;
  std::condition_variable changed;
  // Indexed like the graph's joins, with one queue for each port.
  std::vector<std::array<std::deque<TensorVector>, MAX_NUM_NODE_PORTS>> ports;
  std::deque<Task> queue;
  const int limit;
  int active = 1;  // threads inside work(), the caller's included
  // Finished helpers stay in here until run joins them, so there can be more entries than limit.
  std::vector<std::thread> threads;
  std::exception_ptr failure;
};

void PlainGraph::run(const std::vector<std::pair<int, TensorVector>>& feeds,
                     const std::vector<const OutputBody*>& outputs) const {
  if (outputs.size() != _nodes.size()) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  Run r(*this, outputs);
  std::unique_lock<std::mutex> lock(r.mutex);
  // The ports nobody feeds get the empty vector the flow graph's source node sends them.
  for (size_t j = 0; j < _joins.size(); ++j)
    for (int p = _joins[j].body.ports; p < MAX_NUM_NODE_PORTS; ++p)
      r.ports[j][size_t(p)].push_back(TensorVector());
  // All feeds are checked before the first layer starts, so throwing here leaves no thread to
  // join.
  for (const auto& feed : feeds)
    if (feed.first < 0 || size_t(feed.first) >= _nodes.size())
      ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
  Run::Task task;
  bool have = false;
  try {
    std::vector<Run::Task> ready;
    // A fed layer gets its vector directly, without going through its joins. All feeds are made
    // ready before one is started, so keepFirst can spread them over threads.
    for (const auto& feed : feeds) r.toLayer(feed.first, feed.second, ready);
    have = r.keepFirst(ready, task);
  } catch (...) {
    // Recorded rather than thrown, because helpers may already be running and have to be waited
    // for below.
    r.fail(std::current_exception());
    r.queue.clear();
  }
  // The calling thread works as well: it runs its task, takes queued ones, and sleeps only when
  // the queue is empty while helpers are still active.
  for (;;) {
    if (have) {
      lock.unlock();
      r.work(std::move(task), lock);
      have = false;
    }
    if (!r.queue.empty()) {
      task = std::move(r.queue.front());
      r.queue.pop_front();
      have = true;
      continue;
    }
    // The count includes this thread, so 1 with an empty queue means that no helper is left to
    // produce more work.
    if (r.active == 1) break;
    r.changed.wait(lock);
  }
  lock.unlock();
  // Must come before the rethrow: destroying a thread that has not been joined terminates the
  // process, and the helpers use r until they end.
  for (std::thread& t : r.threads) t.join();
  if (r.failure) std::rethrow_exception(r.failure);
}

}  // namespace zu
