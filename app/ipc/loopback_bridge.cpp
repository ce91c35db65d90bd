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
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "assets/asset_server.h"
#include "core/log.h"

namespace quorvel::ipc {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr core::log::Logger logger{"quorvel_lib::ipc_bridge"};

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

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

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
  std::vector<std::thread> connections;
  std::vector<int> sockets;

  http::response<http::string_body> answer(const http::request<http::string_body>& request);
  void serve(tcp::socket socket);
};

http::response<http::string_body> LoopbackBridge::State::answer(const http::request<http::string_body>& request) {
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
    auto bytes = options.page_files ? options.page_files(path.empty() ? "/" : path) : std::nullopt;
    if (!bytes) return status(http::status::not_found);
    response.set(http::field::content_type, assets::content_type_for(path.empty() ? "/index.html" : path));
    return status(http::status::ok, std::move(*bytes));
  }
  std::string_view given_host(request[http::field::host].data(), request[http::field::host].size());
  std::string_view given_token(request["X-Quorvel-Token"].data(), request["X-Quorvel-Token"].size());
  if (given_host != host || !same_secret(given_token, options.token)) {
    logger.warn("Refused a bridge request for {} without the run's token or host", target);
    return status(http::status::forbidden);
  }
  std::string window = query_value(target, "window");
  if (window.empty()) return status(http::status::bad_request, "a window label is required");
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/__ipc/send" && request.method() == http::verb::post) {
    if (options.on_message) options.on_message(window, origin, request.body());
    return status(http::status::no_content);
  }
  if (path == "/__ipc/next" && request.method() == http::verb::get) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, options.poll_wait, [&] { return stopping || !outbox[window].empty(); });
    if (outbox[window].empty()) return status(http::status::no_content);
    std::string text = std::move(outbox[window].front());
    outbox[window].pop_front();
    lock.unlock();
    response.set(http::field::content_type, "application/json");
    return status(http::status::ok, std::move(text));
  }
  return status(http::status::not_found);
}

void LoopbackBridge::State::serve(tcp::socket socket) {
  boost::system::error_code error;
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(8 * 1024 * 1024);
  http::read(socket, buffer, parser, error);
  if (error) return;
  auto response = answer(parser.get());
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
      raw->sockets.push_back(socket.native_handle());
      raw->connections.emplace_back([raw, s = std::move(socket)]() mutable { raw->serve(std::move(s)); });
    }
  });
  logger.info("Page bridge listening on {}", state->origin);
  return std::unique_ptr<LoopbackBridge>(new LoopbackBridge(std::move(state)));
}

LoopbackBridge::~LoopbackBridge() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Ends the blocking accept and every open connection's reads and writes.
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
    connections = std::move(state_->connections);
  }
  state_->changed.notify_all();
  state_->accept_thread.join();
  for (std::thread& connection : connections) connection.join();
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
