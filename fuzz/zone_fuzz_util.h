// Helpers of the zone and line record fuzz targets: a byte reader over the input, an abort on a
// broken invariant, and the checks every detector's collections must pass after each step.
#ifndef ZU_FUZZ_ZONE_FUZZ_UTIL_H
#define ZU_FUZZ_ZONE_FUZZ_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iImage.h"
#include "zuZoneDetector.h"

namespace zufuzz {

// Reads the input byte by byte; past its end every read is 0.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t word() { return byte() | (byte() << 8); }
  int32_t value() {  // small values mostly, any 32 bits now and then
    const uint32_t b = byte();
    if (b < 200) return static_cast<int32_t>(b) - 50;
    return static_cast<int32_t>(word() | (word() << 16));
  }
};

inline void check(bool ok) {
  if (!ok) std::abort();
}

// An empty mask, or one that wraps as a one-channel image.
inline bool isOneChannel(const iImage& m) {
  if (m.data == nullptr || m.size == 0 || m.width == 0 || m.height == 0) return true;
  IplImage header;
  std::memset(&header, 0, sizeof(header));
  return iImage_WrapAsZuImage(&m, &header) == 1 && header.nChannels == 1;
}

// Every stored record passes ok.
template <typename Check>
void checkStored(zuCollection* stored, Check ok) {
  int n = 0;
  check(zuCollection_GetSize(stored, &n) == 1);
  std::vector<uint32_t> keys(static_cast<size_t>(n) + 1);
  int got = 0;
  check(zuCollection_GetKeys(stored, n, keys.data(), &got) == 1 && got == n);
  for (int i = 0; i < n; ++i) {
    void* p = nullptr;
    check(zuCollection_GetElementPtr(stored, keys[static_cast<size_t>(i)], &p) == 1);
    check(ok(p));
  }
}

// Every working state's key is a stored key; the number of states.
inline int checkStates(const zuZoneStates* states, zuCollection* stored) {
  const int n = zuZoneStates_Count(states);
  std::vector<uint32_t> keys(static_cast<size_t>(n) + 1);
  int got = 0;
  if (n > 0) check(zuCollection_GetKeys(states->states, n, keys.data(), &got) == 1);
  for (int i = 0; i < got; ++i) {
    void* p = nullptr;
    check(zuCollection_GetElementPtr(stored, keys[static_cast<size_t>(i)], &p) == 1);
  }
  return n;
}

}  // namespace zufuzz

#endif  // ZU_FUZZ_ZONE_FUZZ_UTIL_H
