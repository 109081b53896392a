// Export and import of the JSON property document of an instance with ten intrusion zones, each
// with a 320 x 240 mask (the internal size), beside what a host would otherwise do with
// RapidJSON: build a document of the same masks and write it indented, build the very document
// of the export (a copy of RapidJSON's reading of the exported text) and write it indented, and
// parse the exported text into RapidJSON's own document with its plain Document::Parse (the
// zero-terminated text, default flags: its fastest route). The JSON reader parses the same
// texts, the export of a default instance too, with a fresh reader and document in every
// iteration on both sides. Outputs are checked equal before timing: both readings written
// compactly give the same text. Bytes per second are of the text.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zu_core/zu_document.h"
#include "zu_core/zu_json.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kZones = 10;

std::vector<uint8_t> maskPixels(int zone) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if ((x / 32 + y / 24 + zone) % 3 == 0) pixels[static_cast<size_t>(y * kWidth + x)] = 255;
  return pixels;
}

zuEngine* formatted() {
  zuEngine* e = zuEngineManager_Init();
  if (e == nullptr || zuEngineManager_SetVideoFormat(e, 0, kWidth, kHeight, 0) != 1) std::abort();
  return e;
}

// The instance with its ten zones, made once.
zuEngine* zoned() {
  static zuEngine* e = [] {
    zuEngine* engine = formatted();
    for (int z = 0; z < kZones; ++z) {
      std::vector<uint8_t> pixels = maskPixels(z);
      iIntrusionDetector zone{};
      zone.m_i_enable = 1;
      zone.m_i_objClassBitMask = 1;
      zone.m_u_intrusionMask =
          iImage{pixels.data(), static_cast<uint32_t>(pixels.size()), kWidth, kHeight, kWidth};
      if (zuEngineManager_CollectionProperty_SetElement(
              engine, I_PROP_INTRUSION_DETECTOR_COLLECTION, z, &zone) != 1)
        std::abort();
    }
    return engine;
  }();
  return e;
}

std::vector<char>& outBuffer() {
  static std::vector<char> buf(64u << 20);
  return buf;
}

std::string exportOf(zuEngine* e) {
  unsigned length = 0;
  std::vector<char>& buf = outBuffer();
  if (zuEngineManager_GetAllProperties(e, buf.data(), static_cast<unsigned>(buf.size()), &length) !=
      1)
    std::abort();
  return std::string(buf.data(), length);
}

const std::string& exported() {
  static const std::string text = exportOf(zoned());
  return text;
}

// The export of an instance with its defaults only.
const std::string& exportedDefault() {
  static const std::string text = [] {
    zuEngine* e = formatted();
    std::string t = exportOf(e);
    zuEngineManager_Release(&e);
    return t;
  }();
  return text;
}

const std::string& textOf(const benchmark::State& state) {
  return state.range(0) == 0 ? exportedDefault() : exported();
}

void BM_Export(benchmark::State& state) {
  zuEngine* e = zoned();
  std::vector<char>& buf = outBuffer();
  unsigned length = 0;
  for (auto _ : state) {
    if (zuEngineManager_GetAllProperties(e, buf.data(), static_cast<unsigned>(buf.size()),
                                         &length) != 1)
      state.SkipWithError("export failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  const std::string& text = exported();
  zuEngine* e = formatted();
  for (auto _ : state) {
    if (zuEngineManager_SetAllProperties(e, text.c_str(), static_cast<unsigned>(text.size())) != 1)
      state.SkipWithError("import failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  zuEngineManager_Release(&e);
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond);

// The masks as a host would write them with RapidJSON: one object per zone with the mask
// bytes as an integer array, written indented.
void BM_RapidJsonWriteMasks(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> masks;
  for (int z = 0; z < kZones; ++z) masks.push_back(maskPixels(z));
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.SetObject();
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    rapidjson::Value zones(rapidjson::kObjectType);
    for (int z = 0; z < kZones; ++z) {
      rapidjson::Value data(rapidjson::kArrayType);
      data.Reserve(static_cast<rapidjson::SizeType>(masks[z].size()), a);
      for (uint8_t p : masks[z]) data.PushBack(static_cast<unsigned>(p), a);
      rapidjson::Value mask(rapidjson::kObjectType);
      mask.AddMember("data", data, a);
      mask.AddMember("size", kWidth * kHeight, a);
      mask.AddMember("width", kWidth, a);
      mask.AddMember("height", kHeight, a);
      mask.AddMember("step", kWidth, a);
      rapidjson::Value zone(rapidjson::kObjectType);
      zone.AddMember("m_i_enable", 1, a);
      zone.AddMember("m_u_intrusionMask", mask, a);
      char key[16];
      std::snprintf(key, sizeof(key), "%d", z);
      zones.AddMember(rapidjson::Value(key, a), zone, a);
    }
    doc.AddMember("I_PROP_INTRUSION_DETECTOR_COLLECTION", zones, a);
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    bytes = out.GetSize();
    benchmark::DoNotOptimize(out.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RapidJsonWriteMasks)->Unit(benchmark::kMillisecond);

// The same document as the export's, built in RapidJSON's own document (a deep copy of its
// reading of the exported text) and written indented into the caller's buffer.
void BM_RapidJsonWriteExport(benchmark::State& state) {
  const std::string& text = exported();
  rapidjson::Document source;
  source.Parse(text.c_str());
  if (source.HasParseError()) {
    state.SkipWithError("parse failed");
    return;
  }
  std::vector<char>& buf = outBuffer();
  // Builds the document and writes it into the buffer; false when the text does not fit.
  auto writeOnce = [&](size_t* bytes) {
    rapidjson::Document doc;
    doc.CopyFrom(source, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    *bytes = out.GetSize();
    if (*bytes >= buf.size()) return false;
    std::memcpy(buf.data(), out.GetString(), *bytes + 1);
    return true;
  };
  size_t bytes = 0;
  if (!writeOnce(&bytes) || bytes != text.size() ||
      std::memcmp(buf.data(), text.data(), bytes) != 0) {
    state.SkipWithError("RapidJSON's text differs from the export");
    return;
  }
  for (auto _ : state) {
    if (!writeOnce(&bytes)) state.SkipWithError("buffer too small");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RapidJsonWriteExport)->Unit(benchmark::kMillisecond);

// Checks that the JSON reader and RapidJSON read the text alike (both documents written
// compactly give the same text).
bool sameReading(const std::string& text) {
  zu::Document doc;
  zu::JsonReader reader;
  reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), doc);
  zu::JsonWriter writer;
  std::string ours;
  writer.write(doc, ours, zu::JSON_FORMAT_COMPACT);
  rapidjson::Document peer;
  peer.Parse(text.c_str());
  if (peer.HasParseError()) return false;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  peer.Accept(w);
  return ours == std::string(buffer.GetString(), buffer.GetSize());
}

// Argument 0: the default instance's export; 1: the ten-zone instance's.
void BM_ZuParseExport(benchmark::State& state) {
  const std::string& text = textOf(state);
  if (!sameReading(text)) {
    state.SkipWithError("the two documents differ");
    return;
  }
  for (auto _ : state) {
    zu::Document doc;
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), doc);
    benchmark::DoNotOptimize(doc.usedBytes());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ZuParseExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParseExport(benchmark::State& state) {
  const std::string& text = textOf(state);
  if (!sameReading(text)) {
    state.SkipWithError("the two documents differ");
    return;
  }
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RapidJsonParseExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
