#include "settings/secret_store.h"

namespace quorvel::settings {

bool valid_secret_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Parsed<std::optional<std::string>> InMemorySecretStore::read_secret(std::string_view id) {
  if (!valid_secret_id(id)) return Parsed<std::optional<std::string>>::failure("invalid secret id");
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(id);
  return Parsed<std::optional<std::string>>::success(it == secrets_.end() ? std::nullopt
                                                                          : std::optional<std::string>(it->second));
}

std::optional<std::string> InMemorySecretStore::write_secret(std::string_view id, std::string_view text) {
  if (!valid_secret_id(id)) return "invalid secret id";
  if (text.empty()) return delete_secret(id);
  std::lock_guard lock(mutex_);
  secrets_.insert_or_assign(std::string(id), std::string(text));
  return std::nullopt;
}

std::optional<std::string> InMemorySecretStore::delete_secret(std::string_view id) {
  if (!valid_secret_id(id)) return "invalid secret id";
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(id);
  if (it != secrets_.end()) secrets_.erase(it);
  return std::nullopt;
}

std::map<std::string, std::string> InMemorySecretStore::contents() const {
  std::lock_guard lock(mutex_);
  return {secrets_.begin(), secrets_.end()};
}

}  // namespace quorvel::settings
