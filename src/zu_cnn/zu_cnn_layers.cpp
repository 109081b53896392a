/*
 * Fills the layer factory registry with the built-in CNN layer types. A constant table pairs each
 * type id with an instance of makeLayer for one layer class, and a single function walks that
 * table and registers the entries that the registry does not have yet.
 */
#include "zu_cnn/zu_cnn_layers.h"

#include <cstdint>

#include "zu_cnn/zu_add_layer.h"
#include "zu_cnn/zu_batchnorm_layer.h"
#include "zu_cnn/zu_bounded_relu_layer.h"
#include "zu_cnn/zu_concat_layer.h"
#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_deconv_layer.h"
#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"
#include "zu_cnn/zu_fc_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_lrn_layer.h"
#include "zu_cnn/zu_pad_layer.h"
#include "zu_cnn/zu_pool_layer.h"
#include "zu_cnn/zu_power_layer.h"
#include "zu_cnn/zu_prelu_layer.h"
#include "zu_cnn/zu_relu_layer.h"
#include "zu_cnn/zu_reshape_layer.h"
#include "zu_cnn/zu_scale_layer.h"
#include "zu_cnn/zu_sigmoid_layer.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_cnn/zu_split_layer.h"
#include "zu_cnn/zu_tanh_layer.h"

namespace zu {

namespace {

struct BuiltinLayer {
  uint64_t id;
  LayerFactory factory;
};

// A new built-in layer needs its header included above and one row here. Nothing checks that the
// id and the class of a row belong together, so a mismatch would register the wrong class. If an
// id appeared twice, the first row would win.
const BuiltinLayer kBuiltinLayers[] = {
    {kInputLayerTypeId, &makeLayer<InputLayer>},
    {kConcatLayerTypeId, &makeLayer<ConcatLayer>},
    {kConvolutionLayerTypeId, &makeLayer<ConvolutionLayer>},
    {kDeconvolutionLayerTypeId, &makeLayer<DeconvolutionLayer>},
    {kSplitLayerTypeId, &makeLayer<SplitLayer>},
    {kReshapeLayerTypeId, &makeLayer<ReshapeLayer>},
    {kAddLayerTypeId, &makeLayer<AddLayer>},
    {kPoolLayerTypeId, &makeLayer<PoolLayer>},
    {kFullyConnectedLayerTypeId, &makeLayer<FullyConnectedLayer>},
    {kBatchnormLayerTypeId, &makeLayer<BatchnormLayer>},
    {kBoundedReluLayerTypeId, &makeLayer<BoundedReluLayer>},
    {kLRNLayerTypeId, &makeLayer<LRNLayer>},
    {kPadLayerTypeId, &makeLayer<PadLayer>},
    {kPowerLayerTypeId, &makeLayer<PowerLayer>},
    {kPReLULayerTypeId, &makeLayer<PReLULayer>},
    {kReluLayerTypeId, &makeLayer<ReluLayer>},
    {kScaleLayerTypeId, &makeLayer<ScaleLayer>},
    {kSigmoidLayerTypeId, &makeLayer<SigmoidLayer>},
    {kSoftMaxLayerTypeId, &makeLayer<SoftMaxLayer>},
    {kTanHLayerTypeId, &makeLayer<TanHLayer>},
    {kDetectionLightHeadRcnnLayerTypeId, &makeLayer<DetectionLightHeadRcnnLayer>},
};

}  // namespace

// An id that already has a factory keeps it, so a second call changes nothing and a factory
// registered earlier under the same id stays in force.
void registerCnnLayers() {
  for (const BuiltinLayer& layer : kBuiltinLayers)
    if (layerFactory(layer.id) == nullptr) registerLayerFactory(layer.id, layer.factory);
}

}  // namespace zu
