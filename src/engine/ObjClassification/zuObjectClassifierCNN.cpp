/*
 * Turns a rectangle of the current frame, or an image already at input size, into a class value by
 * running a network on it. Init stores the names and the class list; the network is loaded there
 * or by the first call that needs it, and a load that fails for good is remembered so that later
 * calls do not repeat it. ClassifyRect chains the work: PrepareRoi cuts and scales the region into
 * inputImage, then Classify fills the input tensor, runs the forward pass and picks the highest
 * score. These steps share the object's images and tensors, so each call overwrites what the one
 * before left there.
 */
#include "ObjClassification/zuObjectClassifierCNN.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_exception.h"

namespace {

bool verbose(const zuAllData* data) {
  if (data == nullptr || data->commonData == nullptr) return false;
  float v;
  // The bytes of the property are read as a float. A value of 1 or -1 switches the messages on;
  // 0.5, NaN and infinity leave them off.
  std::memcpy(&v, &data->commonData->property10101, sizeof v);
  return std::isfinite(v) && std::fabs(v) >= 1.0f;
}

// Drops the network with its tensors, names and images; the object is then not loaded.
void dropNetwork(zuObjectClassifierCNN* c) {
  // The tensor taken from the pool is let go before the pool itself. The geometry, names, classes
  // and failure code are not touched, so a caller that wants them cleared must do so itself.
  c->input.clear();
  c->output.clear();
  c->outputNames.clear();
  c->net.reset();
  c->pool.reset();
  zuImageAlloc_Release(&c->meanImage);
  zuImageAlloc_Release(&c->inputImage);
  zuImageAlloc_Release(&c->workImage);
  c->loaded = 0;
}

// Runs body; whatever it throws becomes a result with its message kept in the last-error text.
template <typename Body>
zuEngineResult guarded(zuObjectClassifierCNN* c, const char* what, Body body) noexcept {
  // The handlers build strings and can throw themselves; the outer try catches that, since an
  // exception leaving a noexcept function would end the process. The handlers for cv::Exception
  // and std::bad_alloc must stand before the one for std::exception, their base class, or it would
  // take them first.
  try {
    try {
      return body();
    } catch (const zu::Exception& e) {
      c->lastError = std::string(what) + ": " + e.message();
      return e.code() == zu::ZU_STATUS_OUT_OF_MEMORY ? ZU_RESULT_NO_MEMORY
                                                     : ZU_RESULT_NOT_SUPPORTED;
    } catch (const cv::Exception& e) {
      c->lastError = std::string(what) + ": " + e.what();
      return ZU_RESULT_BAD_ARG;
    } catch (const std::bad_alloc&) {
      c->lastError = std::string(what) + ": out of memory";
      return ZU_RESULT_NO_MEMORY;
    } catch (const std::exception& e) {
      c->lastError = std::string(what) + ": " + e.what();
      return ZU_RESULT_NOT_SUPPORTED;
    }
  } catch (...) {  // keeping the text failed
    return ZU_RESULT_NO_MEMORY;
  }
}

// The object without a network for good (until the next initialisation): what is loaded goes,
// the names stay for the message.
zuEngineResult failLoad(zuObjectClassifierCNN* c, zuEngineResult result, const std::string& why) {
  dropNetwork(c);
  // LoadModel returns this code at once from now on, without going to the disk again, until
  // ResetState clears it.
  c->failure = result;
  // Copying the text may run out of memory; the result matters more, so the text is then given up.
  try {
    c->lastError = why;
  } catch (...) {
  }
  return result;
}

// Loads a model not yet loaded; the result the callers return when it is not 1.
zuEngineResult ensureLoaded(zuObjectClassifierCNN* c) {
  // Once the model is loaded this is a plain flag test, so the public functions can each call it
  // first at little cost.
  if (c->loaded) return ZU_RESULT_OK;
  const zuEngineResult r = zuObjectClassifierCNN_LoadModel(c);
  if (r != ZU_RESULT_OK) return r;
  return c->loaded ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Reads the input geometry from a layout (axes batch, depth, height, width).
void readGeometry(zuObjectClassifierCNN* c, const zu::TensorLayout& l) {
  // A layout of 1 x 3 x 48 x 32 gives 3 channels, height 48 and width 32. With only two axes, 1 x
  // 10, the channels are 10 and both width and height are 1.
  const uint32_t n = l.axisCount();
  c->inputAxes = static_cast<int>(n);
  c->inputWidth = n >= 4 ? static_cast<int>(l.axis(3)) : 1;
  c->inputHeight = n >= 3 ? static_cast<int>(l.axis(2)) : 1;
  c->inputChannels = n >= 2 ? static_cast<int>(l.axis(1)) : 1;
}

// Elements of one batch item of the first output: all extents but the first.
uint32_t scoreCount(const zu::Tensor& t) {
  const zu::TensorLayout& l = t.layout();
  if (l.axisCount() < 2) return 1;
  // A 2 x 5 output holds 10 elements, so one item has 10 / 2 = 5 scores. An empty batch gives 0
  // instead of a division by zero.
  return l.axis(0) == 0 ? 0 : l.elementCount() / l.axis(0);
}

zuEngineResult loadNetwork(zuObjectClassifierCNN* c, const std::string& path, bool talk) {
  // The network stays in a local until the checks on its input and output have passed. loadModel
  // relies on this: a set c->net after an out-of-memory result means that only the images were
  // missing.
  zu::SharedPtr<zu::Net> net = zu::SharedPtr<zu::Net>::create();
  c->pool = zu::SharedPtr<zu::TensorPool>::create();
  c->input.clear();
  c->input.pushBack(c->pool->take());
  if (c->streamKey.empty())
    net->load(path, 0);
  else
    net->load(path, c->streamKey, 0);
  const zu::TensorLayout layout = net->srcLayout();
  if (!layout.isInitialized() || layout.elementCount() == 0)
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED, "CNN model " + path + " has no input layout");
  // The geometry is needed by the check below, which compares its product with the element count;
  // a batch of more than one item therefore fails it.
  readGeometry(c, layout);
  // The input is filled with one float per pixel and channel of the geometry, nothing else.
  if (layout.dataType() != zu::TENSOR_FLOAT_32 ||
      uint64_t(c->inputWidth) * uint64_t(c->inputHeight) * uint64_t(c->inputChannels) !=
          layout.elementCount())
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED,
                    "CNN model " + path + " takes an input other than one float image");
  // This gives the tensor the network's own input shape; Classify later writes straight into its
  // memory.
  c->input[0]->reuse(layout);
  std::vector<std::string> names;
  net->getDstNames(names);
  if (names.empty())
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED, "CNN model " + path + " has no output");
  // Only the last output is asked for, so output[0] is the scores wherever it is read.
  c->outputNames.assign(1, names.back());
  // One pass on the zero input shows the size of the scores before anything relies on it.
  c->input[0]->setZero();
  c->output.clear();
  net->forward(c->input, c->output, c->outputNames);
  const uint32_t outputs = c->output.size() > 0 ? scoreCount(*c->output[0]) : 0;
  // Each score needs a class at the same index, so a network with 5 scores for a list of 4 classes
  // is refused at load.
  if (outputs != c->classes.size()) {
    char why[64];
    std::snprintf(why, sizeof why, " gives %u scores for %u classes", outputs,
                  static_cast<unsigned>(c->classes.size()));
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED, "CNN model " + path + why);
  }
  c->net = net;
  const int w = c->inputWidth, h = c->inputHeight, k = c->inputChannels;
  if (k > 4) {
    // failLoad also takes back the network stored just above.
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED,
                    "CNN model " + path + " takes more than four channels");
  }
  if (zuImageAlloc_Create(&c->inputImage, w, h, IPL_DEPTH_8U, k) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&c->workImage, w, h, IPL_DEPTH_32F, k) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&c->meanImage, w, h, IPL_DEPTH_32F, k) != ZU_RESULT_OK) {
    // The chain above stops at the first failure, so some images may exist and others not. All
    // three are released so that the next try starts without leftovers.
    zuImageAlloc_Release(&c->meanImage);
    zuImageAlloc_Release(&c->inputImage);
    zuImageAlloc_Release(&c->workImage);
    c->lastError = "no memory for the images of CNN model " + path;
    // No failure code is set on this path, so the next use runs the whole load again, the model
    // file included.
    return ZU_RESULT_NO_MEMORY;  // the network stays; the object stays not loaded
  }
  if (talk) std::printf("Info: successfully loaded: %s\n", path.c_str());
  // This is set last: a loaded object has its network, tensors and all three images, and the other
  // functions use them without checking each one.
  c->loaded = 1;
  c->lastError.clear();
  return ZU_RESULT_OK;
}

zuEngineResult loadModel(zuObjectClassifierCNN* c) {
  const zuInputData* s = c->allData->inputData;
  if (s == nullptr) return failLoad(c, ZU_RESULT_NULL, "CNN model: no settings");
  const char* dir = s->dataDirectoryString;
  const size_t n = strnlen(dir, sizeof s->dataDirectoryString);
  // strnlen reaching the full size means there is no terminator within the buffer, so no usable
  // path can be built.
  if (n == sizeof s->dataDirectoryString)
    return failLoad(c, ZU_RESULT_NOT_SUPPORTED, "CNN model: data directory too long");
  // The two parts are joined with nothing between them, so the directory must end with its own
  // separator: "data/" and "a.bin" give "data/a.bin".
  const std::string path = std::string(dir, n) + c->modelFile;
  const bool talk = verbose(c->allData);
  if (talk) std::printf("Info: trying to load CNN model: %s\n", path.c_str());
  {
    // Opening the file first tells a missing model from an unreadable one in the error text. The
    // block closes the probe before the network opens the same file.
    std::ifstream probe(path, std::ios::in | std::ios::binary);
    if (!probe.is_open()) {
      if (talk) std::printf("Error: CNN model not found: %s\n", path.c_str());
      return failLoad(c, ZU_RESULT_NOT_SUPPORTED, "CNN model not found: " + path);
    }
  }
  std::string what = "cannot load CNN model " + path;
  if (!c->streamKey.empty()) what += " (stream " + c->streamKey + ")";
  const zuEngineResult r = guarded(c, what.c_str(), [&] { return loadNetwork(c, path, talk); });
  // A failure code already set means that loadNetwork went through failLoad with a more exact
  // reason, which must not be replaced.
  if (r == ZU_RESULT_OK || c->failure != 0) return r;
  if (r == ZU_RESULT_NO_MEMORY && c->net) return r;  // images: retried at the next use
  if (talk) std::printf("Error: cannot load CNN model: %s\n", path.c_str());
  // Out of memory keeps its own code and other errors become -6; both are final until the next
  // initialisation. The text guarded left in lastError survives, because dropNetwork does not
  // clear it.
  return failLoad(c, r == ZU_RESULT_NO_MEMORY ? r : ZU_RESULT_NOT_SUPPORTED, c->lastError);
}

}  // namespace

zuEngineResult zuObjectClassifierCNN_Create(zuObjectClassifierCNN** classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  *classifier = nullptr;
  try {
    *classifier = new zuObjectClassifierCNN();
  } catch (const std::bad_alloc&) {
    return ZU_RESULT_NO_MEMORY;
  } catch (...) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierCNN_Release(zuObjectClassifierCNN** classifier) {
  if (classifier == nullptr || *classifier == nullptr) return ZU_RESULT_NULL;
  // The images are raw pointers that the destructor would not free, so they must be released
  // before the delete.
  zuObjectClassifierCNN_ResetState(*classifier);
  delete *classifier;
  *classifier = nullptr;
  return ZU_RESULT_OK;
}

void zuObjectClassifierCNN_ResetState(zuObjectClassifierCNN* c) {
  c->modelFile.clear();
  c->streamKey.clear();
  c->classes.clear();
  // Besides the network this drops the three images; the failure code cleared below is what lets a
  // model that failed before be loaded again.
  dropNetwork(c);
  c->initialised = 0;
  c->allData = nullptr;
  c->inputWidth = c->inputHeight = c->inputChannels = c->inputAxes = 0;
  c->failure = 0;
  c->lastError.clear();
}

zuEngineResult zuObjectClassifierCNN_Reset(zuObjectClassifierCNN* classifier) {
  if (classifier == nullptr) return ZU_RESULT_NULL;
  zuObjectClassifierCNN_ResetState(classifier);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierCNN_Init(zuObjectClassifierCNN* c, int lazy, zuAllData* allData,
                                          const char* modelFile, const char* streamKey,
                                          const eObjectClass* classes, int count) {
  if (c == nullptr || allData == nullptr || (classes == nullptr && count > 0))
    return ZU_RESULT_NULL;
  // The arguments are checked before this point, so a null one leaves the old state intact. After
  // it the old network is gone, and the names and classes passed in must not point into this
  // object, whose own copies have just been cleared.
  zuObjectClassifierCNN_ResetState(c);
  try {
    c->allData = allData;
    c->modelFile = modelFile != nullptr ? modelFile : "";
    c->streamKey = streamKey != nullptr ? streamKey : "";
    if (count > 0) c->classes.assign(classes, classes + count);
  } catch (...) {
    // A half-copied configuration is wiped, so the object counts as not initialised and LoadModel
    // returns 0.
    zuObjectClassifierCNN_ResetState(c);
    return ZU_RESULT_NO_MEMORY;
  }
  c->initialised = 1;
  // When an eager load fails the object still counts as initialised, and later calls return the
  // kept failure.
  return lazy ? ZU_RESULT_OK : zuObjectClassifierCNN_LoadModel(c);
}

zuEngineResult zuObjectClassifierCNN_LoadModel(zuObjectClassifierCNN* c) {
  if (c == nullptr) return ZU_RESULT_NULL;
  if (!c->initialised) return ZU_RESULT_FAIL;
  if (c->loaded) return ZU_RESULT_OK;
  // A kept failure is answered before any file is touched, so calling this for each frame stays
  // cheap.
  if (c->failure != 0) return c->failure;
  // This outer guard covers what loadModel does outside its own guard, such as building the path.
  // An exception caught here sets no failure code, so the next call tries again.
  return guarded(c, "CNN model", [&] { return loadModel(c); });
}

zuEngineResult zuObjectClassifierCNN_GetInputSize(zuObjectClassifierCNN* c, int size[2]) {
  if (c == nullptr || size == nullptr) return ZU_RESULT_NULL;
  const zuEngineResult r = ensureLoaded(c);
  if (r != ZU_RESULT_OK) {
    // The output is set on failure too, so the caller never reads an old size.
    size[0] = size[1] = 0;
    return r;
  }
  size[0] = c->inputWidth;
  size[1] = c->inputHeight;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierCNN_GetChannels(zuObjectClassifierCNN* c, int* channels) {
  if (c == nullptr || channels == nullptr) return ZU_RESULT_NULL;
  const zuEngineResult r = ensureLoaded(c);
  if (r != ZU_RESULT_OK) {
    *channels = 0;
    return r;
  }
  *channels = c->inputChannels;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierCNN_ClampRect(zuObjectClassifierCNN*, int rect[4], int width,
                                               int height) {
  if (rect == nullptr) return ZU_RESULT_NULL;
  // Negative sizes are refused before anything moves, so the rectangle is then unchanged.
  if (rect[2] < 0 || rect[3] < 0) return ZU_RESULT_BAD_ARG;
  // In 64 bits: x + w of two large ints must not wrap.
  auto clampAxis = [](int& pos, int size, int limit) {
    if (pos < 0) {
      pos = 0;
      return;
    }
    // With limit 100, position 90 and size 20 overshoot by 10 and the position becomes 80. A size
    // above the limit gives a negative position: 0 and 120 become -20. A caller that reads pixels
    // must therefore still clip, as PrepareRoi does.
    const int64_t over = int64_t(pos) + size - limit;
    if (over > 0) pos = static_cast<int>(int64_t(pos) - over);
  };
  clampAxis(rect[0], rect[2], width);
  clampAxis(rect[1], rect[3], height);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierCNN_PrepareRoi(zuObjectClassifierCNN* c, const int rect[4],
                                                ZuImage* dst, int region[2]) {
  if (c == nullptr || rect == nullptr || dst == nullptr) return ZU_RESULT_NULL;
  zuEngineResult r = ensureLoaded(c);
  if (r != ZU_RESULT_OK) return r;
  const zuCommonData* cd = c->allData->commonData;
  if (cd == nullptr) return ZU_RESULT_NULL;
  const int W = cd->internalWidth, H = cd->internalHeight;
  if (W < 1 || H < 1) return ZU_RESULT_NOT_SUPPORTED;
  // The clamping works on a copy, so the caller's rectangle stays as it was.
  int box[4] = {rect[0], rect[1], rect[2], rect[3]};
  r = zuObjectClassifierCNN_ClampRect(c, box, W, H);
  if (r != ZU_RESULT_OK) return r;
  // The areas decide which frame is read. A network input of 64 x 64 is 4096 pixels: a box of 40 x
  // 40 (1600) is cut from the input-resolution frame, one of 100 x 100 from the internal frame.
  // Equal areas take the internal frame in both branches.
  const int64_t inputArea = int64_t(c->inputWidth) * c->inputHeight;
  const int64_t boxArea = int64_t(box[2]) * box[3];
  ZuImage* src = nullptr;
  if (c->inputChannels == 1 || c->inputAxes < 2) {
    r = inputArea > boxArea ? zuCommonStorage_GetInputGrayImage(c->allData, &src)
                            : zuCommonStorage_GetGrayImage(c->allData, &src);
  } else {
    r = boxArea < inputArea ? zuCommonStorage_GetInputBgrImage(c->allData, &src)
                            : zuCommonStorage_GetBgrImage(c->allData, &src);
  }
  if (r != ZU_RESULT_OK) return r;
  if (src == nullptr || src->imageData == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  // Resizing changes neither depth nor channel count, so source and destination must agree in both
  // beforehand.
  if (src->depth != IPL_DEPTH_8U || dst->depth != IPL_DEPTH_8U ||
      src->nChannels != dst->nChannels || dst->width < 1 || dst->height < 1)
    return ZU_RESULT_FAIL;
  // In 64 bits: a huge box scaled up must not wrap.
  const int64_t sw = src->width, sh = src->height;
  // The box is mapped from internal pixels to the source. With an internal width of 640 and a
  // source width of 1920, x = 100 becomes 300 and w = 50 becomes 150. The division drops
  // fractions.
  const int64_t x = box[0] * sw / W, y = box[1] * sh / H;
  const int64_t w = box[2] * sw / W, h = box[3] * sh / H;
  if (region != nullptr) {
    // The size reported is the one before clipping, capped at the largest int.
    region[0] = static_cast<int>(std::min<int64_t>(w, INT32_MAX));
    region[1] = static_cast<int>(std::min<int64_t>(h, INT32_MAX));
  }
  // The region read is clipped to the source, as an image's region of interest is.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + w, sw), y1 = std::min<int64_t>(y + h, sh);
  // A small box can vanish in the scaling: one pixel at width 640 maps to 0 in a source 320 wide,
  // and the call then returns 0.
  if (x1 - x0 < 1 || y1 - y0 < 1) return ZU_RESULT_FAIL;
  const cv::Rect cut(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0));
  return guarded(c, "CNN region", [&] {
    const cv::Mat from = cv::cvarrToMat(src)(cut);
    cv::Mat to = cv::cvarrToMat(dst);
    // Both matrices are views on existing images. The destination already has the asked size and
    // type, so OpenCV writes into dst's pixels and allocates no new buffer.
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_LINEAR);
    return ZU_RESULT_OK;
  });
}

zuEngineResult zuObjectClassifierCNN_Classify(zuObjectClassifierCNN* c, const ZuImage* src,
                                              int* classValue, float* score, float* scores,
                                              int scoreCapacity) {
  if (c == nullptr || src == nullptr || classValue == nullptr) return ZU_RESULT_NULL;
  *classValue = 1;
  // From here on each failing path leaves the class value at 1.
  const zuEngineResult r = ensureLoaded(c);
  if (r != ZU_RESULT_OK) return r;
  const int K = c->inputChannels, Wn = c->inputWidth, Hn = c->inputHeight;
  // Nothing is scaled here: the image must already have the network's exact size and channels, as
  // PrepareRoi makes it.
  if (src->nChannels != K || src->depth != IPL_DEPTH_8U || src->width != Wn ||
      src->height != Hn || src->imageData == nullptr)
    return ZU_RESULT_FAIL;
  return guarded(c, "CNN classification", [&] {
    cv::Mat work = cv::cvarrToMat(c->workImage);
    // workImage already has this size and float type, so the conversion fills it in place.
    cv::cvarrToMat(src).convertTo(work, CV_32F, 1.0, 0.0);
    const cv::Mat mean = cv::cvarrToMat(c->meanImage);
    zu::Tensor& in = *c->input[0];
    // The loop below writes through a raw pointer, so the tensor must hold exactly K planes of Wn
    // x Hn floats.
    if (in.layout().elementCount() != uint32_t(K) * uint32_t(Wn) * uint32_t(Hn))
      ZU_THROW(zu::ZU_STATUS_ASSERTION, "input tensor does not match the input geometry");
    float* t = in.dataAs<float>();
    const size_t plane = size_t(Wn) * size_t(Hn);
    for (int y = 0; y < Hn; ++y) {
      const float* wr = work.ptr<float>(y);
      const float* mr = mean.ptr<float>(y);
      // Interleaved pixels become separate planes in reverse channel order. For 3 channels at 32 x
      // 48 a plane is 1536 floats, so channel 0 of the pixel x = 2, y = 1 goes to 2 * 1536 + 32 +
      // 2 = 3106.
      for (int x = 0; x < Wn; ++x)
        for (int ch = 0; ch < K; ++ch)
          t[size_t(K - 1 - ch) * plane + size_t(y) * Wn + x] =
              wr[x * K + ch] - mr[x * K + ch];
    }
    const zu::SharedPtr<zu::Net> net = c->net;  // held for the call
    c->output.clear();
    net->forward(c->input, c->output, c->outputNames);
    if (c->output.size() < 1) ZU_THROW(zu::ZU_STATUS_NO_DATA, "network gave no output");
    const zu::Tensor& out = *c->output[0];
    const uint32_t n = scoreCount(out);
    // More scores than classes would let the winning index run past the class list; fewer are
    // accepted here.
    if (n == 0 || n > c->classes.size() || out.layout().dataType() != zu::TENSOR_FLOAT_32)
      ZU_THROW(zu::ZU_STATUS_INCOMPATIBLE, "network gave %u scores for %u classes", n,
               static_cast<unsigned>(c->classes.size()));
    const float* v = out.constDataAs<float>();
    // Strictly greater wins, so the first of equal maxima does; below every float at first.
    uint32_t best = 0;
    // A NaN score never compares greater, so it cannot win. If all scores are NaN, the first class
    // is reported with a score of minus infinity.
    float top = -INFINITY;
    for (uint32_t i = 0; i < n; ++i) {
      // The comparison is made in 64 bits so that a negative capacity simply writes nothing. The
      // capacity limits only the copy; every score still takes part in the search.
      if (scores != nullptr && int64_t(i) < scoreCapacity) scores[i] = v[i];
      if (v[i] > top) {
        top = v[i];
        best = i;
      }
    }
    *classValue = c->classes[best];
    if (score != nullptr) *score = top;
    return ZU_RESULT_OK;
  });
}

zuEngineResult zuObjectClassifierCNN_ClassifyRect(zuObjectClassifierCNN* c, const int rect[4],
                                                  int* classValue, float* score, float* scores,
                                                  int scoreCapacity) {
  if (c == nullptr || rect == nullptr || classValue == nullptr) return ZU_RESULT_NULL;
  *classValue = 1;
  // The load must come first, because inputImage is null until it has succeeded. The two calls
  // below test again, which then costs only a flag check.
  zuEngineResult r = ensureLoaded(c);
  if (r != ZU_RESULT_OK) return r;
  r = zuObjectClassifierCNN_PrepareRoi(c, rect, c->inputImage, nullptr);
  if (r != ZU_RESULT_OK) return r;
  return zuObjectClassifierCNN_Classify(c, c->inputImage, classValue, score, scores,
                                        scoreCapacity);
}

const char* zuObjectClassifierCNN_GetLastError(const zuObjectClassifierCNN* c) {
  // The pointer leads into the object's own string, so a caller that needs the text beyond the
  // next call on this object must copy it.
  return c != nullptr ? c->lastError.c_str() : "";
}
