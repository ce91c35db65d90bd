#include "cloud/account_status.h"

#include "cloud/api_base.h"
#include "cloud/cloud_request.h"
#include "cloud/secrets.h"
#include "cloud/send_cloud_request.h"
#include "core/json_decode.h"
#include "core/task.h"

namespace quorvel::cloud {

namespace json = core::json;

namespace {

std::optional<std::string> optional_text(const json::StructReader& r, std::string_view field) {
  if (const json::Value* v = json::non_null(r.optional(field))) return json::read_string(*v);
  return std::nullopt;
}

TrialUsage decode_trial(const json::Value& value) {
  json::StructReader r(value, "struct TrialUsage", {"status", "granted_ms", "used_ms", "remaining_ms", "release_at"});
  TrialUsage t;
  t.status = json::read_string(r.required("status"));
  t.granted_ms = json::read_u64(r.required("granted_ms"));
  t.used_ms = json::read_u64(r.required("used_ms"));
  t.remaining_ms = json::read_u64(r.required("remaining_ms"));
  if (const json::Value* v = json::non_null(r.optional("release_at"))) t.release_at = json::read_u64(*v);
  return t;
}

ProUsage decode_pro(const json::Value& value) {
  json::StructReader r(value, "struct ProUsage",
                       {"interval", "status", "cancel_at_period_end", "period_start", "resets_at", "granted_ms",
                        "used_ms", "remaining_ms"});
  ProUsage p;
  p.interval = json::read_string(r.required("interval"));
  p.status = json::read_string(r.required("status"));
  p.cancel_at_period_end = json::read_bool(r.required("cancel_at_period_end"));
  p.period_start = json::read_u64(r.required("period_start"));
  p.resets_at = json::read_u64(r.required("resets_at"));
  p.granted_ms = json::read_u64(r.required("granted_ms"));
  p.used_ms = json::read_u64(r.required("used_ms"));
  p.remaining_ms = json::read_u64(r.required("remaining_ms"));
  return p;
}

HostedAvailability decode_hosted(const json::Value& value) {
  json::StructReader r(value, "struct HostedAvailability", {"available", "reason"});
  return HostedAvailability{json::read_bool(r.required("available")), optional_text(r, "reason")};
}

DeviceInfo decode_device(const json::Value& value) {
  json::StructReader r(value, "struct DeviceInfo", {"id", "name", "current"});
  DeviceInfo d;
  d.id = json::read_string(r.required("id"));
  d.name = optional_text(r, "name");
  d.current = json::read_bool(r.required("current"));
  return d;
}

DeviceSummary decode_devices(const json::Value& value) {
  json::StructReader r(value, "struct DeviceSummary", {"max", "used", "list"});
  DeviceSummary s;
  s.max = json::read_u32(r.required("max"));
  s.used = json::read_u32(r.required("used"));
  for (const json::Value& item : json::read_array(r.required("list"))) s.list.push_back(decode_device(item));
  return s;
}

PlanLimits decode_limits(const json::Value& value) {
  json::StructReader r(value, "struct PlanLimits", {"max_dictation_seconds"});
  return PlanLimits{json::read_u32(r.required("max_dictation_seconds"))};
}

json::Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return json::Json(*value);
}

}  // namespace

AccountStatus decode_account_status(const json::Value& value) {
  json::StructReader r(value, "struct AccountStatus",
                       {"email", "plan", "trial", "pro", "hosted", "devices", "limits", "payments_enabled"});
  AccountStatus s;
  s.email = json::read_string(r.required("email"));
  s.plan = json::read_string(r.required("plan"));
  s.trial = decode_trial(r.required("trial"));
  if (const json::Value* pro = json::non_null(r.optional("pro"))) s.pro = decode_pro(*pro);
  s.hosted = decode_hosted(r.required("hosted"));
  s.devices = decode_devices(r.required("devices"));
  s.limits = decode_limits(r.required("limits"));
  s.payments_enabled = json::read_bool(r.required("payments_enabled"));
  return s;
}

json::Json account_status_json(const AccountStatus& s) {
  json::Json pro = nullptr;
  if (s.pro) {
    const ProUsage& p = *s.pro;
    pro = json::Json{{"interval", p.interval},         {"status", p.status},
                     {"cancel_at_period_end", p.cancel_at_period_end},
                     {"period_start", p.period_start}, {"resets_at", p.resets_at},
                     {"granted_ms", p.granted_ms},     {"used_ms", p.used_ms},
                     {"remaining_ms", p.remaining_ms}};
  }
  json::Json devices = json::Json::array();
  for (const DeviceInfo& d : s.devices.list) {
    devices.push_back(json::Json{{"id", d.id}, {"name", optional_json(d.name)}, {"current", d.current}});
  }
  return json::Json{
      {"email", s.email},
      {"plan", s.plan},
      {"trial", json::Json{{"status", s.trial.status},
                           {"granted_ms", s.trial.granted_ms},
                           {"used_ms", s.trial.used_ms},
                           {"remaining_ms", s.trial.remaining_ms},
                           {"release_at", optional_json(s.trial.release_at)}}},
      {"pro", std::move(pro)},
      {"hosted", json::Json{{"available", s.hosted.available}, {"reason", optional_json(s.hosted.reason)}}},
      {"devices", json::Json{{"max", s.devices.max}, {"used", s.devices.used}, {"list", std::move(devices)}}},
      {"limits", json::Json{{"max_dictation_seconds", s.limits.max_dictation_seconds}}},
      {"payments_enabled", s.payments_enabled},
  };
}

core::Task<CloudResult<std::optional<AccountStatus>>> fetch_account_status(
    std::shared_ptr<platform::keychain::Keychain> keychain, settings::EnvLookup env, net::HttpClient& client) {
  const std::optional<std::string> token = keychain ? read_account_token(*keychain) : std::nullopt;
  if (!token) co_return std::optional<AccountStatus>{};
  net::HttpRequest request = client_request("GET", cloud_api_base(env) + "/v1/me");
  add_credential(request, "Authorization", "Bearer " + *token);
  auto pending = send_cloud_request_as<AccountStatus>(std::move(request), kAccountStatusTimeLimit,
                                                       decode_account_status, client);
  CloudResult<AccountStatus> reply = co_await std::move(pending);
  if (reply) co_return std::optional<AccountStatus>(std::move(reply).value());
  if (reply.error().status != 401) co_return reply.error();
  // The service no longer knows this device: it is signed out here too.
  delete_secret(*keychain, kAccountSecretId);
  co_return std::optional<AccountStatus>{};
}

}  // namespace quorvel::cloud
