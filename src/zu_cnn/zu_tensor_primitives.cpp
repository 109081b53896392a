#include "zu_cnn/zu_tensor_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zu_core/zu_device.h"
#include "zu_core/zu_exception.h"

// A failed check of the operation `op` (its name is the exception's function).
#define ZU_FAIL(op, code, ...) \
  throw ::zu::Exception(nullptr, (code), (op), __FILE__, __LINE__, __VA_ARGS__)

namespace zu {

namespace {

constexpr uint32_t kTrue = 0xFFFFFFFFu;

void copyBytes(void* dst, const void* src, size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

bool isWordType(uint32_t type) { return type == TENSOR_FIXED_32 || type == TENSOR_FLOAT_32; }

// Element-wise work reads and writes 4-byte elements: narrower types would be overrun.
void requireWords(const char* op, const Tensor& t) {
  if (!isWordType(t.layout().dataType()))
    ZU_FAIL(op, ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
}

void requireEqualLayouts(const char* op, const Tensor& a, const Tensor& b) {
  if (!a.layout().matches(b.layout()))
    ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: src1 and src2 layouts is not equal");
}

// The destination of an operation that is not element-wise. Where it is also one of the
// inputs, the result is built in a scratch tensor and copied into it by commit().
class Output {
 public:
  Output(Tensor& dst, bool aliased) : _dst(dst), _aliased(aliased) {}
  Tensor& operator*() { return _aliased ? _scratch : _dst; }
  Tensor* operator->() { return &**this; }
  // The scratch tensor starts as a copy of the destination (for results that leave parts of
  // the destination as they were).
  void keepContents() {
    if (_aliased && _dst.isInitialized()) _dst.copyTo(_scratch);
  }
  void commit() {
    if (!_aliased) return;
    if (_scratch.isInitialized())
      _scratch.copyTo(_dst);
    else
      _dst.reuse(_scratch.layout());  // an empty result has no storage to copy
  }

 private:
  Tensor& _dst;
  bool _aliased;
  Tensor _scratch;
};

// Extents padded in front with 1s to four axes.
struct Dims4 {
  uint64_t d[4];
};
Dims4 dims4(const TensorSize& s, uint64_t pad = 1) {
  Dims4 r{{pad, pad, pad, pad}};
  const uint32_t n = s.axisCount();
  for (uint32_t i = 0; i < n; ++i) r.d[4 - n + i] = s[i];
  return r;
}

uint64_t product(const TensorSize& s, uint32_t from, uint32_t to) {
  uint64_t p = 1;
  for (uint32_t i = from; i < to && i < s.axisCount(); ++i) p *= s[i];
  return p;
}

// ---- element-wise loops ---------------------------------------------------------------------

template <typename F>
void binaryOp(const char* op, const Tensor& a, const Tensor& b, Tensor& dst, F f) {
  requireEqualLayouts(op, a, b);
  requireWords(op, a);
  const TensorLayout layout = a.layout();
  dst.reuse(layout);
  const float* pa = a.constDataAs<float>();
  const float* pb = b.constDataAs<float>();
  float* pd = dst.dataAs<float>();
  for (uint32_t i = 0; i < layout.elementCount(); ++i) pd[i] = f(pa[i], pb[i]);
}

template <typename F>
void scalarOp(const char* op, const Tensor& a, float s, Tensor& dst, F f) {
  requireWords(op, a);
  const TensorLayout layout = a.layout();
  dst.reuse(layout);
  const float* pa = a.constDataAs<float>();
  float* pd = dst.dataAs<float>();
  for (uint32_t i = 0; i < layout.elementCount(); ++i) pd[i] = f(pa[i], s);
}

template <typename F>
void inPlaceOp(const char* op, Tensor& a, F f) {
  requireWords(op, a);
  float* p = a.dataAs<float>();
  for (uint32_t i = 0; i < a.layout().elementCount(); ++i) p[i] = f(p[i]);
}

float fminDouble(float x, float y) {
  return static_cast<float>(std::fmin(static_cast<double>(x), static_cast<double>(y)));
}
float fmaxDouble(float x, float y) {
  return static_cast<float>(std::fmax(static_cast<double>(x), static_cast<double>(y)));
}
float expDouble(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

// A mask with a's dimensions from pred(a[i], b[i]).
template <typename P>
void compareInto(const char* op, const Tensor& a, const float* pb, bool scalar, float s,
                 Tensor& dst, bool aliased, P pred) {
  requireWords(op, a);
  const TensorLayout layout(TENSOR_FIXED_32, a.layout().size());
  Output out(dst, aliased);
  out->reuse(layout);
  const float* pa = a.constDataAs<float>();
  uint32_t* pd = out->dataAs<uint32_t>();
  for (uint32_t i = 0; i < layout.elementCount(); ++i)
    pd[i] = pred(pa[i], scalar ? s : pb[i]) ? kTrue : 0u;
  out.commit();
}

template <typename P>
void compareTensors(const char* op, const Tensor& a, const Tensor& b, Tensor& dst, P pred) {
  requireEqualLayouts(op, a, b);
  compareInto(op, a, b.constDataAs<float>(), false, 0.0f, dst, &dst == &a || &dst == &b, pred);
}

template <typename P>
void compareScalar(const char* op, const Tensor& a, float s, Tensor& dst, P pred) {
  compareInto(op, a, nullptr, true, s, dst, &dst == &a, pred);
}

// ---- block copies ---------------------------------------------------------------------------

// Copies element by element through an index map, for element sizes 1, 2 and 4.
template <typename T, typename Map>
void gatherElements(const void* src, void* dst, uint64_t count, Map map) {
  const T* s = static_cast<const T*>(src);
  T* d = static_cast<T*>(dst);
  for (uint64_t i = 0; i < count; ++i) d[i] = s[map(i)];
}

template <typename Map>
void gather(uint32_t elementBytes, const void* src, void* dst, uint64_t count, Map map) {
  switch (elementBytes) {
    case 1: gatherElements<uint8_t>(src, dst, count, map); break;
    case 2: gatherElements<uint16_t>(src, dst, count, map); break;
    default: gatherElements<uint32_t>(src, dst, count, map); break;
  }
}

// The concatenation of `count` tensors (checked) along axis into dst.
void concatenateChecked(const Tensor* const* items, uint32_t count, Tensor& dst, uint32_t axis,
                        const DeviceContext& context) {
  const char* op = "tensor_concatenate";
  if (count == 0) ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: no tensors to concatenate");
  for (uint32_t k = 0; k < count; ++k)
    if (items[k] == nullptr)
      ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: no tensors to concatenate");
  const TensorLayout& first = items[0]->layout();
  const uint32_t axes = first.axisCount();
  for (uint32_t k = 1; k < count; ++k) {
    const TensorLayout& l = items[k]->layout();
    if (l.axisCount() != axes)
      ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: Number of axis is not equal");
    if (l.dataType() != first.dataType())
      ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: DataTypes is not equal");
    for (uint32_t i = 0; i < axes; ++i)
      if (i != axis && l.axis(i) != first.axis(i))
        ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: Axis:%u is not equal", i);
  }
  TensorSize shape = first.size();
  uint32_t& joined = shape[axis];  // an axis the tensors lack throws here
  uint64_t sum = 0;
  for (uint32_t k = 0; k < count; ++k) sum += items[k]->layout().axis(axis);
  if (sum > UINT32_MAX)
    ZU_FAIL(op, ZU_STATUS_OUT_OF_RANGE, "Failure: concatenated extent is too large");
  joined = static_cast<uint32_t>(sum);
  if (context != kCpuContext && axis != 1)
    ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: Unsupported device for concatenation.");
  const TensorLayout layout(first.dataType(), shape);
  const uint64_t elementBytes = Tensor::dataTypeToBytes(first.dataType());
  const uint64_t outer = product(shape, 0, axis);
  const uint64_t inner = product(shape, axis + 1, axes) * elementBytes;

  bool aliased = false;
  for (uint32_t k = 0; k < count; ++k) aliased = aliased || items[k] == &dst;
  Output out(dst, aliased && context == kCpuContext);
  if (context == kCpuContext) {
    out->reuse(layout);
    uint8_t* d = out->dataAs<uint8_t>();
    const uint64_t rowBytes = sum * inner;
    for (uint64_t o = 0; o < outer; ++o) {
      uint64_t offset = o * rowBytes;
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t block = items[k]->layout().axis(axis) * inner;
        copyBytes(d + offset, items[k]->constDataAs<uint8_t>() + o * block, block);
        offset += block;
      }
    }
    out.commit();
    return;
  }
  // Another device: the blocks go through the device layer.
  dst.reuse(layout, 0, context);
  uint8_t* d = static_cast<uint8_t*>(dst.devicePtr().aligned());
  const uint64_t rowBytes = sum * inner;
  for (uint64_t o = 0; o < outer; ++o) {
    uint64_t offset = o * rowBytes;
    for (uint32_t k = 0; k < count; ++k) {
      const Tensor& t = *items[k];
      const uint64_t block = t.layout().axis(axis) * inner;
      if (block != 0) {
        const uint8_t* s = static_cast<const uint8_t*>(t.devicePtr().aligned());
        deviceCopy(context, d + offset, t.deviceContext(), s + o * block,
                   static_cast<uint32_t>(block));
      }
      offset += block;
    }
  }
}

template <typename List>
void concatenateList(const List& src, Tensor& dst, uint32_t axis, const DeviceContext& context) {
  std::vector<const Tensor*> items;
  items.reserve(src.size());
  for (uint32_t k = 0; k < src.size(); ++k) items.push_back(src[k].get());
  concatenateChecked(items.data(), static_cast<uint32_t>(items.size()), dst, axis, context);
}

template <typename List>
void splitList(const Tensor& src, List& parts, TensorPool& pool, uint32_t count, uint32_t axis) {
  const char* op = "tensor_split";
  if (axis > 3) ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  const TensorLayout& l = src.layout();
  const uint32_t extent = axis < l.axisCount() ? l.axis(axis) : 1;
  if (count == 0 || extent % count != 0)
    ZU_FAIL(op, ZU_STATUS_INVALID_ARGUMENT,
            "Failure: Dimension:%u[axis:%u] can't be divided by block size", extent, axis);
  bool refill = parts.size() != count;
  for (uint32_t k = 0; k < parts.size() && !refill; ++k) refill = !parts[k];
  if (refill) {
    parts.clear();
    for (uint32_t k = 0; k < count; ++k) parts.push_back(pool.take());
  }
  TensorSize shape = l.size();
  shape[axis] = extent / count;  // an axis src lacks throws here
  const TensorLayout layout(l.dataType(), shape);

  // A part that is src itself would be overwritten while it is read.
  Tensor scratch;
  const Tensor* from = &src;
  for (uint32_t k = 0; k < count; ++k)
    if (parts[k].get() == &src && src.isInitialized()) {
      src.copyTo(scratch);
      from = &scratch;
    }
  const uint64_t elementBytes = Tensor::dataTypeToBytes(l.dataType());
  const uint64_t outer = product(shape, 0, axis);
  const uint64_t block = uint64_t(shape[axis]) * product(shape, axis + 1, 4) * elementBytes;
  const uint8_t* s = from->constDataAs<uint8_t>();
  for (uint32_t k = 0; k < count; ++k) {
    Tensor& part = *parts[k];
    part.reuse(layout);
    uint8_t* d = part.dataAs<uint8_t>();
    for (uint64_t o = 0; o < outer; ++o)
      copyBytes(d + o * block, s + (o * count + k) * block, block);
  }
}

// A List of pooled tensors with pushBack (TensorVector) or push_back (TensorList).
struct VectorParts {
  TensorVector& v;
  uint32_t size() const { return v.size(); }
  void clear() { v.clear(); }
  void push_back(const PoolPtr<Tensor>& p) { v.pushBack(p); }
  PoolPtr<Tensor>& operator[](uint32_t i) { return v[i]; }
};
struct ListParts {
  TensorList& v;
  uint32_t size() const { return static_cast<uint32_t>(v.size()); }
  void clear() { v.clear(); }
  void push_back(const PoolPtr<Tensor>& p) { v.push_back(p); }
  PoolPtr<Tensor>& operator[](uint32_t i) { return v[i]; }
};

// dst = src tiled by the (checked) multiples.
void tileChecked(const Tensor& src, Tensor& dst, const TensorSize& multiples) {
  const TensorLayout& l = src.layout();
  TensorSize shape = l.size();
  for (uint32_t i = 0; i < shape.axisCount(); ++i) {
    const uint64_t extent = uint64_t(shape[i]) * multiples[i];
    if (extent > UINT32_MAX)
      ZU_FAIL("tensor_tile", ZU_STATUS_INVALID_ARGUMENT, "Failure: num_repeat out of range");
    shape[i] = static_cast<uint32_t>(extent);
  }
  const TensorLayout layout(l.dataType(), shape);
  const uint64_t elementBytes = Tensor::dataTypeToBytes(l.dataType());
  const Dims4 s = dims4(l.size());
  const Dims4 m = dims4(multiples);
  Output out(dst, &dst == &src);
  out->reuse(layout);
  if (layout.elementCount() != 0) {
    const uint8_t* ps = src.constDataAs<uint8_t>();
    uint8_t* pd = out->dataAs<uint8_t>();
    const uint64_t runBytes = s.d[3] * elementBytes;
    for (uint64_t i0 = 0; i0 < s.d[0] * m.d[0]; ++i0)
      for (uint64_t i1 = 0; i1 < s.d[1] * m.d[1]; ++i1)
        for (uint64_t i2 = 0; i2 < s.d[2] * m.d[2]; ++i2) {
          const uint64_t row = ((i0 % s.d[0]) * s.d[1] + i1 % s.d[1]) * s.d[2] + i2 % s.d[2];
          for (uint64_t r = 0; r < m.d[3]; ++r) {
            copyBytes(pd, ps + row * runBytes, runBytes);
            pd += runBytes;
          }
        }
  }
  out.commit();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Element-wise arithmetic

void tensor_add(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, [](float x, float y) { return x + y; });
}
void tensor_add(const Tensor& a, float s, Tensor& dst) {
  scalarOp(__func__, a, s, dst, [](float x, float y) { return x + y; });
}
void tensor_add(Tensor& a, float s) {
  if (a.layout().dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: tensor type not float");
  inPlaceOp(__func__, a, [s](float x) { return x + s; });
}
void tensor_add(Tensor& a, int32_t s) {
  if (a.layout().dataType() != TENSOR_FIXED_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: tensor type not int32");
  uint32_t* p = a.dataAs<uint32_t>();
  for (uint32_t i = 0; i < a.layout().elementCount(); ++i) p[i] += static_cast<uint32_t>(s);
}

void tensor_sub(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, [](float x, float y) { return x - y; });
}
void tensor_sub(const Tensor& a, float s, Tensor& dst) {
  scalarOp(__func__, a, s, dst, [](float x, float y) { return x - y; });
}

void tensor_mul(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, [](float x, float y) { return x * y; });
}
void tensor_mul(const Tensor& a, float s, Tensor& dst) {
  scalarOp(__func__, a, s, dst, [](float x, float y) { return x * y; });
}
void tensor_mul(Tensor& a, float s) {
  inPlaceOp(__func__, a, [s](float x) { return x * s; });
}

void tensor_div(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, [](float x, float y) { return x / y; });
}

void tensor_min(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, fminDouble);
}
void tensor_min(const Tensor& a, float s, Tensor& dst) { scalarOp(__func__, a, s, dst, fminDouble); }
void tensor_min(Tensor& a, float s) {
  inPlaceOp(__func__, a, [s](float x) { return fminDouble(x, s); });
}

void tensor_max(const Tensor& a, const Tensor& b, Tensor& dst) {
  binaryOp(__func__, a, b, dst, fmaxDouble);
}
void tensor_max(const Tensor& a, float s, Tensor& dst) { scalarOp(__func__, a, s, dst, fmaxDouble); }
void tensor_max(Tensor& a, float s) {
  inPlaceOp(__func__, a, [s](float x) { return fmaxDouble(x, s); });
}

void tensor_reciprocal(const Tensor& src, Tensor& dst) {
  scalarOp(__func__, src, 1.0f, dst, [](float x, float one) { return one / x; });
}
void tensor_reciprocal(Tensor& t) {
  inPlaceOp(__func__, t, [](float x) { return 1.0f / x; });
}
void tensor_sqrt(const Tensor& src, Tensor& dst) {
  scalarOp(__func__, src, 0.0f, dst, [](float x, float) { return std::sqrt(x); });
}
void tensor_exp(const Tensor& src, Tensor& dst) {
  scalarOp(__func__, src, 0.0f, dst, [](float x, float) { return expDouble(x); });
}
void tensor_exp(Tensor& t) { inPlaceOp(__func__, t, expDouble); }

void tensor_fill(Tensor& t, int32_t value) {
  requireWords(__func__, t);
  uint32_t* p = t.dataAs<uint32_t>();
  for (uint32_t i = 0; i < t.layout().elementCount(); ++i) p[i] = static_cast<uint32_t>(value);
}
void tensor_fill(Tensor& t, float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  tensor_fill(t, bits);
}

// ---------------------------------------------------------------------------------------------
// Comparisons

void tensor_cmp_eq(const Tensor& a, const Tensor& b, Tensor& dst) {
  compareTensors(__func__, a, b, dst, [](float x, float y) { return x == y; });
}
void tensor_cmp_eq(const Tensor& a, float s, Tensor& dst) {
  compareScalar(__func__, a, s, dst, [](float x, float y) { return x == y; });
}
void tensor_cmp_gt(const Tensor& a, const Tensor& b, Tensor& dst) {
  compareTensors(__func__, a, b, dst, [](float x, float y) { return x > y; });
}
void tensor_cmp_gt(const Tensor& a, float s, Tensor& dst) {
  compareScalar(__func__, a, s, dst, [](float x, float y) { return x > y; });
}
void tensor_cmp_nt(const Tensor& a, const Tensor& b, Tensor& dst) {
  compareTensors(__func__, a, b, dst, [](float x, float y) { return x < y; });
}
void tensor_cmp_nt(const Tensor& a, float s, Tensor& dst) {
  compareScalar(__func__, a, s, dst, [](float x, float y) { return x < y; });
}
void tensor_cmp_ge(const Tensor& a, const Tensor& b, Tensor& dst) {
  compareTensors(__func__, a, b, dst, [](float x, float y) { return x >= y; });
}
void tensor_cmp_ge(const Tensor& a, float s, Tensor& dst) {
  compareScalar(__func__, a, s, dst, [](float x, float y) { return x >= y; });
}
void tensor_cmp_ne(const Tensor& a, const Tensor& b, Tensor& dst) {
  compareTensors(__func__, a, b, dst, [](float x, float y) { return x <= y; });
}
void tensor_cmp_ne(const Tensor& a, float s, Tensor& dst) {
  compareScalar(__func__, a, s, dst, [](float x, float y) { return x <= y; });
}

bool tensor_cmp_eq(const Tensor& a, const Tensor& b) {
  requireEqualLayouts(__func__, a, b);
  requireWords(__func__, a);
  const float* pa = a.constDataAs<float>();
  const float* pb = b.constDataAs<float>();
  for (uint32_t i = 0; i < a.layout().elementCount(); ++i)
    if (!(pa[i] == pb[i])) return false;
  return true;
}

bool tensor_allclose(const Tensor& a, const Tensor& b, float atol, float rtol) {
  requireEqualLayouts(__func__, a, b);
  requireWords(__func__, a);
  const float* pa = a.constDataAs<float>();
  const float* pb = b.constDataAs<float>();
  for (uint32_t i = 0; i < a.layout().elementCount(); ++i)
    if (!(std::fabs(pa[i] - pb[i]) <= atol + std::fabs(pb[i]) * rtol)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Masks, gathers and sorting

void tensor_applymask(const Tensor& a, const Tensor& mask, Tensor& dst) {
  if (a.layout().axisCount() != mask.layout().axisCount())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  if (!isWordType(a.layout().dataType()) || mask.layout().dataType() != TENSOR_FIXED_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
  if (mask.layout().elementCount() < a.layout().elementCount())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: mask is smaller than src");
  const TensorLayout layout = a.layout();
  Output out(dst, &dst == &mask && &dst != &a);
  out->reuse(layout);
  const uint32_t* pa = a.constDataAs<uint32_t>();
  const uint32_t* pm = mask.constDataAs<uint32_t>();
  uint32_t* pd = out->dataAs<uint32_t>();
  for (uint32_t i = 0; i < layout.elementCount(); ++i) pd[i] = pa[i] & pm[i];
  out.commit();
}

void tensor_applymask(Tensor& a, const Tensor& mask) { tensor_applymask(a, mask, a); }

void tensor_permute(const Tensor& src, const Tensor& indices, Tensor& dst) {
  if (indices.layout().axisCount() != 1)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  if (indices.layout().dataType() != TENSOR_FIXED_32 || !isWordType(src.layout().dataType()))
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
  const TensorLayout layout = src.layout();
  const uint32_t rows = layout.axis(0);
  const uint32_t count = indices.layout().elementCount();
  const int32_t* pi = indices.constDataAs<int32_t>();
  if (count > rows) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: index out of range");
  for (uint32_t i = 0; i < count; ++i)
    if (pi[i] < 0 || static_cast<uint32_t>(pi[i]) >= rows)
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: index out of range");
  const uint64_t rowBytes = rows != 0 ? uint64_t(layout.byteSize()) / rows : 0;
  Output out(dst, &dst == &src || &dst == &indices);
  out.keepContents();
  out->reuse(layout);
  const uint8_t* ps = src.constDataAs<uint8_t>();
  uint8_t* pd = out->dataAs<uint8_t>();
  for (uint32_t i = 0; i < count; ++i) copyBytes(pd + i * rowBytes, ps + pi[i] * rowBytes, rowBytes);
  out.commit();
}

void tensor_select(const Tensor& src, Tensor& dst, const std::vector<int32_t>& picked,
                   TensorPool& /*pool*/) {
  const TensorLayout& l = src.layout();
  const uint32_t rows = l.axis(0);
  if (picked.empty()) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: picked_inds is empty");
  if (picked.size() > rows)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: len(picked_inds) > src.axis(0)");
  if (*std::min_element(picked.begin(), picked.end()) < 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: min(picked_inds) < 0");
  if (static_cast<uint32_t>(*std::max_element(picked.begin(), picked.end())) >= rows)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: max(picked_inds) >= src.axis(0)");
  TensorSize shape = l.size();
  shape[0] = static_cast<uint32_t>(picked.size());
  const TensorLayout layout(l.dataType(), shape);
  const uint64_t rowBytes = uint64_t(l.byteSize()) / rows;
  Output out(dst, &dst == &src);
  out->reuse(layout);
  const uint8_t* ps = src.constDataAs<uint8_t>();
  uint8_t* pd = out->dataAs<uint8_t>();
  for (size_t i = 0; i < picked.size(); ++i)
    copyBytes(pd + i * rowBytes, ps + picked[i] * rowBytes, rowBytes);
  out.commit();
}

void tensor_argsort(const Tensor& src, int32_t ascending, Tensor& dst) {
  if (src.layout().axisCount() != 1)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  if (src.layout().dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
  const uint32_t n = src.layout().elementCount();
  const float* v = src.constDataAs<float>();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // A total order: numbers by value in the requested direction, NaN after every number, equal
  // values (and NaNs among themselves) by index.
  const bool up = ascending != 0;
  std::sort(order.begin(), order.end(), [v, up](uint32_t i, uint32_t j) {
    const float x = v[i], y = v[j];
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) return nx == ny ? i < j : ny;
    if (x != y) return up ? x < y : x > y;
    return i < j;
  });
  Output out(dst, &dst == &src);
  out->reuse(TensorLayout(TENSOR_FIXED_32, src.layout().size()));
  int32_t* pd = out->dataAs<int32_t>();
  for (uint32_t i = 0; i < n; ++i) pd[i] = static_cast<int32_t>(order[i]);
  out.commit();
}

// ---------------------------------------------------------------------------------------------
// Shape and copy operations

void tensor_transpose(const Tensor& src, Tensor& dst, const TensorSize& permutation) {
  const TensorLayout& l = src.layout();
  const uint32_t axes = l.axisCount();
  if (axes != 3 && axes != 4)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported number of axes");
  if (permutation.axisCount() != axes)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: permutation size is not equal number of axes");
  bool seen[4] = {false, false, false, false};
  for (uint32_t i = 0; i < axes; ++i) {
    const uint32_t p = permutation[i];
    if (p >= axes || seen[p])
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid permutation value:%d", static_cast<int>(p));
    seen[p] = true;
  }
  TensorSize shape;
  uint64_t srcStride[4];
  for (uint32_t i = 0; i < axes; ++i) shape.pushBack(l.axis(permutation[i]));
  for (uint32_t k = 0; k < axes; ++k) srcStride[k] = product(l.size(), k + 1, axes);
  const TensorLayout layout(l.dataType(), shape);
  // dst axes padded in front to four; a padded axis has extent 1 and moves nothing.
  uint64_t ext[4] = {1, 1, 1, 1}, stride[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < axes; ++i) {
    ext[4 - axes + i] = shape[i];
    stride[4 - axes + i] = srcStride[permutation[i]];
  }
  Output out(dst, &dst == &src);
  out->reuse(layout);
  const uint64_t count = layout.elementCount();
  gather(Tensor::dataTypeToBytes(l.dataType()), src.constData(), out->data(), count,
         [&](uint64_t i) {
           const uint64_t i3 = i % ext[3], r3 = i / ext[3];
           const uint64_t i2 = r3 % ext[2], r2 = r3 / ext[2];
           const uint64_t i1 = r2 % ext[1], i0 = r2 / ext[1];
           return i0 * stride[0] + i1 * stride[1] + i2 * stride[2] + i3 * stride[3];
         });
  out.commit();
}

void tensor_transpose(const Tensor& src, Tensor& dst) {
  const TensorLayout& l = src.layout();
  if (l.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
  if (l.axisCount() != 2)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: number of axis is not equal 2");
  const uint32_t d0 = l.axis(0), d1 = l.axis(1);
  Output out(dst, &dst == &src);
  out->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{d1, d0}));
  const float* ps = src.constDataAs<float>();
  float* pd = out->dataAs<float>();
  for (uint32_t i = 0; i < d0; ++i)
    for (uint32_t j = 0; j < d1; ++j) pd[uint64_t(j) * d0 + i] = ps[uint64_t(i) * d1 + j];
  out.commit();
}

void tensor_concatenate(const TensorVector& src, Tensor& dst, uint32_t axis,
                        const DeviceContext& context) {
  concatenateList(src, dst, axis, context);
}
void tensor_concatenate(const TensorList& src, Tensor& dst, uint32_t axis,
                        const DeviceContext& context) {
  concatenateList(src, dst, axis, context);
}

void tensor_split(const Tensor& src, TensorVector& parts, TensorPool& pool, uint32_t count,
                  uint32_t axis) {
  VectorParts list{parts};
  splitList(src, list, pool, count, axis);
}
void tensor_split(const Tensor& src, TensorList& parts, TensorPool& pool, uint32_t count,
                  uint32_t axis) {
  ListParts list{parts};
  splitList(src, list, pool, count, axis);
}

void tensor_tile(const Tensor& src, Tensor& dst, TensorPool& /*pool*/, uint32_t axis,
                 uint32_t repeats) {
  const uint32_t axes = src.layout().axisCount();
  if (axis >= axes) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: along_this_axis out of range");
  if (repeats < 1) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: num_repeat out of range");
  TensorSize multiples;
  for (uint32_t i = 0; i < axes; ++i) multiples.pushBack(i == axis ? repeats : 1);
  tileChecked(src, dst, multiples);
}

void tensor_tile(const Tensor& src, Tensor& dst, TensorPool& /*pool*/,
                 const TensorSize& multiples) {
  if (multiples.axisCount() != src.layout().axisCount())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis is not equal");
  for (uint32_t i = 0; i < multiples.axisCount(); ++i)
    if (multiples[i] < 1) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: num_repeat out of range");
  tileChecked(src, dst, multiples);
}

void tensor_expand_dims(Tensor& t, int32_t axis) {
  if (t.layout().axisCount() > 3)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure: src has too many axes (expand_dims not possible)");
  if (axis < 0) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: 'axis' argument out of range");
  TensorSize shape = t.layout().size();
  shape.insert(1, static_cast<uint32_t>(axis));
  t.reshape(TensorLayout(t.layout().dataType(), shape));
}

void tensor_squeeze(Tensor& t, int32_t axis) {
  if (t.layout().axisCount() < 2)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: src has too few axes (squeeze() not possible)");
  if (axis < 0) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: 'axis' argument out of range");
  TensorSize shape = t.layout().size();
  const uint32_t index = static_cast<uint32_t>(axis);
  if (index >= shape.axisCount()) shape.remove(index);  // throws: no such axis
  if (shape[index] != 1)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: the dimension to be removed is not equal to 1");
  shape.remove(index);
  t.reshape(TensorLayout(t.layout().dataType(), shape));
}

void tensor_slice_range(const Tensor& src, Tensor& dst, const TensorSize& begin,
                        const TensorSize& size) {
  const TensorLayout& l = src.layout();
  const uint32_t axes = l.axisCount();
  if (begin.axisCount() != axes || size.axisCount() != axes)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: slice out of range");
  for (uint32_t i = 0; i < axes; ++i)
    if (uint64_t(begin[i]) + size[i] > l.axis(i))
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: slice out of range");
  const TensorLayout layout(l.dataType(), size);
  const uint64_t elementBytes = Tensor::dataTypeToBytes(l.dataType());
  const Dims4 s = dims4(l.size()), n = dims4(size), b = dims4(begin, 0);
  Output out(dst, &dst == &src);
  out->reuse(layout);
  if (layout.elementCount() != 0) {
    const uint8_t* ps = src.constDataAs<uint8_t>();
    uint8_t* pd = out->dataAs<uint8_t>();
    const uint64_t runBytes = n.d[3] * elementBytes;
    for (uint64_t i0 = 0; i0 < n.d[0]; ++i0)
      for (uint64_t i1 = 0; i1 < n.d[1]; ++i1)
        for (uint64_t i2 = 0; i2 < n.d[2]; ++i2) {
          const uint64_t row =
              (((b.d[0] + i0) * s.d[1] + b.d[1] + i1) * s.d[2] + b.d[2] + i2) * s.d[3] + b.d[3];
          copyBytes(pd, ps + row * elementBytes, runBytes);
          pd += runBytes;
        }
  }
  out.commit();
}

void tensor_slice(const Tensor& src, Tensor& dst, uint32_t axis, uint32_t index) {
  const TensorLayout& l = src.layout();
  if (axis >= l.axisCount()) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  if (index >= l.axis(axis)) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: indx out of range");
  TensorSize begin, size = l.size(), squeezed;
  for (uint32_t i = 0; i < l.axisCount(); ++i) {
    begin.pushBack(i == axis ? index : 0);
    if (i == axis)
      size[i] = 1;
    else
      squeezed.pushBack(l.axis(i));
  }
  const uint32_t type = l.dataType();
  tensor_slice_range(src, dst, begin, size);
  dst.reshape(TensorLayout(type, squeezed));
}

void tensor_mean(const Tensor& src, Tensor& dst, uint32_t axis) {
  const TensorLayout& l = src.layout();
  if (axis >= l.axisCount())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: along_this_axis out of range");
  TensorSize shape = l.size();
  for (uint32_t i = 0; i < 4; ++i) (void)shape[i];  // four axes, else the axis access throws
  requireWords(__func__, src);
  const uint64_t outer = product(shape, 0, axis), n = shape[axis];
  const uint64_t inner = product(shape, axis + 1, 4);
  shape[axis] = 1;
  Output out(dst, &dst == &src);
  out->reuse(TensorLayout(l.dataType(), shape));
  const float* ps = src.constDataAs<float>();
  float* pd = out->dataAs<float>();
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t j = 0; j < inner; ++j) {
      float sum = 0.0f;
      for (uint64_t k = 0; k < n; ++k) sum += ps[(o * n + k) * inner + j];
      pd[o * inner + j] = sum / static_cast<float>(n);
    }
  out.commit();
}

void tensor_crop_and_resize(const Tensor& image, const Tensor& boxes, const Tensor& boxIndex,
                            const TensorSize& cropSize, float extrapolationValue, Tensor& dst) {
  const auto checkTensor = [](const Tensor& t, uint32_t axes, uint32_t type) {
    if (t.layout().axisCount() != axes)
      ZU_FAIL("tensor_crop_and_resize", ZU_STATUS_INVALID_ARGUMENT,
              "Failure: unsupported src tensor size");
    if (t.layout().dataType() != type)
      ZU_FAIL("tensor_crop_and_resize", ZU_STATUS_INVALID_ARGUMENT,
              "Failure: unsupported src tensor type");
  };
  checkTensor(image, 4, TENSOR_FLOAT_32);
  checkTensor(boxes, 2, TENSOR_FLOAT_32);
  if (boxes.layout().axis(1) != 4)  // four coordinates per box
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: unsupported src tensor size");
  checkTensor(boxIndex, 1, TENSOR_FIXED_32);
  const uint32_t K = boxes.layout().axis(0);
  if (boxIndex.layout().axis(0) != K)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: numer of boxes not equal number of box_index");
  if (cropSize.axisCount() != 2) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: Invalid crop_size");
  const uint32_t B = image.axis(0), C = image.axis(1), H = image.axis(2), W = image.axis(3);
  const uint32_t ch = cropSize[0], cw = cropSize[1];
  const TensorLayout layout(TENSOR_FLOAT_32, TensorSize{K, C, ch, cw});

  Output out(dst, &dst == &image || &dst == &boxes || &dst == &boxIndex);
  out->reuse(layout);
  const float* img = image.constDataAs<float>();
  const float* bx = boxes.constDataAs<float>();
  const uint32_t* bi = boxIndex.constDataAs<uint32_t>();
  float* pd = out->dataAs<float>();
  const uint64_t plane = uint64_t(ch) * cw;
  const uint64_t imagePlane = uint64_t(H) * W;
  const float hMax = static_cast<float>(H) - 1.0f, wMax = static_cast<float>(W) - 1.0f;
  // Element (k, c, y, x) of dst.
  const auto at = [&](uint64_t k, uint64_t c, uint64_t y, uint64_t x) -> float& {
    return pd[((k * C + c) * ch + y) * cw + x];
  };
  for (uint64_t k = 0; k < K; ++k) {
    const uint32_t b = bi[k];
    if (b >= B) {  // names no image: the whole crop is extrapolated
      std::fill(pd + k * C * plane, pd + (k + 1) * C * plane, extrapolationValue);
      continue;
    }
    const float y1 = bx[k * 4], x1 = bx[k * 4 + 1], y2 = bx[k * 4 + 2], x2 = bx[k * 4 + 3];
    const float heightScale = ch > 1 ? (y2 - y1) * hMax / static_cast<float>(ch - 1) : 0.0f;
    const float widthScale = cw > 1 ? (x2 - x1) * wMax / static_cast<float>(cw - 1) : 0.0f;
    const float* base = img + uint64_t(b) * C * imagePlane;
    for (uint64_t y = 0; y < ch; ++y) {
      const float inY = ch > 1 ? y1 * hMax + static_cast<float>(y) * heightScale
                               : (y1 + y2) * 0.5f * hMax;
      if (!(inY >= 0.0f && inY <= hMax)) {  // outside the image, or NaN
        for (uint64_t c = 0; c < C; ++c)
          for (uint64_t x = 0; x < cw; ++x) at(k, c, y, x) = extrapolationValue;
        continue;
      }
      const uint64_t top = static_cast<uint64_t>(std::floor(inY));
      const uint64_t bottom = static_cast<uint64_t>(std::ceil(inY));
      const float yLerp = inY - static_cast<float>(top);
      for (uint64_t x = 0; x < cw; ++x) {
        const float inX = cw > 1 ? x1 * wMax + static_cast<float>(x) * widthScale
                                 : (x1 + x2) * 0.5f * wMax;
        if (!(inX >= 0.0f && inX <= wMax)) {
          for (uint64_t c = 0; c < C; ++c) at(k, c, y, x) = extrapolationValue;
          continue;
        }
        const uint64_t left = static_cast<uint64_t>(std::floor(inX));
        const uint64_t right = static_cast<uint64_t>(std::ceil(inX));
        const float xLerp = inX - static_cast<float>(left);
        for (uint64_t c = 0; c < C; ++c) {
          const float* p = base + c * imagePlane;
          const float tl = p[top * W + left], tr = p[top * W + right];
          const float bl = p[bottom * W + left], br = p[bottom * W + right];
          const float topValue = tl + (tr - tl) * xLerp;
          const float bottomValue = bl + (br - bl) * xLerp;
          at(k, c, y, x) = topValue + (bottomValue - topValue) * yLerp;
        }
      }
    }
  }
  out.commit();
}

}  // namespace zu
