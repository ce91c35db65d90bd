#pragma once

// Tells when the Secret Service on the session bus may answer differently than before: its name
// gains or loses an owner (the service starts or ends), or the service signals anything (a
// collection locked or unlocked, an item created, changed or deleted, by any program). The
// callback runs on the main context that was the thread's default when the watch started.
// Nothing is watched, and no bus is launched, when no session bus address is known.

#include <functional>
#include <memory>

namespace quorvel::platform::keychain {

class SecretServiceWatch {
 public:
  // The watch, or none when there is no session bus to watch.
  static std::unique_ptr<SecretServiceWatch> start(std::function<void()> changed);
  ~SecretServiceWatch();
  SecretServiceWatch(const SecretServiceWatch&) = delete;
  SecretServiceWatch& operator=(const SecretServiceWatch&) = delete;

 private:
  struct Subscriptions;
  explicit SecretServiceWatch(std::unique_ptr<Subscriptions> subscriptions);
  std::unique_ptr<Subscriptions> subscriptions_;
};

}  // namespace quorvel::platform::keychain
