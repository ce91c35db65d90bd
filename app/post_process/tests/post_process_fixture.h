#pragma once

// The post-processing commands over a real settings store in a private folder, an in-memory
// secret store and a manual clock.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/clock.h"
#include "core/command_registry.h"
#include "post_process/post_process_commands.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace quorvel::post_process::testing {

namespace json = core::json;

class PostProcessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(secrets_)}));
    register_post_process_commands(registry_);
  }
  void TearDown() override { settings::flush_settings_store(); }

  core::CommandOutcome call(const std::string& name, const json::Json& args) {
    std::promise<core::CommandOutcome> reply;
    core::Invocation invocation{name, json::parse(args.dump()), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation),
                                   [&](core::CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    return reply.get_future().get();
  }
  json::Json result(const std::string& name, const json::Json& args) {
    core::CommandOutcome outcome = call(name, args);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
  }
  std::string error(const std::string& name, const json::Json& args) {
    core::CommandOutcome outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name;
    return outcome.error;
  }
  settings::AppSettings stored() { return settings::load_settings(app_); }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create(core::AppOptions{.clock = clock_});
  test_support::TempFolder folder_;
  std::shared_ptr<settings::InMemorySecretStore> secrets_ = std::make_shared<settings::InMemorySecretStore>();
  core::CommandRegistry registry_;
};

}  // namespace quorvel::post_process::testing
