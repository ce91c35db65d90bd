// Binding changes, reset, suspend and resume, the back-end switch and the start-up of the back
// ends, over journaling back ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/command_registry.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "journal_backend.h"
#include "settings/settings_store.h"
#include "shortcut/binding_changes.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/keyboard_implementation_switch.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_commands.h"
#include "shortcut/shortcut_services.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

namespace qlog = core::log;
using settings::KeyboardImplementation;
using testing::JournalBackend;
using Journal = std::vector<std::string>;

using testing::OffProbe;

class BindingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    kestrin_->validator = validate_kestrin_keys_text;
    shell_->validator = [](const std::string& text) -> ShortcutError {
      if (text.find("fn") != std::string::npos) return "The fn key is not supported by system shortcuts";
      return std::nullopt;
    };
    app_.events().add_window_sink(events_);
    register_shortcut_commands(registry_);
    app_.manage(std::make_shared<SecureInputState>(std::make_shared<OffProbe>(), shell_, nullptr));
    app_.manage(std::make_shared<ShortcutServices>(ShortcutServices{
        .backends = {kestrin_, shell_},
        .kestrin_keys_started = [this] { return kestrin_started_; },
        .start_kestrin_keys = [this]() -> ShortcutError {
          starts_.push_back("start");
          if (start_failure_) return start_failure_;
          kestrin_started_ = true;
          return std::nullopt;
        }}));
  }
  void TearDown() override { app_.shutdown(); }

  Journal calls() const {
    auto all = kestrin_->journal();
    for (auto& entry : shell_->journal()) all.push_back(entry);
    return all;
  }
  std::string stored(const std::string& id) { return settings::load_settings(app_).bindings.at(id).current_binding; }
  std::string command_error(const std::function<void()>& call) {
    try {
      call();
    } catch (const core::CommandFailure& failure) {
      return failure.what();
    }
    return "no error";
  }
  // Runs a page command through the registry on a thread of its own, as the windows' thread does;
  // its reply once it comes. The dispatch must return at once, whatever the back ends do.
  std::future<core::CommandOutcome> dispatch(const std::string& name, const core::json::Json& args) {
    auto reply = std::make_shared<std::promise<core::CommandOutcome>>();
    auto replied = reply->get_future();
    core::Invocation invocation{name, core::json::parse(args.dump()), std::nullopt, "main", app_};
    auto dispatched = std::async(std::launch::async, [&] {
      return registry_.dispatch(std::move(invocation), [reply](core::CommandOutcome o) { reply->set_value(std::move(o)); });
    });
    if (dispatched.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << name << " holds the thread that dispatched it";
      kestrin_->let_go();
      shell_->let_go();
    }
    EXPECT_TRUE(dispatched.get());
    return replied;
  }
  static bool waiting(const std::future<core::CommandOutcome>& reply) {
    return reply.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
  }
  std::vector<core::Event> settings_events() {
    app_.events().flush();
    return events_->events_named("settings-changed");
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  core::CommandRegistry registry_;
  std::shared_ptr<JournalBackend> kestrin_ = std::make_shared<JournalBackend>("kestrin");
  std::shared_ptr<JournalBackend> shell_ = std::make_shared<JournalBackend>("shell");
  bool kestrin_started_ = true;
  std::optional<std::string> start_failure_;
  Journal starts_;
  int clash_changes_ = 0;
};

TEST_F(BindingCommands, AChangeIsRegisteredThenStoredAsTyped) {
  const auto response = apply_binding_change(app_, "transcribe", " ctrl+d ");
  EXPECT_EQ(to_json(response).dump(),
            R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+alt+space","current_binding":" ctrl+d "},"error":null})");
  EXPECT_EQ(calls(), (Journal{"kestrin unregister transcribe ctrl+alt+space", "kestrin register transcribe  ctrl+d "}));
  EXPECT_EQ(stored("transcribe"), " ctrl+d ");
}

TEST_F(BindingCommands, RejectedChangesRegisterThePreviousHotkeyAgain) {
  EXPECT_EQ(command_error([&] { apply_binding_change(app_, "transcribe", "   "); }), "Binding cannot be empty");
  EXPECT_EQ(calls(), Journal{});

  EXPECT_EQ(command_error([&] { apply_binding_change(app_, "transcribe", "ctrl+Foo"); }),
            "Invalid shortcut for KestrinKeys: Unknown key: Foo");
  EXPECT_EQ(calls(), (Journal{"kestrin unregister transcribe ctrl+alt+space", "kestrin register transcribe ctrl+alt+space"}));

  kestrin_->failure = "Hotkey already registered";
  const auto response = apply_binding_change(app_, "transcribe", "ctrl+k");
  EXPECT_EQ(to_json(response).dump(),
            R"({"success":false,"binding":null,"error":"Failed to register shortcut: Hotkey already registered"})");
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "change_binding error: Failed to unregister shortcut: Hotkey already registered"));
  EXPECT_TRUE(log_->contains(qlog::Level::Error,
                             "Failed to restore previous binding 'transcribe' (ctrl+alt+space): Hotkey already registered"));
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");

  const auto unknown = apply_binding_change(app_, "nope", "ctrl+k");
  EXPECT_EQ(unknown.error, "Binding with id 'nope' not found in defaults");
  EXPECT_FALSE(unknown.success);
}

TEST_F(BindingCommands, CancelIsCheckedAndStoredButNotRegistered) {
  EXPECT_TRUE(apply_binding_change(app_, "cancel", "ctrl+escape").success);
  EXPECT_EQ(stored("cancel"), "ctrl+escape");
  EXPECT_EQ(command_error([&] { apply_binding_change(app_, "cancel", "ctrl+Foo"); }),
            "Invalid shortcut for KestrinKeys: Unknown key: Foo");
  EXPECT_EQ(stored("cancel"), "ctrl+escape");
  EXPECT_EQ(calls(), Journal{});
}

TEST_F(BindingCommands, ResetStoresTheStoredDefault) {
  ASSERT_TRUE(apply_binding_change(app_, "transcribe", "ctrl+d").success);
  const auto response = reset_binding(app_, "transcribe");
  EXPECT_TRUE(response.success);
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
  EXPECT_EQ(calls().back(), "kestrin register transcribe ctrl+alt+space");
  EXPECT_EQ(command_error([&] { reset_binding(app_, "nope"); }), "Binding with id 'nope' not found");
}

TEST_F(BindingCommands, AShortcutRefusedAtStartUpIsListedUntilTheBindingIsRegistered) {
  app_.manage(std::make_shared<ShortcutClashes>([this] { ++clash_changes_; }));
  settings_.change([](settings::AppSettings& s) {
    s.keyboard_implementation = KeyboardImplementation::Shell;
    s.bindings["transcribe"].current_binding = "option+space";  // stored by an earlier version
  });
  shell_->held = {"option+space"};
  core::CommandRegistry registry;
  register_shortcut_commands(registry);
  const auto clashes = [&] {
    core::CommandOutcome reply;
    registry.dispatch({"get_shortcut_clashes", core::json::parse("{}"), std::nullopt, "main", app_},
                      [&](core::CommandOutcome outcome) { reply = std::move(outcome); });
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value.dump();
  };
  EXPECT_EQ(clashes(), "[]");

  initialize_shortcuts(app_);
  EXPECT_EQ(clashes(),
            R"([{"binding_id":"transcribe","shortcut":"option+space","reason":"Another application already holds the shortcut 'option+space'",)"
            R"("kind":"refused","desktop_entry":"","command":""}])");
  app_.events().flush();
  EXPECT_EQ(events_->events_named("shortcut-clashes-changed").size(), 1u);
  EXPECT_EQ(clash_changes_, 1);

  // Refused again: still one entry, nothing announced.
  EXPECT_FALSE(apply_binding_change(app_, "transcribe", "option+space").success);
  EXPECT_EQ(clash_changes_, 1);

  ASSERT_TRUE(apply_binding_change(app_, "transcribe", "ctrl+alt+d").success);
  EXPECT_EQ(clashes(), "[]");
  EXPECT_EQ(clash_changes_, 2);
}

TEST_F(BindingCommands, ResetAndTheFreeShortcutTakeOnlyWhatTheDesktopLeavesFree) {
  struct Row {
    const char* name;
    std::set<std::string> held;
    std::string other_binding;  // the post-processing binding's text
    bool success;
    std::string stored;
  };
  const std::vector<Row> rows = {
      {"default free", {"option+space"}, "option+shift+space", true, "ctrl+alt+space"},
      {"default held", {"option+space", "ctrl+alt+space"}, "option+shift+space", true, "ctrl+shift+space"},
      {"next one used by the other binding", {"option+space", "ctrl+alt+space"}, "ctrl+shift+space", true,
       "ctrl+alt+shift+space"},
      {"nothing free",
       {"option+space", "ctrl+alt+space", "ctrl+shift+space", "ctrl+alt+shift+space", "ctrl+alt+d", "ctrl+shift+d",
        "ctrl+alt+r"},
       "option+shift+space", false, "option+space"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings_.change([&](settings::AppSettings& s) {
      s.bindings["transcribe"].current_binding = "option+space";
      s.bindings["transcribe"].default_binding = "option+space";  // an earlier version's default
      s.bindings["transcribe_with_post_process"].current_binding = row.other_binding;
    });
    kestrin_->held = row.held;
    const auto reset = reset_binding(app_, "transcribe");
    EXPECT_EQ(reset.success, row.success);
    EXPECT_EQ(stored("transcribe"), row.stored);
    if (!row.success) {
      EXPECT_THAT(reset.error.value_or(""), ::testing::HasSubstr("already holds the shortcut 'ctrl+alt+space'"));
    }
    // The one-click change from the same start gives the same free combination, or the same refusal.
    settings_.change([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "option+space"; });
    const auto free = change_to_free_binding(app_, "transcribe");
    EXPECT_EQ(free.success, row.success);
    EXPECT_EQ(stored("transcribe"), row.stored);
    if (!row.success) {
      EXPECT_THAT(free.error.value_or(""), ::testing::HasSubstr("No free shortcut was found"));
    }
  }
}

TEST_F(BindingCommands, SuspendAndResumeLeaveTheDisabledBindingOff) {
  suspend_all_shortcuts(app_);
  resume_all_shortcuts(app_);
  EXPECT_EQ(calls(), (Journal{"kestrin unregister transcribe ctrl+alt+space",
                              "kestrin unregister transcribe_with_post_process option+shift+space",
                              "kestrin register transcribe ctrl+alt+space"}));
}

TEST_F(BindingCommands, SwitchingToTheSameBackEndDoesNothing) {
  const auto result = switch_keyboard_implementation(app_, "kestrin_keys");
  EXPECT_EQ(to_json(result).dump(), R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(calls(), Journal{});
  EXPECT_TRUE(settings_events().empty());
  EXPECT_EQ(command_error([&] { switch_keyboard_implementation(app_, "foo"); }),
            "Invalid keyboard implementation 'foo': unknown variant `foo`, expected `shell` or `kestrin_keys`");
}

TEST_F(BindingCommands, SwitchingResetsWhatTheNewBackEndCannotTake) {
  settings_.change([](settings::AppSettings& s) { s.bindings.at("transcribe").current_binding = "fn+f5"; });
  const auto result = switch_keyboard_implementation(app_, "shell");
  EXPECT_EQ(result.reset_bindings, Journal{"transcribe"});
  EXPECT_EQ(calls(), (Journal{"kestrin unregister transcribe fn+f5",
                              "kestrin unregister transcribe_with_post_process option+shift+space",
                              "shell register transcribe ctrl+alt+space"}));
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
  EXPECT_EQ(settings::load_settings(app_).keyboard_implementation, KeyboardImplementation::Shell);
  const auto events = settings_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(),
            R"({"setting":"keyboard_implementation","value":"shell","reset_bindings":["transcribe"]})");
}

TEST_F(BindingCommands, TheFirstSwitchToTheKeyboardHookStartsIt) {
  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  kestrin_started_ = false;
  EXPECT_EQ(to_json(switch_keyboard_implementation(app_, "kestrin_keys")).dump(), R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(starts_, Journal{"start"});
  EXPECT_EQ(calls(), (Journal{"shell unregister transcribe ctrl+alt+space",
                              "shell unregister transcribe_with_post_process option+shift+space"}));
  EXPECT_TRUE(settings_events().empty());
}

TEST_F(BindingCommands, AKeyboardHookThatCannotStartLeavesTheShellBackEnd) {
  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  kestrin_started_ = false;
  start_failure_ = "Failed to create event tap: Cannot open the X display ':9873'";
  EXPECT_EQ(command_error([&] { switch_keyboard_implementation(app_, "kestrin_keys"); }),
            "Failed to initialize KestrinKeys: Failed to create event tap: Cannot open the X display ':9873'. The "
            "system shortcuts (shell) were restored instead.");
  EXPECT_EQ(settings::load_settings(app_).keyboard_implementation, KeyboardImplementation::Shell);
  EXPECT_EQ(shell_->journal().back(), "shell register transcribe ctrl+alt+space");
}

TEST_F(BindingCommands, ACancelShortcutHeldForADictationMovesWithTheSwitch) {
  auto cancel = std::make_shared<CancelShortcut>(ShortcutBackends{kestrin_, shell_});
  app_.manage(cancel);
  cancel->want(app_, true).wait();
  switch_keyboard_implementation(app_, "shell");
  EXPECT_EQ(cancel->registered_on(), KeyboardImplementation::Shell);
  cancel->want(app_, false).wait();
  const auto journal = calls();
  const auto has = [&](const std::string& entry) { return std::find(journal.begin(), journal.end(), entry) != journal.end(); };
  EXPECT_TRUE(has("kestrin register cancel escape"));
  EXPECT_TRUE(has("kestrin unregister cancel escape"));
  EXPECT_TRUE(has("shell register cancel escape"));
  EXPECT_TRUE(has("shell unregister cancel escape"));
}

TEST_F(BindingCommands, StartUpFallsBackToTheShellBackEndOnce) {
  kestrin_started_ = false;
  start_failure_ = "Failed to create event tap: no display";
  initialize_shortcuts(app_);
  const auto debug = log_->messages(qlog::Level::Debug);
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& m) { return m.starts_with("Loaded settings: AppSettings { "); }),
            1);
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Failed to initialize kestrin-keys shortcuts: Failed to create event tap: no display"));
  EXPECT_EQ(settings::load_settings(app_).keyboard_implementation, KeyboardImplementation::Shell);
  const auto announced = settings_events();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].payload["setting"], "keyboard_implementation");
  EXPECT_EQ(calls(), Journal{"shell register transcribe ctrl+alt+space"});
  EXPECT_TRUE(shortcuts_initialized(app_));
  initialize_shortcuts(app_);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Shortcuts already initialized"));
  EXPECT_EQ(starts_, Journal{"start"});
}

TEST_F(BindingCommands, ASessionWithoutTheHookDoesNotTakeItFromTheNextSession) {
  // A Wayland login: the hook cannot start, the shell back end serves this session.
  kestrin_started_ = false;
  start_failure_ = "No Wayland compositor shows the keyboard to applications";
  app_.state<ShortcutServices>()->keyboard_hook_in_session = false;
  initialize_shortcuts(app_);
  auto stored_settings = settings::load_settings(app_);
  EXPECT_EQ(stored_settings.keyboard_implementation, KeyboardImplementation::Shell);
  EXPECT_TRUE(stored_settings.keyboard_hook_paused_by_session);
  EXPECT_EQ(calls(), Journal{"shell register transcribe ctrl+alt+space"});

  // The next login is an X11 session, whose hook starts: it is the back end again.
  core::AppHandle next = core::AppHandle::create();
  next.manage(app_.state<settings::SettingsContext>());
  next.manage(std::make_shared<SecureInputState>(std::make_shared<OffProbe>(), shell_, nullptr));
  int next_starts = 0;
  next.manage(std::make_shared<ShortcutServices>(ShortcutServices{
      .backends = {kestrin_, shell_},
      .kestrin_keys_started = [&] { return next_starts > 0; },
      .start_kestrin_keys = [&]() -> ShortcutError {
        ++next_starts;
        return std::nullopt;
      }}));
  initialize_shortcuts(next);
  stored_settings = settings::load_settings(next);
  EXPECT_EQ(stored_settings.keyboard_implementation, KeyboardImplementation::KestrinKeys);
  EXPECT_FALSE(stored_settings.keyboard_hook_paused_by_session);
  EXPECT_EQ(next_starts, 1);
  EXPECT_EQ(calls(), Journal{"shell register transcribe ctrl+alt+space"}) << "the hook registers its own bindings";
  next.shutdown();
}

TEST_F(BindingCommands, ShellChosenByTheUserOrForcedByAnX11FailureStays) {
  // A hook that fails in an X11 session is a fallback of this machine, kept as before.
  kestrin_started_ = false;
  start_failure_ = "Failed to create event tap: no display";
  initialize_shortcuts(app_);
  EXPECT_FALSE(settings::load_settings(app_).keyboard_hook_paused_by_session);

  // The user's own switch clears a session's fallback.
  settings_.change([](settings::AppSettings& s) { s.keyboard_hook_paused_by_session = true; });
  kestrin_started_ = true;
  switch_keyboard_implementation(app_, "kestrin_keys");
  switch_keyboard_implementation(app_, "shell");
  EXPECT_EQ(settings::load_settings(app_).keyboard_implementation, KeyboardImplementation::Shell);
  EXPECT_FALSE(settings::load_settings(app_).keyboard_hook_paused_by_session);
}

TEST_F(BindingCommands, CommandsTakeTheirArgumentsByTheirKeys) {
  EXPECT_EQ(dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+d"}}).get().value["success"], true);
  EXPECT_EQ(dispatch("get_keyboard_implementation", core::json::Json::object()).get().value, "kestrin_keys");
  EXPECT_EQ(dispatch("change_binding", {{"id", "transcribe"}, {"binding", "  "}}).get().error, "Binding cannot be empty");
  EXPECT_THAT(dispatch("change_binding", {{"id", "transcribe"}}).get().error,
              ::testing::HasSubstr("missing required key binding"));
  EXPECT_EQ(dispatch("get_secure_input_status", core::json::Json::object()).get().value["fallback_active"], false);
}

// The desktop may hold a binding until the user answers its dialog: the caller (the windows'
// thread) goes on at once, a later binding command waits for its turn, and each answers only once
// the back end has answered.
TEST_F(BindingCommands, ABindingTheBackEndHoldsLeavesTheCallerFreeAndALaterCommandWaitsItsTurn) {
  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  shell_->hold_first_call();
  auto started = dispatch("initialize_shortcuts", core::json::Json::object());
  shell_->wait_until_held();
  auto changed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  EXPECT_TRUE(waiting(started));
  EXPECT_TRUE(waiting(changed));
  EXPECT_EQ(calls(), Journal{"shell register transcribe ctrl+alt+space"}) << "the change waits for the start";
  EXPECT_FALSE(shortcuts_initialized(app_));

  shell_->let_go();
  const auto start_reply = started.get();
  EXPECT_TRUE(start_reply.ok) << start_reply.error;
  const auto change_reply = changed.get();
  ASSERT_TRUE(change_reply.ok) << change_reply.error;
  EXPECT_EQ(change_reply.value["success"], true);
  EXPECT_EQ(change_reply.value["binding"]["current_binding"], "ctrl+alt+d");
  EXPECT_EQ(dispatch("reset_binding", {{"id", "transcribe"}}).get().value["binding"]["current_binding"],
            "ctrl+alt+space");
  EXPECT_EQ(calls(), (Journal{"shell register transcribe ctrl+alt+space", "shell unregister transcribe ctrl+alt+space",
                              "shell register transcribe ctrl+alt+d", "shell unregister transcribe ctrl+alt+d",
                              "shell register transcribe ctrl+alt+space"}));
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
}

TEST_F(BindingCommands, ARefusedChangeIsAnsweredWithItsReasonOnlyOnceTheBackEndAnswers) {
  kestrin_->held = {"ctrl+alt+d"};
  kestrin_->hold_first_call();
  auto changed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  kestrin_->wait_until_held();
  EXPECT_TRUE(waiting(changed)) << "answered before the back end did";
  kestrin_->let_go();
  const auto reply = changed.get();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(),
            R"({"success":false,"binding":null,"error":"Failed to register shortcut: Another application already holds the shortcut 'ctrl+alt+d'"})");
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
  EXPECT_EQ(calls().back(), "kestrin register transcribe ctrl+alt+space") << "the previous binding is back";
}

// A core without the secure-input state (one that never started the shortcuts) answers the
// status command with the missing-state text instead of ending the process.
TEST(SecureInputStatusCommand, AnswersTheMissingStateTextWithoutTheState) {
  core::AppHandle app = core::AppHandle::create();
  core::CommandRegistry registry;
  register_shortcut_commands(registry);
  std::vector<core::CommandOutcome> replies;
  core::Invocation invocation{"get_secure_input_status", core::json::parse("{}"), std::nullopt, "main", app};
  registry.dispatch(std::move(invocation), [&](core::CommandOutcome outcome) { replies.push_back(std::move(outcome)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, core::missing_state_text("secureInput", "get_secure_input_status"));
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::shortcut
