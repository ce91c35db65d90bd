#include "speech/soniox_socket.h"

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>

#include "cloud/cloud_request.h"
#include "core/task.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct SonioxSocket::Impl {
  std::unique_ptr<asio::ssl::context> tls_context;  // outlives the stream that uses it
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
};

namespace {

struct Endpoint {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;
  std::string host_header;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

// The endpoint, or the reason the URL cannot be used.
std::variant<Endpoint, std::string> parse_endpoint(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::string("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return std::string(curl_url_strerror(rc));
  }
  Endpoint e;
  const std::string scheme = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (scheme != "ws" && scheme != "wss") return "unsupported scheme `" + scheme + "`";
  e.secure = scheme == "wss";
  e.host = url_part(handle.get(), CURLUPART_HOST).value_or("");
  if (e.host.size() > 2 && e.host.front() == '[') e.host = e.host.substr(1, e.host.size() - 2);
  auto port = url_part(handle.get(), CURLUPART_PORT);
  e.port = port.value_or(e.secure ? "443" : "80");
  e.target = url_part(handle.get(), CURLUPART_PATH).value_or("/");
  if (auto query = url_part(handle.get(), CURLUPART_QUERY)) e.target += "?" + *query;
  e.host_header = url_part(handle.get(), CURLUPART_HOST).value_or("") + (port ? ":" + *port : "");
  return e;
}

SpeechProviderError failure_of(const boost::system::error_code& ec, const http::response<http::string_body>& reply) {
  if (ec == beast::error::timeout) return SpeechProviderError::network("connect timed out");
  if (ec == websocket::error::upgrade_declined && reply.result_int() != 0) {
    const unsigned status = reply.result_int();
    return provider_error_from_status(status, "http", "handshake rejected (" + std::to_string(status) + ")");
  }
  return SpeechProviderError::network(ec.message());
}

template <typename Ws>
void decorate(Ws& ws, const std::string& credential, const std::string& user_agent) {
  ws.set_option(websocket::stream_base::decorator([credential, user_agent](websocket::request_type& req) {
    req.set(http::field::authorization, "Bearer " + credential);
    if (!user_agent.empty()) req.set(http::field::user_agent, user_agent);
  }));
}

template <typename Ws>
core::Task<std::optional<std::string>> write_on(Ws& ws, bool text, std::string data) {
  ws.text(text);
  boost::system::error_code ec;
  co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

template <typename Ws>
core::Task<SocketFrame> read_on(Ws& ws) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == websocket::error::closed) co_return SocketFrame{SocketFrame::Kind::Closed, std::string(ws.reason().reason.c_str())};
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    co_return SocketFrame{SocketFrame::Kind::Failed, "connection closed"};
  }
  if (ec) co_return SocketFrame{SocketFrame::Kind::Failed, ec.message()};
  co_return SocketFrame{ws.got_text() ? SocketFrame::Kind::Text : SocketFrame::Kind::Binary,
                        beast::buffers_to_string(buffer.data())};
}

template <typename Ws>
core::Task<void> close_on(Ws& ws) {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
  co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
  beast::get_lowest_layer(ws).close();
}

}  // namespace

bool credential_is_sendable(std::string_view credential) {
  for (unsigned char c : credential) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

SonioxSocket::SonioxSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SonioxSocket::~SonioxSocket() = default;

core::Task<std::optional<std::string>> SonioxSocket::send_text(std::string text) {
  if (impl_->plain) co_return co_await write_on(*impl_->plain, true, std::move(text));
  co_return co_await write_on(*impl_->tls, true, std::move(text));
}

core::Task<std::optional<std::string>> SonioxSocket::send_binary(std::string bytes) {
  if (impl_->plain) co_return co_await write_on(*impl_->plain, false, std::move(bytes));
  co_return co_await write_on(*impl_->tls, false, std::move(bytes));
}

core::Task<SocketFrame> SonioxSocket::read() {
  if (impl_->plain) co_return co_await read_on(*impl_->plain);
  co_return co_await read_on(*impl_->tls);
}

core::Task<void> SonioxSocket::close() {
  if (impl_->plain) {
    co_await close_on(*impl_->plain);
  } else {
    co_await close_on(*impl_->tls);
  }
}

core::Task<OpenedSocket> open_soniox_socket(std::string url, std::string credential, SocketOptions options) {
  auto parsed = parse_endpoint(url);
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    co_return OpenedSocket{nullptr, SpeechProviderError::provider("invalid endpoint: " + *reason)};
  }
  const Endpoint endpoint = std::get<Endpoint>(parsed);
  if (!cloud::carries_credentials_safely(url)) {
    co_return OpenedSocket{nullptr, SpeechProviderError::provider(
                                        "invalid endpoint: credentials are only sent over wss or to this machine")};
  }
  if (!credential_is_sendable(credential)) {
    co_return OpenedSocket{nullptr, SpeechProviderError::unauthorized("API key contains invalid characters")};
  }

  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto impl = std::make_unique<SonioxSocket::Impl>();
  boost::system::error_code ec;
  http::response<http::string_body> reply;

  // Resolution is bounded by the same limit through a timer that cancels it.
  tcp::resolver resolver(executor);
  asio::steady_timer resolve_limit(executor, deadline);
  resolve_limit.async_wait([&resolver](boost::system::error_code e) {
    if (!e) resolver.cancel();
  });
  auto addresses = co_await resolver.async_resolve(endpoint.host, endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
  resolve_limit.cancel();
  if (ec) {
    if (std::chrono::steady_clock::now() >= deadline) co_return OpenedSocket{nullptr, SpeechProviderError::network("connect timed out")};
    co_return OpenedSocket{nullptr, SpeechProviderError::network(ec.message())};
  }

  if (!endpoint.secure) {
    impl->plain = std::make_unique<PlainWs>(executor);
    auto& ws = *impl->plain;
    beast::get_lowest_layer(ws).expires_at(deadline);
    co_await beast::get_lowest_layer(ws).async_connect(addresses, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return OpenedSocket{nullptr, failure_of(ec, reply)};
    decorate(ws, credential, options.user_agent);
    co_await ws.async_handshake(reply, endpoint.host_header, endpoint.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return OpenedSocket{nullptr, failure_of(ec, reply)};
    beast::get_lowest_layer(ws).expires_never();
  } else {
    impl->tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    auto& ctx = *impl->tls_context;
    ctx.set_default_verify_paths();
    if (options.extra_ca_file) {
      boost::system::error_code load_error;
      ctx.load_verify_file(options.extra_ca_file->string(), load_error);
    }
    ctx.set_verify_mode(asio::ssl::verify_peer);
    impl->tls = std::make_unique<TlsWs>(executor, ctx);
    auto& ws = *impl->tls;
    auto& tls_stream = ws.next_layer();
    tls_stream.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    SSL_set_tlsext_host_name(tls_stream.native_handle(), endpoint.host.c_str());
    beast::get_lowest_layer(ws).expires_at(deadline);
    co_await beast::get_lowest_layer(ws).async_connect(addresses, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return OpenedSocket{nullptr, failure_of(ec, reply)};
    co_await tls_stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return OpenedSocket{nullptr, failure_of(ec, reply)};
    decorate(ws, credential, options.user_agent);
    co_await ws.async_handshake(reply, endpoint.host_header, endpoint.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return OpenedSocket{nullptr, failure_of(ec, reply)};
    beast::get_lowest_layer(ws).expires_never();
  }
  co_return OpenedSocket{std::make_unique<SonioxSocket>(std::move(impl)), std::nullopt};
}

}  // namespace quorvel::speech
