#include <functional>
#include <future>
#include <vector>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "core/json_value.h"
#include "core/json_write.h"
#include "quorvel/version.h"
#include "settings/settings_events.h"
#include "store_test_support.h"

namespace quorvel::settings::testing {
namespace {

const std::string kOpenAiSecret = ProviderKeyVault::secret_id("openai");
const std::string kGroqSecret = ProviderKeyVault::secret_id("groq");

using SaveSettingsTest = SettingsStoreTest;

TEST_F(SaveSettingsTest, LoadRightAfterSaveReturnsTheSavedRecordBeforeTheFileIsWritten) {
  AppSettings s = load_settings(context_);
  s.debug_mode = true;
  s.custom_words = {"Quorvel"};
  save_settings(context_, s);
  EXPECT_EQ(load_settings(context_), s);
}

TEST_F(SaveSettingsTest, KeysGoToTheSecretStoreNeverIntoTheFile) {
  AppSettings s = load_settings(context_);
  s.post_process_api_keys["openai"] = "sk-x";
  save_settings(context_, s);
  EXPECT_EQ(stored().at("post_process_api_keys").at("openai"), "");
  EXPECT_EQ(secrets_->inner.contents().at(kOpenAiSecret), "sk-x");
  ASSERT_TRUE(store()->flush());
  EXPECT_EQ(file_text().find("sk-x"), std::string::npos);

  restart_key_cache();
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "sk-x");

  s.post_process_api_keys["openai"] = "";
  save_settings(context_, s);
  EXPECT_FALSE(secrets_->inner.contents().contains(kOpenAiSecret));
  restart_key_cache();
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "");
}

TEST_F(SaveSettingsTest, ClearTextKeyOfAnOlderFileMovesIntoTheSecretStore) {
  install_fixture("clear_text_groq_key.json");
  const AppSettings loaded = load_settings(context_);
  EXPECT_EQ(loaded.post_process_api_keys.at("groq"), "gsk-clear");
  EXPECT_EQ(stored().at("post_process_api_keys").at("groq"), "");
  EXPECT_EQ(secrets_->inner.contents().at(kGroqSecret), "gsk-clear");
  restart_key_cache();
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("groq"), "gsk-clear");
}

TEST_F(SaveSettingsTest, WithoutASecretStoreKeysStayInTheFileThroughLoadsAndSaves) {
  context_.keys = std::make_shared<ProviderKeyVault>(nullptr);
  install_fixture("clear_text_groq_key.json");

  AppSettings loaded = load_settings(context_);
  EXPECT_EQ(loaded.post_process_api_keys.at("groq"), "gsk-clear");
  loaded.debug_mode = true;
  loaded.post_process_api_keys["openai"] = "sk-new";
  save_settings(context_, loaded);
  update_settings(context_, [](AppSettings& s) { s.start_hidden = true; });

  EXPECT_EQ(stored().at("post_process_api_keys").at("groq"), "gsk-clear");
  EXPECT_EQ(stored().at("post_process_api_keys").at("openai"), "sk-new");
  EXPECT_TRUE(secrets_->inner.contents().empty());
  context_.keys = std::make_shared<ProviderKeyVault>(nullptr);  // the next run
  const AppSettings later = load_settings(context_);
  EXPECT_EQ(later.post_process_api_keys.at("groq"), "gsk-clear");
  EXPECT_TRUE(later.debug_mode && later.start_hidden);
}

TEST_F(SaveSettingsTest, FailedKeyReadFollowedBySavesNeverDeletesTheKey) {
  ASSERT_FALSE(secrets_->inner.write_secret(kOpenAiSecret, "sk-kept"));
  store()->set(kSettingsStoreKey, core::json::Json::object());  // an older record: every load writes back

  secrets_->fail_reads = 9;  // the first read of each provider's key fails
  AppSettings s = load_settings(context_);
  EXPECT_EQ(secrets_->fail_reads, 0);
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "");
  const auto logged = warnings();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "Failed to read the API key of provider 'openai': Keychain read failed: locked"),
            logged.end());
  s.debug_mode = true;
  save_settings(context_, s);
  update_settings(context_, [](AppSettings& settings) { settings.start_hidden = true; });
  EXPECT_EQ(secrets_->inner.contents().at(kOpenAiSecret), "sk-kept");

  restart_key_cache();
  const AppSettings later = load_settings(context_);
  EXPECT_EQ(later.post_process_api_keys.at("openai"), "sk-kept");
  EXPECT_TRUE(later.debug_mode && later.start_hidden);
}

TEST_F(SaveSettingsTest, KeysAreReadOnceAndAFailedReadIsTriedAgainOnlyAfterTheKeyringChanges) {
  ASSERT_FALSE(secrets_->inner.write_secret(kOpenAiSecret, "sk-kept"));

  secrets_->fail_reads = 1000;  // a locked store
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "");
  const int per_load = secrets_->reads;
  EXPECT_GT(per_load, 0);
  for (int n = 0; n < 5; ++n) load_settings(context_);
  update_settings(context_, [](AppSettings& s) { s.debug_mode = true; });
  EXPECT_EQ(secrets_->reads, per_load);

  secrets_->fail_reads = 0;  // unlocked, but nothing said so yet
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "");
  EXPECT_EQ(secrets_->reads, per_load);

  context_.keys->keyring_changed();
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "sk-kept");
  EXPECT_EQ(secrets_->reads, 2 * per_load);
  context_.keys->keyring_changed();  // answers that were found hold across a change
  for (int n = 0; n < 5; ++n) EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "sk-kept");
  EXPECT_EQ(secrets_->reads, 2 * per_load);  // answers, absent keys included, are kept
}

TEST_F(SaveSettingsTest, NoSecretStoreCallIsMadeUnderTheSettingsLock) {
  install_fixture("clear_text_groq_key.json");  // a key moves out of the file
  load_settings(context_);
  update_settings(context_, [](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-new"; });
  AppSettings s = load_settings(context_);
  s.post_process_api_keys["openai"] = "";
  save_settings(context_, s);
  secrets_->fail_writes = true;
  update_settings(context_, [](AppSettings& settings) { settings.post_process_api_keys["groq"] = "gsk-2"; });
  secrets_->fail_writes = false;
  context_.keys->keyring_changed();
  update_settings(context_, [this](AppSettings& settings) {
    settings.debug_mode = true;
    load_settings(context_);  // a load inside an update
  });
  restart_key_cache();
  secrets_->fail_reads = 3;
  load_settings(context_);

  EXPECT_GT(secrets_->calls, 10);
  EXPECT_EQ(secrets_->calls_under_lock, 0);
  EXPECT_EQ(secrets_->inner.contents().at(kGroqSecret), "gsk-2");
  EXPECT_FALSE(secrets_->inner.contents().contains(kOpenAiSecret));
}

TEST_F(SaveSettingsTest, KeyCallsHandedElsewhereAreNotWaitedForAndUnreadKeysAreNeverDeleted) {
  ASSERT_FALSE(secrets_->inner.write_secret(kOpenAiSecret, "sk-kept"));
  std::vector<std::function<void()>> handed;
  context_.defer_key_calls = [&handed](std::function<void()> calls) {
    handed.push_back(std::move(calls));
    return true;
  };
  AppSettings first = load_settings(context_);
  EXPECT_EQ(first.post_process_api_keys.at("openai"), "");  // not read yet
  first.debug_mode = true;
  save_settings(context_, first);
  EXPECT_EQ(secrets_->calls, 0);
  ASSERT_EQ(handed.size(), 1u);
  handed.front()();
  handed.clear();
  EXPECT_EQ(secrets_->inner.contents().at(kOpenAiSecret), "sk-kept");

  update_settings(context_, [](AppSettings& s) { s.post_process_api_keys["groq"] = "gsk-new"; });
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "sk-kept");
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("groq"), "gsk-new");  // waiting to be written
  EXPECT_FALSE(secrets_->inner.contents().contains(kGroqSecret));
  ASSERT_FALSE(handed.empty());
  for (auto& calls : handed) calls();
  EXPECT_EQ(secrets_->inner.contents().at(kGroqSecret), "gsk-new");
  EXPECT_EQ(secrets_->calls_under_lock, 0);
}

TEST_F(SaveSettingsTest, AKeyWriteThatHangsHoldsUpNoOtherSettingsRead) {
  load_settings(context_);
  std::promise<void> writing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  secrets_->before_write = [&writing, released] {
    writing.set_value();
    released.wait();
  };
  std::thread writer([this] {
    update_settings(context_, [](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-slow"; });
  });
  writing.get_future().wait();
  // The write is still out; another thread's read finds the new key in memory meanwhile.
  const AppSettings read = load_settings(context_);
  EXPECT_EQ(read.post_process_api_keys.at("openai"), "sk-slow");
  EXPECT_TRUE(secrets_->inner.contents().empty());
  release.set_value();
  writer.join();
  EXPECT_EQ(secrets_->inner.contents().at(kOpenAiSecret), "sk-slow");
}

TEST_F(SaveSettingsTest, FailedKeyWriteNeverLeavesTheKeyInNeitherPlace) {
  install_fixture("clear_text_groq_key.json");
  secrets_->fail_writes = true;
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("groq"), "gsk-clear");
  EXPECT_EQ(stored().at("post_process_api_keys").at("groq"), "gsk-clear");  // still in the file
  update_settings(context_, [](AppSettings& settings) { settings.debug_mode = true; });
  EXPECT_EQ(stored().at("post_process_api_keys").at("groq"), "gsk-clear");

  // A key the user enters while the secret store refuses stays in memory only.
  update_settings(context_, [](AppSettings& settings) { settings.post_process_api_keys["openai"] = "sk-new"; });
  EXPECT_EQ(stored().at("post_process_api_keys").at("openai"), "");
  EXPECT_EQ(load_settings(context_).post_process_api_keys.at("openai"), "sk-new");

  secrets_->fail_writes = false;
  context_.keys->keyring_changed();
  const AppSettings recovered = load_settings(context_);
  EXPECT_EQ(recovered.post_process_api_keys.at("groq"), "gsk-clear");
  EXPECT_EQ(stored().at("post_process_api_keys").at("groq"), "");
  EXPECT_EQ(secrets_->inner.contents().at(kGroqSecret), "gsk-clear");
  save_settings(context_, recovered);
  EXPECT_EQ(secrets_->inner.contents().at(ProviderKeyVault::secret_id("openai")), "sk-new");
}

TEST_F(SaveSettingsTest, ConcurrentUpdatesLoseNothing) {
  load_settings(context_);
  constexpr int kRounds = 1000;
  auto worker = [this](bool AppSettings::*flag, std::uint64_t AppSettings::*counter) {
    for (int i = 0; i < kRounds; ++i) {
      update_settings(context_, [&](AppSettings& s) {
        s.*flag = !(s.*flag);
        s.*counter += 1;
      });
    }
  };
  std::thread a(worker, &AppSettings::debug_mode, &AppSettings::history_limit);
  std::thread b(worker, &AppSettings::start_hidden, &AppSettings::paste_delay_ms);
  a.join();
  b.join();
  const AppSettings s = load_settings(context_);
  EXPECT_FALSE(s.debug_mode);
  EXPECT_FALSE(s.start_hidden);
  EXPECT_EQ(s.history_limit, 5u + kRounds);
  EXPECT_EQ(s.paste_delay_ms, 60u + kRounds);
}

TEST_F(SaveSettingsTest, WritersThroughTheAppHandleAnnounceTheChange) {
  const auto app = core::AppHandle::create({.info = {"Quorvel", quorvel::kVersion, "com.quorvel.test"}});
  app.manage(std::make_shared<SettingsContext>(context_));
  auto pages = std::make_shared<core::RecordingWindowSink>();
  app.events().add_window_sink(pages);

  const AppSettings s = update_settings(app, [](AppSettings& settings) { settings.autostart_enabled = true; });
  EXPECT_TRUE(announce_setting_changed(app, s, "autostart_enabled"));
  EXPECT_FALSE(announce_setting_changed(app, s, "no_such_setting"));
  app.events().flush();
  const auto events = pages->events_named("settings-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(core::json::write(events[0].payload), R"({"setting":"autostart_enabled","value":true})");
  EXPECT_TRUE(load_settings(app).autostart_enabled);
  app.shutdown();
}

TEST_F(SaveSettingsTest, FlushAtExitWritesTheLastSave) {
  update_settings(context_, [](AppSettings& settings) { settings.theme = Theme::Dark; });
  flush_settings_store();
  EXPECT_NE(file_text().find(R"("theme": "dark")"), std::string::npos);
}

using KeyValueStoreTest = SettingsStoreTest;

TEST_F(KeyValueStoreTest, OpeningAPathTwiceGivesTheSameStore) {
  EXPECT_EQ(KeyValueStore::open(context_.store_path), KeyValueStore::open(dir_ / "." / kSettingsStoreFileName));
}

TEST_F(KeyValueStoreTest, AutosaveWritesOneDelayAfterTheLastChange) {
  auto clock = std::make_shared<core::ManualClock>();
  KeyValueStore store(dir_ / "kv.json", {std::chrono::milliseconds(100), clock});
  store.set("a", 1);
  clock->wait_for_waiters(1);
  clock->advance(std::chrono::milliseconds(60));
  store.set("a", 2);  // restarts the delay
  clock->advance(std::chrono::milliseconds(60));
  EXPECT_EQ(store.writes(), 0u);
  clock->advance(std::chrono::milliseconds(40));
  for (int i = 0; i < 2000 && store.writes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(store.writes(), 1u);
  KeyValueStore reopened(dir_ / "kv.json", {std::chrono::milliseconds(100), clock});
  EXPECT_EQ(reopened.get("a"), core::json::Json(2));
}

TEST_F(KeyValueStoreTest, FlushWritesWithinTheCallAtomically) {
  auto clock = std::make_shared<core::ManualClock>();
  KeyValueStore store(dir_ / "kv.json", {std::chrono::hours(1), clock});
  store.set("settings", core::json::Json{{"debug_mode", true}});
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(store.writes(), 1u);
  EXPECT_TRUE(store.flush());  // nothing changed, nothing written
  EXPECT_EQ(store.writes(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kv.json"});  // no temporary file left
  KeyValueStore reopened(dir_ / "kv.json", {std::chrono::hours(1), clock});
  EXPECT_EQ(reopened.get("settings"), (core::json::Json{{"debug_mode", true}}));
}

TEST_F(KeyValueStoreTest, WriteFailureIsLoggedAtErrorLevelAndRetried) {
  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  auto clock = std::make_shared<core::ManualClock>();
  {
    KeyValueStore store(dir_ / "blocker" / "kv.json", {std::chrono::hours(1), clock});
    store.set("a", 1);
    EXPECT_FALSE(store.flush());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("Failed to write store file"), std::string::npos);
    std::filesystem::remove(dir_ / "blocker");
    EXPECT_TRUE(store.flush());
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "blocker" / "kv.json"));
}

}  // namespace
}  // namespace quorvel::settings::testing
