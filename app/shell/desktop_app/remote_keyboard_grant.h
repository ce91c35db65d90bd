#pragma once

// The desktop portal's restore token for the remote keyboard, kept in the platform keychain
// (never in a file: whoever holds it may type into the user's session without being asked).
// Without a reachable keychain nothing is kept, and the desktop asks once per run.

#include "core/app_handle.h"
#include "wayland/portal/deferred_remote_keyboard.h"

namespace quorvel::shell::desktop_app {

inline constexpr const char* kRemoteKeyboardGrantAccount = "wayland-remote-keyboard-restore-token";

// Reads and writes the registered Keychain at each use; empty functions are never returned.
platform::wayland::portal::RemoteKeyboardGrantStore keychain_remote_keyboard_grants(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
