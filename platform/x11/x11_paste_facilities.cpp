#include "x11/x11_paste_facilities.h"

#include <memory>
#include <utility>

#include "input/paste/paste_facilities.h"
#include "input/paste/paste_keycode.h"
#include "input/paste/synthetic_keyboard.h"
#include "x11/x11_frontmost_window.h"
#include "x11/x11_synthetic_keyboard.h"

namespace quorvel::platform::x11 {

std::optional<std::string> install_x11_paste_facilities(const core::AppHandle& app, const std::string& display_name,
                                                        const X11PasteOptions& options) {
  if (app.try_state<input::PasteFacilities>()) return std::nullopt;
  auto opened = X11Clipboard::open(display_name, options.clipboard);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  std::shared_ptr<input::PasteClipboard> clipboard = std::move(std::get<0>(opened));
  auto opened_primary = X11Clipboard::open(display_name, options.clipboard, "PRIMARY");
  if (auto* error = std::get_if<std::string>(&opened_primary)) return *error;
  std::shared_ptr<input::PasteClipboard> primary = std::move(std::get<0>(opened_primary));

  const std::shared_ptr<core::Clock> clock = app.clock_ptr();
  auto reliable = std::make_shared<input::ReliablePaste>(
      clipboard, [app](std::function<void()> job) { return app.run_on_main_thread(std::move(job)); }, clock,
      options.reliable);
  // The lookup has its own connection, so it runs on the pasting thread.
  const input::MainThreadAccess here{.is_main_thread = [] { return true; }, .post = {}};
  input::PasteKeycodeResolver resolve_v = options.resolve_v;
  if (!resolve_v) {
    resolve_v = [display_name, here, clock] {
      return input::resolve_paste_keycode([display_name] { return lookup_layout_v_keycode(display_name); }, here,
                                          X11SyntheticKeyboard::kUsVKeycode, {.clock = clock});
    };
  }
  auto focused_window_class = [display_name] {
    const auto front = frontmost_application(display_name);
    return front ? front->window_class : std::string();
  };
  app.manage(std::make_shared<input::PasteFacilities>(input::PasteFacilities{
      std::move(clipboard), std::move(reliable), std::move(resolve_v), clock, std::move(focused_window_class),
      std::move(primary), options.focused_target}));
  return std::nullopt;
}

std::variant<KeyboardInputInit, std::string> initialize_x11_keyboard_input(const core::AppHandle& app,
                                                                          const std::string& display_name) {
  if (app.try_state<input::KeyboardInputState>()) return KeyboardInputInit::AlreadyInitialized;
  auto opened = X11SyntheticKeyboard::open(display_name);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto state = std::make_shared<input::KeyboardInputState>();
  state->keyboard = std::move(std::get<0>(opened));
  if (!app.manage(std::move(state))) return KeyboardInputInit::AlreadyInitialized;
  return KeyboardInputInit::Created;
}

}  // namespace quorvel::platform::x11
