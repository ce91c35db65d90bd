#pragma once

// A start-up step that cannot go on. The set-up step stops there; the desktop start then writes
// the text to the log and the standard error, shuts down what already runs and exits non-zero.

#include <stdexcept>

namespace quorvel::shell::desktop_app {

class StartupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel::shell::desktop_app
