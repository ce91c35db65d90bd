#include "ipc/loopback_bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "assets/asset_server.h"
#include "core/log.h"
#include "ipc/loopback_channel_script.h"
#include "ipc/recording_files.h"

namespace quorvel::ipc {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr core::log::Logger kBridgeLog{"quorvel_lib::ipc_bridge"};

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the bridge token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Whether the other end has closed the connection (nothing more can be sent to it).
bool peer_closed(int socket) {
  char byte;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Followed by the escaped absolute path of a local file.
constexpr std::string_view kFileRoute = "/__ipc/file/";

// The value of `key` in the query of `target`, undecoded (window labels are plain).
std::string query_value(std::string_view target, std::string_view key) {
  auto query = target.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    if (pair.substr(0, pair.find('=')) == key && pair.find('=') != std::string_view::npos) {
      return std::string(pair.substr(pair.find('=') + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

struct LoopbackBridge::State {
  LoopbackBridgeOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string origin;
  std::string host;
  std::thread accept_thread;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, std::deque<std::string>> outbox;
  // One thread per request. `socket` is the open connection's descriptor, -1 once the thread is
  // done with it (then the number may belong to anything else); finished threads are joined as
  // new requests come in.
  struct Connection {
    std::thread thread;
    int socket = -1;
    bool done = false;
  };
  std::list<Connection> connections;

  http::response<http::string_body> answer(const http::request<http::string_body>& request, int socket);
  void serve(tcp::socket& socket);
};

http::response<http::string_body> LoopbackBridge::State::answer(const http::request<http::string_body>& request,
                                                                 int socket) {
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.keep_alive(false);
  auto status = [&](http::status code, std::string body = {}) {
    response.result(code);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  };
  std::string_view target(request.target().data(), request.target().size());
  bool channel = target.starts_with("/__ipc/");
  if (!channel) {
    if (request.method() != http::verb::get) return status(http::status::method_not_allowed);
    std::string path = assets::request_path(target);
    auto file = options.page_files ? options.page_files(path.empty() ? "/" : path) : std::nullopt;
    if (!file) return status(http::status::not_found);
    response.set(http::field::content_type, file->content_type);
    return status(http::status::ok, std::move(file->body));
  }
  std::string_view path = target.substr(0, target.find('?'));
  const bool file = path.starts_with(kFileRoute);
  std::string_view given_host(request[http::field::host].data(), request[http::field::host].size());
  const std::string query_token = file ? query_value(target, "token") : std::string();
  std::string_view given_token = file ? std::string_view(query_token)
                                      : std::string_view(request["X-Quorvel-Token"].data(), request["X-Quorvel-Token"].size());
  if (given_host != host || !same_secret(given_token, options.token)) {
    kBridgeLog.warn("Refused a bridge request for {} without the run's token or host", path);
    return status(http::status::forbidden);
  }
  if (file) {
    if (request.method() != http::verb::get) return status(http::status::method_not_allowed);
    std::string decoded = assets::request_path(target);
    auto found = options.local_files ? options.local_files(std::string_view(decoded).substr(kFileRoute.size()))
                                     : std::nullopt;
    std::string_view range(request[http::field::range].data(), request[http::field::range].size());
    FileReply reply = file_reply(std::move(found), range);
    response.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    return status(static_cast<http::status>(reply.status), std::move(reply.body));
  }
  if (path == "/__ipc/init.js" && request.method() == http::verb::get) {
    std::string script = loopback_channel_script();
    for (const std::string& page_script : options.page_scripts) script += "\n" + page_script;
    response.set(http::field::content_type, "text/javascript");
    return status(http::status::ok, std::move(script));
  }
  std::string window = query_value(target, "window");
  if (window.empty()) return status(http::status::bad_request, "a window label is required");
  if (path == "/__ipc/send" && request.method() == http::verb::post) {
    if (options.on_message) options.on_message(window, origin, request.body());
    return status(http::status::no_content);
  }
  if (path == "/__ipc/next" && request.method() == http::verb::get) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, options.poll_wait, [&] { return stopping || !outbox[window].empty(); });
    // A page that went away (reloaded, closed) leaves its text for the next request.
    if (outbox[window].empty() || peer_closed(socket)) return status(http::status::no_content);
    std::string text = std::move(outbox[window].front());
    outbox[window].pop_front();
    lock.unlock();
    response.set(http::field::content_type, "application/json");
    return status(http::status::ok, std::move(text));
  }
  return status(http::status::not_found);
}

void LoopbackBridge::State::serve(tcp::socket& socket) {
  boost::system::error_code error;
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(8 * 1024 * 1024);
  http::read(socket, buffer, parser, error);
  if (error) return;
  auto response = answer(parser.get(), socket.native_handle());
  http::write(socket, response, error);
  socket.shutdown(tcp::socket::shutdown_both, error);
}

LoopbackBridge::LoopbackBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<LoopbackBridge> LoopbackBridge::start(LoopbackBridgeOptions options) {
  if (!options.enabled) return nullptr;
  auto state = std::make_shared<State>();
  if (options.token.empty()) options.token = random_token();
  state->options = std::move(options);
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("the loopback bridge cannot listen: " + error.message());
  state->host = "127.0.0.1:" + std::to_string(state->acceptor.local_endpoint().port());
  state->origin = "http://" + state->host;
  State* raw = state.get();
  state->accept_thread = std::thread([raw] {
    for (;;) {
      boost::system::error_code accept_error;
      tcp::socket socket(raw->io);
      raw->acceptor.accept(socket, accept_error);
      std::lock_guard lock(raw->mutex);
      if (raw->stopping) return;
      if (accept_error) continue;
      raw->connections.remove_if([](State::Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      State::Connection& connection = raw->connections.emplace_back();
      connection.socket = socket.native_handle();
      connection.thread = std::thread([raw, &connection, s = std::move(socket)]() mutable {
        raw->serve(s);
        std::lock_guard done_lock(raw->mutex);
        connection.socket = -1;
        connection.done = true;
      });
    }
  });
  kBridgeLog.info("Page bridge listening on {}", state->origin);
  return std::unique_ptr<LoopbackBridge>(new LoopbackBridge(std::move(state)));
}

LoopbackBridge::~LoopbackBridge() {
  std::list<State::Connection> connections;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Ends the blocking accept and every open connection's reads and writes.
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    for (const State::Connection& connection : state_->connections) {
      if (connection.socket >= 0) ::shutdown(connection.socket, SHUT_RDWR);
    }
    connections = std::move(state_->connections);
  }
  state_->changed.notify_all();
  state_->accept_thread.join();
  for (State::Connection& connection : connections) connection.thread.join();
}

std::string LoopbackBridge::origin() const { return state_->origin; }
const std::string& LoopbackBridge::token() const { return state_->options.token; }

void LoopbackBridge::post(const std::string& window, std::string text) {
  {
    std::lock_guard lock(state_->mutex);
    state_->outbox[window].push_back(std::move(text));
  }
  state_->changed.notify_all();
}

}  // namespace quorvel::ipc
