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

  // Starts `argv`, in which "{fd}" (also inside an argument) stands for the descriptor of the
  // readiness line, and waits up to `limit` for that line. Returns the line (without its
  // newline), or none with error() set.
  std::optional<std::string> start(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
  // A later line the program writes to the same descriptor, or none (error() set) when none
  // comes within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  const std::string& error() const { return error_; }
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  int lines_fd_ = -1;
  std::string pending_;
  std::string name_;
  std::string error_;
};

}  // namespace quorvel::platform::testing
