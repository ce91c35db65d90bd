#include "speech/hosted_session.h"

#include <algorithm>

#include "cloud/cloud_request.h"
#include "core/json_value.h"
#include "core/log.h"
#include "core/task.h"

namespace quorvel::speech {

namespace json = core::json;

namespace {

constexpr core::log::Logger kCloudLog{"quorvel_lib::orvana::cloud"};

// The identifier goes into the path of a request that carries the account token.
bool path_safe(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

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

core::Task<void> finish_cloud_session(std::string access_token, std::string session_id, settings::EnvLookup env,
                                      net::HttpClient& client) {
  if (!path_safe(session_id)) {
    kCloudLog.debug("Not finishing a cloud session with an unusable identifier");
    co_return;
  }
  net::HttpRequest request =
      cloud::cloud_request("/v1/stt/sessions/" + session_id + "/finish", access_token, env);
  request = cloud::with_json_body(std::move(request), json::Json::object());
  auto pending = cloud::send_for_body(std::move(request), kFinishTimeLimit, client);
  cloud::CloudResult<cloud::SuccessBody> reply = co_await std::move(pending);
  if (!reply) {
    kCloudLog.debug("Finishing cloud session failed (the server settles it later): {}", reply.error().display());
  }
}

void spawn_finish_cloud_session(core::Runtime& runtime, std::string access_token, std::string session_id,
                                settings::EnvLookup env) {
  runtime.spawn(finish_cloud_session(std::move(access_token), std::move(session_id), std::move(env)));
}

}  // namespace quorvel::speech
