#include "platform/keychain/caching_keychain.h"

namespace quorvel::platform::keychain {

namespace {

bool answered(int status) { return status == kSuccess || status == kItemNotFound; }

}  // namespace

CachingKeychain::CachingKeychain(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {}

ReadResult CachingKeychain::read(std::string_view account) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = answers_.find(account); it != answers_.end()) return it->second;
  }
  std::lock_guard call(calls_);
  {
    // A concurrent read of the same item may have been answered while this one waited.
    std::lock_guard lock(mutex_);
    if (auto it = answers_.find(account); it != answers_.end()) return it->second;
    generation = generation_;
  }
  ReadResult answer = keychain_->read(account);
  remember(account, answer, generation);
  return answer;
}

int CachingKeychain::write(std::string_view account, std::string_view data) {
  std::lock_guard call(calls_);
  const int status = keychain_->write(account, data);
  settle(account, status == kSuccess, ReadResult{kSuccess, std::string(data)});
  return status;
}

int CachingKeychain::remove(std::string_view account) {
  std::lock_guard call(calls_);
  const int status = keychain_->remove(account);
  settle(account, status == kSuccess || status == kItemNotFound, ReadResult{kItemNotFound, {}});
  return status;
}

std::optional<std::string> CachingKeychain::unavailable_reason() { return keychain_->unavailable_reason(); }

void CachingKeychain::keyring_changed() {
  std::lock_guard lock(mutex_);
  drop_failures();
}

bool CachingKeychain::remembers(std::string_view account) const {
  std::lock_guard lock(mutex_);
  return answers_.contains(account);
}

void CachingKeychain::remember(std::string_view account, ReadResult answer, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // The keyring changed while the call was out: its failure may no longer hold.
  if (!answered(answer.status) && generation != generation_) return;
  answers_.insert_or_assign(std::string(account), std::move(answer));
}

void CachingKeychain::settle(std::string_view account, bool done, ReadResult now) {
  std::lock_guard lock(mutex_);
  if (!done) {
    answers_.erase(std::string(account));  // what the item holds now is unknown
    return;
  }
  drop_failures();  // the keyring answers: what failed before is worth trying again
  answers_.insert_or_assign(std::string(account), std::move(now));
}

void CachingKeychain::drop_failures() {
  std::erase_if(answers_, [](const auto& entry) { return !answered(entry.second.status); });
  ++generation_;
}

}  // namespace quorvel::platform::keychain
