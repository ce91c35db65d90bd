#include "testing/xvfb_display.h"

#include <chrono>

namespace quorvel::platform::testing {

namespace {

// Xvfb needs well under a second; this bounds a server that hangs before it is ready on a loaded
// machine.
constexpr auto kXvfbStartLimit = std::chrono::seconds(30);

}  // namespace

XvfbDisplay::~XvfbDisplay() { stop(); }

std::optional<std::string> XvfbDisplay::start(const std::string& screen,
                                              const std::vector<std::string>& extra_arguments) {
  return start_screens({screen}, extra_arguments);
}

std::optional<std::string> XvfbDisplay::start_screens(const std::vector<std::string>& screens,
                                                      const std::vector<std::string>& extra_arguments) {
  if (auto missing = missing_tools({"Xvfb"})) return missing;
  // -noreset: without it the server resets whenever its last client leaves, and drops a client
  // that connects meanwhile (a test that polls the display with short connections races its own
  // window manager's start).
  std::vector<std::string> argv{"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset"};
  for (std::size_t i = 0; i < screens.size(); ++i) argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
  argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
  // The server writes its display number once it accepts clients.
  const auto number = server_.start(argv, kXvfbStartLimit);
  if (!number) return server_.error();
  name_ = ":" + *number;
  return std::nullopt;
}

void XvfbDisplay::stop() { server_.stop(); }

}  // namespace quorvel::platform::testing
