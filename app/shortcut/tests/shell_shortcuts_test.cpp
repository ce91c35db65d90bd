// The shell back end on a private X server: presses and releases reach the sink on the main
// thread with the service's text form, the error texts of registration and unregistration, and
// an unregistered binding that no longer fires.

#include <gtest/gtest.h>

#include "shortcut/shell_shortcuts.h"

#include <X11/Xlib.h>

#include <string>
#include <thread>
#include <variant>

#include "core/channel.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "testing/xvfb_display.h"
#include "x11_test_input.h"
#include "support/must_arrive.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
using platform::testing::XvfbDisplay;
using platform::x11::X11GlobalShortcuts;
namespace xt = platform::x11::testing;
namespace qlog = core::log;

using test_support::kMustArrive;

using testing::binding;

class ShellShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
    auto opened = X11GlobalShortcuts::open(xvfb_.name(), [app = app_](std::function<void()> call) {
      app.run_on_main_thread(std::move(call));
    });
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    auto [tx, rx] = core::unbounded_channel<std::string>();
    events_ = std::move(rx);
    backend_ = std::make_unique<ShellShortcuts>(
        std::shared_ptr<X11GlobalShortcuts>(std::move(std::get<0>(opened))),
        [tx = std::move(tx), app = app_](std::string_view id, std::string_view shortcut, bool pressed) {
          tx.send(std::string(id) + " " + std::string(shortcut) + (pressed ? " pressed" : " released") +
                  (app.main_loop().is_main_thread() ? "" : " off the main thread"));
        });
    input_ = std::make_unique<xt::XTestInput>(xvfb_.name());
  }
  void TearDown() override {
    backend_.reset();
    app_.main_loop().quit();
    if (main_thread_.joinable()) main_thread_.join();
    app_.shutdown();
  }

  std::optional<std::string> next_event() { return events_->recv_timeout(clock_, kMustArrive).value; }

  void alt_space() {
    input_->key(xt::kAltL, true);
    input_->tap(xt::kSpace);
    input_->key(xt::kAltL, false);
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  XvfbDisplay xvfb_;
  core::AppHandle app_ = core::AppHandle::create();
  std::thread main_thread_;
  std::unique_ptr<ShellShortcuts> backend_;
  std::unique_ptr<xt::XTestInput> input_;
  std::optional<core::Receiver<std::string>> events_;
  core::SystemClock clock_;
};

TEST_F(ShellShortcutsTest, PressAndReleaseReachTheSinkOnTheMainThread) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  alt_space();
  EXPECT_EQ(next_event(), "transcribe Alt+Space pressed");
  EXPECT_EQ(next_event(), "transcribe Alt+Space released");
}

TEST_F(ShellShortcutsTest, RegistrationErrorsAreTexts) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"   ", "Shortcut cannot be empty"},
      {"fn+a", "The fn key is not supported by system shortcuts"},
      {"shift+option", "System shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"},
      {"ctrl+Foo", "Failed to parse shortcut 'ctrl+Foo': Unknown key: Foo"},
      {"ctrl+f24", "Failed to parse shortcut 'ctrl+f24': F24 cannot be the key of a system shortcut"},
      {"option+space", "Shortcut 'option+space' is already in use"},
      // X cannot tell the sides apart: this is the same system shortcut.
      {"option_right+space", "Shortcut 'option_right+space' is already in use"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend_->register_binding(binding("other", c.text)), c.error) << c.text;
  }
  EXPECT_TRUE(log_->contains(qlog::Level::Warn, "Shortcut 'option+space' is already in use"));

  // Another client holds ctrl+shift+k: the server refuses the grab.
  Display* other = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, static_cast<int>(XKeysymToKeycode(other, XStringToKeysym("k"))), ControlMask | ShiftMask,
           DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(backend_->register_binding(binding("other", "ctrl+shift+k")),
            "Couldn't register shortcut 'ctrl+shift+k': Another application already holds the shortcut 'Ctrl+Shift+K'");
  XCloseDisplay(other);
}

TEST_F(ShellShortcutsTest, UnregistrationErrorsAndAnUnregisteredBindingStaysSilent) {
  EXPECT_EQ(backend_->unregister_binding(binding("transcribe", "ctrl+Foo")),
            "Failed to parse shortcut 'ctrl+Foo' for unregistration: Unknown key: Foo");
  EXPECT_EQ(backend_->unregister_binding(binding("transcribe", "ctrl+a")),
            "Failed to unregister shortcut 'ctrl+a': Shortcut 'Ctrl+A' is not registered");

  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  ASSERT_EQ(backend_->register_binding(binding("cancel", "escape")), std::nullopt);
  ASSERT_EQ(backend_->unregister_binding(binding("transcribe", "option+space")), std::nullopt);
  alt_space();
  input_->tap(xt::kEscape);  // the sentinel: everything before it has been handled
  EXPECT_EQ(next_event(), "cancel Escape pressed");
  EXPECT_EQ(next_event(), "cancel Escape released");
  // Free again for another binding.
  EXPECT_EQ(backend_->register_binding(binding("other", "alt+space")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shortcut
