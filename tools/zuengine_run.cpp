// zuengine_run: runs the engine over a video file or a folder of images the way firmware does,
// through libzuengine.so and its public header only.
//
//   zuengine_run [options] INPUT
//
// INPUT is a video file (read with OpenCV's videoio) or a folder of images (read in name
// order). Each frame goes to the engine in pixel format 0 (BGR) or 8 (NV12, converted here),
// with the host timestamp of the video (or 40 ms per image). A progress bar shows on a
// terminal; --json prints one line per frame with its blobs, objects (id, state, box, class,
// colours, confidence, speed, direction, pose, path) and events; the run ends with a summary that
// counts the tracks and events. --png and --video write annotated frames (blob boxes; object
// boxes with their ids and paths; the frame's events; the intrusion zones, red while in alarm,
// and the counting lines with their counts). --properties applies a JSON property document
// (zuengine/zuEngineJson.h) after the video format is set, so zones and lines can be drawn on
// a real video; the JSON lines then carry each zone's flag and each line's counts.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

#include "zuengine/zuEngineManager.h"

namespace {

// One --set: the id and its value in the cell form the property takes.
struct Setting {
  int id = 0;
  bool isInt = false;
  int32_t intValue = 0;
  float floatValue = 0.0f;
  const void* cell() const {
    return isInt ? static_cast<const void*>(&intValue) : static_cast<const void*>(&floatValue);
  }
};

struct Options {
  std::string input;
  int pixelFormat = 0;
  int scalePreset = 0;
  float fps = 0.0f;
  bool fpsGiven = false;
  std::vector<Setting> properties;
  long maxFrames = -1;
  std::string json;  // "-" for stdout
  std::string pngDir;
  std::string videoOut;
  std::string propertiesFile;
  bool progress = true;
  bool quiet = false;
};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: zuengine_run [options] INPUT\n"
               "  INPUT             a video file or a folder of images\n"
               "  --format 0|8      pixel format given to the engine: 0 BGR (default), 8 NV12\n"
               "  --scale N         internal size preset: 0 320x240 (default), 1 240x180,\n"
               "                    2 160x120, 3 640x480, 4 80x60, 5 input size, 6 120x90\n"
               "  --fps R           processing rate in frames per second (0: every frame)\n"
               "  --set ID=VALUE    set a numeric scalar property, as an int or a float as the\n"
               "                    property takes it; may repeat\n"
               "  --properties FILE apply a JSON property document (zones, lines, settings)\n"
               "                    after the video format is set\n"
               "  --max-frames N    stop after N frames (N >= 1)\n"
               "  --json FILE       one JSON line per frame ('-': standard output)\n"
               "  --png DIR         write annotated frames as PNG files into DIR\n"
               "  --video FILE      write the annotated frames as a video (MJPG)\n"
               "  --no-progress     no progress bar\n"
               "  --quiet           no summary\n");
}

bool parseNumber(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// ID=VALUE of --set, typed by the property registry: an int property takes a whole number in
// the int range, a float property a finite number.
bool parseSetting(const std::string& text, Setting* out) {
  const size_t eq = text.find('=');
  double id = 0, val = 0;
  if (eq == std::string::npos || !parseNumber(text.substr(0, eq).c_str(), &id) ||
      !parseNumber(text.substr(eq + 1).c_str(), &val) || !(id >= INT_MIN && id <= INT_MAX) ||
      id != std::floor(id)) {
    std::fprintf(stderr, "zuengine_run: --set takes ID=VALUE, e.g. --set 101=80 (got '%s')\n",
                 text.c_str());
    return false;
  }
  out->id = static_cast<int>(id);
  int type = 0, kind = 0, readOnly = 0;
  if (zuEngineManager_GetPropertyType(out->id, &type, &kind, &readOnly) != 1) {
    std::fprintf(stderr, "zuengine_run: --set: %d is not a property id\n", out->id);
    return false;
  }
  if (kind != ZU_PROPERTY_KIND_SCALAR ||
      (type != ZU_VALUE_TYPE_FLOAT && type != ZU_VALUE_TYPE_INT &&
       type < ZU_VALUE_TYPE_INTRUSION_DETECTOR_MODE)) {
    std::fprintf(stderr, "zuengine_run: --set: property %d is not a numeric scalar\n", out->id);
    return false;
  }
  if (readOnly != 0) {
    std::fprintf(stderr, "zuengine_run: --set: property %d is read-only\n", out->id);
    return false;
  }
  // Whole-number enumerations share the int cell.
  out->isInt = type != ZU_VALUE_TYPE_FLOAT;
  if (out->isInt) {
    if (!(val >= INT32_MIN && val <= INT32_MAX) || val != std::floor(val)) {
      std::fprintf(stderr, "zuengine_run: --set: property %d takes a whole number (got %s)\n",
                   out->id, text.substr(eq + 1).c_str());
      return false;
    }
    out->intValue = static_cast<int32_t>(val);
  } else {
    if (!std::isfinite(val) || std::fabs(val) > 3.4e38) {
      std::fprintf(stderr, "zuengine_run: --set: property %d takes a finite number (got %s)\n",
                   out->id, text.substr(eq + 1).c_str());
      return false;
    }
    out->floatValue = static_cast<float>(val);
  }
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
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
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zuengine_run: %s needs %s\n", a.c_str(), what);
        return false;
      }
      *out = argv[++i];
      return true;
    };
    double v = 0;
    if (a == "--format") {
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
      if (!value(&v) || !(v >= 0) || v > 1000) {
        std::fprintf(stderr, "zuengine_run: --fps takes a rate from 0 to 1000\n");
        return false;
      }
      o->fps = static_cast<float>(v);
      o->fpsGiven = true;
    } else if (a == "--set") {
      std::string s;
      Setting setting;
      if (!text(&s, "ID=VALUE") || !parseSetting(s, &setting)) return false;
      o->properties.push_back(setting);
    } else if (a == "--properties") {
      if (!text(&o->propertiesFile, "a file name")) return false;
    } else if (a == "--max-frames") {
      if (!value(&v)) return false;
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
      usage(stdout);
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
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

// Output files and folders are checked before the first frame, so a run never ends with its
// results lost to an unwritable path.
bool canCreateFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "zuengine_run: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fclose(f);
  return true;
}

bool canWriteFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "zuengine_run: cannot create the folder %s%s%s\n", dir.c_str(),
                 ec ? ": " : "", ec ? ec.message().c_str() : "");
    return false;
  }
  const std::string probe = dir + "/.zuengine_run_probe";
  FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "zuengine_run: cannot write into %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// A property cell read back in the form it was set, for the summary.
std::string readBack(zuEngine* engine, const Setting& s) {
  char text[64];
  if (s.isInt) {
    int32_t v = 0;
    if (zuEngineManager_ScalarProperty_GetValue(engine, s.id, &v) != 1) return "unreadable";
    std::snprintf(text, sizeof(text), "%d (int)", v);
  } else {
    float v = 0.0f;
    if (zuEngineManager_ScalarProperty_GetValue(engine, s.id, &v) != 1) return "unreadable";
    std::snprintf(text, sizeof(text), "%g (float)", static_cast<double>(v));
  }
  return text;
}

// Frames of a video file or of an image folder.
class Source {
 public:
  bool open(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".ppm" ||
            ext == ".pgm" || ext == ".tif" || ext == ".tiff")
          files_.push_back(entry.path().string());
      }
      std::sort(files_.begin(), files_.end());
      folder_ = true;
      return !files_.empty();
    }
    if (!std::filesystem::is_regular_file(path, ec) || !capture_.open(path)) return false;
    fps_ = capture_.get(cv::CAP_PROP_FPS);
    if (!(fps_ > 0 && fps_ < 1000)) fps_ = 25.0;
    return true;
  }
  long count() const {
    if (folder_) return static_cast<long>(files_.size());
    const double n = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    return n > 0 ? static_cast<long>(n) : -1;
  }
  // The next frame as 8-bit BGR with its timestamp in milliseconds.
  bool next(cv::Mat* bgr, uint32_t* timestampMs) {
    if (folder_) {
      while (index_ < files_.size()) {
        cv::Mat img = cv::imread(files_[index_], cv::IMREAD_COLOR);
        *timestampMs = static_cast<uint32_t>(index_ * 40);
        ++index_;
        if (!img.empty()) {
          *bgr = img;
          return true;
        }
        std::fprintf(stderr, "zuengine_run: skipped unreadable %s\n", files_[index_ - 1].c_str());
      }
      return false;
    }
    if (!capture_.read(*bgr) || bgr->empty()) return false;
    *timestampMs = static_cast<uint32_t>(index_ * 1000.0 / fps_);
    ++index_;
    if (bgr->type() != CV_8UC3) {
      cv::Mat converted;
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
  double fps() const { return folder_ ? 25.0 : fps_; }

 private:
  bool folder_ = false;
  std::vector<std::string> files_;
  size_t index_ = 0;
  cv::VideoCapture capture_;
  double fps_ = 25.0;
};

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
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  *y = i420.rowRange(0, h).clone();
  const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h));
  const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (w / 2) * (h / 2));
  const cv::Mat pair[2] = {u, v};
  cv::merge(pair, 2, *uv);
}

// The host's intrusion zones (masks at their stored size) and counting lines, read back from
// the engine once the property document is applied, with their per-frame results.
struct Zone {
  int key = 0;
  cv::Mat mask;
  iIntrusionDetectorData data{};
};
struct Line {
  int key = 0;
  iCounterLine line{};
  iCounterLineData counts{};
};

struct FrameResults {
  std::vector<zuBlobOutput> blobs;
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> events;
  std::vector<Zone> zones;
  std::vector<Line> lines;
};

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
    if (shape.width > 0 && shape.height > 0 && shape.width <= 4096 && shape.height <= 4096) {
      z.mask = cv::Mat::zeros(static_cast<int>(shape.height), static_cast<int>(shape.width), CV_8U);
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
  for (Zone& z : r->zones)
    if (zuEngineManager_CollectionProperty_GetElement(
            engine, I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION, z.key, &z.data) != 1)
      z.data = iIntrusionDetectorData{};
  for (Line& l : r->lines)
    if (zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_COUNTER_LINE_DATA_COLLECTION,
                                                      l.key, &l.counts) != 1)
      l.counts = iCounterLineData{};
}

bool readFile(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n = 0;
  text->clear();
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text->append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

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

void writeJson(FILE* out, long frame, uint32_t ts, const FrameResults& r) {
  std::fprintf(out, "{\"frame\":%ld,\"timestamp\":%u,\"blobs\":[", frame, ts);
  for (size_t i = 0; i < r.blobs.size(); ++i) {
    const zuBBox& b = r.blobs[i].m_u_bBox;
    std::fprintf(out, "%s[%d,%d,%d,%d]", i ? "," : "", b.m_i_lCol, b.m_i_bRow, b.m_i_rCol,
                 b.m_i_tRow);
  }
  std::fprintf(out, "],\"objects\":[");
  for (size_t i = 0; i < r.objects.size(); ++i) {
    const zuObjectOutput& o = r.objects[i];
    const zuBBox& b = o.m_u_bBox;
    std::fprintf(out,
                 "%s{\"id\":%d,\"state\":%d,\"box\":[%d,%d,%d,%d],\"class\":%d,"
                 "\"color\":%d,\"primary\":[%d,%d,%d],\"secondary\":[%d,%d,%d],"
                 "\"confidence\":%.3f,\"speed\":%.3f,\"direction\":%.1f,\"pose\":%d,\"path\":[",
                 i ? "," : "", o.m_i_ID, o.m_e_state, b.m_i_lCol, b.m_i_tRow, b.m_i_rCol,
                 b.m_i_bRow, o.m_e_class, o.m_e_color, o.m_u_primaryRGB[0], o.m_u_primaryRGB[1],
                 o.m_u_primaryRGB[2], o.m_u_secondaryRGB[0], o.m_u_secondaryRGB[1],
                 o.m_u_secondaryRGB[2], finiteOr0(o.m_f_confidence), finiteOr0(o.m_f_recentSpeed),
                 finiteOr0(o.m_f_recentDirection), o.m_e_pose);
    const int n =
        std::min(std::max(o.m_i_lastPathPointsNum, 0), static_cast<int>(ZU_OBJECT_PATH_POINTS));
    for (int k = 0; k < n; ++k)
      std::fprintf(out, "%s[%d,%d]", k ? "," : "", o.m_pu_lastPathPoints[k].x,
                   o.m_pu_lastPathPoints[k].y);
    std::fprintf(out, "]}");
  }
  if (!r.zones.empty() || !r.lines.empty()) {
    std::fprintf(out, "],\"zones\":[");
    for (size_t i = 0; i < r.zones.size(); ++i) {
      const iIntrusionDetectorData& d = r.zones[i].data;
      std::fprintf(out, "%s{\"key\":%d,\"intrusion\":%d,\"objects\":[", i ? "," : "",
                   r.zones[i].key, d.m_i_intrusion);
      const int n = std::min(std::max(d.m_i_numObjects, 0), static_cast<int>(ZU_INTRUSION_MAX_OBJECT_IDS));
      for (int k = 0; k < n; ++k) std::fprintf(out, "%s%d", k ? "," : "", d.m_pi_objectIds[k]);
      std::fprintf(out, "]}");
    }
    std::fprintf(out, "],\"lines\":[");
    for (size_t i = 0; i < r.lines.size(); ++i)
      std::fprintf(out, "%s{\"key\":%d,\"in\":%d,\"out\":%d}", i ? "," : "", r.lines[i].key,
                   r.lines[i].counts.m_i_countIn, r.lines[i].counts.m_i_countOut);
  }
  std::fprintf(out, "],\"events\":[");
  for (size_t i = 0; i < r.events.size(); ++i) {
    const zuEventOutput& e = r.events[i];
    std::fprintf(out, "%s{\"type\":%d,\"object\":%d,\"zone\":%d,\"value\":%d}", i ? "," : "",
                 e.m_e_type, e.m_i_reserve1, e.m_i_reserve2, e.m_i_reserve3);
  }
  std::fprintf(out, "]}\n");
}

// A point given in percent of the frame.
cv::Point percentPoint(const cv::Mat& img, int x, int y) {
  return cv::Point(static_cast<int>(std::lround(x * (img.cols - 1) / 100.0)),
                   static_cast<int>(std::lround(y * (img.rows - 1) / 100.0)));
}

void annotateScene(cv::Mat& img, const FrameResults& r) {
  for (const Zone& z : r.zones) {
    if (z.mask.empty()) continue;
    cv::Mat inside;
    cv::resize(z.mask, inside, img.size(), 0, 0, cv::INTER_NEAREST);
    inside = inside != 0;
    const cv::Scalar colour = z.data.m_i_intrusion ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 96, 0);
    cv::Mat tint(img.size(), img.type(), colour), blended;
    cv::addWeighted(img, 0.7, tint, 0.3, 0.0, blended);
    blended.copyTo(img, inside);
    std::vector<std::vector<cv::Point>> outline;
    cv::findContours(inside, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::drawContours(img, outline, -1, colour, 1);
    if (!outline.empty()) {
      const cv::Rect box = cv::boundingRect(outline[0]);
      cv::putText(img, "zone " + std::to_string(z.key) + (z.data.m_i_intrusion ? " ALARM" : ""),
                  cv::Point(box.x + 2, box.y + 14), cv::FONT_HERSHEY_SIMPLEX, 0.45, colour, 1);
    }
  }
  for (const Line& l : r.lines) {
    const iCounterLine& c = l.line;
    const cv::Scalar colour = c.m_i_enable ? cv::Scalar(0, 255, 255) : cv::Scalar(128, 128, 128);
    const int nv = std::min(std::max(c.m_i_numVertices, 0), static_cast<int>(ZU_COUNTER_LINE_MAX_VERTICES));
    if (nv >= 3) {
      std::vector<cv::Point> polygon;
      for (int k = 0; k < nv; ++k)
        polygon.push_back(percentPoint(img, c.m_u_vertices[k].x, c.m_u_vertices[k].y));
      cv::polylines(img, polygon, true, colour, 1);
    }
    const cv::Point a = percentPoint(img, c.m_i_x1, c.m_i_y1);
    const cv::Point b = percentPoint(img, c.m_i_x2, c.m_i_y2);
    cv::line(img, a, b, colour, 2);
    const std::string text = "line " + std::to_string(l.key) + ": in " +
                             std::to_string(l.counts.m_i_countIn) + " out " +
                             std::to_string(l.counts.m_i_countOut);
    const cv::Point at((a.x + b.x) / 2 + 4, std::max((a.y + b.y) / 2 - 6, 12));
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 3);
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.45, colour, 1);
  }
}

void annotate(cv::Mat& img, const FrameResults& r) {
  annotateScene(img, r);
  for (const zuBlobOutput& blob : r.blobs) {
    const zuBBox& b = blob.m_u_bBox;
    cv::rectangle(img, cv::Point(b.m_i_lCol, b.m_i_bRow), cv::Point(b.m_i_rCol, b.m_i_tRow),
                  cv::Scalar(255, 128, 0), 1);
  }
  for (const zuObjectOutput& o : r.objects) {
    const zuBBox& b = o.m_u_bBox;
    const cv::Scalar colour = o.m_e_state == 2 ? cv::Scalar(0, 255, 255) : cv::Scalar(0, 255, 0);
    cv::rectangle(img, cv::Point(b.m_i_lCol, b.m_i_tRow), cv::Point(b.m_i_rCol, b.m_i_bRow), colour,
                  2);
    const int n =
        std::min(std::max(o.m_i_lastPathPointsNum, 0), static_cast<int>(ZU_OBJECT_PATH_POINTS));
    for (int k = 1; k < n; ++k)
      cv::line(img, cv::Point(o.m_pu_lastPathPoints[k - 1].x, o.m_pu_lastPathPoints[k - 1].y),
               cv::Point(o.m_pu_lastPathPoints[k].x, o.m_pu_lastPathPoints[k].y),
               cv::Scalar(0, 0, 255), 1);
    // The id on a dark label above the box (inside it at the top edge), readable on any scene.
    const std::string id = std::to_string(o.m_i_ID);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(id, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
    const int top = b.m_i_tRow - text.height - 4 >= 0 ? b.m_i_tRow - text.height - 4 : b.m_i_tRow;
    cv::rectangle(img, cv::Rect(b.m_i_lCol, top, text.width + 4, text.height + 4),
                  cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(img, id, cv::Point(b.m_i_lCol + 2, top + text.height + 1), cv::FONT_HERSHEY_SIMPLEX,
                0.45, colour, 1);
  }
  int y = 18;
  for (const zuEventOutput& e : r.events) {
    cv::putText(img,
                "event " + std::to_string(e.m_e_type) + " object " + std::to_string(e.m_i_reserve1),
                cv::Point(8, y), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 255), 1);
    y += 18;
  }
}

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

unsigned processedFrames(zuEngine* engine) {
  char text[256];
  int length = 0;
  if (zuEngineManager_StringProperty_GetValue(engine, I_PROP_STATUS_STRING, text, sizeof(text),
                                              &length) != 1)
    return 0;
  const char* n = std::strstr(text, "N=");
  return n != nullptr ? static_cast<unsigned>(std::strtoul(n + 2, nullptr, 10)) : 0u;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    usage(stderr);
    return 2;
  }
  Source source;
  if (!source.open(opt.input)) {
    std::fprintf(stderr, "zuengine_run: cannot read %s\n", opt.input.c_str());
    return 1;
  }
  FILE* json = nullptr;
  if (opt.json == "-")
    json = stdout;
  else if (!opt.json.empty() && (json = std::fopen(opt.json.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "zuengine_run: cannot write %s\n", opt.json.c_str());
    return 1;
  }
  if ((!opt.videoOut.empty() && !canCreateFile(opt.videoOut)) ||
      (!opt.pngDir.empty() && !canWriteFolder(opt.pngDir))) {
    if (json != nullptr && json != stdout) std::fclose(json);
    return 1;
  }

  std::string document;
  if (!opt.propertiesFile.empty() && !readFile(opt.propertiesFile, &document)) {
    std::fprintf(stderr, "zuengine_run: cannot read %s\n", opt.propertiesFile.c_str());
    if (json != nullptr && json != stdout) std::fclose(json);
    return 1;
  }

  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr) {
    std::fprintf(stderr, "zuengine_run: zuEngineManager_Init failed\n");
    return 1;
  }
  const bool showProgress = opt.progress && isatty(STDERR_FILENO) && json != stdout;
  cv::VideoWriter writer;
  FrameResults results;
  std::map<int, long> eventsByType;
  std::map<int, long> framesById;  // frames in which each output id was reported
  std::map<int, long> alarmFramesByZone;
  long eventsInAll = 0;
  long blobsInAll = 0;
  size_t mostBlobs = 0;
  long submitted = 0;
  double processMs = 0.0;
  const long total = opt.maxFrames > 0 && source.count() > 0
                         ? std::min(opt.maxFrames, source.count())
                         : (opt.maxFrames > 0 ? opt.maxFrames : source.count());
  int width = 0, height = 0;
  cv::Mat bgr, y, uv;
  uint32_t ts = 0;
  int status = 0;
  while ((opt.maxFrames < 0 || submitted < opt.maxFrames) && source.next(&bgr, &ts)) {
    // NV12 pairs pixels: an odd last column or row is left out.
    if (opt.pixelFormat == 8 && (bgr.cols % 2 != 0 || bgr.rows % 2 != 0))
      bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
    if (width == 0) {
      width = bgr.cols;
      height = bgr.rows;
      const int r =
          zuEngineManager_SetVideoFormat(engine, opt.pixelFormat, width, height, opt.scalePreset);
      if (r != 1) {
        std::fprintf(stderr, "zuengine_run: zuEngineManager_SetVideoFormat failed (%d)\n", r);
        status = 1;
        break;
      }
      if (opt.fpsGiven &&
          zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_PROCESSING_FPS, &opt.fps) != 1)
        std::fprintf(stderr, "zuengine_run: the processing rate was refused\n");
      for (const Setting& p : opt.properties) {
        const int r2 = zuEngineManager_ScalarProperty_SetValue(engine, p.id, p.cell());
        if (r2 != 1) std::fprintf(stderr, "zuengine_run: property %d refused (%d)\n", p.id, r2);
      }
      if (!opt.propertiesFile.empty()) {
        const int r3 = zuEngineManager_SetAllProperties(
            engine, document.c_str(), static_cast<unsigned>(document.size() + 1));
        if (r3 != 1) {
          char why[512] = "";
          int length = 0;
          zuEngineManager_GetLastError(engine, why, sizeof(why), &length);
          std::fprintf(stderr, "zuengine_run: %s: the property document was refused (%d): %s\n",
                       opt.propertiesFile.c_str(), r3, why);
          status = 1;
          break;
        }
      }
      readScene(engine, &results);
    }
    if (bgr.cols != width || bgr.rows != height) cv::resize(bgr, bgr, cv::Size(width, height));

    iImage p1{}, p2{};
    if (opt.pixelFormat == 8) {
      toNv12(bgr, &y, &uv);
      p1 = planeOf(y);
      p2 = planeOf(uv);
    } else {
      p1 = planeOf(bgr);
    }
    const auto start = std::chrono::steady_clock::now();
    zuEngineManager_Process(engine, &p1, opt.pixelFormat == 8 ? &p2 : nullptr, nullptr, nullptr,
                            ts);
    processMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++submitted;

    readResults(engine, &results);
    readSceneResults(engine, &results);
    for (const Zone& z : results.zones) alarmFramesByZone[z.key] += z.data.m_i_intrusion ? 1 : 0;
    for (const zuEventOutput& e : results.events) ++eventsByType[e.m_e_type];
    eventsInAll += static_cast<long>(results.events.size());
    for (const zuObjectOutput& o : results.objects) ++framesById[o.m_i_ID];
    blobsInAll += static_cast<long>(results.blobs.size());
    mostBlobs = std::max(mostBlobs, results.blobs.size());
    if (json != nullptr) writeJson(json, submitted - 1, ts, results);
    if (!opt.pngDir.empty() || !opt.videoOut.empty()) {
      cv::Mat shown = bgr.clone();
      annotate(shown, results);
      if (!opt.pngDir.empty()) {
        char name[64];
        std::snprintf(name, sizeof(name), "/frame_%06ld.png", submitted - 1);
        if (!cv::imwrite(opt.pngDir + name, shown)) {
          std::fprintf(stderr, "zuengine_run: cannot write %s%s\n", opt.pngDir.c_str(), name);
          status = 1;
          break;
        }
      }
      if (!opt.videoOut.empty()) {
        if (!writer.isOpened() &&
            !writer.open(opt.videoOut, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), source.fps(),
                         shown.size())) {
          std::fprintf(stderr, "zuengine_run: cannot write %s (no MJPG video writer)\n",
                       opt.videoOut.c_str());
          status = 1;
          break;
        }
        writer.write(shown);
      }
    }
    if (showProgress && (submitted % 5 == 0 || submitted == total))
      progressBar(submitted, total, processMs / static_cast<double>(submitted));
  }
  if (showProgress) std::fprintf(stderr, "\n");
  const unsigned processed = processedFrames(engine);
  float rate = opt.fps;
  if (zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_PROCESSING_FPS, &rate) != 1)
    rate = opt.fps;
  std::vector<std::string> readBacks;
  for (const Setting& p : opt.properties) readBacks.push_back(readBack(engine, p));
  zuEngineManager_Release(&engine);
  if (json != nullptr && json != stdout) std::fclose(json);
  if (status != 0) return status;
  if (submitted == 0) {
    std::fprintf(stderr, "zuengine_run: no frame could be read from %s\n", opt.input.c_str());
    return 1;
  }
  if (!opt.quiet) {
    FILE* out = json == stdout ? stderr : stdout;
    std::fprintf(out, "ZUEngine %s\n", ZUENGINE_VERSION_STRING);
    std::fprintf(out, "input: %s, %dx%d, pixel format %d, scale preset %d, rate %g (%s)\n",
                 opt.input.c_str(), width, height, opt.pixelFormat, opt.scalePreset,
                 static_cast<double>(rate),
                 rate > 0 ? "frames processed per second at most" : "every frame processed");
    for (size_t k = 0; k < opt.properties.size(); ++k)
      std::fprintf(out, "property %d: %s\n", opt.properties[k].id, readBacks[k].c_str());
    std::fprintf(out, "frames submitted: %ld\n", submitted);
    std::fprintf(out, "frames processed: %u\n", processed);
    std::fprintf(out, "ms per processed frame: %.3f\n",
                 processed > 0 ? processMs / processed : 0.0);
    std::fprintf(out, "blobs: %ld in all, at most %zu in a frame\n", blobsInAll, mostBlobs);
    std::fprintf(out, "events: %ld", eventsInAll);
    for (const auto& e : eventsByType) std::fprintf(out, "; type %d: %ld", e.first, e.second);
    long lasting = 0, longest = 0;
    for (const auto& t : framesById) {
      if (t.second >= 20) ++lasting;
      longest = std::max(longest, t.second);
    }
    std::fprintf(out, "\n");
    for (const Zone& z : results.zones)
      std::fprintf(out, "zone %d: in alarm in %ld frames\n", z.key, alarmFramesByZone[z.key]);
    for (const Line& l : results.lines)
      std::fprintf(out, "line %d: %d in, %d out\n", l.key, l.counts.m_i_countIn,
                   l.counts.m_i_countOut);
    std::fprintf(out, "objects seen: %zu\n", framesById.size());
    std::fprintf(out, "tracks: %zu, %ld of them reported in 20 frames or more, the longest in %ld\n",
                 framesById.size(), lasting, longest);
  }
  return 0;
}
