// The desktop portal's global shortcuts and remote keyboard, against the test portal on the
// private session bus.

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "testing/prerequisites.h"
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
