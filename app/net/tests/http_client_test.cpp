#include <atomic>
#include <random>
#include <thread>

#include "audio/testing/scoped_env.h"
#include "net/tests/client_fixture.h"

namespace quorvel::net::tests {
namespace {

using testing::closed_port;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using namespace std::chrono_literals;

std::shared_ptr<const std::string> random_bytes(std::size_t n) {
  std::string data(n, '\0');
  std::mt19937 gen(7);
  for (auto& c : data) c = static_cast<char>(gen());
  return std::make_shared<const std::string>(std::move(data));
}

TEST_F(ClientTest, JsonGetAndPostCarryHeadersAndBodiesBothWays) {
  LoopbackServer server;
  server.route("GET", "/v1/me", [](const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"plan":"free"})").header("X-Trace", "t1");
  });
  server.route("POST", "/v1/echo", [](const RecordedRequest& r) { return ScriptedReply::json(201, r.body); });

  auto got = run(client_.send(HttpRequest::get(server.url("/v1/me"))));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got.value().status(), 200);
  EXPECT_EQ(got.value().body, R"({"plan":"free"})");
  EXPECT_EQ(got.value().head.headers.get("x-trace"), "t1");
  EXPECT_EQ(got.value().head.url, server.url("/v1/me"));

  HttpRequest post = HttpRequest::post(server.url("/v1/echo"));
  post.set_header("Content-Type", "application/json").set_body(R"({"text":"hello"})");
  auto echoed = run(client_.send(post));
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed.value().status(), 201);
  EXPECT_EQ(echoed.value().body, R"({"text":"hello"})");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("User-Agent"), "quorvel-net-test/1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"text":"hello"})");
  EXPECT_FALSE(seen[1].header("Expect")) << "no 100-continue round trip";
}

TEST_F(ClientTest, SequentialRequestsReuseOneConnection) {
  LoopbackServer server;
  server.route("GET", "/a", [](const RecordedRequest&) { return ScriptedReply::text(200, "a"); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(client_.send(HttpRequest::get(server.url("/a")))));
  EXPECT_EQ(server.accepted_connections(), 1u);
}

TEST_F(ClientTest, MultipartFormSendsEachPartWithItsFileNameAndType) {
  LoopbackServer server;
  server.route("POST", "/upload", [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  HttpRequest r = HttpRequest::post(server.url("/upload"));
  r.set_form(MultipartForm{}
                 .file("file", std::string("RIFF\0\0", 6), "dictation.wav", "audio/wav")
                 .text("model", "whisper-large-v3-turbo"));
  ASSERT_TRUE(run(client_.send(r)));
  const RecordedRequest seen = server.wait_for_request(0);
  const std::string type = seen.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_NE(seen.body.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\""
                           "\r\nContent-Type: audio/wav\r\n\r\n" + std::string("RIFF\0\0", 6) + "\r\n"),
            std::string::npos)
      << seen.body;
  EXPECT_NE(seen.body.find("name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n--" + boundary + "--"), std::string::npos);
}

TEST_F(ClientTest, StreamedUploadSendsEveryChunkAndReportsProgress) {
  LoopbackServer server;
  server.route("POST", "/stream", [](const RecordedRequest& r) { return ScriptedReply::text(200, std::to_string(r.body.size())); });
  const auto data = random_bytes(300000);
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(data->size()), std::optional<std::uint64_t>()}) {
    SCOPED_TRACE(size ? "known size" : "chunked");
    std::size_t offset = 0;
    HttpRequest r = HttpRequest::post(server.url("/stream"));
    r.body = StreamedBody{[&](std::span<char> buffer) {
                            const std::size_t n = std::min(buffer.size(), data->size() - offset);
                            std::copy_n(data->data() + offset, n, buffer.data());
                            offset += n;
                            return n;
                          },
                          size};
    std::uint64_t uploaded = 0;
    TransferHandlers h;
    h.on_progress = [&](const TransferProgress& p) { uploaded = p.uploaded; };
    std::string body;
    h.on_data = [&](std::string_view d) {
      body.append(d);
      return true;
    };
    auto got = run(client_.send_streaming(r, h));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(body, std::to_string(data->size()));
    if (size) {
      EXPECT_EQ(uploaded, data->size());
    } else {
      EXPECT_GE(uploaded, data->size()) << "chunk framing is counted too";
    }
    EXPECT_TRUE(server.requests().back().body == *data);
    EXPECT_EQ(server.requests().back().header("Transfer-Encoding").has_value(), !size);
  }
}

TEST_F(ClientTest, StreamedDownloadCutMidwayResumesWithRange) {
  const auto data = random_bytes(3 * 1024 * 1024 + 123);
  std::atomic<int> calls{0};
  LoopbackServer server;
  server.route("GET", "/model.bin", [&](const RecordedRequest& r) {
    ScriptedReply reply = testing::ranged_reply(r, data);
    if (calls.fetch_add(1) == 0) reply.cut_after = 1024 * 1024 + 17;
    return reply;
  });

  std::string file;  // what a download would append to its partial file
  std::vector<TransferProgress> progress;
  auto handlers = [&] {
    TransferHandlers h;
    h.on_data = [&](std::string_view d) {
      file.append(d);
      return true;
    };
    h.on_progress = [&](const TransferProgress& p) { progress.push_back(p); };
    return h;
  };

  auto first = run(client_.send_streaming(HttpRequest::get(server.url("/model.bin")), handlers()));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, HttpErrorKind::Network) << first.error().message;
  ASSERT_EQ(file.size(), 1024u * 1024 + 17);

  progress.clear();
  HttpRequest resume = HttpRequest::get(server.url("/model.bin"));
  resume.set_range_from(file.size());
  auto second = run(client_.send_streaming(resume, handlers()));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second.value().status, 206);
  EXPECT_EQ(second.value().headers.get("Content-Range"),
            "bytes 1048593-" + std::to_string(data->size() - 1) + "/" + std::to_string(data->size()));
  EXPECT_TRUE(file == *data) << "resumed file differs";

  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].downloaded, progress[i - 1].downloaded);
  EXPECT_EQ(progress.back().downloaded, data->size() - (1024u * 1024 + 17));
  EXPECT_EQ(progress.back().download_total, data->size() - (1024u * 1024 + 17));
  EXPECT_EQ(server.requests()[1].header("Range"), "bytes=1048593-");
}

TEST_F(ClientTest, StallLimitEndsSilentTransfersButNotSlowSteadyOnes) {
  LoopbackServer server;
  server.route("GET", "/silent-head", [](const RecordedRequest&) {
    ScriptedReply r;
    r.never_answer = true;
    return r;
  });
  server.route("GET", "/silent-body", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(100000, 'x'));
    r.stall_after = 1000;
    return r;
  });
  server.route("GET", "/steady", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(4000, 'x'));
    r.chunk_size = 1000;
    r.chunk_delay = 60ms;
    return r;
  });

  struct Case {
    const char* path;
    bool stalls;
  } cases[] = {{"/silent-head", true}, {"/silent-body", true}, {"/steady", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest r = HttpRequest::get(server.url(c.path));
    r.stall_timeout = 250ms;
    auto got = run(client_.send(r));
    if (c.stalls) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, HttpErrorKind::Stalled) << got.error().message;
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got.value().body.size(), 4000u);
    }
  }
}

TEST_F(ClientTest, CancelInMidBodyEndsTheTransfer) {
  LoopbackServer server;
  server.route("GET", "/big", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(1 << 20, 'x'));
    r.stall_after = 64 * 1024;  // then silence: only the cancellation can end the transfer
    return r;
  });
  core::CancellationToken token;
  std::atomic<bool> got_bytes{false};
  TransferHandlers h;
  h.on_data = [&](std::string_view) {
    if (!got_bytes.exchange(true)) token.cancel();
    return true;
  };
  auto got = run(client_.send_streaming(HttpRequest::get(server.url("/big")), h, token));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpErrorKind::Cancelled);
  EXPECT_TRUE(got_bytes.load());

  // A token cancelled before sending: nothing goes out.
  core::CancellationToken early;
  early.cancel();
  auto refused = run(client_.send(HttpRequest::get(server.url("/big")), early));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Cancelled);
}

TEST_F(ClientTest, AbortingTheTaskEndsItsTransfer) {
  LoopbackServer server;
  server.route("GET", "/hang", [](const RecordedRequest&) {
    ScriptedReply r;
    r.never_answer = true;
    return r;
  });
  auto handle = runtime_.spawn(client_.send(HttpRequest::get(server.url("/hang"))));
  server.wait_for_request(0);
  handle.abort();
  EXPECT_THROW(handle.wait(), core::JoinError);
  // The client is still usable afterwards.
  server.route("GET", "/ok", [](const RecordedRequest&) { return ScriptedReply::text(200, "ok"); });
  EXPECT_TRUE(run(client_.send(HttpRequest::get(server.url("/ok")))));
}

TEST_F(ClientTest, FailuresBeforeAReplyCarryTheirKindAndText) {
  LoopbackServer server;
  server.route("GET", "/never", [](const RecordedRequest&) {
    ScriptedReply r;
    r.never_answer = true;
    return r;
  });
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  HttpRequest bad_header = HttpRequest::get(server.url("/never"));
  bad_header.set_header("Authorization", "Bearer a\nb", HeaderPrivacy::Sensitive);
  HttpRequest slow = HttpRequest::get(server.url("/never"));
  slow.timeout = 300ms;

  struct Case {
    const char* name;
    HttpRequest request;
    HttpErrorKind kind;
    const char* text;
  } cases[] = {
      {"refused", HttpRequest::get(refused_url), HttpErrorKind::Network, "Couldn't connect to server"},
      {"timeout", slow, HttpErrorKind::Timeout, "Timeout was reached"},
      {"bad header", bad_header, HttpErrorKind::InvalidRequest, "control character (Authorization)"},
      {"malformed url", HttpRequest::get("http://exa mple:99999/"), HttpErrorKind::Network, "URL"},
      {"other scheme", HttpRequest::get("ftp://127.0.0.1/x"), HttpErrorKind::Network, "protocol"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(client_.send(c.request));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
    EXPECT_NE(got.error().message.find(c.text), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().message.find("Bearer"), std::string::npos);
  }
  // Only the time-out case reached the server; the bad header never left the machine.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ClientTest, ProxiesFromTheEnvironmentAreNeverUsedForLoopback) {
  audio::testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(closed_port()));
  HttpClient client(test_client_options());
  LoopbackServer server;
  server.route("GET", "/direct", [](const RecordedRequest&) { return ScriptedReply::text(200, "direct"); });
  auto got = run(client.send(HttpRequest::get(server.url("/direct"))));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got.value().body, "direct");
}

TEST(NoProxyList, AddsTheLoopbackNamesToTheEnvironmentsList) {
  EXPECT_EQ(no_proxy_list(nullptr), "localhost,127.0.0.1,::1");
  EXPECT_EQ(no_proxy_list("corp.example"), "corp.example,localhost,127.0.0.1,::1");
  EXPECT_EQ(no_proxy_list("*"), "*");
}

}  // namespace
}  // namespace quorvel::net::tests
