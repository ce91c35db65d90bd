#pragma once

// Checks a downloaded file against its expected SHA-256 digest on the blocking pool and deletes
// a file that does not match or cannot be read.

#include <filesystem>
#include <optional>
#include <string>

#include "core/task.h"
#include "managers/model/download/download_events.h"

namespace quorvel::managers {

// Emits "model-verification-started", then "model-verification-completed" only after a passed
// check; no expected digest passes without reading the file. The digest is compared exactly
// (lower-case hexadecimal). Gives the error text, or nullopt.
core::Task<std::optional<std::string>> verify_sha256(DownloadEvents events, std::optional<std::string> expected,
                                                     std::filesystem::path file);

}  // namespace quorvel::managers
