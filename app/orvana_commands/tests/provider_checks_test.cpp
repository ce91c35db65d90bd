// Trying the providers from the settings pages: the speech test against loopback Soniox and Groq
// stand-ins, the clean-up model list beside the post-processing one on the same replies, and the
// clean-up preview with its fallback renderings.

#include "core/runtime.h"
#include "orvana_commands/provider_checks.h"

#include <thread>

#include "orvana/text/llm/llm_models.h"
#include "orvana_commands_fixture.h"
#include "post_process/model_list.h"
#include "speech/soniox_protocol.h"

namespace quorvel::orvana_commands {
namespace {

using net::testing::WebSocketMessage;
using net::testing::WebSocketScript;
using net::testing::WebSocketTurn;
using settings::SpeechProviderId;
using namespace ::quorvel::orvana_commands::testing;

std::string chat_answer(const std::string& text) {
  return json::Json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}}}.dump();
}

// The error texts of the two model lists with a short time limit ("" for a list).
core::Task<std::string> cleanup_list_error(orvana::text::llm::LlmConfig config) {
  auto pending = orvana::text::llm::list_llm_models(std::move(config), 300ms);
  auto models = co_await std::move(pending);
  co_return models ? std::string() : models.error();
}
core::Task<std::string> post_process_list_error(core::AppHandle app) {
  auto pending = post_process::fetch_post_process_models(settings::load_settings(app), "custom", 300ms);
  auto models = co_await std::move(pending);
  co_return models ? std::string() : models.error();
}

class ProviderChecksTest : public OrvanaCommandsFixture {
 protected:
  ProviderChecksTest() {
    for (const char* path : {"/v1/models", "/v1/chat/completions", "/openai/v1/audio/transcriptions"}) {
      const std::string method = std::string(path) == "/v1/models" ? "GET" : "POST";
      provider_.route(method, path, [this](const RecordedRequest&) {
        std::lock_guard lock(reply_mutex_);
        return reply_;
      });
    }
  }
  void reply_with(ScriptedReply reply) {
    std::lock_guard lock(reply_mutex_);
    reply_ = std::move(reply);
  }
  ProviderTestResult speech_test(std::chrono::milliseconds finalize = kSpeechTestFinalize) {
    SpeechTestTargets targets{.soniox = app_.state<speech::SonioxEndpoints>()->direct,
                              .groq_base_url = provider_.url("/openai/v1"),
                              .soniox_finalize = finalize};
    return app_.runtime().spawn(test_speech_provider(app_, std::move(targets))).wait();
  }
  // Soniox answers every finalize with the end of the transcript.
  void soniox_finishes() {
    soniox_.websocket_route("/ws", WebSocketScript{.refuse = {}, .greeting = {}, .on_message = {},
                                                   .respond = [](const WebSocketMessage& m) -> WebSocketTurn {
                                                     if (m.text && m.data == speech::kFinalizeMessage) {
                                                       return {{R"({"tokens":[{"text":"<fin>","is_final":true}]})"}};
                                                     }
                                                     return {};
                                                   }});
  }

  std::mutex reply_mutex_;
  ScriptedReply reply_ = ScriptedReply::json(200, "{}");
  LoopbackServer provider_;  // after the reply: its thread stops first
};

TEST_F(ProviderChecksTest, WithoutAKeyNothingIsSent) {
  for (const auto provider : {SpeechProviderId::Soniox, SpeechProviderId::Local, SpeechProviderId::GroqWhisper}) {
    change([&](AppSettings& s) { s.speech_provider = provider; });
    EXPECT_EQ(result("test_speech_provider"), (json::Json{{"ok", false}, {"latency_ms", 0}, {"detail", "missing_api_key"}}));
  }
  EXPECT_TRUE(soniox_.requests().empty());
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(ProviderChecksTest, SonioxHearsOneSecondOfSilenceWithTheFixedHintsWhateverTheSpeechProvider) {
  soniox_finishes();
  keychain_->write("Quorvel/soniox", "sx-key");
  change([](AppSettings& s) {
    s.speech_provider = SpeechProviderId::Local;
    s.selected_language = "de";
  });
  const ProviderTestResult passed = speech_test();
  EXPECT_TRUE(passed.ok);
  EXPECT_EQ(passed.detail, "ok");
  std::size_t audio_bytes = 0;
  std::optional<json::Json> config;
  for (const WebSocketMessage& m : soniox_.websocket_messages()) {
    if (!m.text) {
      audio_bytes += m.data.size();
      EXPECT_EQ(m.data, std::string(m.data.size(), '\0'));
    } else if (!config) {
      config = json::Json::parse(m.data);
    }
  }
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["language_hints"], (json::Json{"zh", "en"}));
  EXPECT_EQ(soniox_.requests().at(0).header("Authorization"), "Bearer sx-key");
  EXPECT_EQ(audio_bytes, 2 * kSpeechTestSamples);
}

TEST_F(ProviderChecksTest, ASonioxStreamThatNeverFinishesEndsAtTheDeadline) {
  keychain_->write("Quorvel/soniox", "sx-key");
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  const ProviderTestResult late = speech_test(300ms);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.detail, "speech provider did not finish in time");
  EXPECT_GE(late.latency_ms, 300u);
}

TEST_F(ProviderChecksTest, GroqRefusingTheKeyIsReportedWithTheServicesTextAndTheTimeItTook) {
  env_["GROQ_API_KEY"] = "gsk-abcdefghijklmnopqrstu";
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::GroqWhisper; });
  ScriptedReply refused = ScriptedReply::json(401, R"({"error":"Invalid API Key gsk-abcdefghijklmnopqrstu"})");
  refused.chunk_delay = 20ms;
  reply_with(refused);
  const ProviderTestResult failed = speech_test();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.detail, R"(speech provider rejected the API key: {"error":"Invalid API Key [redacted]"})");
  EXPECT_GE(failed.latency_ms, 20u);
  const RecordedRequest sent = provider_.wait_for_request(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer gsk-abcdefghijklmnopqrstu");
  EXPECT_NE(sent.body.find("whisper-large-v3-turbo"), std::string::npos);

  reply_with(ScriptedReply::json(200, R"({"text":""})"));
  EXPECT_EQ(speech_test().detail, "ok") << "an empty transcript is a working provider";
}

TEST_F(ProviderChecksTest, TheTwoModelListsReadTheSameRepliesByTheirOwnRules) {
  use_custom_cleanup(provider_, "sk-abcdefghijklmnop");
  change([&](AppSettings& s) {
    for (auto& p : s.post_process_providers) {
      if (p.id == "custom") p.base_url = provider_.url("/v1");
    }
    s.post_process_api_keys["custom"] = "sk-abcdefghijklmnop";
  });
  const struct {
    ScriptedReply reply;
    json::Json cleanup;  // list_llm_models: the list, or its error text
    json::Json post_process;
  } cases[] = {
      {ScriptedReply::json(200, R"({"data":[{"id":"b"},{"id":"a"},{"name":"c"},5,{"id":"a"}]})"),
       {"a", "a", "b"},
       {"b", "a", "c", "a"}},
      {ScriptedReply::json(200, R"(["x",5])"), json::Json::array(), {"x"}},
      {ScriptedReply::json(200, R"({"data":{}})"), json::Json::array(), json::Json::array()},
      {ScriptedReply::text(200, "<html>"), "cleanup provider error: unparseable model list",
       "Failed to parse model list response (kind: decode)"},
      {ScriptedReply::text(401, "unauthorized"), "cleanup provider rejected the API key: unauthorized",
       "Model list request failed (401 Unauthorized): unauthorized"},
      {ScriptedReply::text(403, "bad key sk-abcdefghijklmnop"), "cleanup provider rejected the API key: bad key [redacted]",
       "Model list request failed (403 Forbidden): bad key [redacted]"},
      {ScriptedReply::text(404, "nope"), "cleanup provider error: 404 Not Found: nope",
       "Model list request failed (404 Not Found): nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cleanup.dump());
    reply_with(c.reply);
    const core::CommandOutcome cleanup = call("list_llm_models");
    EXPECT_EQ(cleanup.ok ? cleanup.value : json::Json(cleanup.error), c.cleanup);
    const core::CommandOutcome post = call("fetch_post_process_models", {{"providerId", "custom"}});
    const json::Json seen = post.ok ? post.value : json::Json(post.error);
    if (c.post_process.is_string() && !post.ok) {
      EXPECT_EQ(post.error.rfind(c.post_process.get<std::string>(), 0), 0u) << post.error;
    } else {
      EXPECT_EQ(seen, c.post_process);
    }
  }
  EXPECT_EQ(provider_.requests().front().target, "/v1/models");
  EXPECT_EQ(provider_.requests().front().header("Authorization"), "Bearer sk-abcdefghijklmnop");
}

TEST_F(ProviderChecksTest, AModelListNeedsAResolvedProviderAndNeverSendsAKeyInTheClearToAnotherMachine) {
  change([](AppSettings& s) { s.cleanup_enabled = false; });
  EXPECT_EQ(error("list_llm_models"), "cleanup provider is not configured") << "no groq key";
  change([](AppSettings& s) { s.llm_provider_id = "custom"; });
  EXPECT_EQ(error("list_llm_models"), "cleanup provider is not configured") << "no model";

  change([](AppSettings& s) {
    s.llm_models["custom"] = "m";
    s.llm_custom_base_url = "http://192.0.2.1:8080/v1";
  });
  env_["ORVANA_CUSTOM_API_KEY"] = "sk-abcdefghijklmnop";
  EXPECT_EQ(error("list_llm_models"),
            "network error during cleanup: credentials are only sent over https or to this machine");

  // Without a key the custom provider is asked without any credential.
  env_.clear();
  change([&](AppSettings& s) { s.llm_custom_base_url = provider_.url("/v1"); });
  reply_with(ScriptedReply::json(200, R"({"data":[{"id":"m"}]})"));
  EXPECT_EQ(result("list_llm_models"), (json::Json{"m"}));
  EXPECT_EQ(provider_.wait_for_request(0).header("Authorization"), std::nullopt);
}

TEST_F(ProviderChecksTest, BothModelListsGiveUpOnASilentProvider) {
  use_custom_cleanup(provider_, "sk-abcdefghijklmnop");
  change([&](AppSettings& s) {
    for (auto& p : s.post_process_providers) {
      if (p.id == "custom") p.base_url = provider_.url("/v1");
    }
  });
  ScriptedReply silent;
  silent.never_answer = true;
  reply_with(silent);
  auto config = orvana::text::llm::resolve_llm_config(stored(), *keychain_, app_.state<settings::SettingsContext>()->env);
  ASSERT_TRUE(config);
  const std::string cleanup = app_.runtime().spawn(cleanup_list_error(*config)).wait();
  EXPECT_EQ(cleanup.rfind("network error during cleanup: ", 0), 0u) << cleanup;
  const std::string post = app_.runtime().spawn(post_process_list_error(app_)).wait();
  EXPECT_EQ(post.rfind("Failed to fetch models (kind: request, timeout", 0), 0u) << post;
}

TEST_F(ProviderChecksTest, APreviewRunsTheDictationsCleanupAndNamesWhyItFellBack) {
  use_custom_cleanup(provider_, "sk-abcdefghijklmnop");
  change([](AppSettings& s) {
    s.cleanup_mode = settings::CleanupMode::Structured;
    s.custom_words = {"Quorvelish"};
    s.cleanup_timeout_ms = 1000;
  });
  ScriptedReply silent;
  silent.never_answer = true;
  const std::string input = "um so open app.ts and say hello";
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string text;
    json::Json fallback;
    json::Json missing;
  } cases[] = {
      {"accepted", ScriptedReply::json(200, chat_answer("Open app.ts and say hello.")), "Open app.ts and say hello.",
       nullptr, json::Json::array()},
      {"lost a code token", ScriptedReply::json(200, chat_answer("Open the file and say hello.")),
       "Open the file and say hello.", nullptr, {"app.ts"}},
      {"refused key", ScriptedReply::json(401, "invalid key"), input, R"(Error(Unauthorized("invalid key")))",
       json::Json::array()},
      {"silent provider", silent, input, "Error(Timeout)", json::Json::array()},
      {"too long", ScriptedReply::json(200, chat_answer(std::string(2000, 'a'))), input, "Rejected(TooLong)",
       json::Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply_with(c.reply);
    const json::Json preview = result("preview_cleanup", {{"text", input}, {"mode", "raw"}});
    EXPECT_EQ(preview["text"], c.text);
    EXPECT_EQ(preview["fallback"], c.fallback);
    EXPECT_EQ(preview["missing_code_tokens"], c.missing);
    EXPECT_TRUE(preview["latency_ms"].is_number_unsigned());
  }
  const json::Json sent = json::Json::parse(provider_.wait_for_request(0).body);
  const std::string prompt = sent["messages"][0]["content"];
  EXPECT_NE(prompt.find("Quorvelish"), std::string::npos) << "the settings' words are in the glossary";
  EXPECT_EQ(sent["messages"][1]["content"].get<std::string>().find(input) != std::string::npos, true);
}

TEST_F(ProviderChecksTest, APreviewNeedsTheCleanupOnAndAProvider) {
  use_custom_cleanup(provider_, "sk-abcdefghijklmnop");
  change([](AppSettings& s) { s.cleanup_enabled = false; });
  EXPECT_EQ(error("preview_cleanup", {{"text", "hello"}, {"mode", "clear"}}), "cleanup provider is not configured");
  change([](AppSettings& s) {
    s.cleanup_enabled = true;
    s.llm_provider_id = "openai";
  });
  EXPECT_EQ(error("preview_cleanup", {{"text", "hello"}, {"mode", "clear"}}), "cleanup provider is not configured");
  EXPECT_TRUE(provider_.requests().empty());
  const std::string invalid = error("preview_cleanup", {{"text", "hello"}, {"mode", "poetic"}});
  EXPECT_NE(invalid.find("unknown variant"), std::string::npos) << invalid;
}

}  // namespace
}  // namespace quorvel::orvana_commands
