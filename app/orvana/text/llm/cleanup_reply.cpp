#include "orvana/text/llm/cleanup_reply.h"

#include <stdexcept>
#include <vector>

#include "core/json.h"

namespace quorvel::orvana::text::llm {

namespace {

namespace json = core::json;

constexpr std::string_view kUnparseable = "unparseable response";
constexpr std::string_view kTruncated = "output truncated (max_tokens)";

// The member's text; none when absent or null.
std::optional<std::string> optional_text(const json::Value* value) {
  if (const json::Value* present = json::non_null(value)) return json::read_string(*present);
  return std::nullopt;
}

// A count that defaults to 0 when absent; null is a wrong type.
std::uint32_t count_or_zero(const json::Value* value) { return value ? json::read_u32(*value) : 0; }

std::optional<LlmUsage> read_usage(const json::Value* value, std::string_view prompt_member,
                                   std::string_view completion_member, const char* record) {
  const json::Value* present = json::non_null(value);
  if (!present) return std::nullopt;
  json::StructReader usage(*present, record, {prompt_member, completion_member});
  return LlmUsage{count_or_zero(usage.optional(prompt_member)), count_or_zero(usage.optional(completion_member))};
}

struct OpenAiReply {
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
  bool has_choice = false;
  std::optional<LlmUsage> usage;
};

OpenAiReply read_openai(const json::Value& root) {
  json::StructReader response(root, "struct OaResponse", {"choices", "usage"});
  OpenAiReply reply;
  const auto& choices = json::read_array(response.required("choices"));
  // Every choice must decode, though only the first is used.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    json::StructReader choice(choices[i], "struct OaChoice", {"message", "finish_reason"});
    json::StructReader message(choice.required("message"), "struct OaChoiceMessage", {"content"});
    auto content = optional_text(message.optional("content"));
    auto finish_reason = optional_text(choice.optional("finish_reason"));
    if (i == 0) {
      reply.has_choice = true;
      reply.content = std::move(content);
      reply.finish_reason = std::move(finish_reason);
    }
  }
  reply.usage = read_usage(response.optional("usage"), "prompt_tokens", "completion_tokens", "struct OaUsage");
  return reply;
}

struct AnthropicReply {
  std::string text;
  std::optional<std::string> stop_reason;
  std::optional<LlmUsage> usage;
};

AnthropicReply read_anthropic(const json::Value& root) {
  json::StructReader response(root, "struct AnthropicResponse", {"content", "stop_reason", "usage"});
  AnthropicReply reply;
  if (const json::Value* content = response.optional("content")) {
    for (const json::Value& block_value : json::read_array(*content)) {
      json::StructReader block(block_value, "struct AnthropicBlock", {"type", "text"});
      const std::string& type = json::read_string(block.required("type"));
      const auto text = optional_text(block.optional("text"));
      if (type == "text" && text) reply.text += *text;
    }
  }
  reply.stop_reason = optional_text(response.optional("stop_reason"));
  reply.usage = read_usage(response.optional("usage"), "input_tokens", "output_tokens", "struct AnthropicUsage");
  return reply;
}

LlmError unparseable() { return LlmError::provider(std::string(kUnparseable)); }

}  // namespace

CleanupReply decode_cleanup_reply(LlmApiStyle style, std::string_view body) {
  if (style == LlmApiStyle::OpenAiCompatible) {
    OpenAiReply reply;
    try {
      reply = read_openai(json::parse(body));
    } catch (const std::exception&) {
      return unparseable();
    }
    if (!reply.has_choice) return LlmError::provider("no choices in response");
    if (reply.finish_reason == "length") return LlmError::provider(std::string(kTruncated));
    return CleanupAnswer{reply.content.value_or(std::string()), reply.usage};
  }
  AnthropicReply reply;
  try {
    reply = read_anthropic(json::parse(body));
  } catch (const std::exception&) {
    return unparseable();
  }
  if (reply.stop_reason == "refusal") return LlmError::refused();
  if (reply.stop_reason == "max_tokens") return LlmError::provider(std::string(kTruncated));
  return CleanupAnswer{std::move(reply.text), reply.usage};
}

}  // namespace quorvel::orvana::text::llm
