// The secure-input fallback: the monitor's episodes over a fake probe and chosen poll times, the
// classification of bindings into shadows, reconciliation between checks, and the status record.

#include "shortcut/secure_input/secure_input_state.h"

#include <gtest/gtest.h>

#include "core/events.h"
#include "core/log_capture.h"
#include "journal_backend.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/dictation_shortcuts.h"
#include "shortcut/dictation_shortcuts.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
namespace qlog = core::log;
using testing::JournalBackend;

class SwitchableProbe final : public SecureInputProbe {
 public:
  bool enabled() override { return on.load(); }
  std::optional<SecureInputHolder> find_holder() override { return holder; }
  std::atomic<bool> on{false};
  std::optional<SecureInputHolder> holder;
};

class SecureInput : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.events().add_window_sink(events_);
    state_ = std::make_shared<SecureInputState>(probe_, shell_, [this] { ++tray_refreshes_; });
    app_.manage(state_);
    app_.manage(std::make_shared<ShortcutsInitialized>());
  }
  void TearDown() override { app_.shutdown(); }

  std::size_t changed_events() {
    app_.events().flush();
    return events_->events_named("secure-input-changed").size();
  }
  core::json::Json status() { return secure_input_status(app_); }
  void bind(const std::string& id, const std::string& text) {
    settings_.change([&](settings::AppSettings& s) { s.bindings[id].id = id, s.bindings[id].current_binding = text; });
  }
  void sustain() {
    probe_->on = true;
    poll_secure_input(app_, t0_);
    poll_secure_input(app_, t0_ + 3s);
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<SwitchableProbe> probe_ = std::make_shared<SwitchableProbe>();
  std::shared_ptr<JournalBackend> shell_ = std::make_shared<JournalBackend>("shell");
  std::shared_ptr<SecureInputState> state_;
  std::atomic<int> tray_refreshes_{0};
  steady_clock::time_point t0_ = steady_clock::time_point{} + 100s;
};

TEST_F(SecureInput, AnEpisodeShorterThanThreeSecondsChangesNothing) {
  probe_->on = true;
  probe_->holder = SecureInputHolder{1234, "loginwindow"};
  poll_secure_input(app_, t0_);
  poll_secure_input(app_, t0_ + 2s);
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "SecureInput ENABLED (held by pid 1234 'loginwindow')"));
  EXPECT_EQ(status()["culprit_pid"], 1234);
  probe_->on = false;
  poll_secure_input(app_, t0_ + 2500ms);
  EXPECT_FALSE(state_->sustained.load());
  EXPECT_TRUE(shell_->journal().empty());
  // The release itself is announced once, with the holder cleared.
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(status()["culprit_pid"], nullptr);
  EXPECT_FALSE(log_->contains(qlog::Level::Warn, "activating fallback"));
}

TEST_F(SecureInput, ASustainedEpisodeShadowsTheBindingsUntilItEnds) {
  sustain();
  EXPECT_TRUE(state_->sustained.load());
  EXPECT_TRUE(log_->contains(qlog::Level::Warn,
                             "SecureInput held for 3s — keyed shortcuts are blocked; activating fallback"));
  EXPECT_EQ(shell_->journal(), std::vector<std::string>{"shell register transcribe ctrl+option+space"});
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(status()["fallback_active"], true);
  poll_secure_input(app_, t0_ + 4s);  // still on: nothing more
  EXPECT_EQ(changed_events(), 1u);

  probe_->on = false;
  poll_secure_input(app_, t0_ + 5s);
  EXPECT_EQ(shell_->journal(), (std::vector<std::string>{"shell register transcribe ctrl+option+space",
                                                          "shell unregister transcribe ctrl+option+space"}));
  EXPECT_FALSE(state_->sustained.load());
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_EQ(status()["fallback_active"], false);
}

TEST_F(SecureInput, BindingsAreClassifiedIntoCoveredDegradedUncoveredAndImmune) {
  settings_.change([](settings::AppSettings& s) { s.post_process_enabled = true; });
  bind("transcribe", "option_right+space");
  bind("transcribe_with_post_process", "option+shift+space");
  bind("modifier_only", "ctrl+option");
  bind("mouse", "ctrl+mouseleft");
  bind("with_fn", "fn+f5");
  bind("unreadable", "ctrl+Foo");
  sustain();
  const auto s = status();
  EXPECT_EQ(s["covered_bindings"], (std::vector<std::string>{"transcribe_with_post_process"}));
  EXPECT_EQ(s["degraded_bindings"], (std::vector<std::string>{"transcribe"}));
  EXPECT_EQ(s["uncovered_bindings"], (std::vector<std::string>{"unreadable", "with_fn"}));
  EXPECT_EQ(shell_->journal(), (std::vector<std::string>{"shell register transcribe option+space",
                                                          "shell register transcribe_with_post_process option+shift+space"}));
  EXPECT_TRUE(log_->contains(qlog::Level::Info,
                             "SecureInput fallback active: 1 covered, 1 degraded, 2 uncovered, 2 immune (user impact: true)"));
  EXPECT_TRUE(shortcuts_impaired(*state_));
  // Key order of the record.
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "sustained", "culprit_pid", "culprit_name", "fallback_active",
                                            "covered_bindings", "degraded_bindings", "uncovered_bindings",
                                            "recorder_blocked"}));
}

TEST_F(SecureInput, CancelIsShadowedOnlyDuringADictationAndUnchangedShadowsStay) {
  state_->sustained = true;
  check_secure_input(app_);
  check_secure_input(app_);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug,
                             "SecureInput fallback: 'transcribe' still registered via Carbon as 'ctrl+option+space', left untouched"));
  state_->dictation_active = true;
  check_secure_input(app_);
  state_->dictation_active = false;
  check_secure_input(app_);
  EXPECT_EQ(shell_->journal(), (std::vector<std::string>{"shell register transcribe ctrl+option+space",
                                                          "shell register cancel escape",
                                                          "shell unregister cancel escape"}));
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "SecureInput fallback reconciling: removing 1 Carbon shadow(s), keeping 1"));
}

TEST_F(SecureInput, AShadowThatCannotBeUnregisteredIsTriedAgainAtTheNextCheck) {
  state_->sustained = true;
  check_secure_input(app_);
  state_->sustained = false;
  shell_->failure = "grab refused";
  check_secure_input(app_);
  EXPECT_TRUE(log_->contains(qlog::Level::Warn, "SecureInput fallback: failed to unregister 'transcribe': grab refused"));
  EXPECT_EQ(status()["fallback_active"], true);
  shell_->failure.reset();
  check_secure_input(app_);
  EXPECT_EQ(status()["fallback_active"], false);
  EXPECT_EQ(shell_->journal().back(), "shell unregister transcribe ctrl+option+space");
  EXPECT_EQ(shell_->journal().size(), 3u);
}

TEST_F(SecureInput, NothingIsShadowedWithTheShellBackEndOrBeforeShortcutsStart) {
  state_->sustained = true;
  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Shell; });
  check_secure_input(app_);
  EXPECT_EQ(status()["fallback_active"], false);
  EXPECT_TRUE(shell_->journal().empty());

  auto app = core::AppHandle::create();
  testing::PrivateSettings settings(app);
  app.manage(std::make_shared<SecureInputState>(probe_, shell_, nullptr));
  app.state<SecureInputState>()->sustained = true;
  check_secure_input(app);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "SecureInput fallback deferred until shortcuts are initialized"));
  EXPECT_TRUE(shell_->journal().empty());
  app.shutdown();
}

TEST_F(SecureInput, ARefusedCaptureIsAnnouncedWhenSecureInputGoesAway) {
  state_->recorder_blocked = true;
  poll_secure_input(app_, t0_);
  EXPECT_FALSE(state_->recorder_blocked.load());
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(tray_refreshes_.load(), 1);
  poll_secure_input(app_, t0_ + 1s);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(SecureInput, ADictationWantsTheCancelShortcutAndItsShadowUntilItEnds) {
  auto kestrin = std::make_shared<JournalBackend>("kestrin");
  auto cancel = std::make_shared<CancelShortcut>(ShortcutBackends{kestrin, shell_});
  app_.manage(cancel);
  AppDictationShortcuts shortcuts(app_);
  // Not sustained yet, so no check is scheduled behind the test's back; the test runs them.
  dictation_shortcuts_started(app_);
  EXPECT_TRUE(state_->dictation_active.load());
  cancel->resync(app_).wait();
  EXPECT_EQ(cancel->registered_on(), settings::KeyboardImplementation::KestrinKeys);
  state_->sustained = true;
  schedule_secure_input_check(app_).wait();
  EXPECT_EQ(status()["covered_bindings"], (std::vector<std::string>{"cancel", "transcribe"}));

  state_->sustained = false;
  shortcuts.recording_ended();
  shortcuts.release_cancel_shortcut();
  EXPECT_FALSE(state_->dictation_active.load());
  state_->sustained = true;
  cancel->resync(app_).wait();
  EXPECT_EQ(cancel->registered_on(), std::nullopt);
  schedule_secure_input_check(app_).wait();
  EXPECT_EQ(status()["covered_bindings"], (std::vector<std::string>{"transcribe"}));
  EXPECT_EQ(kestrin->journal(), (std::vector<std::string>{"kestrin register cancel escape", "kestrin unregister cancel escape"}));
}

TEST(SecureInputKeys, MouseKeysAreTheMouseButtons) {
  EXPECT_TRUE(is_mouse_key(kestrin_keys::key_from_text("mouseleft").value()));
  EXPECT_FALSE(is_mouse_key(kestrin_keys::key_from_text("m").value()));
  EXPECT_FALSE(is_mouse_key(kestrin_keys::key_from_text("space").value()));
}

}  // namespace
}  // namespace quorvel::shortcut
