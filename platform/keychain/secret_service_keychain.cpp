#include "platform/keychain/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <memory>

#include "core/log.h"
#include "platform/keychain/secret_service_reachability.h"

namespace quorvel::platform::keychain {

namespace {

constexpr core::log::Logger logger{"quorvel_lib::platform::keychain"};

const SecretSchema* schema() {
  // Items are matched by their two attributes alone, whoever wrote them.
  static const SecretSchema s = {"app.quorvel.desktop.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Attributes {
  std::string service;
  std::string account;
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> table{
      g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref};

  Attributes(const std::string& s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
    g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
  }
};

int status_of(const char* operation, GError* error) {
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  logger.warn("Secret Service {} failed: {}", operation, error->message != nullptr ? error->message : "");
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return kInteractionNotAllowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return kItemNotFound;
    return kInternalComponent;
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return kNotAvailable;
  return kInternalComponent;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::string service, std::shared_ptr<core::Clock> clock,
                                             core::Clock::duration recheck_after, Probe probe)
    : service_(std::move(service)),
      clock_(std::move(clock)),
      recheck_after_(recheck_after),
      probe_(probe ? std::move(probe) : Probe(&secret_service_unreachable_reason)) {}

bool SecretServiceKeychain::reachable() { return !unavailable_reason(); }

std::optional<std::string> SecretServiceKeychain::unavailable_reason() {
  std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  if (checked_at_ && now - *checked_at_ < recheck_after_) return unreachable_reason_;
  auto reason = probe_();
  if (reason && (!unreachable_reason_ || !checked_at_)) {
    logger.warn("Secret Service unavailable ({}): API keys can be neither read nor stored", *reason);
  } else if (!reason && checked_at_ && unreachable_reason_) {
    logger.info("Secret Service available again");
  }
  checked_at_ = now;
  unreachable_reason_ = std::move(reason);
  return unreachable_reason_;
}

void SecretServiceKeychain::recheck_reachability() {
  std::lock_guard lock(mutex_);
  if (checked_at_) checked_at_ = *checked_at_ - recheck_after_;
}

ReadResult SecretServiceKeychain::read(std::string_view account) {
  if (account.empty()) return ReadResult{kBadParameter, {}};
  if (!reachable()) return ReadResult{kNotAvailable, {}};
  Attributes attributes(service_, account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table.get(), nullptr, &error);
  if (error != nullptr) return ReadResult{status_of("lookup", error), {}};
  if (value == nullptr) return ReadResult{kItemNotFound, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  ReadResult result{kSuccess, std::string(bytes, length)};
  secret_value_unref(value);
  return result;
}

int SecretServiceKeychain::write(std::string_view account, std::string_view data) {
  if (account.empty()) return kBadParameter;
  if (!reachable()) return kNotAvailable;
  Attributes attributes(service_, account);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                                             attributes.account.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (error != nullptr) return status_of("store", error);
  return stored ? kSuccess : kInternalComponent;
}

int SecretServiceKeychain::remove(std::string_view account) {
  if (account.empty()) return kBadParameter;
  if (!reachable()) return kNotAvailable;
  Attributes attributes(service_, account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clearv_sync(schema(), attributes.table.get(), nullptr, &error);
  if (error != nullptr) return status_of("clear", error);
  return removed ? kSuccess : kItemNotFound;
}

}  // namespace quorvel::platform::keychain
