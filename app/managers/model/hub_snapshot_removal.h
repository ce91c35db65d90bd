#pragma once

// Removing one file of a repository from the model-hub cache without touching what else the
// repository holds: the snapshot entry, its blob when no other snapshot entry links to it, and
// the repository folder once no snapshot file is left in it.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "managers/model/hub_cache.h"

namespace quorvel::managers {

struct SnapshotRemoval {
  bool removed = false;   // the snapshot entry was removed
  std::error_code error;  // why the snapshot entry could not be removed
};

// `snapshot` as find_in_hub_cache gave it. A blob is removed only when its real path lies in the
// repository's own blobs folder, and a folder only when it is <root>/models--<owner>--<name>;
// removals never follow links. A path outside every root's repository folder is left alone.
SnapshotRemoval remove_hub_snapshot(const HubCacheEnvironment& environment, std::string_view repo_id,
                                    const std::filesystem::path& snapshot);

}  // namespace quorvel::managers
