// The detection head of a single-shot multibox detector trained in the manner of the TensorFlow
// object-detection models: six feature maps, each with a box-encoding and a class-logit branch.
// The layer decodes the box encodings against the anchor boxes stored in its record, turns the
// logits into independent sigmoid scores without the background column, and selects at most 100
// detections per image, best score first (zu_non_max_suppression: 100 per class, IoU threshold
// 0.6, clip window the unit square).
//
// Inputs: exactly twelve TENSOR_FLOAT_32 tensors of four axes, NCHW. Ports 0 to 5 are the box
// encodings of feature maps 1 to 6, [1, 4 A, H, W]; channel-last, each group of four values is
// (ty, tx, th, tw) of one anchor. Ports 6 to 11 are the class logits, [1, (K + 1) A, H, W];
// channel-last, each group of K + 1 values belongs to one anchor, value 0 the background. The
// maps hold 1083, 600, 150, 54, 24 and 6 anchors (1917 in all), matched with the anchors in
// concatenation order. Only one image per forward is supported.
//
// Outputs (three tensors, from the layer's pool unless dst holds exactly three):
//   0  TENSOR_FIXED_32 [1, 100]     class number 1 .. K (the logit column), 0 for an empty row
//   1  TENSOR_FLOAT_32 [1, 100]     score, the sigmoid of the logit
//   2  TENSOR_FLOAT_32 [1, 100, 4]  box (ymin, xmin, ymax, xmax) in fractions of the image
//
// Decoding (single precision, every step rounded to float): with the anchor's height ha, width
// wa and centre, h = exp(0.2 th) ha, w = exp(0.2 tw) wa, centre = (0.1 ty ha, 0.1 tx wa) plus
// the anchor's centre; the exponential is taken in double.
//
// Record body (little-endian): the version-0 header of the source layout, the version-1 header
// of the anchor layout [M, 4], then the anchors' raw floats (ymin, xmin, ymax, xmax in
// fractions of the image, row-major).
//
// Failures are zu::Exception from this file's functions: a batch above 1 ZU_STATUS_INVALID_
// ARGUMENT "Actual source tensor layout [WxH,D,N]: batch mode isn't implemented."; tensors of
// other than four axes, or anchors of other than two, ZU_STATUS_ASSERTION with the failed
// condition; any other disagreement of shapes, counts or types ZU_STATUS_INVALID_ARGUMENT (or
// ZU_STATUS_UNSUPPORTED for a type), raised before anything past a tensor could be read.
#ifndef ZU_CNN_ZU_SSD_LAYER_H
#define ZU_CNN_ZU_SSD_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

constexpr uint32_t kSsdFeatureMaps = 6;
constexpr uint32_t kSsdInputCount = 2 * kSsdFeatureMaps;
// Anchors per feature map (height x width x anchors per cell), in input order.
constexpr uint32_t kSsdBoxCounts[kSsdFeatureMaps] = {1083, 600, 150, 54, 24, 6};
constexpr uint32_t kSsdAnchorCount = 1917;

class SsdLayer : public BaseLayer {
 public:
  // Empty layouts, names and anchors (the model loader's form).
  SsdLayer();
  // The anchors are copied; the destination layout is the source layout.
  SsdLayer(const TensorLayout& source, const Tensor& anchors, std::vector<std::string> dstNames,
           std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  // weightPrecision is ignored: the anchors are never rounded.
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  const Tensor& anchors() const { return _anchors; }

 private:
  // Decoded boxes [anchors x 4] of the box encodings on ports 0 to 5.
  void all_steps_box_predictions(const TensorVector& src, Tensor& boxes);
  // Sigmoid scores [anchors x K] of the class logits on ports 6 to 11; returns K.
  uint32_t all_steps_class_predictions(const TensorVector& src, Tensor& scores);
  // The box of every anchor from its encoding (ty, tx, th, tw), in place.
  void decode(float* encodings, uint32_t count) const;

  // Intermediate tensors and, when the caller brings none, the outputs. Tensors handed out
  // keep the pool alive after the layer is gone.
  TensorPool _pool;
  Tensor _anchors;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_SSD_LAYER_H
