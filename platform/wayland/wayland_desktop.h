#pragma once

// Start-up of the Wayland layers: which session runs, and the desktop's facilities registered
// as shared state of the application, each from what the compositor or the desktop portal
// offers: the clipboard (data control), the paste keystroke (the virtual keyboard, else the
// portal's remote keyboard, asked for at the first paste) and the focused window (foreign
// toplevels). What is not offered is left out, and its absence says why. Nothing here waits on
// the desktop portal.
//
//   if (is_wayland_session()) {
//     auto desktop = std::get<0>(open_wayland_desktop(app, "", ""));
//     if (auto error = install_wayland_paste_facilities(app, *desktop)) use_another_clipboard(*error);
//     install_wayland_workspace(app, *desktop);
//   }

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/app_handle.h"
#include "input/paste/reliable_paste.h"
#include "input/paste/synthetic_keyboard.h"
#include "input/target/focused_target.h"
#include "wayland/portal/deferred_remote_keyboard.h"
#include "wayland/portal/portal_bus.h"
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_toplevels.h"

namespace quorvel::platform::wayland {

// A Wayland session: WAYLAND_DISPLAY names a compositor and XDG_SESSION_TYPE does not say "x11".
bool is_wayland_session(const char* wayland_display, const char* session_type);
// The same, read from the environment.
bool is_wayland_session();

// Managed state: the compositor connection and what came with it.
struct WaylandDesktop {
  std::shared_ptr<WaylandConnection> connection;
  // The session bus the portal answers on; null without one.
  std::shared_ptr<portal::PortalBus> portal;
  // Null when the compositor does not announce its windows.
  std::shared_ptr<WaylandToplevels> toplevels;
  // Where the portal keyboard's grant is kept between runs; empty: nowhere.
  portal::RemoteKeyboardGrantStore remote_keyboard_grants;

  // The window with the keyboard focus; none when nothing tells.
  std::optional<FocusedToplevel> focused() const;
};

// Connects to `display_name` (empty: WAYLAND_DISPLAY) and the bus at `bus_address` (empty: the
// session bus; an unreachable bus only leaves the portal out), and manages the WaylandDesktop.
std::variant<std::shared_ptr<WaylandDesktop>, std::string> open_wayland_desktop(const core::AppHandle& app,
                                                                                const std::string& display_name,
                                                                                const std::string& bus_address);

struct WaylandPasteOptions {
  WaylandClipboardTimings clipboard{};
  input::ReliablePasteTimings reliable{};
  // Where the compositor does not announce its windows: the focused application as the
  // accessibility bus tells it.
  std::shared_ptr<input::FocusedTargetSource> focused_target{};
};

// Registers PasteFacilities on the compositor's clipboard (and its primary selection where it
// offers one) with a reliable paste whose finishes run on the main thread, the V key of the
// registered synthetic keyboard, and the focused window's application id for a terminal's paste
// (or, where the compositor does not announce its windows, the options' focused target). Why not
// (no data control), or none; registered ones are kept.
std::optional<std::string> install_wayland_paste_facilities(const core::AppHandle& app, const WaylandDesktop& desktop,
                                                            const WaylandPasteOptions& options = {});

// The V key of the registered synthetic keyboard (which brings its own layout, or types by
// keysym), for whichever clipboard the paste uses.
input::PasteKeycodeResolver wayland_paste_v_key(const core::AppHandle& app);

// The virtual keyboard where the compositor offers it, else the portal's remote keyboard (which
// asks the desktop at its first keystroke, not here); or "Wayland: " and why neither is there.
std::variant<std::unique_ptr<input::SyntheticKeyboard>, std::string> open_wayland_synthetic_input(
    const WaylandDesktop& desktop);

// Registers KeyboardInputState with open_wayland_synthetic_input unless it exists; why synthetic
// input is unavailable otherwise (pastes then only copy).
std::optional<std::string> initialize_wayland_keyboard_input(const core::AppHandle& app, const WaylandDesktop& desktop);

// Registers the application workspace: the foreign toplevels, or, where the compositor tells
// nothing, one in which no application is known (deliveries are then copied as "unknown").
void install_wayland_workspace(const core::AppHandle& app, const WaylandDesktop& desktop);

}  // namespace quorvel::platform::wayland
