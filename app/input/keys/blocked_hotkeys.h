#pragma once

// The (modifiers, key) pairs whose events the listener swallows. The hotkey manager adds and
// removes pairs; the listener's event source reads them, and an event source that swallows by
// other means than a per-event verdict (X11 key grabs) subscribes to be told of changes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "input/keys/hotkey.h"

namespace quorvel::kestrin_keys {

class BlockedHotkeys {
 public:
  using SubscriptionId = std::uint64_t;

  // Add the pair if absent; subscribers hear of a change.
  void add(const Hotkey& hotkey);
  void remove(const Hotkey& hotkey);
  // Whether some entry's modifiers match `current` (modifiers_match) and its key equals `key`.
  bool is_blocked(Modifiers current, std::optional<Key> key) const;
  std::vector<Hotkey> snapshot() const;

  // An event source that swallows by grabs names the entries another client holds already (the
  // system refused the grab), each time it has applied the set.
  void set_refused(std::vector<Hotkey> refused);
  // Whether the latest grabs refused `hotkey`.
  bool refused(const Hotkey& hotkey) const;

  // `changed` runs on the thread that changed the set, after the change; it must not call back
  // into the set's writers. unsubscribe() returns once no call of it is running.
  SubscriptionId subscribe(std::function<void()> changed);
  void unsubscribe(SubscriptionId id);

 private:
  void notify();

  mutable std::mutex mutex_;
  std::unordered_set<Hotkey, HotkeyHash> entries_;
  std::unordered_set<Hotkey, HotkeyHash> refused_;
  std::mutex subscribers_mutex_;
  std::map<SubscriptionId, std::function<void()>> subscribers_;
  SubscriptionId next_subscription_ = 1;
};

}  // namespace quorvel::kestrin_keys
