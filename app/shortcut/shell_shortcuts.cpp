#include "shortcut/shell_shortcuts.h"

#include <fmt/format.h>

#include <variant>

#include "shortcut/shell_shortcut_text.h"
#include "shortcut/shortcut_dispatch.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/startup_bindings.h"

namespace quorvel::shortcut {

namespace {

using platform::x11::GlobalShortcut;
using platform::x11::ShortcutState;
using platform::x11::X11GlobalShortcuts;

void handle_shell_shortcut_event(const std::string& binding_id, const GlobalShortcut& stored,
                                 const ShortcutEventSink& sink, const GlobalShortcut& fired, ShortcutState state) {
  if (!(fired == stored)) return;
  const auto text = X11GlobalShortcuts::render(fired);
  const bool pressed = state == ShortcutState::Pressed;
  kShortcutLog.debug("Shell shortcut event: binding={}, shortcut={}, state={}", binding_id, text,
                     pressed ? "Pressed" : "Released");
  sink(binding_id, text, pressed);
}

}  // namespace

ShellShortcuts::ShellShortcuts(std::shared_ptr<X11GlobalShortcuts> service, ShortcutEventSink sink)
    : service_(std::move(service)), sink_(std::make_shared<const ShortcutEventSink>(std::move(sink))) {}

ShortcutError ShellShortcuts::validate_text(const std::string& text) const {
  return validate_shell_shortcut(text, [this](const std::string& t) -> std::optional<std::string> {
    auto parsed = service_->parse(t);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    return std::nullopt;
  });
}

ShortcutError ShellShortcuts::register_binding(const settings::ShortcutBinding& binding) {
  const auto& text = binding.current_binding;
  if (auto error = validate_text(text)) {
    kShortcutLog.warn("register_shell_shortcut: invalid shortcut '{}': {}", text, *error);
    return error;
  }
  auto parsed = service_->parse(text);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    auto failure = fmt::format("Failed to parse shortcut '{}': {}", text, *error);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  const auto shortcut = std::get<GlobalShortcut>(parsed);
  if (service_->is_registered(shortcut)) {
    auto failure = fmt::format("Shortcut '{}' is already in use", text);
    kShortcutLog.warn("{}", failure);
    return failure;
  }
  auto handler = [binding_id = binding.id, shortcut, sink = sink_](const GlobalShortcut& fired, ShortcutState state) {
    handle_shell_shortcut_event(binding_id, shortcut, *sink, fired, state);
  };
  if (auto error = service_->register_shortcut(shortcut, std::move(handler))) {
    auto failure = fmt::format("Couldn't register shortcut '{}': {}", text, *error);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  return std::nullopt;
}

ShortcutError ShellShortcuts::unregister_binding(const settings::ShortcutBinding& binding) {
  const auto& text = binding.current_binding;
  auto parsed = service_->parse(text);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    auto failure = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text, *error);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  if (auto error = service_->unregister_shortcut(std::get<GlobalShortcut>(parsed))) {
    auto failure = fmt::format("Failed to unregister shortcut '{}': {}", text, *error);
    kShortcutLog.error("{}", failure);
    return failure;
  }
  return std::nullopt;
}

std::optional<std::string> open_shell_shortcuts(const core::AppHandle& app, const std::string& display_name) {
  auto opened = X11GlobalShortcuts::open(display_name, [app](std::function<void()> call) {
    app.run_on_main_thread(std::move(call));
  });
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  app.manage<ShellShortcutBackend>(std::make_shared<ShellShortcuts>(
      std::shared_ptr<X11GlobalShortcuts>(std::move(std::get<0>(opened))),
      [app](std::string_view id, std::string_view shortcut, bool pressed) { dispatch_shortcut(app, id, shortcut, pressed); }));
  return std::nullopt;
}

ShortcutError register_shell_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding) {
  return app.state<ShellShortcutBackend>()->register_binding(binding);
}

ShortcutError unregister_shell_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding) {
  return app.state<ShellShortcutBackend>()->unregister_binding(binding);
}

void init_shell_shortcuts(const core::AppHandle& app) {
  register_startup_bindings(app, *app.state<ShellShortcutBackend>(), "shortcut");
}

}  // namespace quorvel::shortcut
