// Editing providers: which provider may change its base URL, keys and models per provider, the
// selected provider, and nothing saved on an error.

#include <fstream>
#include <sstream>

#include "post_process_fixture.h"

namespace quorvel::post_process {
namespace {

namespace json = core::json;

using testing::PostProcessFixture;

std::string provider_base_url(const settings::AppSettings& s, const std::string& id) {
  for (const auto& p : s.post_process_providers) {
    if (p.id == id) return p.base_url;
  }
  return "(none)";
}

TEST_F(PostProcessFixture, OnlyTheCustomProviderTakesABaseUrl) {
  EXPECT_TRUE(result("change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", ""}}).is_null());
  EXPECT_EQ(provider_base_url(stored(), "custom"), "") << "stored as received";
  result("change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", " http://127.0.0.1:8080/v1 "}});
  EXPECT_EQ(provider_base_url(stored(), "custom"), " http://127.0.0.1:8080/v1 ");

  struct Case {
    const char* provider;
    const char* error;
  } cases[] = {
      {"openai", "Provider 'OpenAI' does not allow editing the base URL"},
      {"bedrock_mantle", "Provider 'AWS Bedrock (Mantle)' does not allow editing the base URL"},
      {"Custom", "Provider 'Custom' not found"},
      {"nope", "Provider 'nope' not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error("change_post_process_base_url_setting", {{"providerId", c.provider}, {"baseUrl", "https://x"}}),
              c.error);
  }
  EXPECT_EQ(provider_base_url(stored(), "openai"), "https://api.openai.com/v1");
}

TEST_F(PostProcessFixture, KeysAndModelsNeedAKnownProvider) {
  result("change_post_process_api_key_setting", {{"providerId", "openai"}, {"apiKey", "sk-first"}});
  result("change_post_process_api_key_setting", {{"providerId", "openai"}, {"apiKey", "sk-second"}});
  result("change_post_process_model_setting", {{"providerId", "groq"}, {"model", "  llama 3 "}});
  result("set_post_process_provider", {{"providerId", "groq"}});

  settings::AppSettings s = stored();
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk-second");
  EXPECT_EQ(s.post_process_models.at("groq"), "  llama 3 ");
  EXPECT_EQ(s.post_process_provider_id, "groq");
  EXPECT_EQ(secrets_->contents().at("post_process_api_key.openai"), "sk-second") << "the key lives in the secret store";
  settings::flush_settings_store();
  std::ifstream file(folder_.path() / "settings_store.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().find("sk-second"), std::string::npos) << "never in the store file";

  EXPECT_EQ(error("change_post_process_api_key_setting", {{"providerId", "nope"}, {"apiKey", "k"}}),
            "Provider 'nope' not found");
  EXPECT_EQ(error("change_post_process_model_setting", {{"providerId", "nope"}, {"model", "m"}}),
            "Provider 'nope' not found");
  EXPECT_EQ(error("set_post_process_provider", {{"providerId", "nope"}}), "Provider 'nope' not found");
  s = stored();
  EXPECT_EQ(s.post_process_api_keys.count("nope"), 0u);
  EXPECT_EQ(s.post_process_models.count("nope"), 0u);
  EXPECT_EQ(s.post_process_provider_id, "groq");
}

TEST_F(PostProcessFixture, ArgumentsMustBeTexts) {
  EXPECT_EQ(error("change_post_process_api_key_setting", {{"providerId", "openai"}}),
            "invalid args `apiKey` for command `change_post_process_api_key_setting`: command "
            "change_post_process_api_key_setting missing required key apiKey");
  EXPECT_NE(error("set_post_process_provider", {{"providerId", 5}}).find("invalid type"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::post_process
