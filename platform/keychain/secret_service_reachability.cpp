#include "platform/keychain/secret_service_reachability.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>

namespace quorvel::platform::keychain {

namespace {

constexpr int kBusCallTimeoutMs = 2000;

using Connection = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>;
using Reply = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

std::string take_message(GError* error) {
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  return error->message != nullptr ? error->message : "unknown error";
}

// The bus daemon's answer to `method` with the service's name, or the error text.
std::variant<Reply, std::string> ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                                         const GVariantType* answer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, arguments, answer,
                                                G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return take_message(error);
  return Reply(reply, &g_variant_unref);
}

}  // namespace

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

std::optional<std::string> secret_service_unreachable_reason() {
  if (!session_bus_known()) return "no D-Bus session bus";
  GError* error = nullptr;
  Connection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_object_unref);
  if (!bus) return "cannot connect to the D-Bus session bus: " + take_message(error);

  auto owned = ask_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"));
  if (auto* failure = std::get_if<std::string>(&owned)) return "the session bus does not answer: " + *failure;
  gboolean has_owner = FALSE;
  g_variant_get(std::get<Reply>(owned).get(), "(b)", &has_owner);
  if (has_owner) return std::nullopt;

  auto listed = ask_bus(bus.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
  if (auto* failure = std::get_if<std::string>(&listed)) return "the session bus does not answer: " + *failure;
  GVariantIter* names = nullptr;
  g_variant_get(std::get<Reply>(listed).get(), "(as)", &names);
  bool activatable = false;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == kSecretServiceName) activatable = true;
  }
  g_variant_iter_free(names);
  if (activatable) return std::nullopt;
  return "no Secret Service (such as gnome-keyring or KWallet) runs on the session bus";
}

}  // namespace quorvel::platform::keychain
