#pragma once

// Unpacks a gzip-compressed tar archive into a folder, streamed entry by entry. Only folders and
// regular files are restored; links, devices and other entry types are skipped, and an entry
// whose path is absolute or climbs out with ".." fails the whole unpack, so nothing is ever
// written outside the target folder.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::managers {

// The error text (libarchive's own, or ours for a refused entry), or nullopt.
std::optional<std::string> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace quorvel::managers
