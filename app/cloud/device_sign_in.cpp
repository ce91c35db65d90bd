#include "cloud/device_sign_in.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>

#include "cloud/api_base.h"
#include "cloud/cloud_request.h"
#include "cloud/env_text.h"
#include "cloud/product_site.h"
#include "cloud/secrets.h"
#include "cloud/send_cloud_request.h"
#include "core/json_decode.h"
#include "core/log.h"
#include "core/runtime.h"
#include "events/event_emitters.h"
#include "net/shared_http_client.h"
#include "quorvel/version.h"
#include "settings/settings_store.h"

namespace quorvel::cloud {

namespace json = core::json;

namespace {

constexpr core::log::Logger kLog{"quorvel_lib::orvana::commands"};

net::HttpClient& client_of(const SignInServices& services) {
  return services.client ? *services.client : net::shared_http_client();
}

std::optional<std::string> host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
  std::string text(name.data());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

json::Json sign_in_started_json(const SignInStarted& started) {
  return json::Json{{"user_code", started.user_code}, {"verification_url", started.verification_url}};
}

DeviceStart decode_device_start(const json::Value& value) {
  json::StructReader r(value, "struct DeviceStart",
                       {"device_code", "user_code", "verification_uri_complete", "expires_in", "interval"});
  DeviceStart s;
  s.device_code = json::read_string(r.required("device_code"));
  s.user_code = json::read_string(r.required("user_code"));
  s.verification_uri_complete = json::read_string(r.required("verification_uri_complete"));
  s.expires_in = json::read_u64(r.required("expires_in"));
  s.interval = json::read_u64(r.required("interval"));
  return s;
}

DevicePoll decode_device_poll(const json::Value& value) {
  json::StructReader r(value, "struct DevicePoll", {"status", "access_token"});
  DevicePoll p;
  p.status = json::read_string(r.required("status"));
  if (const json::Value* token = json::non_null(r.optional("access_token"))) p.access_token = json::read_string(*token);
  return p;
}

std::chrono::seconds poll_interval(std::uint64_t asked_seconds) {
  const auto shortest = static_cast<std::uint64_t>(kShortestPollInterval.count());
  const auto longest = static_cast<std::uint64_t>(kLongestPollInterval.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(asked_seconds, shortest, longest)));
}

std::string device_name(const settings::EnvLookup& env) {
  if (auto name = env("COMPUTERNAME"); name && is_valid_utf8(*name)) return *name;
  return host_name().value_or("Linux PC");
}

std::shared_ptr<DeviceSignIn> DeviceSignIn::of(const core::AppHandle& app) {
  if (auto existing = app.try_state<DeviceSignIn>()) return existing;
  app.manage(std::make_shared<DeviceSignIn>());  // a concurrent first use may have won
  return app.state<DeviceSignIn>();
}

void DeviceSignIn::stop_attempts() { supersede(); }

std::uint64_t DeviceSignIn::supersede() {
  std::lock_guard lock(storing_);
  return ++generation_;
}

core::Task<CloudResult<SignInStarted>> DeviceSignIn::start(core::AppHandle app, SignInServices services) {
  // The exchange brings the account's token: like every credential, only over https or to this
  // machine.
  if (const std::string base = cloud_api_base(services.env); !carries_credentials_safely(base)) {
    kLog.warn("Sign-in refused: the cloud API base {} is neither HTTPS nor a loopback address", base);
    co_return CloudError{"insecure_api_base", "the sign-in is only sent over https or to this machine", 0};
  }
  // Saving keeps the install id a fresh store has just made up, which this request sends.
  const settings::AppSettings stored = settings::update_settings(app, [](settings::AppSettings&) {});
  const json::Json body{{"install_id", stored.install_id},
                        {"device_name", device_name(services.env)},
                        {"app_version", kVersion}};
  net::HttpRequest request = with_json_body(cloud_request("/v1/device/start", std::nullopt, services.env), body);
  auto pending = send_for_body(std::move(request), kSignInRequestTimeLimit, client_of(services));
  CloudResult<SuccessBody> reply = co_await std::move(pending);
  if (!reply) co_return reply.error();
  CloudResult<DeviceStart> decoded =
      decode_reply<DeviceStart>(reply.value().text, reply.value().status, decode_device_start);
  if (!decoded) co_return decoded.error();
  const DeviceStart offer = std::move(decoded).value();

  // The page comes from the service's reply: only the product site's own pages are opened.
  if (!is_service_address(offer.verification_uri_complete, product_site(services.env))) {
    kLog.warn("Sign-in refused: the verification page is not an https page of {}", product_site(services.env));
    co_return CloudError{"invalid_response", "verification page outside the product site",
                         static_cast<std::uint16_t>(reply.value().status)};
  }
  try {
    if (!services.open_page) throw std::runtime_error("no opener");
    services.open_page(offer.verification_uri_complete);
  } catch (const std::exception& e) {
    kLog.warn("Could not open the sign-in page: {}", e.what());
  }

  const auto longest = static_cast<std::uint64_t>(kLongestSignIn.count());
  const std::chrono::seconds lifetime(static_cast<std::int64_t>(std::min(offer.expires_in, longest)));
  Attempt attempt{.device_code = offer.device_code,
                  .deadline = app.clock().now() + lifetime,
                  .interval = poll_interval(offer.interval),
                  .generation = supersede()};
  app.runtime().spawn(poll(app, std::move(services), std::move(attempt)));
  co_return SignInStarted{offer.user_code, offer.verification_uri_complete};
}

core::Task<void> DeviceSignIn::poll(core::AppHandle app, SignInServices services, Attempt attempt) {
  // The attempt keeps its sign-in alive; the handle is the application's for as long as it polls.
  const std::shared_ptr<DeviceSignIn> self = shared_from_this();
  struct Ended {
    const std::function<void()>& tell;
    ~Ended() {
      if (tell) tell();
    }
  } ended{services.attempt_ended};
  core::Clock& clock = app.clock();
  while (clock.now() < attempt.deadline && current(attempt.generation)) {
    co_await clock.sleep_until(clock.now() + attempt.interval);
    // Superseded (a newer start, a sign-out, a withdrawn consent) while it waited: no more polls.
    if (!current(attempt.generation)) co_return;
    net::HttpRequest request = with_json_body(cloud_request("/v1/device/token", std::nullopt, services.env),
                                              json::Json{{"device_code", attempt.device_code}});
    auto pending = send_cloud_request_as<DevicePoll>(std::move(request), kSignInRequestTimeLimit,
                                                     decode_device_poll, client_of(services));
    CloudResult<DevicePoll> reply = co_await std::move(pending);
    // Superseded while the poll was out: its answer belongs to nobody.
    if (!current(attempt.generation)) co_return;
    if (!reply) {
      kLog.warn("Sign-in polling failed: {}", reply.error().display());
      if (reply.error().status == 0) continue;
      events::emit_account_changed(app, reply.error().kind);
      co_return;
    }
    const DevicePoll& answer = reply.value();
    if (answer.status == "pending") continue;
    if (answer.status == "approved") {
      finish_approved(app, services, attempt, answer.access_token);
    } else {
      events::emit_account_changed(app, answer.status);
    }
    co_return;
  }
}

void DeviceSignIn::finish_approved(const core::AppHandle& app, const SignInServices& services,
                                   const Attempt& attempt, const std::optional<std::string>& token) {
  if (!token || trim_unicode_whitespace(*token).empty()) {
    kLog.error("Sign-in approved without an access token");
    events::emit_account_changed(app, "missing_token");
    return;
  }
  {
    std::lock_guard lock(storing_);
    if (!current(attempt.generation)) return;
    std::optional<SecretError> failed = SecretError::store("no keychain");
    if (services.keychain) failed = write_secret(*services.keychain, kAccountSecretId, *token);
    if (failed) {
      kLog.error("Could not store the Quorvel sign-in: {}", failed->display());
      events::emit_account_changed(app, "store_failed");
      return;
    }
  }
  kLog.info("Signed in to Quorvel Cloud");
  events::emit_account_changed(app, "signed_in");
  if (services.after_sign_in) services.after_sign_in();
}

core::Task<void> DeviceSignIn::sign_out(core::AppHandle app, SignInServices services) {
  supersede();
  if (services.keychain) {
    if (const auto token = read_account_token(*services.keychain)) {
      net::HttpRequest request = with_json_body(cloud_request("/v1/devices/revoke", *token, services.env),
                                                json::Json::object());
      auto pending = send_for_body(std::move(request), kRevokeTimeLimit, client_of(services));
      co_await std::move(pending);  // best effort: the token goes either way
    }
    delete_secret(*services.keychain, kAccountSecretId);
  }
  events::emit_account_changed(app, "signed_out");
}

}  // namespace quorvel::cloud
