#include "shell/tests/desktop_session.h"

#include <sstream>
#include <thread>

#include "testing/command.h"
#include "testing/prerequisites.h"
#include "x_test_client.h"

namespace quorvel::shell {

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kWatcher = std::string(QUORVEL_DESKTOP_TEST_DIR) + "/fake_status_notifier_watcher.py";

// xdotool exits 1 both when no window matches and when the X server reports an error for a window
// that went away while it searched (the error on standard error); only a clean empty answer means
// that no such window is shown, so a search that met an error is made again.
platform::testing::CommandResult search_visible_window(const std::string& title) {
  constexpr int kAttempts = 20;
  platform::testing::CommandResult found;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    found = platform::testing::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (found.ok() || found.err.empty()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

}  // namespace

std::filesystem::path quorvel_binary() { return QUORVEL_BINARY; }

DesktopSession::DesktopSession(const PrivateHome& home, bool tray_host)
    : environment_(home.environment()), tray_host_(tray_host) {}

std::optional<std::string> DesktopSession::start() {
  if (auto missing = platform::testing::missing_tools({kPython, "xdotool", "timeout"})) return missing;
  if (auto failed = display_.start({.host_services = false})) return failed;
  if (tray_host_) {
    if (auto failed = start_tray_host()) return failed;
  }
  environment_["DISPLAY"] = display_.display();
  environment_["DBUS_SESSION_BUS_ADDRESS"] = display_.bus_address();
  environment_["GDK_BACKEND"] = "x11";
  environment_["NO_AT_BRIDGE"] = "1";
  environment_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  environment_["QUORVEL_LOG"] = "debug";
  return std::nullopt;
}

std::optional<std::string> DesktopSession::start_tray_host() {
  if (watcher_.start({kPython, kWatcher, "{fd}"}, std::chrono::seconds(30)) != "ready") {
    return "the tray host did not start: " + watcher_.error();
  }
  return std::nullopt;
}

std::unique_ptr<RunningProgram> DesktopSession::start_program(std::vector<std::string> arguments,
                                                              std::string* output_on_failure,
                                                              std::chrono::milliseconds limit) {
  const auto binary = quorvel_binary();
  arguments.insert(arguments.begin(), binary.string());
  auto program = std::make_unique<RunningProgram>(binary, arguments, environment_);
  if (program->wait_for_line(kDesktopReady, limit)) return program;
  if (output_on_failure) *output_on_failure = program->output();
  return nullptr;
}

std::optional<std::pair<std::string, std::string>> DesktopSession::registered_item(std::chrono::milliseconds limit) {
  const auto line = watcher_.read_line(limit);
  if (!line) return std::nullopt;
  std::istringstream words(*line);
  std::string word, sender, path;
  words >> word >> sender >> path;
  if (word != "registered") return std::nullopt;
  return std::make_pair(sender, path);
}

bool window_becomes_visible(const std::string& title, std::chrono::seconds limit) {
  return platform::testing::run_command({"timeout", std::to_string(limit.count()), "xdotool", "search", "--sync",
                                         "--onlyvisible", "--name", "^" + title + "$"})
      .ok();
}

bool window_visible(const std::string& title) { return search_visible_window(title).ok(); }

std::optional<std::chrono::steady_clock::time_point> window_mapped_at(const std::string& title,
                                                                     std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (window_visible(title)) return std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

bool window_becomes_hidden(const std::string& title, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (window_visible(title)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool close_window(const std::string& title) {
  const auto found = search_visible_window(title);
  if (!found.ok() || found.out.empty()) return false;
  return desktop::testing::send_wm_delete_window(std::stoul(found.out));
}

}  // namespace quorvel::shell
