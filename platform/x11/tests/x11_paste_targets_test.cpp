// Pastes into real applications under a real window manager (openbox, which also binds
// Alt+Space): a Tk text field, which announces no process id, xfce4-terminal running a program
// that records the bytes it receives, with Alt still held by the user, and xterm, which pastes
// the PRIMARY selection.

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/main_loop.h"
#include "input/paste/paste_facilities.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "testing/command.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "testing/xvfb_display.h"
#include "x11/x11_frontmost_window.h"
#include "x11/x11_paste_facilities.h"
#include "x11/x11_workspace.h"
#include "x11_test_input.h"

namespace quorvel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using platform::testing::DaemonProcess;
using platform::testing::run_command;
using platform::testing::XvfbDisplay;

// Bounds a wait for something that must come; reached only when the code under test is broken.
constexpr auto kPasteMustArrive = 20s;

// Waits for `ready`, looking again whenever 20 ms pass; false when it never holds.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPasteMustArrive;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    ::poll(nullptr, 0, 20);
  }
  return ready();
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class X11PasteTargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    QUORVEL_REQUIRE(platform::testing::missing_tools({"openbox", "wish", "xfce4-terminal", "xterm", "xclip"}));
    ASSERT_TRUE(openbox_.start({"sh", "-c", "echo up >&{fd}; exec env DISPLAY=" + xvfb_.name() + " openbox --sm-disable"},
                               kPasteMustArrive))
        << openbox_.error();
    ASSERT_TRUE(eventually([&] { return window_manager_running(); })) << "openbox never took over";
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    ASSERT_EQ(install_x11_paste_facilities(app_, xvfb_.name()), std::nullopt);
    ASSERT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()).index(), 0u);
    // The paste gives the selections back on the main thread.
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
  }
  void TearDown() override {
    app_.main_loop().quit();
    if (main_thread_.joinable()) main_thread_.join();
    app_.shutdown();
    settings::flush_settings_store();
  }

  bool window_manager_running() {
    Display* display = XOpenDisplay(xvfb_.name().c_str());
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data) XFree(data);
    XCloseDisplay(display);
    return count == 1;
  }
  // Starts `terminal` (the command line that runs a program, up to the program) running a
  // recorder of the bytes it receives (into recorded_), and waits until it is the active window
  // of WM_CLASS `window_class`.
  void start_terminal(DaemonProcess& process, const std::string& terminal, const std::string& window_class) {
    const auto started = folder_.path() / "started";
    const std::string recorder = "stty raw -echo; : > " + started.string() + "; exec cat > " + recorded_.string();
    ASSERT_TRUE(process.start({"sh", "-c",
                               "echo up >&{fd}; exec env LC_ALL=C.UTF-8 DISPLAY=" + xvfb_.name() + " " + terminal +
                                   " sh -c '" + recorder + "'"},
                              kPasteMustArrive))
        << process.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started) && in_front(window_class); }));
  }
  // The active window's WM_CLASS instance or class is `name`.
  bool in_front(const std::string& name) {
    const auto front = frontmost_application(xvfb_.name());
    return front && (front->instance_name == name || front->window_class == name);
  }

  XvfbDisplay xvfb_;
  DaemonProcess openbox_;
  test_support::TempFolder folder_;
  std::filesystem::path recorded_ = folder_.path() / "recorded";
  core::AppHandle app_ = core::AppHandle::create();
  std::thread main_thread_;
};

TEST_F(X11PasteTargetsTest, ATkFieldWithoutProcessIdReceivesTheText) {
  const auto script = folder_.path() / "field.tcl";
  std::ofstream(script) << "entry .e -textvariable v\npack .e\nfocus -force .e\n"
                           "set out [open [lindex $argv 0] w]\nfconfigure $out -buffering line -encoding utf-8\n"
                           "trace add variable v write {apply {{args} {global v out; puts $out \"text $v\"}}}\n"
                           "puts $out ready\n";
  DaemonProcess field;
  ASSERT_EQ(field.start({"env", "DISPLAY=" + xvfb_.name(), "wish", script.string(), "/proc/self/fd/{fd}"}, kPasteMustArrive),
            "ready")
      << field.error();
  // The only window, so the one openbox makes active.
  ASSERT_TRUE(eventually([&] { return frontmost_application(xvfb_.name()).has_value(); }));
  const auto front = frontmost_application(xvfb_.name());
  EXPECT_EQ(front->pid, 0) << "Tk announces no process id";
  EXPECT_LT(application_id(*front), 0) << "the window names the target instead";
  auto workspace = X11Workspace::open(xvfb_.name());
  ASSERT_EQ(workspace.index(), 0u);
  EXPECT_EQ(std::get<0>(workspace)->frontmost_pid(), application_id(*front));
  EXPECT_TRUE(std::get<0>(workspace)->is_running(application_id(*front)));

  EXPECT_EQ(input::paste_transcript(app_, "grüße aus Köln"), std::nullopt);
  EXPECT_EQ(field.read_line(kPasteMustArrive), "text grüße aus Köln");
}

TEST_F(X11PasteTargetsTest, ATerminalGetsItsChordWhileAltIsStillHeld) {
  DaemonProcess terminal;
  ASSERT_NO_FATAL_FAILURE(start_terminal(terminal, "xfce4-terminal --disable-server -x", "Xfce4-terminal"));

  testing::XTestInput user(xvfb_.name());
  user.key(testing::kAltL, true);  // still held from the shortcut
  user.sync();
  EXPECT_EQ(input::paste_transcript(app_, "echo héllo"), std::nullopt);
  user.key(testing::kAltL, false);
  user.sync();
  EXPECT_TRUE(eventually([&] { return contents(recorded_) == "echo héllo"; })) << contents(recorded_);
}

TEST_F(X11PasteTargetsTest, XtermReceivesTheTextThroughPrimaryWhichIsThenGivenBack) {
  const auto selected = folder_.path() / "selected";
  std::ofstream(selected) << "selected before";
  DaemonProcess selection;
  ASSERT_TRUE(selection.start({"sh", "-c",
                               "echo up >&{fd}; exec env DISPLAY=" + xvfb_.name() +
                                   " xclip -quiet -selection primary -i " + selected.string()},
                              kPasteMustArrive))
      << selection.error();
  const auto primary = [&](const char* target) {
    return run_command(
               {"timeout", "10", "env", "DISPLAY=" + xvfb_.name(), "xclip", "-o", "-selection", "primary", "-t", target})
        .out;
  };
  ASSERT_TRUE(eventually([&] { return primary("UTF8_STRING") == "selected before"; }));

  DaemonProcess terminal;
  ASSERT_NO_FATAL_FAILURE(start_terminal(terminal, "xterm -u8 -e", "XTerm"));

  EXPECT_EQ(input::paste_transcript(app_, "echo héllo"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return contents(recorded_) == "echo héllo"; })) << contents(recorded_);
  // Asking for the text would count as another read and delay the give-back; the targets do
  // not, and lose the password-manager hint once the old content is back.
  EXPECT_TRUE(eventually([&] { return primary("TARGETS").find("x-kde-passwordManagerHint") == std::string::npos; }));
  EXPECT_EQ(primary("UTF8_STRING"), "selected before");
}

}  // namespace
}  // namespace quorvel::platform::x11
