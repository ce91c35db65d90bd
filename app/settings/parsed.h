#pragma once

// The outcome of reading or matching a value: the value, or the reader's error text.

#include <optional>
#include <string>
#include <utility>

namespace quorvel::settings {

template <typename T>
class Parsed {
 public:
  static Parsed success(T value) { return Parsed(std::move(value), {}); }
  static Parsed failure(std::string error) { return Parsed(std::nullopt, std::move(error)); }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const noexcept { return error_; }

 private:
  Parsed(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace quorvel::settings
