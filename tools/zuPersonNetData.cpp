// zuPersonNetData: cuts the training and held-out patches of the person network (zuPersonNet.h)
// out of sample footage, through the engine itself: the frames run through an engine instance
// (tracker and foreground stages at their defaults), and every patch is cut by the CNN object
// classifier's own region code (zuObjectClassifierCNN_PrepareRoi on the instance's per-frame
// storage), so the network is trained on exactly the pixels the classifier feeds it. Unlike the
// host programs beside it, this tool links the engine's internal library to reach the object
// list, the foreground mask and the classifier. The recipe is in person_net_data.md.
//
//   zuPersonNetData [options] INPUT OUT.bin
//
// INPUT is a video or a still image (a still is handed in as --repeat identical frames).
//   --tracks          vtest mode: confirmed, measured tracked objects are persons (label 0);
//                     without it every patch is "other" (label 1), the tracked objects too
//   --unconfirmed     with --tracks, measured objects not yet confirmed are persons as well
//   --first F --last L  frames F..L only (default all)
//   --every N         cut patches on every N-th frame (default 1)
//   --input-width W   hand the frames in resized to W (INTER_AREA, keeping the aspect); 0 the
//                     video's own size (default)
//   --jitter J        J more patches per person, its box moved and scaled by up to 10 %
//   --backgrounds K   K random boxes per cut frame that no object covers and whose foreground
//                     share is below 2 % (label 1)
//   --repeat R        frames for a still image (default 8)
//   --seed S          random seed (default 1)
//   --list FILE       also write "frame x y w h label" of the unjittered patches, after a first
//                     line "# internal W H input W H"
//   --montage FILE    a PNG of the first person and other patches, for checking by eye
//
// OUT.bin: records of 7 int32 (frame, label, x, y, width, height in internal pixels, input
// width handed to the engine) and the 32 x 32 BGR patch (3072 bytes, rows top down).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "ObjClassification/zuObjectClassifierCNN.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuPersonNet.h"
#include "zuengine/zuEngineManager.h"

namespace {

struct Options {
  std::string input, output, list, montage;
  bool tracks = false, unconfirmed = false;
  int first = 0, last = 1 << 30, every = 1, inputWidth = 0, jitter = 0, backgrounds = 0;
  int repeat = 8;
  unsigned seed = 1;
};

struct Sample {
  int32_t frame, label, x, y, w, h, inputWidth;
  uint8_t patch[zuPersonNet::kWindow * zuPersonNet::kWindow * 3];
};

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto num = [&](int& v) {
      const char* s = next();
      if (!s) return false;
      char* end = nullptr;
      const long n = std::strtol(s, &end, 10);
      if (*end != 0 || n < 0 || n > (1 << 30)) return false;
      v = int(n);
      return true;
    };
    bool ok = true;
    if (a == "--tracks") o.tracks = true;
    else if (a == "--unconfirmed") o.unconfirmed = true;
    else if (a == "--first") ok = num(o.first);
    else if (a == "--last") ok = num(o.last);
    else if (a == "--every") ok = num(o.every) && o.every > 0;
    else if (a == "--input-width") ok = num(o.inputWidth);
    else if (a == "--jitter") ok = num(o.jitter);
    else if (a == "--backgrounds") ok = num(o.backgrounds);
    else if (a == "--repeat") ok = num(o.repeat) && o.repeat > 0;
    else if (a == "--seed") {
      int s = 0;
      ok = num(s);
      o.seed = unsigned(s);
    } else if (a == "--list") {
      const char* s = next();
      ok = s != nullptr;
      if (ok) o.list = s;
    } else if (a == "--montage") {
      const char* s = next();
      ok = s != nullptr;
      if (ok) o.montage = s;
    } else if (!a.empty() && a[0] == '-') ok = false;
    else pos.push_back(a);
    if (!ok) {
      std::fprintf(stderr, "zuPersonNetData: bad option %s\n", a.c_str());
      return false;
    }
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: zuPersonNetData [options] INPUT OUT.bin (see the source)\n");
    return false;
  }
  o.input = pos[0];
  o.output = pos[1];
  return true;
}

// The frames of a video, or a still image repeated.
class Frames {
 public:
  bool open(const Options& o) {
    still_ = cv::imread(o.input, cv::IMREAD_COLOR);
    if (!still_.empty()) {
      repeat_ = o.repeat;
      return true;
    }
    return cap_.open(o.input);
  }
  bool read(cv::Mat& frame) {
    if (!still_.empty()) {
      if (repeat_-- <= 0) return false;
      frame = still_.clone();
      return true;
    }
    return cap_.read(frame);
  }

 private:
  cv::VideoCapture cap_;
  cv::Mat still_;
  int repeat_ = 0;
};

bool overlaps(const cv::Rect& a, const cv::Rect& b) { return (a & b).area() > 0; }

class Cutter {
 public:
  ~Cutter() {
    if (classifier_) zuObjectClassifierCNN_Release(&classifier_);
    if (engine_) zuEngineManager_Release(&engine_);
    if (!dir_.empty()) {
      std::remove((dir_ + zuPersonNet::kContainerFile).c_str());
      rmdir(dir_.c_str());
    }
  }

  // The engine for frames of this size (even sides), with a classifier of the network's
  // geometry (zero weights: only the input size matters for cutting).
  bool start(int width, int height) {
    char tmpl[] = "/tmp/zu_person_net_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = std::string(tmpl) + "/";
    zuPersonNet::saveInContainer(dir_ + zuPersonNet::kContainerFile, zuPersonNet::kStreamKey,
                                 zuPersonNet::zeroWeights());
    engine_ = zuEngineManager_Init();
    if (!engine_ || zuEngineManager_SetVideoFormat(engine_, 0, width, height, 0) != 1) return false;
    char* d = engine_->allData->inputData->dataDirectoryString;
    std::memset(d, 0, sizeof engine_->allData->inputData->dataDirectoryString);
    std::memcpy(d, dir_.data(), dir_.size());
    const eObjectClass classes[5] = {2, 0x40000000, 16, 32, 4};
    if (zuObjectClassifierCNN_Create(&classifier_) != 1) return false;
    if (zuObjectClassifierCNN_Init(classifier_, 0, engine_->allData, zuPersonNet::kContainerFile,
                                   zuPersonNet::kStreamKey, classes, 5) != 1) {
      std::fprintf(stderr, "zuPersonNetData: %s\n", zuObjectClassifierCNN_GetLastError(classifier_));
      return false;
    }
    pixels_.create(height, width, CV_8UC3);
    plane_ = iImage{};
    plane_.data = pixels_.data;
    plane_.size = uint32_t(pixels_.total() * 3);
    plane_.width = uint32_t(width);
    plane_.height = uint32_t(height);
    plane_.step = uint32_t(width * 3);
    return true;
  }

  void process(const cv::Mat& frame, uint32_t t) {
    frame.copyTo(pixels_);
    zuEngineManager_Process(engine_, &plane_, nullptr, nullptr, nullptr, t);
  }

  int internalWidth() const { return engine_->allData->commonData->internalWidth; }
  int internalHeight() const { return engine_->allData->commonData->internalHeight; }

  // Every object box of the list, and the measured ones that are confirmed (or all measured
  // ones with unconfirmed).
  void objects(std::vector<cv::Rect>& all, std::vector<cv::Rect>& confirmed,
               bool unconfirmed) const {
    all.clear();
    confirmed.clear();
    const zuObjectList* list = engine_->allData->commonData->objectList;
    int n = 0;
    if (!list || zuObjectList_GetCount(list, &n) != 1) return;
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(list, i, &o) != 1 || !o) continue;
      const ZuRect& b = o->blob.box;
      const cv::Rect r(b.x, b.y, b.width, b.height);
      all.push_back(r);
      if ((unconfirmed || (o->flags & kZuObjectConfirmed)) && !(o->flags & kZuObjectNotMeasured))
        confirmed.push_back(r);
    }
  }

  // Share of foreground (255) pixels of the mask inside r.
  double foreground(const cv::Rect& r) const {
    const ZuImage* m = engine_->allData->commonData->fgMask;
    if (!m || !m->imageData) return 0.0;
    const cv::Mat mask = cv::cvarrToMat(m);
    const cv::Rect c = r & cv::Rect(0, 0, mask.cols, mask.rows);
    if (c.area() == 0) return 1.0;
    return double(cv::countNonZero(mask(c) == 255)) / c.area();
  }

  bool cut(const cv::Rect& r, Sample& s) {
    ZuImage header;
    cv::Mat patch(zuPersonNet::kWindow, zuPersonNet::kWindow, CV_8UC3);
    header = cvIplImage(patch);
    const int rect[4] = {r.x, r.y, r.width, r.height};
    int region[2] = {0, 0};
    if (zuObjectClassifierCNN_PrepareRoi(classifier_, rect, &header, region) != 1) return false;
    std::memcpy(s.patch, patch.data, sizeof s.patch);
    return true;
  }

 private:
  zuEngine* engine_ = nullptr;
  zuObjectClassifierCNN* classifier_ = nullptr;
  std::string dir_;
  cv::Mat pixels_;
  iImage plane_{};
};

// A random box of person-like or other proportions inside w x h.
cv::Rect randomBox(std::mt19937& rng, int w, int h) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double side = 6.0 * std::pow(12.0, u(rng));  // 6 .. 72 pixels wide, log-uniform
  const double aspect = u(rng) < 0.7 ? 0.8 + 2.7 * u(rng) : 0.3 + 1.2 * u(rng);
  const int bw = std::max(4, std::min(w - 1, int(side)));
  const int bh = std::max(4, std::min(h - 1, int(side * aspect)));
  const int x = int(u(rng) * (w - bw)), y = int(u(rng) * (h - bh));
  return cv::Rect(x, y, bw, bh);
}

cv::Rect jittered(std::mt19937& rng, const cv::Rect& r, int w, int h) {
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  const int bw = std::max(2, int(std::lround(r.width * (1.0 + u(rng)))));
  const int bh = std::max(2, int(std::lround(r.height * (1.0 + u(rng)))));
  int x = int(std::lround(r.x + r.width * u(rng) + (r.width - bw) / 2.0));
  int y = int(std::lround(r.y + r.height * u(rng) + (r.height - bh) / 2.0));
  x = std::max(0, std::min(x, w - bw));
  y = std::max(0, std::min(y, h - bh));
  return cv::Rect(x, y, std::min(bw, w), std::min(bh, h));
}

void writeMontage(const std::string& path, const std::vector<Sample>& samples) {
  const int n = 10, cell = zuPersonNet::kWindow * 2;
  cv::Mat out(cell * n * 2, cell * n, CV_8UC3, cv::Scalar(0, 0, 0));
  int next[2] = {0, 0};
  for (const Sample& s : samples) {
    const int l = s.label != 0 ? 1 : 0;
    if (next[l] >= n * n) continue;
    cv::Mat p(zuPersonNet::kWindow, zuPersonNet::kWindow, CV_8UC3, const_cast<uint8_t*>(s.patch));
    const int k = next[l]++;
    cv::Mat dst = out(cv::Rect(k % n * cell, (l * n + k / n) * cell, cell, cell));
    cv::resize(p, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
  }
  cv::imwrite(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return 2;
  Frames frames;
  if (!frames.open(o)) {
    std::fprintf(stderr, "zuPersonNetData: cannot read %s\n", o.input.c_str());
    return 1;
  }
  std::mt19937 rng(o.seed);
  Cutter cutter;
  bool started = false;
  std::vector<Sample> samples;
  FILE* list = o.list.empty() ? nullptr : std::fopen(o.list.c_str(), "w");
  if (!o.list.empty() && !list) {
    std::fprintf(stderr, "zuPersonNetData: cannot write %s\n", o.list.c_str());
    return 1;
  }
  cv::Mat raw, frame;
  std::vector<cv::Rect> all, persons;
  int inputWidth = 0;
  long listed = 0;  // objects in the list on the cut frames
  for (int index = 0; index <= o.last && frames.read(raw); ++index) {
    if (o.inputWidth > 0 && o.inputWidth != raw.cols) {
      const int h = int(std::lround(double(raw.rows) * o.inputWidth / raw.cols)) & ~1;
      cv::resize(raw, frame, cv::Size(o.inputWidth, h), 0, 0, cv::INTER_AREA);
    } else {
      frame = raw(cv::Rect(0, 0, raw.cols & ~1, raw.rows & ~1)).clone();
    }
    if (!started) {
      if (!cutter.start(frame.cols, frame.rows)) {
        std::fprintf(stderr, "zuPersonNetData: no engine for %dx%d\n", frame.cols, frame.rows);
        return 1;
      }
      started = true;
      inputWidth = frame.cols;
      if (list)
        std::fprintf(list, "# internal %d %d input %d %d\n", cutter.internalWidth(),
                     cutter.internalHeight(), frame.cols, frame.rows);
    }
    cutter.process(frame, uint32_t(40 * (index + 1)));
    if (index < o.first || index % o.every != 0) continue;
    const int W = cutter.internalWidth(), H = cutter.internalHeight();
    cutter.objects(all, persons, o.unconfirmed);
    listed += int(all.size());
    auto add = [&](const cv::Rect& r, int label, bool listed) {
      Sample s{index, label, r.x, r.y, r.width, r.height, inputWidth, {}};
      if (!cutter.cut(r, s)) return;
      samples.push_back(s);
      if (listed && list)
        std::fprintf(list, "%d %d %d %d %d %d\n", index, r.x, r.y, r.width, r.height, label);
    };
    for (const cv::Rect& r : persons) {
      if (r.width < 3 || r.height < 3) continue;
      const int label = o.tracks ? 0 : 1;
      add(r, label, true);
      for (int j = 0; j < o.jitter; ++j) add(jittered(rng, r, W, H), label, false);
    }
    for (int k = 0, tries = 0; k < o.backgrounds && tries < 200; ++tries) {
      const cv::Rect r = randomBox(rng, W, H);
      cv::Rect grown(r.x - 3, r.y - 3, r.width + 6, r.height + 6);
      if (std::any_of(all.begin(), all.end(), [&](const cv::Rect& a) { return overlaps(a, grown); }))
        continue;
      if (o.tracks && cutter.foreground(r) > 0.02) continue;
      add(r, 1, true);
      ++k;
    }
  }
  if (list) std::fclose(list);
  FILE* out = std::fopen(o.output.c_str(), "wb");
  if (!out || (!samples.empty() && std::fwrite(samples.data(), sizeof(Sample), samples.size(),
                                               out) != samples.size())) {
    std::fprintf(stderr, "zuPersonNetData: cannot write %s\n", o.output.c_str());
    if (out) std::fclose(out);
    return 1;
  }
  std::fclose(out);
  int persons_n = 0;
  for (const Sample& s : samples) persons_n += s.label == 0;
  std::printf("%s: %zu patches, %d persons, %zu others (%ld listed objects on the cut frames)\n",
              o.input.c_str(), samples.size(), persons_n, samples.size() - size_t(persons_n),
              listed);
  if (!o.montage.empty()) writeMontage(o.montage, samples);
  return 0;
}
