// Parsed URL hosts, the loopback check and URLs made safe to show.

#include <gtest/gtest.h>

#include "net/url_host.h"
#include "net/url_redaction.h"

namespace quorvel::net {
namespace {

TEST(UrlHost, LoopbackIsDecidedOnTheParsedHost) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://localhost:11434/v1", true},     {"HTTP://LocalHost/", true},
      {"https://127.0.0.1/", true},            {"http://127.255.0.9:1/", true},
      {"ws://[::1]:80/x", true},               {"http://localhost.example.com/", false},
      {"http://128.0.0.1/", false},            {"http://example.com/?u=http://localhost", false},
      {"http://localhost@example.com/", false}, {"http://example.com#127.0.0.1", false},
      {"/relative/path", false},               {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;

  auto origin = url_origin("HTTPS://API.Example.com:8443/v1");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->scheme, "https");
  EXPECT_EQ(origin->host, "api.example.com");
  EXPECT_FALSE(origin->user_info);
  for (const char* named : {"https://u@h/", "https://:pw@h/", "https://u:pw@h/"}) {
    EXPECT_TRUE(url_origin(named)->user_info) << named;
  }
}

TEST(UrlRedaction, DropsCredentialsQueryAndFragment) {
  struct Case {
    const char* url;
    std::optional<std::string> shown;
  } cases[] = {
      {"https://user:pw@api.example.com:8443/v1/models?key=abc#frag", "https://api.example.com:8443/v1/models"},
      {"http://127.0.0.1:9/v1/models", "http://127.0.0.1:9/v1/models"},
      {"https://token@h/x?", "https://h/x"},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace quorvel::net
