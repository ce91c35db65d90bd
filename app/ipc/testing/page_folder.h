#pragma once

// The files of a built web folder, looked up as the embedded table is: the path, then
// path + ".html", then path + "/index.html", then the main page "/index.html" (never for files
// under "/assets/"). Nothing outside the folder is ever served.

#include <filesystem>
#include <optional>
#include <string_view>

#include "ipc/loopback_bridge.h"

namespace quorvel::ipc::testing {

class PageFolder {
 public:
  explicit PageFolder(std::filesystem::path root);

  // `path` begins with "/", as the bridge hands it over.
  std::optional<PageFile> file(std::string_view path) const;

 private:
  std::optional<PageFile> exact(std::string_view path) const;

  std::filesystem::path root_;
};

}  // namespace quorvel::ipc::testing
