#pragma once

// The result of the start-up portable-mode probe, managed as shared state once it has run.

#include <filesystem>
#include <optional>

namespace quorvel::commands {

struct PortableModeState {
  // The portable data folder beside the executable; none when portable mode is off.
  std::optional<std::filesystem::path> data_folder;
};

}  // namespace quorvel::commands
