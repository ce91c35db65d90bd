#include "orvana/text/cloud_cleanup_job.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cloud/cloud_request.h"
#include "cloud/send_cloud_request.h"
#include "core/json.h"
#include "core/task.h"
#include "orvana/text/llm/llm_config.h"

namespace quorvel::orvana::text {

namespace {

namespace json = core::json;
using llm::LlmError;

std::string decode_cleanup_reply(const json::Value& value) {
  json::StructReader r(value, "struct CleanupResponse", {"text"});
  return json::read_string(r.required("text"));
}

LlmError cleanup_error(const cloud::CloudError& error) {
  const int status = error.status;
  if (status == 0) return error.kind == "timeout" ? LlmError::timeout() : LlmError::network(error.message);
  if (status == 401 || status == 403) return LlmError::unauthorized(error.kind);
  if (status == 402 || status == 429) return LlmError::quota(error.kind);
  if (status == 409) return LlmError::not_configured(error.kind);
  if (status >= 500 && status <= 599) return LlmError::network(error.kind);
  return LlmError::provider(error.kind);
}

}  // namespace

CloudCleanupJob::CloudCleanupJob(HostedRequest hosted, std::chrono::milliseconds timeout, settings::EnvLookup env,
                                 net::HttpClient& client)
    : hosted_(std::move(hosted)),
      timeout_(std::clamp(timeout, llm::kMinCleanupTimeout, llm::kMaxCleanupTimeout)),
      env_(std::move(env)),
      client_(client) {}

core::Task<CleanupResult> CloudCleanupJob::clean(CleanupRequest request) {
  const std::optional<std::string> session_id = hosted_.slot ? hosted_.slot->session_id() : std::nullopt;
  if (!session_id) co_return LlmError::not_configured("no cloud session");
  json::Json glossary = json::Json::array();
  for (const auto& term : request.terms) glossary.push_back(term);
  json::Json body = json::Json::object();
  body["glossary"] = std::move(glossary);
  body["mode"] = std::string(settings::enum_name(request.mode));
  body["session_id"] = *session_id;
  body["transcript"] = std::move(request.text);
  net::HttpRequest post = cloud::with_json_body(cloud::cloud_request("/v1/cleanup", hosted_.token, env_), body);
  auto pending = cloud::send_cloud_request_as<std::string>(std::move(post), timeout_, decode_cleanup_reply, client_);
  cloud::CloudResult<std::string> reply = co_await std::move(pending);
  if (!reply) co_return cleanup_error(reply.error());
  co_return std::move(reply).value();
}

}  // namespace quorvel::orvana::text
