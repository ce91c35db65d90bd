#pragma once

// SIGUSR1 and SIGUSR2 as calls on a listener thread. The handlers only mark the signal pending
// and write a wake-up byte to a socket pair; the thread then reports each pending signal once, in
// ascending number (a signal delivered several times in between is reported once). While the
// listener lives neither signal ends the process. A failed read of the socket pair is logged
// and the listener starts over on a new pair instead of going deaf.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quorvel::signals {

struct UserSignalOptions {
  std::function<void(int signal)> on_signal;
  // Reads the wake-up socket; replaceable to exercise read failures.
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
};

class UserSignalListener {
 public:
  // Installs the handlers and starts the thread; the error text when that fails. One listener at
  // a time per process.
  static std::variant<std::unique_ptr<UserSignalListener>, std::string> start(UserSignalOptions options);
  // Stops the thread and restores the default handlers.
  ~UserSignalListener();
  UserSignalListener(const UserSignalListener&) = delete;
  UserSignalListener& operator=(const UserSignalListener&) = delete;

  struct State;
  explicit UserSignalListener(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// "SIGUSR1", "SIGUSR2", or the number.
std::string signal_name(int signal);

}  // namespace quorvel::signals
