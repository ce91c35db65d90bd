#include "wayland/portal/portal_remote_keyboard.h"

#include <functional>

#include <fmt/format.h>

namespace quorvel::platform::wayland::portal {
namespace {

constexpr std::uint32_t kKeyboardDevice = 1;
// Kept until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kFirstVersionThatPersists = 2;

GVariant* options_with(const std::string& token, const std::function<void(GVariantBuilder&)>& more = {}) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(options);
  return g_variant_builder_end(&options);
}

// The answer of a request that must succeed, or why it did not.
std::optional<std::string> failed(const std::variant<PortalAnswer, std::string>& outcome, const char* step) {
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  const auto response = std::get<PortalAnswer>(outcome).response;
  if (response == 0) return std::nullopt;
  if (response == 1) return std::string(kDeclined);
  return fmt::format("the desktop portal could not {} ({})", step, response);
}

}  // namespace

std::variant<std::unique_ptr<PortalRemoteKeyboard>, std::string> PortalRemoteKeyboard::open(
    std::shared_ptr<PortalBus> bus, const std::string& restore_token, std::chrono::milliseconds answer_limit) {
  const std::uint32_t version = bus->interface_version(kRemoteDesktopInterface);
  if (version == 0) return std::string("the desktop portal offers no remote keyboard");
  const bool persists = version >= kFirstVersionThatPersists;
  const std::string session_token = bus->next_token();
  auto created = bus->request(
      kRemoteDesktopInterface, "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})", options_with(token, [&](GVariantBuilder& b) {
                               g_variant_builder_add(&b, "{sv}", "session_handle_token",
                                                     g_variant_new_string(session_token.c_str()));
                             }));
      },
      answer_limit);
  if (auto error = failed(created, "open a session")) return *error;
  const auto session = std::get<PortalAnswer>(created).text("session_handle");
  if (!session) return std::string("the desktop portal opened no session");
  std::unique_ptr<PortalRemoteKeyboard> keyboard(new PortalRemoteKeyboard(bus, *session));

  auto selected = bus->request(
      kRemoteDesktopInterface, "SelectDevices",
      [&](const std::string& token) {
        return g_variant_new("(o@a{sv})", session->c_str(), options_with(token, [&](GVariantBuilder& b) {
                               g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
                               if (!persists) return;
                               g_variant_builder_add(&b, "{sv}", "persist_mode",
                                                     g_variant_new_uint32(kPersistUntilRevoked));
                               if (!restore_token.empty())
                                 g_variant_builder_add(&b, "{sv}", "restore_token",
                                                       g_variant_new_string(restore_token.c_str()));
                             }));
      },
      answer_limit);
  if (auto error = failed(selected, "offer the keyboard")) return *error;
  auto started = bus->request(
      kRemoteDesktopInterface, "Start",
      [&](const std::string& token) { return g_variant_new("(os@a{sv})", session->c_str(), "", options_with(token)); },
      answer_limit);
  if (auto error = failed(started, "start remote input")) return *error;
  guint32 devices = 0;
  const auto& results = std::get<PortalAnswer>(started).results;
  if (!results || !g_variant_lookup(results.get(), "devices", "u", &devices) || !(devices & kKeyboardDevice))
    return std::string("the desktop did not grant the keyboard");
  if (persists) keyboard->restore_token_ = std::get<PortalAnswer>(started).text("restore_token").value_or("");
  return keyboard;
}

PortalRemoteKeyboard::PortalRemoteKeyboard(std::shared_ptr<PortalBus> bus, std::string session)
    : bus_(std::move(bus)), session_(std::move(session)) {}

PortalRemoteKeyboard::~PortalRemoteKeyboard() {
  bus_->call("org.freedesktop.portal.Session", "Close", nullptr, session_.c_str());
}

std::optional<std::string> PortalRemoteKeyboard::send(std::uint32_t keysym, bool pressed) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  auto reply = bus_->call(kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                          g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(keysym),
                                        pressed ? 1u : 0u));
  if (auto* error = std::get_if<std::string>(&reply)) return *error;
  return std::nullopt;
}

std::optional<std::string> PortalRemoteKeyboard::press(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? kControlL : kShiftL, true);
}

std::optional<std::string> PortalRemoteKeyboard::release(input::ChordModifier modifier) {
  return send(modifier == input::ChordModifier::Control ? kControlL : kShiftL, false);
}

std::optional<std::string> PortalRemoteKeyboard::click(std::uint32_t keysym) {
  if (auto error = send(keysym, true)) return error;
  return send(keysym, false);
}

std::optional<std::string> PortalRemoteKeyboard::release_key(std::uint32_t keysym) { return send(keysym, false); }

}  // namespace quorvel::platform::wayland::portal
