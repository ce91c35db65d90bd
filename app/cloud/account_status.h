#pragma once

// The account report of the cloud service (GET /v1/me) for the token signed in on this device,
// read strictly (every named member of its type and range, none twice, unnamed members
// dropped) and written back with exactly the named members in their order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "core/json_value.h"
#include "core/task.h"
#include "net/http_client.h"
#include "net/shared_http_client.h"
#include "platform/keychain/keychain.h"
#include "settings/preferred_language.h"

namespace quorvel::cloud {

struct TrialUsage {
  std::string status;
  std::uint64_t granted_ms = 0;
  std::uint64_t used_ms = 0;
  std::uint64_t remaining_ms = 0;
  std::optional<std::uint64_t> release_at;
};

struct ProUsage {
  std::string interval;
  std::string status;
  bool cancel_at_period_end = false;
  std::uint64_t period_start = 0;
  std::uint64_t resets_at = 0;
  std::uint64_t granted_ms = 0;
  std::uint64_t used_ms = 0;
  std::uint64_t remaining_ms = 0;
};

struct HostedAvailability {
  bool available = false;
  std::optional<std::string> reason;
};

// One signed-in device as the cloud lists it (unrelated to the engine worker's devices).
struct DeviceInfo {
  std::string id;
  std::optional<std::string> name;
  bool current = false;
};

struct DeviceSummary {
  std::uint32_t max = 0;
  std::uint32_t used = 0;
  std::vector<DeviceInfo> list;
};

struct PlanLimits {
  std::uint32_t max_dictation_seconds = 0;
};

struct AccountStatus {
  std::string email;
  std::string plan;
  TrialUsage trial;
  std::optional<ProUsage> pro;
  HostedAvailability hosted;
  DeviceSummary devices;
  PlanLimits limits;
  bool payments_enabled = false;
};

inline constexpr std::chrono::seconds kAccountStatusTimeLimit{10};

// Throws core::json::Error on anything but the record above.
AccountStatus decode_account_status(const core::json::Value& value);
core::json::Json account_status_json(const AccountStatus& status);

// None while no token is signed in (it cannot be read, does not exist or is empty: then no
// request is sent) and after a 401, which also deletes the token. Any other failure is the
// CloudError of the reply rule; nothing is logged.
core::Task<CloudResult<std::optional<AccountStatus>>> fetch_account_status(
    std::shared_ptr<platform::keychain::Keychain> keychain, settings::EnvLookup env,
    net::HttpClient& client = net::shared_http_client());

}  // namespace quorvel::cloud
