// The device layer: compute devices, their memory, and the hardware abstraction (HAL) below.
//
// Device types are CPU, GPU and DSP. The HAL keeps a process-wide dispatch table of back-end
// function tables (3 device types x 4 variants); only the CPU back end exists, the GPU and
// DSP slots report no devices, so all memory of the engine lives on the CPU. The HAL is
// initialised by the first device-layer call of the process and released at unload.
// zu::Buffer (zu_buffer.h) allocates, copies and zeroes through the functions below; failures
// throw zu::Exception.
#ifndef ZU_CORE_ZU_DEVICE_H
#define ZU_CORE_ZU_DEVICE_H

#include <cstdint>
#include <vector>

#include "zu_core/zu_device_ptr.h"

namespace zu {

// "CPU", "GPU", "DSP"; "UNKNOWN" for another type.
const char* deviceTypeName(uint32_t type);

struct DeviceInfo {
  DeviceInfo();  // all zero
  // A null name throws ZU_STATUS_ASSERTION; at most 255 characters are kept.
  DeviceInfo(const DeviceContext& context, bool flag, const char* p_name);
  DeviceInfo(const DeviceInfo& other);
  DeviceInfo& operator=(const DeviceInfo& other);

  bool flag;  // set for every device the device list reports
  uint32_t type;
  uint32_t index;
  char name[256];
};

// ---------------------------------------------------------------------------------------------
// HAL

enum HalStatus : uint32_t {
  HAL_SUCCESS = 0,
  HAL_INVALID_ARGUMENT = 2,
  HAL_OUT_OF_MEMORY = 3,
  HAL_NOT_AVAILABLE = 4,  // no function table or no such function
  HAL_WRONG_DEVICE = 6,   // pointer of another device type than the back end's
};

constexpr uint32_t kHalVariantCount = 4;

struct HalContext {
  uint32_t type;
  uint32_t index;
  uint32_t variant;
};

// A back end's function table.
struct HalFunctions {
  uint32_t (*alloc)(HalPointer* out, uint32_t size);
  uint32_t (*free)(HalPointer* pointer);
  uint32_t (*copy)(HalPointer* destination, const HalPointer* source, uint32_t size);
  uint32_t (*setZero)(HalPointer* pointer, uint32_t size);
  uint32_t (*getAlignment)(const HalPointer* pointer, uint32_t* alignment);
};

uint32_t halInit();
uint32_t halRelease();
uint32_t halGetDeviceCount(uint32_t type);
uint32_t halAlloc(uint32_t type, uint32_t index, uint32_t variant, HalPointer* out,
                  uint32_t size);
uint32_t halFree(HalPointer* pointer);
uint32_t halCopy(HalPointer* destination, const HalPointer* source, uint32_t size);
uint32_t halSetZero(HalPointer* pointer, uint32_t size);
uint32_t halGetAlignment(const HalPointer* pointer, uint32_t* alignment);

// ---------------------------------------------------------------------------------------------
// Device layer. Each call makes sure the HAL is initialised first.

// A type other than CPU, GPU, DSP throws ZU_STATUS_ASSERTION.
HalContext DeviceContextToHalContext(const DeviceContext& context);
DeviceContext HalContextToDeviceContext(const HalContext& context);

// Devices of a type: CPU 1, GPU 0, DSP 0; another type throws ZU_STATUS_SYSTEM_ERROR
// "Unsupported device type".
uint32_t getDeviceCount(const DeviceType& type);
// Replaces the list's content with one entry per device, CPU first.
void getDeviceList(std::vector<DeviceInfo>& list);
bool initDeviceLayer();

// Allocates size bytes on the device into `out` (a fresh record, one reference). Out of
// memory throws ZU_STATUS_OUT_OF_MEMORY "Allocation error", any other failure
// ZU_STATUS_SYSTEM_ERROR "Allocation error".
void deviceAlloc(DevicePtr& out, const DeviceContext& context, uint32_t size);
// Copies size bytes; failure throws ZU_STATUS_SYSTEM_ERROR "Device copy error".
void deviceCopy(const DevicePtr& destination, const DevicePtr& source, uint32_t size);
void deviceCopy(const DeviceContext& destinationContext, void* destination,
                const DeviceContext& sourceContext, const void* source, uint32_t size);
// Zeroes size bytes; failure throws ZU_STATUS_SYSTEM_ERROR "Device set_zero error".
void deviceSetZero(const DevicePtr& pointer, uint32_t size);
// Alignment of the device's allocations in bytes (64 on the CPU); failure throws
// ZU_STATUS_SYSTEM_ERROR "Device get alignment error".
uint32_t getDeviceAlignment(const DeviceContext& context);

}  // namespace zu

#endif  // ZU_CORE_ZU_DEVICE_H
