// Parse and write of a 2 MB property-like JSON document: zu::JsonReader / zu::JsonWriter with
// zu::Document against RapidJSON's own Document (parsed with the same iterative flag, and with
// its default recursive parse) and its writers, on the same text in the same binary. Each side's
// output is checked equal to the other's before timing.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>

#include "zu_core/zu_document.h"
#include "zu_core/zu_json.h"

namespace {

// An all-properties document in the shape of the engine's export: one member per property with
// {"id", "type", "value"}; scalars, texts, collections of records keyed by decimal keys, and
// image properties whose bytes are integer arrays.
const std::string& propertyText() {
  static const std::string text = [] {
    std::string s = "{";
    char buf[256];
    int id = 0;
    while (s.size() < 2u * 1024u * 1024u) {
      if (id) s += ",";
      switch (id % 6) {
        case 0:
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_FG_EXTRACTOR_MODE_%d\":{\"id\":%d,\"type\":\"eFGExtractorMode\","
                        "\"value\":%d}",
                        id, id, id % 7);
          s += buf;
          break;
        case 1:
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_TRACKER_SPEED_%d\":{\"id\":%d,\"type\":\"float\",\"value\":%.17g}",
                        id, id, 0.1 * id + 1.0 / 3.0);
          s += buf;
          break;
        case 2:
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_DATA_DIRECTORY_%d\":{\"id\":%d,\"type\":\"char\",\"value\":"
                        "\"/usr/share/zu/models/set_%d\\t\\\"x\\\"\"}",
                        id, id, id);
          s += buf;
          break;
        case 3: {
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_INTRUSION_ZONES_%d\":{\"id\":%d,\"type\":\"iIntrusionDetector\","
                        "\"value\":{",
                        id, id);
          s += buf;
          for (int k = 1; k <= 4; ++k) {
            std::snprintf(buf, sizeof(buf),
                          "%s\"%d\":{\"m_i_enable\":1,\"m_f_sensitivity\":0.75,\"m_u_zoneMask\":"
                          "%u,\"m_pu_points\":[[0,0],[%d,0],[%d,%d],[0,%d]]}",
                          k > 1 ? "," : "", k, 4294967295u - unsigned(k), k * 10, k * 10, k * 7,
                          k * 7);
            s += buf;
          }
          s += "}}";
          break;
        }
        case 4: {
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_DEBUG_IMAGE_%d\":{\"id\":%d,\"type\":\"iImage\",\"value\":{"
                        "\"m_i_width\":32,\"m_i_height\":8,\"m_pu_data\":[",
                        id, id);
          s += buf;
          for (int p = 0; p < 256; ++p) {
            if (p) s += ",";
            s += std::to_string((p * 37 + id) & 255);
          }
          s += "]}}";
          break;
        }
        default:
          std::snprintf(buf, sizeof(buf),
                        "\"I_PROP_COUNTER_ENABLED_%d\":{\"id\":%d,\"type\":\"int\",\"value\":%s}",
                        id, id, id % 2 ? "true" : "null");
          s += buf;
          break;
      }
      ++id;
    }
    s += "}";
    return s;
  }();
  return text;
}

// Both sides parse into a fresh reader and document in every iteration (equal work), after a
// check that both read the text alike: each document written compactly gives the same text.
std::string zuCompact(const std::string& text) {
  zu::Document doc;
  zu::JsonReader reader;
  reader.parse(text.c_str(), 0xFFFFFFFFu, doc);
  zu::JsonWriter writer;
  std::string out;
  writer.write(doc, out, zu::JSON_FORMAT_COMPACT);
  return out;
}

template <unsigned Flags>
std::string rapidCompact(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<Flags>(text.c_str());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_ZuParse(benchmark::State& state) {
  const std::string& text = propertyText();
  if (zuCompact(text) != rapidCompact<rapidjson::kParseIterativeFlag>(text)) {
    state.SkipWithError("the two documents differ");
    return;
  }
  for (auto _ : state) {
    zu::Document doc;
    zu::JsonReader reader;
    reader.parse(text.c_str(), 0xFFFFFFFFu, doc);
    benchmark::DoNotOptimize(doc.usedBytes());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

template <unsigned Flags>
void BM_RapidJsonParse(benchmark::State& state) {
  const std::string& text = propertyText();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse<Flags>(text.c_str());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// RapidJSON's writers: the document into buffer, indented or compact.
void rapidWrite(const rapidjson::Document& doc, rapidjson::StringBuffer& buffer, bool pretty) {
  if (pretty) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
  }
}

// The text RapidJSON's writers give for its own document of the text (the writer peers' output,
// compared with ours before timing).
std::string rapidWritten(const std::string& text, bool pretty) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  rapidjson::StringBuffer buffer;
  rapidWrite(doc, buffer, pretty);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_ZuWrite(benchmark::State& state) {
  const std::string& text = propertyText();
  zu::Document doc;
  {
    zu::JsonReader reader;
    reader.parse(text.c_str(), 0xFFFFFFFFu, doc);
  }
  zu::JsonWriter writer;
  std::string out;
  const uint32_t format = static_cast<uint32_t>(state.range(0));
  writer.write(doc, out, format);
  if (out != rapidWritten(text, format == zu::JSON_FORMAT_INDENTED)) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
    writer.write(doc, out, format);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_RapidJsonWrite(benchmark::State& state) {
  const std::string& text = propertyText();
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  const bool pretty = state.range(0) == zu::JSON_FORMAT_INDENTED;
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidWrite(doc, buffer, pretty);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Output stream into a std::string one character at a time, as zu::JsonWriter writes.
struct StringStream {
  typedef char Ch;
  std::string* s;
  void Put(char c) { s->push_back(c); }
  void Flush() {}
};

void BM_RapidJsonWriteToString(benchmark::State& state) {
  const std::string& text = propertyText();
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  std::string out;
  for (auto _ : state) {
    out.clear();
    StringStream stream{&out};
    rapidjson::Writer<StringStream> writer(stream);
    doc.Accept(writer);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

BENCHMARK(BM_ZuParse)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJsonParse, rapidjson::kParseIterativeFlag)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJsonParse, rapidjson::kParseDefaultFlags)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZuWrite)->Arg(zu::JSON_FORMAT_COMPACT)->Arg(zu::JSON_FORMAT_INDENTED)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Arg(zu::JSON_FORMAT_COMPACT)->Arg(zu::JSON_FORMAT_INDENTED)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWriteToString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
