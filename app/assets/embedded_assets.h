#pragma once

// The web application stored in the executable: each file's request path and its bytes as one
// brotli stream, and the content-security-policy hashes of its scripts (shared chunk, main
// window script, overlay script). Defined by the code quorvel-embed-assets generates.

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel::assets {

struct StoredAsset {
  std::string_view path;                // begins with "/"
  std::span<const unsigned char> data;  // brotli stream
};

std::span<const StoredAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

}  // namespace quorvel::assets
