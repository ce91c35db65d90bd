#pragma once

// An application on a manual clock with a settings store in a fresh folder, an in-memory
// keychain, an environment of the test's own and a loopback cloud service whose replies the
// test scripts; the account events it sends are kept and can be waited for (AccountEvents).

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/device_sign_in.h"
#include "cloud/tests/account_events.h"
#include "core/app_handle.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "net/testing/loopback_server.h"
#include "platform/keychain/in_memory_keychain.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace quorvel::cloud::testing {

using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

class SignInFixture : public ::testing::Test {
 protected:
  SignInFixture() {
    app_.events().add_window_sink(events_);
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>()),
        .env = env()}));
    set_env("QUORVEL_API_BASE", server_.origin());
    set_env("COMPUTERNAME", "Studio");
  }
  ~SignInFixture() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  settings::EnvLookup env() {
    return [this](const char* name) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }
  void set_env(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    if (value) env_[name] = *value;
    else env_.erase(name);
  }

  SignInServices services() {
    SignInServices s;
    s.keychain = keychain_;
    s.env = env();
    s.open_page = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    };
    s.after_sign_in = [this] {
      std::lock_guard lock(mutex_);
      ++warm_ups_;
    };
    s.attempt_ended = [this] {
      std::lock_guard lock(mutex_);
      ++ended_;
      ended_changed_.notify_all();
    };
    return s;
  }
  void wait_for_ended(int count) {
    std::unique_lock lock(mutex_);
    ended_changed_.wait(lock, [&] { return ended_ >= count; });
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int warm_ups() {
    std::lock_guard lock(mutex_);
    return warm_ups_;
  }

  // The payloads of `account-changed` emitted so far, all delivered.
  std::vector<std::string> account_events_so_far() {
    app_.events().flush();
    return events_->payloads();
  }

  std::optional<std::string> stored_token() {
    const auto items = keychain_->items();
    const auto it = items.find("Quorvel/account");
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::vector<RecordedRequest> requests_to(std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  test_support::TempFolder folder_;
  std::shared_ptr<AccountEvents> events_ = std::make_shared<AccountEvents>();
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  LoopbackServer server_;
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink log_attached_{log_};

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> opened_;
  int warm_ups_ = 0;
  int ended_ = 0;
};

}  // namespace quorvel::cloud::testing
