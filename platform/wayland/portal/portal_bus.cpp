#include "wayland/portal/portal_bus.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

namespace quorvel::platform::wayland::portal {
namespace {

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void deliver_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
  (*static_cast<PortalBus::SignalHandler*>(data))(parameters);
}

void forget_handler(gpointer data) { delete static_cast<PortalBus::SignalHandler*>(data); }

}  // namespace

Variant adopt(GVariant* value) {
  if (!value) return nullptr;
  return Variant(g_variant_ref_sink(value), g_variant_unref);
}

std::optional<std::string> PortalAnswer::text(const char* key) const {
  if (!results) return std::nullopt;
  const gchar* value = nullptr;
  if (!g_variant_lookup(results.get(), key, "&s", &value)) return std::nullopt;
  return std::string(value);
}

std::variant<std::shared_ptr<PortalBus>, std::string> PortalBus::open(const std::string& address,
                                                                     std::chrono::milliseconds call_limit) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (address.empty()) {
    // A connection of our own: its signals go to our thread, whatever the process's default does.
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) return "No session bus: " + error_text(error);
    connection = g_dbus_connection_new_for_address_sync(
        session, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(session);
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!connection) return "Cannot reach the session bus: " + error_text(error);
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::shared_ptr<PortalBus>(new PortalBus(connection, call_limit));
}

PortalBus::PortalBus(GDBusConnection* connection, std::chrono::milliseconds call_limit)
    : connection_(connection),
      call_limit_(call_limit),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  std::string sender = g_dbus_connection_get_unique_name(connection_);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  sender_path_ = sender;
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

PortalBus::~PortalBus() {
  on_bus_thread([&] { g_main_loop_quit(loop_); });
  thread_.join();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Subscriptions left over hand their handlers back as the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void PortalBus::on_bus_thread(const std::function<void()>& job) {
  struct Call {
    const std::function<void()>* job;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } call{&job, {}, {}, false};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto& c = *static_cast<Call*>(data);
        (*c.job)();
        std::lock_guard lock(c.mutex);
        c.done = true;
        c.done_changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done_changed.wait(lock, [&] { return call.done; });
}

std::string PortalBus::next_token() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("quorvel{}", ++counter);
}

unsigned PortalBus::subscribe(const char* interface, const char* name, SignalHandler handler) {
  unsigned id = 0;
  auto* stored = new SignalHandler(std::move(handler));
  on_bus_thread([&] {
    id = g_dbus_connection_signal_subscribe(connection_, kPortalName, interface, name, nullptr, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, deliver_signal, stored, forget_handler);
  });
  return id;
}

void PortalBus::unsubscribe(unsigned id) {
  on_bus_thread([&] { g_dbus_connection_signal_unsubscribe(connection_, id); });
}

std::variant<Variant, std::string> PortalBus::call(const char* interface, const char* method, GVariant* parameters,
                                                   const char* object_path) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, kPortalName, object_path, interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(call_limit_.count()), nullptr, &error);
  if (!reply) return error_text(error);
  return adopt(reply);
}

std::uint32_t PortalBus::interface_version(const char* interface) {
  auto reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"));
  auto* value = std::get_if<Variant>(&reply);
  if (!value) return 0;
  GVariant* inner = nullptr;
  g_variant_get(value->get(), "(v)", &inner);
  const std::uint32_t version = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  return version;
}

struct PortalBus::Waiting {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<PortalAnswer> answer;
  bool ended = false;
};

void PortalBus::end_requests() {
  std::lock_guard lock(waiting_mutex_);
  ended_ = true;
  for (const auto& entry : waiting_) {
    if (const auto waiting = entry.lock()) {
      std::lock_guard waiting_lock(waiting->mutex);
      waiting->ended = true;
      waiting->answered.notify_all();
    }
  }
  waiting_.clear();
}

std::variant<PortalAnswer, std::string> PortalBus::request(const char* interface, const char* method,
                                                           const ParameterBuilder& parameters,
                                                           std::chrono::milliseconds limit) {
  const std::string token = next_token();
  const std::string path = fmt::format("{}/request/{}/{}", kPortalPath, sender_path_, token);
  auto waiting = std::make_shared<Waiting>();
  {
    std::lock_guard lock(waiting_mutex_);
    if (ended_) return fmt::format("{} was not asked: the application is closing", method);
    std::erase_if(waiting_, [](const std::weak_ptr<Waiting>& entry) { return entry.expired(); });
    waiting_.push_back(waiting);
  }
  unsigned id = 0;
  auto* handler = new SignalHandler([waiting](GVariant* values) {
    PortalAnswer answer;
    GVariant* results = nullptr;
    g_variant_get(values, "(u@a{sv})", &answer.response, &results);
    answer.results = adopt(results);
    std::lock_guard lock(waiting->mutex);
    waiting->answer = std::move(answer);
    waiting->answered.notify_all();
  });
  on_bus_thread([&] {
    id = g_dbus_connection_signal_subscribe(connection_, kPortalName, "org.freedesktop.portal.Request", "Response",
                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, deliver_signal,
                                            handler, forget_handler);
  });
  // The match rule is added by hand, so that it is in place before the call goes out.
  const std::string rule = fmt::format(
      "type='signal',sender='{}',interface='org.freedesktop.portal.Request',member='Response',path='{}'", kPortalName,
      path);
  {
    GError* error = nullptr;
    GVariant* added = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!added) {
      unsubscribe(id);
      return "Cannot watch the portal's answer: " + error_text(error);
    }
    g_variant_unref(added);
  }
  auto remove_match = [&] {
    GVariant* removed = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RemoveMatch",
                                                    g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    5000, nullptr, nullptr);
    if (removed) g_variant_unref(removed);
    unsubscribe(id);
  };
  auto reply = call(interface, method, parameters(token));
  if (auto* error = std::get_if<std::string>(&reply)) {
    remove_match();
    return fmt::format("{} failed: {}", method, *error);
  }
  std::unique_lock lock(waiting->mutex);
  waiting->answered.wait_for(lock, limit, [&] { return waiting->answer.has_value() || waiting->ended; });
  auto answer = std::move(waiting->answer);
  const bool ended = waiting->ended;
  lock.unlock();
  remove_match();
  if (answer) return std::move(*answer);
  if (ended) return fmt::format("The answer to {} was not awaited: the application is closing", method);
  return fmt::format("The desktop portal did not answer {} in time", method);
}

}  // namespace quorvel::platform::wayland::portal
