#pragma once

// Whether a Secret Service can answer on this session, found without starting anything: no
// D-Bus session bus is launched (GLib would otherwise fork dbus-launch for every lookup when no
// bus address is known), and the service counts when its name is owned or activatable.

#include <optional>
#include <string>

namespace quorvel::platform::keychain {

// The bus name of the Secret Service.
inline constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

// Whether the session bus's address is known without launching a bus: set in the environment,
// or the per-user bus socket that GLib uses when the variable is unset.
bool session_bus_known();

// Why no Secret Service can answer, or none when one can.
std::optional<std::string> secret_service_unreachable_reason();

}  // namespace quorvel::platform::keychain
