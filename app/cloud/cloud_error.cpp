#include "cloud/cloud_error.h"

#include <optional>

#include "core/json.h"

namespace quorvel::cloud {

namespace json = core::json;

std::string CloudError::display() const { return kind + " (" + std::to_string(status) + "): " + message; }

CloudError cloud_error_from_http(const net::HttpError& error) {
  const bool timed_out = error.kind == net::HttpErrorKind::Timeout || error.kind == net::HttpErrorKind::Stalled ||
                         error.message.find("timed out") != std::string::npos;
  return CloudError{timed_out ? "timeout" : "network", error.message, 0};
}

namespace {

struct ErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

std::optional<ErrorBody> decode_error_body(std::string_view body) {
  try {
    const json::Value value = json::parse(body);
    json::StructReader reader(value, "struct ErrorBody", {"error", "message"});
    ErrorBody out;
    if (const auto* e = json::non_null(reader.optional("error"))) out.error = json::read_string(*e);
    if (const auto* m = json::non_null(reader.optional("message"))) out.message = json::read_string(*m);
    return out;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace

CloudError read_error_body(int status, std::string_view body) {
  const auto code = static_cast<std::uint16_t>(status);
  auto decoded = decode_error_body(body);
  if (!decoded) return CloudError{"http_" + std::to_string(status), "", code};
  // An empty error names no kind: the status does.
  if (decoded->error && !decoded->error->empty())
    return CloudError{*decoded->error, decoded->message.value_or(""), code};
  return CloudError{"http_" + std::to_string(status), decoded->message.value_or(""), code};
}

}  // namespace quorvel::cloud
