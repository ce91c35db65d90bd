#include "speech/connection_prewarm.h"

#include <string>
#include <utility>

#include "cloud/api_base.h"
#include "cloud/cloud_request.h"
#include "cloud/secrets.h"
#include "core/log.h"
#include "core/runtime.h"
#include "net/shared_http_client.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm/llm_warmup.h"
#include "platform/keychain/keychain.h"
#include "settings/privacy_notice.h"
#include "settings/settings_store.h"
#include "speech/soniox_client.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::speech {

namespace {

using settings::SpeechProviderId;

constexpr core::log::Logger kPrewarmLog{"quorvel_lib::speech::prewarm"};

StartedWarmups start_warmups(const core::AppHandle& app, const settings::EnvLookup& env) {
  StartedWarmups started;
  const auto store = app.try_state<settings::SettingsContext>();
  if (!store) return started;
  const settings::AppSettings settings = settings::load_settings(*store);
  if (!settings.prewarm_connections || !settings::privacy_notice_accepted(settings)) return started;
  const auto keychain = app.try_state<platform::keychain::Keychain>();
  if (!keychain) return started;

  switch (settings.speech_provider) {
    case SpeechProviderId::QuorvelCloud:
      if (cloud::read_account_token(*keychain)) started.cloud_health = app.runtime().spawn(check_cloud_health(env));
      return started;
    case SpeechProviderId::Soniox:
      if (const auto endpoints = app.try_state<SonioxEndpoints>(); endpoints && endpoints->direct) {
        if (auto key = cloud::read_api_key(*keychain, "soniox", "SONIOX_API_KEY", env)) {
          started.soniox = app.runtime().spawn(prewarm_soniox_connection(endpoints->direct, std::move(*key)));
        }
      }
      break;
    case SpeechProviderId::Local:
    case SpeechProviderId::GroqWhisper:
      break;
  }
  if (!settings.cleanup_enabled) return started;
  if (auto config = orvana::text::llm::resolve_llm_config(settings, *keychain, env)) {
    started.cleanup = app.runtime().spawn(orvana::text::llm::warm_llm_connection(std::move(*config)));
  }
  return started;
}

std::string started_names(const StartedWarmups& started) {
  std::string names;
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(started.soniox.has_value(), "soniox");
  add(started.cloud_health.has_value(), "cloud health");
  add(started.cleanup.has_value(), "clean-up");
  return names.empty() ? "none" : names;
}

}  // namespace

core::Task<void> check_cloud_health(settings::EnvLookup env) {
  net::HttpRequest request = cloud::client_request("GET", cloud::cloud_api_base(env) + "/v1/health");
  request.timeout = kHealthCheckTimeLimit;
  auto pending = net::shared_http_client().send(std::move(request));
  co_await std::move(pending);
}

StartedWarmups prewarm_connections(const core::AppHandle& app, const settings::EnvLookup& env) {
  StartedWarmups started = start_warmups(app, env);
  kPrewarmLog.debug("Connection warm-ups started: {}", started_names(started));
  return started;
}

}  // namespace quorvel::speech
