#include "input/keys/blocked_hotkeys.h"

namespace quorvel::kestrin_keys {

void BlockedHotkeys::add(const Hotkey& hotkey) {
  bool inserted = false;
  {
    std::lock_guard lock(mutex_);
    inserted = entries_.insert(hotkey).second;
  }
  if (inserted) notify();
}

void BlockedHotkeys::remove(const Hotkey& hotkey) {
  bool erased = false;
  {
    std::lock_guard lock(mutex_);
    erased = entries_.erase(hotkey) > 0;
  }
  if (erased) notify();
}

bool BlockedHotkeys::is_blocked(Modifiers current, std::optional<Key> key) const {
  std::lock_guard lock(mutex_);
  for (const Hotkey& entry : entries_) {
    if (entry.key == key && modifiers_match(entry.modifiers, current)) return true;
  }
  return false;
}

std::vector<Hotkey> BlockedHotkeys::snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void BlockedHotkeys::set_refused(std::vector<Hotkey> refused) {
  std::lock_guard lock(mutex_);
  refused_ = {refused.begin(), refused.end()};
}

bool BlockedHotkeys::refused(const Hotkey& hotkey) const {
  std::lock_guard lock(mutex_);
  return refused_.contains(hotkey);
}

BlockedHotkeys::SubscriptionId BlockedHotkeys::subscribe(std::function<void()> changed) {
  std::lock_guard lock(subscribers_mutex_);
  const SubscriptionId id = next_subscription_++;
  subscribers_.emplace(id, std::move(changed));
  return id;
}

void BlockedHotkeys::unsubscribe(SubscriptionId id) {
  std::lock_guard lock(subscribers_mutex_);
  subscribers_.erase(id);
}

void BlockedHotkeys::notify() {
  std::lock_guard lock(subscribers_mutex_);
  for (auto& [id, changed] : subscribers_) changed();
}

}  // namespace quorvel::kestrin_keys
