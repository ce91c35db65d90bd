#include "settings/provider_keys.h"

#include "settings/settings_log.h"

namespace quorvel::settings {

ProviderKeyVault::ProviderKeyVault(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {}

std::string ProviderKeyVault::secret_id(std::string_view provider_id) {
  return "post_process_api_key." + std::string(provider_id);
}

void ProviderKeyVault::read_missing(const std::vector<std::string>& providers) {
  if (!holds_keys() || !lacks_any(providers)) return;
  // Another thread reading already: this load leaves the keys it has not read unknown rather
  // than wait for a keychain that may be prompting.
  std::unique_lock reading(reading_, std::try_to_lock);
  if (!reading.owns_lock()) return;
  for (const auto& provider : providers) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (!missing(provider)) continue;  // a concurrent caller may have read it meanwhile
      generation = generation_;
    }
    auto read = secrets_->read_secret(secret_id(provider));
    std::lock_guard lock(mutex_);
    if (!read) {
      kSettingsLog.warn("Failed to read the API key of provider '{}': {}", provider, read.error());
      failed_reads_[provider] = generation;
      continue;
    }
    failed_reads_.erase(provider);
    // A write that finished meanwhile knows better.
    if (!staged_.contains(provider) && !stored_.contains(provider)) stored_[provider] = read.value();
  }
}

bool ProviderKeyVault::missing(const std::string& provider) const {
  if (stored_.contains(provider) || staged_.contains(provider)) return false;
  const auto failed = failed_reads_.find(provider);
  return failed == failed_reads_.end() || failed->second != generation_;
}

bool ProviderKeyVault::lacks_any(const std::vector<std::string>& providers) const {
  std::lock_guard lock(mutex_);
  for (const auto& provider : providers) {
    if (missing(provider)) return true;
  }
  return false;
}

bool ProviderKeyVault::has_writes_due() const {
  std::lock_guard lock(mutex_);
  for (const auto& [provider, change] : staged_) {
    if (change.failed_in != generation_) return true;
  }
  return false;
}

std::vector<std::string> ProviderKeyVault::fill(SecretMap& keys) const {
  std::vector<std::string> unread;
  if (!holds_keys()) return unread;
  std::lock_guard lock(mutex_);
  for (auto& [provider, key] : keys) {
    if (!key.empty()) continue;
    if (auto it = staged_.find(provider); it != staged_.end()) {
      key = it->second.key.value_or("");
    } else if (auto known = stored_.find(provider); known != stored_.end()) {
      key = known->second.value_or("");
    } else if (missing(provider)) {
      unread.push_back(provider);
    }
  }
  return unread;
}

std::set<std::string> ProviderKeyVault::stage(const SecretMap& keys) {
  std::set<std::string> waiting;
  if (!holds_keys()) return waiting;
  std::lock_guard lock(mutex_);
  for (const auto& [provider, key] : keys) {
    const auto known = stored_.find(provider);
    const auto staged = staged_.find(provider);
    if (key.empty() && known == stored_.end() && staged == staged_.end()) continue;  // unknown: never deleted
    const std::optional<std::string> wanted = key.empty() ? std::nullopt : std::optional<std::string>(key);
    if (staged != staged_.end()) {
      if (staged->second.key == wanted) continue;
      staged_.erase(staged);
    }
    if (known != stored_.end() && known->second == wanted) continue;
    staged_[provider] = Staged{wanted, ++serial_, std::nullopt};
  }
  for (const auto& [provider, change] : staged_) {
    if (change.key) waiting.insert(provider);
  }
  return waiting;
}

std::set<std::string> ProviderKeyVault::write_staged() {
  std::set<std::string> written;
  if (!holds_keys()) return written;
  {
    // One thread writes at a time, and writes what others stage meanwhile too: a caller never
    // waits for another's write.
    std::lock_guard lock(mutex_);
    if (writing_) return written;
    writing_ = true;
  }
  for (;;) {
    std::map<std::string, Staged> due;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      generation = generation_;
      for (const auto& [provider, change] : staged_) {
        if (change.failed_in != generation_) due.emplace(provider, change);
      }
      if (due.empty()) {
        writing_ = false;
        return written;
      }
    }
    for (const auto& [provider, change] : due) {
      const std::string id = secret_id(provider);
      const auto error = change.key ? secrets_->write_secret(id, *change.key) : secrets_->delete_secret(id);
      std::lock_guard lock(mutex_);
      auto current = staged_.find(provider);
      const bool still_wanted = current != staged_.end() && current->second.serial == change.serial;
      if (error) {
        kSettingsLog.warn("Failed to {} the API key of provider '{}': {}", change.key ? "store" : "delete", provider,
                          *error);
        if (still_wanted) current->second.failed_in = generation;
        continue;
      }
      // What the secret store now holds, even when a newer change waits behind it.
      stored_[provider] = change.key;
      failed_reads_.erase(provider);
      if (change.key) written.insert(provider);
      if (still_wanted) staged_.erase(current);
    }
  }
}

void ProviderKeyVault::keyring_changed() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

}  // namespace quorvel::settings
