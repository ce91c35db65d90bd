#include "settings/provider_keys.h"

#include "settings/settings_log.h"

namespace quorvel::settings {

ProviderKeyVault::ProviderKeyVault(std::shared_ptr<SecretStore> secrets, std::shared_ptr<core::Clock> clock,
                                   core::Clock::duration retry_after)
    : secrets_(std::move(secrets)), clock_(std::move(clock)), retry_after_(retry_after) {}

std::string ProviderKeyVault::secret_id(std::string_view provider_id) {
  return "post_process_api_key." + std::string(provider_id);
}

void ProviderKeyVault::fill(SecretMap& keys) {
  if (!holds_keys()) return;
  std::lock_guard lock(mutex_);
  for (auto& [provider, key] : keys) {
    if (!key.empty()) continue;
    if (auto it = unsaved_.find(provider); it != unsaved_.end()) {
      key = it->second;
      continue;
    }
    if (auto it = stored_.find(provider); it != stored_.end()) {
      key = it->second.value_or("");
      continue;
    }
    const auto now = clock_->now();
    if (auto failed = unknown_.find(provider); failed != unknown_.end() && now - failed->second < retry_after_) {
      continue;
    }
    auto read = secrets_->read_secret(secret_id(provider));
    if (!read) {
      kSettingsLog.warn("Failed to read the API key of provider '{}': {}", provider, read.error());
      unknown_[provider] = now;
      continue;
    }
    unknown_.erase(provider);
    stored_[provider] = read.value();
    key = read.value().value_or("");
  }
}

std::set<std::string> ProviderKeyVault::store(const SecretMap& keys) {
  std::set<std::string> failed;
  if (!holds_keys()) return failed;
  std::lock_guard lock(mutex_);
  for (const auto& [provider, key] : keys) {
    auto known = stored_.find(provider);
    if (key.empty()) {
      if (unknown_.contains(provider)) continue;
      unsaved_.erase(provider);
      if (known != stored_.end() && !known->second) continue;
      if (auto error = secrets_->delete_secret(secret_id(provider))) {
        kSettingsLog.warn("Failed to delete the API key of provider '{}': {}", provider, *error);
        continue;
      }
      stored_[provider] = std::nullopt;
      continue;
    }
    if (known != stored_.end() && known->second == key) continue;
    if (auto error = secrets_->write_secret(secret_id(provider), key)) {
      kSettingsLog.warn("Failed to store the API key of provider '{}': {}", provider, *error);
      unsaved_[provider] = key;
      failed.insert(provider);
      continue;
    }
    stored_[provider] = key;
    unknown_.erase(provider);
    unsaved_.erase(provider);
  }
  return failed;
}

}  // namespace quorvel::settings
