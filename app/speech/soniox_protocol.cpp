#include "speech/soniox_protocol.h"

#include <set>

#include "cloud/env_text.h"
#include "core/json_value.h"
#include "core/utf8.h"

namespace quorvel::speech {

namespace json = core::json;

namespace {

constexpr std::size_t kMaxTermChars = 80;
constexpr std::size_t kTermBudget = 6000;
constexpr std::size_t kTermOverhead = 4;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint64_t> status_of(const json::Value& code) {
  if (code.is_number()) {
    if (code.number_class() == json::NumberClass::Unsigned) return code.as_unsigned();
    return std::nullopt;
  }
  if (!code.is_string()) return std::nullopt;
  std::string_view text = code.as_string();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> optional_string(const json::StructReader& r, std::string_view field) {
  if (const auto* v = json::non_null(r.optional(field))) return json::read_string(*v);
  return std::nullopt;
}

std::optional<std::uint64_t> optional_u64(const json::StructReader& r, std::string_view field) {
  if (const auto* v = json::non_null(r.optional(field))) return json::read_u64(*v);
  return std::nullopt;
}

SonioxToken decode_token(const json::Value& v) {
  json::StructReader r(v, "struct Token",
                       {"text", "start_ms", "end_ms", "confidence", "is_final", "translation_status", "language"});
  SonioxToken t;
  t.text = json::read_string(r.required("text"));
  t.start_ms = optional_u64(r, "start_ms");
  t.end_ms = optional_u64(r, "end_ms");
  if (const auto* c = json::non_null(r.optional("confidence"))) t.confidence = json::read_f64(*c);
  if (const auto* f = json::non_null(r.optional("is_final"))) t.is_final = json::read_bool(*f);
  t.translation_status = optional_string(r, "translation_status");
  t.language = optional_string(r, "language");
  return t;
}

}  // namespace

std::vector<std::string> soniox_context_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  std::size_t cost = 0;
  for (const std::string& term : terms) {
    const std::string_view trimmed = cloud::trim_unicode_whitespace(term);
    if (trimmed.empty() || core::utf8_code_points(trimmed) > kMaxTermChars) continue;
    if (!seen.insert(ascii_lower(trimmed)).second) continue;
    const std::size_t term_cost = trimmed.size() + kTermOverhead;
    if (cost + term_cost > kTermBudget) break;
    cost += term_cost;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::string soniox_config_message(std::string_view model, const std::vector<std::string>& language_hints,
                                  const std::vector<std::string>& terms) {
  json::Json config = json::Json::object();
  config["audio_format"] = "pcm_s16le";
  config["client_reference_id"] = "quorvel";
  const auto kept = soniox_context_terms(terms);
  if (!kept.empty()) config["context"] = json::Json{{"terms", kept}};
  config["enable_endpoint_detection"] = true;
  config["language_hints"] = language_hints;
  config["max_endpoint_delay_ms"] = 500;
  config["model"] = std::string(model);
  config["num_channels"] = 1;
  config["sample_rate"] = 16000;
  return config.dump();
}

SonioxResponse decode_soniox_reply(std::string_view text) {
  const json::Value v = json::parse(text);
  json::StructReader r(v, "struct SonioxResponse",
                       {"tokens", "finished", "error_code", "error_type", "error_message", "quorvel_notice",
                        "max_audio_ms"});
  SonioxResponse out;
  if (const auto* tokens = json::non_null(r.optional("tokens"))) {
    for (const json::Value& t : json::read_array(*tokens)) out.tokens.push_back(decode_token(t));
  }
  if (const auto* f = json::non_null(r.optional("finished"))) out.finished = json::read_bool(*f);
  if (const auto* code = json::non_null(r.optional("error_code"))) {
    if (!code->is_number() && !code->is_string()) json::fail_invalid_type(*code, "a number or a string");
    out.error_code = *code;
  }
  out.error_type = optional_string(r, "error_type");
  out.error_message = optional_string(r, "error_message");
  out.quorvel_notice = optional_string(r, "quorvel_notice");
  out.max_audio_ms = optional_u64(r, "max_audio_ms");
  return out;
}

SpeechProviderError provider_error_from_status(std::optional<std::uint64_t> status, std::string_view kind,
                                               const std::optional<std::string>& message) {
  std::string text(kind);
  if (message && !message->empty()) text += ": " + *message;
  if (!status) return SpeechProviderError::provider(std::move(text));
  switch (*status) {
    case 401:
    case 403: return SpeechProviderError::unauthorized(std::move(text));
    case 402:
    case 429: return SpeechProviderError::quota(std::move(text));
    case 408:
    case 500:
    case 502:
    case 503:
    case 504: return SpeechProviderError::network(std::move(text));
    default: return SpeechProviderError::provider(std::move(text));
  }
}

std::optional<SpeechProviderError> soniox_response_error(const SonioxResponse& reply) {
  if (!reply.error_code && !reply.error_type) return std::nullopt;
  const std::optional<std::uint64_t> status = reply.error_code ? status_of(*reply.error_code) : std::nullopt;
  return provider_error_from_status(status, reply.error_type.value_or("error"), reply.error_message);
}

std::string soniox_relay_url(std::string_view api_base) {
  std::string url;
  if (api_base.starts_with("https://")) {
    url = "wss://" + std::string(api_base.substr(8));
  } else if (api_base.starts_with("http://")) {
    url = "ws://" + std::string(api_base.substr(7));
  } else {
    url = std::string(api_base);
  }
  return url + "/v1/stt/stream";
}

}  // namespace quorvel::speech
