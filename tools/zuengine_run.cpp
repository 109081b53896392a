// zuengine_run: runs the engine over a video file or a folder of images the way firmware does,
// through libzuengine.so and its public header only.
//
//   zuengine_run [options] INPUT
//
// INPUT is a video file (read with OpenCV's videoio) or a folder of images (read in name
// order). Each frame goes to the engine in pixel format 0 (BGR) or 8 (NV12, converted here),
// with the host timestamp of the video (or 40 ms per image). A progress bar shows on a
// terminal; --json writes one line per frame with whether the engine processed it, its blobs,
// objects (id, state, box, class, colours, confidence, speed, direction, pose, path) and events;
// the run ends with a summary that counts the tracks and names the events. --png and --video
// write annotated frames (see zuRunDraw.h). --properties applies JSON property documents after
// the video format is set (zuRunSettings.h), --set single scalars after them, and
// --dump-properties writes the engine's resulting document and stops. Every output write is
// checked: a failed one stops the run with the file and the reason.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "zuRunDraw.h"
#include "zuRunOutput.h"
#include "zuRunSettings.h"
#include "zuengine/zuEngineManager.h"

namespace {

using zuRun::FrameResults;
using zuRun::Line;
using zuRun::Zone;

// The command line as parse() leaves it. The defaults stand for options that were not given:
// maxFrames -1 means no limit, and an empty json, pngDir, videoOut or dump turns that output off.
// Within settings and within documents the order of the command line is kept, and main applies
// them in that order.
struct Options {
  std::string input;
  int pixelFormat = 0;
  int scalePreset = 0;
  float fps = 0.0f;
  // A separate flag because 0 is a valid rate that asks for every frame; without it main could not
  // tell --fps 0 from no --fps at all, in which case it leaves the engine's own rate alone.
  bool fpsGiven = false;
  std::vector<std::string> settings;  // the --set texts, checked once an engine exists
  std::vector<std::string> documents;
  std::string dump;
  long maxFrames = -1;
  std::string json;  // "-" for stdout
  std::string pngDir;
  std::string videoOut;
  bool progress = true;
  bool quiet = false;
};

// Takes the stream because --help prints to standard output and ends with status 0, while a bad
// command line prints to standard error and ends with status 2.
void usage(FILE* out) {
  std::fprintf(
      out,
      "usage: zuengine_run [options] INPUT\n"
      "  INPUT             a video file or a folder of images (.png .jpg .bmp .ppm .pgm .tif)\n"
      "  --format 0|8      pixel format given to the engine: 0 BGR (default), 8 NV12\n"
      "  --scale N         internal size preset: 0 320x240 (default), 1 240x180,\n"
      "                    2 160x120, 3 640x480, 4 80x60, 5 input size, 6 120x90\n"
      "  --fps R           processing rate in frames per second (0: every frame)\n"
      "  --properties FILE apply a JSON property document (zones, lines, settings) after\n"
      "                    the video format is set; may repeat, applied in order. Entries\n"
      "                    of ids the registry gives no type (121, 303, 304 ...) are set\n"
      "                    through the scalar setter in the cell their \"type\" names,\n"
      "                    \"float\" or \"int\"\n"
      "  --set ID=VALUE    set a numeric scalar property after the documents, in the cell\n"
      "                    the registry gives it (int or float); may repeat\n"
      "  --set ID=VALUE:float, --set ID=VALUE:int\n"
      "                    the same for an id the registry gives no type (121 shadow\n"
      "                    removal, 303 blob mode, 304 its merge scale ...): the cell is\n"
      "                    named; these tuning ids mostly take float cells (121=1:float).\n"
      "                    Zones, lines and other collections go in a property document.\n"
      "  --dump-properties FILE\n"
      "                    write the engine's property document, as set for INPUT's first\n"
      "                    frame (documents and --set applied), to FILE and stop\n"
      "  --max-frames N    stop after N frames (N >= 1)\n"
      "  --json FILE       one JSON line per frame ('-': standard output): frame, timestamp,\n"
      "                    processed (false for a frame the rate skipped), blobs, objects,\n"
      "                    zones and lines (with --properties), events {type, object, key\n"
      "                    (the zone or line key), value, name}\n"
      "  --png DIR         write annotated frames as PNG files into DIR\n"
      "  --video FILE      write the annotated frames as an AVI file of Motion-JPEG frames\n"
      "                    (fourcc MJPG), whatever FILE's extension\n"
      "  --no-progress     no progress bar\n"
      "  --quiet           no summary\n"
      "Exit status: 0 done, 1 a failed input, output or setting, 2 a bad option.\n");
}

// Accepts a text only when strtod consumes all of it: "12" gives 12, while "12x" stops at the x
// and the empty text consumes nothing, so both are refused. On failure *out keeps its old value.
// strtod also reads "nan" and "inf", so callers have to check the range themselves.
bool parseNumber(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// Walks the arguments once and stops at the first bad one, after printing the reason; main then
// adds the usage text. Options and INPUT may come in either order. For an option that holds one
// value the last use wins, while --set and --properties collect theirs.
bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Reads the argument after the option as a number and moves i past it, so the loop does not
    // take the value for an option or for INPUT. i moves only on success, and a failure ends the
    // whole parse.
    auto value = [&](double* v) {
      if (i + 1 >= argc || !parseNumber(argv[i + 1], v)) {
        std::fprintf(stderr, "zuengine_run: %s needs a number\n", a.c_str());
        return false;
      }
      ++i;
      return true;
    };
    // The next argument as the option's value; an option at the end has none.
    auto text = [&](std::string* out, const char* what) {
      // The next argument is taken whatever it starts with, which is what lets --json take "-"
      // although a lone "-" elsewhere is refused as an unknown option.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zuengine_run: %s needs %s\n", a.c_str(), what);
        return false;
      }
      *out = argv[++i];
      return true;
    };
    double v = 0;
    std::string s;
    if (a == "--format") {
      // Comparing with exactly 0 and 8 also rejects fractions and NaN, so the cast below is exact.
      if (!value(&v) || (v != 0 && v != 8)) {
        std::fprintf(stderr, "zuengine_run: --format takes 0 or 8\n");
        return false;
      }
      o->pixelFormat = static_cast<int>(v);
    } else if (a == "--scale") {
      if (!value(&v) || v < 0 || v > 6 || v != static_cast<int>(v)) {
        std::fprintf(stderr, "zuengine_run: --scale takes 0 to 6\n");
        return false;
      }
      o->scalePreset = static_cast<int>(v);
    } else if (a == "--fps") {
      // Written as !(v >= 0) rather than v < 0 because NaN makes both comparisons false and would
      // otherwise pass.
      if (!value(&v) || !(v >= 0) || v > 1000) {
        std::fprintf(stderr, "zuengine_run: --fps takes a rate from 0 to 1000\n");
        return false;
      }
      o->fps = static_cast<float>(v);
      o->fpsGiven = true;
    } else if (a == "--set") {
      if (!text(&s, "ID=VALUE")) return false;
      o->settings.push_back(s);
    } else if (a == "--properties") {
      if (!text(&s, "a file name")) return false;
      o->documents.push_back(s);
    } else if (a == "--dump-properties") {
      if (!text(&o->dump, "a file name")) return false;
    } else if (a == "--max-frames") {
      if (!value(&v)) return false;
      // The negated range test catches NaN as well, and the floor comparison refuses a fraction
      // such as 2.5. The upper bound of 1e15 lies below 2^53, so each whole number in the range is
      // held exactly by the double.
      if (!(v >= 1 && v <= 1e15) || v != std::floor(v)) {
        std::fprintf(stderr, "zuengine_run: --max-frames takes a whole number of frames, 1 or more\n");
        return false;
      }
      o->maxFrames = static_cast<long>(v);
    } else if (a == "--json") {
      if (!text(&o->json, "a file name ('-': standard output)")) return false;
    } else if (a == "--png") {
      if (!text(&o->pngDir, "a folder")) return false;
    } else if (a == "--video") {
      if (!text(&o->videoOut, "a file name")) return false;
    } else if (a == "--no-progress") {
      o->progress = false;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "-h" || a == "--help") {
      // Help ends the process right here, before an engine exists or an output file is created;
      // arguments after it are not looked at.
      usage(stdout);
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
      // This test has to follow the known options and precede the INPUT case, otherwise a mistyped
      // option would be taken for the input path.
      std::fprintf(stderr, "zuengine_run: unknown option %s\n", a.c_str());
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      std::fprintf(stderr, "zuengine_run: one INPUT only (got %s and %s)\n", o->input.c_str(),
                   a.c_str());
      return false;
    }
  }
  if (o->input.empty()) {
    std::fprintf(stderr, "zuengine_run: no INPUT given\n");
    return false;
  }
  return true;
}

// Prints one message with the program's name in front. It neither ends the run nor sets a status:
// callers return their own code, and Source::next uses it for an image it merely skips.
void fail(const std::string& message) {
  std::fprintf(stderr, "zuengine_run: %s\n", message.c_str());
}

// Reads the whole file into *text, replacing what was there. On a read error it returns false with
// the bytes read so far still in *text, so the text is to be used only after true.
bool readFile(const std::string& path, std::string* text, std::string* error) {
  errno = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n = 0;
  text->clear();
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text->append(buf, n);
  // errno is saved before ferror and fclose, since fclose may change it and the message would then
  // give the wrong reason. If the failed read left errno at 0, EIO stands in for it.
  const int err = errno;
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) *error = "cannot read " + path + ": " + std::strerror(err != 0 ? err : EIO);
  return ok;
}

// Frames of a video file or of an image folder.
class Source {
 public:
  // Decides by file type: a folder becomes a sorted list of image paths, a regular file goes to
  // OpenCV, and anything else, such as a pipe or a device, is refused. It is to be called once and
  // must succeed before next(), count() or fps() mean anything.
  bool open(const std::string& path, std::string* error) {
    std::error_code ec;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      std::filesystem::directory_iterator it(path, ec), end;
      if (ec) {
        *error = "cannot read the folder " + path + ": " + ec.message();
        return false;
      }
      // increment(ec) reports an error through ec instead of throwing and turns the iterator into
      // the end iterator, so a failed listing leaves the loop like a finished one. The check of ec
      // after the loop tells the two apart.
      for (; it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // The extension is compared in lower case, so IMG.JPG is picked up as well.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".ppm" ||
            ext == ".pgm" || ext == ".tif" || ext == ".tiff")
          files_.push_back(it->path().string());
      }
      if (ec) {
        *error = "cannot read the folder " + path + ": " + ec.message();
        return false;
      }
      // A directory iterator gives no particular order, so the sort sets the frame order. It
      // compares characters, not numbers: img10.png comes before img2.png, while img02.png and
      // img10.png sort as expected.
      std::sort(files_.begin(), files_.end());
      folder_ = true;
      if (files_.empty()) {
        *error = "the folder " + path +
                 " holds no images (.png .jpg .jpeg .bmp .ppm .pgm .tif .tiff)";
        return false;
      }
      return true;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "cannot read " + path + ": neither a video file nor a folder of images";
      return false;
    }
    // Opened and closed again just to learn the system's reason, such as a missing permission; the
    // OpenCV call below reports failure as a plain false.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(f);
    if (!capture_.open(path)) {
      *error = "cannot read " + path + ": OpenCV cannot open it as a video";
      return false;
    }
    fps_ = capture_.get(cv::CAP_PROP_FPS);
    // next() divides by this rate, so zero, negative, NaN and implausibly high values are replaced
    // by 25. The negated form is what catches NaN.
    if (!(fps_ > 0 && fps_ < 1000)) fps_ = 25.0;
    return true;
  }
  // The number of frames expected, or -1 when the video does not tell. It serves the progress
  // display and may differ from what next() delivers, because undecodable images are skipped and a
  // container's count need not match its decodable frames.
  long count() const {
    if (folder_) return static_cast<long>(files_.size());
    const double n = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    return n > 0 ? static_cast<long>(n) : -1;
  }
  // The next frame as 8-bit BGR with its timestamp in milliseconds.
  bool next(cv::Mat* bgr, uint32_t* timestampMs) {
    if (folder_) {
      // Loops so that an undecodable image is passed over instead of ending the run. index_
      // advances for it too, so it leaves a gap in time: if the second of three images is bad, the
      // other two get timestamps 0 and 80 ms.
      while (index_ < files_.size()) {
        cv::Mat img = cv::imread(files_[index_], cv::IMREAD_COLOR);
        *timestampMs = static_cast<uint32_t>(index_ * 40);
        ++index_;
        if (!img.empty()) {
          *bgr = img;
          return true;
        }
        fail("skipped " + files_[index_ - 1] + ": OpenCV cannot decode it as an image");
      }
      return false;
    }
    // A failed read is taken as the end of the video; OpenCV gives no way here to tell the end
    // from a decoding error.
    if (!capture_.read(*bgr) || bgr->empty()) return false;
    *timestampMs = static_cast<uint32_t>(index_ * 1000.0 / fps_);
    // The timestamp comes from the frame index and the rate, not from the container: at 25 frames
    // per second, index 50 gives 2000 ms.
    ++index_;
    // The rest of the program relies on three 8-bit channels. Grey and four-channel frames are
    // converted; other depths or channel counts return false, which the main loop treats like the
    // end of the input.
    if (bgr->type() != CV_8UC3) {
      cv::Mat converted;
      if (bgr->depth() != CV_8U) return false;
      if (bgr->channels() == 1)
        cv::cvtColor(*bgr, converted, cv::COLOR_GRAY2BGR);
      else if (bgr->channels() == 4)
        cv::cvtColor(*bgr, converted, cv::COLOR_BGRA2BGR);
      else
        return false;
      *bgr = converted;
    }
    return true;
  }
  // 25 for a folder agrees with the 40 ms per image that next() hands out. The value sets the
  // frame rate of the annotated video.
  double fps() const { return folder_ ? 25.0 : fps_; }

 private:
  bool folder_ = false;
  std::vector<std::string> files_;
  size_t index_ = 0;
  cv::VideoCapture capture_;
  double fps_ = 25.0;
};

// The run's output files. They are created before the first frame, so an unwritable path stops
// the run before any work; a run that fails before writing into them leaves none behind.
class Outputs {
 public:
  // Opens the JSON file, the video and the PNG folder in that order and stops at the first
  // failure. The caller then has to call discard(), which cleans up what was already opened.
  bool open(const Options& o, double fps, std::string* error) {
    // Only files this run creates are removed again: never a device (/dev/full), never a file
    // that was there before.
    jsonCreated_ = !o.json.empty() && o.json != "-" && !exists(o.json);
    if (!o.json.empty() && !json_.open(o.json, error)) return false;
    // The path is stored only after a successful open, so discard() never removes a file that this
    // object failed to open. videoPath_ follows the same rule.
    jsonPath_ = o.json;
    // The existence test has to run before open(), which creates the file; afterwards the answer
    // would be yes in either case.
    videoCreated_ = !o.videoOut.empty() && !exists(o.videoOut);
    if (!o.videoOut.empty() && !video_.open(o.videoOut, fps, error)) return false;
    videoPath_ = o.videoOut;
    if (!o.pngDir.empty()) {
      std::error_code ec;
      // Looked up before create_directories for the same reason. Parent folders may be created as
      // well, but discard() removes only the last folder of the path.
      const bool existed = std::filesystem::exists(o.pngDir, ec);
      std::filesystem::create_directories(o.pngDir, ec);
      if (!std::filesystem::is_directory(o.pngDir, ec)) {
        *error = "cannot create the folder " + o.pngDir + (ec ? ": " + ec.message() : "");
        return false;
      }
      pngDir_ = o.pngDir;
      pngCreated_ = !existed;
      // Creating and removing a small file shows that the folder accepts files, so a read-only
      // folder stops the run here and not after the first frame has been processed.
      const std::string probe = pngDir_ + "/.zuengine_run_probe";
      errno = 0;
      FILE* f = std::fopen(probe.c_str(), "wb");
      if (f == nullptr) {
        *error = "cannot write into " + pngDir_ + ": " + std::strerror(errno);
        return false;
      }
      std::fclose(f);
      std::remove(probe.c_str());
    }
    return true;
  }
  // Lets main skip the drawing when neither a video nor PNG files were asked for.
  bool wantsFrames() const { return video_.isOpen() || !pngDir_.empty(); }
  bool jsonToStdout() const { return json_.isStdout(); }

  // Writes one frame's results to each open output: JSON line, PNG, then video frame. shown is
  // null when no frame was drawn, and then only the JSON line is written. The first failure
  // returns at once, so the outputs after it do not get this frame.
  bool write(long frame, const std::string& line, const cv::Mat* shown, std::string* error) {
    if (json_.isOpen() && !json_.write(line, error)) return false;
    if (shown != nullptr && !pngDir_.empty()) {
      char name[64];
      // The zero padding keeps name order equal to frame order, up to frame 999999: frame 7
      // becomes /frame_000007.png. The leading slash joins the name to pngDir_.
      std::snprintf(name, sizeof(name), "/frame_%06ld.png", frame);
      std::vector<uchar> png;
      // Encoded in memory first, so that writeFile does the disk write and can report why it
      // failed.
      if (!cv::imencode(".png", *shown, png)) {
        *error = "cannot write " + pngDir_ + name + ": the frame cannot be encoded as PNG";
        return false;
      }
      if (!zuRun::writeFile(pngDir_ + name, png.data(), png.size(), error)) return false;
      // Counted after the write has succeeded; discard() takes a count of 0 as the sign that the
      // folder may go.
      ++pngs_;
    }
    if (shown != nullptr && video_.isOpen() && !video_.write(*shown, error)) return false;
    return true;
  }

  // Completes every file; false with *error at the first that cannot be completed.
  bool close(std::string* error) {
    bool ok = true;
    std::string why;
    if (!json_.close(&why)) {
      ok = false;
      *error = why;
    }
    // The video is closed even when the JSON file failed, so one bad output does not leave the
    // other incomplete. The first error is the one kept.
    if (!video_.close(&why) && ok) {
      ok = false;
      *error = why;
    }
    return ok;
  }

  // After a failure: completes what can be completed (reporting what cannot) and removes the
  // outputs that hold nothing.
  void discard() {
    // Standard output never counts as empty here, so it is closed in the normal way, unless a
    // write to it failed, and no removal is tried.
    const bool jsonEmpty = json_.written() == 0 && !json_.isStdout();
    const bool videoEmpty = video_.frames() == 0;
    std::string why;
    // A file whose write failed has been reported already.
    if (jsonEmpty || json_.failed())
      json_.abandon();
    else if (!json_.close(&why))
      fail(why);
    if (videoEmpty || video_.failed())
      video_.abandon();
    else if (!video_.close(&why))
      fail(why);
    // Removal needs three things: nothing was written, the path did not exist before open(), and
    // it is a regular file now. So a file the user already had keeps its place even when the run
    // fails.
    if (jsonEmpty && jsonCreated_ && isRegularFile(jsonPath_)) std::remove(jsonPath_.c_str());
    if (videoEmpty && videoCreated_ && isRegularFile(videoPath_)) std::remove(videoPath_.c_str());
    if (pngCreated_ && pngs_ == 0) {
      std::error_code ec;
      std::filesystem::remove(pngDir_, ec);  // only an empty folder goes
    }
  }

 private:
  static bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link counts as existing even if its target is
    // missing, and it is not removed later.
    return ::lstat(path.c_str(), &st) == 0;
  }
  static bool isRegularFile(const std::string& path) {
    struct stat st {};
    // With lstat a symbolic link is not a regular file, which keeps discard() from deleting links.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  zuRun::TextOut json_;
  zuRun::AviWriter video_;
  std::string jsonPath_, videoPath_, pngDir_;
  bool jsonCreated_ = false, videoCreated_ = false;
  bool pngCreated_ = false;
  long pngs_ = 0;
};

// Describes a Mat to the engine without copying: data points into m, so m must stay alive and
// unchanged in size while the result is in use. step is the row length in bytes; a continuous
// 640x480 BGR frame has step 1920 and size 921600.
iImage planeOf(cv::Mat& m) {
  iImage r{};
  r.data = m.data;
  r.size = static_cast<uint32_t>(m.step * m.rows);
  r.width = static_cast<uint32_t>(m.cols);
  r.height = static_cast<uint32_t>(m.rows);
  r.step = static_cast<uint32_t>(m.step);
  return r;
}

// BGR to NV12: the Y plane and one plane of Cb, Cr pairs at half size.
void toNv12(const cv::Mat& bgr, cv::Mat* y, cv::Mat* uv) {
  // I420 stores the planes one after another in a single-channel image of h * 3 / 2 rows. For
  // 640x480 the Y plane takes 480 rows, then come 76800 bytes of U and 76800 bytes of V. Width and
  // height must be even, which the main loop ensures by cropping.
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  *y = i420.rowRange(0, h).clone();
  // u and v are views into i420 and own no memory. Their rows are w / 2 bytes long and packed
  // without gaps, so V starts (w / 2) * (h / 2) bytes after U.
  const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h));
  const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (w / 2) * (h / 2));
  const cv::Mat pair[2] = {u, v};
  // merge interleaves the two planes into new two-channel pixels, so *uv no longer depends on i420
  // when that is freed on return. For 640x480 the result is 320 pairs wide, with rows of 640
  // bytes.
  cv::merge(pair, 2, *uv);
}

// The keys present in collection id, or an empty list when the collection is empty or a call
// fails; callers cannot tell these cases apart. The reported count is clamped to 0..n, so resize
// never gets a negative number or grows the list with keys that were not filled in.
std::vector<int> keysOf(zuEngine* engine, int id) {
  int n = 0, got = 0;
  if (zuEngineManager_CollectionProperty_GetSize(engine, id, &n) != 1 || n <= 0) return {};
  std::vector<int> keys(static_cast<size_t>(n));
  if (zuEngineManager_CollectionProperty_GetKeys(engine, id, keys.data(), n, &got) != 1) return {};
  keys.resize(static_cast<size_t>(std::min(std::max(got, 0), n)));
  return keys;
}

// Zones and lines as the engine stores them: a get into an empty mask learns the mask's size,
// a second get fills a buffer of that size.
void readScene(zuEngine* engine, FrameResults* r) {
  r->zones.clear();
  r->lines.clear();
  for (int key : keysOf(engine, I_PROP_INTRUSION_DETECTOR_COLLECTION)) {
    iIntrusionDetector rec{};
    if (zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_INTRUSION_DETECTOR_COLLECTION,
                                                      key, &rec) != 1)
      continue;
    const iImage shape = rec.m_u_intrusionMask;
    Zone z;
    z.key = key;
    // A zone whose mask is empty or larger than 4096 on a side is still listed, just without a
    // mask. The limit also bounds the buffer allocated for it.
    if (shape.width > 0 && shape.height > 0 && shape.width <= 4096 && shape.height <= 4096) {
      z.mask = cv::Mat::zeros(static_cast<int>(shape.height), static_cast<int>(shape.width), CV_8U);
      // The record is pointed at z.mask's own memory, so the second get writes straight into the
      // Mat. The step equals the width because a freshly allocated 8-bit Mat has no padding
      // between rows.
      rec.m_u_intrusionMask = {z.mask.data, shape.width * shape.height, shape.width, shape.height,
                               shape.width};
      if (zuEngineManager_CollectionProperty_GetElement(
              engine, I_PROP_INTRUSION_DETECTOR_COLLECTION, key, &rec) != 1)
        z.mask.release();
    }
    r->zones.push_back(z);
  }
  for (int key : keysOf(engine, I_PROP_COUNTER_LINE_COLLECTION)) {
    Line l;
    l.key = key;
    if (zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_COLLECTION, key,
                                                      &l.line) == 1)
      r->lines.push_back(l);
  }
}

// The zones' flags and objects and the lines' counts of this frame.
void readSceneResults(zuEngine* engine, FrameResults* r) {
  // Runs after each frame on the zones and lines that readScene found once. A failed get resets
  // the data to zeros, so values of an earlier frame are not shown as current.
  for (Zone& z : r->zones)
    if (zuEngineManager_CollectionProperty_GetElement(
            engine, I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION, z.key, &z.data) != 1)
      z.data = iIntrusionDetectorData{};
  for (Line& l : r->lines)
    if (zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_DATA_COLLECTION,
                                                      l.key, &l.counts) != 1)
      l.counts = iCounterLineData{};
}

// Fetches the blobs, objects and events the same way: ask for the count, size the vector, fill it,
// then shrink it to what was delivered. The lists are cleared first because r is reused from frame
// to frame; a failed call leaves an empty list, not old entries.
void readResults(zuEngine* engine, FrameResults* r) {
  int n = 0, got = 0;
  r->blobs.clear();
  r->objects.clear();
  r->events.clear();
  if (zuEngineManager_GetBlobsCount(engine, &n) == 1 && n > 0) {
    r->blobs.resize(static_cast<size_t>(n));
    if (zuEngineManager_GetBlobs(engine, r->blobs.data(), n, &got) != 1) got = 0;
    r->blobs.resize(static_cast<size_t>(got));
  }
  if (zuEngineManager_GetObjectsCount(engine, &n) == 1 && n > 0) {
    r->objects.resize(static_cast<size_t>(n));
    if (zuEngineManager_GetObjects(engine, r->objects.data(), n, &got) != 1) got = 0;
    r->objects.resize(static_cast<size_t>(got));
  }
  if (zuEngineManager_GetEventsCount(engine, &n) == 1 && n > 0) {
    r->events.resize(static_cast<size_t>(n));
    if (zuEngineManager_GetEvents(engine, r->events.data(), n, &got) != 1) got = 0;
    r->events.resize(static_cast<size_t>(got));
  }
}

// JSON has no NaN or infinity: such a value is written as 0.
double finiteOr0(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

// The attribute lets the compiler check the arguments against the format, as it does for printf:
// the format is parameter 2 and the values start at 3.
void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends at most 511 characters per call and cuts off the rest, so a caller with a list of open
// length has to append it item by item, as jsonLine does.
void appendf(std::string* out, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer; the
  // minimum keeps append inside buf. A negative result, an encoding error, appends nothing.
  if (n > 0) out->append(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1));
}

// Builds one complete JSON object with its line end. Each section's opening text also closes the
// array before it, so a section added or moved must keep the "]," in front of its key.
std::string jsonLine(long frame, uint32_t ts, const FrameResults& r) {
  std::string out;
  out.reserve(4096);
  appendf(&out, "{\"frame\":%ld,\"timestamp\":%u,\"processed\":%s,\"blobs\":[", frame, ts,
          r.processed ? "true" : "false");
  for (size_t i = 0; i < r.blobs.size(); ++i) {
    const zuBBox& b = r.blobs[i].m_u_bBox;
    appendf(&out, "%s[%d,%d,%d,%d]", i ? "," : "", b.m_i_lCol, b.m_i_bRow, b.m_i_rCol,
            b.m_i_tRow);
  }
  out += "],\"objects\":[";
  for (size_t i = 0; i < r.objects.size(); ++i) {
    const zuObjectOutput& o = r.objects[i];
    const zuBBox& b = o.m_u_bBox;
    appendf(&out,
            "%s{\"id\":%d,\"state\":%d,\"box\":[%d,%d,%d,%d],\"class\":%d,"
            "\"color\":%d,\"primary\":[%d,%d,%d],\"secondary\":[%d,%d,%d],",
            i ? "," : "", o.m_i_ID, o.m_e_state, b.m_i_lCol, b.m_i_tRow, b.m_i_rCol, b.m_i_bRow,
            o.m_e_class, o.m_e_color, o.m_u_primaryRGB[0], o.m_u_primaryRGB[1],
            o.m_u_primaryRGB[2], o.m_u_secondaryRGB[0], o.m_u_secondaryRGB[1],
            o.m_u_secondaryRGB[2]);
    appendf(&out, "\"confidence\":%.3f,\"speed\":%.3f,\"direction\":%.1f,\"pose\":%d,\"path\":[",
            finiteOr0(o.m_f_confidence), finiteOr0(o.m_f_recentSpeed),
            finiteOr0(o.m_f_recentDirection), o.m_e_pose);
    // The count comes from the engine and is clamped to the size of the fixed array before it is
    // used as a loop bound.
    const int n =
        std::min(std::max(o.m_i_lastPathPointsNum, 0), static_cast<int>(ZU_OBJECT_PATH_POINTS));
    for (int k = 0; k < n; ++k)
      appendf(&out, "%s[%d,%d]", k ? "," : "", o.m_pu_lastPathPoints[k].x,
              o.m_pu_lastPathPoints[k].y);
    out += "]}";
  }
  // The zones and lines keys are left out altogether when the scene has neither. The "]," before
  // events then closes the objects array, and otherwise it closes the lines array.
  if (!r.zones.empty() || !r.lines.empty()) {
    out += "],\"zones\":[";
    for (size_t i = 0; i < r.zones.size(); ++i) {
      const iIntrusionDetectorData& d = r.zones[i].data;
      appendf(&out, "%s{\"key\":%d,\"intrusion\":%d,\"objects\":[", i ? "," : "", r.zones[i].key,
              d.m_i_intrusion);
      const int n =
          std::min(std::max(d.m_i_numObjects, 0), static_cast<int>(ZU_INTRUSION_MAX_OBJECT_IDS));
      for (int k = 0; k < n; ++k) appendf(&out, "%s%d", k ? "," : "", d.m_pi_objectIds[k]);
      out += "]}";
    }
    out += "],\"lines\":[";
    for (size_t i = 0; i < r.lines.size(); ++i)
      appendf(&out, "%s{\"key\":%d,\"in\":%d,\"out\":%d}", i ? "," : "", r.lines[i].key,
              r.lines[i].counts.m_i_countIn, r.lines[i].counts.m_i_countOut);
  }
  out += "],\"events\":[";
  for (size_t i = 0; i < r.events.size(); ++i) {
    const zuEventOutput& e = r.events[i];
    appendf(&out, "%s{\"type\":%d,\"object\":%d,\"key\":%d,\"value\":%d,\"name\":\"%s\"}",
            i ? "," : "", e.m_e_type, e.m_i_reserve1, e.m_i_reserve2, e.m_i_reserve3,
            zuRun::eventName(e.m_e_type));
  }
  out += "]}\n";
  return out;
}

// Redraws one terminal line: \r returns to its start and no line end is written, so main has to
// print one before other text. With 25 of 100 frames done, filled is 10, and the precisions cut 10
// marks and 30 dots out of the two constant strings. A total of 0 or less shows a plain counter.
void progressBar(long done, long total, double msPerFrame) {
  const int width = 40;
  if (total > 0) {
    const int filled = static_cast<int>(static_cast<double>(width) * done / total);
    std::fprintf(stderr, "\r[%.*s%.*s] %ld/%ld frames %6.2f ms/frame", filled,
                 "########################################", width - filled,
                 "........................................", done, total, msPerFrame);
  } else {
    std::fprintf(stderr, "\r%ld frames %6.2f ms/frame", done, msPerFrame);
  }
  std::fflush(stderr);
}

// Reads the engine's count of processed frames from the number after "N=" in its status string:
// "N=12" gives 12. A failed call or a missing "N=" gives 0. The main loop compares the value
// before and after a frame to learn whether the engine processed it.
unsigned processedFrames(zuEngine* engine) {
  char text[256];
  int length = 0;
  if (zuEngineManager_StringProperty_GetValue(engine, I_PROP_STATUS_STRING, text, sizeof(text),
                                              &length) != 1)
    return 0;
  const char* n = std::strstr(text, "N=");
  return n != nullptr ? static_cast<unsigned>(std::strtoul(n + 2, nullptr, 10)) : 0u;
}

// Releases the engine on every way out of main.
struct EngineHandle {
  zuEngine* engine = zuEngineManager_Init();
  ~EngineHandle() { zuEngineManager_Release(&engine); }
};

// The counts the summary reports, over the frames the engine processed.
struct Tally {
  std::map<int, long> eventsByType;
  std::map<int, long> framesById;  // processed frames in which each output id was reported
  std::map<int, long> alarmFramesByZone;
  long events = 0;
  long blobs = 0;
  size_t mostBlobs = 0;

  void add(const FrameResults& r) {
    for (const zuEventOutput& e : r.events) ++eventsByType[e.m_e_type];
    events += static_cast<long>(r.events.size());
    if (!r.processed) return;  // a skipped frame repeats the last processed frame's results
    // Adding 0 for a quiet zone still creates its entry. The data must already be this frame's, so
    // readSceneResults has to run before add().
    for (const Zone& z : r.zones) alarmFramesByZone[z.key] += z.data.m_i_intrusion ? 1 : 0;
    // The number of entries is the number of distinct ids, which the summary reports as tracks,
    // and each value is that track's length in processed frames.
    for (const zuObjectOutput& o : r.objects) ++framesById[o.m_i_ID];
    blobs += static_cast<long>(r.blobs.size());
    mostBlobs = std::max(mostBlobs, r.blobs.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    usage(stderr);
    return 2;
  }
  // Created before the inputs are opened because checking --set needs an engine. As a local of
  // main declared this early, it is destroyed after the outputs, frames and results below.
  EngineHandle handle;
  zuEngine* engine = handle.engine;
  if (engine == nullptr) {
    fail("zuEngineManager_Init failed");
    return 1;
  }
  // --set is checked against the vocabulary and the scalar functions of an instance.
  std::vector<zuRun::Setting> settings;
  for (const std::string& text : opt.settings) {
    zuRun::Setting s;
    std::string why;
    if (!zuRun::parseSetting(engine, text, &s, &why)) {
      fail(why);
      // A malformed --set is a bad option and gives status 2; a setting the engine refuses later
      // gives status 1.
      return 2;
    }
    const std::string w = zuRun::rangeWarning(engine, s.id, s.value, s.isInt);
    if (!w.empty()) zuRun::warn("--set " + text + ": " + w);
    settings.push_back(s);
  }
  // The documents are read before any output is created, so an unreadable one ends the run without
  // touching the outputs. They are applied later, once the first frame has given the video size.
  std::vector<std::string> documents(opt.documents.size());
  for (size_t k = 0; k < opt.documents.size(); ++k) {
    std::string why;
    if (!readFile(opt.documents[k], &documents[k], &why)) {
      fail(why);
      return 1;
    }
  }
  Source source;
  std::string why;
  if (!source.open(opt.input, &why)) {
    fail(why);
    return 1;
  }
  Outputs outputs;
  if (!outputs.open(opt, source.fps(), &why)) {
    fail(why);
    outputs.discard();
    return 1;
  }

  // The bar is drawn only when standard error is a terminal, so logs do not fill with redraws, and
  // not while JSON goes to standard output, where both could share the screen.
  const bool showProgress = opt.progress && isatty(STDERR_FILENO) && !outputs.jsonToStdout();
  FrameResults results;
  Tally tally;
  std::vector<zuRun::ShownEvent> shown;
  long submitted = 0;
  double processMs = 0.0;
  // The smaller of the limit and the source's count when both are known: a limit of 100 on 250
  // frames gives 100. With one known it is that one; with neither it is -1 and progressBar shows
  // no bar.
  const long total = opt.maxFrames > 0 && source.count() > 0
                         ? std::min(opt.maxFrames, source.count())
                         : (opt.maxFrames > 0 ? opt.maxFrames : source.count());
  int width = 0, height = 0;
  cv::Mat bgr, y, uv;
  uint32_t ts = 0;
  // The limit is tested first, so no further frame is decoded once it has been reached.
  while ((opt.maxFrames < 0 || submitted < opt.maxFrames) && source.next(&bgr, &ts)) {
    // NV12 pairs pixels: an odd last column or row is left out.
    if (opt.pixelFormat == 8 && (bgr.cols % 2 != 0 || bgr.rows % 2 != 0))
      bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
    // A width of 0 marks the first frame. Its size becomes the size of the whole run, and the
    // one-time setup happens here because the format must be known before the properties are
    // applied.
    if (width == 0) {
      width = bgr.cols;
      height = bgr.rows;
      const int r =
          zuEngineManager_SetVideoFormat(engine, opt.pixelFormat, width, height, opt.scalePreset);
      if (r != 1) {
        fail("zuEngineManager_SetVideoFormat failed (" + std::to_string(r) + ") for " +
             std::to_string(width) + "x" + std::to_string(height));
        outputs.discard();
        return 1;
      }
      // A refused rate is a warning and the run goes on; a refused document or --set below ends
      // it.
      if (opt.fpsGiven &&
          zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_PROCESSING_FPS, &opt.fps) != 1)
        zuRun::warn("the processing rate was refused");
      // Documents first, in order; --set after them, so a --set wins.
      for (size_t k = 0; k < documents.size(); ++k) {
        if (!zuRun::applyDocument(engine, opt.documents[k], documents[k], &why)) {
          fail(why);
          outputs.discard();
          return 1;
        }
      }
      for (const zuRun::Setting& s : settings) {
        if (!zuRun::applySetting(engine, s, &why)) {
          fail(why);
          outputs.discard();
          return 1;
        }
      }
      if (!opt.dump.empty()) {
        std::string document;
        if (!zuRun::exportDocument(engine, &document, &why) ||
            !zuRun::writeFile(opt.dump, document.data(), document.size(), &why)) {
          fail(why);
          outputs.discard();
          return 1;
        }
        outputs.discard();  // nothing was written into them
        std::fprintf(stderr, "zuengine_run: wrote the property document for %dx%d to %s\n", width,
                     height, opt.dump.c_str());
        return 0;
      }
      // Read once, after the documents and settings that can define zones and lines. Later frames
      // refresh only their data and counts.
      readScene(engine, &results);
    }
    // The engine's format was set once, so later frames of another size, as a folder may hold, are
    // scaled to the first one. That size is already even for NV12, so toNv12 can halve it.
    if (bgr.cols != width || bgr.rows != height) cv::resize(bgr, bgr, cv::Size(width, height));

    iImage p1{}, p2{};
    if (opt.pixelFormat == 8) {
      toNv12(bgr, &y, &uv);
      p1 = planeOf(y);
      p2 = planeOf(uv);
    } else {
      p1 = planeOf(bgr);
    }
    // Taken right before the call, so that a changed count can come only from this frame.
    const unsigned before = processedFrames(engine);
    const auto start = std::chrono::steady_clock::now();
    zuEngineManager_Process(engine, &p1, opt.pixelFormat == 8 ? &p2 : nullptr, nullptr, nullptr,
                            ts);
    // The clock covers the engine call alone; decoding, conversion, drawing and writing stay
    // outside the measured time.
    processMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++submitted;
    results.processed = processedFrames(engine) != before;

    // The results are read before they are counted, drawn and written. readSceneResults then fills
    // the data of the zones and lines that tally.add and the JSON line use.
    readResults(engine, &results);
    readSceneResults(engine, &results);
    tally.add(results);
    // Drops the events that have been on screen for kEventShownMs. The unsigned difference stays
    // correct even if the 32-bit timestamp wraps between the two values.
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&](const zuRun::ShownEvent& e) {
                                 return ts - e.fromMs >= zuRun::kEventShownMs;
                               }),
                shown.end());
    // Added after the expiry step and before drawing, so an event appears on the frame it was
    // reported in.
    for (const zuEventOutput& e : results.events) shown.push_back({e, ts});
    cv::Mat annotated;
    if (outputs.wantsFrames()) {
      annotated = zuRun::annotate(bgr, results, shown);
    }
    // Frames are numbered from 0 in the JSON lines and PNG names, while submitted counts from 1.
    // The empty Mat turns into a null pointer, which tells write() that there is no picture.
    if (!outputs.write(submitted - 1, jsonLine(submitted - 1, ts, results),
                       annotated.empty() ? nullptr : &annotated, &why)) {
      // Ends the line of the progress bar so that the error message starts on its own line.
      if (showProgress) std::fprintf(stderr, "\n");
      fail(why);
      outputs.discard();
      return 1;
    }
    if (showProgress && (submitted % 5 == 0 || submitted == total))
      progressBar(submitted, total, processMs / static_cast<double>(submitted));
  }
  if (showProgress) std::fprintf(stderr, "\n");
  // The source opened but gave no frame, so the setup above never ran, and neither did a requested
  // dump. This counts as a failure, with status 1.
  if (submitted == 0) {
    fail("no frame could be read from " + opt.input + ": OpenCV opens it but decodes no frame");
    outputs.discard();
    return 1;
  }
  // Closed before the summary and before the --quiet return, so an output that cannot be completed
  // still gives status 1 in a quiet run.
  if (!outputs.close(&why)) {
    fail(why);
    return 1;
  }
  const unsigned processed = processedFrames(engine);
  // The rate is read back from the engine because a document or --set may have changed it after
  // --fps; the option's value is the fallback.
  float rate = opt.fps;
  if (zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_PROCESSING_FPS, &rate) != 1)
    rate = opt.fps;
  if (opt.quiet) return 0;

  // The summary moves to standard error when JSON lines use standard output, so a program reading
  // those lines sees nothing else.
  FILE* out = outputs.jsonToStdout() ? stderr : stdout;
  std::fprintf(out, "ZUEngine %s\n", ZUENGINE_VERSION_STRING);
  std::fprintf(out, "input: %s, %dx%d, pixel format %d, scale preset %d, rate %g (%s)\n",
               opt.input.c_str(), width, height, opt.pixelFormat, opt.scalePreset,
               static_cast<double>(rate),
               rate > 0 ? "frames processed per second at most" : "every frame processed");
  for (const std::string& d : opt.documents) std::fprintf(out, "properties: %s\n", d.c_str());
  for (const zuRun::Setting& s : settings)
    std::fprintf(out, "property %d: %s\n", s.id, zuRun::readBack(engine, s).c_str());
  std::fprintf(out, "frames submitted: %ld\n", submitted);
  std::fprintf(out, "frames processed: %u\n", processed);
  // The time of all calls divided by the processed frames alone: 500 ms over 100 submitted and 50
  // processed frames gives 10 here, while the progress display, which divides by the submitted
  // frames, shows 5.
  std::fprintf(out, "ms per processed frame: %.3f\n", processed > 0 ? processMs / processed : 0.0);
  std::fprintf(out, "blobs: %ld in all, at most %zu in a frame (processed frames)\n", tally.blobs,
               tally.mostBlobs);
  std::fprintf(out, "events: %ld", tally.events);
  for (const auto& e : tally.eventsByType)
    std::fprintf(out, "; %s (%d): %ld", zuRun::eventName(e.first), e.first, e.second);
  std::fprintf(out, "\n");
  for (const Zone& z : results.zones)
    std::fprintf(out, "zone %d: in alarm in %ld frames\n", z.key, tally.alarmFramesByZone[z.key]);
  for (const Line& l : results.lines)
    std::fprintf(out, "line %d: %d in, %d out\n", l.key, l.counts.m_i_countIn,
                 l.counts.m_i_countOut);
  long lasting = 0, longest = 0;
  for (const auto& t : tally.framesById) {
    // 20 processed frames is the threshold for a lasting track, so the summary separates tracks
    // that stayed from ids that showed up briefly.
    if (t.second >= 20) ++lasting;
    longest = std::max(longest, t.second);
  }
  std::fprintf(out, "objects seen: %zu\n", tally.framesById.size());
  std::fprintf(out, "tracks: %zu, %ld of them reported in 20 frames or more, the longest in %ld\n",
               tally.framesById.size(), lasting, longest);
  // The summary may still sit in the stream's buffer, so a full disk can show up only at the
  // flush; ferror also catches an earlier failed print. errno is cleared first so that an old
  // value is not reported as the reason.
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    fail(zuRun::writeError(out == stdout ? "the summary to standard output"
                                         : "the summary to standard error",
                           errno));
    return 1;
  }
  return 0;
}
