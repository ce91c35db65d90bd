#include "cloud/keychain_secret_store.h"

#include "cloud/secrets.h"

namespace quorvel::cloud {

using Read = settings::Parsed<std::optional<std::string>>;

KeychainSecretStore::KeychainSecretStore(std::shared_ptr<platform::keychain::Keychain> keychain)
    : keychain_(std::move(keychain)) {}

Read KeychainSecretStore::read_secret(std::string_view id) {
  auto read = cloud::read_secret(*keychain_, id);
  if (!read) return Read::failure(read.error().display());
  return Read::success(std::move(read).value());
}

std::optional<std::string> KeychainSecretStore::write_secret(std::string_view id, std::string_view text) {
  if (auto error = cloud::write_secret(*keychain_, id, text)) return error->display();
  return std::nullopt;
}

std::optional<std::string> KeychainSecretStore::delete_secret(std::string_view id) {
  if (auto error = cloud::delete_secret(*keychain_, id)) return error->display();
  return std::nullopt;
}

}  // namespace quorvel::cloud
