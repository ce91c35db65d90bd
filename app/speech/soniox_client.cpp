#include "speech/soniox_client.h"

#include "core/debug_text.h"
#include "core/task.h"
#include "speech/soniox_log.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

namespace {

std::chrono::seconds age_of(const WarmConnection& warm, core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - warm.opened_at);
}

}  // namespace

SonioxClient::SonioxClient(std::string url, SocketOptions options, std::shared_ptr<core::Clock> clock,
                           PrewarmTimings timings)
    : url_(std::move(url)), options_(std::move(options)), clock_(std::move(clock)), timings_(timings) {}

std::string_view SonioxClient::model() const { return kSonioxModel; }

std::shared_ptr<SonioxClient> new_soniox_client(std::string url, SocketOptions options,
                                                std::shared_ptr<core::Clock> clock, PrewarmTimings timings) {
  return std::make_shared<SonioxClient>(std::move(url), std::move(options), std::move(clock), timings);
}

std::uint64_t credential_hash(std::string_view credential) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : credential) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

core::Task<OpenedSocket> connect_soniox(std::shared_ptr<SonioxClient> client, std::string credential,
                                        bool may_use_warm) {
  if (may_use_warm) {
    std::optional<WarmConnection> spare;
    {
      auto guard = co_await client->warm_lock().lock();
      spare = std::exchange(client->warm_slot(), std::nullopt);
    }
    if (spare) {
      if (spare->credential_hash == credential_hash(credential) &&
          age_of(*spare, client->clock()) < client->timings().take_spare_below) {
        kSonioxLog.debug("Soniox session using pre-warmed connection");
        // Its keepalive loop finds the slot empty at its next tick and lets go of it.
        co_return OpenedSocket{std::move(spare->socket), std::nullopt};
      }
      co_await spare->socket->close();
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto pending = open_soniox_socket(client->url(), std::move(credential), client->socket_options());
  OpenedSocket opened = co_await std::move(pending);
  if (opened.socket)
    kSonioxLog.debug("Soniox connected in {}",
                     core::format_duration(std::chrono::steady_clock::now() - started));
  co_return opened;
}

core::Task<void> prewarm_soniox_connection(std::shared_ptr<SonioxClient> client, std::string credential) {
  const std::uint64_t hash = credential_hash(credential);
  {
    auto guard = co_await client->warm_lock().lock();
    const auto& warm = client->warm_slot();
    if (warm && warm->credential_hash == hash && age_of(*warm, client->clock()) < client->timings().keep_spare_below) {
      co_return;
    }
  }
  auto pending = connect_soniox(client, std::move(credential), false);
  OpenedSocket opened = co_await std::move(pending);
  if (!opened.socket) {
    kSonioxLog.debug("Soniox pre-warm failed: {}", opened.error->display());
    co_return;
  }
  std::shared_ptr<SonioxSocket> mine(std::move(opened.socket));
  {
    auto guard = co_await client->warm_lock().lock();
    if (auto old = std::exchange(client->warm_slot(), std::nullopt)) co_await old->socket->close();
    client->warm_slot() = WarmConnection{mine, client->clock().now(), hash};
    kSonioxLog.debug("Soniox connection pre-warmed");
  }
  for (;;) {
    co_await client->clock().sleep(client->timings().keepalive_interval);
    auto guard = co_await client->warm_lock().lock();
    auto& warm = client->warm_slot();
    // Taken by a session or replaced by a newer pre-warm: that one keeps its own spare alive.
    if (!warm || warm->socket != mine) co_return;
    if (age_of(*warm, client->clock()) >= client->timings().take_spare_below) {
      warm.reset();
      co_await mine->close();
      kSonioxLog.debug("Soniox warm connection expired");
      co_return;
    }
    auto sent = co_await mine->send_text(std::string(kKeepaliveMessage));
    if (sent) {
      warm.reset();
      co_await mine->close();
      co_return;
    }
  }
}

core::Task<void> discard_warm_soniox_connection(std::shared_ptr<SonioxClient> client) {
  auto guard = co_await client->warm_lock().lock();
  if (auto old = std::exchange(client->warm_slot(), std::nullopt)) co_await old->socket->close();
}

}  // namespace quorvel::speech
