#pragma once

#include <utility>
#include <variant>

namespace quorvel::core {

// A value or an error, the way fallible operations report their outcome.
//
//   Result<int, std::string> parsed = parse(text);
//   if (!parsed) return parsed.error();
//   use(parsed.value());
template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace quorvel::core
