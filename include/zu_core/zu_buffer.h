// Byte storage on compute devices: the storage behind tensors, documents and memory streams.
//
// A buffer keeps at most one entry (size, capacity, device memory) per device context and one
// of them current; asking for the CPU address (data(), constData()) moves the contents to the
// CPU entry first. With the CPU as the only device a buffer holds one CPU entry that grows by
// reallocation. Reuse at the same size or smaller on the same device never allocates, so tensor
// storage can be recycled between inferences. Capacity grows to exactly the size requested,
// with no growth factor. A buffer may adopt caller-owned CPU memory without copying
// (setUserCpuData); that memory is never freed by the buffer.
// A buffer belongs to one owner and takes no lock. Device failures are thrown as zu::Exception
// from the device layer.
#ifndef ZU_CORE_ZU_BUFFER_H
#define ZU_CORE_ZU_BUFFER_H

#include <cstdint>

#include "zu_core/zu_device_ptr.h"

namespace zu {

class Buffer {
 public:
  struct Entry {
    uint32_t size;      // bytes in use
    uint32_t capacity;  // bytes allocated
    DevicePtr storage;  // its context is the entry's; an entry without storage counts as CPU
  };

  Buffer();
  // reuse(size, no keep, flag 0, CPU).
  explicit Buffer(uint32_t size);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes the entry of `context` current with `size` bytes and stores `flag`. With keepData
  // the first min(size, old size) bytes of the current contents are kept (moved across devices
  // when the context changes). Returns 1 when the current entry's storage was newly
  // allocated, 0 otherwise. Size 0 on a buffer without a current entry creates nothing.
  uint32_t reuse(uint32_t size, bool keepData, uint8_t flag, const DeviceContext& context);
  // Makes caller memory of `size` bytes the CPU entry and the current entry; with keepData the
  // first min(size, old size) bytes of the old CPU contents are copied into it first.
  void setUserCpuData(void* data, uint32_t size, bool keepData);
  // Moves the contents to another device (nothing when already there or empty).
  void setDevice(const DeviceContext& context);

  // The CPU address of the contents (moved to the CPU first); null without a current entry.
  void* data();
  const void* constData() const;

  // The destination takes this buffer's size, flag and context and a copy of its bytes.
  // Throws the "_p_buffer" assertion when this buffer has no current entry.
  void copyTo(Buffer& destination) const;
  // Zeroes the current entry's bytes; nothing without a current entry.
  void setZero();
  // Size 0, storage and capacity kept; nothing without a current entry.
  void clear();
  // Releases every entry: no entries, no current entry, flag 0.
  void reset();

  // The current entry's context; throws the "_p_buffer" assertion without a current entry.
  DeviceContext context() const;
  uint32_t size() const;
  uint32_t capacity() const;
  uint8_t reuseFlag() const;
  // Shares the current storage (null without a current entry).
  DevicePtr devicePtr() const;
  // True when the current entry has storage.
  bool isInitialized() const;
  // Entries held (one per device context used).
  uint32_t entryCount() const;

 private:
  struct Impl;
  Impl* _impl;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_BUFFER_H
