#include "settings/settings_reader.h"

#include <gtest/gtest.h>

#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "core/json_write.h"

namespace quorvel::settings {
namespace {

const EnvLookup kNoLocale = [](const char*) -> std::optional<std::string> { return std::nullopt; };

Parsed<AppSettings> read(std::string_view text) { return read_app_settings_text(text, kNoLocale); }

// The error text without its " at line L column C" suffix.
std::string error_of(std::string_view text) {
  auto r = read(text);
  if (r) return "<read>";
  const auto at = r.error().rfind(" at line ");
  return r.error().substr(0, at);
}

TEST(SettingsRecordReader, EmptyObjectReadsAsNewRecordWithoutBindings) {
  auto first = read("{}");
  auto second = read("{}");
  ASSERT_TRUE(first && second);
  AppSettings expected = get_default_settings(kNoLocale);
  expected.bindings.clear();
  expected.install_id = first.value().install_id;
  EXPECT_EQ(first.value(), expected);
  EXPECT_TRUE(first.value().bindings.empty());
  EXPECT_EQ(first.value().chinese_script, ChineseScript::AsTranscribed);
  EXPECT_EQ(first.value().app_language, "en");
  EXPECT_NE(first.value().install_id, second.value().install_id);
}

TEST(SettingsRecordReader, AbsentChineseScriptIsAsTranscribedEvenUnderAChineseLocale) {
  const EnvLookup taiwan = [](const char* name) -> std::optional<std::string> {
    return std::string(name) == "LANG" ? std::optional<std::string>("zh_TW.UTF-8") : std::nullopt;
  };
  auto r = read_app_settings_text("{}", taiwan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().chinese_script, ChineseScript::AsTranscribed);
  EXPECT_EQ(r.value().app_language, "zh-TW");
  EXPECT_EQ(get_default_settings(taiwan).chinese_script, ChineseScript::Traditional);
}

TEST(SettingsRecordReader, ValueRules) {
  struct Case {
    const char* text;
    const char* error;  // "<read>" when it reads
  };
  const Case cases[] = {
      {R"({"hold_threshold_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"hold_threshold_ms":300.5})", "invalid type: floating point `300.5`, expected u64"},
      {R"({"hold_threshold_ms":"300"})", R"(invalid type: string "300", expected u64)"},
      {R"({"hold_threshold_ms":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"hold_threshold_ms":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"hold_threshold_ms":18446744073709551615})", "<read>"},
      {R"({"selected_channel":65535})", "<read>"},
      {R"({"selected_channel":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"selected_channel":null})", "<read>"},
      {R"({"privacy_consent_version":4294967295})", "<read>"},
      {R"({"privacy_consent_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"audio_feedback":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"audio_feedback_volume":"1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"audio_feedback_volume":1e39})",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {R"({"audio_feedback_volume":3.4e38})", "<read>"},
      {R"({"audio_feedback_volume":null})", "invalid type: null, expected f32"},
      {R"({"selected_language":null})", "invalid type: null, expected a string"},
      {R"({"custom_words":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"post_process_api_keys":{"openai":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"llm_models":[]})", "invalid type: sequence, expected a map"},
      {R"({"cleanup_mode":"Clear"})", "unknown variant `Clear`, expected one of `raw`, `clear`, `structured`"},
      {R"({"zelcor_gpu_device":true})", "Zelcor GPU device must be a string, integer, or null"},
      {R"({"push_to_talk":true,"push_to_talk":"x"})", "<read>"},
      {R"({"debug_mode":true,"debug_mode":false})", "duplicate field `debug_mode`"},
      {R"("settings")", R"(invalid type: string "settings", expected struct AppSettings)"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"[2]", "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(SettingsRecordReader, NumbersConvertToFloats) {
  auto r = read(R"({"audio_feedback_volume":1,"word_correction_threshold":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().audio_feedback_volume, 1.0f);
  EXPECT_EQ(r.value().word_correction_threshold, 0.0);
}

TEST(SettingsRecordReader, NullListIsNoneWhileEmptyListIsEmpty) {
  auto none = read(R"({"custom_filler_words":null})");
  auto empty = read(R"({"custom_filler_words":[]})");
  ASSERT_TRUE(none && empty);
  EXPECT_EQ(none.value().custom_filler_words, std::nullopt);
  ASSERT_TRUE(empty.value().custom_filler_words.has_value());
  EXPECT_TRUE(empty.value().custom_filler_words->empty());
}

TEST(SettingsRecordReader, NestedRecordsInObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"bindings":{"t":{"id":"t","name":"n","default_binding":"a","current_binding":"b"}}})",
       "missing field `description`"},
      {R"({"bindings":{"t":["t","n","d","a","b"]}})", "<read>"},
      {R"({"bindings":{"t":["t","n","d","a"]}})", "invalid length 4, expected struct ShortcutBinding with 5 elements"},
      {R"({"bindings":{"t":["t","n","d","a","b","c"]}})", "invalid length 6, expected fewer elements in array"},
      {R"({"bindings":{"t":"t"}})", R"(invalid type: string "t", expected struct ShortcutBinding)"},
      {R"({"bindings":{"t":{"id":"t","id":"u","name":"n","description":"d","default_binding":"a","current_binding":"b"}}})",
       "duplicate field `id`"},
      {R"({"post_process_providers":[["x","X"]]})",
       "invalid length 2, expected struct PostProcessProvider with 6 elements"},
      {R"({"post_process_providers":[["x","X","u"]]})", "<read>"},
      {R"({"post_process_prompts":[{"id":"p","name":"P"}]})", "missing field `prompt`"},
      {R"({"post_process_prompts":[["p","P"]]})", "invalid length 2, expected struct LLMPrompt with 3 elements"},
      {R"({"post_process_prompts":[{"id":"p","name":"P","prompt":"x","extra":1}]})", "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;

  auto binding = read(R"({"bindings":{"t":["t","n","d","a","b"]}})");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding.value().bindings.at("t"), (ShortcutBinding{"t", "n", "d", "a", "b"}));
}

TEST(SettingsRecordReader, ProviderWithOnlyRequiredFieldsTakesTheirDefaults) {
  auto r = read(R"({"post_process_providers":[{"id":"x","label":"X","base_url":"https://x/v1"}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r.value().post_process_providers.size(), 1u);
  const auto& p = r.value().post_process_providers[0];
  EXPECT_EQ(p, (PostProcessProvider{"x", "X", "https://x/v1", false, std::nullopt, false}));
}

TEST(SettingsRecordReader, UnknownKeysAreSkippedWithTheirValues) {
  auto r = read(R"({"push_to_talk":{"deep":[1,2,{"x":null}]},"debug_mode":true})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().debug_mode);
}

TEST(SettingsRecordReader, PositionalForm) {
  auto r = read(R"([1, {}, "toggle", 5])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().settings_schema_version, 1u);
  EXPECT_TRUE(r.value().bindings.empty());
  EXPECT_EQ(r.value().shortcut_activation, ShortcutActivation::Toggle);
  EXPECT_EQ(r.value().hold_threshold_ms, 5u);
  EXPECT_EQ(r.value().history_limit, 5u);

  // All 82 values in declaration order, taken from a record's response text.
  core::json::Json values = core::json::Json::array();
  const auto response = core::json::parse(serialize_app_settings(get_default_settings(kNoLocale)));
  for (const auto& m : response.members()) values.push_back(m.value.to_json());
  ASSERT_EQ(values.size(), 82u);
  EXPECT_TRUE(read(core::json::write(values)));
  values.push_back(true);
  EXPECT_EQ(error_of(core::json::write(values)), "invalid length 83, expected fewer elements in array");
}

TEST(SettingsRecordReader, MalformedTextGivesAnErrorNeverAnException) {
  const std::string cases[] = {
      "",
      "{",
      R"({"debug_mode":tru})",
      R"({"selected_language":"\xff\xfe"})",
      R"({"selected_language":"\ud800"})",
      std::string(100000, '['),
      std::string(5000, '[') + std::string(5000, ']'),
      "{} {}",
      R"({"bindings":{"a":{"id":)" + std::string(300, '{'),
      std::string("{\"debug_mode\":true}\0", 20),
  };
  for (const auto& text : cases) {
    auto r = read(text);
    EXPECT_FALSE(r) << text.substr(0, 40);
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace quorvel::settings
