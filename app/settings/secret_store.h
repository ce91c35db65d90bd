#pragma once

// The platform credential store that holds provider API keys, one secret per id. Ids are 1 to 64
// characters of letters, digits, '-', '.' and '_'.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/parsed.h"

namespace quorvel::settings {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored text, none when no secret exists, or an error text ("Keychain read failed: ...").
  virtual Parsed<std::optional<std::string>> read_secret(std::string_view id) = 0;
  // Stores a non-empty text (replacing an existing one); an empty text deletes the secret.
  // Returns an error text ("invalid secret id", "Keychain write failed: ...") or none.
  virtual std::optional<std::string> write_secret(std::string_view id, std::string_view text) = 0;
  // Deletes the secret; a missing one is no error. Returns an error text or none.
  virtual std::optional<std::string> delete_secret(std::string_view id) = 0;
};

bool valid_secret_id(std::string_view id);

// Secrets held in this process only.
class InMemorySecretStore final : public SecretStore {
 public:
  Parsed<std::optional<std::string>> read_secret(std::string_view id) override;
  std::optional<std::string> write_secret(std::string_view id, std::string_view text) override;
  std::optional<std::string> delete_secret(std::string_view id) override;

  std::map<std::string, std::string> contents() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace quorvel::settings
