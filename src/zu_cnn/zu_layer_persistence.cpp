/*
 * Saves and loads single layers as self-describing records: type id, layer body, two name counts,
 * then the source and destination names. Loading looks the id up in a fixed table, creates the
 * layer through the factory registered for that row and lets the layer read its own body.
 * Factories must therefore be registered before a layer of their type is loaded. The table and the
 * factory slots share one index.
 */
#include "zu_cnn/zu_layer_persistence.h"

#include <atomic>
#include <exception>
#include <ios>
#include <string>
#include <vector>

#include "zu_cnn/zu_model_stream.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// Ids are written into saved records, so changing one makes older records unreadable. Row order is
// free, because rows are found by id; the names serve error messages.
const LayerType kLayerTypes[kLayerTypeCount] = {
    {kInputLayerTypeId, "input layer"},
    {kConcatLayerTypeId, "concat layer"},
    {kSplitLayerTypeId, "slpit layer"},
    {kReshapeLayerTypeId, "reshape layer"},
    {kAddLayerTypeId, "add layer"},
    {kConvolutionLayerTypeId, "convolution layer"},
    {kDeconvolutionLayerTypeId, "deconvolution layer"},
    {kPoolLayerTypeId, "pool layer"},
    {kFullyConnectedLayerTypeId, "fully_connected layer"},
    {kBatchnormLayerTypeId, "batch_norm layer"},
    {kBoundedReluLayerTypeId, "bounded_relu layer"},
    {kLRNLayerTypeId, "LRNLayer"},
    {kPadLayerTypeId, "pad layer"},
    {kPowerLayerTypeId, "power layer"},
    {kPReLULayerTypeId, "prelu layer"},
    {kReluLayerTypeId, "relu layer"},
    {kScaleLayerTypeId, "scale layer"},
    {kSigmoidLayerTypeId, "sigmoid layer"},
    {kSoftMaxLayerTypeId, "soft_max layer"},
    {kTanHLayerTypeId, "tanh layer"},
    {kSsdLayerTypeId, "ssd layer"},
    {kDetectionLightHeadRcnnLayerTypeId, "detection light head rcnn layer"},
};

// One factory slot per row of the table.
std::atomic<LayerFactory> g_factories[kLayerTypeCount];

int indexOf(uint64_t id) {
  for (uint32_t i = 0; i < kLayerTypeCount; ++i)
    if (kLayerTypes[i].id == id) return int(i);
  return -1;
}

// Fills the strings already in the vector, so the caller must resize it first; an empty vector
// reads nothing.
void readNames(IBinaryStream& stream, std::vector<std::string>& names) {
  for (std::string& name : names) readString(stream, name, kLayerMaxNameLength);
}

}  // namespace

const LayerType* layerTypes() { return kLayerTypes; }

const LayerType* findLayerType(uint64_t id) {
  const int i = indexOf(id);
  return i < 0 ? nullptr : &kLayerTypes[i];
}

// Swaps the slot atomically and returns the previous factory, so a caller can restore it later.
// Passing null makes the type unavailable to loadLayer.
LayerFactory registerLayerFactory(uint64_t id, LayerFactory factory) {
  const int i = indexOf(id);
  if (i < 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Layer type id 0x%016llx is not in the layer table.",
             static_cast<unsigned long long>(id));
  return g_factories[i].exchange(factory);
}

// Null means either an unknown id or a known one without a factory; loadLayer tells them apart by
// consulting the table first.
LayerFactory layerFactory(uint64_t id) {
  const int i = indexOf(id);
  return i < 0 ? nullptr : g_factories[i].load();
}

void saveLayer(const ILayer& layer, IBinaryStream& stream) {
  writeValue<uint64_t>(stream, layer.typeId());
  layer.save(stream);
  const std::vector<std::string>& src = layer.srcNames();
  const std::vector<std::string>& dst = layer.dstNames();
  // Both counts precede the names because the reader checks them together before it allocates
  // strings.
  writeValue<uint32_t>(stream, static_cast<uint32_t>(src.size()));
  writeValue<uint32_t>(stream, static_cast<uint32_t>(dst.size()));
  for (const std::string& name : src) writeString(stream, name);
  for (const std::string& name : dst) writeString(stream, name);
}

SharedPtr<ILayer> loadLayer(IBinaryStream& stream, int weightPrecision) {
  const uint64_t id = readValue<uint64_t>(stream);
  const LayerType* type = findLayerType(id);
  if (type == nullptr) ZU_THROW(ZU_STATUS_PARSE_ERROR, "Not available type of layer.");
  const LayerFactory factory = layerFactory(id);
  if (factory == nullptr)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Layer type \"%s\" is not available.", type->displayName);

  SharedPtr<ILayer> layer;
  // A throw from here on abandons the partly filled layer, so callers never receive one.
  try {
    layer = factory();
    layer->load(stream, weightPrecision);
    const uint32_t srcCount = readValue<uint32_t>(stream);
    const uint32_t dstCount = readValue<uint32_t>(stream);
    if (srcCount > kLayerMaxNames || dstCount > kLayerMaxNames)
      ZU_THROW(ZU_STATUS_READ_ERROR, "Too many tensor names (%u inputs, %u outputs).", srcCount,
               dstCount);
    // Every name takes at least its 4-byte length.
    requireAvailable(stream, 4ull * (uint64_t(srcCount) + dstCount), "tensor names");
    // Resizing waits until the counts have passed the cap and the stream is known to be long
    // enough. For 2 inputs and 1 output at least 12 bytes must remain.
    layer->srcNames().resize(srcCount);
    layer->dstNames().resize(dstCount);
    readNames(stream, layer->srcNames());
    readNames(stream, layer->dstNames());
  } catch (const Exception& e) {
    // Handler order matters: the stream failure type derives from std::exception, so it has to be
    // caught before the general handler.
    ZU_RETHROW(e);
  } catch (const std::ios_base::failure&) {
    ZU_THROW(ZU_STATUS_READ_ERROR, "Failed to load \"%s\"", type->displayName);
  } catch (const std::exception& e) {
    ZU_THROW(ZU_STATUS_READ_ERROR, "Failed to load \"%s\" due to exception: %s",
             type->displayName, e.what());
  } catch (...) {
    ZU_THROW(ZU_STATUS_READ_ERROR, "Failed to load \"%s\" due to unknown exception",
             type->displayName);
  }
  return layer;
}

}  // namespace zu
