// zu::SharedPtr<T>: a reference-counted pointer with a separate counter block.
//
// The counter block is its own heap word, changed only with the atomic helpers, so copies may
// be made and dropped on any thread; one SharedPtr object itself is not for concurrent
// modification. The last reference destroys the object. Holds networks, tensor pools,
// container records, memory streams, layers, threads and CNN workers.
#ifndef ZU_CORE_ZU_SHARED_PTR_H
#define ZU_CORE_ZU_SHARED_PTR_H

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "zu_core/zu_atomic.h"
#include "zu_core/zu_exception.h"

namespace zu {

template <typename T>
class SharedPtr {
 public:
  // A null pointer.
  SharedPtr() = default;

  // Makes a new T from the arguments, with a count of 1. When T's constructor throws, its
  // memory is freed and the exception passes on; when the counter block cannot be allocated,
  // the new T is destroyed again.
  template <typename... Args>
  static SharedPtr create(Args&&... args) {
    return createAs<T>(std::forward<Args>(args)...);
  }

  // The same for a new U, a class derived from T, held as T (a layer behind its interface).
  // T's destructor must be virtual when U is not T.
  template <typename U, typename... Args>
  static SharedPtr createAs(Args&&... args) {
    static_assert(std::is_same<T, U>::value || std::is_base_of<T, U>::value,
                  "U must be T or derive from T");
    T* object = new U(std::forward<Args>(args)...);
    uint32_t* counter = new (std::nothrow) uint32_t(0);
    if (counter == nullptr) {
      delete object;
      throw std::bad_alloc();
    }
    atomicStore(counter, 1u);
    return SharedPtr(counter, object);
  }

  SharedPtr(const SharedPtr& other) : _p_counter(other._p_counter), _p_object(other._p_object) {
    if (_p_counter != nullptr) atomicFetchAdd(_p_counter, 1u);
  }
  SharedPtr(SharedPtr&& other) noexcept : _p_counter(other._p_counter), _p_object(other._p_object) {
    other._p_counter = nullptr;
    other._p_object = nullptr;
  }
  SharedPtr& operator=(const SharedPtr& other) {
    reset(other);
    return *this;
  }
  SharedPtr& operator=(SharedPtr&& other) noexcept {
    if (this != &other) {
      SharedPtr old(std::move(*this));
      _p_counter = other._p_counter;
      _p_object = other._p_object;
      other._p_counter = nullptr;
      other._p_object = nullptr;
    }
    return *this;
  }
  ~SharedPtr() { reset(); }

  // Drops this reference; the last one frees the counter block and destroys the object.
  void reset() {
    uint32_t* counter = _p_counter;
    T* object = _p_object;
    _p_counter = nullptr;
    _p_object = nullptr;
    if (counter != nullptr && atomicFetchSub(counter, 1u) == 1u) {
      delete counter;
      delete object;
    }
  }

  // Shares the other pointer's object. The new reference is taken before the old one is
  // dropped, so an object that holds the only other reference to `ptr` can be replaced by it.
  // Two pointers holding one object through different counter blocks are an internal fault.
  void reset(const SharedPtr& ptr) {
    if (_p_object == ptr._p_object) {
      ZU_ASSERT(_p_counter == ptr._p_counter);
      return;
    }
    uint32_t* counter = ptr._p_counter;
    T* object = ptr._p_object;
    if (counter != nullptr) atomicFetchAdd(counter, 1u);
    reset();
    _p_counter = counter;
    _p_object = object;
  }

  T* get() const { return _p_object; }
  T* operator->() const { return _p_object; }
  T& operator*() const { return *_p_object; }
  explicit operator bool() const { return _p_object != nullptr; }
  bool isNull() const { return _p_object == nullptr; }
  // Current number of references (0 for a null pointer); for diagnostics and tests.
  uint32_t useCount() const { return _p_counter != nullptr ? atomicLoad(_p_counter) : 0u; }

 private:
  SharedPtr(uint32_t* counter, T* object) : _p_counter(counter), _p_object(object) {}

  uint32_t* _p_counter = nullptr;
  T* _p_object = nullptr;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_SHARED_PTR_H
