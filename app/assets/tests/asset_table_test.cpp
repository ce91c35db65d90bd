// The stored web files: byte-exact round trips, the serving rule, damaged streams, content types,
// the script hashes, and the stored streams as the Debian brotli tool reads them.
#include "assets/asset_table.h"

#include <gtest/gtest.h>

#include "support/ci_prerequisite.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "assets/asset_server.h"

namespace quorvel::assets {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Standard output of a shell command, or none when it fails.
std::optional<std::string> shell_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

bool tool_available(const char* tool) { return shell_output(std::string("command -v ") + tool + " >/dev/null").has_value(); }

#define REQUIRE_TOOL(tool) \
  if (!tool_available(tool)) QUORVEL_MISSING_PREREQUISITE(std::string(tool) + " is not installed (scripts/setup installs it)")

const AssetTable& table() { return AssetTable::embedded(); }

TEST(AssetTableTest, EveryFileRoundTripsByteExact) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QUORVEL_FIXTURE_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), QUORVEL_FIXTURE_DIST).generic_string();
    const auto served = table().get(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(text(*served), read_file(entry.path())) << path;
  }
  EXPECT_EQ(table().entries().size(), files);
  EXPECT_EQ(files, 10u);
  EXPECT_FALSE(table().get("/missing.js"));
  EXPECT_FALSE(table().get("index.html")) << "keys begin with /";
  // The shared chunk compresses well; stored streams are what the table holds.
  const auto& theme = *std::find_if(table().entries().begin(), table().entries().end(),
                                    [](const StoredAsset& e) { return e.path == "/assets/theme-Ef56Gh78.js"; });
  EXPECT_LT(theme.data.size() * 4, table().get(theme.path)->size());
}

TEST(AssetServerTest, RequestsAreServedByTheLookupRule) {
  const std::string main_page = read_file(fs::path(QUORVEL_FIXTURE_DIST) / "index.html");
  const std::string overlay_page = read_file(fs::path(QUORVEL_FIXTURE_DIST) / "src/overlay/index.html");
  const std::string main_script = read_file(fs::path(QUORVEL_FIXTURE_DIST) / "assets/main-Ab12Cd34.js");
  const struct {
    std::string address;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"quorvel://localhost", 200, "text/html", main_page},
      {"quorvel://localhost/", 200, "text/html", main_page},
      {"", 200, "text/html", main_page},
      {"/index", 200, "text/html", main_page},
      {"/src/overlay/", 200, "text/html", overlay_page},
      {"quorvel://localhost/src/overlay/index.html?v=1", 200, "text/html", overlay_page},
      {"src/overlay/index.html#top", 200, "text/html", overlay_page},
      {"/assets/main-Ab12Cd34.js", 200, "text/javascript", main_script},
      {"/assets/main%2DAb12Cd34.js", 200, "text/javascript", main_script},
      {"/settings/general", 200, "text/html", main_page},
      // A missing file under /assets/ is an error, never the main page.
      {"/assets/nope.js", 404, "text/plain", "asset not found: /assets/nope.js"},
  };
  for (const auto& c : cases) {
    const AssetResponse response = serve_asset(table(), c.address);
    EXPECT_EQ(response.status, c.status) << c.address;
    EXPECT_EQ(response.content_type, c.type) << c.address;
    EXPECT_EQ(text(response.body), c.body) << c.address;
  }
}

TEST(AssetServerTest, PagesCarryAPolicyWithTheScriptHashes) {
  const AssetResponse page = serve_asset(table(), "/");
  std::string policy;
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") policy = value;
    EXPECT_NE(name, "Access-Control-Allow-Origin");
  }
  ASSERT_FALSE(policy.empty());
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' " + table().script_hashes()[0] + " " +
                             table().script_hashes()[1] + " " + table().script_hashes()[2] + ";",
                         0),
            0u)
      << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  for (const auto& [name, value] : serve_asset(table(), "/assets/main-Ab12Cd34.js").headers) {
    EXPECT_NE(name, "Content-Security-Policy");
  }
}

TEST(AssetServerTest, DamagedStreamsCountAsMissingAndATableWithoutTheMainPageAnswers500) {
  const auto good = table().get("/index.html");
  std::vector<unsigned char> stored(table().entries()[0].data.begin(), table().entries()[0].data.end());
  std::vector<unsigned char> truncated(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
  std::vector<unsigned char> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  const std::string_view no_hashes[] = {""};
  const StoredAsset damaged[] = {
      {"/index.html", {garbage.data(), garbage.size()}},
      {"/assets/x.js", {truncated.data(), truncated.size()}},
  };
  AssetTable broken(damaged, std::span<const std::string_view>(no_hashes, 0));
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_FALSE(broken.get("/assets/x.js"));
  const AssetResponse response = serve_asset(broken, "/somewhere");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(text(response.body), "asset not found: /somewhere");
  ASSERT_TRUE(good);
}

TEST(AssetServerTest, ContentTypesAndRequestPaths) {
  const std::pair<std::string, std::string> types[] = {
      {"/index.html", "text/html"}, {"/a.js", "text/javascript"}, {"/a.css", "text/css"},
      {"/a.png", "image/png"},      {"/a.woff2", "font/woff2"},   {"/a.woff", "font/woff"},
      {"/a.bin", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(content_type_for(path), type) << path;
  const std::pair<std::string, std::string> paths[] = {
      {"quorvel://localhost/a/b/?x=1#y", "/a/b"}, {"/a%20b", "/a b"}, {"/bad%FF", "/bad\xEF\xBF\xBD"},
      {"/half%2", "/half%2"},                      {"http://host", ""}};
  for (const auto& [address, path] : paths) EXPECT_EQ(request_path(address), path) << address;
}

TEST(AssetTableTest, ScriptHashesAreTheDigestsOfTheServedScripts) {
  REQUIRE_TOOL("openssl");
  const char* scripts[] = {"assets/theme-Ef56Gh78.js", "assets/main-Ab12Cd34.js", "assets/overlay-Mn34Op56.js"};
  ASSERT_EQ(table().script_hashes().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto digest = shell_output("openssl dgst -sha256 -binary '" + (fs::path(QUORVEL_FIXTURE_DIST) / scripts[i]).string() +
                                     "' | base64");
    ASSERT_TRUE(digest);
    std::string expected = "'sha256-" + digest->substr(0, digest->find('\n')) + "'";
    EXPECT_EQ(table().script_hashes()[i], expected) << scripts[i];
    EXPECT_EQ(expected.size(), 53u);
  }
}

TEST(AssetToolTest, ListsTheTableAndDumpsStreamsTheBrotliToolDecodes) {
  REQUIRE_TOOL("brotli");
  const auto listing = shell_output(std::string("'") + QUORVEL_ASSETS_TOOL + "' list");
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find("/index.html "), std::string::npos);
  const auto decoded = shell_output(std::string("'") + QUORVEL_ASSETS_TOOL + "' dump /index.html | brotli -d -c");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, read_file(fs::path(QUORVEL_WEB_DIST_DIR) / "index.html"));
  EXPECT_FALSE(shell_output(std::string("'") + QUORVEL_ASSETS_TOOL + "' dump /nope 2>/dev/null"));
}

}  // namespace
}  // namespace quorvel::assets
