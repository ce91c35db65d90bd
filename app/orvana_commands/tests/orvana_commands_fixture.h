#pragma once

// The dictation module's commands over a settings store in a fresh folder, an in-memory
// keychain, an environment of the test's own, a metrics store with a file, a window sink that
// keeps the events and a capture of the log records; a loopback clean-up provider and Soniox
// endpoint that the warm-ups and checks reach.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/command_registry.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "net/testing/loopback_server.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana_commands/orvana_commands.h"
#include "platform/keychain/in_memory_keychain.h"
#include "post_process/post_process_commands.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "speech/soniox_endpoints.h"
#include "support/temp_folder.h"

namespace quorvel::orvana_commands::testing {

using namespace std::chrono_literals;
namespace json = core::json;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using settings::AppSettings;

class OrvanaCommandsFixture : public ::testing::Test {
 protected:
  OrvanaCommandsFixture() {
    app_.events().add_window_sink(sink_);
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>()),
        .env = [this](const char* name) -> std::optional<std::string> {
          const auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }}));
    app_.manage<platform::keychain::Keychain>(keychain_);
    app_.manage(std::make_shared<orvana::MetricsStore>(metrics_file()));
    soniox_.websocket_route("/ws", {});
    app_.manage(std::make_shared<speech::SonioxEndpoints>(speech::SonioxEndpoints{
        .direct = speech::new_soniox_client(soniox_url(), speech::SocketOptions{5s, "test", std::nullopt},
                                            app_.clock_ptr()),
        .relay = nullptr}));
    register_orvana_commands(registry_);
    post_process::register_post_process_commands(registry_);
  }
  ~OrvanaCommandsFixture() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  std::filesystem::path metrics_file() const { return folder_.path() / "metrics" / "sessions.jsonl"; }
  std::string soniox_url() const { return "ws://127.0.0.1:" + std::to_string(soniox_.port()) + "/ws"; }

  // Runs a command and waits for its one reply (async commands answer from a task).
  core::CommandOutcome call(const std::string& command, const json::Json& args = json::Json::object()) {
    std::promise<core::CommandOutcome> replied;
    auto answer = replied.get_future();
    core::Invocation invocation{.command = command,
                                .args = json::parse(args.dump()),
                                .raw_payload = std::nullopt,
                                .window = "main",
                                .app = app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation),
                                   [&replied](core::CommandOutcome o) { replied.set_value(std::move(o)); }))
        << command;
    return answer.get();
  }
  json::Json result(const std::string& command, const json::Json& args = json::Json::object()) {
    core::CommandOutcome outcome = call(command, args);
    EXPECT_TRUE(outcome.ok) << command << ": " << outcome.error;
    return outcome.value;
  }
  std::string error(const std::string& command, const json::Json& args = json::Json::object()) {
    core::CommandOutcome outcome = call(command, args);
    EXPECT_FALSE(outcome.ok) << command << " answered " << outcome.value.dump();
    return outcome.error;
  }

  void change(const std::function<void(AppSettings&)>& edit) { settings::update_settings(app_, edit); }
  AppSettings stored() { return settings::load_settings(app_); }
  std::string stored_text() { return settings::serialize_app_settings(stored()); }

  // The clean-up provider "custom" on `server` with `key` (none: no key) and the model "m".
  void use_custom_cleanup(const LoopbackServer& server, std::optional<std::string> key) {
    if (key) env_["ORVANA_CUSTOM_API_KEY"] = *key;
    change([&](AppSettings& s) {
      s.llm_provider_id = "custom";
      s.llm_models["custom"] = "m";
      s.llm_custom_base_url = server.url("/v1");
    });
  }

  test_support::TempFolder folder_;
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<core::RecordingWindowSink> sink_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::map<std::string, std::string> env_;
  LoopbackServer soniox_;
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink log_attached_{log_};
  core::CommandRegistry registry_;
};

}  // namespace quorvel::orvana_commands::testing
