#pragma once

// The clean-up of a quorvel_cloud dictation by the cloud service: POST /v1/cleanup with the
// account token and the dictation's hosted session, whose reservation the stream made.
//
//   auto job = std::make_shared<CloudCleanupJob>(*plan.hosted, plan.config.timeout);
//   CleanupResult cleaned = co_await job->clean({transcript, terms, CleanupMode::Clear});

#include <chrono>

#include "net/http_client.h"
#include "net/shared_http_client.h"
#include "orvana/state/dictation_session.h"
#include "orvana/text/cleanup_provider.h"
#include "settings/preferred_language.h"

namespace quorvel::orvana::text {

class CloudCleanupJob final : public CleanupProvider {
 public:
  // `timeout` is clamped to 1-30 s.
  CloudCleanupJob(HostedRequest hosted, std::chrono::milliseconds timeout,
                  settings::EnvLookup env = settings::process_environment(),
                  net::HttpClient& client = net::shared_http_client());

  // Without a reserved session: NotConfigured("no cloud session") and nothing is sent. The body
  // is {"glossary", "mode", "session_id", "transcript"} in that order; the reply's `text` is
  // returned unchanged. Failures by status: 0 with "timeout" Timeout, 0 otherwise Network(message);
  // 401/403 Unauthorized, 402/429 Quota, 409 NotConfigured, 5xx Network, any other (an
  // undecodable 2xx too) Provider, each with the error's kind.
  core::Task<CleanupResult> clean(CleanupRequest request) override;
  // The cloud keeps its own budget: speculation is always allowed.
  bool speculation_allowed() const override { return true; }

 private:
  HostedRequest hosted_;
  std::chrono::milliseconds timeout_;
  settings::EnvLookup env_;
  net::HttpClient& client_;
};

}  // namespace quorvel::orvana::text
