// Per-frame fingerprints of the pipeline's results on a fixed clip: the foreground masks, the
// blob records and the object records of every frame, hashed (FNV-1a, 64 bits). A change that is
// meant to keep the results (a faster kernel, a fused pass) must leave every line unchanged.
//
//   zu_pipeline_hash dump <video> <clip.raw> [W H [frames]]   decodes frames (needs video I/O)
//   zu_pipeline_hash run <clip.raw> [plain|neon] [default|main] [preset]
//
// The clip is a small header (magic, width, height, frame count) and packed BGR frames, so the
// armhf build, which has no video I/O, runs on the same pixels under qemu-arm. "run" prints one
// line per frame (index, mask hash, second mask hash, blob hash, object hash, blob and object
// counts) and a last line with the hash of all lines. "main" applies the main job's detection
// settings (sensitivity 70, smallest object 1.5 % x 8 %, shadow removal, blob mode 7 at scale 40).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef ZU_CHECK_HAVE_VIDEOIO
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#endif

#include "zuAllData.h"
#include "zuEngine.h"
#include "zu_core/zu_simd.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr uint32_t kMagic = 0x5a55434cu;  // "ZUCL"

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

uint64_t imageHash(const ZuImage* img) {
  Hash h;
  if (!img || !img->imageData) return 0;
  const int row = img->width * img->nChannels * ((img->depth & 255) / 8);
  h.add(&img->width, sizeof img->width);
  h.add(&img->height, sizeof img->height);
  for (int y = 0; y < img->height; ++y) h.add(img->imageData + y * img->widthStep, static_cast<size_t>(row));
  return h.h;
}

int usage() {
  std::fprintf(stderr,
               "usage: zu_pipeline_hash dump <video> <clip.raw> [W H [frames]]\n"
               "       zu_pipeline_hash run <clip.raw> [plain|neon] [default|main] [preset]\n");
  return 2;
}

int dump(int argc, char** argv) {
#ifdef ZU_CHECK_HAVE_VIDEOIO
  if (argc < 4) return usage();
  const int w = argc > 5 ? std::atoi(argv[4]) : 320, h = argc > 5 ? std::atoi(argv[5]) : 240;
  const int frames = argc > 6 ? std::atoi(argv[6]) : 200;
  cv::VideoCapture cap(argv[2]);
  if (!cap.isOpened() || w <= 0 || h <= 0 || frames <= 0) return usage();
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  uint32_t header[4] = {kMagic, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0};
  std::fwrite(header, sizeof header, 1, out);
  cv::Mat f, small;
  uint32_t n = 0;
  for (; static_cast<int>(n) < frames && cap.read(f); ++n) {
    cv::resize(f, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < h; ++y) std::fwrite(small.ptr(y), 3, static_cast<size_t>(w), out);
  }
  header[3] = n;
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(header, sizeof header, 1, out);
  std::fclose(out);
  std::printf("%u frames of %dx%d\n", n, w, h);
  return 0;
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "zu_pipeline_hash: built without video I/O\n");
  return 1;
#endif
}

void setFloat(zuEngine* e, int id, float v) { zuEngineManager_ScalarProperty_SetValue(e, id, &v); }

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string simd = argc > 3 ? argv[3] : "neon";
  const std::string settings = argc > 4 ? argv[4] : "default";
  // Preset 0 scales to 320x240; preset 5 keeps the input size.
  const int preset = argc > 5 ? std::atoi(argv[5]) : 0;
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 1;
  uint32_t header[4];
  if (std::fread(header, sizeof header, 1, in) != 1 || header[0] != kMagic || header[1] == 0 ||
      header[2] == 0 || header[1] > 4096 || header[2] > 4096) {
    std::fclose(in);
    return 1;
  }
  const uint32_t w = header[1], h = header[2], n = header[3];
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
  zuEngine* e = zuEngineManager_Init();
  if (!e || zuEngineManager_SetVideoFormat(e, 0, static_cast<int>(w), static_cast<int>(h), preset) != 1) {
    std::fclose(in);
    return 1;
  }
  zuSimd_SetEnabled(simd == "plain" ? 0 : 3);
  if (settings == "main") {
    setFloat(e, 101, 70.0f);
    setFloat(e, 421, 1.5f);
    setFloat(e, 423, 8.0f);
    setFloat(e, 121, 1.0f);
    setFloat(e, 303, 7.0f);
    setFloat(e, 304, 40.0f);
  }
  std::vector<zuBlobOutput> blobs(4096);
  std::vector<zuObjectOutput> objects(1024);
  Hash all;
  uint32_t ts = 0;
  for (uint32_t i = 0; i < n; ++i, ts += 40) {
    if (std::fread(frame.data(), 1, frame.size(), in) != frame.size()) break;
    iImage p{frame.data(), static_cast<uint32_t>(frame.size()), w, h, 3 * w};
    // A fixed clock: the records carry the frame's date and time.
    const uint32_t sec = ts / 1000;
    int date[6] = {2024, 1, 1, static_cast<int>(sec / 3600 % 24), static_cast<int>(sec / 60 % 60),
                   static_cast<int>(sec % 60)};
    zuEngineManager_Process(e, &p, nullptr, nullptr, date, ts);
    const zuCommonData* c = e->allData->commonData;
    int nb = 0, no = 0;
    zuEngineManager_GetBlobs(e, blobs.data(), static_cast<int>(blobs.size()), &nb);
    zuEngineManager_GetObjects(e, objects.data(), static_cast<int>(objects.size()), &no);
    Hash hb, ho;
    hb.add(blobs.data(), sizeof(zuBlobOutput) * static_cast<size_t>(nb));
    ho.add(objects.data(), sizeof(zuObjectOutput) * static_cast<size_t>(no));
    char line[160];
    std::snprintf(line, sizeof line, "%3u %016llx %016llx %016llx %016llx %d %d\n", i,
                  static_cast<unsigned long long>(imageHash(c->fgMask)),
                  static_cast<unsigned long long>(imageHash(c->fgMask2)),
                  static_cast<unsigned long long>(hb.h), static_cast<unsigned long long>(ho.h), nb, no);
    all.add(line, std::strlen(line));
    std::fputs(line, stdout);
  }
  std::printf("all %016llx\n", static_cast<unsigned long long>(all.h));
  std::fclose(in);
  zuEngineManager_Release(&e);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "dump") == 0) return dump(argc, argv);
  if (std::strcmp(argv[1], "run") == 0) return run(argc, argv);
  return usage();
}
