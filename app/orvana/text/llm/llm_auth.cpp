#include "orvana/text/llm/llm_auth.h"

#include "cloud/cloud_request.h"

namespace quorvel::orvana::text::llm {

net::HttpRequest apply_llm_auth(net::HttpRequest request, const LlmConfig& config) {
  if (config.api_style == LlmApiStyle::Anthropic) {
    cloud::add_credential(request, "x-api-key", config.api_key);
    request.set_header("anthropic-version", "2023-06-01");
  } else if (!config.api_key.empty()) {
    cloud::add_credential(request, "Authorization", "Bearer " + config.api_key);
  }
  return request;
}

}  // namespace quorvel::orvana::text::llm
