#pragma once

// The recordings the pages may play, as the loopback bridge serves local files: only a file that
// the local-file protocol's scope allows (the data folder's recordings), read whole.

#include <filesystem>
#include <optional>
#include <string_view>

#include "ipc/loopback_bridge.h"

namespace quorvel::ipc::testing {

std::optional<PageFile> recording_file(const std::filesystem::path& data_dir, std::string_view path);

}  // namespace quorvel::ipc::testing
