#pragma once

// What a path names, following symbolic links. A path that cannot be examined counts as absent.

#include <filesystem>

namespace quorvel::managers {

bool path_exists(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

}  // namespace quorvel::managers
