#pragma once

// An HTTP request as a value: method, URL, headers, body and its own time limits.
//
//   HttpRequest r = HttpRequest::post("https://api.example/v1/x");
//   r.set_header("Authorization", "Bearer " + token, HeaderPrivacy::Sensitive);
//   r.set_body(R"({"a":1})");
//   r.timeout = 8s;
//
// A header value that cannot be sent (a control character or a line break) is not stored: the
// request keeps the reason in `invalid()` and fails when sent, before any byte leaves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::net {

enum class HeaderPrivacy { Plain, Sensitive };

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value is never shown in diagnostics and never follows a redirect to another origin.
  HeaderPrivacy privacy = HeaderPrivacy::Plain;
};

// Case-insensitive header lists, shared by requests and replies.
class HttpHeaders {
 public:
  // Replaces every header of that name.
  void set(std::string_view name, std::string value, HeaderPrivacy privacy = HeaderPrivacy::Plain);
  void add(std::string_view name, std::string value, HeaderPrivacy privacy = HeaderPrivacy::Plain);
  void remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<HttpHeader>& entries() const { return entries_; }

 private:
  std::vector<HttpHeader> entries_;
};

bool header_name_equals(std::string_view a, std::string_view b);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct MultipartForm {
  std::vector<FormPart> parts;

  MultipartForm& text(std::string name, std::string value);
  MultipartForm& file(std::string name, std::string data, std::string file_name, std::string content_type);
};

// A body produced while it is sent: each call fills the buffer and returns the bytes written,
// 0 at the end. It runs on the client's transfer thread and cannot be sent twice.
struct StreamedBody {
  std::function<std::size_t(std::span<char> buffer)> read;
  std::optional<std::uint64_t> size;
};

using RequestBody = std::variant<std::monostate, std::string, MultipartForm, StreamedBody>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  RequestBody body;
  // The whole exchange, from connecting to the last body byte; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's connect time limit for this request.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Fails the transfer when no byte moves in either direction for this long.
  std::optional<std::chrono::milliseconds> stall_timeout;
  bool follow_redirects = true;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url);

  // Validates the value (see above); returns *this for chaining.
  HttpRequest& set_header(std::string_view name, std::string value, HeaderPrivacy privacy = HeaderPrivacy::Plain);
  HttpRequest& set_body(std::string body);
  HttpRequest& set_form(MultipartForm form);
  // Asks for the bytes from `offset` to the end ("Range: bytes=N-").
  HttpRequest& set_range_from(std::uint64_t offset);
  // Marks the request as unsendable; the first reason stays.
  HttpRequest& mark_invalid(std::string reason);

  const std::optional<std::string>& invalid() const { return invalid_; }

 private:
  std::optional<std::string> invalid_;
};

// Why a header value cannot be sent, or none.
std::optional<std::string> header_value_problem(std::string_view value);

}  // namespace quorvel::net
