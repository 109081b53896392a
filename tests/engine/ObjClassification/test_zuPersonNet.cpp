// The committed person network (models/ZU_ENGINE_LIB.wdat, stream "win32_l4_k8_e1_50", the
// first quality profile) through the CNN object classifier:
// - the runtime's forward on the container gives the outputs the training script computed for
//   the same patches (tests/data/person_net_reference.bin), so the converter wrote what was
//   trained;
// - cut again through an engine instance from vtest.avi, the held-out patches of frames
//   600-794 (tests/data/person_net_heldout.txt: tracked walkers and background boxes, internal
//   pixels) are told apart at least as well as the bounds below, and classes 16, 32 and 4,
//   which the network cannot tell, never win;
// - damaged copies of the container (cut short, bytes changed) are refused or load, and
//   nothing crashes on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef ZU_PERSON_NET_VIDEO
#include <opencv2/videoio.hpp>
#endif

#include "ObjClassification/zuObjectClassifierCNN.h"
#include "cnn_fixture.h"
#include "engine/storage_fixture.h"
#include "engine/vtest_path.h"
#include "zuengine/zuEngineManager.h"

namespace {

const eObjectClass kPoolClasses[5] = {2, 0x40000000, 16, 32, 4};
constexpr const char* kKey = "win32_l4_k8_e1_50";
constexpr const char* kContainer = "ZU_ENGINE_LIB.wdat";
constexpr int kWindow = 32;

std::string modelsDir() {
#ifdef ZU_MODELS_DIR
  return ZU_MODELS_DIR;
#else
  return std::string();
#endif
}

std::string testData(const std::string& name) {
#ifdef ZU_TEST_DATA_DIR
  return std::string(ZU_TEST_DATA_DIR) + "/" + name;
#else
  return name;
#endif
}

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void setDataDirectory(zuAllData* data, const std::string& dir) {
  char* f = data->inputData->dataDirectoryString;
  ASSERT_LT(dir.size(), sizeof data->inputData->dataDirectoryString);
  std::memset(f, 0, sizeof data->inputData->dataDirectoryString);
  std::memcpy(f, dir.data(), dir.size());
}

struct Classifier {
  zuObjectClassifierCNN* c = nullptr;
  Classifier() { EXPECT_EQ(zuObjectClassifierCNN_Create(&c), 1); }
  ~Classifier() {
    if (c != nullptr) zuObjectClassifierCNN_Release(&c);
  }
  int init(zuAllData* data, const char* file = kContainer) {
    return zuObjectClassifierCNN_Init(c, 0, data, file, kKey, kPoolClasses, 5);
  }
  std::string error() const { return zuObjectClassifierCNN_GetLastError(c); }
};

// One reference case: a 32 x 32 BGR patch and the five outputs of the trained network.
struct Reference {
  cv::Mat patch;
  float outputs[5];
};

std::vector<Reference> readReferences() {
  const std::vector<char> b = readBytes(testData("person_net_reference.bin"));
  std::vector<Reference> refs;
  uint32_t n = 0;
  const size_t patchBytes = kWindow * kWindow * 3, record = patchBytes + 5 * 4;
  if (b.size() < 4) return refs;
  std::memcpy(&n, b.data(), 4);
  if (b.size() != 4 + size_t(n) * record) return refs;
  for (uint32_t i = 0; i < n; ++i) {
    const char* p = b.data() + 4 + i * record;
    Reference r;
    r.patch = cv::Mat(kWindow, kWindow, CV_8UC3);
    std::memcpy(r.patch.data, p, patchBytes);
    std::memcpy(r.outputs, p + patchBytes, sizeof r.outputs);
    refs.push_back(r);
  }
  return refs;
}

TEST(PersonNet, RuntimeForwardMatchesTheTrainedNetwork) {
  const std::vector<Reference> refs = readReferences();
  ASSERT_EQ(refs.size(), 8u) << "tests/data/person_net_reference.bin unreadable";
  StorageInstance inst;
  inst.setUp(0, 64, 48, 32, 24, 2.0f);
  setDataDirectory(inst.data, modelsDir());
  {
    Classifier k;
    ASSERT_EQ(k.init(inst.data), 1) << k.error();
    int size[2] = {0, 0}, channels = 0;
    ASSERT_EQ(zuObjectClassifierCNN_GetInputSize(k.c, size), 1);
    ASSERT_EQ(zuObjectClassifierCNN_GetChannels(k.c, &channels), 1);
    EXPECT_EQ(size[0], kWindow);
    EXPECT_EQ(size[1], kWindow);
    EXPECT_EQ(channels, 3);
    int persons = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
      SCOPED_TRACE(i);
      IplImage header = cvIplImage(refs[i].patch);
      int cls = 0;
      float score = 0.0f, scores[5] = {-1, -1, -1, -1, -1};
      ASSERT_EQ(zuObjectClassifierCNN_Classify(k.c, &header, &cls, &score, scores, 5), 1)
          << k.error();
      // Single-precision layers against the training script's double-precision export.
      for (int j = 0; j < 5; ++j) EXPECT_NEAR(scores[j], refs[i].outputs[j], 2e-5) << j;
      const int best = refs[i].outputs[0] >= refs[i].outputs[1] ? 0 : 1;
      EXPECT_EQ(cls, kPoolClasses[best]);
      persons += cls == 2;
      // The classes the network cannot tell stay far below.
      for (int j = 2; j < 5; ++j) EXPECT_LT(scores[j], 1e-10f) << j;
    }
    // The cases are four persons and four others of the held-out patches.
    EXPECT_EQ(persons, 4);
  }
  inst.tearDown();
}

// Damaged copies of the container, written into a scratch data directory.
TEST(PersonNet, DamagedContainersAreRefusedWithoutACrash) {
  const std::vector<char> good = readBytes(modelsDir() + kContainer);
  ASSERT_GT(good.size(), 1000u);
  StorageInstance inst;
  inst.setUp(0, 64, 48, 32, 24, 2.0f);
  zutest::ScratchDir dir;
  setDataDirectory(inst.data, dir.path);
  const std::string path = dir.file("damaged.wdat");
  cv::Mat gray(kWindow, kWindow, CV_8UC3, cv::Scalar(90, 120, 150));
  IplImage patch = cvIplImage(gray);
  enum Expect { kRefused, kEither, kLoads };
  auto attempt = [&](const std::vector<char>& bytes, Expect expect, const std::string& why) {
    SCOPED_TRACE(why);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    Classifier k;
    const int r = k.init(inst.data, "damaged.wdat");
    if (expect == kRefused) {
      EXPECT_EQ(r, -6);
    } else if (expect == kLoads) {
      EXPECT_EQ(r, 1) << k.error();
    }
    if (r != 1) {
      EXPECT_EQ(r, -6);
      EXPECT_NE(k.error().find("damaged.wdat"), std::string::npos) << k.error();
      return;
    }
    int cls = 0;
    float scores[5];
    const int c = zuObjectClassifierCNN_Classify(k.c, &patch, &cls, nullptr, scores, 5);
    EXPECT_TRUE(c == 1 || c == -6) << c;
  };
  // Cut short anywhere: inside the container header, the model header, a layer record, the
  // weights, the names of the last layer.
  for (size_t n : {size_t(0), size_t(20), size_t(47), size_t(60), size_t(200), good.size() / 2,
                   good.size() - 40, good.size() - 1})
    attempt(std::vector<char>(good.begin(), good.begin() + long(n)), kRefused,
            "cut to " + std::to_string(n) + " bytes");
  // One byte changed at offsets spread over the file (a weight may change and still load).
  for (size_t i = 0; i < 48; ++i) {
    std::vector<char> bad = good;
    const size_t at = i * (good.size() - 1) / 47;
    bad[at] = char(bad[at] ^ 0x5a);
    attempt(bad, kEither, "byte " + std::to_string(at) + " changed");
  }
  attempt(good, kLoads, "intact");
  // The stream is found by the profile's key only: another profile's key is refused.
  {
    Classifier k;
    EXPECT_EQ(zuObjectClassifierCNN_Init(k.c, 0, inst.data, "damaged.wdat", "win64_l4_k8_e1_50",
                                         kPoolClasses, 5),
              -6);
  }
  inst.tearDown();
}

#ifdef ZU_PERSON_NET_VIDEO

struct Listed {
  int frame, box[4], label;
};

// The list's boxes are internal pixels of the instance that cut them (internal W x H).
std::vector<Listed> readHeldOut(int& internalW, int& internalH) {
  std::ifstream in(testData("person_net_heldout.txt"));
  std::vector<Listed> list;
  std::string hash, word1, word2;
  int inputW = 0, inputH = 0;
  in >> hash >> word1 >> internalW >> internalH >> word2 >> inputW >> inputH;
  if (hash != "#" || word1 != "internal" || word2 != "input" || internalW < 1 || internalH < 1)
    return list;
  Listed l{};
  while (in >> l.frame >> l.box[0] >> l.box[1] >> l.box[2] >> l.box[3] >> l.label)
    list.push_back(l);
  return list;
}

// Smallest share of each label the network must name right on the held-out patches. The
// network measured 0.988 (persons) and 0.990 (others) at the video's size when it was trained.
constexpr double kPersonBound = 0.95;
constexpr double kOtherBound = 0.95;

TEST(PersonNet, TellsHeldOutWalkersFromBackgroundOnVtest) {
  const std::string video = videoPath();
  cv::VideoCapture cap;
  if (video.empty() || !cap.open(video)) GTEST_SKIP() << "vtest.avi not available";
  int listW = 0, listH = 0;
  const std::vector<Listed> list = readHeldOut(listW, listH);
  ASSERT_GT(list.size(), 300u);
  int persons = 0;
  for (const Listed& l : list) {
    ASSERT_GE(l.frame, 600) << "a held-out patch from a training frame";
    ASSERT_TRUE(l.label == 0 || l.label == 1);
    persons += l.label == 0;
  }
  ASSERT_GT(persons, 150);
  ASSERT_GT(int(list.size()) - persons, 150);
  // At the video's own size (internal 384x288; small boxes are cut from the 768x576 frame) and
  // handed in at 320x240 (internal the same; every box from the internal frame, the listed boxes
  // scaled to it).
  for (int width : {768, 320}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(cap.open(video));
    const int height = width * 3 / 4;
    zuEngine* engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, width, height, 0), 1);
    setDataDirectory(engine->allData, modelsDir());
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    iImage plane{};
    plane.data = pixels.data();
    plane.size = uint32_t(pixels.size());
    plane.width = uint32_t(width);
    plane.height = uint32_t(height);
    plane.step = uint32_t(width * 3);
    int right[2] = {0, 0}, count[2] = {0, 0};
    {
      Classifier k;
      ASSERT_EQ(k.init(engine->allData), 1) << k.error();
      size_t next = 0;
      cv::Mat raw;
      for (int frame = 0; next < list.size() && cap.read(raw); ++frame) {
        if (frame != list[next].frame) continue;
        cv::Mat host(height, width, CV_8UC3, pixels.data());
        if (width == raw.cols) {
          raw.copyTo(host);
        } else {
          cv::resize(raw, host, host.size(), 0, 0, cv::INTER_AREA);
        }
        ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr,
                                          uint32_t(40 * (frame + 1))),
                  1);
        for (; next < list.size() && list[next].frame == frame; ++next) {
          const Listed& l = list[next];
          // The box in this instance's internal pixels.
          const int W = engine->allData->commonData->internalWidth;
          const int H = engine->allData->commonData->internalHeight;
          const int box[4] = {l.box[0] * W / listW, l.box[1] * H / listH,
                              std::max(1, l.box[2] * W / listW), std::max(1, l.box[3] * H / listH)};
          int cls = 0;
          float score = 0.0f, scores[5];
          ASSERT_EQ(zuObjectClassifierCNN_ClassifyRect(k.c, box, &cls, &score, scores, 5), 1)
              << k.error();
          ASSERT_TRUE(cls == 2 || cls == 0x40000000)
              << "class " << cls << " won at frame " << frame;
          ++count[l.label];
          right[l.label] += cls == kPoolClasses[l.label];
        }
      }
      ASSERT_EQ(next, list.size()) << "the video ended before the last listed frame";
    }
    const double person = double(right[0]) / count[0], other = double(right[1]) / count[1];
    std::printf("[ person net ] input %dx%d: persons %d/%d (%.3f), others %d/%d (%.3f)\n", width,
                height, right[0], count[0], person, right[1], count[1], other);
    EXPECT_GE(person, kPersonBound);
    EXPECT_GE(other, kOtherBound);
    zuEngineManager_Release(&engine);
  }
}

#endif  // ZU_PERSON_NET_VIDEO

}  // namespace
