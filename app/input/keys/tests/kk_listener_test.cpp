#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "input/keys/keyboard_listener.h"
#include "input/testing/scripted_raw_source.h"
#include "input/keys/tests/virtual_key_codes.h"

namespace quorvel::kestrin_keys {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using namespace key_codes;
namespace f = event_flags;
using M = Modifiers;


struct Step {
  RawEvent event;
  // The event the listener reports for it, if any.
  std::optional<KeyEvent> reported;
  TapVerdict verdict = TapVerdict::Pass;
};

KeyEvent modifier_change(std::uint32_t modifiers, std::uint32_t changed, bool down) {
  return KeyEvent{Modifiers(modifiers), std::nullopt, down, Modifiers(changed)};
}
KeyEvent key(std::uint32_t modifiers, Key k, bool down) { return KeyEvent{Modifiers(modifiers), k, down, std::nullopt}; }

struct Script {
  std::string name;
  std::vector<Hotkey> blocked;
  std::vector<Step> steps;
};

class ListenerFixture {
 public:
  explicit ListenerFixture(const std::vector<Hotkey>& blocked_hotkeys = {}, bool with_set = true) {
    std::shared_ptr<BlockedHotkeys> blocked;
    if (with_set) {
      blocked = std::make_shared<BlockedHotkeys>();
      for (const Hotkey& h : blocked_hotkeys) blocked->add(h);
    }
    auto created = KeyboardListener::create(tap.make_source(), blocked);
    if (!created) throw std::runtime_error(created.error().message());
    listener = std::move(created).value();
  }

  ScriptedTap tap;
  std::unique_ptr<KeyboardListener> listener;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class kk_listener_script : public ::testing::TestWithParam<Script> {};

// Each step's event goes through the tap; the listener must report exactly the expected event
// (or none) and give the expected verdict.
TEST_P(kk_listener_script, ReportsAndSwallowsAsExpected) {
  const Script& script = GetParam();
  ListenerFixture fixture(script.blocked);
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    EXPECT_EQ(fixture.tap.inject(step.event), step.verdict) << "step " << i;
    // The handler has run, so anything it reported is already queued.
    const auto reported = fixture.listener->try_recv();
    EXPECT_EQ(reported, step.reported) << "step " << i;
  }
}

const Hotkey kOptionSpace{Modifiers(M::OPT), Key::Space};

INSTANTIATE_TEST_SUITE_P(
    Sequences, kk_listener_script,
    ::testing::Values(
        Script{"LeftThenRightOption",
               {},
               {{flags_changed(kOption, f::kAlternate), modifier_change(M::OPT_LEFT, M::OPT_LEFT, true)},
                {flags_changed(kRightOption, f::kAlternate), modifier_change(0x108, M::OPT_RIGHT, true)},
                {flags_changed(kOption, f::kAlternate), modifier_change(M::OPT_RIGHT, M::OPT_LEFT, false)},
                {flags_changed(kRightOption, 0), modifier_change(0, M::OPT_RIGHT, false)}}},
        Script{"RightCommandIsKeptWhileHeld",
               {},
               {{flags_changed(kRightCommand, f::kCommand), modifier_change(M::CMD_RIGHT, M::CMD_RIGHT, true)},
                {key_down(kA, f::kCommand), key(M::CMD_RIGHT, Key::A, true)},
                {key_up(kA, f::kCommand), key(M::CMD_RIGHT, Key::A, false)}}},
        Script{"MissedCommandPressReadsAsLeft",
               {},
               {{key_down(kA, f::kCommand | f::kShift), key(M::CMD_LEFT | M::SHIFT_LEFT, Key::A, true)},
                {key_up(kA, 0), key(0, Key::A, false)}}},
        Script{"FnAlone",
               {},
               {{flags_changed(kFn, f::kSecondaryFn), modifier_change(M::FN, M::FN, true)},
                {flags_changed(kFn, 0), modifier_change(0, M::FN, false)}}},
        Script{"CapsLockIsAKey",
               {},
               {{flags_changed(kCaps, f::kAlphaShift), key(0, Key::CapsLock, true)},
                {flags_changed(kCaps, 0), key(0, Key::CapsLock, false)}}},
        Script{"MouseButtons",
               {},
               {{mouse(RawEventType::LeftMouseDown), std::nullopt},
                {mouse(RawEventType::RightMouseUp), std::nullopt},
                {mouse(RawEventType::LeftMouseDown, f::kControl), key(M::CTRL_LEFT, Key::MouseLeft, true)},
                {mouse(RawEventType::RightMouseUp, f::kSecondaryFn), key(M::FN, Key::MouseRight, false)},
                {mouse(RawEventType::OtherMouseDown, 0, 2), key(0, Key::MouseMiddle, true)},
                {mouse(RawEventType::OtherMouseUp, 0, 3), key(0, Key::MouseX1, false)},
                {mouse(RawEventType::OtherMouseDown, 0, 4), key(0, Key::MouseX2, true)},
                {mouse(RawEventType::OtherMouseDown, 0, 5), std::nullopt},
                {mouse(RawEventType::OtherMouseDown, 0, 1), std::nullopt}}},
        Script{"UnmappedKeyCodesPassSilently",
               {},
               {{key_down(0x34), std::nullopt}, {key_down(177), std::nullopt}, {flags_changed(0x6C, 0), std::nullopt}}},
        Script{"BlockedOptionSpace",
               {kOptionSpace},
               {{flags_changed(kOption, f::kAlternate), modifier_change(M::OPT_LEFT, M::OPT_LEFT, true)},
                {key_down(kSpace, f::kAlternate), key(M::OPT_LEFT, Key::Space, true), TapVerdict::Swallow},
                {key_up(kSpace, f::kAlternate), key(M::OPT_LEFT, Key::Space, false), TapVerdict::Swallow},
                {key_down(kSpace, f::kAlternate), key(M::OPT_LEFT, Key::Space, true), TapVerdict::Swallow},
                {flags_changed(kOption, 0), modifier_change(0, M::OPT_LEFT, false)},
                {key_up(kSpace, 0), key(0, Key::Space, false)},
                {key_down(kSpace, f::kAlternate | f::kShift), key(M::OPT_LEFT | M::SHIFT_LEFT, Key::Space, true)}}},
        Script{"ModifierOnlyBlockedSwallowsPressOnly",
               {Hotkey{Modifiers(M::OPT_RIGHT), std::nullopt}},
               {{flags_changed(kRightOption, f::kAlternate), modifier_change(M::OPT_RIGHT, M::OPT_RIGHT, true),
                 TapVerdict::Swallow},
                {flags_changed(kRightOption, 0), modifier_change(0, M::OPT_RIGHT, false)},
                {flags_changed(kOption, f::kAlternate), modifier_change(M::OPT_LEFT, M::OPT_LEFT, true)}}},
        Script{"BlockedMouseClickStillPasses",
               {Hotkey{Modifiers(M::CTRL), Key::MouseLeft}},
               {{mouse(RawEventType::LeftMouseDown, f::kControl), key(M::CTRL_LEFT, Key::MouseLeft, true)}}},
        Script{"BlockedCapsLock",
               {Hotkey{Modifiers(0), Key::CapsLock}},
               {{flags_changed(kCaps, f::kAlphaShift), key(0, Key::CapsLock, true), TapVerdict::Swallow},
                {flags_changed(kCaps, 0), key(0, Key::CapsLock, false), TapVerdict::Swallow}}}),
    [](const auto& info) { return info.param.name; });

TEST(kk_listener, DisabledTapIsReenabledAndResynchronised) {
  ListenerFixture fixture;
  // The tap saw left option go down, then was switched off while the user moved to right shift.
  fixture.tap.inject(flags_changed(kOption, f::kAlternate));
  ASSERT_TRUE(fixture.listener->try_recv());
  fixture.tap.set_current_flags(f::kShift);
  EXPECT_EQ(fixture.tap.inject({RawEventType::TapDisabledByTimeout}), TapVerdict::Pass);
  EXPECT_EQ(fixture.tap.reenables(), 1);
  EXPECT_FALSE(fixture.listener->try_recv()) << "a disabled notice reports nothing";
  // Flags-changed events use the tracked state as it is: option is gone, shift reads as left.
  fixture.tap.inject(flags_changed(kRightOption, f::kAlternate | f::kShift));
  EXPECT_EQ(fixture.listener->try_recv(), modifier_change(M::SHIFT_LEFT | M::OPT_RIGHT, M::OPT_RIGHT, true));
  fixture.tap.inject({RawEventType::TapDisabledByUserInput});
  EXPECT_EQ(fixture.tap.reenables(), 2);
}

TEST(kk_listener, WithoutABlockedSetNothingIsSwallowed) {
  ListenerFixture fixture({}, false);
  fixture.tap.inject(flags_changed(kOption, f::kAlternate));
  EXPECT_EQ(fixture.tap.inject(key_down(kSpace, f::kAlternate)), TapVerdict::Pass);
}

TEST(kk_listener, UntrustedProcessStartsNoTap) {
  ScriptedTap tap;
  tap.set_trusted(false);
  auto created = KeyboardListener::create(tap.make_source());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::AccessibilityNotGranted);
  EXPECT_EQ(created.error().message(),
            "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
            "Accessibility");
  EXPECT_FALSE(tap.opened());
}

TEST(kk_listener, TapCreationFailureCarriesTheReason) {
  ScriptedTap tap;
  tap.set_open_failure("Failed to create run loop source");
  auto created = KeyboardListener::create(tap.make_source());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::EventTapCreation);
  EXPECT_EQ(created.error().message(), "Failed to create event tap: Failed to create run loop source");
}

class ThrowingSource final : public RawEventSource {
 public:
  bool trusted() override { return true; }
  std::optional<std::string> open(RawEventHandler&, std::shared_ptr<BlockedHotkeys>) override {
    throw std::runtime_error("display went away");
  }
  void run() override {}
  bool valid() override { return false; }
  void stop() override {}
  void reenable() override {}
  std::uint64_t current_flags() override { return 0; }
  void close() override {}
};

TEST(kk_listener, TapThreadEndingWithoutAnswerIsReported) {
  auto created = KeyboardListener::create(std::make_unique<ThrowingSource>());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Failed to create event tap: Event tap thread terminated unexpectedly");
}

TEST(kk_listener, ReceiveTimesOutThenReportsTheEndedTap) {
  auto clock = std::make_shared<core::ManualClock>();
  ScriptedTap tap;
  auto created = KeyboardListener::create(tap.make_source(), nullptr, clock);
  ASSERT_TRUE(created);
  auto listener = std::move(created).value();

  std::thread advancer([&] {
    clock->wait_for_waiters(1);
    clock->advance(100ms);
  });
  auto received = listener->recv_timeout(100ms);
  advancer.join();
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind(), ErrorKind::Timeout);

  tap.inject(key_down(kA));
  received = listener->recv_timeout(100ms);
  ASSERT_TRUE(received);
  EXPECT_EQ(received.value(), key(0, Key::A, true));

  // The system removes the tap: the thread tears it down and the owner sees the end.
  tap.invalidate();
  received = listener->recv_timeout(24h);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind(), ErrorKind::EventLoopNotRunning);
  EXPECT_TRUE(tap.closed());
}

TEST(kk_listener, ReleaseStopsAndJoinsTheTapThread) {
  ScriptedTap tap;
  {
    auto created = KeyboardListener::create(tap.make_source());
    ASSERT_TRUE(created);
    EXPECT_TRUE(tap.opened());
    EXPECT_FALSE(tap.closed());
  }
  // The destructor returned only after the tap thread tore the tap down.
  EXPECT_TRUE(tap.closed());
}

}  // namespace
}  // namespace quorvel::kestrin_keys
