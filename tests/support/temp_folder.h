#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::test_support {

// A fresh folder (mode 0700) under the system's temporary folder, removed with everything in it.
// Every test process gets its own, so tests running in parallel never share a file.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `name` inside a folder of this test process's own, removed when the process ends; an empty
// name gives the folder with a trailing separator.
inline std::string process_temp_path(const std::string& name) {
  static const TempFolder folder;
  return (folder.path() / name).string();
}

}  // namespace quorvel::test_support
