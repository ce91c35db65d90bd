#pragma once

// What the real `quorvel` desktop start needs around it in a test: a private X display and
// session bus that starts none of this machine's services (so no keyring daemon of the host's
// home answers), a tray host of the test's own (the tray library needs one), and the environment
// that points the binary at them and at a private home.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/tests/private_home.h"
#include "shell/tests/running_program.h"
#include "testing/daemon_process.h"
#include "testing/private_display.h"

namespace quorvel::shell {

// The start-up's last log line.
inline constexpr const char* kDesktopReady = "[quorvel_lib] Desktop start-up complete";

class DesktopSession {
 public:
  // `home` must outlive the session. Without `tray_host` no StatusNotifierWatcher runs.
  explicit DesktopSession(const PrivateHome& home, bool tray_host = true);

  // Why the session cannot run here, or none once the display, bus and tray host are up.
  std::optional<std::string> start();
  // Starts the tray host of a session made without one; why it did not start, or none.
  std::optional<std::string> start_tray_host();

  const std::string& display() const { return display_.display(); }
  // The binary's environment: the private home's, the display's and debug logging.
  std::map<std::string, std::string>& environment() { return environment_; }

  // Starts the binary with `arguments` (without argv[0]) and waits for the start-up's last line;
  // none, with the output, when it does not come within `limit`.
  std::unique_ptr<RunningProgram> start_program(std::vector<std::string> arguments, std::string* output_on_failure,
                                                std::chrono::milliseconds limit = std::chrono::seconds(60));

  // "registered <sender> <path>" of the tray item, as {sender, path}; none within `limit`.
  std::optional<std::pair<std::string, std::string>> registered_item(std::chrono::milliseconds limit);
  const std::string& tray_host_error() const { return watcher_.error(); }

 private:
  std::map<std::string, std::string> environment_;
  bool tray_host_;
  platform::testing::PrivateDisplay display_;
  platform::testing::DaemonProcess watcher_;
};

// The `quorvel` executable under test.
std::filesystem::path quorvel_binary();

// True once a window of exactly that title is mapped within `limit` (xdotool --sync); and whether
// one is mapped now.
bool window_becomes_visible(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(30));
bool window_visible(const std::string& title);
// When a window of exactly that title was first seen mapped, polling every 2 ms; none past `limit`.
std::optional<std::chrono::steady_clock::time_point> window_mapped_at(const std::string& title,
                                                                     std::chrono::seconds limit);
// True once no window of exactly that title is mapped, within `limit`.
bool window_becomes_hidden(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(30));

// Asks the window of exactly that title to close, as a window manager would; false when no such
// window is mapped.
bool close_window(const std::string& title);

}  // namespace quorvel::shell
