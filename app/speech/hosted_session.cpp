#include "speech/hosted_session.h"

#include "cloud/cloud_request.h"

namespace quorvel::speech {

namespace json = core::json;

HostedSession decode_hosted_session(const json::Value& value) {
  json::StructReader r(value, "struct HostedSession", {"session_id", "token", "max_audio_ms", "funding", "remaining_ms"});
  HostedSession s;
  s.session_id = json::read_string(r.required("session_id"));
  s.token = json::read_string(r.required("token"));
  s.max_audio_ms = json::read_u64(r.required("max_audio_ms"));
  s.funding = json::read_string(r.required("funding"));
  if (const auto* remaining = json::non_null(r.optional("remaining_ms"))) s.remaining_ms = json::read_u64(*remaining);
  return s;
}

core::Task<cloud::CloudResult<HostedSession>> reserve_hosted_session(std::string access_token,
                                                                     std::string idempotency_key,
                                                                     const settings::EnvLookup& env,
                                                                     net::HttpClient& client) {
  net::HttpRequest request = cloud::cloud_request("/v1/stt/sessions", access_token, env);
  request.set_header("idempotency-key", std::move(idempotency_key));
  request = cloud::with_json_body(std::move(request), json::Json::object());
  auto pending = cloud::send_cloud_request_as<HostedSession>(std::move(request), kReservationTimeLimit,
                                                             decode_hosted_session, client);
  co_return co_await std::move(pending);
}

}  // namespace quorvel::speech
