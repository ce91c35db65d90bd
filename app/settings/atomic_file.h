#pragma once

// Files that are replaced whole: a new content is written to a temporary file beside the file,
// synced and renamed over it, so a crash never leaves a partial file; and a file that cannot be
// read is renamed aside ("<name>.corrupt-<unix seconds>") rather than overwritten.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace quorvel::settings {

// Creates the missing folders, writes `text` to "<path>.tmp-<pid>" (mode 0600) and renames it over
// `path`. Throws std::runtime_error naming the step that failed; the temporary file is removed.
void write_file_atomically(const std::filesystem::path& path, const std::string& text);

// Renames `path` to "<path>.corrupt-<unix_seconds>"; the new path, or why it could not be moved.
std::variant<std::filesystem::path, std::error_code> set_corrupt_file_aside(const std::filesystem::path& path,
                                                                            std::int64_t unix_seconds);

}  // namespace quorvel::settings
