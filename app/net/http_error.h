#pragma once

// A transfer that ended without a complete reply. `message` is libcurl's text (with its detail
// when it gave one) or the client's own reason; it never holds a header value.

#include <string>
#include <utility>
#include <variant>

namespace quorvel::net {

enum class HttpErrorKind {
  InvalidRequest,    // refused before sending: bad URL scheme, unsendable header, replayed stream
  Network,           // resolving, connecting, TLS, a cut connection, a protocol error
  Timeout,           // the connect or whole-request time limit ran out
  Stalled,           // no byte moved for the stall time limit
  TooManyRedirects,
  Cancelled,         // the caller's token was cancelled
  Aborted,           // a body callback asked to stop
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Network;
  std::string message;
  int curl_code = 0;  // CURLcode, 0 when the failure is the client's own
};

// "network", "timeout", ...: short names for logs and tests.
const char* http_error_kind_name(HttpErrorKind kind);

// A value or the error of the transfer that should have produced it.
template <typename T>
class HttpResult {
 public:
  // Only for coroutine machinery that needs a default; holds an error.
  HttpResult() : state_(std::in_place_index<1>, HttpError{HttpErrorKind::Network, "no result", 0}) {}
  HttpResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  HttpResult(HttpError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const HttpError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, HttpError> state_;
};

}  // namespace quorvel::net
