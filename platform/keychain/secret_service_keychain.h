#pragma once

// Items on the desktop's Secret Service (libsecret): attributes "service" (the application id)
// and "account", label "Quorvel/<id>"-style account text, stored in the default collection.
// Secret Service failures are logged with their text (never an item's data) and answered with
// the nearest keychain status.

#include <string>

#include "platform/keychain/keychain.h"

namespace quorvel::platform::keychain {

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service);

  ReadResult read(std::string_view account) override;
  int write(std::string_view account, std::string_view data) override;
  int remove(std::string_view account) override;

 private:
  std::string service_;
};

}  // namespace quorvel::platform::keychain
