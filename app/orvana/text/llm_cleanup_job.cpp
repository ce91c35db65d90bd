#include "orvana/text/llm_cleanup_job.h"

#include "core/log.h"
#include "core/task.h"
#include "orvana/text/cleanup_prompt.h"
#include "orvana/text/llm/llm_request.h"

namespace quorvel::orvana::text {

namespace {
constexpr core::log::Logger logger{"quorvel_lib::orvana::text"};
}

LlmCleanupJob::LlmCleanupJob(llm::LlmConfig primary, std::vector<llm::LlmConfig> fallbacks,
                             llm::RateLimitMemory& rates)
    : primary_(std::move(primary)), fallbacks_(std::move(fallbacks)), rates_(rates) {}

core::Task<CleanupResult> LlmCleanupJob::clean(CleanupRequest request) {
  const std::string system_prompt = build_cleanup_prompt(request.mode, request.terms);
  const std::string user_message = build_cleanup_user_message(request.text, request.mode);

  std::vector<const llm::LlmConfig*> all{&primary_};
  for (const llm::LlmConfig& fallback : fallbacks_) all.push_back(&fallback);
  std::vector<const llm::LlmConfig*> candidates;
  for (const llm::LlmConfig* candidate : all) {
    if (!rates_.is_rate_limited(llm::rate_key(candidate->provider_id, candidate->model))) candidates.push_back(candidate);
  }
  if (candidates.empty()) candidates = all;

  llm::LlmError current = llm::LlmError::quota("all models rate limited");
  for (const llm::LlmConfig* candidate : candidates) {
    const std::uint32_t max_tokens = llm::cleanup_max_tokens(request.text, candidate->reasoning_effort.has_value());
    auto pending = llm::request_llm_cleanup(*candidate, system_prompt, user_message, max_tokens, rates_);
    llm::LlmAnswer answer = co_await std::move(pending);
    if (answer) co_return std::move(answer).value();
    if (answer.error().variant() != llm::LlmError::Variant::Quota) co_return answer.error();
    logger.info("Cleanup model {} is rate limited; trying the next one", candidate->model);
    current = answer.error();
  }
  co_return current;
}

bool LlmCleanupJob::speculation_allowed() const { return rates_.has_budget(candidate_keys()); }

std::vector<std::string> LlmCleanupJob::candidate_keys() const {
  std::vector<std::string> keys{llm::rate_key(primary_.provider_id, primary_.model)};
  for (const llm::LlmConfig& fallback : fallbacks_) keys.push_back(llm::rate_key(fallback.provider_id, fallback.model));
  return keys;
}

std::shared_ptr<LlmCleanupJob> make_llm_cleanup_job(llm::LlmConfig primary, llm::RateLimitMemory& rates) {
  std::vector<llm::LlmConfig> fallbacks = llm::fallback_llm_configs(primary);
  return std::make_shared<LlmCleanupJob>(std::move(primary), std::move(fallbacks), rates);
}

}  // namespace quorvel::orvana::text
