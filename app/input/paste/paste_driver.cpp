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

// The focused window as far as the desktop tells, and how it pastes.
struct Aim {
  enum class Kind : std::uint8_t { Application, Terminal, Unnamed };
  WindowPaste paste;
  Kind kind;
  // The target's text, where the accessibility bus shows it.
  std::shared_ptr<TargetText> text;
};

Aim aim_at_focus(const PasteServices& services, settings::PasteMethod method) {
  const std::string window_class = services.focused_window_class ? services.focused_window_class() : std::string();
  if (!window_class.empty() || !services.focused_target) {
    return {paste_for_window(method, window_class),
            terminal_paste(window_class) ? Aim::Kind::Terminal : Aim::Kind::Application, nullptr};
  }
  if (auto target = services.focused_target->focused()) {
    const bool terminal = is_terminal(*target);
    kClipboardLog.info("The focused application is {}{}", target->application, terminal ? ", a terminal" : "");
    return {paste_for_application(method, *target), terminal ? Aim::Kind::Terminal : Aim::Kind::Application,
            std::move(target->text)};
  }
  kClipboardLog.info("Nothing names the focused window; pasting with the keys that paste in any window");
  return {paste_for_unnamed_window(method), Aim::Kind::Unnamed, nullptr};
}

// The reason of a paste the target did not take; a terminal's and an unnamed window's notices
// name other keys.
PasteMiss not_read(Aim::Kind kind) {
  switch (kind) {
    case Aim::Kind::Terminal:
      return PasteMiss{"terminal_not_read"};
    case Aim::Kind::Unnamed:
      return PasteMiss{"unnamed_window_not_read"};
    case Aim::Kind::Application:
      break;
  }
  return PasteMiss{"not_read"};
}

// Whether `text` moves away from `before` within the wait.
bool text_changed(const PasteServices& services, TargetText& text, const std::optional<TextMark>& before) {
  const auto deadline = services.clock->now() + services.target_text_wait;
  while (true) {
    const auto now_mark = text.mark();
    if (!now_mark) return false;
    if (now_mark != before) return true;
    if (services.clock->now() >= deadline) return false;
    services.clock->sleep_for(services.target_text_poll);
  }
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

  Aim aim = aim_at_focus(services, settings.paste_method);
  WindowPaste& paste = aim.paste;
  // Without a PRIMARY owner a chord that pastes it would paste old text: the method's instead.
  if (paste.reads_primary && !services.primary) paste = {paste_chord_for(settings.paste_method), false};
  const std::shared_ptr<PasteClipboard> primary = paste.reads_primary ? services.primary : nullptr;
  const PasteChord chord = paste.chord;
  if (services.input && services.input->keyboard) {
    if (auto why = services.input->keyboard->ready()) return PasteMiss::failed(std::move(*why));
  }
  // Taken once the keyboard is ready, as close to the keystroke as it can be.
  const std::optional<TextMark> text_before = aim.text ? aim.text->mark() : std::nullopt;
  if (!text_before) aim.text.reset();
  std::string unavailable = "no reliable paste";
  if (services.reliable) {
    const BeginOutcome outcome = services.reliable->begin(services.input, prepared, chord, services.resolve_v,
                                                             settings.clipboard_handling, primary, aim.text != nullptr);
    switch (outcome.kind) {
      case BeginOutcome::Kind::Sent:
        if (outcome.confirmation->wait_for_read()) {
          if (!aim.text || !outcome.confirmation->reader_unknown()) return std::nullopt;
          const bool arrived = text_changed(services, *aim.text, text_before);
          outcome.confirmation->judged_by_target(arrived);
          if (arrived) return std::nullopt;
          kClipboardLog.warn(
              "A program read the pasted text, but the focused application's text did not change: it did not take "
              "the paste; the text stays on the clipboard");
          return not_read(aim.kind);
        }
        kClipboardLog.warn("The application did not read the pasted text; it stays on the clipboard");
        // A terminal pastes with keys of its own, which the notice then names instead of Ctrl+V.
        return not_read(aim.kind);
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
