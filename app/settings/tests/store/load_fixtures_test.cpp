#include <functional>

#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "store_test_support.h"

namespace quorvel::settings::testing {
namespace {

namespace json = core::json;

constexpr const char* kParseWarning = "Failed to parse stored settings (";
constexpr const char* kNotObject = "Stored settings are not a JSON object; falling back to defaults";

struct Row {
  const char* fixture;
  std::function<void(const AppSettings&)> check;
  std::vector<std::string> warnings;  // exact texts, or prefixes ending in "("
  std::vector<std::string> debug_lines;
  bool written = true;
};

bool matches(const std::string& message, const std::string& expected) {
  return expected.back() == '(' ? message.rfind(expected, 0) == 0 : message == expected;
}

using LoadFixtureTest = SettingsStoreTest;

TEST_F(LoadFixtureTest, EachStoredFormLoadsAsExpected) {
  const std::string dropped_hold = "Dropping invalid settings field 'hold_threshold_ms', keeping its default";
  const std::vector<Row> rows = {
      {"empty_object.json",
       [](const AppSettings& s) {
         EXPECT_FALSE(s.onboarding_completed);
         EXPECT_EQ(s.whats_new_last_seen_version, "");
         EXPECT_EQ(s.chinese_script, ChineseScript::AsTranscribed);
         EXPECT_EQ(s.overlay_style, OverlayStyle::Live);
         EXPECT_EQ(s.settings_schema_version, 2u);
         EXPECT_EQ(s.bindings, default_bindings());
       },
       {},
       {"Adding missing binding: cancel", "Adding missing binding: transcribe",
        "Adding missing binding: transcribe_with_post_process"}},
      {"string_hold_threshold.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.hold_threshold_ms, 300u);
         EXPECT_TRUE(s.debug_mode);
         EXPECT_EQ(s.selected_language, "de");
         EXPECT_EQ(s.app_language, "de-DE");
         EXPECT_EQ(s.install_id, "11111111-2222-3333-4444-555555555555");
       },
       {kParseWarning, dropped_hold},
       {}},
      {"array_of_numbers.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.whats_new_last_seen_version, "");
         EXPECT_EQ(s.chinese_script, ChineseScript::AsTranscribed);
         EXPECT_EQ(s.bindings, default_bindings());
       },
       {kParseWarning, kNotObject},
       {}},
      {"string_value.json", [](const AppSettings& s) { EXPECT_EQ(s.whats_new_last_seen_version, ""); },
       {kParseWarning, kNotObject},
       {}},
      {"push_to_talk_true.json",
       [](const AppSettings& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::PushToTalk); }, {}, {}},
      {"push_to_talk_false.json",
       [](const AppSettings& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::Toggle); }, {}, {}},
      {"push_to_talk_string.json",
       [](const AppSettings& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::HoldOrToggle); }, {}, {}},
      {"selected_language_zh_hant.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.chinese_script, ChineseScript::Traditional);
         EXPECT_EQ(s.selected_language, "zh");
       },
       {},
       {}},
      {"selected_language_zh_hant_lower.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.chinese_script, ChineseScript::AsTranscribed);
         EXPECT_EQ(s.selected_language, "zh-hant");
       },
       {},
       {}},
      {"old_gpu_index_1.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.zelcor_accelerator, ZelcorAcceleratorSetting::Auto);
         EXPECT_EQ(s.zelcor_gpu_device, std::nullopt);
         EXPECT_EQ(s.settings_schema_version, 2u);
       },
       {},
       {}},
      {"old_gpu_index_0.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.zelcor_accelerator, ZelcorAcceleratorSetting::Auto);
         EXPECT_EQ(s.zelcor_gpu_device, std::nullopt);
       },
       {},
       {}},
      {"schema_written_as_float.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.settings_schema_version, 2u);
         EXPECT_EQ(s.zelcor_gpu_device, std::nullopt);
         EXPECT_EQ(s.zelcor_accelerator, ZelcorAcceleratorSetting::Auto);
       },
       {kParseWarning, "Dropping invalid settings field 'settings_schema_version', keeping its default"},
       {}},
      {"overlay_position_none.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.overlay_style, OverlayStyle::None);
         EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom);
       },
       {},
       {}},
      {"bindings_without_cancel.json",
       [](const AppSettings& s) {
         EXPECT_EQ(s.bindings.at("cancel"), default_bindings().at("cancel"));
         EXPECT_EQ(s.bindings.at("transcribe").current_binding, "ctrl+space");
         EXPECT_EQ(s.bindings.at("mine").current_binding, "f6");
         EXPECT_EQ(s.bindings.size(), 4u);
       },
       {},
       {"Adding missing binding: cancel"}},
      {"bindings_earlier_default.json",
       [](const AppSettings& s) {
         // The default of an earlier version stays as stored; only missing bindings are added.
         EXPECT_EQ(s.bindings.at("transcribe").current_binding, "option+space");
         EXPECT_EQ(s.bindings.at("transcribe").default_binding, "option+space");
         EXPECT_EQ(s.bindings.at("cancel"), default_bindings().at("cancel"));
       },
       {},
       {"Adding missing binding: cancel", "Adding missing binding: transcribe_with_post_process"}},
      {"cancel_rebound.json",
       [](const AppSettings& s) { EXPECT_EQ(s.bindings.at("cancel").current_binding, "f12"); }, {}, {}},
      {"providers_old_list.json",
       [](const AppSettings& s) {
         const auto& providers = s.post_process_providers;
         ASSERT_EQ(providers.size(), 10u);
         EXPECT_EQ(providers[0].id, "openai");
         EXPECT_TRUE(providers[0].supports_structured_output);
         EXPECT_EQ(providers[0].label, "My OpenAI");
         EXPECT_EQ(providers[0].base_url, "https://proxy.example/v1");
         EXPECT_EQ(providers[2].id, "mine");
         EXPECT_EQ(providers.back().id, "custom");
         EXPECT_EQ(providers[providers.size() - 2].id, "bedrock_mantle");
         EXPECT_EQ(s.post_process_models.at("apple_intelligence"), "Apple Intelligence");
         EXPECT_EQ(s.post_process_models.at("openai"), "gpt-x");
         EXPECT_EQ(s.post_process_models.at("mine"), "m1");
         EXPECT_EQ(s.post_process_models.at("zai"), "");
         EXPECT_EQ(s.post_process_api_keys.size(), 10u);
       },
       {},
       {"Updating supports_structured_output for provider 'openai' from false to true"}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    SetUp();
    capture_->clear();
    install_fixture(row.fixture);
    const AppSettings loaded = load_settings(context_);
    row.check(loaded);
    const auto w = warnings();
    ASSERT_EQ(w.size(), row.warnings.size()) << (w.empty() ? "" : w[0]);
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_TRUE(matches(w[i], row.warnings[i])) << w[i];
    const auto d = debugs();
    for (const auto& line : row.debug_lines) EXPECT_NE(std::find(d.begin(), d.end(), line), d.end()) << line;
    EXPECT_EQ(store()->revision() > 0, row.written);

    // What was written back reads as the same record, and a second load writes nothing more.
    const auto revision = store()->revision();
    const AppSettings again = load_settings(context_);
    EXPECT_EQ(again, loaded);
    EXPECT_EQ(store()->revision(), revision);
    TearDown();
  }
}

TEST_F(LoadFixtureTest, NoFileWritesTheDefaultsOnceAndKeepsTheirInstallId) {
  const AppSettings first = load_settings(context_);
  EXPECT_EQ(store()->revision(), 1u);
  EXPECT_EQ(first.whats_new_last_seen_version, quorvel::kVersion);
  const AppSettings second = load_settings(context_);
  EXPECT_EQ(second.install_id, first.install_id);
  EXPECT_EQ(second, first);
  EXPECT_EQ(store()->revision(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(LoadFixtureTest, CurrentRecordWithGpuDeviceIsLeftAlone) {
  AppSettings current = get_default_settings(context_.env);
  current.zelcor_accelerator = ZelcorAcceleratorSetting::Gpu;
  current.zelcor_gpu_device = "Vulkan0:1002:73bf";
  store()->set(kSettingsStoreKey, settings_to_json_value(current));
  const auto revision = store()->revision();
  EXPECT_EQ(load_settings(context_), current);
  EXPECT_EQ(store()->revision(), revision);
}

TEST_F(LoadFixtureTest, RecordWithoutInstallIdGetsOneStableId) {
  AppSettings current = get_default_settings(context_.env);
  json::Json value = settings_to_json_value(current);
  value.erase("install_id");
  store()->set(kSettingsStoreKey, value);
  const std::string id = load_settings(context_).install_id;
  EXPECT_EQ(load_settings(context_).install_id, id);
  EXPECT_EQ(stored().at("install_id"), id);
}

TEST_F(LoadFixtureTest, UnparsableFileIsMovedAsideAndReplacedByDefaults) {
  install_fixture("truncated.json");
  const AppSettings loaded = load_settings(context_);
  EXPECT_EQ(loaded.whats_new_last_seen_version, quorvel::kVersion);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind("settings_store.json.corrupt-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0]);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, R"({"settings": {"debug_mode": tr)");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("moved it to"), std::string::npos);
}

TEST_F(LoadFixtureTest, StoreThatCannotBeOpenedIsFatal) {
  std::filesystem::create_directories(context_.store_path);  // a folder where the file should be
  EXPECT_THROW(load_settings(context_), SettingsStoreError);
}

}  // namespace
}  // namespace quorvel::settings::testing
