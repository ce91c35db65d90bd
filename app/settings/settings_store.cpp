#include "settings/settings_store.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "settings/defaults.h"
#include "settings/key_value_store.h"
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

std::atomic<int> lock_holders{0};
thread_local int held_by_this_thread = 0;

// The process-wide settings lock, recursive; counts its holders for settings_lock_held().
class SettingsLock {
 public:
  SettingsLock() : lock_(settings_lock()) {
    if (held_by_this_thread++ == 0) ++lock_holders;
  }
  ~SettingsLock() {
    if (--held_by_this_thread == 0) --lock_holders;
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

std::shared_ptr<KeyValueStore> open_store(const SettingsContext& context) {
  try {
    return KeyValueStore::open(context.store_path, context.store_options);
  } catch (const std::exception& e) {
    kSettingsLog.error("Failed to initialize store: {}", e.what());
    throw SettingsStoreError(std::string("Failed to initialize store: ") + e.what());
  }
}

// Stages the provider keys for the secret store, then stores the record with the keys blanked.
// A key not yet in the secret store keeps what the file already held for it, so a key moving
// out of the file in clear is never lost from both places (finish_keys() blanks it once it is
// written). Without a secret store the keys are written as they are.
void write_record(const SettingsContext& context, KeyValueStore& store, const AppSettings& settings) {
  json::Json form = settings_to_json_value(settings);
  if (!context.keys->holds_keys()) {
    for (const auto& [provider, key] : settings.post_process_api_keys) form["post_process_api_keys"][provider] = key;
    store.set(kSettingsStoreKey, std::move(form));
    return;
  }
  const auto waiting = context.keys->stage(settings.post_process_api_keys);
  if (!waiting.empty()) {
    const auto current = store.get(kSettingsStoreKey);
    for (const auto& provider : waiting) {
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

// Runs `calls` where the context wants a settings operation's secret-store calls to run; true
// when they ran on this thread.
bool run_key_calls(const SettingsContext& context, std::function<void()> calls) {
  if (context.defer_key_calls && context.defer_key_calls(calls)) return false;
  calls();
  return true;
}

// Blanks in the file every written key that it still holds in clear from an older version.
void blank_written_keys(const SettingsContext& context, const std::set<std::string>& written) {
  SettingsLock lock;
  const auto store = open_store(context);
  auto current = store->get(kSettingsStoreKey);
  if (!current || !current->is_object() || !current->contains("post_process_api_keys")) return;
  auto& keys = (*current)["post_process_api_keys"];
  if (!keys.is_object()) return;
  bool blanked = false;
  for (const auto& provider : written) {
    if (keys.contains(provider) && keys.at(provider).is_string() && !keys.at(provider).get<std::string>().empty()) {
      keys[provider] = "";
      blanked = true;
    }
  }
  if (blanked) store->set(kSettingsStoreKey, std::move(*current));
}

// After a load under the lock: reads the keys it could not fill. True when they were read on this
// thread (a new load gives them); false when there were none, the calls went elsewhere, or this
// thread is inside a settings operation (the lock must not be left).
bool read_unread_keys(const SettingsContext& context, std::vector<std::string> unread) {
  if (unread.empty() || held_by_this_thread > 0) return false;
  return run_key_calls(context, [keys = context.keys, unread = std::move(unread)] { keys->read_missing(unread); });
}

// After the lock: writes the staged keys. Skipped inside a settings operation (the outer one
// does it).
void finish_keys(const SettingsContext& context) {
  if (!context.keys->holds_keys() || held_by_this_thread > 0 || !context.keys->has_writes_due()) return;
  run_key_calls(context, [context] {
    const auto written = context.keys->write_staged();
    if (!written.empty()) blank_written_keys(context, written);
  });
}

// Adds the providers that `fill` left unread to `unread`.
void note_unread(std::vector<std::string>& unread, std::vector<std::string> more) {
  unread.insert(unread.end(), more.begin(), more.end());
}

AppSettings load_locked(const SettingsContext& context, std::vector<std::string>& unread) {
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
    note_unread(unread, context.keys->fill(settings.post_process_api_keys));
    changed |= apply_settings_migrations(settings, *stored);
    changed |= lacks_computed_keys(*stored);
    changed |= add_missing_bindings(settings);
    if (first_read_failed || changed) write_record(context, *store, settings);
  } else {
    settings = get_default_settings(context.env);
    note_unread(unread, context.keys->fill(settings.post_process_api_keys));
    write_record(context, *store, settings);
  }

  if (reconcile_post_process_providers(settings)) {
    note_unread(unread, context.keys->fill(settings.post_process_api_keys));
    write_record(context, *store, settings);
  }
  return settings;
}

void save_locked(const SettingsContext& context, const AppSettings& settings) {
  const auto store = open_store(context);
  write_record(context, *store, settings);
}

}  // namespace

std::filesystem::path settings_store_path(const std::optional<std::filesystem::path>& portable_folder,
                                          const std::filesystem::path& app_data_folder) {
  return (portable_folder ? *portable_folder : app_data_folder) / kSettingsStoreFileName;
}

AppSettings load_settings(const SettingsContext& context) {
  AppSettings settings;
  std::vector<std::string> unread;
  {
    SettingsLock lock;
    settings = load_locked(context, unread);
  }
  if (read_unread_keys(context, std::move(unread))) {
    SettingsLock lock;
    std::vector<std::string> still_unread;  // failed reads: left unknown
    settings = load_locked(context, still_unread);
  }
  finish_keys(context);
  return settings;
}

void save_settings(const SettingsContext& context, AppSettings settings) {
  {
    SettingsLock lock;
    save_locked(context, settings);
  }
  finish_keys(context);
}

AppSettings update_settings(const SettingsContext& context, const std::function<void(AppSettings&)>& change) {
  AppSettings settings;
  std::vector<std::string> unread;
  bool done = false;
  {
    SettingsLock lock;
    settings = load_locked(context, unread);
    // A record with keys not yet read is changed only once they were tried.
    if (unread.empty() || held_by_this_thread > 1) {
      change(settings);
      save_locked(context, settings);
      done = true;
    }
  }
  if (!done) {
    read_unread_keys(context, std::move(unread));
    SettingsLock lock;
    std::vector<std::string> still_unread;
    settings = load_locked(context, still_unread);
    change(settings);
    save_locked(context, settings);
  }
  finish_keys(context);
  return settings;
}

bool settings_lock_held() { return lock_holders.load() > 0; }

AppSettings load_settings(const core::AppHandle& app) { return load_settings(*app.state<SettingsContext>()); }

void save_settings(const core::AppHandle& app, AppSettings settings) {
  save_settings(*app.state<SettingsContext>(), std::move(settings));
}

AppSettings update_settings(const core::AppHandle& app, const std::function<void(AppSettings&)>& change) {
  return update_settings(*app.state<SettingsContext>(), change);
}

void flush_settings_store() { KeyValueStore::flush_all(); }

}  // namespace quorvel::settings
