#include "orvana/text/llm/llm_request.h"

#include <algorithm>
#include <optional>

#include "cloud/cloud_request.h"
#include "core/json_value.h"
#include "core/task.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"
#include "orvana/text/llm/llm_auth.h"
#include "orvana/text/llm/llm_log.h"
#include "orvana/text/llm/llm_url.h"
#include "orvana/text/llm/redact_api_keys.h"
#include "orvana/text/unicode_trim.h"
#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text::llm {

namespace {

namespace json = core::json;

json::Json request_body(const LlmConfig& config, const std::string& system_prompt, const std::string& user_message,
                        std::uint32_t max_tokens) {
  json::Json body = json::Json::object();
  body["model"] = config.model;
  if (config.api_style == LlmApiStyle::Anthropic) {
    body["max_tokens"] = max_tokens;
    body["system"] = system_prompt;
    body["messages"] = json::Json::array({json::Json{{"role", "user"}, {"content", user_message}}});
    body["thinking"] = json::Json{{"type", "disabled"}};
    return body;
  }
  body["messages"] = json::Json::array({json::Json{{"role", "system"}, {"content", system_prompt}},
                                        json::Json{{"role", "user"}, {"content", user_message}}});
  body["stream"] = false;
  body["max_tokens"] = max_tokens;
  if (config.supports_temperature) body["temperature"] = 0;
  if (config.reasoning_effort) body["reasoning_effort"] = *config.reasoning_effort;
  if (config.provider_id == "dashscope") body["enable_thinking"] = false;
  return body;
}

// The transport's description without the request's URL (which may carry query parameters).
std::string without_url(std::string message, const std::string& url) {
  auto erase_all = [&message](std::string_view part) {
    if (part.empty()) return;
    for (std::size_t at = message.find(part); at != std::string::npos; at = message.find(part, at)) {
      message.erase(at, part.size());
    }
  };
  erase_all(url);
  if (auto query = url.find_first_of("?#"); query != std::string::npos) erase_all(std::string_view(url).substr(query));
  return message;
}

// A header value shown in a log line: only when every byte is a tab or visible ASCII.
std::string printable_header(const std::optional<std::string>& value) {
  if (!value) return "-";
  const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  return printable ? *value : "-";
}

LlmError status_error(int status, const std::string& redacted_body) {
  const std::string text = net::status_text(status) + ": " + redacted_body;
  if (status == 401 || status == 403) return LlmError::unauthorized(redacted_body);
  if (status == 402 || status == 429) return LlmError::quota(redacted_body);
  if (status == 408 || (status >= 500 && status <= 599)) return LlmError::network(text);
  return LlmError::provider(text);
}

}  // namespace

std::uint32_t cleanup_max_tokens(std::string_view transcript, bool with_reasoning) {
  std::uint64_t characters = 0;
  for (std::size_t at = 0; at < transcript.size(); at += utf8_char_at(transcript, at).length) ++characters;
  auto tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(2 * characters, 256), 8000));
  return with_reasoning ? tokens + 384 : tokens;
}

core::Task<LlmAnswer> request_llm_cleanup(LlmConfig config, std::string system_prompt, std::string user_message,
                                          std::uint32_t max_tokens, RateLimitMemory& rates) {
  if (config.api_key.empty() && config.provider_id != "custom") co_return LlmError::missing_api_key();
  if (trim_unicode_whitespace(config.model).empty()) co_return LlmError::not_configured("no model selected");

  const std::string path = config.api_style == LlmApiStyle::Anthropic ? "messages" : "chat/completions";
  net::HttpRequest request = cloud::client_request("POST", join_url(config.base_url, path));
  request = cloud::with_json_body(std::move(request), request_body(config, system_prompt, user_message, max_tokens));
  request = apply_llm_auth(std::move(request), config);
  request.timeout = config.timeout;
  const std::string url = request.url;

  auto pending = net::shared_http_client().send(std::move(request));
  net::HttpResult<net::HttpResponse> reply = co_await std::move(pending);
  if (!reply) {
    const net::HttpError& error = reply.error();
    if (error.kind == net::HttpErrorKind::Timeout || error.kind == net::HttpErrorKind::Stalled) {
      co_return LlmError::timeout();
    }
    co_return LlmError::network(without_url(error.message, url));
  }

  const net::HttpResponse& response = reply.value();
  const std::string key = rate_key(config.provider_id, config.model);
  if (response.status() < 200 || response.status() > 299) {
    const std::string body = redact_api_keys(response.body, config.api_key);
    const std::optional<std::string> retry_after = response.head.headers.get("retry-after");
    kLlmLog.warn("LLM {} ({}) returned {}: {} (retry-after: {})", config.provider_id, config.model,
                 net::status_text(response.status()), body, printable_header(retry_after));
    if (response.status() == 429 || response.status() == 402) {
      rates.record_rate_limit(key, retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
    }
    co_return status_error(response.status(), body);
  }

  CleanupReply decoded = decode_cleanup_reply(config.api_style, response.body);
  if (!decoded) co_return decoded.error();
  const CleanupAnswer& answer = decoded.value();
  if (answer.usage) {
    kLlmLog.debug("LLM usage: prompt={} completion={} tokens", answer.usage->prompt_tokens,
                  answer.usage->completion_tokens);
  }
  const std::optional<std::string> remaining = response.head.headers.get("x-ratelimit-remaining-tokens");
  rates.record_llm_success(key, remaining ? std::optional<std::string_view>(*remaining) : std::nullopt, answer.usage);
  co_return answer.text;
}

}  // namespace quorvel::orvana::text::llm
