#include "ipc/testing/page_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel::ipc::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(PageFolderTest, ServesTheFolderWithTheTablesFallbacksAndNothingOutsideIt) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-page-folder-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path base = pattern;
  const fs::path root = base / "dist";
  write(root / "index.html", "main");
  write(root / "src/overlay/index.html", "overlay");
  write(root / "about.html", "about");
  write(root / "assets/main-1.js", "script");
  write(base / "secret.txt", "secret");
  fs::create_symlink(base / "secret.txt", root / "assets/link.txt");
  PageFolder folder(root);

  const struct {
    const char* path;
    std::optional<std::string> body;
    const char* type;
  } cases[] = {
      {"/", "main", "text/html"},
      {"/index.html", "main", "text/html"},
      {"/src/overlay", "overlay", "text/html"},
      {"/about", "about", "text/html"},
      {"/settings/engine", "main", "text/html"},
      {"/assets/main-1.js", "script", "text/javascript"},
      {"/assets/missing.js", std::nullopt, ""},
      {"/assets/link.txt", std::nullopt, ""},
      {"/../secret.txt", "main", "text/html"},
      {"/assets/../../secret.txt", std::nullopt, ""},
      {"/assets//main-1.js", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto file = folder.file(c.path);
    ASSERT_EQ(file.has_value(), c.body.has_value()) << c.path;
    if (!file) continue;
    EXPECT_EQ(file->body, *c.body) << c.path;
    EXPECT_EQ(file->content_type, c.type) << c.path;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace quorvel::ipc::testing
