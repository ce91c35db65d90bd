// The warm-up over loopback stand-ins for the cloud service, a clean-up provider and the Soniox
// realtime endpoint, driven by the settings store and an in-memory keychain.

#include "core/clock.h"
#include "speech/connection_prewarm.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "net/testing/loopback_server.h"
#include "platform/keychain/in_memory_keychain.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "speech/soniox_endpoints.h"
#include "support/temp_folder.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using settings::AppSettings;
using settings::SpeechProviderId;

class ConnectionPrewarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.route("GET", "/v1/health", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"ok":true})"); });
    llm_.route("GET", "/v1/models", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"data":[]})"); });
    soniox_.websocket_route("/ws", {});
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage<platform::keychain::Keychain>(keychain_);
    app_.manage(std::make_shared<SonioxEndpoints>(SonioxEndpoints{
        .direct = new_soniox_client("ws://127.0.0.1:" + std::to_string(soniox_.port()) + "/ws",
                                    SocketOptions{5s, "test", std::nullopt}, app_.clock_ptr()),
        .relay = nullptr}));
    env_["QUORVEL_API_BASE"] = cloud_.origin();
    env_["ORVANA_CUSTOM_API_KEY"] = "llm-key";
    change([](AppSettings& s) {
      s.privacy_consent_version = 2;
      s.llm_provider_id = "custom";
      s.llm_models["custom"] = "m";
    });
    settings::update_settings(app_, [this](AppSettings& s) { s.llm_custom_base_url = llm_.url("/v1"); });
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  void change(const std::function<void(AppSettings&)>& edit) { settings::update_settings(app_, edit); }
  void sign_in() { ASSERT_EQ(keychain_->write("Quorvel/account", "account-token"), 0); }

  // Starts the warm-ups and waits for those that end by themselves; the Soniox one parks its socket.
  StartedWarmups warm() {
    StartedWarmups started = prewarm_connections(app_, [this](const char* name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    });
    if (started.cloud_health) started.cloud_health->wait();
    if (started.cleanup) started.cleanup->wait();
    return started;
  }

  // Requests each stand-in has seen: cloud, clean-up provider, Soniox handshakes.
  std::string seen() const {
    return std::to_string(cloud_.requests().size()) + " " + std::to_string(llm_.requests().size()) + " " +
           std::to_string(soniox_.requests().size());
  }

  test_support::TempFolder folder_;
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::map<std::string, std::string> env_;
  LoopbackServer cloud_;
  LoopbackServer llm_;
  LoopbackServer soniox_;
};

TEST_F(ConnectionPrewarmTest, EachSettingStartsOnlyTheWarmupsItsProvidersUse) {
  struct Case {
    const char* name;
    bool prewarm;
    std::uint32_t consent;
    SpeechProviderId provider;
    bool cleanup;
    bool signed_in;
    bool soniox_key;
    bool soniox, health, llm;
  } cases[] = {
      {"warm-up off", false, 2, SpeechProviderId::Soniox, true, true, true, false, false, false},
      {"no consent", true, 0, SpeechProviderId::Soniox, true, true, true, false, false, false},
      {"an older notice", true, 1, SpeechProviderId::QuorvelCloud, true, true, true, false, false, false},
      {"cloud, signed out", true, 2, SpeechProviderId::QuorvelCloud, true, false, true, false, false, false},
      {"cloud, signed in", true, 2, SpeechProviderId::QuorvelCloud, true, true, true, false, true, false},
      {"soniox without a key", true, 2, SpeechProviderId::Soniox, true, true, false, false, false, true},
      {"local without clean-up", true, 2, SpeechProviderId::Local, false, true, true, false, false, false},
      {"local with clean-up", true, 2, SpeechProviderId::Local, true, false, false, false, false, true},
      {"groq whisper with clean-up", true, 2, SpeechProviderId::GroqWhisper, true, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](AppSettings& s) {
      s.prewarm_connections = c.prewarm;
      s.privacy_consent_version = c.consent;
      s.speech_provider = c.provider;
      s.cleanup_enabled = c.cleanup;
    });
    if (c.signed_in) {
      sign_in();
    } else {
      keychain_->remove("Quorvel/account");
    }
    if (c.soniox_key) {
      env_["SONIOX_API_KEY"] = "soniox-key";
    } else {
      env_.erase("SONIOX_API_KEY");
    }
    const std::size_t health_before = cloud_.requests().size();
    const std::size_t llm_before = llm_.requests().size();
    const StartedWarmups started = warm();
    EXPECT_EQ(started.soniox.has_value(), c.soniox);
    EXPECT_EQ(started.cloud_health.has_value(), c.health);
    EXPECT_EQ(started.cleanup.has_value(), c.llm);
    EXPECT_EQ(cloud_.requests().size() - health_before, c.health ? 1u : 0u);
    EXPECT_EQ(llm_.requests().size() - llm_before, c.llm ? 1u : 0u);
  }
  EXPECT_TRUE(soniox_.requests().empty());
}

TEST_F(ConnectionPrewarmTest, NothingIsContactedBeforeConsentAndAChangeWarmsWhatTheNewSettingsUse) {
  sign_in();
  env_["SONIOX_API_KEY"] = "soniox-key";
  change([](AppSettings& s) {
    s.privacy_consent_version = 0;
    s.speech_provider = SpeechProviderId::QuorvelCloud;
  });
  warm();
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  warm();
  EXPECT_EQ(seen(), "0 0 0");

  change([](AppSettings& s) {
    s.privacy_consent_version = 2;
    s.speech_provider = SpeechProviderId::QuorvelCloud;
  });
  warm();
  EXPECT_EQ(seen(), "1 0 0");
  const RecordedRequest health = cloud_.wait_for_request(0);
  EXPECT_EQ(health.method, "GET");
  EXPECT_EQ(health.path, "/v1/health");
  EXPECT_EQ(health.header("Authorization"), std::nullopt);

  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  warm();
  const RecordedRequest handshake = soniox_.wait_for_request(0);
  EXPECT_EQ(handshake.path, "/ws");
  EXPECT_EQ(handshake.header("Authorization"), "Bearer soniox-key");
  const RecordedRequest models = llm_.wait_for_request(0);
  EXPECT_EQ(models.path, "/v1/models");
  EXPECT_EQ(models.header("Authorization"), "Bearer llm-key");
  EXPECT_EQ(seen(), "1 1 1");
}

}  // namespace
}  // namespace quorvel::speech
