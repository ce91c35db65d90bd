#include "gnome_wayland_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "session_tools.h"
#include "testing/command.h"
#include "testing/prerequisites.h"

namespace quorvel::desktop_dictation {

namespace fs = std::filesystem;
using platform::testing::run_command;

namespace {

constexpr const char* kMutter = "/usr/bin/mutter";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPortalBackend = "/usr/libexec/xdg-desktop-portal-gnome";
constexpr const char* kWaylandName = "quorvel-gnome";
const std::string kPerson = std::string(QUORVEL_GNOME_PERSON);

}  // namespace

GnomeWaylandSession::~GnomeWaylandSession() {
  keyboard_.stop();
  portal_.reset();
  portal_backend_.reset();
  accessibility_.reset();
  mutter_.reset();
}

std::optional<std::string> GnomeWaylandSession::start(std::map<std::string, std::string>& environment) {
  for (const char* program : {kMutter, kPortal, kPortalBackend}) {
    if (!fs::exists(program)) return std::string(program) + " is missing (the test packages' set-up)";
  }
  if (auto missing = platform::testing::missing_tools({"gdbus", "Xwayland"})) return missing;
  if (!environment.contains("DBUS_SESSION_BUS_ADDRESS")) return std::string("the session has no bus");
  ::chmod(runtime_.path().c_str(), 0700);

  environment_ = environment;
  environment_.erase("GDK_BACKEND");
  environment_.erase("DISPLAY");
  environment_["XDG_RUNTIME_DIR"] = runtime_.path().string();
  environment_["XDG_SESSION_TYPE"] = "wayland";
  environment_["XDG_CURRENT_DESKTOP"] = "GNOME";
  environment_["GSETTINGS_BACKEND"] = "memory";
  if (auto failed = portal_folder_with(runtime_.path() / "portals", "gnome.portal")) return failed;
  environment_["XDG_DESKTOP_PORTAL_DIR"] = (runtime_.path() / "portals").string();
  environment_.erase("NO_AT_BRIDGE");
  mutter_ = logged(kMutter,
                   {"--headless", "--wayland", "--virtual-monitor", "1280x800", "--wayland-display", kWaylandName},
                   "mutter.log");
  constexpr std::string_view kXwayland = "Using public X11 display ";
  std::string display;
  const bool started = wait_until(
      [&] {
        const std::string text = read_text(runtime_.path() / "mutter.log");
        const auto at = text.find(kXwayland);
        if (at == std::string::npos) return false;
        const auto from = at + kXwayland.size();
        display = text.substr(from, text.find_first_of(", \n", from) - from);
        return true;
      },
      std::chrono::seconds(30));
  if (!started) return "mutter did not start its XWayland:\n" + log();
  if (!wait_until([&] { return fs::exists(runtime_.path() / kWaylandName); }, std::chrono::seconds(30)))
    return "mutter opened no Wayland socket:\n" + log();
  std::string authority;
  for (const auto& entry : fs::directory_iterator(runtime_.path())) {
    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0) authority = entry.path().string();
  }
  environment_["WAYLAND_DISPLAY"] = kWaylandName;
  environment_["DISPLAY"] = display;
  if (!authority.empty()) environment_["XAUTHORITY"] = authority;
  for (const auto& [name, value] : environment_) process_environment_.set(name, value);
  process_environment_.unset("GDK_BACKEND");

  if (!wait_until([] { return name_owned("org.gnome.Mutter.RemoteDesktop"); }, std::chrono::seconds(30)))
    return "mutter offers no remote desktop on the bus:\n" + log();
  if (!keyboard_.start({"/usr/bin/python3", kPerson, "keyboard", "{fd}"}, std::chrono::seconds(30)))
    return "no keyboard could be plugged into mutter's seat: " + keyboard_.error();

  // The accessibility bus first: GTK looks for it as the portal's back end starts.
  accessibility_ = std::make_unique<AccessibilityBus>();
  if (auto failed = accessibility_->start(environment_, runtime_.path() / "accessibility.log"))
    return *failed + "\n" + log();
  portal_backend_ = logged(kPortalBackend, {}, "portal-gnome.log");
  if (!wait_until([] { return name_owned("org.freedesktop.impl.portal.desktop.gnome"); }, std::chrono::seconds(30)))
    return "the portal's GNOME back end did not start:\n" + log();
  portal_ = logged(kPortal, {}, "portal.log");
  if (!wait_until([] { return name_owned("org.freedesktop.portal.Desktop"); }, std::chrono::seconds(30)))
    return "the desktop portal did not start:\n" + log();
  for (const auto& [name, value] : environment_) environment[name] = value;
  environment.erase("GDK_BACKEND");
  // The desktop's programs are on the accessibility bus, as in a GNOME session.
  environment.erase("NO_AT_BRIDGE");
  return std::nullopt;
}

int GnomeWaylandSession::portal_windows() const {
  const auto counted = run_command({"/usr/bin/python3", kPerson, "dialogs"});
  if (!counted.ok()) return -1;
  return std::stoi(counted.out);
}

std::optional<std::string> GnomeWaylandSession::answer_dialog(const std::string& button,
                                                              const std::vector<std::string>& boxes,
                                                              std::chrono::seconds limit) const {
  std::vector<std::string> argv{"/usr/bin/python3", kPerson, "answer", button, std::to_string(limit.count())};
  argv.insert(argv.end(), boxes.begin(), boxes.end());
  const auto answered = run_command(argv);
  if (!answered.ok()) {
    ADD_FAILURE() << "the portal's dialog was not answered: " << answered.out << answered.err << "\n" << log();
    return std::nullopt;
  }
  return answered.out;
}

std::unique_ptr<shell::RunningProgram> GnomeWaylandSession::logged(const std::string& program,
                                                                    const std::vector<std::string>& arguments,
                                                                    const std::string& log_name) {
  return logged_program(program, arguments, runtime_.path() / log_name, environment_);
}

std::string GnomeWaylandSession::log() const {
  std::string text;
  for (const char* name : {"mutter.log", "accessibility.log", "portal-gnome.log", "portal.log"}) {
    text += std::string("--- ") + name + "\n" + read_text(runtime_.path() / name);
  }
  return text;
}

}  // namespace quorvel::desktop_dictation
