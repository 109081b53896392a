// The 16-byte tensor header through which layer records store their layouts.
//
// Byte 0 holds the data type in bits 0-3 and the header version in bits 4-7; integers are
// little-endian.
//   version 0: bytes 1-3 zero, then u32 width, u32 height, u32 depth (the batch is not stored
//              and reads back as 1; a layout of fewer than four axes is written with 1 for the
//              missing width, height and depth);
//   version 1: up to four 24-bit extents at offsets 1, 4, 7, 10 in axis order, the first zero
//              ending the list, bytes 13-15 zero.
// Both directions check what they are given; a layout read from a header always satisfies the
// validated layout limits.
#ifndef ZU_CNN_ZU_TENSOR_HEADER_H
#define ZU_CNN_ZU_TENSOR_HEADER_H

#include <cstdint>

#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_binary_stream.h"

namespace zu {

constexpr uint32_t TENSOR_HEADER_SIZE = 16;
constexpr uint32_t kTensorHeaderMaxExtent = 0xFFFFFF;

struct TensorHeader {
  uint8_t bytes[TENSOR_HEADER_SIZE];
};

// The header of a layout. A data type above 4 throws ZU_STATUS_UNSUPPORTED "Not supported
// data type.", a version other than 0 and 1 ZU_STATUS_UNSUPPORTED "Not supported header
// version."; version 1 refuses (ZU_STATUS_INVALID_ARGUMENT) an extent that is 0 or does not
// fit 24 bits, since it would read back as another shape.
TensorHeader fillTensorHeader(const TensorLayout& layout, uint32_t version);
// The layout of a header: version 0 through the validated layout constructor (batch 1),
// version 1 from its extents, which go through the same limits (one-axis layouts: the element
// limit only). Data type 0 throws ZU_STATUS_UNINITIALIZED "Tensor layout is not initialized.".
TensorLayout parseTensorHeader(const TensorHeader& header);

// The same through a stream; a header cut short throws ZU_STATUS_READ_ERROR.
void writeTensorHeader(IBinaryStream& stream, const TensorLayout& layout, uint32_t version);
TensorLayout readTensorHeader(IBinaryStream& stream);

}  // namespace zu

#endif  // ZU_CNN_ZU_TENSOR_HEADER_H
