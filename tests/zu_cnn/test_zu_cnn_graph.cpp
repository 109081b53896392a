/*
 * Exercises the network graph at two levels: node bodies are constructed and called directly to
 * pin down what they refuse, and whole networks are built and run to compare their tensors. The
 * network tests share one order: a scoped setting picks graph mode and thread count, layers are
 * added, completeConstruction wires them, and forward runs after that, several times on one net
 * where reuse matters. Expected values are worked out from the input in the test itself, so the
 * flow graph and the plain threads are held to the same exact numbers.
 */
#include "zu_cnn/zu_cnn_graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_relu_layer.h"
#include "zu_cnn/zu_split_layer.h"
#include "zu_cnn/zu_test_conv.h"
#include "zu_cnn/zu_test_layer.h"
#include "zu_cnn/zu_test_layers.h"
#include "zu_cnn/zu_test_net_layers.h"
#include "zu_cnn/zu_test_tensors.h"
#include "zu_core/zu_thread.h"

namespace {

using zu::SharedPtr;
using zu::TensorLayout;
using zu::TensorVector;
using zutest::thrown;
using Names = std::vector<std::string>;

// One call that has to throw, with the code and the text expected of it. The message is compared
// as a whole string, so a changed word in the library's text fails the row.
struct Refusal {
  const char* why;
  std::function<void()> call;
  uint32_t code;
  const char* message;
};

// The rows run in order and use EXPECT checks, so one mismatch does not hide the rows after it;
// the trace names the row that failed.
void expectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.why);
    const zu::Exception e = thrown(c.call);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_STREQ(e.message(), c.message);
  }
}

TEST(GraphBodies, ConstructionChecksItsArguments) {
  SharedPtr<zu::TensorPool> pool = SharedPtr<zu::TensorPool>::create();
  SharedPtr<zu::ILayer> layer = SharedPtr<zu::ILayer>::createAs<zutest::GraphTestLayer>();
  SharedPtr<zu::OutputResult> empty = SharedPtr<zu::OutputResult>::create();
  SharedPtr<zu::OutputResult> one = SharedPtr<zu::OutputResult>::create();
  // One result slot, so the rows that pass `one` get beyond the check for empty results and fail
  // on their names, ports or sizes.
  one->tensors.pushBack(pool->take());
  tbb::flow::graph graph;
  // The graph is declared before the join node made on it, so the node is destroyed first.
  auto join = std::unique_ptr<zu::JoinNode>(new zu::JoinNode(graph));
  auto source = zu::makeSourceNode(graph);
  // The numbers sit just outside the ranges: 0 and 5 ports for one concat body, element 4 of a
  // join whose elements count from 0, and 17 inputs where 16 is the limit. In the row on sizes,
  // two names and two ports agree with each other but not with the single result slot.
  expectRefusals({
      {"null pool", [&] { zu::FunctionBody(SharedPtr<zu::TensorPool>(), layer); },
       zu::ZU_STATUS_NULL, "Parameter 'p_tensor_pool' is null."},
      {"null layer", [&] { zu::FunctionBody(pool, SharedPtr<zu::ILayer>()); },
       zu::ZU_STATUS_NULL, "Parameter 'p_layer' is null."},
      {"no ports", [&] { zu::ConcatBody(0); }, zu::ZU_STATUS_ASSERTION,
       "Assertion failed: (port_number > 0) && (port_number <= MAX_NUM_NODE_PORTS)"},
      {"five ports", [&] { zu::ConcatBody(5); }, zu::ZU_STATUS_ASSERTION,
       "Assertion failed: (port_number > 0) && (port_number <= MAX_NUM_NODE_PORTS)"},
      {"no names", [&] { zu::OutputBody({}, {0}, one); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Parameter 'dst_names' is empty."},
      {"no ports", [&] { zu::OutputBody({"a"}, {}, one); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Parameter 'dst_ports' is empty."},
      {"no results", [&] { zu::OutputBody({"a"}, {0}, empty); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Parameter 'tensor_vector' is empty."},
      {"sizes differ", [&] { zu::OutputBody({"a", "b"}, {0, 1}, one); },
       zu::ZU_STATUS_INVALID_ARGUMENT, "Invalid ouput size."},
      {"join port 4", [&] { zu::getTupleElement(*join, 4); }, zu::ZU_STATUS_ASSERTION,
       "Assertion failed"},
      {"17 inputs", [&] { zu::makeConcatNode(graph, *source, 17); }, zu::ZU_STATUS_OUT_OF_RANGE,
       "Parameter 'port_number': 17 is exceed the limit: 16."},
  });
}

TEST(GraphBodies, ConcatAndOutputBodiesCheckWhatTheyReceive) {
  zu::TensorPool pool;
  TensorVector ready, unready;
  ready.pushBack(pool.take());
  ready[0]->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 1, 1, 1));
  unready.pushBack(pool.take());
  // Ports 0 and 1 carry a tensor with a layout, port 2 one without, and port 3 no tensor at all.
  // The port count of the body alone then decides the outcome: two ports give two tensors, three
  // reach the uninitialized one.
  zu::NodeTuple tuple(ready, ready, unready, TensorVector());
  // Only the used ports are read: the third port's tensor is never looked at for two ports.
  EXPECT_EQ(zu::ConcatBody(2)(tuple).size(), 2u);
  // The constructor refuses 0 ports, so the body is made with one and the field is cleared
  // afterwards to reach the check inside the call.
  zu::ConcatBody broken(1);
  broken.ports = 0;
  SharedPtr<zu::OutputResult> result = SharedPtr<zu::OutputResult>::create();
  result->tensors.pushBack(pool.take());
  // Both entries refer to the same tensor; port 1 is the last valid one and port 2 the first past
  // the end.
  TensorVector two = ready;
  two.pushBack(ready[0]);
  expectRefusals({
      {"an uninitialized input", [&] { zu::ConcatBody(3)(tuple); }, zu::ZU_STATUS_UNINITIALIZED,
       "Concat node receives uninitialized tensor."},
      {"no ports", [&] { broken(tuple); }, zu::ZU_STATUS_UNINITIALIZED,
       "Concat node is uninitialized."},
      {"a port past the produced tensors",
       [&] { zu::OutputBody({"c"}, {2}, result)(two); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Output node 'src' ports 2 != 1."},
  });
  // A refused call must not count as a fired output: the counter stays 0 until the accepted call
  // on port 1 raises it to 1.
  EXPECT_EQ(result->fired.load(), 0);
  zu::OutputBody({"b"}, {1}, result)(two);
  EXPECT_EQ(result->fired.load(), 1);
  // The shape is listed from the outermost dimension inwards, so the layout made with 2, 1, 1, 1
  // reads {1, 1, 1, 2}.
  EXPECT_EQ(zutest::shapeOf(result->tensors[0]->layout()), (std::vector<uint32_t>{1, 1, 1, 2}));
}

}  // namespace

namespace {

// The graph mode and the thread count for one scope.
class GraphSetting {
 public:
  // The initializers read the current values before the body changes them. Mode and thread count
  // are set through free functions, not on a net, so without the restore one test's choice would
  // carry over to the next.
  GraphSetting(zu::GraphExecution mode, int threads)
      : _mode(zu::getGraphExecution()), _threads(zu::getThreadCount()) {
    zu::setGraphExecution(mode);
    zu::setThreadCount(threads);
  }
  // Runs too when an ASSERT returns early from the test, so a failure does not leave the setting
  // behind.
  ~GraphSetting() {
    zu::setGraphExecution(_mode);
    zu::setThreadCount(_threads);
  }

 private:
  zu::GraphExecution _mode;
  int _threads;
};

const char* modeName(zu::GraphExecution m) {
  return m == zu::GRAPH_PLAIN_THREADS ? "plain threads" : "flow graph";
}

// Multiplies each element of a 2 x 2 float tensor by `factor`; factor 1 passes the values on
// unchanged. Sources come before destinations here and in graphLayer, the reverse of the order
// InputLayer, SplitLayer and ReluLayer take.
SharedPtr<zu::ILayer> scale(uint32_t factor, Names src, Names dst) {
  const TensorLayout l(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);
  return SharedPtr<zu::ILayer>::createAs<zutest::TestLayer>(l, l, factor, std::vector<float>{1.0f},
                                                            std::move(src), std::move(dst));
}

SharedPtr<zu::ILayer> graphLayer(zutest::GraphTestLayer::Mode mode, Names src, Names dst) {
  return SharedPtr<zu::ILayer>::createAs<zutest::GraphTestLayer>(mode, std::move(src),
                                                                  std::move(dst));
}

// The loop is bounded by `v` alone, so `v` must not be longer than the layout has elements. The
// layout is set first, because a tensor fresh from the pool has none to write into.
TensorVector tensorOf(zu::TensorPool& pool, const TensorLayout& l, const std::vector<float>& v) {
  TensorVector t;
  t.pushBack(pool.take());
  t[0]->reuse(l);
  for (size_t i = 0; i < v.size(); ++i) t[0]->dataAs<float>()[i] = v[i];
  return t;
}

// Input -> split -> {max pooling 2 x 2, ReLU}: both branches read the one tensor the split
// hands on, and run side by side whenever the graph runs layers in parallel.
TEST(GraphModes, SplitFeedsPoolAndReluSideBySide) {
  constexpr uint32_t w = 8, h = 6, c = 3;
  const TensorLayout in(zu::TENSOR_FLOAT_32, w, h, c, 1);
  // Width 8 and height 6 are multiples of the stride, so the 2 x 2 windows tile each plane without
  // a partial one and give 4 x 3 outputs per channel.
  zutest::Bytes pool = zutest::header0(0x04, w, h, c);
  for (int32_t v : {2, 2, 2, 2, 0, 0}) zutest::putLe(pool, uint32_t(v), 4);  // stride, kernel, pad
  zutest::putLe(pool, 0, 4);                                                // max pooling
  zu::TensorPool tensors;
  for (zu::GraphExecution mode : {zu::GRAPH_TBB_FLOW, zu::GRAPH_PLAIN_THREADS})
    for (int threads : {1, 4}) {
      SCOPED_TRACE(modeName(mode));
      SCOPED_TRACE(threads);
      // Declared before the net, so the net is built, run and destroyed under this setting and the
      // old one returns after that.
      GraphSetting setting(mode, threads);
      zu::Net net;
      net.addLayer(SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(in, Names{"data"}, Names{}));
      net.addLayer(SharedPtr<zu::ILayer>::createAs<zu::SplitLayer>(Names{"a", "b"},
                                                                   Names{"data"}));
      net.addLayer(zutest::loadRecord(zutest::record(zu::kPoolLayerTypeId, pool, {"a"}, {"pool"})));
      net.addLayer(SharedPtr<zu::ILayer>::createAs<zu::ReluLayer>(in, 0.0f, Names{"relu"},
                                                                   Names{"b"}));
      net.completeConstruction();
      // One net takes six inputs in a row, with noise given 40 to 45 in turn, so values left over
      // from an earlier round would show.
      for (uint32_t round = 0; round < 6; ++round) {
        const std::vector<float> x = zutest::noise(w * h * c, 40 + round);
        TensorVector dst;
        // Results come back in the order of the names asked for: dst[0] is the pooling, dst[1] the
        // ReLU.
        net.forward(tensorOf(tensors, in, x), dst, {"pool", "relu"});
        ASSERT_EQ(dst.size(), 2u);
        std::vector<float> wantPool, wantRelu;
        for (uint32_t ch = 0; ch < c; ++ch)
          for (uint32_t y = 0; y < h; y += 2)
            for (uint32_t xx = 0; xx < w; xx += 2) {
              // Channels lie one after another, rows within them. For ch = 1, y = 2, xx = 4 the
              // index is (1 * 6 + 2) * 8 + 4 = 68, and p[w] is the element one row below, 76.
              const float* p = &x[(ch * h + y) * w + xx];
              wantPool.push_back(std::max(std::max(p[0], p[1]), std::max(p[w], p[w + 1])));
            }
        for (float v : x) wantRelu.push_back(v > 0.0f ? v : 0.0f);
        // Exact comparison holds because both layers only pick input values or zero and do no
        // rounding.
        EXPECT_EQ(zutest::floatsOf(*dst[0]), wantPool) << round;
        EXPECT_EQ(zutest::floatsOf(*dst[1]), wantRelu) << round;
      }
    }
}

// Networks of the graph's shapes give the same tensors in both modes, with one thread and four:
// joins of three inputs (one port from the source), five (two groups) and sixteen (four groups),
// a layer's two outputs read at their ports, and inputs fed by name.
TEST(GraphModes, EveryShapeGivesTheSameTensors) {
  // Floats hold these values and their multiples up to 16 exactly, so results can be compared with
  // ==.
  const std::vector<float> x{1.0f, -2.0f, 3.0f, 0.5f};
  auto times = [](const std::vector<float>& v, float f) {
    std::vector<float> out;
    for (float e : v) out.push_back(e * f);
    return out;
  };
  // Builds data, a split into n parts, one scale per part and a join of them all. Branch i
  // multiplies by i + 1, so inputs joined in the wrong order give a different tensor.
  auto branches = [&](zu::Net& net, int n) {
    net.addLayer(scale(1, {}, {"data"}));
    Names parts, joined;
    for (int i = 0; i < n; ++i) parts.push_back("s" + std::to_string(i));
    net.addLayer(graphLayer(zutest::GraphTestLayer::SPLIT, {"data"}, parts));
    for (int i = 0; i < n; ++i) {
      net.addLayer(scale(uint32_t(i + 1), {parts[size_t(i)]}, {"b" + std::to_string(i)}));
      joined.push_back("b" + std::to_string(i));
    }
    net.addLayer(graphLayer(zutest::GraphTestLayer::JOIN, joined, {"j"}));
  };
  // The join puts its inputs one after another: for n = 3 that is x, 2x, 3x, twelve floats.
  auto joinOf = [&](int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
      for (float v : times(x, float(i + 1))) out.push_back(v);
    return out;
  };
  const struct {
    const char* name;
    std::function<void(zu::Net&)> build;
    Names srcNames;  // empty: the one-input forward
    Names names;
    // One tensor for each entry of `names`, in that order, which need not be the order the layers
    // run in.
    std::vector<std::vector<float>> want;
  } cases[] = {
      {"three inputs", [&](zu::Net& n) { branches(n, 3); }, {}, {"j", "b2"},
       {joinOf(3), times(x, 3.0f)}},
      {"five inputs", [&](zu::Net& n) { branches(n, 5); }, {}, {"j"}, {joinOf(5)}},
      {"sixteen inputs", [&](zu::Net& n) { branches(n, 16); }, {}, {"b15", "j"},
       {times(x, 16.0f), joinOf(16)}},
      {"two outputs at their ports",
       [&](zu::Net& n) {
         // The scale gives {2, -4, 6, 1}. `first` repeats it and `second` holds it plus 100;
         // asking for them in reverse shows a mix-up of ports.
         n.addLayer(scale(2, {}, {"data"}));
         n.addLayer(graphLayer(zutest::GraphTestLayer::PAIR, {"data"}, {"first", "second"}));
       },
       {}, {"second", "first"},
       {{102.0f, 96.0f, 106.0f, 101.0f}, times(x, 2.0f)}},
      {"inputs fed by name",
       [&](zu::Net& n) {
         // Both inputs hold the same values and only v is multiplied by 5, so inputs joined the
         // wrong way round would put {5, -10, 15, 2.5} first.
         n.addLayer(scale(1, {}, {"u"}));
         n.addLayer(scale(1, {}, {"v"}));
         n.addLayer(scale(5, {"v"}, {"v5"}));
         n.addLayer(graphLayer(zutest::GraphTestLayer::JOIN, {"u", "v5"}, {"j"}));
       },
       {"u", "v"}, {"j"},
       {{1.0f, -2.0f, 3.0f, 0.5f, 5.0f, -10.0f, 15.0f, 2.5f}}},
  };
  zu::TensorPool tensors;
  const TensorLayout l(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);
  for (const auto& c : cases)
    for (zu::GraphExecution mode : {zu::GRAPH_TBB_FLOW, zu::GRAPH_PLAIN_THREADS})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(modeName(mode));
        SCOPED_TRACE(threads);
        GraphSetting setting(mode, threads);
        zu::Net net;
        c.build(net);
        net.completeConstruction();
        // The second round checks that a finished run leaves the graph ready for another.
        for (int round = 0; round < 2; ++round) {
          TensorVector dst;
          if (c.srcNames.empty()) {
            net.forward(tensorOf(tensors, l, x), dst, c.names);
          } else {
            TensorVector src = tensorOf(tensors, l, x);
            // The second input is a tensor of its own with equal values, lifted out of a temporary
            // vector.
            src.pushBack(tensorOf(tensors, l, x)[0]);
            net.forward(src, c.srcNames, dst, c.names);
          }
          ASSERT_EQ(dst.size(), c.want.size());
          for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(zutest::floatsOf(*dst[uint32_t(i)]), c.want[i]) << c.names[i];
        }
      }
}

// Layers that meet: each waits until `expected` of them have arrived (or the wait runs out)
// and records how many were inside at once and on which threads they ran.
struct Meeting {
  // Guards the counters and `threads`. `expected` and `wait` are set before the forward, and the
  // test reads the results after it has returned, so neither needs the lock.
  std::mutex mutex;
  std::condition_variable arrived;
  int expected = 0;
  // `inside` falls again as layers leave and `most` keeps its peak; `arrivals` only grows, and
  // `missed` counts the waits that ran out.
  int inside = 0, most = 0, arrivals = 0, missed = 0;
  std::chrono::milliseconds wait{0};
  std::vector<std::thread::id> threads;
};

class MeetingLayer : public zu::BaseLayer {
 public:
  // The meeting is borrowed and has to outlive the layer; the test declares it before the net for
  // that reason.
  MeetingLayer(Meeting* meeting, Names src, Names dst)
      : BaseLayer(std::move(src), std::move(dst)), _meeting(meeting) {}
  void forward(const TensorVector& src, TensorVector& dst) override {
    Meeting& m = *_meeting;
    {
      std::unique_lock<std::mutex> lock(m.mutex);
      m.threads.push_back(std::this_thread::get_id());
      m.most = std::max(m.most, ++m.inside);
      ++m.arrivals;
      m.arrived.notify_all();
      // wait_for gives up the lock while it waits, which lets other branches in. The condition
      // counts arrivals and not layers inside, so a branch that leaves early cannot make it false
      // again. With two expected, the third branch finds arrivals at 3 and goes straight through.
      if (!m.arrived.wait_for(lock, m.wait, [&] { return m.arrivals >= m.expected; })) ++m.missed;
      --m.inside;
    }
    // Copied after the lock is released, so the branches do not queue up behind each other's copy.
    src[0]->copyTo(*dst[0]);
  }
  void load(zu::IBinaryStream&, int) override {}
  void save(zu::IBinaryStream&) const override {}
  uint64_t typeId() const override { return zu::kSplitLayerTypeId; }

 private:
  Meeting* _meeting;
};

// On plain threads the three branches of a split run at once, on three threads (the first on
// the thread that ran the split, here the caller's), when the thread count allows it; with two
// threads two run at once and the third after them, and one thread runs them one after another
// on the caller's. Each branch waits for as many arrivals as can run at once: a graph that ran
// fewer at once would leave a wait to run out.
TEST(PlainGraph, BranchesRunOnThreadsOfTheirOwnUpToTheThreadCount) {
  const struct {
    int threads;
    int most;    // branches inside at once
    size_t ids;  // distinct threads
  } cases[] = {
      {4, 3, 3},
      {2, 2, 2},
      {1, 1, 1},
  };
  zu::TensorPool tensors;
  const TensorLayout l(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    // A row that needs more threads than the default count is skipped, as its numbers need that
    // many to run at once.
    if (c.threads > zu::getDefaultThreadCount()) continue;
    GraphSetting setting(zu::GRAPH_PLAIN_THREADS, c.threads);
    Meeting m;
    m.expected = c.most;
    // A run with the expected overlap never waits this long; the limit keeps one with too little
    // overlap from hanging and turns it into a `missed` count.
    m.wait = std::chrono::milliseconds(10000);
    zu::Net net;
    net.addLayer(scale(1, {}, {"data"}));
    net.addLayer(graphLayer(zutest::GraphTestLayer::SPLIT, {"data"}, {"s0", "s1", "s2"}));
    for (int i = 0; i < 3; ++i)
      net.addLayer(SharedPtr<zu::ILayer>::createAs<MeetingLayer>(
          &m, Names{"s" + std::to_string(i)}, Names{"m" + std::to_string(i)}));
    net.addLayer(graphLayer(zutest::GraphTestLayer::JOIN, {"m0", "m1", "m2"}, {"j"}));
    net.completeConstruction();
    TensorVector dst;
    net.forward(tensorOf(tensors, l, {1, 2, 3, 4}), dst, {"j"});
    EXPECT_EQ(zutest::floatsOf(*dst[0]),
              (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(m.most, c.most);
    EXPECT_EQ(m.missed, 0);
    ASSERT_EQ(m.threads.size(), 3u);
    // std::unique drops only equal neighbours, so a copy of the ids is sorted first; the distance
    // to the new end is the number of distinct threads.
    std::vector<std::thread::id> ids = m.threads;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(size_t(std::unique(ids.begin(), ids.end()) - ids.begin()), c.ids);
    EXPECT_NE(std::find(m.threads.begin(), m.threads.end(), std::this_thread::get_id()),
              m.threads.end());
  }
}

// A failing branch stops the run: the forward fails with the layer's message, the other branch
// may or may not have run, and the next forward runs the whole graph again.
TEST(PlainGraph, AFailureReachesTheCallerAndTheNextForwardRuns) {
  GraphSetting setting(zu::GRAPH_PLAIN_THREADS, 4);
  zu::Net net;
  net.addLayer(scale(1, {}, {"data"}));
  net.addLayer(graphLayer(zutest::GraphTestLayer::SPLIT, {"data"}, {"a", "b"}));
  net.addLayer(graphLayer(zutest::GraphTestLayer::FAIL, {"a"}, {"checked"}));
  net.addLayer(scale(3, {"b"}, {"tripled"}));
  net.addLayer(graphLayer(zutest::GraphTestLayer::JOIN, {"checked", "tripled"}, {"j"}));
  net.completeConstruction();
  zu::TensorPool tensors;
  const TensorLayout l(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);
  // Failure and success alternate on one net, so whatever a stopped run leaves behind must not
  // disturb the good run that follows.
  for (int round = 0; round < 3; ++round) {
    TensorVector dst;
    const zu::Exception e =
        thrown([&] { net.forward(tensorOf(tensors, l, {1, -2, 3, 4}), dst, {"j"}); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    // The scale by 1 and the split pass -2 on at index 1, and that index is the one the message
    // names.
    EXPECT_STREQ(e.message(), "Failure Net::forward(): negative element 1");
    // A failed forward leaves the output vector empty, so the same one can go into the next call.
    EXPECT_EQ(dst.size(), 0u);
    net.forward(tensorOf(tensors, l, {1, 2, 3, 4}), dst, {"j"});
    EXPECT_EQ(zutest::floatsOf(*dst[0]), (std::vector<float>{1, 2, 3, 4, 3, 6, 9, 12}));
  }
  // Seventeen inputs meet in one join. Adding the layers succeeds, and the limit of 16 is enforced
  // when completeConstruction wires them.
  zu::Net wide;
  for (int i = 0; i < 17; ++i) wide.addLayer(scale(1, {}, {"i" + std::to_string(i)}));
  Names all;
  for (int i = 0; i < 17; ++i) all.push_back("i" + std::to_string(i));
  wide.addLayer(graphLayer(zutest::GraphTestLayer::JOIN, all, {"j"}));
  const zu::Exception e = thrown([&] { wide.completeConstruction(); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(e.message(), "Parameter 'port_number': 17 is exceed the limit: 16.");
}

}  // namespace
