#pragma once

// Sending a cloud request with its own time limit and turning every outcome into the reply's
// JSON value (or record) or a CloudError:
//   - no reply: "timeout" or "network", status 0, the client's text;
//   - a status outside 2xx: read_error_body;
//   - a 2xx body that does not decode (strictly: duplicate members, trailing data, wrong types
//     and out-of-range numbers are refused): "invalid_response" with the decoder's text.
// Nothing is logged or retried here.

#include <chrono>
#include <functional>
#include <string>

#include "cloud/cloud_error.h"
#include "core/json.h"
#include "core/task.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/shared_http_client.h"

namespace quorvel::cloud {

// Decodes a reply record; throws core::json::Error on a mismatch.
template <typename T>
using ReplyDecoder = std::function<T(const core::json::Value&)>;

struct SuccessBody {
  int status = 0;
  std::string text;
};

// The 2xx status and body, or the CloudError of the reply rule's first two steps.
core::Task<CloudResult<SuccessBody>> send_for_body(net::HttpRequest request, std::chrono::milliseconds timeout,
                                                   net::HttpClient& client);

// Parses a 2xx body with `decode`; a failure is "invalid_response" with `status`.
template <typename T>
CloudResult<T> decode_reply(const std::string& body, int status, const ReplyDecoder<T>& decode) {
  try {
    return decode(core::json::parse(body));
  } catch (const core::json::Error& e) {
    return CloudError{"invalid_response", e.what(), static_cast<std::uint16_t>(status)};
  }
}

core::Task<CloudResult<core::json::Value>> send_cloud_request(net::HttpRequest request,
                                                              std::chrono::milliseconds timeout,
                                                              net::HttpClient& client = net::shared_http_client());

template <typename T>
core::Task<CloudResult<T>> send_cloud_request_as(net::HttpRequest request, std::chrono::milliseconds timeout,
                                                 ReplyDecoder<T> decode,
                                                 net::HttpClient& client = net::shared_http_client()) {
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  auto pending = send_for_body(std::move(request), timeout, client);
  CloudResult<SuccessBody> body = co_await std::move(pending);
  if (!body) co_return body.error();
  co_return decode_reply<T>(body.value().text, body.value().status, decode);
}

}  // namespace quorvel::cloud
