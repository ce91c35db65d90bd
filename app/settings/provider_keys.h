#pragma once

// Moves provider API keys between the settings record and the secret store, caching the
// secret store's answers for the run.
//
// A key whose read failed is "unknown" until a later read succeeds: an empty entry for it is
// never taken as the user clearing the key, so a passing secret-store failure cannot delete it.
// A failed read is tried again only once `retry_after` has passed, so a locked or missing
// secret store costs one attempt per key and interval, not one per settings read.
// A key whose write failed is kept in memory (and offered again by fill()) and written again by
// the next store().
//
// Without a secret store (a run that has none that outlives it) the vault holds nothing: the
// keys stay in the settings record, and so in the file, as they are.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "settings/app_settings.h"
#include "settings/secret_store.h"

namespace quorvel::settings {

class ProviderKeyVault {
 public:
  static constexpr std::chrono::seconds kReadRetryInterval{60};

  explicit ProviderKeyVault(std::shared_ptr<SecretStore> secrets,
                            std::shared_ptr<core::Clock> clock = core::Clock::system(),
                            core::Clock::duration retry_after = kReadRetryInterval);

  // Whether keys live in the secret store, blanked in the file; false without a secret store.
  bool holds_keys() const { return secrets_ != nullptr; }

  // "post_process_api_key.<provider id>".
  static std::string secret_id(std::string_view provider_id);

  // Gives every empty entry the provider's stored key, if any. Entries that hold a key are left.
  void fill(SecretMap& keys);

  // Writes every non-empty key and deletes the secret of every empty entry, except for unknown
  // keys. Returns the providers whose key could not be written.
  std::set<std::string> store(const SecretMap& keys);

 private:
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<core::Clock> clock_;
  core::Clock::duration retry_after_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> stored_;  // provider -> secret (none: no secret)
  std::map<std::string, core::Clock::time_point> unknown_;    // provider -> when its read failed
  std::map<std::string, std::string> unsaved_;  // provider -> key whose write failed
};

}  // namespace quorvel::settings
