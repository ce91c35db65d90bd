#pragma once

// Pasting from anywhere that holds the application handle: the clipboard owner and the reliable
// paste, registered together as shared state at start-up, with the synthetic keyboard input
// (KeyboardInputState) registered once it works.
//
//   app.manage(std::make_shared<PasteFacilities>(PasteFacilities{clipboard, reliable, resolve_v}));
//   if (auto error = paste_transcript(app, text)) leave_on_clipboard(text);

#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "input/paste/paste_chord.h"
#include "input/paste/paste_clipboard.h"
#include "input/paste/reliable_paste.h"

namespace quorvel::input {

struct PasteFacilities {
  std::shared_ptr<PasteClipboard> clipboard;
  std::shared_ptr<ReliablePaste> reliable;
  PasteKeycodeResolver resolve_v;
  // The clock of the timed paste's waits and the keystroke's hold.
  std::shared_ptr<core::Clock> clock = core::Clock::system();
};

// Writes plain text to the clipboard; "Failed to write to clipboard: {}" on failure. The
// facilities must be registered (their absence stops the program).
std::optional<std::string> write_clipboard_text(const core::AppHandle& app, const std::string& text);

// Pastes `text` into the focused application with the paste settings as stored now.
std::optional<std::string> paste_transcript(const core::AppHandle& app, const std::string& text);

}  // namespace quorvel::input
