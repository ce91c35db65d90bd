#pragma once

// Reserving a hosted speech session with the cloud service before a relay connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/send_cloud_request.h"
#include "core/json.h"
#include "settings/preferred_language.h"

namespace quorvel::speech {

struct HostedSession {
  std::string session_id;
  std::string token;
  std::uint64_t max_audio_ms = 0;
  std::string funding;
  std::optional<std::uint64_t> remaining_ms;
};

inline constexpr std::chrono::milliseconds kReservationTimeLimit{8000};

// Throws core::json::Error when a required member is missing or a member has the wrong type.
HostedSession decode_hosted_session(const core::json::Value& value);

// POST /v1/stt/sessions with the account token, the dictation's "idempotency-key" and the body {}.
core::Task<cloud::CloudResult<HostedSession>> reserve_hosted_session(
    std::string access_token, std::string idempotency_key,
    const settings::EnvLookup& env = settings::process_environment(),
    net::HttpClient& client = net::shared_http_client());

}  // namespace quorvel::speech
