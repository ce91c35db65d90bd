#pragma once

// Decoding the body of a successful clean-up reply in the request's dialect into the answer
// text, exactly as the provider sent it, and the token usage.
//
//   auto reply = decode_cleanup_reply(LlmApiStyle::OpenAiCompatible, body);
//   if (reply) use(reply.value().text); else report(reply.error());   // LlmError

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "orvana/text/llm/llm_error.h"

namespace quorvel::orvana::text::llm {

enum class LlmApiStyle { OpenAiCompatible, Anthropic };

struct LlmUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  bool operator==(const LlmUsage&) const = default;
};

struct CleanupAnswer {
  std::string text;
  std::optional<LlmUsage> usage;
  bool operator==(const CleanupAnswer&) const = default;
};

using CleanupReply = core::Result<CleanupAnswer, LlmError>;

// Any body that is not the dialect's reply record gives Provider("unparseable response").
CleanupReply decode_cleanup_reply(LlmApiStyle style, std::string_view body);

}  // namespace quorvel::orvana::text::llm
