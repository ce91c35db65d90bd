#pragma once

// The built-in clean-up providers: a static table in the order the web UI lists them, and the
// rule that picks the reasoning effort sent with a model.

#include <optional>
#include <span>
#include <string_view>

#include "core/json_value.h"
#include "orvana/text/llm/cleanup_reply.h"

namespace quorvel::orvana::text::llm {

struct LlmProviderPreset {
  std::string_view id;
  std::string_view label;
  std::string_view base_url;  // without a trailing "/"
  LlmApiStyle api_style;
  std::string_view default_model;  // empty: the user must choose one
  std::optional<std::string_view> reasoning_effort;
  bool supports_temperature;
  std::optional<std::string_view> env_var;  // the usual variable that overrides the stored key
  bool base_url_editable;                   // the custom base URL setting replaces base_url
};

// cerebras, groq, anthropic, openai, deepseek, dashscope, custom.
std::span<const LlmProviderPreset> llm_presets();

// Exact, case-sensitive match of a preset id.
const LlmProviderPreset* find_llm_preset(std::string_view id);

// "low" for any model whose name contains "gpt-oss" (ASCII case ignored); "none" for a "qwen3"
// model on groq; the preset's own value only for the Anthropic dialect; else none.
std::optional<std::string_view> reasoning_effort_for(const LlmProviderPreset& preset, std::string_view model);

// "open_ai_compatible" or "anthropic".
std::string_view llm_api_style_name(LlmApiStyle style);

// A preset as the web UI receives it, its nine fields in table order.
core::json::Json llm_preset_json(const LlmProviderPreset& preset);
// Every preset, in table order.
core::json::Json llm_presets_json();

}  // namespace quorvel::orvana::text::llm
