/*
 * Turns an ordered list of layers into a runnable graph by matching output names to input names,
 * and runs it forward for the outputs a caller asks for. Layers are added singly or read from a
 * model stream; a build then creates the nodes, links them and refuses cycles. Each forward hangs
 * temporary output bodies on the graph, feeds tensors, waits for the end and takes the bodies off
 * again. The same steps serve two engines, TBB flow nodes and plain threads, chosen at build time.
 * Adding a layer invalidates the build, which must then be repeated before the next forward.
 */
#include "zu_cnn/zu_net.h"

#include <exception>
#include <ios>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "zu_cnn/zu_cnn_graph.h"
#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_file_binary_stream.h"

namespace zu {

namespace {

// The built-in layer classes get their factories before the first model is read, so that a
// model of them loads whoever reads it; factories a caller set before are kept, and what a
// caller changes afterwards stays as it is.
void registerBuiltInLayersOnce() {
  static std::once_flag once;
  std::call_once(once, [] { registerCnnLayers(); });
}

struct OutputLocation {
  int layer;
  int port;
};

// One output node of the current forward: its result and the first name it serves.
struct PendingOutput {
  SharedPtr<OutputResult> result;
  std::string name;
};

// Runs a file operation and reports its failures with the path: zu::Exceptions keep their code
// and message (chained), other exceptions become read or write errors.
template <typename F>
void withPath(bool saving, const std::string& path, F&& operation) {
  const char* verb = saving ? "save" : "load";
  const uint32_t code = saving ? ZU_STATUS_WRITE_ERROR : ZU_STATUS_READ_ERROR;
  try {
    operation();
  } catch (const Exception& e) {
    throw Exception(&e, e.code(), verb, __FILE__, __LINE__, "%s", e.message());
  } catch (const std::ios_base::failure&) {
    throw Exception(nullptr, code, verb, __FILE__, __LINE__, "Failed to %s \"%s\"", verb,
                    path.c_str());
  } catch (const std::exception& e) {
    throw Exception(nullptr, code, verb, __FILE__, __LINE__,
                    "Failed to %s \"%s\" due to exception: %s", verb, path.c_str(), e.what());
  } catch (...) {
    throw Exception(nullptr, code, verb, __FILE__, __LINE__,
                    "Failed to %s \"%s\" due to unknown exception", verb, path.c_str());
  }
}

}  // namespace

struct Net::Impl {
  // Declared first, destroyed last: the nodes below go before the graph they belong to.
  tbb::task_group_context context;
  // The graph is constructed outside this arena; the reset() calls made inside arena.execute()
  // attach it here, so that its tasks run on this arena's threads.
  tbb::task_arena arena;
  tbb::flow::graph graph{context};
  std::unique_ptr<SourceNode> source;
  std::vector<LayerRecord> records;
  // The graph on plain threads, when the network was built in that mode (no flow nodes then),
  // and the output bodies of the current forward.
  bool plain = false;
  PlainGraph plainGraph;
  std::vector<std::unique_ptr<OutputBody>> plainOutputs;
  bool built = false;
  // A name given by several layers or ports maps to the one added last, which is the one a forward
  // delivers.
  std::unordered_map<std::string, OutputLocation> outputs;
  std::vector<SharedPtr<ILayer>> layers;
  SharedPtr<TensorPool> pool = SharedPtr<TensorPool>::create();

  ~Impl() {
    pool.reset();
    graph.wait_for_all();
    clearGraph();
  }

  // Drops the nodes but keeps layers and outputs, from which build() can start again. The records
  // go before the source, since their concat nodes were made against it.
  void clearGraph() {
    built = false;
    records.clear();
    source.reset();
    plainGraph.clear();
    plainOutputs.clear();
  }

  void clearAll() {
    clearGraph();
    outputs.clear();
    layers.clear();
  }

  // Builds from scratch each time, and the execution mode is read only here: changing it affects a
  // net at its next build. built becomes true only once linking has passed, and a failure halfway
  // removes the partial graph, so no forward can run on it.
  void build() {
    clearGraph();
    plain = getGraphExecution() == GRAPH_PLAIN_THREADS;
    try {
      if (plain)
        buildPlain();
      else
        arena.execute([&] { buildFlow(); });
    } catch (...) {
      clearGraph();
      throw;
    }
    built = true;
  }

  void buildFlow() {
    graph.reset();
    source = makeSourceNode(graph);
    records.resize(layers.size());
    for (size_t k = 0; k < layers.size(); ++k) {
      LayerRecord& r = records[k];
      const size_t inputs = layers[k]->srcNames().size();
      r.linked.assign(inputs, false);
      // Only a layer with two or more inputs gets a concat node, whose topConcat feeds the layer
      // node; other layers are reached without one.
      if (inputs >= 2) r.concat = makeConcatNode(graph, *source, int(inputs));
      r.node = makeLayerNode(graph, pool, layers[k]);
      if (r.concat) tbb::flow::make_edge(*r.concat->topConcat, *r.node);
    }
    // Linking waits until all nodes exist, because a name may be consumed by a layer that stands
    // earlier in the list than its producer.
    link();
  }

  void buildPlain() {
    records.resize(layers.size());
    for (size_t k = 0; k < layers.size(); ++k) {
      const size_t inputs = layers[k]->srcNames().size();
      records[k].linked.assign(inputs, false);
      plainGraph.addLayer(pool, layers[k], int(inputs));
    }
    link();
  }

  // Each output name feeds the first not yet linked input of that name, in layer order.
  void link() {
    const size_t n = layers.size();
    std::vector<size_t> remaining(n);
    std::vector<std::vector<size_t>> successors(n);
    for (size_t k = 0; k < n; ++k) remaining[k] = layers[k]->srcNames().size();
    for (size_t j = 0; j < n; ++j) {
      // Since one entry links one input, a tensor read by two layers must be listed twice by its
      // producer. With dstNames {"x", "x"} in layer 0 and layers 1 and 2 both reading "x", the
      // first entry takes layer 1, the second finds that input linked and takes layer 2. With a
      // single "x", layer 2 stays open and the check below throws.
      for (const std::string& name : layers[j]->dstNames()) {
        // A name that matches no open input is no error; if it is not empty, a forward can still
        // ask for it.
        for (size_t k = 0; k < n; ++k) {
          if (k == j || remaining[k] == 0) continue;
          const std::vector<std::string>& in = layers[k]->srcNames();
          size_t u = 0;
          while (u < in.size() && (records[k].linked[u] || in[u] != name)) ++u;
          if (u == in.size()) continue;
          if (plain)
            plainGraph.link(int(j), int(k), int(u));
          else
            linkNodes(records[j], records[k], int(u));
          records[k].linked[u] = true;
          --remaining[k];
          successors[j].push_back(k);
          break;
        }
      }
    }
    // The forward feeds the first layer; every other input must have a producer.
    for (size_t k = 1; k < n; ++k)
      for (size_t u = 0; u < records[k].linked.size(); ++u)
        if (!records[k].linked[u])
          ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
                   "Input \"%s\" of layer %zu is not produced by any layer.",
                   layers[k]->srcNames()[u].c_str(), k);
    checkAcyclic(successors);
  }

  // A cycle would keep the graph running forever.
  static void checkAcyclic(const std::vector<std::vector<size_t>>& successors) {
    const size_t n = successors.size();
    std::vector<int> state(n, 0);  // 0 unseen, 1 on the path, 2 done
    // Depth-first walk with its own stack, so a long chain of layers cannot exhaust the call
    // stack. Each entry holds a layer and the position of the successor to visit next.
    std::vector<std::pair<size_t, size_t>> stack;
    for (size_t start = 0; start < n; ++start) {
      if (state[start] != 0) continue;
      stack.push_back({start, 0});
      state[start] = 1;
      while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second == successors[top.first].size()) {
          state[top.first] = 2;
          stack.pop_back();
          continue;
        }
        // Advances the entry before the push below, because push_back may reallocate the stack and
        // leave top dangling.
        const size_t next = successors[top.first][top.second++];
        // Reaching a layer that is still on the path closes a cycle: with edges 0 to 1, 1 to 2 and
        // 2 to 1, layer 2 meets layer 1 in state 1. In a diamond, where 1 and 2 both lead to 3,
        // the second arrival finds 3 done and goes on.
        if (state[next] == 1)
          ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "The tensor names of layer %zu form a cycle.",
                   next);
        if (state[next] == 0) {
          state[next] = 1;
          stack.push_back({next, 0});
        }
      }
    }
  }

  // Output nodes for one forward: dst[i] receives the tensor named names[i].
  std::vector<PendingOutput> setOutputGraph(TensorVector& dst,
                                            const std::vector<std::string>& names) {
    dst.clear();
    for (size_t i = 0; i < names.size(); ++i) dst.pushBack(pool->take());
    struct Group {
      std::vector<std::string> names;
      std::vector<int> ports;
      SharedPtr<OutputResult> result;
    };
    // One group per layer, so names from the same layer share a single output node. For names
    // {"b", "a", "c"}, with b at layer 5 and a and c at ports 0 and 1 of layer 2, order becomes
    // {5, 2} and group 2 holds ports {0, 1} with dst[1] and dst[2].
    std::vector<Group> groups(layers.size());
    std::vector<int> order;
    for (size_t i = 0; i < names.size(); ++i) {
      const OutputLocation& at = outputs.at(names[i]);
      Group& g = groups[size_t(at.layer)];
      if (g.result.isNull()) {
        g.result = SharedPtr<OutputResult>::create();
        order.push_back(at.layer);
      }
      g.names.push_back(names[i]);
      g.ports.push_back(at.port);
      g.result->tensors.pushBack(dst[uint32_t(i)]);
    }
    std::vector<PendingOutput> pending;
    if (plain) {
      plainOutputs.clear();
      plainOutputs.resize(layers.size());
      for (int l : order) {
        Group& g = groups[size_t(l)];
        plainOutputs[size_t(l)].reset(new OutputBody(g.names, g.ports, g.result));
        pending.push_back({g.result, g.names[0]});
      }
      return pending;
    }
    for (int l : order) {
      Group& g = groups[size_t(l)];
      LayerRecord& r = records[size_t(l)];
      if (!r.node) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed");
      r.output = makeOutputNode(graph, OutputBody(g.names, g.ports, g.result));
      tbb::flow::make_edge(*r.node, *r.output);
      pending.push_back({g.result, g.names[0]});
    }
    return pending;
  }

  // After every forward: the output nodes go and the nodes' queues are emptied, so nothing of
  // this forward meets the next one.
  void finishForward() {
    if (plain) {
      plainOutputs.clear();
      return;
    }
    for (LayerRecord& r : records) {
      if (!r.output) continue;
      // The edge goes first: the layer node outlives the output node and would otherwise keep
      // sending to a destroyed one.
      if (r.node) tbb::flow::remove_edge(*r.node, *r.output);
      r.output.reset();
    }
    // The permanent edges survive this reset. It also clears a cancellation left by an exception
    // in a node, without which the next forward would not run.
    arena.execute([&] { graph.reset(); });
  }

  void run(const std::vector<std::pair<int, TensorVector>>& feeds) {
    if (plain) {
      std::vector<const OutputBody*> outs(layers.size(), nullptr);
      for (size_t k = 0; k < plainOutputs.size() && k < outs.size(); ++k)
        outs[k] = plainOutputs[k].get();
      plainGraph.run(feeds, outs);
      return;
    }
    arena.execute([&] {
      source->try_put(true);
      for (const auto& feed : feeds) records[size_t(feed.first)].node->try_put(feed.second);
      // Blocks until no task is left, and rethrows here what a node body threw, so that forward()
      // sees it.
      graph.wait_for_all();
    });
  }

  void forward(const std::vector<std::pair<int, TensorVector>>& feeds, TensorVector& dst,
               const std::vector<std::string>& names) {
    try {
      const std::vector<PendingOutput> pending = setOutputGraph(dst, names);
      run(feeds);
      // A zero count means that the layer was not reached, for instance when layer 5 is fed and a
      // name of layer 2 before it is requested.
      for (const PendingOutput& p : pending)
        if (p.result->fired.load() == 0)
          ZU_THROW(ZU_STATUS_NO_DATA, "Output \"%s\" was not produced.", p.name.c_str());
    } catch (const Exception& e) {
      // The temporary outputs are taken off on failure too, and dst is emptied so that the caller
      // does not get tensors only partly filled.
      finishForward();
      dst.clear();
      throw Exception(nullptr, e.code(), "forward", __FILE__, __LINE__,
                      "Failure Net::forward(): %s", e.message());
    } catch (const std::exception& e) {
      finishForward();
      dst.clear();
      throw Exception(nullptr, ZU_STATUS_STD_EXCEPTION, "forward", __FILE__, __LINE__,
                      "Failure Net::forward(): %s", e.what());
    }
    finishForward();
  }

  void checkOutputNames(const std::vector<std::string>& names) const {
    if (names.empty())
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
               "Failure Net::forward(...): \"names\" doesn't contain any elements.");
    for (const std::string& name : names)
      if (outputs.find(name) == outputs.end())
        ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
                 "Failure Net::forward(...): Output layer \"%s\" not found in graph",
                 name.c_str());
  }

  void checkBuilt() const {
    // Loading a model without layers builds without an error, so the list is checked as well as
    // the flag.
    if (!built || layers.empty())
      ZU_THROW(ZU_STATUS_UNINITIALIZED, "Failure Net::forward(...): Net is not initialized.");
  }
};

Net::Net() : _impl(new Impl()) {}

Net::~Net() { delete _impl; }

void Net::addLayer(SharedPtr<ILayer> layer) {
  if (layer.isNull())
    ZU_THROW(ZU_STATUS_NULL, "Failure in Net::addLayer(...): parameter 'p_layer' is null");
  // The old graph does not know the new layer; completeConstruction() must run before the next
  // forward.
  _impl->built = false;
  _impl->layers.push_back(layer);
  const int index = int(_impl->layers.size() - 1);
  const std::vector<std::string>& names = layer->dstNames();
  // Unnamed outputs are left out but still count as ports: dstNames {"", "b"} puts b at port 1.
  for (size_t p = 0; p < names.size(); ++p)
    if (!names[p].empty()) _impl->outputs[names[p]] = OutputLocation{index, int(p)};
}

void Net::completeConstruction() {
  if (_impl->layers.empty())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Net::completeConstruction(): Net is not initialized.");
  _impl->build();
}

const TensorLayout& Net::srcLayout() const {
  if (_impl->layers.empty())
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Failure in Net::srcLayout(): Net is not initialized.");
  return _impl->layers[0]->srcLayout();
}

void Net::getDstNames(std::vector<std::string>& names) const {
  if (_impl->layers.empty())
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Failure: Net is not contained any layers.");
  try {
    names.clear();
    for (const SharedPtr<ILayer>& l : _impl->layers)
      for (const std::string& name : l->dstNames()) {
        bool seen = false;
        // Repeats are normal, as a producer lists a name once per consumer; the caller gets each
        // name once, in order of first appearance.
        for (const std::string& have : names) seen = seen || have == name;
        if (!seen) names.push_back(name);
      }
  } catch (const Exception& e) {
    throw Exception(nullptr, e.code(), "getDstNames", __FILE__, __LINE__,
                    "Failure: Net::getDstNames()");
  }
}

void Net::setDeviceIndex(const DeviceContext& context) {
  if (context.type != 0 || context.index != 0)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "GPU mode is unsupported in your configuration.");
}

void Net::forward(const TensorVector& src, TensorVector& dst,
                  const std::vector<std::string>& names) {
  _impl->checkBuilt();
  if (src.size() != 1)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure Net::forward(...): \"src\" must contain 1 element for this overloading.");
  _impl->checkOutputNames(names);
  _impl->forward({{0, src}}, dst, names);
}

void Net::forward(const TensorVector& src, const std::vector<std::string>& srcNames,
                  TensorVector& dst, const std::vector<std::string>& names) {
  _impl->checkBuilt();
  if (src.size() == 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure Net::forward(...): \"src\" must contain 1 or more elements.");
  if (names.empty())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure Net::forward(...): \"names\" doesn't contain any elements.");
  if (srcNames.size() != src.size())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure Net::forward(...): size of \"src_names\" should be equal to size of "
             "\"src\"");
  std::vector<std::pair<int, TensorVector>> feeds;
  for (size_t i = 0; i < srcNames.size(); ++i) {
    // Source names are looked up among the outputs: a tensor given under a name goes into the
    // layer that produces this name, not into a layer that reads it. If "conv" is an output of
    // layer 3, src[i] is what layer 3 gets as its input.
    const auto at = _impl->outputs.find(srcNames[i]);
    if (at == _impl->outputs.end())
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
               "Failure Net::forward(...): Input layer \"%s\" not found in graph",
               srcNames[i].c_str());
    TensorVector one;
    one.pushBack(src[uint32_t(i)]);
    feeds.push_back({at->second.layer, one});
  }
  _impl->checkOutputNames(names);
  _impl->forward(feeds, dst, names);
}

// A failure at any point, a bad header included, leaves the net empty rather than with its former
// layers.
void Net::load(IBinaryStream& stream, int weightPrecision) {
  registerBuiltInLayersOnce();
  try {
    readModelHeader(stream);
    _impl->clearAll();
    while (!stream.peek()) addLayer(loadLayer(stream, weightPrecision));
    _impl->build();
  } catch (...) {
    _impl->clearAll();
    throw;
  }
}

void Net::load(const std::string& path, int weightPrecision) {
  try {
    withPath(false, path, [&] {
      FileStream file;
      file.open(path, STREAM_MODE_INPUT);
      EncryptedStream model;
      model.attach(&file, modelFileKey());
      load(model, weightPrecision);
      model.close();
    });
  } catch (...) {
    _impl->clearAll();
    throw;
  }
}

void Net::load(const std::string& containerPath, const std::string& streamKey,
               int weightPrecision) {
  try {
    withPath(false, containerPath, [&] {
      FileStream file;
      file.open(containerPath, STREAM_MODE_INPUT);
      EncryptedStream containerStream;
      containerStream.attach(&file, modelFileKey());
      Container container;
      container.load(containerStream);
      // Two levels of encryption are undone: that of the container as a whole, then that of the
      // model stream stored in it, both with modelFileKey().
      SharedPtr<MemoryStream> stored = container.openStream(streamKey);
      {
        EncryptedStream model;
        model.attach(stored.get(), modelFileKey());
        load(model, weightPrecision);
      }
      containerStream.close();
    });
  } catch (...) {
    _impl->clearAll();
    throw;
  }
}

void Net::save(IBinaryStream& stream) const {
  writeModelHeader(stream);
  // Order matters, as layer 0 receives the input and link() matches names in this order.
  for (const SharedPtr<ILayer>& l : _impl->layers) saveLayer(*l, stream);
}

void Net::save(const std::string& path) const {
  withPath(true, path, [&] {
    FileStream file;
    file.open(path, STREAM_MODE_OUTPUT);
    EncryptedStream model;
    model.attach(&file, modelFileKey());
    save(model);
    model.close();
  });
}

uint32_t Net::layerCount() const { return uint32_t(_impl->layers.size()); }

const SharedPtr<ILayer>& Net::layer(uint32_t index) const {
  if (index >= _impl->layers.size())
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'index' is out of range: %u", index);
  // The reference points into the layer vector, so a later addLayer() or load() can leave it
  // dangling.
  return _impl->layers[index];
}

bool Net::findOutput(const std::string& name, int& layerIndex, int& port) const {
  const auto at = _impl->outputs.find(name);
  if (at == _impl->outputs.end()) return false;
  layerIndex = at->second.layer;
  port = at->second.port;
  return true;
}

bool Net::isBuilt() const { return _impl->built; }

}  // namespace zu
