#include "cloud/product_site.h"

#include "cloud/env_text.h"
#include "net/url_host.h"

namespace quorvel::cloud {

std::string product_site(const settings::EnvLookup& env) {
  auto value = env("QUORVEL_SITE");
  if (!value || !is_valid_utf8(*value) || trim_unicode_whitespace(*value).empty()) {
    return std::string(kDefaultProductSite);
  }
  return *value;
}

bool is_service_address(std::string_view address, std::string_view site) {
  const auto page = net::url_origin(address);
  const auto home = net::url_origin(site);
  if (!page || !home || page->scheme != "https" || page->user_info) return false;
  if (page->host == home->host) return true;
  return page->host.size() > home->host.size() && page->host.ends_with("." + home->host);
}

}  // namespace quorvel::cloud
