#include <thread>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "input/paste/paste_chord.h"
#include "input/paste/paste_keycode.h"
#include "input/paste/window_paste.h"
#include "paste_fakes.h"

namespace quorvel::input {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using settings::PasteMethod;
using Strings = std::vector<std::string>;

constexpr std::uint32_t kLayoutV = 60;

std::uint32_t layout_v() { return kLayoutV; }

TEST(PasteChord, MethodTable) {
  const std::pair<PasteMethod, PasteChord> cases[] = {
      {PasteMethod::ShiftInsert, PasteChord::ShiftInsert}, {PasteMethod::CtrlShiftV, PasteChord::CtrlShiftV},
      {PasteMethod::CtrlV, PasteChord::CtrlV},             {PasteMethod::Direct, PasteChord::CtrlV},
      {PasteMethod::None, PasteChord::CtrlV},              {PasteMethod::ExternalScript, PasteChord::CtrlV}};
  for (const auto& [method, chord] : cases) EXPECT_EQ(paste_chord_for(method), chord) << static_cast<int>(method);
}

TEST(PasteChord, TerminalsGetTheirOwnPaste) {
  const struct {
    const char* window_class;
    PasteMethod method;
    WindowPaste paste;
  } cases[] = {
      {"Xfce4-terminal", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"Gnome-terminal", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"konsole", PasteMethod::ShiftInsert, {PasteChord::CtrlShiftV}},
      {"XTerm", PasteMethod::CtrlV, {PasteChord::ShiftInsert, true}},
      {"URxvt", PasteMethod::CtrlShiftV, {PasteChord::ShiftInsert, true}},
      {"Firefox", PasteMethod::CtrlV, {PasteChord::CtrlV}},
      {"Firefox", PasteMethod::ShiftInsert, {PasteChord::ShiftInsert}},
      {"", PasteMethod::CtrlShiftV, {PasteChord::CtrlShiftV}},
      {"xfce4-terminal-like", PasteMethod::CtrlV, {PasteChord::CtrlV}},
      // Wayland app ids.
      {"foot", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"footclient", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"org.gnome.Terminal", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"org.gnome.Console", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"org.kde.konsole", PasteMethod::CtrlV, {PasteChord::CtrlShiftV}},
      {"org.gnome.TextEditor", PasteMethod::CtrlV, {PasteChord::CtrlV}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_for_window(c.method, c.window_class), c.paste) << c.window_class;
  }
}

struct ChordCase {
  PasteChord chord;
  std::optional<int> fail_at;
  Strings actions;
  std::optional<std::string> error;
};

TEST(PasteChord, StepsAndFailuresNeverLeaveAModifierDown) {
  const ChordCase cases[] = {
      {PasteChord::CtrlV, {}, {"press Control", "click 60", "release Control"}, {}},
      {PasteChord::ShiftInsert, {}, {"press Shift", "click 118", "release Shift"}, {}},
      {PasteChord::CtrlShiftV, {}, {"press Control", "press Shift", "click 60", "release Shift", "release Control"}, {}},
      {PasteChord::CtrlV, 0, {"press Control (failed)"}, "Failed to press modifier key: no such device"},
      {PasteChord::CtrlV, 1, {"press Control", "click 60 (failed)", "release Control"},
       "Failed to click V key: no such device"},
      {PasteChord::CtrlV, 2, {"press Control", "click 60", "release Control (failed)"},
       "Failed to release modifier key: no such device"},
      {PasteChord::ShiftInsert, 0, {"press Shift (failed)"}, "Failed to press Shift key: no such device"},
      {PasteChord::ShiftInsert, 1, {"press Shift", "click 118 (failed)", "release Shift"},
       "Failed to click Insert key: no such device"},
      {PasteChord::ShiftInsert, 2, {"press Shift", "click 118", "release Shift (failed)"},
       "Failed to release Shift key: no such device"},
      {PasteChord::CtrlShiftV, 1, {"press Control", "press Shift (failed)", "release Control"},
       "Failed to press Shift key: no such device"},
      {PasteChord::CtrlShiftV, 2, {"press Control", "press Shift", "click 60 (failed)", "release Shift", "release Control"},
       "Failed to click V key: no such device"},
      {PasteChord::CtrlShiftV, 3, {"press Control", "press Shift", "click 60", "release Shift (failed)", "release Control"},
       "Failed to release Shift key: no such device"},
  };
  core::ManualClock clock;
  for (const ChordCase& c : cases) {
    RecordingKeyboard keyboard(c.fail_at);
    EXPECT_EQ(send_chord(keyboard, c.chord, layout_v, clock, {0ms}), c.error) << log_name(c.chord);
    EXPECT_EQ(keyboard.actions(), c.actions) << log_name(c.chord) << " failing at " << c.fail_at.value_or(-1);
  }
}

TEST(PasteChord, ModifiersStayDownForTheHoldTime) {
  auto clock = std::make_shared<core::ManualClock>();
  RecordingKeyboard keyboard;
  std::thread paste([&] { EXPECT_FALSE(send_chord(keyboard, PasteChord::CtrlV, layout_v, *clock)); });
  clock->wait_for_waiters(1);
  EXPECT_EQ(keyboard.actions(), (Strings{"press Control", "click 60"}));
  clock->advance(99ms);
  EXPECT_EQ(keyboard.actions().size(), 2u) << "released before the 100 ms hold";
  clock->advance(1ms);
  paste.join();
  EXPECT_EQ(keyboard.actions().back(), "release Control");
}

constexpr std::uint32_t kAlt = 64, kShift = 50, kControlR = 105, kSpace = 65;
using Held = HeldKey::Modifier;

TEST(PasteChord, HeldKeysAreAwaitedThenHeldModifiersReleased) {
  const struct {
    const char* name;
    PasteChord chord;
    std::vector<HeldKey> held;
    bool let_go_in_time;
    Strings actions;
  } cases[] = {
      {"Alt let go in time", PasteChord::CtrlV, {{kAlt, Held::Other}}, true,
       {"press Control", "click 60", "release Control"}},
      {"the hotkey's Space let go in time", PasteChord::CtrlV, {{kSpace, Held::Plain}}, true,
       {"press Control", "click 60", "release Control"}},
      {"Alt and Shift still held", PasteChord::CtrlV, {{kAlt, Held::Other}, {kShift, Held::Shift}}, false,
       {"release key 64", "release key 50", "press Control", "click 60", "release Control"}},
      {"a held Control is the chord's own", PasteChord::CtrlV, {{kControlR, Held::Control}}, false,
       {"press Control", "click 60", "release Control"}},
      {"Shift is the chord's own too", PasteChord::CtrlShiftV, {{kShift, Held::Shift}, {kAlt, Held::Other}}, false,
       {"release key 64", "press Control", "press Shift", "click 60", "release Shift", "release Control"}},
      {"an ordinary key is not released", PasteChord::CtrlV, {{kSpace, Held::Plain}}, false,
       {"press Control", "click 60", "release Control"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    auto clock = std::make_shared<core::ManualClock>();
    RecordingKeyboard keyboard;
    for (const HeldKey& k : c.held) keyboard.hold(k);
    ChordTimings timings{.hold = 0ms, .held_keys_wait = 800ms, .held_keys_poll = 10ms};
    const auto start = clock->now();
    std::thread paste([&] { EXPECT_FALSE(send_chord(keyboard, c.chord, layout_v, *clock, timings)); });
    const bool in_the_way = c.held.front().modifier != Held::Control;
    if (in_the_way) {
      clock->wait_for_waiters(1);
      clock->advance(790ms);
      // The poll that woke at 790 ms sleeps again until 800 ms: only then is the last check due.
      clock->wait_for_deadline(start + 800ms);
      EXPECT_TRUE(keyboard.actions().empty()) << "nothing is sent while keys are held";
      if (c.let_go_in_time) {
        for (const HeldKey& k : c.held) keyboard.let_go(k.keycode);
      }
      clock->advance(10ms);
    }
    paste.join();
    EXPECT_EQ(keyboard.actions(), c.actions);
    if (!c.let_go_in_time && c.held.front().keycode == kSpace) {
      EXPECT_TRUE(capture->contains(core::log::Level::Warn,
                                    "Key 65 is still held; the paste keystroke may not reach the application"));
    }
  }
}

class PasteKeycode : public ::testing::Test {
 protected:
  PasteKeycode() { attached_.emplace(capture_); }
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  std::optional<core::log::ScopedSink> attached_;
};

TEST_F(PasteKeycode, OnTheMainThreadTheLookupRunsDirectly) {
  MainThreadAccess main{[] { return true; }, [](std::function<void()>) -> bool { throw std::logic_error("posted"); }};
  EXPECT_EQ(resolve_paste_keycode(layout_v, main, kUsVCode), kLayoutV);
}

TEST_F(PasteKeycode, ElsewhereTheMainThreadAnswers) {
  std::thread main_thread;
  MainThreadAccess main{[] { return false; }, [&](std::function<void()> job) {
                          main_thread = std::thread(std::move(job));
                          return true;
                        }};
  EXPECT_EQ(resolve_paste_keycode(layout_v, main, kUsVCode), kLayoutV);
  main_thread.join();
}

TEST_F(PasteKeycode, FailuresFallBackToTheUsVKey) {
  auto clock = std::make_shared<core::ManualClock>();
  std::function<void()> parked;  // a busy main thread never gets to the job
  MainThreadAccess busy{[] { return false; }, [&](std::function<void()> job) {
                          parked = std::move(job);
                          return true;
                        }};
  std::uint32_t code = 0;
  std::thread paste([&] { code = resolve_paste_keycode(layout_v, busy, kUsVCode, {clock, 300ms}); });
  clock->wait_for_waiters(1);
  clock->advance(300ms);
  paste.join();
  EXPECT_EQ(code, kUsVCode);
  parked();  // the late answer finds nobody waiting
  EXPECT_TRUE(capture_->contains(core::log::Level::Warn,
                                 "Could not resolve Ctrl+V for the active keyboard layout (the main thread did not "
                                 "answer in time); using the US V key code 55"));

  MainThreadAccess here{[] { return true; }, {}};
  auto unmapped = [] { return std::variant<std::uint32_t, std::string>(std::string("no key types v")); };
  EXPECT_EQ(resolve_paste_keycode(unmapped, here, kUsVCode), kUsVCode);
  EXPECT_TRUE(capture_->contains(core::log::Level::Warn,
                                 "Could not resolve Ctrl+V for the active keyboard layout (no key types v); using the "
                                 "US V key code 55"));

  MainThreadAccess gone{[] { return false; }, [](std::function<void()>) { return false; }};
  EXPECT_EQ(resolve_paste_keycode(layout_v, gone, kUsVCode), kUsVCode);
}

}  // namespace
}  // namespace quorvel::input
