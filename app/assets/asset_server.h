#pragma once

// Answers the webviews' requests on the application scheme from the asset table.
//
//   AssetResponse r = serve_asset(AssetTable::embedded(), "quorvel://localhost/src/overlay/");
//   r.status == 200; r.content_type == "text/html";

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.h"

namespace quorvel::assets {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The request path of an address: cut at "?" or "#", without scheme and host, one trailing "/"
// removed, percent escapes decoded (invalid UTF-8 becomes U+FFFD).
std::string request_path(std::string_view address);

// Looks up the path, then path + ".html", then path + "/index.html", then the main page
// "/index.html"; files under "/assets/" never fall back to the main page (404). A table without
// the main page answers 500 "asset not found: {path}". Pages carry the content security policy.
AssetResponse serve_asset(const AssetTable& table, std::string_view address);

std::string content_type_for(std::string_view path);

// Same-origin sources only; scripts by origin and by the table's script hashes.
std::string content_security_policy(const AssetTable& table);

}  // namespace quorvel::assets
