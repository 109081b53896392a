// The light-head detection layer: a two-stage region detector (a proposal network and a
// light-head box classifier) packed into one layer of a network, after the naming and data
// layout of a TensorFlow detection graph: tensors and weights go by their graph names, boxes are
// (ymin, xmin, ymax, xmax) and the heads work channel-last inside, while the network around the
// layer is channel-first.
//
// The layer takes three inputs (the preprocessed image, the first-stage and the second-stage
// feature maps, matched by name) and returns three outputs: classes, scores and boxes of 300
// detections per image. Its twenty weights live in a name-ordered weight table; its seven
// internal convolutions are built from them on first use and kept in a convolution table.
// Every tensor the layer makes comes from its own pool.
//
// Record body (little-endian): u32 weight count, then per weight, in byte order of the names:
// u32 name length, the name bytes, a 16-byte tensor header (written as version 1, read as
// version 0 or 1) and the tensor's raw elements.
//
// Below the layer: the composite tensor operations its stages are written in (reshape with an
// inferred extent, softmax, stack and unstack, meshgrid, clipping boxes to a window, a tensor
// from a list of floats), the two building blocks (one named convolution, the matrix product
// with bias), the anchor grid, the first and second stage, the box decoder and the pipeline of
// one forward. Their results are new tensors taken from the caller's pool (or the caller's own
// tensors where named); they fail with zu::Exception naming the operation, or pass on the
// failure of the primitive they call.
#ifndef ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H
#define ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_tensor.h"
#include "zu_cnn/zu_tensor_primitives.h"
#include "zu_core/zu_shared_ptr.h"

namespace zu {

// src with a new shape of src's type. At most one entry may be -1 and takes the quotient of
// src's element count by the product of the others; no other entry may be negative. Failures
// are ZU_STATUS_ASSERTION "Assertion failed: %s" with "unknown_idx == -1" (a second -1),
// "shape[i] >= -1", "old_size % new_size == 0" (with a -1; also when the others multiply to 0)
// or "old_size == new_size" (without). In place, src itself is re-laid out and returned (a
// failure passes to the caller); otherwise a pool copy of src is re-laid out and returned. A
// null src is refused with ZU_STATUS_NULL.
PoolPtr<Tensor> reshape_tensor(const PoolPtr<Tensor>& src, const SignedShape& shape,
                               bool inPlace, TensorPool& pool);

// exp(x - max) / sum of the same along axis, into a new pool tensor; the maximum is subtracted
// first so large inputs do not overflow. An axis above 3 fails with "Failure: axis out of
// range", one src lacks with ZU_STATUS_OUT_OF_RANGE; src must hold 4-byte elements.
PoolPtr<Tensor> softmax_tensor(const Tensor& src, uint32_t axis, TensorPool& pool);

// The tensors, each given a new axis of size 1 at axis, joined along that axis into a new pool
// tensor (the failures of tensor_expand_dims and tensor_concatenate).
PoolPtr<Tensor> stack_tensors(const TensorVector& src, int32_t axis, TensorPool& pool);
PoolPtr<Tensor> stack_tensors(const TensorList& src, int32_t axis, TensorPool& pool);

// src split along axis 0 into as many parts as that axis has, axis 0 removed from each.
void unstack_tensor(const Tensor& src, TensorVector& parts, TensorPool& pool);
void unstack_tensor(const Tensor& src, TensorList& parts, TensorPool& pool);

// Both grids have y's dimensions followed by x's: xGrid[i][j] = x[j], yGrid[i][j] = y[i] for
// 1-D inputs.
void meshgrid(const Tensor& x, const Tensor& y, Tensor& xGrid, Tensor& yGrid, TensorPool& pool);

// Boxes (ymin, xmin, ymax, xmax in their last axis, any leading shape) clamped into the window
// (ymin, xmin, ymax, xmax) with fmin / fmax (a NaN coordinate becomes the window's upper bound);
// a box whose clipped area is not positive becomes (0, 0, 0, 0). clipped gets the boxes'
// layout, mask the TENSOR_FIXED_32 [boxes, 1] mask of the boxes kept (-1) and zeroed (0).
void clip_to_window(const Tensor& boxes, const std::array<float, 4>& window, Tensor& clipped,
                    Tensor& mask, TensorPool& pool);

// A TENSOR_FLOAT_32 [n] tensor holding the values.
PoolPtr<Tensor> tensor_from_vector(const std::vector<float>& values, TensorPool& pool);

// ---------------------------------------------------------------------------------------------
// Tables and building blocks.

// Named tensors in byte order of the names: the weight table, the input table (keyed by the
// required input names) and the stage tables.
using TensorTable = std::map<std::string, PoolPtr<Tensor>>;
// The internal convolutions by predictor name ("Conv", "SecondStageBoxPredictor/s11", ...).
using ConvolutionTable = std::map<std::string, SharedPtr<ConvolutionLayer>>;

// The three input names the layer needs, in order: the preprocessed image, the first-stage and
// the second-stage feature map (all float NCHW). A layer input matches one when its name
// contains it.
const std::vector<std::string>& lightHeadRequiredInputs();
// The twenty weights the layer needs, in checking order.
const std::vector<std::string>& lightHeadRequiredWeights();

// Runs the convolution `name` (weights name + "/weights:0" [kh, kw, in, out] and name +
// "/biases:0" [out], float) on input (float NCHW, in channels) with same padding, stride 1 and
// no activation, and returns the NCHW result, or with toChannelLast its NHWC transpose. The
// convolution is built on first use from the weights (transposed once to [out, in, kh, kw]) and
// kept in convs. A missing weight throws ZU_STATUS_NO_DATA "Not found weight named:%s"; weights
// of another type or of shapes that do not fit the input (or each other) throw
// ZU_STATUS_INVALID_ARGUMENT before anything is built; an input of other than four axes throws
// ZU_STATUS_OUT_OF_RANGE like the convolution layer.
PoolPtr<Tensor> apply_conv2d(const PoolPtr<Tensor>& input, const std::string& name,
                             const TensorTable& weights, ConvolutionTable& convs,
                             TensorPool& pool, const DeviceContext& context,
                             uint32_t deviceIndex, bool toChannelLast);

// input [M, K] x weight [K, N] + bias [N], all float, as one cblas_sgemm product: a new [M, N]
// pool tensor. Shape failures are ZU_STATUS_ASSERTION "Assertion failed: %s" with the failed
// condition; other element types ZU_STATUS_UNSUPPORTED.
PoolPtr<Tensor> tensor_dotprod_2d_2d_with_bias(const Tensor& input, const Tensor& weight,
                                               const Tensor& bias, TensorPool& pool);

// ---------------------------------------------------------------------------------------------
// First stage: the proposal network.

// The anchor grid: 4 scales x 3 aspect ratios of a 256 x 256 base box at every 16th pixel, the
// first centre at (0, 0). Anchor (row x columns + column) x 12 + ratio x 4 + scale.
struct GridAnchorGenerator {
  PoolPtr<Tensor> scales;         // float [4]: 0.25, 0.5, 1, 2
  PoolPtr<Tensor> aspectRatios;   // float [3]: 0.5, 1, 2 (width / height)
  float baseSize[2];              // height, width: 256, 256
  float stride[2];                // y, x: 16, 16
  float offset[2];                // y, x: 0, 0
  uint32_t anchorsPerCell;        // 12
  TensorPool* pool;
};
GridAnchorGenerator makeGridAnchorGenerator(TensorPool& pool);

// The anchors (ymin, xmin, ymax, xmax) in pixels, float [H' x W' x 12, 4], for a feature map of
// size[0] rows and size[1] columns. A size of fewer than two values throws
// ZU_STATUS_OUT_OF_RANGE.
PoolPtr<Tensor> generate_grid_anchors(const GridAnchorGenerator& generator,
                                      const TensorSize& size);

// Runs the proposal network on the input table's first-stage map and fills stage with
// "preprocessed_input" and "rpn_features_to_crop" (the inputs themselves), "rpn_box_encodings"
// [N, A, 4], "rpn_objectness_predictions_with_background" [N, A, 2] and "anchors" [A, 4]
// clipped to the image; inputSize gets the preprocessed image's extents. A failure leaves stage
// and inputSize as they were.
void predict_first_stage(const TensorTable& inputs, const TensorTable& weights,
                         ConvolutionTable& convs, TensorTable& stage, TensorSize& inputSize,
                         TensorPool& pool, const DeviceContext& context, uint32_t deviceIndex);

// ---------------------------------------------------------------------------------------------
// Second stage: the light-head box classifier.

// The position-sensitive crops of 300 boxes (float [300, 4], fractions) out of one image's thin
// map (float [1, H', W', 45] NHWC): [300, 18, 18, 5], bin (by, bx) sampled 6 x 6 from channel
// group by x 3 + bx. boxIndex is TENSOR_FIXED_32 [300].
PoolPtr<Tensor> crop_position_sensitive_bins(const Tensor& thinMap, const Tensor& boxes,
                                             const Tensor& boxIndex, TensorPool& pool);

// Classifies the proposals (float [B, 300, 4], fractions) on the second-stage features (float
// NCHW): "box_encodings" [B, 300, 3, 4] (one encoding per proposal, repeated per class) and
// "class_predictions_with_background" [B, 300, 4] (logits, column 0 background).
TensorTable predict_box_classifier(const TensorTable& weights, ConvolutionTable& convs,
                                   const PoolPtr<Tensor>& features,
                                   const PoolPtr<Tensor>& proposals, TensorPool& pool,
                                   const DeviceContext& context, uint32_t deviceIndex);

// ---------------------------------------------------------------------------------------------
// Post-processing.

// Encodings E (float [d0, d1, d2, 4]: ty, tx, th, tw) decoded against the reference boxes R
// (float [d0, d1, 4]), each of the d2 encodings of a row against that row's box, with the
// scale factors 10, 10, 5, 5: a new float [d0, d1, d2, 4] of (ymin, xmin, ymax, xmax), neither
// clipped nor ordered. Other shapes or types throw ZU_STATUS_INVALID_ARGUMENT.
PoolPtr<Tensor> decode_box_encodings(const Tensor& encodings, const Tensor& references,
                                     TensorPool& pool);

// One forward's pipeline: the first stage, the selection of 300 proposals per image (IoU 0.7),
// the second stage, the decoding of the refined boxes, the class scores (softmax over the
// classes and the background), the per-class selection of 300 detections per image (IoU 0.6, at
// most 100 per class) and the three outputs, appended to dst only at the end: classes
// (TENSOR_FIXED_32 [B, 300], 1 .. NC), scores (float [B, 300]) and boxes (float [B, 300, 4],
// fractions of the image clamped to [0, 1]). When the first selection keeps fewer than 300
// proposals, its padding rows pass the second stage but are no candidates of the second
// selection; the rows after an image's detections hold class 0, score 0 and box (0, 0, 0, 0).
void postprocess_box_classifier(const TensorTable& inputs, const TensorTable& weights,
                                ConvolutionTable& convs, TensorVector& dst, TensorPool& pool,
                                const DeviceContext& context, uint32_t deviceIndex);

// ---------------------------------------------------------------------------------------------
// The layer.

class DetectionLightHeadRcnnLayer : public BaseLayer {
 public:
  DetectionLightHeadRcnnLayer();
  // The names copied, the weights copied in through setParameters (whose failure propagates),
  // both layouts set to source.
  DetectionLightHeadRcnnLayer(const TensorLayout& source, const TensorTable& weights,
                              std::vector<std::string> dstNames,
                              std::vector<std::string> srcNames);
  ~DetectionLightHeadRcnnLayer() override;

  // The inputs carry the layer's input names port by port. Appends "detection_classes"
  // (TENSOR_FIXED_32 [B, 300]), "detection_scores" (float [B, 300]) and "detection_boxes"
  // (float [B, 300, 4], fractions of the image) to dst, which is emptied first; a missing input
  // name throws ZU_STATUS_NO_DATA "Not found input named:%s" and leaves dst untouched.
  void forward(const TensorVector& src, TensorVector& dst) override;
  void setDevice(const DeviceContext& context, uint32_t value) override;
  // Reads the weights (weightPrecision is ignored: weights stay as stored) and then requires
  // the twenty weights (ZU_STATUS_NO_DATA "Not found weight named:%s").
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  // Replaces the weight table by copies of the given tensors, then checks the names; the
  // copies stay when the check fails.
  void setParameters(const TensorTable& weights);
  // ZU_STATUS_NO_DATA "Not found weight named:%s" for the first required weight not in names.
  static void checkWeightNames(const std::vector<std::string>& names);
  // ZU_STATUS_NO_DATA "Not found input named:%s" for the first required input name that no
  // input name of the layer contains.
  void checkInputNames() const;

  const TensorTable& weights() const;
  const ConvolutionTable& convolutions() const;
  const DeviceContext& deviceContext() const { return _context; }
  uint32_t deviceIndex() const { return _deviceIndex; }

 private:
  struct Impl;

  DeviceContext _context;
  uint32_t _deviceIndex;
  std::unique_ptr<Impl> _p_impl;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H
