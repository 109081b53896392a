#include "zu_cnn/zu_tensor.h"

#include "zu_core/zu_exception.h"
#include "zu_core/zu_lock_guard.h"

namespace zu {

const char* tensorDataTypeName(uint32_t type) {
  switch (type) {
    case TENSOR_NONE: return "TENSOR_NONE";
    case TENSOR_FIXED_8: return "TENSOR_FIXED_8";
    case TENSOR_FIXED_16: return "TENSOR_FIXED_16";
    case TENSOR_FIXED_32: return "TENSOR_FIXED_32";
    case TENSOR_FLOAT_32: return "TENSOR_FLOAT_32";
    default: return "UNKNOWN";
  }
}

// ---------------------------------------------------------------------------------------------
// TensorSize

TensorSize::TensorSize(std::initializer_list<uint32_t> extents) {
  for (uint32_t e : extents) pushBack(e);
}

uint32_t& TensorSize::operator[](uint32_t i) {
  if (i >= axisCount())
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %u is out of range (axis count is %u) for non-const access", i,
             axisCount());
  return StaticVector<uint32_t, 4>::operator[](i);
}

uint32_t TensorSize::operator[](uint32_t i) const {
  if (i >= axisCount())
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Axis index %u is out of range (axis count is %u)", i,
             axisCount());
  return StaticVector<uint32_t, 4>::operator[](i);
}

// ---------------------------------------------------------------------------------------------
// TensorLayout

TensorLayout::TensorLayout()
    : _dataType(TENSOR_NONE), _planeSize(0), _elementCount(0), _byteSize(0) {}

TensorLayout::TensorLayout(uint32_t dataType, uint32_t width, uint32_t height, uint32_t depth,
                           uint32_t batch)
    : TensorLayout() {
  const uint64_t b = batch, d = depth, h = height, w = width;
  if (batch < 1 || batch > 0x1FFFFF)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: batch_size (%u) is out of range.",
             batch);
  if (depth < 1 || depth > 0x200000)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: depth (%u) is out of range.", depth);
  if (b * d >= kTensorMaxElements)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid tensor layout: max size is exceeded, batch_size * depth (%u * %u).", batch,
             depth);
  if (height != 0) {
    if (height > 0x1FFFF)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: height (%u) is out of range.",
               height);
    if (b * d * h >= kTensorMaxElements)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
               "Invalid tensor layout: max size is exceeded, batch_size * depth * height "
               "(%u * %u * %u).",
               batch, depth, height);
    if (width != 0) {
      if (width > 0x1FFFF)
        ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: width (%u) is out of range.",
                 width);
      if (b * d * h * w >= kTensorMaxElements)
        ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
                 "Invalid tensor layout: max size is exceeded, batch_size *depth * height * "
                 "width (%u * %u * %u * %u).",
                 batch, depth, height, width);
    }
  } else if (width != 0) {
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid tensor layout: width may be == 0 only if height == 0.");
  }
  TensorSize shape{batch, depth};
  if (height != 0) {
    shape.pushBack(height);
    if (width != 0) shape.pushBack(width);
  }
  *this = TensorLayout(dataType, shape);
}

TensorLayout::TensorLayout(uint32_t dataType, const TensorSize& size) : TensorLayout() {
  const uint32_t bytes = Tensor::dataTypeToBytes(dataType);
  const uint32_t n = size.axisCount();
  uint64_t count = 1;
  for (uint32_t i = 0; i < n; ++i) {
    count *= size[i];
    if (count * bytes > UINT32_MAX)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
               "Invalid tensor layout: the byte size of %u axes exceeds 32 bits.", n);
  }
  uint64_t plane = 1;
  if (n == 1) {
    plane = size[0];
  } else {
    for (uint32_t i = 2; i < n; ++i) plane *= size[i];
  }
  _dataType = dataType;
  _size = size;
  _planeSize = static_cast<uint32_t>(plane);
  _elementCount = static_cast<uint32_t>(count);
  _byteSize = static_cast<uint32_t>(count * bytes);
}

bool TensorLayout::matches(const TensorLayout& other) const {
  if (_dataType != other._dataType || _size.axisCount() != other._size.axisCount()) return false;
  for (uint32_t i = 0; i < _size.axisCount(); ++i)
    if (_size[i] != other._size[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tensor

Tensor::Tensor() : _stride{0, 0, 0, 0}, _boundData(nullptr), _cachedData(nullptr) {}

Tensor::~Tensor() = default;

uint32_t Tensor::dataTypeToBytes(uint32_t type) {
  switch (type) {
    case TENSOR_NONE: ZU_THROW(ZU_STATUS_UNINITIALIZED, "Tensor layout is not initialized.");
    case TENSOR_FIXED_8: return 1;
    case TENSOR_FIXED_16: return 2;
    case TENSOR_FIXED_32: return 4;
    case TENSOR_FLOAT_32: return 4;
    default:
      ZU_THROW(ZU_STATUS_UNSUPPORTED, "Invalid tensor layout: unsupported data type (%u).", type);
  }
}

TensorStrides Tensor::strideFromLayout(const TensorLayout& layout,
                                       const TensorStrideRequest& request) {
  const uint32_t n = request.size();
  auto requested = [&](uint32_t i) { return i < n ? request[i] : 0; };
  // Dense stride of axis k: the product of the extents after it (1 past the last axis).
  auto dense = [&](uint32_t k) {
    uint64_t s = 1;
    for (uint32_t i = k + 1; i < layout.axisCount(); ++i) s *= layout.axis(i);
    return static_cast<uint32_t>(s);  // below kTensorMaxElements for any storable layout
  };
  const int32_t column = requested(3), row = requested(2), channel = requested(1),
                batch = requested(0);
  if (static_cast<uint32_t>(column) >= 0x20000)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor stride: column_stride (%d) is out of range.",
             column);
  if (static_cast<uint32_t>(row) >= 0x20000)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor stride: row_stride (%d) is out of range.",
             row);
  if (channel < 0)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid tensor stride: channel_stride (%d) is out of range.", channel);
  if (batch < 0)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor stride: batch_stride (%d) is out of range.",
             batch);
  const int32_t values[4] = {batch, channel, row, column};
  TensorStrides strides;
  for (uint32_t i = 0; i < n && i < 4; ++i)
    strides.pushBack(values[i] != 0 ? static_cast<uint32_t>(values[i]) : dense(i));
  return strides;
}

void Tensor::setStrides() {
  TensorStrideRequest request;
  for (uint32_t i = 0; i < _layout.axisCount(); ++i) request.pushBack(0);
  _strides = strideFromLayout(_layout, request);
  for (uint32_t i = 0; i < 4; ++i) _stride[i] = i < _strides.size() ? _strides[i] : 1;
}

void Tensor::cacheDataPointer() {
  _cachedData = nullptr;
  if (_data.isInitialized() && _data.context() == kCpuContext) _cachedData = _data.data();
}

void* Tensor::data() {
  if (_cachedData != nullptr) return _cachedData;
  try {
    return _data.data();
  } catch (...) {
    return nullptr;
  }
}

const void* Tensor::constData() const {
  if (_cachedData != nullptr) return _cachedData;
  try {
    return _data.constData();
  } catch (...) {
    return nullptr;
  }
}

void Tensor::reuse(const TensorLayout& layout, uint8_t flag, const DeviceContext& context) {
  if (!layout.isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::reuse(...): requested layout is not initialized.");
  if (layout.matches(_layout)) return;
  try {
    const uint32_t previousBytes = _layout.byteSize();
    // Storage bound to caller memory stays the caller's: the tensor takes storage of its own.
    if (_boundData != nullptr) _data.reset();
    const uint32_t allocated = _data.reuse(layout.byteSize(), false, flag, context);
    if (previousBytes < layout.byteSize() || allocated != 0) _data.setZero();
    _layout = layout;
    setStrides();
    _boundData = nullptr;
    cacheDataPointer();
  } catch (const Exception& e) {
    _data.clear();
    _layout = TensorLayout();
    _strides.clear();
    for (uint32_t& s : _stride) s = 0;
    _boundData = nullptr;
    _cachedData = nullptr;
    ZU_RETHROW(e);
  }
}

void Tensor::reuse(const TensorLayout& layout, void* p_data) {
  if (!layout.isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::reuse(...): requested layout is not initialized.");
  if (p_data == nullptr)
    ZU_THROW(ZU_STATUS_NULL, "Failure in Tensor::reuse(...): parameter 'p_data' is null.");
  if (p_data == _boundData && layout.matches(_layout)) return;
  _data.setUserCpuData(p_data, layout.byteSize(), false);
  _layout = layout;
  setStrides();
  _boundData = p_data;
  _cachedData = p_data;
}

void Tensor::reshape(const TensorLayout& layout) {
  if (!layout.isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::reshape(...): requested layout is not initialized.");
  if (layout.elementCount() != _layout.elementCount())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::reshape(...): number of elements requested layout is not equal "
             "the tensor.");
  if (layout.dataType() != _layout.dataType())
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Failure in Tensor::reshape(...): Types is mismatched.");
  _layout = layout;
  setStrides();
}

void Tensor::copyTo(Tensor& dst) const {
  if (!isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Failure in Tensor::copyTo(...): tensor is not initialized.");
  if (&dst == this) return;
  dst.reuse(_layout, dst._data.reuseFlag(), _data.context());
  _data.copyTo(dst._data);
  dst.cacheDataPointer();
}

void Tensor::setZero() {
  if (!isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::setZero(...): tensor is not initialized.");
  _data.setZero();
}

void Tensor::setDevice(const DeviceContext& context) {
  LockGuard<FastMutex> guard(_mutex);
  if (!isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::setDevice(...): tensor is not initialized.");
  _data.setDevice(context);
  cacheDataPointer();
}

DeviceContext Tensor::deviceContext() const {
  if (!isInitialized())
    ZU_THROW(ZU_STATUS_UNINITIALIZED,
             "Failure in Tensor::deviceIndex(...): tensor is not initialized.");
  return _data.context();
}

bool Tensor::isInitialized() const { return _data.isInitialized() || _boundData != nullptr; }

}  // namespace zu
