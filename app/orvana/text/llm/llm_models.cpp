#include "orvana/text/llm/llm_models.h"

#include <algorithm>

#include "cloud/cloud_request.h"
#include "core/log.h"
#include "core/task.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"
#include "orvana/text/llm/llm_auth.h"
#include "orvana/text/llm/llm_url.h"
#include "orvana/text/llm/redact_api_keys.h"

namespace quorvel::orvana::text::llm {

namespace {

namespace json = core::json;
constexpr core::log::Logger kOrvanaCommandsLog{"quorvel_lib::orvana::commands"};

}  // namespace

std::vector<std::string> model_ids(const json::Value& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  const json::Value* data = reply.find("data");
  if (data == nullptr || !data->is_array()) return ids;
  for (const json::Value& item : data->items()) {
    if (!item.is_object()) continue;
    if (const json::Value* id = item.find("id"); id != nullptr && id->is_string()) ids.push_back(id->as_string());
  }
  return ids;
}

core::Task<LlmModelList> list_llm_models(LlmConfig config, std::chrono::milliseconds time_limit) {
  net::HttpRequest request = cloud::client_request("GET", join_url(config.base_url, "models"));
  request = apply_llm_auth(std::move(request), config);
  request.timeout = time_limit;

  auto pending = net::shared_http_client().send(std::move(request));
  net::HttpResult<net::HttpResponse> reply = co_await std::move(pending);
  if (!reply) co_return "network error during cleanup: " + reply.error().message;

  const net::HttpResponse& response = reply.value();
  const int status = response.status();
  if (status < 200 || status > 299) {
    const std::string body = redact_api_keys(response.body, config.api_key);
    kOrvanaCommandsLog.warn("Model list of {} answered {}: {}", config.provider_id, net::status_text(status),
                            body);
    if (status == 401 || status == 403) co_return "cleanup provider rejected the API key: " + body;
    co_return "cleanup provider error: " + net::status_text(status) + ": " + body;
  }
  std::vector<std::string> ids;
  try {
    ids = model_ids(json::parse(response.body));
  } catch (const json::Error&) {
    co_return std::string("cleanup provider error: unparseable model list");
  }
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace quorvel::orvana::text::llm
