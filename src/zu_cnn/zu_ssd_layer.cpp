/*
 * Turns the raw outputs of an SSD detector into final detections for one image. The inputs are box
 * encodings for each feature map followed by class logits for the same maps. forward checks them,
 * has all_steps_box_predictions gather and decode the boxes against the stored anchors, has
 * all_steps_class_predictions produce the class scores, and passes both to non-maximum
 * suppression, which fills three outputs. Row j must mean the same anchor in the boxes, the scores
 * and _anchors, so the map order has to agree throughout.
 */
#include "zu_cnn/zu_ssd_layer.h"

#include <cmath>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_non_max_suppression.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

namespace {

// Box-coder multipliers of ty, tx, th, tw.
constexpr float kScaleY = 0.1f;
constexpr float kScaleX = 0.1f;
constexpr float kScaleH = 0.2f;
constexpr float kScaleW = 0.2f;
constexpr float kClipWindow[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Callers pass their own __func__ and __LINE__, so the exception points at the failed check and
// not at this helper.
[[noreturn]] void assertionFailed(const char* function, int line, const char* condition) {
  throw Exception(nullptr, ZU_STATUS_ASSERTION, function, __FILE__, line, "Assertion failed: %s",
                  condition);
}

// Extent i of a layout, 1 for an axis it lacks.
uint32_t extentOr1(const TensorLayout& l, uint32_t i) { return i < l.axisCount() ? l.axis(i) : 1; }

// [1, C, H, W] to channel-last: element (h, w, c) of the result at (h W + w) C + c.
void toChannelLast(const float* src, uint32_t c, uint32_t plane, float* dst) {
  // With 2 channels and a plane of 3, channel 1 at position 1 moves from index 4 to index 3.
  for (uint32_t p = 0; p < plane; ++p)
    for (uint32_t k = 0; k < c; ++k) dst[size_t(p) * c + k] = src[size_t(k) * plane + p];
}

}  // namespace

SsdLayer::SsdLayer() = default;

SsdLayer::SsdLayer(const TensorLayout& source, const Tensor& anchors,
                   std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)) {
  // An anchor tensor without data contributes only its layout.
  if (anchors.isInitialized())
    anchors.copyTo(_anchors);
  else
    _anchors.reuse(anchors.layout());
}

uint64_t SsdLayer::typeId() const { return kSsdLayerTypeId; }

void SsdLayer::load(IBinaryStream& stream, int weightPrecision) {
  (void)weightPrecision;
  loadWrapped(__FILE__, __LINE__, [&] {
    _srcLayout = readTensorHeader(stream);
    const TensorLayout anchorLayout = readTensorHeader(stream);
    // The size claimed by the header is checked against the stream before the anchor tensor is
    // sized from it.
    requireAvailable(stream, anchorLayout.byteSize(), "anchor data");
    _anchors.reuse(anchorLayout);
    readTensorData(stream, _anchors);
    _dstLayout = _srcLayout;
  });
}

void SsdLayer::save(IBinaryStream& stream) const {
  writeTensorHeader(stream, _srcLayout, 0);
  writeTensorHeader(stream, _anchors.layout(), 1);
  writeTensorData(stream, _anchors);
}

// Rewrites count boxes in place, from encodings relative to their anchors to corners ymin, xmin,
// ymax, xmax. Anchors use the same corner order. For anchor [0.2, 0.2, 0.6, 0.6] and encoding [1,
// 0, 0, 0], the centre moves down by 0.1 * 0.4 to 0.44, giving [0.24, 0.2, 0.64, 0.6].
void SsdLayer::decode(float* e, uint32_t count) const {
  const float* a = _anchors.constDataAs<float>();
  for (uint32_t j = 0; j < count; ++j, e += 4, a += 4) {
    const float wa = a[3] - a[1];
    const float ha = a[2] - a[0];
    const float yca = a[0] + ha * 0.5f;
    const float xca = a[1] + wa * 0.5f;
    const float ty = e[0] * kScaleY;
    const float tx = e[1] * kScaleX;
    const float th = e[2] * kScaleH;
    const float tw = e[3] * kScaleW;
    // Sizes are encoded as logarithms relative to the anchor, so an encoding of 0 keeps the
    // anchor's width.
    const float w = static_cast<float>(std::exp(static_cast<double>(tw))) * wa;
    const float h = static_cast<float>(std::exp(static_cast<double>(th))) * ha;
    const float yc = ty * ha + yca;
    const float xc = tx * wa + xca;
    const float ymin = yc - h * 0.5f;
    const float xmin = xc - w * 0.5f;
    e[0] = ymin;
    e[1] = xmin;
    e[2] = ymin + h;
    e[3] = xmin + w;
  }
}

void SsdLayer::all_steps_box_predictions(const TensorVector& src, Tensor& boxes) {
  uint64_t total = 0;
  // All maps are checked and counted before boxes is sized, so the copy loop below cannot run past
  // its end.
  for (uint32_t i = 0; i < kSsdFeatureMaps; ++i) {
    const TensorLayout& l = src[i]->layout();
    if (l.axisCount() != 4)
      assertionFailed(__func__, __LINE__, "l.size().axisCount() == 4");
    if ((l.elementCount() & 3u) != 0)
      assertionFailed(__func__, __LINE__,
                      "(int)l.numElements() == new_shape[0] * new_shape[1] * new_shape[2]");
    if (l.axis(0) != 1)
      throw Exception(nullptr, ZU_STATUS_INVALID_ARGUMENT, __func__, __FILE__, __LINE__,
                      "Box encodings %u hold %u images, not 1.", i, l.axis(0));
    total += l.elementCount() / 4;
  }
  const TensorLayout& al = _anchors.layout();
  if (al.axisCount() != 2) assertionFailed(__func__, __LINE__, "l.size().axisCount() == 3");
  if (al.dataType() != TENSOR_FLOAT_32)
    throw Exception(nullptr, ZU_STATUS_UNSUPPORTED, __func__, __FILE__, __LINE__,
                    "Anchors are not 32-bit floats (data type %s).",
                    tensorDataTypeName(al.dataType()));
  // decode steps through boxes and anchors together, so there must be exactly four anchor values
  // per box.
  if (uint64_t(al.elementCount()) != total * 4 || total != kSsdAnchorCount)
    throw Exception(nullptr, ZU_STATUS_INVALID_ARGUMENT, __func__, __FILE__, __LINE__,
                    "%llu box encodings for %u anchor values of %u anchors.",
                    static_cast<unsigned long long>(total), al.elementCount(), kSsdAnchorCount);

  boxes.reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{uint32_t(total), 4}));
  float* out = boxes.dataAs<float>();
  for (uint32_t i = 0; i < kSsdFeatureMaps; ++i) {
    const Tensor& t = *src[i];
    // Channel-last order brings the four values of a box together when the channels are grouped in
    // fours; the maps then follow one another in input order.
    toChannelLast(t.constDataAs<float>(), t.axis(1), t.axis(2) * t.axis(3), out);
    out += t.layout().elementCount();
  }
  decode(boxes.dataAs<float>(), uint32_t(total));
}

uint32_t SsdLayer::all_steps_class_predictions(const TensorVector& src, Tensor& scores) {
  uint32_t columns = 0;  // K + 1
  for (uint32_t i = 0; i < kSsdFeatureMaps; ++i) {
    const TensorLayout& l = src[kSsdFeatureMaps + i]->layout();
    if (l.axisCount() != 4)
      assertionFailed(__func__, __LINE__,
                      "class_pred_6_tensors[i]->layout().size().axisCount() == 4");
    // Logits per anchor, background included: 27300 logits for 300 boxes give 91 columns, hence 90
    // classes. The first map fixes the number and the later ones must match it.
    const uint32_t perAnchor = l.elementCount() / kSsdBoxCounts[i];
    if (l.axis(0) != 1 || l.elementCount() % kSsdBoxCounts[i] != 0 ||
        (i > 0 && perAnchor != columns) || perAnchor < 2)
      throw Exception(nullptr, ZU_STATUS_INVALID_ARGUMENT, __func__, __FILE__, __LINE__,
                      "Class logits %u ([%u, %u, %u, %u]) do not hold %u anchors of the "
                      "background and at least one class%s.",
                      i, l.axis(0), l.axis(1), l.axis(2), l.axis(3), kSsdBoxCounts[i],
                      i > 0 ? " like the first map" : "");
    columns = perAnchor;
  }
  const uint32_t classes = columns - 1;
  scores.reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{kSsdAnchorCount, classes}));
  float* out = scores.dataAs<float>();
  PoolPtr<Tensor> work = _pool.take();
  for (uint32_t i = 0; i < kSsdFeatureMaps; ++i) {
    const Tensor& t = *src[kSsdFeatureMaps + i];
    work->reuse(t.layout());
    float* logits = work->dataAs<float>();
    toChannelLast(t.constDataAs<float>(), t.axis(1), t.axis(2) * t.axis(3), logits);
    // out moves on by one row per anchor across all maps, so the entries of kSsdBoxCounts have to
    // add up to kSsdAnchorCount, the number of rows in scores.
    for (uint32_t j = 0; j < kSsdBoxCounts[i]; ++j, out += classes) {
      const float* row = logits + size_t(j) * columns + 1;  // the background column dropped
      for (uint32_t k = 0; k < classes; ++k) {
        // Each class gets its own sigmoid, so the scores of an anchor need not add up to 1; a
        // logit of 0 gives 0.5.
        const float e = static_cast<float>(std::exp(static_cast<double>(row[k] * -1.0f)));
        out[k] = 1.0f / (e + 1.0f);
      }
    }
  }
  return classes;
}

void SsdLayer::forward(const TensorVector& src, TensorVector& dst) {
  // The count is checked here because both prediction steps index src without testing its size.
  if (src.size() != kSsdInputCount)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "The layer takes %u inputs, not %u.", kSsdInputCount,
             src.size());
  for (uint32_t i = 0; i < kSsdInputCount; ++i) {
    const Tensor& t = inputTensor(src, i);
    requireFloatElements(t.layout());
  }
  const TensorLayout& l = src[0]->layout();
  _srcLayout = l;
  _dstLayout = l;
  // One image per forward: any other batch is refused.
  if (l.axisCount() >= 1 && l.axis(0) != 1) {
    if (l.axis(0) == 0)
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Actual source tensor layout has no image.");
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Actual source tensor layout [%dx%d,%d,%d]: batch mode isn't implemented.",
             int(extentOr1(l, 3)), int(extentOr1(l, 2)), int(extentOr1(l, 1)), int(l.axis(0)));
  }

  PoolPtr<Tensor> boxes = _pool.take();
  PoolPtr<Tensor> scores = _pool.take();
  // Both steps write to pooled tensors, so an input they reject leaves dst untouched.
  all_steps_box_predictions(src, *boxes);
  const uint32_t classes = all_steps_class_predictions(src, *scores);

  SuppressionSettings settings{kSsdMaxPerClass, kSsdMaxTotal, kSsdIouThreshold, false,
                               {kClipWindow[0], kClipWindow[1], kClipWindow[2], kClipWindow[3]}};
  // Has to precede the call below, which dereferences the first three entries of dst.
  prepareSuppressionOutputs(dst, _pool);
  // One decoded box per anchor serves every class.
  multi_class_non_max_suppr(boxes->constDataAs<float>(), 1, scores->constDataAs<float>(), 1,
                            kSsdAnchorCount, classes, settings, *dst[0], *dst[1], *dst[2]);
}

}  // namespace zu
