// The product site's address and which addresses count as its pages.

#include "cloud/product_site.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::cloud {
namespace {

TEST(ProductSite, TheVariableAsItStandsUnlessBlankOrNotText) {
  const std::string builtin(kDefaultProductSite);
  const struct {
    std::optional<std::string> value;
    std::string site;
  } cases[] = {
      {std::nullopt, builtin},
      {"   ", builtin},
      {"", builtin},
      {std::string("https://s\xff"), builtin},
      {"http://s/", "http://s/"},
      {" https://staging.example ", " https://staging.example "},
  };
  for (const auto& c : cases) {
    const settings::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QUORVEL_SITE") return c.value;
      return std::nullopt;
    };
    EXPECT_EQ(product_site(env), c.site) << c.value.value_or("(unset)");
  }
}

TEST(ProductSite, OnlyHttpsPagesOfTheSiteOrItsSubdomainsAreServiceAddresses) {
  const struct {
    const char* address;
    bool service;
  } cases[] = {
      {"https://quorvel.app/activate/?code=AB-CD", true},
      {"https://QUORVEL.app/activate", true},
      {"https://auth.quorvel.app/device", true},
      {"https://quorvel.app:8443/x", true},
      {"http://quorvel.app/activate", false},
      {"https://quorvel.app.example/activate", false},
      {"https://evilquorvel.app/", false},
      {"https://quorvel.app@evil.example/", false},
      {"https://user:pw@quorvel.app/", false},
      {"file:///etc/passwd", false},
      {"quorvel-handler://quorvel.app/x", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_service_address(c.address, "https://quorvel.app"), c.service) << c.address;
  EXPECT_TRUE(is_service_address("https://s/activate", "http://s/"));
  EXPECT_FALSE(is_service_address("https://quorvel.app/", "not a site"));
}

}  // namespace
}  // namespace quorvel::cloud
