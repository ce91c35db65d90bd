#pragma once

// One Soniox endpoint (the provider's own, or the cloud relay) and its warm slot: at most one
// connection opened ahead of the next dictation, kept alive until a session takes it or it
// grows too old.
//
//   auto client = new_soniox_client(url, options, runtime.clock_ptr());
//   runtime.spawn(prewarm_soniox_connection(client, key));          // detached
//   auto opened = co_await connect_soniox(client, key, true);       // takes the spare if fresh

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async_mutex.h"
#include "core/clock.h"
#include "speech/soniox_socket.h"

namespace quorvel::speech {

struct WarmConnection {
  std::shared_ptr<SonioxSocket> socket;  // handshake done, nothing sent but keepalives
  core::Clock::time_point opened_at;
  std::uint64_t credential_hash = 0;
};

struct PrewarmTimings {
  std::chrono::seconds keepalive_interval{15};
  std::chrono::seconds keep_spare_below{90};   // a pre-warm keeps a spare younger than this
  std::chrono::seconds take_spare_below{180};  // a session takes a spare younger than this
};

class SonioxClient {
 public:
  SonioxClient(std::string url, SocketOptions options, std::shared_ptr<core::Clock> clock, PrewarmTimings timings);

  const std::string& url() const { return url_; }
  std::string_view model() const;
  const SocketOptions& socket_options() const { return options_; }
  core::Clock& clock() { return *clock_; }
  const PrewarmTimings& timings() const { return timings_; }

  core::AsyncMutex& warm_lock() { return warm_lock_; }
  // Guarded by warm_lock().
  std::optional<WarmConnection>& warm_slot() { return warm_; }

 private:
  std::string url_;
  SocketOptions options_;
  std::shared_ptr<core::Clock> clock_;
  PrewarmTimings timings_;
  core::AsyncMutex warm_lock_;
  std::optional<WarmConnection> warm_;
};

std::shared_ptr<SonioxClient> new_soniox_client(std::string url, SocketOptions options,
                                                std::shared_ptr<core::Clock> clock, PrewarmTimings timings = {});

// A stable 64-bit hash (FNV-1a) of a credential; the credential itself is never kept.
std::uint64_t credential_hash(std::string_view credential);

// A connection to the client's endpoint. With may_use_warm the spare is taken out of the slot;
// it is used when it was opened with the same credential and is fresh, else closed.
core::Task<OpenedSocket> connect_soniox(std::shared_ptr<SonioxClient> client, std::string credential,
                                        bool may_use_warm);

// Opens a spare (unless a fresh one with this credential is parked), parks it, and keeps it
// alive with a keepalive frame at every interval until a session takes it, it is replaced, a
// keepalive fails or it grows older than the take limit. Failures are debug log lines.
core::Task<void> prewarm_soniox_connection(std::shared_ptr<SonioxClient> client, std::string credential);

// Closes and drops the spare, if any.
core::Task<void> discard_warm_soniox_connection(std::shared_ptr<SonioxClient> client);

}  // namespace quorvel::speech
