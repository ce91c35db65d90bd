#pragma once

// One WebSocket connection to a Soniox endpoint (the provider's or the cloud relay), on
// Boost.Beast over the runtime's executor; TLS through OpenSSL for wss:// with peer and host
// name verification always on.
//
//   auto opened = co_await open_soniox_socket(url, key, options);
//   if (!opened.socket) return *opened.error;
//   co_await opened.socket->send_text(config);

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/task_fwd.h"
#include "speech/speech_provider_error.h"

namespace quorvel::speech {

struct SocketFrame {
  enum class Kind { Text, Binary, Closed, Failed };
  Kind kind = Kind::Failed;
  // The payload; the close reason; the failure's text ("connection closed" when the peer ended
  // the stream without a close frame).
  std::string data;
};

class SonioxSocket {
 public:
  struct Impl;
  explicit SonioxSocket(std::unique_ptr<Impl> impl);
  ~SonioxSocket();
  SonioxSocket(const SonioxSocket&) = delete;
  SonioxSocket& operator=(const SonioxSocket&) = delete;

  // Each returns the failure's text, or none.
  core::Task<std::optional<std::string>> send_text(std::string text);
  core::Task<std::optional<std::string>> send_binary(std::string bytes);
  // The next text or binary message, the peer's close (with its reason), or a failure.
  core::Task<SocketFrame> read();
  // Sends a close frame and drops the connection.
  core::Task<void> close();

 private:
  std::unique_ptr<Impl> impl_;
};

struct SocketOptions {
  std::chrono::milliseconds connect_timeout{5000};
  std::string user_agent;
  // An authority trusted beside the system's (tests trust their own certificate this way).
  std::optional<std::filesystem::path> extra_ca_file;
};

struct OpenedSocket {
  std::shared_ptr<SonioxSocket> socket;
  std::optional<SpeechProviderError> error;  // set when socket is null
};

// Opens a connection to `url` (ws:// or wss://) with "Authorization: Bearer <credential>".
// Resolving, connecting, TLS and the handshake share one time limit. Failures:
//   a URL that cannot be used, or a ws:// URL to another machine (the credential would travel
//   in the clear): provider error "invalid endpoint: {reason}";
//   a credential byte outside 0x20..0x7E other than tab: rejected key "API key contains
//   invalid characters", before anything is sent;
//   the time limit: network "connect timed out";
//   an HTTP reply instead of switching protocols: classified by its status, text
//   "http: handshake rejected ({status})";
//   anything else: network with the failure's text.
core::Task<OpenedSocket> open_soniox_socket(std::string url, std::string credential, SocketOptions options);

// Whether a credential may be sent in a header.
bool credential_is_sendable(std::string_view credential);

}  // namespace quorvel::speech
