// Object pools: zu::SharedPool<T> hands out reusable objects as zu::PoolPtr<T> handles.
//
// The CNN runtime takes every intermediate tensor from such a pool: a tensor returned after one
// layer, with its storage, is what the next take() gets (last returned, first reused), so
// repeated inference on same-sized inputs allocates nothing after the first run. Objects are
// never destroyed while the pool lives; a reused object keeps the state it was returned in.
//
// Lifetime: the owner's zu::SharedPool handle counts one, every object out of the pool counts
// one. Dropping the owner's handle while objects are out keeps the pool alive; the pool is
// destroyed by whichever of the owner's release and the last object's return comes last.
// Handles may be copied and dropped on any thread: object counts change with the atomic
// helpers, the free list and the pool count only under the pool's mutex.
#ifndef ZU_CORE_ZU_POOL_H
#define ZU_CORE_ZU_POOL_H

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "zu_core/zu_atomic.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_mutex.h"

namespace zu {

template <typename T>
class PoolPtr;

namespace impl {

template <typename T>
class ISharedPool {
 public:
  virtual void addRef(T* object) = 0;
  virtual void release(T* object) = 0;
  virtual void releasePool() = 0;
  virtual ~ISharedPool() = default;
};

template <typename T, typename M>
class SharedPool : public ISharedPool<T> {
 public:
  SharedPool() = default;
  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;

  // The most recently returned object, or a new default-constructed one. A failed take leaves
  // the pool unchanged.
  PoolPtr<T> take() {
    {
      LockGuard<M> guard(_mutex);
      if (_freeList != nullptr) {
        Node* node = _freeList;
        _freeList = node->next;
        node->next = nullptr;
        atomicStore(&node->count, 1u);
        ++_poolCount;
        return PoolPtr<T>(this, objectOf(node));
      }
    }
    Node* node = static_cast<Node*>(::operator new(sizeof(Node), std::nothrow));
    if (node == nullptr) ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Cannot object due to out of memory.");
    std::memset(static_cast<void*>(node), 0, sizeof(Node));
    try {
      new (node->storage) T();
    } catch (const Exception& e) {
      ::operator delete(node);
      ZU_RETHROW(e);
    } catch (const std::exception& e) {
      ::operator delete(node);
      ZU_THROW(ZU_STATUS_STD_EXCEPTION, "Cannot allocate object due to standard exception: %s",
               e.what() != nullptr ? e.what() : "UNKNOWN");
    } catch (...) {
      ::operator delete(node);
      ZU_THROW(ZU_STATUS_STD_EXCEPTION, "Cannot allocate object due to unknown exception");
    }
    atomicStore(&node->count, 1u);
    {
      LockGuard<M> guard(_mutex);
      ++_poolCount;
    }
    return PoolPtr<T>(this, objectOf(node));
  }

  void addRef(T* object) override { atomicFetchAdd(&nodeOf(object)->count, 1u); }

  void release(T* object) override {
    Node* node = nodeOf(object);
    if (atomicFetchSub(&node->count, 1u) != 1u) return;
    bool last;
    {
      LockGuard<M> guard(_mutex);
      node->next = _freeList;
      _freeList = node;
      last = --_poolCount == 0;
    }
    if (last) delete this;
  }

  void releasePool() override {
    bool last;
    {
      LockGuard<M> guard(_mutex);
      last = --_poolCount == 0;
    }
    if (last) delete this;
  }

  ~SharedPool() override {
    while (_freeList != nullptr) {
      Node* node = _freeList;
      _freeList = node->next;
      objectOf(node)->~T();
      ::operator delete(node);
    }
  }

 private:
  // One allocation per object: the object first (its address is the node's address), then the
  // free-list link and the object's reference count.
  struct Node {
    alignas(T) unsigned char storage[sizeof(T)];
    Node* next;
    uint32_t count;
  };

  static T* objectOf(Node* node) { return reinterpret_cast<T*>(node->storage); }
  static Node* nodeOf(T* object) { return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(object)); }

  Node* _freeList = nullptr;
  uint32_t _poolCount = 1;  // the owner plus every object out of the pool
  M _mutex;
};

}  // namespace impl

// Handle of one object taken from a pool. Copying adds a holder; assignment adds the new holder
// before it drops the old; dropping the last holder returns the object to its pool.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  PoolPtr(const PoolPtr& other) : _pool(other._pool), _object(other._object) {
    if (_pool != nullptr) _pool->addRef(_object);
  }
  PoolPtr(PoolPtr&& other) noexcept : _pool(other._pool), _object(other._object) {
    other._pool = nullptr;
    other._object = nullptr;
  }
  PoolPtr& operator=(const PoolPtr& other) {
    impl::ISharedPool<T>* pool = other._pool;
    T* object = other._object;
    if (pool != nullptr) pool->addRef(object);
    if (_pool != nullptr) _pool->release(_object);
    _pool = pool;
    _object = object;
    return *this;
  }
  PoolPtr& operator=(PoolPtr&& other) noexcept {
    if (this != &other) {
      impl::ISharedPool<T>* pool = other._pool;
      T* object = other._object;
      other._pool = nullptr;
      other._object = nullptr;
      reset();
      _pool = pool;
      _object = object;
    }
    return *this;
  }
  ~PoolPtr() { reset(); }

  // Returns the object to its pool (when this was its last holder); the handle becomes null.
  void reset() {
    impl::ISharedPool<T>* pool = _pool;
    T* object = _object;
    _pool = nullptr;
    _object = nullptr;
    if (pool != nullptr) pool->release(object);
  }

  T* get() const { return _object; }
  T* operator->() const { return _object; }
  T& operator*() const { return *_object; }
  explicit operator bool() const { return _pool != nullptr; }
  bool isNull() const { return _pool == nullptr; }

 private:
  template <typename U, typename M>
  friend class impl::SharedPool;
  // Adopts the one reference that take() counted.
  PoolPtr(impl::ISharedPool<T>* pool, T* object) : _pool(pool), _object(object) {}

  impl::ISharedPool<T>* _pool = nullptr;
  T* _object = nullptr;
};

// The owner's handle on a pool, itself held through zu::SharedPtr<zu::SharedPool<T>>. Making
// one makes an empty pool; destroying it gives up the owner's hold.
template <typename T, typename M = FastMutex>
class SharedPool {
 public:
  SharedPool() : _pool(new impl::SharedPool<T, M>()) {}
  ~SharedPool() { _pool->releasePool(); }
  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;

  PoolPtr<T> take() { return _pool->take(); }

 private:
  impl::SharedPool<T, M>* _pool;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_POOL_H
