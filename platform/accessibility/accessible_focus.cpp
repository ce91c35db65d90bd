#include "accessibility/accessible_focus.h"

#include <cstdint>
#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"

namespace quorvel::platform::accessibility {
namespace {

constexpr core::log::Logger kFocusLog{"quorvel_lib::accessibility"};

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// AT-SPI's state bits and roles.
constexpr int kStateActive = 1;
constexpr int kStateFocused = 12;
constexpr int kStateShowing = 25;
constexpr std::uint32_t kRoleTerminal = 60;
// The Collection's match and sort kinds.
constexpr std::int32_t kMatchAll = 1;
constexpr std::uint32_t kSortCanonical = 1;

using Variant = std::shared_ptr<GVariant>;

Variant adopt(GVariant* value) {
  if (!value) return nullptr;
  return Variant(value, g_variant_unref);
}

struct Object {
  std::string bus_name;
  std::string path;
};

// The questions of one search, each bounded by what is left of the search's time.
class Asker {
 public:
  Asker(std::shared_ptr<GDBusConnection> bus, const AccessibleFocusTimings& timings)
      : bus_(std::move(bus)), timings_(timings), deadline_(std::chrono::steady_clock::now() + timings.search_limit) {}

  bool out_of_time() const { return std::chrono::steady_clock::now() >= deadline_; }

  // The reply of `method`, or null (`failed` set when the callee answered with an error or not
  // at all).
  Variant call(const Object& object, const char* interface, const char* method, GVariant* parameters,
               const char* reply_type, bool* failed = nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    const auto limit = std::min(left, timings_.call_limit);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), object.bus_name.c_str(), object.path.c_str(), interface,
                                                  method, parameters, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()),
                                                  nullptr, &error);
    if (error) {
      if (failed) *failed = true;
      g_error_free(error);
    }
    return adopt(reply);
  }

  std::vector<Object> children(const Object& object) {
    const Variant reply = call(object, kAccessible, "GetChildren", nullptr, "(a(so))");
    return objects(reply);
  }

  // The object's states as a bit set; none when it cannot be read.
  std::optional<std::uint64_t> states(const Object& object) {
    const Variant reply = call(object, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariantIter* words = nullptr;
    g_variant_get(reply.get(), "(au)", &words);
    std::uint64_t bits = 0;
    std::uint32_t word = 0;
    for (int i = 0; i < 2 && g_variant_iter_next(words, "u", &word); ++i) bits |= std::uint64_t{word} << (32 * i);
    g_variant_iter_free(words);
    return bits;
  }

  std::optional<std::uint32_t> role(const Object& object) {
    const Variant reply = call(object, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    std::uint32_t role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  bool offers(const Object& object, const char* interface) {
    const Variant reply = call(object, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) found = found || std::string_view(name) == interface;
    g_variant_iter_free(names);
    return found;
  }

  Variant property(const Object& object, const char* interface, const char* name) {
    const Variant reply = call(object, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return adopt(value);
  }

  // The window's focused object by its Collection search; none when it has none, `failed` when
  // the search failed (Qt's windows offer none).
  std::optional<Object> collection_focus(const Object& window, bool& failed) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", std::int32_t{1} << kStateFocused);
    g_variant_builder_add(&states, "i", std::int32_t{0});
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, nullptr, kMatchAll, nullptr, kMatchAll,
                                   nullptr, kMatchAll, FALSE);
    const Variant reply = call(window, kCollection, "GetMatches",
                               g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, 1, TRUE), "(a(so))",
                               &failed);
    const auto found = objects(reply);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // The focused object among the window's shown objects, walked breadth first.
  std::optional<Object> walked_focus(const Object& window) {
    std::deque<Object> queue{window};
    int looked_at = 0;
    while (!queue.empty() && looked_at < timings_.walk_limit && !out_of_time()) {
      const Object object = std::move(queue.front());
      queue.pop_front();
      ++looked_at;
      const auto bits = states(object);
      if (!bits) continue;
      if (*bits & (std::uint64_t{1} << kStateFocused)) return object;
      if (!(*bits & (std::uint64_t{1} << kStateShowing))) continue;
      for (Object& child : children(object)) queue.push_back(std::move(child));
    }
    return std::nullopt;
  }

 private:
  static std::vector<Object> objects(const Variant& reply) {
    std::vector<Object> found;
    if (!reply) return found;
    GVariantIter* entries = nullptr;
    g_variant_get(reply.get(), "(a(so))", &entries);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(entries, "(&s&o)", &name, &path)) found.push_back({name, path});
    g_variant_iter_free(entries);
    return found;
  }

  std::shared_ptr<GDBusConnection> bus_;
  AccessibleFocusTimings timings_;
  std::chrono::steady_clock::time_point deadline_;
};

// The text of the focused object, read through the same bus.
class AccessibleText final : public input::TargetText {
 public:
  AccessibleText(std::shared_ptr<GDBusConnection> bus, Object object, AccessibleFocusTimings timings)
      : bus_(std::move(bus)), object_(std::move(object)), timings_(timings) {}

  std::optional<input::TextMark> mark() override {
    AccessibleFocusTimings one_read = timings_;
    one_read.search_limit = 2 * timings_.call_limit;
    Asker asker(bus_, one_read);
    const Variant characters = asker.property(object_, kText, "CharacterCount");
    const Variant caret = asker.property(object_, kText, "CaretOffset");
    if (!characters || !caret || !g_variant_is_of_type(characters.get(), G_VARIANT_TYPE_INT32) ||
        !g_variant_is_of_type(caret.get(), G_VARIANT_TYPE_INT32))
      return std::nullopt;
    return input::TextMark{g_variant_get_int32(characters.get()), g_variant_get_int32(caret.get())};
  }

 private:
  std::shared_ptr<GDBusConnection> bus_;
  Object object_;
  AccessibleFocusTimings timings_;
};

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GDBusConnection* connect(const char* address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

}  // namespace

AccessibleFocus::AccessibleFocus(std::string session_bus_address, AccessibleFocusTimings timings)
    : session_bus_address_(std::move(session_bus_address)), timings_(timings) {}

AccessibleFocus::~AccessibleFocus() = default;

std::shared_ptr<GDBusConnection> AccessibleFocus::bus() {
  std::lock_guard lock(mutex_);
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return bus_;
  bus_.reset();
  GError* error = nullptr;
  std::string session = session_bus_address_;
  if (session.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!found) {
      kFocusLog.info("No session bus, so no accessibility bus: {}", error_text(error));
      return nullptr;
    }
    session = found;
    g_free(found);
  }
  GDBusConnection* session_bus = connect(session.c_str(), &error);
  if (!session_bus) {
    kFocusLog.info("The session bus cannot be reached: {}", error_text(error));
    return nullptr;
  }
  // The desktop's accessibility bus is a bus of its own, whose address the session bus tells.
  GVariant* reply = g_dbus_connection_call_sync(session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(timings_.search_limit.count()), nullptr, &error);
  g_dbus_connection_close_sync(session_bus, nullptr, nullptr);
  g_object_unref(session_bus);
  if (!reply) {
    kFocusLog.info("The desktop has no accessibility bus: {}", error_text(error));
    return nullptr;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  GDBusConnection* connection = connect(address, &error);
  g_variant_unref(reply);
  if (!connection) {
    kFocusLog.info("The accessibility bus cannot be reached: {}", error_text(error));
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus_ = std::shared_ptr<GDBusConnection>(connection, [](GDBusConnection* c) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  });
  return bus_;
}

std::optional<input::FocusedTarget> AccessibleFocus::focused() {
  const auto connection = bus();
  if (!connection) return std::nullopt;
  Asker asker(connection, timings_);
  struct Found {
    Object application;
    Object object;
  };
  std::vector<Found> found;
  for (const Object& application : asker.children({kRegistry, kRootPath})) {
    for (const Object& window : asker.children(application)) {
      const auto bits = asker.states(window);
      if (!bits || !(*bits & (std::uint64_t{1} << kStateActive))) continue;
      bool failed = false;
      auto object = asker.collection_focus(window, failed);
      if (!object && failed) object = asker.walked_focus(window);
      if (object) found.push_back({application, std::move(*object)});
    }
    if (asker.out_of_time()) {
      kFocusLog.info("The accessibility bus did not tell the focused application in time");
      return std::nullopt;
    }
  }
  // Two applications each with a focused object in an active window: neither can be trusted.
  if (found.size() != 1) return std::nullopt;
  const Found& focus = found.front();
  input::FocusedTarget target;
  if (const Variant name = asker.property(focus.application, kAccessible, "Name");
      name && g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING)) {
    target.application = g_variant_get_string(name.get(), nullptr);
  }
  target.terminal = asker.role(focus.object) == kRoleTerminal;
  if (asker.offers(focus.object, kText)) target.text = std::make_shared<AccessibleText>(connection, focus.object, timings_);
  return target;
}

}  // namespace quorvel::platform::accessibility
