#pragma once

// A keychain that answers each item's reads from memory once it has been read: an item reaches
// the keychain it wraps at most once until it changes through this keychain (writes and removes
// go through and leave their outcome in memory). A failed read is remembered as well, until the
// keyring's state changes (keyring_changed(): unlocked or locked, the service came or went) or a
// write or remove succeeds (the keyring answers again), so a locked or absent keyring costs one
// attempt per item, not one per use.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"

namespace quorvel::platform::keychain {

class CachingKeychain final : public Keychain {
 public:
  explicit CachingKeychain(std::shared_ptr<Keychain> keychain);

  ReadResult read(std::string_view account) override;
  int write(std::string_view account, std::string_view data) override;
  int remove(std::string_view account) override;
  std::optional<std::string> unavailable_reason() override;

  // Forgets every failed read; the next read of such an item asks the keychain again. Never
  // waits for the keychain, so a signal handler on the main loop may call it.
  void keyring_changed();
  // Whether a read of the account is answered from memory.
  bool remembers(std::string_view account) const;

 private:
  void remember(std::string_view account, ReadResult answer, std::uint64_t generation);
  // After a write or remove: `now` is the item's answer when it was `done`, else it is unknown.
  void settle(std::string_view account, bool done, ReadResult now);
  void drop_failures();  // mutex_ held

  std::shared_ptr<Keychain> keychain_;
  std::mutex calls_;  // held across a call to the wrapped keychain: one call at a time
  mutable std::mutex mutex_;  // guards the answers; never held across a call
  std::map<std::string, ReadResult, std::less<>> answers_;
  std::uint64_t generation_ = 0;  // counts keyring_changed(); a failure older than it is dropped
};

}  // namespace quorvel::platform::keychain
