/*
 * Sets engine properties from command-line settings and from whole property documents, and reads
 * them back. For a single setting, parseSetting makes a checked Setting from the text and
 * applySetting writes it and compares what the engine then holds. For a document, DocumentApplier
 * parses the text, checks the entries, and sends each to the engine's own import or, where that
 * does not carry the id, through applySetting. Both ways share scalarCell, which finds the cell
 * type of an id, and fillCell, which needs that type first. Refusals come back as false with a
 * reason in *error, while warnings go to stderr and stop nothing.
 */
#include "zuRunSettings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "zuRunJson.h"

namespace zuRun {

// Uses stderr because standard output may be carrying the JSON lines.
void warn(const std::string& text) {
  std::fprintf(stderr, "zuengine_run: warning: %s\n", text.c_str());
}

namespace {

// Untyped scalar ids whose value is a record (an image, the event statistics), not a 4-byte
// cell: neither --set nor a document entry can give them a number.
bool isRecordScalar(int id) {
  switch (id) {
    case I_PROP_AUX_MASK_DATA:
    case I_PROP_EVENT_STATISTICS_DATA:
    case I_PROP_FG_MASK_IMAGE:
    case I_PROP_BACKGROUND_IMAGE:
    case I_PROP_FRAME_BGR_IMAGE:
    case I_PROP_FRAME_DIFF_IMAGE:
      return true;
    default:
      return false;
  }
}

// Every type code from the intrusion detector mode upward counts as numeric, and scalarCell gives
// all but the float type an int cell. A type added above that code which is not a 4-byte whole
// number would need a case here.
bool isNumericType(int type) {
  return type == ZU_VALUE_TYPE_FLOAT || type == ZU_VALUE_TYPE_INT ||
         type >= ZU_VALUE_TYPE_INTRUSION_DETECTOR_MODE;
}

// Whether the scalar getter serves id. The cell handed to it is far larger than 4 bytes: a
// getter that writes a text or a record into it stays inside.
bool scalarServed(zuEngine* engine, int id) {
  alignas(16) unsigned char cell[4096] = {};
  // Only -6 means not served. Another failure code still counts as served, so this tells nothing
  // about whether the value can be read now.
  return zuEngineManager_ScalarProperty_GetValue(engine, id, cell) != -6;
}

std::string number(double v) {
  char text[64];
  // Nine significant digits are enough to tell any two floats apart: the float nearest 0.1 prints
  // as 0.100000001.
  std::snprintf(text, sizeof(text), "%.9g", v);
  return text;
}

// What a property of a given type and kind is, for the messages.
std::string whatIs(int id, int kind) {
  const std::string p = "property " + std::to_string(id);
  switch (kind) {
    case ZU_PROPERTY_KIND_COLLECTION:
      return p + " is a collection (zones, lines ... under keys)";
    case ZU_PROPERTY_KIND_ARRAY:
      return p + " is an array";
    case ZU_PROPERTY_KIND_STRING:
      return p + " is a text";
    // Also reached by a scalar whose type is not numeric.
    default:
      return p + " takes a record";
  }
}

const char* const kUseDocument =
    ": give it in a property document with --properties FILE (--dump-properties writes one to "
    "start from)";

// A cell value for s from v; false with *error when the cell cannot hold it.
bool fillCell(Setting* s, double v, const std::string& written, std::string* error) {
  // s->id and s->isInt must already be set, since they choose the cell and name the property in
  // the message. value keeps the number as given, while the cell gets what the engine will
  // receive.
  s->value = v;
  s->valueText = written;
  if (s->isInt) {
    // The range is tested before the cast, as casting a double outside int32 is undefined. Written
    // as a negation, the test also refuses NaN. 80.0 passes, 80.5 does not.
    if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::floor(v)) {
      *error = "property " + std::to_string(s->id) + " takes a whole number (got " + written + ")";
      return false;
    }
    s->intValue = static_cast<int32_t>(v);
  } else {
    // The limit is the largest finite float: 1e39 is a finite double but has no float value.
    if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) {
      *error = "property " + std::to_string(s->id) + " takes a finite number (got " + written + ")";
      return false;
    }
    s->floatValue = static_cast<float>(v);
  }
  return true;
}

// How the scalar functions take id: 1 with *isInt and *typed; 2 (with *error) for an untyped id
// when cellName is empty; 0 with *error when no number can be set for id. cellName is the cell
// the user or the document names ("int", "float" or "" for none).
int scalarCell(zuEngine* probe, int id, const std::string& cellName, bool* isInt, bool* typed,
               std::string* error) {
  int type = 0, kind = 0, readOnly = 0;
  float lo = 0, hi = 0;
  const std::string p = "property " + std::to_string(id);
  // A type in the registry settles the cell. The checks below it run only for ids the registry
  // gives no type.
  if (zuEngineManager_GetPropertyType(id, &type, &kind, &readOnly) == 1) {
    if (kind != ZU_PROPERTY_KIND_SCALAR || !isNumericType(type)) {
      *error = whatIs(id, kind) + kUseDocument;
      return 0;
    }
    if (readOnly != 0) {
      *error = p + " is read-only";
      return 0;
    }
    if (!scalarServed(probe, id)) {
      *error = p + " is not served by the scalar functions (the engine answers -6)";
      return 0;
    }
    *typed = true;
    *isInt = type != ZU_VALUE_TYPE_FLOAT;
    // Naming the cell of a typed id is allowed but must agree with the registry: "int" for a float
    // property is refused.
    if (!cellName.empty() && (cellName == "int") != *isInt) {
      *error = p + " takes " + (*isInt ? "an int" : "a float") + " cell, not " + cellName;
      return 0;
    }
    return 1;
  }
  // Besides the range, the answer helps to sort out untyped ids: -8 marks a text, and 1 shows that
  // the id is known even if the scalar getter does not serve it.
  const int range = zuEngineManager_Property_GetValueMinMax(id, &lo, &hi);
  if (range == -8) {
    *error = p + " is a text, not a number";
    return 0;
  }
  // Tested before the probe, because the getter serving an id does not show that its value is a
  // number.
  if (isRecordScalar(id)) {
    *error = p + " takes an image or record, not a number";
    return 0;
  }
  if (!scalarServed(probe, id)) {
    *error = range == 1 ? p + " is not served by the scalar functions (the engine answers -6)"
                        : std::to_string(id) + " is not a property id";
    return 0;
  }
  *typed = false;
  // A result of its own, so that a document can blame its 'type' field. parseSetting takes it as a
  // plain failure and shows this message.
  if (cellName.empty()) {
    *error = p + " has no type in the registry: name its cell, e.g. " + std::to_string(id) +
             "=VALUE:float or " + std::to_string(id) + "=VALUE:int";
    return 2;
  }
  *isInt = cellName == "int";
  // Any name other than "int" has been taken as float by now, so callers let only "int", "float"
  // or an empty name through.
  return 1;
}

// The number a 4-byte property cell holds, as an int32 or a float cell.
double cellValue(const void* cell, bool isInt) {
  if (isInt) {
    int32_t v;
    std::memcpy(&v, cell, 4);
    return v;
  }
  float v;
  std::memcpy(&v, cell, 4);
  return v;
}

// The whole text must be used up: "80x" and "80 " fail. strtod also accepts "inf" and "nan", so
// callers must test the range themselves.
bool parseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// Splits the text at the first '=' and the value at its last ':': "121=1:float" gives id 121,
// value 1 and cell "float". The probe engine is only read, to learn how the id is served; nothing
// is set until applySetting.
bool parseSetting(zuEngine* probe, const std::string& text, Setting* out, std::string* error) {
  const size_t eq = text.find('=');
  std::string valueText = eq == std::string::npos ? "" : text.substr(eq + 1);
  std::string cellName;
  const size_t colon = valueText.rfind(':');
  if (colon != std::string::npos) {
    cellName = valueText.substr(colon + 1);
    valueText = valueText.substr(0, colon);
  }
  double id = 0, val = 0;
  // The id is tested against the int range before it is cast, and NaN fails that test. "1=2:" is
  // refused too, since a colon must be followed by a cell name.
  if (eq == std::string::npos || !parseNumber(text.substr(0, eq), &id) ||
      !parseNumber(valueText, &val) || !(id >= INT_MIN && id <= INT_MAX) ||
      id != std::floor(id) || (colon != std::string::npos && cellName != "int" &&
                               cellName != "float")) {
    *error = "--set takes ID=VALUE or ID=VALUE:int / ID=VALUE:float, e.g. --set 101=80 or "
             "--set 121=1:float (got '" + text + "')";
    return false;
  }
  *out = Setting{};
  out->id = static_cast<int>(id);
  // This fills isInt and so must come before fillCell.
  if (scalarCell(probe, out->id, cellName, &out->isInt, &out->typed, error) != 1) {
    *error = "--set: " + *error;
    return false;
  }
  if (!fillCell(out, val, valueText, error)) {
    *error = "--set: " + *error;
    return false;
  }
  return true;
}

// Returns the warning text, or an empty string when there is nothing to say. It neither clamps nor
// refuses the value.
std::string rangeWarning(zuEngine* engine, int id, double value, bool isInt) {
  float lo = 0, hi = 0;
  if (zuEngineManager_Property_GetValueMinMax(id, &lo, &hi) != 1) return "";
  // Both ends belong to the range.
  if (value >= static_cast<double>(lo) && value <= static_cast<double>(hi)) return "";
  alignas(16) unsigned char cell[4096] = {};
  // A default may lie outside its own published range. Setting a property to exactly its default
  // gives no warning, so an exported document can be applied again quietly.
  if (zuEngineManager_Property_GetValueByDefault(engine, id, cell) == 1) {
    if (cellValue(cell, isInt) == value) return "";
  }
  return "property " + std::to_string(id) + " = " + number(value) + " lies outside the range " +
         number(lo) + " .. " + number(hi) + " the registry publishes (it is set as it is)";
}

bool applySetting(zuEngine* engine, const Setting& s, std::string* error) {
  // The setter gets a bare pointer and is not told the cell type, so isInt has to be right: the
  // float 1.0 taken for an int would be 1065353216.
  const void* cell = s.isInt ? static_cast<const void*>(&s.intValue)
                             : static_cast<const void*>(&s.floatValue);
  const int r = zuEngineManager_ScalarProperty_SetValue(engine, s.id, cell);
  if (r != 1) {
    char why[512] = "";
    int length = 0;
    // Asked before any other engine call, so that the reason belongs to this refusal.
    zuEngineManager_GetLastError(engine, why, sizeof(why), &length);
    *error = "property " + std::to_string(s.id) + " = " + s.valueText + " was refused (" +
             std::to_string(r) + ")" + (why[0] != '\0' ? std::string(": ") + why : "");
    return false;
  }
  // A cell of the wrong type, or a fraction for a value the engine keeps whole, reads back
  // otherwise.
  alignas(4) unsigned char back[4] = {};
  // The value has been accepted by now, so a failed read only means the comparison is left out.
  if (zuEngineManager_ScalarProperty_GetValue(engine, s.id, back) != 1) return true;
  const double got = cellValue(back, s.isInt);
  // Compares with the cell that was sent, not with s.value: 0.1 as a double differs from the
  // nearest float and would warn for nothing.
  const double set = s.isInt ? static_cast<double>(s.intValue) : static_cast<double>(s.floatValue);
  if (got != set)
    warn("property " + std::to_string(s.id) + " was set to " + s.valueText + " (" +
         (s.isInt ? "int" : "float") + " cell) and reads back " + number(got) +
         (s.typed ? "" : ": check the cell type (:int or :float)"));
  return true;
}

// Reads through the cell type stored in s, giving for example "80 (int)". A failed read becomes
// the word "unreadable" instead of an error, as the result is meant for display.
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

bool exportDocument(zuEngine* engine, std::string* text, std::string* error) {
  // Starts at 1 MiB and at least doubles on each further attempt.
  size_t capacity = 1u << 20;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buffer(capacity);
    unsigned length = 0;
    const int r = zuEngineManager_GetAllProperties(engine, buffer.data(),
                                                   static_cast<unsigned>(capacity), &length);
    if (r == 1) {
      // The reported length is capped at the buffer, so the copy cannot run past its end.
      text->assign(buffer.data(), std::min<size_t>(length, capacity));
      return true;
    }
    char why[512] = "";
    int n = 0;
    zuEngineManager_GetLastError(engine, why, sizeof(why), &n);
    // Only -4 is answered with a larger buffer; any other failure would come back at any size.
    if (r != -4) {
      *error = "the engine could not export its property document (" + std::to_string(r) + ")" +
               (why[0] != '\0' ? std::string(": ") + why : "");
      return false;
    }
    // The text names the size it needs ("More than N bytes").
    const char* more = std::strstr(why, "More than ");
    // The 10 skips the words "More than ". Without them needed is 0 and the doubling alone carries
    // on.
    const unsigned long long needed = more != nullptr ? std::strtoull(more + 10, nullptr, 10) : 0;
    // With 1048576 bytes tried and "More than 3000000 bytes" in the reason, the next buffer has
    // 3000001, as that exceeds the doubled 2097152.
    capacity = std::max<size_t>(capacity * 2, static_cast<size_t>(needed) + 1);
    if (capacity > (1u << 30)) break;
  }
  *error = "the engine's property document does not fit in 1 GiB";
  return false;
}

// --- documents ------------------------------------------------------------------------------

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The ids the engine's documents carry: the members of its own export.
bool exportedIds(zuEngine* engine, std::set<int>* ids, std::string* error) {
  // Asks the engine itself, so the set follows what this engine exports and no list has to be kept
  // here. Members without a whole-number id are passed over.
  std::string text, why;
  if (!exportDocument(engine, &text, error)) return false;
  JsonValue root;
  if (!parseJson(text, &root, &why)) {
    *error = "the engine's own property document cannot be read: " + why;
    return false;
  }
  for (const auto& m : root.members) {
    const JsonValue* id = m.second.member("id");
    if (id != nullptr && id->integer) ids->insert(static_cast<int>(id->whole));
  }
  return true;
}

std::string lastError(zuEngine* engine) {
  // Starts empty, so when no reason is written the caller gets an empty string, which
  // applyByEngine takes as a sign to look further.
  char why[512] = "";
  int length = 0;
  zuEngineManager_GetLastError(engine, why, sizeof(why), &length);
  return why;
}

// Why the engine refused a counting line, from the line's own fields: the rules the counting
// lines hold a record to. "" when none of them is broken.
std::string lineFault(const JsonValue& line) {
  // A missing or non-integer field gives false, and the rules that need it are then passed over.
  // This only explains a refusal that has already happened, so it must not invent faults.
  auto field = [&](const char* name, long long* v) {
    const JsonValue* f = line.member(name);
    if (f == nullptr || !f->integer) return false;
    *v = f->whole;
    return true;
  };
  auto percent = [](const std::string& name, long long v) {
    return v < 0 || v > 100 ? "the field '" + name + "' is " + std::to_string(v) +
                                  ", outside 0..100 (percent of the frame)"
                            : std::string();
  };
  long long dx = 0, dy = 0, nv = 0, area = 0, height = 0;
  // The rules are tried in turn and the first broken one is reported, even if there are more.
  if (field("m_i_directionInX", &dx) && field("m_i_directionInY", &dy) && dx == 0 && dy == 0)
    return "the fields 'm_i_directionInX' and 'm_i_directionInY' are both 0 (the direction of an "
           "in crossing needs one of them)";
  if (field("m_i_numVertices", &nv) && (nv < 0 || nv > ZU_COUNTER_LINE_MAX_VERTICES))
    return "the field 'm_i_numVertices' is " + std::to_string(nv) + ", outside 0..8";
  // From 3 vertices up the positions are taken from the vertex list, below that from the two end
  // points. Without a vertex count nv stays 0 and the end points are checked.
  if (nv >= 3) {
    const JsonValue* vertices = line.member("m_u_vertices");
    // The list may be shorter than the count claims, so both bound the loop.
    for (long long k = 0; vertices != nullptr && k < nv &&
                          k < static_cast<long long>(vertices->items.size());
         ++k) {
      for (const char* axis : {"x", "y"}) {
        const JsonValue* c = vertices->items[static_cast<size_t>(k)].member(axis);
        if (c == nullptr || !c->integer) continue;
        // An x of 120 in the third vertex is reported as field 'm_u_vertices[2].x', outside
        // 0..100.
        const std::string why = percent(
            "m_u_vertices[" + std::to_string(k) + "]." + axis, c->whole);
        if (!why.empty()) return why;
      }
    }
  } else {
    for (const char* name : {"m_i_x1", "m_i_y1", "m_i_x2", "m_i_y2"}) {
      long long v = 0;
      if (!field(name, &v)) continue;
      const std::string why = percent(name, v);
      if (!why.empty()) return why;
    }
  }
  if (field("m_i_enableAreaBased", &area) && area != 0 && field("m_i_cameraHeight", &height) &&
      height < 1)
    return "the field 'm_i_cameraHeight' is " + std::to_string(height) +
           " while 'm_i_enableAreaBased' is set (it must be 1 or more)";
  return "";
}

// One member of the document with its id already checked. The pointers lead into the parsed tree
// in run(), so entries must not outlive it.
struct Entry {
  const std::string* name;
  const JsonValue* value;
  int id;
};

// Applies one document to one engine. The path serves the messages only; path and text are held by
// reference and must outlive the object.
class DocumentApplier {
 public:
  DocumentApplier(zuEngine* engine, const std::string& path, const std::string& text)
      : engine_(engine), path_(path), text_(text) {}

  // The shape and id of each entry are checked before the first one is set, so a malformed entry
  // leaves the engine as it was. A refusal later on stops the run but does not undo the entries
  // already applied.
  bool run(std::string* error) {
    JsonValue root;
    std::string why;
    if (!parseJson(text_, &root, &why)) {
      *error = path_ + " is no JSON text: " + why;
      return false;
    }
    if (root.kind != JsonValue::kObject) {
      *error = path_ + ": a property document is a JSON object with one member per property";
      return false;
    }
    std::vector<Entry> entries;
    for (const auto& m : root.members) {
      // member() gives null for a value that is no object, so asking before the kind check does no
      // harm.
      const JsonValue* id = m.second.member("id");
      if (m.second.kind != JsonValue::kObject) {
        *error = at(m.first) + " is not an object (an entry holds \"id\", \"type\" and \"value\")";
        return false;
      }
      // Tested on the 64-bit number, since the cast to int further down would otherwise turn a
      // huge id into some other one.
      if (id == nullptr || !id->integer || id->whole < INT32_MIN || id->whole > INT32_MAX) {
        *error = at(m.first) + ": the field 'id' is " +
                 (id == nullptr ? "missing" : "not a property id (a whole number)");
        return false;
      }
      entries.push_back({&m.first, &m.second, static_cast<int>(id->whole)});
    }
    // apply() chooses its way by this set, so it must be filled before the first entry is applied.
    if (!exportedIds(engine_, &exported_, error)) return false;
    // The engine sets the video scale factor first (a new internal size), then the others in
    // document order; a second entry of the scale factor is not applied.
    const auto scale = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
      return e.id == I_PROP_VIDEO_SCALE_FACTOR;
    });
    if (scale != entries.end() && !apply(*scale, error)) return false;
    for (const Entry& e : entries)
      if (e.id != I_PROP_VIDEO_SCALE_FACTOR && !apply(e, error)) return false;
    return true;
  }

 private:
  std::string at(const std::string& name) const { return path_ + ": entry " + quoted(name); }
  std::string at(const std::string& name, int id) const {
    return at(name) + " (id " + std::to_string(id) + ")";
  }

  // Decides how an entry reaches the engine: ids found in the engine's own export go through its
  // import, the rest through the scalar setter.
  bool apply(const Entry& e, std::string* error) {
    int type = 0, kind = 0, readOnly = 0;
    const bool typed = zuEngineManager_GetPropertyType(e.id, &type, &kind, &readOnly) == 1;
    // Read-only values are part of every export; applying a document skips them.
    if (typed && readOnly != 0) return true;
    const JsonValue* value = e.value->member("value");
    if (exported_.count(e.id) != 0) {
      if (typed && kind == ZU_PROPERTY_KIND_SCALAR && isNumericType(type) && value != nullptr &&
          value->kind == JsonValue::kNumber) {
        // Only warns; the entry is still applied with the value as written.
        const std::string w =
            rangeWarning(engine_, e.id, value->number, type != ZU_VALUE_TYPE_FLOAT);
        if (!w.empty()) warn(at(*e.name, e.id) + ": " + w);
      }
      // An empty collection goes to the engine whole: key by key there would be nothing to send,
      // and the entry would silently have no effect.
      if (typed && kind == ZU_PROPERTY_KIND_COLLECTION && value != nullptr &&
          value->kind == JsonValue::kObject && !value->members.empty())
        return applyCollection(e, *value, type, error);
      // The entry is passed on as a document with a single member, cut from the original text, so
      // its numbers keep their spelling and the engine sees all of its fields.
      return applyByEngine(e, "{" + quoted(*e.name) + ":" + slice(*e.value) + "}", "", nullptr,
                           type, error);
    }
    return applyScalar(e, value, error);
  }

  // The offsets count in text_, so this fits only values parsed from it.
  std::string slice(const JsonValue& v) const { return text_.substr(v.begin, v.end - v.begin); }

  // A collection key by key, so a refusal names its key.
  bool applyCollection(const Entry& e, const JsonValue& value, int type, std::string* error) {
    for (const auto& element : value.members) {
      // Wraps one key as a full document, such as {"name":{"id":5,"value":{"1":{...}}}}. Keys sent
      // before a refused one stay set.
      const std::string one = "{" + quoted(*e.name) + ":{\"id\":" + std::to_string(e.id) +
                              ",\"value\":{" + quoted(element.first) + ":" +
                              slice(element.second) + "}}}";
      if (!applyByEngine(e, one, element.first, &element.second, type, error)) return false;
    }
    return true;
  }

  bool applyByEngine(const Entry& e, const std::string& document, const std::string& key,
                     const JsonValue* element, int type, std::string* error) {
    // The size passed includes the terminating zero of c_str().
    const int r = zuEngineManager_SetAllProperties(engine_, document.c_str(),
                                                   static_cast<unsigned>(document.size() + 1));
    if (r == 1) return true;
    // The engine's own reason comes first. lineFault is asked only when there is none and a single
    // counting line was sent, which is why collections are split by key.
    std::string why = lastError(engine_);
    if (why.empty() && element != nullptr && type == ZU_VALUE_TYPE_COUNTER_LINE)
      why = lineFault(*element);
    if (why.empty()) why = "the engine gives no reason (result " + std::to_string(r) + ")";
    *error = at(*e.name, e.id) + (key.empty() ? "" : ", key " + key) + " was refused: " + why;
    return false;
  }

  // An entry the engine's import skips: applied through the scalar setter when the scalar
  // functions serve its id (the untyped tuning ids), else skipped with a warning.
  bool applyScalar(const Entry& e, const JsonValue* value, std::string* error) {
    const JsonValue* type = e.value->member("type");
    const std::string cellName =
        type != nullptr && type->kind == JsonValue::kString ? type->text : "";
    Setting s;
    s.id = e.id;
    std::string why;
    int t = 0, kind = 0, readOnly = 0;
    const bool typed = zuEngineManager_GetPropertyType(e.id, &t, &kind, &readOnly) == 1;
    float lo = 0, hi = 0;
    // All three signs together mean an unknown id: no type, -6 for its range, and no answer from
    // the scalar getter. It costs a warning, not the rest of the document.
    if (!typed && zuEngineManager_Property_GetValueMinMax(e.id, &lo, &hi) == -6 &&
        !scalarServed(engine_, e.id)) {
      warn(at(*e.name, e.id) + ": " + std::to_string(e.id) +
           " is not a property id the engine knows; the entry is skipped");
      return true;
    }
    const bool cellNamed = cellName == "float" || cellName == "int";
    // For a typed id the registry decides, so the entry's own 'type' is not passed on and cannot
    // cause a refusal. For an untyped one, a name other than "float" or "int" counts as none.
    const int cell = scalarCell(engine_, e.id, typed || !cellNamed ? "" : cellName, &s.isInt,
                                &s.typed, &why);
    // Stops the run instead of guessing, because the wrong cell type would store the right bits as
    // a wrong number.
    if (cell == 2) {
      *error = at(*e.name, e.id) + ": the field 'type' is " +
               (type == nullptr ? std::string("missing") : slice(*type)) + "; property " +
               std::to_string(e.id) +
               " has no type in the registry, so 'type' names its cell: \"float\" or \"int\"";
      return false;
    }
    // The id is known but is a text, a record or not settable as a number, so the entry is left
    // out and the rest goes on.
    if (cell != 1) {
      warn(at(*e.name, e.id) + ": the engine's documents do not carry property " +
           std::to_string(e.id) + " and it takes no number; the entry is skipped");
      return true;
    }
    if (value == nullptr || value->kind != JsonValue::kNumber) {
      *error = at(*e.name, e.id) + ": the field 'value' is " +
               (value == nullptr ? "missing" : "not a number");
      return false;
    }
    const std::string written = slice(*value);
    // Needs s.isInt from scalarCell above. The spelling from the document is kept for messages.
    if (!fillCell(&s, value->number, written, &why)) {
      *error = at(*e.name, e.id) + ": the field 'value': " + why;
      return false;
    }
    const std::string w = rangeWarning(engine_, e.id, value->number, s.isInt);
    if (!w.empty()) warn(at(*e.name, e.id) + ": " + w);
    // This also reads the value back and warns by itself if the engine holds something else.
    if (!applySetting(engine_, s, &why)) {
      *error = at(*e.name, e.id) + " was refused: " + why;
      return false;
    }
    return true;
  }

  zuEngine* engine_;
  const std::string& path_;
  const std::string& text_;
  std::set<int> exported_;
};

}  // namespace

// Opens no file: text is the content already read, and path only names it in messages.
bool applyDocument(zuEngine* engine, const std::string& path, const std::string& text,
                   std::string* error) {
  DocumentApplier applier(engine, path, text);
  return applier.run(error);
}

}  // namespace zuRun
