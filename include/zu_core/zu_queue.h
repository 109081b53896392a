// zu::Queue<T>: a bounded first-in first-out ring buffer shared between threads.
//
// The ring, its count and its head are guarded by one zu::Mutex; a consumer waits on the
// not-empty event, which every push signals, and every pop or clear signals the not-full event
// for a producer that waits. Pushing never waits (a full queue refuses the element); popping
// waits up to a time limit. A queue of capacity 0 (default-constructed) refuses every push and
// pop until init() gives it a capacity. Elements are copied in and moved out.
#ifndef ZU_CORE_ZU_QUEUE_H
#define ZU_CORE_ZU_QUEUE_H

#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "zu_core/zu_event.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_mutex.h"

namespace zu {

template <typename T>
class Queue {
 public:
  // Largest capacity whose ring fits 32-bit byte counts.
  static constexpr uint32_t kMaxCapacity = uint32_t(UINT32_MAX / sizeof(T));

  Queue() = default;
  explicit Queue(uint32_t capacity) { init(capacity); }
  ~Queue() {
    destroyAll();
    ::operator delete(_items);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Drops every pending element and gives the queue a new ring of `capacity` elements. A
  // capacity of 0 or above kMaxCapacity throws ZU_STATUS_OUT_OF_RANGE; a failed allocation
  // ZU_STATUS_OUT_OF_MEMORY, leaving the queue empty with its old capacity.
  void init(uint32_t capacity) {
    if (capacity < 1 || capacity > kMaxCapacity)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid capacity value: %u", capacity);
    LockGuard<Mutex> guard(_mutex);
    destroyAll();
    _init(capacity);
  }

  // Appends a copy of the element and wakes a waiting consumer; false when the queue is full.
  bool tryPush(const T& element) {
    LockGuard<Mutex> guard(_mutex);
    if (_capacity == 0)
      ZU_THROW(ZU_STATUS_UNINITIALIZED,
               "Queue isn't initialized. Call 'init' or use constructor with 'capacity'");
    if (_count == _capacity) return false;
    ZU_ASSERT(_count < _capacity);
    new (&_items[(_head + _count) % _capacity]) T(element);
    ++_count;
    _notEmpty.signal();
    return true;
  }

  // Appends a copy of the element, first dropping the oldest one when the queue is full, and
  // wakes a waiting consumer; true when an element was dropped. Both steps happen under one
  // hold of the lock, so a concurrent pop never makes it drop more than one.
  bool pushDroppingOldest(const T& element) {
    LockGuard<Mutex> guard(_mutex);
    if (_capacity == 0)
      ZU_THROW(ZU_STATUS_UNINITIALIZED,
               "Queue isn't initialized. Call 'init' or use constructor with 'capacity'");
    const bool dropped = _count == _capacity;
    if (dropped) {
      _items[_head].~T();
      _head = (_head + 1) % _capacity;
      --_count;
    }
    ZU_ASSERT(_count < _capacity);
    new (&_items[(_head + _count) % _capacity]) T(element);
    ++_count;
    _notEmpty.signal();
    return dropped;
  }
  // Moves the oldest element out. An empty queue: timeoutMs 0 returns false at once, a
  // positive timeout waits up to that many milliseconds, a negative one without limit.
  bool tryPop(T& element, int32_t timeoutMs) {
    LockGuard<Mutex> guard(_mutex);
    if (_capacity == 0)
      ZU_THROW(ZU_STATUS_UNINITIALIZED,
               "Queue is't initialized. Call 'init' or use constructor with 'capacity'");
    if (_count == 0) {
      if (timeoutMs == 0) return false;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (_count == 0) {
        int32_t wait = -1;
        if (timeoutMs > 0) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
          if (left <= 0) return false;
          wait = static_cast<int32_t>(left);
        }
        guard.unlockWaitAndLock(_notEmpty, wait);
      }
    }
    ZU_ASSERT(0 < _count);
    T& front = _items[_head];
    element = std::move(front);
    front.~T();
    _head = (_head + 1) % _capacity;
    --_count;
    _notFull.signal();
    return true;
  }

  // Drops every pending element (the capacity stays) and wakes a waiting producer.
  void clear() {
    LockGuard<Mutex> guard(_mutex);
    destroyAll();
    _notFull.signal();
  }

  uint32_t size() {
    LockGuard<Mutex> guard(_mutex);
    return _count;
  }
  uint32_t capacity() {
    LockGuard<Mutex> guard(_mutex);
    return _capacity;
  }

 private:
  void _init(uint32_t capacity) {
    T* items = static_cast<T*>(::operator new(sizeof(T) * size_t(capacity), std::nothrow));
    if (items == nullptr)
      ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Cannot allocate queue due to out of memory.");
    ::operator delete(_items);
    _items = items;
    _capacity = capacity;
  }

  void destroyAll() {
    for (uint32_t i = 0; i < _count; ++i) _items[(_head + i) % _capacity].~T();
    _count = 0;
    _head = 0;
  }

  Mutex _mutex;
  Event _notEmpty;
  Event _notFull;
  T* _items = nullptr;
  uint32_t _capacity = 0;
  uint32_t _count = 0;
  uint32_t _head = 0;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_QUEUE_H
