/*
 * Gives handles shared ownership of one heap record that holds a device pointer and a reference
 * count. Construction, copying, assignment and destruction all go through _reset, which takes the
 * new reference and then drops the old one. The handle whose release brings the count to zero
 * frees the record. A handle without a record reports the CPU context and a use count of zero.
 */
#include "zu_core/zu_device_ptr.h"

#include "zu_core/zu_atomic.h"
#include "zu_core/zu_device.h"
#include "zu_core/zu_exception.h"

namespace zu {

DevicePtr::DevicePtr(void* cpuData) : _record(nullptr) {
  Record* record = new Record{{DEVICE_CPU, 0, 0, cpuData, nullptr}, 0};
  try {
    _reset(record);
  } catch (...) {
    // A null cpuData makes _reset throw before the record is attached, so nothing else would free
    // it.
    delete record;
    throw;
  }
}

DevicePtr::DevicePtr(const DevicePtr& other) : _record(nullptr) { _reset(other._record); }

DevicePtr& DevicePtr::operator=(const DevicePtr& other) {
  _reset(other._record);
  return *this;
}

DevicePtr::~DevicePtr() { _reset(nullptr); }

void DevicePtr::_reset(Record* p_hal_pointer) {
  if (p_hal_pointer != nullptr && p_hal_pointer->hal.address == nullptr &&
      p_hal_pointer->hal.aligned == nullptr)
    ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_hal_pointer' is invalid.");
  if (p_hal_pointer == _record) return;
  if (p_hal_pointer != nullptr) atomicFetchAdd(&p_hal_pointer->count, 1);
  Record* old = _record;
  _record = p_hal_pointer;
  if (old != nullptr && atomicFetchSub(&old->count, 1) == 1) {
    halFree(&old->hal);  // wrapped memory has no aligned address: the CPU back end frees nothing
    delete old;
  }
}

DeviceContext DevicePtr::context() const {
  if (_record == nullptr) return kCpuContext;
  const uint32_t t = _record->hal.type;
  return DeviceContext{t == DEVICE_GPU || t == DEVICE_DSP ? t : uint32_t(DEVICE_CPU),
                       _record->hal.index};
}

int64_t DevicePtr::useCount() const { return _record ? atomicLoad(&_record->count) : 0; }

}  // namespace zu
