#include "kde_wayland_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "session_tools.h"
#include "testing/command.h"
#include "testing/prerequisites.h"

namespace quorvel::desktop_dictation {

namespace fs = std::filesystem;
using platform::testing::run_command;

namespace {

constexpr const char* kKwin = "/usr/bin/kwin_wayland";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kWaylandName = "quorvel-kde";
const std::string kPerson = std::string(QUORVEL_KDE_PERSON);

// Debian installs the portal's KDE back end in the architecture's libexec folder.
std::optional<fs::path> portal_backend() {
  for (const auto& entry : fs::directory_iterator("/usr/lib")) {
    const fs::path backend = entry.path() / "libexec" / "xdg-desktop-portal-kde";
    if (fs::exists(backend)) return backend;
  }
  return std::nullopt;
}

}  // namespace

KdeWaylandSession::~KdeWaylandSession() {
  keyboard_.stop();
  portal_.reset();
  portal_backend_.reset();
  accessibility_.reset();
  kwin_process_.reset();
}

std::optional<std::string> KdeWaylandSession::start(std::map<std::string, std::string>& environment) {
  const auto backend = portal_backend();
  for (const char* program : {kKwin, kPortal}) {
    if (!fs::exists(program)) return std::string(program) + " is missing (the test packages' set-up)";
  }
  if (!backend) return std::string("xdg-desktop-portal-kde is missing (the test packages' set-up)");
  if (auto missing = platform::testing::missing_tools({"gdbus", "Xwayland"})) return missing;
  if (!environment.contains("DBUS_SESSION_BUS_ADDRESS")) return std::string("the session has no bus");
  ::chmod(runtime_.path().c_str(), 0700);

  // KWin's file capability lets it raise its limits; where the container cannot grant it, the
  // kernel refuses to run the binary at all, and a copy without it runs.
  kwin_ = kKwin;
  if (!run_command({kwin_, "--version"}).ok()) {
    kwin_ = (runtime_.path() / "kwin_wayland").string();
    std::error_code failed;
    fs::copy_file(kKwin, kwin_, failed);
    if (failed) return "KWin cannot be copied: " + failed.message();
    ::chmod(kwin_.c_str(), 0755);
    if (!run_command({kwin_, "--version"}).ok()) return std::string("KWin does not run here, nor a copy of it");
  }

  environment_ = environment;
  environment_.erase("GDK_BACKEND");
  environment_.erase("DISPLAY");
  environment_.erase("NO_AT_BRIDGE");
  environment_["XDG_RUNTIME_DIR"] = runtime_.path().string();
  environment_["XDG_SESSION_TYPE"] = "wayland";
  environment_["XDG_CURRENT_DESKTOP"] = "KDE";
  environment_["KDE_SESSION_VERSION"] = "5";
  // The portal's back end is a Qt program: on Wayland, as in a Plasma session.
  environment_["QT_QPA_PLATFORM"] = "wayland";
  if (auto failed = portal_folder_with(runtime_.path() / "portals", "kde.portal")) return failed;
  environment_["XDG_DESKTOP_PORTAL_DIR"] = (runtime_.path() / "portals").string();
  // What the back end opens goes to a recorder in place of xdg-open.
  const fs::path tools = runtime_.path() / "tools";
  fs::create_directories(tools);
  std::ofstream(tools / "xdg-open") << "#!/bin/sh\necho \"$*\" >> " << (runtime_.path() / "opened").string() << "\n";
  ::chmod((tools / "xdg-open").c_str(), 0755);
  std::ofstream(runtime_.path() / "opened").close();
  const auto path = environment_.find("PATH");
  environment_["PATH"] = tools.string() + ":" + (path != environment_.end() ? path->second : "/usr/bin:/bin");

  // A window the person opens takes the focus, as one started from Plasma's launcher does (with its
  // activation token); KWin holds the focus back from a window that brings none.
  if (const auto config = environment_.find("XDG_CONFIG_HOME"); config != environment_.end()) {
    fs::create_directories(config->second);
    std::ofstream(fs::path(config->second) / "kwinrc", std::ios::app) << "[Windows]\nFocusStealingPreventionLevel=0\n";
  }

  // KWin starts this once its Wayland and X servers are up: it tells the X display.
  const fs::path reporter = runtime_.path() / "report-display";
  std::ofstream(reporter) << "#!/bin/sh\necho \"$DISPLAY\" > " << (runtime_.path() / "display.tmp").string()
                          << " && mv " << (runtime_.path() / "display.tmp").string() << " "
                          << (runtime_.path() / "display").string() << "\n";
  ::chmod(reporter.c_str(), 0755);
  kwin_process_ = logged_program(kwin_,
                                 {"--virtual", "--xwayland", "--no-lockscreen", "--socket", kWaylandName, "--width",
                                  "1280", "--height", "800", reporter.string()},
                                 runtime_.path() / "kwin.log", environment_);
  if (!wait_until([&] { return fs::exists(runtime_.path() / "display"); }, std::chrono::seconds(60)))
    return "KWin did not start its XWayland:\n" + log();
  std::string display = read_text(runtime_.path() / "display");
  while (!display.empty() && display.back() == '\n') display.pop_back();
  environment_["WAYLAND_DISPLAY"] = kWaylandName;
  environment_["DISPLAY"] = display;
  for (const auto& [name, value] : environment_) process_environment_.set(name, value);
  process_environment_.unset("GDK_BACKEND");
  process_environment_.unset("NO_AT_BRIDGE");
  if (!wait_until([] { return name_owned("org.kde.kglobalaccel"); }, std::chrono::seconds(30)))
    return "KWin offers no global shortcuts on the bus:\n" + log();

  // The accessibility bus first: the programs started after it find it.
  accessibility_ = std::make_unique<AccessibilityBus>();
  if (auto failed = accessibility_->start(environment_, runtime_.path() / "accessibility.log"))
    return *failed + "\n" + log();
  portal_backend_ = logged_program(backend->string(), {}, runtime_.path() / "portal-kde.log", environment_);
  if (!wait_until([] { return name_owned("org.freedesktop.impl.portal.desktop.kde"); }, std::chrono::seconds(30)))
    return "the portal's KDE back end did not start:\n" + log();
  portal_ = logged_program(kPortal, {}, runtime_.path() / "portal.log", environment_);
  if (!wait_until([] { return name_owned("org.freedesktop.portal.Desktop"); }, std::chrono::seconds(30)))
    return "the desktop portal did not start:\n" + log();
  if (!keyboard_.start({"/usr/bin/python3", kPerson, "keyboard", "{fd}"}, std::chrono::seconds(30)))
    return "no keyboard could be plugged into KWin's seat: " + keyboard_.error() + "\n" + log();
  for (const auto& [name, value] : environment_) environment[name] = value;
  environment.erase("GDK_BACKEND");
  environment.erase("NO_AT_BRIDGE");
  return std::nullopt;
}

bool KdeWaylandSession::activate(const std::string& title) const {
  const auto activated = run_command({"/usr/bin/python3", kPerson, "activate", title});
  if (!activated.ok()) ADD_FAILURE() << "KWin did not activate " << title << ": " << activated.out << activated.err;
  return activated.ok();
}

std::string KdeWaylandSession::opened() const { return read_text(runtime_.path() / "opened"); }

std::string KdeWaylandSession::log() const {
  std::string text;
  for (const char* name : {"kwin.log", "accessibility.log", "portal-kde.log", "portal.log"}) {
    text += std::string("--- ") + name + "\n" + read_text(runtime_.path() / name);
  }
  return text;
}

}  // namespace quorvel::desktop_dictation
