#include "input/paste/paste_driver.h"

#include "input/paste/clipboard_log.h"
#include "input/paste/window_paste.h"

namespace quorvel::input {

namespace {

// Writes the text, waits, sends the keystroke; the keystroke's error, if any. Nothing tells
// whether the application pasted, so the text stays where it was put.
std::optional<std::string> timed_paste(const PasteServices& services, const PasteSettings& settings,
                                       const std::string& prepared, PasteChord chord,
                                       const std::shared_ptr<PasteClipboard>& primary) {
  if (auto error = services.clipboard->write_text(prepared)) return error;
  if (primary) {
    if (auto error = primary->write_text(prepared))
      kClipboardLog.warn("The text could not be put on PRIMARY: {}", *error);
  }
  if (settings.paste_delay_ms > 0) services.clock->sleep_for(std::chrono::milliseconds(settings.paste_delay_ms));
  if (!services.input || !services.input->keyboard) return "the synthetic keyboard input is not initialised";
  std::lock_guard lock(services.input->lock);
  return send_chord(*services.input->keyboard, chord, services.resolve_v, *services.clock, services.chord);
}

}  // namespace

PasteSettings PasteSettings::from(const settings::AppSettings& s) {
  return PasteSettings{s.append_trailing_space, s.paste_method, s.paste_delay_ms, s.clipboard_handling};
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
  return PasteMiss{"unconfirmed"};
}

}  // namespace quorvel::input
