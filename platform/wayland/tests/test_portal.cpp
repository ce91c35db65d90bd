#include "test_portal.h"

#include <fstream>

#include "testing/command.h"

namespace quorvel::platform::wayland::testing {

std::optional<std::string> TestPortal::start() {
  if (!process_.start({"/usr/bin/python3", QUORVEL_FAKE_PORTAL, "{fd}"}, std::chrono::seconds(20)))
    return process_.error();
  return std::nullopt;
}

std::optional<std::string> TestPortal::control(const std::string& method, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                "--object-path", "/org/freedesktop/portal/desktop", "--method",
                                "org.quorvel.test.Portal." + method};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = platform::testing::run_command(argv);
  if (!result.ok()) return std::nullopt;
  return result.out;
}

bool write_portal_service_file(const std::filesystem::path& folder, bool stalling) {
  std::ofstream file(folder / "org.freedesktop.portal.Desktop.service");
  file << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 " << QUORVEL_FAKE_PORTAL
       << (stalling ? " --stall" : "") << "\n";
  return static_cast<bool>(file.flush());
}

}  // namespace quorvel::platform::wayland::testing
