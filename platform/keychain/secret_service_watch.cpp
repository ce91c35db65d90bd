#include "platform/keychain/secret_service_watch.h"

#include <gio/gio.h>

#include "core/log.h"
#include "platform/keychain/secret_service_reachability.h"

namespace quorvel::platform::keychain {

namespace {

constexpr core::log::Logger watch_log{"quorvel_lib::platform::keychain"};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

struct SecretServiceWatch::Subscriptions {
  GDBusConnection* bus = nullptr;
  std::function<void()> changed;
  guint owner = 0;
  guint service = 0;

  ~Subscriptions() {
    if (owner != 0) g_dbus_connection_signal_unsubscribe(bus, owner);
    if (service != 0) g_dbus_connection_signal_unsubscribe(bus, service);
    if (bus != nullptr) g_object_unref(bus);
  }
};

SecretServiceWatch::SecretServiceWatch(std::unique_ptr<Subscriptions> subscriptions)
    : subscriptions_(std::move(subscriptions)) {}

SecretServiceWatch::~SecretServiceWatch() = default;

std::unique_ptr<SecretServiceWatch> SecretServiceWatch::start(std::function<void()> changed) {
  if (!session_bus_known()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    watch_log.warn("Cannot watch the Secret Service: {}", error->message != nullptr ? error->message : "");
    g_error_free(error);
    return nullptr;
  }
  auto subscriptions = std::make_unique<Subscriptions>();
  subscriptions->bus = bus;
  subscriptions->changed = std::move(changed);
  gpointer data = &subscriptions->changed;
  subscriptions->owner = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kSecretServiceName, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, data, nullptr);
  subscriptions->service = g_dbus_connection_signal_subscribe(bus, kSecretServiceName, nullptr, nullptr, nullptr,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, data,
                                                              nullptr);
  return std::unique_ptr<SecretServiceWatch>(new SecretServiceWatch(std::move(subscriptions)));
}

}  // namespace quorvel::platform::keychain
