// The settings pages' status record and its writers: the exact JSON, the key and token lookups,
// the setters' refusals and effects, the warm-ups they start and the close of the parked socket.

#include "core/events.h"
#include "core/runtime.h"
#include "orvana_commands/status_commands.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "orvana_commands_fixture.h"
#include "settings/defaults.h"
#include "settings/enums.h"

namespace quorvel::orvana_commands {
namespace {

using core::log::Level;
using settings::CleanupMode;
using settings::SpeechProviderId;
using namespace ::quorvel::orvana_commands::testing;

class StatusCommandsTest : public OrvanaCommandsFixture {
 protected:
  // The warm-up's reach: the data notice accepted, a clean-up provider on the loopback server.
  void allow_warmups() {
    llm_.route("GET", "/v1/models", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"data":[]})"); });
    use_custom_cleanup(llm_, "llm-key");
    change([](AppSettings& s) {
      s.privacy_consent_version = 2;
      s.speech_provider = SpeechProviderId::Local;
    });
  }
  // Whether a spare is parked in the direct endpoint's warm slot, read under its lock.
  bool parked() {
    auto client = app_.state<speech::SonioxEndpoints>()->direct;
    auto look = [](std::shared_ptr<speech::SonioxClient> c) -> core::Task<bool> {
      auto guard = co_await c->warm_lock().lock();
      co_return c->warm_slot().has_value();
    };
    return app_.runtime().spawn(look(client)).wait();
  }
  // The warm-up decisions made so far, one line each ("Connection warm-ups started: ...").
  std::vector<std::string> warmups() {
    std::vector<std::string> made;
    for (const std::string& m : log_->messages(Level::Debug))
      if (m.starts_with("Connection warm-ups started: ")) made.push_back(m);
    return made;
  }
  // The decisions once there are `count` of them; the detached ones tell nobody, so a short poll.
  std::vector<std::string> wait_for_warmups(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (warmups().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return warmups();
  }
  bool wait_until_parked(bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The close and the warm-up run detached and tell nobody: a short poll with a deadline.
    while (parked() != wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return parked() == wanted;
  }

  LoopbackServer llm_;
};

TEST_F(StatusCommandsTest, AFreshStoreGivesTheGoldenStatus) {
  std::ifstream file(std::string(QUORVEL_TEST_SOURCE_DIR) + "/tests/fixtures/fresh_status.json");
  std::stringstream golden;
  golden << file.rdbuf();
  std::string text = golden.str();
  text.replace(text.find("@METRICS_FILE@"), 14, metrics_file().string());
  EXPECT_EQ(result("get_orvana_status").dump(2), json::Json::parse(text).dump(2));
}

TEST_F(StatusCommandsTest, KeysModelAndSignInAsTheStatusReportsThem) {
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> settings;
    std::map<std::string, std::string> items;  // keychain items
    std::map<std::string, std::string> env;
    json::Json expected;  // the members checked
  } cases[] = {
      {"local with a Soniox and a Groq key",
       [](AppSettings& s) { s.speech_provider = SpeechProviderId::Local; },
       {{"Quorvel/soniox", "sx"}, {"Quorvel/groq", "gq"}},
       {},
       {{"speech_key_set", false}, {"groq_fallback_available", true}, {"llm_key_set", true}}},
      {"soniox keyed by its variable",
       [](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; },
       {},
       {{"SONIOX_API_KEY", "sx"}},
       {{"speech_key_set", true}, {"groq_fallback_available", false}}},
      {"groq whisper keyed in the keychain",
       [](AppSettings& s) { s.speech_provider = SpeechProviderId::GroqWhisper; },
       {{"Quorvel/groq", "gq"}},
       {},
       {{"speech_key_set", true}, {"groq_fallback_available", true}}},
      {"an empty model entry gives the preset's default",
       [](AppSettings& s) { s.llm_models["groq"] = ""; },
       {},
       {},
       {{"llm_model", "qwen/qwen3.8-27b"}}},
      {"a stored model is kept as stored",
       [](AppSettings& s) { s.llm_models["groq"] = " llama "; },
       {},
       {},
       {{"llm_model", " llama "}}},
      {"openai without a model",
       [](AppSettings& s) { s.llm_provider_id = "openai"; },
       {},
       {{"OPENAI_API_KEY", "sk"}},
       {{"llm_model", ""}, {"llm_key_set", true}}},
      {"an id without a preset",
       [](AppSettings& s) {
         s.llm_provider_id = "foo";
         s.llm_models["foo"] = "bar";
       },
       {{"Quorvel/foo", "k"}},
       {{"ORVANA_FOO_API_KEY", "k"}},
       {{"llm_provider_id", "foo"}, {"llm_model", "bar"}, {"llm_key_set", false}}},
      {"the same without a model", [](AppSettings& s) { s.llm_provider_id = "foo"; }, {}, {}, {{"llm_model", ""}}},
      {"an empty account token", [](AppSettings&) {}, {{"Quorvel/account", ""}}, {}, {{"signed_in", false}}},
      {"an account token", [](AppSettings&) {}, {{"Quorvel/account", "tok"}}, {}, {{"signed_in", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](AppSettings& s) {
      s = settings::get_default_settings(app_.state<settings::SettingsContext>()->env);
      c.settings(s);
    });
    for (const auto& item : keychain_->items()) keychain_->remove(item.first);
    for (const auto& [account, value] : c.items) keychain_->write(account, value);
    env_ = c.env;
    const json::Json status = result("get_orvana_status");
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(status[it.key()], it.value()) << it.key();
  }
}

TEST_F(StatusCommandsTest, AnUnreadableKeychainReadsAsNoKeyAndNoAccount) {
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  keychain_->write("Quorvel/soniox", "sx");
  keychain_->write("Quorvel/groq", "gq");
  keychain_->write("Quorvel/account", "tok");
  keychain_->fail_reads(platform::keychain::kInteractionNotAllowed);
  const json::Json status = result("get_orvana_status");
  for (const char* key : {"speech_key_set", "llm_key_set", "groq_fallback_available", "signed_in"}) {
    EXPECT_EQ(status[key], false) << key;
  }
}

TEST_F(StatusCommandsTest, AKeychainThatNoServiceAnswersIsNamedWithItsReason) {
  EXPECT_EQ(result("get_orvana_status")["keychain_unavailable"], nullptr);
  keychain_->fail_reads(platform::keychain::kInteractionNotAllowed);
  EXPECT_EQ(result("get_orvana_status")["keychain_unavailable"], nullptr) << "a locked store still answers";
  keychain_->fail_reads(platform::keychain::kNotAvailable);
  EXPECT_EQ(result("get_orvana_status")["keychain_unavailable"], "no credential store answers");
  keychain_->fail_reads(std::nullopt);
  EXPECT_EQ(result("get_orvana_status")["keychain_unavailable"], nullptr);
}

TEST_F(StatusCommandsTest, KeysAreWrittenTrimmedAndClearedByBlankValuesOfKnownProvidersOnly) {
  for (const char* id : {"Groq", "account", "foo", ""}) {
    EXPECT_EQ(error("set_api_key", {{"providerId", id}, {"value", "k"}}), "unknown provider") << id;
  }
  EXPECT_TRUE(keychain_->items().empty());

  EXPECT_TRUE(result("set_api_key", {{"providerId", "groq"}, {"value", "  gsk-1 \n"}}).is_null());
  EXPECT_EQ(keychain_->items(), (std::map<std::string, std::string>{{"Quorvel/groq", "gsk-1"}}));
  keychain_->write("Orvana/groq", "legacy");
  EXPECT_TRUE(result("set_api_key", {{"providerId", "groq"}, {"value", "  "}}).is_null());
  EXPECT_TRUE(keychain_->items().empty());
  EXPECT_EQ(log_->messages(Level::Info),
            (std::vector<std::string>{"API key for 'groq' updated", "API key for 'groq' cleared"}));

  const auto invalid = error("set_api_key", {{"providerId", "groq"}, {"value", 3}});
  EXPECT_EQ(invalid.rfind("invalid args `value` for command `set_api_key`", 0), 0u) << invalid;
}

TEST_F(StatusCommandsTest, AKeychainFailureIsTheCommandsErrorWithNoWarmupAndNoLogLine) {
  allow_warmups();
  keychain_->fail_writes(platform::keychain::kInteractionNotAllowed);
  EXPECT_EQ(error("set_api_key", {{"providerId", "groq"}, {"value", "gsk-1"}}),
            "credential store error: Keychain write failed: -25308");
  EXPECT_TRUE(log_->messages(Level::Info).empty());
  // A stored key's warm-up is decided before the command answers: the refused one decided none.
  EXPECT_TRUE(warmups().empty());
  keychain_->fail_writes(std::nullopt);
  EXPECT_TRUE(result("set_api_key", {{"providerId", "groq"}, {"value", "gsk-1"}}).is_null());
  EXPECT_TRUE(result("set_api_key", {{"providerId", "openai"}, {"value", "sk-1"}}).is_null());
  EXPECT_EQ(warmups(), std::vector<std::string>(2, "Connection warm-ups started: clean-up"));
  llm_.wait_for_request(1);
  EXPECT_EQ(llm_.requests().size(), 2u);
  EXPECT_EQ(llm_.requests()[0].header("Authorization"), "Bearer llm-key");
}

TEST_F(StatusCommandsTest, ANewSonioxKeyReplacesTheParkedSocketAndAWithdrawalClosesIt) {
  allow_warmups();
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  ASSERT_TRUE(result("set_api_key", {{"providerId", "soniox"}, {"value", "sx-1"}}).is_null());
  ASSERT_TRUE(wait_until_parked(true));
  ASSERT_TRUE(result("set_api_key", {{"providerId", "soniox"}, {"value", "sx-2"}}).is_null());
  soniox_.wait_for_connections(2);
  ASSERT_TRUE(wait_until_parked(true));
  EXPECT_EQ(soniox_.requests().size(), 2u);

  ASSERT_TRUE(result("withdraw_privacy_consent").is_null());
  EXPECT_EQ(stored().privacy_consent_version, 0u);
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Soniox) << "the choices stay";
  EXPECT_TRUE(wait_until_parked(false));
  EXPECT_TRUE(log_->contains(Level::Info, "Data notice consent withdrawn"));
  // Nothing is warmed again until the notice is accepted: the third decision starts nothing.
  ASSERT_TRUE(result("set_speech_provider", {{"provider", "soniox"}}).is_null());
  const std::vector<std::string> decided = wait_for_warmups(3);
  EXPECT_EQ(decided, (std::vector<std::string>{"Connection warm-ups started: soniox, clean-up",
                                               "Connection warm-ups started: soniox, clean-up",
                                               "Connection warm-ups started: none"}));
  EXPECT_EQ(soniox_.requests().size(), 2u);
  EXPECT_FALSE(parked());
}

TEST_F(StatusCommandsTest, TheSpeechProviderTakesANameOrAMapOfItAndWarmsItsConnections) {
  allow_warmups();
  keychain_->write("Quorvel/soniox", "sx");
  EXPECT_TRUE(result("set_speech_provider", {{"provider", {{"groq_whisper", nullptr}}}}).is_null());
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::GroqWhisper);
  EXPECT_TRUE(result("set_speech_provider", {{"provider", "soniox"}}).is_null());
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Soniox);
  soniox_.wait_for_connections(1);
  for (const json::Json& refused : {json::Json{{"local", 1}}, json::Json("Local"), json::Json(3)}) {
    const std::string text = error("set_speech_provider", {{"provider", refused}});
    EXPECT_NE(text.find("`provider` for command `set_speech_provider`"), std::string::npos) << text;
  }
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Soniox);
  EXPECT_TRUE(result("set_speech_provider", {{"provider", "local"}}).is_null());
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Local);
}

TEST_F(StatusCommandsTest, TheCleanupProviderModelAndAddressAsTheyAreStored) {
  const std::string before = stored_text();
  EXPECT_EQ(error("set_llm_provider", {{"providerId", "Groq"}}), "unknown provider");
  EXPECT_EQ(stored_text(), before);

  EXPECT_TRUE(result("set_llm_provider", {{"providerId", "anthropic"}}).is_null());
  EXPECT_TRUE(result("set_llm_model", {{"providerId", "groq"}, {"model", "  llama 3\t"}}).is_null());
  EXPECT_TRUE(result("set_llm_model", {{"providerId", "not-a-preset"}, {"model", "   "}}).is_null());
  EXPECT_TRUE(result("set_llm_custom_base_url", {{"url", " http://10.0.0.2:8080/v1 "}}).is_null());
  AppSettings s = stored();
  EXPECT_EQ(s.llm_provider_id, "anthropic");
  EXPECT_EQ(s.llm_models, (settings::StringMap{{"groq", "llama 3"}, {"not-a-preset", ""}}));
  EXPECT_EQ(s.llm_custom_base_url, "http://10.0.0.2:8080/v1");
  EXPECT_TRUE(result("set_llm_custom_base_url", {{"url", "  "}}).is_null());
  EXPECT_EQ(stored().llm_custom_base_url, std::nullopt);
}

TEST_F(StatusCommandsTest, AcceptingTheNoticeRecordsTheVersionAndLocalOnlyKeepsEverythingOnTheComputer) {
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  EXPECT_TRUE(result("accept_privacy_notice", {{"localOnly", false}}).is_null());
  EXPECT_EQ(stored().privacy_consent_version, 2u);
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Soniox);
  EXPECT_TRUE(stored().cleanup_enabled);

  change([](AppSettings& s) { s.privacy_consent_version = 0; });
  EXPECT_TRUE(result("accept_privacy_notice", {{"localOnly", true}}).is_null());
  EXPECT_EQ(stored().privacy_consent_version, 2u);
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Local);
  EXPECT_FALSE(stored().cleanup_enabled);
  EXPECT_EQ(log_->messages(Level::Info), (std::vector<std::string>{"Data notice v2 accepted (local only: false)",
                                                                    "Data notice v2 accepted (local only: true)"}));
}

// What the settings file on disk holds of the data-notice answer.
json::Json answer_on_disk(const std::filesystem::path& store) {
  std::ifstream file(store);
  std::stringstream text;
  text << file.rdbuf();
  const json::Json settings = json::Json::parse(text.str()).at("settings");
  return {settings.at("privacy_consent_version"), settings.at("speech_provider")};
}

TEST_F(StatusCommandsTest, AnAnswerTheSettingsFileCannotTakeIsRefusedAndNotKept) {
  const std::filesystem::path store = folder_.path() / "settings_store.json";
  change([](AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  settings::flush_settings_store();
  // A folder where the store writes its temporary file: no write succeeds, whoever runs the test.
  const std::filesystem::path blocker = store.string() + ".tmp-" + std::to_string(::getpid());
  std::filesystem::create_directory(blocker);

  EXPECT_EQ(error("accept_privacy_notice", {{"localOnly", true}}), "the settings file could not be written");
  EXPECT_TRUE(log_->contains(Level::Error, "The data-notice answer could not be stored: the settings file " +
                                               store.string() + " could not be written"));
  EXPECT_EQ(stored().privacy_consent_version, 0u) << "the answer is not kept in memory either";
  EXPECT_EQ(stored().speech_provider, SpeechProviderId::Soniox);
  EXPECT_TRUE(stored().cleanup_enabled);
  EXPECT_EQ(answer_on_disk(store), (json::Json{0, "soniox"}));
  EXPECT_FALSE(log_->contains(Level::Info, "Data notice v2 accepted (local only: true)"));

  std::filesystem::remove(blocker);
  EXPECT_TRUE(result("accept_privacy_notice", {{"localOnly", true}}).is_null());
  EXPECT_EQ(answer_on_disk(store), (json::Json{2, "local"})) << "on disk when the command returns";
}

TEST_F(StatusCommandsTest, NoWriterAnnouncesASettingsChange) {
  keychain_->write("Quorvel/soniox", "sx");
  result("set_api_key", {{"providerId", "groq"}, {"value", "g"}});
  result("set_speech_provider", {{"provider", "groq_whisper"}});
  result("set_llm_provider", {{"providerId", "openai"}});
  result("set_llm_model", {{"providerId", "openai"}, {"model", "gpt"}});
  result("set_llm_custom_base_url", {{"url", "http://127.0.0.1:1/v1"}});
  result("accept_privacy_notice", {{"localOnly", true}});
  result("withdraw_privacy_consent");
  app_.events().flush();
  EXPECT_TRUE(sink_->events_named("settings-changed").empty());
  EXPECT_EQ(sink_->events().size(), 0u);
}

}  // namespace
}  // namespace quorvel::orvana_commands
