// One blocking CNN classification of an object: the worker pool's submission with waiting (the
// patch cut from the frame on the engine thread, the forward on the worker, the result popped)
// for a 32x32 and a 64x64 network, beside OpenCV's dnn on the same network and weights (the
// same patch cut and resize, blobFromImage with the channels swapped, forward). Both run on one
// thread: cv::setNumThreads(1), and the pool's one-thread scheduler (OpenBLAS on one thread).
// The network: conv 3x3 (3 -> 8, ReLU), conv 3x3 stride 2 (8 -> 16, ReLU), a convolution over
// the whole map to five scores, softmax. Before timing, both give the same five probabilities
// within 1e-4.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if defined(ZU_BENCH_HAVE_DNN)
#include <opencv2/dnn.hpp>
#endif

#include "FGExtractors/zuFGManager.h"
#include "ObjClassification/zuClassifierCNNThreadPool.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"
#include "zu_bench_main.h"
#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

// Both sides divide exactly by kFactor, so the internal frame is 320 x 240 and a box scales to the
// input by a whole 2.
constexpr int kW = 640, kH = 480, kFactor = 2;
// Five entries, to match the five outputs of the last convolution and the count of 5 passed to
// both Init calls below.
const eObjectClass kClasses[5] = {2, 4, 16, 32, 0x40000000};

// One convolution's parameters and weights, [out][in][row][column].
struct Conv {
  // w holds out * in * kernel * kernel values and b holds out values; both builders below read
  // them by these sizes.
  int in, out, kernel, pad, stride;
  bool relu;
  std::vector<float> w, b;
};

// The last kernel is side / 2 because it must cover the whole map left by the stride 2 layer. For
// side 32 the maps go 32, then (32 + 2 - 3) / 2 + 1 = 16, then 16 - 16 + 1 = 1, which leaves one
// value per class. An odd side would break this. A fixed seed gives the same weights on each run.
std::vector<Conv> network(int side, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.05f, 0.05f);
  std::vector<Conv> n = {{3, 8, 3, 1, 1, true, {}, {}},
                         {8, 16, 3, 1, 2, true, {}, {}},
                         {16, 5, side / 2, 0, 1, false, {}, {}}};
  for (Conv& c : n) {
    // The cast comes first so that the whole product is computed in size_t; for side 32 the last
    // layer has 5 * 16 * 16 * 16 = 20480 weights.
    c.w.resize(size_t(c.out) * c.in * c.kernel * c.kernel);
    c.b.resize(size_t(c.out));
    for (float& v : c.w) v = u(rng);
    for (float& v : c.b) v = u(rng);
  }
  return n;
}

// Chains the layers by name: each takes the previous layer's output name as its input, and layout
// carries the size of that output into the next constructor.
void buildEngineNet(zu::Net& net, const std::vector<Conv>& convs, int side) {
  using Names = std::vector<std::string>;
  uint32_t s = uint32_t(side);
  zu::TensorLayout layout(zu::TENSOR_FLOAT_32, s, s, 3, 1);
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(layout, Names{"data"}, Names{}));
  std::string prev = "data";
  for (size_t i = 0; i < convs.size(); ++i) {
    const Conv& c = convs[i];
    const std::string name = "conv" + std::to_string(i);
    // A leaky ReLU with slope 0 is a plain ReLU, which is what the dnn network uses after the same
    // convolutions.
    zu::SharedPtr<zu::ILayer> l = zu::SharedPtr<zu::ILayer>::createAs<zu::ConvolutionLayer>(
        layout, uint32_t(c.out), c.kernel, c.kernel, c.pad, c.pad, c.stride, c.stride, 1, true,
        c.relu ? zu::CNN_ACTIVATION_LEAKY_RELU : zu::CNN_ACTIVATION_NONE, 0.0f, Names{name},
        Names{prev});
    auto* conv = static_cast<zu::ConvolutionLayer*>(l.get());
    // Raw copy of floats, 4 bytes each, so the layer must keep its weights in the same
    // [out][in][row][column] order as Conv. The agreement test in BM_OpenCvDnn would show a
    // difference.
    std::memcpy(conv->weights().data(), c.w.data(), c.w.size() * 4);
    std::memcpy(conv->bias().data(), c.b.data(), c.b.size() * 4);
    net.addLayer(l);
    // Usual output size of a convolution, rounded down: 64 with pad 1, kernel 3, stride 2 gives 63
    // / 2 + 1 = 32. A wrong value here would give the next layer the wrong input layout.
    s = (s + 2 * uint32_t(c.pad) - uint32_t(c.kernel)) / uint32_t(c.stride) + 1;
    layout = zu::TensorLayout(zu::TENSOR_FLOAT_32, s, s, uint32_t(c.out), 1);
    prev = name;
  }
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::SoftMaxLayer>(layout, Names{"prob"},
                                                                      Names{prev}));
  net.completeConstruction();
}

// Writes the network through two encrypted streams: one around the model inside the container
// entry named key, one around the container file itself.
void saveContainer(const std::string& path, const std::string& key, const std::vector<Conv>& c,
                   int side) {
  zu::Container container;
  zu::SharedPtr<zu::MemoryStream> s = container.createStream(key, 0);
  {
    // The inner block ends the life of the network and its stream before the container that holds
    // the entry is saved.
    zu::EncryptedStream model;
    model.attach(s.get(), zu::modelFileKey());
    zu::Net net;
    buildEngineNet(net, c, side);
    net.save(model);
  }
  zu::FileStream file;
  file.open(path, zu::STREAM_MODE_OUTPUT);
  zu::EncryptedStream out;
  out.attach(&file, zu::modelFileKey());
  container.save(out);
}

#if defined(ZU_BENCH_HAVE_DNN)
// Builds the same layers from the same Conv list, so the two libraries differ in their code and
// not in their weights.
cv::dnn::Net buildDnnNet(const std::vector<Conv>& convs) {
  cv::dnn::Net net;
  for (size_t i = 0; i < convs.size(); ++i) {
    const Conv& c = convs[i];
    cv::dnn::LayerParams p;
    p.set("kernel_h", c.kernel);
    p.set("kernel_w", c.kernel);
    p.set("pad_h", c.pad);
    p.set("pad_w", c.pad);
    p.set("stride_h", c.stride);
    p.set("stride_w", c.stride);
    p.set("num_output", c.out);
    p.set("bias_term", true);
    const int shape[4] = {c.out, c.in, c.kernel, c.kernel};
    // The Mat header borrows the vector's memory, and const_cast is there because its constructor
    // takes a non-const pointer. clone gives the network its own copy, independent of convs.
    p.blobs.push_back(cv::Mat(4, shape, CV_32F, const_cast<float*>(c.w.data())).clone());
    p.blobs.push_back(cv::Mat(1, c.out, CV_32F, const_cast<float*>(c.b.data())).clone());
    const std::string name = "conv" + std::to_string(i);
    p.name = name;
    p.type = "Convolution";
    net.addLayerToPrev(name, "Convolution", p);
    // Here the activation is a layer of its own, while the engine's convolution takes it as a
    // parameter.
    if (c.relu) {
      cv::dnn::LayerParams r;
      r.name = name + "_relu";
      r.type = "ReLU";
      net.addLayerToPrev(r.name, "ReLU", r);
    }
  }
  cv::dnn::LayerParams sm;
  sm.name = "prob";
  sm.type = "Softmax";
  net.addLayerToPrev("prob", "Softmax", sm);
  // Pins OpenCV's own CPU code, so that a build with another default backend still measures the
  // same thing.
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}
#endif

// A BGR frame of random pixels, the per-frame storage over it, a container with the network
// in a scratch directory and a pool of one worker that loaded it.
struct Rig {
  zuEngine engine{};
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  zuFGManager* fg = nullptr;
  zuClassifierCNNThreadPool* pool = nullptr;
  // Owns the pixels that inputPlanes[0] points to, so it must keep its buffer as long as the
  // engine data is in use.
  cv::Mat frame;
  std::string dir, file;
  zuObject object{};
  std::vector<Conv> convs;
  int side;

  // The order matters: defaults first, then the format and sizes that override them, then the
  // plane headers, then the modules that are given this data. The model file and its directory
  // setting must be in place before the pool is initialised.
  explicit Rig(int netSide) : side(netSide) {
    zuAllData_Create(&data);
    engine.allData = data;
    zuInputData* s = data->inputData;
    zuAllData_SetDefaults(s);
    zuFGManager_SetDefaults(s);
    s->pixelFormat = 0;
    s->width = kW;
    s->height = kH;
    zuCommonData* c = data->commonData;
    c->internalWidth = kW / kFactor;
    c->internalHeight = kH / kFactor;
    c->scaleFactor = float(kFactor);
    zuImageAlloc_Create(&c->prevColorFrame, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 3);
    zuImageAlloc_Create(&c->prevGrayFrame, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 1);
    zuWorkerTeam_Create(&c->workerTeam, 1);
    zuInputData_CreatePlaneHeaders(s);
    frame = cv::Mat(kH, kW, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 0);  // some structure to resize
    // No pixels are copied. The pointer is taken after the blur, and the row step comes from the
    // Mat so that both describe the same buffer.
    s->inputPlanes[0]->imageData = reinterpret_cast<char*>(frame.data);
    s->inputPlanes[0]->widthStep = static_cast<int>(frame.step);
    zuFGManager_Create(&fg);
    engine.modules[ZU_SLOT_FG_MANAGER] = fg;
    zuFGManager_SetVideoFormat(fg, data);
    zuCommonStorage_Create(&storage);
    zuCommonStorage_SetVideoFormat(storage, &engine);
    storage->colorValid = 0;
    storage->bgrValid = 0;
    zuCommonStorage_FrameStart(storage);

    // mkdtemp replaces the X characters in place, so this has to be a writable array. Each Rig
    // gets a directory of its own.
    char tmpl[] = "/tmp/zu_bench_cnn_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    file = dir + "lib.wdat";
    convs = network(side, 11);
    saveContainer(file, "net", convs, side);
    // The pool is given the bare name lib.wdat, so the directory reaches it through this setting;
    // dir already ends with a slash.
    std::snprintf(s->dataDirectoryString, sizeof s->dataDirectoryString, "%s", dir.c_str());
    zuClassifierCNNThreadPool_Create(&pool);
    zuClassifierCNNThreadPool_Init(pool, 1, 50, 0, data, "lib.wdat", "net", kClasses, 5);
    // A person-like box at internal resolution (40 x 60).
    object.blob.box = ZuRect{130, 70, 40, 60};
  }
  // Releases the pool first, since it was given data, and data last. The file goes before rmdir,
  // which removes only empty directories. The frame member is destroyed after this body, so its
  // pixels outlast the headers that point to them.
  ~Rig() {
    zuClassifierCNNThreadPool_Release(&pool);
    zuCommonStorage_Release(&storage);
    zuFGManager_Release(&fg);
    zuAllData_Release(&data);
    std::remove(file.c_str());
    rmdir(dir.c_str());
  }

  // One blocking submission and its result; false when none came.
  bool classify(float scores[5]) {
    int pushed = 0, more = 0, id = 0, region[2], cls = 0;
    float score = 0.0f;
    // The last argument asks for waiting, so the result can be popped right after. Both the return
    // value and pushed are tested, and each successful submission is paired with one pop, so
    // results do not pile up over the timed loop.
    if (zuClassifierCNNThreadPool_Submit(pool, 1, &object, &pushed, 1) != 1 || !pushed) return false;
    zuClassifierCNNThreadPool_PopResult(pool, &more, &id, region, &cls, &score, scores);
    return more == 1;
  }

  // The frame and rectangle the pool cuts the patch from, as it chooses them.
  cv::Mat source(cv::Rect& cut) {
    const ZuRect& b = object.blob.box;
    // A box with fewer pixels than the network input is cut from the full-size input, to avoid
    // enlarging a coarse patch. The 40 x 60 box has 2400: with side 32 (1024) the internal image
    // serves, with side 64 (4096) the input does.
    const bool fromInput = int64_t(b.width) * b.height < int64_t(side) * side;
    ZuImage* src = nullptr;
    if (fromInput)
      zuCommonStorage_GetInputBgrImage(data, &src);
    else
      zuCommonStorage_GetBgrImage(data, &src);
    // A header over the storage's image without a copy, so the result is valid only while the Rig
    // lives.
    const cv::Mat m = cv::cvarrToMat(src);
    const int W = kW / kFactor, H = kH / kFactor;
    // Scales the box from internal coordinates to the chosen image, multiplying before dividing to
    // keep integer precision. At 640 x 480 the box 130, 70, 40, 60 becomes 260, 140, 80, 120; at
    // 320 x 240 it is unchanged.
    cut = cv::Rect(b.x * m.cols / W, b.y * m.rows / H, b.width * m.cols / W, b.height * m.rows / H);
    return m;
  }
};

void BM_PoolBlockingSubmission(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  float scores[5];
  // One untimed round trip shows that the pool delivers before timing starts.
  if (!rig.classify(scores)) {
    state.SkipWithError("no result from the pool");
    return;
  }
  for (auto _ : state) {
    if (!rig.classify(scores)) {
      state.SkipWithError("no result from the pool");
      // SkipWithError does not leave a range-based loop by itself, so the return is needed.
      return;
    }
    benchmark::DoNotOptimize(scores[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
// With the fixed box the two sides also cover both patch sources, the internal image for 32 and
// the input for 64.
BENCHMARK(BM_PoolBlockingSubmission)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// The same cut and forward on the calling thread with one classifier, without the pool's
// hand-over to its worker and back.
void BM_ClassifierOnTheCallingThread(benchmark::State& state) {
  // The Rig supplies the frame, the settings and the model file; its pool gets no submissions
  // here.
  Rig rig(int(state.range(0)));
  zuObjectClassifierCNN* c = nullptr;
  zuObjectClassifierCNN_Create(&c);
  if (zuObjectClassifierCNN_Init(c, 0, rig.data, "lib.wdat", "net", kClasses, 5) != 1) {
    // The message is read before the release, as it may belong to the classifier.
    state.SkipWithError(zuObjectClassifierCNN_GetLastError(c));
    zuObjectClassifierCNN_Release(&c);
    return;
  }
  const ZuRect& b = rig.object.blob.box;
  const int rect[4] = {b.x, b.y, b.width, b.height};
  float scores[5];
  int cls = 0;
  for (auto _ : state) {
    zuObjectClassifierCNN_ClassifyRect(c, rect, &cls, nullptr, scores, 5);
    benchmark::DoNotOptimize(scores[0]);
  }
  state.SetItemsProcessed(state.iterations());
  // Released before rig goes out of scope, because the classifier was given rig.data.
  zuObjectClassifierCNN_Release(&c);
}
BENCHMARK(BM_ClassifierOnTheCallingThread)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

#if defined(ZU_BENCH_HAVE_DNN)
void BM_OpenCvDnn(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  const int side = rig.side;
  cv::dnn::Net net = buildDnnNet(rig.convs);
  cv::Rect cut;
  // Fetched once, outside the timed loop, so the timing covers the cut, the resize and the
  // forward, but not the making of the source image.
  const cv::Mat src = rig.source(cut);
  auto run = [&] {
    cv::Mat patch;
    cv::resize(src(cut), patch, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    // Scale 1 and no mean keep pixel values at 0 to 255; the empty size keeps the patch size, and
    // true swaps BGR to RGB.
    net.setInput(cv::dnn::blobFromImage(patch, 1.0, cv::Size(), cv::Scalar(), true, false, CV_32F));
    return net.forward();
  };
  // Equal work: the same five probabilities as the pool's.
  float scores[5];
  if (!rig.classify(scores)) {
    state.SkipWithError("no result from the pool");
    return;
  }
  const cv::Mat out = run();
  // Checked before the loop below, which reads five floats through one pointer.
  if (out.total() != 5) {
    state.SkipWithError("dnn gave another output size");
    return;
  }
  for (int i = 0; i < 5; ++i) {
    // The scores are probabilities from 0 to 1, so an absolute tolerance suits them. The first
    // difference prints both values and skips the timing.
    if (std::fabs(out.ptr<float>()[i] - scores[i]) > 1e-4f) {
      std::fprintf(stderr, "score %d: dnn %.7f pool %.7f\n", i, out.ptr<float>()[i], scores[i]);
      state.SkipWithError("dnn and the pool disagree");
      return;
    }
  }
  for (auto _ : state) {
    cv::Mat r = run();
    benchmark::DoNotOptimize(r.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvDnn)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
