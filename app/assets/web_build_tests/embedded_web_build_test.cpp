// The table the executable embeds holds the web project's build exactly: every file of the
// built folder, byte for byte, and nothing else: its two pages, three scripts, two style sheets,
// one image and 28 font files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "assets/asset_table.h"

namespace quorvel::assets {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files["/" + fs::relative(entry.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

TEST(EmbeddedWebBuild, TheTableHoldsExactlyTheBuiltFiles) {
  const fs::path dist = QUORVEL_WEB_DIST_DIR;
  std::map<std::string, std::string> expected = files_below(dist);
  const AssetTable& table = AssetTable::embedded();
  std::map<std::string, std::string> stored;
  for (const StoredAsset& entry : table.entries()) {
    auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes) << entry.path;
    stored[std::string(entry.path)] = std::string(bytes->begin(), bytes->end());
  }
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(table.script_hashes().size(), 3u);

  // Whatever folder the build was given, it is the web application, never the fixture pages.
  std::map<std::string, int> kinds;
  for (const auto& [path, bytes] : stored) kinds[fs::path(path).extension().string()]++;
  EXPECT_EQ(stored.size(), 36u);
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {".css", 2}, {".html", 2}, {".js", 3}, {".png", 1}, {".woff", 14}, {".woff2", 14}}));
  EXPECT_TRUE(stored.contains("/index.html"));
  EXPECT_TRUE(stored.contains("/src/overlay/index.html"));
}

}  // namespace
}  // namespace quorvel::assets
