#include "orvana/text/llm/llm_presets.h"

#include <array>
#include <string>

namespace quorvel::orvana::text::llm {

namespace {

using Style = LlmApiStyle;

constexpr std::array<LlmProviderPreset, 7> kPresets{{
    {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", Style::OpenAiCompatible, "gpt-oss-120b", "low", true,
     "CEREBRAS_API_KEY", false},
    {"groq", "Groq", "https://api.groq.com/openai/v1", Style::OpenAiCompatible, "qwen/qwen3.8-27b", "low", true,
     "GROQ_API_KEY", false},
    {"anthropic", "Anthropic (Claude)", "https://api.anthropic.com/v1", Style::Anthropic, "claude-haiku-5-5",
     std::nullopt, false, "ANTHROPIC_API_KEY", false},
    {"openai", "OpenAI", "https://api.openai.com/v1", Style::OpenAiCompatible, "", std::nullopt, false,
     "OPENAI_API_KEY", false},
    {"deepseek", "DeepSeek", "https://api.deepseek.com", Style::OpenAiCompatible, "deepseek-chat", std::nullopt,
     true, "DEEPSEEK_API_KEY", false},
    {"dashscope", "阿里云百炼 (Qwen)", "https://dashscope.aliyuncs.com/compatible-mode/v1", Style::OpenAiCompatible,
     "", std::nullopt, true, "DASHSCOPE_API_KEY", false},
    {"custom", "Custom (OpenAI-compatible)", "http://localhost:11434/v1", Style::OpenAiCompatible, "", std::nullopt,
     true, std::nullopt, true},
}};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

core::json::Json optional_text(const std::optional<std::string_view>& value) {
  if (!value) return nullptr;
  return std::string(*value);
}

}  // namespace

std::span<const LlmProviderPreset> llm_presets() { return kPresets; }

const LlmProviderPreset* find_llm_preset(std::string_view id) {
  for (const LlmProviderPreset& preset : kPresets) {
    if (preset.id == id) return &preset;
  }
  return nullptr;
}

std::optional<std::string_view> reasoning_effort_for(const LlmProviderPreset& preset, std::string_view model) {
  const std::string m = lower_ascii(model);
  if (m.find("gpt-oss") != std::string::npos) return "low";
  if (preset.id == "groq" && m.find("qwen3") != std::string::npos) return "none";
  if (preset.api_style == LlmApiStyle::Anthropic) return preset.reasoning_effort;
  return std::nullopt;
}

std::string_view llm_api_style_name(LlmApiStyle style) {
  return style == LlmApiStyle::Anthropic ? "anthropic" : "open_ai_compatible";
}

core::json::Json llm_preset_json(const LlmProviderPreset& preset) {
  core::json::Json out = core::json::Json::object();
  out["id"] = std::string(preset.id);
  out["label"] = std::string(preset.label);
  out["base_url"] = std::string(preset.base_url);
  out["api_style"] = std::string(llm_api_style_name(preset.api_style));
  out["default_model"] = std::string(preset.default_model);
  out["reasoning_effort"] = optional_text(preset.reasoning_effort);
  out["supports_temperature"] = preset.supports_temperature;
  out["env_var"] = optional_text(preset.env_var);
  out["base_url_editable"] = preset.base_url_editable;
  return out;
}

core::json::Json llm_presets_json() {
  core::json::Json out = core::json::Json::array();
  for (const LlmProviderPreset& preset : kPresets) out.push_back(llm_preset_json(preset));
  return out;
}

}  // namespace quorvel::orvana::text::llm
