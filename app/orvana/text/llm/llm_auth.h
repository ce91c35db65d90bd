#pragma once

// The clean-up provider's credentials on a request.

#include "net/http_request.h"
#include "orvana/text/llm/llm_config.h"

namespace quorvel::orvana::text::llm {

// OpenAI-compatible: "Authorization: Bearer <key>" when the key is not empty. Anthropic:
// "x-api-key: <key>" (even when empty) and "anthropic-version: 2023-06-01". Credentials are
// sensitive (never shown, never sent to another origin) and never go over plain http to another
// machine; a key that cannot be a header value makes the request fail when sent, before any
// byte leaves. In both cases the request names the reason, never the key.
net::HttpRequest apply_llm_auth(net::HttpRequest request, const LlmConfig& config);

}  // namespace quorvel::orvana::text::llm
