#pragma once

// The accessibility bus of a test's session bus (at-spi-bus-launcher), through which a test
// reads what a window shows, as a screen reader would, and acts on it, as a person's assistive
// tool would. Programs started after it with the environment it leaves find it.
//
//   AccessibilityBus accessibility;
//   QUORVEL_REQUIRE(accessibility.start(session.environment(), log));
//   auto shown = accessibility.wait_for_texts("quorvel", {"could not be registered"}, 30s);

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tests/running_program.h"
#include "testing/command.h"

namespace quorvel::desktop_dictation {

class AccessibilityBus {
 public:
  AccessibilityBus() = default;
  // Ends the launcher and the bus it started, which outlives it otherwise.
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // Starts it on the session bus of `environment` (its output in `log`) and removes NO_AT_BRIDGE
  // from `environment`; why it cannot run here, or none once it owns its name.
  std::optional<std::string> start(std::map<std::string, std::string>& environment, const std::filesystem::path& log);

  // Waits up to `limit` until the application named `application` shows each of `texts` (within
  // one node's name or text); those nodes' roles and texts, or none (a failure added, with what
  // it shows) when some text does not show.
  std::optional<std::string> wait_for_texts(const std::string& application, const std::vector<std::string>& texts,
                                            std::chrono::seconds limit) const;
  // Presses the application's button named `label` once it shows within `limit`; false (a
  // failure added) when none does.
  bool press(const std::string& application, const std::string& label, std::chrono::seconds limit) const;

 private:
  platform::testing::CommandResult read(const std::string& command, const std::vector<std::string>& arguments) const;

  std::unique_ptr<shell::RunningProgram> launcher_;
};

}  // namespace quorvel::desktop_dictation
