#include <gtest/gtest.h>

#include "core/json_value.h"
#include "settings/testing/env_of.h"

#include <map>
#include <set>
#include <thread>

#include "cloud/api_base.h"
#include "cloud/cloud_request.h"
#include "cloud/send_cloud_request.h"
#include "core/log_capture.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "net/testing/prerequisite.h"
#include "quorvel/version.h"
#include "support/temp_folder.h"

namespace quorvel::cloud {

void PrintTo(const CloudError& e, std::ostream* out) { *out << e.display(); }

// The reply type of the typed request tests, outside the anonymous namespace: the request's
// coroutine frame is instantiated for it, and in a unity batch GCC would take a frame of an
// anonymous type for one that other units could share (-Wsubobject-linkage).
namespace typed_reply_test {

struct Quota {
  std::uint32_t used = 0;
  std::optional<std::string> plan;
};

Quota decode_quota(const core::json::Value& v) {
  core::json::StructReader r(v, "struct Quota", {"used", "plan"});
  Quota q;
  q.used = core::json::read_u32(r.required("used"));
  if (const auto* p = core::json::non_null(r.optional("plan"))) q.plan = core::json::read_string(*p);
  return q;
}

}  // namespace typed_reply_test

namespace {

using namespace std::chrono_literals;
using net::testing::closed_port;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
namespace json = core::json;
using typed_reply_test::decode_quota;
using typed_reply_test::Quota;

using settings::testing::env_of;

TEST(CloudApiBase, TrimsTheVariableOrFallsBackToTheBuiltInOrigin) {
  const std::string fallback(kDefaultApiBase);
  struct Case {
    std::optional<std::string> value;
    std::string base;
  } cases[] = {
      {" http://127.0.0.1:5000///", "http://127.0.0.1:5000"},
      {"https://api.staging.example/v2/", "https://api.staging.example/v2"},
      {"///", fallback},
      {"   ", fallback},
      {"\t\n", fallback},
      {std::string("http://127.0.0.1:1/\xff"), fallback},
      {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["QUORVEL_API_BASE"] = *c.value;
    EXPECT_EQ(cloud_api_base(env_of(vars)), c.base) << c.value.value_or("(unset)");
  }
}

class CloudClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(core::Task<T> task) {
    return runtime_.spawn(std::move(task)).wait();
  }
  settings::EnvLookup base_env() const { return env_of({{"QUORVEL_API_BASE", server_.origin() + "/"}}); }

  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  LoopbackServer server_;
};

TEST_F(CloudClientTest, ReplyRuleTurnsEveryOutcomeIntoValueOrCloudError) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<CloudError> error;  // none: success
  } cases[] = {
      {"service-error", 404, R"({"error":"not_found","message":"no such device"})",
       CloudError{"not_found", "no such device", 404}},
      {"html", 502, "<html><body>Bad gateway</body></html>", CloudError{"http_502", "", 502}},
      {"message-only", 401, R"({"message":"expired"})", CloudError{"http_401", "expired", 401}},
      {"duplicate-member", 401, R"({"error":"a","error":"b"})", CloudError{"http_401", "", 401}},
      {"wrong-member-type", 400, R"({"error":5})", CloudError{"http_400", "", 400}},
      {"empty-error", 429, R"({"error":"","message":"slow down"})", CloudError{"http_429", "slow down", 429}},
      {"unknown-members-ignored", 409, R"({"error":"conflict","extra":[1]})", CloudError{"conflict", "", 409}},
      {"empty-success", 200, "", std::nullopt},
      {"trailing-data", 200, "{} x", std::nullopt},
      {"object", 201, R"({"ok":true})", std::nullopt},
  };
  for (const Case& c : cases) {
    server_.route("POST", std::string("/case/") + c.name,
                  [&c](const RecordedRequest&) { return ScriptedReply::json(c.status, c.body); });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(send_cloud_request(cloud_request(std::string("/case/") + c.name, std::nullopt, base_env()), 5s));
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error) << got.error().display();
    } else if (c.status == 201) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_TRUE(got.value().find("ok")->as_bool());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, "invalid_response");
      EXPECT_EQ(got.error().status, 200);
      EXPECT_FALSE(got.error().message.empty());
    }
  }
  EXPECT_EQ((CloudError{"not_found", "no such device", 404}).display(), "not_found (404): no such device");
}

TEST_F(CloudClientTest, FailuresWithoutAReplyHaveStatusZero) {
  server_.route("POST", "/silent", [](const RecordedRequest&) {
    ScriptedReply r;
    r.never_answer = true;
    return r;
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* name;
    settings::EnvLookup env;
    std::optional<std::string> token;
    std::string path;
    std::string kind;
  } cases[] = {
      {"refused", env_of({{"QUORVEL_API_BASE", refused}}), std::nullopt, "/v1/health", "network"},
      {"no answer", base_env(), std::nullopt, "/silent", "timeout"},
      {"malformed base", env_of({{"QUORVEL_API_BASE", "http://exa mple:99999"}}), std::nullopt, "/v1/health",
       "network"},
      {"token in the clear", env_of({{"QUORVEL_API_BASE", "http://api.quorvel.invalid"}}), "tok", "/v1/me", "network"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = cloud_request(c.path, c.token, c.env);  // building never fails
    auto got = run(send_cloud_request(std::move(request), 300ms));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().display();
    EXPECT_EQ(got.error().status, 0);
    EXPECT_FALSE(got.error().message.empty());
  }
}

TEST_F(CloudClientTest, HeadersCarryUserAgentTokenAndJsonContentType) {
  server_.route("POST", "/v1/x", [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const std::string token = "tok-SENTINEL-4711";

  auto plain = with_json_body(cloud_request("/v1/x", std::nullopt, base_env()), json::Json{{"a", 1}});
  ASSERT_TRUE(run(send_cloud_request(plain, 5s)));
  auto authed = with_json_body(cloud_request("/v1/x", token, base_env()), json::Json::object());
  ASSERT_TRUE(run(send_cloud_request(authed, 5s)));
  auto typed = cloud_request("/v1/x", std::nullopt, base_env());
  typed.set_header("Content-Type", "application/merge-patch+json");
  ASSERT_TRUE(run(send_cloud_request(with_json_body(typed, json::Json::object()), 5s)));

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.header("User-Agent"), std::string("Quorvel/") + kVersion);
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/merge-patch+json");
  // Two requests after the first on the same connection: the pool reuses it.
  EXPECT_EQ(server_.accepted_connections(), 1u);

  // A refused request with the token leaves no trace of it either.
  auto refused = cloud_request("/v1/me", token, env_of({{"QUORVEL_API_BASE", "http://api.quorvel.invalid"}}));
  auto got = run(send_cloud_request(refused, 1s));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.find(token), std::string::npos);
  for (const auto& record : capture->records()) EXPECT_EQ(record.message.find("SENTINEL"), std::string::npos);
}

TEST_F(CloudClientTest, TypedRepliesAreDecodedStrictly) {
  struct Case {
    std::string body;
    std::optional<std::uint32_t> used;  // none: invalid_response
  } cases[] = {
      {R"({"used":4294967295,"plan":"pro","other":1})", 4294967295u},
      {R"({"used":4294967296})", std::nullopt},
      {R"({"used":-1})", std::nullopt},
      {R"({"used":1.0})", std::nullopt},
      {R"({"plan":"pro"})", std::nullopt},
      {R"({"used":1,"used":2})", std::nullopt},
      {R"({"used":1} {})", std::nullopt},
      {R"({"used":"1"})", std::nullopt},
  };
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = "/typed/" + std::to_string(i++);
    server_.route("POST", path, [&c](const RecordedRequest&) { return ScriptedReply::json(200, c.body); });
    auto got = run(send_cloud_request_as<Quota>(cloud_request(path, std::nullopt, base_env()), 5s, decode_quota));
    if (c.used) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got.value().used, *c.used);
      EXPECT_EQ(got.value().plan, "pro");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, "invalid_response");
      EXPECT_EQ(got.error().status, 200);
    }
  }
}

TEST_F(CloudClientTest, SixteenThreadsShareOneClientBuiltOnce) {
  server_.route("POST", "/v1/health", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"up":true})"); });
  std::vector<std::thread> threads;
  std::vector<net::HttpClient*> seen(16);
  // One whole element per thread: std::vector<bool> packs its elements into shared words.
  std::vector<char> ok(16, 0);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &net::shared_http_client();
      auto got = runtime_.spawn(send_cloud_request(cloud_request("/v1/health", std::nullopt, base_env()), 5s)).wait();
      ok[i] = got.ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<net::HttpClient*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 16);
  EXPECT_EQ(server_.requests().size(), 16u);
}

TEST(CloudTls, TrustedSelfSignedCertificatePassesAndUntrustedIsNetwork) {
  test_support::TempFolder folder;
  std::string log;
  auto identity = net::testing::make_test_certificate(folder.path(), &log);
  QUORVEL_REQUIRE_PREREQUISITE(identity.has_value(), "the openssl command could not make a certificate: " + log);
  LoopbackServer server(LoopbackServer::Options{*identity});
  server.route("POST", "/v1/me", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"id":1})"); });
  core::Runtime runtime(core::Runtime::Options{1, 1});
  const auto env = env_of({{"QUORVEL_API_BASE", server.origin()}});

  auto untrusted = runtime.spawn(send_cloud_request(cloud_request("/v1/me", "t", env), 5s)).wait();
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, "network");
  EXPECT_EQ(untrusted.error().status, 0);

  net::HttpClientOptions options = net::shared_http_client_options();
  options.extra_ca_file = identity->certificate;
  net::HttpClient trusting(options);
  auto trusted = runtime.spawn(send_cloud_request(cloud_request("/v1/me", "t", env), 5s, trusting)).wait();
  ASSERT_TRUE(trusted) << trusted.error().display();
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer t");
}

TEST(CredentialTransport, OnlyHttpsOrThisMachineCarriesCredentials) {
  struct Case {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://api.quorvel.app/v1/me", true},   {"http://127.0.0.1:8080/v1/me", true},
      {"http://127.8.9.1/x", true},              {"http://localhost:3000/x", true},
      {"http://[::1]:9/x", true},                {"wss://relay.quorvel.app/v1/stt/stream", true},
      {"ws://127.0.0.1:9/v1/stt/stream", true},  {"http://api.quorvel.app/v1/me", false},
      {"ws://relay.quorvel.app/x", false},       {"http://127.0.0.1.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},              {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(carries_credentials_safely(c.url), c.safe) << c.url;
}

}  // namespace
}  // namespace quorvel::cloud
