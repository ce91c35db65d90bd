#include <gtest/gtest.h>

#include <map>

#include "core/log_capture.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "speech/hosted_session.h"

namespace quorvel::speech {
namespace {

using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

TEST(HostedSessionReservation, RequestShapeAndReplyRule) {
  LoopbackServer server;
  std::string reply_body;
  int reply_status = 200;
  server.route("POST", "/v1/stt/sessions",
               [&](const RecordedRequest&) { return ScriptedReply::json(reply_status, reply_body); });
  const std::string base = server.origin();
  const settings::EnvLookup env = [base](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "QUORVEL_API_BASE") return base;
    return std::nullopt;
  };
  core::Runtime runtime(core::Runtime::Options{1, 1});
  auto reserve = [&] { return runtime.spawn(reserve_hosted_session("acc-token", "dictation-7", env)).wait(); };

  reply_body = R"({"session_id":"s1","token":"ht","max_audio_ms":600000,"funding":"plan","remaining_ms":null,"x":1})";
  auto ok = reserve();
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok.value().session_id, "s1");
  EXPECT_EQ(ok.value().token, "ht");
  EXPECT_EQ(ok.value().max_audio_ms, 600000u);
  EXPECT_FALSE(ok.value().remaining_ms);
  const RecordedRequest seen = server.wait_for_request(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer acc-token");
  EXPECT_EQ(seen.header("idempotency-key"), "dictation-7");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, "{}");

  struct Case {
    int status;
    std::string body;
    cloud::CloudError error;
    bool exact_message;
  } cases[] = {
      {201, R"({"session_id":"s1","token":"ht","max_audio_ms":600000})", {"invalid_response", "", 201}, false},
      {200, R"({"session_id":"s1","token":"ht","max_audio_ms":-1,"funding":"f"})", {"invalid_response", "", 200}, false},
      {402, R"({"error":"limit_reached","message":"monthly limit"})", {"limit_reached", "monthly limit", 402}, true},
      {401, "unauthorized", {"http_401", "", 401}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    reply_status = c.status;
    reply_body = c.body;
    auto got = reserve();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.error.kind);
    EXPECT_EQ(got.error().status, c.error.status);
    if (c.exact_message) {
      EXPECT_EQ(got.error().message, c.error.message);
    }
  }
}

TEST(HostedSessionFinish, OnePostPerSessionNoRetryAndNoUnusableIdentifier) {
  LoopbackServer server;
  int status = 200;
  server.route("POST", "/v1/stt/sessions/s_1-A/finish",
               [&](const RecordedRequest&) { return ScriptedReply::json(status, R"({"error":"gone","message":"expired"})"); });
  const std::string base = server.origin();
  const settings::EnvLookup env = [base](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "QUORVEL_API_BASE") return base;
    return std::nullopt;
  };
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  core::Runtime runtime(core::Runtime::Options{1, 1});
  auto finish = [&](std::string id) { runtime.spawn(finish_cloud_session("acc-token", std::move(id), env)).wait(); };

  finish("s_1-A");
  const RecordedRequest seen = server.wait_for_request(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Authorization"), "Bearer acc-token");
  EXPECT_EQ(seen.body, "{}");

  status = 410;
  finish("s_1-A");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(capture->contains(core::log::Level::Debug,
                                "Finishing cloud session failed (the server settles it later): gone (410): expired"));

  // A server-chosen identifier never steers the account token to another path.
  for (const char* id : {"", "../me", "s1?x=1", "s1#f", "a/b", "s 1"}) finish(id);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace quorvel::speech
