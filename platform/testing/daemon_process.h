#pragma once

// A background program that announces its readiness by writing a line to a file descriptor it is
// given (Xvfb's -displayfd, dbus-daemon's --print-address). Destroying it ends the program.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::testing {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts `argv`, in which "{fd}" (also inside an argument) stands for the descriptor of the readiness line, and waits up
  // to `limit` for that line. Returns the line (without its newline), or none with error() set.
  std::optional<std::string> start(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
  const std::string& error() const { return error_; }
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace quorvel::platform::testing
