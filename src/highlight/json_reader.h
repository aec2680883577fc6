// A small read-only JSON tree for grammar, theme and index files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::highlight {

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool IsString() const { return type_ == Type::kString; }
  bool isArray() const { return type_ == Type::kArray; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsBool() const { return type_ == Type::kBool; }
  bool IsNumber() const { return type_ == Type::kNumber; }

  const std::string& str() const { return str_; }
  double number() const { return num_; }
  bool boolean() const { return num_ != 0; }
  // Array items, or object values in file order.
  const std::vector<Json>& items() const { return items_; }
  // Object keys, parallel to items().
  const std::vector<std::string>& keys() const { return keys_; }
  // The member named `key`, or nullptr (the last one wins for duplicates).
  const Json* get(std::string_view key) const;
  // The member's text, or `fallback` when absent or not a string.
  std::string_view GetString(std::string_view key, std::string_view fallback = {}) const;

  // Parses a whole document; std::nullopt with `error` set when malformed.
  static std::optional<Json> Parse(std::string_view text, std::string* error = nullptr);

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  double num_ = 0;
  std::string str_;
  std::vector<Json> items_;
  std::vector<std::string> keys_;
};

}  // namespace kelvara::highlight
