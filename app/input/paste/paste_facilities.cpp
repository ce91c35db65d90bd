#include "input/paste/paste_facilities.h"

#include "input/paste/paste_driver.h"
#include "settings/settings_store.h"

namespace quorvel::input {

std::optional<std::string> write_clipboard_text(const core::AppHandle& app, const std::string& text) {
  return app.state<PasteFacilities>()->clipboard->write_text(text);
}

std::optional<std::string> paste_transcript(const core::AppHandle& app, const std::string& text) {
  const auto facilities = app.state<PasteFacilities>();
  const auto input = app.try_state<KeyboardInputState>();
  PasteServices services;
  services.clipboard = facilities->clipboard;
  services.reliable = facilities->reliable.get();
  services.input = input.get();
  services.resolve_v = facilities->resolve_v;
  services.clock = facilities->clock;
  return input::paste_transcript(services, PasteSettings::from(settings::load_settings(app)), text);
}

}  // namespace quorvel::input
