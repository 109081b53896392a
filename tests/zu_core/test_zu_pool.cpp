/*
 * Exercises a pool of reusable objects, the counted handles it gives out, and a fixed-capacity
 * vector that often stores such handles. take() hands out the object returned last or makes a new
 * one, and the object goes back when its last handle is dropped. A pool owned through a shared
 * pointer stays alive until its owners and all its objects are gone. Tests follow this through
 * object addresses and a count of live items, and the vector tests use the same reuse order to see
 * who still holds an object.
 */
#include "zu_core/zu_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_core/zu_shared_ptr.h"
#include "zu_core/zu_static_vector.h"

namespace {

using zu::PoolPtr;
using zu::SharedPool;
using zu::SharedPtr;

struct Item {
  static std::atomic<int> live;  // objects are made and destroyed on several threads
  Item() { ++live; }
  ~Item() { --live; }
  // Set only at construction, so a value left by one user is visible to the next one that takes
  // the object.
  int state = 0;
};
std::atomic<int> Item::live{0};

using ItemPool = SharedPtr<SharedPool<Item>>;

TEST(SharedPool, ReturnedObjectIsTakenAgainLastInFirstOut) {
  ItemPool pool = ItemPool::create();
  PoolPtr<Item> a = pool->take();
  Item* first = a.get();
  a->state = 42;
  // The last handle is gone, so the object returns to the pool but is not destroyed.
  a.reset();
  PoolPtr<Item> b = pool->take();
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(b->state, 42) << "a reused object keeps the state it was returned in";
  PoolPtr<Item> c = pool->take();
  EXPECT_NE(c.get(), first);
  Item* second = c.get();
  b.reset();
  c.reset();
  // c was reset after b, so its object is on top. The handle is a temporary that ends with this
  // statement, which puts the object back before the next line takes it.
  EXPECT_EQ(pool->take().get(), second);
  EXPECT_EQ(pool->take().get(), second) << "the temporary came back before the next take";
  // Two objects were enough for all the takes, since at most two were held at the same time.
  EXPECT_EQ(Item::live, 2);
  pool.reset();
  EXPECT_EQ(Item::live, 0);
}

TEST(SharedPool, OutlivesItsOwnerUntilTheLastObjectReturns) {
  ItemPool pool = ItemPool::create();
  PoolPtr<Item> a = pool->take();
  PoolPtr<Item> b = pool->take();
  PoolPtr<Item> b2 = b;
  // Drops the only owner while two objects are out. Their handles keep the pool alive from here
  // on.
  pool.reset();
  EXPECT_EQ(Item::live, 2);
  a->state = 1;  // still usable (ASan would report a freed pool or node)
  a.reset();
  EXPECT_EQ(Item::live, 2);
  b.reset();
  EXPECT_EQ(Item::live, 2) << "b2 still holds the second object";
  b2->state = 2;
  b2.reset();
  EXPECT_EQ(Item::live, 0) << "the last return destroys the pool and every object";
}

TEST(SharedPool, HandleAssignmentAddsBeforeItDrops) {
  ItemPool pool = ItemPool::create();
  PoolPtr<Item> a = pool->take();
  Item* object = a.get();
  PoolPtr<Item>& alias = a;
  // Dropping the old reference first would take the count from 1 to 0 and return the object while
  // the handle still points to it. The next take() would then hand it out a second time.
  a = alias;  // self-assignment: the count stays 1
  EXPECT_EQ(a.get(), object);
  PoolPtr<Item> other = pool->take();
  EXPECT_NE(other.get(), object) << "self-assignment returned the object to the pool";
  other = a;  // other's first object goes back, a's is now held twice
  a.reset();
  EXPECT_EQ(other.get(), object);
  // This gets the object that other gave up in the assignment, not the shared one.
  PoolPtr<Item> c = pool->take();
  EXPECT_NE(c.get(), object) << "the object is still held by other";
  c.reset();
  other.reset();
  EXPECT_EQ(pool->take().get(), object) << "the last holder returned it";
}

// The three types below fail in their constructors in different ways: with the library's own
// exception, with a standard one and with a plain int. take() has to turn each into a library
// exception.
struct ZuThrows {
  ZuThrows() { ZU_THROW(zu::ZU_STATUS_INVALID_ARGUMENT, "bad shape %d", 3); }
};
struct StdThrows {
  StdThrows() { throw std::runtime_error("broken"); }
};
struct OtherThrows {
  OtherThrows() { throw 7; }
};

TEST(SharedPool, TakeReportsConstructorFailures) {
  {
    SharedPool<ZuThrows> pool;
    const zu::Exception e = zutest::thrown([&] { pool.take(); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message(), "bad shape 3");
    // The full text shows the whole chain: the frame added by take() and, within it, the original
    // error with its code and message preserved at the outer level.
    const std::string full = e.fullText();
    EXPECT_NE(full.find("in function take"), std::string::npos) << full;
    EXPECT_NE(full.find("in function ZuThrows"), std::string::npos) << "inner exception kept";
  }
  {
    SharedPool<StdThrows> pool;
    const zu::Exception e = zutest::thrown([&] { pool.take(); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_STD_EXCEPTION);
    EXPECT_STREQ(e.message(), "Cannot allocate object due to standard exception: broken");
  }
  {
    SharedPool<OtherThrows> pool;
    const zu::Exception e = zutest::thrown([&] { pool.take(); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_STD_EXCEPTION);
    EXPECT_STREQ(e.message(), "Cannot allocate object due to unknown exception");
  }
  // Failed takes left the pools unchanged: destroying them here frees everything (ASan).
}

TEST(SharedPool, TakeAndReturnOnManyThreadsWhileTheOwnerLetsGo) {
  ItemPool pool = ItemPool::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own owner handle, copied here before the main thread drops its own. The
    // lambda is mutable because it resets its captured copy.
    ItemPool mine = pool;
    threads.emplace_back([mine]() mutable {
      std::vector<PoolPtr<Item>> held;
      for (int i = 0; i < 2000; ++i) {
        held.push_back(mine->take());
        // At most three objects stay held per thread. The extra copy made next drops its reference
        // at the end of the round, so counts go up and down while other threads take and return.
        if (held.size() > 3) held.erase(held.begin());
        PoolPtr<Item> copy = held.back();
      }
      // The vector still holds three handles here. They are released when the lambda returns,
      // possibly to a pool that no longer has an owner.
      mine.reset();  // the owner's last handle may go while objects are out
    });
  }
  pool.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Item::live, 0);
}

// Fixed-capacity vector, with pool handles as items as the CNN runtime uses it.
TEST(StaticVector, ClearReleasesEveryHandleOnce) {
  // Declared before the vector and the handles, so it is destroyed after them and their objects
  // can still be returned.
  SharedPool<Item> pool;
  zu::StaticVector<PoolPtr<Item>, 16> v;
  v.clear();  // count 0: nothing
  EXPECT_EQ(v.size(), 0u);
  PoolPtr<Item> kept = pool.take();
  v.pushBack(kept);
  // The vector holds the only reference to this object, so clearing must return it, whereas the
  // first object is also held outside.
  v.pushBack(pool.take());
  v.pushBack(PoolPtr<Item>());  // a null handle has no pool to release on
  Item* second = v[1].get();
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  // The second object went back; the first is still held by `kept`.
  PoolPtr<Item> again = pool.take();
  EXPECT_EQ(again.get(), second);
  EXPECT_NE(again.get(), kept.get());
}

TEST(StaticVector, InsertRemoveAndLimits) {
  zu::StaticVector<uint32_t, 4> v;
  v.pushBack(10);
  v.pushBack(30);
  // Moves 30 up one place to give 10, 20, 30. The next insert, at index 3, has nothing to move.
  v.insert(20, 1);
  v.insert(40, 3);  // index equal to the count appends
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ((std::vector<uint32_t>{v[0], v[1], v[2], v[3]}), (std::vector<uint32_t>{10, 20, 30, 40}));

  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* message;
  };
  const char* kFull = "No room for new element. StaticVector is full.";
  // The vector is full in every row, yet inserting at 5 reports the index and not the capacity, so
  // the index is checked first. Index 4 equals the count: valid for an insert, but out of range
  // for a removal.
  const Case cases[] = {
      {"push full", [&] { v.pushBack(1); }, zu::ZU_STATUS_CAPACITY_EXCEEDED, kFull},
      {"insert full", [&] { v.insert(1, 0); }, zu::ZU_STATUS_CAPACITY_EXCEEDED, kFull},
      {"insert past count", [&] { v.insert(1, 5); }, zu::ZU_STATUS_OUT_OF_RANGE, "Parameter 'index' is out of range: 5"},
      {"remove at count", [&] { v.remove(4); }, zu::ZU_STATUS_OUT_OF_RANGE, "Parameter 'index' is out of range: 4"},
  };
  for (const Case& c : cases) {
    const zu::Exception e = zutest::thrown(c.call);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  EXPECT_EQ(v.size(), 4u);
  v.remove(0);
  // The first removal shifted the rest to 20, 30, 40, so index 1 now means 30.
  v.remove(1);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], 20u);
  EXPECT_EQ(v[1], 40u);
  // The shift moves 20 into slot 1, so the value 40 has to be read before the items are moved.
  // Reading it afterwards would insert 20.
  v.insert(v[1], 0);  // an item of the vector itself
  EXPECT_EQ((std::vector<uint32_t>{v[0], v[1], v[2]}), (std::vector<uint32_t>{40, 20, 40}));

  zu::StaticVector<uint32_t, 4> w;
  w.pushBack(7);
  w = v;  // clears the target, then copies
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], 40u);
}

TEST(StaticVector, CopiesHoldTheirOwnReferences) {
  SharedPool<Item> pool;
  Item* object = nullptr;
  {
    zu::StaticVector<PoolPtr<Item>, 16> a;
    a.pushBack(pool.take());
    object = a[0].get();
    zu::StaticVector<PoolPtr<Item>, 16> b(a);
    a.clear();
    PoolPtr<Item> probe = pool.take();
    EXPECT_NE(probe.get(), object) << "b still holds it";
    // The object now has a reference in each vector, so removing it from b leaves a as its only
    // holder.
    a.insert(b[0], 0);
    b.remove(0);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(a[0].get(), object);
  }
  // Locals end in reverse order: the probe first, then b, then a. The object held by a is
  // therefore returned last and is the first to be taken again.
  EXPECT_EQ(pool.take().get(), object);
}

}  // namespace
