// Listing a provider's models against a loopback models endpoint.

#include "post_process/model_list.h"

#include "core/log_capture.h"
#include "net/testing/loopback_server.h"
#include "post_process_fixture.h"
#include "quorvel/version.h"

namespace quorvel::post_process {
namespace {

namespace json = core::json;

using net::testing::closed_port;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using testing::PostProcessFixture;

class ModelListTest : public PostProcessFixture {
 protected:
  void SetUp() override {
    PostProcessFixture::SetUp();
    server_.route("GET", "/v1/models", [this](const RecordedRequest&) {
      std::lock_guard lock(reply_mutex_);
      return reply_;
    });
  }
  void reply_with(ScriptedReply reply) {
    std::lock_guard lock(reply_mutex_);
    reply_ = std::move(reply);
  }
  // Points a provider at `base` and stores its key.
  void configure(const std::string& id, const std::string& base, const std::string& key) {
    settings::update_settings(app_, [&](settings::AppSettings& s) {
      for (auto& p : s.post_process_providers) {
        if (p.id == id) p.base_url = base;
      }
      s.post_process_api_keys[id] = key;
    });
  }
  json::Json fetch_ok(const std::string& id) { return result("fetch_post_process_models", {{"providerId", id}}); }
  std::string fetch_error(const std::string& id) { return error("fetch_post_process_models", {{"providerId", id}}); }

  std::mutex reply_mutex_;
  ScriptedReply reply_ = ScriptedReply::json(200, R"({"data":[]})");
  LoopbackServer server_;  // after the reply: its thread stops first
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(ModelListTest, NamesComeInReplyOrderFromEitherShape) {
  configure("openai", server_.url("/v1//"), "sk-k");
  struct Case {
    const char* body;
    json::Json names;
  } cases[] = {
      {R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"name":"only-name"},"bare",{"id":5},{"id":"b"}]})",
       {"b", "a", "only-name", "b"}},
      {R"(["x", 1, "y", null])", {"x", "y"}},
      {R"({"data":{"id":"x"}})", json::Json::array()},
      {R"({"models":[]})", json::Json::array()},
      {R"("text")", json::Json::array()},
  };
  for (const Case& c : cases) {
    reply_with(ScriptedReply::json(200, c.body));
    EXPECT_EQ(fetch_ok("openai"), c.names) << c.body;
  }
  const RecordedRequest seen = server_.wait_for_request(0);
  EXPECT_EQ(seen.target, "/v1/models") << "one slash before models";
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-k");
  EXPECT_EQ(seen.header("X-Title"), "Quorvel");
  EXPECT_EQ(seen.header("User-Agent"), std::string("Quorvel/") + kVersion);
  EXPECT_EQ(seen.header("x-api-key"), std::nullopt);
}

TEST_F(ModelListTest, CredentialsByProvider) {
  configure("anthropic", server_.url("/v1"), "sk-ant-k");
  configure("custom", server_.url("/v1"), "");
  fetch_ok("anthropic");
  fetch_ok("custom");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant-k");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt) << "custom without a key sends no credential";
  EXPECT_EQ(requests[1].header("x-api-key"), std::nullopt);
}

TEST_F(ModelListTest, RefusalsBeforeAnyRequest) {
  configure("groq", server_.url("/v1"), "gsk-line\nbreak");
  configure("anthropic", server_.url("/v1"), "sk-ant\x7f");
  configure("openai", server_.url("/v1"), " \t");
  EXPECT_EQ(fetch_ok("apple_intelligence"), json::Json::array({"Apple Intelligence"}));
  EXPECT_EQ(fetch_error("nope"), "Provider 'nope' not found");
  EXPECT_EQ(fetch_error("openai"), "API key is required for OpenAI. Please add an API key to list available models.");
  EXPECT_EQ(fetch_error("groq"), "Invalid authorization header value: header value contains a control character");
  EXPECT_EQ(fetch_error("anthropic"), "Invalid API key header value: header value contains a control character");
  EXPECT_EQ(server_.accepted_connections(), 0u);
}

TEST_F(ModelListTest, FailuresNameTheStepWithoutSecrets) {
  configure("openai", server_.url("/v1"), "sk-abcdefghijklmnopqrst");
  reply_with(ScriptedReply::text(401, "unauthorized"));
  EXPECT_EQ(fetch_error("openai"), "Model list request failed (401 Unauthorized): unauthorized");
  reply_with(ScriptedReply::text(403, "key sk-abcdefghijklmnopqrst is revoked"));
  EXPECT_EQ(fetch_error("openai"), "Model list request failed (403 Forbidden): key [redacted] is revoked");
  reply_with(ScriptedReply::json(200, R"({"data":[}")"));
  EXPECT_EQ(fetch_error("openai").rfind("Failed to parse model list response (kind: decode): ", 0), 0u);

  const std::string port = std::to_string(closed_port());
  configure("openai", "http://user:pw@127.0.0.1:" + port + "/v1", "sk-abcdefghijklmnopqrst");
  const std::string refused = fetch_error("openai");
  EXPECT_EQ(refused.rfind("Failed to fetch models (kind: connect, request, url: http://127.0.0.1:" + port +
                              "/v1/models): caused by: ",
                          0),
            0u)
      << refused;
  EXPECT_TRUE(capture_->contains(core::log::Level::Error, refused));

  configure("openai", "http://192.0.2.1:9/v1", "sk-abcdefghijklmnopqrst");
  const std::string plain = fetch_error("openai");
  EXPECT_EQ(plain, "Failed to fetch models (kind: builder, url: http://192.0.2.1:9/v1/models): caused by: "
                   "credentials are only sent over https or to this machine");

  for (const auto& record : capture_->records()) {
    EXPECT_EQ(record.message.find("abcdefghijklmnopqrst"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("pw@"), std::string::npos) << record.message;
  }
}

}  // namespace
}  // namespace quorvel::post_process
