#pragma once

// Outcomes of desktop operations: success, or the text of what failed.

#include <optional>
#include <string>
#include <utility>

namespace quorvel::desktop {

class Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string error) { return Status(std::move(error)); }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Empty on success.
  const std::string& error() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  Status() = default;
  explicit Status(std::string error) : error_(std::move(error)) {}
  std::optional<std::string> error_;
};

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit, as a return value
  static Result failure(std::string error) { return Result(std::nullopt, std::move(error)); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Result(std::nullopt_t, std::string error) : error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace quorvel::desktop
