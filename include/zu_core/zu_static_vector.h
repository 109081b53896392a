// zu::StaticVector<T, N>: a list of at most N items stored in place (no allocation), used for
// tensor shapes and the CNN runtime's tensor vectors (StaticVector<PoolPtr<Tensor>, 16>).
// Only the first size() items are constructed; clear() and the destructor destroy them (for
// pool handles: return the objects to their pools) and never throw.
#ifndef ZU_CORE_ZU_STATIC_VECTOR_H
#define ZU_CORE_ZU_STATIC_VECTOR_H

#include <cstdint>
#include <new>
#include <utility>

#include "zu_core/zu_exception.h"

namespace zu {

template <typename T, uint32_t N>
class StaticVector {
  static_assert(N > 0, "a StaticVector holds at least one item");

 public:
  static constexpr uint32_t kCapacity = N;

  StaticVector() = default;
  StaticVector(const StaticVector& other) {
    for (uint32_t i = 0; i < other._count; ++i) pushBack(other[i]);
  }
  // Clears this vector and copies each item of the other.
  StaticVector& operator=(const StaticVector& other) {
    if (this != &other) {
      clear();
      for (uint32_t i = 0; i < other._count; ++i) pushBack(other[i]);
    }
    return *this;
  }
  ~StaticVector() { clear(); }

  void pushBack(const T& item) {
    if (_count >= N)
      ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "No room for new element. StaticVector is full.");
    new (slot(_count)) T(item);
    ++_count;
  }

  // Inserts before index; index == size() appends.
  void insert(const T& item, uint32_t index) {
    if (index > _count) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'index' is out of range: %u", index);
    if (_count >= N)
      ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "No room for new element. StaticVector is full.");
    if (index == _count) {
      pushBack(item);
      return;
    }
    T copy(item);  // item may be one of the items that move
    new (slot(_count)) T(std::move(at(_count - 1)));
    ++_count;
    for (uint32_t i = _count - 2; i > index; --i) at(i) = std::move(at(i - 1));
    at(index) = std::move(copy);
  }

  // Removes the item at index; the later items move down by one.
  void remove(uint32_t index) {
    if (index >= _count) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'index' is out of range: %u", index);
    for (uint32_t i = index; i + 1 < _count; ++i) at(i) = std::move(at(i + 1));
    --_count;
    at(_count).~T();
  }

  void clear() noexcept {
    for (uint32_t i = 0; i < _count; ++i) at(i).~T();
    _count = 0;
  }

  uint32_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  T& operator[](uint32_t index) { return at(index); }
  const T& operator[](uint32_t index) const {
    return *std::launder(reinterpret_cast<const T*>(_items + index * sizeof(T)));
  }

 private:
  void* slot(uint32_t index) { return _items + index * sizeof(T); }
  T& at(uint32_t index) { return *std::launder(reinterpret_cast<T*>(_items + index * sizeof(T))); }

  uint32_t _count = 0;
  alignas(T) unsigned char _items[N * sizeof(T)];
};

}  // namespace zu

#endif  // ZU_CORE_ZU_STATIC_VECTOR_H
