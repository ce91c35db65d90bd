#include "shortcut/binding_changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "actions/action_map.h"
#include "core/command_registry.h"
#include "settings/defaults.h"
#include "settings/settings_store.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/shortcut_services.h"

namespace quorvel::shortcut {

namespace {

namespace json = core::json;

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void restore_previous_binding(const core::AppHandle& app, const settings::ShortcutBinding& previous) {
  if (auto error = active_backend(app).register_binding(previous)) {
    kShortcutLog.error("Failed to restore previous binding '{}' ({}): {}", previous.id, previous.current_binding,
                       *error);
    note_refused_binding(app, previous, *error);
  } else {
    note_registered_binding(app, previous.id);
  }
}

// Combinations offered in place of a refused one, in order; the first is the default.
constexpr const char* kFreeBindingCandidates[] = {"ctrl+alt+space", "ctrl+shift+space", "ctrl+alt+shift+space",
                                                  "ctrl+alt+d",     "ctrl+shift+d",     "ctrl+alt+r"};

std::string platform_default(const core::AppHandle& app, const settings::ShortcutBinding& stored) {
  const auto defaults = settings::get_default_settings(app.state<settings::SettingsContext>()->env).bindings;
  const auto found = defaults.find(stored.id);
  return found != defaults.end() ? found->second.default_binding : stored.default_binding;
}

BindingResponse refused(std::string text) {
  kShortcutLog.error("change_binding error: {}", text);
  return {false, std::nullopt, std::move(text)};
}

}  // namespace

json::Json binding_json(const settings::ShortcutBinding& binding) {
  json::Json out = json::Json::object();
  out["id"] = binding.id;
  out["name"] = binding.name;
  out["description"] = binding.description;
  out["default_binding"] = binding.default_binding;
  out["current_binding"] = binding.current_binding;
  return out;
}

json::Json to_json(const BindingResponse& response) {
  json::Json out = json::Json::object();
  out["success"] = response.success;
  out["binding"] = response.binding ? binding_json(*response.binding) : json::Json(nullptr);
  out["error"] = response.error ? json::Json(*response.error) : json::Json(nullptr);
  return out;
}

ShortcutError validate_binding_text(const core::AppHandle& app, const std::string& text,
                                    settings::KeyboardImplementation implementation) {
  return app.state<ShortcutServices>()->backends.select(implementation).validate_text(text);
}

BindingResponse apply_binding_change(const core::AppHandle& app, const std::string& id, const std::string& text) {
  if (blank(text)) throw core::CommandFailure("Binding cannot be empty");
  const auto settings = settings::load_settings(app);
  const auto implementation = settings.keyboard_implementation;
  std::optional<settings::ShortcutBinding> found;
  if (const auto stored = settings.bindings.find(id); stored != settings.bindings.end()) {
    found = stored->second;
  } else {
    const auto defaults = settings::get_default_settings(app.state<settings::SettingsContext>()->env).bindings;
    if (const auto fallback = defaults.find(id); fallback != defaults.end()) {
      kShortcutLog.warn("Binding '{}' not found in settings, creating from defaults", id);
      found = fallback->second;
    }
  }
  if (!found) {
    auto error = fmt::format("Binding with id '{}' not found in defaults", id);
    kShortcutLog.warn("change_binding error: {}", error);
    return {false, std::nullopt, std::move(error)};
  }

  auto updated = *found;
  updated.current_binding = text;
  if (id == actions::kCancelBinding) {
    // Registered only while a dictation runs, but checked now so that a text the back end cannot
    // take is refused here rather than at every dictation.
    if (auto error = validate_binding_text(app, text, implementation)) {
      kShortcutLog.warn("change_binding validation error: {}", *error);
      throw core::CommandFailure(*error);
    }
    settings::update_settings(app, [&](settings::AppSettings& s) { s.bindings[id] = updated; });
    check_secure_input(app);
    return {true, updated, std::nullopt};
  }

  auto& backend = app.state<ShortcutServices>()->backends.select(implementation);
  const auto& previous = *found;
  if (auto error = backend.unregister_binding(previous)) {
    kShortcutLog.error("change_binding error: {}", fmt::format("Failed to unregister shortcut: {}", *error));
  }
  if (auto error = validate_binding_text(app, text, implementation)) {
    kShortcutLog.warn("change_binding validation error: {}", *error);
    restore_previous_binding(app, previous);
    throw core::CommandFailure(*error);
  }
  if (auto error = backend.register_binding(updated)) {
    auto response = refused(fmt::format("Failed to register shortcut: {}", *error));
    restore_previous_binding(app, previous);
    return response;
  }
  settings::update_settings(app, [&](settings::AppSettings& s) { s.bindings[id] = updated; });
  note_registered_binding(app, id);
  check_secure_input(app);
  return {true, updated, std::nullopt};
}

BindingResponse change_to_free_binding(const core::AppHandle& app, const std::string& id) {
  const auto settings = settings::load_settings(app);
  if (!settings.bindings.contains(id)) throw core::CommandFailure(fmt::format("Binding with id '{}' not found", id));
  // Registered only while a dictation runs, so nothing here tells whether a combination is free.
  if (id == actions::kCancelBinding) throw core::CommandFailure("The cancel shortcut has no free combination to take");
  std::optional<std::string> last_refusal;
  for (const char* candidate : kFreeBindingCandidates) {
    const bool taken_by_us = std::any_of(settings.bindings.begin(), settings.bindings.end(), [&](const auto& entry) {
      return entry.second.current_binding == candidate;
    });
    if (taken_by_us) continue;
    try {
      auto response = apply_binding_change(app, id, candidate);
      if (response.success) return response;
      last_refusal = response.error;
    } catch (const core::CommandFailure& failure) {
      last_refusal = failure.what();  // a text this back end cannot take: the next one
    }
  }
  auto error = fmt::format("No free shortcut was found for '{}'{}", id,
                           last_refusal ? fmt::format(" ({})", *last_refusal) : std::string());
  kShortcutLog.error("change_to_free_binding error: {}", error);
  return {false, std::nullopt, std::move(error)};
}

BindingResponse reset_binding(const core::AppHandle& app, const std::string& id) {
  const auto settings = settings::load_settings(app);
  const auto found = settings.bindings.find(id);
  if (found == settings.bindings.end()) throw core::CommandFailure(fmt::format("Binding with id '{}' not found", id));
  auto response = apply_binding_change(app, id, platform_default(app, found->second));
  if (response.success || id == actions::kCancelBinding) return response;
  kShortcutLog.warn("The default shortcut of '{}' is not free ({}); taking a free one", id,
                    response.error.value_or(""));
  auto free = change_to_free_binding(app, id);
  return free.success ? free : response;
}

void suspend_all_shortcuts(const core::AppHandle& app) {
  const auto settings = settings::load_settings(app);
  auto& backend = app.state<ShortcutServices>()->backends.select(settings.keyboard_implementation);
  for (const auto& [id, binding] : settings.bindings) {
    if (id == actions::kCancelBinding) continue;
    if (auto error = backend.unregister_binding(binding)) {
      kShortcutLog.debug("suspend_all_shortcuts: could not unregister '{}': {}", id, *error);
    }
  }
}

void resume_all_shortcuts(const core::AppHandle& app) {
  const auto settings = settings::load_settings(app);
  auto& backend = app.state<ShortcutServices>()->backends.select(settings.keyboard_implementation);
  for (const auto& [id, binding] : settings.bindings) {
    if (id == actions::kCancelBinding) continue;
    if (id == actions::kTranscribeWithPostProcessBinding && !settings.post_process_enabled) continue;
    if (auto error = backend.register_binding(binding)) {
      kShortcutLog.debug("resume_all_shortcuts: could not register '{}': {}", id, *error);
      note_refused_binding(app, binding, *error);
    } else {
      note_registered_binding(app, id);
    }
  }
}

}  // namespace quorvel::shortcut
