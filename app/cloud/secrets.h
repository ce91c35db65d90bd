#pragma once

// Provider API keys and the account token as items of the platform keychain, one per secret id:
// account "Quorvel/<id>" within the application's service. Items that earlier versions wrote
// under "Orvana/<id>" move to the current name on their first read. Provider keys may also come
// from the environment, which takes precedence. Secret values never reach a log or an error text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/keychain/keychain.h"
#include "settings/preferred_language.h"

namespace quorvel::cloud {

struct SecretError {
  enum class Kind { InvalidId, Store };
  Kind kind = Kind::Store;
  std::string text;  // for Store

  static SecretError invalid_id() { return SecretError{Kind::InvalidId, {}}; }
  static SecretError store(std::string text) { return SecretError{Kind::Store, std::move(text)}; }
  // "invalid secret id" or "credential store error: {text}"
  std::string display() const;
};

template <typename T>
class SecretResult {
 public:
  SecretResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}       // NOLINT: implicit by design
  SecretResult(SecretError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const SecretError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SecretError> state_;
};

using platform::keychain::Keychain;

// "Quorvel/<id>" for an id of 1 to 64 ASCII letters, digits, "-", "." and "_"; else InvalidId.
SecretResult<std::string> secret_account(std::string_view id);
// The account with its first "Quorvel/" replaced by "Orvana/".
std::string legacy_secret_account(std::string_view account);

// The item's text; none when it does not exist.
SecretResult<std::optional<std::string>> keychain_read(Keychain& keychain, std::string_view account);

// The current item, else the legacy one (copied to the current name, then removed when the copy
// succeeded), else none.
SecretResult<std::optional<std::string>> read_secret(Keychain& keychain, std::string_view id);
// Stores the value trimmed of white space; a blank value deletes the secret.
std::optional<SecretError> write_secret(Keychain& keychain, std::string_view id, std::string_view value);
// Deletes the current and the legacy item; a secret that does not exist is no error.
std::optional<SecretError> delete_secret(Keychain& keychain, std::string_view id);

// The secret id of the cloud account's access token (written at sign-in, never by a page).
inline constexpr std::string_view kAccountSecretId = "account";
// The account token: none when it cannot be read, does not exist or is empty (signed out).
std::optional<std::string> read_account_token(Keychain& keychain);

// "ORVANA_" + the id with ASCII letters upper-cased and "-" and "." as "_" + "_API_KEY".
std::string provider_key_variable(std::string_view provider_id);

// The provider's key: its ORVANA_ variable, then `usual_variable` (when given), each used when
// set, valid UTF-8 and not blank (trimmed); else the keychain item `provider_id`. A keychain
// failure is logged as a warning and counts as no key; an empty item is no key.
std::optional<std::string> read_api_key(Keychain& keychain, std::string_view provider_id, const char* usual_variable,
                                        const settings::EnvLookup& env = settings::process_environment());

}  // namespace quorvel::cloud
