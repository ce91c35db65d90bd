#include "cloud/send_cloud_request.h"

#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::cloud {

core::Task<CloudResult<SuccessBody>> send_for_body(net::HttpRequest request, std::chrono::milliseconds timeout,
                                                   net::HttpClient& client) {
  request.timeout = timeout;
  auto pending = client.send(std::move(request));
  auto reply = co_await std::move(pending);
  if (!reply) co_return cloud_error_from_http(reply.error());
  const int status = reply.value().status();
  if (status < 200 || status > 299) co_return read_error_body(status, reply.value().body);
  co_return SuccessBody{status, std::move(reply.value().body)};
}

core::Task<CloudResult<core::json::Value>> send_cloud_request(net::HttpRequest request,
                                                              std::chrono::milliseconds timeout,
                                                              net::HttpClient& client) {
  auto pending = send_for_body(std::move(request), timeout, client);
  CloudResult<SuccessBody> body = co_await std::move(pending);
  if (!body) co_return body.error();
  co_return decode_reply<core::json::Value>(body.value().text, body.value().status,
                                            [](const core::json::Value& v) { return v; });
}

}  // namespace quorvel::cloud
