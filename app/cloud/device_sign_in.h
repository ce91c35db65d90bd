#pragma once

// Signing this computer in to the cloud service with a device code, and out again.
//
// A start asks the service for a user code and a verification page, opens the page (only an
// https page of the product site), and polls in the background on the application's clock until
// the user approves there; the token then goes to the keychain as the secret "account" and the
// pages hear "signed_in" through `account-changed`. Every newer start and every sign-out
// supersedes the attempts before it: a superseded attempt ends at its next check, and one whose
// poll was in flight when it was superseded drops that poll's answer, so a late approval cannot
// undo a sign-out.
//
//   auto sign_in = DeviceSignIn::of(app);
//   CloudResult<SignInStarted> started = co_await sign_in->start(app, services);
//   co_await sign_in->sign_out(app, services);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud_error.h"
#include "core/app_handle.h"
#include "core/clock.h"
#include "core/json_value.h"
#include "core/task.h"
#include "net/http_client.h"
#include "platform/keychain/keychain.h"
#include "settings/preferred_language.h"

namespace quorvel::cloud {

struct SignInStarted {
  std::string user_code;
  std::string verification_url;
};
core::json::Json sign_in_started_json(const SignInStarted& started);

// The reply of POST /v1/device/start; every member required.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds between polls, as the service asks
};
DeviceStart decode_device_start(const core::json::Value& value);

// The reply of POST /v1/device/token: "pending", "approved" (with the token) or a final status.
struct DevicePoll {
  std::string status;
  std::optional<std::string> access_token;
};
DevicePoll decode_device_poll(const core::json::Value& value);

inline constexpr std::chrono::seconds kShortestPollInterval{2};
inline constexpr std::chrono::seconds kLongestPollInterval{10};
inline constexpr std::chrono::seconds kLongestSignIn{1800};
inline constexpr std::chrono::seconds kSignInRequestTimeLimit{15};
inline constexpr std::chrono::seconds kRevokeTimeLimit{10};

// The interval the service asks for, held to 2-10 s.
std::chrono::seconds poll_interval(std::uint64_t asked_seconds);

// The name this computer signs in with: COMPUTERNAME when set and valid UTF-8 (as it stands,
// empty too), else the host name, else "Linux PC".
std::string device_name(const settings::EnvLookup& env);

// What an attempt reaches beyond the service and the application handle.
struct SignInServices {
  std::shared_ptr<platform::keychain::Keychain> keychain;
  settings::EnvLookup env = settings::process_environment();  // the cloud and site bases, COMPUTERNAME
  // Opens the verification page in the default browser; throws std::exception on failure.
  std::function<void(const std::string& url)> open_page;
  // Run once the token is stored (the connection warm-up).
  std::function<void()> after_sign_in;
  // Told when a polling attempt has ended, however it ended.
  std::function<void()> attempt_ended;
  net::HttpClient* client = nullptr;  // none: the shared client
};

class DeviceSignIn : public std::enable_shared_from_this<DeviceSignIn> {
 public:
  // The application's one sign-in, made on first use.
  static std::shared_ptr<DeviceSignIn> of(const core::AppHandle& app);

  // Starts an attempt and returns its code and page at once; the outcome arrives later as
  // `account-changed`: "signed_in", "store_failed" (the keychain refused the token),
  // "missing_token" (approved without one), the service's final status ("expired", ...) or the
  // kind of a poll's HTTP error or unreadable reply. A failed start is the CloudError of its
  // request ("invalid_response" also for a verification page outside the product site,
  // "insecure_api_base", with nothing sent, for a cloud API base that is neither https nor a
  // loopback address) and leaves running attempts alone.
  core::Task<CloudResult<SignInStarted>> start(core::AppHandle app, SignInServices services);

  // Supersedes every attempt: a polling one ends at its next check and drops the answer of a poll
  // in flight, storing no token and telling nothing. The stored token is left alone.
  void stop_attempts();

  // Supersedes every attempt, revokes the stored token at the service (the outcome ignored),
  // deletes it and sends "signed_out". Never fails.
  core::Task<void> sign_out(core::AppHandle app, SignInServices services);

 private:
  struct Attempt {
    std::string device_code;
    core::Clock::time_point deadline;
    std::chrono::seconds interval;
    std::uint64_t generation = 0;
  };
  bool current(std::uint64_t generation) const { return generation_.load() == generation; }
  std::uint64_t supersede();
  core::Task<void> poll(core::AppHandle app, SignInServices services, Attempt attempt);
  void finish_approved(const core::AppHandle& app, const SignInServices& services, const Attempt& attempt,
                       const std::optional<std::string>& token);

  std::atomic<std::uint64_t> generation_{0};
  // Held while the generation changes and while an approval checks it and stores its token, so
  // a sign-out either sees the stored token (and deletes it) or the approval sees the sign-out.
  std::mutex storing_;
};

}  // namespace quorvel::cloud
