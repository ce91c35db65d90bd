#pragma once

// The product's public web site: where the account pages live and the only site whose pages
// the sign-in opens on the service's word.

#include <string>
#include <string_view>

#include "settings/preferred_language.h"

namespace quorvel::cloud {

inline constexpr std::string_view kDefaultProductSite = "https://quorvel.app";

// QUORVEL_SITE as it stands (not trimmed) when it is valid UTF-8 and not blank; else the
// built-in site. Read anew at each call.
std::string product_site(const settings::EnvLookup& env = settings::process_environment());

// Whether `address` is an https page on the host of `site` or one of its subdomains, naming no
// user or password.
bool is_service_address(std::string_view address, std::string_view site);

}  // namespace quorvel::cloud
