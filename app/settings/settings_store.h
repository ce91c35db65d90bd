#pragma once

// Loading and saving the settings record in the store file (member "settings"). There is no
// cache: every reader loads a fresh record, every writer loads, changes and saves it.
//
//   app.manage(std::make_shared<SettingsContext>(SettingsContext{settings_store_path(portable, data), vault}));
//   AppSettings s = load_settings(app);
//   update_settings(app, [](AppSettings& s) { s.debug_mode = true; });
//   announce_setting_changed(app, s, "debug_mode");  // settings_events.h
//
// Loading, saving and update_settings() are serialised process-wide, so a load-change-save
// sequence never loses a concurrent change and overlapping loads never write back stale records.
// The provider keys' secret store is called outside that lock only: a slow or locked keychain
// never holds up another thread's settings read.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/app_handle.h"
#include "settings/app_settings.h"
#include "settings/key_value_store_options.h"
#include "settings/preferred_language.h"
#include "settings/provider_keys.h"

namespace quorvel::settings {

inline constexpr const char* kSettingsStoreFileName = "settings_store.json";
inline constexpr const char* kSettingsStoreKey = "settings";

struct SettingsContext {
  std::filesystem::path store_path;
  std::shared_ptr<ProviderKeyVault> keys;
  EnvLookup env = process_environment();
  KeyValueStoreOptions store_options = {};
  // Where a settings operation's secret-store calls run: given them, returns true when it runs
  // them elsewhere (the operation does not wait for them, and a load leaves the keys it has not
  // read yet unknown), false to leave them to the calling thread. None: the calling thread.
  std::function<bool(std::function<void()> calls)> defer_key_calls = {};
};

// The store file: in the portable folder when portable mode is on, else in the data folder.
std::filesystem::path settings_store_path(const std::optional<std::filesystem::path>& portable_folder,
                                          const std::filesystem::path& app_data_folder);

// The store could not be opened; nothing can run without settings.
class SettingsStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // "Failed to initialize store: ..."
};

// The stored record, salvaged, migrated and completed; written back when any of that changed it.
// Throws SettingsStoreError only when the store cannot be opened.
AppSettings load_settings(const SettingsContext& context);

// Stores the provider keys in the secret store and the record (keys blanked) in the store.
void save_settings(const SettingsContext& context, AppSettings settings);

// Loads, applies `change` and saves, all under the process-wide settings lock; returns the saved
// record.
AppSettings update_settings(const SettingsContext& context, const std::function<void(AppSettings&)>& change);

// The same operations on the SettingsContext that start-up registered as shared state.
AppSettings load_settings(const core::AppHandle& app);
void save_settings(const core::AppHandle& app, AppSettings settings);
AppSettings update_settings(const core::AppHandle& app, const std::function<void(AppSettings&)>& change);

// Whether any thread holds the process-wide settings lock now.
bool settings_lock_held();

// Writes the settings store file now if it has unwritten changes; for every exit path.
void flush_settings_store();

}  // namespace quorvel::settings
