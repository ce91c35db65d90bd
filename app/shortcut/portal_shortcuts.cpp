#include "shortcut/portal_shortcuts.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>
#include <utility>

#include "actions/action_map.h"
#include "input/keys/hotkey.h"
#include "shortcut/shell_shortcut_text.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_dispatch.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/system_shortcuts_notice.h"

namespace quorvel::shortcut {
namespace {

using kestrin_keys::Key;
using kestrin_keys::Modifiers;
namespace portal = platform::wayland::portal;

// XKB keysym names of the keys whose display name is not one.
std::optional<std::string_view> keysym_name(Key key) {
  static const std::map<Key, std::string_view> kNames{
      {Key::Space, "space"},       {Key::Return, "Return"},         {Key::Tab, "Tab"},
      {Key::Escape, "Escape"},     {Key::Delete, "BackSpace"},      {Key::ForwardDelete, "Delete"},
      {Key::Insert, "Insert"},     {Key::Pause, "Pause"},           {Key::Home, "Home"},
      {Key::End, "End"},           {Key::PageUp, "Page_Up"},        {Key::PageDown, "Page_Down"},
      {Key::LeftArrow, "Left"},    {Key::RightArrow, "Right"},      {Key::UpArrow, "Up"},
      {Key::DownArrow, "Down"},    {Key::Minus, "minus"},           {Key::Equal, "equal"},
      {Key::LeftBracket, "bracketleft"}, {Key::RightBracket, "bracketright"}, {Key::Backslash, "backslash"},
      {Key::Semicolon, "semicolon"}, {Key::Quote, "apostrophe"},   {Key::Comma, "comma"},
      {Key::Period, "period"},     {Key::Slash, "slash"},           {Key::Grave, "grave"},
  };
  if (const auto found = kNames.find(key); found != kNames.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> key_trigger(Key key) {
  if (auto name = keysym_name(key)) return std::string(*name);
  const auto display = kestrin_keys::display_name(key);
  const bool letter = key >= Key::A && key <= Key::Z;
  const bool digit = key >= Key::Num0 && key <= Key::Num9;
  const bool function = key >= Key::F1 && key <= Key::F24;
  if (letter || digit) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(display[0]))));
  if (function) return std::string(display);
  return std::nullopt;
}

}  // namespace

std::variant<std::string, ShortcutError> portal_trigger(const std::string& text) {
  const auto parsed = kestrin_keys::parse_hotkey(text);
  if (!parsed) return ShortcutError(parsed.error().message());
  const auto& hotkey = parsed.value();
  if (hotkey.modifiers.intersects(Modifiers::FN)) return ShortcutError("the fn key cannot be part of a desktop shortcut");
  if (!hotkey.key) return ShortcutError("a desktop shortcut needs a key besides its modifiers");
  const auto key = key_trigger(*hotkey.key);
  if (!key) {
    return ShortcutError(fmt::format("the key {} cannot be part of a desktop shortcut",
                                     kestrin_keys::display_name(*hotkey.key)));
  }
  std::string trigger;
  const auto add = [&](std::uint32_t pair, std::string_view word) {
    if (hotkey.modifiers.intersects(pair)) trigger.append(word).append("+");
  };
  add(Modifiers::CTRL, "CTRL");
  add(Modifiers::OPT, "ALT");
  add(Modifiers::SHIFT, "SHIFT");
  add(Modifiers::CMD, "LOGO");
  return trigger + *key;
}

std::string no_portal_shortcuts_notice() {
  return "This desktop offers applications no global shortcuts. Bind the commands \"quorvel --toggle-transcription\", "
         "\"quorvel --toggle-post-process\" and \"quorvel --cancel\" to keys in the desktop's keyboard settings "
         "instead.";
}

std::string binding_command(const std::string& binding_id) {
  const char* flag = binding_id == actions::kTranscribeWithPostProcessBinding ? "--toggle-post-process"
                     : binding_id == actions::kCancelBinding                  ? "--cancel"
                                                                              : "--toggle-transcription";
  return fmt::format("quorvel {}", flag);
}

std::string no_portal_shortcuts_text(const std::string& binding_id) {
  return fmt::format(
      "This desktop offers applications no global shortcuts. Bind the command \"{}\" to a key in the "
      "desktop's keyboard settings instead.",
      binding_command(binding_id));
}

PortalShortcuts::PortalShortcuts(std::shared_ptr<portal::PortalGlobalShortcuts> service, ShortcutEventSink sink,
                                 BoundKeysSink bound_keys)
    : service_(std::move(service)),
      sink_(std::make_shared<const ShortcutEventSink>(std::move(sink))),
      bound_keys_(std::move(bound_keys)) {}

ShortcutError PortalShortcuts::validate_text(const std::string& text) const {
  return validate_shell_shortcut(text, [](const std::string& t) -> std::optional<std::string> {
    auto trigger = portal_trigger(t);
    if (auto* error = std::get_if<ShortcutError>(&trigger)) return *error;
    return std::nullopt;
  });
}

ShortcutError PortalShortcuts::register_binding(const settings::ShortcutBinding& binding) {
  const auto& text = binding.current_binding;
  if (!service_) {
    auto failure = no_portal_shortcuts_text(binding.id);
    kShortcutLog.warn("register_shell_shortcut: {}", failure);
    return failure;
  }
  if (auto error = validate_text(text)) {
    kShortcutLog.warn("register_shell_shortcut: invalid shortcut '{}': {}", text, *error);
    return error;
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, held] : texts_) {
      if (held == text || id == binding.id) {
        auto failure = fmt::format("Shortcut '{}' is already in use", text);
        kShortcutLog.warn("{}", failure);
        return failure;
      }
    }
  }
  const auto trigger = std::get<std::string>(portal_trigger(text));
  const std::string description = binding.name.empty() ? binding.id : binding.name;
  auto bound = service_->bind(binding.id, description, trigger,
                              [binding_id = binding.id, sink = sink_](bool pressed, const std::string& keys) {
                                kShortcutLog.debug("Portal shortcut event: binding={}, shortcut={}, state={}",
                                                   binding_id, keys, pressed ? "Pressed" : "Released");
                                (*sink)(binding_id, keys, pressed);
                              });
  if (auto* error = std::get_if<std::string>(&bound)) {
    auto failure = fmt::format("Couldn't register shortcut '{}': {}", text, *error);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  const auto& keys = std::get<portal::BoundShortcut>(bound);
  if (keys.trigger.empty()) {
    kShortcutLog.warn("The desktop bound no keys to shortcut '{}': they are to be bound in its shortcut settings "
                      "(the entry {}), or the command \"{}\" in its keyboard settings",
                      text, keys.desktop_entry, binding_command(binding.id));
  } else {
    kShortcutLog.info("Shortcut '{}' bound by the desktop as {}", text, keys.trigger);
  }
  {
    std::lock_guard lock(mutex_);
    texts_[binding.id] = text;
  }
  if (bound_keys_) bound_keys_(binding, keys);
  return std::nullopt;
}

ShortcutError PortalShortcuts::unregister_binding(const settings::ShortcutBinding& binding) {
  {
    std::lock_guard lock(mutex_);
    texts_.erase(binding.id);
  }
  if (!service_ || !service_->unbind(binding.id)) {
    auto failure = fmt::format("Failed to unregister shortcut '{}': it is not registered", binding.current_binding);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  return std::nullopt;
}

std::optional<std::string> open_portal_shortcuts(const core::AppHandle& app, std::shared_ptr<portal::PortalBus> bus,
                                                 portal::GlobalShortcutsTimings timings) {
  std::shared_ptr<portal::PortalGlobalShortcuts> service;
  std::optional<std::string> why;
  if (!bus) {
    why = "no session bus for the desktop portal";
  } else {
    auto opened = portal::PortalGlobalShortcuts::open(std::move(bus), timings);
    if (auto* error = std::get_if<std::string>(&opened)) {
      why = *error;
    } else {
      service = std::get<0>(std::move(opened));
    }
  }
  if (why) app.manage(std::make_shared<SystemShortcutsNotice>(SystemShortcutsNotice{no_portal_shortcuts_notice()}));
  app.manage<ShellShortcutBackend>(std::make_shared<PortalShortcuts>(
      std::move(service),
      [app](std::string_view id, std::string_view shortcut, bool pressed) { dispatch_shortcut(app, id, shortcut, pressed); },
      [app](const settings::ShortcutBinding& binding, const portal::BoundShortcut& keys) {
        if (keys.trigger.empty()) {
          note_keys_left_to_desktop(app, binding, keys.desktop_entry, binding_command(binding.id));
        } else {
          note_keys_given_by_desktop(app, binding.id);
        }
      }));
  return why;
}

}  // namespace quorvel::shortcut
