#pragma once

// Start-up of pasting on X11: the clipboard owner with the reliable paste, and the synthetic
// keyboard input, each registered as shared state of the application.
//
//   if (auto error = install_x11_paste_facilities(app, "")) fail_startup(*error);
//   if (auto* error = std::get_if<std::string>(&initialize_x11_keyboard_input(app, ""))) warn(*error);
//   input::paste_transcript(app, "hello");

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app_handle.h"
#include "input/paste/reliable_paste.h"
#include "input/target/focused_target.h"
#include "x11/x11_clipboard.h"

namespace quorvel::platform::x11 {

struct X11PasteOptions {
  ClipboardTimings clipboard{};
  input::ReliablePasteTimings reliable{};
  // The V key of a keyboard that is not the X server's (XWayland's clipboard in a Wayland
  // session, where the keystrokes go through the compositor); absent: the layout's.
  input::PasteKeycodeResolver resolve_v{};
  // Where the X server names no window of the desktop's (a Wayland session's native windows):
  // the focused application as the accessibility bus tells it; absent elsewhere.
  std::shared_ptr<input::FocusedTargetSource> focused_target{};
};

// Opens the CLIPBOARD and PRIMARY owners on `display_name` (empty: DISPLAY) and registers
// PasteFacilities: those selections, a reliable paste whose finishes run on the application's
// main thread, the current layout's V key (the US key when it cannot be found) and the
// application's clock. Why a selection could not be opened, or none; nothing is registered on
// failure. Facilities that are registered already are kept.
std::optional<std::string> install_x11_paste_facilities(const core::AppHandle& app, const std::string& display_name,
                                                        const X11PasteOptions& options = {});

enum class KeyboardInputInit : std::uint8_t { Created, AlreadyInitialized };

// Registers KeyboardInputState with XTest input on `display_name` unless it exists already; why
// synthetic input is unavailable otherwise (no state is registered then, so pastes only copy).
std::variant<KeyboardInputInit, std::string> initialize_x11_keyboard_input(const core::AppHandle& app,
                                                                          const std::string& display_name);

}  // namespace quorvel::platform::x11
