#include "shell/desktop_app/desktop_facilities.h"

#include <chrono>
#include <string>
#include <variant>

#include "accessibility/accessible_focus.h"
#include "commands/path_opener.h"
#include "commands/portable_mode_state.h"
#include "input/paste/synthetic_input_opener.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/remote_keyboard_grant.h"
#include "shell/portable_mode.h"
#include "wayland/wayland_desktop.h"
#include "x11/x11_paste_facilities.h"
#include "x11/x11_synthetic_keyboard.h"
#include "x11/x11_workspace.h"

namespace quorvel::shell::desktop_app {
namespace {

// How long a paste through XWayland's clipboard waits for the compositor to take the new text
// over before the keystroke (GNOME's takes a few milliseconds).
constexpr std::chrono::milliseconds kMirrorLimit{500};

void install_x11_facilities(const core::AppHandle& app) {
  if (const auto error = platform::x11::install_x11_paste_facilities(app, "")) {
    kAppLog.error("Pasting is not available: {}", *error);
  }
  app.manage(std::make_shared<input::SyntheticInputOpener>(
      input::SyntheticInputOpener{[] { return platform::x11::open_synthetic_input_system(""); }}));
  const auto keyboard = platform::x11::initialize_x11_keyboard_input(app, "");
  if (const auto* error = std::get_if<std::string>(&keyboard)) {
    kAppLog.warn("Synthetic key input is not available, pastes only copy: {}", *error);
  }
  if (const auto error = platform::x11::install_x11_workspace(app, "")) {
    kAppLog.warn("The running applications cannot be followed: {}", *error);
  }
}

void install_wayland_facilities(const core::AppHandle& app, std::shared_ptr<platform::wayland::WaylandDesktop> desktop) {
  namespace wl = platform::wayland;
  // Where the compositor names no focused window (GNOME, KDE), the accessibility bus may.
  std::shared_ptr<input::FocusedTargetSource> focused_target;
  if (!desktop->toplevels) focused_target = std::make_shared<platform::accessibility::AccessibleFocus>();
  if (const auto error = wl::install_wayland_paste_facilities(app, *desktop, {.focused_target = focused_target})) {
    // XWayland's clipboard, which the compositor hands on to native windows (GNOME does).
    kAppLog.warn("The compositor's clipboard is not available ({}); using the X11 clipboard", *error);
    if (const auto x11_error = platform::x11::install_x11_paste_facilities(
            app, "", {.clipboard = {.mirror_limit = kMirrorLimit},
                      .resolve_v = wl::wayland_paste_v_key(app),
                      .focused_target = focused_target})) {
      kAppLog.error("Pasting is not available: {}", *x11_error);
    }
  }
  desktop->remote_keyboard_grants = keychain_remote_keyboard_grants(app);
  app.manage(std::make_shared<input::SyntheticInputOpener>(
      input::SyntheticInputOpener{[desktop] { return wl::open_wayland_synthetic_input(*desktop); }}));
  if (const auto error = wl::initialize_wayland_keyboard_input(app, *desktop)) {
    kAppLog.warn("Synthetic key input is not available, pastes only copy: {}", *error);
  }
  if (!desktop->toplevels) {
    kAppLog.info("The compositor does not tell which window has the focus: a paste counts once the window reads it");
  }
  wl::install_wayland_workspace(app, *desktop);
}

}  // namespace

void open_session_desktop(const core::AppHandle& app) {
  if (!platform::wayland::is_wayland_session()) return;
  auto opened = platform::wayland::open_wayland_desktop(app, "", "");
  if (const auto* error = std::get_if<std::string>(&opened)) {
    kAppLog.error("The Wayland session cannot be reached, using the X11 layers: {}", *error);
    return;
  }
  kAppLog.info("Wayland session: using the compositor's and the desktop portal's facilities");
}

void install_desktop_facilities(const core::AppHandle& app) {
  if (auto desktop = app.try_state<platform::wayland::WaylandDesktop>()) {
    install_wayland_facilities(app, std::move(desktop));
  } else {
    install_x11_facilities(app);
  }
  app.manage<commands::PathOpener>(std::make_shared<commands::ProgramPathOpener>());
  app.manage(std::make_shared<commands::PortableModeState>(commands::PortableModeState{detect_portable_mode()}));
}

}  // namespace quorvel::shell::desktop_app
