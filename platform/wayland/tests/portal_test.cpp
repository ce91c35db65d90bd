// The desktop portal's global shortcuts and remote keyboard, against the test portal on the
// private session bus.

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "testing/prerequisites.h"
#include "wayland/portal/deferred_remote_keyboard.h"
#include "wayland/portal/portal_global_shortcuts.h"
#include "wayland/portal/portal_remote_keyboard.h"
#include "wayland_test_support.h"

namespace quorvel::platform::wayland::portal {
namespace {

struct ShortcutEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::string>> seen;

  PortalGlobalShortcuts::Handler handler() {
    return [this](bool pressed, const std::string& trigger) {
      std::lock_guard lock(mutex);
      seen.emplace_back(pressed, trigger);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  }
};

// The paste chord on `keyboard`; the error, if any.
std::optional<std::string> paste_chord(input::SyntheticKeyboard& keyboard) {
  return input::send_chord(keyboard, input::PasteChord::CtrlV, [&] { return keyboard.fallback_v_keycode(); },
                           *core::Clock::system(), {.hold = std::chrono::milliseconds(1)});
}

// Repeats `step` until it answers `wanted` (each try returns at once); false after 10 s.
template <typename Step, typename Wanted>
bool until(Step step, Wanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (wanted(step())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

constexpr const char* kOneChord = "(65507, 1), (118, 1), (118, 0), (65507, 0)";

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(testing::shared_compositor_failure());
    QUORVEL_REQUIRE(portal_.start());
    auto opened = PortalBus::open("");
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    bus_ = std::get<0>(opened);
  }
  testing::TestPortal portal_;
  std::shared_ptr<PortalBus> bus_;
};

TEST_F(PortalTest, ABoundShortcutReportsPressAndReleaseUntilItIsUnbound) {
  auto opened = PortalGlobalShortcuts::open(bus_);
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  auto shortcuts = std::get<0>(opened);
  ShortcutEvents transcribe;
  ShortcutEvents cancel;
  auto bound = shortcuts->bind("transcribe", "Transcribe", "CTRL+ALT+space", transcribe.handler());
  ASSERT_EQ(bound.index(), 0u) << std::get<1>(bound);
  EXPECT_EQ(std::get<BoundShortcut>(bound).trigger, "Press CTRL+ALT+space") << "the desktop's own description";
  ASSERT_EQ(shortcuts->bind("cancel", "Cancel", "Escape", cancel.handler()).index(), 0u);
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', 'CTRL+ALT+space'), ('cancel', 'Escape')],)\n");
  EXPECT_EQ(shortcuts->bind("cancel", "Cancel", "Escape", cancel.handler()).index(), 1u) << "bound already";

  ASSERT_EQ(portal_.control("Press", {"transcribe", "true"}), "(true,)\n");
  ASSERT_EQ(portal_.control("Press", {"transcribe", "false"}), "(true,)\n");
  ASSERT_TRUE(transcribe.wait_for(2));
  EXPECT_EQ(transcribe.seen, (std::vector<std::pair<bool, std::string>>{{true, "Press CTRL+ALT+space"},
                                                                         {false, "Press CTRL+ALT+space"}}));
  EXPECT_TRUE(cancel.seen.empty()) << "each shortcut hears only its own session";

  EXPECT_TRUE(shortcuts->unbind("cancel"));
  EXPECT_FALSE(shortcuts->unbind("cancel"));
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', 'CTRL+ALT+space')],)\n") << "its session is closed";
  EXPECT_TRUE(shortcuts->is_bound("transcribe"));
}

// Plasma 5.27's portal binds the shortcuts a session brings, with their preferred keys, and its
// BindShortcuts opens System Settings: a shortcut the session bound is not bound again.
TEST_F(PortalTest, AShortcutTheSessionBoundIsNotBoundAgain) {
  ASSERT_TRUE(portal_.control("ShortcutStyle", {"session_binds"}));
  auto shortcuts = std::get<0>(PortalGlobalShortcuts::open(bus_));
  ShortcutEvents transcribe;
  auto bound = shortcuts->bind("transcribe_with_post_process", "Transcribe", "CTRL+ALT+space", transcribe.handler());
  ASSERT_EQ(bound.index(), 0u) << std::get<1>(bound);
  EXPECT_EQ(std::get<BoundShortcut>(bound).trigger, "Press CTRL+ALT+space");
  EXPECT_EQ(std::get<BoundShortcut>(bound).desktop_entry, "quorvel_transcribe_with_post_process");
  EXPECT_EQ(portal_.control("BindCalls"), "(uint32 0,)\n");
  ASSERT_EQ(portal_.control("Press", {"transcribe_with_post_process", "true"}), "(true,)\n");
  ASSERT_TRUE(transcribe.wait_for(1));
  // Bound anew after its release (as the cancel shortcut is at each dictation), under the same name.
  EXPECT_TRUE(shortcuts->unbind("transcribe_with_post_process"));
  ASSERT_EQ(shortcuts->bind("transcribe_with_post_process", "Transcribe", "CTRL+ALT+space", transcribe.handler()).index(), 0u);
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe_with_post_process', 'CTRL+ALT+space')],)\n");
  EXPECT_EQ(portal_.control("BindCalls"), "(uint32 0,)\n");
}

// A desktop that takes a shortcut without keys leaves them to its settings: the shortcut stays
// bound, and its presses arrive once the person has given it keys there.
TEST_F(PortalTest, AShortcutTakenWithoutKeysStaysBoundForTheKeysThePersonGivesIt) {
  ASSERT_TRUE(portal_.control("ShortcutStyle", {"keyless"}));
  auto shortcuts = std::get<0>(PortalGlobalShortcuts::open(bus_));
  ShortcutEvents transcribe;
  auto bound = shortcuts->bind("transcribe", "Transcribe", "CTRL+ALT+space", transcribe.handler());
  ASSERT_EQ(bound.index(), 0u) << std::get<1>(bound);
  EXPECT_EQ(std::get<BoundShortcut>(bound).trigger, "");
  EXPECT_EQ(std::get<BoundShortcut>(bound).desktop_entry, "quorvel_transcribe");
  EXPECT_TRUE(shortcuts->is_bound("transcribe"));
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', '')],)\n") << "its session stays open";
  ASSERT_EQ(portal_.control("Press", {"transcribe", "true"}), "(true,)\n");
  ASSERT_TRUE(transcribe.wait_for(1));
  EXPECT_TRUE(shortcuts->unbind("transcribe"));
  EXPECT_EQ(portal_.control("Bound"), "(@a(ss) [],)\n");
}

TEST_F(PortalTest, AShortcutDeclinedInTheDesktopsDialogIsNotBound) {
  auto shortcuts = std::get<0>(PortalGlobalShortcuts::open(bus_));
  ShortcutEvents events;
  ASSERT_TRUE(portal_.control("DeclineNext"));
  // The session opens; the binding is declined.
  auto created = shortcuts->bind("transcribe", "Transcribe", "CTRL+ALT+space", events.handler());
  ASSERT_EQ(created.index(), 1u);
  EXPECT_EQ(std::get<std::string>(created), "the shortcut was declined in the desktop's dialog");
  EXPECT_FALSE(shortcuts->is_bound("transcribe"));
  EXPECT_EQ(portal_.control("Bound"), "(@a(ss) [],)\n");
}

TEST_F(PortalTest, ThePasteChordGoesOutAsKeysymsOnTheRemoteKeyboard) {
  auto opened = PortalRemoteKeyboard::open(bus_);
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  auto keyboard = std::get<0>(std::move(opened));
  auto clock = core::Clock::system();
  ASSERT_EQ(input::send_chord(*keyboard, input::PasteChord::CtrlV, [&] { return keyboard->fallback_v_keycode(); },
                              *clock, {.hold = std::chrono::milliseconds(1)}),
            std::nullopt);
  ASSERT_EQ(input::send_chord(*keyboard, input::PasteChord::ShiftInsert, {}, *clock, {.hold = std::chrono::milliseconds(1)}),
            std::nullopt);
  EXPECT_EQ(portal_.control("Keys"),
            "([(65507, 1), (118, 1), (118, 0), (65507, 0), (65505, 1), (65379, 1), (65379, 0), (65505, 0)],)\n");
}

TEST_F(PortalTest, WithoutTheInterfacesNothingIsOpened) {
  portal_.stop();
  EXPECT_EQ(PortalGlobalShortcuts::open(bus_).index(), 1u);
  auto keyboard = PortalRemoteKeyboard::open(bus_);
  ASSERT_EQ(keyboard.index(), 1u);
  EXPECT_EQ(std::get<std::string>(keyboard), "the desktop portal offers no remote keyboard");
}

}  // namespace
}  // namespace quorvel::platform::wayland::portal

namespace quorvel::platform::wayland::portal {
namespace {

using ::testing::HasSubstr;

TEST_F(PortalTest, TheRemoteKeyboardIsAskedForAtTheFirstKeystrokeAndItsGrantServesTheNextRun) {
  std::string kept;
  const RemoteKeyboardGrantStore store{[&] { return kept; }, [&](const std::string& token) { kept = token; }};
  {
    DeferredRemoteKeyboard keyboard(bus_, store);
    EXPECT_EQ(portal_.control("Dialogs"), "(uint32 0,)\n") << "nothing is asked before a keystroke";
    ASSERT_EQ(paste_chord(keyboard), std::nullopt);
    ASSERT_EQ(paste_chord(keyboard), std::nullopt);
    EXPECT_EQ(portal_.control("Dialogs"), "(uint32 1,)\n") << "asked once in the run";
  }
  EXPECT_EQ(kept, "grant-1");
  {
    DeferredRemoteKeyboard next_run(bus_, store);
    ASSERT_EQ(paste_chord(next_run), std::nullopt);
  }
  EXPECT_EQ(portal_.control("Dialogs"), "(uint32 1,)\n") << "the kept grant starts the session without a dialog";
  EXPECT_EQ(kept, "grant-2") << "each grant hands out the token for the next run";

  // A portal that keeps no permissions is asked without them, and nothing is kept.
  ASSERT_TRUE(portal_.control("SetRemoteVersion", {"1"}));
  {
    DeferredRemoteKeyboard older_portal(bus_, store);
    ASSERT_EQ(paste_chord(older_portal), std::nullopt);
  }
  EXPECT_EQ(portal_.control("Dialogs"), "(uint32 2,)\n");
  EXPECT_EQ(kept, "grant-2");
  EXPECT_EQ(portal_.control("SelectOptions"),
            "([['persist_mode', 'types'], ['persist_mode', 'restore_token', 'types'], ['types']],)\n");
  EXPECT_EQ(portal_.control("Keys"), fmt::format("([{0}, {0}, {0}, {0}],)\n", kOneChord));
}

TEST_F(PortalTest, AKeystrokeWaitsForTheDesktopsDialogWithinItsBoundAndALaterAnswerServesTheNext) {
  ASSERT_TRUE(portal_.control("HoldDialogs", {"true"}));
  DeferredRemoteKeyboard keyboard(bus_, {}, {.keystroke_wait = std::chrono::milliseconds(0)});
  const auto first = paste_chord(keyboard);
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, HasSubstr("its dialog is waiting"));
  // The user allows it once the dialog is there; no keystroke meanwhile asks again.
  ASSERT_TRUE(until([&] { return portal_.control("AnswerHeld", {"0"}); },
                    [](const std::optional<std::string>& answered) { return answered == "(uint32 1,)\n"; }));
  ASSERT_TRUE(until([&] { return paste_chord(keyboard); },
                    [](const std::optional<std::string>& error) { return !error; }));
  EXPECT_EQ(portal_.control("Dialogs"), "(uint32 1,)\n");
  EXPECT_EQ(portal_.control("Keys"), fmt::format("([{}],)\n", kOneChord)) << "only the granted chord went out";
}

TEST_F(PortalTest, ADeclinedDialogIsNotShownAgainInTheRunAndAnEndedSessionIsAskedForAgain) {
  ASSERT_TRUE(portal_.control("HoldDialogs", {"true"}));
  {
    DeferredRemoteKeyboard keyboard(bus_, {}, {.keystroke_wait = std::chrono::milliseconds(0)});
    ASSERT_TRUE(paste_chord(keyboard));
    ASSERT_TRUE(until([&] { return portal_.control("AnswerHeld", {"1"}); },
                      [](const std::optional<std::string>& answered) { return answered == "(uint32 1,)\n"; }));
    std::optional<std::string> declined;
    ASSERT_TRUE(until([&] { return declined = paste_chord(keyboard); },
                      [](const std::optional<std::string>& error) { return error && error->find(kDeclined) != std::string::npos; }));
    EXPECT_THAT(*declined, HasSubstr("asked again at the next start"));
    EXPECT_EQ(portal_.control("Dialogs"), "(uint32 1,)\n") << "declined once, not asked again";
  }
  ASSERT_TRUE(portal_.control("HoldDialogs", {"false"}));
  DeferredRemoteKeyboard next_run(bus_, {});
  ASSERT_EQ(paste_chord(next_run), std::nullopt);
  ASSERT_TRUE(portal_.control("EndSessions"));  // the user stops the remote session
  EXPECT_TRUE(paste_chord(next_run)) << "the ended session types nothing";
  EXPECT_EQ(portal_.control("Dialogs"), "(uint32 2,)\n") << "a failed keystroke does not ask";
  ASSERT_EQ(paste_chord(next_run), std::nullopt) << "the next paste asks again";
  EXPECT_EQ(portal_.control("Dialogs"), "(uint32 3,)\n");
  EXPECT_EQ(portal_.control("Keys"), fmt::format("([{0}, {0}],)\n", kOneChord));
}


// A binding whose dialog waits when the application closes ends at once, and so does any later
// request: the closing waits for no dialog.
TEST_F(PortalTest, EndedRequestsStopWaitingForTheirDialog) {
  auto shortcuts = std::get<0>(PortalGlobalShortcuts::open(bus_));
  ShortcutEvents events;
  ASSERT_TRUE(portal_.control("HoldDialogs", {"true"}));
  auto bound = std::async(std::launch::async,
                          [&] { return shortcuts->bind("transcribe", "Transcribe", "CTRL+ALT+space", events.handler()); });
  ASSERT_TRUE(until([&] { return portal_.control("Held"); },
                    [](const std::optional<std::string>& held) { return held == "(uint32 1,)\n"; }));
  bus_->end_requests();
  ASSERT_EQ(bound.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still waiting for the dialog";
  const auto ended = bound.get();
  ASSERT_EQ(ended.index(), 1u);
  EXPECT_EQ(std::get<std::string>(ended), "The answer to BindShortcuts was not awaited: the application is closing");
  const auto later = shortcuts->bind("cancel", "Cancel", "Escape", events.handler());
  ASSERT_EQ(later.index(), 1u);
  EXPECT_EQ(std::get<std::string>(later), "CreateSession was not asked: the application is closing");
  EXPECT_FALSE(shortcuts->is_bound("transcribe"));
  portal_.control("AnswerHeld", {"0"});
}

}  // namespace
}  // namespace quorvel::platform::wayland::portal
