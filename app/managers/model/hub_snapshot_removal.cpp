#include "managers/model/hub_snapshot_removal.h"

#include <optional>

#include "managers/model/model_log.h"

namespace quorvel::managers {
namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

std::optional<fs::path> repository_folder(const HubCacheEnvironment& environment, std::string_view repo_id,
                                          const fs::path& snapshot) {
  for (const fs::path& root : hub_cache_roots(environment)) {
    fs::path repo = root / hub_repo_folder_name(repo_id);
    if (is_inside(snapshot.lexically_normal(), (repo / "snapshots").lexically_normal())) return repo;
  }
  return std::nullopt;
}

// The blob the entry links to, when it is a link whose real path lies in the repository's blobs.
std::optional<fs::path> own_blob(const fs::path& repo, const fs::path& snapshot) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(snapshot, error))) return std::nullopt;
  const fs::path target = fs::canonical(snapshot, error);
  if (error) return std::nullopt;
  const fs::path blobs = fs::canonical(repo / "blobs", error);
  if (error || target.parent_path() != blobs) {
    kModelLog.warn("Leaving {} in place: it is not a blob of {}", target.string(), repo.string());
    return std::nullopt;
  }
  return target;
}

// Whether any snapshot entry links to `blob`, or any snapshot file is left when `blob` is empty.
bool snapshots_hold(const fs::path& repo, const std::optional<fs::path>& blob) {
  std::error_code error;
  fs::recursive_directory_iterator it(repo / "snapshots", error);
  if (error) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return true;  // unreadable: assume it is still used
    const fs::file_status status = it->symlink_status(error);
    if (error) return true;
    if (fs::is_directory(status)) continue;
    if (!blob) return true;
    if (fs::is_symlink(status)) {
      std::error_code ignored;
      if (fs::canonical(it->path(), ignored) == *blob) return true;
    }
  }
  return false;
}

}  // namespace

SnapshotRemoval remove_hub_snapshot(const HubCacheEnvironment& environment, std::string_view repo_id,
                                    const fs::path& snapshot) {
  const auto repo = repository_folder(environment, repo_id, snapshot);
  if (!repo) {
    kModelLog.warn("Leaving {} in place: it is not in the hub cache", snapshot.string());
    return {};
  }
  const auto blob = own_blob(*repo, snapshot);
  kModelLog.info("Deleting HF cache file at: {}", snapshot.string());
  SnapshotRemoval result;
  fs::remove(snapshot, result.error);
  if (result.error) return result;
  result.removed = true;

  if (blob && !snapshots_hold(*repo, blob)) {
    kModelLog.info("Deleting HF cache blob at: {}", blob->string());
    std::error_code error;
    fs::remove(*blob, error);
    if (error) kModelLog.warn("Failed to delete HF cache blob {}: {}", blob->string(), error.message());
  }
  if (!snapshots_hold(*repo, std::nullopt)) {
    kModelLog.info("Deleting HF cache repo at: {}", repo->string());
    std::error_code error;
    fs::remove_all(*repo, error);  // removes links, never what they point at
    if (error) kModelLog.warn("Failed to delete HF cache repo {}: {}", repo->string(), error.message());
  }
  return result;
}

}  // namespace quorvel::managers
