#pragma once

// A Secret Service of the test's own: a private D-Bus session bus (or a bus the caller started)
// and an unlocked gnome-keyring on it, in a fresh folder. While the object lives, DBUS_SESSION_BUS_ADDRESS points this process
// (and the programs it starts, such as secret-tool) at that bus. GLib keeps its first session-bus
// connection for the life of the process, so a test binary starts one of these at most.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/testing/scoped_env.h"

namespace quorvel::platform::keychain::testing {

class PrivateSecretService {
 public:
  PrivateSecretService() = default;
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  // Returns why it cannot run here, or nothing once the keyring answers on the bus: its own bus,
  // or the one at `bus_address`.
  std::optional<std::string> start(std::optional<std::string> bus_address = std::nullopt);

  const std::string& bus_address() const { return address_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  // A bus of its own in the folder; why it did not start, or none.
  std::optional<std::string> start_bus(const std::string& log);

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::unique_ptr<audio::testing::ScopedEnv> bus_env_;
};

// Runs a program with `input` on its standard input; its standard output, or none on failure.
std::optional<std::string> run_with_input(const std::vector<std::string>& argv, const std::string& input);

}  // namespace quorvel::platform::keychain::testing
