// The preset table, the reasoning-effort rule, URL joining, configuration resolution and the
// fallback models.

#include <gtest/gtest.h>

#include "settings/testing/env_of.h"

#include <map>

#include "core/json_write.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm/llm_presets.h"
#include "orvana/text/llm/llm_url.h"
#include "platform/keychain/in_memory_keychain.h"

namespace quorvel::orvana::text::llm {
namespace {

using namespace std::chrono_literals;

using settings::testing::env_of;

TEST(LlmPresets, SerialiseInTableOrderWithAllNineFields) {
  const core::json::Json all = llm_presets_json();
  ASSERT_EQ(all.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& preset : all) ids.push_back(preset["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"cerebras", "groq", "anthropic", "openai", "deepseek", "dashscope", "custom"}));
  EXPECT_EQ(all[1].dump(),
            R"({"id":"groq","label":"Groq","base_url":"https://api.groq.com/openai/v1","api_style":"open_ai_compatible",)"
            R"("default_model":"qwen/qwen3.8-27b","reasoning_effort":"low","supports_temperature":true,)"
            R"("env_var":"GROQ_API_KEY","base_url_editable":false})");
  EXPECT_EQ(all[6].dump(),
            R"j({"id":"custom","label":"Custom (OpenAI-compatible)","base_url":"http://localhost:11434/v1",)j"
            R"j("api_style":"open_ai_compatible","default_model":"","reasoning_effort":null,"supports_temperature":true,)j"
            R"j("env_var":null,"base_url_editable":true})j");
  EXPECT_EQ(all[2]["api_style"], "anthropic");
  EXPECT_EQ(all[5]["label"], "阿里云百炼 (Qwen)");
  for (const auto& preset : all) {
    const std::string base = preset["base_url"].get<std::string>();
    EXPECT_NE(base.back(), '/') << base;
    if (preset["id"] != "custom") {
      EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
    }
  }
}

TEST(LlmPresets, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(find_llm_preset("groq"), nullptr);
  EXPECT_EQ(find_llm_preset("groq")->label, "Groq");
  for (const char* id : {"Groq", "groq ", "", "gro", "quorvel_cloud"}) EXPECT_EQ(find_llm_preset(id), nullptr) << id;
}

TEST(LlmPresets, ReasoningEffortFollowsTheModelName) {
  struct Case {
    const char* preset;
    const char* model;
    std::optional<std::string_view> effort;
  } cases[] = {
      {"cerebras", "openai/gpt-oss-20b", "low"}, {"anthropic", "openai/gpt-oss-20b", "low"},
      {"custom", "gpt-oss:20b", "low"},          {"custom", "GPT-OSS-120B", "low"},
      {"groq", "Qwen/Qwen3-32B", "none"},        {"cerebras", "Qwen/Qwen3-32B", std::nullopt},
      {"groq", "llama-3.3-70b", std::nullopt},   {"groq", "qwen/qwen3.8-27b", "none"},
      {"cerebras", "gpt-oss-120b", "low"},       {"anthropic", "claude-haiku-5-5", std::nullopt},
      {"openai", "gpt-5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reasoning_effort_for(*find_llm_preset(c.preset), c.model), c.effort) << c.preset << " " << c.model;
  }
}

TEST(LlmUrl, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://h/v1/", "/models", "https://h/v1/models"},
      {"https://h/v1", "models", "https://h/v1/models"},
      {"https://h/v1///", "//chat/completions", "https://h/v1/chat/completions"},
      {"///", "models", "/models"},
      {"", "", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " + " << c.path;
}

class ResolveLlmConfig : public ::testing::Test {
 protected:
  std::optional<LlmConfig> resolve(std::map<std::string, std::string> env = {}) {
    return resolve_llm_config(settings_, keychain_, env_of(std::move(env)));
  }

  settings::AppSettings settings_;
  platform::keychain::InMemoryKeychain keychain_;
};

TEST_F(ResolveLlmConfig, FillsEveryFieldFromThePresetAndTheKey) {
  settings_.llm_provider_id = "cerebras";
  settings_.cleanup_timeout_ms = 7000;
  keychain_.write("Quorvel/cerebras", "csk-stored");
  auto config = resolve();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (LlmConfig{"cerebras", "https://api.cerebras.ai/v1", "gpt-oss-120b", "csk-stored", "low", 7000ms,
                                LlmApiStyle::OpenAiCompatible, true}));

  auto from_env = resolve({{"CEREBRAS_API_KEY", "from-env"}});
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->api_key, "from-env");
}

TEST_F(ResolveLlmConfig, GapsGiveNoConfiguration) {
  struct Case {
    const char* provider;
    std::map<std::string, std::string> models;
    bool with_key;
    bool resolves;
  } cases[] = {
      {"unknown", {}, true, false},
      {"Groq", {}, true, false},
      {"groq", {}, false, false},
      {"groq", {}, true, true},
      {"openai", {}, true, false},
      {"openai", {{"openai", " \t"}}, true, false},
      {"openai", {{"openai", "gpt-5"}}, true, true},
      {"custom", {}, false, false},
      {"custom", {{"custom", "llama3"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    platform::keychain::InMemoryKeychain keychain;
    if (c.with_key) keychain.write(std::string("Quorvel/") + c.provider, "k-1");
    settings_.llm_provider_id = c.provider;
    settings_.llm_models = c.models;
    EXPECT_EQ(resolve_llm_config(settings_, keychain, env_of({})).has_value(), c.resolves);
  }
}

TEST_F(ResolveLlmConfig, ModelBaseUrlAndTimeoutRules) {
  settings_.llm_provider_id = "custom";
  settings_.llm_models = {{"custom", "  "}};
  EXPECT_FALSE(resolve()) << "a blank model falls back to the empty default";

  settings_.llm_models = {{"custom", " GPT-OSS-120B "}};
  settings_.llm_custom_base_url = "  ";
  settings_.cleanup_timeout_ms = 500;
  auto config = resolve();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->api_key, "") << "custom goes on without a key";
  EXPECT_EQ(config->model, " GPT-OSS-120B ") << "taken as stored";
  EXPECT_EQ(config->reasoning_effort, "low");
  EXPECT_EQ(config->base_url, "http://localhost:11434/v1");
  EXPECT_EQ(config->timeout, 1000ms);

  settings_.llm_custom_base_url = "http://127.0.0.1:8080/v1/";
  settings_.cleanup_timeout_ms = 60000;
  config = resolve();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->base_url, "http://127.0.0.1:8080/v1/");
  EXPECT_EQ(config->timeout, 30000ms);

  settings_.llm_provider_id = "groq";
  settings_.llm_models = {{"groq", "  "}};
  keychain_.write("Quorvel/groq", "gsk-1");
  config = resolve();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->model, "qwen/qwen3.8-27b") << "a blank model falls back to the default";
  EXPECT_EQ(config->base_url, "https://api.groq.com/openai/v1") << "only an editable preset takes the custom URL";
  EXPECT_EQ(config->reasoning_effort, "none");
}

TEST(FallbackLlmConfigs, OnlyGroqFallsBackAndSkipsItsOwnModel) {
  LlmConfig groq{"groq", "http://127.0.0.1:1/v1", "qwen/qwen3.8-27b", "gsk", "none", 4000ms,
                 LlmApiStyle::OpenAiCompatible, true};
  auto fallbacks = fallback_llm_configs(groq);
  ASSERT_EQ(fallbacks.size(), 2u);
  EXPECT_EQ(fallbacks[0].model, "openai/gpt-oss-120b");
  EXPECT_EQ(fallbacks[1].model, "openai/gpt-oss-20b");
  for (const LlmConfig& f : fallbacks) {
    EXPECT_EQ(f.reasoning_effort, "low");
    EXPECT_EQ(f.base_url, groq.base_url);
    EXPECT_EQ(f.api_key, groq.api_key);
    EXPECT_EQ(f.timeout, groq.timeout);
  }

  groq.model = "openai/gpt-oss-120b";
  fallbacks = fallback_llm_configs(groq);
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0].model, "openai/gpt-oss-20b");

  for (const char* other : {"cerebras", "custom", "anthropic"}) {
    LlmConfig config = groq;
    config.provider_id = other;
    EXPECT_TRUE(fallback_llm_configs(config).empty()) << other;
  }
}

TEST(LlmEndpointIsLocal, ComparesTheParsedHost) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"http://localhost:11434/v1", true},
      {"http://LOCALHOST:11434/V1", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3/v1", true},
      {"http://[::1]:11434/v1", true},
      {"https://localhost/v1", true},
      {"http://localhost.example.com/v1", false},
      {"https://api.example.com/v1?next=://localhost", false},
      {"https://api.example.com/://127.0.0.1", false},
      {"http://user@127.0.0.1.example.com/", false},
      {"http://192.168.1.5:11434/v1", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    LlmConfig config;
    config.base_url = c.url;
    EXPECT_EQ(llm_endpoint_is_local(config), c.local) << c.url;
  }
}

}  // namespace
}  // namespace quorvel::orvana::text::llm
