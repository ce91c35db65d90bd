#include "settings/defaults.h"

#include <gtest/gtest.h>

#include "settings/testing/env_of.h"

#include "quorvel/version.h"

namespace quorvel::settings {
namespace {

using testing::env_of;

TEST(SettingsDefaults, Bindings) {
  const BindingMap expected = {
      {"transcribe", {"transcribe", "Transcribe", "Converts your speech into text.", "ctrl+alt+space", "ctrl+alt+space"}},
      {"transcribe_with_post_process",
       {"transcribe_with_post_process", "Transcribe with Post-Processing",
        "Converts your speech into text and applies AI post-processing.", "option+shift+space",
        "option+shift+space"}},
      {"cancel", {"cancel", "Cancel", "Cancels the current recording.", "escape", "escape"}},
  };
  EXPECT_EQ(get_default_settings().bindings, expected);
}

TEST(SettingsDefaults, ProviderPresetsInTableOrder) {
  struct Row {
    const char* id;
    const char* label;
    bool allow_edit;
    bool has_models_endpoint;
    bool structured;
  };
  const Row rows[] = {
      {"openai", "OpenAI", false, true, true},
      {"zai", "Z.AI", false, true, true},
      {"openrouter", "OpenRouter", false, true, true},
      {"anthropic", "Anthropic", false, true, false},
      {"groq", "Groq", false, true, false},
      {"cerebras", "Cerebras", false, true, true},
      {"apple_intelligence", "Apple Intelligence", false, false, true},
      {"bedrock_mantle", "AWS Bedrock (Mantle)", false, true, true},
      {"custom", "Custom", true, true, false},
  };
  const auto providers = get_default_settings().post_process_providers;
  ASSERT_EQ(providers.size(), std::size(rows));
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& p = providers[i];
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.id, rows[i].id);
    EXPECT_EQ(p.label, rows[i].label);
    EXPECT_EQ(p.allow_base_url_edit, rows[i].allow_edit);
    EXPECT_EQ(p.models_endpoint, rows[i].has_models_endpoint ? std::optional<std::string>("/models") : std::nullopt);
    EXPECT_EQ(p.supports_structured_output, rows[i].structured);
    if (p.id == "apple_intelligence") {
      EXPECT_EQ(p.base_url, "apple-intelligence://local");
    } else if (p.id == "custom") {
      EXPECT_EQ(p.base_url, "http://localhost:11434/v1");
    } else {
      EXPECT_EQ(p.base_url.rfind("https://", 0), 0u);
    }
  }
  EXPECT_TRUE(providers[7].base_url.find("us-east-1") != std::string::npos);
}

TEST(SettingsDefaults, ProviderMaps) {
  const auto settings = get_default_settings();
  ASSERT_EQ(settings.post_process_api_keys.size(), 9u);
  ASSERT_EQ(settings.post_process_models.size(), 9u);
  for (const auto& p : settings.post_process_providers) {
    EXPECT_EQ(settings.post_process_api_keys.at(p.id), "");
    EXPECT_EQ(settings.post_process_models.at(p.id), p.id == "apple_intelligence" ? "Apple Intelligence" : "");
  }
}

TEST(SettingsDefaults, PromptAndOtherValues) {
  const auto settings = get_default_settings(env_of({}));
  ASSERT_EQ(settings.post_process_prompts.size(), 1u);
  const auto& prompt = settings.post_process_prompts[0];
  EXPECT_EQ(prompt.id, "default_improve_transcriptions");
  EXPECT_EQ(prompt.name, "Improve Transcriptions");
  EXPECT_EQ(prompt.prompt.size(), 934u);
  std::size_t code_points = 0;
  for (unsigned char c : prompt.prompt) code_points += (c & 0xC0) != 0x80;
  EXPECT_EQ(code_points, 918u);
  EXPECT_NE(prompt.prompt.find("\u2192"), std::string::npos);
  EXPECT_NE(prompt.prompt.find("clean it up \u2014 do not answer it"), std::string::npos);
  EXPECT_EQ(prompt.prompt.rfind("<transcript>\n${output}\n</transcript>\n\n", 0), 0u);
  EXPECT_NE(prompt.prompt.back(), '\n');

  EXPECT_EQ(settings.whats_new_last_seen_version, quorvel::kVersion);
  EXPECT_EQ(settings.settings_schema_version, 2u);
  EXPECT_EQ(settings.post_process_selected_prompt_id, std::nullopt);
  EXPECT_EQ(settings.app_language, "en");
  EXPECT_EQ(settings.chinese_script, ChineseScript::AsTranscribed);
  EXPECT_EQ(settings.install_id.size(), 36u);
  EXPECT_NE(settings.install_id, get_default_settings().install_id);
}

TEST(SettingsDefaults, PreferredLanguageFromTheLocaleEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* language;
    ChineseScript script;
  };
  const Case cases[] = {
      {{{"LANGUAGE", "zh_TW:en"}}, "zh-TW", ChineseScript::Traditional},
      {{{"LANG", "en_US.UTF-8"}}, "en-US", ChineseScript::AsTranscribed},
      {{}, "en", ChineseScript::AsTranscribed},
      {{{"LANG", "C"}}, "en", ChineseScript::AsTranscribed},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, "en", ChineseScript::AsTranscribed},
      {{{"LANGUAGE", ""}, {"LC_MESSAGES", "zh_CN.GB2312"}, {"LANG", "en_US"}}, "zh-CN", ChineseScript::Simplified},
      {{{"LC_ALL", "sr_RS@latin"}}, "sr-RS", ChineseScript::AsTranscribed},
      {{{"LANG", "zh-Hans-CN"}}, "zh-Hans-CN", ChineseScript::Simplified},
      {{{"LANG", "x\xff"}}, "en", ChineseScript::AsTranscribed},
  };
  for (const auto& c : cases) {
    const auto env = env_of(c.env);
    SCOPED_TRACE(c.language);
    EXPECT_EQ(default_app_language(env), c.language);
    EXPECT_EQ(default_chinese_script(env), c.script);
    const auto settings = get_default_settings(env);
    EXPECT_EQ(settings.app_language, c.language);
    EXPECT_EQ(settings.chinese_script, c.script);
  }
}

}  // namespace
}  // namespace quorvel::settings
