#include "zu_core/zu_shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/zu_test_streams.h"

namespace {

using zu::SharedPtr;

// Counts live instances, so a test sees exactly when an object is destroyed.
struct Tracked {
  static int live;
  explicit Tracked(int v = 0) : value(v) { ++live; }
  ~Tracked() { --live; }
  int value;
};
int Tracked::live = 0;

// A list node: the only other reference to the next node may live inside this one.
struct Node {
  static int live;
  Node() { ++live; }
  ~Node() { --live; }
  SharedPtr<Node> next;
  int id = 0;
};
int Node::live = 0;

TEST(SharedPtr, LastReferenceDestroysTheObject) {
  {
    SharedPtr<Tracked> a = SharedPtr<Tracked>::create(5);
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(a.useCount(), 1u);
    SharedPtr<Tracked> b(a);
    SharedPtr<Tracked> c;
    c = b;
    EXPECT_EQ(a.useCount(), 3u);
    EXPECT_EQ(c->value, 5);
    a.reset();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.useCount(), 0u);
    b.reset();
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(c.useCount(), 1u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SharedPtr, ResetFromTheSameObjectThroughAnotherCounterIsAnAssertion) {
  SharedPtr<Tracked> a = SharedPtr<Tracked>::create(1);
  // A second counter block over the same object can only come from a fault; build one by
  // bending the bits of a second pointer.
  SharedPtr<Tracked> b = SharedPtr<Tracked>::create(2);
  struct Raw { uint32_t* counter; Tracked* object; };
  static_assert(sizeof(Raw) == sizeof(SharedPtr<Tracked>), "layout {counter, object}");
  Raw raw;
  std::memcpy(&raw, static_cast<void*>(&b), sizeof(raw));
  Tracked* own = raw.object;
  raw.object = a.get();
  std::memcpy(static_cast<void*>(&b), &raw, sizeof(raw));
  const zu::Exception e = zutest::thrown([&] { a.reset(b); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION);
  EXPECT_STREQ(e.message(), "Assertion failed: _p_counter == ptr._p_counter");
  EXPECT_NE(std::string(e.fullText()).find("in function reset"), std::string::npos);
  EXPECT_EQ(a.useCount(), 1u);
  raw.object = own;
  std::memcpy(static_cast<void*>(&b), &raw, sizeof(raw));
  // The same pointer, or two nulls, change nothing.
  a.reset(a);
  EXPECT_EQ(a.useCount(), 1u);
  SharedPtr<Tracked> n1, n2;
  EXPECT_NO_THROW(n1.reset(n2));
}

TEST(SharedPtr, ResetToAPointerOwnedByTheReleasedObject) {
  // a -> node 1 -> node 2, and a holds the only reference to node 1. Replacing a by node 1's
  // next must take the new reference before node 1 (and with it the argument) is destroyed.
  {
    SharedPtr<Node> a = SharedPtr<Node>::create();
    a->id = 1;
    a->next = SharedPtr<Node>::create();
    a->next->id = 2;
    EXPECT_EQ(Node::live, 2);
    a.reset(a->next);
    EXPECT_EQ(Node::live, 1);
    EXPECT_EQ(a->id, 2);
    EXPECT_EQ(a.useCount(), 1u);
    // The same through assignment.
    a->next = SharedPtr<Node>::create();
    a->next->id = 3;
    a = a->next;
    EXPECT_EQ(a->id, 3);
    EXPECT_EQ(Node::live, 1);
  }
  EXPECT_EQ(Node::live, 0);
}

TEST(SharedPtr, ThrowingConstructorLeavesNothingBehind) {
  struct Throws {
    Throws() { throw std::runtime_error("no"); }
  };
  EXPECT_THROW(SharedPtr<Throws>::create(), std::runtime_error);  // ASan reports any leak
}

TEST(SharedPtr, DerivedObjectIsDestroyedThroughItsBase) {
  struct Base {
    virtual ~Base() = default;
    virtual int kind() const { return 0; }
  };
  struct Derived : Base {
    explicit Derived(int v) : tracked(v) {}
    int kind() const override { return tracked.value; }
    Tracked tracked;
  };
  {
    SharedPtr<Base> p = SharedPtr<Base>::createAs<Derived>(7);
    EXPECT_EQ(p->kind(), 7);
    EXPECT_EQ(Tracked::live, 1);
    SharedPtr<Base> copy = p;
    EXPECT_EQ(p.useCount(), 2u);
  }
  EXPECT_EQ(Tracked::live, 0);  // the derived destructor ran
}

TEST(SharedPtr, CopiesOnManyThreads) {
  SharedPtr<Tracked> shared = SharedPtr<Tracked>::create(9);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        SharedPtr<Tracked> copy(shared);
        SharedPtr<Tracked> other;
        other = copy;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.useCount(), 1u);
  shared.reset();
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
