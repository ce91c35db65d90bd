#include <gtest/gtest.h>

#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "net/testing/prerequisite.h"
#include "support/temp_folder.h"
#include "speech/soniox_protocol.h"
#include "speech/soniox_socket.h"

namespace quorvel::speech {

void PrintTo(const SpeechProviderError& e, std::ostream* out);

namespace {

using namespace std::chrono_literals;
using net::testing::closed_port;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::WebSocketMessage;
using net::testing::WebSocketScript;

std::string ws_url(const LoopbackServer& server, const std::string& path) {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Opens a connection, sends the configuration and an audio chunk, reads one reply, closes.
core::Task<std::string> exchange(std::string url, std::string key, SocketOptions options) {
  auto opened = co_await open_soniox_socket(url, key, options);
  if (!opened.socket) {
    std::string failure = "failed: " + opened.error->display();
    co_return failure;
  }
  auto& socket = *opened.socket;
  // Named steps: GCC mishandles temporaries inside a co_await expression.
  const std::vector<std::string> hints{"en"};
  std::string config = soniox_config_message(kSonioxModel, hints, {});
  auto sent_config = co_await socket.send_text(std::move(config));
  if (sent_config) co_return "send: " + *sent_config;
  std::string audio(3200, '\0');
  auto sent_audio = co_await socket.send_binary(std::move(audio));
  if (sent_audio) co_return "send: " + *sent_audio;
  SocketFrame frame = co_await socket.read();
  co_await socket.close();
  co_return frame.data;
}

core::Task<std::optional<SpeechProviderError>> open_error(std::string url, std::string key, SocketOptions options) {
  auto opened = co_await open_soniox_socket(url, key, options);
  if (opened.socket) {
    co_await opened.socket->close();
    co_return std::nullopt;
  }
  co_return opened.error;
}

class SonioxSocketTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(core::Task<T> task) {
    return runtime_.spawn(std::move(task)).wait();
  }
  core::Runtime runtime_{core::Runtime::Options{2, 1}};
  SocketOptions options_{300ms, "Quorvel/test", std::nullopt};
};

WebSocketScript answering_script() {
  WebSocketScript script;
  script.on_message = [](const WebSocketMessage& m) -> std::vector<std::string> {
    if (m.text) return {};
    return {R"({"tokens":[{"text":"hi","is_final":true}]})"};
  };
  return script;
}

TEST_F(SonioxSocketTest, HandshakeCarriesTheKeyAndFramesFlowBothWays) {
  LoopbackServer server;
  server.websocket_route("/transcribe-websocket", answering_script());
  EXPECT_EQ(run(exchange(ws_url(server, "/transcribe-websocket"), "sk-test", options_)),
            R"({"tokens":[{"text":"hi","is_final":true}]})");
  const RecordedRequest handshake = server.wait_for_request(0);
  EXPECT_EQ(handshake.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(handshake.header("User-Agent"), "Quorvel/test");
  const auto first = server.wait_for_websocket_message(0);
  EXPECT_TRUE(first.text);
  EXPECT_EQ(first.data, soniox_config_message(kSonioxModel, {"en"}, {}));
  const auto audio = server.wait_for_websocket_message(1);
  EXPECT_FALSE(audio.text);
  EXPECT_EQ(audio.data.size(), 3200u);
}

TEST_F(SonioxSocketTest, ConnectFailuresMapToProviderErrorClasses) {
  using K = SpeechProviderError::Kind;
  LoopbackServer server;
  auto refusing = [](int status) {
    WebSocketScript script;
    script.refuse = [status](const RecordedRequest&) { return ScriptedReply::text(status, "no"); };
    return script;
  };
  server.websocket_route("/401", refusing(401));
  server.websocket_route("/403", refusing(403));
  server.websocket_route("/429", refusing(429));
  server.websocket_route("/503", refusing(503));
  server.websocket_route("/404", refusing(404));
  server.route("GET", "/silent", [](const RecordedRequest&) {
    ScriptedReply r;
    r.never_answer = true;
    return r;
  });
  struct Case {
    std::string url;
    std::string key;
    SpeechProviderError error;
  } cases[] = {
      {ws_url(server, "/401"), "k", {K::Unauthorized, "http: handshake rejected (401)", {}}},
      {ws_url(server, "/403"), "k", {K::Unauthorized, "http: handshake rejected (403)", {}}},
      {ws_url(server, "/429"), "k", {K::Quota, "http: handshake rejected (429)", {}}},
      {ws_url(server, "/503"), "k", {K::Network, "http: handshake rejected (503)", {}}},
      {ws_url(server, "/404"), "k", {K::Provider, "http: handshake rejected (404)", {}}},
      {ws_url(server, "/silent"), "k", {K::Network, "connect timed out", {}}},
      {"https://127.0.0.1:1/x", "k", {K::Provider, "invalid endpoint: unsupported scheme `https`", {}}},
      {"ws://relay.quorvel.invalid/v1/stt/stream", "k",
       {K::Provider, "invalid endpoint: credentials are only sent over wss or to this machine", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(run(open_error(c.url, c.key, options_)), c.error);
  }
  auto refused = run(open_error("ws://127.0.0.1:" + std::to_string(closed_port()) + "/x", "k", options_));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, K::Network);
  EXPECT_FALSE(refused->text.empty());
}

TEST_F(SonioxSocketTest, AKeyThatCannotBeAHeaderNeverOpensAConnection) {
  LoopbackServer server;
  server.websocket_route("/transcribe-websocket", answering_script());
  const std::vector<std::string> keys{"sk-line\nbreak", "sk-\r", std::string("sk-\0x", 5), "sk-\x7f", "sk-caf\xc3\xa9"};
  for (const std::string& key : keys) {
    auto error = run(open_error(ws_url(server, "/transcribe-websocket"), key, options_));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SpeechProviderError::unauthorized("API key contains invalid characters"));
  }
  EXPECT_TRUE(credential_is_sendable("sk-with\ttab and spaces ~"));
  EXPECT_EQ(server.accepted_connections(), 0u);
}

TEST_F(SonioxSocketTest, SecureEndpointNeedsATrustedCertificate) {
  test_support::TempFolder folder;
  std::string log;
  auto identity = net::testing::make_test_certificate(folder.path(), &log);
  QUORVEL_REQUIRE_PREREQUISITE(identity.has_value(), "the openssl command could not make a certificate: " + log);
  LoopbackServer server(LoopbackServer::Options{*identity});
  server.websocket_route("/v1/stt/stream", answering_script());
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/v1/stt/stream";

  SocketOptions slow = options_;
  slow.connect_timeout = 5s;
  auto untrusted = run(open_error(url, "token", slow));
  ASSERT_TRUE(untrusted);
  EXPECT_EQ(untrusted->kind, SpeechProviderError::Kind::Network) << untrusted->display();

  slow.extra_ca_file = identity->certificate;
  EXPECT_EQ(run(exchange(url, "token", slow)), R"({"tokens":[{"text":"hi","is_final":true}]})");
}

}  // namespace
}  // namespace quorvel::speech
