#pragma once

// Reserving a hosted speech session with the cloud service before a relay connection, and
// finishing it when the dictation is over.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/send_cloud_request.h"
#include "core/json.h"
#include "core/runtime.h"
#include "orvana/state/hosted_session.h"
#include "settings/preferred_language.h"

namespace quorvel::speech {

using orvana::HostedSession;

inline constexpr std::chrono::milliseconds kReservationTimeLimit{8000};
inline constexpr std::chrono::milliseconds kFinishTimeLimit{10000};

// Throws core::json::Error when a required member is missing or a member has the wrong type.
HostedSession decode_hosted_session(const core::json::Value& value);

// POST /v1/stt/sessions with the account token, the dictation's "idempotency-key" and the body {}.
core::Task<cloud::CloudResult<HostedSession>> reserve_hosted_session(
    std::string access_token, std::string idempotency_key,
    const settings::EnvLookup& env = settings::process_environment(),
    net::HttpClient& client = net::shared_http_client());

// POST /v1/stt/sessions/{id}/finish with the account token and the body {}; a 2xx reply's body
// is dropped. A failure is logged at debug level, never retried: the cloud settles an unfinished
// session itself. An identifier other than 1-128 ASCII letters, digits, "-" and "_" is not sent.
core::Task<void> finish_cloud_session(std::string access_token, std::string session_id,
                                      settings::EnvLookup env = settings::process_environment(),
                                      net::HttpClient& client = net::shared_http_client());

// finish_cloud_session as a detached task on `runtime`; returns at once, from any thread.
void spawn_finish_cloud_session(core::Runtime& runtime, std::string access_token, std::string session_id,
                                settings::EnvLookup env = settings::process_environment());

}  // namespace quorvel::speech
