// The pages' whole-record commands over a real store: the stored record in its response form,
// and a new installation's record that leaves the store alone.

#include <gtest/gtest.h>

#include <optional>

#include "settings/defaults.h"
#include "settings/settings_commands.h"
#include "settings/settings_json.h"
#include "store_test_support.h"

namespace quorvel::settings::testing {
namespace {

namespace json = core::json;

class RecordCommandsTest : public SettingsStoreTest {
 protected:
  void SetUp() override {
    SettingsStoreTest::SetUp();
    app_.manage(std::make_shared<SettingsContext>(context_));
    register_settings_record_commands(registry_);
  }
  void TearDown() override {
    app_.shutdown();
    SettingsStoreTest::TearDown();
  }

  core::CommandOutcome call(const std::string& command) {
    std::optional<core::CommandOutcome> outcome;
    core::Invocation invocation{command, json::parse("{}"), std::nullopt, "main", app_};
    const bool known =
        registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(known) << command;
    EXPECT_TRUE(outcome) << command << " did not reply";
    return outcome.value_or(core::CommandOutcome{});
  }

  core::AppHandle app_ = core::AppHandle::create();
  core::CommandRegistry registry_;
};

TEST_F(RecordCommandsTest, TheStoredRecordComesBackInItsResponseForm) {
  update_settings(context_, [](AppSettings& s) {
    s.theme = Theme::Dark;
    s.custom_words = {"Quorvel", "ggml"};
  });
  const auto outcome = call("get_app_settings");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value.dump(), serialize_app_settings(load_settings(context_)));
  EXPECT_EQ(outcome.value["theme"], "dark");
  EXPECT_EQ(outcome.value["custom_words"], json::Json::array({"Quorvel", "ggml"}));
  EXPECT_EQ(outcome.value.size(), 82u);
}

TEST_F(RecordCommandsTest, TheDefaultRecordIgnoresAndLeavesTheStore) {
  update_settings(context_, [](AppSettings& s) { s.theme = Theme::Dark; });
  store()->flush();
  const std::string before = file_text();
  const auto outcome = call("get_default_settings");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const AppSettings defaults = get_default_settings(context_.env);
  EXPECT_EQ(outcome.value["theme"], json::Json::parse(serialize_app_settings(defaults))["theme"]);
  EXPECT_NE(outcome.value["theme"], "dark");
  EXPECT_EQ(outcome.value["bindings"], json::Json::parse(serialize_app_settings(defaults))["bindings"]);
  EXPECT_EQ(outcome.value.size(), 82u);
  store()->flush();
  EXPECT_EQ(file_text(), before);
}

}  // namespace
}  // namespace quorvel::settings::testing
