#include "net/redirect.h"
#include "net/testing/prerequisite.h"
#include "net/tests/client_fixture.h"
#include "support/temp_folder.h"

namespace quorvel::net::tests {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

TEST_F(ClientTest, SelfSignedCertificateIsRefusedUnlessItsAuthorityIsGiven) {
  test_support::TempFolder folder;
  std::string log;
  auto identity = testing::make_test_certificate(folder.path(), &log);
  QUORVEL_REQUIRE_PREREQUISITE(identity.has_value(), "the openssl command could not make a certificate: " + log);
  LoopbackServer server(LoopbackServer::Options{*identity});
  server.route("GET", "/v1/health", [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });

  auto untrusted = run(client_.send(HttpRequest::get(server.url("/v1/health"))));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpErrorKind::Network);
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
  EXPECT_TRUE(server.requests().empty());

  HttpClientOptions trusting = test_client_options();
  trusting.extra_ca_file = identity->certificate;
  HttpClient client(trusting);
  auto trusted = run(client.send(HttpRequest::get(server.url("/v1/health"))));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted.value().status(), 200);

  // The trusted authority does not cover another name: the host name is still checked.
  auto wrong_name = run(client.send(HttpRequest::get("https://localhost:" + std::to_string(server.port()) + "/v1/health")));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, HttpErrorKind::Network);
}

HttpRequest credentialed_post(const std::string& url) {
  HttpRequest r = HttpRequest::post(url);
  r.set_header("Authorization", "Bearer secret-token", HeaderPrivacy::Sensitive)
      .set_header("x-api-key", "secret-key", HeaderPrivacy::Sensitive)
      .set_header("Content-Type", "application/json")
      .set_header("X-Plain", "kept")
      .set_body("{}");
  return r;
}

TEST_F(ClientTest, RedirectsKeepCredentialsOnTheirOriginOnly) {
  LoopbackServer other;  // another port: another origin
  other.route("GET", "/landing", [](const RecordedRequest&) { return ScriptedReply::text(200, "other"); });
  other.route("POST", "/landing", [](const RecordedRequest& r) { return ScriptedReply::text(200, r.body); });
  LoopbackServer server;
  server.route("POST", "/same", [](const RecordedRequest&) { return ScriptedReply::redirect(307, "/landing"); });
  server.route("POST", "/landing", [](const RecordedRequest& r) { return ScriptedReply::text(200, r.body); });
  server.route("POST", "/away-307", [&](const RecordedRequest&) { return ScriptedReply::redirect(307, other.url("/landing")); });
  server.route("POST", "/away-303", [&](const RecordedRequest&) { return ScriptedReply::redirect(303, other.url("/landing")); });

  struct Case {
    const char* path;
    const LoopbackServer* lands_on;
    const char* method;
    bool credentials;
    const char* body;
  } cases[] = {
      {"/same", &server, "POST", true, "{}"},
      {"/away-307", &other, "POST", false, "{}"},
      {"/away-303", &other, "GET", false, ""},
  };
  std::size_t landed_on_server = 0;
  std::size_t landed_on_other = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = run(client_.send(credentialed_post(server.url(c.path))));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got.value().status(), 200);
    const bool on_server = c.lands_on == &server;
    // Each redirect is one request to the server; a same-origin landing is another.
    const RecordedRequest landed = on_server ? server.requests().back() : other.wait_for_request(landed_on_other);
    (on_server ? landed_on_server : landed_on_other) += 1;
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_EQ(landed.method, c.method);
    EXPECT_EQ(landed.body, c.body);
    EXPECT_EQ(landed.header("Authorization").has_value(), c.credentials);
    EXPECT_EQ(landed.header("x-api-key").has_value(), c.credentials);
    EXPECT_EQ(landed.header("X-Plain"), "kept");
    EXPECT_EQ(got.value().head.url, c.lands_on->url("/landing"));
  }
  EXPECT_EQ(landed_on_server, 1u);
}

TEST_F(ClientTest, AtMostFiveRedirectsAreFollowed) {
  LoopbackServer server;
  for (int i = 0; i < 5; ++i) {
    server.route("GET", "/r" + std::to_string(i),
                 [i](const RecordedRequest&) { return ScriptedReply::redirect(302, "/r" + std::to_string(i + 1)); });
  }
  server.route("GET", "/r5", [](const RecordedRequest&) { return ScriptedReply::text(200, "five"); });
  auto five = run(client_.send(HttpRequest::get(server.url("/r0"))));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five.value().body, "five");

  server.route("GET", "/loop", [](const RecordedRequest&) { return ScriptedReply::redirect(302, "/loop"); });
  const std::size_t before = server.requests().size();
  auto endless = run(client_.send(HttpRequest::get(server.url("/loop"))));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, HttpErrorKind::TooManyRedirects) << endless.error().message;
  EXPECT_EQ(server.requests().size() - before, 6u) << "the first request and five redirects";

  HttpRequest no_follow = HttpRequest::get(server.url("/r0"));
  no_follow.follow_redirects = false;
  auto raw = run(client_.send(no_follow));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw.value().status(), 302);
  EXPECT_EQ(raw.value().head.headers.get("Location"), "/r1");
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example/v1", "https://API.example:443/other", true},
      {"https://api.example/", "http://api.example/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"https://api.example/", "https://evil.example/", false},
      {"https://api.example/", "not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(FollowRedirect, RefusesOtherSchemesAndStreamedBodiesItCannotRepeat) {
  HttpRequest post = HttpRequest::post("https://api.example/x");
  EXPECT_EQ(follow_redirect(post, 302, "file:///etc/passwd").error().kind, HttpErrorKind::Network);
  post.body = StreamedBody{[](std::span<char>) { return std::size_t{0}; }, std::nullopt};
  EXPECT_EQ(follow_redirect(post, 307, "https://api.example/y").error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_TRUE(follow_redirect(post, 303, "https://api.example/y"));
}

}  // namespace
}  // namespace quorvel::net::tests
