// A small JSON value and its indented writer: fields in record order, map keys
// sorted, HTML characters escaped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kelvara {

class Time;

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;  // in insertion order

  Json() = default;                                               // null
  Json(bool b) : v_(b) {}                                         // NOLINT
  Json(int64_t n) : v_(n) {}                                      // NOLINT
  Json(std::string s) : v_(std::move(s)) {}                       // NOLINT
  Json(const char* s) : v_(std::string(s)) {}                     // NOLINT
  Json(Array a) : v_(std::make_shared<Array>(std::move(a))) {}    // NOLINT
  Json(Object o) : v_(std::make_shared<Object>(std::move(o))) {}  // NOLINT

  static Json Strings(const std::vector<std::string>& list);
  static Json StringMap(const std::map<std::string, std::string>& map);
  // An RFC 3339 time; an error for a year outside 0..9999.
  static Result<Json> FromTime(const Time& t);

  // Two-space indentation, one member per line, "key": value.
  std::string Indented() const;

 private:
  void write(std::string& out, int depth) const;
  std::variant<std::monostate, bool, int64_t, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      v_;
};

// Writes `text` as a JSON string: <, >, & and U+2028/U+2029 as \u escapes;
// bytes that are not valid UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kelvara
