// The account and legal-document commands through the dispatcher (its argument rules
// included): the account's whole sign-in, status and sign-out against a loopback cloud service
// on a manual clock, the site's pages and the shipped documents handed to a recording opener.

#include "commands/account_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "cloud/device_sign_in.h"
#include "cloud/tests/account_events.h"
#include "commands/command_dispatcher.h"
#include "commands/path_opener.h"
#include "core/json.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "orvana_commands/command_services.h"
#include "orvana_commands/status_commands.h"
#include "platform/keychain/in_memory_keychain.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace quorvel::commands {
namespace {

using namespace std::chrono_literals;
namespace json = core::json;
using core::CommandOutcome;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

class RecordingOpener final : public PathOpener {
 public:
  void open_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (failure_) throw std::runtime_error(*failure_);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(opened_, {});
  }
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

constexpr const char* kReport =
    R"({"email":"ada@example.org","plan":"free",)"
    R"("trial":{"status":"granted","granted_ms":3600000,"used_ms":900000,"remaining_ms":2700000,"release_at":null},)"
    R"("pro":null,"hosted":{"available":true,"reason":null},)"
    R"("devices":{"max":3,"used":1,"list":[{"id":"d1","name":"Studio","current":true}]},)"
    R"("limits":{"max_dictation_seconds":600},"payments_enabled":false})";

class AccountCommandsTest : public ::testing::Test {
 protected:
  AccountCommandsTest() {
    register_account_commands(registry_);
    dispatcher_ = std::make_unique<CommandDispatcher>(registry_);
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>()),
        .env = [this](const char* name) -> std::optional<std::string> {
          std::lock_guard lock(env_mutex_);
          const auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }}));
    app_.manage<platform::keychain::Keychain>(keychain_);
    app_.manage<PathOpener>(opener_);
    app_.events().add_window_sink(events_);
    set_env("QUORVEL_API_BASE", server_.origin());
  }
  ~AccountCommandsTest() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(env_mutex_);
    if (value) env_[name] = *value;
    else env_.erase(name);
  }
  void set_language(const std::string& language) {
    settings::update_settings(app_, [&](settings::AppSettings& s) { s.app_language = language; });
  }
  CommandOutcome call(const std::string& name, const json::Json& args = json::Json::object()) {
    std::promise<CommandOutcome> reply;
    EXPECT_TRUE(dispatcher_->dispatch(core::Invocation{name, json::parse(args.dump()), std::nullopt, "main", app_},
                                      [&](CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    return reply.get_future().get();
  }
  json::Json result(const std::string& name, const json::Json& args = json::Json::object()) {
    CommandOutcome outcome = call(name, args);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
  }
  std::string error(const std::string& name, const json::Json& args = json::Json::object()) {
    CommandOutcome outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name << " answered " << outcome.value.dump();
    return outcome.error;
  }
  std::optional<std::string> token() {
    const auto items = keychain_->items();
    const auto it = items.find("Quorvel/account");
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  test_support::TempFolder folder_;
  core::AppHandle app_ = core::AppHandle::create(
      {.clock = clock_, .paths = {.resource_dir = [] { return std::filesystem::path(QUORVEL_TEST_RESOURCE_DIR); }}});
  core::CommandRegistry registry_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::mutex env_mutex_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<cloud::testing::AccountEvents> events_ = std::make_shared<cloud::testing::AccountEvents>();
  LoopbackServer server_;
};

TEST_F(AccountCommandsTest, SignInThroughApprovalThenStatusThenSignOut) {
  std::mutex mutex;
  bool approve = false;
  server_.route("POST", "/v1/device/start", [](const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"device_code":"dc","user_code":"QRVL-2718","verification_uri_complete":)"
                                    R"("https://quorvel.app/activate/?code=QRVL-2718","expires_in":900,"interval":1})");
  });
  server_.route("POST", "/v1/device/token", [&](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    return ScriptedReply::json(200, approve ? R"({"status":"approved","access_token":"tok-9"})" : R"({"status":"pending"})");
  });
  server_.route("GET", "/v1/me", [](const RecordedRequest& r) {
    if (r.header("Authorization") != "Bearer tok-9") return ScriptedReply::json(401, "{}");
    return ScriptedReply::json(200, kReport);
  });
  server_.route("POST", "/v1/devices/revoke", [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });

  EXPECT_EQ(result("account_status"), nullptr);
  EXPECT_TRUE(server_.requests().empty());

  const auto t0 = clock_->now();
  EXPECT_EQ(result("account_sign_in").dump(),
            R"({"user_code":"QRVL-2718","verification_url":"https://quorvel.app/activate/?code=QRVL-2718"})");
  EXPECT_EQ(opener_->take(), std::vector<std::string>{"https://quorvel.app/activate/?code=QRVL-2718"});
  clock_->wait_for_deadline(t0 + 2s);
  clock_->advance(2s);
  clock_->wait_for_deadline(t0 + 4s);
  {
    std::lock_guard lock(mutex);
    approve = true;
  }
  clock_->advance(2s);
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_in"});
  EXPECT_EQ(token(), "tok-9");

  EXPECT_EQ(json::write(result("account_status")), kReport);

  EXPECT_EQ(result("account_sign_out"), nullptr);
  EXPECT_EQ(events_->wait_for(2), (std::vector<std::string>{"signed_in", "signed_out"}));
  EXPECT_FALSE(token());
  std::size_t revokes = 0;
  for (const auto& r : server_.requests()) {
    if (r.path == "/v1/devices/revoke") {
      ++revokes;
      EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
    }
  }
  EXPECT_EQ(revokes, 1u);
  EXPECT_EQ(result("account_status"), nullptr);
}

TEST_F(AccountCommandsTest, WithdrawingConsentStopsASignInThatIsStillPolling) {
  orvana_commands::register_status_commands(registry_);
  dispatcher_ = std::make_unique<CommandDispatcher>(registry_);
  server_.route("POST", "/v1/device/start", [](const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"device_code":"dc","user_code":"QRVL-2718","verification_uri_complete":)"
                                    R"("https://quorvel.app/activate/?code=QRVL-2718","expires_in":900,"interval":2})");
  });
  server_.route("POST", "/v1/device/token", [](const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"status":"approved","access_token":"tok-late"})");
  });
  result("accept_privacy_notice", {{"localOnly", false}});
  std::promise<void> ended;
  cloud::SignInServices services;
  services.keychain = keychain_;
  services.env = orvana_commands::settings_env(app_);
  services.attempt_ended = [&ended] { ended.set_value(); };
  const auto t0 = clock_->now();
  ASSERT_TRUE(app_.runtime().spawn(cloud::DeviceSignIn::of(app_)->start(app_, services)).wait());
  clock_->wait_for_deadline(t0 + 2s);  // polling: it waits for its first poll

  EXPECT_EQ(result("withdraw_privacy_consent"), nullptr);
  clock_->advance(2s);
  ended.get_future().wait();
  for (const auto& r : server_.requests()) EXPECT_NE(r.path, "/v1/device/token");
  EXPECT_FALSE(token());
  app_.events().flush();
  EXPECT_EQ(events_->payloads(), std::vector<std::string>{});
}

TEST_F(AccountCommandsTest, FailuresReachThePageAsTheirKindAlone) {
  server_.route("POST", "/v1/device/start", [](const RecordedRequest&) {
    return ScriptedReply::json(429, R"({"error":"rate_limited","message":"wait a minute"})");
  });
  server_.route("GET", "/v1/me", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"email":"x"})"); });
  EXPECT_EQ(error("account_sign_in"), "rate_limited");
  EXPECT_TRUE(opener_->take().empty());
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), 0);
  EXPECT_EQ(error("account_status"), "invalid_response");
  set_env("QUORVEL_API_BASE", "http://127.0.0.1:" + std::to_string(net::testing::closed_port()));
  EXPECT_EQ(error("account_status"), "network");
  EXPECT_EQ(token(), "tok");
}

TEST_F(AccountCommandsTest, AccountPagesOpenOnTheSiteWithTheLanguagePrefixOnlyForPricing) {
  const struct {
    std::string language;
    std::optional<std::string> site;
    json::Json page;
    std::string address;
  } cases[] = {
      {"zh-TW", std::nullopt, "pricing", "https://quorvel.app/zh/#pricing"},
      {"zh", std::nullopt, {{"pricing", nullptr}}, "https://quorvel.app/zh/#pricing"},
      {"zh-CN", std::nullopt, "claim", "https://quorvel.app/activate/?claim=1"},
      {"zh-CN", std::nullopt, "account", "https://quorvel.app/activate/"},
      {"en", std::nullopt, "pricing", "https://quorvel.app/#pricing"},
      {"z", std::nullopt, "pricing", "https://quorvel.app/#pricing"},
      {"en", "   ", "account", "https://quorvel.app/activate/"},
      {"en", "http://s/", "account", "http://s//activate/"},
      {"en", "https://staging.example", "claim", "https://staging.example/activate/?claim=1"},
  };
  for (const auto& c : cases) {
    set_language(c.language);
    set_env("QUORVEL_SITE", c.site);
    EXPECT_EQ(result("account_open_page", {{"page", c.page}}), nullptr);
    EXPECT_EQ(opener_->take(), std::vector<std::string>{c.address}) << c.language << " " << c.page.dump();
  }
  opener_->fail_with("xdg-open exited with status 4");
  EXPECT_EQ(error("account_open_page", {{"page", "claim"}}), "xdg-open exited with status 4");
  EXPECT_EQ(error("account_open_page", {{"page", "billing"}}),
            "invalid args `page` for command `account_open_page`: unknown variant `billing`, expected one of "
            "`claim`, `pricing`, `account`");
}

TEST_F(AccountCommandsTest, LegalDocumentsAreTheShippedFilesForTheAppLanguage) {
  const std::filesystem::path legal = std::filesystem::path(QUORVEL_TEST_RESOURCE_DIR) / "legal";
  const struct {
    std::string language;
    std::string doc;
    std::string file;
  } cases[] = {
      {"en", "privacy", "PRIVACY_en.txt"},         {"zh-TW", "privacy", "PRIVACY_zh.txt"},
      {"en", "terms", "TERMS_en.txt"},             {"zh", "terms", "TERMS_zh.txt"},
      {"z", "terms", "TERMS_en.txt"},              {"en", "third_party_notices", "THIRD_PARTY_NOTICES.txt"},
      {"zh-CN", "third_party_notices", "THIRD_PARTY_NOTICES.txt"},
  };
  for (const auto& c : cases) {
    set_language(c.language);
    EXPECT_EQ(result("open_legal_document", {{"doc", c.doc}}), nullptr);
    const auto opened = opener_->take();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (legal / c.file).string());
    EXPECT_GT(std::filesystem::file_size(opened[0]), 200u) << c.file;
  }
  set_language("en");
  opener_->fail_with("no such file");
  EXPECT_EQ(error("open_legal_document", {{"doc", "privacy"}}), "Could not open PRIVACY_en.txt: no such file");
  EXPECT_EQ(error("open_legal_document", {{"doc", "eula"}}),
            "invalid args `doc` for command `open_legal_document`: unknown variant `eula`, expected one of "
            "`third_party_notices`, `privacy`, `terms`");
}

}  // namespace
}  // namespace quorvel::commands
