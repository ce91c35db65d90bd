#pragma once

// What the desktop sessions of the tests (GNOME's, KDE's) do alike while they bring their
// programs up: wait for a name on the session bus, read a program's log, poll for a state that
// gives no signal of its own, start a program with its output in a log file, and give the desktop
// portal only the session's own back end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tests/running_program.h"

namespace quorvel::desktop_dictation {

// Whether `name` has an owner on the session bus of this process's environment.
bool name_owned(const std::string& name);
std::string read_text(const std::filesystem::path& file);
// Polls `ready` every 50 ms until it holds; false once `limit` has passed.
bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit);
// `program` with `arguments` in `environment`, its output in `log`.
std::unique_ptr<shell::RunningProgram> logged_program(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& log,
                                                      const std::map<std::string, std::string>& environment);

// A folder for XDG_DESKTOP_PORTAL_DIR holding only the installed portal back end `portal_file`
// ("gnome.portal"): Debian 12's xdg-desktop-portal (1.16) reads the back ends there, and for an
// interface the session's own back end lacks it takes any other installed one (KDE's global
// shortcuts in a GNOME session), so a test would depend on the machine's other desktops. Why it
// cannot be made, or none.
std::optional<std::string> portal_folder_with(const std::filesystem::path& folder, const std::string& portal_file);

}  // namespace quorvel::desktop_dictation
