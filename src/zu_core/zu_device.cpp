/*
 * Routes memory operations on devices through two layers. The lower one checks each request, picks
 * a function table by device type and variant, and reports status codes; only the CPU has a table,
 * backed by aligned host memory. The upper one works with contexts and DevicePtr, starts the lower
 * layer on first use and turns its failures into exceptions. Because a device count is 0 until
 * start-up has finished, the lower layer refuses pointers and allocations before that, so upper
 * functions touch deviceLayer first, directly or through a context conversion.
 */
#include "zu_core/zu_device.h"

#include <atomic>
#include <cstring>

#include "zu_core/zu_exception.h"
#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_mutex.h"

namespace zu {

const char* deviceTypeName(uint32_t type) {
  switch (type) {
    case DEVICE_CPU: return "CPU";
    case DEVICE_GPU: return "GPU";
    case DEVICE_DSP: return "DSP";
    default: return "UNKNOWN";
  }
}

// ---------------------------------------------------------------------------------------------
// DeviceInfo

namespace {
// Needs a target of at least 256 bytes. strncpy adds no terminator when the source has 255
// characters or more, so the last byte is set by hand and longer names are cut to 255.
void copyName(char* to, const char* from) {
  std::strncpy(to, from, 255);
  to[255] = '\0';
}
}  // namespace

DeviceInfo::DeviceInfo() : flag(false), type(0), index(0), name{} {}

DeviceInfo::DeviceInfo(const DeviceContext& context, bool flag_, const char* p_name)
    : flag(flag_), type(context.type), index(context.index), name{} {
  ZU_ASSERT(p_name != 0);
  copyName(name, p_name);
}

DeviceInfo::DeviceInfo(const DeviceInfo& other)
    : flag(other.flag), type(other.type), index(other.index), name{} {
  copyName(name, other.name);
}

DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) {
  if (this != &other) {
    flag = other.flag;
    type = other.type;
    index = other.index;
    copyName(name, other.name);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// CPU back end

namespace {

constexpr uint32_t kCpuAlignment = 64;

// Memory allocated here has both addresses set to the same block, while wrapped caller memory has
// only the plain one, hence the fallback.
void* cpuAddress(const HalPointer* p) { return p->aligned ? p->aligned : p->address; }

// The caller must have set the type in out beforehand, as halAlloc does. On exhaustion both
// addresses are left null.
uint32_t cpuAlloc(HalPointer* out, uint32_t size) {
  if (out->type != DEVICE_CPU) return HAL_WRONG_DEVICE;
  void* data = zuAlignedAlloc(size, kCpuAlignment);
  out->address = data;
  out->aligned = data;
  return data ? HAL_SUCCESS : HAL_OUT_OF_MEMORY;
}

uint32_t cpuFree(HalPointer* p) {
  if (p->type != DEVICE_CPU) return HAL_WRONG_DEVICE;
  zuAlignedFree(p->aligned);  // wrapped caller memory has no aligned address: nothing freed
  p->address = nullptr;
  return HAL_SUCCESS;
}

uint32_t cpuCopy(HalPointer* destination, const HalPointer* source, uint32_t size) {
  if (destination->type != DEVICE_CPU || source->type != DEVICE_CPU) return HAL_WRONG_DEVICE;
  // Tested before the addresses, so an empty copy succeeds even with null memory on either side.
  if (size == 0) return HAL_SUCCESS;
  void* to = cpuAddress(destination);
  const void* from = cpuAddress(source);
  if (to == nullptr || from == nullptr) return HAL_INVALID_ARGUMENT;
  // memmove rather than memcpy, because source and destination may overlap within one block.
  std::memmove(to, from, size);
  return HAL_SUCCESS;
}

uint32_t cpuSetZero(HalPointer* p, uint32_t size) {
  if (p->type != DEVICE_CPU) return HAL_WRONG_DEVICE;
  if (size == 0) return HAL_SUCCESS;
  void* at = cpuAddress(p);
  if (at == nullptr) return HAL_INVALID_ARGUMENT;
  std::memset(at, 0, size);
  return HAL_SUCCESS;
}

uint32_t cpuGetAlignment(const HalPointer* p, uint32_t* alignment) {
  if (p == nullptr || alignment == nullptr) return HAL_INVALID_ARGUMENT;
  if (p->type != DEVICE_CPU) return HAL_WRONG_DEVICE;
  *alignment = kCpuAlignment;
  return HAL_SUCCESS;
}

// Back ends as the HAL sees them. GPU and DSP are empty slots: no devices, no tables.
struct Backend {
  void (*startup)();
  void (*shutdown)();
  uint32_t (*deviceCount)();
  const HalFunctions* (*table)(uint32_t variant);
};

void noop() {}
uint32_t oneDevice() { return 1; }
uint32_t noDevice() { return 0; }
const HalFunctions* noTable(uint32_t) { return nullptr; }

// State shared by the whole lower layer. A null dispatch slot means that the type and variant pair
// is not available; the CPU slot points at cpuTable inside this same object.
struct HalState {
  std::atomic<bool> initialised{false};
  const HalFunctions* dispatch[kDeviceTypeCount][kHalVariantCount] = {};
  HalFunctions cpuTable = {};
};
HalState g_hal;

// Only variant 0 exists for the CPU, so a request for variant 1 ends in HAL_NOT_AVAILABLE.
const HalFunctions* cpuTable(uint32_t variant) { return variant == 0 ? &g_hal.cpuTable : nullptr; }

// Indexed directly by device type, so the rows must stay in the order of the type values.
const Backend kBackends[kDeviceTypeCount] = {
    {noop, noop, oneDevice, cpuTable},
    {noop, noop, noDevice, noTable},
    {noop, noop, noDevice, noTable},
};

// The type is tested before anything is indexed with it. As the device count is 0 before halInit
// and after halRelease, every pointer is invalid then, and tableFor is reached only with indices
// inside the dispatch array.
bool validPointer(const HalPointer* p) {
  return p != nullptr && p->type < kDeviceTypeCount && p->index < halGetDeviceCount(p->type) &&
         p->variant < kHalVariantCount;
}

const HalFunctions* tableFor(uint32_t type, uint32_t variant) {
  return g_hal.dispatch[type][variant];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HAL

uint32_t halInit() {
  for (const Backend& b : kBackends) b.startup();
  g_hal.cpuTable = HalFunctions{cpuAlloc, cpuFree, cpuCopy, cpuSetZero, cpuGetAlignment};
  g_hal.dispatch[DEVICE_CPU][0] = kBackends[DEVICE_CPU].table(0);
  g_hal.dispatch[DEVICE_CPU][1] = kBackends[DEVICE_CPU].table(1);
  g_hal.dispatch[DEVICE_GPU][0] = kBackends[DEVICE_GPU].table(0);
  g_hal.dispatch[DEVICE_DSP][0] = kBackends[DEVICE_DSP].table(0);
  // Set last: the release store pairs with the acquire load in halGetDeviceCount, so a thread that
  // sees a nonzero count also sees the filled tables.
  g_hal.initialised.store(true, std::memory_order_release);
  return HAL_SUCCESS;
}

uint32_t halRelease() {
  // Cleared first, so that new requests find a device count of 0 before the tables vanish.
  // Allocations have to be freed earlier, since halFree refuses their pointers from here on.
  g_hal.initialised.store(false, std::memory_order_release);
  for (auto& row : g_hal.dispatch)
    for (auto& entry : row) entry = nullptr;
  g_hal.cpuTable = HalFunctions{};
  for (const Backend& b : kBackends) b.shutdown();
  return HAL_SUCCESS;
}

uint32_t halGetDeviceCount(uint32_t type) {
  if (!g_hal.initialised.load(std::memory_order_acquire)) return 0;
  if (type >= kDeviceTypeCount) return 0;
  return kBackends[type].deviceCount();
}

uint32_t halAlloc(uint32_t type, uint32_t index, uint32_t variant, HalPointer* out,
                  uint32_t size) {
  // A GPU request with index 0 already stops here, as 0 >= 0 devices holds, and so returns
  // HAL_INVALID_ARGUMENT rather than HAL_NOT_AVAILABLE.
  if (type >= kDeviceTypeCount || index >= halGetDeviceCount(type) ||
      variant >= kHalVariantCount || out == nullptr)
    return HAL_INVALID_ARGUMENT;
  const HalFunctions* t = tableFor(type, variant);
  if (t == nullptr || t->alloc == nullptr) return HAL_NOT_AVAILABLE;
  // Filled in before the call because the back end checks the type it finds in out.
  out->type = type;
  out->index = index;
  out->variant = variant;
  return t->alloc(out, size);
}

uint32_t halFree(HalPointer* pointer) {
  if (!validPointer(pointer)) return HAL_INVALID_ARGUMENT;
  const HalFunctions* t = tableFor(pointer->type, pointer->variant);
  if (t == nullptr || t->free == nullptr) return HAL_NOT_AVAILABLE;
  t->free(pointer);
  return HAL_SUCCESS;
}

uint32_t halCopy(HalPointer* destination, const HalPointer* source, uint32_t size) {
  if (!validPointer(destination) || !validPointer(source)) return HAL_INVALID_ARGUMENT;
  // One side must be the CPU or both must share a type; a copy from GPU to DSP is refused.
  if (destination->type != DEVICE_CPU && source->type != DEVICE_CPU &&
      destination->type != source->type)
    return HAL_WRONG_DEVICE;
  // The side that is not the CPU chooses the table, so both CPU to GPU and GPU to CPU would go to
  // the GPU back end. Only a copy between two CPU pointers uses the CPU one.
  const uint32_t type = destination->type != DEVICE_CPU ? destination->type : source->type;
  const HalFunctions* t = tableFor(type, 0);
  if (t == nullptr || t->copy == nullptr) return HAL_NOT_AVAILABLE;
  return t->copy(destination, source, size);
}

uint32_t halSetZero(HalPointer* pointer, uint32_t size) {
  if (!validPointer(pointer)) return HAL_INVALID_ARGUMENT;
  const HalFunctions* t = tableFor(pointer->type, pointer->variant);
  if (t == nullptr || t->setZero == nullptr) return HAL_NOT_AVAILABLE;
  return t->setZero(pointer, size);
}

uint32_t halGetAlignment(const HalPointer* pointer, uint32_t* alignment) {
  if (!validPointer(pointer)) return HAL_INVALID_ARGUMENT;
  const HalFunctions* t = tableFor(pointer->type, pointer->variant);
  if (t == nullptr || t->getAlignment == nullptr) return HAL_NOT_AVAILABLE;
  return t->getAlignment(pointer, alignment);
}

// ---------------------------------------------------------------------------------------------
// Device layer

namespace {

// Created on first use; initialises the HAL once, releases it at unload.
struct DeviceLayer {
  FastMutex mutex;
  std::atomic<bool> ready{false};
  ~DeviceLayer() {
    if (ready.load()) halRelease();
  }
};

DeviceLayer& deviceLayer() {
  static DeviceLayer layer;
  // Double-checked start: the acquire load keeps later calls off the mutex, and the second test
  // under the lock stops a thread that waited from running halInit again. The ready flag is set
  // only after halInit has returned.
  if (!layer.ready.load(std::memory_order_acquire)) {
    LockGuard<FastMutex> guard(layer.mutex);
    if (!layer.ready.load(std::memory_order_relaxed)) {
      halInit();
      layer.ready.store(true, std::memory_order_release);
    }
  }
  return layer;
}

// Describes caller memory for a single copy and owns nothing, so the result must not be passed to
// halFree. The const_cast is needed because HalPointer holds plain pointers; the source side is
// only read.
HalPointer rawPointer(const DeviceContext& context, const void* data) {
  const HalContext hc = DeviceContextToHalContext(context);
  void* p = const_cast<void*>(data);
  return HalPointer{hc.type, hc.index, hc.variant, context == kCpuContext ? p : nullptr, p};
}

}  // namespace

// Also starts the device layer, which lets callers go straight on to HAL calls. The variant is
// always 0, and the reverse conversion drops it.
HalContext DeviceContextToHalContext(const DeviceContext& context) {
  deviceLayer();
  switch (context.type) {
    case DEVICE_CPU:
    case DEVICE_GPU:
    case DEVICE_DSP: return HalContext{context.type, context.index, 0};
    default: ZU_ASSERT(0);
  }
}

DeviceContext HalContextToDeviceContext(const HalContext& context) {
  deviceLayer();
  switch (context.type) {
    case DEVICE_CPU:
    case DEVICE_GPU:
    case DEVICE_DSP: return DeviceContext{context.type, context.index};
    default: ZU_ASSERT(0);
  }
}

// Unlike halGetDeviceCount, which answers 0 for an unknown type, this throws; a known type without
// devices still gives 0.
uint32_t getDeviceCount(const DeviceType& type) {
  deviceLayer();
  switch (type) {
    case DEVICE_CPU:
    case DEVICE_GPU:
    case DEVICE_DSP: return halGetDeviceCount(type);
    default: ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Unsupported device type");
  }
}

// Replaces the old contents of the list. With the back ends above it yields a single entry, CPU
// index 0.
void getDeviceList(std::vector<DeviceInfo>& list) {
  deviceLayer();
  list.clear();
  for (const DeviceType type : {DEVICE_CPU, DEVICE_GPU, DEVICE_DSP}) {
    const uint32_t n = getDeviceCount(type);
    for (uint32_t i = 0; i < n; ++i)
      list.push_back(DeviceInfo(DeviceContext{type, i}, true, deviceTypeName(type)));
  }
}

bool initDeviceLayer() {
  deviceLayer();
  return true;
}

void deviceAlloc(DevicePtr& out, const DeviceContext& context, uint32_t size) {
  const HalContext hc = DeviceContextToHalContext(context);
  // Owned here until _reset takes it over, so the failure path deletes it before throwing, and out
  // keeps its previous memory.
  auto* record = new DevicePtr::Record{};
  const uint32_t status = halAlloc(hc.type, hc.index, hc.variant, &record->hal, size);
  if (status != HAL_SUCCESS) {
    delete record;
    if (status == HAL_OUT_OF_MEMORY) ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Allocation error");
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Allocation error");
  }
  out._reset(record);  // a fresh allocation always has its addresses: this cannot throw
}

void deviceCopy(const DevicePtr& destination, const DevicePtr& source, uint32_t size) {
  deviceLayer();
  // The HAL gets local copies, which leaves the shared records untouched. An empty DevicePtr is
  // passed on as null, which validPointer refuses, so it throws even when size is 0.
  HalPointer to{}, from{};
  if (destination.halPointer()) to = *destination.halPointer();
  if (source.halPointer()) from = *source.halPointer();
  if (halCopy(destination.halPointer() ? &to : nullptr, source.halPointer() ? &from : nullptr,
              size) != HAL_SUCCESS)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Device copy error");
}

void deviceCopy(const DeviceContext& destinationContext, void* destination,
                const DeviceContext& sourceContext, const void* source, uint32_t size) {
  // The conversion inside rawPointer starts the device layer, so no separate call is needed. Null
  // addresses are accepted here when size is 0.
  HalPointer to = rawPointer(destinationContext, destination);
  const HalPointer from = rawPointer(sourceContext, source);
  if (halCopy(&to, &from, size) != HAL_SUCCESS)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Device copy error");
}

void deviceSetZero(const DevicePtr& pointer, uint32_t size) {
  deviceLayer();
  HalPointer p{};
  if (pointer.halPointer()) p = *pointer.halPointer();
  if (halSetZero(pointer.halPointer() ? &p : nullptr, size) != HAL_SUCCESS)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Device set_zero error");
}

uint32_t getDeviceAlignment(const DeviceContext& context) {
  const HalContext hc = DeviceContextToHalContext(context);
  // No memory is needed for this query: only type, index and variant select the table, and the CPU
  // answers 64.
  const HalPointer p{hc.type, hc.index, hc.variant, nullptr, nullptr};
  uint32_t alignment = 0;
  if (halGetAlignment(&p, &alignment) != HAL_SUCCESS)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Device get alignment error");
  return alignment;
}

}  // namespace zu
