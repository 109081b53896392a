// Sequentially consistent read-modify-write helpers on plain 32-bit and 64-bit integer words.
//
// Reference counts of the support library (device pointers, shared pointers, pools) live in
// ordinary integer fields and change only through these helpers: fetch-add by 1 when a
// reference is copied, fetch-sub by 1 when one is dropped (an old value of 1 means the last
// reference went), exchange with 1 to set a fresh count. Every fetch operation returns the
// value the word held before it.
#ifndef ZU_CORE_ZU_ATOMIC_H
#define ZU_CORE_ZU_ATOMIC_H

#include <cstdint>
#include <type_traits>

namespace zu {

namespace impl {
template <typename T>
struct AtomicWord {
  static_assert(std::is_integral<T>::value && (sizeof(T) == 4 || sizeof(T) == 8),
                "atomic helpers work on 32-bit and 64-bit integer words");
  using type = T;
};
}  // namespace impl

// The value argument takes the word's own type, so atomicFetchAdd(&count64, 1) needs no cast.
template <typename T>
inline T atomicLoad(const T* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

// Exchange: the word becomes value; the old value is returned (callers may ignore it).
template <typename T>
inline T atomicStore(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
inline T atomicFetchAdd(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_fetch_add(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
inline T atomicFetchSub(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_fetch_sub(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
inline T atomicFetchOr(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_fetch_or(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
inline T atomicFetchAnd(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_fetch_and(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
inline T atomicFetchXor(T* word, typename impl::AtomicWord<T>::type value) {
  return __atomic_fetch_xor(word, value, __ATOMIC_SEQ_CST);
}

// Compare-and-swap: when the word equals expected it becomes desired. Returns the value the
// word held before (equal to expected exactly when the swap happened).
template <typename T>
inline T atomicCompareAndSwap(T* word, typename impl::AtomicWord<T>::type expected,
                              typename impl::AtomicWord<T>::type desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;
}

}  // namespace zu

#endif  // ZU_CORE_ZU_ATOMIC_H
