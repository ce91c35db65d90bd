#include <gtest/gtest.h>

#include "core/json.h"
#include "settings/defaults.h"
#include "settings/settings_debug.h"
#include "settings/settings_json.h"
#include "settings/settings_reader.h"

namespace quorvel::settings {
namespace {

namespace json = core::json;

const EnvLookup kNoLocale = [](const char*) -> std::optional<std::string> { return std::nullopt; };

AppSettings sample() {
  AppSettings s = get_default_settings(kNoLocale);
  s.install_id = "01234567-89ab-cdef-fedc-ba9876543210";
  return s;
}

TEST(SettingsJsonForms, StoredFormHoldsEveryKeySortedByName) {
  const json::Json stored = settings_to_json_value(sample());
  ASSERT_EQ(stored.size(), 82u);
  EXPECT_EQ(stored.begin().key(), "always_on_microphone");
  EXPECT_EQ((--stored.end()).key(), "zelcor_gpu_device");
  std::string previous;
  for (const auto& [key, value] : stored.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  const auto& provider = stored.at("post_process_providers").at(0);
  std::vector<std::string> fields;
  for (const auto& [key, value] : provider.items()) fields.push_back(key);
  EXPECT_EQ(fields, (std::vector<std::string>{"allow_base_url_edit", "base_url", "id", "label", "models_endpoint",
                                              "supports_structured_output"}));
  EXPECT_TRUE(stored.at("selected_microphone").is_null());
  EXPECT_TRUE(stored.at("post_process_providers").at(6).at("models_endpoint").is_null());
}

TEST(SettingsJsonForms, ResponseTextInDeclarationOrder) {
  const std::string text = serialize_app_settings(sample());
  EXPECT_EQ(text.rfind(R"({"settings_schema_version":2,"bindings":)", 0), 0u);
  const std::string tail = R"("install_id":"01234567-89ab-cdef-fedc-ba9876543210"})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find(R"("selected_microphone":null)"), std::string::npos);
  EXPECT_NE(text.find(R"({"id":"openai","label":"OpenAI","base_url":)"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(text).members().size(), 82u);
}

TEST(SettingsJsonForms, FloatsAreWidenedWhenStoredAndShortestInTheResponse) {
  AppSettings s = sample();
  s.audio_feedback_volume = 0.8f;
  const std::string stored_text = json::write(settings_to_json_value(s));
  const std::string response = serialize_app_settings(s);
  EXPECT_NE(stored_text.find(R"("audio_feedback_volume":0.800000011920929)"), std::string::npos);
  EXPECT_NE(response.find(R"("audio_feedback_volume":0.8,)"), std::string::npos);
  EXPECT_NE(response.find(R"("word_correction_threshold":0.18,)"), std::string::npos);
  for (const auto& text : {stored_text, response}) {
    auto back = read_app_settings_text(text, kNoLocale);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value().audio_feedback_volume, 0.8f);
  }
  s.audio_feedback_volume = 1.0f;
  EXPECT_NE(json::write(settings_to_json_value(s)).find(R"("audio_feedback_volume":1.0,)"), std::string::npos);
}

TEST(SettingsJsonForms, BothFormsReadBackAsTheSameRecord) {
  AppSettings s = sample();
  s.selected_channel = 3;
  s.custom_filler_words = StringList{"um", "äh"};
  s.zelcor_gpu_device = "dev-1";
  s.llm_models = {{"groq", "llama"}};
  s.cleanup_mode = CleanupMode::Structured;
  s.overlay_position = OverlayPosition::Top;
  s.log_level = LogLevel::Warn;
  const auto from_response = read_app_settings_text(serialize_app_settings(s), kNoLocale);
  const auto from_stored = read_app_settings_text(json::write(settings_to_json_value(s)), kNoLocale);
  ASSERT_TRUE(from_response && from_stored);
  EXPECT_EQ(from_response.value(), s);
  EXPECT_EQ(from_stored.value(), s);
  EXPECT_NE(serialize_app_settings(s).find(R"("cleanup_mode":"structured")"), std::string::npos);
}

TEST(SettingsJsonForms, ApiKeysAreBlankedWhenStoredAndHiddenWhenPrinted) {
  AppSettings s = sample();
  s.post_process_api_keys["openai"] = "sk-x";
  s.post_process_api_keys["groq"] = "";
  const json::Json stored = settings_to_json_value(s);
  EXPECT_EQ(stored.at("post_process_api_keys").at("openai"), "");
  EXPECT_EQ(stored.at("post_process_api_keys").at("groq"), "");
  EXPECT_NE(serialize_app_settings(s).find(R"("openai":"sk-x")"), std::string::npos);
  for (bool pretty : {false, true}) {
    const std::string printed = debug_text(s, pretty);
    EXPECT_NE(printed.find(R"("openai": "[REDACTED]")"), std::string::npos);
    EXPECT_NE(printed.find(R"("groq": "")"), std::string::npos);
    EXPECT_EQ(printed.find("sk-x"), std::string::npos);
  }
}

TEST(SettingsJsonForms, DebugPrinting) {
  AppSettings s = sample();
  s.cleanup_mode = CleanupMode::Structured;
  s.paste_method = PasteMethod::CtrlShiftV;
  s.ort_accelerator = OrtAcceleratorSetting::DirectMl;
  s.selected_channel = 2;
  s.llm_custom_base_url = "http://user:secret@localhost:11434/v1?token=abc";
  const std::string line = debug_text(s);
  EXPECT_EQ(line.rfind("AppSettings { settings_schema_version: 2, bindings: {\"cancel\": ShortcutBinding { id: \"cancel\", ", 0), 0u);
  for (const char* part : {"shortcut_activation: HoldOrToggle,", "model_unload_timeout: Min5,",
                           "paste_method: CtrlShiftV,", "chinese_script: AsTranscribed,", "ort_accelerator: DirectMl,",
                           "cleanup_mode: Structured,", "audio_feedback_volume: 1.0,",
                           "word_correction_threshold: 0.18,", "selected_channel: Some(2),",
                           "selected_microphone: None,", "custom_words: [],",
                           "models_endpoint: Some(\"/models\"),",
                           "llm_custom_base_url: Some(\"http://[REDACTED]@localhost:11434/v1?[REDACTED]\"),"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(line.ends_with(", install_id: \"[REDACTED]\" }"));
  EXPECT_EQ(line.find("01234567"), std::string::npos);
  EXPECT_EQ(line.find("secret"), std::string::npos);

  const std::string pretty = debug_text(s, true);
  EXPECT_EQ(pretty.rfind("AppSettings {\n    settings_schema_version: 2,\n    bindings: {\n        \"cancel\": ShortcutBinding {\n            id: \"cancel\",\n", 0), 0u);
  EXPECT_NE(pretty.find("\n    selected_channel: Some(\n        2,\n    ),\n"), std::string::npos);
  EXPECT_TRUE(pretty.ends_with(",\n    install_id: \"[REDACTED]\",\n}"));
}

TEST(SettingsJsonForms, UrlCredentialRedaction) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"https://u:p@host/v1", "https://[REDACTED]@host/v1"},
      {"https://host/v1?key=1#frag", "https://host/v1?[REDACTED]#frag"},
      {"https://host/a@b", "https://host/a@b"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url_credentials(url), shown) << url;
}

TEST(SettingsJsonForms, CloneIsDeep) {
  const AppSettings original = sample();
  AppSettings copy = original.clone();
  copy.bindings.at("cancel").current_binding = "f1";
  copy.post_process_api_keys["openai"] = "sk-1";
  copy.custom_words.push_back("Quorvel");
  copy.post_process_providers[0].label = "Changed";
  EXPECT_EQ(original.bindings.at("cancel").current_binding, "escape");
  EXPECT_EQ(original.post_process_api_keys.at("openai"), "");
  EXPECT_TRUE(original.custom_words.empty());
  EXPECT_EQ(original.post_process_providers[0].label, "OpenAI");
  EXPECT_EQ(original, sample());
}

TEST(SettingsJsonForms, SettingValueForTheChangedEvent) {
  AppSettings s = sample();
  s.overlay_style = OverlayStyle::Minimal;
  EXPECT_EQ(setting_value_json(s, "overlay_style"), json::Json("minimal"));
  EXPECT_EQ(setting_value_json(s, "selected_microphone"), json::Json(nullptr));
  EXPECT_EQ(setting_value_json(s, "push_to_talk"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::settings
