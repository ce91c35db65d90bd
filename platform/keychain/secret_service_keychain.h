#pragma once

// Items on the desktop's Secret Service (libsecret): attributes "service" (the application id)
// and "account", label "Quorvel/<id>"-style account text, stored in the default collection.
// Secret Service failures are logged with their text (never an item's data) and answered with
// the nearest keychain status.
//
// Whether a Secret Service can answer is found before the first operation and again at most
// once per `recheck_after`; meanwhile an unreachable service answers kNotAvailable at once,
// and is logged once per finding, not per operation.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/keychain/keychain.h"

namespace quorvel::platform::keychain {

class SecretServiceKeychain final : public Keychain {
 public:
  static constexpr std::chrono::seconds kRecheckInterval{30};
  // Why no Secret Service can answer, or none.
  using Probe = std::function<std::optional<std::string>()>;

  explicit SecretServiceKeychain(std::string service, std::shared_ptr<core::Clock> clock = core::Clock::system(),
                                 core::Clock::duration recheck_after = kRecheckInterval, Probe probe = {});

  ReadResult read(std::string_view account) override;
  int write(std::string_view account, std::string_view data) override;
  int remove(std::string_view account) override;
  // The probe's reason, looked for again like an operation would.
  std::optional<std::string> unavailable_reason() override;
  // The next operation looks for the service again, whenever it last did (it came or went).
  void recheck_reachability();

 private:
  bool reachable();

  std::string service_;
  std::shared_ptr<core::Clock> clock_;
  core::Clock::duration recheck_after_;
  Probe probe_;
  std::mutex mutex_;
  std::optional<core::Clock::time_point> checked_at_;
  std::optional<std::string> unreachable_reason_;
};

}  // namespace quorvel::platform::keychain
