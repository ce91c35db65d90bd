#pragma once

// What the Wayland tests share: one compositor and bus for the whole test process, the text
// field window, and the clipboard as wl-clipboard's tools see it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "private_compositor.h"
#include "test_portal.h"
#include "testing/command.h"
#include "testing/daemon_process.h"

namespace quorvel::platform::wayland::testing {

// Started at the first call; the reason it could not be, or none.
std::optional<std::string> shared_compositor_failure();
PrivateCompositor& shared_compositor();

// The clipboard as another client reads it ("" when it holds no text).
std::string paste_with_wl_paste();
// Another client takes the clipboard with `text`.
bool copy_with_wl_copy(const std::string& text);

// The GTK text field on the compositor.
class TextField {
 public:
  // Why it did not show, or none.
  std::optional<std::string> start();
  // Waits for a report line starting with `prefix`; the line, or none after `limit`.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit);
  // The last "text:" line's content seen so far, reading what has come within `limit`.
  std::string text_after(std::chrono::milliseconds limit);
  void stop() { process_.stop(); }

 private:
  platform::testing::DaemonProcess process_;
  std::string last_text_;
};

}  // namespace quorvel::platform::wayland::testing
