#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel::shell {

struct PortableProbe {
  std::optional<std::filesystem::path> folder;  // the `Data` folder when portable mode is on
  std::optional<std::string> refusal;           // why a marker was ignored, for the log
};

// Runs the portable-mode probe for an executable at `executable`: with a `portable` marker and a
// `Data` folder beside it, returns the `Data` folder and points HF_HOME at `Data/huggingface`.
// Progress lines go to `diagnostics`. Every file-system failure turns portable mode off silently.
PortableProbe probe_portable_mode(const std::filesystem::path& executable, std::ostream& diagnostics);

// The probe for the running executable, run once per process; later calls return the cached result.
const std::optional<std::filesystem::path>& detect_portable_mode();

// Why the running executable's portable marker was ignored, if it was; logged once logging is up.
const std::optional<std::string>& portable_mode_refusal();

}  // namespace quorvel::shell
