#pragma once

// A restart a page asked for, kept in the shared state: the run ends as a quit does, and once the
// usual shutdown is done and the single-instance socket released, the program runs again with
// its own command line.

#include <atomic>

namespace quorvel::shell::desktop_app {

class RestartRequest {
 public:
  void request() { requested_ = true; }
  bool requested() const { return requested_; }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace quorvel::shell::desktop_app
