#pragma once

// The clean-up of one dictation (or one preview) by a language model: the primary configuration
// and its fallbacks, tried in order while they answer "rate limited".
//
//   auto job = make_llm_cleanup_job(*resolve_llm_config(settings, keychain));
//   CleanupResult cleaned = co_await job->clean({transcript, terms, CleanupMode::Clear});

#include <memory>
#include <vector>

#include "orvana/text/cleanup_provider.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm/rate_limit_memory.h"

namespace quorvel::orvana::text {

class LlmCleanupJob final : public CleanupProvider {
 public:
  LlmCleanupJob(llm::LlmConfig primary, std::vector<llm::LlmConfig> fallbacks,
                llm::RateLimitMemory& rates = llm::process_rate_limit_memory());

  // Candidates that cool down are skipped unless all do (then all are tried, in order). Only
  // Quota moves on to the next candidate; any other error ends the job. After the last
  // rate-limited candidate the result is its Quota error. Dropping the task cancels the request.
  core::Task<CleanupResult> clean(CleanupRequest request) override;
  // Whether the rate memory leaves tokens to spare for a speculative run.
  bool speculation_allowed() const override;

  const llm::LlmConfig& primary() const { return primary_; }
  const std::vector<llm::LlmConfig>& fallbacks() const { return fallbacks_; }

 private:
  std::vector<std::string> candidate_keys() const;

  llm::LlmConfig primary_;
  std::vector<llm::LlmConfig> fallbacks_;
  llm::RateLimitMemory& rates_;
};

// The job of a resolved configuration with its fallback models.
std::shared_ptr<LlmCleanupJob> make_llm_cleanup_job(llm::LlmConfig primary,
                                                    llm::RateLimitMemory& rates = llm::process_rate_limit_memory());

}  // namespace quorvel::orvana::text
