#include "test_portal.h"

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

}  // namespace quorvel::platform::wayland::testing
