// Binding capture and the keyboard diagnostic over scripted taps: refusals, the events the
// requesting window receives, suspend and resume around a capture, the time limit, and the
// diagnostic's listening time and counts.

#include "shortcut/key_capture.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "core/command_registry.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "input/keys/hotkey.h"
#include "input/testing/scripted_raw_source.h"
#include "journal_backend.h"
#include "shortcut/keyboard_diagnostic.h"
#include "shortcut/kestrin_keys_state.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_services.h"
#include "shortcut_test_support.h"
#include "input/keys/tests/virtual_key_codes.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
namespace kk = kestrin_keys;
namespace f = kk::event_flags;
using kk::RawEvent;
using kk::RawEventType;
using testing::JournalBackend;
using Journal = std::vector<std::string>;

using namespace kestrin_keys::key_codes;

RawEvent raw(RawEventType type, std::uint16_t code, std::uint64_t flags, std::int64_t button = 0) {
  return RawEvent{type, code, flags, button};
}

class PinentryProbe final : public SecureInputProbe {
 public:
  bool enabled() override { return on.load(); }
  std::optional<SecureInputHolder> find_holder() override { return SecureInputHolder{4321, "pinentry"}; }
  std::atomic<bool> on{false};
};

// Keeps the events meant for windows and wakes a waiter.
class WaitingSink final : public core::WindowSink {
 public:
  void deliver(const core::Event& event) override {
    std::lock_guard lock(mutex_);
    if (event.name == "kestrin-keys-event") events_.push_back(event);
    changed_.notify_all();
  }
  std::vector<core::Event> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::Event> events_;
};

// One scripted tap per listener made, in order.
class Taps {
 public:
  kk::RawEventSourceFactory factory() {
    return [this] {
      std::lock_guard lock(mutex_);
      return taps_.at(made_++).make_source();
    };
  }
  kk::testing::ScriptedTap& at(std::size_t i) { return taps_.at(i); }

 private:
  std::mutex mutex_;
  std::array<kk::testing::ScriptedTap, 4> taps_;
  std::size_t made_ = 0;
};

std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::CommandFailure& failure) {
    return failure.what();
  }
  return "no error";
}

class KeyCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.events().add_window_sink(events_);
    app_.events().add_window_sink(key_sink_);
    app_.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{.options = {.make_source = taps_.factory()}}));
    app_.manage(std::make_shared<SecureInputState>(probe_, journal_, nullptr));
    app_.manage(std::make_shared<ShortcutServices>(
        ShortcutServices{.backends = {journal_, journal_}, .kestrin_keys_started = {}, .start_kestrin_keys = {}}));
  }
  void TearDown() override { app_.shutdown(); }

  void start_back_end() {
    ASSERT_EQ(init_kestrin_keys_shortcuts(app_), std::nullopt);  // tap 0
    journal_ = std::make_shared<JournalBackend>("backend");
    app_.state<ShortcutServices>()->backends = {journal_, journal_};
  }
  std::vector<core::Event> key_events() {
    app_.events().flush();
    return events_->events_named("kestrin-keys-event");
  }

  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  Taps taps_;
  std::shared_ptr<PinentryProbe> probe_ = std::make_shared<PinentryProbe>();
  std::shared_ptr<JournalBackend> journal_ = std::make_shared<JournalBackend>("backend");
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<WaitingSink> key_sink_ = std::make_shared<WaitingSink>();
};

TEST_F(KeyCaptureTest, RefusalsComeBeforeAnythingIsSuspended) {
  EXPECT_EQ(failure_of([&] { start_key_capture(app_, "transcribe", "main"); }), "KestrinKeysState not initialized");

  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Shell; });
  EXPECT_EQ(failure_of([&] { start_key_capture(app_, "transcribe", "main"); }),
            "kestrin-keys is not the active keyboard implementation");
  EXPECT_EQ(failure_of([&] { stop_key_capture(app_); }), "kestrin-keys is not the active keyboard implementation");

  settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::KestrinKeys; });
  probe_->on = true;
  EXPECT_EQ(failure_of([&] { start_key_capture(app_, "transcribe", "main"); }), "secure-input-active");
  EXPECT_EQ(failure_of([&] { start_key_capture(app_, "transcribe", "main"); }), "secure-input-active");
  EXPECT_TRUE(app_.state<SecureInputState>()->recorder_blocked.load());
  app_.events().flush();
  EXPECT_EQ(events_->events_named("secure-input-changed").size(), 1u);
  EXPECT_EQ(journal_->journal(), Journal{});
}

TEST_F(KeyCaptureTest, ACaptureSendsEachKeyToTheRequestingWindowBetweenSuspendAndResume) {
  start_back_end();
  start_key_capture(app_, "transcribe", "main");  // tap 1
  EXPECT_EQ(journal_->journal(), (Journal{"backend unregister transcribe ctrl+alt+space",
                                          "backend unregister transcribe_with_post_process option+shift+space"}));
  EXPECT_EQ(failure_of([&] { start_key_capture(app_, "transcribe", "main"); }), "Already recording");
  EXPECT_EQ(journal_->journal().size(), 2u) << "a refused second start neither suspends nor resumes";

  auto& tap = taps_.at(1);
  tap.inject(raw(RawEventType::FlagsChanged, kOption, f::kAlternate));
  tap.inject(raw(RawEventType::KeyDown, kSpace, f::kAlternate));
  tap.inject(raw(RawEventType::FlagsChanged, kOption, 0));
  ASSERT_EQ(key_sink_->wait_for(3).size(), 3u);
  stop_key_capture(app_);
  const auto events = key_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload.dump(), R"({"modifiers":["option"],"key":null,"is_key_down":true,"hotkey_string":"option_left"})");
  EXPECT_EQ(events[1].payload.dump(),
            R"({"modifiers":["option"],"key":"space","is_key_down":true,"hotkey_string":"option_left+space"})");
  EXPECT_EQ(events[2].payload.dump(), R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})");
  EXPECT_EQ(journal_->journal().back(), "backend register transcribe ctrl+alt+space");
  EXPECT_EQ(journal_->journal().size(), 3u) << "post-processing is off: its binding stays off";
  stop_key_capture(app_);  // without a capture: succeeds and resumes
  EXPECT_EQ(journal_->journal().size(), 4u);
}

TEST_F(KeyCaptureTest, ACaptureEndsByItselfAtItsTimeLimit) {
  app_.manage(std::make_shared<KeyCaptureLimit>(KeyCaptureLimit{0ms}));
  start_back_end();
  start_key_capture(app_, "transcribe", "main");
  auto& capture = kestrin_keys_state(app_)->capture;
  std::thread loop;
  {
    std::lock_guard lock(capture.thread_mutex);
    loop = std::move(capture.loop_thread);
  }
  loop.join();
  EXPECT_FALSE(capture.active.load());
  EXPECT_EQ(journal_->journal().back(), "backend register transcribe ctrl+alt+space");
}

TEST(CaptureEvent, ModifiersAreNamedWhicheverSideIsHeld) {
  const auto payload = [](std::uint32_t bits, std::optional<kk::Key> key) {
    return events::to_json(capture_event(kk::KeyEvent{kk::Modifiers(bits), key, true, std::nullopt})).dump();
  };
  EXPECT_EQ(payload(kk::Modifiers::CTRL_RIGHT | kk::Modifiers::SHIFT_LEFT | kk::Modifiers::FN, kk::Key::F5),
            R"({"modifiers":["ctrl","shift","fn"],"key":"f5","is_key_down":true,"hotkey_string":"ctrl_right+shift_left+fn+f5"})");
  EXPECT_EQ(payload(kk::Modifiers::CMD, kk::Key::A),
            R"({"modifiers":["command"],"key":"a","is_key_down":true,"hotkey_string":"command+a"})");
}

class KeyboardDiagnosticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{.options = {.make_source = taps_.factory()}}));
    app_.manage(std::make_shared<SecureInputState>(probe_, std::make_shared<JournalBackend>("shell"), nullptr));
  }
  void TearDown() override { app_.shutdown(); }

  // Runs the diagnostic; when it first finds nothing waiting, `events` are injected, and at each
  // later idle pass the clock moves on one second.
  KeyboardDiagnosticReport run(std::optional<std::uint32_t> requested, const std::vector<RawEvent>& events) {
    bool injected = false;
    return count_key_events(app_, diagnostic_seconds(requested), [&] {
      if (!injected) {
        for (const auto& event : events) taps_.at(0).inject(event);
        injected = true;
      } else {
        clock_->advance(1s);
      }
    });
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  Taps taps_;
  std::shared_ptr<PinentryProbe> probe_ = std::make_shared<PinentryProbe>();
};

TEST_F(KeyboardDiagnosticTest, ListensForTheClampedTimeAndCountsByKind) {
  const auto report = run(1, {raw(RawEventType::KeyDown, kA, 0), raw(RawEventType::KeyUp, kA, 0),
                              raw(RawEventType::FlagsChanged, kShiftKey, f::kShift),
                              raw(RawEventType::FlagsChanged, kShiftKey, 0),
                              raw(RawEventType::OtherMouseDown, 0, 0, 2), raw(RawEventType::OtherMouseUp, 0, 0, 2)});
  EXPECT_EQ(to_json(report).dump(),
            R"({"secure_input_enabled":false,"culprit_pid":null,"culprit_name":null,"key_down":1,"key_up":1,"flags_changed":2,"mouse":2,"duration_ms":3000})");
}

TEST_F(KeyboardDiagnosticTest, TheListeningTimeTable) {
  struct Row {
    std::optional<std::uint32_t> requested;
    std::uint32_t seconds;
  };
  for (const Row row : {Row{std::nullopt, 10}, Row{1, 3}, Row{12, 12}, Row{100, 30}}) {
    EXPECT_EQ(diagnostic_seconds(row.requested), row.seconds);
  }
  EXPECT_EQ(run(100, {}).duration_ms, 30000u);
}

TEST_F(KeyboardDiagnosticTest, SecureInputNamesItsHolder) {
  probe_->on = true;
  const auto report = run(std::nullopt, {});
  EXPECT_TRUE(report.secure_input_enabled);
  EXPECT_EQ(report.culprit_pid, 4321);
  EXPECT_EQ(report.culprit_name, "pinentry");
  EXPECT_EQ(report.duration_ms, 10000u);
}

}  // namespace
}  // namespace quorvel::shortcut
