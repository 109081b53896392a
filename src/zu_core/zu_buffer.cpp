#include "zu_core/zu_buffer.h"

#include <algorithm>
#include <vector>

#include "zu_core/zu_device.h"
#include "zu_core/zu_exception.h"

namespace zu {

namespace {

constexpr int kNone = -1;

DeviceContext entryContext(const Buffer::Entry& e) {
  return e.storage.isNull() ? kCpuContext : e.storage.context();
}

bool sameStorage(const DevicePtr& a, const DevicePtr& b) {
  return a.halPointer() == b.halPointer();
}

// Gives the entry `size` bytes on `context`: in place when its storage is there and large
// enough (0), else a fresh allocation of exactly `size` bytes whose contents are not filled
// here (1). On failure the entry is unchanged.
uint32_t resizeEntry(Buffer::Entry& e, const DeviceContext& context, uint32_t size) {
  if (!e.storage.isNull() && e.storage.context() == context && e.capacity >= size) {
    e.size = size;
    return 0;
  }
  DevicePtr fresh;
  deviceAlloc(fresh, context, size);
  e.storage = fresh;
  e.size = size;
  e.capacity = size;
  return 1;
}

}  // namespace

struct Buffer::Impl {
  std::vector<Entry> entries;
  int current = kNone;
  uint8_t flag = 0;

  Entry* cur() { return current == kNone ? nullptr : &entries[size_t(current)]; }
  const Entry* cur() const { return current == kNone ? nullptr : &entries[size_t(current)]; }
  int find(const DeviceContext& context) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entryContext(entries[i]) == context) return int(i);
    return kNone;
  }
};

Buffer::Buffer() : _impl(new Impl()) {}

Buffer::Buffer(uint32_t size) : _impl(new Impl()) {
  try {
    reuse(size, false, 0, kCpuContext);
  } catch (...) {
    delete _impl;
    throw;
  }
}

Buffer::~Buffer() { delete _impl; }

uint32_t Buffer::reuse(uint32_t size, bool keepData, uint8_t flag, const DeviceContext& context) {
  Impl& s = *_impl;
  s.flag = flag;

  DevicePtr kept;
  uint32_t keptSize = 0;
  if (keepData && s.cur()) {
    kept = s.cur()->storage;
    keptSize = s.cur()->size;
  }

  const int before = s.current;
  // The entry of the requested context becomes current. The list is searched also when there
  // is no current entry, so it never holds two entries of one context.
  if (!s.cur() || entryContext(*s.cur()) != context) s.current = s.find(context);
  bool appended = false;
  if (!s.cur()) {
    if (size == 0) return 0;
    s.entries.push_back(Entry{0, 0, DevicePtr()});
    s.current = int(s.entries.size()) - 1;
    appended = true;
  }

  uint32_t allocated;
  try {
    allocated = resizeEntry(*s.cur(), context, size);
  } catch (...) {
    // A failed allocation leaves the buffer as it was, contents and current entry included.
    if (appended) s.entries.pop_back();
    s.current = before;
    throw;
  }

  if (!kept.isNull() && keptSize != 0 && !sameStorage(kept, s.cur()->storage))
    deviceCopy(s.cur()->storage, kept, std::min(size, keptSize));

  // Device memory the CPU can address directly doubles as the CPU entry.
  if (context.type != DEVICE_CPU && s.cur()->storage.address() != nullptr) {
    const int device = s.current;
    setUserCpuData(s.cur()->storage.address(), size, keepData);
    s.current = device;
  }
  return allocated;
}

void Buffer::setUserCpuData(void* data, uint32_t size, bool keepData) {
  Impl& s = *_impl;
  DevicePtr wrapped(data);  // null data is refused here, before anything changes

  int index = s.find(kCpuContext);
  if (index == kNone) {
    s.entries.push_back(Entry{0, 0, DevicePtr()});
    index = int(s.entries.size()) - 1;
  }
  Entry* p_cpu_buffer = &s.entries[size_t(index)];
  ZU_ASSERT(p_cpu_buffer != NULL);

  if (keepData && !p_cpu_buffer->storage.isNull() && p_cpu_buffer->size != 0 && size != 0)
    deviceCopy(wrapped, p_cpu_buffer->storage, std::min(size, p_cpu_buffer->size));
  p_cpu_buffer->storage = wrapped;
  p_cpu_buffer->size = size;
  p_cpu_buffer->capacity = size;
  s.current = index;
}

void Buffer::setDevice(const DeviceContext& context) {
  Impl& s = *_impl;
  if (!s.cur() || entryContext(*s.cur()) == context) return;
  const DevicePtr from = s.cur()->storage;
  const uint32_t size = s.cur()->size;
  const uint32_t allocated = reuse(size, false, s.flag, context);
  // With the flag set, an entry already on that device is taken as it is.
  if (s.flag != 0 && allocated == 0) return;
  if (s.cur() && size != 0) deviceCopy(s.cur()->storage, from, size);
}

void* Buffer::data() {
  setDevice(kCpuContext);
  const Entry* e = _impl->cur();
  return e ? e->storage.address() : nullptr;
}

const void* Buffer::constData() const { return const_cast<Buffer*>(this)->data(); }

void Buffer::copyTo(Buffer& destination) const {
  const Entry* e = _impl->cur();
  if (!e) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed: %s", "_p_buffer");
  const DevicePtr from = e->storage;
  const uint32_t size = e->size;
  destination.reuse(size, true, _impl->flag, entryContext(*e));
  if (size != 0) deviceCopy(destination._impl->cur()->storage, from, size);
}

void Buffer::setZero() {
  const Entry* e = _impl->cur();
  if (e && e->size != 0) deviceSetZero(e->storage, e->size);
}

void Buffer::clear() {
  Entry* e = _impl->cur();
  if (e) e->size = 0;  // storage and capacity stay
}

void Buffer::reset() {
  _impl->entries.clear();
  _impl->current = kNone;
  _impl->flag = 0;
}

DeviceContext Buffer::context() const {
  const Entry* e = _impl->cur();
  if (!e) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed: %s", "_p_buffer");
  return entryContext(*e);
}

uint32_t Buffer::size() const { return _impl->cur() ? _impl->cur()->size : 0; }

uint32_t Buffer::capacity() const { return _impl->cur() ? _impl->cur()->capacity : 0; }

uint8_t Buffer::reuseFlag() const { return _impl->flag; }

DevicePtr Buffer::devicePtr() const { return _impl->cur() ? _impl->cur()->storage : DevicePtr(); }

bool Buffer::isInitialized() const { return _impl->cur() && !_impl->cur()->storage.isNull(); }

uint32_t Buffer::entryCount() const { return uint32_t(_impl->entries.size()); }

}  // namespace zu
