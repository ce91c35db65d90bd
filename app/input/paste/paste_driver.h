#pragma once

// Puts a text into the focused application through the clipboard and a paste keystroke: the
// reliable paste first, the timed clipboard paste when that cannot be set up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "input/paste/paste_clipboard.h"
#include "input/paste/paste_miss.h"
#include "input/paste/reliable_paste.h"
#include "input/target/focused_target.h"
#include "settings/app_settings.h"

namespace quorvel::input {

struct PasteSettings {
  bool append_trailing_space = false;
  settings::PasteMethod paste_method = settings::PasteMethod::CtrlV;
  // The wait between writing the clipboard and the keystroke, in the timed paste.
  std::uint64_t paste_delay_ms = 60;
  // copy_to_clipboard: the text stays on the clipboard after the paste.
  settings::ClipboardHandling clipboard_handling = settings::ClipboardHandling::DontModify;

  static PasteSettings from(const settings::AppSettings& s);
};

struct PasteServices {
  std::shared_ptr<PasteClipboard> clipboard;
  // The PRIMARY selection, for windows that paste it; absent: such windows get the paste
  // method's chord, which pastes CLIPBOARD.
  std::shared_ptr<PasteClipboard> primary;
  ReliablePaste* reliable = nullptr;
  // Absent until synthetic input has been set up.
  KeyboardInputState* input = nullptr;
  PasteKeycodeResolver resolve_v;
  // The WM_CLASS class of the focused window, which picks a terminal's paste; absent or empty:
  // the paste method's chord.
  std::function<std::string()> focused_window_class;
  // Where the compositor names no window (an empty class), the focused application as the
  // accessibility bus names it; a window nothing names then gets paste_for_unnamed_window.
  // Absent: an empty class gets the paste method's chord.
  std::shared_ptr<FocusedTargetSource> focused_target;
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  ChordTimings chord;
  // How long after an unknown reader's read the target's text may take to show the paste, and
  // how often it is looked at.
  std::chrono::milliseconds target_text_wait{1500};
  std::chrono::milliseconds target_text_poll{20};
};

// The text to paste: with `append_trailing_space`, followed by exactly one added space.
std::string prepare_paste_text(const std::string& text, bool append_trailing_space);

// Nothing when the application read the pasted text; else why it did not reach the application,
// or "unconfirmed" when the timed paste sent the keystroke but nothing can tell whether the
// application pasted (its text stays on the clipboard). A keyboard not ready to type fails the
// paste before the clipboard is touched. A read by a reader the clipboard cannot name counts only
// when the focused application's text, where the accessibility bus shows it, changed after it.
// Blocks up to the reliable paste's read wait and the target's text wait. Paste method "none"
// sends nothing and touches no clipboard.
std::optional<PasteMiss> paste_transcript(const PasteServices& services, const PasteSettings& settings,
                                            const std::string& text);

}  // namespace quorvel::input
