#pragma once

// One running instance per user. The first launch listens on a Unix socket in the user's runtime
// folder; a later launch connects, hands over its arguments and working folder, waits for the
// acknowledgement and ends. Each peer is served on a thread of its own. Only peers of the same user are heard (SO_PEERCRED); a frame that is
// malformed, too long or too slow is dropped and logged, and the listener goes on. A socket left
// by an instance that died is replaced. A lock file makes two simultaneous first launches agree
// on one primary.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "instance/launch_frame.h"

namespace quorvel::instance {

struct SingleInstanceOptions {
  std::filesystem::path socket_path;
  // Called once per accepted launch, one at a time, before the launch is acknowledged.
  std::function<void(const Launch&)> on_launch;
  std::size_t max_frame_bytes = 64 * 1024;
  // How long a connected peer may take to send its frame, and a later launch to be acknowledged.
  std::chrono::milliseconds io_timeout{2000};
};

// The socket path for `identifier`: $XDG_RUNTIME_DIR/<identifier>.instance, or, without a runtime
// folder, /tmp/<identifier>-<uid>/instance in a folder of mode 0700 that this user owns. Fails
// when that folder is not safe to use.
std::optional<std::filesystem::path> default_socket_path(const std::string& identifier, std::string* error);

class Primary {
 public:
  ~Primary();  // stops listening and removes the socket
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;
  const std::filesystem::path& socket_path() const;

  struct State;
  explicit Primary(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

struct Forwarded {};  // a running instance took the launch

struct Failed {
  std::string error;
};

using Acquired = std::variant<std::unique_ptr<Primary>, Forwarded, Failed>;

// Becomes the primary, or forwards `launch` to the running one.
Acquired acquire_single_instance(const SingleInstanceOptions& options, const Launch& launch);

}  // namespace quorvel::instance
