#pragma once

// Moves provider API keys between the settings record and the secret store, keeping the secret
// store's answers for the run.
//
// The settings store calls the secret store only outside its lock: read_missing() for the keys
// that fill() could not give (then it loads again), write_staged() after it has let go; under
// the lock, fill() and stage() work on memory alone. Each key is read once; a key whose read failed is "unknown" until a later read
// succeeds, and an empty entry for it is never taken as the user clearing the key, so a passing
// secret-store failure cannot delete it. A failed read or write is tried again only after the
// keyring's state changed (keyring_changed()), so a locked or missing secret store costs one
// attempt per key, not one per settings read. A key waiting to be written (or whose write failed)
// is kept in memory and offered by fill().
//
// Without a secret store (a run that has none that outlives it) the vault holds nothing: the
// keys stay in the settings record, and so in the file, as they are.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "settings/secret_store.h"

namespace quorvel::settings {

class ProviderKeyVault {
 public:
  explicit ProviderKeyVault(std::shared_ptr<SecretStore> secrets);

  // Whether keys live in the secret store, blanked in the file; false without a secret store.
  bool holds_keys() const { return secrets_ != nullptr; }

  // "post_process_api_key.<provider id>".
  static std::string secret_id(std::string_view provider_id);

  // Reads the key of every named provider that has no answer yet, and again of those whose read
  // failed before the keyring last changed; nothing while another thread reads. Calls the
  // secret store.
  void read_missing(const std::vector<std::string>& providers);

  // Whether read_missing() would read the key of any of the providers.
  bool lacks_any(const std::vector<std::string>& providers) const;
  // Whether write_staged() has anything to write.
  bool has_writes_due() const;

  // Gives every empty entry the provider's known key (one waiting to be written included).
  // Entries that hold a key, and providers whose key is unknown, are left. Returns the providers
  // left empty whose key read_missing() would read. Memory only.
  std::vector<std::string> fill(SecretMap& keys) const;

  // Notes the writes and deletes that make the secret store hold `keys`, never deleting an
  // unknown key. Returns every provider whose key waits to be written. Memory only.
  std::set<std::string> stage(const SecretMap& keys);

  // Writes and deletes what stage() noted, except what failed since the keyring last changed.
  // Returns the providers whose key was written; none at once when another thread is writing
  // (that one writes this thread's changes too). Calls the secret store.
  std::set<std::string> write_staged();

  // The keyring was unlocked or locked, an item changed, or the service came or went: failed
  // reads and writes are tried again. Never waits for the secret store.
  void keyring_changed();

 private:
  struct Staged {
    std::optional<std::string> key;           // none: delete the secret
    std::uint64_t serial = 0;                 // tells a newer stage of the same provider apart
    std::optional<std::uint64_t> failed_in;   // the keyring generation in which writing it failed
  };

  // Whether the provider's key has no answer that holds in this keyring generation (mutex_ held).
  bool missing(const std::string& provider) const;

  std::shared_ptr<SecretStore> secrets_;
  std::mutex reading_;  // held across the reads of read_missing()
  mutable std::mutex mutex_;  // guards the maps below; never held across a secret-store call
  std::map<std::string, std::optional<std::string>> stored_;  // provider -> secret (none: no secret)
  std::map<std::string, std::uint64_t> failed_reads_;         // provider -> generation of the failure
  std::map<std::string, Staged> staged_;                      // provider -> change not yet written
  std::uint64_t generation_ = 0;
  std::uint64_t serial_ = 0;
  bool writing_ = false;  // a thread is in write_staged()
};

}  // namespace quorvel::settings
