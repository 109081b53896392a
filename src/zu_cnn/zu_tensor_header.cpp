#include "zu_cnn/zu_tensor_header.h"

#include <cstring>

#include "zu_cnn/zu_model_stream.h"
#include "zu_core/zu_exception.h"

namespace zu {

namespace {

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putU24(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU24(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

}  // namespace

TensorHeader fillTensorHeader(const TensorLayout& layout, uint32_t version) {
  const uint32_t type = layout.dataType();
  if (type > TENSOR_FLOAT_32) ZU_THROW(ZU_STATUS_UNSUPPORTED, "Not supported data type.");
  TensorHeader header;
  std::memset(header.bytes, 0, sizeof(header.bytes));
  const uint32_t n = layout.axisCount();
  if (version == 0) {
    header.bytes[0] = static_cast<uint8_t>(type);
    putU32(header.bytes + 4, n == 4 ? layout.axis(3) : 1);
    putU32(header.bytes + 8, n >= 3 ? layout.axis(2) : 1);
    putU32(header.bytes + 12, n >= 2 ? layout.axis(1) : 1);
  } else if (version == 1) {
    if (n > 4) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid numer of axis.");
    header.bytes[0] = static_cast<uint8_t>(type | 0x10);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = layout.axis(i);
      if (e == 0 || e > kTensorHeaderMaxExtent)
        ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
                 "Extent %u of axis %u cannot be stored in a tensor header.", e, i);
      putU24(header.bytes + 1 + 3 * i, e);
    }
  } else {
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Not supported header version.");
  }
  return header;
}

TensorLayout parseTensorHeader(const TensorHeader& header) {
  const uint32_t type = header.bytes[0] & 0x0F;
  if (type > TENSOR_FLOAT_32) ZU_THROW(ZU_STATUS_UNSUPPORTED, "Not supported data type.");
  const uint32_t version = header.bytes[0] >> 4;
  if (version == 0)
    return TensorLayout(type, getU32(header.bytes + 4), getU32(header.bytes + 8),
                        getU32(header.bytes + 12), 1);
  if (version != 1) ZU_THROW(ZU_STATUS_UNSUPPORTED, "Not supported header version.");
  uint32_t e[4] = {0, 0, 0, 0};
  uint32_t n = 0;
  while (n < 4) {
    const uint32_t v = getU24(header.bytes + 1 + 3 * n);
    if (v == 0) break;
    e[n++] = v;
  }
  // Two axes or more: the validated constructor's limits (it builds the same shape).
  switch (n) {
    case 2: return TensorLayout(type, 0, 0, e[1], e[0]);
    case 3: return TensorLayout(type, 0, e[2], e[1], e[0]);
    case 4: return TensorLayout(type, e[3], e[2], e[1], e[0]);
    default: break;
  }
  TensorSize shape;
  for (uint32_t i = 0; i < n; ++i) shape.pushBack(e[i]);
  return TensorLayout(type, shape);  // a 24-bit extent is within the element limit
}

void writeTensorHeader(IBinaryStream& stream, const TensorLayout& layout, uint32_t version) {
  const TensorHeader header = fillTensorHeader(layout, version);
  stream.write(header.bytes, TENSOR_HEADER_SIZE);
}

TensorLayout readTensorHeader(IBinaryStream& stream) {
  TensorHeader header;
  readExact(stream, header.bytes, TENSOR_HEADER_SIZE);
  return parseTensorHeader(header);
}

}  // namespace zu
