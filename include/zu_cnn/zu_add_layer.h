// The add layer: the element-wise sum of its two inputs.
//
// Record body: one version-0 tensor header (the source layout), then the i32
// axis (default -1). Inputs of equal layouts are added directly. Inputs of
// different axis counts broadcast the smaller onto the larger: the smaller
// input's axes are placed so that its last axis sits at position `axis` of the
// larger one, and it is repeated along every position where it then has extent
// 1 (the axis must satisfy smaller count - 1 <= axis < larger count). The
// output takes the larger input's layout. Working tensors come from the layer's
// own pool.
#ifndef ZU_CNN_ZU_ADD_LAYER_H
#define ZU_CNN_ZU_ADD_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"

namespace zu {

class AddLayer : public BaseLayer {
 public:
  AddLayer() = default;
  AddLayer(const TensorLayout& source, int32_t axis, std::vector<std::string> dstNames,
           std::vector<std::string> srcNames);

  // Refusals (ZU_STATUS_INVALID_ARGUMENT): not two inputs "Number of input
  // tensors must be 2."; equal axis counts but other extents or data types, or
  // a smaller input that does not fit the larger where it is placed, "Invalid
  // Layouts of input tensors."; an axis outside the range above "Invalid
  // axes:%d.".
  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  int32_t axis() const { return _axis; }

 private:
  // Checks the inputs and sets both layouts to the larger input's.
  void updateLayout(const TensorLayout& a, const TensorLayout& b);
  // The smaller input laid out with the larger one's axis count, repeated to
  // its extents.
  void broadcast(const Tensor& small, const TensorLayout& large, Tensor& result);

  TensorPool _pool;
  int32_t _axis = -1;
  Tensor _srcCopy[2];
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_ADD_LAYER_H
