#pragma once

// The host of a URL as libcurl parses it, and whether it names this machine.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets ("[::1]")
  bool user_info = false;  // the URL names a user or a password before the host
};

// Scheme and host of an absolute URL of any scheme; none when it does not parse or has no host.
std::optional<UrlOrigin> url_origin(std::string_view url);

// localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// True when the URL parses and its host is a loopback host, whatever the scheme.
bool is_loopback_url(std::string_view url);

}  // namespace quorvel::net
