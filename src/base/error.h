// Errors as values: operations return an Error (empty on success) or a
// Result<T>, never throw across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelvara {

class Error {
 public:
  // How far an error reaches. Most fail one call, one page or one file; a
  // fatal error ends the whole build ("Fatal error: ..."); a configuration
  // error ends it before it starts. Only the command line ends the process:
  // these travel up to it as values, and watch mode reports them and goes on.
  enum class Reach : unsigned char { kCall, kBuild, kConfig };

  Error() = default;
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}
  static Error Fatal(std::string message) { return Error(std::move(message), Reach::kBuild); }
  static Error BadConfig(std::string message) { return Error(std::move(message), Reach::kConfig); }

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }
  Reach reach() const { return reach_; }
  // Whether the error ends the build (fatal or configuration).
  bool fatal() const { return reach_ != Reach::kCall; }

 private:
  Error(std::string message, Reach reach)
      : failed_(true), reach_(reach), message_(std::move(message)) {}
  bool failed_ = false;
  Reach reach_ = Reach::kCall;
  std::string message_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kelvara
