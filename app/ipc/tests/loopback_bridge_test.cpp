#include "core/json_value.h"
#include "ipc/loopback_bridge.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "core/runtime.h"
#include "ipc/loopback_channel_script.h"
#include "ipc/page_ipc.h"
#include "net/http_client.h"

namespace quorvel::ipc {
namespace {

using core::json::Json;

struct Received {
  std::string window;
  std::string origin;
  std::string text;
};

class LoopbackBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackBridgeOptions options;
    options.enabled = true;
    options.page_files = [](std::string_view path) -> std::optional<PageFile> {
      if (path == "/" || path == "/index.html") return PageFile{"text/html", "<!doctype html><title>Quorvel</title>"};
      return std::nullopt;
    };
    options.page_scripts = {"window.pageScript = 1;"};
    options.on_message = [this](const std::string& window, const std::string& origin, const std::string& text) {
      std::lock_guard lock(mutex_);
      received_.push_back({window, origin, text});
    };
    options.poll_wait = std::chrono::milliseconds(50);
    options.local_files = [](std::string_view path) -> std::optional<PageFile> {
      if (path == "/data/recordings/a b.wav") return PageFile{"audio/wav", "RIFF"};
      return std::nullopt;
    };
    bridge_ = LoopbackBridge::start(options);
    ASSERT_TRUE(bridge_);
  }

  net::HttpResponse send(net::HttpRequest request, std::optional<std::string> token, std::optional<std::string> host = {}) {
    if (token) request.headers.set("X-Quorvel-Token", *token, net::HeaderPrivacy::Sensitive);
    if (host) request.headers.set("Host", *host);
    auto reply = runtime_.spawn(client_.send(std::move(request))).wait();
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? reply.value() : net::HttpResponse{};
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  static net::HttpClientOptions client_options() {
    net::HttpClientOptions options;
    options.user_agent = "quorvel-bridge-test/1";
    return options;
  }

  std::mutex mutex_;
  std::vector<Received> received_;
  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  net::HttpClient client_{client_options()};
  std::unique_ptr<LoopbackBridge> bridge_;
};

TEST(LoopbackBridgeSwitch, TheBridgeStaysOffUnlessEnabled) {
  EXPECT_EQ(LoopbackBridge::start({}), nullptr);
}

TEST_F(LoopbackBridgeTest, ListensOnLoopbackWithARandomTokenPerRun) {
  EXPECT_TRUE(bridge_->origin().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(bridge_->token().size(), 48u);
  auto other = LoopbackBridge::start({.enabled = true, .token = {}, .page_files = {}, .page_scripts = {},
                                      .on_message = {}, .poll_wait = std::chrono::milliseconds(10), .local_files = {}});
  EXPECT_NE(other->token(), bridge_->token());
}

TEST_F(LoopbackBridgeTest, ChannelRequestsNeedTheTokenAndTheBridgesHost) {
  std::string send_url = bridge_->origin() + "/__ipc/send?window=main";
  std::string host = bridge_->origin().substr(7);
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> host;
    int status;
  };
  std::string wrong = bridge_->token();
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const Case& c : {Case{"no token", std::nullopt, std::nullopt, 403}, Case{"wrong token", wrong, std::nullopt, 403},
                        Case{"short token", bridge_->token().substr(1), std::nullopt, 403},
                        Case{"rebound host", bridge_->token(), std::string("evil.example:") + host.substr(10), 403},
                        Case{"token and host", bridge_->token(), host, 204}}) {
    auto reply = send(net::HttpRequest::post(send_url).set_body("{\"kind\":\"loaded\"}"), c.token, c.host);
    EXPECT_EQ(reply.status(), c.status) << c.name;
  }
  auto texts = received();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].window, "main");
  EXPECT_EQ(texts[0].origin, bridge_->origin());
  EXPECT_EQ(texts[0].text, "{\"kind\":\"loaded\"}");
  EXPECT_EQ(send(net::HttpRequest::get(bridge_->origin() + "/__ipc/next?window=main"), std::nullopt).status(), 403);
}

TEST_F(LoopbackBridgeTest, PagesAreServedAndTextsForAWindowAreCollectedInOrder) {
  auto page = send(net::HttpRequest::get(bridge_->origin() + "/"), std::nullopt);
  EXPECT_EQ(page.status(), 200);
  EXPECT_EQ(page.body, "<!doctype html><title>Quorvel</title>");
  EXPECT_EQ(page.head.headers.get("content-type"), "text/html");
  EXPECT_EQ(send(net::HttpRequest::get(bridge_->origin() + "/missing.js"), std::nullopt).status(), 404);

  // The page's start-up script: the channel over these routes, then the page scripts.
  std::string init = bridge_->origin() + "/__ipc/init.js";
  EXPECT_EQ(send(net::HttpRequest::get(init), std::nullopt).status(), 403);
  auto script = send(net::HttpRequest::get(init), bridge_->token());
  EXPECT_EQ(script.status(), 200);
  EXPECT_EQ(script.head.headers.get("content-type"), "text/javascript");
  EXPECT_TRUE(script.body.starts_with(loopback_channel_script())) << script.body;
  EXPECT_TRUE(script.body.ends_with("\nwindow.pageScript = 1;")) << script.body;

  bridge_->post("main", "first");
  bridge_->post("recording_overlay", "other");
  bridge_->post("main", "second");
  std::string next = bridge_->origin() + "/__ipc/next?window=main";
  EXPECT_EQ(send(net::HttpRequest::get(next), bridge_->token()).body, "first");
  EXPECT_EQ(send(net::HttpRequest::get(next), bridge_->token()).body, "second");
  EXPECT_EQ(send(net::HttpRequest::get(next), bridge_->token()).status(), 204);
  EXPECT_EQ(send(net::HttpRequest::get(bridge_->origin() + "/__ipc/next?window=recording_overlay"), bridge_->token()).body,
            "other");
}

TEST_F(LoopbackBridgeTest, LocalFilesAreServedWithTheTokenInTheirAddress) {
  const std::string file = bridge_->origin() + "/__ipc/file/%2Fdata%2Frecordings%2Fa%20b.wav";
  const std::string host = bridge_->origin().substr(7);
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::string> host;
    int status;
  };
  for (const Case& c : {Case{"no token", file, std::nullopt, 403},
                        Case{"wrong token", file + "?token=" + std::string(48, 'a'), std::nullopt, 403},
                        Case{"rebound host", file + "?token=" + bridge_->token(), "evil.example:1", 403},
                        Case{"unknown file", bridge_->origin() + "/__ipc/file/%2Fetc%2Fpasswd?token=" + bridge_->token(),
                             std::nullopt, 404},
                        Case{"token in the address", file + "?token=" + bridge_->token(), host, 200}}) {
    auto reply = send(net::HttpRequest::get(c.address), std::nullopt, c.host);
    EXPECT_EQ(reply.status(), c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "RIFF");
      EXPECT_EQ(reply.head.headers.get("content-type"), "audio/wav");
    }
  }
  // Media elements seek with ranges; one that cannot be met gets the whole file.
  const std::string granted = file + "?token=" + bridge_->token();
  for (const auto& [range, status, body, content_range] :
       std::vector<std::tuple<std::string, int, std::string, std::string>>{
           {"bytes=1-2", 206, "IF", "bytes 1-2/4"},
           {"bytes=2-", 206, "FF", "bytes 2-3/4"},
           {"bytes=1-99", 206, "IFF", "bytes 1-3/4"},
           {"bytes=9-", 200, "RIFF", ""},
           {"bytes=-2", 200, "RIFF", ""},
           {"items=0-1", 200, "RIFF", ""}}) {
    net::HttpRequest request = net::HttpRequest::get(granted);
    request.headers.set("Range", range);
    auto reply = send(std::move(request), std::nullopt);
    EXPECT_EQ(reply.status(), status) << range;
    EXPECT_EQ(reply.body, body) << range;
    EXPECT_EQ(reply.head.headers.get("content-range").value_or(""), content_range) << range;
  }
  // The header token does not open the file route.
  EXPECT_EQ(send(net::HttpRequest::get(file), bridge_->token()).status(), 403);
}

// A page that reloads or closes leaves its waiting request behind; the text that arrives then
// must go to the page's next request, not to the closed connection.
TEST_F(LoopbackBridgeTest, ATextIsKeptForTheNextRequestWhenTheWaitingPageWentAway) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket gone(io);
  const auto port = static_cast<unsigned short>(std::stoi(bridge_->origin().substr(bridge_->origin().rfind(':') + 1)));
  gone.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  const std::string request = "GET /__ipc/next?window=main HTTP/1.1\r\nHost: " + bridge_->origin().substr(7) +
                              "\r\nX-Quorvel-Token: " + bridge_->token() + "\r\n\r\n";
  asio::write(gone, asio::buffer(request));
  gone.close();
  bridge_->post("main", "kept");
  EXPECT_EQ(send(net::HttpRequest::get(bridge_->origin() + "/__ipc/next?window=main"), bridge_->token()).body, "kept");
}

TEST_F(LoopbackBridgeTest, ABrowserPageInvokesCommandsThroughTheBridge) {
  auto app = core::AppHandle::create();
  core::CommandRegistry registrations;
  registrations.add("get_app_settings", [](const core::Invocation& call) -> Json { return {{"window", call.window}}; });
  PageIpc ipc(PageIpcOptions{
      .app = app,
      .dispatcher = std::make_shared<commands::CommandDispatcher>(registrations),
      .plugins = std::make_shared<core::CommandRegistry>(),
      .access = &context::AccessTable::application(),
      .local_origins = {bridge_->origin()},
      .post = [this](const std::string& window, std::string text) { bridge_->post(window, std::move(text)); },
  });
  std::string send_url = bridge_->origin() + "/__ipc/send?window=recording_overlay";
  for (const char* command : {"get_app_settings", "plugin:autostart|enable"}) {
    Json invoke{{"kind", "invoke"}, {"id", 1}, {"cmd", command}, {"args", Json::object()}};
    ASSERT_EQ(send(net::HttpRequest::post(send_url).set_body(invoke.dump()), bridge_->token()).status(), 204);
    for (const Received& r : received()) ipc.receive(r.window, r.origin, r.text);
    std::lock_guard lock(mutex_);
    received_.clear();
  }
  std::string next = bridge_->origin() + "/__ipc/next?window=recording_overlay";
  EXPECT_EQ(Json::parse(send(net::HttpRequest::get(next), bridge_->token()).body),
            Json({{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", {{"window", "recording_overlay"}}}}));
  EXPECT_EQ(Json::parse(send(net::HttpRequest::get(next), bridge_->token()).body)["error"],
            "Command plugin:autostart|enable not allowed by ACL");
}

}  // namespace
}  // namespace quorvel::ipc
