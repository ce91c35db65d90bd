#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvel::audio {

// The error of a detector operation: its message text.
struct VadError {
  std::string message;
};

// A value or a VadError.
template <typename T>
class VadResult {
 public:
  VadResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  VadResult(VadError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const VadError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, VadError> state_;
};

}  // namespace quorvel::audio
