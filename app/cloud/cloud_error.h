#pragma once

// The error of one cloud request, with a short machine-readable kind: "timeout", "network",
// "invalid_response", "http_<status>" or the service's own `error` code.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "net/http_error.h"

namespace quorvel::cloud {

struct CloudError {
  std::string kind;
  std::string message;
  std::uint16_t status = 0;  // 0: no reply arrived

  // "{kind} ({status}): {message}"
  std::string display() const;
  bool operator==(const CloudError&) const = default;
};

template <typename T>
class CloudResult {
 public:
  CloudResult() : state_(std::in_place_index<1>, CloudError{"network", "no result", 0}) {}
  CloudResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  CloudResult(CloudError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const CloudError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CloudError> state_;
};

// A failure before any reply: "timeout" when a time limit ran out (the client's or the
// operating system's), else "network"; status 0, the client's text as message.
CloudError cloud_error_from_http(const net::HttpError& error);

// A reply outside 2xx: the `error` and `message` of its ErrorBody when the body is one, else
// "http_<status>" (with the message when the body decoded).
CloudError read_error_body(int status, std::string_view body);

}  // namespace quorvel::cloud
