/*
 * Parses JSON text into a tree of Json nodes by recursive descent, and looks up object members in
 * that tree. Json::Parse runs a JsonParser over the text; ParseValue picks a routine by the first
 * character, and arrays and objects call back into it for their children. The parse routines share
 * one cursor, `pos_`, and report failure by returning false, which callers pass straight up. Each
 * routine fills a node that must be freshly constructed, because some fields are left at their
 * defaults.
 */
#include "highlight/json_reader.h"

#include <cstdlib>

namespace kelvara::highlight {

const Json* Json::get(std::string_view key) const {
  // Searching from the back makes the last duplicate win. Nodes other than objects have no keys,
  // so they yield nullptr even when an array has items.
  for (size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

std::string_view Json::GetString(std::string_view key, std::string_view fallback) const {
  const Json* v = get(key);
  // The view points into the tree's own storage, so the tree must outlive it. A member holding an
  // empty string is returned as such; the fallback is not used.
  return v && v->IsString() ? std::string_view(v->str()) : fallback;
}

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  bool ParseDocument(Json& out) {
    if (!ParseValue(out, 0)) return false;
    SkipSpace();
    // One document holds exactly one value, so "1 2" fails here at offset 2.
    if (pos_ != s_.size()) return fail("trailing characters");
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  static constexpr int kMaxDepth = 512;

  bool fail(const char* what) {
    // Keeps the first message recorded, so a later failure on the way out cannot hide the place
    // where parsing stopped.
    if (error_.empty()) error_ = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      pos_++;
    }
  }
  bool literal(std::string_view word) {
    // Near the end of the text substr returns fewer characters, so a cut-off word such as "tr"
    // simply fails to match.
    if (s_.substr(pos_, word.size()) != word) return fail("bad literal");
    pos_ += word.size();
    return true;
  }
  bool ParseValue(Json& out, int depth) {
    // Bounds the recursion, and with it the stack used by deeply nested input. The root is at
    // depth 0, so 513 nested arrays are accepted and the 514th fails.
    if (depth > kMaxDepth) return fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return ParseObject(out, depth);
      case '[':
        return ParseArray(out, depth);
      case '"':
        out.type_ = Json::Type::kString;
        return ParseString(out.str_);
      case 't':
        out.type_ = Json::Type::kBool;
        out.num_ = 1;
        return literal("true");
      case 'f':
        out.type_ = Json::Type::kBool;
        // `num_` keeps its default of 0, which boolean() reads as false. In the same way, null
        // relies on the node's default type.
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return ParseNumber(out);
    }
  }
  bool ParseNumber(Json& out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') pos_++;
    while (pos_ < s_.size() &&
           ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
            s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
      pos_++;
    }
    if (pos_ == start) return fail("unexpected character");
    // strtod needs a terminated string, which a view does not promise, hence the copy. The scan
    // above only collects plausible characters; the end check does the validation, so "1-2" is
    // rejected because strtod stops after the 1.
    std::string num(s_.substr(start, pos_ - start));
    char* end = nullptr;
    out.num_ = std::strtod(num.c_str(), &end);
    if (end != num.c_str() + num.size()) return fail("bad number");
    out.type_ = Json::Type::kNumber;
    return true;
  }
  // Picks one to four bytes by the size of the code point. U+00E9 takes the two-byte branch: 0xE9
  // >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(uint32_t& v) {
    // The cursor must be just past the 'u'. The length check up front lets the loop read four
    // characters without testing for the end.
    if (pos_ + 4 > s_.size()) return fail("short \\u escape");
    v = 0;
    for (int i = 0; i < 4; i++) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return fail("bad \\u escape");
    }
    return true;
  }
  bool ParseString(std::string& out) {
    pos_++;  // opening quote
    while (true) {
      // Copies stretches without escapes in one append; the loop then handles the quote or
      // backslash that ended the stretch.
      size_t run = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\') pos_++;
      out.append(s_.substr(run, pos_ - run));
      if (pos_ >= s_.size()) return fail("unterminated string");
      if (s_[pos_] == '"') {
        pos_++;
        return true;
      }
      pos_++;  // backslash
      if (pos_ >= s_.size()) return fail("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo = 0;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // The second escape is not a low surrogate, so the cursor goes back to its backslash
              // and the main loop reads it on its own. Clearing the error loses nothing earlier,
              // since parsing stops at the first real failure.
              error_.clear();
              pos_ = save;
            }
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
  }
  bool ParseArray(Json& out, int depth) {
    out.type_ = Json::Type::kArray;
    pos_++;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      pos_++;
      return true;
    }
    while (true) {
      out.items_.emplace_back();
      // The reference to the new item stays valid during the call, because the recursion grows the
      // child's vectors and not this one. After a trailing comma, as in "[1,]", the call meets ']'
      // and fails.
      if (!ParseValue(out.items_.back(), depth + 1)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return fail("unterminated array");
      if (s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (s_[pos_] == ']') {
        pos_++;
        return true;
      }
      return fail("expected , or ]");
    }
  }
  bool ParseObject(Json& out, int depth) {
    out.type_ = Json::Type::kObject;
    pos_++;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      pos_++;
      return true;
    }
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected key");
      // A key and its value are appended in step, so the same index finds both. Duplicate keys are
      // all stored; get() chooses among them.
      out.keys_.emplace_back();
      if (!ParseString(out.keys_.back())) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected :");
      pos_++;
      out.items_.emplace_back();
      if (!ParseValue(out.items_.back(), depth + 1)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return fail("unterminated object");
      if (s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (s_[pos_] == '}') {
        pos_++;
        return true;
      }
      return fail("expected , or }");
    }
  }

  // A view of the caller's text, which must outlive the parser. Strings are copied into the nodes,
  // so the finished tree no longer needs it.
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

std::optional<Json> Json::Parse(std::string_view text, std::string* error) {
  JsonParser parser(text);
  Json out;
  if (!parser.ParseDocument(out)) {
    // `error` is written only on failure, and the partly built tree is dropped.
    if (error) *error = parser.error();
    return std::nullopt;
  }
  return out;
}

}  // namespace kelvara::highlight
