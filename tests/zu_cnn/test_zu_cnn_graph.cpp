#include "zu_cnn/zu_cnn_graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_test_net_layers.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::SharedPtr;
using zu::TensorVector;
using zutest::thrown;

struct Refusal {
  const char* why;
  std::function<void()> call;
  uint32_t code;
  const char* message;
};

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
  one->tensors.pushBack(pool->take());
  tbb::flow::graph graph;
  auto join = std::unique_ptr<zu::JoinNode>(new zu::JoinNode(graph));
  auto source = zu::makeSourceNode(graph);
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
  zu::NodeTuple tuple(ready, ready, unready, TensorVector());
  // Only the used ports are read: the third port's tensor is never looked at for two ports.
  EXPECT_EQ(zu::ConcatBody(2)(tuple).size(), 2u);
  zu::ConcatBody broken(1);
  broken.ports = 0;
  SharedPtr<zu::OutputResult> result = SharedPtr<zu::OutputResult>::create();
  result->tensors.pushBack(pool.take());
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
  EXPECT_EQ(result->fired.load(), 0);
  zu::OutputBody({"b"}, {1}, result)(two);
  EXPECT_EQ(result->fired.load(), 1);
  EXPECT_EQ(zutest::shapeOf(result->tensors[0]->layout()), (std::vector<uint32_t>{1, 1, 1, 2}));
}

}  // namespace
