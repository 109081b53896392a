// Tensors of the CNN runtime: element types, shapes, layouts, the tensor itself, the tensor
// vector that layers pass around and the tensor pool every network owns.
//
// A zu::Tensor is a dense array of up to four axes (batch, depth, height, width for layouts
// built from named extents; any order of significance for layouts built from a list, the first
// axis outermost). Its bytes live in a zu::Buffer on a device (only the CPU has a back end) or
// in caller memory the tensor is bound to. Tensors are recycled: reuse() with the layout the
// tensor already has is free, storage only grows, and a pooled tensor keeps its layout, storage
// and contents while it waits on the pool's free list, so a taker must reuse() it and write
// every element it later reads.
// The data pointer is cached when the tensor is reused, bound, copied into or moved; readers
// (several layers may read one tensor at once) never write the tensor.
#ifndef ZU_CNN_ZU_TENSOR_H
#define ZU_CNN_ZU_TENSOR_H

#include <cstdint>
#include <initializer_list>

#include "zu_core/zu_buffer.h"
#include "zu_core/zu_device_ptr.h"
#include "zu_core/zu_mutex.h"
#include "zu_core/zu_pool.h"
#include "zu_core/zu_shared_ptr.h"
#include "zu_core/zu_static_vector.h"

namespace zu {

enum TensorDataType : uint32_t {
  TENSOR_NONE = 0,  // a layout of this type is not initialized
  TENSOR_FIXED_8 = 1,
  TENSOR_FIXED_16 = 2,
  TENSOR_FIXED_32 = 3,
  TENSOR_FLOAT_32 = 4,
};

// "TENSOR_NONE" ... "TENSOR_FLOAT_32"; "UNKNOWN" for another value.
const char* tensorDataTypeName(uint32_t type);

// A shape: 0 to 4 extents, the first the outermost.
class TensorSize : public StaticVector<uint32_t, 4> {
 public:
  TensorSize() = default;
  // Appends each extent; a fifth throws ZU_STATUS_CAPACITY_EXCEEDED.
  TensorSize(std::initializer_list<uint32_t> extents);

  uint32_t axisCount() const { return size(); }
  // Extent i; an index not below the axis count throws ZU_STATUS_OUT_OF_RANGE.
  uint32_t& operator[](uint32_t i);
  uint32_t operator[](uint32_t i) const;
};

// Largest element count (and so 2 GiB of floats at most) a validated layout may describe.
constexpr uint64_t kTensorMaxElements = 0x20000000u;

class TensorLayout {
 public:
  // TENSOR_NONE, no axes, all counts 0.
  TensorLayout();
  // The validated form: batch 1..0x1FFFFF, depth 1..0x200000, height 0..0x1FFFF, width
  // 0..0x1FFFF (0 only when height is 0), the products below kTensorMaxElements; failures
  // throw ZU_STATUS_OUT_OF_RANGE. The shape is [batch, depth], then height when not 0, then
  // width when height and width are not 0.
  TensorLayout(uint32_t dataType, uint32_t width, uint32_t height, uint32_t depth,
               uint32_t batch);
  // The shape as given; the data type is checked (dataTypeToBytes) and so is the byte size,
  // which must fit 32 bits (ZU_STATUS_OUT_OF_RANGE).
  TensorLayout(uint32_t dataType, const TensorSize& size);

  uint32_t dataType() const { return _dataType; }
  const TensorSize& size() const { return _size; }
  uint32_t axisCount() const { return _size.axisCount(); }
  uint32_t axis(uint32_t i) const { return _size[i]; }
  // Elements of one channel plane: the product of the axes after axis 1 for two axes or more
  // (1 for [N, C], H for [N, C, H], H x W for four axes); the only extent for one axis; 1 for
  // none.
  uint32_t planeSize() const { return _planeSize; }
  uint32_t elementCount() const { return _elementCount; }
  uint32_t byteSize() const { return _byteSize; }
  bool isInitialized() const { return _dataType != TENSOR_NONE; }

  // Same data type, axis count and extents.
  bool matches(const TensorLayout& other) const;

 private:
  uint32_t _dataType;
  TensorSize _size;
  uint32_t _planeSize;
  uint32_t _elementCount;
  uint32_t _byteSize;
};

// Strides in elements, one per axis: batch, channel, row, column (in this order).
using TensorStrides = StaticVector<uint32_t, 4>;
// A stride request for strideFromLayout: 0 asks for the dense value.
using TensorStrideRequest = StaticVector<int32_t, 4>;

class Tensor {
 public:
  Tensor();
  ~Tensor();
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // Bytes per element: 1, 2, 4, 4; TENSOR_NONE throws ZU_STATUS_UNINITIALIZED, a value above 4
  // ZU_STATUS_UNSUPPORTED.
  static uint32_t dataTypeToBytes(uint32_t type);
  // Strides of the layout, as many as the request has entries (taken in the order column,
  // row, channel, batch). Column and row requests must be below 0x20000, channel and batch
  // requests not negative (ZU_STATUS_OUT_OF_RANGE). The dense value of axis k is the product
  // of the extents after it, so element (n, c, h, w) of a four-axis tensor lies at
  // n x batch + c x channel + h x row + w.
  static TensorStrides strideFromLayout(const TensorLayout& layout,
                                        const TensorStrideRequest& request);

  const TensorLayout& layout() const { return _layout; }
  uint32_t axis(uint32_t i) const { return _layout.axis(i); }
  const TensorStrides& strides() const { return _strides; }
  // The four strides, 1 for axes the layout does not have (a default tensor: all 0).
  uint32_t batchStride() const { return _stride[0]; }
  uint32_t channelStride() const { return _stride[1]; }
  uint32_t rowStride() const { return _stride[2]; }
  uint32_t columnStride() const { return _stride[3]; }

  // CPU address of the first element, null without storage. Never throws.
  void* data();
  const void* constData() const;
  template <typename T>
  T* dataAs() { return static_cast<T*>(data()); }
  template <typename T>
  const T* constDataAs() const { return static_cast<const T*>(constData()); }

  // Gives the tensor this layout and storage for it on the device. A layout that matches the
  // current one changes nothing. Otherwise the storage is made to hold the byte size (growing
  // only when too small; a tensor bound to caller memory gets storage of its own), and is
  // zeroed when it grew or was newly allocated; the first bytes of a shrinking tensor keep
  // their values. A failure resets the tensor (storage kept) and is re-thrown from "reuse".
  void reuse(const TensorLayout& layout, uint8_t flag, const DeviceContext& context);
  void reuse(const TensorLayout& layout) { reuse(layout, 0, kCpuContext); }
  // Binds the tensor to caller memory of the layout's byte size, which the caller keeps
  // alive while the tensor refers to it.
  void reuse(const TensorLayout& layout, void* p_data);
  // Another layout of the same type and element count; the data stay, the strides follow
  // the new layout.
  void reshape(const TensorLayout& layout);
  // dst gets this tensor's layout, device and contents.
  void copyTo(Tensor& dst) const;
  void setZero();
  void setDevice(const DeviceContext& context);
  DeviceContext deviceContext() const;
  DevicePtr devicePtr() const { return _data.devicePtr(); }
  // Storage of its own or bound caller memory.
  bool isInitialized() const;
  // The caller memory the tensor is bound to, null when it owns its storage.
  void* boundData() const { return _boundData; }

 private:
  void setStrides();
  void cacheDataPointer();

  TensorLayout _layout;
  TensorStrides _strides;
  uint32_t _stride[4];
  Buffer _data;
  void* _boundData;
  void* _cachedData;
  FastMutex _mutex;
};

constexpr uint32_t TENSOR_VECTOR_CAPACITY = 16;
// The tensors of a layer's ports (handle i is port i), shared by copying the handles.
using TensorVector = StaticVector<PoolPtr<Tensor>, TENSOR_VECTOR_CAPACITY>;
// A network's pool of tensors, last returned first taken; held as SharedPtr<TensorPool>.
using TensorPool = SharedPool<Tensor, FastMutex>;

}  // namespace zu

#endif  // ZU_CNN_ZU_TENSOR_H
