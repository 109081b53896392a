// Device contexts and reference-counted handles of device memory.
//
// A DevicePtr shares one record: the HAL's description of the memory (device, addresses)
// and a 64-bit reference count changed only through the atomic helpers. When the last handle
// goes, memory the device layer allocated is released through the HAL; caller memory that a
// handle merely wraps is never freed. A handle object itself is not shared between threads
// without the owner's locking; copies of it may live on different threads.
#ifndef ZU_CORE_ZU_DEVICE_PTR_H
#define ZU_CORE_ZU_DEVICE_PTR_H

#include <cstdint>

namespace zu {

enum DeviceType : uint32_t {
  DEVICE_CPU = 0,
  DEVICE_GPU = 1,
  DEVICE_DSP = 2,
};
constexpr uint32_t kDeviceTypeCount = 3;

// {0, 0} is the CPU.
struct DeviceContext {
  uint32_t type;
  uint32_t index;
};

inline bool operator==(const DeviceContext& a, const DeviceContext& b) {
  return a.type == b.type && a.index == b.index;
}
inline bool operator!=(const DeviceContext& a, const DeviceContext& b) { return !(a == b); }

constexpr DeviceContext kCpuContext{DEVICE_CPU, 0};

// Memory as the HAL sees it. For memory a back end allocated both addresses are the same;
// wrapped caller memory sets only the address.
struct HalPointer {
  uint32_t type;
  uint32_t index;
  uint32_t variant;  // 0..3; every device context maps to variant 0
  void* address;
  void* aligned;
};

class DevicePtr {
 public:
  struct Record {
    HalPointer hal;
    int64_t count;
  };

  DevicePtr() : _record(nullptr) {}
  // Wraps caller CPU memory (never freed by the handle). Null data throws ZU_STATUS_NULL.
  explicit DevicePtr(void* cpuData);
  DevicePtr(const DevicePtr& other);
  DevicePtr& operator=(const DevicePtr& other);
  ~DevicePtr();

  // Makes the handle share `record` (null: the handle becomes null). A record with neither
  // address throws ZU_STATUS_NULL "Parameter 'p_hal_pointer' is invalid.". The record held so
  // far loses a reference and is released with its memory when that was the last; resetting to
  // the record already held changes nothing.
  void _reset(Record* record);

  bool isNull() const { return _record == nullptr; }
  // The device context (types other than GPU and DSP read as CPU; {0, 0} when null).
  DeviceContext context() const;
  void* address() const { return _record ? _record->hal.address : nullptr; }
  void* aligned() const { return _record ? _record->hal.aligned : nullptr; }
  const void* getAligned() const { return aligned(); }
  // The HAL description, null for a null handle.
  const HalPointer* halPointer() const { return _record ? &_record->hal : nullptr; }
  // Handles sharing the record (0 when null).
  int64_t useCount() const;

 private:
  Record* _record;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_DEVICE_PTR_H
