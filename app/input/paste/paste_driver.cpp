#include "input/paste/paste_driver.h"

#include <algorithm>

#include "input/paste/clipboard_log.h"
#include "input/paste/window_paste.h"

namespace quorvel::input {

namespace {

constexpr std::uint64_t kMinimumRestoreDelayMs = 250;

std::optional<std::string> timed_paste(const PasteServices& services, const PasteSettings& settings,
                                       const std::string& prepared, PasteChord chord,
                                       const std::shared_ptr<PasteClipboard>& primary) {
  const SavedClipboard saved = services.clipboard->save();
  const SavedClipboard saved_primary = primary ? primary->save() : SavedClipboard{};
  const auto restore_delay = std::chrono::milliseconds(std::max(settings.paste_delay_after_ms, kMinimumRestoreDelayMs));
  if (auto error = services.clipboard->write_text(prepared)) return error;
  if (primary) {
    if (auto error = primary->write_text(prepared))
      kClipboardLog.warn("The text could not be put on PRIMARY: {}", *error);
  }
  if (settings.paste_delay_ms > 0) services.clock->sleep_for(std::chrono::milliseconds(settings.paste_delay_ms));

  std::optional<std::string> keystroke;
  if (!services.input || !services.input->keyboard) {
    keystroke = "the synthetic keyboard input is not initialised";
  } else {
    std::lock_guard lock(services.input->lock);
    keystroke = send_chord(*services.input->keyboard, chord, services.resolve_v, *services.clock, services.chord);
  }
  if (settings.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) return keystroke;
  services.clock->sleep_for(restore_delay);
  if (saved.holds_image()) kClipboardLog.info("Restoring image to clipboard");
  services.clipboard->restore(saved);
  if (primary) primary->restore(saved_primary);
  return keystroke;
}

}  // namespace

PasteSettings PasteSettings::from(const settings::AppSettings& s) {
  return PasteSettings{s.append_trailing_space, s.paste_method, s.paste_delay_ms, s.paste_delay_after_ms,
                       s.clipboard_handling};
}

std::string prepare_paste_text(const std::string& text, bool append_trailing_space) {
  return append_trailing_space ? text + " " : text;
}

std::optional<PasteMiss> paste_transcript(const PasteServices& services, const PasteSettings& settings,
                                          const std::string& text) {
  if (settings.paste_method == settings::PasteMethod::None) return PasteMiss{"paste_method_none"};
  const std::string prepared = prepare_paste_text(text, settings.append_trailing_space);

  const std::string window_class = services.focused_window_class ? services.focused_window_class() : std::string();
  WindowPaste paste = paste_for_window(settings.paste_method, window_class);
  if (paste.reads_primary && !services.primary) paste = {paste_chord_for(settings.paste_method), false};
  const std::shared_ptr<PasteClipboard> primary = paste.reads_primary ? services.primary : nullptr;
  const PasteChord chord = paste.chord;
  if (services.input && services.input->keyboard) {
    if (auto why = services.input->keyboard->ready()) return PasteMiss::failed(std::move(*why));
  }
  std::string unavailable = "no reliable paste";
  if (services.reliable) {
    const BeginOutcome outcome = services.reliable->begin(services.input, prepared, chord, services.resolve_v,
                                                             settings.clipboard_handling, primary);
    switch (outcome.kind) {
      case BeginOutcome::Kind::Sent:
        if (outcome.confirmation->wait_for_read()) return std::nullopt;
        kClipboardLog.warn("The application did not read the pasted text; it stays on the clipboard");
        // A terminal pastes with keys of its own, which the notice then names instead of Ctrl+V.
        return PasteMiss{terminal_paste(window_class) ? "terminal_not_read" : "not_read"};
      case BeginOutcome::Kind::ChordFailed:
        return PasteMiss::failed(outcome.error);
      case BeginOutcome::Kind::Unavailable:
        unavailable = outcome.error;
        break;
    }
  }
  kClipboardLog.warn("Reliable paste unavailable ({}); using timed clipboard paste", unavailable);
  if (auto error = timed_paste(services, settings, prepared, chord, primary)) return PasteMiss::failed(std::move(*error));
  return std::nullopt;
}

}  // namespace quorvel::input
