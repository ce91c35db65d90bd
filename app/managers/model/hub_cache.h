#pragma once

// The model hub's local cache: which cache folders are searched, how a repository file is found
// in them, and whether a catalog file is an extra quantisation rather than its entry's default.
//
// Layout under a root: models--<owner>--<name>/refs/<revision> holds a commit id;
// models--<owner>--<name>/snapshots/<commit>/<file> is the file, normally a link into blobs/.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::managers {

// What the root list depends on. Start-up fills the portable folder and the HF_HOME it found
// before portable mode changed the variable; tests use their own environment.
struct HubCacheEnvironment {
  std::function<std::optional<std::string>(const char* name)> env = process_env;
  std::optional<std::filesystem::path> portable_folder;
  std::optional<std::string> startup_hf_home;

  static std::optional<std::string> process_env(const char* name);
};

// The current root (HF_HOME/hub, else ~/.cache/huggingface/hub), and in portable mode the
// user's ordinary root when it differs. Empty when neither HF_HOME nor HOME is set.
std::vector<std::filesystem::path> hub_cache_roots(const HubCacheEnvironment& environment);

// "models--" and the repository id with every "/" replaced by "--".
std::string hub_repo_folder_name(std::string_view repo_id);

// The commit id a ref file names: its text with surrounding white space removed, accepted only
// as one path component of hexadecimal digits.
std::optional<std::string> read_hub_ref(const std::filesystem::path& ref_file);

// A path from outside used inside the cache: relative, no empty, "." or ".." components.
bool is_safe_cache_path_part(std::string_view part);

// The snapshot file of `filename` at `revision` (falling back to "main") in the first root that
// has it, symbolic links followed; nullopt when none has it or a part is unsafe.
std::optional<std::filesystem::path> find_in_hub_cache(const HubCacheEnvironment& environment,
                                                       std::string_view repo_id, std::string_view revision,
                                                       std::string_view filename);

// True when the catalog lists this file for this repository but not as the entry's default file.
bool is_non_default_quant(std::string_view repo_id, std::string_view filename);

}  // namespace quorvel::managers
