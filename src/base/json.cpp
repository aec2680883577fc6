/*
 * Builds JSON values and prints them as indented text. Indented starts a recursive write at depth
 * 0 into one shared string; containers recurse with depth + 1, and strings, keys included, go
 * through AppendJsonString. That function decodes one UTF-8 sequence at a time, so escapes are
 * chosen by code point, not by byte.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/time.h"

namespace kelvara {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // min is the smallest code point that needs n bytes, so C0 80, which decodes to 0, is refused
    // below as overlong. For C3 A9, cp starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid; this also keeps the loop's reads in
  // bounds.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void Indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = Utf8Sequence(s, i, cp);
    if (n == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one: a string ending in a
      // cut-off E2 80 gives two replacements.
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (cp < 0x20) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

Json Json::Strings(const std::vector<std::string>& list) {
  Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(s);
  return Json(std::move(a));
}

Json Json::StringMap(const std::map<std::string, std::string>& map) {
  Object o;
  o.reserve(map.size());
  for (const auto& [k, v] : map) o.emplace_back(k, Json(v));  // std::map: sorted keys
  return Json(std::move(o));
}

Result<Json> Json::FromTime(const Time& t) {
  int64_t year = t.civil().year;
  if (year < 0 || year > 9999) {
    return Error(
        "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
        "range [0,9999]");
  }
  return Json(t.Rfc3339Nano());
}

std::string Json::Indented() const {
  std::string out;
  write(out, 0);
  return out;
}

void Json::write(std::string& out, int depth) const {
  // The case numbers are positions in the variant declared in json.h; reordering its types means
  // renumbering these cases and their std::get calls.
  switch (v_.index()) {
    case 0:
      out += "null";
      break;
    case 1:
      out += std::get<1>(v_) ? "true" : "false";
      break;
    case 2:
      out += fmt::format("{}", std::get<2>(v_));
      break;
    case 3:
      AppendJsonString(out, std::get<3>(v_));
      break;
    case 4: {
      const Array& a = *std::get<4>(v_);
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        // The comma goes before the line break of the next element, so none trails the last one.
        if (i) out.push_back(',');
        Indent(out, depth + 1);
        a[i].write(out, depth + 1);
      }
      Indent(out, depth);
      out.push_back(']');
      break;
    }
    case 5: {
      const Object& o = *std::get<5>(v_);
      if (o.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      // Members keep their stored order, and a key present twice is written twice.
      for (size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        Indent(out, depth + 1);
        AppendJsonString(out, o[i].first);
        out += ": ";
        o[i].second.write(out, depth + 1);
      }
      Indent(out, depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace kelvara
