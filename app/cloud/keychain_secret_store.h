#pragma once

// The settings' secret store on the platform keychain, with the secrets module's rules.

#include <memory>

#include "platform/keychain/keychain.h"
#include "settings/secret_store.h"

namespace quorvel::cloud {

class KeychainSecretStore final : public settings::SecretStore {
 public:
  explicit KeychainSecretStore(std::shared_ptr<platform::keychain::Keychain> keychain);

  settings::Parsed<std::optional<std::string>> read_secret(std::string_view id) override;
  std::optional<std::string> write_secret(std::string_view id, std::string_view text) override;
  std::optional<std::string> delete_secret(std::string_view id) override;

 private:
  std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace quorvel::cloud
