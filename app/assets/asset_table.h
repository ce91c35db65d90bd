#pragma once

// Read-only lookup of the stored web files. Every get decompresses afresh into a new buffer;
// a stream that does not decompress counts as no entry.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_assets.h"

namespace quorvel::assets {

class AssetTable {
 public:
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes);
  // The table of the embedded-assets library linked in (defined by its generated code).
  static const AssetTable& embedded();

  // The served bytes of the entry at `path` ("/index.html"), or none.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  std::span<const StoredAsset> entries() const { return entries_; }
  // The "'sha256-…'" source expressions of the scripts.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const StoredAsset> entries_;
  std::map<std::string_view, std::span<const unsigned char>> by_path_;
  std::vector<std::string> script_hashes_;
};

// Decompresses one brotli stream through 4 KiB windows; none when the stream is damaged.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const unsigned char> stream);

}  // namespace quorvel::assets
