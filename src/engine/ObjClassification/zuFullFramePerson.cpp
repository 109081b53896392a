/*
 * Decides whether a person is visible anywhere in a frame by running one network over the whole
 * image. Process loads the model when none is loaded, fills the input tensor from the frame, runs
 * the network and turns two score maps into a yes or no, optionally counting the second map only
 * where the picture moved. The record comes from the memory pool, so Create and Release must be
 * paired, and Init has to bind the instance data before Process can work, because the model path,
 * settings and frame history are reached through it.
 */
#include "ObjClassification/zuFullFramePerson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_pool.h"

const char kZuFullFramePersonModel[] = "SN11.2CZU.wdat";

namespace {

constexpr int kSide = kZuFullFramePersonInputSide;
constexpr uint32_t kMotionAgeMs = 1000;

// The model's path in the data directory; empty when the settings name no directory.
std::string modelPath(const zuAllData* data) {
  if (data == nullptr || data->inputData == nullptr) return std::string();
  const char* dir = data->inputData->dataDirectoryString;
  // The length is bounded by the field's size. A count equal to that size means there is no
  // terminator, and such a directory is treated as missing.
  const size_t n = strnlen(dir, sizeof data->inputData->dataDirectoryString);
  if (n == 0 || n == sizeof data->inputData->dataDirectoryString) return std::string();
  std::string path(dir, n);
  if (path.back() != '/') path += '/';
  return path + kZuFullFramePersonModel;
}

// Works on a half-built record too, as deleting a null network does nothing, so a load that failed
// at any step can be cleaned up here. The binding to the instance data is kept.
void dropNetwork(zuFullFramePerson* d) {
  d->input.clear();
  d->output.clear();
  d->outputNames.clear();
  delete d->net;
  d->net = nullptr;
  d->pool.reset();
  d->loaded = 0;
}

zuEngineResult loadNetwork(zuFullFramePerson* d, const std::string& path) {
  // Each part is stored in the record as soon as it exists, so when a later step fails or throws,
  // LoadModel can drop what was built.
  d->net = new zu::Net();
  d->pool = zu::SharedPtr<zu::TensorPool>::create();
  d->input.pushBack(d->pool->take());
  d->net->load(path, 0);
  const zu::TensorLayout layout = d->net->srcLayout();
  // One float image of three planes at the input side, batch 1: what the step fills.
  if (layout.dataType() != zu::TENSOR_FLOAT_32 || layout.axisCount() != 4 || layout.axis(0) != 1 ||
      layout.axis(1) != 3 || layout.axis(2) != kSide || layout.axis(3) != kSide)
    return ZU_RESULT_FAIL;
  std::vector<std::string> names;
  d->net->getDstNames(names);
  if (names.empty()) return ZU_RESULT_FAIL;
  // Asking for one name makes the forward pass deliver the scores of the last output as the first
  // output tensor.
  d->outputNames.assign(1, names.back());
  d->input[0]->reuse(layout);
  d->loaded = 1;
  return ZU_RESULT_OK;
}

// The frame as the network's input planes: BGR at the input side less the channel means.
zuEngineResult fillInput(zuFullFramePerson* d, const ZuImage* frame) {
  const cv::Mat src = cv::cvarrToMat(frame);
  cv::Mat scaled, bgr;
  // The aspect ratio is not kept: a 1920 x 1080 frame shrinks to about 12% in width and 21% in
  // height.
  cv::resize(src, scaled, cv::Size(kSide, kSide), 0.0, 0.0, cv::INTER_CUBIC);
  cv::Scalar means;
  if (frame->nChannels == 3) {
    cv::cvtColor(scaled, bgr, cv::COLOR_YCrCb2BGR);
    // Means are in blue, green, red order to match the converted image.
    means = cv::Scalar(103, 112, 119);
  } else {
    cv::cvtColor(scaled, bgr, cv::COLOR_GRAY2BGR);
    means = cv::Scalar(128, 128, 128);
  }
  zu::Tensor& t = *d->input[0];
  float* planes = t.dataAs<float>();
  if (planes == nullptr) return ZU_RESULT_NO_MEMORY;
  // These are headers over the tensor's own memory, one per channel and a channel stride apart, so
  // the split below writes directly into the network input.
  std::vector<cv::Mat> views;
  for (int c = 0; c < 3; ++c)
    views.emplace_back(kSide, kSide, CV_32FC1, planes + static_cast<size_t>(c) * t.channelStride());
  cv::Mat floats;
  // Converted to float before the subtraction, as 8-bit arithmetic would clamp at zero: 50 less
  // 103 has to stay -53.
  bgr.convertTo(floats, CV_32FC3);
  floats -= means;
  cv::split(floats, views);
  return ZU_RESULT_OK;
}

// 255 where the frame moved within the last second, at the map size; all 0 without history.
cv::Mat motionAt(zuAllData* data, int width, int height) {
  cv::Mat seen(height, width, CV_8UC1, cv::Scalar(0));
  ZuImage* newest = nullptr;
  ZuImage* older = nullptr;
  uint32_t age = 0;
  zuCommonStorage_GetHistoryImage(data, 0, 0, &newest, &age);
  zuCommonStorage_GetHistoryImage(data, 0, kMotionAgeMs, &older, &age);
  // Without two comparable one-channel images the map stays all zero, which under gating removes
  // every score of the second map.
  if (newest == nullptr || older == nullptr || newest->width != older->width ||
      newest->height != older->height || newest->nChannels != 1 || older->nChannels != 1)
    return seen;
  cv::Mat diff;
  cv::absdiff(cv::cvarrToMat(newest), cv::cvarrToMat(older), diff);
  // The comparison is strict: a difference of 40 counts as still, 41 as moved.
  cv::threshold(diff, diff, 40, 255, cv::THRESH_BINARY);
  // When shrinking, area averaging turns each cell into its share of moved pixels times 255. Of
  // 256 pixels, 11 moved give about 11 and pass the threshold of 10, while 10 moved give about 10
  // and do not.
  cv::resize(diff, seen, seen.size(), 0.0, 0.0, cv::INTER_AREA);
  cv::threshold(seen, seen, 10, 255, cv::THRESH_BINARY);
  // The default 3 x 3 kernel extends each moving cell to its direct neighbours.
  cv::dilate(seen, seen, cv::Mat());
  return seen;
}

zuEngineResult decide(zuFullFramePerson* d, int* present) {
  d->output.clear();
  d->net->forward(d->input, d->output, d->outputNames);
  if (d->output.size() < 1) return ZU_RESULT_FAIL;
  zu::Tensor& scores = *d->output[0];
  const zu::TensorLayout& l = scores.layout();
  if (l.dataType() != zu::TENSOR_FLOAT_32 || l.axisCount() < 2 || l.axis(1) < 2 ||
      l.planeSize() < 1)
    return ZU_RESULT_FAIL;
  // Missing axes count as 1, so a plain 1 x 2 output is handled as two maps of a single cell.
  const int h = l.axisCount() >= 3 ? static_cast<int>(l.axis(2)) : 1;
  const int w = l.axisCount() >= 4 ? static_cast<int>(l.axis(3)) : 1;
  const float* base = scores.dataAs<float>();
  if (base == nullptr) return ZU_RESULT_FAIL;
  const size_t plane = scores.channelStride();
  cv::Mat first(h, w, CV_32FC1, const_cast<float*>(base));
  // Cloned because gating may zero cells, which would otherwise overwrite the network's output;
  // the first map is only read.
  cv::Mat second = cv::Mat(h, w, CV_32FC1, const_cast<float*>(base) + plane).clone();
  const zuInputData* s = d->allData->inputData;
  // Zeroed cells still count in the mean: four cells scoring 2 with only one of them moving
  // average 0.5, not 2.
  if (s->prop2111 != 0) second.setTo(0.0f, motionAt(d->allData, w, h) == 0);
  const double m0 = cv::mean(first)[0], m1 = cv::mean(second)[0];
  // Subtracting the larger mean keeps both exponents at or below 0, so exp cannot overflow. Means
  // of 1 and 3 give e0 = 0.135 and e1 = 1, hence p = 0.88, and a threshold of 0.8 reports a
  // person.
  const double top = std::max(m0, m1);
  const double e0 = std::exp(m0 - top), e1 = std::exp(m1 - top);
  const double p = e1 / (e0 + e1);
  *present = static_cast<double>(s->prop2110) <= p ? 1 : 0;
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuFullFramePerson_Create(zuFullFramePerson** detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  // Pool memory is raw, so the constructor is run in place below; Release mirrors this with an
  // explicit destructor call and zuMemFree instead of delete.
  void* record = zuMemAlloc(sizeof(zuFullFramePerson));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuFullFramePerson));
  *detector = new (record) zuFullFramePerson();
  return ZU_RESULT_OK;
}

zuEngineResult zuFullFramePerson_Init(zuFullFramePerson* detector, zuAllData* allData) {
  if (detector == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Init may be repeated on a record that already holds a network, which has to be freed before
  // the new binding.
  zuFullFramePerson_Unload(detector);
  detector->allData = allData;
  detector->loaded = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuFullFramePerson_Unload(zuFullFramePerson* detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  dropNetwork(detector);
  detector->allData = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFullFramePerson_Release(zuFullFramePerson** detector) {
  if (detector == nullptr || *detector == nullptr) return ZU_RESULT_OK;
  // The network is a plain pointer that the record's destructor would not delete, so Unload has to
  // come first.
  zuFullFramePerson_Unload(*detector);
  (*detector)->~zuFullFramePerson();
  void* record = *detector;
  zuMemFree(&record);
  *detector = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFullFramePerson_LoadModel(zuFullFramePerson* detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  // Drops only the network; Unload would also clear the binding that the path is read from next.
  dropNetwork(detector);
  const std::string path = modelPath(detector->allData);
  if (path.empty()) return ZU_RESULT_FAIL;
  {
    // Opened just to see whether the file is there; the scope closes it again before the network
    // loads it.
    std::ifstream probe(path, std::ios::in | std::ios::binary);
    if (!probe.is_open()) return ZU_RESULT_FAIL;
  }
  zuEngineResult r = ZU_RESULT_FAIL;
  try {
    r = loadNetwork(detector, path);
  } catch (const zu::Exception& e) {
    r = e.code() == zu::ZU_STATUS_OUT_OF_MEMORY ? ZU_RESULT_NO_MEMORY : ZU_RESULT_FAIL;
  } catch (const std::bad_alloc&) {
    r = ZU_RESULT_NO_MEMORY;
  } catch (...) {
    r = ZU_RESULT_FAIL;
  }
  // Leaves no partial network behind, so loaded remains 0 and the next Process call tries again.
  if (r != ZU_RESULT_OK) dropNetwork(detector);
  return r;
}

zuEngineResult zuFullFramePerson_Process(zuFullFramePerson* detector, const ZuImage* frame,
                                         int* present) {
  if (detector == nullptr || frame == nullptr || present == nullptr) return ZU_RESULT_NULL;
  *present = 0;
  if (detector->allData == nullptr || detector->allData->inputData == nullptr)
    return ZU_RESULT_FAIL;
  if (frame->imageData == nullptr || frame->depth != IPL_DEPTH_8U || frame->width < 1 ||
      frame->height < 1 || (frame->nChannels != 1 && frame->nChannels != 3))
    return ZU_RESULT_FAIL;
  if (detector->loaded == 0) {
    const zuEngineResult r = zuFullFramePerson_LoadModel(detector);
    if (r != ZU_RESULT_OK) return r;
  }
  // Errors from the image operations and the network become result codes here, and the answer
  // keeps its initial 0 because decide sets it only as its last step.
  try {
    const zuEngineResult r = fillInput(detector, frame);
    if (r != ZU_RESULT_OK) return r;
    return decide(detector, present);
  } catch (const zu::Exception& e) {
    return e.code() == zu::ZU_STATUS_OUT_OF_MEMORY ? ZU_RESULT_NO_MEMORY : ZU_RESULT_FAIL;
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  } catch (...) {
    return ZU_RESULT_FAIL;
  }
}
