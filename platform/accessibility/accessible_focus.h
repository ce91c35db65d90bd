#pragma once

// The focused application and object as the desktop's accessibility bus (AT-SPI) tells them, as
// a screen reader finds them: of the applications on the bus, the one whose window is active,
// and in that window the object with the focus (by the window's Collection search, else a
// bounded walk of its shown objects). Every question goes over a connection of its own with a
// bounded time, on the asking thread; the bus is reached at the first question, and again after
// it was gone. Applications that are not on the bus (Qt's unless assistive tools are on, most GPU
// terminals) leave the answer empty.
//
//   AccessibleFocus focus;
//   if (auto target = focus.focused()) log(target->application, target->terminal);

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/target/focused_target.h"

namespace quorvel::platform::accessibility {

struct AccessibleFocusTimings {
  // One question's limit, and the whole search's.
  std::chrono::milliseconds call_limit{250};
  std::chrono::milliseconds search_limit{800};
  // The walk of a window without a Collection search looks at this many objects at most.
  int walk_limit = 400;
};

class AccessibleFocus final : public input::FocusedTargetSource {
 public:
  // `session_bus_address`: the session bus whose accessibility bus is asked; empty: the
  // environment's.
  explicit AccessibleFocus(std::string session_bus_address = {}, AccessibleFocusTimings timings = {});
  ~AccessibleFocus() override;
  AccessibleFocus(const AccessibleFocus&) = delete;
  AccessibleFocus& operator=(const AccessibleFocus&) = delete;

  std::optional<input::FocusedTarget> focused() override;

 private:
  // The accessibility bus, connected now if it was not; null when it cannot be reached.
  std::shared_ptr<GDBusConnection> bus();

  std::string session_bus_address_;
  AccessibleFocusTimings timings_;
  std::mutex mutex_;
  std::shared_ptr<GDBusConnection> bus_;
};

}  // namespace quorvel::platform::accessibility
