/*
 * Turns a JSON text into a tree of JsonValue nodes by recursive descent, each node keeping the
 * byte range it was read from. parseJson runs a Reader over the text; its value() looks at one
 * character and hands over to the method for an object, array, string, number or fixed word, and
 * containers call value() again for what they hold. They share one position that only moves
 * forward, and the first mismatch leaves its reason and ends the parse with false. document()
 * turns position and reason into the error text. Callers then walk the tree through member() and
 * the item list.
 */
#include "zuRunJson.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zuRun {

// Repeated names are kept by the parser but not found here: for {"id":1,"id":2} this gives the 1.
// The pointer leads into this value's own members, so it holds only while they stay unchanged.
const JsonValue* JsonValue::member(const std::string& name) const {
  if (kind != kObject) return nullptr;
  for (const auto& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

namespace {

// Bounds the recursion, since a long run of '[' would otherwise use up the stack. The root has
// depth 0, so a value at depth 200 is still read and one at 201 is refused.
constexpr int kMaxDepth = 200;

// One reader serves one text and keeps only a reference to it, so the text must outlive the
// reader. pos_ never passes s_.size(), which the compare and substr calls below rely on.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool document(JsonValue* root, std::string* error) {
    skipSpace();
    if (!value(root, 0)) return fail(error);
    skipSpace();
    if (pos_ != s_.size()) {
      why_ = "text after the JSON value";
      return fail(error);
    }
    return true;
  }

 private:
  bool fail(std::string* error) {
    // Line and column of the position reached, both from 1.
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    if (error != nullptr)
      *error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why_;
    return false;
  }
  // Returns false so that a caller can write "return stop(...)". Only the pointer is kept, so why
  // must be a string literal.
  bool stop(const char* why) {
    why_ = why;
    return false;
  }
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    // compare() takes at most the characters left, so a cut-off "tru" is simply unequal. What
    // follows the word is not looked at: in "truex" the caller refuses the x.
    if (s_.compare(pos_, n, word) != 0) return stop("not a JSON value");
    pos_ += n;
    return true;
  }

  // Expects a fresh *v and pos_ on the value's first character. The defaults of a fresh node
  // already say null and false, so those two cases set no value of their own.
  bool value(JsonValue* v, int depth) {
    if (depth > kMaxDepth) return stop("nested too deeply");
    if (pos_ >= s_.size()) return stop("the text ends where a value should be");
    v->begin = pos_;
    bool ok = false;
    switch (s_[pos_]) {
      case '{':
        ok = object(v, depth);
        break;
      case '[':
        ok = array(v, depth);
        break;
      case '"':
        v->kind = JsonValue::kString;
        ok = string(&v->text);
        break;
      case 't':
        v->kind = JsonValue::kBool;
        v->boolean = true;
        ok = literal("true");
        break;
      case 'f':
        v->kind = JsonValue::kBool;
        ok = literal("false");
        break;
      case 'n':
        ok = literal("null");
        break;
      default:
        ok = number(v);
        break;
    }
    // The readers stop right after their last character, so the range holds no trailing space and
    // can be cut out as a JSON text of its own.
    v->end = pos_;
    return ok;
  }

  bool object(JsonValue* v, int depth) {
    v->kind = JsonValue::kObject;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      // Reached after a comma too, so {"a":1,} is refused here.
      if (pos_ >= s_.size() || s_[pos_] != '"') return stop("a member name (a quoted text) expected");
      std::string name;
      if (!string(&name)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return stop("':' expected after a member name");
      ++pos_;
      skipSpace();
      v->members.emplace_back(std::move(name), JsonValue{});
      // The member is appended first and filled in place. The pointer stays valid because the
      // nested call grows only the child's own vectors, never this one.
      if (!value(&v->members.back().second, depth + 1)) return false;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return stop("',' or '}' expected in an object");
    }
  }

  bool array(JsonValue* v, int depth) {
    v->kind = JsonValue::kArray;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      v->items.emplace_back();
      // In [1,] the new item meets the ']' and is refused as no JSON value.
      if (!value(&v->items.back(), depth + 1)) return false;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return stop("',' or ']' expected in an array");
    }
  }

  // Writes one code point as one to four bytes: 0x20AC becomes E2 82 AC. Surrogates do not arrive
  // here, as string() pairs or refuses them first.
  static void appendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  bool hex4(uint32_t* out) {
    // pos_ is at most the size, so the subtraction cannot wrap.
    if (s_.size() - pos_ < 4) return stop("four hexadecimal digits expected after \\u");
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[pos_++];
      c <<= 4;
      if (h >= '0' && h <= '9')
        c |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        c |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        c |= static_cast<uint32_t>(h - 'A' + 10);
      else
        return stop("four hexadecimal digits expected after \\u");
    }
    *out = c;
    return true;
  }

  // Appends the unescaped text to *out. Bytes from 0x80 up are passed on as they are, without a
  // check that they form UTF-8.
  bool string(std::string* out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= s_.size()) return stop("a text is not closed");
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and count as
      // control characters below.
      const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return stop("a control character inside a text");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= s_.size()) return stop("a text is not closed");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t c1 = 0;
          if (!hex4(&c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00) {  // a pair of surrogates
            uint32_t c2 = 0;
            if (s_.compare(pos_, 2, "\\u") != 0) return stop("a lone surrogate in \\u");
            pos_ += 2;
            if (!hex4(&c2)) return false;
            if (c2 < 0xDC00 || c2 >= 0xE000) return stop("a lone surrogate in \\u");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          } else if (c1 >= 0xDC00 && c1 < 0xE000) {
            return stop("a lone surrogate in \\u");
          }
          appendUtf8(c1, out);
          break;
        }
        default:
          return stop("an unknown escape in a text");
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The spelling is checked before strtod sees it, because strtod also takes forms JSON lacks,
  // such as hexadecimal or "inf".
  bool number(JsonValue* v) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size() || !digit(s_[pos_])) return stop("a digit expected after '-'");
    }
    if (pos_ >= s_.size() || !digit(s_[pos_])) return stop("not a JSON value");
    // A leading zero ends the whole part, so in "01" the 1 is left over and the caller refuses it.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    bool plain = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      plain = false;
      ++pos_;
      if (pos_ >= s_.size() || !digit(s_[pos_])) return stop("a digit expected after '.'");
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      plain = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !digit(s_[pos_])) return stop("a digit expected in an exponent");
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    const std::string written = s_.substr(start, pos_ - start);
    v->kind = JsonValue::kNumber;
    // A magnitude too large for a double becomes infinity here, not an error.
    v->number = std::strtod(written.c_str(), nullptr);
    // 5 counts as an integer, 5.0 and 5e0 do not. 9223372036854775808 overflows strtoll, which
    // sets errno, and stays a double only; errno is cleared first because success does not reset
    // it.
    if (plain) {
      errno = 0;
      char* end = nullptr;
      const long long w = std::strtoll(written.c_str(), &end, 10);
      if (errno == 0 && end != nullptr && *end == '\0') {
        v->integer = true;
        v->whole = static_cast<int64_t>(w);
      }
    }
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
  const char* why_ = "";
};

}  // namespace

// After a failure *root holds the part read up to the error, so use it only when this returns
// true.
bool parseJson(const std::string& text, JsonValue* root, std::string* error) {
  *root = JsonValue{};
  Reader reader(text);
  return reader.document(root, error);
}

}  // namespace zuRun
