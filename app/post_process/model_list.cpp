#include "post_process/model_list.h"

#include <curl/curl.h>

#include "cloud/cloud_request.h"
#include "core/log.h"
#include "core/task.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"
#include "net/url_redaction.h"
#include "orvana/text/llm/redact_api_keys.h"
#include "orvana/text/unicode_trim.h"

namespace quorvel::post_process {

namespace {

namespace json = core::json;
constexpr core::log::Logger logger{"quorvel_lib::llm_client"};

std::string shown_url(const std::string& url) { return net::redact_url(url).value_or("<invalid URL>"); }

std::string kinds_of(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpErrorKind::InvalidRequest:
      return "builder";
    case net::HttpErrorKind::Network:
      if (error.curl_code == CURLE_COULDNT_CONNECT || error.curl_code == CURLE_COULDNT_RESOLVE_HOST ||
          error.curl_code == CURLE_COULDNT_RESOLVE_PROXY) {
        return "connect, request";
      }
      return "request";
    case net::HttpErrorKind::Timeout:
    case net::HttpErrorKind::Stalled:
      return "request, timeout";
    case net::HttpErrorKind::TooManyRedirects:
      return "redirect";
    case net::HttpErrorKind::Cancelled:
    case net::HttpErrorKind::Aborted:
      return "request";
  }
  return "unknown";
}

}  // namespace

std::string describe_request_error(std::string_view context, const net::HttpError& error, const std::string& url) {
  std::string text = std::string(context) + " (kind: " + kinds_of(error) + ", url: " + shown_url(url) + ")";
  if (!error.message.empty()) text += ": caused by: " + error.message;
  logger.error("{}", text);
  return text;
}

std::vector<std::string> model_names(const json::Value& reply) {
  std::vector<std::string> names;
  if (reply.is_object()) {
    const json::Value* data = reply.find("data");
    if (data == nullptr || !data->is_array()) return names;
    for (const json::Value& item : data->items()) {
      if (!item.is_object()) continue;
      if (const json::Value* id = item.find("id"); id != nullptr && id->is_string()) {
        names.push_back(id->as_string());
      } else if (const json::Value* name = item.find("name"); name != nullptr && name->is_string()) {
        names.push_back(name->as_string());
      }
    }
  } else if (reply.is_array()) {
    for (const json::Value& item : reply.items()) {
      if (item.is_string()) names.push_back(item.as_string());
    }
  }
  return names;
}

core::Task<ModelList> fetch_post_process_models(settings::AppSettings settings, std::string provider_id,
                                                std::chrono::milliseconds time_limit) {
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers) {
    if (p.id == provider_id) {
      provider = &p;
      break;
    }
  }
  if (provider == nullptr) co_return "Provider '" + provider_id + "' not found";
  if (provider->id == "apple_intelligence") co_return std::vector<std::string>{"Apple Intelligence"};

  std::string key;
  if (auto stored = settings.post_process_api_keys.find(provider->id); stored != settings.post_process_api_keys.end()) {
    key = stored->second;
  }
  if (orvana::text::trim_unicode_whitespace(key).empty() && provider->id != "custom") {
    co_return "API key is required for " + provider->label + ". Please add an API key to list available models.";
  }

  std::string base = provider->base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/models";
  logger.debug("Fetching models from: {}", shown_url(url));

  net::HttpRequest request = cloud::client_request("GET", url);
  request.set_header("Content-Type", "application/json");
  request.set_header("X-Title", "Quorvel");
  request.timeout = time_limit;
  if (!key.empty()) {
    const bool anthropic = provider->id == "anthropic";
    const std::string value = anthropic ? key : "Bearer " + key;
    if (auto problem = net::header_value_problem(value)) {
      co_return std::string(anthropic ? "Invalid API key header value: " : "Invalid authorization header value: ") +
          *problem;
    }
    if (anthropic) {
      cloud::add_credential(request, "x-api-key", key);
      request.set_header("anthropic-version", "2023-06-01");
    } else {
      cloud::add_credential(request, "Authorization", value);
    }
  }

  auto pending = net::shared_http_client().send(std::move(request));
  net::HttpResult<net::HttpResponse> reply = co_await std::move(pending);
  if (!reply) co_return describe_request_error("Failed to fetch models", reply.error(), url);
  const net::HttpResponse& response = reply.value();
  logger.debug("Model list response received with status {} from {}", response.status(), shown_url(url));

  if (response.status() < 200 || response.status() > 299) {
    co_return "Model list request failed (" + net::status_text(response.status()) +
        "): " + orvana::text::llm::redact_api_keys(response.body, key);
  }
  std::optional<json::Value> parsed;
  std::string parse_error;
  try {
    parsed = json::parse(response.body);
  } catch (const json::Error& error) {
    parse_error = error.what();
  }
  if (!parsed) {
    std::string text = "Failed to parse model list response (kind: decode): " + parse_error;
    logger.error("{}", text);
    co_return text;
  }
  co_return model_names(*parsed);
}

}  // namespace quorvel::post_process
