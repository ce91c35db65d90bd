#include "wayland/portal/portal_global_shortcuts.h"

#include <fmt/format.h>

#include <cctype>

namespace quorvel::platform::wayland::portal {
namespace {

std::string refusal(const char* step, std::uint32_t response) {
  return response == 1 ? std::string("the shortcut was declined in the desktop's dialog")
                       : fmt::format("the desktop portal could not {} ({})", step, response);
}

void close_session(PortalBus& bus, const std::string& session) {
  bus.call("org.freedesktop.portal.Session", "Close", nullptr, session.c_str());
}

// The trigger the desktop reports for `id` among a session's or BindShortcuts' results, or none.
std::optional<std::string> bound_trigger(const PortalAnswer& answer, const std::string& id) {
  if (!answer.results) return std::nullopt;
  GVariant* shortcuts = g_variant_lookup_value(answer.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!shortcuts) return std::nullopt;
  std::optional<std::string> trigger;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* shortcut_id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &shortcut_id, &properties)) {
    if (id == shortcut_id) {
      const gchar* description = nullptr;
      trigger = g_variant_lookup(properties, "trigger_description", "&s", &description) ? description : "";
    }
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);
  return trigger;
}

// The session's token, the same in every run: Plasma names the shortcuts' entry in System
// Settings after it (the portal tells it no application id), and keeps the keys a person gives it.
std::string session_token(const std::string& id) {
  std::string token = "quorvel_";
  for (const char c : id) token += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return token;
}

}  // namespace

std::variant<std::shared_ptr<PortalGlobalShortcuts>, std::string> PortalGlobalShortcuts::open(
    std::shared_ptr<PortalBus> bus, GlobalShortcutsTimings timings) {
  if (bus->interface_version(kGlobalShortcutsInterface) == 0)
    return std::string("the desktop portal offers no global shortcuts");
  std::shared_ptr<PortalGlobalShortcuts> shortcuts(new PortalGlobalShortcuts(std::move(bus), timings));
  std::weak_ptr<PortalGlobalShortcuts> weak = shortcuts;
  shortcuts->activated_ = shortcuts->bus_->subscribe(kGlobalShortcutsInterface, "Activated", [weak](GVariant* p) {
    if (auto self = weak.lock()) self->deliver(p, true);
  });
  shortcuts->deactivated_ = shortcuts->bus_->subscribe(kGlobalShortcutsInterface, "Deactivated", [weak](GVariant* p) {
    if (auto self = weak.lock()) self->deliver(p, false);
  });
  return shortcuts;
}

PortalGlobalShortcuts::PortalGlobalShortcuts(std::shared_ptr<PortalBus> bus, GlobalShortcutsTimings timings)
    : bus_(std::move(bus)), timings_(timings) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  bus_->unsubscribe(activated_);
  bus_->unsubscribe(deactivated_);
  for (const auto& [id, binding] : bound_) close_session(*bus_, binding.session);
}

void PortalGlobalShortcuts::deliver(GVariant* parameters, bool pressed) {
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  guint64 timestamp = 0;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
  g_variant_unref(options);
  std::shared_ptr<Handler> handler;
  std::string trigger;
  {
    std::lock_guard lock(mutex_);
    const auto found = bound_.find(id);
    if (found == bound_.end() || found->second.session != session) return;
    handler = found->second.handler;
    trigger = found->second.trigger;
  }
  (*handler)(pressed, trigger);
}

std::variant<BoundShortcut, std::string> PortalGlobalShortcuts::bind(const std::string& id,
                                                                   const std::string& description,
                                                                   const std::string& preferred_trigger,
                                                                   Handler handler) {
  if (is_bound(id)) return fmt::format("the shortcut {} is bound already", id);
  const std::string token = session_token(id);
  const auto shortcut_list = [&] {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(preferred_trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &properties);
    return g_variant_builder_end(&shortcuts);
  };
  // The shortcut goes with the session too: Plasma 5.27's portal binds what the session brings,
  // with the preferred keys and without a dialog, and its BindShortcuts binds nothing but opens
  // System Settings. Portals that bind only in BindShortcuts ignore the option.
  auto created = bus_->request(
      kGlobalShortcutsInterface, "CreateSession",
      [&](const std::string& request_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
        return g_variant_new("(a{sv})", &options);
      },
      timings_.answer_limit);
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  const auto& session_answer = std::get<PortalAnswer>(created);
  if (session_answer.response != 0) return refusal("open a session", session_answer.response);
  const auto session = session_answer.text("session_handle");
  if (!session) return std::string("the desktop portal opened no session");

  auto described = bound_trigger(session_answer, id);
  if (!described) {
    auto bound = bus_->request(
        kGlobalShortcutsInterface, "BindShortcuts",
        [&](const std::string& request_token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request_token.c_str()));
          return g_variant_new("(o@a(sa{sv})sa{sv})", session->c_str(), shortcut_list(), "", &options);
        },
        timings_.answer_limit);
    std::optional<std::string> failure;
    if (auto* error = std::get_if<std::string>(&bound)) {
      failure = *error;
    } else if (const auto& answer = std::get<PortalAnswer>(bound); answer.response != 0) {
      failure = refusal("bind the shortcut", answer.response);
    } else {
      described = bound_trigger(answer, id);
    }
    if (failure) {
      close_session(*bus_, *session);
      return *failure;
    }
  }
  // A shortcut the desktop took without keys stays bound: the person gives it keys in the
  // desktop's settings, and its presses arrive from then on.
  const std::string trigger = described.value_or("");
  std::lock_guard lock(mutex_);
  bound_[id] = Binding{*session, trigger, std::make_shared<Handler>(std::move(handler))};
  return BoundShortcut{trigger, token};
}

bool PortalGlobalShortcuts::unbind(const std::string& id) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    const auto found = bound_.find(id);
    if (found == bound_.end()) return false;
    session = found->second.session;
    bound_.erase(found);
  }
  close_session(*bus_, session);
  return true;
}

bool PortalGlobalShortcuts::is_bound(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return bound_.count(id) > 0;
}

}  // namespace quorvel::platform::wayland::portal
