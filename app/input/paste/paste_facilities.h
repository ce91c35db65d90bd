#pragma once

// Pasting from anywhere that holds the application handle: the clipboard owner and the reliable
// paste, registered together as shared state at start-up, with the synthetic keyboard input
// (KeyboardInputState) registered once it works.
//
//   app.manage(std::make_shared<PasteFacilities>(PasteFacilities{clipboard, reliable, resolve_v}));
//   if (auto miss = paste_transcript(app, text)) leave_on_clipboard(text, miss->reason);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "input/paste/paste_chord.h"
#include "input/paste/paste_clipboard.h"
#include "input/paste/paste_miss.h"
#include "input/paste/reliable_paste.h"
#include "input/target/focused_target.h"

namespace quorvel::input {

struct PasteFacilities {
  std::shared_ptr<PasteClipboard> clipboard;
  std::shared_ptr<ReliablePaste> reliable;
  PasteKeycodeResolver resolve_v;
  // The clock of the timed paste's waits and the keystroke's hold.
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  // The focused window's WM_CLASS class, which picks a terminal's paste; may be absent.
  std::function<std::string()> focused_window_class{};
  // The PRIMARY selection, for terminals that paste it; may be absent.
  std::shared_ptr<PasteClipboard> primary{};
  // Where the compositor names no focused window: the focused application as the accessibility
  // bus tells it; absent elsewhere.
  std::shared_ptr<FocusedTargetSource> focused_target{};
};

// Writes plain text to the clipboard; "Failed to write to clipboard: {}" on failure, also when
// no clipboard could be opened at start-up.
std::optional<std::string> write_clipboard_text(const core::AppHandle& app, const std::string& text);

// Pastes `text` into the focused application with the paste settings as stored now; a failed
// paste when no clipboard could be opened at start-up.
std::optional<PasteMiss> paste_transcript(const core::AppHandle& app, const std::string& text);

}  // namespace quorvel::input
