#include "settings/settings_migrations.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "settings/settings_log.h"

namespace quorvel::settings {

namespace json = core::json;

namespace {

bool absent(const json::Json& stored, const char* key) {
  return !stored.is_object() || stored.empty() || !stored.contains(key);
}

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> stored_unsigned(const json::Json& stored, const char* key) {
  if (absent(stored, key)) return std::nullopt;
  const auto& value = stored.at(key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

bool migrate_schema_version(AppSettings& settings, const json::Json& stored) {
  bool changed = false;
  const std::uint64_t version = stored_unsigned(stored, "settings_schema_version").value_or(0);
  if (version < kCurrentSettingsSchemaVersion) {
    if (version == 0) {
      const auto old_index = stored_unsigned(stored, "zelcor_gpu_device");
      if (old_index && *old_index > 0 && *old_index < (std::uint64_t{1} << 63)) {
        settings.zelcor_accelerator = ZelcorAcceleratorSetting::Auto;
      }
    }
    settings.zelcor_gpu_device = std::nullopt;
    settings.settings_schema_version = kCurrentSettingsSchemaVersion;
    changed = true;
  }
  if (settings.zelcor_accelerator == ZelcorAcceleratorSetting::Gpu && !settings.zelcor_gpu_device) {
    settings.zelcor_accelerator = ZelcorAcceleratorSetting::Auto;
    changed = true;
  }
  return changed;
}

}  // namespace

bool apply_settings_migrations(AppSettings& settings, const json::Json& stored) {
  bool changed = false;
  if (absent(stored, "onboarding_completed")) {
    settings.onboarding_completed = !settings.selected_model.empty();
    changed = true;
  }
  if (absent(stored, "whats_new_last_seen_version")) {
    settings.whats_new_last_seen_version.clear();
    changed = true;
  }
  if (absent(stored, "shortcut_activation") && !absent(stored, "push_to_talk") && stored.at("push_to_talk").is_boolean()) {
    settings.shortcut_activation =
        stored.at("push_to_talk").get<bool>() ? ShortcutActivation::PushToTalk : ShortcutActivation::Toggle;
    changed = true;
  }
  if (absent(stored, "chinese_script")) {
    if (settings.selected_language == "zh-Hans") {
      settings.chinese_script = ChineseScript::Simplified;
      settings.selected_language = "zh";
    } else if (settings.selected_language == "zh-Hant") {
      settings.chinese_script = ChineseScript::Traditional;
      settings.selected_language = "zh";
    } else {
      settings.chinese_script = ChineseScript::AsTranscribed;
    }
    changed = true;
  }
  changed |= migrate_schema_version(settings, stored);
  if (absent(stored, "overlay_style")) {
    const bool hidden = !absent(stored, "overlay_position") && stored.at("overlay_position") == "none";
    settings.overlay_style = hidden ? OverlayStyle::None : OverlayStyle::Live;
    changed = true;
  }
  return changed;
}

bool lacks_computed_keys(const json::Json& stored) {
  return absent(stored, "install_id") || absent(stored, "app_language");
}

bool add_missing_bindings(AppSettings& settings) {
  bool changed = false;
  for (auto& [id, binding] : default_bindings()) {
    if (settings.bindings.contains(id)) continue;
    kSettingsLog.debug("Adding missing binding: {}", id);
    settings.bindings.emplace(id, binding);
    changed = true;
  }
  return changed;
}

bool reconcile_post_process_providers(AppSettings& settings) {
  bool changed = false;
  for (const auto& preset : default_post_process_providers()) {
    auto& providers = settings.post_process_providers;
    auto it = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.id == preset.id; });
    if (it == providers.end()) {
      providers.push_back(preset);
      changed = true;
    } else if (it->supports_structured_output != preset.supports_structured_output) {
      kSettingsLog.debug("Updating supports_structured_output for provider '{}' from {} to {}", preset.id,
                         it->supports_structured_output, preset.supports_structured_output);
      it->supports_structured_output = preset.supports_structured_output;
      changed = true;
    }
    if (!settings.post_process_api_keys.contains(preset.id)) {
      settings.post_process_api_keys.emplace(preset.id, "");
      changed = true;
    }
    const std::string default_model = preset.id == "apple_intelligence" ? "Apple Intelligence" : "";
    auto model = settings.post_process_models.find(preset.id);
    if (model == settings.post_process_models.end()) {
      settings.post_process_models.emplace(preset.id, default_model);
      changed = true;
    } else if (model->second.empty() && !default_model.empty()) {
      model->second = default_model;
      changed = true;
    }
  }
  return changed;
}

}  // namespace quorvel::settings
