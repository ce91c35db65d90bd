// The tray menu's entries over a real model manager, a transcription manager on a fake engine
// supervisor, a history database, an in-memory clipboard, desktop and tray icon.

#include "core/events.h"
#include "ui/tray_menu/tray_menu_events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "command_fixture.h"
#include "desktop/in_memory_desktop.h"
#include "input/paste/paste_facilities.h"
#include "managers/history/history_manager.h"
#include "managers/history/history_settings.h"
#include "orvana/usage/usage_store.h"
#include "paste_fakes.h"
#include "ui/main_window/show_main_window.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/update_checks.h"
#include "ui/tray_menu/tray_model_unload.h"

namespace quorvel::ui::tray_menu {
namespace {

using core::log::Level;
using managers::history::HistoryManager;

class TrayMenuEventsTest : public managers::testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_custom_model("tiny");
    start();
    history_ = HistoryManager::create(app_, managers::history::store_settings_loader(*app_.state<settings::SettingsContext>()));
    app_.manage(history_);
    auto facilities = std::make_shared<input::PasteFacilities>();
    facilities->clipboard = clipboard_;
    app_.manage(facilities);
    app_.manage<desktop::Desktop>(desktop_);
    app_.manage(update_availability_);
    desktop::WindowOptions main_options;
    main_options.label = main_window::kMainLabel;
    main_ = desktop_->create_window(main_options).value();
    app_.manage(std::make_shared<tray::TraySyncState>(
        [this](tray::TrayIconState, const settings::AppSettings*) {
          {
            std::lock_guard lock(refresh_mutex_);
            ++refreshes_;
          }
          refreshed_.notify_all();
          tray::TraySnapshot snapshot;
          snapshot.icon = "tray/tray_idle.png";
          return snapshot;
        },
        [](const std::filesystem::path& file) { return desktop::Result<tray::TrayImage>(tray::TrayImage{file, 22, 22}); },
        [] { return false; }));
    app_.manage<desktop::TrayIcon>(std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{}));
  }

  void set_env(std::map<std::string, std::string> values) {
    app_.state<settings::SettingsContext>()->env = [values](const char* name) -> std::optional<std::string> {
      const auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
  void wait_for_refreshes(int count) {
    std::unique_lock lock(refresh_mutex_);
    refreshed_.wait(lock, [&] { return refreshes_ >= count; });
  }
  int refreshes() {
    std::lock_guard lock(refresh_mutex_);
    return refreshes_;
  }
  std::vector<std::string> records(std::string_view target) {
    std::vector<std::string> out;
    for (const auto& record : log_->records()) {
      if (record.target == target) out.push_back(record.message);
    }
    return out;
  }
  std::vector<std::string> event_names() {
    app_.events().flush();
    std::vector<std::string> names;
    for (const auto& event : events_->events()) names.push_back(event.name);
    events_->clear();
    return names;
  }
  std::optional<std::string> clipboard_text() {
    const auto saved = clipboard_->save();
    if (saved.empty()) return std::nullopt;
    return saved.items.front().bytes;
  }

  std::shared_ptr<HistoryManager> history_;
  std::shared_ptr<input::testing::MemoryClipboard> clipboard_ = std::make_shared<input::testing::MemoryClipboard>();
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
  std::shared_ptr<desktop::Window> main_;
  std::shared_ptr<tray::UpdateAvailability> update_availability_ =
      std::make_shared<tray::UpdateAvailability>(tray::UpdateAvailability{.configured = true});
  std::mutex refresh_mutex_;
  std::condition_variable refreshed_;
  int refreshes_ = 0;
};

TEST_F(TrayMenuEventsTest, QuitEndsTheMainLoop) {
  // A loop that quits refuses later work; should the item not quit it, the work it then accepts
  // ends the loop, so the test fails rather than hangs.
  core::MainLoop& loop = app_.main_loop();
  bool accepted = false;
  bool ran_after = false;
  ASSERT_TRUE(loop.post([&] {
    handle_tray_menu_event(app_, "quit");
    accepted = loop.post([&] {
      ran_after = true;
      loop.quit();
    });
  }));
  loop.run();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(ran_after);
  EXPECT_FALSE(loop.post([] {}));
}

TEST_F(TrayMenuEventsTest, IdsOutsideTheTableDoNothing) {
  const auto before = load();
  log_->clear();
  for (const std::string id : {"version", "Quit", "quit ", "model_select", "model-select:x", "", "settings2"}) {
    handle_tray_menu_event(app_, id);
  }
  EXPECT_TRUE(log_->records().empty());
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(dynamic_cast<desktop::InMemoryWindow&>(*main_).calls().empty());
  EXPECT_EQ(load().selected_model, before.selected_model);
}

TEST_F(TrayMenuEventsTest, SettingsAndTheSecureInputWarningShowTheMainWindow) {
  for (const std::string id : {"settings", "secure_input_warning"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(main_->hide());
    handle_tray_menu_event(app_, id);
    EXPECT_TRUE(main_->is_visible().value());
  }
}

TEST_F(TrayMenuEventsTest, UpdateEntriesFollowTheSettingTheEnvironmentSwitchesAndTheBuild) {
  const struct {
    std::string id;
    bool checks_enabled;
    std::map<std::string, std::string> env;
    bool emitted;
    bool configured = true;  // the build names an update host and key
  } cases[] = {
      {"check_updates", true, {}, true},
      {"check_updates", false, {}, false},
      {"check_updates", true, {{"QUORVEL_DISABLE_UPDATER", "1"}}, false},
      {"check_updates", true, {{"KESTRIN_DISABLE_UPDATER", "yes"}}, false},
      {"check_updates", true, {{"QUORVEL_DISABLE_UPDATER", " FALSE "}}, true},
      {"install_update", false, {}, true},
      {"install_update", true, {{"KESTRIN_DISABLE_UPDATER", "on"}}, false},
      {"check_updates", true, {}, false, false},
      {"install_update", true, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.checks_enabled ? " enabled" : " disabled") + " env " + std::to_string(c.env.size()) +
                 (c.configured ? "" : " unconfigured build"));
    update_availability_->configured = c.configured;
    auto s = load();
    s.update_checks_enabled = c.checks_enabled;
    save(s);
    set_env(c.env);
    ASSERT_TRUE(main_->hide());

    handle_tray_menu_event(app_, c.id);

    const std::string event = c.id == "check_updates" ? "check-for-updates" : "install-update";
    EXPECT_EQ(event_names(), c.emitted ? std::vector<std::string>{event} : std::vector<std::string>{});
    EXPECT_EQ(main_->is_visible().value(), c.emitted && c.id == "check_updates")
        << "an update check shows the main window first";
  }
}

TEST_F(TrayMenuEventsTest, UnloadWithNothingLoadedOnlyWarns) {
  handle_tray_menu_event(app_, "unload_model");
  EXPECT_EQ(records("quorvel_lib"), std::vector<std::string>{"No model is currently loaded."});
  EXPECT_EQ(supervisor_.kinds(), std::vector<std::string>{});
}

TEST_F(TrayMenuEventsTest, AnUnloadIsLoggedByItsOutcome) {
  ASSERT_TRUE(transcription_->load_model("tiny"));
  unload_model_from_tray(app_).wait();
  EXPECT_FALSE(transcription_->current_model());
  EXPECT_EQ(records("quorvel_lib"), std::vector<std::string>{"Model unloaded via tray."});

  ASSERT_TRUE(transcription_->load_model("tiny"));
  supervisor_.stop();  // the engine thread has ended: the unload is never acknowledged
  unload_model_from_tray(app_).wait();
  EXPECT_EQ(records("quorvel_lib").back(), "Failed to unload model via tray: the transcription engine has stopped");
}

TEST_F(TrayMenuEventsTest, CopyTakesTheNewestEntrysBestTextOrSaysWhyNot) {
  const struct {
    const char* name;
    std::optional<std::string> transcription;  // none: the history stays empty
    std::optional<std::string> post_processed;
    bool refuse_writes;
    std::optional<std::string> copied;
    Level level;
    std::string record;
  } cases[] = {
      {"empty history", std::nullopt, std::nullopt, false, std::nullopt, Level::Warn,
       "No completed transcription history entries available for tray copy."},
      {"transcription only", "hello there", std::nullopt, false, "hello there", Level::Info,
       "Copied last transcript to clipboard via tray."},
      {"post-processed", " hello there", "Hello there. ", false, "Hello there. ", Level::Info,
       "Copied last transcript to clipboard via tray."},
      {"post-processed but blank", "hello there", "", false, "hello there", Level::Info,
       "Copied last transcript to clipboard via tray."},
      {"only white space", " \t ", "\u3000", false, std::nullopt, Level::Warn,
       "Last completed transcription is empty; skipping tray copy."},
      // Last: the clipboard refuses every later write.
      {"clipboard refuses", "hello there", std::nullopt, true, std::nullopt, Level::Error,
       "Failed to copy last transcript to clipboard: Failed to write to clipboard: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->restore({});
    if (c.refuse_writes) clipboard_->refuse_writes();
    std::optional<std::int64_t> inserted;
    if (c.transcription) {
      inserted = history_->insert_entry("", *c.transcription, c.post_processed.has_value(), c.post_processed, {}).id;
    }
    log_->clear();

    handle_tray_menu_event(app_, "copy_last_transcript");
    if (inserted) history_->delete_history_entry(*inserted);

    EXPECT_EQ(clipboard_text(), c.copied);
    EXPECT_EQ(log_->messages(c.level), std::vector<std::string>{c.record});
  }
}

TEST_F(TrayMenuEventsTest, CopyTakesThisRunsLastInsertedTextBeforeTheHistoryUnlessItIsBlank) {
  const auto usage = orvana::UsageStore::open(std::nullopt, core::Clock::system());
  app_.manage(usage);
  history_->insert_entry("", "from history", false, std::nullopt, {});
  const struct {
    const char* name;
    std::optional<std::pair<std::string, std::string>> dictation;  // said, inserted
    bool refuse_writes;
    std::optional<std::string> copied;
    Level level;
    std::string record;
  } cases[] = {
      {"no dictation in this run", std::nullopt, false, "from history", Level::Info,
       "Copied last transcript to clipboard via tray."},
      {"inserted text", std::pair{"hello", " Hello. "}, false, " Hello. ", Level::Info,
       "Copied last result to clipboard via tray."},
      {"inserted only white space", std::pair{"hello", " \t "}, false, "from history", Level::Info,
       "Copied last transcript to clipboard via tray."},
      {"clipboard refuses", std::pair{"again", "Again."}, true, std::nullopt, Level::Error,
       "Failed to copy last result to clipboard: Failed to write to clipboard: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->restore({});
    if (c.refuse_writes) clipboard_->refuse_writes();
    if (c.dictation) usage->record(c.dictation->first, c.dictation->second);
    log_->clear();

    handle_tray_menu_event(app_, "copy_last_transcript");

    EXPECT_EQ(clipboard_text(), c.copied);
    EXPECT_EQ(log_->messages(c.level), std::vector<std::string>{c.record});
  }
}

TEST_F(TrayMenuEventsTest, AModelSwitchRunsOnItsOwnThreadLogsItsOutcomeAndRefreshesTheTray) {
  handle_tray_menu_event(app_, "model_select:tiny");
  wait_for_refreshes(1);
  EXPECT_EQ(records("quorvel_lib"), std::vector<std::string>{"Model switched to tiny via tray."});
  EXPECT_EQ(load().selected_model, "tiny");

  // The selected model starts nothing; the failing switch after it is the only one that runs.
  handle_tray_menu_event(app_, "model_select:tiny");
  handle_tray_menu_event(app_, "model_select:");
  wait_for_refreshes(2);
  EXPECT_EQ(records("quorvel_lib"),
            (std::vector<std::string>{"Model switched to tiny via tray.", "Failed to switch model via tray: Model not found: "}));
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(load().selected_model, "tiny");

  handle_tray_menu_event(app_, "model_select:nope");
  wait_for_refreshes(3);
  EXPECT_EQ(records("quorvel_lib").back(), "Failed to switch model via tray: Model not found: nope");
  EXPECT_EQ(load().selected_model, "tiny");
}

}  // namespace
}  // namespace quorvel::ui::tray_menu
