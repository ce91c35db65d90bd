#pragma once

// The HTTP/1.1 server tests talk to instead of a real service: 127.0.0.1 only, an ephemeral
// port, optional TLS, scripted replies per route (slow, cut or stalled bodies, no answer at
// all), Range replies, and a record of every request and accepted connection.
//
//   LoopbackServer server;
//   server.route("POST", "/v1/x", [](const RecordedRequest& r) { return ScriptedReply::json(200, "{}"); });
//   client.send(HttpRequest::post(server.url("/v1/x")));
//   RecordedRequest seen = server.wait_for_request(0);
//
// Handlers run on the server's thread. websocket_route() adds WebSocket endpoints. Destroying the server closes every connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/testing/test_certificate.h"

namespace quorvel::net::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t connection = 0;  // 1 for the first accepted connection, and so on

  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> data = std::make_shared<const std::string>();
  std::size_t offset = 0;                // the body is data[offset, offset + length)
  std::optional<std::size_t> length;     // none: to the end of data
  bool content_length = true;            // false: no length, the connection closes after the body
  std::optional<std::size_t> cut_after;    // close the connection after this many body bytes
  std::optional<std::size_t> stall_after;  // send this many body bytes, then nothing while open
  std::chrono::milliseconds chunk_delay{0};  // pause before each chunk
  std::size_t chunk_size = 256 * 1024;
  bool never_answer = false;  // read the request, then keep the connection open without a reply

  static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain");
  static ScriptedReply json(int status, std::string body);
  static ScriptedReply redirect(int status, std::string location);
  ScriptedReply& header(std::string name, std::string value);
  std::size_t body_size() const { return length.value_or(data->size() - offset); }
};

using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

struct WebSocketMessage {
  bool text = true;
  std::string data;
  std::size_t connection = 0;
};

// A scripted answer to one WebSocket message: text frames, then the connection goes on, ends
// with a close frame carrying `close_reason`, or is dropped without one.
struct WebSocketTurn {
  enum class End { Continue, Close, Drop };
  WebSocketTurn() = default;
  WebSocketTurn(std::vector<std::string> frames, End end = End::Continue, std::string close_reason = {})
      : frames(std::move(frames)), end(end), close_reason(std::move(close_reason)) {}
  std::vector<std::string> frames;
  End end = End::Continue;
  std::string close_reason;
};

// What a WebSocket route does with a connection once it has switched protocols.
struct WebSocketScript {
  // A plain HTTP reply instead of switching protocols (a refused handshake), or none to accept.
  std::function<std::optional<ScriptedReply>(const RecordedRequest&)> refuse;
  std::vector<std::string> greeting;  // text frames sent right after the handshake
  // Text frames sent back for each message received.
  std::function<std::vector<std::string>(const WebSocketMessage&)> on_message;
  // When set, used instead of on_message.
  std::function<WebSocketTurn(const WebSocketMessage&)> respond;
};

// A GET reply of `data` that honours "Range: bytes=N-" (206 with Content-Range; 416 past the end).
ScriptedReply ranged_reply(const RecordedRequest& request, std::shared_ptr<const std::string> data);

// A port on 127.0.0.1 that nothing listens on, held for the rest of the process so that no server
// that another test starts meanwhile can take it.
std::uint16_t closed_port();

class LoopbackServer {
 public:
  struct Options {
    std::optional<TlsIdentity> tls;
  };

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Requests whose path equals `path` (and method `method`) get the handler's reply; others 404.
  void route(std::string method, std::string path, Handler handler);
  // WebSocket upgrade requests to `path` (recorded like other requests).
  void websocket_route(std::string path, WebSocketScript script);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:P" or "https://127.0.0.1:P".
  std::string origin() const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<RecordedRequest> requests() const;
  // Blocks until request number `index` (from 0) has arrived, then returns it.
  RecordedRequest wait_for_request(std::size_t index) const;
  // Messages received on WebSocket connections, in order of arrival.
  std::vector<WebSocketMessage> websocket_messages() const;
  WebSocketMessage wait_for_websocket_message(std::size_t index) const;
  std::size_t accepted_connections() const;
  void wait_for_connections(std::size_t count) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace quorvel::net::testing
