#include "ipc/testing/page_folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "assets/asset_server.h"

namespace quorvel::ipc::testing {

namespace {

namespace fs = std::filesystem;

// No empty, "." or ".." segment and no backslash: the path stays inside the folder.
bool plain_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.empty() || segment == "." || segment == "..") return false;
    rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
  }
  return true;
}

}  // namespace

PageFolder::PageFolder(fs::path root) : root_(fs::weakly_canonical(std::move(root))) {}

std::optional<PageFile> PageFolder::exact(std::string_view path) const {
  if (!plain_path(path) || path == "/") return std::nullopt;
  const fs::path file = root_ / fs::path(path.substr(1));
  std::error_code error;
  const fs::path real = fs::canonical(file, error);
  if (error || !fs::is_regular_file(real, error)) return std::nullopt;
  const auto [outside, _] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  if (outside != root_.end()) return std::nullopt;
  std::ifstream in(real, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return std::nullopt;
  return PageFile{assets::content_type_for(path), bytes.str()};
}

std::optional<PageFile> PageFolder::file(std::string_view path) const {
  const std::string base = path == "/" ? std::string() : std::string(path);
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (auto found = exact(candidate)) return found;
  }
  if (path.starts_with("/assets/")) return std::nullopt;
  return exact("/index.html");
}

}  // namespace quorvel::ipc::testing
