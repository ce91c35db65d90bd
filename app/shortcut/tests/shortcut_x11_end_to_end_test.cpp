// A key pressed on a private X server becomes a coordinator input, through either back end as
// start-up brings it up: the keyboard hook on the X11 event source, or system shortcuts.

#include <gtest/gtest.h>

#include <thread>

#include "core/channel.h"
#include "core/clock.h"
#include "shortcut/kestrin_keys_state.h"
#include "shortcut/shell_shortcuts.h"
#include "shortcut/shortcut_dispatch.h"
#include "shortcut_test_support.h"
#include "testing/xvfb_display.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "x11/x11_raw_event_source.h"
#include "x11_test_input.h"
#include "support/must_arrive.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
namespace tc = transcription_coordinator;
namespace xt = platform::x11::testing;
using platform::testing::XvfbDisplay;

using test_support::kMustArrive;

class ShortcutEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    auto [sender, inputs] = core::unbounded_channel<tc::CoordinatorMsg>();
    inputs_ = std::move(inputs);
    app_.manage(std::make_shared<tc::TranscriptionCoordinator>(std::move(sender)));
    app_.manage(std::make_shared<ShortcutDispatchContext>());
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
  }
  void TearDown() override {
    app_.main_loop().quit();
    if (main_thread_.joinable()) main_thread_.join();
    app_.shutdown();
  }

  // The next coordinator input, as "binding source pressed|released".
  std::string next_input() {
    auto message = inputs_->recv_timeout(clock_, kMustArrive);
    if (!message.value) return "nothing";
    const auto* input = std::get_if<tc::CoordinatorInput>(&*message.value);
    if (!input) return "another message";
    EXPECT_EQ(input->activation, settings::ShortcutActivation::HoldOrToggle);
    EXPECT_EQ(input->hold_threshold, 300ms);
    EXPECT_FALSE(input->forced);
    return input->binding_id + " " + input->source + (input->is_pressed ? " pressed" : " released");
  }

  // The default transcribe shortcut, Ctrl+Alt+Space.
  void press_and_release_transcribe_shortcut() {
    xt::XTestInput input(xvfb_.name());
    input.key(xt::kControlL, true);
    input.key(xt::kAltL, true);
    input.key(xt::kSpace, true);
    input.key(xt::kSpace, false);
    input.key(xt::kAltL, false);
    input.key(xt::kControlL, false);
    input.sync();
  }

  XvfbDisplay xvfb_;
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  std::thread main_thread_;
  std::optional<core::Receiver<tc::CoordinatorMsg>> inputs_;
  core::SystemClock clock_;
};

TEST_F(ShortcutEndToEnd, TheKeyboardHookTurnsAnXKeyIntoACoordinatorInput) {
  app_.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{
      .options = {.make_source = [name = xvfb_.name()] {
        return std::make_unique<platform::x11::X11RawEventSource>(name);
      }}}));
  ASSERT_EQ(init_kestrin_keys_shortcuts(app_), std::nullopt);
  press_and_release_transcribe_shortcut();
  EXPECT_EQ(next_input(), "transcribe ctrl+alt+space pressed");
  EXPECT_EQ(next_input(), "transcribe ctrl+alt+space released");
}

TEST_F(ShortcutEndToEnd, SystemShortcutsTurnAnXKeyIntoACoordinatorInput) {
  ASSERT_EQ(open_shell_shortcuts(app_, xvfb_.name()), std::nullopt);
  init_shell_shortcuts(app_);
  press_and_release_transcribe_shortcut();
  EXPECT_EQ(next_input(), "transcribe Ctrl+Alt+Space pressed");
  EXPECT_EQ(next_input(), "transcribe Ctrl+Alt+Space released");
}

}  // namespace
}  // namespace quorvel::shortcut
