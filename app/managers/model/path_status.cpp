#include "managers/model/path_status.h"

#include <system_error>

namespace quorvel::managers {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

bool is_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

}  // namespace quorvel::managers
