#include "session_tools.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "testing/command.h"

namespace quorvel::desktop_dictation {

bool name_owned(const std::string& name) {
  const auto reply = platform::testing::run_command(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
       "--method", "org.freedesktop.DBus.NameHasOwner", name});
  return reply.ok() && reply.out.find("true") != std::string::npos;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::unique_ptr<shell::RunningProgram> logged_program(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& log,
                                                      const std::map<std::string, std::string>& environment) {
  std::string command = "exec " + program;
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " >" + log.string() + " 2>&1";
  return std::make_unique<shell::RunningProgram>("/bin/sh", std::vector<std::string>{"sh", "-c", command},
                                                 environment);
}

std::optional<std::string> portal_folder_with(const std::filesystem::path& folder, const std::string& portal_file) {
  const std::filesystem::path installed = std::filesystem::path("/usr/share/xdg-desktop-portal/portals") / portal_file;
  if (!std::filesystem::exists(installed)) return installed.string() + " is missing (the test packages' set-up)";
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  std::filesystem::copy_file(installed, folder / portal_file, std::filesystem::copy_options::overwrite_existing, failed);
  if (failed) return "the portal folder cannot be made: " + failed.message();
  return std::nullopt;
}

}  // namespace quorvel::desktop_dictation
