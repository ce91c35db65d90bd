#include "platform/keychain/in_memory_keychain.h"

namespace quorvel::platform::keychain {

void InMemoryKeychain::observe_calls(std::function<void(std::string_view operation)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void InMemoryKeychain::observe(std::string_view operation) {
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(operation);
}

ReadResult InMemoryKeychain::read(std::string_view account) {
  observe("read");
  std::lock_guard lock(mutex_);
  ++reads_;
  if (read_failure_) return ReadResult{*read_failure_, {}};
  auto it = items_.find(account);
  if (it == items_.end()) return ReadResult{kItemNotFound, {}};
  return ReadResult{kSuccess, it->second};
}

int InMemoryKeychain::write(std::string_view account, std::string_view data) {
  observe("write");
  std::lock_guard lock(mutex_);
  if (write_failure_) return *write_failure_;
  if (account.empty()) return kBadParameter;
  items_.insert_or_assign(std::string(account), std::string(data));
  return kSuccess;
}

int InMemoryKeychain::remove(std::string_view account) {
  observe("remove");
  std::lock_guard lock(mutex_);
  if (remove_failure_) return *remove_failure_;
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  items_.erase(it);
  return kSuccess;
}

void InMemoryKeychain::fail_reads(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  read_failure_ = status;
}

void InMemoryKeychain::fail_writes(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  write_failure_ = status;
}

void InMemoryKeychain::fail_removes(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  remove_failure_ = status;
}

std::map<std::string, std::string> InMemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  return {items_.begin(), items_.end()};
}

std::optional<std::string> InMemoryKeychain::unavailable_reason() {
  std::lock_guard lock(mutex_);
  if (read_failure_ != kNotAvailable) return std::nullopt;
  return "no credential store answers";
}

std::size_t InMemoryKeychain::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace quorvel::platform::keychain
