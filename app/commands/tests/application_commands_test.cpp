// The application commands through the dispatcher (catalogue argument rules included), over a
// settings store in a private folder, an environment the test sets, an in-memory desktop and tray,
// and the coordinator's channel.
#include "commands/application_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "commands/command_dispatcher.h"
#include "commands/portable_mode_state.h"
#include "core/events.h"
#include "core/json.h"
#include "core/log_capture.h"
#include "core/startup_values.h"
#include "desktop/in_memory_desktop.h"
#include "input/paste/synthetic_input_opener.h"
#include "paste_fakes.h"
#include "settings/defaults.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/main_window/show_main_window.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/update_checks.h"
#include "ui/tray/update_ready_version.h"

namespace quorvel::commands {
namespace {

namespace json = core::json;
using core::CommandOutcome;
using core::log::Level;
using Env = std::map<std::string, std::string>;

class ApplicationCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_application_commands(registry_);
    dispatcher_ = std::make_unique<CommandDispatcher>(registry_);
    settings::SettingsContext context;
    context.store_path = folder_.path() / "settings" / settings::kSettingsStoreFileName;
    context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [this](const char* name) -> std::optional<std::string> {
      std::lock_guard lock(env_mutex_);
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
    app_.manage(update_availability_);
    app_.events().add_window_sink(events_);
  }
  void TearDown() override {
    ui::tray::set_update_ready_version(std::nullopt);
    core::file_log_level().store(core::kLevelDebug);
    settings::flush_settings_store();
  }

  CommandOutcome call(const std::string& name, const std::string& args = "{}") {
    std::promise<CommandOutcome> reply;
    EXPECT_TRUE(dispatcher_->dispatch(core::Invocation{name, json::parse(args), std::nullopt, "main", app_},
                                      [&](CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    return reply.get_future().get();
  }
  json::Json result(const std::string& name, const std::string& args = "{}") {
    CommandOutcome outcome = call(name, args);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
  }
  std::string error(const std::string& name, const std::string& args = "{}") {
    CommandOutcome outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name;
    return outcome.error;
  }
  void set_env(Env env) {
    std::lock_guard lock(env_mutex_);
    env_ = std::move(env);
  }
  std::vector<std::string> event_names() {
    app_.events().flush();
    std::vector<std::string> names;
    for (const auto& event : events_->events()) names.push_back(event.name);
    events_->clear();
    return names;
  }
  void add_tray() {
    app_.manage(std::make_shared<ui::tray::TraySyncState>(
        [this](ui::tray::TrayIconState, const settings::AppSettings*) {
          ++tray_refreshes_;
          ui::tray::TraySnapshot snapshot;
          snapshot.icon = "tray/tray_idle.png";
          return snapshot;
        },
        [](const std::filesystem::path& file) {
          return desktop::Result<ui::tray::TrayImage>(ui::tray::TrayImage{file, 22, 22});
        },
        [] { return false; }));
    app_.manage<desktop::TrayIcon>(std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{}));
  }

  test_support::TempFolder folder_;
  core::AppHandle app_ = core::AppHandle::create(
      {.paths = {.app_data_dir = [this] { return folder_.path() / "data"; },
                 .app_log_dir = [this] { return folder_.path() / "state" / "logs"; },
                 .resource_dir = [this] { return folder_.path() / "resources"; }}});
  core::CommandRegistry registry_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::mutex env_mutex_;
  Env env_;
  std::shared_ptr<ui::tray::UpdateAvailability> update_availability_ =
      std::make_shared<ui::tray::UpdateAvailability>(ui::tray::UpdateAvailability{.configured = true});
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{log_};
  std::atomic<int> tray_refreshes_{0};
};

TEST_F(ApplicationCommandsTest, TheUpdaterSwitchesAndABuildWithoutUpdaterLockUpdateChecksAndTheSettingOnlyStopsTheCheck) {
  const struct {
    Env env;
    bool checks_enabled;
    bool locked;
    bool configured = true;  // the build names an update host and key
  } cases[] = {
      {{}, true, false},
      {{{"QUORVEL_DISABLE_UPDATER", " FALSE "}}, true, false},
      {{{"QUORVEL_DISABLE_UPDATER", "1"}}, true, true},
      {{{"QUORVEL_DISABLE_UPDATER", "yes"}}, true, true},
      {{{"QUORVEL_DISABLE_UPDATER", "on"}}, true, true},
      {{{"QUORVEL_DISABLE_UPDATER", "TRUE"}}, true, true},
      {{{"QUORVEL_DISABLE_UPDATER", ""}}, true, false},
      {{{"QUORVEL_DISABLE_UPDATER", "   "}}, true, false},
      {{{"KESTRIN_DISABLE_UPDATER", "1"}}, true, true},
      {{{"KESTRIN_DISABLE_UPDATER", "\xff\xfe"}}, true, false},
      {{}, false, false},
      {{}, true, true, false},
      {{{"QUORVEL_DISABLE_UPDATER", "0"}}, true, true, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second;
    SCOPED_TRACE(name + (c.checks_enabled ? "" : ", checks off") + (c.configured ? "" : ", no updater in the build"));
    update_availability_->configured = c.configured;
    set_env(c.env);
    settings::update_settings(app_, [&](settings::AppSettings& s) { s.update_checks_enabled = c.checks_enabled; });
    event_names();

    EXPECT_EQ(result("is_update_checks_locked"), c.locked);
    EXPECT_EQ(result("is_updater_configured"), c.configured);
    EXPECT_EQ(result("trigger_update_check"), nullptr);
    const bool checks = c.checks_enabled && !c.locked;
    EXPECT_EQ(event_names(), checks ? std::vector<std::string>{"check-for-updates"} : std::vector<std::string>{});
  }
}

TEST_F(ApplicationCommandsTest, AWaitingUpdateIsStoredOrEmptiedAndTheTrayRefreshedEachTime) {
  add_tray();
  const struct {
    const char* args;
    std::optional<std::string> stored;
  } steps[] = {
      {R"({"version":"0.2.0"})", "0.2.0"},
      {R"({"version":null})", std::nullopt},
      {R"({"version":"0.3.0"})", "0.3.0"},
      {"{}", std::nullopt},
  };
  int refreshes = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    EXPECT_EQ(result("set_update_ready", step.args), nullptr);
    EXPECT_EQ(ui::tray::update_ready_version(), step.stored);
    EXPECT_EQ(tray_refreshes_.load(), ++refreshes);
  }
  EXPECT_EQ(error("set_update_ready", R"({"version":2})"),
            "invalid args `version` for command `set_update_ready`: invalid type: integer `2`, expected a string");

  set_env({{"QUORVEL_DISABLE_UPDATER", "1"}});
  EXPECT_EQ(result("set_update_ready", R"({"version":"0.4.0"})"), nullptr);
  EXPECT_EQ(ui::tray::update_ready_version(), std::nullopt) << "a disabled updater offers no update";
  set_env({});
  update_availability_->configured = false;
  EXPECT_EQ(result("set_update_ready", R"({"version":"0.4.0"})"), nullptr);
  EXPECT_EQ(ui::tray::update_ready_version(), std::nullopt) << "a build without updater offers no update";
}

TEST_F(ApplicationCommandsTest, TheDictationToggleSendsTheWindowsForcedTogglePress) {
  EXPECT_EQ(result("toggle_dictation"), nullptr);
  EXPECT_EQ(log_->messages(Level::Warn), std::vector<std::string>{"TranscriptionCoordinator not initialized"});

  auto [sender, receiver] = core::unbounded_channel<transcription_coordinator::CoordinatorMsg>();
  app_.manage(std::make_shared<transcription_coordinator::TranscriptionCoordinator>(std::move(sender)));
  EXPECT_EQ(result("toggle_dictation"), nullptr);
  const auto message = receiver.try_recv();
  ASSERT_TRUE(message);
  const auto& input = std::get<transcription_coordinator::CoordinatorInput>(*message);
  EXPECT_EQ(input.binding_id, "transcribe");
  EXPECT_EQ(input.source, "window");
  EXPECT_TRUE(input.is_pressed);
  EXPECT_TRUE(input.forced);
  EXPECT_EQ(input.activation, settings::ShortcutActivation::Toggle);
  EXPECT_EQ(input.hold_threshold, std::chrono::nanoseconds{0});
  EXPECT_FALSE(receiver.try_recv());
}

TEST_F(ApplicationCommandsTest, TheLogLevelTakesANameOrAPositionAndIsSavedWithoutAnnouncement) {
  const struct {
    const char* args;
    settings::LogLevel level;
    std::uint8_t limit;
  } accepted[] = {
      {R"({"level":"warn"})", settings::LogLevel::Warn, core::kLevelWarn},
      {R"({"level":3})", settings::LogLevel::Info, core::kLevelInfo},
      {R"({"level":1})", settings::LogLevel::Trace, core::kLevelTrace},
      {R"({"level":"error"})", settings::LogLevel::Error, core::kLevelError},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(result("set_log_level", c.args), nullptr);
    EXPECT_EQ(settings::load_settings(app_).log_level, c.level);
    EXPECT_EQ(core::file_log_level().load(), c.limit);
  }
  EXPECT_EQ(event_names(), std::vector<std::string>{}) << "no settings-changed";

  for (const char* args : {R"({"level":0})", R"({"level":6})", R"({"level":"WARN"})", "{}"}) {
    SCOPED_TRACE(args);
    const std::string text = error("set_log_level", args);
    EXPECT_TRUE(text.starts_with("invalid args `level` for command `set_log_level`: ")) << text;
    EXPECT_EQ(settings::load_settings(app_).log_level, settings::LogLevel::Error);
    EXPECT_EQ(core::file_log_level().load(), core::kLevelError);
  }
}

TEST_F(ApplicationCommandsTest, FoldersAreThePortableOrThePerUserOnesAndResolverFailuresAreReported) {
  EXPECT_EQ(result("get_app_dir_path"), (folder_.path() / "data").string());
  EXPECT_EQ(result("get_log_dir_path"), (folder_.path() / "state" / "logs").string());

  app_.manage(std::make_shared<PortableModeState>(PortableModeState{folder_.path() / "Data"}));
  EXPECT_EQ(result("get_log_dir_path"), (folder_.path() / "Data" / "logs").string());

  core::AppHandle unresolved = core::AppHandle::create(
      {.paths = {.app_data_dir = []() -> std::filesystem::path { throw std::runtime_error("no home folder"); },
                 .app_log_dir = []() -> std::filesystem::path { throw std::runtime_error("no home folder"); }}});
  app_ = unresolved;
  EXPECT_EQ(error("get_app_dir_path"), "Failed to get app data directory: no home folder");
  EXPECT_EQ(error("get_log_dir_path"), "Failed to get log directory: no home folder");
}

TEST_F(ApplicationCommandsTest, NoOnDeviceLanguageModelIsAvailable) {
  EXPECT_EQ(result("check_apple_intelligence_available"), false);
}

TEST_F(ApplicationCommandsTest, TheMainWindowIsShown) {
  auto desktop = std::make_shared<desktop::InMemoryDesktop>();
  app_.manage<desktop::Desktop>(desktop);
  desktop::WindowOptions options;
  options.label = ui::main_window::kMainLabel;
  const auto window = desktop->create_window(options).value();
  EXPECT_EQ(result("show_main_window_command"), nullptr);
  EXPECT_TRUE(window->is_visible().value());
}

TEST_F(ApplicationCommandsTest, TheTrayIsAvailableOnlyWhereATrayHostShowsItsIcon) {
  EXPECT_EQ(result("is_tray_available"), false) << "no desktop";
  auto desktop = std::make_shared<desktop::InMemoryDesktop>();
  app_.manage<desktop::Desktop>(desktop);
  const struct {
    bool tray_host;
    bool show_tray_icon;
    bool available;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    desktop->set_tray_host(c.tray_host);
    settings::update_settings(app_, [&](settings::AppSettings& s) { s.show_tray_icon = c.show_tray_icon; });
    EXPECT_EQ(result("is_tray_available"), c.available) << c.tray_host << c.show_tray_icon;
  }
}

// Hands out numbered keyboards; the first `fail` openings fail, and an opening waits while held.
class ScriptedOpener {
 public:
  std::variant<std::unique_ptr<input::SyntheticKeyboard>, std::string> open() {
    std::unique_lock lock(mutex_);
    const int number = ++openings_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.contains(number); });
    if (number <= fail_) return std::string("XTest: Cannot open the X display ':9'");
    auto keyboard = std::make_unique<input::testing::RecordingKeyboard>();
    keyboards_[keyboard.get()] = number;
    return keyboard;
  }
  void hold(int number) {
    std::lock_guard lock(mutex_);
    held_.insert(number);
  }
  void release(int number) {
    std::lock_guard lock(mutex_);
    held_.erase(number);
    changed_.notify_all();
  }
  void wait_for_openings(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return openings_ >= count; });
  }
  int number_of(const input::SyntheticKeyboard* keyboard) {
    std::lock_guard lock(mutex_);
    return keyboards_.at(keyboard);
  }
  int openings() {
    std::lock_guard lock(mutex_);
    return openings_;
  }
  int fail_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int openings_ = 0;
  std::set<int> held_;
  std::map<const input::SyntheticKeyboard*, int> keyboards_;
};

TEST_F(ApplicationCommandsTest, WithoutASyntheticInputOpenerTheInputSystemAnswersTheMissingStateText) {
  EXPECT_EQ(error("initialize_input_system"), core::missing_state_text("syntheticInput", "initialize_input_system"));
  EXPECT_FALSE(app_.try_state<input::KeyboardInputState>());
}

TEST_F(ApplicationCommandsTest, TheInputSystemIsRegisteredOnceAfterAFailureAndTheFirstOfTwoRacingSuccessesStays) {
  auto opener = std::make_shared<ScriptedOpener>();
  opener->fail_ = 1;
  app_.manage(std::make_shared<input::SyntheticInputOpener>(
      input::SyntheticInputOpener{[opener] { return opener->open(); }}));

  EXPECT_EQ(error("initialize_input_system"), "Failed to initialize input system: XTest: Cannot open the X display ':9'");
  EXPECT_FALSE(app_.try_state<input::KeyboardInputState>());
  EXPECT_EQ(log_->messages(Level::Warn).size(), 1u);

  // Opening 2 is held until opening 3 has registered its keyboard.
  opener->hold(2);
  auto slow = std::async(std::launch::async, [this] { return call("initialize_input_system"); });
  opener->wait_for_openings(2);
  EXPECT_EQ(result("initialize_input_system"), nullptr);
  opener->release(2);
  EXPECT_TRUE(slow.get().ok);
  const auto registered = app_.try_state<input::KeyboardInputState>();
  ASSERT_TRUE(registered);
  EXPECT_EQ(opener->number_of(registered->keyboard.get()), 3);

  EXPECT_EQ(result("initialize_input_system"), nullptr);
  EXPECT_EQ(opener->openings(), 3) << "an initialised input system is not opened again";
  EXPECT_TRUE(log_->contains(Level::Debug, "Input system already initialized"));
}

}  // namespace
}  // namespace quorvel::commands
