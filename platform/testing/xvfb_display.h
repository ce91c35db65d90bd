#pragma once

// A private X server (Xvfb) for one test: started on a free display number (-displayfd), ready
// once it has written that number, killed when the object goes. It does not touch DISPLAY; tests
// give name() to the code under test.
//
//   XvfbDisplay x;
//   QUORVEL_START_XVFB_OR_SKIP(x);
//   open_something(x.name());

#include <optional>
#include <string>
#include <vector>

#include "testing/daemon_process.h"
#include "testing/prerequisites.h"

namespace quorvel::platform::testing {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts "Xvfb -displayfd N -nolisten tcp -screen 0 <screen>" plus `extra_arguments`. Why it
  // cannot run here, or none once the server accepts clients.
  std::optional<std::string> start(const std::string& screen = "1280x800x24",
                                   const std::vector<std::string>& extra_arguments = {});
  // The same with one screen per "WIDTHxHEIGHTxDEPTH" entry.
  std::optional<std::string> start_screens(const std::vector<std::string>& screens,
                                           const std::vector<std::string>& extra_arguments = {});
  // ":N"; empty before start().
  const std::string& name() const { return name_; }
  // Kills the server now; name() stays.
  void stop();

 private:
  DaemonProcess server_;
  std::string name_;
};

}  // namespace quorvel::platform::testing

// Starts `display` or ends the current test: skipped with the reason outside CI, failed under CI.
#define QUORVEL_START_XVFB_OR_SKIP(display, ...)                                  \
  do {                                                                            \
    if (auto quorvel_xvfb_failure = (display).start(__VA_ARGS__)) {               \
      QUORVEL_MISSING_PREREQUISITE("no private X server: " + *quorvel_xvfb_failure); \
    }                                                                             \
  } while (false)
