#include "wayland/wayland_desktop.h"

#include <cstdlib>
#include <string_view>

#include "core/clock.h"
#include "input/paste/paste_facilities.h"
#include "wayland/wayland_virtual_keyboard.h"

namespace quorvel::platform::wayland {
namespace {

// A desktop that tells nothing about its applications.
class UnknownWorkspace final : public input::ApplicationWorkspace {
 public:
  std::int32_t frontmost_pid() override { return 0; }
  bool is_running(std::int32_t) override { return false; }
  bool activate(std::int32_t) override { return false; }
  bool knows_applications() const override { return false; }
};

}  // namespace

bool is_wayland_session(const char* wayland_display, const char* session_type) {
  if (!wayland_display || !*wayland_display) return false;
  return !session_type || std::string_view(session_type) != "x11";
}

bool is_wayland_session() { return is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")); }

std::optional<FocusedToplevel> WaylandDesktop::focused() const {
  if (!toplevels) return std::nullopt;
  return toplevels->focused();
}

std::variant<std::shared_ptr<WaylandDesktop>, std::string> open_wayland_desktop(const core::AppHandle& app,
                                                                                const std::string& display_name,
                                                                                const std::string& bus_address) {
  if (auto managed = app.try_state<WaylandDesktop>()) return managed;
  auto connected = WaylandConnection::open(display_name);
  if (auto* error = std::get_if<std::string>(&connected)) return *error;
  auto desktop = std::make_shared<WaylandDesktop>();
  desktop->connection = std::get<0>(std::move(connected));
  auto bus = portal::PortalBus::open(bus_address);
  if (auto* opened = std::get_if<0>(&bus)) desktop->portal = std::move(*opened);
  auto toplevels = WaylandToplevels::open(desktop->connection);
  if (auto* opened = std::get_if<0>(&toplevels)) desktop->toplevels = std::move(*opened);
  app.manage(desktop);
  return desktop;
}

std::optional<std::string> install_wayland_paste_facilities(const core::AppHandle& app, const WaylandDesktop& desktop,
                                                            const WaylandPasteOptions& options) {
  if (app.try_state<input::PasteFacilities>()) return std::nullopt;
  auto opened = WaylandClipboard::open(desktop.connection, options.clipboard);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  std::shared_ptr<input::PasteClipboard> clipboard = std::get<0>(std::move(opened));
  const std::shared_ptr<core::Clock> clock = app.clock_ptr();
  auto reliable = std::make_shared<input::ReliablePaste>(
      clipboard, [app](std::function<void()> job) { return app.run_on_main_thread(std::move(job)); }, clock,
      options.reliable);
  input::PasteKeycodeResolver resolve_v = wayland_paste_v_key(app);
  std::function<std::string()> focused_window_class;
  if (desktop.toplevels) {
    focused_window_class = [toplevels = desktop.toplevels] {
      const auto front = toplevels->focused();
      return front ? front->app_id : std::string();
    };
  }
  // Terminals paste the primary selection with Shift+Insert; without it they get other keys.
  std::shared_ptr<input::PasteClipboard> primary;
  auto opened_primary = WaylandClipboard::open(desktop.connection, options.clipboard, WaylandClipboard::Selection::Primary);
  if (auto* made = std::get_if<0>(&opened_primary)) primary = std::move(*made);
  app.manage(std::make_shared<input::PasteFacilities>(input::PasteFacilities{
      std::move(clipboard), std::move(reliable), std::move(resolve_v), clock, std::move(focused_window_class),
      std::move(primary), desktop.toplevels ? nullptr : options.focused_target}));
  return std::nullopt;
}

input::PasteKeycodeResolver wayland_paste_v_key(const core::AppHandle& app) {
  // The synthetic keyboards bring their own layout (or type by keysym): their V never moves.
  return [app] {
    const auto input = app.try_state<input::KeyboardInputState>();
    return input && input->keyboard ? input->keyboard->fallback_v_keycode() : WaylandVirtualKeyboard::kV;
  };
}

std::variant<std::unique_ptr<input::SyntheticKeyboard>, std::string> open_wayland_synthetic_input(
    const WaylandDesktop& desktop) {
  auto virtual_keyboard = WaylandVirtualKeyboard::open(desktop.connection);
  if (auto* opened = std::get_if<0>(&virtual_keyboard)) return std::move(*opened);
  std::string why = "Wayland: " + std::get<std::string>(virtual_keyboard);
  if (!desktop.portal) return why + "; no session bus for the desktop portal";
  return std::make_unique<portal::DeferredRemoteKeyboard>(desktop.portal, desktop.remote_keyboard_grants);
}

std::optional<std::string> initialize_wayland_keyboard_input(const core::AppHandle& app, const WaylandDesktop& desktop) {
  if (app.try_state<input::KeyboardInputState>()) return std::nullopt;
  auto opened = open_wayland_synthetic_input(desktop);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto state = std::make_shared<input::KeyboardInputState>();
  state->keyboard = std::get<0>(std::move(opened));
  app.manage(std::move(state));
  return std::nullopt;
}

void install_wayland_workspace(const core::AppHandle& app, const WaylandDesktop& desktop) {
  if (app.try_state<input::ApplicationWorkspace>()) return;
  if (desktop.toplevels) {
    app.manage<input::ApplicationWorkspace>(desktop.toplevels);
  } else {
    app.manage<input::ApplicationWorkspace>(std::make_shared<UnknownWorkspace>());
  }
}

}  // namespace quorvel::platform::wayland
