#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace quorvel::shell {

// Runs the portable-mode probe for an executable at `executable`: with a `portable` marker and a
// `Data` folder beside it, returns the `Data` folder and points HF_HOME at `Data/huggingface`.
// Progress lines go to `diagnostics`. Every file-system failure turns portable mode off silently.
std::optional<std::filesystem::path> probe_portable_mode(const std::filesystem::path& executable,
                                                         std::ostream& diagnostics);

// The probe for the running executable, run once per process; later calls return the cached result.
const std::optional<std::filesystem::path>& detect_portable_mode();

}  // namespace quorvel::shell
