#include "net/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/task.h"

namespace quorvel::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <typename Stream>
constexpr bool is_tls = !std::is_same_v<Stream, beast::tcp_stream>;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.data = std::make_shared<const std::string>(std::move(body));
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

ScriptedReply& ScriptedReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::uint16_t closed_port() {
  // The socket stays bound and never listens, for the rest of the process: a connection to its
  // port is refused, and no server of another test running beside this one can take the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

ScriptedReply ranged_reply(const RecordedRequest& request, std::shared_ptr<const std::string> data) {
  ScriptedReply r;
  r.data = std::move(data);
  r.header("Accept-Ranges", "bytes");
  const std::size_t size = r.data->size();
  auto range = request.header("Range");
  if (!range) return r;
  std::string_view spec = *range;
  std::uint64_t start = 0;
  if (!spec.starts_with("bytes=") || spec.back() != '-' ||
      std::from_chars(spec.data() + 6, spec.data() + spec.size() - 1, start).ec != std::errc()) {
    return ScriptedReply::text(400, "unsupported range");
  }
  if (start >= size) {
    ScriptedReply refused = ScriptedReply::text(416, "");
    refused.header("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  r.status = 206;
  r.offset = start;
  r.length = size - start;
  r.header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  return r;
}

struct LoopbackServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::map<std::string, WebSocketScript> websocket_routes;
  std::vector<WebSocketMessage> websocket_messages;

  // Server thread only.
  bool stopping = false;
  std::uint64_t next_closer = 0;
  std::map<std::uint64_t, std::function<void()>> closers;
  std::set<asio::steady_timer*> timers;

  // Keeps a way to close a connection while its session runs.
  struct CloserRegistration {
    Impl& impl;
    std::uint64_t id;
    ~CloserRegistration() { impl.closers.erase(id); }
  };
  CloserRegistration register_closer(std::function<void()> close) {
    const auto id = ++next_closer;
    closers.emplace(id, std::move(close));
    return CloserRegistration{*this, id};
  }

  void stop() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    auto pending = closers;
    for (auto& [id, close] : pending) close();
    for (auto* timer : timers) timer->cancel();
  }

  // A pause that ends early, with an exception, when the server stops.
  asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    if (stopping) throw boost::system::system_error(asio::error::operation_aborted);
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    timers.insert(&timer);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    timers.erase(&timer);
    if (stopping) throw boost::system::system_error(asio::error::operation_aborted);
  }

  asio::awaitable<void> hold_open() { co_await pause(std::chrono::hours(24 * 365)); }

  template <typename Stream>
  static void close_now(Stream& stream) {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  RecordedRequest record(const http::request<http::string_body>& req, std::size_t connection, Handler* handler,
                         std::optional<WebSocketScript>* websocket) {
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    rec.path = rec.target.substr(0, rec.target.find('?'));
    for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = req.body();
    rec.connection = connection;
    {
      std::lock_guard lock(mutex);
      requests.push_back(rec);
      if (auto it = routes.find({rec.method, rec.path}); it != routes.end()) *handler = it->second;
      if (beast::websocket::is_upgrade(req)) {
        if (auto it = websocket_routes.find(rec.path); it != websocket_routes.end()) *websocket = it->second;
      }
    }
    changed.notify_all();
    return rec;
  }

  // Writes the reply; false when the connection is finished.
  template <typename Stream>
  asio::awaitable<bool> write_reply(Stream& stream, const ScriptedReply& reply, bool keep_alive) {
    http::response<http::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(reply.status));
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    const std::size_t size = reply.body_size();
    const bool close = !reply.content_length || !keep_alive;
    if (reply.content_length) res.content_length(size);
    res.keep_alive(!close);
    http::response_serializer<http::empty_body> serializer(res);
    co_await http::async_write_header(stream, serializer, asio::use_awaitable);

    const char* base = reply.data->data() + reply.offset;
    std::size_t sent = 0;
    for (;;) {
      if (reply.stall_after && sent >= *reply.stall_after) {
        co_await hold_open();
        co_return false;
      }
      if (reply.cut_after && sent >= *reply.cut_after) {
        close_now(stream);
        co_return false;
      }
      if (sent >= size) break;
      std::size_t n = std::min(reply.chunk_size, size - sent);
      if (reply.stall_after) n = std::min(n, *reply.stall_after - sent);
      if (reply.cut_after) n = std::min(n, *reply.cut_after - sent);
      if (reply.chunk_delay.count() > 0) co_await pause(reply.chunk_delay);
      co_await asio::async_write(stream, asio::buffer(base + sent, n), asio::use_awaitable);
      sent += n;
    }
    if (close) {
      if constexpr (is_tls<Stream>) {
        boost::system::error_code ec;
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
      }
      close_now(stream);
      co_return false;
    }
    co_return true;
  }

  template <typename Stream>
  asio::awaitable<void> serve_websocket(Stream& stream, const http::request<http::string_body>& req,
                                        const WebSocketScript& script, std::size_t connection) {
    beast::websocket::stream<Stream&> ws(stream);
    co_await ws.async_accept(req, asio::use_awaitable);
    for (const std::string& frame : script.greeting) {
      ws.text(true);
      co_await ws.async_write(asio::buffer(frame), asio::use_awaitable);
    }
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::use_awaitable);
      WebSocketMessage message{ws.got_text(), beast::buffers_to_string(buffer.data()), connection};
      {
        std::lock_guard lock(mutex);
        websocket_messages.push_back(message);
      }
      changed.notify_all();
      WebSocketTurn turn;
      if (script.respond) {
        turn = script.respond(message);
      } else if (script.on_message) {
        turn.frames = script.on_message(message);
      }
      for (const std::string& frame : turn.frames) {
        ws.text(true);
        co_await ws.async_write(asio::buffer(frame), asio::use_awaitable);
      }
      if (turn.end == WebSocketTurn::End::Close) {
        co_await ws.async_close(beast::websocket::close_reason(beast::websocket::close_code::normal, turn.close_reason),
                                asio::use_awaitable);
        co_return;
      }
      if (turn.end == WebSocketTurn::End::Drop) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close();
        co_return;
      }
    }
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream& stream, std::size_t connection) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{1} << 30);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      const auto& req = parser.get();
      Handler handler;
      std::optional<WebSocketScript> websocket;
      RecordedRequest rec = record(req, connection, &handler, &websocket);
      std::optional<ScriptedReply> refused;
      if (websocket && websocket->refuse) refused = websocket->refuse(rec);
      if (websocket && !refused) {
        co_await serve_websocket(stream, req, *websocket, connection);
        co_return;
      }
      ScriptedReply reply = refused ? *refused : handler ? handler(rec) : ScriptedReply::text(404, "no route");
      if (reply.never_answer) {
        co_await hold_open();
        co_return;
      }
      if (!co_await write_reply(stream, reply, req.keep_alive())) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket, std::size_t connection) {
    try {
      if (tls) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
        auto closer = register_closer([&stream] { close_now(stream); });
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream, connection);
      } else {
        beast::tcp_stream stream(std::move(socket));
        auto closer = register_closer([&stream] { close_now(stream); });
        co_await serve(stream, connection);
      }
    } catch (const std::exception&) {
      // The peer left, the handshake failed or the server stops: the connection is over.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        index = ++connections;
      }
      changed.notify_all();
      asio::co_spawn(io, session(std::move(socket), index), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_unique<Impl>()) {
  if (options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.tls->certificate.string());
    impl_->tls->use_private_key_file(options.tls->private_key.string(), asio::ssl::context::pem);
    tls_ = true;
  }
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->stop(); });
  impl_->thread.join();
}

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::websocket_route(std::string path, WebSocketScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->websocket_routes[std::move(path)] = std::move(script);
}

std::vector<WebSocketMessage> LoopbackServer::websocket_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->websocket_messages;
}

WebSocketMessage LoopbackServer::wait_for_websocket_message(std::size_t index) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->websocket_messages.size() > index; });
  return impl_->websocket_messages[index];
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RecordedRequest LoopbackServer::wait_for_request(std::size_t index) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->requests.size() > index; });
  return impl_->requests[index];
}

std::size_t LoopbackServer::accepted_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void LoopbackServer::wait_for_connections(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->connections >= count; });
}

}  // namespace quorvel::net::testing
