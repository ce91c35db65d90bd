#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

// Names the application's per-user folders.
inline constexpr std::string_view kAppIdentifier = "app.quorvel.desktop";

// A folder, or the reason none could be named.
struct ResolvedFolder {
  std::optional<std::filesystem::path> path;
  std::string error;
};

// $XDG_DATA_HOME/<identifier>, defaulting to ~/.local/share/<identifier>.
ResolvedFolder platform_data_folder();
// $XDG_STATE_HOME/<identifier>/logs, defaulting to ~/.local/state/<identifier>/logs.
ResolvedFolder platform_log_folder();

// The application data folder: the portable folder in portable mode, else the platform's.
ResolvedFolder resolve_data_folder();
// The log folder: `logs` inside the portable folder in portable mode, else the platform's.
ResolvedFolder resolve_log_folder();

// The model-hub client's home: HF_HOME when set, else $XDG_CACHE_HOME/huggingface
// (defaulting to ~/.cache/huggingface).
ResolvedFolder model_hub_home();

}  // namespace quorvel::shell
