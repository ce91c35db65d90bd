#include "orvana/text/llm/llm_warmup.h"

#include "core/debug_text.h"
#include "core/task.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"
#include "orvana/text/llm/llm_auth.h"
#include "orvana/text/llm/llm_log.h"
#include "orvana/text/llm/llm_url.h"

namespace quorvel::orvana::text::llm {

namespace {}

core::Task<void> warm_llm_connection(LlmConfig config, std::chrono::milliseconds time_limit) {
  const auto started = std::chrono::steady_clock::now();
  net::HttpRequest request = apply_llm_auth(net::HttpRequest::get(join_url(config.base_url, "models")), config);
  request.timeout = time_limit;
  auto pending = net::shared_http_client().send(std::move(request));
  net::HttpResult<net::HttpResponse> reply = co_await std::move(pending);
  if (reply) {
    kLlmLog.debug("LLM connection warm ({}): {} in {}", config.provider_id,
                  net::status_text(reply.value().status()),
                  core::format_duration(std::chrono::steady_clock::now() - started));
  } else {
    kLlmLog.debug("LLM warm-up failed ({}): {}", config.provider_id, reply.error().message);
  }
}

}  // namespace quorvel::orvana::text::llm
