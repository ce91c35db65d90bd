#include "settings/settings_store.h"

#include <mutex>

#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "settings/settings_log.h"
#include "settings/settings_migrations.h"
#include "settings/settings_salvage.h"

namespace quorvel::settings {

namespace json = core::json;

namespace {

std::recursive_mutex& settings_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::shared_ptr<KeyValueStore> open_store(const SettingsContext& context) {
  try {
    return KeyValueStore::open(context.store_path, context.store_options);
  } catch (const std::exception& e) {
    kSettingsLog.error("Failed to initialize store: {}", e.what());
    throw SettingsStoreError(std::string("Failed to initialize store: ") + e.what());
  }
}

// Stores the provider keys, then the record with the keys blanked. A key that could not be
// stored keeps what the file already held for it, so a key moving out of the file in clear is
// never lost from both places. Without a secret store the keys are written as they are.
void write_record(const SettingsContext& context, KeyValueStore& store, const AppSettings& settings) {
  json::Json form = settings_to_json_value(settings);
  if (!context.keys->holds_keys()) {
    for (const auto& [provider, key] : settings.post_process_api_keys) form["post_process_api_keys"][provider] = key;
    store.set(kSettingsStoreKey, std::move(form));
    return;
  }
  const auto failed = context.keys->store(settings.post_process_api_keys);
  if (!failed.empty()) {
    const auto current = store.get(kSettingsStoreKey);
    for (const auto& provider : failed) {
      if (!current || !current->is_object() || !current->contains("post_process_api_keys")) continue;
      const auto& old_keys = current->at("post_process_api_keys");
      if (old_keys.is_object() && old_keys.contains(provider) && old_keys.at(provider).is_string()) {
        form["post_process_api_keys"][provider] = old_keys.at(provider);
      }
    }
  }
  store.set(kSettingsStoreKey, std::move(form));
}

bool holds_clear_text_key(const SecretMap& keys) {
  for (const auto& [provider, key] : keys) {
    if (!key.empty()) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path settings_store_path(const std::optional<std::filesystem::path>& portable_folder,
                                          const std::filesystem::path& app_data_folder) {
  return (portable_folder ? *portable_folder : app_data_folder) / kSettingsStoreFileName;
}

AppSettings load_settings(const SettingsContext& context) {
  std::lock_guard lock(settings_lock());
  const auto store = open_store(context);
  AppSettings settings;

  if (auto stored = store->get(kSettingsStoreKey)) {
    auto read = read_stored_settings(*stored, context.env);
    const bool first_read_failed = !read;
    if (read) {
      settings = std::move(read).value();
    } else {
      kSettingsLog.warn("Failed to parse stored settings ({}); salvaging valid fields", read.error());
      settings = salvage_settings(*stored, context.env);
    }
    bool changed = context.keys->holds_keys() && holds_clear_text_key(settings.post_process_api_keys);
    context.keys->fill(settings.post_process_api_keys);
    changed |= apply_settings_migrations(settings, *stored);
    changed |= lacks_computed_keys(*stored);
    changed |= add_missing_bindings(settings);
    if (first_read_failed || changed) write_record(context, *store, settings);
  } else {
    settings = get_default_settings(context.env);
    context.keys->fill(settings.post_process_api_keys);
    write_record(context, *store, settings);
  }

  if (reconcile_post_process_providers(settings)) {
    context.keys->fill(settings.post_process_api_keys);
    write_record(context, *store, settings);
  }
  return settings;
}

void save_settings(const SettingsContext& context, AppSettings settings) {
  std::lock_guard lock(settings_lock());
  const auto store = open_store(context);
  write_record(context, *store, settings);
}

AppSettings update_settings(const SettingsContext& context, const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(settings_lock());
  AppSettings settings = load_settings(context);
  change(settings);
  save_settings(context, settings);
  return settings;
}

AppSettings load_settings(const core::AppHandle& app) { return load_settings(*app.state<SettingsContext>()); }

void save_settings(const core::AppHandle& app, AppSettings settings) {
  save_settings(*app.state<SettingsContext>(), std::move(settings));
}

AppSettings update_settings(const core::AppHandle& app, const std::function<void(AppSettings&)>& change) {
  return update_settings(*app.state<SettingsContext>(), change);
}

void flush_settings_store() { KeyValueStore::flush_all(); }

}  // namespace quorvel::settings
