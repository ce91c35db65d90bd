#include "cloud/secrets.h"

#include "cloud/env_text.h"
#include "core/log.h"
#include "settings/secret_store.h"

namespace quorvel::cloud {

namespace kc = platform::keychain;

namespace {

constexpr core::log::Logger logger{"quorvel_lib::orvana::secrets"};
constexpr std::string_view kCurrentPrefix = "Quorvel/";
constexpr std::string_view kLegacyPrefix = "Orvana/";

}  // namespace

std::string SecretError::display() const {
  if (kind == Kind::InvalidId) return "invalid secret id";
  return "credential store error: " + text;
}

SecretResult<std::string> secret_account(std::string_view id) {
  if (!settings::valid_secret_id(id)) return SecretError::invalid_id();
  return std::string(kCurrentPrefix) + std::string(id);
}

std::string legacy_secret_account(std::string_view account) {
  std::string out(account);
  if (auto at = out.find(kCurrentPrefix); at != std::string::npos) out.replace(at, kCurrentPrefix.size(), kLegacyPrefix);
  return out;
}

SecretResult<std::optional<std::string>> keychain_read(Keychain& keychain, std::string_view account) {
  kc::ReadResult read = keychain.read(account);
  if (read.status == kc::kItemNotFound) return std::optional<std::string>{};
  if (read.status != kc::kSuccess) return SecretError::store("Keychain read failed: " + std::to_string(read.status));
  if (!is_valid_utf8(read.data)) return SecretError::store("stored credential is not valid UTF-8");
  return std::optional<std::string>(std::move(read.data));
}

SecretResult<std::optional<std::string>> read_secret(Keychain& keychain, std::string_view id) {
  auto account = secret_account(id);
  if (!account) return account.error();
  auto current = keychain_read(keychain, account.value());
  if (!current || current.value()) return current;
  const std::string legacy = legacy_secret_account(account.value());
  auto old = keychain_read(keychain, legacy);
  if (!old || !old.value()) return old;
  // The copy's failures are dropped: the legacy item stays and the next read tries again.
  if (keychain.write(account.value(), *old.value()) == kc::kSuccess) keychain.remove(legacy);
  return old;
}

std::optional<SecretError> write_secret(Keychain& keychain, std::string_view id, std::string_view value) {
  auto account = secret_account(id);
  if (!account) return account.error();
  const std::string_view trimmed = trim_unicode_whitespace(value);
  if (trimmed.empty()) return delete_secret(keychain, id);
  const int status = keychain.write(account.value(), trimmed);
  if (status != kc::kSuccess) return SecretError::store("Keychain write failed: " + std::to_string(status));
  return std::nullopt;
}

std::optional<SecretError> delete_secret(Keychain& keychain, std::string_view id) {
  auto account = secret_account(id);
  if (!account) return account.error();
  keychain.remove(legacy_secret_account(account.value()));
  const int status = keychain.remove(account.value());
  if (status != kc::kSuccess && status != kc::kItemNotFound) {
    return SecretError::store("Keychain delete failed: " + std::to_string(status));
  }
  return std::nullopt;
}

std::optional<std::string> read_account_token(Keychain& keychain) {
  auto token = read_secret(keychain, kAccountSecretId);
  if (!token || !token.value() || token.value()->empty()) return std::nullopt;
  return *std::move(token).value();
}

std::string provider_key_variable(std::string_view provider_id) {
  std::string name = "ORVANA_";
  for (char c : provider_id) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == '-' || c == '.') {
      name.push_back('_');
    } else {
      name.push_back(c);
    }
  }
  return name + "_API_KEY";
}

std::optional<std::string> read_api_key(Keychain& keychain, std::string_view provider_id, const char* usual_variable,
                                        const settings::EnvLookup& env) {
  const std::string first = provider_key_variable(provider_id);
  if (auto value = read_env_text(env, first.c_str())) return value;
  if (usual_variable != nullptr) {
    if (auto value = read_env_text(env, usual_variable)) return value;
  }
  auto stored = read_secret(keychain, provider_id);
  if (!stored) {
    logger.warn("Could not read API key '{}' from the credential store: {}", provider_id, stored.error().display());
    return std::nullopt;
  }
  if (!stored.value() || stored.value()->empty()) return std::nullopt;
  return *stored.value();
}

}  // namespace quorvel::cloud
