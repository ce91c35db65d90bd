#include "desktop/asset_serving.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel::desktop {
namespace {

AssetSource table(std::map<std::string, std::string> entries) {
  return [entries = std::move(entries)](std::string_view path) -> std::optional<std::string> {
    auto found = entries.find(std::string(path));
    if (found == entries.end()) return std::nullopt;
    return found->second;
  };
}

const std::map<std::string, std::string> kAssets{
    {"/index.html", "main page"},
    {"/src/overlay/index.html", "overlay page"},
    {"/assets/main-VkPF1g5r.js", "main script"},
    {"/assets/fox-DPgwFz_C.png", "image"},
    {"/about.html", "about page"},
};

struct ServeCase {
  std::string uri;
  std::string served_path;
  std::string content_type;
};

TEST(AssetServing, RequestsFollowTheLookupOrderAndFallBackToTheMainPage) {
  const ServeCase cases[] = {
      {"quorvel://localhost/", "/index.html", "text/html"},
      {"quorvel://localhost", "/index.html", "text/html"},
      {"quorvel://localhost/index", "/index.html", "text/html"},
      {"quorvel://localhost/about", "/about.html", "text/html"},
      {"quorvel://localhost/src/overlay/", "/src/overlay/index.html", "text/html"},
      {"quorvel://localhost/src/overlay/index.html", "/src/overlay/index.html", "text/html"},
      {"quorvel://localhost/assets/main-VkPF1g5r.js?v=1#top", "/assets/main-VkPF1g5r.js", "text/javascript"},
      {"quorvel://localhost/assets/main%2DVkPF1g5r.js", "/assets/main-VkPF1g5r.js", "text/javascript"},
      {"quorvel://localhost/assets/fox-DPgwFz_C.png", "/assets/fox-DPgwFz_C.png", "image/png"},
      // Missing scripts and client-side routes get the main page.
      {"quorvel://localhost/assets/missing-AAAAAAAA.js", "/index.html", "text/html"},
      {"quorvel://localhost/settings/general", "/index.html", "text/html"},
      {"quorvel://localhost/%zz", "/index.html", "text/html"},
  };
  auto assets = table(kAssets);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto response = serve_asset_request(assets, c.uri);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.served_path, c.served_path);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, kAssets.at(c.served_path));
  }
}

TEST(AssetServing, WithoutTheMainPageAMissingPathIsAServerError) {
  auto response = serve_asset_request(table({{"/src/overlay/index.html", "overlay"}}), "quorvel://localhost/nope%20x");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, "asset not found: nope x");
  EXPECT_EQ(response.served_path, "");
  EXPECT_EQ(serve_asset_request(table({}), "quorvel://localhost/").body, "asset not found: index.html");
}

TEST(AssetServing, PageHeadersGoWithPagesOnly) {
  const std::vector<Header> policy{{"Content-Security-Policy", "default-src 'self'"}};
  auto assets = table(kAssets);
  EXPECT_EQ(serve_asset_request(assets, "quorvel://localhost/", policy).headers, policy);
  EXPECT_EQ(serve_asset_request(assets, "quorvel://localhost/settings/general", policy).headers, policy);
  EXPECT_TRUE(serve_asset_request(assets, "quorvel://localhost/assets/main-VkPF1g5r.js", policy).headers.empty());
  EXPECT_TRUE(serve_asset_request(table({}), "quorvel://localhost/", policy).headers.empty());
}

TEST(AssetServing, ContentTypesFollowTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a.html", "text/html"},       {"/a.js", "text/javascript"},   {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},         {"/a.woff2", "font/woff2"},     {"/a.woff", "font/woff"},
      {"/a.PNG", "image/png"},        {"/a.svg", "image/svg+xml"},    {"/a.json", "application/json"},
      {"/a.wav", "audio/wav"},        {"/a", "application/octet-stream"}, {"/a.js.map", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace quorvel::desktop

namespace quorvel::desktop {
namespace {

TEST(UriOrigin, IsSchemeAndHostOfAnAbsoluteAddress) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  for (Case c : {Case{"quorvel://localhost/index.html", "quorvel://localhost"},
                 Case{"quorvel://localhost", "quorvel://localhost"},
                 Case{"QUORVEL://LocalHost/src/overlay/?x#y", "quorvel://localhost"},
                 Case{"quorvel://localhost.evil.example/", "quorvel://localhost.evil.example"},
                 Case{"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
                 Case{"https://someone@evil.example/page", "https://evil.example"},
                 Case{"about:blank", ""}, Case{"", ""}, Case{"file:///etc/passwd", ""}}) {
    EXPECT_EQ(uri_origin(c.uri), c.origin) << c.uri;
  }
}

TEST(LocalFilePath, IsTheDecodedPathOfTheAddress) {
  struct Case {
    const char* uri;
    const char* path;
  };
  for (Case c : {Case{"asset://localhost/%2Fhome%2Fme%2Frecordings%2Fa%20b.wav", "/home/me/recordings/a b.wav"},
                 Case{"asset://localhost/%2Fdata%2Frecordings%2F..%2Fhistory.db?x#y", "/data/recordings/../history.db"},
                 // An unescaped path loses its leading "/": relative, so no scope allows it.
                 Case{"asset://localhost/etc/passwd", "etc/passwd"}, Case{"asset://localhost", ""}}) {
    EXPECT_EQ(local_file_path(c.uri), c.path) << c.uri;
  }
}

}  // namespace
}  // namespace quorvel::desktop
