#include "input/paste/paste_facilities.h"

#include "input/paste/paste_driver.h"
#include "settings/settings_store.h"

namespace quorvel::input {

namespace {

constexpr const char* kNoClipboard = "the clipboard is not available";

}  // namespace

std::optional<std::string> write_clipboard_text(const core::AppHandle& app, const std::string& text) {
  const auto facilities = app.try_state<PasteFacilities>();
  if (!facilities) return std::string("Failed to write to clipboard: ") + kNoClipboard;
  return facilities->clipboard->write_text(text);
}

std::optional<PasteMiss> paste_transcript(const core::AppHandle& app, const std::string& text) {
  const auto facilities = app.try_state<PasteFacilities>();
  if (!facilities) return PasteMiss::failed(kNoClipboard);
  const auto input = app.try_state<KeyboardInputState>();
  PasteServices services;
  services.clipboard = facilities->clipboard;
  services.primary = facilities->primary;
  services.reliable = facilities->reliable.get();
  services.input = input.get();
  services.resolve_v = facilities->resolve_v;
  services.focused_window_class = facilities->focused_window_class;
  services.focused_target = facilities->focused_target;
  services.clock = facilities->clock;
  return input::paste_transcript(services, PasteSettings::from(settings::load_settings(app)), text);
}

}  // namespace quorvel::input
