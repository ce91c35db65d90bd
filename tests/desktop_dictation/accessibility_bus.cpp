#include "accessibility_bus.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/command.h"

namespace quorvel::desktop_dictation {

namespace fs = std::filesystem;
using platform::testing::run_command;

namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
const std::string kReader = std::string(QUORVEL_ACCESSIBLE_TEXTS);

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace

AccessibilityBus::~AccessibilityBus() {
  if (!launcher_) return;
  const auto buses = children_of(launcher_->pid());
  launcher_.reset();
  for (const pid_t bus : buses) ::kill(bus, SIGTERM);
}

std::optional<std::string> AccessibilityBus::start(std::map<std::string, std::string>& environment,
                                                   const fs::path& log) {
  if (!fs::exists(kLauncher)) return std::string(kLauncher) + " is missing (the test packages' set-up)";
  const auto bindings = run_command({"/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0')"});
  if (!bindings.ok()) return "the accessibility bindings are missing: " + bindings.err;
  const auto bus = environment.find("DBUS_SESSION_BUS_ADDRESS");
  if (bus == environment.end()) return std::string("the session has no bus");
  environment.erase("NO_AT_BRIDGE");
  launcher_ = std::make_unique<shell::RunningProgram>(
      "/bin/sh",
      std::vector<std::string>{"sh", "-c", std::string("exec ") + kLauncher + " --launch-immediately >'" +
                                               log.string() + "' 2>&1"},
      environment);
  const auto owned = run_command({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus->second, "gdbus", "wait", "--session",
                                  "--timeout", "30", "org.a11y.Bus"});
  if (!owned.ok()) return "the accessibility bus did not start: " + owned.err;
  return std::nullopt;
}

// The reader's `command` with `arguments`, with this process's session bus and the bridge on.
platform::testing::CommandResult AccessibilityBus::read(const std::string& command,
                                                        const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"env", "-u", "NO_AT_BRIDGE", "/usr/bin/python3", kReader, command};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv);
}

std::optional<std::string> AccessibilityBus::wait_for_texts(const std::string& application,
                                                            const std::vector<std::string>& texts,
                                                            std::chrono::seconds limit) const {
  std::vector<std::string> arguments{application, std::to_string(limit.count())};
  arguments.insert(arguments.end(), texts.begin(), texts.end());
  const auto shown = read("texts", arguments);
  if (!shown.ok()) {
    ADD_FAILURE() << application << " does not show every text:\n" << shown.out << shown.err;
    return std::nullopt;
  }
  return shown.out;
}

bool AccessibilityBus::press(const std::string& application, const std::string& label,
                             std::chrono::seconds limit) const {
  const auto pressed = read("press", {application, std::to_string(limit.count()), label});
  if (!pressed.ok()) ADD_FAILURE() << pressed.out << pressed.err;
  return pressed.ok();
}

}  // namespace quorvel::desktop_dictation
